// Fuzz target: bytes of any shape are probed and decoded as a replacement
// image or refused with a message; a decode gives exactly width x height x 4
// bytes within the budget, and agrees with the probe.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "textures/texture_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint64_t budget = 4u << 20;  // keeps each run small
  TextureImageProbe probe;
  std::string message;
  bool probed = texture_image_probe(data, size, budget, probe, message);
  if (probed != message.empty()) std::abort();
  DecodedTextureImage image;
  bool decoded = texture_image_decode(data, size, budget, image, message);
  if (decoded) {
    if (!probed || image.width != probe.width || image.height != probe.height ||
        image.pixels.size() != uint64_t(image.width) * image.height * 4 || image.pixels.size() > budget)
      std::abort();
  } else if (message.empty() || !image.pixels.empty()) {
    std::abort();
  }
  return 0;
}
