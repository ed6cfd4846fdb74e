// Fuzz target: any bytes, as a TIM picture and as a disc image (written to a
// file of its own, opened as an ISO and read by path), must be decoded or
// refused, never crash, hang, read out of bounds or size a buffer past the
// image.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "launcher/kxl_disc_image.h"
#include "launcher/kxl_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  kxl::Rgba img;
  if (kxl::decode_tim(bytes, 0, &img) && img.pixels.size() != size_t(img.width) * size_t(img.height) * 4)
    __builtin_trap();

  // A 2048-byte-sector image: the input from sector 16 on.
  static const std::string path = "/tmp/kxl_fuzz_disc_" + std::to_string(getpid()) + ".iso";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    static const std::vector<uint8_t> lead(16 * 2048, 0);
    std::fwrite(lead.data(), 1, lead.size(), f);
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  kxl::DiscImage disc;
  std::string err;
  if (disc.open(path, &err)) {
    std::vector<uint8_t> out;
    for (const char* p : {"", "KX.BIN", "A/B", "SYSTEM.CNF"})
      if (disc.read_file(p, &out, &err) && out.size() > size + 16 * 2048) __builtin_trap();
  }
  std::remove(path.c_str());
  return 0;
}
