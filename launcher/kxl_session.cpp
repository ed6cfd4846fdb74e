// The launcher session (see kxl_session.h): start-up from the host's
// records and the remembered-media files, the host's disc and BIOS checks,
// and writing the choices back.
#include "launcher/kxl_session.h"

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "config/config_loader.h"
#include "launcher/kxl_ini.h"
#include "launcher/kxl_paths.h"
#include "platform/plat_file.h"
#include "runtime/core/psx_env.h"

namespace kxl {
namespace {

// Both limits are themselves accepted, for each side on its own: load_window_size takes 200x16384
// and refuses 1280x199.
constexpr int kMinWindow = 200, kMaxWindow = 16384;

bool has_text(const char* s) { return s && *s; }

// The whole file; false when it is missing, unreadable or not a regular file.
bool read_text(const std::string& path, std::string* text) {
  // The bytes are copied out before the platform's buffer goes back through plat_file_free. On
  // failure `text` keeps its old contents, so read_disc_cfg can try a second file with the same
  // string.
  void* data = nullptr;
  size_t len = 0;
  if (plat_file_read_all(path.c_str(), &data, &len, 0, nullptr, 0) != 0) return false;
  text->assign(static_cast<const char*>(data), len);
  plat_file_free(data);
  return true;
}

}  // namespace

// ---- free functions -------------------------------------------------------------

std::vector<std::string> read_disc_cfg(const std::string& folder) {
  std::vector<std::string> out;
  std::string text;
  // rom.cfg is opened only when disc.cfg cannot be read. A disc.cfg that reads but holds nothing
  // except blank lines still wins and gives an empty list.
  if (!read_text(join_path(folder, "disc.cfg"), &text) && !read_text(join_path(folder, "rom.cfg"), &text)) return out;
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    // A last line without a newline ends at the text's end; pos then becomes size + 1 and the loop
    // stops.
    if (nl == std::string::npos) nl = text.size();
    // An entry's index is its disc slot, so blank lines between paths stay: "a\n\nb\n\n" gives
    // "a", "", "b", with only the trailing blank dropped below.
    out.push_back(trim(std::string_view(text).substr(pos, nl - pos)));
    pos = nl + 1;
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// Takes the first line only. Without a newline, find gives npos and substr runs to the end; an
// unreadable file gives an empty string, the same as a blank first line.
std::string read_rom_cache(const std::string& path) {
  std::string text;
  if (!read_text(path, &text)) return std::string();
  return trim(std::string_view(text).substr(0, text.find('\n')));
}

// A failure in one folder does not stop the others. `error` receives the first failure's reason,
// and the result is true only when every write and removal worked. An empty `discs` leaves the
// disc files as they are; an empty `bios` removes bios.cfg.
bool write_sidecars(const std::vector<std::string>& folders, const std::vector<std::string>& discs,
                    const std::string& bios, std::string* error) {
  bool ok = true;
  auto write = [&](const std::string& path, const std::string& text) {
    std::string why;
    if (write_text_file(path, text, &why)) return;
    if (ok && error) *error = why;
    ok = false;
  };
  for (const std::string& f : folders) {
    if (!discs.empty()) {
      std::string all;
      // An empty path still writes its newline, which keeps later discs on their own lines for
      // read_disc_cfg. Discs "a" and "b" give a disc.cfg of "a\nb\n" and a rom.cfg of "a\n".
      for (const std::string& d : discs) all.append(d).push_back('\n');
      write(join_path(f, "disc.cfg"), all);
      write(join_path(f, "rom.cfg"), discs[0] + "\n");
    }
    const std::string bios_cfg = join_path(f, "bios.cfg");
    if (!bios.empty()) {
      write(bios_cfg, bios + "\n");
      continue;
    }
    // The built-in BIOS: a bios.cfg left from a retail choice would bring
    // that BIOS back at the next start.
    std::error_code ec;
    // A bios.cfg that is already absent leaves `ec` clear, so only a real failure to delete
    // counts.
    std::filesystem::remove(bios_cfg, ec);
    if (ec) {
      std::string why = "cannot remove " + bios_cfg + ": " + ec.message();
      // In a folder known to be unwritable the message is printed only in verbose mode; the
      // failure is still returned.
      if (!KelvaneV4::config_folder_unwritable(f) || psx_env_verbose()) std::fprintf(stderr, "kxl: %s\n", why.c_str());
      if (ok && error) *error = why;
      ok = false;
    }
  }
  return ok;
}

// `width` and `height` are written only when both values pass, so the caller's defaults survive a
// failure. A missing key reads as 0 and fails the range check.
bool load_window_size(const std::string& path, int* width, int* height) {
  IniDoc doc;
  if (!doc.load(path)) return false;
  const int w = doc.get_int("", "logical_width", 0), h = doc.get_int("", "logical_height", 0);
  if (w < kMinWindow || w > kMaxWindow || h < kMinWindow || h > kMaxWindow) {
    std::fprintf(stderr,
                 "kxl: %s holds no valid window size (logical_width and logical_height %d..%d); "
                 "using the default\n",
                 path.c_str(), kMinWindow, kMaxWindow);
    return false;
  }
  if (width) *width = w;
  if (height) *height = h;
  return true;
}

bool save_window_size(const std::string& path, int width, int height) {
  char text[64];
  // Two 32-bit values of 11 characters each make 53 characters with the keys and newlines, so 64
  // bytes cannot truncate.
  std::snprintf(text, sizeof text, "logical_width=%d\nlogical_height=%d\n", width, height);
  return write_text_file(path, text);
}

bool load_experimental_mods(const std::string& path) {
  IniDoc doc;
  return doc.load(path) && doc.get_int("", "experimental", 0) == 1;
}

bool save_experimental_mods(const std::string& path, bool on) {
  return write_text_file(path, on ? "experimental=1\n" : "experimental=0\n");
}

// ---- the session -------------------------------------------------------------------

void Session::begin(VantroCSettings* s, const VantroCGameInfo* g, const char* assets, const char* preselected) {
  settings = s;
  game = g;
  assets_dir = assets ? assets : "";
  exe_dir = launcher_files_dir();
  result = kResultRunning;

  // At least one slot exists even without a game or with a count of 0, so discs[0] below is valid.
  const int n = game && game->disc_count >= 1 ? game->disc_count : 1;
  discs.assign(size_t(n), DiscSlot{});

  // A title of one disc never takes its path from the roster.
  if (game && game->disc_count > 1 && game->discs)
    for (int i = 0; i < n; ++i)
      if (game->discs[i].path) discs[size_t(i)].path = game->discs[i].path;
  // Slot 0 is filled by the first source that has a path: the roster, `preselected`, the host's
  // disc_cfg_path, then disc.cfg or rom.cfg in exe_dir.
  if (has_text(preselected) && discs[0].path.empty()) discs[0].path = preselected;
  if (discs[0].path.empty()) {
    if (game && has_text(game->disc_cfg_path)) discs[0].path = read_rom_cache(game->disc_cfg_path);
    if (discs[0].path.empty()) {
      const std::vector<std::string> remembered = read_disc_cfg(exe_dir);
      for (size_t i = 0; i < discs.size() && i < remembered.size(); ++i) discs[i].path = remembered[i];
    }
  }
  for (int i = 0; i < n; ++i)
    if (!discs[size_t(i)].path.empty()) set_disc(i, std::string(discs[size_t(i)].path));

  // Comes after the discs because set_bios passes the primary disc to the host's check. The path
  // goes in as a copy, since set_bios writes settings->bios_path itself.
  if (settings && settings->bios_path[0]) set_bios(std::string(settings->bios_path));

  settings_locked = KelvaneV4::config_folder_unwritable(std::filesystem::path(config_ini_path()).parent_path());
  load_keyboard_binds(keybinds_path(), &keyboard);
  load_pad_binds(input_path(), &pads);
  load_hotkeys(config_ini_path(), &hotkeys);
  // Freshly loaded bindings are not a change, so commit_files writes nothing until something sets
  // this flag.
  binds_dirty = false;

  if (game && settings) {
    quality.bind(game->quality_apply, game->quality_offered);
    quality.adopt(*settings);
  }
}

std::string Session::keybinds_path() const {
  return game && has_text(game->keybinds_path) ? std::string(game->keybinds_path) : join_path(exe_dir, "keybinds.ini");
}

std::string Session::input_path() const { return sibling_path(keybinds_path(), "input.ini"); }

std::string Session::config_ini_path() const {
  return game && has_text(game->config_ini_path) ? std::string(game->config_ini_path)
                                                 : join_path(exe_dir, "config.ini");
}

std::string Session::launcher_prefs_path() const { return sibling_path(config_ini_path(), "launcher-window.ini"); }

// The old verdict is cleared first, so an empty path or a host without a check leaves the slot
// unverified. A slot out of range is ignored.
void Session::set_disc(int slot, const std::string& path) {
  if (slot < 0 || size_t(slot) >= discs.size()) return;
  DiscSlot& d = discs[size_t(slot)];
  d.path = path;
  d.verify = VantroCDiscVerify{};
  d.verified = false;
  if (!path.empty() && game && game->disc_verify) d.verified = game->disc_verify(d.path.c_str(), &d.verify) != 0;
  // Asked only of a disc the host would not take: a disc it takes may be
  // found where the host looks and this folder does not.
  std::error_code ec;
  // `ec` is tested after exists has run: a path that could not be examined is not reported as
  // missing.
  d.missing = !path.empty() && (!d.verified || d.verify.level == 3) && !std::filesystem::exists(path, ec) && !ec;
}

// Also copies the path into the settings, an empty one included. The verdict holds for the primary
// disc at the time of the call; set_disc does not ask again.
void Session::set_bios(const std::string& path) {
  bios_path = path;
  bios_verify = VantroCBiosVerify{};
  bios_ok = false;
  if (settings) VANTRO_TEXT_SET(settings->bios_path, bios_path.c_str());
  if (path.empty() || !game) return;
  if (game->bios_verify_for_disc)
    bios_ok =
        game->bios_verify_for_disc(game->bios_verify_ctx, bios_path.c_str(), primary_disc().c_str(), &bios_verify) != 0;
  else if (game->bios_verify)
    bios_ok = game->bios_verify(bios_path.c_str(), &bios_verify) != 0;
}

const std::string& Session::primary_disc() const {
  // Gives the returned reference something to point at when there are no slots.
  static const std::string kNone;
  return discs.empty() ? kNone : discs[0].path;
}

// An unverified disc still counts as ready; only a verdict of level 3 from a check that succeeded
// blocks it.
bool Session::media_ready() const {
  if (discs.empty() || discs[0].path.empty()) return false;
  return !(discs[0].verified && discs[0].verify.level == 3);
}

bool Session::needs_setup() const {
  if (!game) return false;
  if (game->setup_needed) return true;
  return discs.empty() || discs[0].path.empty() || (discs[0].verified && discs[0].verify.level == 3);
}

bool Session::commit_files(std::string* error) {
  if (!binds_dirty) return true;
  // All three are attempted whatever happens to the others.
  const bool keys = save_keyboard_binds(keybinds_path(), keyboard);
  const bool pad = save_pad_binds(input_path(), pads);
  const bool hot = save_hotkeys(config_ini_path(), hotkeys);
  const bool ok = keys && pad && hot;
  // Stays set after any failure, so the next call writes all three files again.
  binds_dirty = !ok;
  if (!ok && error) *error = "Could not save bindings";
  return ok;
}

bool Session::persist_media(std::string* error) {
  std::vector<std::string> paths;
  for (const DiscSlot& d : discs) paths.push_back(d.path);

  std::string file_error;  // the first file that was not written, in the player's words
  if (!(game && game->host_saves_discs)) {
    std::vector<std::string> folders{exe_dir};
    if (!relaunch_exe.empty() && dir_of(relaunch_exe) != exe_dir) folders.push_back(dir_of(relaunch_exe));
    if (!write_sidecars(folders, paths, bios_path)) file_error = "Could not write disc.cfg";
    // The write stands before the file_error test, so it is attempted even when the sidecars
    // failed; only the first message is kept.
    if (game && has_text(game->disc_cfg_path) &&
        !write_text_file(game->disc_cfg_path, (paths.empty() ? std::string() : paths[0]) + "\n") && file_error.empty())
      file_error = std::string("Could not write ") + game->disc_cfg_path;
  }

  // The host's own store: when it took the choice, a file that failed
  // beside the program does not lose it.
  bool host_called = false, host_ok = false;
  if (game && game->disc_count > 1 && game->write_disc_set) {
    std::vector<const char*> texts;
    // The pointers borrow from `paths`, which outlives the host's call.
    for (const std::string& p : paths) texts.push_back(p.c_str());
    host_called = true;
    host_ok = game->write_disc_set(game->disc_writer_ctx, texts.data(), int(texts.size()), bios_path.c_str()) != 0;
  } else if (game && game->write_disc) {
    host_called = true;
    host_ok = game->write_disc(game->disc_writer_ctx, primary_disc().c_str(), bios_path.c_str()) != 0;
  }

  // Once a host writer was called, its answer alone decides. If it refuses while the files were
  // written, the result is false and `error` stays untouched.
  const bool ok = host_called ? host_ok : file_error.empty();
  if (!ok && error && !file_error.empty()) *error = file_error;
  return ok;
}

void Session::tick() {
  if (settings) quality.observe(settings);
}

}  // namespace kxl
