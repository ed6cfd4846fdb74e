// Quality tiers: what the host machine is (processor, display adapter or
// OpenGL renderer string, processors, memory, handheld flag), a first guess of
// the graphics preset for it with a reason a player can read, the choice
// among the presets a game offers, a fingerprint that tells whether the
// hardware changed since the settings were made, a one-line summary, and the
// detection of a console-like "game mode" session. Plain stateless functions;
// main thread, at start-up or when the launcher asks to re-detect.
#pragma once
#include <cstddef>
#include <cstdint>

// 0 low, 1 medium, 2 high, 3 ultra, 4 custom.
typedef int PsxQualityLevel;
enum { PSX_QUALITY_LOW = 0, PSX_QUALITY_MEDIUM, PSX_QUALITY_HIGH, PSX_QUALITY_ULTRA, PSX_QUALITY_CUSTOM };

inline constexpr const char* kNames[5] = {"low", "medium", "high", "ultra", "custom"};
inline constexpr const char* kLabels[5] = {"Low", "Medium", "High", "Ultra", "Custom"};

struct PsxHostInfo {
  char cpu_name[128];
  char gpu_name[128];  // adapter name, or the OpenGL renderer string once probed
  char pci_id[32];     // "vendor:device" in hexadecimal, or empty
  int32_t logical_cpus;  // 0 or less: unknown
  uint64_t memory_mib;   // 0: unknown
  int32_t steam_deck;    // the environment's SteamDeck is "1"
};

// The name of a level, or null above 4 (and below 0).
const char* psx_quality_name(int level);
// The level whose name equals `text` ignoring case; -1 otherwise (and for null).
int psx_quality_from_name(const char* text);
// 3 capable, 0 weak, -1 no known vendor, for lower-case text; `label` is set
// when something was recognised.
int gpu_tier(const char* lowercase_text, const char** label);
// 0 low, 1 medium or 3 ultra (never 2), with the reason in `reason`.
PsxQualityLevel psx_quality_classify(const PsxHostInfo* info, char* reason, size_t size);
// An offered level near `level` (bit i of `offered_mask`: preset i exists),
// or -1 when none of bits 0..3 is set.
int psx_quality_pick_offered(int level, unsigned offered_mask);
// 16 lower-case hexadecimal digits and a terminator into out[17].
void psx_quality_fingerprint(const PsxHostInfo* info, char out[17]);
// "GPU · CPU · N threads · M GB" in UTF-8.
void psx_quality_summary(const PsxHostInfo* info, char* buffer, size_t size);
// Fills `info` from this machine: SDL's processor count and memory, the
// processor's model name from /proc/cpuinfo, the boot display adapter's PCI
// ids from /sys/class/drm, the SteamDeck variable. No adapter name exists
// without a GL context, so gpu_name stays empty.
void psx_quality_probe_host(PsxHostInfo* info);
// The OpenGL renderer string through a hidden 1x1 window with a 3.2 core
// context (SDL's video subsystem must be initialised). 1 with the string;
// 0 with an empty buffer (nothing written when size is 0).
int psx_quality_probe_gl_renderer(char* buffer, size_t size);

// The environment and command line that game-mode detection reads.
struct PsxGameModeEnv {
  const char* psx_game_mode;              // PSX_GAME_MODE
  const char* xdg_current_desktop;        // XDG_CURRENT_DESKTOP
  const char* gamescope_wayland_display;  // GAMESCOPE_WAYLAND_DISPLAY
  const char* steam_gamepad_ui;           // SteamGamepadUI
  int cli;                                // -1 none, 1 --game-mode, 0 --no-game-mode
};
int psx_game_mode_detect(const PsxGameModeEnv* env, const char** reason);

// The trimming every probed text gets: leading spaces and tabs, trailing
// spaces, CR and LF removed, cut to size - 1 characters.
void psx_quality_trim_copy(char* dst, size_t size, const char* src);
