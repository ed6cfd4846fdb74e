// Fuzz target: the race's draw copy over guest data of any content. The
// race program is loaded once and its draw copy registered; each input
// overwrites the words its drawing routines read (the car table and count,
// the scratchpad camera and heap pointer, the current buffer, the track's
// tables and lists, a stretch of the program's data) and the frame's
// drawing routines run in a draw context. Whatever the data, a run ends
// with a status (a fault, a budget) and never leaves the context.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_exe_loader.h"
#include "runtime/gte/psx_exec_ctx.h"

namespace {

CPUState s_cpu;
std::vector<uint8_t> s_loaded;  // main RAM as loaded
PsxCtx* s_ctx = nullptr;
bool s_ok = false;

void put(uint32_t a, const uint8_t* data, size_t n) {
  uint8_t* p = (a & 0x1FFFFC00u) == 0x1F800000u ? memory_get_scratchpad_ptr() + (a & 0x3FF)
                                                : memory_get_ram_ptr() + (a & 0x1FFFFF);
  std::memcpy(p, data, n);
}

bool setup() {
  memory_init(nullptr);
  psx_machine_cpu_init(&s_cpu);
  char err[256] = "";
  if (psx_exe_load_file(&s_cpu, (std::string(KELVANE_GUEST_DIR) + "/race.exe").c_str(), err, sizeof err) != 0)
    return false;
  const PsxDctxOffer* d = psx_dctx_offer_match();
  if (!d) return false;
  psx_dctx_register_text(d->text_lo, d->image, d->text_hi - d->text_lo);
  psx_dctx_register_table(d->table);
  s_loaded.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + g_psx_ram_size);
  s_ctx = psx_ctx_create();
  return s_ctx != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    ready = true;
    s_ok = setup();
    if (!s_ok) {
      std::fprintf(stderr, "fuzz_race_draw_copy: race.exe or its draw copy is missing\n");
      std::abort();
    }
  }
  if (!s_ok || size < 16) return 0;
  std::memcpy(memory_get_ram_ptr(), s_loaded.data(), s_loaded.size());
  std::memset(memory_get_scratchpad_ptr(), 0, 1024);
  // The words the drawing reads, each from its own stretch of the input.
  struct Area {
    uint32_t address, bytes;
  };
  static const Area areas[] = {{0x800ffdd0, 32},  {0x800ac754, 2},   {0x1f800000, 40},  {0x800acdcc, 4},
                               {0x800f39d0, 4},   {0x800f3064, 4},   {0x800ac05c, 4},   {0x800ac084, 4},
                               {0x8010e3c0, 64},  {0x800ac0b0, 512}, {0x80096800, 4096}, {0x800adca0, 256}};
  size_t at = 0;
  for (const Area& a : areas) {
    for (uint32_t i = 0; i < a.bytes; i += 4) {
      uint8_t w[4];
      for (int k = 0; k < 4; ++k) w[k] = data[(at++) % size];
      put(a.address + i, w, a.bytes - i < 4 ? a.bytes - i : 4);
    }
  }
  PsxCtxSnapshot* snap = psx_ctx_snapshot_capture(&s_cpu, 0);
  if (!snap) return 0;
  if (psx_ctx_begin(s_ctx, snap)) {
    psx_ctx_set_budget(s_ctx, 20000, 400000);
    static const uint32_t calls[] = {0x80093418, 0x8002e554, 0x8006e4d0, 0x8002bea4, 0x80022048,
                                     0x8006f00c, 0x80074ad8, 0x800374f8, 0x80039c04, 0x80093520};
    for (uint32_t fn : calls) {
      const uint32_t args[2] = {uint32_t(data[0]) << 4 | 0x800adca0u, 1408};
      psx_ctx_cpu(s_ctx)->gpr[29] = 0x801FFE00u;
      psx_ctx_call(s_ctx, fn, args, 2, 0, nullptr);
    }
  }
  psx_ctx_snapshot_release(snap);
  return 0;
}
