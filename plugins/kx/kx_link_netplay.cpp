// The link battle over netplay: the filters that answer the serial link
// from the seats' pads and widen the view loop, and the own-view pass.
#include "plugins/kx/kx_link_netplay.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "mods/mod_hooks.h"
#include "mods/psx_mod_plugin.h"
#include "net/session/netplay_bridge.h"
#include "plugins/kx/kx_interp.h"
#include "plugins/kx/kx_max_detail_plugin.h"
#include "render/enhance/render_pass.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/input/sio.h"

// Lets two to four seats share the game's link battle by acting on a fixed set of guest function
// addresses. Each filtered call loads the frame state from guest memory, goes through body() and
// writes changed words back; body() either answers the call itself (1) or adjusts registers and
// memory and lets the guest function run (0). In a frame the view loop clears the extra ordering
// tables, each view gets its own viewport, camera and table, and the two list draws fix up, copy
// and splice the packets. The pass point draws the local seat's full-screen view, and must come
// before the HUD list, which ends the views frame.
const uint8_t kx_link_analog_steering[256] = {
    0x81, 0x81, 0x81, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8b, 0x8c, 0x8d, 0x8e, 0x8f, 0x90, 0x91, 0x93,
    0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9b, 0x9c, 0x9d, 0x9e, 0x9f, 0xa0, 0xa1, 0xa3, 0xa4, 0xa5,
    0xa6, 0xa7, 0xa8, 0xa9, 0xab, 0xac, 0xad, 0xae, 0xaf, 0xb0, 0xb1, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7,
    0xb8, 0xb9, 0xbb, 0xbc, 0xbd, 0xbe, 0xbf, 0xc0, 0xc1, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9,
    0xcb, 0xcc, 0xcd, 0xce, 0xcf, 0xd0, 0xd1, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xdb, 0xdc,
    0xdd, 0xde, 0xdf, 0xe0, 0xe1, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xeb, 0xec, 0xed, 0xee,
    0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0f, 0x10,
    0x11, 0x12, 0x13, 0x14, 0x15, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1f, 0x20, 0x21, 0x22,
    0x23, 0x24, 0x25, 0x27, 0x28, 0x29, 0x2a, 0x2b, 0x2c, 0x2d, 0x2f, 0x30, 0x31, 0x32, 0x33, 0x34,
    0x35, 0x37, 0x38, 0x39, 0x3a, 0x3b, 0x3c, 0x3d, 0x3f, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x47,
    0x48, 0x49, 0x4a, 0x4b, 0x4c, 0x4d, 0x4f, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x57, 0x58, 0x59,
    0x5a, 0x5b, 0x5c, 0x5d, 0x5f, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x67, 0x68, 0x69, 0x6a, 0x6b,
    0x6c, 0x6d, 0x6f, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x77, 0x78, 0x79, 0x7a, 0x7b, 0x7c, 0x7e,
};

namespace {

// ---- guest addresses ----------------------------------------------------------------------------
constexpr uint32_t kOverlayWord1 = 0x80114c38, kOverlayCode1 = 0x0c024ba5;
// Both code words must be found in the overlay before kx_link_ready() lets the view loop be
// patched; the state and overlay numbers alone do not show that the expected code is loaded.
constexpr uint32_t kOverlayWord2 = 0x801155cc, kOverlayCode2 = 0x0c024aec;
constexpr uint32_t kPassPoint = 0x8008b330, kPassPointRa = 0x8001e7e4, kPassRa = 0x8001e7e8;
constexpr uint32_t kCurBuffer = 0x800acdcc, kBufferIndex = 0x800f4da0, kBufferStamp = 0x800ac064;
constexpr uint32_t kScratchHeap = 0x1f800000, kScratchOt = 0x1f800004;
constexpr uint32_t kHudLayout = 0x80107328, kInhibit = 0x800f4e18, kPhase = 0x800ff860;
constexpr uint32_t kFrameCount = 0x800f2f94, kMirrorSlide = 0x800f4e90;
constexpr uint32_t kCarRecord0 = 0x800ac0b0, kCarBytes = 0x320, kCarTable = 0x800ffdd0;
// One table is 704 one-word entries, 704 * 4 = 2816 = 0xb00 bytes. The end mark fills all 24 link
// bits, so it is no aligned packet address.
constexpr uint32_t kOtEntries = 704, kOtBytes = 0xb00, kEndMark = 0xffffff;
// Bounds every list walk, so that a list linked into a ring ends the walk instead of hanging the
// host.
constexpr uint32_t kMaxPackets = 0x8000;

// body() can act on an address just when it is listed here, since this array is what gets
// registered. The last entry is the pass point, which kx_link_serial_filter handles without
// body().
const uint32_t kFilterAddresses[28] = {
    0x8003535c, 0x8009b088, 0x80035ea0, 0x80114ab8, 0x80114c28, 0x800970a0, 0x80097060,
    0x801155c4, 0x80115520, 0x80115198, 0x80115310, 0x80115770, 0x801157ec, 0x8002094c,
    0x8007807c, 0x80115d90, 0x80115f84, 0x80115fa8, 0x80116024, 0x80093520, 0x8006f00c,
    0x80021774, 0x80021134, 0x80021a20, 0x80021ba4, 0x80021614, 0x80021960, 0x8008b330,
};

// MIPS code that loads s0 from the car pointer table at index s1 and jumps back into the view
// loop. It stands in for the loop's own step, s0 += 0x320, which suits records lying side by side
// but not cars reached through a pointer.
const uint32_t kTrampoline[6] = {0x3c088010, 0x00114880, 0x01094021, 0x8d10fdd0, 0x080457d9, 0x00000000};

// The view tables' ten halfword fields (six one half per index, four eight
// bytes per index) and the projection word.
const uint32_t kViewportFields[10] = {0x800a3d5c, 0x800a3d6c, 0x800a3d98, 0x800a3da8, 0x800a3db8,
                                      0x800a3dc8, 0x800a3dd8, 0x800a3dda, 0x800a3ddc, 0x800a3dde};
constexpr uint32_t kProjection = 0x800a3d7c;

const uint32_t kResetWords[8] = {0x8011902c, 0x80119034, 0x80119028, 0x80119030,
                                 0x80119018, 0x80118ff8, 0x80119000, 0x80119004};
const uint32_t kResetBytes[7] = {0x8011901f, 0x801190bd, 0x80119038, 0x80119039, 0x8011901d, 0x8011901e, 0x8011901c};
const uint32_t kResetTailWords[9] = {0x80119040, 0x80119044, 0x80119048, 0x800f3ca0, 0x800f3ca4,
                                     0x800acda8, 0x800acdac, 0x800acd98, 0x800acd9c};

// ---- state --------------------------------------------------------------------------------------
struct FrameState {
  // views_frame is set when the view loop starts and cleared after the HUD list. draw_view is the
  // view being drawn, or 4 once the first list is reached. hud_open is the view whose HUD range is
  // open, 4 for none. The copy words are the ends of the chain built by append_copy(), 0 when it
  // is empty.
  uint32_t views_frame, draw_view, hud_open, copy_head, copy_tail;
  // Half-open ranges of the packet heap, one per view: a packet belongs to the HUD of view v when
  // its address is in [start, end). That is how a walk tells whose packet it holds, as the packets
  // themselves do not say.
  uint32_t hud_start[4], hud_end[4];
  // The viewport index now overwritten, which is the view plus 2. It is therefore at least 2 when
  // set, and 0 is free to mean that nothing has to be restored.
  uint32_t patched, saved_projection;
  uint32_t saved_viewport[5];
};
// load_state() and store_state() treat the struct as 20 plain words (5 + 8 + 2 + 5), and the guest
// block is allocated with the same 80 bytes. A new field has to change all of these together.
static_assert(sizeof(FrameState) == 80);

// Guest addresses of the plugin's own blocks. A zero address switches off what needs that block,
// and the code checks for it before use.
KXLinkBlocks s_blocks{};
FrameState F{};
// Set while the own view runs guest routines. Several of those are filtered addresses, and the
// filter has to leave them alone during that time.
int s_in_local_view = 0;
KXLinkCounters s_counters{};
// The mirror's slide as the own view keeps it between frames, apart from the guest's word: the
// value each drawing starts from, and the value the last full drawing ended with. A tick of ~0
// means no frame has been seen yet.
uint32_t s_mirror_tick = ~0u, s_mirror_slide = 0, s_mirror_next = 0;
uint32_t s_frame_delay = ~0u, s_view_delay = ~0u;
uint32_t s_trace_lines = 0, s_probe_lines = 0, s_clear_lines = 0;

// The session's own queries (without a match: no seat, no local view).
const KXLinkNetOps kRealOps = {psx_netplay_seat_count, psx_netplay_local_slot, psx_netplay_sim_pad,
                               psx_netplay_present_local_view};
const KXLinkNetOps* s_ops = &kRealOps;

// ---- guest access (total: an unmapped read is 0) --------------------------------------------------
// Packet links and car pointers come from the game's memory, so reads are
// side-effect-free peeks of RAM and the scratchpad; the plugin's own blocks
// (in the mod and GPU-DMA arenas) are read from the arenas' memory, or
// through the mod runtime where that is not to be had. Every write goes
// through the mod runtime.
bool own_block(uint32_t a) {
  // Comparing a - base with the size cannot overflow the way base + size could. The extra table
  // block is 0x2c08 bytes: four tables of 0xb00 and two stamp words, one per buffer.
  auto in = [a](uint32_t base, uint32_t size) { return base && a >= base && a - base < size; };
  return in(s_blocks.brake_ramps, 4) || in(s_blocks.extra_view_cameras, 64) || in(s_blocks.extra_ot, 0x2c08) ||
         in(s_blocks.frame_state, 80);
}
// The host bytes of [a, a + n) in the plugin's blocks, or null: inside the
// host-output scope the mod runtime hides the arenas, so null there too.
// The frame state and the extra tables are read through this: a frame
// reads them some thousand times, too often for the full read path.
const uint8_t* block_bytes(uint32_t a, uint32_t n) {
  // Both ends of the range are tested, so a read that starts in a block and runs past its end is
  // refused.
  if (!own_block(a) || !own_block(a + n - 1) || psx_mod_host_output_scope()) return nullptr;
  const uint32_t phys = a & 0x1fffffffu;
  uint32_t used = 0;
  // The two arenas are told apart by physical address: 0x1f000000 to 0x1f7fffff for mod memory,
  // 0x00800000 to 0x00ffffff for GPU-DMA memory. The range must also lie within the bytes the
  // arena reports as used, else the caller falls back to the slower read.
  if (phys >= 0x1f000000u && phys < 0x1f800000u) {
    const uint8_t* base = memory_get_mod_memory_ptr(&used);
    return base && phys - 0x1f000000u + n <= used ? base + (phys - 0x1f000000u) : nullptr;
  }
  if (phys >= 0x00800000u && phys < 0x01000000u) {
    const uint8_t* base = memory_get_mod_gpu_dma_memory_ptr(&used);
    return base && phys - 0x00800000u + n <= used ? base + (phys - 0x00800000u) : nullptr;
  }
  return nullptr;
}
// RAM as the current call sees it: every public entry takes the pointer and
// mask anew (guest_enter), so that the list walks' reads, some thousands a
// frame, are plain loads.
const uint8_t* s_ram = nullptr;
uint32_t s_ram_mask = 0;
void guest_enter() {
  s_ram = memory_get_ram_ptr();
  s_ram_mask = g_psx_ram_mask;
}
// The slow path, kept out of line so that rw() stays small enough to inline. The peek comes first,
// then the plugin's own blocks, and an address in neither reads as 0.
[[gnu::noinline]] uint32_t rw_other(uint32_t a) {
  uint32_t w = 0;
  if (psx_peek_word(a, &w)) return w;
  if ((a & 3) || !own_block(a)) return 0;
  if (const uint8_t* p = block_bytes(a, 4)) {
    std::memcpy(&w, p, 4);
    return w;
  }
  return psx_mod_read_word(a);
}
inline uint32_t rw(uint32_t a) {
  // Main RAM in any segment: the load psx_peek_word makes.
  if (!(a & 3u) && a <= 0xbfffffffu && (a & 0x1fffffffu) < 0x00800000u && s_ram) {
    uint32_t w;
    std::memcpy(&w, s_ram + (a & 0x1fffffffu & s_ram_mask), 4);
    return w;
  }
  return rw_other(a);
}
// Narrow reads take the aligned word and shift the wanted part down. For an address ending in 2,
// rh() shifts by 16; for one ending in 3, rb() shifts by 24.
uint32_t rh(uint32_t a) { return (rw(a & ~3u) >> (8 * (a & 2))) & 0xffff; }
int32_t rsh(uint32_t a) { return int16_t(rh(a)); }
uint32_t rb(uint32_t a) { return (rw(a & ~3u) >> (8 * (a & 3))) & 0xff; }
void ww(uint32_t a, uint32_t v) { psx_mod_write_word(a, v); }
void wh(uint32_t a, uint32_t v) { psx_mod_write_half(a, uint16_t(v)); }
void wb(uint32_t a, uint32_t v) { psx_mod_write_byte(a, uint8_t(v)); }

// Brings every segment's alias to the 0x80000000 form, so that 0x00093520 and 0xa0093520 both
// match the case labels for 0x80093520.
uint32_t norm(uint32_t a) { return (a & 0x1fffffffu) | 0x80000000u; }

// The two switches, read once per registration or test reset: a frame asks
// some fifty times, and each getenv walks the whole environment.
int s_probe = -1, s_trace = -1;
bool probe() {
  if (s_probe < 0) {
    const char* v = std::getenv("PSX_GAME_FILTER_OFFLINE_PROBE");
    s_probe = v && std::strcmp(v, "1") == 0;
  }
  return s_probe != 0;
}
bool trace_on() {
  if (s_trace < 0) s_trace = std::getenv("PSX_KX_VIEW_TRACE") != nullptr;
  return s_trace != 0;
}

int seats() { return s_ops->seat_count ? s_ops->seat_count() : 0; }
bool seats_ok(int n) { return n >= 2 && n <= 4; }

// The words as loaded: a call writes back only those it changed (most
// calls change none, and each guest write has its cost).
uint32_t s_loaded[20];
// Without a guest block F simply lives on in host memory. With one, it is read anew on each
// filtered call, so if guest memory goes back to an earlier state, the frame state goes back with
// it.
void load_state() {
  if (!s_blocks.frame_state) return;
  uint32_t* w = reinterpret_cast<uint32_t*>(&F);
  if (const uint8_t* p = block_bytes(s_blocks.frame_state, 80))
    std::memcpy(s_loaded, p, 80);
  else
    for (uint32_t i = 0; i < 20; ++i) s_loaded[i] = rw(s_blocks.frame_state + 4 * i);
  std::memcpy(w, s_loaded, 80);
  // Zeroed guest memory thus loads as 4, no HUD open, and an open view 0 is kept as 4. s_loaded
  // keeps the raw words, which is why store_state() flips again before it compares.
  F.hud_open ^= 4;
}
void store_state() {
  if (!s_blocks.frame_state) return;
  // hud_open is kept with 4 flipped in guest memory (zeroed memory: none open).
  static constexpr uint32_t kFlip[20] = {0, 0, 4};
  const uint32_t* w = reinterpret_cast<const uint32_t*>(&F);
  uint32_t diff = 0;
  for (uint32_t i = 0; i < 20; ++i) diff |= (w[i] ^ kFlip[i]) ^ s_loaded[i];
  if (!diff) return;
  for (uint32_t i = 0; i < 20; ++i)
    if ((w[i] ^ kFlip[i]) != s_loaded[i]) ww(s_blocks.frame_state + 4 * i, w[i] ^ kFlip[i]);
}

// The delay in milliseconds, read from the environment once and then cached; ~0 means not read
// yet. The whole text must be a number from 1 to 1000: \"250\" gives 250, while \"250ms\", \"0\"
// and \"2000\" give 0, no delay.
uint32_t read_delay(uint32_t* cache, const char* name) {
  if (*cache == ~0u) {
    *cache = 0;
    if (const char* v = std::getenv(name)) {
      char* end = nullptr;
      const long ms = std::strtol(v, &end, 10);
      if (end != v && *end == 0 && ms >= 1 && ms <= 1000) *cache = uint32_t(ms);
    }
  }
  return *cache;
}
void sleep_delay(uint32_t* cache, const char* name) {
  if (const uint32_t ms = read_delay(cache, name)) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ---- buffers and packets ----------------------------------------------------------------------------
uint32_t cur_buffer() { return rw(kCurBuffer); }
bool known_buffer(uint32_t b) { return b == KX_LINK_BUFFER0 || b == KX_LINK_BUFFER1; }
uint32_t buffer_number(uint32_t b) { return b == KX_LINK_BUFFER1 ? 1 : 0; }
// The second buffer lies 240 lines lower in video memory. Clip, offset and fill words below are in
// video memory coordinates and need this added.
uint32_t y_offset(uint32_t b) { return b == KX_LINK_BUFFER1 ? 240 : 0; }

// Inside the drawing record of `b`, or the big packet heap maximum detail
// gives that buffer (its primitives live there, so room checks and walks
// that only knew the record skipped every HUD step in that mode).
bool in_record(uint32_t b, uint32_t p, uint32_t n = 4) {
  // With n = 0 the address just past the end is accepted too, which hud_list() uses to test an end
  // pointer. The p + n >= p test refuses sums that wrap around.
  if (!known_buffer(b)) return false;
  if (p >= b && p + n <= b + KX_LINK_BUFFER_BYTES && p + n >= p) return true;
  uint32_t base = 0, size = 0;
  if (kx_md_heap_window(int(buffer_number(b)), &base, &size) && p >= base && p + n <= base + size && p + n >= p)
    return true;
  return false;
}
bool in_primitives(uint32_t b, uint32_t p) {
  // Primitives start after the two tables at 0x70 and 0xb70: 0x70 + 2 * 0xb00 = 0x1670. A link to
  // a table entry therefore does not pass for a link to a packet.
  if (p >= b + 0x1670 && p + 4 <= b + KX_LINK_BUFFER_BYTES) return true;
  uint32_t base = 0, size = 0;
  return kx_md_heap_window(int(buffer_number(b)), &base, &size) && p >= base && p + 4 <= base + size;
}
uint32_t extra_table(uint32_t view, uint32_t b) {
  if (!s_blocks.extra_ot || view < 2 || view > 3 || !known_buffer(b)) return 0;
  // The tables lie in the order view 2, view 3 for the first buffer, then the same for the second.
  // View 3 of the second buffer is table 1 + 2 = 3, at offset 3 * 0xb00 = 0x2100.
  return s_blocks.extra_ot + kOtBytes * ((view - 2) + 2 * buffer_number(b));
}
bool in_extra(uint32_t p) {
  // Covers the four tables, 0x2c00 bytes, and leaves out the two stamp words behind them, which
  // are not list entries.
  return s_blocks.extra_ot && p >= s_blocks.extra_ot && p + 4 <= s_blocks.extra_ot + 4 * kOtBytes;
}
// A packet's first word holds its length in words in the top byte and the next packet's address in
// the low 24 bits. The extra tables come from the GPU-DMA arena, whose physical addresses below
// 0x01000000 fit such a link.
uint32_t link_of(uint32_t tag) { return tag & 0xffffff; }
uint32_t addr_of(uint32_t link) { return link | 0x80000000u; }
uint32_t len_of(uint32_t tag) { return tag >> 24; }
void set_link(uint32_t p, uint32_t target) { ww(p, (rw(p) & 0xff000000u) | (target & 0xffffff)); }
// A sprite here is four words with command 0x65, so 20 bytes with its tag: colour at 4, position
// at 8, texture at 12 and size at 16. The moves and copies below rely on this layout.
bool is_sprite(uint32_t p) { return len_of(rw(p)) == 4 && (rw(p + 4) >> 24) == 0x65; }
// A table's empty entry: no words, linked to the word just below it. Most
// of a list is a run of these; the walks step down such a run by address,
// so that each load need not wait for the link the one before it read (a
// walk of 700 entries was bound by that chain).
bool empty_link_down(uint32_t p, uint32_t tag) { return tag == ((p - 4) & 0xffffff) && ((p - 4) >> 24) == 0x80; }
// From entry `p`, its tag read, down the run of empty entries below it in
// the record of `b`: `p` and `tag` end at the first entry past the run, and
// each entry stepped over counts against the walk's limit. The entries
// stepped over, or 0.
uint32_t step_empty_run(uint32_t b, uint32_t& p_io, uint32_t& tag_io, uint32_t& count_io) {
  // Locals, so that the loop keeps them in registers.
  uint32_t p = p_io, tag = tag_io, count = count_io;
  const uint8_t* ram = s_ram;
  const uint32_t mask = s_ram_mask;
  const uint32_t phys_b = b & 0x1fffffffu;
  if (ram && known_buffer(b) && p >= b + 4 && p < b + KX_LINK_BUFFER_BYTES && count + 1 < kMaxPackets &&
      phys_b + KX_LINK_BUFFER_BYTES <= mask + 1) {
    // Inside the drawing record, which lies in RAM unmirrored: the steps
    // left to its start and to the walk's limit are known before the run,
    // and the entries are consecutive host words.
    const uint32_t n = std::min((p - b) / 4, kMaxPackets - 1 - count);
    const uint8_t* host = ram + (p & 0x1fffffffu);
    uint32_t link = (p - 4) & 0xffffff, k = 0;
    while (k < n && tag == link) {
      host -= 4;
      link -= 4;
      std::memcpy(&tag, host, 4);
      ++k;
    }
    p -= 4 * k;
    count += k;
  }
  // Handles what the block above could not take, such as entries outside the drawing record, and
  // stops by the same rules. After a finished fast run it normally ends at its first test.
  while (empty_link_down(p, tag) && count + 1 < kMaxPackets && in_record(b, p - 4)) {
    p -= 4;
    ++count;
    tag = rw(p);
  }
  const uint32_t steps = count - count_io;
  p_io = p;
  tag_io = tag;
  count_io = count;
  return steps;
}

// An empty or reversed range, or one longer than 4096 bytes, counts as no range at all. Stale or
// half-written bounds then claim no packets.
bool hud_range_valid(uint32_t v) {
  return v < 4 && F.hud_start[v] < F.hud_end[v] && F.hud_end[v] - F.hud_start[v] <= 4096;
}
bool in_hud(uint32_t v, uint32_t p) { return hud_range_valid(v) && p >= F.hud_start[v] && p < F.hud_end[v]; }

// The sprite's position word (x low half, y high half), signed fields.
void move_sprite(uint32_t p, int dx, int dy) {
  // The halves are taken apart, sign-extended and put back separately, so that x does not carry
  // into y. An x of 0xfff8 is -8, and moved by 160 it becomes 152 with y unchanged.
  const uint32_t xy = rw(p + 8);
  const int x = int16_t(xy & 0xffff) + dx, y = int16_t(xy >> 16) + dy;
  ww(p + 8, (uint32_t(uint16_t(y)) << 16) | uint16_t(x));
}

// Room for `n` bytes at the write pointer: its address, or 0.
uint32_t room(uint32_t b, uint32_t n) {
  // Checks for space but reserves nothing: the caller has to advance the write pointer once its
  // packet is written. An unaligned pointer, or one outside the current buffer, also gives 0.
  const uint32_t p = rw(kScratchHeap);
  if ((p & 3) || !in_record(b, p, n)) return 0;
  return p;
}

// ---- trampoline, viewports, tables -------------------------------------------------------------------
void widen_loop(int n) {
  // Patches just the game's own two words and an empty trampoline area. On later frames the words
  // are already changed and it returns here, so calling it at each view loop start is cheap, and
  // other code at these addresses is left as it is.
  if (rw(KX_LINK_VIEW_COUNT_PC) != 0x24140002 || rw(KX_LINK_VIEW_BRANCH_PC) != 0x26100320) return;
  for (uint32_t i = 0; i < 6; ++i)
    if (rw(KX_LINK_TRAMPOLINE + 4 * i) != 0) return;
  for (uint32_t i = 0; i < 6; ++i) psx_mod_write_code_word(KX_LINK_TRAMPOLINE + 4 * i, kTrampoline[i]);
  // The trampoline is written first, so that the loop can at no moment jump into an empty area.
  // The view count goes into the low half of the last word: four seats give 0x24140004.
  psx_mod_write_code_word(KX_LINK_VIEW_BRANCH_PC, 0x08046430);
  psx_mod_write_code_word(KX_LINK_VIEW_COUNT_PC, 0x24140000u | uint32_t(n));
}

uint32_t field_address(uint32_t f, uint32_t index) {
  return f < 6 ? kViewportFields[f] + 2 * index : kViewportFields[f] + 8 * index;
}

// Only the entries that differ from a cleared table are written: the game
// links into a few dozen entries a frame, and each guest write costs.
// Compared a chunk at a time, so that the compare of the entries that hold
// their value already runs without a branch per entry.
void clear_table(uint32_t t) {
  static_assert(kOtEntries % 16 == 0);
  const uint8_t* p = block_bytes(t, 4 * kOtEntries);
  // Entry 0 ends the list and each other entry links to the one below it, so drawing starts at the
  // top entry, 703, and runs down.
  auto want = [t](uint32_t i) { return i == 0 ? kEndMark : (t + 4 * (i - 1)) & 0xffffff; };
  for (uint32_t chunk = 0; chunk < kOtEntries; chunk += 16) {
    if (p) {
      uint32_t diff = 0;
      for (uint32_t i = chunk; i < chunk + 16; ++i) {
        uint32_t have;
        std::memcpy(&have, p + 4 * i, 4);
        diff |= have ^ want(i);
      }
      if (!diff) continue;
    }
    for (uint32_t i = chunk; i < chunk + 16; ++i) {
      uint32_t have = 0;
      if (p) std::memcpy(&have, p + 4 * i, 4);
      // Without host bytes to compare, every entry is written.
      if (!p || have != want(i)) ww(t + 4 * i, want(i));
    }
  }
}

// Starts the frame's bookkeeping: the HUD ranges and the copy chain of the last frame must go,
// since their addresses point into packets that are about to be overwritten.
void view_loop_start(int n) {
  F.views_frame = 1;
  F.draw_view = 0;
  F.hud_open = 4;
  F.copy_head = F.copy_tail = 0;
  for (int i = 0; i < 4; ++i) F.hud_start[i] = F.hud_end[i] = 0;
  widen_loop(n);
  const uint32_t b = cur_buffer();
  if (!known_buffer(b)) return;
  for (uint32_t v = 2; v <= 3; ++v) {
    const uint32_t t = extra_table(v, b);
    if (!t) {
      if (trace_on() && s_clear_lines < 4) {
        ++s_clear_lines;
        std::fprintf(stderr, "kx-view-ot-clear-miss view=%u buf=%08X alloc=%08X\n", v, b, s_blocks.extra_ot);
      }
      continue;
    }
    clear_table(t);
    if (trace_on() && s_clear_lines < 4) {
      ++s_clear_lines;
      std::fprintf(stderr, "kx-view-ot-clear view=%u base=%08X w0=%08X w1=%08X\n", v, t, rw(t), rw(t + 4));
    }
  }
  // Records which frame this buffer's extra tables were cleared for. splice_tables() compares it
  // with the game's stamp, and leaves out tables cleared for another frame.
  if (s_blocks.extra_ot) ww(s_blocks.extra_ot + 0x2c00 + 4 * buffer_number(b), rw(kBufferStamp));
}

// Cameras and car records per view: 0 when the view has none.
uint32_t angle_block(uint32_t v) {
  if (v < 2) return 0x80118fb8 + 16 * v;
  // Views 2 and 3 take 32 bytes each in the plugin's camera block, angles in the first 16 and
  // position in the next 16. View 3 thus has its angles at offset 32 and its position at 48.
  return s_blocks.extra_view_cameras && v < 4 ? s_blocks.extra_view_cameras + 32 * (v - 2) : 0;
}
uint32_t position_block(uint32_t v) {
  if (v < 2) return 0x80118fd8 + 16 * v;
  return s_blocks.extra_view_cameras && v < 4 ? s_blocks.extra_view_cameras + 32 * (v - 2) + 16 : 0;
}
// Views 0 and 1 have fixed records, 0x320 bytes apart; views 2 and 3 are found through the car
// table.
uint32_t car_record(uint32_t v) {
  if (v < 2) return kCarRecord0 + kCarBytes * v;
  if (v > 3) return 0;
  const uint32_t p = rw(kCarTable + 4 * v);
  // The pointer comes from guest memory, so it must be word aligned, lie in the 2 MB of main RAM
  // and leave room for a whole record. The last address accepted is 0x80200000 - 0x320 =
  // 0x801ffce0.
  return (p & 0xffe00003u) == 0x80000000u && p + kCarBytes <= 0x80200000u ? p : 0;
}

// ---- link establishment and exchange -------------------------------------------------------------
uint32_t steer(uint32_t index) { return kx_link_analog_steering[index & 0xff]; }

// One seat's pad word; updates its brake ramp.
uint32_t pad_word(uint32_t seat, const PsxNetPad& pad, uint32_t* start, uint32_t* up, uint32_t* down) {
  // The word built here holds steering in the low byte, the accelerator in the next, the brake in
  // the third, and left and right in bits 24 and 25. Pad buttons are active low, so a clear bit is
  // a pressed button. The kind in the top half is kept even for a seat without a valid pad.
  const uint32_t base = pad.type == SIO_PAD_DIGITAL ? 0x2000ff00u : 0x8000ff00u;
  const uint32_t kind = base & 0xffff0000u;
  if (!s_blocks.brake_ramps) return kind;
  const uint32_t ramp_at = s_blocks.brake_ramps + seat;
  const uint32_t b = pad.buttons;
  if (!pad.valid) {
    wb(ramp_at, 0);
    return kind;
  }
  uint32_t w = (b & (1u << 14)) ? kind : base;
  const uint32_t ramp = rb(ramp_at);
  if (!(b & (1u << 15))) {
    // A held brake button rises over successive exchanges: a ramp of 0 gives 0x90, then 4 gives
    // 0x94, up to 0x6c giving 0xfc, and from 0x70 on the brake is 0xff. The stored ramp is capped
    // at 0x6f + 4 = 0x73, so it stays in its byte. Letting go starts it over.
    const uint32_t brake = ramp >= 0x70 ? 0xff : ramp + 0x90;
    w = (w & ~0x00ff0000u) | (brake << 16);
    wb(ramp_at, (ramp < 0x6f ? ramp : 0x6f) + 4);
  } else {
    wb(ramp_at, 0);
  }
  if (pad.type == SIO_PAD_TWISTAR) {
    // This pad's analog values replace the button results above. The accelerator scales 0..106 to
    // 0..255, so 53 gives 127. The brake starts at 5, where 5 * 115 = 575 passes 529, with 5 +
    // 0x8c = 0x91, and reaches 0xff at 106.
    w = 0x8000ff00u;
    const uint32_t i = pad.a2, ii = pad.a3;
    const uint32_t accel = i <= 0x6a ? i * 255 / 106 : 0xff;
    w = (w & ~0xff00u) | (accel << 8);
    if (ii > 0x6a)
      w |= 0xffu << 16;
    else if (ii * 115 > 529)
      w |= ((ii * 115 / 106 + 0x8c) & 0xff) << 16;
    // Stretches the wheel's middle range to the whole table: 128 stays 128, 84 becomes 1 and 172
    // becomes 255. Values beyond that are clamped, as the table index must stay within 0..255.
    int index = (int(pad.a0) - 128) * 127 / 44 + 128;
    if (index < 0) index = 0;
    if (index > 255) index = 255;
    w |= steer(uint32_t(index));
  } else {
    const bool left = !(b & (1u << 7)), right = !(b & (1u << 5));
    const bool analog = pad.type != SIO_PAD_DIGITAL;
    if (left) w |= 1u << 24;
    // Right is tested first and wins the steering byte when both directions are held, though both
    // bits are set. Where the table gives 0, a held direction on an analog pad still steers, with
    // 0x7e for right or 0x81 for left.
    if (right) {
      w |= 1u << 25;
      if (analog) {
        const uint32_t e = steer(pad.a0);
        w = (w & ~0xffu) | (e ? e : 0x7e);
      }
    } else if (analog) {
      const uint32_t e = steer(pad.a0);
      w = (w & ~0xffu) | (e ? e : left ? 0x81 : 0);
    }
  }
  // One bit per seat, gathered over all seats by the caller, which looks for new presses by
  // comparing them with the last exchange.
  if (!(b & (1u << 3))) *start |= 1u << seat;
  if (!(b & (1u << 4))) *up |= 1u << seat;
  if (!(b & (1u << 6))) *down |= 1u << seat;
  return w;
}

void write_pad_words(const uint32_t w[4]) {
  // The game keeps two sets of pad words and a selector. Seats 0 and 1 go to the selected set,
  // seats 2 and 3 to the other.
  const bool swap = rh(KX_LINK_PAD_SELECT) != 0;
  const uint32_t first = swap ? KX_LINK_PADS_B : KX_LINK_PADS_A, second = swap ? KX_LINK_PADS_A : KX_LINK_PADS_B;
  ww(first, w[0]);
  ww(first + 4, w[1]);
  ww(second, w[2]);
  ww(second + 4, w[3]);
}

int pad_exchange() {
  // The last exchange has not been acknowledged yet, so its words must stay as they are.
  if (rb(KX_LINK_SEQ) != rb(KX_LINK_SEQ_ACK)) return 1;
  if (probe()) {
    uint32_t w[4];
    if (kx_link_parse_probe_commands(std::getenv("PSX_KX_LINK_PROBE_COMMANDS"), w) == 4) write_pad_words(w);
  } else {
    const int n = seats();
    if (!seats_ok(n)) return 1;
    uint32_t w[4] = {0x20000000, 0x20000000, 0x20000000, 0x20000000};
    uint32_t start = 0, up = 0, down = 0;
    PsxNetPad pads[4]{};
    // All pads are fetched before any word is made. If one is not there yet, nothing has been
    // written and no brake ramp has moved, so the next try starts from the same state.
    for (int i = 0; i < n; ++i)
      if (!s_ops->sim_pad || !s_ops->sim_pad(i, &pads[i])) return 1;  // the game asks again next frame
    for (int i = 0; i < n; ++i) w[i] = pad_word(uint32_t(i), pads[i], &start, &up, &down);
    write_pad_words(w);
    const uint32_t prev_start = rb(KX_LINK_PREV_START), prev_ud = rb(KX_LINK_PREV_UPDOWN);
    // Edges are taken over all seats: a press counts when that seat's bit was clear in the last
    // exchange. The shared byte holds down in the high and up in the low four bits, so 0x21 means
    // seat 0 held up and seat 1 held down.
    uint32_t edges = 0;
    if (start & ~prev_start) edges |= 1;
    if (up & ~(prev_ud & 0xf)) edges |= 2;
    if (down & ~(prev_ud >> 4)) edges |= 4;
    wb(KX_LINK_EDGES, edges);
    wb(0x8011901e, 0);
    wb(KX_LINK_PREV_START, start);
    wb(KX_LINK_PREV_UPDOWN, down * 16 + up);
  }
  // Written after the pad words, since it is what marks the exchange as done. It counts modulo 8,
  // so 7 is followed by 0.
  wb(KX_LINK_SEQ, (rb(KX_LINK_SEQ_ACK) + 1) & 7);
  return 1;
}

void link_reset() {
  // One word write clears all four ramps, which are one byte per seat.
  if (s_blocks.brake_ramps) ww(s_blocks.brake_ramps, 0);
  wb(KX_LINK_PREV_START, 0);
  wb(KX_LINK_PREV_UPDOWN, 0);
  for (uint32_t a : kResetWords) ww(a, 0);
  for (uint32_t a : kResetBytes) wb(a, 0);
  wb(KX_LINK_SEQ, 7);
  for (uint32_t a = 0x80119050; a <= 0x801190b8; a += 4) ww(a, 0);
  for (uint32_t a : kResetTailWords) ww(a, 0);
}

void probe_line(uint32_t a, const CPUState* cpu) {
  if (s_probe_lines >= 64) return;
  ++s_probe_lines;
  std::fprintf(stderr, "kx link probe hook %08X mode=%u ra=%08X overlay=%08X status=%08X errors=%08X/%08X\n", a,
               rh(KX_LINK_STATE), cpu->gpr[31], rw(KX_LINK_OVERLAY), rw(0x80119004), rw(0x8011902c),
               rw(0x80119034));
}

void view_trace(uint32_t a, const CPUState* cpu) {
  if (!trace_on() || s_trace_lines >= 96) return;
  ++s_trace_lines;
  const uint32_t* g = cpu->gpr;
  std::fprintf(stderr, "kx-view-trace pc=%08X a0=%08X s0=%08X s1=%08X s3=%08X s4=%08X s6=%08X s7=%08X\n", a, g[4],
               g[16], g[17], g[19], g[20], g[22], g[23]);
}

// ---- the first list and the HUD list -----------------------------------------------------------------

// Copies of view 2's and 3's HUD packets, appended to the copy chain.
void append_copy(uint32_t p) {
  if (F.copy_tail)
    set_link(F.copy_tail, p);
  else
    F.copy_head = p;
  F.copy_tail = p;
}

void place_labels(uint32_t b, int n) {
  // Room for every copy is checked at once, so a frame gets all labels or none for want of space:
  // six sprites of 20 bytes for each view after the first, 360 bytes with four seats.
  if (!room(b, uint32_t(n - 1) * 120)) return;
  static const int kOff[4][2] = {{0, 0}, {160, -120}, {0, 120}, {160, 0}};
  for (int v = 0; v < n; ++v) {
    const uint32_t labels = b + (v & 1 ? 0x22700 : 0x22688);
    // All six must be sprites before one of them is touched, because the moves and copies below
    // write at fixed sprite offsets.
    for (uint32_t i = 0; i < 6; ++i)
      if (!is_sprite(labels + 20 * i)) return;
    for (uint32_t i = 0; i < 6; ++i) {
      const uint32_t src = labels + 20 * i;
      if (v == 0) {
        move_sprite(src, kOff[0][0], kOff[0][1]);
        continue;
      }
      const uint32_t q = rw(kScratchHeap);
      ww(q, (4u << 24) | kEndMark);
      for (uint32_t k = 1; k <= 4; ++k) ww(q + 4 * k, rw(src + 4 * k));
      move_sprite(q, kOff[v][0], kOff[v][1]);
      // The third label of views 2 and 3 shows the car's own place. Its low texture byte is the u
      // coordinate, and the figures are 24 texels apart: place 2 gives (2 + 1) * 24 = 72. A place
      // of 4 or more leaves the copied picture as it is.
      if (v >= 2 && i == 2) {
        const uint32_t car = car_record(uint32_t(v));
        const uint32_t place = car ? rh(car + 0x1ee) : 0xffff;
        if (car && place < 4) {
          const uint32_t uvw = rw(q + 12);
          ww(q + 12, (uvw & ~0xffu) | ((place + 1) * 24));
        }
      }
      append_copy(q);
      ww(kScratchHeap, q + 20);
    }
  }
}

// The environment packet at entry 0 of a view's extra table.
uint32_t moved_env(uint32_t t, uint32_t b) {
  const uint32_t l = link_of(rw(t));
  // The end mark means that no packet was moved here by kx_link_extract_view_env().
  if (l == kEndMark || (l & 3) || !in_primitives(b, addr_of(l))) return 0;
  return addr_of(l);
}

void splice_tables(uint32_t last, uint32_t b, int n) {
  const uint32_t t2 = extra_table(2, b), t3 = extra_table(3, b);
  // The tables are used just when they were cleared for this very frame. Otherwise their links
  // could lead into packets already overwritten.
  if (!t2 || rw(s_blocks.extra_ot + 0x2c00 + 4 * buffer_number(b)) != rw(kBufferStamp)) return;
  if (rw(t2 + 4) != (t2 & 0xffffff)) return;
  // Read before any linking, as set_link() on entry 0 below overwrites the only reference to the
  // packet.
  const uint32_t e2 = moved_env(t2, b);
  const uint32_t e3 = n == 4 && t3 ? moved_env(t3, b) : 0;
  if (!e2 || (n == 4 && !e3) || !last) return;
  const uint32_t old_end = link_of(rw(last));
  // The chain becomes: last packet, view 2's environment, its table from the top entry down to
  // entry 0, then the same for view 3, then whatever followed the last packet. Each environment
  // packet must stand before its table, as it sets the drawing area for what follows.
  set_link(last, e2);
  set_link(e2, t2 + 4 * (kOtEntries - 1));
  uint32_t final_table = t2;
  if (n == 4) {
    set_link(t2, e3);
    set_link(e3, t3 + 4 * (kOtEntries - 1));
    final_table = t3;
  }
  set_link(final_table, old_end);
  kx_link_patch_first_clip(e2, 2);
  if (n == 4) kx_link_patch_first_clip(e3, 3);
  const uint32_t o = kx_link_build_hud_overlay(link_of(rw(final_table)), 0, 0, 1);
  if (o) set_link(final_table, o);
}

// The retail HUD's placement of one packet (kx_link_place_retail_hud's step).
void place_retail_packet(uint32_t p, int owner) {
  // Packets outside the owner's HUD range are left alone. For view 0 a sprite at (240, 130) moves
  // to (80, 10); for view 1 one at x = 80 moves to 240. This brings the pieces into the owner's
  // 160 by 120 quadrant.
  if (owner < 0 || !is_sprite(p) || !in_hud(uint32_t(owner), p)) return;
  const uint32_t xy = rw(p + 8);
  const int x = int16_t(xy & 0xffff), y = int16_t(xy >> 16);
  int dx = 0, dy = 0;
  if (owner == 0 && x > 224) dx = -160;
  if (owner == 1 && x < 96) dx = 160;
  if (y >= 120 && y <= 239) dy = -120;
  if (dx || dy) move_sprite(p, dx, dy);
}
// View 0 is preferred when both ranges are valid, so at most one view's sprites are moved in a
// walk.
int retail_owner() { return hud_range_valid(0) ? 0 : hud_range_valid(1) ? 1 : -1; }

// View 2's (and 3's) copy of one HUD packet (copy_extra_huds' step).
void copy_extra_packet(uint32_t p, uint32_t b, int n) {
  const uint32_t tag = rw(p);
  const uint32_t len = len_of(tag), cmd = rw(p + 4) >> 24;
  // Draw-mode packets are copied along with the sprites, because the copied sprites need the
  // texture page that was set before them.
  const bool mode = len == 2 && cmd == 0xe1 && rw(p + 8) == 0;
  const bool sprite = len == 4 && cmd == 0x65;
  for (uint32_t v = 2; v <= (n == 4 ? 3u : 2u) && (mode || sprite); ++v) {
    if (!in_hud(v, p)) continue;
    const uint32_t bytes = 4 * (len + 1);
    const uint32_t q = room(b, bytes);
    if (!q) break;
    ww(q, (len << 24) | kEndMark);
    for (uint32_t i = 1; i <= len; ++i) ww(q + 4 * i, rw(p + 4 * i));
    ww(kScratchHeap, q + bytes);
    if (sprite) {
      const uint32_t xy = rw(q + 8);
      int x = int16_t(xy & 0xffff), y = int16_t(xy >> 16);
      // Puts the copy into the lower half: y = 30 becomes 150, 130 stays, and 250 becomes 250 %
      // 120 + 120 = 130. The x moves then choose the left quadrant for view 2 and the right one
      // for view 3.
      if (y < 120)
        y += 120;
      else if (y >= 240)
        y = y % 120 + 120;
      if (v == 3 && x < 96) x += 160;
      if (v == 2 && x > 224) x -= 160;
      ww(q + 8, (uint32_t(uint16_t(y)) << 16) | uint16_t(x));
    }
    append_copy(q);
    break;
  }
}

// The first clip pair of a packet: the address of its 0xE3 word, or 0.
uint32_t clip_pair(uint32_t p) {
  const uint32_t len = len_of(rw(p));
  if (len < 2) return 0;
  // Stops one word early, because the pair needs the word after it as well: with a length of 2
  // just the first word is tried.
  for (uint32_t i = 1; i < len; ++i)
    if ((rw(p + 4 * i) >> 24) == 0xe3 && (rw(p + 4 * i + 4) >> 24) == 0xe4) return p + 4 * i;
  return 0;
}

// The HUD list in one walk, each packet taken as the separate steps would
// take it in turn: the retail HUD placed, view 2's (and 3's) pieces copied
// (three or four seats) and unlinked, the first clip found among the packets
// kept, and the last packet kept. The list is some 700 packets, and each
// walk of it was a good part of the frame's filter cost.
struct HudWalk {
  uint32_t head = 0, last = 0, clip = 0, clip_from = 0;
};
HudWalk walk_hud_list(uint32_t list, uint32_t b, int n) {
  HudWalk w;
  w.head = list;
  // Taken once for the whole walk, as the HUD ranges do not change during it.
  const int owner = retail_owner();
  const bool extras = n >= 3;
  uint32_t prev = 0, p = list;
  bool searching = true;
  for (uint32_t count = 0; count < kMaxPackets; ++count) {
    if ((p & 3) || !in_record(b, p)) {
      // The clip search goes on into the plugin's extra tables.
      if (searching && !(p & 3) && in_extra(p)) w.clip_from = p;
      break;
    }
    uint32_t tag = rw(p);
    // The run's entries are all kept, so the last one stepped over, just above p, becomes both the
    // previous and the last packet.
    if (step_empty_run(b, p, tag, count)) prev = w.last = p + 4;
    const uint32_t next = link_of(tag);
    // Most packets are the table's empty entries: none of the steps is for
    // a packet of fewer than two words.
    const bool work = len_of(tag) >= 2;
    if (work) place_retail_packet(p, owner);
    bool drop = false;
    if (extras && work) {
      copy_extra_packet(p, b, n);
      // Only sprites leave the list. A copied draw-mode packet stays in it, since the mode also
      // holds for the packets that follow.
      drop = is_sprite(p) && (in_hud(2, p) || (n == 4 && in_hud(3, p)));
    }
    if (drop && !prev && next == kEndMark) drop = false;  // a list's only packet stays
    if (drop) {
      // prev stays where it is after a drop, so several dropped packets in a row are bridged by
      // one link. Before the first kept packet the head moves on instead, and hud_list() hands the
      // new head to the game.
      if (prev)
        set_link(prev, next);
      else
        w.head = addr_of(next);
    } else {
      prev = p;
      w.last = p;
      if (searching && work && (w.clip = clip_pair(p)) != 0) searching = false;
    }
    if (next == kEndMark) break;
    if (!drop && ((next & 3) || !in_record(b, addr_of(next)))) {
      // The last packet is the one whose link leaves the record.
      if (searching && !(next & 3) && in_extra(addr_of(next))) w.clip_from = addr_of(next);
      break;
    }
    p = addr_of(next);
  }
  return w;
}

void patch_clip_at(uint32_t at, uint32_t b, uint32_t v) {
  // Gives the view's quadrant in video memory, both corners inclusive. View 3 in the second buffer
  // gets x 160..319 and y 120 + 240 = 360 up to 360 + 119 = 479.
  const uint32_t g = v < 2 ? 0 : 120, y = y_offset(b);
  const uint32_t x0 = v & 1 ? 160 : 0, x1 = v & 1 ? 319 : 159;
  ww(at, 0xe3000000u | ((g + y) << 10) | x0);
  ww(at + 4, 0xe4000000u | ((g + 119 + y) << 10) | x1);
}

void hud_list(CPUState* cpu, int n) {
  const uint32_t b = cur_buffer();
  // With four seats view 3's range is taken 0x80 bytes further, so that the packets written right
  // after it closed count as its own. It has to happen before the walk, which uses the range to
  // copy and unlink.
  if (n == 4 && F.hud_start[3] <= F.hud_end[3] && in_record(b, F.hud_end[3] + 0x80, 0)) F.hud_end[3] += 0x80;
  const HudWalk w = walk_hud_list(cpu->gpr[4], b, n);
  const uint32_t list = w.head;
  if (n >= 3) cpu->gpr[4] = list;
  if (seats_ok(n)) {
    // The labels join the copy chain, so they must be placed before the overlay or the splice
    // below links that chain into the list.
    place_labels(b, n);
    if (known_buffer(b)) {
      if (w.clip)
        patch_clip_at(w.clip, b, 1);
      else if (w.clip_from)
        kx_link_patch_first_clip(w.clip_from, 1);
    }
  }
  const bool paused = rb(kInhibit) != 0;
  if (paused || n == 2) {
    if (w.last) {
      const uint32_t o = kx_link_build_hud_overlay(link_of(rw(w.last)), 1, paused ? 136 : 120, !paused);
      if (o) set_link(w.last, o);
    }
  } else if (n >= 3) {
    splice_tables(w.last, b, n);
  }
  // From here to the next view loop start, the pass point and the list fix-ups do nothing.
  F.views_frame = 0;
}

// ---- the body ----------------------------------------------------------------------------------------
int body(CPUState* cpu, uint32_t a) {
  const uint32_t a0 = cpu->gpr[4], a1 = cpu->gpr[5], ra = cpu->gpr[31];
  const int n = seats();
  const bool probing = probe();
  const bool can = seats_ok(n) || probing;
  const uint32_t state = rh(KX_LINK_STATE);
  if (probing && ((a == 0x8009b088 && ra == 0x8002f8a0) || (a >= 0x80114ab8 && rw(KX_LINK_OVERLAY) == 9)))
    probe_line(a, cpu);
  if (can && state == 0) {
    if (a == 0x8003535c) {
      cpu->gpr[2] = 1;
      return 1;
    }
    if (a == 0x8009b088 && ra == 0x8002f8a0 && a0 == 0 && a1 == 0) {
      cpu->gpr[2] = 0x100;
      return 1;
    }
  }
  if (can && state == 4) {
    if (a == 0x8009b088 && a0 == 0 && a1 == 0) {
      cpu->gpr[2] = 0x100;
      return 1;
    }
    // Fills the seats in for the game's setup: seats below n are marked present, the others
    // absent, and the step is moved from 3 to 2. The step test makes this happen once for each
    // time the game reaches step 3.
    if (a == 0x80035ea0 && rw(KX_LINK_OVERLAY) == 9 && rh(KX_LINK_SETUP_STEP) == 3) {
      for (int i = 0; i < 4; ++i) wb(KX_LINK_PRESENT + uint32_t(i), i < n ? 1 : 0);
      wh(KX_LINK_SETUP_STEP, 2);
    }
  }
  // Everything below relies on the overlay being loaded. A viewport patched earlier is still put
  // back at the loop's restore point, or its values would stay in the game's tables.
  if (!kx_link_ready()) {
    if (a == 0x80116024 && F.patched) kx_link_restore_viewport();
    return 0;
  }
  switch (a) {
    // Answered for these two call sites alone, told by the return address. Other callers get the
    // real function.
    case 0x80097060:
      if (a0 == 0 && (ra == 0x80114be8 || ra == 0x80114bf4)) {
        cpu->gpr[2] = 1;
        return 1;
      }
      return 0;
    case 0x800970a0:
      if (a0 == 0 && (ra == 0x80114bb0 || ra == 0x80114bbc)) {
        cpu->gpr[2] = 1;
        return 1;
      }
      return 0;
    case 0x80115520:
    case 0x801155c4:
      return 1;
    case 0x80114ab8:
      for (uint32_t w : {0x80119008u, 0x8011900cu, 0x800f2c58u, 0x800f2c5cu}) ww(w, 0);
      return 1;
    case 0x80114c28:
      link_reset();
      return 1;
    case 0x80115198:
      return pad_exchange();
    case 0x80115310: {
      if (!probing) return 1;
      uint32_t w[4];
      if (kx_link_parse_probe_commands(std::getenv("PSX_KX_LINK_PROBE_COMMANDS"), w) == 4) return 1;
      ww(0x800acda8, rw(0x800f3ca0));
      ww(0x800acdac, rw(0x800f3ca4));
      return 1;
    }
    default:
      break;
  }
  // The view loop and its drawing functions.
  const uint32_t s1 = cpu->gpr[17];
  switch (a) {
    case 0x80115770:
      // Corrects a count of 4 players when the seat after the last one is not present: with three
      // seats and entry 3 clear, the count becomes 3.
      if (n < 4 && rsh(KX_LINK_PLAYERS) == 4 && n >= 0 && rb(KX_LINK_PRESENT + uint32_t(n)) == 0)
        wh(KX_LINK_PLAYERS, uint32_t(n));
      if (seats_ok(n)) view_loop_start(n);
      return 0;
    case 0x80115d90:
    case 0x80115f84:
    case 0x80115fa8:
    case 0x80116024:
      view_trace(a, cpu);
      break;
    default:
      break;
  }
  if (!seats_ok(n)) return 0;
  switch (a) {
    case 0x80115fa8:
      if (s1 >= 1 && s1 <= 3) F.draw_view = s1;
      // View 2 has drawn by now, so its environment packet is taken out of the game's table before
      // view 3 puts its own there. The last view's packet is taken out later, at the first list.
      if (s1 == 3) kx_link_extract_view_env(2);
      // The game's loop has cameras for two views. For the others the car, angle and position
      // registers are pointed at the plugin's blocks before the loop uses them.
      if ((s1 == 2 || s1 == 3) && int(s1) < n && s_blocks.extra_view_cameras) {
        const uint32_t car = car_record(s1);
        if (car) cpu->gpr[19] = car;
        cpu->gpr[22] = angle_block(s1);
        cpu->gpr[23] = position_block(s1);
      }
      kx_link_prepare_viewport(n, s1);
      return 0;
    case 0x80115f84:
      if (n == 2) wh(kHudLayout, 2);
      kx_link_prepare_viewport(n, 0);
      return 0;
    case 0x80116024:
      if (F.patched) kx_link_restore_viewport();
      if (s1 == 2 || s1 == 3) {
        // From here on views 2 and 3 link their packets into their own table, so they do not mix
        // with views 0 and 1.
        const uint32_t t = extra_table(s1, cur_buffer());
        if (t) ww(kScratchOt, t);
      }
      return 0;
    case 0x80021614:
      // The called function knows views 0 and 1, so view 2 draws as 0 and view 3 as 1. The copies
      // made from the HUD list are moved to the right quadrant later.
      if (ra == 0x80115f18 && (a1 == 2 || a1 == 3)) cpu->gpr[5] = a1 & 1;
      break;
    case 0x80021960:
      if (ra == 0x80115f24 && (a1 == 2 || a1 == 3)) cpu->gpr[5] = a1 & 1;
      break;
    case 0x8006f00c:
      if (F.draw_view == 2 || F.draw_view == 3) cpu->gpr[4] = a0 & 1;
      return 0;
    case 0x80021a20:
      return ra == 0x80115f30 && a1 > 1 ? 1 : 0;
    case 0x80021ba4:
      return ra == 0x80115f48 && a0 > 2 ? 1 : 0;
    case 0x80093520:
      if (F.views_frame && ra == 0x8001e808) {
        // No view is being drawn any more, which ends the argument change made for views 2 and 3.
        F.draw_view = 4;
        kx_link_place_retail_hud(a0);
        kx_link_patch_first_clip(a0, 0);
        if (n >= 3) kx_link_extract_view_env(uint32_t(n - 1));
      } else if (F.views_frame && ra == 0x8001e828) {
        hud_list(cpu, n);
      }
      return 0;
    default:
      break;
  }
  if (n == 2) {
    if (a == 0x801157ec) {
      ww(cpu->gpr[29] + 0x28, 2);
      ww(cpu->gpr[29] + 0x2c, cur_buffer() + 0xb70);
      wh(0x1f80005e, 1);
    } else if (a == 0x8002094c && ra == 0x8003d330 && a0 == 4) {
      wh(kHudLayout, 4);
    } else if (a == 0x80021134 && ra == 0x80115f7c) {
      wh(kHudLayout, 4);
    } else if (a == 0x8007807c && ra == 0x8003d3ac) {
      wh(kHudLayout, 2);
    }
  }
  const uint32_t p = rw(kScratchHeap);
  // A HUD's packets are whatever is written between two calls, so the write pointer marks the
  // bounds. Opening view 1 while view 0 is open closes view 0 at the same address, and the ranges
  // meet without overlap.
  if (a == 0x80021774 && cpu->gpr[5] < 4) {
    if (F.hud_open < 4) F.hud_end[F.hud_open] = p;
    F.hud_open = cpu->gpr[5];
    F.hud_start[F.hud_open] = p;
  } else if (a == 0x80021134) {
    if (F.hud_open < 4) F.hud_end[F.hud_open] = p;
    F.hud_open = 4;
  }
  return 0;
}

// ---- the own view ---------------------------------------------------------------------------------
struct LocalView {
  // The buffer to draw into is kept both as its guest address and as its number.
  uint32_t seat, base, index;
};

// One run of guest calls. A call that comes back with another stack pointer sets failed for good,
// and the calls after it are skipped, so the drawing code can make its calls in a row and test the
// result at a few points.
struct Call {
  CPUState* cpu;
  uint32_t sp;
  bool failed;
};
bool call(Call& c, uint32_t fn, uint32_t a0 = 0, uint32_t a1 = 0) {
  if (c.failed) return false;
  c.cpu->gpr[29] = c.sp;
  c.cpu->gpr[4] = a0;
  c.cpu->gpr[5] = a1;
  c.cpu->gpr[31] = kPassRa;
  psx_dispatch_call(c.cpu, fn, kPassRa);
  if (c.cpu->gpr[29] != c.sp) c.failed = true;
  return !c.failed;
}

// Draws one seat's view over the full screen by running the game's own routines in order. An alpha
// of 0 is the frame itself; any other is an extra frame, whose camera is already in the scratchpad
// and has to be saved before the calls overwrite it. Guest memory is left changed, and restoring
// it is the caller's part.
int draw_local_view(CPUState* cpu, void* user, uint32_t alpha) {
  const auto* v = static_cast<const LocalView*>(user);
  const uint32_t seat = v->seat, b = v->base;
  uint32_t saved_cam[6] = {};
  if (alpha) {
    for (uint32_t i = 0; i < 3; ++i) saved_cam[i] = rw(0x1f800008 + 4 * i);
    for (uint32_t i = 0; i < 3; ++i) saved_cam[3 + i] = rw(0x1f800018 + 4 * i);
  }
  const uint32_t angles = angle_block(seat), position = position_block(seat);
  const uint32_t car = car_record(seat);
  if (!angles || !position || !car) return 0;
  const uint32_t sp0 = cpu->gpr[29];
  // Starts 256 bytes below the interrupted code's stack, aligned to 8, so that its frame is not
  // overwritten.
  Call c{cpu, (sp0 - 256) & ~7u, false};
  // Points the game at the other buffer before anything is drawn: first table at 0x70, second at
  // 0xb70, packets from 0x1670. Both tables are cleared next, as the routines link into them.
  ww(kCurBuffer, b);
  ww(kBufferIndex, v->index);
  ww(kScratchOt, b + 0x70);
  ww(kScratchHeap, b + 0x1670);
  call(c, 0x80093418, b + 0x70, kOtEntries);
  call(c, 0x80093418, b + 0xb70, kOtEntries);
  const uint32_t layout = rh(kHudLayout);
  call(c, 0x8002094c, 4);
  wh(kHudLayout, 2);
  wh(0x1f80005e, 0);
  call(c, 0x80021014, 4);
  // The drawing routines read the player's car from record 0, so the seat's record is swapped with
  // it. A swap, rather than a copy, keeps the other car in the race picture. The two halfwords
  // after it are per seat as well and must follow.
  if (seat != 0) {
    for (uint32_t i = 0; i < kCarBytes; i += 4) {
      const uint32_t x = rw(kCarRecord0 + i), y = rw(car + i);
      ww(kCarRecord0 + i, y);
      ww(car + i, x);
    }
    const uint32_t h0 = rh(0x800f4e20), hs = rh(0x800f4e20 + 2 * seat);
    wh(0x800f4e20, hs);
    wh(0x800f4e20 + 2 * seat, h0);
  }
  const uint32_t phase = rw(kPhase);
  const uint32_t frame = rw(kFrameCount);
  if (phase <= 3) {
    call(c, 0x80034444, b + 0x70, frame);
    if (phase >= 1) {
      call(c, 0x800212e0, uint32_t(rsh(0x800f4e20)));
      call(c, 0x80021ddc, 0);
      call(c, 0x80021c38, 0, uint32_t(rsh(0x800ac35a)));
      call(c, 0x80022048, b + 0x70);
      call(c, 0x80021614, uint32_t(int32_t(rsh(0x800ac288) * 160 / 1168)));
      call(c, 0x80021960, uint32_t(rsh(0x800ac32a)));
      wh(kHudLayout, layout);
      call(c, 0x80021a20, uint32_t(rsh(0x800ac29e)));
      wh(kHudLayout, 2);
      call(c, 0x8002c194, rw(0x800ac75c));
      call(c, 0x80021ba4, 1);
      call(c, 0x80021134, 0);
      call(c, 0x80020a98, 3);
    }
  }
  if (rsh(0x800ac298) != -1) {
    for (uint32_t i = 0; i < 3; ++i) ww(0x1f800018 + 4 * i, rw(angles + 4 * i));
    for (uint32_t i = 0; i < 3; ++i) ww(0x1f800008 + 4 * i, rw(position + 4 * i));
    call(c, 0x8006f2b0, 0);
    if (!alpha) {
      if (phase != 0 || frame > 89)
        call(c, 0x800340ec, kCarRecord0);
      else
        call(c, 0x80033974, kCarRecord0);
      kx_interp_local_camera();
    } else {
      // The call above needed the seat's real camera, but an extra frame must show the one between
      // two frames. The saved words therefore go back before the scene is drawn.
      for (uint32_t i = 0; i < 3; ++i) ww(0x1f800008 + 4 * i, saved_cam[i]);
      for (uint32_t i = 0; i < 3; ++i) ww(0x1f800018 + 4 * i, saved_cam[3 + i]);
    }
    call(c, 0x8006e4d0, 0);
    call(c, 0x8002e554, ((uint32_t(rsh(KX_LINK_PAD_SELECT)) ^ 1) * 2 + 2));
    if (rsh(0x800ac29a) != 0 && rb(kInhibit) == 0) call(c, 0x8002258c, 0);
    call(c, 0x8006f00c, seat & 1);
    call(c, 0x800738c4, 0);
    call(c, 0x80074ad8, 0);
    call(c, 0x800374f8, 1);
    // The mirror routine moves this word on each run. Every drawing starts from the same kept
    // value, and just the one with alpha 0 hands its result on, so extra frames do not speed the
    // slide up.
    ww(kMirrorSlide, s_mirror_slide);
    call(c, 0x80070a58, rw(0x800ac068));
    if (!alpha) s_mirror_next = rw(kMirrorSlide);
    if (c.failed) {
      ww(kMirrorSlide, s_mirror_slide);
      if (!alpha) s_mirror_next = rw(kMirrorSlide);
      cpu->gpr[29] = sp0;
      return 0;
    }
  }
  call(c, 0x80093590, b);
  // Lists are drawn from the top entry: 0x70 + 703 * 4 = 0xb6c, and 0x1600 + 0x6c = 0x166c for the
  // second table.
  call(c, 0x80093520, b + 0xb6c);
  if (rw(0x800acdb0) != 0) call(c, 0x80093520, b + 0x166c);
  cpu->gpr[29] = sp0;
  return c.failed ? 0 : 1;
}

void present_quadrant() {
  const int n = seats();
  const int s = s_ops->local_seat ? s_ops->local_seat() : -1;
  if (s < 0 || s >= n || rb(kInhibit) != 0 || !s_ops->present_local_view) return;
  ++s_counters.quadrants;
  // The fallback shows the seat's part of the shared picture: seat 3 gets the 160 by 120 area at
  // (160, 120).
  s_ops->present_local_view(s & 1 ? 160 : 0, s >= 2 ? 120 : 0, 160, 120);
}

}  // namespace

// ---- public ----------------------------------------------------------------------------------------

void kx_link_set_net_ops_for_tests(const KXLinkNetOps* ops) { s_ops = ops ? ops : &kRealOps; }
const KXLinkBlocks* kx_link_blocks() { return &s_blocks; }
const KXLinkCounters* kx_link_counters() { return &s_counters; }

void kx_link_reset_host_state_for_tests() {
  s_in_local_view = 0;
  s_counters = {};
  s_mirror_tick = ~0u;
  s_mirror_slide = s_mirror_next = 0;
  s_frame_delay = s_view_delay = ~0u;
  s_trace_lines = s_probe_lines = s_clear_lines = 0;
  s_probe = s_trace = -1;
  F = {};
  F.hud_open = 4;
}

// Returns how many words were read: \"1,2\" gives 2 and \"1,2,3,4\" gives 4. Spaces, signs and
// values above 32 bits end the parse, and callers use the words just when the result is 4.
int kx_link_parse_probe_commands(const char* text, uint32_t words[4]) {
  if (!text) return 0;
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    char* end = nullptr;
    if (!std::isxdigit(static_cast<unsigned char>(*p))) return i;
    const unsigned long long v = std::strtoull(p, &end, 16);
    if (end == p || v > 0xffffffffull) return i;
    words[i] = uint32_t(v);
    p = end;
    if (i < 3) {
      if (*p != ',') return i + 1;
      ++p;
    } else if (*p != 0) {
      return 3;  // text after the fourth word: not a list
    }
  }
  return 4;
}

bool kx_link_ready() {
  guest_enter();
  const int n = seats();
  return (seats_ok(n) || probe()) && rh(KX_LINK_STATE) == 4 && rw(KX_LINK_OVERLAY) == 9 &&
         rw(kOverlayWord1) == kOverlayCode1 && rw(kOverlayWord2) == kOverlayCode2;
}

void kx_link_restore_viewport() {
  guest_enter();
  if (!F.patched) return;
  const uint32_t e = F.patched;
  for (uint32_t f = 0; f < 10; ++f) wh(field_address(f, e), (F.saved_viewport[f / 2] >> (16 * (f & 1))) & 0xffff);
  ww(kProjection + 4 * e, F.saved_projection);
  F.patched = 0;
}

void kx_link_prepare_viewport(int n, uint32_t v) {
  guest_enter();
  if (!seats_ok(n) || v >= uint32_t(n)) return;
  // Must come before the save below. Otherwise a viewport still patched would be saved as if it
  // were the game's own.
  kx_link_restore_viewport();
  const uint32_t e = v + 2;
  for (uint32_t i = 0; i < 5; ++i)
    F.saved_viewport[i] = rh(field_address(2 * i, e)) | (rh(field_address(2 * i + 1, e)) << 16);
  F.saved_projection = rw(kProjection + 4 * e);
  const uint32_t g = v < 2 ? 0 : 120;
  const bool odd = v & 1;
  // For view 3 this gives centre (240, 180), left and top (160, 120), right and bottom (320, 240),
  // then the origin again and the size 160 by 120.
  const uint32_t vals[10] = {odd ? 240u : 80u, g + 60, odd ? 160u : 0u, g, odd ? 320u : 160u, g + 120,
                             odd ? 160u : 0u,  g,      160,              120};
  for (uint32_t f = 0; f < 10; ++f) wh(field_address(f, e), vals[f]);
  ww(kProjection + 4 * e, 145);
  F.patched = e;
}

void kx_link_extract_view_env(uint32_t v) {
  guest_enter();
  const uint32_t b = cur_buffer();
  const uint32_t t = extra_table(v, b);
  if (!t || (v != 2 && v != 3)) return;
  // These are the top entries of the buffer's two tables, where the drawing of each list begins.
  const uint32_t l = v == 2 ? b + 0xb6c : b + 0x166c;
  const uint32_t ltag = rw(l), pl = link_of(ltag);
  // Entry 0 still holding the end mark shows that no packet was moved yet, so a second call in the
  // same frame changes nothing.
  if ((pl & 3) || !in_primitives(b, addr_of(pl)) || rw(t) != kEndMark) return;
  const uint32_t p = addr_of(pl);
  const uint32_t ptag = rw(p);
  // The packet must have a valid successor in the buffer, as the table entry is about to link to
  // it directly.
  if (link_of(ptag) == pl || link_of(ptag) == kEndMark || !in_record(b, addr_of(link_of(ptag)))) return;
  set_link(l, link_of(ptag));
  set_link(t, pl);
}

uint32_t kx_link_build_hud_overlay(uint32_t link, int dim, uint32_t top, int copies) {
  guest_enter();
  const uint32_t b = cur_buffer();
  const bool use_copies = copies && F.copy_head && F.copy_tail;
  // A result of 0 means that nothing was built, and the caller then leaves its list as it is.
  if (!use_copies && !dim) return 0;
  const uint32_t need = 24 + (dim ? 16u : 0u);
  const uint32_t start = room(b, need);
  if (!start) return 0;
  const uint32_t y = y_offset(b);
  uint32_t p = start;
  if (dim) {
    // A fill command takes absolute video memory coordinates and ignores clip and offset, hence
    // the added buffer line. With top = 136 it blanks 240 - 136 = 104 lines.
    ww(p, (3u << 24) | ((p + 16) & 0xffffff));
    ww(p + 4, 0x02000000);
    ww(p + 8, ((top + y) << 16) | 0);
    ww(p + 12, ((240 - top) << 16) | 320);
    p += 16;
  }
  // Worked out in advance, because the last copy has to link to this packet before it is written.
  const uint32_t mode = p + (use_copies ? 16u : 0u);
  if (use_copies) {
    // Opens the clip and the offset to the whole screen, as the copies lie in quadrants that the
    // last view's clip would cut off.
    ww(p, (3u << 24) | (F.copy_head & 0xffffff));
    ww(p + 4, 0xe3000000u | (y << 10));
    ww(p + 8, 0xe4000000u | ((239 + y) << 10) | 319);
    ww(p + 12, 0xe5000000u | (y << 11));
    set_link(F.copy_tail, mode);
  }
  ww(mode, (1u << 24) | (link & 0xffffff));
  ww(mode + 4, 0xe1000205);
  // The write pointer moves once everything is in place. The chain then runs from the blanking, if
  // any, through the copies and the mode packet to the given link.
  ww(kScratchHeap, mode + 8);
  return start;
}

void kx_link_place_retail_hud(uint32_t list) {
  guest_enter();
  const uint32_t b = cur_buffer();
  const int owner = retail_owner();
  uint32_t p = list;
  for (uint32_t count = 0; count < kMaxPackets; ++count) {
    if ((p & 3) || !in_record(b, p)) break;
    uint32_t tag = rw(p);
    step_empty_run(b, p, tag, count);
    if (len_of(tag) == 4) place_retail_packet(p, owner);
    const uint32_t next = link_of(tag);
    if (next == kEndMark) break;
    p = addr_of(next);
  }
}

void kx_link_patch_first_clip(uint32_t list, uint32_t v) {
  guest_enter();
  const uint32_t b = cur_buffer();
  if (!known_buffer(b)) return;
  uint32_t p = list;
  for (uint32_t count = 0; count < kMaxPackets; ++count) {
    if (p & 3) return;
    const bool extra = in_extra(p);
    if (!extra && !in_record(b, p)) return;
    // Entries of the extra tables are single link words, so the word after one is another entry
    // and not a command. They are followed but not searched.
    if (!extra) {
      if (const uint32_t at = clip_pair(p)) {
        patch_clip_at(at, b, v);
        return;
      }
    }
    const uint32_t next = link_of(rw(p));
    if (next == kEndMark) return;
    p = addr_of(next);
  }
}

void kx_link_local_view(CPUState* cpu) {
  guest_enter();
  sleep_delay(&s_frame_delay, "PSX_KX_LINK_TEST_FRAME_COST_MS");
  const int n = seats();
  const int seat = s_ops->local_seat ? s_ops->local_seat() : -1;
  if (!seats_ok(n) || seat < 0 || seat >= n || rb(kInhibit) != 0) return;
  // The stamp's parity picks the buffer: odd draws into the first, even into the second.
  const bool odd = rw(kBufferStamp) & 1;
  LocalView view{uint32_t(seat), odd ? KX_LINK_BUFFER0 : KX_LINK_BUFFER1, odd ? 0u : 1u};
  const uint32_t status = psx_mod_render_local_view_status();
  if (status == 4) return;
  if (status != 0 || rw(kPhase) > 3 || std::getenv("PSX_KX_LINK_QUADRANT_VIEW")) {
    present_quadrant();
    return;
  }
  const uint32_t frame = rw(kFrameCount);
  // Takes the game's slide at the first frame, or when the frame count has gone back, as in a new
  // race. Otherwise the own view goes on from its kept value.
  if (s_mirror_tick == ~0u || frame < s_mirror_tick) s_mirror_slide = rw(kMirrorSlide);
  s_mirror_tick = frame;
  // If the drawing does not reach the mirror step, the slide stays as it was.
  s_mirror_next = s_mirror_slide;
  s_in_local_view = 1;
  sleep_delay(&s_view_delay, "PSX_KX_LINK_TEST_VIEW_COST_MS");
  PSXModRenderPass pass{16, 0, 0, uint16_t(view.index ? 240 : 0), 320, 240};
  kx_interp_local_begin(cpu, uint32_t(seat));
  const int ok = psx_mod_render_local_view(cpu, &pass, draw_local_view, &view);
  // Called for a failed pass too, with the result handed over, so each begin has its end.
  kx_interp_local_end(cpu, &pass, draw_local_view, &view, ok);
  s_in_local_view = 0;
  if (ok) {
    ++s_counters.local_ok;
    // The slide moves on after a successful pass alone; a failed one leaves it for the next try.
    s_mirror_slide = s_mirror_next;
    return;
  }
  ++s_counters.local_failed;
  if (s_counters.refused_lines < 4) {
    ++s_counters.refused_lines;
    std::fprintf(stderr, "kx link: own view refused or rolled back (status %u); showing this seat's quadrant\n",
                 psx_mod_render_local_view_status());
  }
  present_quadrant();
}

// Runs the same drawing without a render pass, so its changes to guest memory remain. The mirror's
// next value is put back afterwards, as this drawing must not count as a frame.
int kx_link_draw_own_view_unpassed(CPUState* cpu) {
  guest_enter();
  const int n = seats();
  const int seat = s_ops->local_seat ? s_ops->local_seat() : -1;
  if (!cpu || !seats_ok(n) || seat < 0 || seat >= n) return 0;
  const bool odd = rw(kBufferStamp) & 1;
  LocalView view{uint32_t(seat), odd ? KX_LINK_BUFFER0 : KX_LINK_BUFFER1, odd ? 0u : 1u};
  const uint32_t next = s_mirror_next;
  s_in_local_view = 1;
  const int ok = draw_local_view(cpu, &view, 0);
  s_in_local_view = 0;
  s_mirror_next = next;
  return ok;
}

int kx_link_serial_filter(CPUState* cpu, uint32_t pc) {
  // Must return before load_state(): the own view runs inside an outer filter call, whose F holds
  // changes not written back yet.
  if (s_in_local_view || !cpu) return 0;
  guest_enter();
  load_state();
  const uint32_t a = norm(pc);
  int result = 0;
  if (a == kPassPoint) {
    // The vsync wait has other callers, so the return address picks the one in the main loop.
    // views_frame limits this to frames in which the view loop ran.
    if (cpu->gpr[31] == kPassPointRa && kx_link_ready() && F.views_frame) kx_link_local_view(cpu);
  } else {
    result = body(cpu, a);
  }
  store_state();
  return result;
}

void kx_link_netplay_register() {
  s_blocks = {};
  s_probe = s_trace = -1;
  s_blocks.brake_ramps = psx_mod_alloc_guest_memory(4, 4);
  s_blocks.extra_view_cameras = psx_mod_alloc_guest_memory(64, 4);
  // The graphics hardware's list walk has to reach these tables, so they come from GPU-DMA memory
  // and not from the plain mod arena.
  s_blocks.extra_ot = psx_mod_alloc_gpu_dma_memory(0x2c08, 4);
  s_blocks.frame_state = psx_mod_alloc_guest_memory(80, 4);
  for (uint32_t a : kFilterAddresses)
    s_blocks.filters += psx_game_register_netplay_function_filter(a, kx_link_serial_filter) ? 1 : 0;
  F = {};
  // F = {} alone would mean that view 0's HUD is open; 4 stands for none.
  F.hud_open = 4;
}

// Runs when the program is loaded, before main(), so the filters are registered without a call
// from elsewhere.
extern "C" __attribute__((constructor)) void kx_link_netplay_register_at_start() { kx_link_netplay_register(); }
