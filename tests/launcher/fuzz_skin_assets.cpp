// Fuzz target: any bytes, as a bitmap font descriptor, as a skin picture and
// as a skin sound converted to a playback format, must be read or refused
// with a reason, never crash, hang, leak or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/kxl_bitmap_font.h"
#include "launcher/kxl_skin_assets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kxl::BitmapFont font;
  std::string page;
  kxl::parse_fnt_text(std::string_view(reinterpret_cast<const char*>(data), size), &font, &page);

  kxl::SkinImage image;
  std::string why;
  if (kxl::decode_skin_image(data, size, &image, &why) &&
      image.rgba.size() != size_t(image.width) * size_t(image.height) * 4)
    __builtin_trap();

  SDL_AudioSpec target{};
  target.freq = 44100;
  target.format = AUDIO_S16LSB;
  target.channels = 2;
  std::vector<uint8_t> samples;
  SDL_AudioSpec format;
  kxl::decode_skin_sound(data, size, &target, 0.6f, &samples, &format, &why);
  kxl::decode_skin_sound(data, size, nullptr, 1.0f, &samples, &format, &why);
  return 0;
}
