// The race HUD plugin ("kx.race-hud"): a HUD drawn at output resolution
// (kx_race_hud_draw.cpp) in place of the game's own, whose pieces are kept
// from drawing by seven function filters and by unlinking the game's label
// sprites from its ordering tables, but only while the HD HUD drew the
// matching panel the frame before, so the stock HUD comes back by itself
// whenever the HD HUD is off or cannot draw. The guest side runs on the
// machine's thread; what the draw side showed arrives through atomics.
#pragma once
#include <cstdint>

struct CPUState;

// Skip-mask bits, one per stock element.
enum : uint32_t {
  KX_HUD_NEEDLE = 0x01,
  KX_HUD_GAUGE = 0x02,
  KX_HUD_SPEED = 0x04,
  KX_HUD_GEAR = 0x08,
  KX_HUD_LAPS = 0x10,
  KX_HUD_TIMES = 0x20,
  KX_HUD_MAP = 0x40,
  KX_HUD_RANK = 0x80,
};

enum : uint32_t {
  KX_HUD_SPLIT_WORD = 0x8010c0b8,   // equals KX_HUD_SPLIT_VALUE in split screen
  KX_HUD_SPLIT_VALUE = 0x800ae810,
  KX_HUD_OT_DRAW = 0x80093520,      // the game's ordering-table draw call
  KX_HUD_HANDLER_NO_RANK = 0x8011729c,
};

void kx_race_hud_activate();
void kx_race_hud_session_reset();
// Installs the HUD draw callback with the host (idempotent): the activation
// of a plan clears it, so each activation of either draw plugin puts it back.
void kx_race_hud_install_draw();
// 1 when the HUD or the car effects need the HUD draw path.
int kx_optional_draw_hooks_active();
int hud_command(const char* args, char* reply, unsigned reply_size);
void unlink_stock_labels(CPUState* cpu, uint32_t pc);
// The stock gate for one skip-mask bit: non-zero suppresses the element.
int kx_race_hud_skip_stock(uint32_t bit);

// The game's race screen (state 384 outside the two states whose stock HUD
// must stay) and the split-screen test, from guest RAM.
bool kx_race_hud_race_screen();
bool kx_race_hud_split();
// Number of cars 2..8 and a handler other than the one without a position
// panel (none counts as shown).
bool kx_race_hud_rank_visible();

// Shared with the draw side.
bool kx_race_hud_enabled();
bool kx_race_hud_panels_allowed();  // environment and command both allow panels
void kx_race_hud_publish(int panels, bool map, bool rank);
int kx_race_hud_panels_shown();

// The draw callback (kx_race_hud_draw.cpp).
void hud_draw(int width, int height, void* user);

// Test seams: state back to start-up (environment read again, hooks
// registered again when the registry takes them), and the counts.
void kx_race_hud_reset_for_tests();
int kx_race_hud_stock_hooks();
int kx_race_hud_labels_hidden();
void kx_race_hud_draw_reset_for_tests();
