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
// On the race disc the HUD tags go to the race's rank and lap-time labels:
// the race draws them from one of two fixed slot arrays a frame, so the disc
// names both buffers' sprites (the *_b labels); its extra packets are one
// set the race links into whichever buffer it draws, and it names its
// Gouraud quad for the radial mask (ws_radial).
#include <cstdint>

#include "mods/psx_mod_plugin.h"
#include "plugins/dev/dev_sample.h"

namespace {

constexpr const char* kSample = "widescreen-tags";
constexpr uint32_t kQuadBytes = 9 * 4;

// The extra packets on, for the next frame, on a disc that has the switch.
void extras() {
  if (const uint32_t at = psx_mod_game_label("ws_extras")) psx_mod_write_word(at, 1);
}

// The left and right HUD sprites (and the other buffer's, where the disc
// names them) given `tag` for each side.
void tag_sprites(void (*tag)(uint32_t address, int side)) {
  const uint32_t left = dev_label(kSample, "ws_sprite_left"), right = dev_label(kSample, "ws_sprite_right");
  extras();
  if (!left || !right) return;
  tag(left, -1);
  tag(right, 1);
  if (const uint32_t b = psx_mod_game_label("ws_sprite_left_b")) tag(b, -1);
  if (const uint32_t b = psx_mod_game_label("ws_sprite_right_b")) tag(b, 1);
}

void scene() { extras(); }

void hud_anchor() {
  tag_sprites([](uint32_t address, int side) { psx_mod_anchor_hud_primitive(address, uint32_t(side)); });
}

void hud_role() {
  tag_sprites([](uint32_t address, int side) { psx_mod_tag_hud_primitive(address, side); });
}

void screen_mask() {
  const uint32_t mask = dev_label(kSample, "ws_mask");
  extras();
  if (mask) psx_mod_tag_screen_mask_quad(mask);
}

// The quad a disc names for it, else the wide frame's middle world quad.
void radial_mask() {
  uint32_t quad = psx_mod_game_label("ws_radial");
  if (!quad)
    if (const uint32_t quads = dev_label(kSample, "ws_quads")) quad = quads + 2 * kQuadBytes;
  extras();
  if (quad) psx_mod_tag_radial_screen_mask_quad(quad, 2.0f);
}

void world() {
  const uint32_t tri = dev_label(kSample, "ws_world");
  extras();
  if (tri) psx_mod_tag_world_primitive(tri, 1);
}

void feedback() {
  const uint32_t rect = dev_label(kSample, "ws_feedback");
  extras();
  if (rect) psx_mod_tag_feedback_rect(rect);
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
