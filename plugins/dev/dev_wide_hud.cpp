// dev.widescreen-tags on the wide frame disc (our ws_wide_frame program at
// 16:9, native-wide): the widescreen tags a plugin gives the game's packets
// while it builds its frame. Every feature switches on the program's extra
// packets ("scene" does nothing else, the untagged picture); at each vblank
// the tags for the next frame follow:
//   hud-anchor   the two HUD sprites anchored to the left and right edge
//                (psx_mod_anchor_hud_primitive);
//   hud-role     the same through the HUD role (psx_mod_tag_hud_primitive);
//   screen-mask  the flat band at the top carried into the margins;
//   radial-mask  the middle world quad scaled twice about the screen centre;
//   world        the triangle's X fields read as 16-bit X;
//   feedback     the rectangle textured from the frame before (the program
//                draws double-buffered then) drawn on into the left margin
//                from that frame's wide picture.
#include <cstdint>

#include "mods/psx_mod_plugin.h"
#include "plugins/dev/dev_sample.h"

namespace {

constexpr const char* kSample = "widescreen-tags";
constexpr uint32_t kQuadBytes = 9 * 4;

// The extra packets on, for the next frame.
bool extras() {
  const uint32_t at = dev_label(kSample, "ws_extras");
  if (at) psx_mod_write_word(at, 1);
  return at != 0;
}

void scene() { extras(); }

void hud_anchor() {
  const uint32_t left = dev_label(kSample, "ws_sprite_left"), right = dev_label(kSample, "ws_sprite_right");
  if (!extras() || !left || !right) return;
  psx_mod_anchor_hud_primitive(left, uint32_t(-1));
  psx_mod_anchor_hud_primitive(right, 1);
}

void hud_role() {
  const uint32_t left = dev_label(kSample, "ws_sprite_left"), right = dev_label(kSample, "ws_sprite_right");
  if (!extras() || !left || !right) return;
  psx_mod_tag_hud_primitive(left, -1);
  psx_mod_tag_hud_primitive(right, 1);
}

void screen_mask() {
  const uint32_t mask = dev_label(kSample, "ws_mask");
  if (extras() && mask) psx_mod_tag_screen_mask_quad(mask);
}

void radial_mask() {
  const uint32_t quads = dev_label(kSample, "ws_quads");
  if (extras() && quads) psx_mod_tag_radial_screen_mask_quad(quads + 2 * kQuadBytes, 2.0f);
}

void world() {
  const uint32_t tri = dev_label(kSample, "ws_world");
  if (extras() && tri) psx_mod_tag_world_primitive(tri, 1);
}

void feedback() {
  const uint32_t rect = dev_label(kSample, "ws_feedback");
  if (extras() && rect) psx_mod_tag_feedback_rect(rect);
}

__attribute__((constructor)) void register_wide_hud() {
  psx_mod_register_vblank_plugin("dev.wide-feedback", feedback);
  psx_mod_register_vblank_plugin("dev.wide-scene", scene);
  psx_mod_register_vblank_plugin("dev.wide-hud-anchor", hud_anchor);
  psx_mod_register_vblank_plugin("dev.wide-hud-role", hud_role);
  psx_mod_register_vblank_plugin("dev.wide-screen-mask", screen_mask);
  psx_mod_register_vblank_plugin("dev.wide-radial-mask", radial_mask);
  psx_mod_register_vblank_plugin("dev.wide-world", world);
}

}  // namespace
