// What activation plugins put behind the end of the disc, and which disc is
// in the drive: data extents of Mode 2 sectors (2,336 bytes each, from a
// resource's verified bytes) that the image layer serves after the image's
// last sector as one more data track; CD-DA tracks for the drive's audio
// view (a disc of its own: track 1 data from LBA 0, the appended tracks
// from LBA 150); the roster hooks the host installs for a multi-disc game;
// and the one plugin that may ask the host to change discs.
//
// Appends are taken only while activation runs and are all-or-nothing per
// call; every length is checked in 64 bits before anything is kept. The
// image layer sees none of it until the host arms disc patches. Main thread.
#include <cstring>
#include <exception>
#include <system_error>

#include "diag/psx_diag.h"
#include "mods/mod_disc_overlay.h"
#include "mods/mod_neighbours.h"
#include "mods/mod_runtime.h"
#include "mods/psx_mod_plugin.h"
#include "runtime/core/psx_match.h"
#include "runtime/devices/iso_reader.h"

namespace fs = std::filesystem;

using KelvaneV4::CddaTrack;
using KelvaneV4::DiscExtent;
using KelvaneV4::RuntimeMods;

namespace {

constexpr uint32_t kExtentSector = 2336, kRaw = 2352, kUser = 2048;
constexpr uint32_t kMaxCddaTracks = 98;
// 99:59:74, the last addressable absolute frame.
constexpr uint64_t kLastFrame = 449999;

const char* (*g_mounted_disc_path)() = nullptr;
int (*g_mounted_disc_index)() = nullptr;
int (*g_disc_request_provider)(int*) = nullptr;
const KelvaneV4::ModResolution::Plugin* g_disc_request_owner = nullptr;

const fs::path& image_for_appends(const RuntimeMods& m) {
  return m.effective_disc.empty() ? m.source_disc : m.effective_disc;
}

bool armed_with_extents(const RuntimeMods& m) {
  return m.disc_patches_armed && !m.disc_extents.empty() && m.extent_start_lba != 0;
}

uint8_t bcd(uint32_t v) { return uint8_t(((v / 10) << 4) | (v % 10)); }

// One audio track behind the last (its start 150 for the first); false
// outside activation, for no sectors, a full list or an end past 99:59:74.
bool append_audio_track(RuntimeMods& m, uint32_t count, uint32_t source_lba, const uint8_t* data, uint32_t* start) {
  if (!m.activation_open || count == 0 || m.cdda_tracks.size() >= kMaxCddaTracks) return false;
  const uint32_t first =
      m.cdda_tracks.empty() ? 150 : m.cdda_tracks.back().start_lba + m.cdda_tracks.back().sector_count;
  if (uint64_t(first) + count + 150 > kLastFrame) return false;
  m.cdda_tracks.push_back(CddaTrack{first, count, source_lba, data});
  *start = first;
  return true;
}

// A copy of audio track `number` of the mounted image, read from it raw.
bool append_disc_audio_track(RuntimeMods& m, uint32_t number, uint32_t* start, uint32_t* count) {
  const fs::path& image = image_for_appends(m);
  if (image.empty()) return false;
  PS1::ISOReader reader;
  if (!reader.Open(image.string())) return false;
  const int tracks = reader.TrackCount();
  if (number < 1 || int64_t(number) > tracks || !reader.TrackIsAudio(int32_t(number))) return false;
  const uint32_t first = reader.TrackStartLBA(int32_t(number));
  const uint32_t end = int64_t(number) == tracks ? reader.GetSectorCount() : reader.TrackPregapLBA(int32_t(number) + 1);
  if (end <= first) return false;
  if (!append_audio_track(m, end - first, first, nullptr, start)) return false;
  *count = end - first;
  return true;
}

// The resource's bytes when they hold `need` bytes from `offset`.
const uint8_t* resource_span(const char* resource, uint64_t offset, uint64_t need) {
  uint64_t data = 0, size = 0;
  if (!psx_mod_current_resource_bytes(resource, &data, &size)) return nullptr;
  if (offset > size || size - offset < need) return nullptr;
  return reinterpret_cast<const uint8_t*>(uintptr_t(data)) + offset;
}

}  // namespace

namespace KelvaneV4 {

void mod_runtime_clear_disc_request() {
  g_disc_request_provider = nullptr;
  g_disc_request_owner = nullptr;
}

void mod_runtime_clear_disc_hooks() {
  g_mounted_disc_path = nullptr;
  g_mounted_disc_index = nullptr;
  mod_runtime_clear_disc_request();
}

fs::path mounted_disc_path() {
  const RuntimeMods& m = mod_runtime_state();
  if (!g_mounted_disc_path) return m.effective_disc.empty() ? m.source_disc : m.effective_disc;
  const char* p = g_mounted_disc_path();
  if (!p || !*p) return {};
  fs::path mounted = fs::u8path(p);
  if (!m.effective_disc.empty() && !m.source_disc.empty()) {
    std::error_code ec;
    if (fs::equivalent(mounted, m.source_disc, ec) && !ec) return m.effective_disc;
  }
  return mounted;
}

}  // namespace KelvaneV4

extern "C" {

int psx_mod_append_disc_extent(const char* resource, uint64_t offset, uint32_t sector_count, uint32_t* start_lba) {
  if (!start_lba) return 0;
  *start_lba = 0;
  RuntimeMods& m = KelvaneV4::mod_runtime_state();
  if (!m.activation_open || sector_count == 0 || !resource || !*resource) return 0;
  try {
    const uint8_t* data = resource_span(resource, offset, uint64_t(sector_count) * kExtentSector);
    if (!data) return 0;
    uint32_t start = 0;
    if (m.disc_extents.empty()) {
      const fs::path& image = image_for_appends(m);
      if (image.empty()) return 0;
      PS1::ISOReader reader;
      if (!reader.Open(image.string()) || reader.TrackCount() > int(kMaxCddaTracks) || reader.GetSectorCount() == 0)
        return 0;
      start = reader.GetSectorCount();
    } else {
      start = m.disc_extents.back().start_lba + m.disc_extents.back().sector_count;
    }
    if (uint64_t(start) + sector_count + 150 > kLastFrame + 1) return 0;
    // Each sector is Mode 2 with its subheader given twice.
    for (uint32_t i = 0; i < sector_count; ++i) {
      const uint8_t* sub = data + uint64_t(i) * kExtentSector;
      if (std::memcmp(sub, sub + 4, 4) != 0) return 0;
    }
    m.disc_extents.push_back(DiscExtent{start, sector_count, data});
    if (m.disc_extents.size() == 1) m.extent_start_lba = start;
    *start_lba = start;
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

int psx_mod_append_cdda_tracks(const PSXModCddaTrack* tracks, uint32_t count, uint32_t* starts, uint32_t* counts) {
  if (count < 1 || count > kMaxCddaTracks || !starts || !counts) return 0;
  std::memset(starts, 0, sizeof(uint32_t) * count);
  std::memset(counts, 0, sizeof(uint32_t) * count);
  RuntimeMods& m = KelvaneV4::mod_runtime_state();
  if (!m.activation_open || !tracks || m.cdda_tracks.size() + count > kMaxCddaTracks) return 0;
  const size_t before = m.cdda_tracks.size();
  bool ok = true;
  try {
    for (uint32_t i = 0; i < count && ok; ++i) {
      const PSXModCddaTrack& t = tracks[i];
      if (!t.resource) {
        ok = t.offset == 0 && t.sector_count == 0 && append_disc_audio_track(m, t.disc_track, &starts[i], &counts[i]);
        continue;
      }
      // 64 bits: a large offset must not wrap the sum past the check.
      const uint8_t* data =
          t.disc_track == 0 && t.sector_count != 0
              ? resource_span(t.resource, t.offset, uint64_t(t.sector_count) * kRaw)
              : nullptr;
      ok = data && append_audio_track(m, t.sector_count, 0, data, &starts[i]);
      if (ok) counts[i] = t.sector_count;
    }
  } catch (const std::exception&) {
    ok = false;
  }
  if (ok) return 1;
  m.cdda_tracks.resize(before);
  std::memset(starts, 0, sizeof(uint32_t) * count);
  std::memset(counts, 0, sizeof(uint32_t) * count);
  return 0;
}

uint32_t mod_runtime_disc_extent_start(void) {
  const RuntimeMods& m = KelvaneV4::mod_runtime_state();
  return m.disc_patches_armed && !m.disc_extents.empty() ? m.extent_start_lba : 0;
}

uint32_t mod_runtime_disc_sector_count(uint32_t base) {
  const RuntimeMods& m = KelvaneV4::mod_runtime_state();
  if (!armed_with_extents(m)) return base;
  const uint32_t end = m.disc_extents.back().start_lba + m.disc_extents.back().sector_count;
  return end > base ? end : base;
}

int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* dst, int capacity) {
  const RuntimeMods& m = KelvaneV4::mod_runtime_state();
  if (!dst || capacity < int(raw ? kRaw : kUser) || !armed_with_extents(m)) return 0;
  for (const DiscExtent& e : m.disc_extents) {
    if (lba < e.start_lba || lba - e.start_lba >= e.sector_count) continue;
    const uint8_t* sector = e.sectors + uint64_t(lba - e.start_lba) * kExtentSector;
    if (!raw) {
      std::memcpy(dst, sector + 8, kUser);
      return 1;
    }
    static const uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    std::memcpy(dst, kSync, 12);
    const uint32_t frame = lba + 150;
    dst[12] = bcd(frame / 4500);
    dst[13] = bcd((frame / 75) % 60);
    dst[14] = bcd(frame % 75);
    dst[15] = 2;
    std::memcpy(dst + 16, sector, kExtentSector);
    return 1;
  }
  return 0;
}

uint32_t mod_runtime_cdda_track_count(void) {
  const RuntimeMods& m = KelvaneV4::mod_runtime_state();
  return m.disc_patches_armed && !m.cdda_tracks.empty() ? uint32_t(m.cdda_tracks.size()) + 1 : 0;
}

uint32_t mod_runtime_cdda_track_start(uint32_t index) {
  const RuntimeMods& m = KelvaneV4::mod_runtime_state();
  if (!m.disc_patches_armed || m.cdda_tracks.empty()) return 0;
  if (index == 0) return m.cdda_tracks.back().start_lba + m.cdda_tracks.back().sector_count;
  if (index == 1) return 0;
  return index - 2 < m.cdda_tracks.size() ? m.cdda_tracks[index - 2].start_lba : 0;
}

int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* dst, int capacity, uint32_t* source_lba) {
  const RuntimeMods& m = KelvaneV4::mod_runtime_state();
  if (capacity < int(kRaw) || !dst || !source_lba || !m.disc_patches_armed || m.cdda_tracks.empty()) return 0;
  for (const CddaTrack& t : m.cdda_tracks) {
    if (lba < t.start_lba || lba - t.start_lba >= t.sector_count) continue;
    if (t.sectors) {
      std::memcpy(dst, t.sectors + uint64_t(lba - t.start_lba) * kRaw, kRaw);
      return 1;
    }
    *source_lba = lba - t.start_lba + t.source_lba;
    return 2;
  }
  return 0;
}

void mod_runtime_set_mounted_disc_resolver(const char* (*path)(), int (*index)()) {
  g_mounted_disc_path = path;
  g_mounted_disc_index = index;
}

int psx_mod_mounted_disc(void) { return g_mounted_disc_index ? g_mounted_disc_index() : 0; }

int psx_mod_set_disc_request_provider(int (*provider)(int* now)) {
  if (!provider) {
    g_disc_request_provider = nullptr;
    g_disc_request_owner = nullptr;
    return 1;
  }
  const RuntimeMods& m = KelvaneV4::mod_runtime_state();
  if (!m.initialized || !m.plan.ok || !m.activation_open || !m.current_plugin || m.local_view_plan ||
      psx_match_active())
    return 0;
  g_disc_request_provider = provider;
  g_disc_request_owner = m.current_plugin;
  return 1;
}

int mod_runtime_disc_request(int* now) {
  if (!now) return 0;
  *now = 0;
  RuntimeMods& m = KelvaneV4::mod_runtime_state();
  if (!g_disc_request_provider || !m.initialized || !m.plan.ok || m.local_view_plan || psx_match_active() ||
      !fntrace_is_game_started())
    return 0;
  const auto* plugin = m.current_plugin;
  CPUState* cpu = m.current_cpu;
  const bool finish = m.current_finish;
  m.current_plugin = g_disc_request_owner;
  m.current_cpu = nullptr;
  m.current_finish = false;
  const int wanted = g_disc_request_provider(now);
  m.current_plugin = plugin;
  m.current_cpu = cpu;
  m.current_finish = finish;
  return wanted;
}

}  // extern "C"
