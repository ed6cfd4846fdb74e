// Raw machine states compared section by section (see demo_machine.h).
#include <algorithm>
#include <cstring>
#include <iterator>

#include "state/boot_state.h"
#include "tests/translations/demo_machine.h"

namespace {

// Assembles the value byte by byte, lowest first, so the result depends on neither the alignment
// of p nor the host's byte order.
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The id indexes the table, so the order of the names matters: 8 gives "VRAM", 21 "SPU CD", and 22
// or more "other".
const char* section_name(uint32_t id) {
  static const char* const names[] = {"?",     "CPU",   "RAM",          "scratchpad", "interrupts", "timers",
                                      "cycles", "GPU",  "VRAM",         "SPU",        "SPU RAM",    "CD-ROM",
                                      "DMA",   "SIO",   "dirty-RAM",    "MDEC",       "icache",     "mod memory",
                                      "game started", "cycle scale", "CPU timing", "SPU CD"};
  return id < sizeof names / sizeof names[0] ? names[id] : "other";
}

}  // namespace

std::map<uint32_t, std::vector<uint8_t>> demo_state_sections(const std::vector<uint8_t>& s) {
  std::map<uint32_t, std::vector<uint8_t>> out;
  size_t at = BOOT_STATE_HEADER_BYTES;
  // A tail too short for a section header ends the walk; an empty state gives an empty map.
  while (at + BOOT_STATE_SECTION_HEADER_BYTES <= s.size()) {
    const uint32_t id = get32(&s[at]);
    const uint64_t len = uint64_t(get32(&s[at + 8])) | uint64_t(get32(&s[at + 12])) << 32;
    at += BOOT_STATE_SECTION_HEADER_BYTES;
    // Comparing with the bytes left, rather than computing at + len, keeps a huge 64-bit length
    // from wrapping. Sections read before the cut-off one are kept.
    if (len > s.size() - at) break;
    // If an id occurs twice, the later payload replaces the earlier one.
    out[id].assign(s.begin() + long(at), s.begin() + long(at + len));
    at += size_t(len);
  }
  return out;
}

std::string demo_state_differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                                   const std::vector<uint32_t>& only) {
  auto sa = demo_state_sections(a), sb = demo_state_sections(b);
  if (!only.empty()) {
    for (auto* m : {&sa, &sb})
      for (auto it = m->begin(); it != m->end();)
        it = std::find(only.begin(), only.end(), it->first) == only.end() ? m->erase(it) : std::next(it);
  }
  std::string out;
  // This pass names sections that differ or that b lacks; the next adds those found in b alone.
  for (const auto& [id, bytes] : sa) {
    auto it = sb.find(id);
    if (it == sb.end() || it->second != bytes) out += std::string(out.empty() ? "" : ", ") + section_name(id);
  }
  for (const auto& [id, bytes] : sb)
    if (!sa.count(id)) out += std::string(out.empty() ? "" : ", ") + section_name(id);
  // Without this, two states with no readable section would return the empty string, which means
  // "equal".
  if (sa.empty()) out = "no sections";
  return out;
}

void demo_state_clear_resume_label(std::vector<uint8_t>* state) {
  size_t at = BOOT_STATE_HEADER_BYTES;
  while (at + BOOT_STATE_SECTION_HEADER_BYTES <= state->size()) {
    const uint32_t id = get32(&(*state)[at]);
    const uint64_t len = uint64_t(get32(&(*state)[at + 8])) | uint64_t(get32(&(*state)[at + 12])) << 32;
    at += BOOT_STATE_SECTION_HEADER_BYTES;
    if (len > state->size() - at) return;
    // The four bytes cleared are 128 to 131 of the payload, hence the minimum length of 132.
    if (id == BS_SEC_CPU && len >= 132) std::memset(&(*state)[at + 128], 0, 4);
    at += size_t(len);
  }
}
