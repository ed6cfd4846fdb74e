// Start-up (see host_startup.h). Stages in order: log, crash handlers, game
// configuration (with its code-site tables and the overlay configuration
// hash), the renderer stage, SDL input/audio/window (with the OpenGL
// context when OpenGL draws); then for every boot: disc and BIOS
// resolution, guest memory and CPU record, GPU with the chosen renderer,
// the devices, the memory-card slots, the host frame as vblank callback, the
// start of the mod activation, the boot stage (the built-in kernel loads the
// disc through the CD-ROM), the save slots and rewind for the booted game
// (host_savestate.h, host_rewind.h), the determinism self-check when asked
// for, the game options (first boot) and the scheduler. A return to the
// lobby without a quit (the reset key) stops the run, rewind and the
// self-check, flushes the cards and boots the same disc again from step 8;
// the window stays.
#include "host/host_startup.h"

#include "codegen/overlay_loader.h"
#include "diag/freeze_heartbeat.h"

#include <SDL2/SDL.h>
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "config/config_loader.h"
#include "config/user_settings.h"
#include "diag/crash_trace.h"
#include "diag/debug_server/debug_server.h"
#include "diag/diag_ring.h"
#include "diag/fntrace.h"
#include "diag/host_span_ring.h"
#include "diag/launch_timing.h"
#include "diag/latency_ring.h"
#include "diag/starvation_ring.h"
#include "guest/guest_result.h"
#include "host/host_apply_config.h"
#include "host/host_bios.h"
#include "host/host_boot.h"
#include "host/host_frame.h"
#include "host/host_overlay.h"
#include "host/host_hd_textures.h"
#include "host/host_pgxp_session.h"
#include "host/host_dynres.h"
#include "host/host_quality.h"
#include "host/host_disc_check.h"
#include "host/host_launcher.h"
#include "host/host_lobby.h"
#include "net/lobby/np_host_helpers.h"
#include "host/host_menus.h"
#include "host/host_netplay.h"
#include "net/lobby/np_query.h"
#include "host/host_renderer.h"
#include "host/host_report.h"
#include "host/host_rewind.h"
#include "host/host_savestate.h"
#include "host/host_widescreen.h"
#include "host/host_wiring.h"
#include "launcher/vantro_launcher.h"
#include "mods/mod_netplay_commit.h"
#include "mods/mod_resident.h"
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"
#include "net/session/netplay_bridge.h"
#include "net/session/netplay_config.h"
#include "net/transport/rnet_stun.h"
#include "net/session/selfcheck.h"
#include "platform/plat_dir.h"
#include "platform/plat_file.h"
#include "platform/plat_paths.h"
#include "platform/plat_signal.h"
#include "platform/plat_time.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/precise_slice.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_bios_threads.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_env.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/psx_vblank.h"
#include "runtime/core/timers.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/disc_identity.h"
#include "runtime/devices/disc_path.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/iso_reader.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/psx_sdl_audio.h"
#include "runtime/devices/spu.h"
#include "runtime/devices/spu_shadow.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gte/pgxp.h"
#include "runtime/input/host_input.h"
#include "runtime/input/host_input_players.h"
#include "runtime/input/input_ini.h"
#include "runtime/input/local_mouse.h"
#include "runtime/input/memcard.h"
#include "runtime/input/pad_capture.h"
#include "runtime/input/sio.h"
#include "runtime/input/sio_diag.h"
#include "state/savestate.h"

namespace fs = std::filesystem;

namespace {


// The machine's CPU record belongs to start-up for the whole run.
CPUState s_cpu;

std::string exe_dir(const char* argv0) {
  std::string dir = plat_exe_dir();
  if (!dir.empty()) return dir;
  std::error_code ec;
  fs::path self = fs::weakly_canonical(argv0 ? argv0 : "", ec);
  return self.parent_path().string();
}

// The disc the game configuration was chosen for (beside it, or checked to
// be the game's), or every disc for one named with --game.
std::string s_config_disc;
bool s_config_any_disc = false;

bool read_config(const fs::path& path, KelvaneV4::GameConfig* out) {
  try {
    *out = KelvaneV4::load_game_config(path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvane: failed to load --game %s: %s\n", path.string().c_str(), e.what());
    return false;
  }
  return true;
}

// Whether a game configuration describes the disc: one of its discs, its
// serials, or the program it names is the one the disc boots.
bool config_owns_disc(const KelvaneV4::GameConfig& game, const std::string& disc) {
  std::error_code ec;
  for (const fs::path& d : game.discs)
    if (fs::equivalent(d, disc, ec)) return true;
  if (!game.disc_serials.empty()) {
    const std::string serial = host_disc_identity(disc);
    for (const std::string& s : game.disc_serials)
      if (!serial.empty() && s == serial) return true;
  }
  std::string exe = game.exe_path.filename().string();
  for (char& c : exe) c = char(std::toupper(static_cast<unsigned char>(c)));
  return !exe.empty() && exe == host_disc_boot_file(disc);
}

// The game configuration: the file named with --game; else the game.toml
// beside the disc to boot (when it is known now); else the one beside the
// program, when it is that disc's game. A disc of another game boots with
// no game configuration: the program's game.toml would arm that game's
// options over this disc's RAM and write this disc's bytes back as them.
// A file chosen must load; one that does not ends start-up.
bool load_config(const HostOptions& o, const char* argv0, KelvaneV4::GameConfig* out) {
  s_config_any_disc = !o.game.empty();
  if (s_config_any_disc) return read_config(o.game, out);
  if (!o.exe.empty()) return true;  // a program of ours, no game's
  const std::string disc = o.demo ? host_demo_disc_path(argv0) : o.disc;
  s_config_disc = disc;
  std::error_code ec;
  if (!disc.empty()) {
    const fs::path own = fs::absolute(disc, ec).parent_path() / "game.toml";
    if (fs::is_regular_file(own, ec)) return read_config(own, out);
  }
  const fs::path beside = fs::path(exe_dir(argv0)) / "game.toml";
  if (!fs::exists(beside, ec)) return true;
  KelvaneV4::GameConfig program;
  if (!read_config(beside, &program)) return false;
  if (!disc.empty() && fs::is_regular_file(disc, ec) && !config_owns_disc(program, disc)) {
    std::fprintf(stderr, "kelvane: %s is %s's; %s boots without a game configuration\n", beside.string().c_str(),
                 program.name.c_str(), disc.c_str());
    return true;
  }
  *out = std::move(program);
  return true;
}

// A BIOS file named with --bios: it must be a readable 512 KiB image. A
// known console model's image gets its BIOS module (built once, then taken
// from the cache); any other boots through the built-in boot, saying why.
bool check_bios(const std::string& bios, bool headless, const char* argv0) {
  if (bios.empty()) return true;
  std::string why;
  if (!host_bios_check(bios, &why)) {
    host_report_problem("BIOS Could Not Be Used", why.c_str(), headless);
    return false;
  }
  host_bios_prepare(bios, exe_dir(argv0));
  return true;
}

// A halt in a shown window is told there before the program ends (the
// terminal line alone goes unseen): the reason and where the report is. A
// run the debug server serves stays halted for its client instead.
void show_fatal_halt(const char* reason) {
  int listening = 0;
  debug_server_get_status(&listening, nullptr, nullptr);
  if (listening) return;
  const std::string text = std::string("The game stopped and cannot go on: ") + (reason ? reason : "(fatal)") +
                           ".\n\nA report was written to " + psx_crash_trace_report_path() + ".";
  host_show_message_box("The Game Stopped", text.c_str(), false);
}

// The player's own image passes the disc checks: its problems are the ones
// the player must hear first, before anything the mods would make of it
// (their plan fingerprints the image). `why` gets the reason otherwise.
bool disc_usable(const std::string& chosen, std::string* why) {
  std::string mount;
  return host_disc_open_checked(chosen, &mount, why) != nullptr;
}

// Checks that the disc opens (the CD-ROM controller mounts it afterwards;
// nothing else reads the image), reporting what the player must fix. The
// player's image has passed the checks once already (disc_usable), so what
// its path's resolution says is not said again.
std::unique_ptr<PS1::ISOReader> mount_disc(const std::string& chosen, bool headless, std::string* mounted,
                                           std::string* why) {
  std::string mount;
  std::unique_ptr<PS1::ISOReader> disc = host_disc_open_checked(chosen, &mount, why, true);
  if (!disc) {
    host_report_problem("Disc Could Not Be Mounted", why->c_str(), headless);
    return nullptr;
  }
  std::fprintf(stderr, "kelvane: mounted %s (volume %s)\n", mount.c_str(), disc->GetVolumeID().c_str());
  *mounted = mount;
  return disc;
}

// The folder the player chose for what the program writes of a game (cards
// and save states); empty when none was chosen.
std::string chosen_folder(const KelvaneV4::StartupSettings& ss) {
  if (ss.effective.memcard_dir_set && !ss.effective.memcard_dir.empty()) return ss.effective.memcard_dir.string();
  if (ss.runtime.has_memcard_dir) return ss.runtime.memcard_dir.string();
  return std::string();
}

// A folder named for cards and save states must exist or be made: a run
// that could keep neither would lose the player's progress silently.
bool check_state_folder(const std::string& folder, bool headless) {
  if (folder.empty()) return true;
  char err[512] = "";
  if (plat_make_folders(folder.c_str(), err, sizeof err) == 0 && plat_path_writable(folder.c_str())) return true;
  host_report_problem("Folder Could Not Be Used",
                      fmt::format("{} cannot hold the memory cards and save states: {}. Choose a folder you can "
                                  "write to with --memcard-dir.",
                                  folder, err[0] ? err : std::strerror(errno))
                          .c_str(),
                      headless);
  return false;
}

// The memory-card folder when neither the settings nor game.toml name one.
std::string default_card_folder() {
  std::string data = plat_data_dir("kelvane");
  return data.empty() ? std::string("memcards") : (fs::path(data) / "memcards").string();
}

const char* env_get(const char* name) { return std::getenv(name); }

// settings.toml over the game's runtime block, the command line and the
// environment over both. A damaged file is left as it is; the defaults are
// used and the player is told.
KelvaneV4::StartupSettings load_settings(const HostOptions& o, const KelvaneV4::GameConfig& cfg) {
  KelvaneV4::UserSettings over = KelvaneV4::user_settings_from_environment(env_get);
  if (!o.bios.empty()) {
    over.bios_path_set = true;
    over.bios_path = o.bios;
  }
  if (!o.disc.empty()) {
    over.disc_path_set = true;
    over.disc_path = o.disc;
  }
  if (!o.memcard_dir.empty()) {
    over.memcard_dir_set = true;
    over.memcard_dir = o.memcard_dir;
  }
  if (!o.renderer.empty()) {
    over.renderer_set = true;
    over.renderer = gr_backend_id_from_name(o.renderer.c_str());
  }
  fs::path file = plat_config_path("settings.toml");
  KelvaneV4::StartupSettings ss = KelvaneV4::settings_startup(cfg.runtime, file, over);
  if (!ss.notice.title.empty()) host_show_message_box(ss.notice.title.c_str(), ss.notice.text.c_str(), o.headless);
  // A first run leaves the player a file to edit: every setting, commented
  // out with the value this game uses without it.
  std::string why;
  const int wrote = KelvaneV4::user_settings_write_first_run(file, KelvaneV4::user_settings_defaults(cfg.runtime), &why);
  if (wrote > 0) std::fprintf(stderr, "kelvane: wrote %s with every setting at its default\n", file.string().c_str());
  // A folder that cannot be written at all is said once for all its writers.
  if (wrote < 0 && (!KelvaneV4::config_folder_unwritable(file.parent_path()) || psx_env_verbose()))
    std::fprintf(stderr, "kelvane: no settings file written: %s\n", why.c_str());
  return ss;
}

// The mods folder in the configuration folder, the shipped packages beside
// the program. Mods that cannot be read leave this run without mods; the
// player's files stay as they are.
void start_mods(const KelvaneV4::GameConfig& cfg) {
  std::string error;
  const fs::path root = fs::path(plat_config_dir()) / "mods";
  const fs::path bundled = fs::path(plat_exe_dir()) / "mods" / "bundled";
  if (!KelvaneV4::mod_runtime_initialize(root, cfg.id, cfg.entry_pc, cfg.exe_path, &error, bundled))
    std::fprintf(stderr, "kelvane: mods are off for this run: %s\n", error.c_str());
  KelvaneV4::mod_runtime_set_game_labels(cfg.mod_labels);
}

// A preparation on its own thread and what the window shows of it.
struct ModsPreparation {
  std::string disc, error, line;
  std::mutex lock;
  int cancel = 0;
  std::atomic<bool> done{false};
  bool ok = false;
};

// The player's selections become this run's mod plan for the disc, before
// each boot that follows a launcher pass or a relaunch. A plan that cannot
// be committed ends the run: booting without it would not be what was
// chosen.
//
// Without a window to show it, a preparation that takes long says how far
// it is on the terminal: once a second has passed, a line per step and per
// tenth of a step done ("kelvane: mods: Building the modded disc (40%)").
//
// With the game's window open (a relaunch for the in-game menu's changes)
// the preparation runs on a thread of its own while the window shows its
// step; Escape cancels it, and the game boots with the mods as they were.
bool commit_mods(const std::string& disc, bool window = false) {
  HostLaunchTimingScope timing(HOST_LAUNCH_RUNTIME_COMMIT);
  std::string error;
  const uint64_t start = plat_mono_ms();
  std::string shown_text;
  int shown_tenth = -2;
  ModsPreparation job;
  const std::function<bool(float, const std::string&)> lines = [&](float fraction, const std::string& text) {
    const int tenth = fraction < 0 ? -1 : int(std::min(fraction, 1.0f) * 10);
    std::string line = "Preparing mods: " + text;
    if (tenth >= 0) line += " (" + std::to_string(tenth * 10) + "%)";
    if (window) {
      std::lock_guard<std::mutex> held(job.lock);
      job.line = line + " - Escape cancels";
    }
    const bool go_on = !__atomic_load_n(&job.cancel, __ATOMIC_RELAXED);
    if (plat_mono_ms() - start < 1000) return go_on;
    if (text == shown_text && tenth == shown_tenth) return go_on;
    shown_text = text;
    shown_tenth = tenth;
    if (tenth < 0) std::printf("kelvane: mods: %s\n", text.c_str());
    else std::printf("kelvane: mods: %s (%d%%)\n", text.c_str(), tenth * 10);
    std::fflush(stdout);
    return go_on;
  };
  bool ok = false;
  if (!window) {
    ok = KelvaneV4::mod_runtime_prepare_for_launcher(disc, &error, lines);
  } else {
    job.disc = disc;
    std::thread worker([&] {
      job.ok = KelvaneV4::mod_runtime_prepare_for_launcher(job.disc, &job.error, lines);
      job.done = true;
    });
    host_frame_hold_for([](void* c) { return static_cast<ModsPreparation*>(c)->done.load(); },
                        [](void* c) {
                          ModsPreparation& j = *static_cast<ModsPreparation*>(c);
                          std::lock_guard<std::mutex> held(j.lock);
                          return j.line;
                        },
                        &job, &job.cancel);
    worker.join();
    ok = job.ok;
    error = job.error;
    if (!ok && __atomic_load_n(&job.cancel, __ATOMIC_RELAXED)) {
      std::fprintf(stderr, "kelvane: mods: preparation canceled; the game boots with the mods as they were\n");
      host_osd_push("Preparation canceled.", 4000);
      return true;
    }
  }
  if (!ok) {
    std::fprintf(stderr, "kelvane: the selected mods cannot be used:\n%s\n", error.c_str());
    return false;
  }
  timing.succeed();
  return true;
}

// A derived disc of the plan is mounted in place of the player's image,
// which stays as it is.
std::string disc_to_mount(const std::string& chosen) {
  const fs::path& effective = KelvaneV4::mod_runtime_effective_disc_path();
  if (effective.empty()) return chosen;
  std::printf("kelvane: stock disc remains %s; mounting private mod cache %s\n", chosen.c_str(),
              effective.string().c_str());
  std::fflush(stdout);
  return effective.string();
}

// States made under one set of mods are offered only under the same one.
void scope_savestates() {
  std::string scope, error;
  if (KelvaneV4::mod_runtime_savestate_scope(scope, &error)) {
    savestate_set_content_scope(scope.c_str());
    return;
  }
  std::fprintf(stderr, "kelvane: save states are off for this boot: %s\n", error.c_str());
  savestate_set_content_scope("invalid");
}

// The renderer stage: which renderer draws, and what the window needs for
// it. OpenGL comes up with the window (host_frame_open); the backend is
// selected at each boot (host_machine_init). Without a visible window the
// OpenGL picture is the display's size, so a shot of it is the picture.
void open_renderer_stage(const HostOptions& o, const KelvaneV4::RuntimeConfig& rc, HostFrameConfig* fc) {
  const int id = host_renderer_requested(o, rc);
  host_renderer_set_backend(id);
  fc->opengl = id == GR_BACKEND_OPENGL;
  // The settings as they stand now (the launcher or the menu may have
  // changed them), the resolution request before the renderer takes its
  // scale; one that depends on the display resolves again at the window.
  quality_apply_video_globals(rc);
  g_video_renderer = id;
  const int lines = quality_display_lines(sdl_window);
  apply_internal_resolution(g_video_match_max_lines > 0 ? std::min(lines, g_video_match_max_lines) : lines);
  fc->renderer = host_renderer_settings(rc);
  if (o.headless_opengl) fc->window_scale = 1;
}

// The last chance for unsaved sectors (an exit through exit() elsewhere, a
// fatal halt): a card that still cannot be published goes to a rescue copy.
// The game options are saved after the cards, once.
void flush_cards_at_exit() {
  memcard_exit_flush();
  host_config_save_game_options();
}

// A program of ours run with --exe and --bios ends when its result block
// says it is done (guest/guest_result.h).
int exe_program_done() {
  guest_result::Block b{};
  return guest_result::read(memory_get_ram_ptr(), g_psx_ram_size, &b) && b.done;
}

// Prints what the program's result block reports; false when it failed or
// wrote none. *status is the run's so far.
bool exe_program_result(int* status) {
  guest_result::Block b{};
  if (!guest_result::read(memory_get_ram_ptr(), g_psx_ram_size, &b)) {
    std::printf("  result        none (the program wrote no result block)\n");
    return false;
  }
  std::printf("  result        %u passed, %u failed, exit code %d%s\n", unsigned(b.pass), unsigned(b.fail),
              int32_t(b.exit_code), b.done ? "" : ", not finished");
  if (!b.done) return *status == 0;
  return guest_result::passed(b);
}

}  // namespace

void host_machine_init(CPUState* cpu, const char* disc_path) {
  // The layers' tables are filled before the first machine runs, also where
  // a test boots the machine in its own process (once; later calls keep it).
  host_wire_layers();
  // A new boot: the game has not started (until the boot stage sets its entry).
  fntrace_set_game_range(0);
  memory_init(host_bios_rom_path());
  psx_machine_cpu_init(cpu);
  psx_cycles_reset_for_boot();
  gr_set_backend(host_renderer_backend());
  latency_ring_set_backend(gr_backend() == GR_BACKEND_OPENGL   ? "opengl"
                           : gr_backend() == GR_BACKEND_VULKAN ? "vulkan"
                                                               : "software");
  gpu_init();
  dma_init();
  mdec_init();
  timers_init();
  interrupts_init();
  interrupts_vblank_reset(1);
  sio_init();
  spu_init();
  cdrom_init(disc_path);
  psx_irq_set_cause_ptr(&cpu->cop0[PSX_COP0_CAUSE]);
  psx_bios_activate(host_bios_backend());
}

std::string host_demo_disc_path(const char* argv0) { return (fs::path(exe_dir(argv0)) / "demo" / "demo.cue").string(); }

void host_log_start() {
  if (!psx_env_verbose()) return;
  std::fprintf(stderr, "kelvane: starting (build %s %s, identity %s)\n", __DATE__, __TIME__,
               psx_netplay_build_identity());
}

void host_select_server_rings(bool listening) {
  diag_server_rings_set(listening);
  pgxp_set_store_trace(listening ? 1 : 0);
  sio_diag_set_recording(listening ? 1 : 0);
}

int host_run(const HostOptions& o, const char* argv0) {
  uint64_t t0 = plat_mono_ns();
  host_wire_layers();
  psx_crash_trace_install_handlers();
  host_clock_us();  // the host span clock counts from here
  psx_precise_slice_init_from_env();
  starvation_ring_reset();
  launcher_boot_timing_mark("host:crash_handlers");
  std::fprintf(stderr, "kelvane: configuration in %s; reports and traces go to %s\n", plat_config_dir(),
               plat_diag_dir());

  KelvaneV4::GameConfig cfg;
  if (!load_config(o, argv0, &cfg)) return 1;
  host_ws_handover(cfg, &k_host_ws_receivers);
  host_ws_netplay_handover(cfg);
  host_netplay_config_handover(cfg);
  if (!cfg.config_path.empty()) {
    std::fprintf(stderr, "kelvane: loaded game config %s (%s, %s)\n", cfg.config_path.string().c_str(),
                 cfg.name.c_str(), cfg.id.empty() ? "no id" : cfg.id.c_str());
    host_config_note_game(cfg);
  }
  host_config_push_sites(cfg);
  host_lobby_configure(cfg, argv0);
  KelvaneV4::StartupSettings ss = load_settings(o, cfg);
  // The lobby's endpoint discovery asks this server; no public one is built in.
  if (rnet_stun_set_default_server(ss.effective.stun_server.c_str()) != 0)
    std::fprintf(stderr, "kelvane: settings.toml [netplay] stun_server \"%s\" is not host or host:port; no STUN server\n",
                 ss.effective.stun_server.c_str());
  host_quality_stage(cfg, &ss, o.headless, o.hidden_window);
  // The game's text translations sit beside its game.toml.
  text_xlate_init(cfg.config_path.empty() ? nullptr : cfg.config_path.parent_path().c_str(),
                  cfg.runtime.language.c_str());
  text_xlate_set_hook_publisher(fntrace_set_dispatch_hook);
  gpu_set_upload_hook(text_xlate_vram_upload);
  debug_server_set_xlate_report(text_xlate_debug_json);
  debug_server_set_resident_reports(psx_resident_status_json, psx_resident_events_json);
  start_mods(cfg);
  launcher_boot_timing_mark("host:game_config_done");
  if (!o.netplay_query.empty()) {
    // Answered with what the launcher would report, without a window.
    VantroCSettings query_settings{};
    host_launcher_fill_settings(ss.effective, &query_settings);
    const std::string start_disc = o.demo             ? host_demo_disc_path(argv0)
                                   : !o.disc.empty() ? o.disc
                                   : ss.effective.disc_path_set ? ss.effective.disc_path.string()
                                                                : std::string();
    return ae_np_answer_query(o.netplay_query.c_str(), &query_settings, start_disc.c_str());
  }

  // Step 7: the launcher chooses the disc (and may change the settings).
  std::string disc_path = ss.effective.disc_path_set ? ss.effective.disc_path.string() : std::string();
  launcher_boot_timing_mark("host:pre_overlay_worker");
  const bool launcher = host_launcher_wanted(o, ss);
  if (launcher) {
    int end = host_launcher_pass(o, cfg, &ss, o.disc, &disc_path);
    if (end >= 0) {
      SDL_Quit();
      return end;
    }
    text_xlate_set_language(ss.runtime.language.c_str());
    t0 = plat_mono_ns();  // start-up counts from the player's choice, not the launcher's time
  }
  host_ws_set_display_aspect(ss.runtime.aspect_num, ss.runtime.aspect_den);
  if (psx_env_verbose())
    std::fprintf(stderr, "kelvane: picture aspect %d:%d\n", ss.runtime.aspect_num, ss.runtime.aspect_den);
  host_fov_scale_load(cfg.config_path);
  if (!check_bios(ss.effective.bios_path_set ? ss.effective.bios_path.string() : std::string(), o.headless, argv0))
    return 1;
  // One given on the command line must be usable; one from the settings
  // falls back to the default folders, cards and states together.
  if (!check_state_folder(o.memcard_dir, o.headless)) return 1;

  // A program the host loads itself (--exe with --bios) boots without a disc.
  const bool exe_boot = !o.exe.empty();
  if (o.demo) disc_path = host_demo_disc_path(argv0);
  if (exe_boot) disc_path.clear();
  if (disc_path.empty() && !exe_boot) disc_path = read_cached_path("disc.cfg");
  if (disc_path.empty() && !exe_boot) disc_path = host_config_roster_disc(cfg, ss);
  if (disc_path.empty() && !exe_boot) {
    host_cmdline_usage(stderr);
    std::fprintf(stderr, "kelvane: no disc given (use --disc FILE, or --demo for the bundled demo)\n");
    return 2;
  }
  // The first boot's plan is committed here, before the window opens, for a
  // disc that passes the checks; one that does not is reported at its mount
  // below (and a launcher's pass gets it back with the reason).
  bool commit_due = false;
  std::string disc_problem;
  const bool first_usable = exe_boot || disc_usable(disc_path, &disc_problem);
  if (!exe_boot && first_usable && !commit_mods(disc_path)) return 1;
  if (exe_boot) host_frame_set_end_check(exe_program_done);

  PsxNetplayConfig netplay;

  std::atexit(flush_cards_at_exit);
  char err[512] = "";
  if (!o.headless) {
    if (!host_input_sdl_init(err, sizeof err)) std::fprintf(stderr, "kelvane: no pads: %s\n", err);
    // Without a device it says so once and the run goes on silent; so does
    // a run whose sound the player switched off.
    psx_sdl_audio_set_device_name(ss.effective.audio_device.c_str());
    host_volume_set(ss.effective.volume);
    if (!ss.effective.audio_enabled)
      std::fprintf(stderr, "kelvane: sound is switched off in the settings\n");
    else if (psx_audio_start(ss.effective.frequency_set ? ss.effective.frequency : 44100, ss.runtime.buffer_ms))
      std::fprintf(stderr, "kelvane: sound at %d Hz, %u ms buffered, volume %d%%\n", g_audio_host_rate,
                   ss.runtime.buffer_ms, host_volume_get());
  }
  // The window as the settings ask for it, again after they changed.
  HostFrameConfig fc;
  auto window_config = [&] {
    fc = HostFrameConfig{};
    fc.headless = o.headless;
    fc.hidden_window = o.hidden_window;
    fc.window_title = o.window_title;
    fc.fullscreen = ss.effective.fullscreen_set ? ss.effective.fullscreen : 0;
    fc.window_width = int(ss.runtime.window_width);
    fc.aspect_num = int(ss.runtime.aspect_num);
    fc.aspect_den = int(ss.runtime.aspect_den);
    fc.depth24_trailing_margin = ss.runtime.depth24_trailing_margin;
    open_renderer_stage(o, ss.runtime, &fc);
  };
  window_config();
  // The in-game menu fills its records from this run's settings and writes
  // its changes back to them.
  host_menus_bind(&cfg, &ss, !launcher);
  if (host_frame_open(fc, err, sizeof err) != 0) {
    host_report_problem("Window Could Not Be Opened", err, true);
    return 1;
  }
  if (!o.headless && !o.hidden_window) psx_fatal_halt_set_hook(show_fatal_halt);
  // The debug server only when asked for, --debug-port over [runtime]
  // debug_port (0 there: off); it serves every boot of this process.
  int debug_port = o.debug_port ? o.debug_port : ss.runtime.has_debug_port ? ss.runtime.debug_port : 0;
  if (debug_port > 0) {
    debug_server_set_quit_hook(host_frame_request_quit);
    // A port asked for on the command line that cannot be served ends the
    // run: whoever asked is waiting to connect to it.
    if (debug_server_init(debug_port) != 0 && o.debug_port) {
      host_frame_close();
      return 1;
    }
    // The widescreen census records from the first boot for the server's
    // clients.
    if (debug_server_listening()) gpu_ws_census_set(1);
  }
  host_select_server_rings(debug_server_listening() != 0);

  // The high-quality SPU setting, before every boot's spu_init decides it.
  spu_shadow_set_enabled(ss.runtime.spu_hq);
  if (ss.runtime.spu_hq) std::fprintf(stderr, "kelvane: SPU float-shadow enabled (verified-enhancement)\n");

  int status = 0;
  bool booted = false;
  bool heartbeat = false;
  // A disc the launcher chose that fails to mount or boot sends the player
  // back to the launcher, which tells why; -1 then, else the exit status.
  auto back_to_launcher = [&](const std::string& why) {
    host_launcher_note_failed_disc(disc_path, why);
    host_frame_close();
    int end = host_launcher_pass(o, cfg, &ss, disc_path, &disc_path);
    if (end >= 0) return end;
    window_config();
    if (host_frame_open(fc, err, sizeof err) != 0) {
      host_report_problem("Window Could Not Be Opened", err, true);
      return 1;
    }
    return -1;
  };
  uint64_t frames_at_entry = 0;  // frames presented while the disc loaded
  for (int boot = 1;; ++boot) {
    // Mounting, booting and the launcher hold the guest on purpose: the
    // watchdog waits, and starts from a fresh baseline once the program runs.
    freeze_heartbeat_set_paused(1);
    // Step 8: the disc for this run (checked again at every boot), then its
    // plan, then the mount.
    std::string why;
    const bool usable = boot == 1 ? first_usable : exe_boot || disc_usable(disc_path, &why);
    if (boot == 1 && !usable) why = disc_problem;
    if (commit_due && usable && !commit_mods(disc_path, !o.headless)) {
      status = 1;
      break;
    }
    commit_due = false;
    std::string mounted;
    if (!usable) host_report_problem("Disc Could Not Be Mounted", why.c_str(), o.headless || launcher);
    if (!exe_boot && (!usable || !mount_disc(disc_to_mount(disc_path), o.headless || launcher, &mounted, &why))) {
      status = launcher ? back_to_launcher(why) : 1;
      if (status < 0) {
        // The launcher may have taken another disc: its plan is committed
        // again before it mounts.
        status = 0;
        t0 = plat_mono_ns();
        commit_due = true;
        continue;
      }
      break;
    }
    KelvaneV4::mod_runtime_enable_disc_patches();
    psx_ram_reset_size_request();
    host_machine_init(&s_cpu, mounted.c_str());
    // What the overlay loader found no native code for in the last boot
    // says nothing about this one.
    overlay_loader_clear_lazy_miss();
    // Steps 9 to 11: the configuration into the fresh machine.
    host_apply_machine(cfg, ss);
    // The renderer, its backend and its dynamic-resolution switch stand.
    dynres_setup();
    host_apply_load_accel(cfg);
    const std::string card_dir = host_apply_card_slots(ss, default_card_folder());
    // The watchdog watches this thread from the first boot on; later boots
    // (a return to the lobby, F5) keep the one already running.
    if (!heartbeat) {
      heartbeat = true;
      if (freeze_heartbeat_start("psx-runtime") < 0)
        std::fprintf(stderr, "kelvane: the freeze heartbeat could not be started\n");
    }
    // Long disc-file reads of the mods keep the watchdog from calling them a
    // freeze.
    mod_runtime_set_progress_hook(freeze_heartbeat_beat);
    gpu_set_vblank_callback(sdl_vblank_present);
    host_frame_reset_for_boot();
    host_apply_input(cfg, ss, !o.headless);
    host_apply_runtime(ss.runtime, ss, &s_cpu);
    // Each boot's request: a launcher pass before it may have agreed a match.
    host_netplay_build_config(o, &netplay);
    if (const char* refused = host_netplay_launch_refusal()) {
      // No session and no solo game in its place: the player chooses again.
      status = launcher ? back_to_launcher(std::string("the match could not start: ") + refused) : 1;
      if (status < 0) {
        status = 0;
        t0 = plat_mono_ns();
        continue;
      }
      break;
    }
    // Mods are activated for this boot; a match's peers must all run the
    // same code.
    if (!host_config_begin_mod_activation(netplay.enabled != 0)) {
      host_report_problem("Mods Could Not Be Activated",
                          "A mod asked to change the game's code for online play, where every player must run the "
                          "same code.",
                          o.headless);
      status = 1;
      break;
    }
    host_hd_textures_begin_boot();
    host_pgxp_session_begin(ss.runtime);
    HostBoot hb;
    const int booted_now = exe_boot ? host_boot_exe(&s_cpu, o.exe, &ss.runtime, &hb, err, sizeof err)
                                    : host_boot_disc(&s_cpu, &cfg, &ss.runtime, &hb, err, sizeof err);
    if (booted_now != 0) {
      const std::string text = fmt::format("{}: {}", exe_boot ? o.exe : mounted, err);
      host_report_problem("Disc Could Not Be Booted", text.c_str(), o.headless || launcher);
      host_pgxp_session_end();
      status = launcher ? back_to_launcher(text) : 1;
      if (status < 0) {
        status = 0;
        t0 = plat_mono_ns();
        continue;
      }
      break;
    }
    HostSavestateSetup slots;
    slots.cpu = &s_cpu;
    slots.entry_pc = hb.game_entry;
    slots.folder = chosen_folder(ss);
    std::error_code dir_ec;
    if (!slots.folder.empty() && !fs::is_directory(slots.folder, dir_ec)) slots.folder.clear();  // as the cards did
    slots.menu_pad_code = ss.effective.save_state_menu_pad;
    slots.disc_identity = host_disc_identity(mounted);
    // A game of one known disc: its older states, named by entry PC alone,
    // can only have been taken on it.
    slots.unscoped_are_this_discs = cfg.disc_serials.size() == 1 && cfg.disc_serials[0] == slots.disc_identity;
    host_savestate_configure(slots);
    scope_savestates();
    HostRewindSetup rewind;
    rewind.enabled_set = ss.effective.rewind_set;
    rewind.enabled = ss.effective.rewind;
    rewind.depth_set = ss.effective.rewind_depth_set;
    rewind.depth = ss.effective.rewind_depth;
    rewind.interval_set = ss.effective.rewind_interval_set;
    rewind.interval = ss.effective.rewind_interval;
    rewind.pad_code = ss.effective.rewind_pad;
    // The menu's switch where its page shows one; else the file's key.
    rewind.off_notice = host_launcher_menu_shows("system.rewind")
                            ? "Rewind is off: turn it on under Settings in the menu (Escape)"
                            : "Rewind is off: set rewind = true under [video] in settings.toml";
    host_rewind_configure(rewind);
    // The self-check's snapshots carry the states' integrity pair.
    uint32_t bios_word = 0, entry_word = 0;
    savestate_get_integrity(&bios_word, &entry_word);
    psx_selfcheck_init(&s_cpu, bios_word, entry_word);
    // Before the guest first runs, so its initialising stores can be answered;
    // only the game's own discs get its options (the launcher may have
    // chosen another disc after the configuration was read).
    if (s_config_any_disc || (!s_config_disc.empty() && s_config_disc == disc_path) ||
        config_owns_disc(cfg, disc_path))
      host_config_arm_game_options(cfg, card_dir);
    else if (!cfg.config_path.empty())
      std::fprintf(stderr, "kelvane: %s is not %s's disc; its game options are left alone\n", disc_path.c_str(),
                   cfg.name.c_str());
    // The match, after the devices and before the guest: its first tick is
    // admitted here, so every peer's guest starts from the same pads.
    psx_netplay_cold_reset();
    host_netplay_reset_for_boot();
    if (netplay.enabled) {
      host_lobby_match_started();
      // A match runs only on the dump the game's [netplay] requires.
      const KelvaneV4::NetplayDiscExpect expect = netplay_expect_for_disc(mounted);
      const KelvaneV4::DiscIdentity id = KelvaneV4::identify_disc(mounted, "", 0, false, false, &expect);
      const bool required = expect.require_full_cue || expect.tracks >= 1 || expect.check_leadout ||
                            !expect.toc_fingerprint.empty();
      if (required && !id.netplay_ok) {
        std::fprintf(stderr, "kelvane: netplay refused for %s: %s\n", mounted.c_str(),
                     id.netplay_message.empty() ? "the disc's table of contents could not be read"
                                                : id.netplay_message.c_str());
        host_pgxp_session_end();
        status = 1;
        break;
      }
      // The mods the match agreed on (the room's plan, or this player's own
      // view mods), committed for the disc it runs.
      g_video_aspect_num = ss.runtime.aspect_num;
      g_video_aspect_den = ss.runtime.aspect_den;
      std::string mods_error;
      if (!netplay_commit_mods(mounted, &mods_error)) {
        std::fprintf(stderr, "kelvane: netplay mods could not be committed: %s\n", mods_error.c_str());
        host_pgxp_session_end();
        status = 1;
        break;
      }
      // An own-view plan widens this player's picture only, inside the
      // local view it draws; the shared frame stays as every peer has it.
      const bool own_view = KelvaneV4::mod_runtime_netplay_view_active();
      gpu_ws_set_local_view_only(own_view ? 1 : 0);
      if (own_view) std::fprintf(stderr, "kelvane: netplay own-view mods widen this player's view only\n");
      const PsxBiosBackend* bios = host_bios_backend();
      const std::string plan = KelvaneV4::mod_runtime_session_plan_fp();
      const std::string xlate = text_xlate_digest();
      PsxNetplayContentParts parts = {id.toc_fingerprint.c_str(), id.serial.c_str(),
                                      bios && bios->image && bios->image->sha256 ? bios->image->sha256 : "built-in",
                                      plan.c_str(), xlate.c_str()};
      psx_netplay_set_content_parts(&parts);
      if (host_netplay_start(netplay, &s_cpu, o.headless) != 0) {
        host_pgxp_session_end();
        status = 1;
        break;
      }
      std::fprintf(stderr, "kelvane: netplay waiting for peer START + tick-0 admit…\n");
      netplay_barrier_admit(-1);
      if (host_netplay_exit_status() >= 0) {
        // The match ended before its first tick: no guest runs.
        host_pgxp_session_end();
        psx_clear_return_to_lobby();
        KelvaneV4::mod_runtime_end_netplay();
        gpu_ws_set_local_view_only(0);
        break;
      }
    }
    if (psx_env_verbose())
      std::fprintf(stderr, "kelvane: start-up took %.1f ms; entering %s at 0x%08X\n", (plat_mono_ns() - t0) / 1e6,
                   hb.loaded.boot_path.c_str(), s_cpu.pc);
    booted = true;
    frames_at_entry = s_frame_count;
    // A quit asked for while the disc was loading ends the run here.
    host_ws_note_program_entered(1);
    freeze_heartbeat_set_paused(0);
    int r = psx_return_to_lobby_requested() ? 4 : psx_scheduler_run(&s_cpu);
    freeze_heartbeat_set_paused(1);
    host_ws_note_program_entered(0);
    host_pgxp_session_end();
    if (r == 4 && psx_return_to_lobby_requested() && !host_frame_quit_requested()) {
      // Back to the lobby: rewind stops (netplay, not in this build, would
      // too); the cards are published; the launcher, when it ran, chooses
      // again in a window of its own; else the same disc boots again.
      psx_clear_return_to_lobby();
      host_frame_fence("lobby");
      KelvaneV4::mod_runtime_end_netplay();  // the player's own selections again
      gpu_ws_set_local_view_only(0);
      host_rewind_shutdown();
      psx_selfcheck_shutdown();
      memcard_flush_all();
      // The in-game menu's relaunch: its settings are this run's now, and
      // a disc it chose boots instead.
      const bool relaunch = host_menus_take_relaunch();
      const std::string chosen = relaunch ? host_menus_relaunch_disc() : std::string();
      // The player's launcher key opens it also in a run that began without.
      const bool open_launcher = host_frame_take_open_launcher();
      const bool reset = host_frame_take_reset();
      if (launcher || relaunch || open_launcher) {
        // The renderer closes: its replacement textures go with the session.
        host_hd_textures_end();
        host_frame_close();
        if (launcher || open_launcher) {
          // The launcher offers the player's disc, never the plan's private
          // derived image.
          const bool derived = !KelvaneV4::mod_runtime_effective_disc_path().empty();
          // Only after a match: a return that leaves the game for a start
          // the in-game menu's room holds keeps that start.
          if (netplay.enabled) host_lobby_after_match();
          int end = host_launcher_pass(o, cfg, &ss, derived ? disc_path : mounted, &disc_path);
          if (end >= 0) {
            status = end;
            break;
          }
          text_xlate_set_language(ss.runtime.language.c_str());
        } else if (!chosen.empty()) {
          disc_path = chosen;
        }
        window_config();
        if (host_frame_open(fc, err, sizeof err) != 0) {
          host_report_problem("Window Could Not Be Opened", err, true);
          status = 1;
          break;
        }
        mounted = disc_path;
        commit_due = true;
      }
      // Why the same run boots again, in the player's words.
      const char* why = netplay.enabled ? "returning to the lobby"
                        : relaunch      ? "restarting for the in-game menu's changes"
                        : reset         ? "resetting"
                        : open_launcher ? "back from the launcher"
                                        : "returning to the lobby";
      std::fprintf(stderr, "kelvane: %s: booting %s again (boot %d)\n", why, mounted.c_str(), boot + 1);
      t0 = plat_mono_ns();
      continue;
    }
    psx_clear_return_to_lobby();
    if (r == 0 && !host_frame_quit_requested()) {
      psx_crash_trace_set_exit_origin("guest_stopped");
      std::fprintf(stderr, "kelvane: the program stopped at 0x%08X after %llu frames\n", s_cpu.pc,
                   (unsigned long long)s_frame_count);
    }
    break;
  }
  int sig = psx_termination_signal();
  // A booted run whose program presented nothing (the loading frames do not
  // count) and that no one ended did not work.
  if (booted && s_frame_count == frames_at_entry && !sig && !host_frame_quit_requested()) {
    std::fprintf(stderr, "kelvane: the run ended before its first frame was presented\n");
    status = 1;
  }

  // The run's counters are a developer's; a player's run ends quietly.
  const bool verbose = psx_env_verbose() != 0;
  double secs = host_frame_elapsed_seconds();
  if (verbose && s_frame_count > 1 && secs > 0) {
    double fps = (s_frame_count - 1) / secs;
    std::printf("frames: %llu, %.1f frames/s (%.2fx of 60 Hz)\n", (unsigned long long)s_frame_count, fps,
                fps / 60.0);
  }
  if (present_shot_seq()) {
    std::error_code ec;
    fs::path shot = fs::absolute(present_shot_last_path(), ec);
    std::printf("picture: %s%s\n", shot.string().c_str(), present_shot_last_ok() ? "" : " (not written)");
  }
  if (exe_boot && booted && !exe_program_result(&status)) status = status ? status : 1;
  if (verbose) host_report_devices(stdout);
  host_config_report_overlay(verbose ? stdout : nullptr);
  std::fflush(stdout);
  host_config_report_idle_skip();
  std::string missing;
  if (booted && !sig && host_frame_exit_shot_missing(&missing)) {
    std::fprintf(stderr, "kelvane: the picture asked for was not saved to %s\n", missing.c_str());
    status = status ? status : 1;
  }

  // A match stopped at its frame limit stops every seat at the same tick:
  // a host that relays stays while its guests are still on their way there.
  const char* origin = psx_crash_trace_exit_origin();
  if (origin && !std::strcmp(origin, "frame_limit")) psx_netplay_hub_linger(10000);
  // Nothing composes on another thread while what it draws goes away.
  host_frame_quiesce();
  psx_netplay_shutdown();
  if (host_netplay_exit_status() >= 0) status = status ? status : host_netplay_exit_status();
  debug_server_shutdown();
  host_rewind_shutdown();
  psx_selfcheck_shutdown();
  if (memcard_exit_flush() != 0) status = status ? status : 1;
  if (host_savestate_asked_failures() != 0) status = status ? status : 1;
  if (host_config_save_game_options() != 0) status = status ? status : 1;
  if (!o.headless) psx_audio_stop();
  psx_local_mouse_clear();  // gives the mouse back before the window goes
  host_hd_textures_end();   // its dumps written while the renderer still runs
  host_frame_close();
  SDL_Quit();
  if (sig) {
    std::fprintf(stderr, "kelvane: ended by %s\n", plat_signal_name(sig));
    status = 128 + sig;
  }
  return status;
}
