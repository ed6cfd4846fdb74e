// The application object (see kxl_app.h): start-up, the choice of skin,
// the launch and quit requests.
#include "launcher/kxl_app.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "launcher/kxl_paths.h"
#include "launcher/kxl_skin.h"
#include "launcher/kxl_theme.h"
#include "launcher/kxl_tr.h"
#include "launcher/vantro_launcher.h"
#include "launcher/api/vantro_netplay_api.h"
#include "platform/plat_file.h"
#include "platform/plat_thread.h"

namespace kxl {
namespace {

// The order must match the values of Screen: screen_name indexes this table with the enumerator,
// and App::begin casts a matching index back to Screen. KXL_SCREEN is compared with these strings
// exactly, case included, so "Disc setup" gives index 5.
const char* const kScreenNames[kScreenCount] = {
    "Play", "Graphics", "Mods", "Controls", "Netplay", "Disc setup", "About", "Resume", "Quit game", "Settings",
};

bool env_set(const char* name) { return std::getenv(name) != nullptr; }

bool env_equals(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, value) == 0;
}

// -1 leaves the choice to the environment; 0 and 1 override it.
int s_forced_game_mode = -1;

// A forced mode wins over the environment. Otherwise one sign is enough: "gamescope" anywhere in
// the desktop name, the Wayland variable being present even if empty, or SteamGamepadUI being
// exactly "1".
bool detect_game_mode() {
  if (s_forced_game_mode >= 0) return s_forced_game_mode != 0;
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  return (desktop && std::strstr(desktop, "gamescope")) || env_set("GAMESCOPE_WAYLAND_DISPLAY") ||
         env_equals("SteamGamepadUI", "1");
}

// One slash is enough to make a skin name a path, which skin_folder then uses as it stands instead
// of looking under the assets folder.
bool is_path(const std::string& name) { return name.find('/') != std::string::npos; }

std::string skin_folder(const App& app, const std::string& name) {
  return is_path(name) ? name : join_path(join_path(app.assets_dir, "skins"), name);
}

// Loads and applies a skin; the remembered choice is written for a named
// skin in the launcher window only.
bool load_skin_at(App& app, const std::string& name, std::string* error) {
  const std::string path = skin_folder(app, name);
  // A failed load returns before skin_path, the theme or the remembered choice is touched, and the
  // caller reports the text left in error.
  if (!skin().load(path, error)) return false;
  app.skin_path = path;
  if (app.title) apply_theme(*app.title, 1.0f);
  apply_skin_theme();
  app.ui_scale = 0;  // the next frame builds the theme at the window's scale again
  for (const std::string& w : skin().model.warnings) std::fprintf(stderr, "[skin] %s\n", w.c_str());
  if (app.mode == 0 && !is_path(name)) write_text_file(app.skin_choice_path(), name + "\n");
  return true;
}

// The first line of the remembered skin choice, as written; "" without one.
std::string remembered_skin(const std::string& path) {
  void* data = nullptr;
  size_t len = 0;
  if (plat_file_read_all(path.c_str(), &data, &len, 0, nullptr, 0) != 0) return std::string();
  std::string text(static_cast<const char*>(data), len);
  plat_file_free(data);
  // Without a newline find returns npos, so substr keeps the whole text.
  return text.substr(0, text.find('\n'));
}

}  // namespace

// Stores only -1, 0 or 1: -5 becomes -1 and 7 becomes 1. App::begin reads the mode once into
// game_mode, so a later call does not change an application that has already begun.
void force_game_mode(int mode) { s_forced_game_mode = mode < 0 ? -1 : mode != 0; }

const char* screen_name(Screen screen) {
  const int32_t i = int32_t(screen);
  return i >= 0 && i < kScreenCount ? kScreenNames[i] : "";
}

// Both threads are joined before the helpers stop and the members go away. A job is waited for to
// its end, while the preparation has its cancel flag raised before the join.
App::~App() {
  join_job();
  if (prepare_thread) {
    prepare_cancel = true;
    plat_thread_join(prepare_thread);
  }
  stop_helpers();
}

void App::join_job() {
  if (!job_thread) return;
  plat_thread_join(job_thread);
  // Clearing the handle makes a repeated call, such as the destructor's, return at once instead of
  // joining the same thread twice.
  job_thread = nullptr;
}

std::string App::skin_choice_path() const { return sibling_path(launcher_prefs_path(), "launcher-skin.txt"); }
std::string App::experimental_mods_path() const { return sibling_path(launcher_prefs_path(), "launcher-mods.ini"); }

void App::begin(VantroCSettings* s, const VantroCGameInfo* g, const char* assets, const char* preselected) {
  title = &active_title();
  surface = Surface(title->surface, title->surface_count, env_equals("KXL_SURFACE", "all"));
  for (const std::string& key : surface.unknown_keys())
    std::fprintf(stderr, "[kxl] surface: unknown key %s\n", key.c_str());

  if (s) {
    // The game information names no factory record of its own, so Restore
    // defaults returns to the settings as the host handed them in.
    defaults = *s;
    has_defaults = true;
    // Applied after the copy above, so anything the surface changes in the settings stays out of
    // defaults.
    surface.apply(s);
  }

  Session::begin(s, g, assets, preselected);

  in_game = surface.automatic("launcher.in_game") && !env_set("VANTRO_PREGAME");
  mods.provider = g ? g->mods : nullptr;
  experimental_mods = load_experimental_mods(experimental_mods_path()) ? 1 : 0;
  // Developer-channel features as every later refresh lists them: only
  // with the experimental mods shown.
  mods.refresh(experimental_shown());
  game_mode = detect_game_mode();

  // The detected preset is taken only while the settings still hold preset 0 and the detected
  // value is 1 to 4. A surface value for the preset blocks this unless it is "auto".
  const char* forced_preset = surface.value("graphics.preset");
  if (s && g && g->quality_apply && s->preset == 0 && g->detected_preset >= 1 && g->detected_preset <= 4 &&
      (!forced_preset || std::strcmp(forced_preset, "auto") == 0))
    quality.select(g->detected_preset, s);

  program_dir = current_exe_dir();
  // Scans only in launcher mode 0 with no primary disc; setting KXL_NO_AUTOSCAN to any value, even
  // an empty one, turns it off.
  if (mode == 0 && primary_disc().empty() && !env_set("KXL_NO_AUTOSCAN") &&
      (surface.shown("disc.autoscan") || surface.automatic("disc.autoscan"))) {
    launcher_boot_timing_mark("kxl:autoscan_begin");
    autoscan_disc();
    launcher_boot_timing_mark("kxl:autoscan_end");
  }

  // The start screen follows the scan: a disc it found needs no set-up.
  screen = Screen::Play;
  // Once KXL_SCREEN is set, the set-up and lobby checks are skipped, so an unknown name stays on
  // Play even when a disc is still needed.
  if (const char* wanted = std::getenv("KXL_SCREEN")) {
    for (int32_t i = 0; i < kScreenCount; ++i)
      if (std::strcmp(kScreenNames[i], wanted) == 0) screen = Screen(i);
  } else if (needs_setup()) {
    screen = Screen::DiscSetup;
  } else if (const VantroCNetplayCallbacks* np = g ? g->netplay : nullptr;
             mode == 0 && np && np->in_lobby && np->in_lobby(np->ctx)) {
    // Back from a match: the room the player came from, with why it ended.
    screen = Screen::Netplay;
  }

  const char* language = std::getenv("KXL_LANGUAGE");
  load_language(assets_dir, language ? language : "");

  // The provider's name only fills an empty field; a name already in the settings is kept.
  if (s && g && g->netplay && g->netplay->player_name && !s->netplay_name[0]) {
    const char* name = g->netplay->player_name(g->netplay->ctx);
    if (name && *name) VANTRO_TEXT_SET(s->netplay_name, name);
  }
}

// Tries skins in order until one loads: KXL_SKIN if not empty, else the remembered choice, else
// the title's id, with "default" last. A choice of "neon" gives neon, default; a choice of
// "default" gives one entry, so it is not tried twice.
void App::init_skin() {
  struct Attempt {
    std::string name;
    bool fallback;  // not the player's choice: a missing folder is passed over silently
  };
  std::vector<Attempt> chain;
  const char* env = std::getenv("KXL_SKIN");
  std::string chosen = env && *env ? std::string(env) : remembered_skin(skin_choice_path());
  if (!chosen.empty())
    chain.push_back({chosen, false});
  else if (title && title->id)
    chain.push_back({title->id, true});
  if (chain.empty() || chain.back().name != "default") chain.push_back({"default", true});

  std::vector<std::string> failures;
  std::string loaded;
  for (const Attempt& a : chain) {
    std::error_code ec;
    if (a.fallback && !std::filesystem::exists(skin_folder(*this, a.name), ec)) continue;
    std::string why;
    if (load_skin_at(*this, a.name, &why)) {
      loaded = a.name;
      break;
    }
    failures.push_back("Skin: " + why);
  }
  if (loaded.empty()) {
    // No skin at all: the built-in look, not what an earlier window left.
    skin().unload();
    skin().model = SkinModel{};
    skin().folder.clear();
    skin_path.clear();
  }
  // Runs after the chain so each message can name the skin in use. Every failure goes to stderr,
  // but status keeps only the first, which concerns the earliest skin tried.
  for (size_t i = 0; i < failures.size(); ++i) {
    const std::string line = failures[i] + " (using " + (loaded.empty() ? std::string("no skin") : loaded) + ")";
    std::fprintf(stderr, "kxl: %s\n", line.c_str());
    if (i == 0) status = line;
  }
}

// On failure the reason goes to status; on success status is left as it was.
bool load_skin_named(App& app, const std::string& name) {
  std::string why;
  if (load_skin_at(app, name, &why)) return true;
  app.status = "Skin: " + why;
  return false;
}

std::vector<std::string> list_skins(const std::string& assets_dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code overload, a skins folder that can't be opened gives an empty range, and so
  // an empty list, instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(join_path(assets_dir, "skins"), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    const std::string json = join_path(entry.path().string(), "skin.json");
    std::error_code rec;
    if (!std::filesystem::is_regular_file(json, rec)) continue;
    // Opening the file leaves out skins whose skin.json exists but can't be read.
    if (std::FILE* f = std::fopen(json.c_str(), "rb")) {
      std::fclose(f);
      names.push_back(name);
    }
  }
  // Directory iteration has no defined order, so sorting keeps the list stable.
  std::sort(names.begin(), names.end());
  return names;
}

// Sets result only through finish_launch; the early returns leave it unchanged. Without ready
// media it goes to the disc screen before anything is saved or committed.
void App::request_launch() {
  if (!media_ready()) {
    screen = Screen::DiscSetup;
    status = "Choose your KX disc first.";
    return;
  }
  if (prepare_thread) return;  // Play while the mods are being prepared
  std::string why;
  // A failed save is only reported in status; the launch still goes on.
  if (!persist_media(&why)) status = why.empty() ? "Could not save disc setup." : why;
  why.clear();
  // A commit that reports progress is handed to start_preparation, and this call returns without
  // finishing the launch itself.
  if (mods.commit_reports_progress()) {
    start_preparation(*this);
    return;
  }
  if (!mods.commit(primary_disc().c_str(), &why)) {
    status = "Mods: " + why;
    screen = Screen::Mods;
    return;
  }
  finish_launch();
}

// Bindings that can't be saved are logged but don't hold back the launch.
void App::finish_launch() {
  if (!commit_files(nullptr)) std::fprintf(stderr, "kxl: could not save bindings\n");
  result = kResultLaunch;
}

void App::request_quit() {
  if (!commit_files(nullptr)) std::fprintf(stderr, "kxl: could not save bindings\n");
  result = kResultQuit;
}

}  // namespace kxl
