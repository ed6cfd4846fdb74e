// dev.disc-appends on the disc appends disc (our cdappend program): what a
// plugin adds behind the end of the mounted image, from bytes its own media
// preparer made. The preparer (registered as "dev.disc-appends", the
// package's `prepare`) writes each feature's resource into the mods' base
// folder: two Mode 2 sectors whose data begin "KELVANE EXTENT 0"/"... 1"
// for "extent", two seconds of a 441 Hz square tone as raw CD audio for
// "cdda"; the manifest names their sizes and digests, so the resolution
// verifies what the preparer made. At activation "extent" appends the
// sectors (psx_mod_append_disc_extent) and "cdda" the track
// (psx_mod_append_cdda_tracks); at each vblank each leaves where it is for
// the program, which reads the sector and plays the track.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "mods/mod_plugin_registry.h"
#include "mods/psx_mod_plugin.h"
#include "plugins/dev/dev_sample.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kExtentSectors = 2, kExtentSector = 2336;
constexpr uint32_t kTrackSectors = 150, kRawSector = 2352;
constexpr uint32_t kLbaWord = 0x80000FF0u, kTrackWord = 0x80000FF4u;  // where cdappend looks

std::vector<uint8_t> extent_bytes() {
  std::vector<uint8_t> out(size_t(kExtentSectors) * kExtentSector, 0);
  for (uint32_t i = 0; i < kExtentSectors; ++i) {
    uint8_t* s = out.data() + size_t(i) * kExtentSector;
    for (int k = 0; k < 2; ++k) s[4 * k + 2] = 0x08;  // the subheader twice: a data sector, form 1
    const std::string text = "KELVANE EXTENT " + std::to_string(i);
    std::memcpy(s + 8, text.data(), text.size());
  }
  return out;
}

std::vector<uint8_t> track_bytes() {
  std::vector<uint8_t> out(size_t(kTrackSectors) * kRawSector);
  // 44,100 frames a second of 16-bit stereo: 50 frames high, 50 low.
  for (size_t f = 0; f < out.size() / 4; ++f) {
    const int16_t v = (f / 50) % 2 ? -8000 : 8000;
    for (int c = 0; c < 2; ++c) {
      out[4 * f + 2 * c] = uint8_t(uint16_t(v));
      out[4 * f + 2 * c + 1] = uint8_t(uint16_t(v) >> 8);
    }
  }
  return out;
}

// Written beside the mods root, to a temporary name first.
bool write_output(const fs::path& path, const std::vector<uint8_t>& bytes, std::string& message) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const fs::path part = path.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) {
      message = "could not write " + part.string();
      return false;
    }
  }
  fs::rename(part, path, ec);
  if (ec) message = "could not write " + path.string() + ": " + ec.message();
  return !ec;
}

bool prepare(const KelvaneV4::ModPrepareContext& ctx, std::map<std::string, fs::path>& outputs, std::string& message) {
  const fs::path folder = ctx.base_directory / "prepared" / "dev.disc-appends";
  if (ctx.feature == "extent") {
    outputs["sectors"] = folder / "extent.bin";
    return write_output(outputs["sectors"], extent_bytes(), message);
  }
  if (ctx.feature == "cdda") {
    outputs["track"] = folder / "track.raw";
    return write_output(outputs["track"], track_bytes(), message);
  }
  message = "no media for feature " + ctx.feature;
  return false;
}

uint32_t s_lba = 0, s_track = 0;

void extent_activate() {
  s_lba = 0;
  if (psx_mod_append_disc_extent("sectors", 0, kExtentSectors, &s_lba))
    dev_say_once("appends/extent", "disc appends: %u sectors appended at sector %u", kExtentSectors, s_lba);
  else
    dev_say_once("appends/extent", "disc appends: the extent was refused");
}

void extent_vblank() {
  if (s_lba) psx_mod_write_word(kLbaWord, s_lba);
}

void cdda_activate() {
  s_track = 0;
  const PSXModCddaTrack track{"track", 0, kTrackSectors, 0};
  uint32_t start = 0, count = 0;
  if (!psx_mod_append_cdda_tracks(&track, 1, &start, &count)) {
    dev_say_once("appends/cdda", "disc appends: the audio track was refused");
    return;
  }
  // Behind the disc's one data track.
  s_track = 2;
  dev_say_once("appends/cdda", "disc appends: audio track %u of %u sectors appended", s_track, count);
}

void cdda_vblank() {
  if (s_track) psx_mod_write_word(kTrackWord, s_track);
}

__attribute__((constructor)) void register_disc_appends() {
  KelvaneV4::mod_register_media_preparer("dev.disc-appends", prepare);
  psx_mod_register_activation_plugin("dev.cdappend-extent", extent_activate);
  psx_mod_register_vblank_plugin("dev.cdappend-extent", extent_vblank);
  psx_mod_register_activation_plugin("dev.cdappend-cdda", cdda_activate);
  psx_mod_register_vblank_plugin("dev.cdappend-cdda", cdda_vblank);
}

}  // namespace
