// The capability table and the title surface's answers over it. See
// kxl_capabilities.h for what the launcher asks of them.
#include "launcher/kxl_capabilities.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kxl {
namespace {

// Negative because 0 is a valid offset, that of the record's first field. Surface::apply()
// therefore tests for "< 0" and not for zero.
constexpr int32_t kNone = -1;
// Gives a field's byte offset in the settings record. Surface::apply() copies exactly four bytes
// to that offset, so a field named here has to be 32 bits wide, or an array of 32-bit elements
// whose first one is meant. The macro is undefined again right after the table.
#define FIELD(f) int32_t(offsetof(VantroCSettings, f))

// The part of a key before the dot carries meaning: "launcher." rows are exempt from the
// all-features switch, and any_shown() selects rows by prefix. A repeated key would leave its
// second row out of reach of find_capability(), which stops at the first match. Rows with kNone
// can still be shown or hidden, but a fixed value given for them is written nowhere.
constexpr Capability k_capabilities[] = {
    {"launcher.in_game", false, "Launcher", "Boot into the game; launcher pages live in the in-game menu", kNone},
    {"disc.setup", true, "Disc", "Disc setup (pick, verify)", kNone},
    {"disc.autoscan", true, "Disc", "Find the disc automatically", kNone},
    {"disc.multi", true, "Disc", "Disc selection (multi-disc)", FIELD(disc_select)},
    {"disc.prepare", true, "Disc", "Generate and build (first run)", kNone},
    {"disc.toolchain", true, "Disc", "Toolchain download / repair", kNone},
    {"disc.pgo", false, "Disc", "Optimize FMV (PGO)", kNone},
    {"disc.fmv_timing", false, "Disc", "Apply FMV timing", kNone},
    {"disc.rom_patch", false, "Disc", "Disc patch (IPS)", FIELD(disc_patch)},
    {"bios.select", false, "Disc", "BIOS file", kNone},
    {"bios.prepare", false, "Disc", "Prepare BIOS", kNone},
    {"graphics.preset", true, "Graphics", "Graphics preset (Low..Ultra, Auto)", FIELD(preset)},
    {"graphics.redetect", true, "Graphics", "Re-detect hardware", kNone},
    {"graphics.renderer", false, "Graphics", "Renderer", FIELD(renderer)},
    {"graphics.fullscreen", true, "Graphics", "Fullscreen", FIELD(fullscreen)},
    {"graphics.window_size", false, "Graphics", "Window size", FIELD(window_width)},
    {"graphics.vsync", false, "Graphics", "V-Sync", FIELD(vsync)},
    {"graphics.internal_resolution", false, "Graphics", "Internal resolution", FIELD(internal_resolution)},
    {"graphics.supersampling", false, "Graphics", "Supersampling", FIELD(supersampling)},
    {"graphics.dynamic_resolution", false, "Graphics", "Dynamic resolution", FIELD(dynres)},
    {"graphics.antialiasing", false, "Graphics", "Smooth scaling", FIELD(smooth_scaling)},
    {"graphics.texture_filter", false, "Graphics", "Texture filtering", FIELD(texture_filter)},
    {"graphics.fmv_filter", false, "Graphics", "Movie filter", FIELD(fmv_filter)},
    {"graphics.screen_kind", false, "Graphics", "Screen type (CRT look)", FIELD(screen_kind)},
    {"graphics.scanlines", false, "Graphics", "CRT scanlines", FIELD(scanlines)},
    {"graphics.geometry", false, "Graphics", "Geometry correction / perspective textures", FIELD(geometry_correction)},
    {"graphics.render_thread", false, "Graphics", "Render thread", FIELD(render_thread)},
    {"graphics.present_thread", false, "Graphics", "Present thread", FIELD(present_thread)},
    {"graphics.frame_generation", false, "Graphics", "Smooth motion (frame generation)", FIELD(frame_generation)},
    {"graphics.frame_interp", false, "Graphics", "Frame interpolation", FIELD(frame_interp)},
    {"graphics.frame_blend", false, "Graphics", "Frame blending", FIELD(frame_blend)},
    {"graphics.run_ahead", false, "Graphics", "Run-ahead", FIELD(run_ahead)},
    {"graphics.shader", false, "Graphics", "Post shader", kNone},
    {"graphics.aspect", false, "Graphics", "Aspect ratio", FIELD(aspect)},
    {"graphics.integer_scale", false, "Graphics", "Integer scaling", FIELD(integer_scale)},
    {"graphics.title_features", true, "Graphics", "Title enhancement features", kNone},
    {"graphics.skin", false, "Graphics", "Menu skin", kNone},
    {"audio.volume", true, "Audio", "Volume", FIELD(volume)},
    {"audio.enable", false, "Audio", "Sound on/off", FIELD(audio_enabled)},
    {"audio.device", false, "Audio", "Output device", kNone},
    {"audio.frequency", false, "Audio", "Sample rate", FIELD(sample_rate)},
    {"audio.spu_hq", false, "Audio", "High-quality SPU", FIELD(spu_hq)},
    {"system.language", true, "System", "Language", FIELD(language)},
    {"system.skip_launcher", false, "System", "Skip launcher next time", FIELD(skip_launcher)},
    {"system.turbo_loads", false, "System", "Fast loading", FIELD(turbo_loads)},
    {"system.skip_fmv", false, "System", "Skip movies", FIELD(skip_fmv)},
    {"system.rewind", false, "System", "Rewind (enable, depth, interval)", FIELD(rewind)},
    {"system.memcards", true, "System", "Memory cards", kNone},
    {"system.player_name", false, "System", "Player name", kNone},
    {"controls.scheme", true, "Controls", "Control scheme (title)", kNone},
    {"controls.bindings", true, "Controls", "Keyboard / gamepad rebinding", kNone},
    {"controls.devices", true, "Controls", "Input device per player", FIELD(input_source)},
    {"controls.profile", false, "Controls", "Controller type (DualShock, Twistar, Dialux)", FIELD(controller_type)},
    {"controls.deadzone", false, "Controls", "Stick deadzone", FIELD(deadzone)},
    {"controls.multitap", false, "Controls", "Multitap", FIELD(multitap)},
    {"controls.hotkeys", false, "Controls", "Host shortcut keys (config.ini)", kNone},
    {"controls.assist", true, "Controls", "Rewind / save-state / fast-forward buttons", kNone},
    {"controls.mouse", false, "Controls", "Mouse controls", FIELD(mouse)},
    {"controls.force_feedback", false, "Controls", "Wheel force feedback (Dialux, experimental)", FIELD(force_feedback)},
    {"mods.list", true, "Mods", "Mod features and options", kNone},
    {"mods.install", true, "Mods", "Install / remove mods", kNone},
    {"mods.versions", false, "Mods", "Mod version selection", kNone},
    {"mods.resources", false, "Mods", "Mod resource folders", kNone},
    {"mods.diagnostics", true, "Mods", "Mod problems", kNone},
    {"mods.experimental", false, "Mods", "Experimental mods", kNone},
    {"netplay.host", true, "Netplay", "Host a race", kNone},
    {"netplay.join", true, "Netplay", "Join by code / address", kNone},
    {"netplay.browse", true, "Netplay", "Open lobbies", kNone},
    {"netplay.lobby", true, "Netplay", "Lobby seats, ready, start", kNone},
    {"netplay.chat", true, "Netplay", "Lobby chat", kNone},
    {"netplay.seat_swap", true, "Netplay", "Seat swaps", kNone},
    {"netplay.automatch", false, "Netplay", "Quick match (automatch)", kNone},
    {"netplay.account", false, "Netplay", "Account sign-in", kNone},
    {"netplay.online", false, "Netplay", "Online players and server chat", kNone},
    {"netplay.moderation", false, "Netplay", "Report / block players", kNone},
    {"netplay.spectators", false, "Netplay", "Spectators", kNone},
    {"netplay.mod_transfer", false, "Netplay", "Lobby mods and downloads", kNone},
    {"netplay.tuning", false, "Netplay", "Input delay, prediction, rollback, relay", kNone},
    {"netplay.memcard", false, "Netplay", "Memory card sharing", kNone},
    {"netplay.variant", false, "Netplay", "Session variant", kNone},
    {"netplay.lobby_server", false, "Netplay", "Lobby server address", kNone},
    {"about.credits", true, "About", "Credits and notices", kNone},
    {"about.version", true, "About", "Version information", kNone},
    {"about.updates", true, "About", "Toolchain / update check", kNone},
    {"about.logs", false, "About", "Open log folder", kNone},
};
#undef FIELD

// Adding or removing a row stops the build until this number is changed too.
static_assert(std::size(k_capabilities) == 85, "the capability table has 85 rows");

// Neither pointer may be null, as strcmp would read through it. Callers test keys and values that
// come from a title before they get here.
bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// An empty prefix matches every text, since zero characters are compared. any_shown() relies on
// this when it turns a null prefix into "".
bool starts_with(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Reads a fixed value as a whole base-10 i32 ("" reads 0). Out of range is
// refused aloud: the value is a title's mistake, not a number to wrap.
bool parse_fixed_value(const char* key, const char* text, int32_t* out) {
  // strtol sets errno on overflow but does not clear it on success, so an ERANGE left by an
  // earlier call would make a good number look out of range.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  // Text left after the digits refuses the value without a message: "12px" stops at 'p' and "1.5"
  // at the dot. For "" the end pointer stays on the terminator, so the test passes with v at 0.
  if (*end != '\0') return false;
  // Both kinds of test are needed because the width of long differs by platform. With a 64-bit
  // long, 3000000000 reads without error and is caught by the INT32_MAX comparison; with a 32-bit
  // long it is clamped, and only ERANGE tells.
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
    std::fprintf(stderr, "[kxl] surface: value out of range for %s\n", key);
    return false;
  }
  *out = int32_t(v);
  return true;
}

}  // namespace

std::span<const Capability> capabilities() { return k_capabilities; }

// The pointer leads into the constant table, so it stays valid for the whole run. A null key is
// answered like an unknown one.
const Capability* find_capability(const char* key) {
  if (!key) return nullptr;
  for (const Capability& c : k_capabilities)
    if (same(c.key, key)) return &c;
  return nullptr;
}

// Entries with a null key are passed over. When a title lists a key twice, the earlier entry is
// the one found, and vis() and value() both follow it.
const SurfaceEntry* Surface::find(const char* key) const {
  if (!key) return nullptr;
  for (int i = 0; i < count_; ++i)
    if (entries_[i].key && same(entries_[i].key, key)) return &entries_[i];
  return nullptr;
}

int Surface::vis(const char* key) const {
  // A null key is handled as an empty one. No table row has an empty key, so it normally ends up
  // hidden, but with all features on it counts as shown like any other key outside "launcher.".
  if (!key) key = "";
  // This comes before the title's entries, so it overrides them: a key the title locks or hides
  // reads as plainly shown, and locked() and automatic() answer false for it. Keys under
  // "launcher." go on to the normal rules.
  if (all_features_ && !starts_with(key, "launcher.")) return kVisShown;
  // Only the first entry for a key counts; one that says 0 defers to the
  // table, exactly as if the title had not listed the key.
  if (const SurfaceEntry* e = find(key); e && e->visibility != kVisDefault) return e->visibility;
  const Capability* c = find_capability(key);
  // For example, an entry for "graphics.vsync" with visibility 0 arrives here, its row has
  // default_shown false, and the answer is kVisHidden (2). "disc.setup" in the same position gives
  // kVisShown (1).
  return c && c->default_shown ? kVisShown : kVisHidden;
}

// A locked feature counts as shown because its row is still drawn. A visibility number outside the
// known ones comes through vis() unchanged and counts as not shown.
bool Surface::shown(const char* key) const {
  int v = vis(key);
  return v == kVisShown || v == kVisLocked;
}

// The visibility is not looked at, so an entry that is merely shown returns its text too.
const char* Surface::value(const char* key) const {
  const SurfaceEntry* e = find(key);
  return e ? e->value : nullptr;
}

// Walks the table and not the title's entries, so a title key that has no row cannot make a group
// appear. Each matching row goes through the full vis() rules.
bool Surface::any_shown(const char* prefix) const {
  if (!prefix) prefix = "";
  for (const Capability& c : k_capabilities)
    if (starts_with(c.key, prefix) && shown(c.key)) return true;
  return false;
}

// Goes through the entries directly and reads their own visibility instead of asking vis(), so
// fixed values are written even while all features are switched on.
int Surface::apply(VantroCSettings* settings) const {
  if (!settings) return 0;
  int written = 0;
  for (int i = 0; i < count_; ++i) {
    const SurfaceEntry& e = entries_[i];
    if (!e.key || !e.value) continue;
    if (e.visibility != kVisLocked && e.visibility != kVisAutomatic) continue;
    // Such a value is left to the launcher's own logic: the field is not touched and the entry is
    // not counted.
    if (same(e.value, "auto")) continue;
    const Capability* c = find_capability(e.key);
    // Passes over keys that have no row, which unknown_keys() reports, and rows that have no
    // settings field.
    if (!c || c->settings_field < 0) continue;
    int32_t v;
    if (!parse_fixed_value(e.key, e.value, &v)) continue;
    // The offset counts bytes, hence the char pointer. memcpy stores the four bytes without
    // needing the field's name or type.
    std::memcpy(reinterpret_cast<char*>(settings) + c->settings_field, &v, sizeof v);
    ++written;
  }
  return written;
}

std::vector<std::string> Surface::unknown_keys() const {
  std::vector<std::string> keys;
  for (int i = 0; i < count_; ++i) {
    const char* k = entries_[i].key;
    if (!k || find_capability(k)) continue;
    bool seen = false;
    // Compares text and not pointers, so equal keys stored at different addresses are still listed
    // once. The result holds copies and does not depend on the title's entries staying alive.
    for (const std::string& s : keys) seen = seen || s == k;
    if (!seen) keys.emplace_back(k);
  }
  return keys;
}

}  // namespace kxl
