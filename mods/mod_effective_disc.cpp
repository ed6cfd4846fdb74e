// The disc the drive reads under the installed plan: the plan's disc_raw and
// disc_user writes and overlays patched into every sector read once the
// host has identified the disc. Appended data extents and CD-DA tracks
// (from activation plugins) are in mod_disc_appends.cpp.
//
// A sector is patched by all of its passes or by none: a guard that fails,
// in the raw pass or in the user pass inside it, puts the whole sector back
// as it was read, so it cannot leave the raw pass's bytes behind. A failed
// guard rejects the plan's disc patches for the rest of the run. Emulation
// thread (the drive), after the commit.
#include <cstdio>
#include <cstring>

#include "mods/mod_disc_overlay.h"
#include "mods/mod_runtime.h"

namespace KelvaneV4 {

namespace {

constexpr int kRaw = 2352, kUser = 2048;
constexpr size_t kInPlaceGuards = 8;

struct Pass {
  uint8_t* data;
  uint64_t pos, end;
  ModPatchTarget kind;
  const std::vector<uint64_t>* writes;    // null: none on the sector
  const std::vector<uint64_t>* overlays;  // null: none on the sector
};

const std::vector<uint64_t>* entry(const ModSectorIndex& index, uint32_t lba) {
  auto it = index.find(lba);
  return it == index.end() ? nullptr : &it->second;
}

// Most entries are a few bytes: one jump on the size to fixed-size moves
// (two that overlap for the sizes between powers of two) costs less than a
// library call each, or a chain of size tests.
template <class U>
inline U load(const uint8_t* p) {
  U v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class U>
inline void store(uint8_t* p, U v) {
  std::memcpy(p, &v, sizeof v);
}

template <class U>
inline bool same_ends(const uint8_t* a, const uint8_t* b, size_t n) {
  return ((load<U>(a) ^ load<U>(b)) | (load<U>(a + n - sizeof(U)) ^ load<U>(b + n - sizeof(U)))) == 0;
}
inline bool same_bytes(const uint8_t* a, const uint8_t* b, size_t n) {
  switch (n) {
    case 0: return true;
    case 1: return a[0] == b[0];
    case 2: case 3: return same_ends<uint16_t>(a, b, n);
    case 4: case 5: case 6: case 7: return same_ends<uint32_t>(a, b, n);
    case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 16:
      return same_ends<uint64_t>(a, b, n);
    default: return std::memcmp(a, b, n) == 0;
  }
}

template <class U>
inline void put_ends(uint8_t* d, const uint8_t* s, size_t n) {
  const U head = load<U>(s), tail = load<U>(s + n - sizeof(U));
  store(d, head);
  store(d + n - sizeof(U), tail);
}
inline void put_bytes(uint8_t* d, const uint8_t* s, size_t n) {
  switch (n) {
    case 0: return;
    case 1: d[0] = s[0]; return;
    case 2: case 3: put_ends<uint16_t>(d, s, n); return;
    case 4: case 5: case 6: case 7: put_ends<uint32_t>(d, s, n); return;
    case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 16:
      put_ends<uint64_t>(d, s, n);
      return;
    default: std::memcpy(d, s, n);
  }
}

// One walk of a pass's entries: with `Check`, its guards compared on
// `before` (the pass's bytes as they came, so no guard sees the pass's own
// writes); with `Write`, its writes and overlays put into p.data. False
// (and the plan rejected) at the first guard that differs; p.data may then
// hold some of the writes.
template <bool Check, bool Write>
bool walk_pass(RuntimeMods& m, const Pass& p, const uint8_t* before, uint32_t lba) {
  // Held in locals: the byte stores below could alias them all.
  const ModResolution::Write* const writes = m.plan.writes.data();
  uint8_t* const out = p.data;
  const uint64_t pos = p.pos, end = p.end;
  const ModPatchTarget kind = p.kind;
  if (p.writes)
    for (uint64_t i : *p.writes) {
      const ModResolution::Write& w = writes[i];
      const uint64_t offset = uint64_t(w.offset), n = w.expected.size();
      if (w.target != kind || offset < pos || offset + n > end) continue;
      const uint64_t at = offset - pos;
      if (Check && !same_bytes(before + at, w.expected.data(), n)) {
        std::fprintf(stderr,
                     "kelvane: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc overlay "
                     "disabled)\n",
                     m.plan.fingerprint.c_str(), lba, size_t(at));
        m.disc_plan_rejected = true;
        return false;
      }
      if (!Write) continue;
      if (w.fields.empty()) {
        put_bytes(out + at, w.replace.data(), w.replace.size());
      } else {
        for (const ModResolution::Write::Field& f : w.fields)
          put_bytes(out + at + uint64_t(f.offset), f.bytes.data(), f.bytes.size());
      }
    }
  if (Write && p.overlays)
    for (uint64_t i : *p.overlays) {
      const ModResolution::Overlay& o = m.plan.overlays[i];
      if (o.target != kind) continue;
      const uint64_t from = std::max(pos, uint64_t(o.offset));
      const uint64_t to = std::min(end, uint64_t(o.offset) + o.payload.size());
      if (from < to) std::memcpy(out + (from - pos), o.payload.data() + (from - uint64_t(o.offset)), to - from);
    }
  return true;
}

}  // namespace

void mod_runtime_enable_disc_patches() { mod_runtime_state().disc_patches_armed = true; }

void patch_committed_disc_sector(uint32_t lba, bool raw, uint8_t* data, int length) {
  RuntimeMods& m = mod_runtime_state();
  if (!m.initialized || m.disc_plan_rejected || !data || length <= 0) return;
  // Most plans patch no sector at all: every read of theirs ends here.
  if (m.disc_raw_writes.empty() && m.disc_user_writes.empty() && m.disc_raw_overlays.empty() &&
      m.disc_user_overlays.empty())
    return;
  Pass passes[2];
  int n = 0;
  if (raw) {
    passes[n++] = {data, uint64_t(lba) * uint64_t(length), uint64_t(lba) * uint64_t(length) + uint64_t(length),
                   ModPatchTarget::disc_raw, entry(m.disc_raw_writes, lba), entry(m.disc_raw_overlays, lba)};
    const bool form1 = length >= 2072 && data[15] == 2 && (data[18] & 0x20) == 0;
    if (form1)
      passes[n++] = {data + 24, uint64_t(lba) * kUser, uint64_t(lba) * kUser + kUser, ModPatchTarget::disc_user,
                     entry(m.disc_user_writes, lba), entry(m.disc_user_overlays, lba)};
  } else {
    passes[n++] = {data, uint64_t(lba) * uint64_t(length), uint64_t(lba) * uint64_t(length) + uint64_t(length),
                   ModPatchTarget::disc_user, entry(m.disc_user_writes, lba), entry(m.disc_user_overlays, lba)};
  }
  size_t guards = 0;
  bool any = false;
  for (int i = 0; i < n; ++i) {
    guards += passes[i].writes ? passes[i].writes->size() : 0;
    any = any || passes[i].writes || passes[i].overlays;
  }
  if (!any) return;
  const bool raw_first = n == 2 && (passes[0].writes || passes[0].overlays);
  // A few guards are compared in place before a byte is written; past that
  // a copy of the sector costs less than a second walk of the entries.
  if (guards <= kInPlaceGuards && !raw_first) {
    for (int i = 0; i < n; ++i)
      if (!walk_pass<true, false>(m, passes[i], passes[i].data, lba)) return;
    for (int i = 0; i < n; ++i) walk_pass<false, true>(m, passes[i], nullptr, lba);
    return;
  }
  // The sector as it came: what the first pass's guards are compared on,
  // and what the sector is put back to when a guard fails in any pass.
  uint8_t kept[kRaw];
  std::vector<uint8_t> spill;
  uint8_t* original = kept;
  if (length > kRaw) {
    spill.resize(size_t(length));
    original = spill.data();
  }
  std::memcpy(original, data, size_t(length));
  // The user pass sees the bytes the raw pass left.
  uint8_t user_before[kUser];
  for (int i = 0; i < n; ++i) {
    const uint8_t* before = original + (passes[i].data - data);
    if (i == 1 && raw_first && passes[1].writes) {
      std::memcpy(user_before, passes[1].data, kUser);
      before = user_before;
    }
    if (!walk_pass<true, true>(m, passes[i], before, lba)) {
      std::memcpy(data, original, size_t(length));
      return;
    }
  }
}

}  // namespace KelvaneV4

extern "C" {

void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* buffer, int length) {
  if (!KelvaneV4::mod_runtime_state().disc_patches_armed) return;
  KelvaneV4::patch_committed_disc_sector(lba, raw != 0, buffer, length);
}

}  // extern "C"
