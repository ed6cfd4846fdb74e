// The launcher pass of start-up: whether the launcher opens before a boot,
// the records it is handed (the settings as settings.toml holds them, the
// game's name, players, binding files and disc check), and what its answer
// means: boot the disc it chose (the edited settings written back first),
// exit, or start the recorded program. Also the one-line files that
// remember the last disc and BIOS, and the disc check the launcher calls.
// Main thread.
#pragma once
#include <string>
#include <vector>

#include "config/config_types.h"
#include "config/user_settings.h"
#include "host/host_cmdline.h"
#include "launcher/launcher_neighbours.h"

// The command line as received, for a relaunch that starts the recorded
// program with the same arguments (main calls it first).
void host_launcher_note_args(int argc, const char* const* argv);

// Whether the launcher opens before the first boot: not with --no-launcher,
// --headless, --headless-opengl, --demo or --exe, nor when settings.toml
// skips it and --launcher does not insist.
bool host_launcher_wanted(const HostOptions& options, const KelvaneV4::StartupSettings& ss);

// One launcher pass. Returns -1 with *disc set to the disc to boot; else the
// process exit status (the player quit: 0; SDL's video or the window could
// not be had, or a relaunch could not start: 1). A relaunch replaces the
// process. The settings the player changed are saved to settings.toml and
// laid over `ss`.
int host_launcher_pass(const HostOptions& options, const KelvaneV4::GameConfig& cfg, KelvaneV4::StartupSettings* ss,
                       const std::string& preselected, std::string* disc);
// The match the last launcher pass agreed (the settings' netplay launch
// record as the window handed it back); false when that pass agreed none
// or no pass ran.
bool host_launcher_netplay_launch(VantroCNetplayLaunch* out);

// The settings record as the launcher gets it: version 2, the settings
// settings.toml holds (in the record's units and codes), the card switches.
void host_launcher_fill_settings(const KelvaneV4::UserSettings& settings, VantroCSettings* out);
// What the launcher changed between the two records, as settings with only
// those flags set (in settings.toml's units); false when nothing changed.
bool host_launcher_changed_settings(const VantroCSettings& before, const VantroCSettings& after,
                                    KelvaneV4::UserSettings* changed);

// The settings the player changed between the two records, laid over this
// run's settings (stored, in effect, and the runtime's); false when nothing
// changed. The write-back saves the stored settings to settings.toml
// (false, with a line, when that failed).
bool host_launcher_merge_changes(const VantroCSettings& before, const VantroCSettings& after,
                                 KelvaneV4::StartupSettings* ss);
bool host_launcher_save_settings(const KelvaneV4::StartupSettings& ss);

// The game information the launcher gets (the title, its players, the
// binding files, disc.cfg and the disc check); its texts live for the run.
void host_launcher_fill_game_info(const KelvaneV4::GameConfig& cfg, VantroCGameInfo* out);
// The graphics and controls offers of the game information (presets,
// lists, rows, shortcuts), and the record's fields without a one-to-one
// settings.toml key, filled and read back (host_launcher_offers.cpp).
void host_launcher_fill_offers(VantroCGameInfo* out);
void host_launcher_fill_extra_settings(const KelvaneV4::UserSettings& settings, VantroCSettings* out);
bool host_launcher_changed_extra(const VantroCSettings& before, const VantroCSettings& after,
                                 KelvaneV4::UserSettings* out);
// Hands the record's preset choice (a preset picked, or Custom and its base)
// to the start-up decision and the next save; false when the record carries
// no preset (the game offers none), and the edits decide.
bool host_launcher_preset_choice(const VantroCSettings& after);
extern "C" void ae_quality_apply(int preset, VantroCSettings* settings);
extern "C" int ae_quality_redetect(void);
// SDL's audio output devices for the Settings screen (none: *names null);
// listed once per run, the texts live for the run.
void host_launcher_audio_devices(const char* const** names, int32_t* count);
// The launcher's assets folder: assets/ beside the program.
std::string host_launcher_assets_dir();
// Whether the title's menu pages show the row of a capability key (the
// title's surface, KXL_SURFACE "all" showing everything).
bool host_launcher_menu_shows(const char* key);

// The path a one-line file of the configuration folder remembers ("disc.cfg",
// "bios.cfg"), when it names an existing file; else empty.
std::string read_cached_path(const char* name);
// Writes `path` as that file's one line (atomically); false when it failed.
// The launcher's session writes these files itself in the same form
// (kxl::write_sidecars); nothing in start-up needs to.
bool write_cached_path(const char* name, const std::string& path);

// The launcher's disc check (the game information's disc_verify): opens the
// image and reads its boot serial and region, never hashing the whole image.
// Level 3 with the reason for an image that cannot be opened, holds no
// ISO9660 file system, or carries a serial outside game.toml's disc_serials
// (when it names any); else 1. 0 only for a missing path or record.
// (ae_disc_verify, declared with the launcher's neighbours.)
// The launcher's disc check also mounts the image as start-up would (the
// cue's track files, CHD hunks, the file system inside the image), and an
// image that failed to boot in this process keeps that reason.
// The image the launcher chose failed to mount or boot: its verdict says
// why from now on, and the remembered choice (disc.cfg, rom.cfg, bios.cfg)
// goes back to what it was before the pass that chose it.
void host_launcher_note_failed_disc(const std::string& path, const std::string& why);
// The serials ae_disc_verify accepts; none: any disc.
void host_launcher_set_disc_serials(const std::vector<std::string>& serials);
