// The disc the drive reads under the installed plan: the plan's disc_raw and
// disc_user writes and overlays patched into every sector read once the
// host has identified the disc. Appended data extents and CD-DA tracks
// (from activation plugins) are in mod_disc_appends.cpp.
//
// A sector is patched by all of its passes or by none: every guard of the
// raw pass and of the user pass inside it is compared before a byte is
// written, so a guard that fails in the user pass cannot leave the raw
// pass's bytes behind. A failed guard rejects the plan's disc patches for
// the rest of the run. Emulation thread (the drive), after the commit.
#include <cstdio>
#include <cstring>

#include "mods/mod_disc_overlay.h"
#include "mods/mod_runtime.h"

namespace KelvaneV4 {

namespace {

constexpr int kRaw = 2352, kUser = 2048;

struct Pass {
  uint8_t* data;
  uint64_t pos, end;
  ModPatchTarget kind;
  const ModSectorIndex* writes;
  const ModSectorIndex* overlays;
};

const std::vector<uint64_t>* entry(const ModSectorIndex& index, uint32_t lba) {
  auto it = index.find(lba);
  return it == index.end() ? nullptr : &it->second;
}

bool takes_part(const ModResolution::Write& w, const Pass& p) {
  return w.target == p.kind && uint64_t(w.offset) >= p.pos && uint64_t(w.offset) + w.expected.size() <= p.end;
}

// False (and the plan rejected) at the first guard that differs.
bool guards_hold(RuntimeMods& m, const Pass& p, uint32_t lba) {
  const std::vector<uint64_t>* list = entry(*p.writes, lba);
  if (!list) return true;
  for (uint64_t i : *list) {
    const ModResolution::Write& w = m.plan.writes[i];
    if (!takes_part(w, p)) continue;
    const uint64_t at = uint64_t(w.offset) - p.pos;
    if (std::memcmp(p.data + at, w.expected.data(), w.expected.size()) != 0) {
      std::fprintf(stderr,
                   "kelvane: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc overlay "
                   "disabled)\n",
                   m.plan.fingerprint.c_str(), lba, size_t(at));
      m.disc_plan_rejected = true;
      return false;
    }
  }
  return true;
}

void apply(const RuntimeMods& m, const Pass& p, uint32_t lba) {
  if (const std::vector<uint64_t>* list = entry(*p.writes, lba))
    for (uint64_t i : *list) {
      const ModResolution::Write& w = m.plan.writes[i];
      if (!takes_part(w, p)) continue;
      const uint64_t at = uint64_t(w.offset) - p.pos;
      if (w.fields.empty()) {
        std::memcpy(p.data + at, w.replace.data(), w.replace.size());
      } else {
        for (const ModResolution::Write::Field& f : w.fields)
          std::memcpy(p.data + at + uint64_t(f.offset), f.bytes.data(), f.bytes.size());
      }
    }
  if (const std::vector<uint64_t>* list = entry(*p.overlays, lba))
    for (uint64_t i : *list) {
      const ModResolution::Overlay& o = m.plan.overlays[i];
      if (o.target != p.kind) continue;
      const uint64_t from = std::max(p.pos, uint64_t(o.offset));
      const uint64_t to = std::min(p.end, uint64_t(o.offset) + o.payload.size());
      if (from < to) std::memcpy(p.data + (from - p.pos), o.payload.data() + (from - uint64_t(o.offset)), to - from);
    }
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
                   ModPatchTarget::disc_raw, &m.disc_raw_writes, &m.disc_raw_overlays};
    const bool form1 = length >= 2072 && data[15] == 2 && (data[18] & 0x20) == 0;
    if (form1)
      passes[n++] = {data + 24, uint64_t(lba) * kUser, uint64_t(lba) * kUser + kUser, ModPatchTarget::disc_user,
                     &m.disc_user_writes, &m.disc_user_overlays};
  } else {
    passes[n++] = {data, uint64_t(lba) * uint64_t(length), uint64_t(lba) * uint64_t(length) + uint64_t(length),
                   ModPatchTarget::disc_user, &m.disc_user_writes, &m.disc_user_overlays};
  }
  // The user pass sees the bytes the raw pass would leave, so its guards
  // are compared on a copy patched by the raw pass.
  if (n == 2 && (entry(m.disc_raw_writes, lba) || entry(m.disc_raw_overlays, lba))) {
    uint8_t copy[kRaw];
    std::memcpy(copy, data, kRaw);
    Pass raw_pass = passes[0], user_pass = passes[1];
    raw_pass.data = copy;
    user_pass.data = copy + 24;
    if (!guards_hold(m, raw_pass, lba)) return;
    apply(m, raw_pass, lba);
    if (!guards_hold(m, user_pass, lba)) return;
    apply(m, user_pass, lba);
    std::memcpy(data, copy, kRaw);
    return;
  }
  for (int i = 0; i < n; ++i)
    if (!guards_hold(m, passes[i], lba)) return;
  for (int i = 0; i < n; ++i) apply(m, passes[i], lba);
}

}  // namespace KelvaneV4

extern "C" {

void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* buffer, int length) {
  if (!KelvaneV4::mod_runtime_state().disc_patches_armed) return;
  KelvaneV4::patch_committed_disc_sector(lba, raw != 0, buffer, length);
}

}  // extern "C"
