// Program entry: reads the command line and hands it to start-up (or, with
// --exe, to the stand-alone program runner). Without a usable display a run
// goes headless, unless a window was asked for by name; --headless-opengl
// draws with OpenGL without a visible window. With --demo and no
// frame limit set, a headless run stops after 600 frames and saves its
// picture in the working directory. --audit-mod-plugins compares the mod
// manifests with the registered plugins and exits.
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codegen/codegen_game.h"
#include "diag/crash_trace.h"
#include "host/host_cmdline.h"
#include "host/host_exe_run.h"
#include "host/host_frame.h"
#include "host/host_launcher.h"
#include "host/host_startup.h"
#include "launcher/vantro_launcher.h"
#include "mods/mod_plugin_audit.h"
#include "platform/plat_paths.h"

int main(int argc, char** argv) {
  // An outside set-up tool's question is answered before anything else of
  // start-up runs (no log, no handlers, no window).
  psx_game_codegen_forward_if_built(argc, argv);
  launcher_boot_timing_mark("host:main_enter");
  host_launcher_note_args(argc, argv);
  host_cmdline_take_verbose(argc, argv);
  host_log_start();
  // The plugin audit is a mode of its own: nothing else of start-up runs.
  std::vector<std::string> audit_folders;
  if (host_cmdline_audit_folders(argc, argv, &audit_folders))
    return KelvaneV4::mod_audit_mode_run(audit_folders, stdout);
  // Every way the process ends leaves a report, a bad command line too.
  psx_crash_trace_install_handlers();
  HostOptions options;
  char err[512];
  if (host_cmdline_parse(argc, argv, &options, err, sizeof err) != 0) {
    std::fprintf(stderr, "kelvane: %s\n", err);
    return 2;
  }
  if (options.help) {
    host_cmdline_usage(stdout);
    return 0;
  }
  if (options.version) {
    host_cmdline_version(stdout);
    return 0;
  }
  if (!options.diag_dir.empty() && plat_diag_dir_set(options.diag_dir.c_str(), err, sizeof err) != 0) {
    std::fprintf(stderr, "kelvane: --diag-dir %s\n", err);
    return 2;
  }
  psx_crash_trace_report_path();  // reports go to the folder chosen
  host_frame_exit_after();  // the environment's frame limit is read (and a bad one named) at start-up
  // A program of ours straight from RAM through the interpreter; with a BIOS
  // the whole machine boots it through that BIOS (host_boot_exe).
  if (!options.exe.empty() && options.bios.empty()) return host_exe_show_and_run(options.exe, options.bios, plat_exe_dir());
  if (options.headless_opengl) {
    // No sound, no pads, no visible window; OpenGL draws in a hidden one, or
    // on SDL's offscreen driver when no display server answers.
    options.headless = true;
    if (!host_frame_probe_display(err, sizeof err)) {
      std::fprintf(stderr, "kelvane: %s; OpenGL on SDL's offscreen driver\n", err);
      SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    }
  } else if (!options.headless && !host_frame_probe_display(err, sizeof err)) {
    if (host_cmdline_window_requested(options)) {
      std::fprintf(stderr, "kelvane: a window was asked for, but %s\n", err);
      return 1;
    }
    // The launcher asked for by name cannot be shown: nothing is chosen,
    // so nothing is played either.
    if (options.launcher) {
      std::fprintf(stderr, "kelvane: the launcher was asked for, but %s\n", err);
      return 1;
    }
    std::fprintf(stderr, "kelvane: %s; running headless\n", err);
    options.headless = true;
  }
  if (options.demo && options.headless && !host_frame_exit_after()) {
    static const char* shot = "kelvane_demo.png";
    host_frame_set_exit(600, shot);
  }
  return host_run(options, argv[0]);
}
