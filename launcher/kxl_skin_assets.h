// Reading a skin's images and sounds into memory, bounded: an image is
// decoded to 8-bit RGBA only when its header says it fits the size cap, and
// a sound is read, converted to the playback format and scaled by the
// skin's volume only when the file and the converted samples fit theirs.
// Pure: no GL, no audio device (SDL's WAV reader and converter need none).
// Skins come from anywhere, so every file here is outside input.
#pragma once
#include <SDL2/SDL_audio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kxl {

// Images larger than this on either side are refused undecoded.
constexpr int32_t kSkinMaxImageSide = 8192;
constexpr size_t kSkinMaxImageBytes = size_t(64) << 20;
// WAV files, and their samples once converted, above these are refused.
constexpr size_t kSkinMaxSoundBytes = size_t(16) << 20;
constexpr size_t kSkinMaxSoundSamples = size_t(128) << 20;

struct SkinImage {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;  // top row first
  bool opaque = false;        // every pixel's alpha is 255
};

// A PNG or JPEG in memory (or in a file) to RGBA; false with the reason in
// *why (when given).
bool decode_skin_image(const void* bytes, size_t len, SkinImage* out, std::string* why = nullptr);
bool read_skin_image(const std::string& path, SkinImage* out, std::string* why = nullptr);

// A WAV file in memory (or in a file): its own format in *format, and in
// *samples the samples converted to `target` (null: kept in their own
// format) and scaled by `volume` (0..1; higher is 1). False with the reason
// in *why for a file SDL cannot read, a format it cannot convert, or one
// too large.
bool decode_skin_sound(const void* bytes, size_t len, const SDL_AudioSpec* target, float volume,
                       std::vector<uint8_t>* samples, SDL_AudioSpec* format, std::string* why = nullptr);
bool read_skin_sound(const std::string& path, const SDL_AudioSpec* target, float volume,
                     std::vector<uint8_t>* samples, SDL_AudioSpec* format, std::string* why = nullptr);

}  // namespace kxl
