// Skin images and sounds into memory (see kxl_skin_assets.h). The image
// decoder is built here, static and for PNG and JPEG only, so the program
// carries no other image format a skin could feed it.
#include "launcher/kxl_skin_assets.h"

#include <SDL2/SDL.h>

#include <cstring>

#include "platform/plat_file.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace kxl {
namespace {

bool fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// The sound library's WAV reader sizes its output from the header: a
// compressed format whose block counts claim gigabytes allocates them before
// it finds the data short. Skin sounds are plain PCM (or float) whose data
// chunk lies inside the file; anything else is refused before the library
// sees it.
const char* wav_header_problem(const uint8_t* b, size_t len) {
  auto u32 = [&](size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
  };
  auto u16 = [&](size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; };
  if (len < 12 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0) return "not a WAV file";
  bool have_fmt = false;
  for (size_t at = 12; at + 8 <= len;) {
    const uint32_t n = u32(at + 4);
    if (n > len - at - 8) return "a chunk runs past the end of the file";
    if (std::memcmp(b + at, "fmt ", 4) == 0) {
      if (n < 16) return "a format chunk too short";
      uint32_t tag = u16(at + 8);
      if (tag == 0xFFFE && n >= 40) tag = u16(at + 8 + 24);  // extensible: the sub-format's tag
      if (tag != 1 && tag != 3) return "not plain PCM or float samples";
      have_fmt = true;
    } else if (std::memcmp(b + at, "data", 4) == 0) {
      return have_fmt ? nullptr : "samples before their format";
    }
    at += 8 + size_t(n) + (n & 1);
  }
  return "no samples";
}

// A PNG with an empty data chunk: the decoder would copy nothing to a null
// buffer (undefined, if harmless), so such a file is refused first.
bool png_has_empty_data(const uint8_t* b, size_t len) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (len < 8 || std::memcmp(b, kSignature, 8) != 0) return false;
  for (size_t at = 8; at + 8 <= len;) {
    const uint32_t n = uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
    if (n == 0 && std::memcmp(b + at + 4, "IDAT", 4) == 0) return true;
    if (n > len - at - 8) break;
    at += size_t(n) + 12;
  }
  return false;
}

// Reads a whole file of at most `max` bytes and hands it to `use`.
template <class Use>
bool with_file(const std::string& path, size_t max, std::string* why, Use use) {
  void* data = nullptr;
  size_t len = 0;
  char err[512];
  if (plat_file_read_all(path.c_str(), &data, &len, max, err, sizeof err) != 0) return fail(why, err);
  const bool ok = use(data, len);
  plat_file_free(data);
  return ok;
}

}  // namespace

bool decode_skin_image(const void* bytes, size_t len, SkinImage* out, std::string* why) {
  if (len == 0 || len > kSkinMaxImageBytes) return fail(why, "no image of a size we read");
  const auto* b = static_cast<const stbi_uc*>(bytes);
  if (png_has_empty_data(b, len)) return fail(why, "an empty PNG data chunk");
  int w = 0, h = 0, n = 0;
  // The header alone first: a picture past the cap is never decoded.
  if (!stbi_info_from_memory(b, int(len), &w, &h, &n)) return fail(why, stbi_failure_reason());
  if (w < 1 || h < 1 || w > kSkinMaxImageSide || h > kSkinMaxImageSide)
    return fail(why, "larger than 8192 x 8192 pixels");
  stbi_uc* px = stbi_load_from_memory(b, int(len), &w, &h, &n, 4);
  if (!px) return fail(why, stbi_failure_reason());
  out->width = w;
  out->height = h;
  out->rgba.assign(px, px + size_t(w) * size_t(h) * 4);
  stbi_image_free(px);
  out->opaque = true;
  for (size_t i = 3; i < out->rgba.size() && out->opaque; i += 4) out->opaque = out->rgba[i] == 255;
  return true;
}

bool read_skin_image(const std::string& path, SkinImage* out, std::string* why) {
  return with_file(path, kSkinMaxImageBytes, why,
                   [&](const void* data, size_t len) { return decode_skin_image(data, len, out, why); });
}

bool decode_skin_sound(const void* bytes, size_t len, const SDL_AudioSpec* target, float volume,
                       std::vector<uint8_t>* samples, SDL_AudioSpec* format, std::string* why) {
  if (len == 0 || len > kSkinMaxSoundBytes) return fail(why, "no sound of a size we read");
  if (const char* problem = wav_header_problem(static_cast<const uint8_t*>(bytes), len)) return fail(why, problem);
  SDL_RWops* rw = SDL_RWFromConstMem(bytes, int(len));
  if (!rw) return fail(why, SDL_GetError());
  SDL_AudioSpec spec;
  std::memset(&spec, 0, sizeof spec);
  Uint8* buf = nullptr;
  Uint32 blen = 0;
  if (!SDL_LoadWAV_RW(rw, 1, &spec, &buf, &blen)) return fail(why, SDL_GetError());
  const SDL_AudioSpec to = target ? *target : spec;
  const Uint32 frame = Uint32(SDL_AUDIO_BITSIZE(spec.format) / 8) * spec.channels;
  SDL_AudioCVT cvt;
  const int plan = frame ? SDL_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.freq, to.format, to.channels,
                                             to.freq)
                         : -1;
  bool ok = plan >= 0;
  if (!ok) fail(why, "cannot convert its sample format");
  if (ok) {
    blen -= blen % frame;  // whole sample frames only
    if (plan == 0 || blen == 0) {
      samples->assign(buf, buf + blen);
    } else if (size_t(blen) * size_t(cvt.len_mult) > kSkinMaxSoundSamples) {
      ok = fail(why, "too long once converted");
    } else {
      samples->assign(size_t(blen) * size_t(cvt.len_mult), 0);
      std::memcpy(samples->data(), buf, blen);
      cvt.buf = samples->data();
      cvt.len = int(blen);
      ok = SDL_ConvertAudio(&cvt) == 0 || fail(why, SDL_GetError());
      if (ok) samples->resize(size_t(cvt.len_cvt));
    }
  }
  SDL_FreeWAV(buf);
  if (!ok) return false;

  // The volume is the samples' own: the queue plays them as they are.
  const int gain = !(volume > 0) ? 0 : volume >= 1 ? SDL_MIX_MAXVOLUME : int(volume * SDL_MIX_MAXVOLUME + 0.5f);
  if (gain < SDL_MIX_MAXVOLUME && !samples->empty()) {
    std::vector<uint8_t> scaled(samples->size(), to.format == AUDIO_U8 ? 0x80 : 0);
    SDL_MixAudioFormat(scaled.data(), samples->data(), to.format, Uint32(samples->size()), gain);
    samples->swap(scaled);
  }
  *format = spec;
  return true;
}

bool read_skin_sound(const std::string& path, const SDL_AudioSpec* target, float volume,
                     std::vector<uint8_t>* samples, SDL_AudioSpec* format, std::string* why) {
  return with_file(path, kSkinMaxSoundBytes, why, [&](const void* data, size_t len) {
    return decode_skin_sound(data, len, target, volume, samples, format, why);
  });
}

}  // namespace kxl
