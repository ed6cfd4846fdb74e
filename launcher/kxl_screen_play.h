// What the Play and About screens compute before they draw.
#pragma once
#include <string>

namespace kxl {

struct App;

// The hero's height: the skin's "hero_height" metric (per screen first),
// 300 by default, scaled; without a skin max(220, 0.46 of the room).
float hero_height(float avail_height);
// The Graphics tile: the preset's name when presets are offered, else "Off".
std::string preset_tile_value(const App& app);
// The Controls tile: "Modern" when the title's scheme feature is on and its
// scheme option holds the modern value, else "Classic".
std::string controls_tile_value(App& app);
// The Mods tile: "<on> of <all> on", or "Unavailable" without a provider
// that lists features.
std::string mods_tile_value(const App& app);
// "SDL <major>.<minor>.<patch>" of the SDL running now.
std::string sdl_version_text();

}  // namespace kxl
