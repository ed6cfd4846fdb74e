// Ordering-table hints: guest ordering-table addresses noted for the
// batches of the intro's wooden scenery and a sibling table, as plain
// stores. Only word-aligned addresses inside the table area are taken.
#include "runtime/gte/psx_exec_ctx_bench.h"

#include <initializer_list>

namespace {

uint32_t s_wood_batch_ot = 0;
uint32_t s_wood_batch_ot_code = 0;
uint32_t s_wood_batch_ot_glow = 0;
uint32_t s_wood_batch_ot_box = 0;
uint32_t s_sibling_ot_hint = 0;

bool table_address(uint32_t a) { return (a & 3u) == 0 && a >= 0x800F0000u && a <= 0x800F7FFFu; }

constexpr uint32_t tag4(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

}  // namespace

void psx_vq_note_wood_batch_ot(uint32_t address) {
  if (table_address(address)) s_wood_batch_ot = address;
}

void psx_vq_note_wood_batch_ot_tagged(uint32_t address, uint32_t tag) {
  if (!table_address(address)) return;
  s_wood_batch_ot = address;
  if (tag == tag4("CODE"))
    s_wood_batch_ot_code = address;
  else if (tag == tag4("GLOW"))
    s_wood_batch_ot_glow = address;
  else if (tag == tag4("BOX_"))
    s_wood_batch_ot_box = address;
}

uint32_t psx_vq_wood_batch_ot() {
  for (uint32_t a : {s_wood_batch_ot_code, s_wood_batch_ot_glow, s_wood_batch_ot_box, s_wood_batch_ot})
    if (a) return a;
  return 0;
}

void psx_vq_note_sibling_ot_hint(uint32_t address) {
  if (table_address(address)) s_sibling_ot_hint = address;
}

uint32_t psx_vq_sibling_ot_hint() { return s_sibling_ot_hint; }
