// The game unit's offers, the match against the loaded program and the
// data-shard entry list (see psx_game_unit.h).
#include "runtime/core/psx_game_unit.h"

#include "runtime/core/memory.h"
#include "runtime/devices/psx_hash.h"

namespace {

// Keeps the offered programs in order of arrival and picks the first whose code ranges all have
// the expected CRC-32 in guest RAM. Two separate lists of entry addresses sit beside them; both
// are stored and looked up as physical addresses, so any segment's alias of an entry is found.
constexpr int kMaxPrograms = 16;
constexpr uint32_t kMaxShardFuncs = 64;
constexpr uint32_t kPhys = 0x1FFFFFFFu;

const PsxGameUnitProgram* s_programs[kMaxPrograms];
int s_program_n = 0;

uint32_t s_shard_funcs[kMaxShardFuncs];
uint32_t s_shard_n = 0;
uint32_t s_mod_entry_funcs[kMaxShardFuncs];
uint32_t s_mod_entry_n = 0;

}  // namespace

// Keeps the pointer, not a copy, so the program must outlive the list. A null program, one without
// tables or a seventeenth offer is dropped silently.
void psx_game_unit_offer(const PsxGameUnitProgram* program) {
  if (program && program->tables && s_program_n < kMaxPrograms) s_programs[s_program_n++] = program;
}

int psx_game_unit_offered_count() { return s_program_n; }

int psx_game_unit_program_matches(const PsxGameUnitProgram* p) {
  const PsxGameTables* t = p ? p->tables : nullptr;
  // A program without ranges is refused here; the loop below would otherwise accept it with
  // nothing compared.
  if (!t || !t->range_count || !p->range_crcs) return 0;
  const uint8_t* ram = memory_get_ram_ptr();
  for (uint32_t i = 0; i < t->range_count; ++i) {
    const uint32_t start = t->ranges[i].start & kPhys, len = t->ranges[i].length;
    // Code of a program lives in main RAM; a range that reaches past it
    // cannot be the loaded program's.
    if ((start & 0x1F800000u) || len == 0 || uint64_t(start) + len > g_psx_ram_size) return 0;
    if (crc32_compute(ram + start, len) != p->range_crcs[i]) return 0;
  }
  return 1;
}

const PsxGameUnitProgram* psx_game_unit_match() {
  for (int i = 0; i < s_program_n; ++i)
    if (psx_game_unit_program_matches(s_programs[i])) return s_programs[i];
  return nullptr;
}

void psx_game_unit_set_datashard_funcs(const uint32_t* funcs, uint32_t count) {
  s_shard_n = 0;
  // Each call replaces the whole list, and null funcs empties it. Masking makes 0x80012340 and
  // 0x00012340 the same entry.
  for (uint32_t i = 0; funcs && i < count && s_shard_n < kMaxShardFuncs; ++i) s_shard_funcs[s_shard_n++] = funcs[i] & kPhys;
}

void psx_game_unit_set_mod_entry_funcs(const uint32_t* funcs, uint32_t count) {
  s_mod_entry_n = 0;
  for (uint32_t i = 0; funcs && i < count && s_mod_entry_n < kMaxShardFuncs; ++i)
    s_mod_entry_funcs[s_mod_entry_n++] = funcs[i] & kPhys;
}

int psx_game_unit_mod_entry_listed(uint32_t entry) {
  entry &= kPhys;
  for (uint32_t i = 0; i < s_mod_entry_n; ++i)
    if (s_mod_entry_funcs[i] == entry) return 1;
  return 0;
}

int psx_game_unit_datashard_listed(uint32_t entry) {
  entry &= kPhys;
  for (uint32_t i = 0; i < s_shard_n; ++i)
    if (s_shard_funcs[i] == entry) return 1;
  return 0;
}
