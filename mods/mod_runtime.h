// The mod runtime's one state record and its start-up: the package manager
// pointed at the mods folder, the packages scanned, the player's selections
// loaded, what could not be used logged, HD-texture packs given a default
// folder, and the game's main program hashed. The plan that a commit
// installs, the disc indexes and the plugin context live here too and are
// filled by the commit and the guest-side services.
//
// Main thread only; nothing here takes a lock. Log lines begin "kelvane: ":
// what is kept but unused goes to standard output, what is refused to
// standard error.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mods/mod_packages.h"
#include "mods/mod_types.h"

struct CPUState;
namespace PS1 {
class ISOReader;
}

namespace KelvaneV4 {

// A data extent an activation plugin appended behind the disc: sector_count
// Mode 2 sectors of 2,336 bytes (subheader, data, EDC and ECC), owned by a
// resource of the plan.
struct DiscExtent {
  uint32_t start_lba = 0;
  uint32_t sector_count = 0;
  const uint8_t* sectors = nullptr;
};

// An audio track appended behind the disc: raw 2,352-byte sectors, or, with
// no data, a copy of the mounted image's track from source_lba.
struct CddaTrack {
  uint32_t start_lba = 0;
  uint32_t sector_count = 0;
  uint32_t source_lba = 0;
  const uint8_t* sectors = nullptr;
};

using ModSectorIndex = std::map<uint32_t, std::vector<uint64_t>>;

struct RuntimeMods {
  std::vector<DiscExtent> disc_extents;
  std::vector<CddaTrack> cdda_tracks;
  uint32_t extent_start_lba = 0;  // 0: none
  bool activation_open = false;   // while activation plugins run
  ModPackageManager manager;
  ModResolution plan;             // the installed plan; empty until one is
  ModResolution last_resolution;  // the last one offered for installation, also a failed one
  // Plan write and overlay indexes by sector.
  ModSectorIndex disc_raw_writes, disc_user_writes, disc_raw_overlays, disc_user_overlays;
  std::string game_id;
  // The game configuration's named guest addresses, sorted by name.
  std::vector<std::pair<std::string, uint32_t>> game_labels;
  std::string last_error;
  std::string exe_sha256;   // of the main program; empty when unknown
  std::string disc_sha256;  // of source_disc; empty when unknown
  std::filesystem::path source_disc;
  std::filesystem::path effective_disc;  // the plan's derived disc, if any
  uint32_t entry_pc = 0;                 // physical
  bool initialized = false;
  bool plan_installed = false;
  bool main_writes_done = false;      // checked at entry (or after a state load): applied or rejected
  bool main_writes_rejected = false;  // ... and the guards failed: never written unchecked
  bool disc_patches_armed = false;
  bool disc_plan_rejected = false;
  bool local_view_plan = false;
  // The plugin whose callback or hook runs now.
  const ModResolution::Plugin* current_plugin = nullptr;
  CPUState* current_cpu = nullptr;
  bool current_finish = false;
};

// The one record, made at first use and kept until exit.
RuntimeMods& mod_runtime_state();

// Starts the mods for this run, from an empty state: scans `root` (and the
// shipped tree `bundled`, by default root/bundled), loads its state.toml and
// logs ignored manifests and dormant selections. False with the manager's
// message ("<path>: <message>") when the scan or the state cannot be read:
// the run then goes on without mods, and nothing was written.
bool mod_runtime_initialize(const std::filesystem::path& root, const std::string& game_id, uint32_t entry_pc,
                            const std::filesystem::path& exe, std::string* error,
                            const std::filesystem::path& bundled = {});

// The game configuration's named guest addresses for this run (any order),
// which psx_mod_game_label answers from; initialisation empties them.
void mod_runtime_set_game_labels(std::vector<std::pair<std::string, uint32_t>> labels);

// Where start-up keeps parsed manifests between runs; until set,
// "mods/mod-manifests.bin" among the program's caches (plat_program_cache_dir),
// the parsed state.toml as "mod-state.bin" beside it. An empty path parses every TOML
// file (what start-up finds is the same either way).
void mod_runtime_set_manifest_cache(const std::filesystem::path& file);

const std::filesystem::path& mod_runtime_root();
// The installed plan's fingerprint; empty without a plan.
const std::string& mod_runtime_fingerprint();

// The player's own manager while a match's plan is installed; emptied at
// initialisation.
std::optional<ModPackageManager>& mod_runtime_parked_manager();
// The plan fingerprint agreed for the current match; emptied at
// initialisation.
std::string& mod_runtime_session_plan_fp();

// "texture-packs/<folder>" for a game id: every byte but an ASCII letter,
// digit, '-' and '_' becomes '_'; "game" when the id is empty.
std::string mod_texture_pack_folder(const std::string& game_id);

// ---- commit ------------------------------------------------------------------
// Measures the disc (again for a netplay commit, or a disc other than the
// last one), prepares media resources, resolves the selections and installs
// the plan. True without doing anything while the runtime is not
// initialised. A failure leaves the installed plan, its indexes and the
// effective disc as they were; only last_resolution shows the failed plan.
bool mod_runtime_commit(const std::filesystem::path& disc, std::string* error, bool local);
// The same local commit with `progress` as the preparation progress.
bool mod_runtime_prepare_for_launcher(const std::filesystem::path& disc, std::string* error,
                                      const std::function<bool(float, const std::string&)>& progress);
// The installation proper: verifies what the plan relies on, builds its
// derived disc, saves the selections when asked, replaces the plan and
// rebuilds the disc indexes.
bool install_plan(RuntimeMods& mods, ModResolution plan, bool save_selections, bool netplay_checks,
                  std::string* error);
// Runs the media preparers of the selected packages into the imports folder
// (measuring the disc first when it has no digest yet).
bool mod_runtime_prepare_resources(const std::filesystem::path& disc, std::string* error);
bool mod_runtime_try_prepare_cached(const std::filesystem::path& disc);
// The progress function of the commit running on this thread; null: none.
// Returns the previous one.
const std::function<bool(float, const std::string&)>* mod_runtime_swap_progress(
    const std::function<bool(float, const std::string&)>* progress);
// False (cancel) with "Preparation canceled." when the progress function
// says so; true without one.
bool preparation_continues(float fraction, const char* text, std::string* error);
// Where media preparers write: plat_data_dir("kelvane/imports").
std::filesystem::path mod_runtime_imports_folder();

// The content a save state belongs to: empty (states are shared), the plan
// fingerprint (an isolated package), or a digest that also covers the live
// immediate selectors.
bool mod_runtime_savestate_scope(std::string& scope, std::string* error);

// The effective disc of the installed plan; empty: the stock one.
const std::filesystem::path& mod_runtime_effective_disc_path();
// Lets the drive read through the plan's disc patches from now on.
void mod_runtime_enable_disc_patches();
// The image the drive has mounted: the roster's disc when the host installed
// its hooks (the derived disc when that is the plan's source disc), else the
// effective disc, else the source disc; empty when nothing is mounted.
std::filesystem::path mounted_disc_path();
// The disc's user data of a sector as the game reads it (Mode 1 or Mode 2
// Form 1, patched by the plan); false for audio and Form 2 sectors, a read
// error, or once a disc guard has failed.
bool read_effective_user_sector(PS1::ISOReader& reader, uint32_t lba, uint8_t* dst);
// The ISO 9660 entry a path names (file or directory; no component: the
// root), over patched sectors.
bool find_effective_file(PS1::ISOReader& reader, const std::string& path, uint32_t& lba, uint32_t& size,
                         bool& directory);
// A file of the mounted disc, patched, padded to whole 2,048-byte sectors
// (max_size 0: no limit). False with "<path>: <reason>" in *error.
bool mod_runtime_read_disc_file_sectors(const std::string& path, uint32_t max_size, std::vector<uint8_t>& out,
                                        uint32_t& lba, uint32_t& size, std::string* error);
// One sector read by the drive, patched in place by the plan (raw: 2,352
// bytes, whose Mode 2 Form 1 user data is patched too; else 2,048).
void patch_committed_disc_sector(uint32_t lba, bool raw, uint8_t* data, int length);

// 1 when the match's agreed plan (if any) is the one resolved here.
int mod_runtime_verify_session_plan_fp(std::string* error);

// ---- resets the initialisation asks of the runtime's other parts ----------
// The disc-request provider and owner and the mounted-disc hooks.
void mod_runtime_clear_disc_hooks();
// The disc-request provider and owner alone (a plan installed, plugins
// activated: the provider belonged to the plugins before).
void mod_runtime_clear_disc_request();
// The plugin hook tables the guest consults.
void mod_runtime_clear_hook_tables();
// The options changed live since the plan was installed.
void mod_runtime_reset_live_overrides();
// The key of an option's live override: package, feature and option joined
// by 0x1F (which no id holds, so no two triples share a key).
std::string live_option_key(const std::string& package, const std::string& feature, const std::string& option);
// One selection edit (filling the error text it is given): on success the
// preview plan is resolved again and last_error emptied, on failure
// last_error takes the edit's message; an exception counts as a failure.
int mod_runtime_mutate(const std::function<bool(std::string*)>& edit);
// True when the committed own-view plan shapes the local player's input
// (one of its plugins has the netplay input role): a match's barrier then
// runs the local pad through the mod pad transforms before it sends it.
bool mod_runtime_netplay_input_active();

}  // namespace KelvaneV4


extern "C" {
// Called while long disc files are read (the freeze watchdog's heartbeat).
void mod_runtime_set_progress_hook(void (*hook)(void));
// The host's roster hooks for a multi-disc game: the mounted disc's path and
// its 1-based index; null clears them (each boot starts without).
void mod_runtime_set_mounted_disc_resolver(const char* (*path)(), int (*index)());
// Once per host frame: the disc the plan's provider wants (1-based; 0 or less
// none) and in *now whether to change to it now.
int mod_runtime_disc_request(int* now);
}
void (*mod_runtime_progress_hook())(void);
