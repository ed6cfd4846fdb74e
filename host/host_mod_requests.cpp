// The host's side of the mod session's requests (see host_mod_requests.h).
#include "host/host_mod_requests.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/host_display_aspect.h"
#include "host/host_mod_input.h"
#include "platform/plat_file.h"
#include "render/gl/gl_renderer.h"
#include "runtime/core/memory.h"
#include "runtime/devices/cdrom.h"
#include "runtime/input/mod_pad.h"
#include "runtime/gpu/gpu_ws.h"
#include "textures/texture_image_stb.h"

namespace {

// Plugin setters only check their values and store them in one static record; the drive and the
// renderer are not touched until the apply step reads that record. The order is reset, then
// setters, then apply, then the per-frame acceleration query, which keeps reading the same record.
// A refused call returns 0 and leaves any earlier accepted request in place, while a later
// accepted one overwrites it.
HostModRequests s_req{};
bool s_bezel_shown = false;
// Frames counted in the current accelerated stretch, release frames included; back to 0 on the
// first frame outside it.
uint32_t s_accel_run = 0;
uint32_t s_release_left = 0;

// A bezel is a picture around the game, not an archive: 64 MiB is plenty.
constexpr long kBezelFileLimit = 64l << 20;

bool read_bezel(const char* path, std::vector<uint8_t>& bytes, const char** why) {
  std::FILE* f = plat_file_open_regular(path, nullptr, 0);
  if (!f) {
    *why = "cannot be opened";
    return false;
  }
  // Stays -1 when the seek fails, so a failed seek and a failed ftell both end in the size check
  // below.
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  if (size < 0 || size > kBezelFileLimit || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    *why = size > kBezelFileLimit ? "is too large" : "cannot be read";
    return false;
  }
  // An empty file succeeds here with zero bytes; the caller's signature check refuses it.
  bytes.resize(size_t(size));
  const bool ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
  std::fclose(f);
  if (!ok) *why = "cannot be read";
  return ok;
}

void show_bezel(const char* path) {
  std::vector<uint8_t> bytes;
  const char* why = nullptr;
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  int w = 0, h = 0;
  uint8_t* rgba = nullptr;
  if (read_bezel(path, bytes, &why)) {
    // The length test comes first so that memcmp never reads past a short file.
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kPng, 8) != 0)
      why = "is not a PNG image";
    else if (texture_stb_load_rgba(bytes.data(), bytes.size(), &w, &h, &rgba) != TEXTURE_STB_OK)
      why = "cannot be decoded";
  }
  if (!rgba) {
    std::fprintf(stderr, "kelvane: bezel artwork %s %s; no bezel is shown\n", path, why);
    return;
  }
  if (gl_renderer_set_bezel(rgba, w, h)) {
    s_bezel_shown = true;
    std::fprintf(stdout, "kelvane: bezel artwork %dx%d shown around the picture\n", w, h);
    std::fflush(stdout);
  } else {
    std::fputs("kelvane: bezel artwork needs the OpenGL renderer; no bezel is shown\n", stderr);
  }
  // The pixels are released whether or not the renderer accepted them.
  texture_stb_free(rgba);
}

}  // namespace

int host_mod_set_disc_speed(uint32_t multiplier, uint32_t instant_budget) {
  // Multiplier 0 means instant and needs a budget of 1 to 256, so (0, 0) is refused. With 1 to
  // 1024 the budget is ignored: (4, 999) passes and is stored with budget 0.
  const bool ok = (multiplier >= 1 && multiplier <= 1024) || (multiplier == 0 && instant_budget >= 1 && instant_budget <= 256);
  if (!ok) {
    std::fprintf(stderr, "kelvane: mod rejected disc speed (divisor %u, instant budget %u)\n", multiplier, instant_budget);
    return 0;
  }
  s_req.disc_speed_set = 1;
  s_req.disc_multiplier = multiplier;
  s_req.instant_budget = multiplier == 0 ? instant_budget : 0;
  return 1;
}

int host_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames) {
  // Zero is valid for both: multiplier 0 is uncapped, and 0 release frames ends acceleration with
  // the load.
  if (multiplier > 1024 || release_frames > 60) {
    std::fprintf(stderr, "kelvane: mod rejected load acceleration (multiplier %u, release frames %u)\n", multiplier,
                 release_frames);
    return 0;
  }
  s_req.load_accel_set = 1;
  s_req.load_multiplier = multiplier;
  s_req.release_frames = release_frames;
  return 1;
}

int host_mod_set_bezel_artwork(const char* path) {
  const size_t n = path ? std::strlen(path) : 0;
  if (n == 0) {
    std::fputs("kelvane: mod rejected empty bezel artwork path\n", stderr);
    return 0;
  }
  // The length excludes the terminator, so 1023 bytes is the longest path that fits; the copy
  // below takes the terminator too.
  if (n >= sizeof s_req.bezel) {
    std::fputs("kelvane: mod rejected bezel artwork path longer than 1023 bytes\n", stderr);
    return 0;
  }
  std::memcpy(s_req.bezel, path, n + 1);
  s_req.bezel_set = 1;
  std::fprintf(stdout, "kelvane: mod selected bezel artwork %s\n", path);
  std::fflush(stdout);
  return 1;
}

void host_mod_requests_reset() {
  s_req = HostModRequests{};
  gpu_ws_set_adaptive_backdrop_preload(0);
  s_accel_run = s_release_left = 0;
  psx_mod_internal_resolution_reset();
  host_display_aspect_reset();
  host_mod_input_reset();
  mod_pad_transform_reset();        // plugins install transforms at activation only
  // The flag is set only after the renderer accepted a bezel, so without one the renderer is not
  // called.
  if (s_bezel_shown) gl_renderer_set_bezel(nullptr, 0, 0);
  s_bezel_shown = false;
}

void host_mod_requests_apply() {
  if (s_req.disc_speed_set) {
    const int divisor = int(s_req.disc_multiplier);
    cdrom_set_speed(divisor);
    cdrom_set_game_speed(divisor);
    if (divisor == 0) cdrom_set_instant_rate(int(s_req.instant_budget));
    if (divisor == 0)
      std::fprintf(stderr, "kelvane: mod disc speed: instant, %u sectors a frame\n", s_req.instant_budget);
    else
      std::fprintf(stderr, "kelvane: mod disc speed: %ux\n", s_req.disc_multiplier);
  }
  if (s_req.load_accel_set) {
    if (s_req.load_multiplier == 0)
      std::fprintf(stderr, "kelvane: mod load acceleration: uncapped, release %u frames\n", s_req.release_frames);
    else
      std::fprintf(stderr, "kelvane: mod load acceleration: up to %ux, release %u frames\n", s_req.load_multiplier,
                   s_req.release_frames);
  }
  // The RAM was cleared for this boot and nothing has run in it yet: the
  // mapping can still take the size the plugins asked for.
  const uint32_t before = memory_get_ram_bytes();
  psx_ram_apply_size_request();
  // Stays silent only when the size is unchanged and equals 0x200000, which is 2 MiB.
  if (memory_get_ram_bytes() != before || memory_get_ram_bytes() != 0x200000u)
    std::fprintf(stderr, "kelvane: main RAM: %u MiB for this boot\n", memory_get_ram_bytes() >> 20);
  // The path is first opened here, so an unreadable file is reported now although the setter
  // returned 1.
  if (s_req.bezel_set) show_bezel(s_req.bezel);
}

bool host_mod_load_accel_frame(bool loading) {
  if (!s_req.load_accel_set) return false;
  if (loading) {
    // Rearmed on each loading frame, so the release countdown starts from the last one.
    s_release_left = s_req.release_frames;
  } else if (s_release_left > 0) {
    --s_release_left;
    loading = true;
  }
  if (!loading) {
    s_accel_run = 0;
    return false;
  }
  // Must precede the modulo, which would otherwise divide by zero.
  if (s_req.load_multiplier == 0) return true;
  // With multiplier 4 the counts 1, 2 and 3 run unpaced and 4 is paced; with multiplier 1 every
  // frame stays paced.
  return ++s_accel_run % s_req.load_multiplier != 0;
}

const HostModRequests& host_mod_requests() { return s_req; }
