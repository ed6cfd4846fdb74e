// Fuzz target: a range manifest (a file in the user's cache, outside
// input). Whatever the bytes, the parser answers valid or not; a valid
// manifest has 1 to 65,536 functions, each with 1 to 16 ranges of nonzero
// length inside the first 8 MiB, its entry inside one of them and of the
// manifest's segment, no two at one entry; an invalid one leaves nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "codegen/overlay_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OverlayManifest m;
  const int ok = overlay_manifest_parse(reinterpret_cast<const char*>(data), size, &m);
  if (!ok) {
    if (!m.recs.empty()) std::abort();
    return 0;
  }
  if (m.recs.empty() || m.recs.size() > OVERLAY_MANIFEST_MAX_RECORDS) std::abort();
  if (m.seg != 0 && m.seg != 0x80000000u && m.seg != 0xA0000000u) std::abort();
  if (m.provenance < -1 || m.provenance > 2) std::abort();
  std::set<uint32_t> entries;
  for (const OverlayManifestRecord& r : m.recs) {
    const OverlayFunctionRecord& f = r.f;
    if (f.nranges < 1 || f.nranges > int(OVERLAY_MAX_RANGES) || (f.entry & 0xE0000000u) != m.seg) std::abort();
    if (!entries.insert(f.entry & 0x1FFFFFFFu).second) std::abort();
    bool inside = false;
    for (int i = 0; i < f.nranges; i++) {
      const uint64_t s = f.starts[i] & 0x1FFFFFFFu;
      if (f.lengths[i] == 0 || s + f.lengths[i] > OVERLAY_WINDOW) std::abort();
      inside = inside || ((f.entry & 0x1FFFFFFFu) >= s && (f.entry & 0x1FFFFFFFu) < s + f.lengths[i]);
    }
    if (!inside) std::abort();
    man_structurally_valid(r);
  }
  return 0;
}
