// Fuzz target: a slot's texture-tracking state of any shape is checked and
// loaded without a crash, a hang or a read out of bounds; check and load
// agree, a refused state leaves the pack's tracking as it was, and an
// accepted one saves again into a state that is accepted too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "textures/hd_texture_pack_internal.h"

namespace {

bool same_bytes(uint8_t* a, size_t an, uint8_t* b, size_t bn) {
  const bool same = an == bn && std::memcmp(a, b, an) == 0;
  std::free(a);
  std::free(b);
  return same;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static HdTexturePack pack;
  static const uint16_t words[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  hd_texture_pack_reset_tracking(&pack);
  if (!hd_texture_pack_track_upload(&pack, 1020, 510, 4, 4, words, 16, nullptr)) std::abort();
  uint8_t* before = nullptr;
  size_t before_n = 0;
  if (!hd_texture_pack_tracking_state_save(&pack, &before, &before_n)) std::abort();
  const int checked = hd_texture_pack_tracking_state_check(data, size);
  if (hd_texture_pack_tracking_state_load(nullptr, data, size) != checked) std::abort();
  const int loaded = hd_texture_pack_tracking_state_load(&pack, data, size);
  if (loaded != checked) std::abort();
  uint8_t* after = nullptr;
  size_t after_n = 0;
  if (!hd_texture_pack_tracking_state_save(&pack, &after, &after_n)) std::abort();
  if (!loaded) {
    if (!same_bytes(before, before_n, after, after_n)) std::abort();
    return 0;
  }
  std::free(before);
  if (!hd_texture_pack_tracking_state_check(after, after_n)) std::abort();
  std::free(after);
  // The rebuilt index holds up under the next write and upload.
  hd_texture_pack_invalidate(&pack, 0, 0, 64, 64);
  hd_texture_pack_track_upload(&pack, 8, 8, 4, 4, words, 16, nullptr);
  return 0;
}
