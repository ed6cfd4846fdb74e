// What the launcher's Disc setup and Settings screens ask of the host: the
// BIOS check and its preparation (over host_bios), the memory-card summary
// (over runtime/input's card reader, cached, since the panel asks every
// frame) and the audio output devices SDL lists.
#include <SDL2/SDL.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "host/host_bios.h"
#include "host/host_launcher.h"
#include "platform/plat_dir.h"
#include "platform/plat_file.h"
#include "platform/plat_paths.h"
#include "runtime/core/psx_bios_module.h"
#include "runtime/input/memcard.h"

namespace {

// The image's CRC-32 and size; false when it cannot be read.
bool image_crc(const std::string& path, uint32_t* crc, uint32_t* size) {
  void* data = nullptr;
  size_t len = 0;
  if (plat_file_read_all(path.c_str(), &data, &len, PSX_BIOS_MODULE_MAX_IMAGE, nullptr, 0) != 0) return false;
  *crc = uint32_t(crc32(0L, static_cast<const Bytef*>(data), uInt(len)));
  *size = uint32_t(len);
  plat_file_free(data);
  return true;
}

struct CardSeen {
  int64_t mtime_ns = -1, size = -1;
  int answer = 0;
  VantroCMemcard card{};
};
std::map<std::string, CardSeen> s_cards;

std::vector<std::string> s_device_names;
std::vector<const char*> s_devices;

}  // namespace

extern "C" int ae_bios_verify(const char* path, VantroCBiosVerify* out) {
  if (!out) return 0;
  *out = VantroCBiosVerify{};
  if (!path || !*path) {
    out->ready = 1;  // the built-in open BIOS
    return 1;
  }
  std::string why;
  if (!host_bios_check(path, &why)) {
    VANTRO_TEXT_SET(out->message, why.c_str());
    return 1;
  }
  uint32_t crc = 0, size = 0;
  if (!image_crc(path, &crc, &size)) {
    std::snprintf(out->message, sizeof out->message, "%s cannot be read.", path);
    return 1;
  }
  const char* model = psx_bios_module_known_id(crc, size);
  const std::string root = plat_exe_dir();
  if (!model) {
    out->unrecognised = 1;
    std::snprintf(out->message, sizeof out->message,
                  "Not a console BIOS this build knows (CRC-32 %08x); the built-in boot runs instead.", crc);
  } else if (psx_bios_module_is_cached(path, root.c_str())) {
    out->ready = 1;
    std::snprintf(out->message, sizeof out->message, "%s, ready", model);
  } else if (psx_bios_module_supported(root.c_str())) {
    out->needs_prepare = 1;
    std::snprintf(out->message, sizeof out->message, "%s, to be prepared once", model);
  } else {
    std::snprintf(out->message, sizeof out->message,
                  "%s, but this build cannot prepare it (no toolchain beside the program); the built-in boot runs "
                  "instead.",
                  model);
  }
  return 1;
}

extern "C" int ae_bios_verify_for_disc(void*, const char* bios, const char*, VantroCBiosVerify* out) {
  // Every disc of the title boots with the same BIOS rules.
  return ae_bios_verify(bios, out);
}

extern "C" int ae_bios_prepare(const char* bios, char* message, size_t cap, VantroCProgressFn progress, void* ctx) {
  std::string why;
  if (!bios || !*bios || !host_bios_check(bios, &why)) {
    std::snprintf(message, cap, "%s", why.empty() ? "No BIOS chosen." : why.c_str());
    return 0;
  }
  if (!host_bios_prepare(bios, plat_exe_dir(), progress, ctx, &why)) {
    std::snprintf(message, cap, "%s", why.empty() ? "The BIOS could not be prepared." : why.c_str());
    return 0;
  }
  if (progress) progress(ctx, 1.0f, "BIOS ready");
  return 1;
}

extern "C" int ae_memcard_inspect(const char* path, VantroCMemcard* out) {
  if (!path || !*path || !out) return 0;
  // Only regular files are opened: a FIFO would block the frame.
  const PlatFileInfo st = plat_file_info_followed(path);
  if (!st.regular) {
    s_cards.erase(path);
    return 0;
  }
  CardSeen& seen = s_cards[path];
  const int64_t mtime = int64_t(st.mtime_ns), size = int64_t(st.size);
  if (seen.mtime_ns != mtime || seen.size != size) {
    MemcardSummary sum{};
    seen = CardSeen{};
    seen.mtime_ns = mtime;
    seen.size = size;
    seen.answer = memcard_summary_path(path, &sum) == 0 && sum.present ? 1 : 0;
    seen.card.valid = sum.formatted;
    seen.card.blocks_used = sum.formatted ? sum.used : 0;
    for (int i = 0; i < VANTRO_MEMCARD_BLOCKS && sum.formatted; ++i) seen.card.block_used[i] = sum.used_flags[i];
  }
  *out = seen.card;
  return seen.answer;
}

void host_launcher_audio_devices(const char* const** names, int32_t* count) {
  // Listed once per run: copies of the game information keep pointing at
  // these texts.
  static bool listed = false;
  if (listed) {
    *names = s_devices.empty() ? nullptr : s_devices.data();
    *count = int32_t(s_devices.size());
    return;
  }
  listed = true;
  const bool was = SDL_WasInit(SDL_INIT_AUDIO) != 0;
  if (was || SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
    const int n = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < n; ++i)
      if (const char* name = SDL_GetAudioDeviceName(i, 0)) s_device_names.emplace_back(name);
    if (!was) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  s_devices.clear();
  for (const std::string& n : s_device_names) s_devices.push_back(n.c_str());
  *names = s_devices.empty() ? nullptr : s_devices.data();
  *count = int32_t(s_devices.size());
}
