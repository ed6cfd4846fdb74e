// The HUD prepass of a GPU linked list. In projection widening the whole
// picture is squeezed into the 4:3 frame, HUD included; the automatic UI
// transforms undo that for the HUD, and this is where the HUD is found. When
// DMA channel 2 starts a linked list, the list is walked once in guest RAM
// before the first word is fed: every node is recorded (so a list changed
// under the walk is noticed), every 2D primitive that may be HUD becomes an
// item, the HUD is taken as the ordering-table slot drawn last (with its
// backing panels and the irregular parts it encloses), and the items are
// grouped with an anchor X and a vertical edge each. While the transfer
// runs, each node is checked against its record; any difference drops the
// prepass ("stale") and the list's HUD is drawn as the game drew it.
//
// The ordering table is the game's list of empty header nodes that anchor
// each depth slot's packets: a packet's rank is the number of empty nodes
// before it minus one (0xFFFF before the first). Main thread; fixed tables,
// no allocation but the grouping's scratch.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/gpu/gpu_ws_internal.h"

WsUiPrepassNode ws_ui_prepass_nodes[WS_UI_MAX_NODES];
WsUiPrepassItem ws_ui_prepass[WS_UI_MAX_ITEMS];
int32_t ws_ui_prepass_node_count = 0, ws_ui_prepass_count = 0, ws_ui_prepass_gen = 0, ws_auto_ui_dense = 0;
uint16_t ws_ui_prepass_rank = 0xFFFF;
uint64_t ws_auto_ui_candidate_count = 0, ws_auto_ui_transform_count = 0;
int32_t ws_shared_ui_copy = -1;

namespace {

// The hash takes one byte at a time, xor first and then multiply; the walk and the later check
// share it, so both must change together.
constexpr uint64_t kFnvStart = 0x14650FB0739D0383ull, kFnvPrime = 0x100000001B3ull;
constexpr uint64_t kEmptyHash = 0x44BD2BD473CCF799ull;
constexpr uint32_t kEnd = 0xFFFFFF;
constexpr int kLinkLimit = 262145;

// Node indices sorted by packet key. The table is rebuilt only when the generation or the node
// count differs from the pair below, whose -1 start forces a build on the first lookup.
uint16_t ws_ui_prepass_order[WS_UI_MAX_NODES];
int32_t ws_ui_prepass_order_gen = -1, ws_ui_prepass_order_count = -1;

struct RankDrop {
  int32_t x, y, w, h;
  uint16_t rank;
  uint8_t op;
};
RankDrop ws_ui_rankdrop[8];
int32_t ws_ui_rankdrop_count = 0;

// Counts for the current list, cleared by reset_results. The last two fields count items that were
// added to the HUD, not refused.
struct Rejects {
  uint32_t opcode, not_axis, degenerate, too_big, cap, rank, stale, backing_panels, enclosed_parts;
};
Rejects ws_ui_reject{};
// Unlike the counts above, these totals by reason run on from list to list.
uint32_t ws_ui_stale_why[5];
uint32_t ws_ui_stale_addr = 0;

// The walk's running state: the drawing area's X span as the list sets it,
// the display, and the highest rank that draws.
struct Walk {
  int32_t area_left, area_right;
  int32_t disp_x, disp_w, disp_h;
  uint16_t top_rank;
};

uint32_t guest_word(uint32_t addr) { return gpu_input_read_word(psx_mod_gpu_dma_resolve_address(addr)); }

bool prepass_wanted() {
  return ws_auto_ui_squash && ws_xnum != ws_xden && !ws_native43();
}

// With zero items the validators return at once, so a list that could not be fully recorded is not
// reported as changed.
void abandon() {
  ws_ui_prepass_count = ws_ui_prepass_node_count = 0;
  ++ws_ui_prepass_gen;
}

inline int32_t display_h_or(int32_t h, int32_t dflt) { return h ? h : dflt; }

// One command of a packet becomes an item when it may be HUD.
void record_command(Walk& w, const uint32_t* c, int count, uint32_t addr, uint16_t rank) {
  const uint32_t op = c[0] >> 24;
  // A full item table only loses further items; the walk goes on, because the nodes must still be
  // recorded for the later check.
  if (ws_ui_prepass_count >= WS_UI_MAX_ITEMS) {
    ++ws_ui_reject.cap;
    return;
  }
  int32_t x0, y0, bw, bh;
  bool irregular = false;
  if (op >= 0x60 && op <= 0x7F) {
    x0 = gpu_sext11(c[1]);
    y0 = gpu_sext11(c[1] >> 16);
    static const int fixed[4] = {0, 1, 8, 16};
    // Bits 3 and 4 of the opcode pick the size: 0x74 >> 3 is 14, and 14 & 3 is 2, so the side is
    // 8. Index 0 means the size is in the command's own words.
    const int size = fixed[(op >> 3) & 3];
    const bool textured = op & 4;
    if (size) {
      bw = bh = size;
    } else if (textured) {
      // Word 2 of a textured rectangle holds texture coordinates and palette, so its size is one
      // word later than in the untextured form.
      bw = int32_t(c[3] & 0x3FF);
      bh = int32_t((c[3] >> 16) & 0x1FF);
    } else {
      // Untextured sizes are clamped while textured ones are masked: a width of 1024 becomes 1023
      // here, but 0 above, which is then counted as degenerate.
      bw = std::min<int32_t>(int32_t(c[2] & 0xFFFF), 1023);
      bh = std::min<int32_t>(int32_t(c[2] >> 16), 511);
    }
    if (bw == 0 || bh == 0) {
      ++ws_ui_reject.degenerate;
      return;
    }
  } else if (op >= 0x20 && op <= 0x3F) {
    // Words per vertex: the position, plus one for texture coordinates (bit 2) and one for a
    // colour (bit 4). For 0x3C the stride is 3 and the positions are at words 1, 4, 7 and 10.
    const int stride = 1 + int((op >> 2) & 1) + int((op >> 4) & 1);
    const int n = op & 8 ? 4 : 3;
    int xs[4], ys[4];
    for (int k = 0; k < n; ++k) {
      xs[k] = gpu_sext11(c[1 + k * stride]);
      ys[k] = gpu_sext11(c[1 + k * stride] >> 16);
    }
    const int lx = *std::min_element(xs, xs + n), hx = *std::max_element(xs, xs + n);
    const int ly = *std::min_element(ys, ys + n), hy = *std::max_element(ys, ys + n);
    x0 = lx;
    y0 = ly;
    bw = hx - lx;
    bh = hy - ly;
    if (n == 4) {
      // Slanted quads and triangles stay in the table, marked irregular. They cannot make up the
      // HUD by themselves; choose_hud keeps one only when regular parts enclose it.
      if (!ws_axis_aligned_quad(xs, ys)) {
        ++ws_ui_reject.not_axis;
        irregular = true;
      }
    } else {
      irregular = true;
    }
  } else {
    ++ws_ui_reject.opcode;
    return;
  }
  const int32_t D = w.disp_x, W = w.disp_w, H = display_h_or(w.disp_h, 240);
  // Backgrounds and full-width bars are refused. With a 320x240 display at X 0, a box is too big
  // when it reaches from X 5 or less to 315 or more, or when it is wider than 160 and taller than
  // 60.
  if ((x0 <= D + W / 64 && x0 + bw >= D + W - W / 64) || (bw > W / 2 && bh > H / 4)) {
    ++ws_ui_reject.too_big;
    return;
  }
  const int32_t centre = y0 + bh / 2;
  // The vertical band is 24 lines high, stored times 8: centre 100 gives 4 * 8 = 32. A negative
  // centre wraps in the unsigned division, so both branches below test for it and do not use the
  // band then.
  const uint32_t band = uint8_t((uint32_t(centre) / 24u) * 8u);
  int32_t key;
  // The key given to the grouping is kept nonzero: this branch adds 1 to the band, and the other
  // one replaces the single case where the xor would cancel to 0.
  if (op < 0x60 && !(op & 4)) {
    key = centre < 0 ? 1 : int32_t(band + 1);
  } else {
    const uint32_t family = op >= 0x60 ? 2 : 1;
    uint32_t t = 0;
    if (family == 1) {
      // The texture page is in the upper half of the second vertex's coordinate word, which is
      // word 5 with a colour per vertex and word 4 without. Its low nine bits are moved above the
      // band's bits.
      const int tw = (op & 0x10) ? 5 : 4;
      t = ((tw < count ? c[tw] >> 16 : 0) << 11) & 0xFF800u;
    }
    // For textured commands this is the palette, for an untextured rectangle of free size its
    // height. The multiplier is odd, so different values stay different after it.
    const uint32_t w2 = count > 2 ? c[2] >> 16 : 0;
    const uint32_t k = (centre < 0 ? 0 : band) ^ t ^ (w2 * 0x9E3779B1u);
    key = int32_t(k == family ? 1 : k ^ family);
  }
  WsUiPrepassItem& it = ws_ui_prepass[ws_ui_prepass_count];
  it = WsUiPrepassItem{};
  it.key = key;
  // X is stored relative to the display, Y as drawn. Whoever needs a screen X must add the display
  // origin again, as choose_hud does for the anchors.
  it.x = x0 - D;
  it.w = bw;
  it.y = y0;
  it.h = bh;
  it.root = ws_ui_prepass_count;
  // The source key is that of the command itself, not of its packet, so several commands in one
  // packet can be told apart.
  it.src = int32_t(psx_gpu_packet_key(addr));
  it.rank = rank;
  it.y2 = y0;
  it.h2 = bh;
  it.op = uint8_t(op);
  // True when the drawing area in force at this point of the list spans the whole display: 0 to
  // 319 gives 320. The shared HUD test for split screens relies on it.
  it.full_width = w.area_right - w.area_left + 1 >= W;
  it.irregular = irregular;
  it.words = count;
  it.hash = ws_packet_hash(c, count);
  ++ws_ui_prepass_count;
}

// The commands of one packet's words, from its first.
void parse_packet(Walk& w, const uint32_t* words, int n, uint32_t first_addr, uint16_t rank) {
  int i = 0;
  while (i < n) {
    const uint32_t op = words[i] >> 24;
    const int count = gp0_command_word_count(op);
    // Parsing ends at a command without a length, one that runs past the packet, or an image
    // upload, whose pixel data would otherwise be read as commands.
    if (count < 1 || i + count > n || (op >= 0xA0 && op <= 0xBF)) return;
    // The top rank is raised before record_command filters anything, so lines, backgrounds and
    // irregular shapes also decide which slot counts as drawn last.
    if (op >= 0x20 && op <= 0x7F && rank != 0xFFFF && (w.top_rank == 0xFFFF || rank > w.top_rank))
      w.top_rank = rank;
    // Twelve words hold the longest polygon, a textured quad with a colour per vertex: 4 vertices
    // of 3 words.
    const int take = std::min(count, 12);
    if (op >= 0x20 && op <= 0x7F && rank != 0xFFFF)
      record_command(w, words + i, take, first_addr + 4u * uint32_t(i), rank);
    // Area changes stay in the walk state, so they also apply to the packets that follow.
    if (op == 0xE3) w.area_left = int32_t(words[i] & 0x3FF);
    if (op == 0xE4) w.area_right = int32_t(words[i] & 0x3FF);
    i += count;
  }
}

bool overlaps_x(const WsUiPrepassItem& a, const WsUiPrepassItem& b) { return a.x < b.x + b.w && b.x < a.x + a.w; }
int32_t vertical_gap(const WsUiPrepassItem& a, const WsUiPrepassItem& b) {
  return std::max(a.y2 - (b.y2 + b.h2), b.y2 - (a.y2 + a.h2));
}
bool contains(const WsUiPrepassItem& outer, const WsUiPrepassItem& in) {
  return in.x >= outer.x && in.x + in.w <= outer.x + outer.w && in.y2 >= outer.y2 &&
         in.y2 + in.h2 <= outer.y2 + outer.h2;
}
// Untextured quads, flat or shaded, and untextured rectangles of free size.
bool is_panel_op(uint8_t op) {
  return (op >= 0x28 && op <= 0x2B) || (op >= 0x38 && op <= 0x3B) || (op >= 0x60 && op <= 0x63);
}

void choose_hud(const Walk& w) {
  const int n = ws_ui_prepass_count;
  if (w.top_rank == 0xFFFF) {
    ws_ui_reject.rank += uint32_t(n);
    ws_ui_prepass_count = 0;
    return;
  }
  const uint16_t R = w.top_rank;
  ws_ui_prepass_rank = R;
  // P is the nearest earlier slot that holds a regular item, not simply R - 1: with items in ranks
  // 2, 5 and 7 and R = 7, P is 5.
  uint16_t P = 0xFFFF;
  for (int i = 0; i < n; ++i) {
    const WsUiPrepassItem& it = ws_ui_prepass[i];
    if (!it.irregular && it.rank < R && (P == 0xFFFF || it.rank > P)) P = it.rank;
  }
  static uint8_t keep[WS_UI_MAX_ITEMS];
  for (int i = 0; i < n; ++i) keep[i] = ws_ui_prepass[i].rank == R && !ws_ui_prepass[i].irregular;

  // Backing panels one slot earlier: boxes behind the HUD or touching it.
  const int32_t W = w.disp_w, H = display_h_or(w.disp_h, 0);
  const int32_t small_h = H ? H / 4 : 60;
  // Passes repeat until one adds nothing, because a panel just taken can itself be what the next
  // one touches. Each repeat has added at least one item, so the loop ends.
  for (bool added = P != 0xFFFF; added;) {
    added = false;
    for (int i = 0; i < n; ++i) {
      const WsUiPrepassItem& c = ws_ui_prepass[i];
      if (keep[i] || c.irregular || c.rank != P) continue;
      const bool panel = is_panel_op(c.op);
      // A wide box can only come in as a panel around a kept item; textured pictures wider than a
      // quarter of the display stay out.
      if (c.w > W / 4 && !panel) continue;
      const bool small = c.w <= W / 4 && c.h2 <= small_h;
      bool take = false;
      for (int j = 0; j < n && !take; ++j) {
        if (!keep[j]) continue;
        const WsUiPrepassItem& k = ws_ui_prepass[j];
        if (panel && contains(c, k)) take = true;
        if (small && overlaps_x(c, k) && vertical_gap(c, k) <= 4) take = true;
      }
      if (take) {
        keep[i] = 1;
        ++ws_ui_reject.backing_panels;
        added = true;
      }
    }
  }

  // Irregular parts of the HUD slot inside the regular parts around them.
  for (int i = 0; i < n; ++i) {
    const WsUiPrepassItem& c = ws_ui_prepass[i];
    if (!c.irregular || c.rank != R) continue;
    int32_t lx = 0, ly = 0, hx = 0, hy = 0;
    bool any = false;
    for (int j = 0; j < n; ++j) {
      const WsUiPrepassItem& k = ws_ui_prepass[j];
      // Only regular parts build the enclosing box, so an irregular part kept earlier cannot help
      // the next one in, and item order does not matter.
      if (!keep[j] || k.irregular) continue;
      if (!(k.x < c.x + c.w && c.x < k.x + k.w && k.y2 < c.y2 + c.h2 && c.y2 < k.y2 + k.h2)) continue;
      if (!any) {
        lx = k.x, ly = k.y2, hx = k.x + k.w, hy = k.y2 + k.h2;
        any = true;
      } else {
        lx = std::min(lx, k.x), ly = std::min(ly, k.y2);
        hx = std::max(hx, k.x + k.w), hy = std::max(hy, k.y2 + k.h2);
      }
    }
    // The part must fit the union of the regular boxes it overlaps, not a single one: a part from
    // X 10 to 50 fits over boxes 0 to 30 and 28 to 60.
    if (any && c.x >= lx && c.x + c.w <= hx && c.y2 >= ly && c.y2 + c.h2 <= hy) {
      keep[i] = 1;
      ++ws_ui_reject.enclosed_parts;
    }
  }

  int m = 0;
  for (int i = 0; i < n; ++i) {
    const WsUiPrepassItem& it = ws_ui_prepass[i];
    if (keep[i]) {
      ws_ui_prepass[m] = it;
      // Compacting moves items to lower indices, so the root, which is an index into this table,
      // has to be set again.
      ws_ui_prepass[m].root = m;
      ++m;
      continue;
    }
    // Only the first eight dropped items are kept as samples for the debug output; the reject
    // count covers them all.
    if (ws_ui_rankdrop_count < 8)
      ws_ui_rankdrop[ws_ui_rankdrop_count++] = RankDrop{it.x, it.y2, it.w, it.h2, it.rank, it.op};
    ++ws_ui_reject.rank;
  }
  ws_ui_prepass_count = m;
  if (m == 0) return;

  int dense = 0;
  // From 32 kept items on, the grouping is told that the HUD is dense, unless the GTE game mode is
  // configured. With a recent native split view, the split gate's state decides instead.
  if (m >= 32 && !ws_gte_game_mode_cfg) {
    if (ws_local_viewports_configured() && ws_local_viewport_native && ws_split_ages_recent())
      dense = ws_split_gate_state() == 0;
    else
      dense = 1;
  }
  ws_auto_ui_dense = dense;

  static WsUiGroupBox boxes[WS_UI_MAX_ITEMS];
  for (int i = 0; i < m; ++i) {
    const WsUiPrepassItem& it = ws_ui_prepass[i];
    boxes[i] = WsUiGroupBox{it.key, it.x, it.w, it.y, it.h, 0, i};
  }
  ws_ui_group_assign(boxes, m, W, dense, ws_auto_ui_in_place);
  for (int i = 0; i < m; ++i) {
    // The boxes went in with display-relative X, so the display origin is added to the anchor that
    // comes back.
    ws_ui_prepass[i].anchor = w.disp_x + boxes[i].anchor;
    ws_ui_prepass[i].root = boxes[i].root;
  }

  // The vertical edge a group belongs to: its top in the upper half.
  static int32_t top[WS_UI_MAX_ITEMS], bottom[WS_UI_MAX_ITEMS];
  for (int i = 0; i < m; ++i) top[i] = INT32_MAX, bottom[i] = INT32_MIN;
  for (int i = 0; i < m; ++i) {
    const WsUiPrepassItem& it = ws_ui_prepass[i];
    const int r = std::clamp(it.root, 0, m - 1);
    top[r] = std::min(top[r], it.y);
    bottom[r] = std::max(bottom[r], it.y + it.h);
  }
  const int32_t half_h = H ? H / 2 : 120;
  for (int i = 0; i < m; ++i) {
    const int r = std::clamp(ws_ui_prepass[i].root, 0, m - 1);
    // On a 240-line display a group from 8 to 24 has its middle at 16 and takes its top, 8; one
    // from 200 to 220 has it at 210 and takes its bottom, 220.
    ws_ui_prepass[i].anchor_y = (top[r] + bottom[r]) / 2 < half_h ? top[r] : bottom[r];
  }

  // A split screen's shared HUD in the middle is drawn once for each half.
  if (ws_local_viewports_configured() && ws_mode != WS_MODE_NATIVE_WIDE && ws_split_seen()) {
    const int32_t quarter_h = H ? H / 4 : 60;
    for (int i = 0; i < m; ++i) {
      // The bounds are gathered over the whole group for each item, so all members of a group get
      // the same answer.
      const int32_t root = ws_ui_prepass[i].root;
      int32_t lx = INT32_MAX, ly = INT32_MAX, hx = INT32_MIN, hy = INT32_MIN;
      bool full = true;
      for (int j = 0; j < m; ++j) {
        const WsUiPrepassItem& k = ws_ui_prepass[j];
        if (k.root != root) continue;
        full = full && k.full_width;
        lx = std::min(lx, k.x), ly = std::min(ly, k.y);
        hx = std::max(hx, k.x + k.w), hy = std::max(hy, k.y + k.h);
      }
      // The group must straddle the centre line and stay within half the width and a quarter of
      // the height. On 320x240, X 130 to 190 passes if it is at most 60 lines high.
      if (full && lx < W / 2 && hx > W / 2 && hx - lx <= W / 2 && hy - ly <= quarter_h) {
        ws_ui_prepass[i].shared = 1;
        ws_ui_prepass[i].anchor = w.disp_x + W / 2;
      }
    }
  }
}

void reset_results() {
  // The new generation makes the sorted index out of date even if the next list happens to have
  // the same number of nodes.
  ++ws_ui_prepass_gen;
  ws_ui_prepass_count = ws_ui_prepass_node_count = 0;
  ws_auto_ui_dense = 0;
  ws_ui_rankdrop_count = 0;
  ws_ui_reject = Rejects{};
  ws_ui_prepass_rank = 0xFFFF;
}

}  // namespace

// Bytes are taken from the low end of each word by shifts, so the result does not depend on the
// host's byte order. The count is mixed in last.
uint64_t ws_packet_hash(const uint32_t* words, int count) {
  uint64_t h = kFnvStart;
  for (int i = 0; i < count; ++i)
    for (int b = 0; b < 4; ++b) h = (h ^ ((words[i] >> (8 * b)) & 0xFF)) * kFnvPrime;
  return (h ^ uint64_t(uint32_t(count))) * kFnvPrime;
}

void gpu_ws_begin_linked_list() { gpu_gp0_set_ot_rank(0xFFFF); }
void gpu_ws_end_linked_list() { gpu_gp0_set_ot_rank(0xFFFF); }
// The cast turns a saved -1 into 0xFFFF, the value for no rank.
void gpu_ws_restore_linked_list_rank(int32_t rank) { gpu_gp0_set_ot_rank(uint16_t(rank)); }

// Old results are cleared before the test for whether a prepass is wanted, so items of an earlier
// list cannot be applied to this one.
void gpu_ws_prepass_linked_list(uint32_t address) {
  reset_results();
  if (!prepass_wanted()) return;
  Walk w{};
  // The list may draw before it sets an area of its own, so the walk starts from the one the GPU
  // has now.
  w.area_left = g_gpu.draw_area_left;
  w.area_right = g_gpu.draw_area_right;
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  w.disp_x = ws_disp_x();
  w.disp_w = ws_disp_w();
  w.disp_h = int32_t(d.visible);
  w.top_rank = 0xFFFF;
  uint16_t rank = 0xFFFF;
  uint32_t node = address & kEnd;
  // The word count is the header's top byte, 255 at most, so a packet fits.
  uint32_t words[256];
  for (int links = 0;; ++links) {
    if (links >= kLinkLimit) return abandon();
    const uint32_t header = guest_word(node);
    // A full node table drops the whole prepass, since a node without a record would later be
    // taken for a changed list.
    if (ws_ui_prepass_node_count > WS_UI_MAX_NODES - 1) {
      ++ws_ui_reject.cap;
      return abandon();
    }
    const int n = int(header >> 24);
    WsUiPrepassNode& rec = ws_ui_prepass_nodes[ws_ui_prepass_node_count++];
    rec.key = int32_t(psx_gpu_packet_key(psx_mod_gpu_dma_resolve_address(node)));
    rec.header = header;
    rec.words = n;
    if (n == 0) {
      rec.hash = kEmptyHash;
      // The first empty node wraps 0xFFFF to 0, the next gives 1; packets take the rank of the
      // last empty node before them.
      rank = uint16_t(rank + 1);
    } else {
      for (int i = 0; i < n; ++i) words[i] = guest_word(node + 4u + 4u * uint32_t(i));
      rec.hash = ws_packet_hash(words, n);
      parse_packet(w, words, n, psx_mod_gpu_dma_resolve_address(node) + 4u, rank);
    }
    // The end mark is tested after the node was recorded, so the last node's packet and header are
    // covered too.
    const uint32_t next = header & kEnd;
    if (next == kEnd) break;
    node = next;
  }
  if (ws_ui_prepass_count > 0) choose_hud(w);
}

// Clearing the item count makes the validators return early for the rest of the list, so one
// change is not counted again at each later node.
void ws_ui_prepass_invalidate(int reason, uint32_t key) {
  ++ws_ui_prepass_gen;
  if (reason >= 0 && reason < 5) ++ws_ui_stale_why[reason];
  ++ws_ui_reject.stale;
  ws_ui_stale_addr = key;
  ws_ui_prepass_count = ws_ui_prepass_node_count = 0;
  ws_ui_prepass_rank = 0xFFFF;
  ws_auto_ui_dense = 0;
}

const WsUiPrepassNode* ws_ui_prepass_find_node(uint32_t key) {
  const int n = ws_ui_prepass_node_count;
  if (ws_ui_prepass_order_gen != ws_ui_prepass_gen || ws_ui_prepass_order_count != n) {
    for (int i = 0; i < n; ++i) ws_ui_prepass_order[i] = uint16_t(i);
    std::sort(ws_ui_prepass_order, ws_ui_prepass_order + n, [](uint16_t a, uint16_t b) {
      const uint32_t ka = uint32_t(ws_ui_prepass_nodes[a].key), kb = uint32_t(ws_ui_prepass_nodes[b].key);
      // Equal keys are ordered by index, so the lookup gives the earliest record.
      return ka != kb ? ka < kb : a < b;
    });
    ws_ui_prepass_order_gen = ws_ui_prepass_gen;
    ws_ui_prepass_order_count = n;
  }
  const uint16_t* it = std::lower_bound(ws_ui_prepass_order, ws_ui_prepass_order + n, key,
                                        [](uint16_t i, uint32_t k) { return uint32_t(ws_ui_prepass_nodes[i].key) < k; });
  if (it == ws_ui_prepass_order + n || uint32_t(ws_ui_prepass_nodes[*it].key) != key) return nullptr;
  return &ws_ui_prepass_nodes[*it];
}

// The whole header word is compared, so a changed link is noticed as well as a changed length.
void gpu_ws_validate_linked_list_header(uint32_t address, uint32_t header) {
  if (ws_ui_prepass_count <= 0) return;
  const uint32_t key = psx_gpu_packet_key(psx_mod_gpu_dma_resolve_address(address));
  const WsUiPrepassNode* n = ws_ui_prepass_find_node(key);
  if (!n) return ws_ui_prepass_invalidate(WS_STALE_NODE_MISSING, key);
  if (n->header != header) ws_ui_prepass_invalidate(WS_STALE_HEADER, key);
}

void gpu_ws_validate_linked_list_node(uint32_t address, uint32_t words) {
  if (ws_ui_prepass_count <= 0) return;
  const uint32_t at = psx_mod_gpu_dma_resolve_address(address);
  const uint32_t key = psx_gpu_packet_key(at);
  const WsUiPrepassNode* n = ws_ui_prepass_find_node(key);
  if (!n) return ws_ui_prepass_invalidate(WS_STALE_NODE_MISSING, key);
  // The length is compared first; past this point it equals the recorded one, so the buffer below
  // is large enough.
  if (uint32_t(n->words) != words) return ws_ui_prepass_invalidate(WS_STALE_WORDS, key);
  uint64_t h = kEmptyHash;
  if (words) {
    uint32_t buf[256];
    const uint32_t count = std::min<uint32_t>(words, 256);
    for (uint32_t i = 0; i < count; ++i) buf[i] = guest_word(at + 4u + 4u * i);
    h = ws_packet_hash(buf, int(count));
  }
  if (h != n->hash) ws_ui_prepass_invalidate(WS_STALE_HASH, key);
}

// The candidate and transform totals survive the reset made for each list and are cleared only
// here.
void ws_ui_prepass_reset() {
  reset_results();
  ws_auto_ui_candidate_count = ws_auto_ui_transform_count = 0;
}

// The rank goes out raw, with 0xFFFF for none; gpu_ws_get_debug turns that into -1.
void ws_ui_prepass_debug(int32_t* dense, int32_t* rank, uint64_t* candidates, uint64_t* transforms) {
  *dense = ws_auto_ui_dense;
  *rank = ws_ui_prepass_rank;
  *candidates = ws_auto_ui_candidate_count;
  *transforms = ws_auto_ui_transform_count;
}

// Writes a run of JSON members without the outer braces and returns its length without the final
// zero.
int psx_ws_ui_groups_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  int len = 0;
  // Appends while it fits; a cut-off entry is never left half-written.
  auto put = [&](int need_free, const char* fmt, auto... args) {
    if (len >= size) return false;
    if (need_free && size - len < need_free) return false;
    const int r = std::snprintf(buf + len, size_t(size - len), fmt, args...);
    // A text that did not fit is undone by ending the string at the old length.
    if (r < 0 || r >= size - len) {
      buf[len] = 0;
      return false;
    }
    len += r;
    return true;
  };
  const int active =
      ws_xnum != ws_xden && (ws_mode == WS_MODE_OFF || !(ws_native_scene() || ws_native43()));
  const Rejects& r = ws_ui_reject;
  put(0,
      "\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":%d,"
      "\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,\"rank\":%u,"
      "\"stale\":%u},\"stale_why\":[%u,%u,%u,%u,%u],\"stale_addr\":\"0x%08X\",\"backing_panels\":%u,"
      "\"enclosed_parts\":%u,\"n\":%u,",
      active, ws_auto_ui_squash, ws_auto_ui_dense, ws_ui_prepass_rank == 0xFFFF ? -1 : int(ws_ui_prepass_rank),
      ws_disp_x(), ws_disp_w(), 24, r.opcode, r.not_axis, r.degenerate, r.too_big, r.cap, r.rank, r.stale,
      ws_ui_stale_why[0], ws_ui_stale_why[1], ws_ui_stale_why[2], ws_ui_stale_why[3], ws_ui_stale_why[4],
      ws_ui_stale_addr, r.backing_panels, r.enclosed_parts, unsigned(ws_ui_prepass_count));
  put(0, "\"rank_dropped\":[");
  for (int i = 0; i < ws_ui_rankdrop_count; ++i) {
    const RankDrop& d = ws_ui_rankdrop[i];
    if (!put(120, "%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}", i ? "," : "", unsigned(d.op),
             unsigned(d.rank), d.x, d.w, d.y, d.h))
      break;
  }
  put(0, "],\"items\":[");
  for (int i = 0; i < ws_ui_prepass_count; ++i) {
    const WsUiPrepassItem& it = ws_ui_prepass[i];
    const int32_t c = it.y2 + it.h2 / 2;
    // Gives the same band as the key: centre 800 is band 33, which both reduce to 1.
    const unsigned band = c < 0 ? 0u : unsigned(c / 24) & 31u;
    if (!put(220,
             "%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,"
             "\"band\":%u,\"family\":%u,\"anchor\":%d,\"src\":\"%08x\"}",
             i ? "," : "", unsigned(i), unsigned(it.op), unsigned(it.key), unsigned(it.root), it.x, it.w, it.y2,
             it.h2, band, it.op > 0x5F ? 2u : 1u, it.anchor, unsigned(it.src)))
      break;
  }
  // The closing bracket always fits: the entries stop with room to spare.
  if (len + 1 < size) {
    buf[len++] = ']';
    buf[len] = 0;
  } else if (size >= 2) {
    // With no room left, the last character gives way to the bracket.
    buf[size - 2] = ']';
    buf[size - 1] = 0;
    len = size - 1;
  }
  return len;
}
