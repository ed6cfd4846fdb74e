// Fuzz target: a slot's texture-tracking state of any shape is checked and
// loaded without a crash, a hang or a read out of bounds; check and load
// agree, a refused state leaves the pack's tracking as it was, and an
// accepted one saves again into a state that is accepted too. The same
// bytes also reach an open session's residency block reader, raw and
// behind the header that block would need over this VRAM and this pack.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <vector>

#include "runtime/gpu/gpu_neighbours.h"
#include "tests/fuzz/fuzz_util.h"
#include "textures/hd_texture_pack_internal.h"
#include "textures/hd_textures.h"
#include "textures/hd_textures_internal.h"

namespace {

bool same_bytes(uint8_t* a, size_t an, uint8_t* b, size_t bn) {
  const bool same = an == bn && std::memcmp(a, b, an) == 0;
  std::free(a);
  std::free(b);
  return same;
}

// A kind-1 session over a VRAM of the target's own; its residency block
// with `state` behind the header it needs.
void through_session(const uint8_t* state, size_t size) {
  static std::vector<uint16_t> vram(kHdVramWords, 0x1234);
  static const bool open = [] {
    const std::filesystem::path root = fuzz::scratch() / "residency" / "a-texture-replacements";
    std::filesystem::create_directories(root);
    fuzz::put("residency/a-texture-replacements/abc-0.png", nullptr, 0);
    gpu_hd_textures_set_vram(vram.data());
    char err[256];
    return gpu_hd_textures_configure(root.c_str(), 1, 0, err, sizeof err) == 1;
  }();
  if (!open) std::abort();
  gpu_hd_textures_residency_load(state, size);
  std::vector<uint8_t> block(16 + size);
  const uint32_t head[4] = {0x52444850, 2, hd_texture_crc32_words_le(vram.data(), vram.size()),
                            hd_texture_pack_identity(hd_textures_session_kind1())};
  std::memcpy(block.data(), head, 16);  // little-endian host
  if (size) std::memcpy(block.data() + 16, state, size);
  if (gpu_hd_textures_residency_load(block.data(), block.size()) != hd_texture_pack_tracking_state_check(state, size))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  through_session(data, size);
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
