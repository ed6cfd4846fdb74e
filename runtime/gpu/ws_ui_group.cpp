// UI grouping: clusters the screen rectangles of 2D HUD primitives so that a
// HUD part made of several primitives moves to an edge of the wide picture
// as one unit, and gives each group a horizontal anchor (left edge, centre
// or right edge) by the rule of thirds. Boxes join when they touch
// vertically over a shared column range, sit side by side as neighbours in
// submission order, or share a grouping key and are close. A union-find over
// one temporary array; without it every box is its own group.
#include <cstdlib>

#include "runtime/gpu/gpu_ws.h"

namespace {

// Rule of thirds on six times a centre: left third 0, right third the full
// width, the middle the centre of the display.
int32_t thirds(int64_t six_centre, int32_t width) {
  if (six_centre < 2 * int64_t(width)) return 0;
  if (six_centre > 4 * int64_t(width)) return width;
  return width / 2;
}

int32_t gap(int32_t a, int32_t a_len, int32_t b, int32_t b_len) {
  if (a < b + b_len && b < a + a_len) return 0;
  return a < b ? b - (a + a_len) : a - (b + b_len);
}

int32_t find(uint64_t* e, int32_t i) {
  int32_t root = i;
  while (int32_t(e[root]) != root) root = int32_t(e[root]);
  while (int32_t(e[i]) != root) {
    const int32_t next = int32_t(e[i]);
    e[i] = uint32_t(root);
    i = next;
  }
  return root;
}

}  // namespace

int32_t ws_ui_anchor_for_bounds(int32_t x, int32_t w, int32_t width) { return thirds(6 * int64_t(x) + 3 * int64_t(w), width); }

void ws_ui_group_assign(WsUiGroupBox* boxes, int count, int32_t width, int all_centre, int centre_anchor) {
  if (!boxes || count <= 0 || width <= 0) return;
  if (all_centre) {
    for (int i = 0; i < count; ++i) {
      boxes[i].root = i;
      boxes[i].anchor = width >> 1;
    }
    return;
  }
  // One entry per box: its union-find parent, later the group's x range.
  uint64_t* e = static_cast<uint64_t*>(std::malloc(sizeof(uint64_t) * size_t(count)));
  if (!e) {
    for (int i = 0; i < count; ++i) {
      WsUiGroupBox& b = boxes[i];
      b.root = i;
      b.anchor = centre_anchor ? b.x + b.w / 2 : ws_ui_anchor_for_bounds(b.x, b.w, width);
    }
    return;
  }
  for (int i = 0; i < count; ++i) e[i] = uint32_t(i);
  for (int i = 0; i < count; ++i) {
    const WsUiGroupBox& a = boxes[i];
    for (int j = i + 1; j < count; ++j) {
      const WsUiGroupBox& b = boxes[j];
      const bool overlap_x = a.x < b.x + b.w && b.x < a.x + a.w;
      const int32_t gx = gap(a.x, a.w, b.x, b.w), gy = gap(a.y, a.h, b.y, b.h);
      const bool same_key = a.key == b.key;
      bool join;
      if (overlap_x) join = gy <= 4 || same_key;
      else if (j == i + 1) join = gx <= 24 && (same_key || gy <= 4);
      else join = same_key && gx <= 24;
      if (!join) continue;
      const int32_t ri = find(e, i), rj = find(e, j);
      if (ri != rj) e[rj] = uint32_t(ri);
    }
  }
  for (int i = 0; i < count; ++i) boxes[i].root = find(e, i);
  // Reuse the entries of the roots for the groups' x ranges [left, right).
  for (int i = 0; i < count; ++i)
    if (boxes[i].root == i) e[i] = uint64_t(uint32_t(INT32_MAX)) | uint64_t(uint32_t(INT32_MIN)) << 32;
  for (int i = 0; i < count; ++i) {
    uint64_t& g = e[boxes[i].root];
    int32_t left = int32_t(uint32_t(g)), right = int32_t(uint32_t(g >> 32));
    if (boxes[i].x < left) left = boxes[i].x;
    if (boxes[i].x + boxes[i].w > right) right = boxes[i].x + boxes[i].w;
    g = uint64_t(uint32_t(left)) | uint64_t(uint32_t(right)) << 32;
  }
  for (int i = 0; i < count; ++i) {
    const uint64_t g = e[boxes[i].root];
    const int32_t left = int32_t(uint32_t(g)), right = int32_t(uint32_t(g >> 32));
    boxes[i].anchor =
        centre_anchor ? left + (right - left) / 2 : thirds(3 * int64_t(left) + 3 * int64_t(right), width);
  }
  std::free(e);
}
