// Gamepad button maps: for each of the 24 console inputs (16 buttons and the
// eight stick directions) a list of gamepad sources, any of which presses
// it; a default map and per-device maps keyed by GUID text, read from
// input.ini beside the executable; and their evaluation against a live
// gamepad (button word, d-pad test, stick bytes). Main thread only.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/input/host_input.h"

struct PlayerInput;

enum : uint32_t { SOURCE_BUTTON = 1, SOURCE_AXIS_POS = 2, SOURCE_AXIS_NEG = 3 };

struct ButtonSource {
  uint32_t kind;
  uint32_t index;
  bool operator==(const ButtonSource&) const = default;
};

struct PsxButtonMap {
  uint16_t mask;       // console bit pressed (0 for stick directions)
  const char* name;    // input.ini key
  std::vector<ButtonSource> sources;
  uint16_t dpad_mask;  // d-pad bit a left-stick direction presses on a digital pad
};

enum : int { CONTROLLER_MAP_INPUTS = 24 };
using ControllerMap = std::array<PsxButtonMap, CONTROLLER_MAP_INPUTS>;

extern ControllerMap controller_map;
// Looked up by string_view, so the per-frame lookup allocates nothing.
struct GuidTextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using ControllerMapsByGuid = std::unordered_map<std::string, ControllerMap, GuidTextHash, std::equal_to<>>;
extern ControllerMapsByGuid controller_maps_by_guid;
extern int controller_deadzone;  // 0..32767, initially 3277
extern bool controller_enabled;  // [controller] enabled of the last load

void load_input_config(const char* argv0);
// Loads from an explicit input.ini path (load_input_config's body).
void load_input_config_path(const char* ini_path);
// Back to the built-in maps (no device maps); the deadzone is left alone.
void controller_maps_reset();
void apply_sources_to_map(const char* name, const char* text);
std::vector<ButtonSource> parse_source_list(const char* text);
const ControllerMap& controller_map_for(const PlayerInput& p);
uint16_t controller_pad_buttons(const ControllerMap& map, HostGamepad* gamepad, bool analog_style, int deadzone,
                                uint32_t claimed);
bool controller_mapped_dpad_active(const PlayerInput& p, HostGamepad* gamepad, int deadzone);
void pad_sticks_for(const PlayerInput& p, uint8_t sticks[4]);
// The exact text of the default input.ini.
extern const char kInputIniDefault[];
