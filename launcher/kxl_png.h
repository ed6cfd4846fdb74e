// The launcher's PNG files (screenshots, font pages, title art): 8-bit RGBA
// through the program's one PNG writer, always by atomic replace.
#pragma once
#include <cstdint>
#include <string>

namespace kxl {

// Writes `h` rows of `w` RGBA pixels (top row first, no padding) to `path`.
// False, with the reason in *error when given, for a side below 1, a byte
// count that overflows, an image too large for one PNG data chunk, or a
// failed write; a failure never leaves a partial file and keeps an older one.
bool write_png_rgba(const std::string& path, int w, int h, const uint8_t* rgba, std::string* error = nullptr);

}  // namespace kxl
