// Build tool: writes the demo disc's sprite file, SPRITE.BIN (the texels of
// guest/demo/demo_frame.h, 15-bit little-endian, row-major), which the demo
// reads from the disc through the CD-ROM at run time.
#include <cstdio>

#include "guest/demo/demo_frame.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: demo_sprite OUT\n");
    return 2;
  }
  FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::fprintf(stderr, "demo_sprite: cannot create %s\n", argv[1]);
    return 1;
  }
  for (unsigned y = 0; y < DEMO_SPRITE_SIZE; ++y)
    for (unsigned x = 0; x < DEMO_SPRITE_SIZE; ++x) {
      const unsigned short t = demo_texel(x, y);
      const unsigned char b[2] = {(unsigned char)t, (unsigned char)(t >> 8)};
      std::fwrite(b, 1, 2, out);
    }
  if (std::fclose(out) != 0) {
    std::fprintf(stderr, "demo_sprite: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
