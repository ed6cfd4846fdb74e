// What the Play and About screens compute before they draw.
#pragma once
#include <string>

namespace kxl {

struct App;

// The hero's height: the skin's "hero_height" metric (per screen first),
// 300 by default, scaled; without a skin max(220, 0.46 of the room).
float hero_height(float avail_height);
// The Mods tile: "<on> of <all> on", or "Unavailable" without a provider
// that lists features.
std::string mods_tile_value(const App& app);
// "SDL <major>.<minor>.<patch>" of the SDL running now.
std::string sdl_version_text();

}  // namespace kxl
