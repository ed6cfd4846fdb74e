// An empty, formatted memory-card image for the Settings screen's "New
// card...": the raw 128 KiB card the runtime's card device reads (16 blocks
// of 64 frames of 128 bytes; block 0 the header and directory, 15 free
// data blocks).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kxl {

constexpr size_t kMemcardBytes = 131072;

// The image: "MC" header, 15 free directory frames, 20 empty broken-frame
// entries, frame 63 a copy of frame 0, data blocks zero; every frame that
// carries a checksum has the XOR of its bytes 0..126 in byte 127.
std::vector<uint8_t> memcard_image();

// Writes the image to `path` through a temporary file renamed into place.
// Refuses a path where a non-empty file already is (formatting over it
// would destroy its saves) with "A file is already there; choose a new
// name."; other failures name the file and the step in *error.
bool format_memcard(const std::string& path, std::string* error = nullptr);

}  // namespace kxl
