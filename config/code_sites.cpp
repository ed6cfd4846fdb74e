// Instruction rules of the code-site tables (see code_sites.h). MIPS fields:
// opcode bits 31..26, rs 25..21, rt 20..16, function 5..0.
#include "config/code_sites.h"

namespace KelvaneV4 {

namespace {

uint32_t op_of(uint32_t w) { return w >> 26; }
uint32_t rs_of(uint32_t w) { return (w >> 21) & 31u; }
uint32_t rt_of(uint32_t w) { return (w >> 16) & 31u; }
uint32_t funct_of(uint32_t w) { return w & 63u; }

}  // namespace

bool draw_distance_clamp_reads(uint32_t word, uint32_t reg) {
  if (reg == 0 || reg > 31) return false;
  const uint32_t op = op_of(word), rs = rs_of(word), rt = rt_of(word);
  if (op >= 8 && op <= 14) return rs == reg;  // ADDI .. XORI; LUI reads no register
  if (op != 0) return false;
  const uint32_t fn = funct_of(word);
  if (fn == 0 || fn == 2 || fn == 3) return rt == reg;  // SLL, SRL, SRA
  const bool two_sources = fn == 4 || fn == 6 || fn == 7 || (fn >= 32 && fn <= 39) || fn == 42 || fn == 43;
  return two_sources && (rs == reg || rt == reg);
}

std::string mod_immediate_site_error(const ModImmediateSite& site) {
  if (site.address & 3u) return "address is not instruction-aligned";
  if ((site.address & 0x1FFFFFFFu) >= 0x00800000u || site.address > 0xBFFFFFFFu) return "address is not main RAM";
  const uint32_t op = op_of(site.expected);
  if (!((op >= 8 && op <= 15) || (op >= 0x20 && op <= 0x2B && op != 0x27)))
    return "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)";
  if (site.group > 63) return "group must be 0..63";
  if (site.values.empty()) return "values must list at least one immediate";
  if (site.values.size() > 15) return "at most 15 values";
  return {};
}

std::vector<PsxModImmediateSite> mod_immediate_runtime_sites(const std::vector<ModImmediateSite>& sites) {
  std::vector<PsxModImmediateSite> out;
  out.reserve(sites.size());
  for (const ModImmediateSite& s : sites) {
    PsxModImmediateSite r;
    r.address = s.address;
    r.expected = s.expected;
    r.group = s.group;
    // A list the loader would refuse cannot be counted past the slots; the
    // runtime drops a record whose count is outside 1..15.
    r.count = uint32_t(s.values.size());
    for (size_t k = 0; k < s.values.size() && k < 16; ++k) r.values[k] = s.values[k];
    out.push_back(r);
  }
  return out;
}

}  // namespace KelvaneV4
