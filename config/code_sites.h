// The instruction rules of the code-site tables game.toml lists for the
// runtime to patch or consult: which words a draw-distance clamp site may
// name, and when an immediate-operand patch site is acceptable. The loaders
// apply them to every entry (the first refusal ends the load); tests and
// tools may ask them directly. Pure functions of their arguments.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "config/config_types.h"
#include "config/site_records.h"

namespace KelvaneV4 {

// Whether `word` is an ALU instruction that reads register `reg` (1..31):
// ADDI..XORI with rs the register (not LUI), SLL/SRL/SRA with rt, and
// SLLV/SRLV/SRAV, ADD..NOR, SLT, SLTU with rs or rt.
bool draw_distance_clamp_reads(uint32_t word, uint32_t reg);

// Empty for a site the runtime can patch, otherwise the reason, checked in
// this order: alignment, main RAM, instruction form (ADDI..LUI or LB..SW but
// not 0x27), group 0..63, at least one value, at most fifteen.
std::string mod_immediate_site_error(const ModImmediateSite& site);

// The runtime table's records for the sites, in list order (the runtime
// reduces and sorts them when it takes them).
std::vector<PsxModImmediateSite> mod_immediate_runtime_sites(const std::vector<ModImmediateSite>& sites);

}  // namespace KelvaneV4
