/* The records the host and the launcher share: the settings, the game
 * information and the small records its callbacks fill, with the callback
 * and job forms the game information carries.
 *
 * Who writes what: the host zero-fills both main records, writes settings
 * `version` 2 and fills them from its configuration; the toolchain host adds
 * the setup, job and disc-writer fields of the game information; the
 * launcher edits the settings in place (its screens, the capability
 * surface's forced values, the quality presets, the netplay hand-off into
 * `netplay_launch`) and the host reads them back when the window closes. In
 * the in-game menu both records are the menu's own copies, refreshed
 * through the host's menu table.
 *
 * Conventions: switches are i32 0/1 (the launcher writes 1); a list is a
 * pointer plus an i32 count, and a null pointer or a count of 0 or less
 * means none; pointers in the game information point to host storage that
 * outlives the launcher window and the in-game menu; a null callback is not
 * offered. Reserved stretches are named for their field number in the
 * record, written as zero and read by no one: they keep both sides agreeing
 * on the layout. Every record is followed by its layout list and pins (see
 * vantro_c_base.h). C11 and C++20. */
#ifndef KELVANE_LAUNCHER_API_VANTRO_C_API_H
#define KELVANE_LAUNCHER_API_VANTRO_C_API_H

#include "launcher/api/vantro_c_base.h"

VANTRO_EXTERN_C_BEGIN

typedef struct VantroCModProvider VantroCModProvider;
typedef struct VantroCNetplayCallbacks VantroCNetplayCallbacks;

#define VANTRO_SETTINGS_VERSION 2

/* ---- the netplay launch record ------------------------------------------ */

/* The agreed start of a netplay match as it crosses from the launcher's
 * netplay callbacks to the host's start-up; the settings keep a copy in
 * `netplay_launch`, so the record travels whole. The requester zeroes it:
 * the reserved words and whatever the fill leaves alone read 0, and a
 * record left unfilled reads `enabled` 0, from which no session starts. */
typedef struct VantroCNetplayLaunch {
  int32_t enabled;           /* 1 when the record holds a start */
  int32_t local_slot;        /* session slot the local player drives (0 for the host) */
  int32_t input_player;      /* local input device feeding that slot; always -1, the default */
  char bind[64];             /* local "address:port" the session binds */
  char peer[64];             /* "address:port" the session reaches; empty for a LAN host */
  uint32_t session_id;       /* session number shared by all peers */
  int32_t input_delay;       /* frames */
  int32_t input_prediction;  /* frames */
  int32_t players;           /* pad ports in play: 2..4, one more when the host only watches */
  int32_t slot_count;        /* session slots; never more than players */
  uint32_t slot_mask;        /* bit i set for every session slot i in use */
  int32_t force_input_relay; /* inputs through the server instead of peer to peer */
  int32_t force_turn;        /* ICE over the TURN relay only */
  int32_t rollback;          /* rollback (else delay-based lockstep) */
  int32_t reserved15;
  int32_t spectator;      /* the local player only watches */
  int32_t relay_slot;     /* a watcher's slot on the host's relay path; 0 otherwise */
  int32_t guest_memcard;  /* the seat-1 guest's memory card serves as the second card */
  int32_t host_spectates; /* the host watches instead of playing */
  int32_t slot_map_valid; /* slot_seat holds a map */
  int32_t slot_seat[9];   /* pad port driven by session slot 0..8; -1 for an unused slot */
  int32_t reserved22;
  int32_t host_relay; /* the match runs over the host's relay */
  int32_t reserved24;
} VantroCNetplayLaunch;

#define VANTRO_NETPLAY_LAUNCH_LAYOUT(F, T) \
  F(T, enabled, 0, 4) F(T, local_slot, 4, 4) F(T, input_player, 8, 4) \
  F(T, bind, 12, 64) F(T, peer, 76, 64) F(T, session_id, 140, 4) \
  F(T, input_delay, 144, 4) F(T, input_prediction, 148, 4) F(T, players, 152, 4) \
  F(T, slot_count, 156, 4) F(T, slot_mask, 160, 4) F(T, force_input_relay, 164, 4) \
  F(T, force_turn, 168, 4) F(T, rollback, 172, 4) F(T, reserved15, 176, 4) \
  F(T, spectator, 180, 4) F(T, relay_slot, 184, 4) F(T, guest_memcard, 188, 4) \
  F(T, host_spectates, 192, 4) F(T, slot_map_valid, 196, 4) F(T, slot_seat, 200, 36) \
  F(T, reserved22, 236, 4) F(T, host_relay, 240, 4) F(T, reserved24, 244, 4)
VANTRO_PIN_RECORD(VantroCNetplayLaunch, 248, VANTRO_NETPLAY_LAUNCH_LAYOUT)

/* ---- the settings record ------------------------------------------------- */

/* Filled by the host before the launcher opens and read back when it
 * closes; every launcher screen edits it in place. Per-player arrays are
 * players 1 to 4. A value outside its range is shown as the first choice
 * (or none) and rewritten only when the player picks one. */
typedef struct VantroCSettings {
  int32_t version;            /* VANTRO_SETTINGS_VERSION */
  int32_t window_scale;       /* window width / 320, 1..4; no screen edits it */
  int32_t fullscreen;         /* 0 windowed, 1 fullscreen, 2 exclusive */
  char reserved4[4];
  int32_t legacy_filtering;   /* written by the host, read by no one */
  int32_t legacy_widescreen;  /* likewise */
  int32_t legacy_widescreen2; /* likewise, same value */
  int32_t audio_enabled;
  int32_t sample_rate;       /* 44100 or 48000 */
  int32_t volume;            /* percent, 0..100 */
  int32_t input_source[4];   /* 0 none, 1 keyboard, 2 gamepad */
  char reserved12[16];
  int32_t deadzone[4];       /* stick dead zone in percent, 0..50 */
  char reserved14[16];
  int32_t skip_launcher;     /* start the game directly next time */
  char reserved16[516];
  int32_t controller_type[4]; /* codes of the title's controller list; host default 1 */
  char reserved18[16];
  int32_t aspect;             /* index into the aspect list: 0 4:3, 1 16:9, 2 21:9 */
  int32_t window_width;       /* 0..3840 pixels, 0 fits the display; 1..639 become 640 */
  int32_t renderer;           /* index into the game information's renderer list */
  int32_t supersampling;      /* factor 1..8 (slider form) */
  int32_t smooth_scaling;     /* linear filtering when scaled to the window */
  int32_t texture_filter;     /* one of the game information's texture-filter values */
  int32_t screen_kind;        /* 0 Raw, 1 CRT, 2 Composite, 3 Trinitron */
  int32_t frame_interp;
  int32_t frame_interp_fps;   /* the host's own; no screen edits it */
  int32_t spu_hq;
  int32_t skip_fmv;
  int32_t turbo_loads;
  int32_t language;           /* index into the game information's language list */
  char bios_path[512];        /* empty: the built-in open BIOS */
  char memcard_path[2][512];  /* slot 1 and 2 images; empty: the slot's default card */
  int32_t memcard_inserted[2];
  char audio_device[128];     /* one of the game information's device names; empty: default */
  char reserved36[4112];
  int32_t mouse;
  char reserved38[24];
  int32_t integer_scale;
  char reserved40[520];
  int32_t fit_view;           /* offered with the aspect row */
  char netplay_name[64];      /* display name for online play */
  VantroCNetplayLaunch netplay_launch;
  char pad_device[4][40];     /* chosen gamepad's identifier; empty for any gamepad */
  char reserved45[212];
  int32_t geometry_correction; /* sub-pixel vertex precision */
  int32_t perspective_textures; /* shown with geometry_correction */
  int32_t multitap;            /* players 3 and 4 */
  int32_t multitap_analog;
  char reserved50[1576];
  int32_t assist_pad[8];       /* pad hotkey code of each assist action; 0 none */
  int32_t rewind_depth;        /* snapshots kept, 10..600 */
  int32_t rewind_interval;     /* frames between snapshots, 1..60 */
  char player_name[64];
  char post_shader[512];       /* post-effect shader file */
  int32_t fmv_filter;          /* 1 Nearest, 2 Bilinear, 3 Sharp, 4 Bicubic */
  int32_t vsync;               /* 1 On, 2 Off (lowest latency), 3 Adaptive; others show On */
  int32_t disc_patch;
  char reserved59[1076];
  int32_t rewind;
  int32_t disc_select;         /* selected disc of a multi-disc title */
  char reserved62[4];
  int32_t frame_blend;
  int32_t run_ahead;           /* frames, 0..4 */
  char renderer_id[64];        /* copied from the renderer identifiers when the renderer changes */
  int32_t pad_index[4];        /* gamepad's position in the launcher's device list */
  char reserved67[16];
  int32_t scanlines;
  int32_t scanline_strength;   /* percent, 0..100 */
  char reserved70[4];
  int32_t internal_resolution; /* output lines; 1 native */
  char reserved72[8];
  int32_t dynres;
  int32_t dynres_min;          /* lines */
  int32_t render_thread;
  int32_t present_thread;
  int32_t frame_generation;    /* "Smooth motion" */
  int32_t preset;              /* 0 not set, 1 Low, 2 Medium, 3 High, 4 Ultra, 5 Custom */
  int32_t preset_origin;       /* the preset the settings started from, kept through Custom */
  int32_t force_feedback;      /* wheel force feedback for a wheel used as a Dialux */
  int32_t supersampling_milli; /* preset form: 1000 Off, 1250, 1500, 2000 */
} VantroCSettings;

#define VANTRO_SETTINGS_LAYOUT(F, T) \
  F(T, version, 0, 4) F(T, window_scale, 4, 4) F(T, fullscreen, 8, 4) \
  F(T, reserved4, 12, 4) F(T, legacy_filtering, 16, 4) F(T, legacy_widescreen, 20, 4) \
  F(T, legacy_widescreen2, 24, 4) F(T, audio_enabled, 28, 4) F(T, sample_rate, 32, 4) \
  F(T, volume, 36, 4) F(T, input_source, 40, 16) F(T, reserved12, 56, 16) \
  F(T, deadzone, 72, 16) F(T, reserved14, 88, 16) F(T, skip_launcher, 104, 4) \
  F(T, reserved16, 108, 516) F(T, controller_type, 624, 16) F(T, reserved18, 640, 16) \
  F(T, aspect, 656, 4) F(T, window_width, 660, 4) F(T, renderer, 664, 4) \
  F(T, supersampling, 668, 4) F(T, smooth_scaling, 672, 4) F(T, texture_filter, 676, 4) \
  F(T, screen_kind, 680, 4) F(T, frame_interp, 684, 4) F(T, frame_interp_fps, 688, 4) \
  F(T, spu_hq, 692, 4) F(T, skip_fmv, 696, 4) F(T, turbo_loads, 700, 4) \
  F(T, language, 704, 4) F(T, bios_path, 708, 512) F(T, memcard_path, 1220, 1024) \
  F(T, memcard_inserted, 2244, 8) F(T, audio_device, 2252, 128) F(T, reserved36, 2380, 4112) \
  F(T, mouse, 6492, 4) F(T, reserved38, 6496, 24) F(T, integer_scale, 6520, 4) \
  F(T, reserved40, 6524, 520) F(T, fit_view, 7044, 4) F(T, netplay_name, 7048, 64) \
  F(T, netplay_launch, 7112, 248) F(T, pad_device, 7360, 160) F(T, reserved45, 7520, 212) \
  F(T, geometry_correction, 7732, 4) F(T, perspective_textures, 7736, 4) F(T, multitap, 7740, 4) \
  F(T, multitap_analog, 7744, 4) F(T, reserved50, 7748, 1576) F(T, assist_pad, 9324, 32) \
  F(T, rewind_depth, 9356, 4) F(T, rewind_interval, 9360, 4) F(T, player_name, 9364, 64) \
  F(T, post_shader, 9428, 512) F(T, fmv_filter, 9940, 4) F(T, vsync, 9944, 4) \
  F(T, disc_patch, 9948, 4) F(T, reserved59, 9952, 1076) F(T, rewind, 11028, 4) \
  F(T, disc_select, 11032, 4) F(T, reserved62, 11036, 4) F(T, frame_blend, 11040, 4) \
  F(T, run_ahead, 11044, 4) F(T, renderer_id, 11048, 64) F(T, pad_index, 11112, 16) \
  F(T, reserved67, 11128, 16) F(T, scanlines, 11144, 4) F(T, scanline_strength, 11148, 4) \
  F(T, reserved70, 11152, 4) F(T, internal_resolution, 11156, 4) F(T, reserved72, 11160, 8) \
  F(T, dynres, 11168, 4) F(T, dynres_min, 11172, 4) F(T, render_thread, 11176, 4) \
  F(T, present_thread, 11180, 4) F(T, frame_generation, 11184, 4) F(T, preset, 11188, 4) \
  F(T, preset_origin, 11192, 4) F(T, force_feedback, 11196, 4) F(T, supersampling_milli, 11200, 4)
VANTRO_PIN_RECORD(VantroCSettings, 11204, VANTRO_SETTINGS_LAYOUT)

/* ---- records the game information's callbacks fill ---------------------- */

/* One disc of the title's roster. */
typedef struct VantroCDisc {
  int32_t number;    /* 1-based */
  const char* label; /* may be null; the launcher does not read it */
  const char* path;  /* image path; seeds the launcher's disc slots */
} VantroCDisc;

#define VANTRO_DISC_LAYOUT(F, T) \
  F(T, number, 0, 4) F(T, label, 8, 8) F(T, path, 16, 8)
VANTRO_PIN_RECORD(VantroCDisc, 24, VANTRO_DISC_LAYOUT)

/* The verdict on a disc image; the launcher zero-fills one per disc slot. */
typedef struct VantroCDiscVerify {
  char serial[16];       /* empty when unknown */
  char region[8];
  int32_t identified;    /* recognised as one of the title's discs */
  int32_t level;         /* 1 usable, 2 usable with a warning, 3 not usable */
  int32_t netplay_detail; /* the host's own value for the netplay check */
  int32_t netplay_match; /* matches what online play expects; 1 without netplay */
  char fingerprint[65];  /* netplay identity, 64 hex digits; empty without netplay */
  char message[160];     /* explanation for the player */
  char reserved[7];
} VantroCDiscVerify;

#define VANTRO_DISC_VERIFY_LAYOUT(F, T) \
  F(T, serial, 0, 16) F(T, region, 16, 8) F(T, identified, 24, 4) \
  F(T, level, 28, 4) F(T, netplay_detail, 32, 4) F(T, netplay_match, 36, 4) \
  F(T, fingerprint, 40, 65) F(T, message, 105, 160) F(T, reserved, 265, 7)
VANTRO_PIN_RECORD(VantroCDiscVerify, 272, VANTRO_DISC_VERIFY_LAYOUT)

/* The verdict on a BIOS image; zero-filled before each verification. */
typedef struct VantroCBiosVerify {
  int32_t ready;         /* usable as it is */
  int32_t unrecognised;  /* no known image has its CRC-32 */
  char message[160];
  int32_t needs_prepare; /* must be prepared once (or the build regenerated) first */
  char reserved[4];
} VantroCBiosVerify;

#define VANTRO_BIOS_VERIFY_LAYOUT(F, T) \
  F(T, ready, 0, 4) F(T, unrecognised, 4, 4) F(T, message, 8, 160) \
  F(T, needs_prepare, 168, 4) F(T, reserved, 172, 4)
VANTRO_PIN_RECORD(VantroCBiosVerify, 176, VANTRO_BIOS_VERIFY_LAYOUT)

#define VANTRO_MEMCARD_BLOCKS 15

/* The summary of a memory-card image; zero-filled before the call. */
typedef struct VantroCMemcard {
  int32_t valid;       /* a formatted card */
  int32_t blocks_used; /* 0..15 */
  uint8_t block_used[VANTRO_MEMCARD_BLOCKS]; /* one flag per data block, directory order */
} VantroCMemcard;

#define VANTRO_MEMCARD_LAYOUT(F, T) \
  F(T, valid, 0, 4) F(T, blocks_used, 4, 4) F(T, block_used, 8, 15)
VANTRO_PIN_RECORD(VantroCMemcard, 24, VANTRO_MEMCARD_LAYOUT)

/* ---- callback and job forms ------------------------------------------------ */

/* Returns non-zero when `out` was filled. */
typedef int (*VantroCDiscVerifyFn)(const char* path, VantroCDiscVerify* out);
/* 1 when summarised; 0 for a null or empty path, a null record or an unreadable image. */
typedef int (*VantroCMemcardInspectFn)(const char* path, VantroCMemcard* out);
/* An empty path verifies the built-in open BIOS. Non-zero when filled. */
typedef int (*VantroCBiosVerifyFn)(const char* path, VantroCBiosVerify* out);
/* Called with `bios_verify_ctx` and the primary disc path; used instead of
 * the plain form when set. */
typedef int (*VantroCBiosVerifyForDiscFn)(void* ctx, const char* bios_path, const char* disc_path,
                                          VantroCBiosVerify* out);
/* Hand the media choice to the host (ctx = `disc_writer_ctx`); non-zero on
 * success, and a failure does not stop a launch. The set form takes every
 * disc slot in slot order, empty slots as empty texts. */
typedef int (*VantroCWriteDiscFn)(void* ctx, const char* disc_path, const char* bios_path);
typedef int (*VantroCWriteDiscSetFn)(void* ctx, const char* const* disc_paths, int count,
                                     const char* bios_path);
/* Writes a graphics preset's values into a settings record. */
typedef void (*VantroCQualityApplyFn)(int preset, VantroCSettings* settings);
/* Re-runs the hardware check; returns the detected preset. */
typedef int (*VantroCQualityRedetectFn)(void);
/* Called with two 64-byte buffers; non-zero when newer build tools exist,
 * after writing both version texts. */
typedef int (*VantroCCheckUpdatesFn)(char* current, size_t current_cap, char* latest, size_t latest_cap);
/* Non-zero when the build tools are installed. */
typedef int (*VantroCToolsReadyFn)(void);
/* A note on the build tools; shown when not empty. */
typedef const char* (*VantroCToolsNoteFn)(void);

/* Jobs run on the launcher's job thread and report progress back on it
 * (fraction 0..1 and a text); they return non-zero on success and put the
 * text shown on failure into `message`. */
typedef void (*VantroCProgressFn)(void* ctx, float fraction, const char* text);
/* First form (setup run, rebuild, movie jobs): capacities 1,024 and 512. A
 * non-empty `out` names the program to relaunch when the title says jobs
 * report one. */
typedef int (*VantroCJobFn)(const char* input, char* out, size_t out_cap, char* message,
                            size_t message_cap, VantroCProgressFn progress, void* ctx);
/* Second form (build tools): mode 1, a null archive path, a 512-byte message. */
typedef int (*VantroCToolchainJobFn)(int mode, const char* archive_path, char* message,
                                     size_t message_cap, VantroCProgressFn progress, void* ctx);
/* Third form (BIOS preparation): the chosen BIOS path, a 512-byte message. */
typedef int (*VantroCBiosJobFn)(const char* bios_path, char* message, size_t message_cap,
                                VantroCProgressFn progress, void* ctx);
/* Fourth form (disc conversion): capacities 1,024 and 512, no progress. */
typedef int (*VantroCPrepareDiscFn)(const char* input, char* out, size_t out_cap, char* message,
                                    size_t message_cap);

/* ---- the game information ---------------------------------------------------- */

/* What the host tells the launcher about the title: its rows (an `*_offered`
 * switch shows a row only when its capability is shown too), its lists, its
 * callbacks and jobs. Read-only for the launcher. */
typedef struct VantroCGameInfo {
  const char* title;
  const char* subtitle; /* e.g. the region label; the launcher does not read it */
  char reserved3[40];
  int32_t aspect_offered_a; /* either this or aspect_offered_b offers the aspect row */
  int32_t players;          /* the controls screen lists 1..players; netplay needs 2..4 */
  char reserved6[32];
  const char* system_name;     /* "CONSOLE" */
  const char* system_id;       /* "psx" */
  const char* config_ini_path; /* the host's config.ini, or null */
  const char* keybinds_path;   /* the host's keybinds.ini, or null */
  int32_t profile_offered;     /* controller-type row */
  int32_t controller_lock_set; /* controller_locked decides whether that row is read-only */
  int32_t controller_locked;
  int32_t devices_locked; /* input-device row read-only */
  int32_t aspect_offered_b;
  int32_t window_offered; /* window width row; with exclusive_offered, the fullscreen row */
  int32_t renderer_offered;
  int32_t supersampling_offered;
  int32_t smooth_scaling_offered;
  int32_t texture_filter_offered;
  int32_t screen_kind_offered;
  int32_t frame_interp_offered;
  int32_t spu_hq_offered;
  int32_t skip_fmv_offered;
  int32_t turbo_loads_offered;
  int32_t exclusive_offered;
  int32_t bios_select_offered;
  int32_t deadzone_offered;
  const char* media_noun; /* "Disc" */
  const char* const* languages;
  int32_t language_count;
  VantroCDiscVerifyFn disc_verify;
  VantroCMemcardInspectFn memcard_inspect;
  const char* home_art; /* "/"-rooted as is, else relative to the program folder; null none */
  const char* const* aspect_labels;
  int32_t aspect_count;
  int32_t aspect_experimental; /* mark choices after the first "Experimental" */
  const char* const* audio_devices;
  int32_t audio_device_count;
  const char* const* renderer_labels;
  int32_t renderer_count;
  const char* const* renderer_ids; /* copied into the settings' renderer_id */
  const char* renderer_note;
  char reserved44[16];
  int32_t bindings_hidden; /* hide the key and pad bindings section */
  int32_t mouse_offered;
  int32_t integer_scale_offered;
  char reserved48[52];
  int32_t fit_view_offered;
  int32_t netplay_available;        /* the netplay screens are usable */
  VantroCNetplayCallbacks* netplay; /* null unless netplay_available */
  int32_t lan_enabled;              /* no screen reads it */
  const char* lan_endpoint;         /* no screen reads it */
  int32_t setup_needed;             /* first-run setup still needed */
  VantroCBiosVerifyFn bios_verify;
  VantroCPrepareDiscFn prepare_disc; /* the setup run's job when build_job is null */
  const char* build_label;           /* null: "Generate and build" */
  const char* build_note;
  const char* disc_cfg_path;         /* the host's disc cache file */
  VantroCWriteDiscFn write_disc;     /* single disc, or when write_disc_set is null */
  void* disc_writer_ctx;
  VantroCModProvider* mods;
  char reserved63[28];
  int32_t build_needs_disc; /* the setup run takes the primary disc path as input */
  const char* build_title;
  const char* build_status;    /* shown while the setup run works */
  const char* build_done_text; /* null: "Ready." */
  VantroCJobFn build_job;      /* the setup run: generates the game from the disc */
  VantroCJobFn job_rebuild;    /* job kind 1; also the setup run's second step */
  int32_t build_then_rebuild;  /* after build_job, run job_rebuild with the same input */
  int32_t job_reports_path;    /* a job's `out` names the program to relaunch */
  const char* job_rebuild_text;
  const char* rebuild_done_text; /* null: "Build complete." */
  VantroCJobFn job_optimize_movies; /* job kind 3 */
  const char* job_optimize_text;
  const char* job_optimize_done_text;
  VantroCJobFn job_movie_timing; /* job kind 4 */
  const char* job_movie_timing_text;
  const char* job_movie_timing_done_text;
  int32_t build_required;    /* the game must still be built from the disc */
  int32_t toolchain_offered; /* build-tools section, shown while tools are missing */
  VantroCToolsReadyFn tools_ready;
  VantroCToolchainJobFn job_toolchain; /* job kind 2 */
  int32_t geometry_offered;
  int32_t rewind_offered;
  int32_t vsync_offered;
  int32_t build_available; /* setup-run section shown even when not required */
  VantroCCheckUpdatesFn check_updates;
  VantroCToolsNoteFn tools_note;
  const char* aspect_label; /* replaces "Aspect ratio" when set */
  const char* aspect_note;
  VantroCSettings* baseline_settings; /* what restart markers compare with; null: the record itself */
  char reserved93[16];
  const char* credits;
  int32_t assist_flag; /* the host writes 1 */
  const char* const* assist_names;
  int32_t assist_count; /* at most 8 are shown */
  int32_t player_name_offered;
  const char* player_name_hint;
  int32_t post_shader_offered;
  int32_t fmv_filter_offered;
  const int32_t* assist_keys;     /* keyboard scancode of each assist action */
  const int32_t* assist_defaults; /* default pad binding of each assist action */
  char reserved104[40];
  const VantroCDisc* discs;
  int32_t disc_count;
  const char* icon_path;
  VantroCWriteDiscSetFn write_disc_set; /* used when disc_count is above 1 */
  char reserved109[16];
  int32_t frame_blend_offered;
  int32_t run_ahead_offered;
  char reserved112[4];
  int32_t in_game; /* running as the in-game menu */
  int32_t hotkeys_offered;
  int32_t scanlines_offered;
  char reserved116[16];
  const char* const* disc_patterns; /* file-dialog patterns; none: "cue;bin;chd;iso" */
  int32_t disc_pattern_count;
  const char* disc_pattern_note;
  const char* bios_file_label;
  const char* const* bios_patterns; /* none: "bin;rom" */
  int32_t bios_pattern_count;
  const char* bios_pattern_note;
  VantroCBiosVerifyForDiscFn bios_verify_for_disc;
  void* bios_verify_ctx;
  int32_t host_saves_discs; /* the launcher writes no disc files of its own */
  const char* const* resolution_labels;
  const int32_t* resolution_values; /* lines; 1 native */
  int32_t resolution_count;
  const char* resolution_note;
  int32_t dynres_offered;
  int32_t supersampling_preset_offered; /* the four-choice combo in place of the slider */
  int32_t pipeline_offered;             /* render thread, present thread, frame generation */
  char reserved134[12];
  VantroCBiosJobFn bios_prepare; /* job kind 5 */
  const char* bios_prepare_title;
  const char* bios_prepare_text;
  const char* bios_prepare_label;
  const char* bios_prepare_status;
  const char* bios_prepare_done_text;
  int32_t pad_slot; /* 1-based pad port whose binding capture is pending; 0 none */
  int32_t quality_offered;
  int32_t detected_preset; /* 1..4; 0 none */
  char reserved144[4];
  const char* hardware_text[2]; /* processor and graphics descriptions */
  VantroCQualityApplyFn quality_apply;
  VantroCQualityRedetectFn quality_redetect;
  const char* const* texture_filter_labels;
  const int32_t* texture_filter_values;
  int32_t texture_filter_count;
} VantroCGameInfo;

#define VANTRO_GAME_INFO_LAYOUT(F, T) \
  F(T, title, 0, 8) F(T, subtitle, 8, 8) F(T, reserved3, 16, 40) \
  F(T, aspect_offered_a, 56, 4) F(T, players, 60, 4) F(T, reserved6, 64, 32) \
  F(T, system_name, 96, 8) F(T, system_id, 104, 8) F(T, config_ini_path, 112, 8) \
  F(T, keybinds_path, 120, 8) F(T, profile_offered, 128, 4) F(T, controller_lock_set, 132, 4) \
  F(T, controller_locked, 136, 4) F(T, devices_locked, 140, 4) F(T, aspect_offered_b, 144, 4) \
  F(T, window_offered, 148, 4) F(T, renderer_offered, 152, 4) F(T, supersampling_offered, 156, 4) \
  F(T, smooth_scaling_offered, 160, 4) F(T, texture_filter_offered, 164, 4) F(T, screen_kind_offered, 168, 4) \
  F(T, frame_interp_offered, 172, 4) F(T, spu_hq_offered, 176, 4) F(T, skip_fmv_offered, 180, 4) \
  F(T, turbo_loads_offered, 184, 4) F(T, exclusive_offered, 188, 4) F(T, bios_select_offered, 192, 4) \
  F(T, deadzone_offered, 196, 4) F(T, media_noun, 200, 8) F(T, languages, 208, 8) \
  F(T, language_count, 216, 4) F(T, disc_verify, 224, 8) F(T, memcard_inspect, 232, 8) \
  F(T, home_art, 240, 8) F(T, aspect_labels, 248, 8) F(T, aspect_count, 256, 4) \
  F(T, aspect_experimental, 260, 4) F(T, audio_devices, 264, 8) F(T, audio_device_count, 272, 4) \
  F(T, renderer_labels, 280, 8) F(T, renderer_count, 288, 4) F(T, renderer_ids, 296, 8) \
  F(T, renderer_note, 304, 8) F(T, reserved44, 312, 16) F(T, bindings_hidden, 328, 4) \
  F(T, mouse_offered, 332, 4) F(T, integer_scale_offered, 336, 4) F(T, reserved48, 340, 52) \
  F(T, fit_view_offered, 392, 4) F(T, netplay_available, 396, 4) F(T, netplay, 400, 8) \
  F(T, lan_enabled, 408, 4) F(T, lan_endpoint, 416, 8) F(T, setup_needed, 424, 4) \
  F(T, bios_verify, 432, 8) F(T, prepare_disc, 440, 8) F(T, build_label, 448, 8) \
  F(T, build_note, 456, 8) F(T, disc_cfg_path, 464, 8) F(T, write_disc, 472, 8) \
  F(T, disc_writer_ctx, 480, 8) F(T, mods, 488, 8) F(T, reserved63, 496, 28) \
  F(T, build_needs_disc, 524, 4) F(T, build_title, 528, 8) F(T, build_status, 536, 8) \
  F(T, build_done_text, 544, 8) F(T, build_job, 552, 8) F(T, job_rebuild, 560, 8) \
  F(T, build_then_rebuild, 568, 4) F(T, job_reports_path, 572, 4) F(T, job_rebuild_text, 576, 8) \
  F(T, rebuild_done_text, 584, 8) F(T, job_optimize_movies, 592, 8) F(T, job_optimize_text, 600, 8) \
  F(T, job_optimize_done_text, 608, 8) F(T, job_movie_timing, 616, 8) F(T, job_movie_timing_text, 624, 8) \
  F(T, job_movie_timing_done_text, 632, 8) F(T, build_required, 640, 4) F(T, toolchain_offered, 644, 4) \
  F(T, tools_ready, 648, 8) F(T, job_toolchain, 656, 8) F(T, geometry_offered, 664, 4) \
  F(T, rewind_offered, 668, 4) F(T, vsync_offered, 672, 4) F(T, build_available, 676, 4) \
  F(T, check_updates, 680, 8) F(T, tools_note, 688, 8) F(T, aspect_label, 696, 8) \
  F(T, aspect_note, 704, 8) F(T, baseline_settings, 712, 8) F(T, reserved93, 720, 16) \
  F(T, credits, 736, 8) F(T, assist_flag, 744, 4) F(T, assist_names, 752, 8) \
  F(T, assist_count, 760, 4) F(T, player_name_offered, 764, 4) F(T, player_name_hint, 768, 8) \
  F(T, post_shader_offered, 776, 4) F(T, fmv_filter_offered, 780, 4) F(T, assist_keys, 784, 8) \
  F(T, assist_defaults, 792, 8) F(T, reserved104, 800, 40) F(T, discs, 840, 8) \
  F(T, disc_count, 848, 4) F(T, icon_path, 856, 8) F(T, write_disc_set, 864, 8) \
  F(T, reserved109, 872, 16) F(T, frame_blend_offered, 888, 4) F(T, run_ahead_offered, 892, 4) \
  F(T, reserved112, 896, 4) F(T, in_game, 900, 4) F(T, hotkeys_offered, 904, 4) \
  F(T, scanlines_offered, 908, 4) F(T, reserved116, 912, 16) F(T, disc_patterns, 928, 8) \
  F(T, disc_pattern_count, 936, 4) F(T, disc_pattern_note, 944, 8) F(T, bios_file_label, 952, 8) \
  F(T, bios_patterns, 960, 8) F(T, bios_pattern_count, 968, 4) F(T, bios_pattern_note, 976, 8) \
  F(T, bios_verify_for_disc, 984, 8) F(T, bios_verify_ctx, 992, 8) F(T, host_saves_discs, 1000, 4) \
  F(T, resolution_labels, 1008, 8) F(T, resolution_values, 1016, 8) F(T, resolution_count, 1024, 4) \
  F(T, resolution_note, 1032, 8) F(T, dynres_offered, 1040, 4) F(T, supersampling_preset_offered, 1044, 4) \
  F(T, pipeline_offered, 1048, 4) F(T, reserved134, 1052, 12) F(T, bios_prepare, 1064, 8) \
  F(T, bios_prepare_title, 1072, 8) F(T, bios_prepare_text, 1080, 8) F(T, bios_prepare_label, 1088, 8) \
  F(T, bios_prepare_status, 1096, 8) F(T, bios_prepare_done_text, 1104, 8) F(T, pad_slot, 1112, 4) \
  F(T, quality_offered, 1116, 4) F(T, detected_preset, 1120, 4) F(T, reserved144, 1124, 4) \
  F(T, hardware_text, 1128, 16) F(T, quality_apply, 1144, 8) F(T, quality_redetect, 1152, 8) \
  F(T, texture_filter_labels, 1160, 8) F(T, texture_filter_values, 1168, 8) F(T, texture_filter_count, 1176, 4)
VANTRO_PIN_RECORD(VantroCGameInfo, 1184, VANTRO_GAME_INFO_LAYOUT)

/* Job kinds of the launcher's job runner. */
enum {
  VANTRO_JOB_REBUILD = 1,
  VANTRO_JOB_TOOLCHAIN = 2,
  VANTRO_JOB_OPTIMIZE_MOVIES = 3,
  VANTRO_JOB_MOVIE_TIMING = 4,
  VANTRO_JOB_BIOS_PREPARE = 5
};

VANTRO_EXTERN_C_END

#endif
