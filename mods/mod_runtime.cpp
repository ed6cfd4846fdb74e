// The mod runtime's state record and its initialisation (mod_runtime.h).
#include "mods/mod_runtime.h"

#include <cstdio>
#include <system_error>

#include "config/config_loader.h"
#include "mods/mod_disc_digest.h"
#include "mods/mod_files.h"
#include "mods/mod_netplay.h"
#include "platform/plat_paths.h"
#include "runtime/core/psx_env.h"

namespace fs = std::filesystem;

namespace KelvaneV4 {

namespace {

std::optional<ModPackageManager> s_parked_manager;
std::string s_session_plan_fp;
// Unset and empty differ here: unset selects the default cache places, while a stored empty path
// leaves the manifest and state caches without a file. Initialisation does not reset it, so a path
// set before start-up also counts for later starts.
std::optional<fs::path> s_manifest_cache;

// A mods' cache file or folder among the program's caches (under "mods"),
// or where it was when the configuration keeps the caches itself. One that
// an older run left in the configuration folder is moved over; where it
// cannot be (another file system, a folder it may not change) it stays in
// use where it is.
fs::path cache_place(const fs::path& old, const char* name) {
  const std::string dir = plat_program_cache_dir();
  // The old place is also kept when the cache folder is the configuration folder's own "cache":
  // the files are there already, and going on would move them one level down into "mods".
  if (dir.empty() || fs::path(dir) == fs::path(plat_config_dir()) / "cache") return old;
  const fs::path now = fs::path(dir) / "mods" / name;
  std::error_code ec;
  // A cache already at the new place wins, so the old one is never renamed over it.
  if (fs::exists(old, ec) && !fs::exists(now, ec)) {
    // An error here needs no test of its own: rename resets ec and fails by itself when the parent
    // folder is missing. After a failure the new place still does not exist, so the next start
    // tries the move again.
    fs::create_directories(now.parent_path(), ec);
    fs::rename(old, now, ec);
    if (ec) return old;
    std::fprintf(stderr, "kelvane: mods: moved the cache %s to %s\n", old.string().c_str(), now.string().c_str());
  }
  return now;
}

bool folder_format(const std::string& format) { return format == "directory" || format == "folder"; }

// Gives each selected HD-texture package for this game, whose player chose
// no pack folder, one of its own below the mods root, and makes its two
// sub-folders.
void default_texture_packs(RuntimeMods& m) {
  ModPackageManager& pm = m.manager;
  for (const auto& [id, versions] : pm.catalogue) {
    const ModPackage* p = pm.selected_package(id);
    if (!p) continue;
    bool targeted = false;
    for (const ModTarget& t : p->targets) targeted = targeted || t.game_id == m.game_id || t.game_id == "*";
    if (!targeted) continue;
    for (const ModPlugin& plugin : p->plugins) {
      // A "pack" path that is already set is left alone, which keeps a folder the player chose.
      if (plugin.id != "psx.hd-textures" || !pm.feature_resource_path(id, plugin.feature, "pack").empty()) continue;
      bool folder = false;
      for (const ModResource& r : p->resources)
        folder = folder || (r.feature == plugin.feature && r.id == "pack" && folder_format(r.format));
      if (!folder) continue;
      std::string message;
      if (!pm.set_generated_feature_resource_default(id, plugin.feature, "pack",
                                                     fs::path(mod_texture_pack_folder(m.game_id)), &message)) {
        std::fprintf(stderr, "kelvane: texture pack folder of %s: %s\n", id.c_str(), message.c_str());
        continue;
      }
      const fs::path pack = pm.feature_resource_path(id, plugin.feature, "pack");
      for (const char* sub : {"replacements", "dumps"}) {
        std::error_code ec;
        fs::create_directories(pack / sub, ec);
        // A folder that cannot be made does not stop start-up. The second sub-folder is not tried
        // after the first fails, and an unwritable configuration folder is mentioned only in
        // verbose mode.
        if (ec) {
          if (!config_folder_unwritable(pack / sub) || psx_env_verbose())
            std::fprintf(stderr, "kelvane: texture pack folder %s of %s cannot be created: %s\n", (pack / sub).string().c_str(),
                         id.c_str(), ec.message().c_str());
          break;
        }
      }
    }
  }
}

}  // namespace

RuntimeMods& mod_runtime_state() {
  static RuntimeMods state;
  return state;
}

std::optional<ModPackageManager>& mod_runtime_parked_manager() { return s_parked_manager; }
std::string& mod_runtime_session_plan_fp() { return s_session_plan_fp; }

void mod_runtime_set_manifest_cache(const fs::path& file) { s_manifest_cache = file; }

const fs::path& mod_runtime_root() { return mod_runtime_state().manager.root; }
const std::string& mod_runtime_fingerprint() { return mod_runtime_state().plan.fingerprint; }

std::string mod_texture_pack_folder(const std::string& game_id) {
  std::string name = game_id;
  // Works byte by byte, independent of the locale: "AB.12/x" gives "texture-packs/AB_12_x". Ids
  // that differ only in replaced bytes share a folder, as "A.B" and "A B" do.
  for (char& c : name) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!keep) c = '_';
  }
  return "texture-packs/" + (name.empty() ? std::string("game") : name);
}

bool mod_runtime_initialize(const fs::path& root, const std::string& game_id, uint32_t entry_pc, const fs::path& exe,
                            std::string* error, const fs::path& bundled) {
  RuntimeMods& m = mod_runtime_state();
  // The resets come before any step that can fail, so a start that returns false leaves no plan,
  // index or digest of an earlier run behind.
  mod_runtime_clear_disc_hooks();
  psx_mod_netplay_set_active(0);
  psx_mod_netplay_set_options_identity("");
  s_parked_manager.reset();
  s_session_plan_fp.clear();

  m.manager.set_root({});
  mod_runtime_clear_hook_tables();
  m.disc_extents.clear();
  m.cdda_tracks.clear();
  m.extent_start_lba = 0;
  m.plan = ModResolution{};
  m.plan_installed = false;
  mod_runtime_reset_live_overrides();
  m.last_resolution = ModResolution{};
  for (ModSectorIndex* index : {&m.disc_raw_writes, &m.disc_user_writes, &m.disc_raw_overlays, &m.disc_user_overlays})
    index->clear();
  m.game_id.clear();
  m.game_labels.clear();
  m.last_error.clear();
  m.exe_sha256.clear();
  m.disc_sha256.clear();
  m.source_disc.clear();
  m.effective_disc.clear();
  m.entry_pc = 0;
  // initialized stays false until the last step below, so an early return leaves the runtime
  // marked as not started.
  m.initialized = m.main_writes_done = m.main_writes_rejected = m.disc_patches_armed = m.disc_plan_rejected = false;

  m.manager.set_root(root);
  m.manager.bundled_root = bundled;
  if (s_manifest_cache) {
    m.manager.manifest_cache = *s_manifest_cache;
    // The state cache follows the given file into its folder: "x/manifests.bin" gives
    // "x/mod-state.bin". The test for empty matters, because joining an empty parent with the name
    // would put a file in the working directory.
    m.manager.state_cache = s_manifest_cache->empty() ? fs::path() : s_manifest_cache->parent_path() / "mod-state.bin";
  } else {
    m.manager.manifest_cache = cache_place(fs::path(plat_config_dir()) / "cache" / "mod-manifests.bin",
                                           "mod-manifests.bin");
    m.manager.state_cache = cache_place(fs::path(plat_config_dir()) / "cache" / "mod-state.bin", "mod-state.bin");
    m.manager.disc_cache = cache_place(root / "cache", "discs");
  }
  m.game_id = game_id;
  // Drops the top three address bits, so the cached and uncached views of one address compare
  // equal: 0x80010000 becomes 0x00010000.
  m.entry_pc = entry_pc & 0x1FFFFFFFu;
  if (const int swept = m.manager.sweep_install_staging())
    std::fprintf(stderr, "kelvane: mods: removed %d staging folder(s) of installs that did not finish\n", swept);
  // The state is loaded only after a scan that succeeded; either failure ends start-up with its
  // message in both last_error and *error.
  if (!m.manager.scan(&m.last_error) || !m.manager.load_state(&m.last_error)) {
    if (error) *error = m.last_error;
    return false;
  }
  for (const std::string& line : m.manager.scan_messages)
    std::fprintf(stderr, "kelvane: mod manifest ignored: %s\n", line.c_str());
  for (const std::string& id : m.manager.dormant_selections())
    std::fprintf(stdout, "kelvane: mod selection kept but inactive: %s is not in this build's mod catalog\n",
                 id.c_str());
  std::fflush(stdout);
  // Has to follow the scan, the state load and the setting of game_id: it reads the catalogue, the
  // selected versions and the game the targets are matched against.
  default_texture_packs(m);

  // An unreadable main program is not fatal. The digest stays empty, meaning unknown, and
  // last_error is emptied so that a successful start does not carry a message.
  if (!sha256_file(exe, m.exe_sha256, &m.last_error)) {
    m.exe_sha256.clear();
    m.last_error.clear();
  }
  m.initialized = true;
  return true;
}

}  // namespace KelvaneV4
