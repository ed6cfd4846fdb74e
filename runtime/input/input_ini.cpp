// input.ini: the default and per-device gamepad button maps and the global
// deadzone. Maps are rebuilt from the built-in defaults on every load, then
// the file's lines are applied; a missing file is created with the default
// text (atomically, and only when it does not exist), an unreadable one
// leaves the defaults. Lines that cannot be understood are skipped with a
// message naming the file and line. Evaluation reads gamepads through the
// host input table and allocates nothing. Main thread only.
#include "runtime/input/input_ini.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/config_loader.h"
#include "platform/plat_file.h"
#include "platform/plat_paths.h"
#include "runtime/core/psx_env.h"
#include "runtime/input/host_input_players.h"
#include "runtime/input/host_input_text.h"
#include "runtime/input/keybinds.h"
#include "runtime/input/stick.h"

namespace {

// Turns input.ini text into 24-entry maps from console inputs to gamepad sources, and answers pad
// queries from them. kMapDefs fixes the entries' order and bits, parse_list and parse_item turn
// source names into ButtonSource values, and apply_text stores the lists in the default map or in
// a device's copy of it. A load first resets the maps, then applies the file, and last passes the
// same path to the key bindings. Queries test an entry's sources through entry_active, both for
// the button word and for sticks whose directions were remapped.
struct MapDef {
  const char* name;
  uint16_t mask;
  uint16_t dpad;
  const char* sources;
};

// Row order matters: a row's position is its index in every ControllerMap, and the MAP_ constants
// below rely on it. Rows 0 to 15 carry a button bit, the ls_ rows carry only a d-pad bit, and the
// rs_ rows carry neither, so they show up only in the stick bytes.
const MapDef kMapDefs[CONTROLLER_MAP_INPUTS] = {
    {"up", 0x0010, 0, "dpup"},          {"down", 0x0040, 0, "dpdown"},
    {"left", 0x0080, 0, "dpleft"},      {"right", 0x0020, 0, "dpright"},
    {"cross", 0x4000, 0, "a"},          {"circle", 0x2000, 0, "b"},
    {"square", 0x8000, 0, "x"},         {"triangle", 0x1000, 0, "y"},
    {"l1", 0x0400, 0, "leftshoulder"},  {"r1", 0x0800, 0, "rightshoulder"},
    {"l2", 0x0100, 0, "lefttrigger"},   {"r2", 0x0200, 0, "righttrigger"},
    {"l3", 0x0002, 0, "leftstick"},     {"r3", 0x0004, 0, "rightstick"},
    {"start", 0x0008, 0, "start"},      {"select", 0x0001, 0, "back"},
    {"ls_up", 0, 0x0010, "lefty-"},     {"ls_down", 0, 0x0040, "lefty+"},
    {"ls_left", 0, 0x0080, "leftx-"},   {"ls_right", 0, 0x0020, "leftx+"},
    {"rs_up", 0, 0, "righty-"},         {"rs_down", 0, 0, "righty+"},
    {"rs_left", 0, 0, "rightx-"},       {"rs_right", 0, 0, "rightx+"},
};
// MAP_LS_UP is 16 because the sixteen button rows come first in kMapDefs. Moving a row there
// without changing this list would make pad_sticks_for read another input's sources.
enum { MAP_LS_UP = 16, MAP_LS_DOWN, MAP_LS_LEFT, MAP_LS_RIGHT, MAP_RS_UP, MAP_RS_DOWN, MAP_RS_LEFT, MAP_RS_RIGHT };

// The entries start with no sources, which means never active. The name pointers refer to the
// static kMapDefs strings, so they stay valid in every copy of the map.
ControllerMap make_empty_map() {
  ControllerMap m;
  for (int i = 0; i < CONTROLLER_MAP_INPUTS; i++) m[i] = PsxButtonMap{kMapDefs[i].mask, kMapDefs[i].name, {}, kMapDefs[i].dpad};
  return m;
}

// These kinds exist only while parsing. Kinds 4 and 5 still depend on the written sign, and
// parse_item turns them into SOURCE_AXIS_POS or SOURCE_AXIS_NEG before anything is stored.
struct SourceWord {
  const char* text;
  uint32_t kind;  // 0: axis by sign (kinds below)
  uint32_t index;
};

// kind 1 button; 4 trigger (negative only with a minus sign); 5 stick axis
// by sign (nothing without one); 2/3 fixed axis direction.
const SourceWord kWords[] = {
    {"a", 1, 0}, {"b", 1, 1}, {"x", 1, 2}, {"y", 1, 3}, {"back", 1, 4}, {"view", 1, 4}, {"select", 1, 4},
    {"guide", 1, 5}, {"start", 1, 6}, {"menu", 1, 6}, {"leftstick", 1, 7}, {"rightstick", 1, 8},
    {"leftshoulder", 1, 9}, {"lb", 1, 9}, {"l1", 1, 9}, {"rightshoulder", 1, 10}, {"rb", 1, 10},
    {"r1", 1, 10}, {"dpup", 1, 11}, {"dpadup", 1, 11}, {"dpdown", 1, 12}, {"dpaddown", 1, 12},
    {"dpleft", 1, 13}, {"dpadleft", 1, 13}, {"dpright", 1, 14}, {"dpadright", 1, 14},
    {"lefttrigger", 4, 4}, {"lt", 4, 4}, {"l2", 4, 4}, {"righttrigger", 4, 5}, {"rt", 4, 5}, {"r2", 4, 5},
    {"leftx", 5, 0}, {"lefty", 5, 1}, {"rightx", 5, 2}, {"righty", 5, 3},
    {"lsright", 2, 0}, {"lsleft", 3, 0}, {"lsdown", 2, 1}, {"lsup", 3, 1},
    {"rsright", 2, 2}, {"rsleft", 3, 2}, {"rsdown", 2, 3}, {"rsup", 3, 3},
};

// Tells a sign suffix from other punctuation: parse_item takes a trailing + or - as a sign only
// when one of these characters stands before it.
bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// One item; false when it names nothing (so the caller can say so).
bool parse_item(std::string item, std::vector<ButtonSource>& out) {
  // A typographic minus (U+2212) is accepted where '-' is.
  const std::string minus = "\xE2\x88\x92";
  // The strict size comparison leaves an item that is nothing but the minus sign unchanged.
  if (item.size() > minus.size() && item.compare(item.size() - minus.size(), minus.size(), minus) == 0)
    item.replace(item.size() - minus.size(), minus.size(), "-");
  int sign = 0;
  // "leftx-" becomes sign -1 and the name "leftx". A lone "-" or a doubled "a--" keeps its text
  // and so matches no word in kWords.
  if (item.size() > 1 && (item.back() == '+' || item.back() == '-') && word_char(item[item.size() - 2])) {
    sign = item.back() == '+' ? 1 : -1;
    item.pop_back();
  }
  for (const SourceWord& w : kWords) {
    // The comparison is exact, so the item must already be lower-case; parse_list folds it first.
    if (item != w.text) continue;
    switch (w.kind) {
      case 1: out.push_back({SOURCE_BUTTON, w.index}); break;
      case 2: out.push_back({SOURCE_AXIS_POS, w.index}); break;
      case 3: out.push_back({SOURCE_AXIS_NEG, w.index}); break;
      case 4: out.push_back({sign == -1 ? SOURCE_AXIS_NEG : SOURCE_AXIS_POS, w.index}); break;
      case 5:
        // A stick axis without a direction is refused here, before the host is asked, so a plain
        // "leftx" is reported as unknown.
        if (sign == 0) return false;
        out.push_back({sign > 0 ? SOURCE_AXIS_POS : SOURCE_AXIS_NEG, w.index});
        break;
    }
    return true;
  }
  // Names outside kWords go to the host, buttons before axes. Here an axis without a sign counts
  // as its positive direction, unlike the stick words above.
  int b = host_input()->button_from_string(item.c_str());
  if (b >= 0) {
    out.push_back({SOURCE_BUTTON, uint32_t(b)});
    return true;
  }
  int a = host_input()->axis_from_string(item.c_str());
  if (a >= 0) {
    out.push_back({sign == -1 ? SOURCE_AXIS_NEG : SOURCE_AXIS_POS, uint32_t(a)});
    return true;
  }
  return false;
}

// Parses a list; names of items that name nothing are appended to `unknown`.
std::vector<ButtonSource> parse_list(std::string_view text, std::string* unknown) {
  // An item that fails is left out while the rest of the list still counts: "a, foo, b" gives two
  // button sources and puts "foo" in unknown.
  std::vector<ButtonSource> out;
  while (true) {
    size_t comma = text.find(',');
    // Without a comma the count is npos, which takes the whole remaining text.
    std::string item = input_lower(input_trim(text.substr(0, comma)));
    // The test of unknown stands last so that parse_item runs even when the caller passes null and
    // wants no report. Empty items, "none" and "disabled" add no source and are not reported.
    if (!item.empty() && item != "none" && item != "disabled" && !parse_item(item, out) && unknown) {
      if (!unknown->empty()) *unknown += ", ";
      *unknown += item;
    }
    // The loop must end before the prefix is removed: npos + 1 wraps to 0, so the last item would
    // be parsed forever.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// Matches the lower-case key exactly and returns its row, or -1. apply_text folds the key
// beforehand, while apply_sources_to_map passes its name unchanged.
int map_index(std::string_view name) {
  for (int i = 0; i < CONTROLLER_MAP_INPUTS; i++)
    if (name == kMapDefs[i].name) return i;
  return -1;
}

// The empty map goes in first because apply_sources_to_map only replaces the sources of existing
// entries. Clearing the device maps ends the life of references to them that controller_map_for
// returned earlier.
void reset_default_map() {
  controller_map = make_empty_map();
  for (const MapDef& d : kMapDefs) apply_sources_to_map(d.name, d.sources);
  controller_maps_by_guid.clear();
}

bool source_active(HostGamepad* gp, const ButtonSource& s, int threshold, bool skip_sticks, uint32_t claimed) {
  const HostInputBackend* in = host_input();
  if (s.kind == SOURCE_BUTTON) {
    // claimed has one bit per button index: with bit 3 set, button 3 reads as released. The limit
    // of 32 comes first because a shift by 32 or more is undefined for a 32-bit value.
    if (s.index < 32 && ((claimed >> s.index) & 1u)) return false;
    return in->gamepad_button(gp, int(s.index));
  }
  // Axes 0 to 3 are the two sticks. Triggers, axes 4 and 5, still count when the sticks are
  // skipped.
  if (skip_sticks && s.index <= 3) return false;
  int v = in->gamepad_axis(gp, int(s.index));
  // The threshold itself is not active: with 3277, an axis value of 3277 is at rest and 3278
  // presses, and the same holds for -3277 and -3278.
  if (s.kind == SOURCE_AXIS_POS) return v > threshold;
  if (s.kind == SOURCE_AXIS_NEG) return v < -threshold;
  return false;
}

// One active source is enough, and an empty list is never active; disabling the controller relies
// on that.
bool entry_active(HostGamepad* gp, const PsxButtonMap& e, int threshold, bool skip_sticks, uint32_t claimed) {
  for (const ButtonSource& s : e.sources)
    if (source_active(gp, s, threshold, skip_sticks, claimed)) return true;
  return false;
}

bool is_single(const PsxButtonMap& e, uint32_t kind, uint32_t axis) {
  return e.sources.size() == 1 && e.sources[0].kind == kind && e.sources[0].index == axis;
}

// One stick: converted when its four directions have exactly the default
// sources, else driven to 0 / 128 / 255 by whatever sources are active.
void stick_pair(const ControllerMap& m, HostGamepad* gp, int threshold, int up, int down, int left, int right,
                int ax, int ay, uint8_t* out) {
  // All four directions must match, so remapping just one of them, such as ls_up = dpup, makes the
  // whole stick use the stepped values below.
  if (is_single(m[up], SOURCE_AXIS_NEG, ay) && is_single(m[down], SOURCE_AXIS_POS, ay) &&
      is_single(m[left], SOURCE_AXIS_NEG, ax) && is_single(m[right], SOURCE_AXIS_POS, ax)) {
    psx_stick_to_dualshock(host_input()->gamepad_axis(gp, ax), host_input()->gamepad_axis(gp, ay), threshold,
                           controller_anti_deadzone, &out[0], &out[1]);
    return;
  }
  // 0x80 is the centre. Later tests win, so right beats left and down beats up when both are held.
  // The sticks are not skipped and no button counts as claimed here.
  out[0] = out[1] = 0x80;
  if (entry_active(gp, m[left], threshold, false, 0)) out[0] = 0;
  if (entry_active(gp, m[right], threshold, false, 0)) out[0] = 255;
  if (entry_active(gp, m[up], threshold, false, 0)) out[1] = 0;
  if (entry_active(gp, m[down], threshold, false, 0)) out[1] = 255;
}

// The text is a view into a larger buffer with no ending zero of its own, so its length has to be
// passed to the format.
void warn(const char* path, int line, const char* what, std::string_view text) {
  fprintf(stderr, "kelvane: %s:%d: %s: %.*s\n", path, line, what, int(text.size()), text.data());
}

// On an unknown word *out is left as it was, which lets the caller keep its earlier value.
bool parse_bool(std::string_view v, bool* out) {
  std::string s = input_lower(v);
  if (s == "1" || s == "true" || s == "yes" || s == "on") return *out = true, true;
  if (s == "0" || s == "false" || s == "no" || s == "off") return *out = false, true;
  return false;
}

void apply_text(const char* path, const char* text, size_t len) {
  // Starts true on each call, so a file without an enabled line turns the controller on. The
  // deadzone has no such starting value and keeps its current one.
  bool enabled = true;
  ControllerMap* device = nullptr;
  std::string section;
  size_t pos = 0;
  int line_no = 0;
  while (pos < len) {
    size_t end = pos;
    while (end < len && text[end] != '\n') end++;
    std::string_view line(text + pos, end - pos);
    pos = end + 1;
    line_no++;
    // A ; or # starts a comment anywhere in the line, so "cross = a ; jump" is read as "cross =
    // a".
    size_t cut = line.find_first_of(";#");
    if (cut != std::string_view::npos) line = line.substr(0, cut);
    line = input_trim(line);
    if (line.empty()) continue;
    // The two brackets differ, so a line that passes has at least two characters and size() - 2
    // cannot wrap.
    if (line.front() == '[' && line.back() == ']') {
      section = input_lower(input_trim(line.substr(1, line.size() - 2)));
      device = nullptr;
      // "mapping." is eight characters long; with nothing after it, device stays null and the
      // section's lines are skipped. The GUID is stored in lower case, so controller_map_for finds
      // it only by lower-case text.
      if (section.compare(0, 8, "mapping.") == 0 && section.size() > 8) {
        std::string guid = section.substr(8);
        auto it = controller_maps_by_guid.find(guid);
        // A new device map starts as a copy of the default map as it stands at this line, so
        // [mapping] lines further down do not reach it. A repeated section goes on with the
        // existing map.
        if (it == controller_maps_by_guid.end()) it = controller_maps_by_guid.emplace(guid, controller_map).first;
        device = &it->second;
      }
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      warn(path, line_no, "ignored line without '='", line);
      continue;
    }
    std::string key = input_lower(input_trim(line.substr(0, eq)));
    std::string_view value = input_trim(line.substr(eq + 1));
    if (section == "controller") {
      if (key == "enabled") {
        if (!parse_bool(value, &enabled)) warn(path, line_no, "enabled is not a yes/no value; kept", value);
      } else if (key == "deadzone") {
        std::string v(value);
        char* endp = nullptr;
        // "12x" gives 12, and text without a leading number gives 0 with a warning. The clamp
        // turns -5 into 0 and 40000 into 32767.
        long n = strtol(v.c_str(), &endp, 10);
        if (endp == v.c_str()) warn(path, line_no, "deadzone is not a number; using 0", value);
        controller_deadzone = n < 0 ? 0 : (n > 32767 ? 32767 : int(n));
      }
      // Other keys in this section, such as the device line of the default text, are passed over
      // without a message.
      continue;
    }
    // Lines before the first header or under another section name have no target and are skipped
    // silently.
    ControllerMap* target = section == "mapping" ? &controller_map : device;
    if (!target) continue;
    int idx = map_index(key);
    if (idx < 0) {
      warn(path, line_no, "unknown input ignored", key);
      continue;
    }
    // The new list replaces the old one even when nothing in it was understood, so "cross = foo"
    // warns and leaves cross unbound.
    std::string unknown;
    (*target)[idx].sources = parse_list(value, &unknown);
    if (!unknown.empty()) warn(path, line_no, "unknown gamepad source ignored", unknown);
  }
  // Applied after the last line, so it also covers maps that follow the [controller] section. The
  // entries stay and only lose their sources: buttons then read released and sticks centred.
  controller_enabled = enabled;
  if (!enabled) {
    for (PsxButtonMap& e : controller_map) e.sources.clear();
    for (auto& kv : controller_maps_by_guid)
      for (PsxButtonMap& e : kv.second) e.sources.clear();
  }
}

}  // namespace

// Gives usable defaults before any load. Each default source is a word in kWords, so parsing them
// during static initialisation never reaches the host table.
ControllerMap controller_map = [] {
  ControllerMap m = make_empty_map();
  for (int i = 0; i < CONTROLLER_MAP_INPUTS; i++) m[i].sources = parse_list(kMapDefs[i].sources, nullptr);
  return m;
}();
ControllerMapsByGuid controller_maps_by_guid;
// The default text below writes the same number, so the two have to change together.
int controller_deadzone = 3277;
bool controller_enabled = true;

// The load that creates the file does not read it back, but the next one does. The [mapping] lines
// must therefore agree with kMapDefs, or the controls would change between the first and the
// second start.
const char kInputIniDefault[] =
    "; Kelvane input mapping. PSX buttons are active when any listed source is pressed.\n"
    "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
    "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
    "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
    "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
    "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n"
    "[mapping]\n"
    "up = dpup\n"
    "down = dpdown\n"
    "left = dpleft\n"
    "right = dpright\n"
    "cross = a\n"
    "circle = b\n"
    "square = x\n"
    "triangle = y\n"
    "l1 = leftshoulder\n"
    "r1 = rightshoulder\n"
    "l2 = lefttrigger\n"
    "r2 = righttrigger\n"
    "l3 = leftstick\n"
    "r3 = rightstick\n"
    "start = start\n"
    "select = back\n"
    "ls_up = lefty-\n"
    "ls_down = lefty+\n"
    "ls_left = leftx-\n"
    "ls_right = leftx+\n"
    "rs_up = righty-\n"
    "rs_down = righty+\n"
    "rs_left = rightx-\n"
    "rs_right = rightx+\n";

// Null text gives an empty list, and items that name nothing are dropped without a message.
std::vector<ButtonSource> parse_source_list(const char* text) {
  return parse_list(text ? std::string_view(text) : std::string_view(), nullptr);
}

// Changes the default map only; existing device maps are separate copies. A null or unknown name
// does nothing, while null text clears the input's sources.
void apply_sources_to_map(const char* name, const char* text) {
  int idx = name ? map_index(name) : -1;
  if (idx >= 0) controller_map[idx].sources = parse_source_list(text);
}

void controller_maps_reset() { reset_default_map(); }

void load_input_config_path(const char* ini_path) {
  reset_default_map();
  std::string path = ini_path ? ini_path : "input.ini";
  std::error_code ec;
  std::filesystem::file_status st = std::filesystem::status(path, ec);
  // The type is tested before ec because status can also set ec for a missing file, which would
  // then be taken for an unreadable one.
  if (st.type() == std::filesystem::file_type::not_found) {
    char err[512];
    // The size leaves out the string's ending zero. A failed write goes unreported when the folder
    // is known to be unwritable, unless verbose output is on.
    if (plat_file_replace_atomic(path.c_str(), kInputIniDefault, sizeof kInputIniDefault - 1, err, sizeof err) != 0 &&
        (!KelvaneV4::config_folder_unwritable(std::filesystem::path(path).parent_path()) || psx_env_verbose()))
      fprintf(stderr, "kelvane: default input mapping not written: %s\n", err);
  } else if (ec) {
    fprintf(stderr, "kelvane: cannot read %s: %s; using the built-in gamepad mapping\n", path.c_str(),
            ec.message().c_str());
  } else {
    void* data = nullptr;
    size_t len = 0;
    char err[512];
    if (plat_file_read_all(path.c_str(), &data, &len, 1u << 20, err, sizeof err) != 0) {
      fprintf(stderr, "kelvane: %s; using the built-in gamepad mapping\n", err);
    } else {
      apply_text(path.c_str(), static_cast<const char*>(data), len);
      // The buffer can go now: the maps hold their own sources and GUID strings, and nothing in
      // them points into the text.
      plat_file_free(data);
    }
  }
  // keybinds.ini lives beside input.ini.
  psx_keybinds_init(path.c_str());
}

void load_input_config(const char* argv0) {
  // input.ini lives beside the program; without the running executable's
  // folder, beside the path it was started by.
  std::string dir = plat_exe_dir();
  // "bin/game" gives "bin/input.ini", and a bare "game" gives "input.ini" in the working folder.
  if (dir.empty() && argv0) {
    const std::string a(argv0);
    const size_t sep = a.find_last_of('/');
    if (sep != std::string::npos) dir = a.substr(0, sep);
  }
  std::string path = dir.empty() ? std::string("input.ini") : dir + "/input.ini";
  load_input_config_path(path.c_str());
}

// A GUID without a section of its own gets the default map. The reference holds until the next
// load or reset, so it should not be stored.
const ControllerMap& controller_map_for(const PlayerInput& p) {
  auto it = controller_maps_by_guid.find(std::string_view(p.guid));
  return it == controller_maps_by_guid.end() ? controller_map : it->second;
}

uint16_t controller_pad_buttons(const ControllerMap& map, HostGamepad* gamepad, bool analog_style, int deadzone,
                                uint32_t claimed) {
  if (!gamepad) return 0xFFFF;
  // A deadzone of 0 or less means that the global one applies.
  int threshold = deadzone > 0 ? deadzone : controller_deadzone;
  uint16_t word = 0xFFFF;
  for (const PsxButtonMap& e : map) {
    if (!entry_active(gamepad, e, threshold, analog_style, claimed)) continue;
    // Bits are active low: with only cross held the word is 0xFFFF & ~0x4000 = 0xBFFF.
    word = uint16_t(word & ~e.mask);
    // On a digital pad the left stick also presses the d-pad: ls_up clears 0x0010 and gives
    // 0xFFEF. In analog style the stick is reported through pad_sticks_for instead.
    if (!analog_style) word = uint16_t(word & ~e.dpad_mask);
  }
  return word;
}

bool controller_mapped_dpad_active(const PlayerInput& p, HostGamepad* gamepad, int deadzone) {
  if (!gamepad) return false;
  const ControllerMap& m = p.guid[0] ? controller_map_for(p) : controller_map;
  // Analog style keeps stick movement from counting as a d-pad press.
  uint16_t w = controller_pad_buttons(m, gamepad, true, deadzone, 0);
  // The four d-pad bits make up 0x00F0, and a pressed one reads 0: up alone leaves 0x00E0, which
  // differs from the mask.
  return (w & 0x00F0) != 0x00F0;
}

void pad_sticks_for(const PlayerInput& p, uint8_t sticks[4]) {
  const ControllerMap& m = p.guid[0] ? controller_map_for(p) : controller_map;
  int threshold = p.deadzone >= 1 ? p.deadzone : controller_deadzone;
  // Fills x then y of the left stick into bytes 0 and 1, and the right stick follows in bytes 2
  // and 3. The numbers before the output pointer are the x and y axis indices.
  stick_pair(m, p.gamepad, threshold, MAP_LS_UP, MAP_LS_DOWN, MAP_LS_LEFT, MAP_LS_RIGHT, 0, 1, &sticks[0]);
  stick_pair(m, p.gamepad, threshold, MAP_RS_UP, MAP_RS_DOWN, MAP_RS_LEFT, MAP_RS_RIGHT, 2, 3, &sticks[2]);
}
