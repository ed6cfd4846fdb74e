// Fuzz target: any bytes load as an INI document, and reading back what it
// writes gives the same document: the same lines, kinds, sections, keys and
// values (sections up to letter case), plain lines the same up to trailing
// carriage returns (each load drops one), also after set() has added keys.
// Lookups never fail.
#include <cstddef>
#include <cstdint>
#include <string>

#include "launcher/kxl_ini.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string without_trailing_cr(std::string s) {
  while (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

void check_round_trip(const kxl::IniDoc& doc) {
  kxl::IniDoc again;
  again.parse(doc.text());
  check(again.lines.size() == doc.lines.size());
  for (size_t i = 0; i < doc.lines.size(); ++i) {
    const auto& a = doc.lines[i];
    const auto& b = again.lines[i];
    // A key that set() placed under a header spelt differently reads back
    // with the header's spelling.
    check(a.is_section == b.is_section && kxl::iequals(a.section, b.section) && a.key == b.key && a.value == b.value);
    if (!a.is_section && a.key.empty()) check(without_trailing_cr(a.raw) == without_trailing_cr(b.raw));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kxl::IniDoc doc;
  doc.parse(std::string(reinterpret_cast<const char*>(data), size));
  check_round_trip(doc);
  for (const auto& line : doc.lines) {
    if (line.key.empty()) continue;
    doc.get_int(line.section, line.key, 0);
    check(doc.has(line.section, line.key));
  }
  doc.set("player1", "up", "Up, W");
  doc.set("", "logical_width", "1280");
  doc.set("fresh", "k", "v");
  check(doc.get("player1", "up", "") == "Up, W");
  check(doc.get("fresh", "k", "") == "v");
  check_round_trip(doc);
  return 0;
}
