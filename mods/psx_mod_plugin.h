/* The flat registration interface for plugins built into the program: each
 * announces itself from a start-up constructor, before main, under a mod id
 * (1 to 96 bytes of a-z, 0-9, '.', '_', '-', neither first nor last '.').
 * A manifest's [[plugin]] entry names that id to switch the plugin on.
 *
 * Each call fills one slot of the plugin's record and returns 1, or 0 (and
 * changes nothing) for a null or invalid id, a null callback, or a slot that
 * is already set: the first registration stays in force.
 *
 * A plugin's registering unit must be linked whole (an OBJECT library, see
 * cmake/Module.cmake): a static library would drop a file that only its own
 * constructor refers to, and the plugin would never be registered. */
#ifndef PSX_MOD_PLUGIN_H
#define PSX_MOD_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called when a plan that contains the plugin is activated. */
int psx_mod_register_activation_plugin(const char* id, void (*fn)(void));
/* Called at the start of every mod session, before any activation. */
int psx_mod_register_session_reset_plugin(const char* id, void (*fn)(void));
/* Called once per guest vblank while the plugin is active. */
int psx_mod_register_vblank_plugin(const char* id, void (*fn)(void));
/* Called after a save state has been loaded. */
int psx_mod_register_savestate_plugin(const char* id, void (*fn)(void));

/* ---- guest hooks ---------------------------------------------------------
 * Kept per plugin id; they run only while the committed plan lists the
 * plugin, from the next activation on. Addresses are guest addresses, any
 * mirror; the tables compare physical ones (address & 0x1FFFFFFF).
 *
 * Entry hook: at the entry of a guest function; may call
 * psx_mod_finish_function to skip it. Filter: a non-zero result skips it.
 * One of the two per function and plugin. */
struct CPUState;
int psx_mod_register_function_entry_plugin(const char* id, uint32_t address,
                                           void (*fn)(struct CPUState* cpu, uint32_t pc));
int psx_mod_register_function_filter_plugin(const char* id, uint32_t address,
                                            int (*fn)(struct CPUState* cpu, uint32_t pc));
/* A function the plugin provides at a guest address without guest code,
 * physical 0x0F000000..0x0FFFFFFF; guest calls there run it and return to
 * r31. */
int psx_mod_register_guest_function_plugin(const char* id, uint32_t address,
                                           void (*fn)(struct CPUState* cpu, uint32_t pc));
/* Before the interpreter executes the instruction `instruction` at pc (main
 * RAM, word-aligned); skipped while the word there differs. The hook must
 * not move the resume pc. */
int psx_mod_register_instruction_plugin(const char* id, uint32_t pc, uint32_t instruction,
                                        void (*fn)(struct CPUState* cpu, uint32_t pc));
/* For the load or store `instruction` at pc: the effective address it uses
 * instead (same low two bits, else ignored and counted). */
int psx_mod_register_memory_address_plugin(const char* id, uint32_t pc, uint32_t instruction,
                                           uint32_t (*fn)(const struct CPUState* cpu, uint32_t pc,
                                                          uint32_t instruction, uint32_t address));
/* The game's own netplay hooks: live at once, during a match only. */
int psx_game_register_netplay_function_entry(uint32_t address, void (*fn)(struct CPUState* cpu, uint32_t pc));
int psx_game_register_netplay_function_filter(uint32_t address, int (*fn)(struct CPUState* cpu, uint32_t pc));
/* From inside an entry hook, with the CPU it was given: the guest function
 * is skipped (it returns to r31). 1 when accepted. */
int psx_mod_finish_function(struct CPUState* cpu);
/* Non-zero once the guest has reached the game's main program. */
int psx_mod_game_started(void);
/* The guest address the game's configuration names `name` ([mod_labels] in
 * its game.toml), or 0 when it names none: where a plugin finds the game's
 * routines and words without knowing the program's layout. */
uint32_t psx_mod_game_label(const char* name);

/* ---- guest memory ---------------------------------------------------------
 * Reads and writes as the guest sees memory. Inside the host-output scope
 * of an own-view netplay plan reads are side-effect-free peeks (0 where
 * nothing is mapped) and writes and allocations are withheld. */
uint8_t psx_mod_read_byte(uint32_t address);
uint16_t psx_mod_read_half(uint32_t address);
uint32_t psx_mod_read_word(uint32_t address);
void psx_mod_write_byte(uint32_t address, uint8_t value);
void psx_mod_write_half(uint32_t address, uint16_t value);
void psx_mod_write_word(uint32_t address, uint32_t value);
/* A word of code: translated code for it is no longer trusted. */
void psx_mod_write_code_word(uint32_t address, uint32_t value);
/* Zeroed guest memory of the plugin's own (never freed): the 1 MiB mod
 * arena at 0x9F000000 and the 8 MiB GPU-DMA arena at 0x80800000; alignment
 * 0 or a power of two up to 4096. 0 when refused. */
uint32_t psx_mod_alloc_guest_memory(uint32_t length, uint32_t alignment);
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t length, uint32_t alignment);

/* ---- title netplay profile ------------------------------------------------
 * One trusted record per run, kept by pointer (it must outlive the run),
 * declaring how the title plays in a match. Texts are NUL-terminated; see
 * psx_mod_register_netplay_profile for the rules a record must keep. */
struct PSXModNetplayProfile {
  const char* simulation_plugin; /* required: the plugin that simulates the title */
  const char* version;           /* required, at most 63 characters */
  int rollback;                  /* non-zero: rollback may be used */
  int savestates;                /* non-zero: savestates may be used in a match */
  int bios_plan;                 /* read when a netplay run plans its BIOS */
  uint32_t aspects;              /* bit 0 4:3, bit 1 16:9, bit 2 21:9 */
  const char* renderer_plugin;   /* null or non-empty */
  uint32_t (*state_digest)(void);
  int requires_texture_banks;
  const char* settings_package; /* settings package and feature: both null or both non-empty */
  const char* settings_feature;
  const char* renderer_option; /* option and value: both null, or both non-empty with a */
  const char* renderer_option_value; /* renderer plugin and a settings package */
};
/* 1 registered (or the same record again), 0 refused: a record that breaks
 * a rule, or a second, different record. */
int psx_mod_register_netplay_profile(const struct PSXModNetplayProfile* profile);

/* ---- texture banks ----------------------------------------------------------
 * A bank is a host-side image of 16-bit texels (ids 1..65535, the low 16
 * bits of the id count; 1..1024 x 1..512 texels, 256 MiB in all) that a
 * textured triangle can be drawn from instead of VRAM. Defining the same
 * bank again with the same texels answers 1; anything else there 0. */
int psx_mod_define_texture_bank(uint32_t id, uint32_t width, uint32_t height, const uint16_t* texels);
/* Asked for a bank a draw needs and nobody defined; it is expected to call
 * psx_mod_define_texture_bank. Null clears it. */
void psx_mod_set_texture_bank_resolver(void (*resolver)(uint32_t id));
/* Guest memory (in the GPU-DMA arena) whose 9-word Gouraud textured
 * triangles may carry a bank id in bytes 15 (low) and 27 (high), optionally
 * followed by a precision block; at most 16 per boot, at least 40 bytes.
 * Freed at the next boot. 0 when refused. */
uint32_t psx_mod_alloc_texture_packet_memory(uint32_t length, uint32_t alignment);
/* Lets bank triangles join the renderer's batches (off at every boot). */
void psx_mod_set_texture_bank_batching(int on);

/* ---- console commands and counters ----------------------------------------
 * A command (name of 1..63 bytes, 16 at most, a second registration
 * replaces the handler) runs from the debug server with its arguments and
 * an output buffer; the output is always terminated. */
int psx_mod_register_command(const char* name,
                             int (*handler)(const char* arguments, char* output, unsigned output_size));
/* The handler's result, or -1 (unknown name, no buffer). */
int psx_mod_run_command(const char* name, const char* arguments, char* output, int output_size);
/* Up to `max` counters in table order; returns how many are in use. The
 * names point into the table and live until exit. */
int psx_mod_counters_snapshot(const char** names, uint64_t* counts, uint64_t* last_frames, int max,
                              uint64_t* overflow);


/* ---- options ----------------------------------------------------------------
 * Values arrive as text ("true"/"false", a decimal integer, a choice value):
 * a live override accepted during this plan first, else the plan's value,
 * else the option's default. 1 when a non-empty value fitted the buffer
 * (with its NUL); 0 leaves the empty text there. */
int psx_mod_option_value(const char* package, const char* feature, const char* option, char* out,
                         uint32_t out_size);
/* The same for the feature of the plugin whose callback runs now. */
int psx_mod_current_option_value(const char* option, char* out, int out_size);
/* A plugin that can take a new option value while the game runs; a second
 * registration replaces the callback. Its non-zero answer keeps the value. */
int psx_mod_register_option_changed_plugin(const char* id, int (*fn)(const char* option, const char* value));
int psx_mod_option_live_capable(const char* package, const char* feature);
/* 1 kept, 0 refused (also a value the option does not allow), -1 netplay. */
int psx_mod_set_option_live(const char* package, const char* feature, const char* option, const char* value);
/* Selection edits of the in-game menu, kept in memory until saved. */
int psx_mod_feature_enable(const char* package, const char* feature, int enabled);
int psx_mod_feature_set_option(const char* package, const char* feature, const char* option, const char* value);
int psx_mod_save_selection(void);

/* ---- resources, texture packs, display ------------------------------------
 * For the feature of the plugin whose callback runs now. */
int psx_mod_current_resource_path(const char* resource, char* out, uint32_t out_size);
/* Verified donor bytes, owned by the plan (valid while it is installed). */
int psx_mod_current_resource_bytes(const char* resource, uint64_t* data, uint64_t* size);
int psx_mod_set_hd_texture_pack(const char* resource, int replacements, int dumping);
int psx_mod_set_hd_texture_dump(int enabled);
int psx_mod_reload_hd_texture_pack(void);
int psx_mod_display_width(void);
int psx_mod_display_height(void);
int psx_mod_widescreen_x_margin(void);
int psx_mod_widescreen_view_x_margin(void);
int psx_mod_tag_hud_primitive(uint32_t packet, int mode);
int psx_mod_anchor_hud_primitive(uint32_t packet, uint32_t anchor);
void psx_mod_tag_screen_mask_quad(uint32_t packet);
void psx_mod_tag_radial_screen_mask_quad(uint32_t packet, float radius);
int psx_mod_tag_world_primitive(uint32_t packet, int mode);
void psx_mod_tag_feedback_rect(uint32_t packet);
void psx_mod_set_adaptive_backdrop_preload(int on);

/* ---- requests to the host and the machine ----------------------------------
 * Each holds for the boot being activated; the host forgets them at the
 * start of every mod session. 0 (and a line on standard error) refused. */
/* Lines of vertical internal resolution: 0 (none) or 120..8192. */
int psx_mod_set_internal_resolution(uint32_t lines);
uint32_t psx_mod_internal_resolution_request(void);
void psx_mod_internal_resolution_reset(void);
/* multiplier 1..1024, or 0 with an instant budget of 1..256 sectors a frame. */
int psx_mod_set_disc_speed(uint32_t multiplier, uint32_t instant_budget);
/* Guest frames per host frame while the disc loads, up to 1024 (0 uncapped),
 * held for up to 60 frames after the load ends. */
int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames);
/* A PNG drawn around the picture. */
int psx_mod_set_bezel_artwork(const char* path);
/* The display aspect: fixed num:den (terms 1..99, 4:3 or wider), or
 * adaptive, following the window from the current fixed aspect up to
 * num:den (0:0 no upper limit). 1 taken, 0 refused (nothing changes). */
int psx_mod_set_fixed_display_aspect(unsigned num, unsigned den);
int psx_mod_set_adaptive_display_aspect(unsigned num, unsigned den);
/* Input: the rumble level of pad slot 0..3 (on, strength capped at 255),
 * kept until the next request; during netplay only the local port's slot,
 * and not while frames are re-simulated. 0 for a slot above 3. */
int psx_mod_set_host_rumble(uint32_t slot, int on, uint32_t strength);
/* Nonzero blocks rewind (its panel and its shortcuts) until cleared. */
void psx_mod_set_rewind_blocked(int flag);
/* Lets the game's own pad button of a host shortcut (bit 0 rewind, 1 the
 * save-state menu, 2 fast forward, 3 its toggle) act directly, without the
 * chord. 1, or 0 above 3. */
int psx_mod_allow_direct_shortcut(uint32_t shortcut);
/* Called by the host once per presented frame on the main thread, after the
 * frame's pads are on the ports, in registration order; kept for the run
 * (also while the plugin is not active: the callback decides). Null is
 * ignored. */
void mod_register_frame_hook(void (*fn)(void));
/* (The machine's own requests: psx_mod_set_main_ram_8mb in
 * runtime/core/memory.h, pgxp_mod_request in runtime/gte/pgxp.h.) */

/* ---- the disc ---------------------------------------------------------------
 * Appends (activation only) go behind the end of the mounted image: Mode 2
 * sectors of 2,336 bytes from the plugin's resource bytes, and CD-DA tracks
 * (raw 2,352-byte sectors, or a copy of an audio track of the image). */
struct PSXModCddaTrack {
  const char* resource; /* null: copy track disc_track of the mounted image */
  uint64_t offset;
  uint32_t sector_count;
  uint32_t disc_track;
};
int psx_mod_append_disc_extent(const char* resource, uint64_t offset, uint32_t sector_count, uint32_t* start_lba);
int psx_mod_append_cdda_tracks(const struct PSXModCddaTrack* tracks, uint32_t count, uint32_t* starts,
                               uint32_t* counts);
/* The roster's 1-based disc in the drive; 0 for a single-disc game. */
int psx_mod_mounted_disc(void);
/* Asked once per host frame after the game started: the disc wanted
 * (1-based; 0 none), *now non-zero to change to it now. Null unregisters. */
int psx_mod_set_disc_request_provider(int (*provider)(int* now));
/* A file of the mounted disc as the game reads it (patched). dst null with
 * capacity 0 only reports the size. */
int psx_mod_read_disc_file(const char* path, void* dst, uint32_t capacity, uint32_t* size);
int psx_mod_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size);

#ifdef __cplusplus
}
/* Adds to the counter of that name (matched by text, copied into the
 * table; unknown names past 128 counters add to the overflow total). */
void psx_mod_counter_add(const char* name, int amount);
#endif

#endif
