// The title this program plays, as one constant descriptor: names, theme
// accents, the capability surface, its graphics features, controller kinds
// and credits, and two title routines (art extraction from the player's
// disc, the home screen's animated hero). Lives for the whole run.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/kxl_capabilities.h"

struct ImDrawList;

namespace kxl {

struct TitleFeature {
  const char* package;  // mod package id
  const char* feature;  // feature id
};

struct TitleController {
  const char* id;
  const char* label;
  const char* description;
  int32_t pad_type;           // stored into the player's controls.profile setting
  const char* needs_package;  // mod package and feature the kind needs, or null
  const char* needs_feature;
};

struct TitleNotice {
  const char* title;
  const char* text;
  const char* link;
};

struct TitleLayer {
  const char* id = nullptr;  // also the title's skin name and its disc-assets folder
  const char* name = nullptr;
  const char* tagline = nullptr;
  const char* serial = nullptr;
  uint8_t accent[3] = {};  // R, G, B
  uint8_t accent2[3] = {};
  int32_t local_players = 0;
  int32_t net_players = 0;
  const char* scheme_package = nullptr;
  const char* scheme_feature = nullptr;
  const char* scheme_option = nullptr;
  const char* scheme_modern = nullptr;
  const char* scheme_classic = nullptr;
  const TitleFeature* graphics_features = nullptr;
  int32_t graphics_feature_count = 0;
  const TitleController* controllers = nullptr;
  int32_t controller_count = 0;
  const TitleNotice* notices = nullptr;
  int32_t notice_count = 0;
  const char* about = nullptr;
  const SurfaceEntry* surface = nullptr;
  int32_t surface_count = 0;
  // Writes logo.png, font.fnt and font.png into an existing folder; false
  // with a reason in `err` (cut to `err_size`).
  bool (*extract_assets)(const char* disc_path, const char* out_dir, char* err, size_t err_size) = nullptr;
  // Paints the home screen's background into the rectangle at `time` seconds.
  void (*draw_hero)(ImDrawList* list, float x0, float y0, float x1, float y1, double time) = nullptr;
};

const TitleLayer& active_title();

// The disc serial the title expects (game.toml's first disc_serials entry,
// handed over by the host before the launcher starts); null or "" for none,
// so any disc the host accepts will do. It shows in `serial` and the
// tagline of active_title() from then on.
void set_title_serial(const char* serial);

// The title's own routines, as the descriptor carries them.
bool extract_kx_assets(const char* disc_path, const char* out_dir, char* err, size_t err_size);
void draw_hero(ImDrawList* list, float x0, float y0, float x1, float y1, double time);

}  // namespace kxl
