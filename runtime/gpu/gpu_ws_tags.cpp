// Widescreen primitive tagging: per-frame tags on GP0 packets, so the draw
// path can tell HUD, world, background and screen-effect primitives apart.
//
// Nine fixed tables with open addressing (home slot (key >> 2) modulo the
// size, a window of 4 or 8 slots probed, wrapping). Screen tags and roles
// are keyed by the packet key (the packet's link word), the others by the
// command key (its first command word); keys come from psx_gpu_packet_key.
// Every tag carries the tag frame it was written in (ws_frame) and is fresh
// for that frame and the two after it; nothing removes tags, a full window
// overwrites its oldest slot. Tags that must match the packet's contents
// carry a 64-bit hash of its command words, read from guest memory at
// tagging time and compared with the words GP0 collected at draw time.
//
// Also the background classifier the renderers ask while they draw (tags,
// the debug gate, world roles and the frame's background phase: everything
// drawn before its first shaded polygon). Main thread; no locks; lookups
// hash only after a key matched.
#include <cmath>
#include <cstring>

#include "diag/diag_ring.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/gpu/gpu_ws_internal.h"

namespace {

struct WsRoleSlot {
  uint32_t key, stamp;
  int8_t hud;  // -1 left, 0 none, +1 right
  uint8_t world;
};

struct WsTagSlot {
  uint32_t key, stamp;
  int8_t anchor;
  uint8_t used;
  uint32_t count;
  uint64_t hash;
};

struct WsRadialMaskTag {
  uint32_t key, stamp;
  int8_t anchor;
  uint8_t used;
  uint32_t count;
  uint64_t hash;
  float scale;
};

struct WsRectTag {
  uint32_t key, stamp;
  int32_t param;  // repeat width, or 1 for feedback rectangles
  uint8_t used;
  uint32_t count;
  uint64_t hash;
};

enum : uint32_t { kSlots = 4096, kRectSlots = 256 };

WsScreenTag ws_tags[kSlots];
WsRoleSlot ws_primitive_roles[kSlots];
WsTagSlot ws_hud_anchor_tags[kSlots];
WsTagSlot ws_background_tags[kSlots];
WsTagSlot ws_reveal_clear_tags[kSlots];
WsTagSlot ws_screen_mask_tags[kSlots];
WsRadialMaskTag ws_radial_screen_mask_tags[kSlots];
WsRectTag ws_repeat_rect_tags[kRectSlots];
WsRectTag ws_feedback_rect_tags[kRectSlots];

// Tables that took a tag since the last reset. Nothing else removes tags,
// so a lookup in a table that never took one cannot find any; most games
// tag a few kinds or none, and every primitive asks about most of them.
enum WsTable : int {
  kScreenTags, kRoles, kHudAnchors, kBackgrounds, kRevealClears, kScreenMasks, kRadialMasks, kRepeatRects,
  kFeedbackRects, kTableCount
};
}  // namespace
uint8_t ws_tag_tables_in_use[16];
uint32_t ws_bg_phase_frame = 0;
int32_t ws_bg_phase_over = 0;
namespace {
static_assert(kTableCount <= 16);
static_assert(kScreenTags == WS_TAG_SCREEN && kRoles == WS_TAG_ROLES && kHudAnchors == WS_TAG_HUD_ANCHORS);

WsTagStats ws_hud_tag_stats, ws_background_tag_stats;
int32_t ws_background_tags_used = 0;
uint32_t ws_background_tag_frame = 0;
uint32_t bdg_src_frame = 0;
uint32_t s_dbg_match_n = 0, s_dbg_match_tagged = 0;

// Whether a slot holds a tag: a key for screen tags and roles, the used
// flag for the others (their key may be 0).
inline bool slot_free(const WsScreenTag& s) { return s.key == 0; }
inline bool slot_free(const WsRoleSlot& s) { return s.key == 0; }
template <class T>
inline bool slot_free(const T& s) {
  return s.used == 0;
}

inline uint32_t age(uint32_t stamp) { return ws_frame() - stamp; }
// Written this frame or in the two before it; a stamp from a later frame is
// stale too (the difference wraps).
inline bool fresh(uint32_t stamp) { return age(stamp) <= 2; }

inline uint32_t home_slot(uint32_t key, uint32_t size) { return (key >> 2) % size; }

// The slot a tag for `key` goes into: the first of the window that is free
// or holds the key, else the last one at least 3 frames old, else the home.
template <class T, uint32_t N>
T& slot_for_store(T (&table)[N], uint32_t window, uint32_t key) {
  const uint32_t home = home_slot(key, N);
  for (uint32_t i = 0; i < window; ++i) {
    T& s = table[(home + i) % N];
    if (slot_free(s) || s.key == key) return s;
  }
  T* victim = nullptr;
  for (uint32_t i = 0; i < window; ++i) {
    T& s = table[(home + i) % N];
    if (age(s.stamp) >= 3) victim = &s;
  }
  return victim ? *victim : table[home];
}

// The first slot of the window that holds `key` (lookups do not stop at a
// free slot).
template <class T, uint32_t N>
const T* slot_for_key(const T (&table)[N], uint32_t window, uint32_t key) {
  const uint32_t home = home_slot(key, N);
  for (uint32_t i = 0; i < window; ++i) {
    const T& s = table[(home + i) % N];
    if (!slot_free(s) && s.key == key) return &s;
  }
  return nullptr;
}

uint64_t content_hash(const uint32_t* words, uint32_t n) {
  constexpr uint64_t kPrime = 0x100000001B3ull;
  uint64_t h = 0x14650FB0739D0383ull;
  for (uint32_t i = 0; i < n; ++i)
    for (int b = 0; b < 4; ++b) h = (h ^ ((words[i] >> (8 * b)) & 0xFF)) * kPrime;
  return (h ^ n) * kPrime;
}

// The words GP0 collected for the command being executed.
inline uint32_t collected_count() { return uint32_t(g_gp0.words_needed); }
inline uint64_t collected_hash() { return content_hash(g_gp0.cmd_buf, collected_count()); }
inline bool have_source() { return g_gp0.cmd_source_addr != GPU_NO_SOURCE; }
inline uint32_t command_key() { return psx_gpu_packet_key(g_gp0.cmd_source_addr); }
inline uint32_t packet_key_of_command() { return psx_gpu_packet_key(g_gp0.cmd_source_addr - 4u); }

template <class T>
bool matches_command(const T& s) {
  return s.count == collected_count() && s.hash == collected_hash();
}

// A run of guest words that lies past the end of RAM must be in the used
// part of the GPU-DMA arena.
bool readable(uint32_t address, uint32_t bytes) {
  const uint64_t phys = address & 0x1FFFFFFFu;
  return phys + bytes <= g_psx_ram_size || psx_mod_gpu_dma_memory_contains(address, bytes);
}

// The command words of the packet whose first command word is at
// `address`, as the game built it. Only drawing commands of 1..12 words.
bool ws_hud_command_words(uint32_t address, uint32_t* words, uint32_t* count) {
  if (!readable(address, 4)) return false;
  const uint32_t first = gpu_input_read_word(address);
  if (first <= 0x1FFFFFFFu) return false;
  const int n = gp0_command_word_count(first >> 24);
  if (n < 1 || n > 12 || !readable(address, 4u * uint32_t(n))) return false;
  words[0] = first;
  for (int i = 1; i < n; ++i) words[i] = gpu_input_read_word(address + 4u * uint32_t(i));
  *count = uint32_t(n);
  return true;
}

struct Packet {
  uint32_t words[12];
  uint32_t count;
  uint32_t opcode() const { return words[0] >> 24; }
};

// The checks every tagging operation makes: an aligned packet address that
// is not the list end, and a readable drawing command.
bool read_packet(uint32_t packet, Packet* p) {
  if ((packet & 3u) || packet == 0xFFFFFFFCu) return false;
  return ws_hud_command_words(packet + 4u, p->words, &p->count);
}

inline bool wide_mode2() { return ws_mode == WS_MODE_NATIVE_WIDE && ws_wider_than_43(); }
inline bool widening_in_force() { return wide_mode2() || ws_xnum != ws_xden; }

inline int8_t sign8(int32_t v) { return int8_t(v < 0 ? -1 : v > 0 ? 1 : 0); }

template <class T>
void store_slot_common(T& s, uint32_t key, const Packet& p) {
  s.key = key;
  s.stamp = ws_frame();
  s.used = 1;
  s.count = p.count;
  s.hash = content_hash(p.words, p.count);
}

// A tag for a table keyed by the command key, after its own checks passed.
template <class T, uint32_t N>
T* store_command_tag(WsTable which, T (&table)[N], uint32_t packet, const Packet& p) {
  ws_tag_tables_in_use[which] = 1;
  const uint32_t key = psx_gpu_packet_key(packet + 4u);
  T& s = slot_for_store(table, 8, key);
  std::memset(&s, 0, sizeof s);
  store_slot_common(s, key, p);
  return &s;
}

inline bool textured_rect_opcode(uint32_t op) { return op == 0x64 || op == 0x65; }

void store_screen_tag(uint32_t packet, const Packet& p, int32_t anchor_x, int32_t step, int32_t tile,
                      int32_t sl, int32_t sr, int32_t al, int32_t ar) {
  const uint32_t key = psx_gpu_packet_key(packet);
  ws_tag_tables_in_use[kScreenTags] = 1;
  WsScreenTag& s = slot_for_store(ws_tags, 8, key);
  s = WsScreenTag{key, ws_frame(), anchor_x, step, tile, 1, p.count, content_hash(p.words, p.count),
                  sl, sr, al, ar};
}

bool screen_tag_allowed(uint32_t packet, Packet* p) {
  return ws_mode != WS_MODE_OFF && psx_gpu_packet_key(packet) != 0 && read_packet(packet, p);
}

void store_role(uint32_t packet, bool hud, int32_t value) {
  const uint32_t key = psx_gpu_packet_key(packet);
  if (!key) return;
  ws_tag_tables_in_use[kRoles] = 1;
  WsRoleSlot& s = slot_for_store(ws_primitive_roles, 4, key);
  // A packet can be HUD and world in one frame; a role from an older frame
  // (or another packet's) goes.
  if (!(s.key == key && s.stamp == ws_frame())) s.hud = 0, s.world = 0;
  s.key = key;
  s.stamp = ws_frame();
  if (hud)
    s.hud = sign8(value);
  else
    s.world = value ? 1 : 0;
}

const WsRoleSlot* fresh_role() {
  if (!ws_tag_tables_in_use[kRoles] || !have_source()) return nullptr;
  const uint32_t key = packet_key_of_command();
  const uint32_t home = home_slot(key, kSlots);
  for (uint32_t i = 0; i < 4; ++i) {
    const WsRoleSlot& s = ws_primitive_roles[(home + i) % kSlots];
    if (s.key == key && key != 0 && fresh(s.stamp)) return &s;
  }
  return nullptr;
}

// A fresh tag of a command-keyed table whose words match the command's.
template <class T, uint32_t N>
const T* fresh_command_tag(WsTable which, const T (&table)[N]) {
  if (!ws_tag_tables_in_use[which] || !have_source()) return nullptr;
  const T* s = slot_for_key(table, 8, command_key());
  return s && fresh(s->stamp) && matches_command(*s) ? s : nullptr;
}

// Screen tags of the command: pass 1 by the packet key, pass 2 by the
// command key. Verified tags match only in pass 1, only in projection
// widening, and only while the packet is unchanged.
const WsScreenTag* screen_tag_lookup() {
  if (!ws_tag_tables_in_use[kScreenTags] || ws_mode == WS_MODE_OFF || !have_source()) return nullptr;
  const uint32_t keys[2] = {packet_key_of_command(), command_key()};
  for (int pass = 0; pass < 2; ++pass) {
    const uint32_t key = keys[pass];
    const uint32_t home = home_slot(key, kSlots);
    for (uint32_t i = 0; i < 8; ++i) {
      const WsScreenTag& s = ws_tags[(home + i) % kSlots];
      if (s.key == 0 || s.key != key || !fresh(s.stamp)) continue;
      if (!s.verify) return &s;
      if (pass == 0 && ws_mode == WS_MODE_PROJECTION && matches_command(s)) return &s;
    }
  }
  return nullptr;
}

inline bool textured_command(uint32_t op) { return (op >= 0x20 && op <= 0x3F && (op & 4)) || (op >= 0x64 && op <= 0x67); }

// The debug server's gate: 1 for a primitive that matches its mode.
int debug_gate(uint32_t op) {
  const bool tagged = ws_mode != WS_MODE_OFF && have_source() && ws_prim_tagged();
  const bool textured = textured_command(op);
  const uint32_t phys = g_gp0.cmd_source_addr & 0x1FFFFFFFu;
  bool match = false;
  switch (g_dbg_mode) {
    case 1: match = have_source() && g_dbg_lo < g_dbg_hi && phys >= uint32_t(g_dbg_lo) && phys <= uint32_t(g_dbg_hi); break;
    case 2: match = textured && (g_gp0.cmd_buf[2] >> 16) == g_dbg_clut; break;
    case 3: match = textured && ((g_gp0.cmd_buf[4] >> 16) & 0x1FF) == (g_dbg_clut & 0x1FFu); break;
    case 4: match = tagged; break;
    case 5: match = textured && !tagged; break;
    case 6: match = textured; break;
    case 7: match = true; break;
    case 8: match = !textured; break;
    default: return 0;
  }
  if (!match) return 0;
  ++s_dbg_match_n;
  if (tagged) ++s_dbg_match_tagged;
  return 1;
}

}  // namespace

int g_dbg_mode = 0, g_dbg_lo = 0, g_dbg_hi = 0;
uint16_t g_dbg_clut = 0;
uint32_t g_dbg_match_n = 0, g_dbg_match_tagged = 0;
uint32_t g_bdg_src_lo = 0, g_bdg_src_hi = 0;
uint32_t ws_last_tag_stamp = 0, ws_last_3d_stamp = 0;

// Backdrop stretching of the wide surface (the software rasteriser and the
// OpenGL renderer read these; only the debug server changes them).
int g_ws_bd_stretch_on = 1;
int g_ws_bd_phase_mode = 1, g_ws_bd_phase_thresh = 24;
int g_ws_bd_stretch_pct = 0;  // 0: as wide as the surface

int ws_tags_frame_regions(WsRegion* out) {
  int n = 0;
  auto add = [&](void* p, size_t bytes) { out[n++] = WsRegion{p, uint32_t(bytes)}; };
  add(ws_tags, sizeof ws_tags);
  add(ws_hud_anchor_tags, sizeof ws_hud_anchor_tags);
  add(ws_background_tags, sizeof ws_background_tags);
  add(ws_reveal_clear_tags, sizeof ws_reveal_clear_tags);
  add(ws_screen_mask_tags, sizeof ws_screen_mask_tags);
  add(ws_radial_screen_mask_tags, sizeof ws_radial_screen_mask_tags);
  add(ws_repeat_rect_tags, sizeof ws_repeat_rect_tags);
  add(ws_feedback_rect_tags, sizeof ws_feedback_rect_tags);
  add(ws_primitive_roles, sizeof ws_primitive_roles);
  add(&ws_background_tag_frame, sizeof ws_background_tag_frame);
  add(&ws_last_tag_stamp, sizeof ws_last_tag_stamp);
  add(&ws_background_tags_used, sizeof ws_background_tags_used);
  add(&ws_bg_phase_frame, sizeof ws_bg_phase_frame);
  add(&ws_bg_phase_over, sizeof ws_bg_phase_over);
  add(ws_tag_tables_in_use, kTableCount);  // the bytes past the tables stay 0
  return n;
}

int ws_tags_frame_region_flags(const uint8_t** out) {
  static const WsTable k_order[] = {kScreenTags,  kHudAnchors,  kBackgrounds, kRevealClears, kScreenMasks,
                                    kRadialMasks, kRepeatRects, kFeedbackRects, kRoles};
  WsRegion regions[16];
  const int n = ws_tags_frame_regions(regions);
  for (int i = 0; i < n; ++i)
    out[i] = i < int(sizeof k_order / sizeof k_order[0]) ? &ws_tag_tables_in_use[k_order[i]] : nullptr;
  return n;
}

// The tables (about 0.9 MiB) are written only for the primitives a game
// tags: a clear that writes only pages holding something leaves the rest
// unmapped from boot to boot and load to load. A table that took no tag
// since the last reset holds none and is not even read (every state load
// resets them).
void ws_tags_reset() {
  auto clear = [](WsTable t, void* table, size_t bytes) {
    if (ws_tag_tables_in_use[t]) diag_clear_sparse(table, bytes);
  };
  clear(kScreenTags, ws_tags, sizeof ws_tags);
  clear(kRoles, ws_primitive_roles, sizeof ws_primitive_roles);
  clear(kHudAnchors, ws_hud_anchor_tags, sizeof ws_hud_anchor_tags);
  clear(kBackgrounds, ws_background_tags, sizeof ws_background_tags);
  clear(kRevealClears, ws_reveal_clear_tags, sizeof ws_reveal_clear_tags);
  clear(kScreenMasks, ws_screen_mask_tags, sizeof ws_screen_mask_tags);
  clear(kRadialMasks, ws_radial_screen_mask_tags, sizeof ws_radial_screen_mask_tags);
  clear(kRepeatRects, ws_repeat_rect_tags, sizeof ws_repeat_rect_tags);
  clear(kFeedbackRects, ws_feedback_rect_tags, sizeof ws_feedback_rect_tags);
  std::memset(ws_tag_tables_in_use, 0, sizeof ws_tag_tables_in_use);
  ws_hud_tag_stats = WsTagStats{};
  ws_background_tag_stats = WsTagStats{};
  ws_background_tags_used = 0;
  const uint32_t f = ws_frame();
  ws_background_tag_frame = f - 1000;
  ws_last_tag_stamp = ws_last_3d_stamp = f - 1000;
  ws_bg_phase_frame = f - 1000;
  ws_bg_phase_over = 0;
  bdg_src_frame = f - 1000;
  g_bdg_src_lo = g_bdg_src_hi = 0;
  s_dbg_match_n = s_dbg_match_tagged = 0;
}

// ---- tagging -------------------------------------------------------------------------

void gpu_ws_tag_hud_prim(uint32_t packet, int32_t anchor) {
  WsTagStats& st = ws_hud_tag_stats;
  ++st.requests;
  Packet p;
  if (!widening_in_force() || !read_packet(packet, &p)) {
    ++st.refused;
    return;
  }
  store_command_tag(kHudAnchors, ws_hud_anchor_tags, packet, p)->anchor = sign8(anchor);
  st.last_tag_frame = ws_frame();
}

void gpu_ws_tag_background_prim(uint32_t packet) {
  WsTagStats& st = ws_background_tag_stats;
  ++st.requests;
  Packet p;
  const bool ok = wide_mode2() && read_packet(packet, &p);
  const uint32_t op = ok ? p.opcode() : 0;
  if (!ok || !((op >= 0x20 && op <= 0x3F && !(op & 2)) || textured_rect_opcode(op))) {
    ++st.refused;
    return;
  }
  store_command_tag(kBackgrounds, ws_background_tags, packet, p);
  ws_background_tags_used = 1;
  ws_background_tag_frame = ws_frame();
  st.last_tag_frame = ws_frame();
}

void gpu_ws_tag_black_reveal_rect(uint32_t packet) {
  Packet p;
  if (!wide_mode2() || !read_packet(packet, &p) || !textured_rect_opcode(p.opcode())) return;
  store_command_tag(kRevealClears, ws_reveal_clear_tags, packet, p);
}

void gpu_ws_tag_repeat_rect(uint32_t packet, int32_t repeat_width) {
  Packet p;
  if (!wide_mode2() || repeat_width < 1 || repeat_width > 4096 || !read_packet(packet, &p) ||
      !textured_rect_opcode(p.opcode()))
    return;
  const int32_t w = int32_t(p.words[3] & 0x3FF), h = int32_t((p.words[3] >> 16) & 0x1FF);
  const int32_t u = int32_t(p.words[2] & 0xFF);
  if (w < 1 || w > 256 || u + w > 256 || h < 1 || h > 511) return;
  store_command_tag(kRepeatRects, ws_repeat_rect_tags, packet, p)->param = repeat_width;
}

void gpu_ws_tag_feedback_rect(uint32_t packet) {
  Packet p;
  if (!wide_mode2() || !read_packet(packet, &p) || p.opcode() < 0x64 || p.opcode() > 0x67) return;
  store_command_tag(kFeedbackRects, ws_feedback_rect_tags, packet, p)->param = 1;
}

void gpu_ws_tag_screen_mask_quad(uint32_t packet) {
  Packet p;
  if (!wide_mode2() || !read_packet(packet, &p) || p.count != 5 || (p.words[0] & 0xFD000000u) != 0x28000000u)
    return;
  store_command_tag(kScreenMasks, ws_screen_mask_tags, packet, p);
}

void gpu_ws_tag_radial_screen_mask_quad(uint32_t packet, float scale) {
  Packet p;
  if (!wide_mode2() || !std::isfinite(scale) || !(scale >= 1.0f && scale <= 64.0f) || !read_packet(packet, &p))
    return;
  const uint32_t op = p.opcode() & 0xFD;
  if (!((p.count == 5 && op == 0x28) || (p.count == 8 && op == 0x38))) return;
  store_command_tag(kRadialMasks, ws_radial_screen_mask_tags, packet, p)->scale = scale;
}

void gpu_ws_tag_screen_prim(uint32_t packet, int32_t anchor_x) {
  Packet p;
  if (screen_tag_allowed(packet, &p)) store_screen_tag(packet, p, anchor_x, 0, 0, 0, 0, 0, 0);
}

void gpu_ws_tag_tiled_strip(uint32_t packet, int32_t anchor_x, int32_t step, int32_t tile_width) {
  if (tile_width < 1 || tile_width > 256 || step < tile_width || step > 4096) return;
  Packet p;
  if (screen_tag_allowed(packet, &p)) store_screen_tag(packet, p, anchor_x, step, tile_width, 0, 0, 0, 0);
}

void gpu_ws_tag_stretched_prim(uint32_t packet, int32_t source_left, int32_t source_right, int32_t left_anchor,
                               int32_t right_anchor) {
  if (source_left >= source_right) return;
  Packet p;
  if (screen_tag_allowed(packet, &p))
    store_screen_tag(packet, p, left_anchor, 0, 0, source_left, source_right, left_anchor, right_anchor);
}

void gpu_ws_tag_hud_primitive(uint32_t packet, int32_t anchor) { store_role(packet, true, anchor); }
void gpu_ws_tag_world_primitive(uint32_t packet, int flag) { store_role(packet, false, flag); }

void psx_ws_sprite_tag(CPUState* cpu) {
  if (!cpu || ws_mode == WS_MODE_OFF || !ws_anchor_addr) return;
  const uint32_t packet = cpu->gpr[4];
  const uint32_t key = psx_gpu_packet_key(packet);
  Packet p;
  if (!key || !read_packet(packet, &p)) return;
  const uint32_t raw = cpu->read_word ? cpu->read_word(ws_anchor_addr) : gpu_input_read_word(ws_anchor_addr);
  ws_tag_tables_in_use[kScreenTags] = 1;
  WsScreenTag& s = slot_for_store(ws_tags, 8, key);
  s = WsScreenTag{key, ws_frame(), int32_t(int16_t(raw & 0xFFFF)), 0, 0, 0, p.count, content_hash(p.words, p.count),
                  0, 0, 0, 0};
  ws_last_tag_stamp = ws_frame();
}

// ---- lookups ----------------------------------------------------------------------------

int psx_ws_prim_is_tagged() {
  return ws_cmd_cached(WS_CC_TAGGED, &g_ws_cmd.tagged, [] { return screen_tag_lookup() ? 1 : 0; });
}

int ws_tagged_anchor(int32_t* out) {
  const WsScreenTag* s = screen_tag_lookup();
  if (!s) return 0;
  if (out) *out = s->anchor_x;
  return 1;
}

const WsScreenTag* ws_screen_tag() {
  if (!ws_tag_tables_in_use[kScreenTags] || ws_mode != WS_MODE_PROJECTION || ws_xnum == ws_xden || !have_source()) return nullptr;
  if (ws_native_scene() || ws_native43()) return nullptr;
  const uint32_t key = packet_key_of_command();
  if (!key) return nullptr;
  const uint32_t home = home_slot(key, kSlots);
  for (uint32_t i = 0; i < 8; ++i) {
    const WsScreenTag& s = ws_tags[(home + i) % kSlots];
    if (s.key == key && s.verify && fresh(s.stamp) && matches_command(s)) return &s;
  }
  return nullptr;
}

int ws_tagged_world_primitive_find() {
  const WsRoleSlot* s = fresh_role();
  return s ? s->world : 0;
}

int ws_hud_role_anchor_find() {
  const WsRoleSlot* s = fresh_role();
  return s ? s->hud : 0;
}

static int explicit_hud_anchor(int32_t* out) {
  const uint32_t src = g_gp0.cmd_source_addr;
  const uint32_t n = collected_count();
  if (!ws_tag_tables_in_use[kHudAnchors] || !have_source() || n < 1 || n > 12 || (src & 3u) || !readable(src, 4u * n)) return 0;
  const WsTagSlot* s = slot_for_key(ws_hud_anchor_tags, 8, command_key());
  if (!s) return 0;
  WsTagStats& st = ws_hud_tag_stats;
  if (!fresh(s->stamp)) {
    ++st.stale;
    return 0;
  }
  if (!matches_command(*s)) {
    ++st.mismatched;
    return 0;
  }
  ++st.hits;
  st.last_hit_frame = ws_frame();
  if (out) *out = s->anchor;
  return 1;
}

int ws_explicit_hud_anchor_find(int32_t* out) {
  int32_t anchor = 0;
  const int found = ws_cmd_cached(WS_CC_HUD, &g_ws_cmd.hud_found, [&] {
    const int f = explicit_hud_anchor(&anchor);
    g_ws_cmd.hud_anchor = anchor;
    return f;
  });
  if (found && out) *out = g_ws_cmd.hud_anchor;
  return found;
}

int ws_screen_mask_tagged() { return fresh_command_tag(kScreenMasks, ws_screen_mask_tags) ? 1 : 0; }

int ws_radial_mask_scale(float* scale) {
  const WsRadialMaskTag* s = fresh_command_tag(kRadialMasks, ws_radial_screen_mask_tags);
  if (!s) return 0;
  if (scale) *scale = s->scale;
  return 1;
}

int ws_reveal_clear_tagged() { return fresh_command_tag(kRevealClears, ws_reveal_clear_tags) ? 1 : 0; }

int ws_repeat_rect_width(int32_t* width) {
  const WsRectTag* s = fresh_command_tag(kRepeatRects, ws_repeat_rect_tags);
  if (!s) return 0;
  if (width) *width = s->param;
  return 1;
}

int ws_feedback_rect_tagged() { return fresh_command_tag(kFeedbackRects, ws_feedback_rect_tags) ? 1 : 0; }

static int backdrop_answer() {
  const uint32_t op = g_gp0.cmd_buf[0] >> 24;
  const uint32_t src = g_gp0.cmd_source_addr;
  const bool source = have_source();
  // 1. Tagged background packets.
  if (ws_background_tags_used && ws_mode == WS_MODE_NATIVE_WIDE && !ws_native43() &&
      fresh(ws_background_tag_frame)) {
    const uint32_t n = collected_count();
    if (source && n >= 1 && n <= 12 && (src & 0x1FE00003u) == 0) {
      if (const WsTagSlot* s = slot_for_key(ws_background_tags, 8, src & 0x1FFFFFFFu)) {
        WsTagStats& st = ws_background_tag_stats;
        if (!fresh(s->stamp)) {
          ++st.stale;
        } else if (!matches_command(*s)) {
          ++st.mismatched;
        } else {
          ++st.hits;
          st.last_hit_frame = ws_frame();
          return 1;
        }
      }
    }
  }
  // 2. The frame's range of packet addresses (for the debug server).
  if (source) {
    const uint32_t phys = src & 0x1FFFFFFFu;
    if (bdg_src_frame != ws_frame()) {
      bdg_src_frame = ws_frame();
      g_bdg_src_lo = g_bdg_src_hi = phys;
    } else {
      if (phys < g_bdg_src_lo) g_bdg_src_lo = phys;
      if (phys > g_bdg_src_hi) g_bdg_src_hi = phys;
    }
  }
  // 3. The debug gate decides alone while it is on.
  if (g_dbg_mode >= 1 && g_dbg_mode <= 8) return debug_gate(op);
  if (g_dbg_mode > 8) return 0;
  // 4. World geometry is never background.
  if (ws_tagged_world_primitive()) return 0;
  // 5. Textured polygons stretched by their edges.
  if (ws_nw_textured_edges && op >= 0x20 && op <= 0x3F && (op & 4)) return 2;
  // 6. The frame's background phase.
  ws_bg_phase_new_frame();
  if (ws_nw_phase_backdrop) return ws_bg_phase_over ? 0 : 1;
  if (ws_bg_phase_over || ws_mode == WS_MODE_OFF || !source) return 0;
  return ws_prim_tagged();
}

// The renderers ask for each triangle; the answer stands for the command
// unless a call counts something (background tag statistics, the debug
// gate's matches).
int psx_ws_prim_in_backdrop() {
  if (ws_background_tags_used || (g_dbg_mode >= 1 && g_dbg_mode <= 8)) return backdrop_answer();
  return ws_cmd_cached(WS_CC_BACKDROP, &g_ws_cmd.backdrop, backdrop_answer);
}

int gpu_ws_background_stretch_active() {
  if (!ws_background_tags_used || ws_mode != WS_MODE_NATIVE_WIDE) return 0;
  if (ws_native_scene() || ws_native43()) return 0;
  return fresh(ws_background_tag_frame) ? 1 : 0;
}

int gpu_ws_background_requires_full_composite() {
  return ws_background_tags_used && wide_mode2() ? 1 : 0;
}

void gpu_ws_get_tag_stats(WsTagStats* hud, WsTagStats* background) {
  if (hud) *hud = ws_hud_tag_stats;
  if (background) *background = ws_background_tag_stats;
}

void psx_ws_dbg_gate_frame_snapshot() {
  g_dbg_match_n = s_dbg_match_n;
  g_dbg_match_tagged = s_dbg_match_tagged;
  s_dbg_match_n = s_dbg_match_tagged = 0;
}

int ws_axis_aligned_quad(const int* xs, const int* ys) {
  int lx = xs[0], hx = xs[0], ly = ys[0], hy = ys[0];
  for (int i = 1; i < 4; ++i) {
    lx = xs[i] < lx ? xs[i] : lx;
    hx = xs[i] > hx ? xs[i] : hx;
    ly = ys[i] < ly ? ys[i] : ly;
    hy = ys[i] > hy ? ys[i] : hy;
  }
  if (lx == hx || ly == hy) return 0;
  unsigned corners = 0;
  for (int i = 0; i < 4; ++i) {
    if ((xs[i] != lx && xs[i] != hx) || (ys[i] != ly && ys[i] != hy)) return 0;
    corners |= 1u << ((xs[i] == hx ? 1 : 0) | (ys[i] == hy ? 2 : 0));
  }
  return corners == 15 ? 1 : 0;
}
