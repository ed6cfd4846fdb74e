/* The two versioned tables between the host and the in-game menu.
 *
 * The host knows nothing of the launcher's classes: it calls the provider
 * table the launcher registers (`PsxMenuProvider`) after it has a window
 * (with its GL context on the OpenGL presentation, without one on the
 * software presentation, whose SDL renderer the menu then draws with),
 * feeds it every SDL event and lets it draw over the game; the provider, in turn, drives the host through the host's own table
 * (`PsxMenuHost`), whose functions take no context. Each side refuses a
 * table of another version. SDL and GL objects cross as opaque pointers so
 * this header needs neither. C11 and C++20. */
#ifndef KELVANE_LAUNCHER_API_PSX_MENU_API_H
#define KELVANE_LAUNCHER_API_PSX_MENU_API_H

#include "launcher/api/vantro_c_api.h"

VANTRO_EXTERN_C_BEGIN

#define PSX_MENU_HOST_VERSION 1u
#define PSX_MENU_PROVIDER_VERSION 1u

/* The host's live video settings, owned by the host; the menu applies video
 * changes through launcher_settings_apply and never looks inside. */
typedef struct PsxHostVideoSettings PsxHostVideoSettings;

/* The host's table (one instance, the host's `g_menu_host`). */
typedef struct PsxMenuHost {
  uint32_t version; /* PSX_MENU_HOST_VERSION */
  /* Refused (0) while netplay runs; else records the request, 1. */
  int (*set_paused)(int paused);
  int (*netplay_active)(void);
  void (*video_get)(PsxHostVideoSettings* out);
  int (*video_apply)(const PsxHostVideoSettings* settings);
  /* Non-zero when the change took effect live, 0 when it needs a restart. */
  int (*mod_set)(const char* package, const char* feature, const char* key, const char* value);
  /* Reloads the binding files at the next host frame; the previous request. */
  int (*reload_bindings)(void);
  /* Kinds 0, 1 and 2 (2: leave to apply restart-only changes and start
   * again); returns the previous request. */
  int (*request_exit)(int kind);
  int (*disc_count)(void);
  int (*disc_mounted)(void);          /* 1-based */
  const char* (*disc_path)(int n);    /* null when none */
  int (*disc_insert)(int n);          /* 0 queued, -1 out of range, 3 refused under netplay */
  int (*launcher_game_info)(VantroCGameInfo* out);
  int (*launcher_settings_get)(VantroCSettings* out);
  /* Applies what can change live, keeps the rest for the next start;
   * returns restart bits (non-zero: some change needs a restart). */
  int (*launcher_settings_apply)(const VantroCSettings* settings);
  const char* assets_dir;
  /* 1 when the run came into the game without a launcher window, so a
   * relaunch for restart-only changes comes straight back into it. */
  int32_t boots_straight;
  /* The restart bits a change from `before` to `after` would need, without
   * applying anything (the menu marks the rows that apply after a
   * restart with it); null when the host cannot tell. */
  int (*settings_restart_bits)(const VantroCSettings* before, const VantroCSettings* after);
} PsxMenuHost;

/* The launcher's table (one constant instance); `ctx` comes back first on
 * every call. */
typedef struct PsxMenuProvider {
  uint32_t version; /* PSX_MENU_PROVIDER_VERSION */
  const char* name; /* "vantro" */
  void* ctx;
  /* After the host created its window, with its GL context, or null when
   * the window presents through SDL's 2D renderer; 0 refuses. */
  int (*attach)(void* ctx, void* window, void* gl_context, const PsxMenuHost* host);
  /* Every SDL event before the host handles it; non-zero: consumed. */
  int (*event)(void* ctx, const void* sdl_event);
  int (*is_open)(void* ctx);
  void (*set_open)(void* ctx, int open);
  /* One menu frame into the bound framebuffer (or the window's SDL
   * renderer), size in pixels. */
  void (*draw)(void* ctx, int width, int height);
  /* Before the host destroys its window. */
  void (*detach)(void* ctx);
} PsxMenuProvider;

#define PSX_MENU_HOST_LAYOUT(F, T)                                                         \
  F(T, version, 0, 4) F(T, set_paused, 8, 8) F(T, netplay_active, 16, 8)                   \
  F(T, video_get, 24, 8) F(T, video_apply, 32, 8) F(T, mod_set, 40, 8)                     \
  F(T, reload_bindings, 48, 8) F(T, request_exit, 56, 8) F(T, disc_count, 64, 8)           \
  F(T, disc_mounted, 72, 8) F(T, disc_path, 80, 8) F(T, disc_insert, 88, 8)                \
  F(T, launcher_game_info, 96, 8) F(T, launcher_settings_get, 104, 8)                      \
  F(T, launcher_settings_apply, 112, 8) F(T, assets_dir, 120, 8) F(T, boots_straight, 128, 4)    \
  F(T, settings_restart_bits, 136, 8)
VANTRO_PIN_RECORD(PsxMenuHost, 144, PSX_MENU_HOST_LAYOUT)

#define PSX_MENU_PROVIDER_LAYOUT(F, T)                                                     \
  F(T, version, 0, 4) F(T, name, 8, 8) F(T, ctx, 16, 8) F(T, attach, 24, 8)                \
  F(T, event, 32, 8) F(T, is_open, 40, 8) F(T, set_open, 48, 8) F(T, draw, 56, 8)          \
  F(T, detach, 64, 8)
VANTRO_PIN_RECORD(PsxMenuProvider, 72, PSX_MENU_PROVIDER_LAYOUT)

/* The host's registration of the in-game menu provider (called from a
 * static initialiser): 0 refuses a table of another version and keeps the
 * previous one, else 1 (a null table unregisters). */
int psx_menu_set_provider(const PsxMenuProvider* provider);
/* The registered provider, or null. */
const PsxMenuProvider* psx_menu_provider(void);

VANTRO_EXTERN_C_END

#endif
