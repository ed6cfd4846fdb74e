// "dev.seams-async": asynchronous render passes on the seams disc, whose
// frames draw a grid mesh of precise flat triangles by a linked-list DMA.
// At each vblank after a frame finished (seams_drawn moved), the frame's
// list is captured from guest memory, each vertex word with the precision
// record PGXP holds for it, and replayed without running guest code once
// per display output the frame's span reserves; the render thread records
// each replay and the present thread shows it at its output's time. With
// PGXP depth and seams on, the replays' seams come from the seam-prep
// thread. Interpolation takes its in-between frames from render passes at
// the feature's "rate" option.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "mods/psx_mod_plugin.h"
#include "plugins/dev/dev_sample.h"
#include "render/enhance/render_pass.h"
#include "render/gl/present_thread.h"
#include "runtime/core/memory.h"
#include "runtime/gpu/gpu_replay.h"
#include "runtime/gte/pgxp.h"


namespace {

uint32_t s_packets = 0, s_drawn = 0, s_last = 0xFFFFFFFFu;
constexpr uint32_t kMaxWords = 65536;  // a list longer than this is not the seams frame's

struct FrameList {
  std::vector<GpuReplayWord> words;
};

// The payload words of the linked list from `head`, each with its address
// and its precision record.
FrameList capture_list(uint32_t head) {
  FrameList f;
  uint32_t node = head & 0x1FFFFCu;
  while (f.words.size() < kMaxWords) {
    const uint32_t header = psx_mod_read_word(0x80000000u | node);
    const uint32_t count = header >> 24;
    for (uint32_t i = 1; i <= count; ++i) {
      const uint32_t address = node + 4 * i;
      const uint32_t word = psx_mod_read_word(0x80000000u | address);
      GpuReplayWord w{word, int32_t(address), {}};
      const uint32_t key = psx_gpu_packet_key(address);
      int32_t x = 0, y = 0;
      uint16_t z = 0;
      const int sx = int16_t(word & 0xFFFFu), sy = int16_t(word >> 16);
      if (i >= 2 && pgxp_get_precise_vertex(key, word, sx, sy, &x, &y, &z) > 0) {
        w.vertex.key = key;
        w.vertex.word = word;
        w.vertex.x = x;
        w.vertex.y = y;
        w.vertex.z = z;
        w.vertex.unclamped = pgxp_get_unclamped_depth(key, word);
        w.vertex.valid = 1;
      }
      f.words.push_back(w);
    }
    const uint32_t next = header & 0xFFFFFFu;
    if (next == 0xFFFFFFu) break;
    node = next & 0x1FFFFCu;
  }
  return f;
}

int fetch(void* user, uint64_t i, GpuReplayWord* out) {
  const auto* f = static_cast<const FrameList*>(user);
  if (i >= f->words.size()) return 0;
  *out = f->words[i];
  return 1;
}
// The frame was captured at this vblank: guest memory as it stands.
int read_memory(void*, uint32_t address, int size, uint32_t* out) {
  if (size != 1 && size != 2 && size != 4) return 0;
  *out = size == 4 ? psx_mod_read_word(address) : size == 2 ? psx_mod_read_half(address) : psx_mod_read_byte(address);
  return 1;
}
int begin(void*) { return 1; }

void seams_vblank() {
  if (!s_packets || !s_drawn) return;
  const uint32_t drawn = psx_mod_read_word(s_drawn);
  if (drawn == s_last || drawn == 0) return;
  s_last = drawn;
  GpuReplay* replay = gpu_replay_capture();
  if (!replay) return;
  FrameList list = capture_list(s_packets);
  const GpuReplaySource source{&list, list.words.size(), fetch, read_memory, begin, nullptr};
  // One guest frame a vblank: the outputs of the next vblank's span.
  const uint64_t now = pt_clock_ns();
  RenderPassAsyncEntry entries[16];
  const int n = render_pass_async_reserve(1, now, now + 16683333ull, 0, 0, 320, 240, entries, 16);
  for (int i = 0; i < n; ++i) render_pass_async_admit(&entries[i], replay, &source);
  gpu_replay_release(replay);
}

void activate() {
  s_packets = dev_label("seams-async", "seams_packets");
  s_drawn = dev_label("seams-async", "seams_drawn");
  s_last = 0xFFFFFFFFu;
  if (!s_packets || !s_drawn) {
    s_packets = s_drawn = 0;
    return;
  }
  if (!psx_mod_activate_render_pass_rate("dev.async-passes", "replay", "rate", 0))
    dev_say_once("rate", "seams-async: render-pass interpolation refused");
}

void session_reset() { s_packets = s_drawn = 0; }

__attribute__((constructor)) void register_seams_async() {
  psx_mod_register_activation_plugin("dev.seams-async", activate);
  psx_mod_register_vblank_plugin("dev.seams-async", seams_vblank);
  psx_mod_register_session_reset_plugin("dev.seams-async", session_reset);
}

}  // namespace
