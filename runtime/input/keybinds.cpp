// Key bindings: five player tables of primary, alternate and session codes,
// the suppression flags, and keybinds.ini. The file is replaced atomically
// and written only when it does not exist or on an explicit save; a file that
// exists but cannot be read is left alone and the tables stay as they were.
// Held state comes from the host input table (keyboard array passed in,
// mouse buttons read here). Main thread only.
#include "runtime/input/keybinds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/config_loader.h"
#include "platform/plat_file.h"
#include "runtime/core/psx_env.h"
#include "runtime/input/host_input.h"
#include "runtime/input/host_input_text.h"

namespace {

// Keeps each player's keyboard and mouse bindings and works out which console inputs they hold
// down. load_text and the setters fill g_primary and g_alt; input_held reads those two, or the
// session table while one is active. The pad word, stick and d-pad queries all go through
// input_held and so through code_held, where suppression is applied and lifted. Exported calls
// count players from 1, while the tables count from 0.
struct InputDef {
  const char* key;
  const char* label;
  uint16_t bit;
  uint32_t def;
};

// The position of a row is the input index used by the tables, the exported calls and the IN_
// constants. The first sixteen rows have a pad bit; the stick rows have none and are read by
// psx_keybinds_sticks. The arrow codes appear twice, so by default they drive both the d-pad and
// the left stick.
const InputDef kInputs[KEYBINDS_INPUTS] = {
    {"up", "Up", 0x0010, 82},          {"down", "Down", 0x0040, 81},
    {"left", "Left", 0x0080, 80},      {"right", "Right", 0x0020, 79},
    {"cross", "Cross (X)", 0x4000, 27}, {"circle", "Circle (O)", 0x2000, 22},
    {"square", "Square", 0x8000, 29},  {"triangle", "Triangle", 0x1000, 4},
    {"l1", "L1", 0x0400, 20},          {"r1", "R1", 0x0800, 26},
    {"l2", "L2", 0x0100, 8},           {"r2", "R2", 0x0200, 21},
    {"l3", "L3 (stick)", 0x0002, 23},  {"r3", "R3 (stick)", 0x0004, 28},
    {"start", "Start", 0x0008, 40},    {"select", "Select", 0x0001, 229},
    {"ls_up", "L-Stick Up", 0, 82},    {"ls_down", "L-Stick Down", 0, 81},
    {"ls_left", "L-Stick Left", 0, 80}, {"ls_right", "L-Stick Right", 0, 79},
    {"rs_up", "R-Stick Up", 0, 0},     {"rs_down", "R-Stick Down", 0, 0},
    {"rs_left", "R-Stick Left", 0, 0}, {"rs_right", "R-Stick Right", 0, 0},
};
// These values are row positions in kInputs; the gap up to 16 covers the other buttons.
enum { IN_UP = 0, IN_DOWN, IN_LEFT, IN_RIGHT, IN_LS_UP = 16, IN_LS_DOWN, IN_LS_LEFT, IN_LS_RIGHT,
       IN_RS_UP, IN_RS_DOWN, IN_RS_LEFT, IN_RS_RIGHT };

// Indexed by code - 513. psx_keybinds_code_from_name accepts the same names in any case, so a
// saved mouse binding loads again.
const char* const kMouseNames[5] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};

// Each save writes this text and then the tables, so comments a user added to the file are not
// carried over.
const char kHeader[] =
    "# Kelvane Keyboard Keybinds (keyboard -> DualShock).\n"
    "# Edit values and restart, or rebind live on the Controls page of the in-game menu (Escape).\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
    "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
    "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
    "# Each input accepts an optional SECOND binding after a comma - both\n"
    "# assert the input:  cross = X, Mouse1\n"
    "#\n"
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
    "#\n"
    "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
    "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
    "\n";

struct Fallback {
  const char* name;
  uint32_t code;
};
// Tried only after the host's own key names. The names must be lower-case, because the lookup
// folds its input before comparing.
const Fallback kFallback[] = {
    {"enter", 40}, {"return", 40}, {"tab", 43}, {"space", 44}, {"lshift", 225}, {"rshift", 229},
    {"lctrl", 224}, {"rctrl", 228}, {"lalt", 226}, {"ralt", 230}, {"backslash", 49}, {"escape", 41},
    {"esc", 41}, {"backspace", 42}, {"none", 0}, {"", 0}, {"lmb", 513}, {"mouse left", 513},
    {"mmb", 514}, {"mouse middle", 514}, {"rmb", 515}, {"mouse right", 515}, {"mouse x1", 516},
    {"mouse x2", 517},
};

// Code 0 means unbound, 1 to 511 index the keyboard array and 513 to 517 are the mouse buttons.
// raw_held reads any other code as not held.
uint32_t g_primary[KEYBINDS_PLAYERS][KEYBINDS_INPUTS];
uint32_t g_alt[KEYBINDS_PLAYERS][KEYBINDS_INPUTS];
// While a player's session flag is set, this row replaces both the primary and the alternate
// codes.
uint32_t g_session[KEYBINDS_PLAYERS][KEYBINDS_INPUTS];
bool g_session_active[KEYBINDS_PLAYERS];
// A set flag hides a control that is still down, until code_held sees it up or
// psx_keybinds_release_control clears it.
uint8_t g_suppressed[KEYBINDS_PLAYERS][KEYBINDS_CODES];
// Empty until set_path succeeds. Loading, saving and the messages all use it.
char g_path[1024];
bool g_ready = false;

void set_defaults(int p) {
  for (int i = 0; i < KEYBINDS_INPUTS; i++) {
    g_primary[p][i] = kInputs[i].def;
    g_alt[p][i] = 0;
  }
}

// Fills the defaults once, on first use. Without the flag, each later call would wipe out the
// loaded bindings.
void ensure_ready() {
  if (g_ready) return;
  g_ready = true;
  for (int p = 0; p < KEYBINDS_PLAYERS; p++) set_defaults(p);
}

bool player_ok(int player) { return player >= 1 && player <= KEYBINDS_PLAYERS; }

bool raw_held(const uint8_t* keys, uint32_t mouse, uint32_t code) {
  // Code 513 tests bit 0 and 515 tests bit 2. Mouse codes do not need the keyboard array, so they
  // work here even when keys is null.
  if (code >= 513 && code <= 517) return (mouse >> (code - 513)) & 1u;
  if (code >= 1 && code <= 511) return keys && keys[code];
  return false;
}

// One code for player index p; a suppressed code never counts and is
// released once its control is seen up.
bool code_held(int p, const uint8_t* keys, uint32_t mouse, uint32_t code) {
  // Asking can change state. If Return is suppressed while down, it reads false until a call finds
  // it up; that call clears the flag, and the next press counts.
  bool raw = raw_held(keys, mouse, code);
  if (code < KEYBINDS_CODES && g_suppressed[p][code]) {
    if (!raw) g_suppressed[p][code] = 0;
    return false;
  }
  return raw;
}

bool input_held(int p, const uint8_t* keys, uint32_t mouse, int i) {
  // Alternates do not count during a session, and an unbound session code is not held even if the
  // player's own binding is.
  if (g_session_active[p]) return code_held(p, keys, mouse, g_session[p][i]);
  if (code_held(p, keys, mouse, g_primary[p][i])) return true;
  return code_held(p, keys, mouse, g_alt[p][i]);
}

}  // namespace

// "cfg", "cfg/" and "cfg/input.ini" all give "cfg/keybinds.ini", and a bare "input.ini" gives
// "keybinds.ini". A last part without a dot is taken for a folder, so a folder with a dot in its
// name needs a trailing slash.
std::string psx_keybinds_derive_path(const char* path) {
  if (!path || !*path) return "keybinds.ini";
  std::string s(path);
  std::string folder;
  char last = s.back();
  size_t sep = s.find_last_of("/\\");
  std::string_view comp = sep == std::string::npos ? std::string_view(s) : std::string_view(s).substr(sep + 1);
  if (last == '/' || last == '\\')
    folder = s;
  else if (comp.find('.') == std::string_view::npos)
    folder = s + "/";
  else
    folder = sep == std::string::npos ? std::string() : s.substr(0, sep + 1);
  return folder + "keybinds.ini";
}

namespace {

bool set_path(const char* path) {
  std::string p = psx_keybinds_derive_path(path);
  // One byte is kept for the ending zero. A path that is too long leaves g_path unchanged.
  if (p.size() > sizeof g_path - 1) {
    fprintf(stderr, "kelvane: keybinds path too long (%zu characters): %s\n", p.size(), p.c_str());
    return false;
  }
  memcpy(g_path, p.c_str(), p.size() + 1);
  return true;
}

void load_text(const char* text, size_t len) {
  // While this is -1, bindings are skipped: before the first header and under a section that names
  // no valid player.
  int current = -1;  // player index, -1 none
  size_t pos = 0;
  int line_no = 0;
  while (pos < len) {
    size_t end = pos;
    while (end < len && text[end] != '\n') end++;
    std::string_view line = input_trim(std::string_view(text + pos, end - pos));
    pos = end + 1;
    line_no++;
    // Only whole lines are comments here. A ; or # after the = belongs to the value, so it can be
    // a key name.
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      std::string_view sec = line.substr(1);
      size_t close = sec.find(']');
      // A missing closing bracket is tolerated; the rest of the line is then the section name.
      if (close != std::string_view::npos) sec = sec.substr(0, close);
      current = -1;
      // "[player2]" selects index 1. The word is matched in lower case only, and a number outside
      // the range leaves current at -1.
      if (sec.substr(0, 6) == "player") {
        std::string num(sec.substr(6));
        char* endp = nullptr;
        long n = strtol(num.c_str(), &endp, 10);
        if (endp != num.c_str() && n >= 1 && n <= KEYBINDS_PLAYERS) current = int(n - 1);
      }
      continue;
    }
    size_t eq = line.find('=');
    // Checked before the section, so a malformed line is reported even where bindings are being
    // skipped.
    if (eq == std::string_view::npos) {
      fprintf(stderr, "kelvane: %s:%d: ignored line without '=': %.*s\n", g_path, line_no, int(line.size()),
              line.data());
      continue;
    }
    if (current < 0) continue;
    std::string key = input_lower(input_trim(line.substr(0, eq)));
    std::string_view value = input_trim(line.substr(eq + 1));
    int input = -1;
    for (int i = 0; i < KEYBINDS_INPUTS; i++)
      if (key == kInputs[i].key) input = i;
    if (input < 0) {
      fprintf(stderr, "kelvane: %s:%d: unknown input '%s' ignored\n", g_path, line_no, key.c_str());
      continue;
    }
    // Only the first comma splits the value: "X, Mouse1" gives two names, and a second comma would
    // become part of the second name.
    size_t comma = value.find(',');
    std::string first(input_trim(value.substr(0, comma)));
    std::string second = comma == std::string_view::npos ? std::string() : std::string(input_trim(value.substr(comma + 1)));
    uint32_t codes[2] = {0, 0};
    const std::string* parts[2] = {&first, &second};
    for (int k = 0; k < 2; k++) {
      if (parts[k]->empty()) continue;
      codes[k] = psx_keybinds_code_from_name(parts[k]->c_str());
      // Code 0 stands for both "none" and an unknown name, so the text is compared to warn only
      // about the latter.
      if (codes[k] == 0 && !input_iequal(*parts[k], "none"))
        fprintf(stderr, "kelvane: %s:%d: unknown key name '%s'; %s left unbound\n", g_path, line_no,
                parts[k]->c_str(), kInputs[input].key);
    }
    // A line sets both codes, so "cross = X" also removes an earlier alternate. Inputs the file
    // does not mention keep what they had.
    g_primary[current][input] = codes[0];
    g_alt[current][input] = codes[1];
  }
  // A player left without a single primary binding gets the default primaries back, even if
  // alternates are set; those stay as they are.
  for (int p = 0; p < KEYBINDS_PLAYERS; p++) {
    bool any = false;
    for (int i = 0; i < KEYBINDS_INPUTS; i++) any |= g_primary[p][i] != 0;
    if (!any)
      for (int i = 0; i < KEYBINDS_INPUTS; i++) g_primary[p][i] = kInputs[i].def;
  }
}

}  // namespace

uint32_t psx_keybinds_code_from_name(const char* name) {
  if (!name) return 0;
  int sc = host_input()->scancode_from_name(name);
  // Only codes that fit the 512-entry keyboard array are accepted; anything else goes on to the
  // fallback names.
  if (sc > 0 && sc < 512) return uint32_t(sc);
  std::string_view n(name);
  if (n.size() > 31) return 0;
  std::string lower = input_lower(n);
  for (const Fallback& f : kFallback)
    if (lower == f.name) return f.code;
  // "mouse4" gives 512 + 4 = 516, while "mouse6" falls through to 0.
  if (lower.size() == 6 && lower.compare(0, 5, "mouse") == 0 && lower[5] >= '1' && lower[5] <= '5')
    return 512u + uint32_t(lower[5] - '0');
  return 0;
}

// The result is never null or empty, so psx_keybinds_save can print it directly. A code for which
// the host has no name reads "None".
const char* psx_keybinds_code_name(uint32_t code) {
  if (code == 0) return "None";
  if (code >= 513 && code <= 517) return kMouseNames[code - 513];
  const char* n = code < 512 ? host_input()->scancode_name(int(code)) : "";
  return (n && *n) ? n : "None";
}

const char* psx_keybinds_path() { return g_path; }

void psx_keybinds_reset_all() {
  // Clearing the flag first makes ensure_ready fill the default tables again.
  g_ready = false;
  ensure_ready();
  memset(g_session, 0, sizeof g_session);
  memset(g_session_active, 0, sizeof g_session_active);
  memset(g_suppressed, 0, sizeof g_suppressed);
  g_path[0] = 0;
}

extern "C" {

void psx_keybinds_init(const char* path) {
  // The tables must be filled before the file is looked at: a missing file is created from them,
  // and the early returns leave them in use.
  ensure_ready();
  if (!set_path(path)) return;
  std::error_code ec;
  std::filesystem::file_status st = std::filesystem::status(g_path, ec);
  // Tested ahead of ec, since a missing file can set that as well.
  if (st.type() == std::filesystem::file_type::not_found) {
    // Writes the tables as they stand, including bindings changed before this call.
    psx_keybinds_save();
    return;
  }
  if (ec) {
    fprintf(stderr, "kelvane: cannot read %s: %s; keeping the current key bindings\n", g_path,
            ec.message().c_str());
    return;
  }
  void* data = nullptr;
  size_t len = 0;
  char err[512];
  if (plat_file_read_all(g_path, &data, &len, 1u << 20, err, sizeof err) != 0) {
    fprintf(stderr, "kelvane: %s; keeping the current key bindings\n", err);
    return;
  }
  load_text(static_cast<const char*>(data), len);
  plat_file_free(data);
  if (psx_env_verbose()) printf("[Keybinds] Loaded %s\n", g_path);
}

int psx_keybinds_save() {
  ensure_ready();
  // Without an earlier path the file goes to "keybinds.ini" in the working folder.
  if (!g_path[0] && !set_path(nullptr)) return -1;
  std::string out(kHeader);
  char line[256];
  for (int p = 0; p < KEYBINDS_PLAYERS; p++) {
    snprintf(line, sizeof line, "[player%d]\n", p + 1);
    out += line;
    for (int i = 0; i < KEYBINDS_INPUTS; i++) {
      // An input with only an alternate is written as "None, Mouse1", which load_text reads back
      // as codes 0 and 513.
      if (g_alt[p][i])
        snprintf(line, sizeof line, "%-9s = %s, %s\n", kInputs[i].key, psx_keybinds_code_name(g_primary[p][i]),
                 psx_keybinds_code_name(g_alt[p][i]));
      else
        snprintf(line, sizeof line, "%-9s = %s\n", kInputs[i].key, psx_keybinds_code_name(g_primary[p][i]));
      out += line;
    }
    out += "\n";
  }
  char err[512];
  if (plat_file_replace_atomic(g_path, out.data(), out.size(), err, sizeof err) != 0) {
    // Stays quiet about a folder known to be unwritable unless verbose output is on; the caller
    // still gets -1.
    if (!KelvaneV4::config_folder_unwritable(std::filesystem::path(g_path).parent_path()) || psx_env_verbose())
      fprintf(stderr, "kelvane: key bindings not saved: %s\n", err);
    return -1;
  }
  if (psx_env_verbose()) printf("[Keybinds] Wrote %s\n", g_path);
  return 0;
}

// Returns the live primary table, not a copy. Input i of player n is at (n - 1) * KEYBINDS_INPUTS
// + i, and alternates and session codes are not included.
const uint32_t* psx_keybinds_get() {
  ensure_ready();
  return &g_primary[0][0];
}

int psx_keybinds_button_count() { return KEYBINDS_INPUTS; }

const char* psx_keybinds_button_name(int index) {
  return index >= 0 && index < KEYBINDS_INPUTS ? kInputs[index].key : "?";
}

const char* psx_keybinds_button_label(int index) {
  return index >= 0 && index < KEYBINDS_INPUTS ? kInputs[index].label : "?";
}

// Gives the player's own binding even while a session table is in use.
uint32_t psx_keybinds_get_button(int player, int index) {
  ensure_ready();
  if (!player_ok(player) || index < 0 || index >= KEYBINDS_INPUTS) return 0;
  return g_primary[player - 1][index];
}

void psx_keybinds_set_button(int player, int index, uint32_t code) {
  ensure_ready();
  if (!player_ok(player) || index < 0 || index >= KEYBINDS_INPUTS) return;
  int p = player - 1;
  // A code set here is taken away from the player's other inputs and from all alternates. Setting
  // "up" to 82 again therefore unbinds "ls_up", which shares that code by default. The change
  // stays in memory until psx_keybinds_save.
  if (code)
    for (int i = 0; i < KEYBINDS_INPUTS; i++) {
      if (i != index && g_primary[p][i] == code) g_primary[p][i] = 0;
      if (g_alt[p][i] == code) g_alt[p][i] = 0;
    }
  g_primary[p][index] = code;
}

uint32_t psx_keybinds_get_button_alt(int player, int index) {
  ensure_ready();
  if (index < 0 || index >= KEYBINDS_INPUTS) return 0;
  // A player out of range reads player 1's row here, whereas psx_keybinds_get_button answers 0.
  return g_alt[player_ok(player) ? player - 1 : 0][index];
}

void psx_keybinds_set_button_alt(int player, int index, uint32_t code) {
  ensure_ready();
  if (index < 0 || index >= KEYBINDS_INPUTS) return;
  int p = player_ok(player) ? player - 1 : 0;
  if (player_ok(player) && code)
    for (int i = 0; i < KEYBINDS_INPUTS; i++) {
      // The input's own primary is cleared too if it has this code, so one control never fills
      // both places.
      if (g_primary[p][i] == code) g_primary[p][i] = 0;
      if (i != index && g_alt[p][i] == code) g_alt[p][i] = 0;
    }
  g_alt[p][index] = code;
}

// Restores the default primaries and removes the alternates. Session codes and suppression flags
// stay as they are.
void psx_keybinds_reset_player(int player) {
  ensure_ready();
  if (player_ok(player)) set_defaults(player - 1);
}

int psx_keybinds_set_session_player(int player, const uint32_t* codes) {
  if (!player_ok(player) || !codes) return 0;
  // codes must hold KEYBINDS_INPUTS entries in kInputs order. They are copied, so the caller's
  // array may go away afterwards.
  memcpy(g_session[player - 1], codes, sizeof g_session[0]);
  g_session_active[player - 1] = true;
  return 1;
}

// Clears only the flags. The old session codes stay in the table but are not read until a new set
// replaces them.
void psx_keybinds_clear_session_players() { memset(g_session_active, 0, sizeof g_session_active); }

void psx_keybinds_suppress_control(int player, uint32_t code) {
  // Code 0 is refused because it means unbound, and the upper limit keeps the index inside the
  // table.
  if (player_ok(player) && code >= 1 && code < KEYBINDS_CODES) g_suppressed[player - 1][code] = 1;
}

void psx_keybinds_release_control(int player, uint32_t code) {
  if (player_ok(player) && code >= 1 && code < KEYBINDS_CODES) g_suppressed[player - 1][code] = 0;
}

bool psx_keybinds_control_suppressed(int player, uint32_t code) {
  return player_ok(player) && code >= 1 && code < KEYBINDS_CODES && g_suppressed[player - 1][code];
}

// Copies the keyboard with the controls suppressed for player 1 shown as up. dst must have room
// for 512 bytes, and a null src reads as no key held. The flags are only read here, never cleared.
void psx_keybinds_host_keys(const uint8_t* src, uint8_t* dst) {
  if (!dst) return;
  if (!src) {
    memset(dst, 0, 512);
    return;
  }
  memcpy(dst, src, 512);
  for (int sc = 1; sc < 512; sc++)
    if (g_suppressed[0][sc]) dst[sc] = 0;
}

uint16_t psx_keybinds_pad_word(const uint8_t* keys, int player) {
  ensure_ready();
  // Without a keyboard array the mouse bindings are not read either, and the pad is idle.
  if (!keys || !player_ok(player)) return 0xFFFF;
  uint32_t mouse = host_input()->mouse_buttons();
  uint16_t word = 0xFFFF;
  // Covers just the rows with a pad bit. Start alone gives 0xFFFF & ~0x0008 = 0xFFF7.
  for (int i = 0; i < 16; i++)
    if (input_held(player - 1, keys, mouse, i)) word = uint16_t(word & ~kInputs[i].bit);
  return word;
}

void psx_keybinds_sticks(const uint8_t* keys, int player, uint8_t sticks[4]) {
  ensure_ready();
  if (!keys || !sticks || !player_ok(player)) return;
  int p = player - 1;
  uint32_t mouse = host_input()->mouse_buttons();
  // Only held directions are written, so the caller must fill sticks beforehand. Right and down
  // are tested last and win over left and up.
  if (input_held(p, keys, mouse, IN_LS_LEFT)) sticks[0] = 0;
  if (input_held(p, keys, mouse, IN_LS_RIGHT)) sticks[0] = 255;
  if (input_held(p, keys, mouse, IN_LS_UP)) sticks[1] = 0;
  if (input_held(p, keys, mouse, IN_LS_DOWN)) sticks[1] = 255;
  if (input_held(p, keys, mouse, IN_RS_LEFT)) sticks[2] = 0;
  if (input_held(p, keys, mouse, IN_RS_RIGHT)) sticks[2] = 255;
  if (input_held(p, keys, mouse, IN_RS_UP)) sticks[3] = 0;
  if (input_held(p, keys, mouse, IN_RS_DOWN)) sticks[3] = 255;
}

bool psx_keybinds_dpad_active(const uint8_t* keys, int player) {
  ensure_ready();
  if (!keys || !player_ok(player)) return false;
  int p = player - 1;
  uint32_t mouse = host_input()->mouse_buttons();
  // Tests the d-pad rows, not the stick rows. With the default bindings an arrow key still counts,
  // since it is bound to both.
  for (int i : {IN_UP, IN_DOWN, IN_LEFT, IN_RIGHT})
    if (input_held(p, keys, mouse, i)) return true;
  return false;
}

}  // extern "C"
