// The empty memory-card image (see kxl_memcard.h).
#include "launcher/kxl_memcard.h"

#include <cerrno>
#include <cstring>

#include "platform/plat_dir.h"
#include "platform/plat_file.h"

namespace kxl {
namespace {

constexpr size_t kFrame = 128;

// Must run after the frame's other bytes are set. For the header, 0x4D ^ 0x43 puts 0x0E in the
// last byte; for a free directory frame the two 0xFF cancel and leave 0xA0.
void seal(uint8_t* frame) {
  uint8_t x = 0;
  for (size_t i = 0; i < kFrame - 1; ++i) x ^= frame[i];
  frame[kFrame - 1] = x;
}

}  // namespace

std::vector<uint8_t> memcard_image() {
  std::vector<uint8_t> img(kMemcardBytes, 0);
  auto frame = [&](int n) { return img.data() + size_t(n) * kFrame; };
  frame(0)[0] = 'M';
  frame(0)[1] = 'C';
  seal(frame(0));
  for (int n = 1; n <= 15; ++n) {
    frame(n)[0] = 0xA0;  // free, never used
    frame(n)[8] = frame(n)[9] = 0xFF;
    seal(frame(n));
  }
  for (int n = 16; n <= 35; ++n) {
    std::memset(frame(n), 0xFF, 4);  // no broken frame
    frame(n)[8] = frame(n)[9] = 0xFF;
    seal(frame(n));
  }
  // Copied after frame 0 was sealed, so the copy carries the right checksum too.
  std::memcpy(frame(63), frame(0), kFrame);
  return img;
}

bool format_memcard(const std::string& path, std::string* error) {
  if (path.empty()) {
    if (error) *error = "No file name given.";
    return false;
  }
  const PlatFileInfo st = plat_file_info_followed(path.c_str());
  // An existing regular file of zero bytes passes and is replaced, as it holds nothing to lose.
  // Directories and other non-regular paths are refused whatever their size.
  if (st.exists && (!st.regular || st.size > 0)) {
    if (error) *error = "A file is already there; choose a new name.";
    return false;
  }
  const std::vector<uint8_t> img = memcard_image();
  char err[768] = "";
  if (plat_file_replace_atomic(path.c_str(), img.data(), img.size(), err, sizeof err) != 0) {
    if (error) *error = err;
    return false;
  }
  return true;
}

}  // namespace kxl
