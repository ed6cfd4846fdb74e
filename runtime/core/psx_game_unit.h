// The game unit: translated code for a program, offered by the unit's own
// start-up constructor as generated code is, and attached to the machine
// only for a program whose code matches it. A unit may carry several
// programs; each brings its dispatch tables and the CRC-32 of every code
// range as it was translated. After the boot executable is loaded the host
// asks for the program whose every range holds exactly those bytes in RAM
// (psx_game_unit_match) and registers its tables and the text image; a disc
// whose program differs in one byte gets neither and runs interpreted.
//
// Also the unit's part of the data shards: the entries the game
// configuration lists (game.toml [data_shards] funcs), which translated
// entries consult before they offer a call for memoisation.
// Main thread; offers happen before main.
#pragma once
#include <cstdint>

#include "runtime/core/psx_dispatch.h"

struct PsxGameUnitProgram {
  const char* name;             // the program the translations were written for (for messages)
  const PsxGameTables* tables;  // its dispatch index, records, ranges and text bounds
  const uint32_t* range_crcs;   // CRC-32 of each code range, as translated
  uint32_t functions;           // translated functions among the records
};

// Called by a unit's start-up constructor; at most 16 programs are kept.
void psx_game_unit_offer(const PsxGameUnitProgram* program);
int psx_game_unit_offered_count();
// The first offered program whose code ranges all match guest RAM; null when
// none does.
const PsxGameUnitProgram* psx_game_unit_match();
// 1 when every code range of the program holds its translated bytes in RAM.
int psx_game_unit_program_matches(const PsxGameUnitProgram* program);

// The configured data-shard entries (guest addresses, compared on the low 29
// bits); at most 64 are kept.
void psx_game_unit_set_datashard_funcs(const uint32_t* funcs, uint32_t count);
int psx_game_unit_datashard_listed(uint32_t entry);
// The entries whose translations ask the mod runtime's function-entry hooks
// (game.toml's mod_function_entry_funcs, as generated code has them fixed);
// at most 64 are kept.
void psx_game_unit_set_mod_entry_funcs(const uint32_t* funcs, uint32_t count);
int psx_game_unit_mod_entry_listed(uint32_t entry);
