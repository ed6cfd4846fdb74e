/* The launcher's C entry points, the only launcher names the host calls
 * before the game: one launcher window from start to finish, the program a
 * relaunch should start, whether the window leaves SDL running when it
 * closes, the host's forced game-mode choice, and the start-up stopwatch.
 * Main thread only; the process-wide state they keep is not locked. C11 and
 * C++20. */
#ifndef KELVANE_LAUNCHER_VANTRO_LAUNCHER_H
#define KELVANE_LAUNCHER_VANTRO_LAUNCHER_H

#include "launcher/api/vantro_c_api.h"

VANTRO_EXTERN_C_BEGIN

/* What the host does after vantro_run_window. */
enum {
  VANTRO_RUN_LAUNCH = 0,    /* boot the disc written to out_disc */
  VANTRO_RUN_CLOSED = 1,    /* the player quit or closed the window: exit */
  VANTRO_RUN_NO_WINDOW = 2, /* no window or GL context (or the picker self-test): exit */
  VANTRO_RUN_RELAUNCH = 3   /* start the program vantro_relaunch_exe names */
};

/* Runs the launcher: the netplay hand-off first, then the application
 * object, the straight-into-game check, the window and its frames until the
 * player launches, quits or asks for a relaunch. `title` null gives
 * "Launcher"; `settings` and `game_info` may be null and are edited in
 * place; the chosen disc is written to `out_disc` (truncated, terminated)
 * unless it is null or `out_size` is 0, except when no window opened. */
unsigned vantro_run_window(const char* title, VantroCSettings* settings, VantroCGameInfo* game_info,
                           const char* assets_dir, const char* preselected_disc, char* out_disc, size_t out_size);

/* 1 with the recorded relaunch target in `buf` (truncated, terminated);
 * 0, writing nothing, when none is recorded, `buf` is null or `size` 0. */
int vantro_relaunch_exe(char* buf, size_t size);

/* Non-zero: the next close of the launcher window leaves SDL initialised. */
void vantro_set_preserve_sdl(int preserve);

/* The host's --game-mode (1) and --no-game-mode (0) over the launcher's own
 * detection of a console-like shell; -1 (the default) detects. */
void vantro_set_game_mode(int mode);

/* Start-up stopwatch: the first call decides (PSX_LAUNCHER_BOOT_TIMING set,
 * not empty and not starting with '0') and takes the epoch; when on, each
 * non-null label prints "[boot-timing] %8.3f ms <label>" on stderr. */
void launcher_boot_timing_mark(const char* label);
/* Test seam: back to undecided. */
void launcher_boot_timing_reset(void);

VANTRO_EXTERN_C_END

#endif
