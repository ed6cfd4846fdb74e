// The configuration stage of start-up: what game.toml and settings.toml
// (with the command line and the environment over them) ask of the runtime,
// handed to the modules that act on it. Every boot runs it again, after the
// machine set-up has put every device back to its power-on state, so a boot
// again (the reset key, a return to the lobby) starts from the same
// configuration. A value that cannot be applied is named in one line and its
// default is used; nothing here ends a run. Main thread.
//
// The order follows the start-up's stages: host_apply_machine right after
// host_machine_init (GPU and CD-ROM), host_apply_card_slots (memory cards),
// host_apply_input (players and pads), then host_apply_runtime just before
// the guest is entered (time, scheduler, diagnostics).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct CPUState;
namespace KelvaneV4 {
struct GameConfig;
struct StartupSettings;
struct RuntimeConfig;
}

// Once per load of game.toml: the notices about its runtime block
// (retired turbo keys, the opt-in audio sink).
void host_config_note_game(const KelvaneV4::GameConfig& game);

// Once per load of game.toml, before the settings are read: the code-site
// tables (draw-distance clamps, immediate-operand patches) into the runtime,
// then the overlay configuration hash, computed from the loaded record. With
// [runtime] overlay_cache on, native code provisioning starts with it (the
// overlay loader, its native-block list from overlay_native_block); the data
// shards get their folder in the cache either way. Returns the hash.
uint32_t host_config_push_sites(const KelvaneV4::GameConfig& game);

// The start of a mod activation (every boot, until the mod runtime does it
// at its own activations): the draw-distance clamp off, the immediate
// selectors cleared, the session begun for online play or not, the window
// in which plugins may select immediates opened and closed. False when the
// session may not go on (a nonzero selector was asked for online).
bool host_config_begin_mod_activation(bool online);

// Game options: game_options.toml beside the loaded game.toml, persisted in
// "<id>.options" in the card folder. Armed once, right before the guest is
// first entered; a damaged game_options.toml is named in one line and the
// run goes on without options. Returns the number of options armed.
int host_config_arm_game_options(const KelvaneV4::GameConfig& game, const std::string& card_dir);
// The exit-time save of the armed options, after the memory cards' flush;
// runs once however often it is called. 0, or -1 when the file could not
// be written (said once on standard error).
int host_config_save_game_options();

// At the end of a run: the overlay capture and compiles are finished and,
// with the overlay loader active, one line of its dispatch counters
// (interpreted, native, candidates valid) goes to `out`; null finishes
// without a word.
void host_config_report_overlay(std::FILE* out);

// The disc to boot when none was named: the selected disc of game.toml's
// roster ([disc] selected counts from 1), else empty.
std::string host_config_roster_disc(const KelvaneV4::GameConfig& game, const KelvaneV4::StartupSettings& ss);

// GPU and CD-ROM: power-on video standard from the mounted disc's region,
// screen colour model, internal scale, the disc roster, warm routes, the
// instant-read rate and the game's disc speed.
void host_apply_machine(const KelvaneV4::GameConfig& game, const KelvaneV4::StartupSettings& ss);

// Memory-card slots: the card folder (created when missing; one that cannot
// be made falls back to the default folder), each slot's own file and
// whether it holds a card. Returns the folder in use.
std::string host_apply_card_slots(const KelvaneV4::StartupSettings& ss, const std::string& default_dir);

// Players and pads: devices and modes from the settings (the game's locked
// choices win), input.ini, gamepads bound, deadzones, anti-deadzone, Dialux
// force feedback, the number of local pads, the legacy pad configuration.
// with_devices false (headless runs): the serial port's settings only.
void host_apply_input(const KelvaneV4::GameConfig& game, const KelvaneV4::StartupSettings& ss, bool with_devices);

// Guest time and what runs in it: guest cycle scale with its gates, idle
// skip with its host writer and store tracker, conservative event stepping,
// the field-of-view scale, the guest thread scheduler (and its line), the
// CPU record for crash reports and the debug state, and the trace arming
// from the environment.
void host_apply_runtime(const KelvaneV4::RuntimeConfig& rc, const KelvaneV4::StartupSettings& ss, CPUState* cpu);

// The disc-speed word of game.toml's [runtime] disc_speed: "normal" (or
// "1x", "1") 1, "Nx" or "N" (2..1024) N times faster, "instant" (or "0") 0.
// -1 for anything else.
int host_config_disc_speed(const std::string& word);

// The movie-skip settings of the running game (game.toml's [video]
// fmv_skip_* and auto_skip_fmv) and the file they came from, for the debug
// server; each out may be null, the path is "(null)" without a game.toml.
void debug_get_fmv_config(uint32_t* auto_skip, uint32_t* total_table, uint32_t* movie_id, uint32_t* no_xa_hold,
                          const char** config_path);

// A line for the end of a run: what the idle skip saved, when it was on.
void host_config_report_idle_skip();
