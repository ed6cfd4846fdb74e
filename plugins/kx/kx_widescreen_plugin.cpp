// The widescreen plugin (see kx_widescreen_plugin.h). Every guest access
// goes through rd32/wr32/rd16 so the same hooks run on a draw context's
// memory; every value read is checked before it is trusted, and anything
// out of range makes a hook stand back rather than fail.
#include "plugins/kx/kx_widescreen_plugin.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "mods/psx_mod_plugin.h"
#include "plugins/kx/kx_draw_mods.h"
#include "plugins/kx/kx_game.h"
#include "plugins/kx/kx_max_detail_plugin.h"
#include "runtime/core/cpu_state.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gte/psx_exec_ctx.h"

namespace {

// The id under which every hook and callback of the plugin is registered at the end of this file.
const char kId[] = "kx.widescreen";

enum : uint32_t {
  kPhase = 0x800ff860,
  kOtCurrent = 0x800acdcc,
  kOtBuffer0 = 0x800adca0,
  kOtBuffer1 = 0x800d0418,
  kHeapPointer = 0x1f800000,
  kClearOt = 0x80093418,
  kDrawOt = 0x80093520,
  kPvsLookup = 0x8006f584,
  kPvsBuilt = 0x8007166c,
  // These three are return addresses, not hook addresses: the visibility hooks compare them with
  // the caller's ra and ignore calls made from elsewhere.
  kPvsLookupRa = 0x8006f5d8,
  kPvsBuiltRa0 = 0x8006f02c,
  kPvsBuiltRa1 = 0x8006f090,
  kVisTable = 0x800f39d0,
  kBlocks = 0x800f3064,
  kDrawCount = 0x8010e3c0,
  kDrawList = 0x8010e3c4,
  // Length of each tail area in kTail. The first runs from 0x800d0328 to 0x800d0418, which is
  // exactly where kOtBuffer1 starts, so a larger value would walk into the second ordering table.
  kTailBytes = 240,
  kHeapTrace = 0x22778,  // the heap and its tail, for the trace's heap use
};

// A guest routine whose entry is hooked, and how its packets are anchored: kind 1 is tagged -1,
// kind 2 is tagged 1, kind 3 is decided per primitive from its x. Kind 0 opens no range, but
// entering it still closes the one before.
struct Producer {
  uint32_t address;
  uint8_t kind;
};

const Producer kx_hud_producers[18] = {
    {0x8003c4b4, 3}, {0x80021ddc, 1}, {0x8002bea4, 2}, {0x800212e0, 2}, {0x80021134, 2}, {0x80021614, 2},
    {0x80021960, 2}, {0x8002c0f8, 2}, {0x8002c194, 2}, {0x80021774, 2}, {0x80021c38, 2}, {0x80034444, 0},
    {0x80034f14, 0}, {0x80039c04, 3}, {0x8002258c, 3}, {0x80022048, 3}, {0x800559bc, 0}, {0x80055968, 0},
};

// Entering one of these ends the open range without starting another. Routine exits are not
// hooked, so a range lasts until the next producer, closer or table draw.
const uint32_t kx_hud_closers[13] = {0x80020a98, 0x80021a20, 0x80021ba4, 0x80022340, 0x80034b50,
                                     0x800207d4, 0x8006e4d0, 0x8006f2b0, 0x8002e554, 0x8006f00c,
                                     0x80074ad8, 0x800374f8, 0x80070a58};

const KXRaceHandler kx_race_handlers[6] = {
    {0x8005e118, 0, 0},
    {0x8002a464, 0, 0},
    {0x8011729c, 0x3c04800f, 0x3c038010},
    {0x80114a38, 0x27bdffc8, 0x3c03800f},
    {0x80114c30, 0x3c04800f, 0x3c038010},
    {0x80115770, 0x3c028010, 0x84427328},
};

// The tail areas that follow each buffer's stock heap.
const uint32_t kTail[2] = {0x800d0328, 0x800f2aa0};

WidescreenState s_main;
// Set only while kx_ws_draw_entry runs on this thread. It redirects state(), the guest accessors,
// the margin and ws_tag to a draw context's copy, so the hook bodies need no second version.
thread_local WidescreenState* s_private = nullptr;
int s_scene_cache_on = 1;
// s_scene_value counts only while this is set. The vblank callback sets it; activation, a session
// reset and a loaded savestate clear it, after which kx_race_scene tests the guest directly.
int s_scene_valid = 0;
int s_scene_value = 0;
int s_hooks_registered = 0;
int (*s_margin_fn)() = psx_mod_widescreen_x_margin;
int (*s_tag_fn)(uint32_t, int) = psx_mod_tag_hud_primitive;

WidescreenState& state() { return s_private ? *s_private : s_main; }

uint32_t rd32(uint32_t a) { return s_private ? psx_ctx_read32(s_private->ctx, a) : psx_mod_read_word(a); }
uint32_t rd16(uint32_t a) {
  if (!s_private) return psx_mod_read_half(a);
  // The context is read in whole words, so the halfword is shifted out of the aligned one: an
  // address ending in 2 gives (2 * 8) = 16 and takes the upper half.
  return (psx_ctx_read32(s_private->ctx, a & ~3u) >> ((a & 2u) * 8)) & 0xFFFFu;
}
void wr32(uint32_t a, uint32_t v) {
  if (s_private)
    psx_ctx_write32(s_private->ctx, a, v);
  else
    psx_mod_write_word(a, v);
}

// Drops the segment bits, so that a pc compares equal whichever mirror of RAM it was reached
// through: 0x8003c4b4 and 0x0003c4b4 are the same hook.
uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }
// True only for word-aligned addresses in the first 2 MiB at 0x80000000: 0x801ffffc passes, while
// 0x80200000 and 0x80000002 do not.
bool aligned_ram(uint32_t p) { return (p & 0xFFE00003u) == 0x80000000u; }

bool env_first_is(const char* name, char c) {
  const char* v = std::getenv(name);
  return v && v[0] == c;
}

// The race-scene test: phase, state indices, the handler table and the
// handler (with its code words where it lies in loaded code).
bool scene_test() {
  if (rd32(kPhase) > 3) return false;
  const KXGuest g{s_private ? s_private->ctx : nullptr};
  return kx_race_handler_running(g, kx_race_handlers, 6) != 0;
}

int buffer_of_ot(uint32_t ot) {
  if (ot == kOtBuffer0) return 0;
  if (ot == kOtBuffer1) return 1;
  return -1;
}

// The heap a buffer's packets come from now (moved by maximum detail's big
// heap in 8 MiB mode).
void heap_window(int buffer, uint32_t* base, uint32_t* size) {
  if (!kx_md_heap_window(buffer, base, size)) {
    *base = KX_STOCK_HEAP0 + KX_STOCK_HEAP_STRIDE * uint32_t(buffer);
    *size = KX_STOCK_HEAP_SIZE;
  }
}

// Each key tagged here is also listed in its buffer's record, because kx_clear_otag can only untag
// what that list holds.
void remember_tag(WidescreenState& s, int buffer, uint32_t key, int32_t tag) {
  WsBufferRecord& b = s.buffers[buffer];
  // A key that could not be remembered would never be untagged: it is not
  // tagged at all.
  if (b.tagged_count >= KX_WS_TAGGED) {
    ++s.diag.refused_tags;
    return;
  }
  ws_tag(key, tag);
  b.tagged[b.tagged_count++] = key;
  ++s.diag.hud_tags;
}

// The anchor of one drawable primitive at q (command c) in a range of kind.
int32_t choose_tag(uint32_t q, uint32_t c, int kind) {
  if (kind == 1) return -1;
  if (kind == 2) return 1;
  int32_t x = int16_t(rd32(q + 4) & 0xFFFFu);
  // Untextured rectangles are judged by their centre, other primitives by their first x. A 40-wide
  // one at x 80 counts as 100 and stays untagged, where its left edge alone would have given -1.
  // Size code 0 carries its width in the third word.
  if (c >= 0x60 && c <= 0x7F && !(c & 4u)) {
    const uint32_t size = (c >> 3) & 3u;
    const int32_t width = size == 1 ? 1 : size == 2 ? 8 : size == 3 ? 16 : int32_t(rd32(q + 8) & 0xFFFFu);
    x += width / 2;
  }
  // Positions 96 to 224 give 0, which walk_packets does not record, so centred primitives use up
  // none of the buffer's tag slots.
  if (x < 96) return -1;
  if (x >= 225) return 1;
  return 0;
}

// Walks the packets of [start, end) and tags the drawable primitives.
void walk_packets(WidescreenState& s, int buffer, uint32_t start, uint32_t end, int kind) {
  uint32_t p = start;
  while (p < end) {
    // The top byte of a packet's first word is its length in words after that word. An empty
    // packet still advances p by 4, so the walk always moves on. One packet may hold several
    // commands, hence the inner loop, which is clipped to the range's end.
    const uint32_t n = rd32(p) >> 24;
    const uint32_t next = p + 4 + 4 * n;
    const uint32_t pend = std::min(next, end);
    uint32_t q = p + 4;
    while (q < pend) {
      const uint32_t c = rd32(q) >> 24;
      uint32_t size = 4;
      bool drawable = true;
      if (c >= 0x20 && c <= 0x3F) {
        const uint32_t v = (c & 8u) ? 4 : 3;
        // Words per vertex times vertices, plus the command word, plus one colour for each vertex
        // after the first when shaded. For 0x3C: 2 * 4 + 1 + 3 = 12 words, 48 bytes.
        size = 4 * (((c & 4u) ? 2 : 1) * v + 1 + ((c & 0x10u) ? v - 1 : 0));
      } else if (c >= 0x40 && c <= 0x5F) {
        // A polyline has no length of its own: it is scanned for the 0x5xxx5xxx terminator, which
        // is counted in the size. Without one, the rest of the packet is taken as belonging to it.
        if (c & 8u) {
          uint32_t r = q + 8;
          if (r >= pend) {
            size = 12;
          } else {
            while (r < pend && (rd32(r) & 0xF000F000u) != 0x50005000u) r += 4;
            size = r < pend ? r + 4 - q : pend - q;
          }
        } else {
          size = (c & 0x10u) ? 16 : 12;
        }
      } else if (c >= 0x60 && c <= 0x7F) {
        // Command and position, one word more for a texture and one more for a free size: 0x64 is
        // 4 words, while 0x7C, with its size in the command, is 3.
        size = 4 * (2 + ((c & 4u) ? 1 : 0) + (((c >> 3) & 3u) == 0 ? 1 : 0));
      } else {
        drawable = false;
        // An image upload is followed by pixel data, which must not be read as commands, so the
        // rest of this packet is skipped.
        if (c >= 0xA0 && c <= 0xBF) break;
        size = c == 0x02 ? 12 : (c >= 0x80 && c <= 0x9F) ? 16 : (c >= 0xC0 && c <= 0xDF) ? 12 : 4;
      }
      if (drawable) {
        const int32_t tag = choose_tag(q, c, kind);
        // The key is the address of the word before the command. For the first command of a packet
        // that is the packet's own header word.
        if (tag) remember_tag(s, buffer, q - 4, tag);
      }
      q += size;
    }
    p = next;
  }
}

struct MergeResult {
  int ok;
  uint32_t before, after;
};

// Appends the blocks of the other octants' lists of a section to the
// frame's draw list (never a duplicate, at most 255 entries).
MergeResult pvs_merge_dir(uint32_t section, uint32_t octant, int steps) {
  const uint32_t vis = rd32(kVisTable), blocks = rd32(kBlocks);
  if (!aligned_ram(vis) || !kx_ram_pointer(blocks)) return {0, 0, 0};
  const uint32_t n = rd32(kDrawCount);
  if (n >= 256) return {0, 0, 0};
  uint32_t list[255];
  for (uint32_t i = 0; i < n; ++i) list[i] = rd32(kDrawList + 4 * i);
  uint32_t count = n;
  for (int st = 1; st <= steps; ++st) {
    // Neighbours are taken nearest first and wrap round: octant 0 with two steps visits 7, 1, 6,
    // 2. If the list fills up, it is the farthest octants that lose blocks.
    for (const uint32_t o : {(octant - uint32_t(st)) & 7u, (octant + uint32_t(st)) & 7u}) {
      // The table holds eight list pointers per section: section 3, octant 5 is entry 29. Each
      // list is a count word followed by halfword indices into 80-byte block records.
      const uint32_t e = rd32(vis + 4 * (8 * section + o));
      if (!aligned_ram(e)) continue;
      const uint32_t c = std::min(rd32(e), 255u);
      for (uint32_t h = 0; h < c && count < 255; ++h) {
        const uint32_t block = blocks + 80 * rd16(e + 4 + 2 * h);
        if (std::find(list, list + count, block) == list + count) list[count++] = block;
      }
    }
  }
  if (count > n) {
    for (uint32_t i = n; i < count; ++i) wr32(kDrawList + 4 * i, list[i]);
    wr32(kDrawCount, count);
  }
  return {1, n, count};
}

void trace_draw(WidescreenState& s, int buffer) {
  uint32_t base = 0, size = 0;
  heap_window(buffer, &base, &size);
  const uint32_t used = rd32(kHeapPointer) - base;
  // The subtraction is unsigned, so a heap pointer below the base becomes a huge number and fails
  // this test instead of spoiling the maximum.
  if (used <= size + (uint32_t(kHeapTrace) - uint32_t(KX_STOCK_HEAP_SIZE))) {
    s.diag.heap_max = std::max(s.diag.heap_max, used);
    if (used >= size) ++s.diag.limit_hits;
  }
  uint32_t handler = 0;
  const KXGuest g{s.ctx};
  if (!kx_current_game_handler(g, &handler)) handler = 0;
  const uint32_t phase = rd32(kPhase);
  const int race = scene_test() ? 1 : 0;
  const uint32_t high = phase > 3 ? 1 : 0;
  // The scene line is printed on the first traced draw and then only when one of these values
  // changes, not on every frame.
  if (!s.diag.reported || handler != s.diag.last_handler || race != s.diag.last_race || high != s.diag.last_phase_high) {
    std::printf("[kx-ws] scene: major=%u minor=%u handler=%08X phase=%u race=%d\n", rd16(KX_GAME_SELECTOR),
                rd16(KX_GAME_INDEX), handler, phase, race);
    s.diag.reported = 1;
    s.diag.last_handler = handler;
    s.diag.last_race = race;
    s.diag.last_phase_high = high;
  }
  if (++s.diag.frames % 60 == 0) {
    std::printf(
        "[kx-ws] margin=%d heap_max=0x%X/0x%X (%u%%) limit_hits=%u hud_tags=%u ranges=%u bad=%u pvs before_max=%u "
        "after_max=%u added=%u/%u frames\n",
        kx_ws_margin(), s.diag.heap_max, size, unsigned(uint64_t(s.diag.heap_max) * 100 / size), s.diag.limit_hits,
        s.diag.hud_tags, s.diag.ranges, s.diag.bad_ranges, s.diag.before_max, s.diag.after_max, s.diag.added,
        s.diag.merged_frames);
    std::fflush(stdout);
    // limit_hits and bad_ranges are left out of this reset: the report shows them as totals since
    // activation, next to figures for the last 60 draws.
    s.diag.heap_max = s.diag.hud_tags = s.diag.ranges = 0;
    s.diag.merged_frames = s.diag.before_max = s.diag.after_max = s.diag.added = 0;
  }
}

void pvs_octant_step(CPUState* cpu) {
  WidescreenState& s = state();
  if (!s.enabled || !s.pvs_union || cpu->gpr[31] != kPvsLookupRa || !kx_ram_pointer(cpu->gpr[4])) return;
  s.section = cpu->gpr[16];
  const uint32_t yaw = rd32(cpu->gpr[4] + 20);
  // Rounds the 12-bit yaw to the nearest of eight directions, 512 units each. Yaw 300 gives 556 >>
  // 9 = 1; yaw 3900 gives 4156 >> 9 = 8, which the mask wraps to 0.
  s.octant = (((yaw & 0xFFFu) + 256) >> 9) & 7u;
  s.pvs_pending = 1;
}

}  // namespace

int kx_ws_margin() {
  if (s_private) return s_private->captured_margin;
  return s_margin_fn ? s_margin_fn() : 0;
}

// On the live path a tag takes effect at once. Under a draw context it is only recorded, with the
// context's GPU word count, for kx_ws_draw_replay_metadata to apply at the same point of the
// stream.
void ws_tag(uint32_t key, int32_t tag) {
  if (!s_private) {
    s_tag_fn(key, int(tag));
    return;
  }
  WidescreenState& s = *s_private;
  if (s.overflow) return;
  if (s.recorded_count == s.recorded_capacity) {
    const uint64_t grown = s.recorded_capacity ? s.recorded_capacity * 2 : KX_WS_RECORDED_START;
    void* p = grown > KX_WS_RECORDED_MAX ? nullptr : std::realloc(s.recorded, size_t(grown) * sizeof(RecordedHudTag));
    // A failed realloc leaves the old array valid and still owned by the copy, so
    // kx_ws_draw_destroy frees it. The overflow flag stays set: later tags are dropped, and both
    // entry and replay report 0 for this copy.
    if (!p) {
      s.overflow = 1;
      return;
    }
    s.recorded = static_cast<RecordedHudTag*>(p);
    s.recorded_capacity = grown;
  }
  uint64_t words = 0;
  psx_ctx_gpu_words(s.ctx, &words);
  s.recorded[s.recorded_count++] = RecordedHudTag{key, tag, words};
}

// Runs the scene test afresh instead of using the vblank cache, since it is also asked for a draw
// context, whose memory may differ from the live guest's.
int kx_ws_live() {
  const WidescreenState& s = state();
  return s.enabled && kx_ws_margin() >= 1 && scene_test() ? 1 : 0;
}

int kx_race_scene() {
  if (s_scene_cache_on && s_scene_valid) return s_scene_value;
  return state().enabled && scene_test() ? 1 : 0;
}

void kx_ws_vblank() {
  if (!s_scene_cache_on) return;
  s_scene_value = s_main.enabled && scene_test() ? 1 : 0;
  s_scene_valid = 1;
}

void kx_ws_savestate_loaded() { s_scene_valid = 0; }

// A session without the plugin must not find it enabled from the last one.
void kx_ws_session_reset() {
  s_main.enabled = 0;
  s_main.hud_open = 0;
  s_scene_valid = 0;
}

void kx_hud_close() {
  WidescreenState& s = state();
  if (!s.hud_open) return;
  // Cleared before the checks, so that every way out leaves the range closed.
  s.hud_open = 0;
  uint32_t base = 0, size = 0;
  heap_window(s.open_buffer, &base, &size);
  const uint32_t start = s.open_start, end = rd32(kHeapPointer);
  // The heap pointer may have been reset or moved to the other buffer since the range was opened.
  // Only a range that lies wholly in the window of its own buffer is kept.
  if (end < start || start < base || end > base + size) {
    ++s.diag.bad_ranges;
    return;
  }
  if (start == end) return;
  WsBufferRecord& b = s.buffers[s.open_buffer];
  if (b.range_count >= KX_WS_RANGES) return;
  b.ranges[b.range_count++] = HudRange{start, end, s.open_kind};
  ++s.diag.ranges;
}

void kx_hud_enter(CPUState*, uint32_t pc) {
  WidescreenState& s = state();
  if (!s.enabled) return;
  // Closing comes before the other tests, so the previous producer's packets end here even when
  // this routine opens no range of its own.
  kx_hud_close();
  if (!kx_ws_live()) return;
  const Producer* row = nullptr;
  for (const Producer& p : kx_hud_producers)
    if (phys(p.address) == phys(pc)) row = &p;
  if (!row || row->kind == 0) return;
  const int buffer = buffer_of_ot(rd32(kOtCurrent));
  if (buffer < 0) return;
  s.hud_open = 1;
  s.open_buffer = buffer;
  s.open_start = rd32(kHeapPointer);
  s.open_kind = row->kind;
}

void kx_hud_closer(CPUState*, uint32_t) {
  if (state().enabled) kx_hud_close();
}

void kx_clear_otag(CPUState* cpu, uint32_t) {
  WidescreenState& s = state();
  if (!s.enabled || !cpu) return;
  const uint32_t a0 = cpu->gpr[4];
  // Each address is 0x70 past the start of its buffer's ordering table (0x800adca0 + 0x70 =
  // 0x800add10). Clears of other tables are ignored.
  const int buffer = a0 == 0x800add10 ? 0 : a0 == 0x800d0488 ? 1 : -1;
  if (buffer < 0) return;
  WsBufferRecord& b = s.buffers[buffer];
  // Must happen before the buffer is filled again: the keys are packet addresses, and a new packet
  // at the same address would otherwise inherit the old anchor.
  for (int i = 0; i < b.tagged_count; ++i) ws_tag(b.tagged[i], 0);
  b.tagged_count = 0;
  b.range_count = 0;
  if (s.hud_open && s.open_buffer == buffer) s.hud_open = 0;
}

void kx_draw_otag(CPUState* cpu, uint32_t) {
  WidescreenState& s = state();
  if (!s.enabled || !cpu) return;
  // The last producer of the frame may still be open; without this its packets would miss the walk
  // below.
  kx_hud_close();
  const uint32_t a0 = cpu->gpr[4];
  int buffer = -1;
  // Each buffer has two tables that are drawn. Both process the ranges collected so far, but the
  // tail walk and the trace belong to the main one, so they are not done twice in a frame.
  bool main_table = true;
  if (a0 == 0x800ae80c) buffer = 0;
  else if (a0 == 0x800d0f84) buffer = 1;
  else if (a0 == 0x800af30c) buffer = 0, main_table = false;
  else if (a0 == 0x800d1a84) buffer = 1, main_table = false;
  if (buffer < 0) return;
  if (main_table && s.trace) trace_draw(s, buffer);
  WsBufferRecord& b = s.buffers[buffer];
  if (!kx_ws_live()) {
    b.range_count = 0;
    return;
  }
  for (int i = 0; i < b.range_count; ++i) {
    const HudRange& r = b.ranges[i];
    if (r.kind == 0 || r.start == r.end) continue;
    if (r.start > r.end || r.end - r.start > 0x10000 || ((r.start | r.end) & 3u)) {
      ++s.diag.bad_ranges;
      continue;
    }
    walk_packets(s, buffer, r.start, r.end, r.kind);
  }
  if (main_table) walk_packets(s, buffer, kTail[buffer], kTail[buffer] + kTailBytes, 3);
  // Emptied after the walk, so a draw of the buffer's other table handles only ranges closed since
  // and tags nothing twice.
  b.range_count = 0;
}

void kx_ws_pvs_octant(CPUState* cpu, uint32_t) {
  if (cpu) pvs_octant_step(cpu);
}

void kx_ws_pvs_merge(CPUState* cpu, uint32_t) {
  WidescreenState& s = state();
  if (!s.enabled || !s.pvs_pending || !cpu) return;
  // Used up before the remaining checks, so a section and octant noted for one lookup can never be
  // merged into a later, unrelated list.
  s.pvs_pending = 0;
  const uint32_t ra = cpu->gpr[31];
  if ((ra != kPvsBuiltRa0 && ra != kPvsBuiltRa1) || !kx_ws_live()) return;
  const int margin = kx_ws_margin();
  // A margin of 100 adds one octant on either side, 240 or more adds two on either side.
  const int steps = margin <= 0 ? 0 : margin < 240 ? 1 : 2;
  const MergeResult r = pvs_merge_dir(s.section, s.octant, steps);
  if (r.ok && s.trace) {
    ++s.diag.merged_frames;
    s.diag.before_max = std::max(s.diag.before_max, r.before);
    s.diag.after_max = std::max(s.diag.after_max, r.after);
    s.diag.added += r.after - r.before;
  }
}

void kx_widescreen_activate() {
  WidescreenState& s = state();
  s.enabled = 1;
  std::memset(s.buffers, 0, sizeof s.buffers);
  s.hud_open = s.open_buffer = 0;
  s.open_start = 0;
  s.open_kind = 0;
  s.pvs_pending = 0;
  s.section = s.octant = 0;
  s.diag = WsDiag{};
  s.trace = env_first_is("KX_WS_TRACE", '1') ? 1 : 0;
  const char* pvs = std::getenv("KX_WS_PVS");
  // On when the variable is unset; once it is set, any value that does not begin with '1' turns
  // the merge off.
  s.pvs_union = !pvs || pvs[0] == '1' ? 1 : 0;
  char view[16] = {};
  psx_mod_option_value("kx.enhancement.widescreen", "widescreen", "aspect", view, sizeof view);
  if (!view[0]) std::strcpy(view, "Fit");
  if (!std::strcmp(view, "16:9")) {
    psx_mod_set_fixed_display_aspect(16, 9);
  } else if (!std::strcmp(view, "21:9")) {
    psx_mod_set_fixed_display_aspect(21, 9);
  } else if (!std::strcmp(view, "32:9")) {
    psx_mod_set_fixed_display_aspect(32, 9);
  } else {
    psx_mod_set_fixed_display_aspect(16, 9);
    psx_mod_set_adaptive_display_aspect(0, 0);
  }
  s_scene_cache_on = env_first_is("KX_WS_SCENE_CACHE", '0') ? 0 : 1;
  s_scene_valid = 0;
  psx_mod_set_world_scene_predicate(kx_race_scene);
  // A shortfall is only reported. The plugin stays active with the hooks it has.
  if (s_hooks_registered != KX_WS_HOOKS)
    std::fprintf(stderr, "[kx-ws] only %d of %d entry hooks registered\n", s_hooks_registered, int(KX_WS_HOOKS));
  if (s.trace) {
    std::printf("[kx-ws] active: view=%s pvs_union=%d hooks=%d\n", view, s.pvs_union, s_hooks_registered);
    std::fflush(stdout);
  }
}

WidescreenState* kx_ws_draw_capture() {
  auto* copy = static_cast<WidescreenState*>(std::calloc(1, sizeof(WidescreenState)));
  if (!copy) return nullptr;
  // Copies only the members laid out before ctx. Those from ctx on keep calloc's zeroes, so the
  // copy starts with no recorded tags and shares no allocation with s_main. The margin is then
  // fixed at its present value for the copy's whole life.
  std::memcpy(static_cast<void*>(copy), &s_main, offsetof(WidescreenState, ctx));
  copy->trace = 0;
  copy->captured_margin = s_margin_fn ? s_margin_fn() : 0;
  return copy;
}

// Puts the saved members back into the live state but keeps the current trace setting, because a
// capture always has trace cleared. The caller still owns saved.
void kx_ws_draw_restore(const WidescreenState* saved) {
  if (!saved) return;
  const int32_t trace = s_main.trace;
  std::memcpy(static_cast<void*>(&s_main), saved, offsetof(WidescreenState, ctx));
  s_main.trace = trace;
}

int kx_ws_draw_entry(WidescreenState* copy, CPUState* cpu, uint32_t pc) {
  if (!copy || !cpu || !cpu->owner || copy->overflow) return 0;
  copy->ctx = cpu->owner;
  // The previous pointer is put back at the end, so nothing between here and there may return
  // early: this thread's later live hooks would go on using the copy.
  WidescreenState* previous = s_private;
  s_private = copy;
  const uint32_t at = phys(pc);
  for (const Producer& p : kx_hud_producers)
    if (phys(p.address) == at) kx_hud_enter(cpu, pc);
  for (const uint32_t c : kx_hud_closers)
    if (phys(c) == at && copy->enabled) kx_hud_close();
  if (at == phys(kClearOt)) kx_clear_otag(cpu, pc);
  if (at == phys(kDrawOt) && copy->enabled) kx_draw_otag(cpu, pc);
  if (at == phys(kPvsLookup)) pvs_octant_step(cpu);
  if (at == phys(kPvsBuilt)) kx_ws_pvs_merge(cpu, pc);
  s_private = previous;
  return copy->overflow ? 0 : 1;
}

int kx_ws_draw_replay_metadata(WidescreenState* copy, uint64_t position) {
  if (!copy || copy->overflow) return 0;
  while (copy->replay_cursor < copy->recorded_count) {
    const RecordedHudTag& t = copy->recorded[copy->replay_cursor];
    // Tags are replayed strictly in recorded order. With stamps 5, 5, 9, position 5 applies two
    // and returns 1, as 9 is still to come. Going on to position 10 without stopping at 9 returns
    // 0, because a tag was passed over.
    if (t.stamp != position) return t.stamp > position ? 1 : 0;
    s_tag_fn(t.key, int(t.tag));
    ++copy->replay_cursor;
  }
  return 1;
}

void kx_ws_draw_destroy(WidescreenState* copy) {
  if (!copy) return;
  std::free(copy->recorded);
  std::free(copy);
}

int kx_ws_draw_register_entries(PsxCtxEntryHook hook, uint64_t argument) {
  int ok = 1;
  // After the first failure the && skips all further registrations; those already made are not
  // undone here.
  for (const Producer& p : kx_hud_producers) ok = ok && kx_draw_mods_register_one(p.address, hook, argument);
  for (const uint32_t c : kx_hud_closers) ok = ok && kx_draw_mods_register_one(c, hook, argument);
  for (const uint32_t a : {uint32_t(kClearOt), uint32_t(kDrawOt), uint32_t(kPvsLookup), uint32_t(kPvsBuilt)})
    ok = ok && kx_draw_mods_register_one(a, hook, argument);
  return ok;
}

const WidescreenState* kx_ws_main() { return &s_main; }
int kx_ws_hooks_registered() { return s_hooks_registered; }
void kx_ws_set_display_for_tests(int (*margin)(), int (*tag)(uint32_t, int)) {
  s_margin_fn = margin ? margin : psx_mod_widescreen_x_margin;
  s_tag_fn = tag ? tag : psx_mod_tag_hud_primitive;
}

// Runs when the program or library is loaded, before any session. Nothing is enabled yet: the
// hooks return early until kx_widescreen_activate sets enabled.
extern "C" __attribute__((constructor)) void kx_register_widescreen() {
  int n = 0;
  for (const Producer& p : kx_hud_producers) n += psx_mod_register_function_entry_plugin(kId, p.address, kx_hud_enter);
  for (const uint32_t c : kx_hud_closers) n += psx_mod_register_function_entry_plugin(kId, c, kx_hud_closer);
  n += psx_mod_register_function_entry_plugin(kId, kClearOt, kx_clear_otag);
  n += psx_mod_register_function_entry_plugin(kId, kDrawOt, kx_draw_otag);
  n += psx_mod_register_function_entry_plugin(kId, kPvsLookup, kx_ws_pvs_octant);
  n += psx_mod_register_function_entry_plugin(kId, kPvsBuilt, kx_ws_pvs_merge);
  s_hooks_registered = n;
  psx_mod_register_session_reset_plugin(kId, kx_ws_session_reset);
  psx_mod_register_activation_plugin(kId, kx_widescreen_activate);
  psx_mod_register_vblank_plugin(kId, kx_ws_vblank);
  psx_mod_register_savestate_plugin(kId, kx_ws_savestate_loaded);
}
