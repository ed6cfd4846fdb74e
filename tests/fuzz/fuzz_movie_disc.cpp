// Fuzz target: the movie disc tool's image reader. An ISO9660 image of any
// content becomes the movie disc's data track or is refused with a message,
// never a crash or a read out of bounds (directory records, extents).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/disc_tool/movie_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MovieSpec spec;
  spec.frames = 1;  // a short movie keeps a matching extent cheap
  const std::vector<uint8_t> iso(data, data + size);
  std::vector<uint8_t> track;
  std::string error;
  if (!movie_disc_track1(iso, spec, &track, &error) && error.empty()) __builtin_trap();
  return 0;
}
