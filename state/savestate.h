// Save slots: twelve compressed state files (slots 0..11, shown to the
// player as 1..12), each with a 128 x 96 thumbnail and, while HD texture
// replacement runs, a texture-residency block beside it. The host (menu,
// hotkeys, test switches), the debug server and netplay ask for a save or a
// load; the request is carried out at the next guest safe point, where the
// interrupt check calls savestate_poll. A load does not return there: the
// guest resumes at the restored PC through the scheduler.
//
// Files are scoped so that only states that fit are offered: by the game's
// entry PC (in every name), the disc of a multi-disc game, the mod content
// plan, and the kind of BIOS (a folder each). Names:
//   <root>/<bios>/state_<ENTRY>[_disc<n>][_mods_<fingerprint>]_slot<NN>.<ext>
// with ext "pst" (state), "thumb" (thumbnail), "hdres" (residency). Every
// file is replaced atomically. Older unscoped files in the root move into
// the BIOS folders once (a marker file remembers it).
//
// Messages go to standard error as "savestate: ..."; the player sees toasts
// through the host's notification calls. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

struct CPUState;

enum : int {
  SAVESTATE_SLOTS = 12,
  SAVESTATE_THUMB_W = 128,
  SAVESTATE_THUMB_H = 96,
  SAVESTATE_PATH_MAX = 600,  // a slot file name this long counts as none
};
enum : uint32_t {
  SAVESTATE_THUMB_MAGIC = 0x48545350u,  // "PSTH"
  SAVESTATE_SLOT_MAX_BYTES = 16u << 20,  // a state file as savestate_read_slot reads it
  SAVESTATE_BLOB_MAX_BYTES = 64u << 20,
  SAVESTATE_HDRES_MAX_BYTES = 64u << 20,
};

// ---- set-up and scope ------------------------------------------------------------
// Root folder of the save states, the BIOS checksum and entry PC written
// into and checked against every state, the BIOS folder ("openbios",
// "scph1001"; empty: the root itself) and the open BIOS's word sum (for the
// migration of older files). A root longer than 511 characters is refused
// (not configured). With a token: migration, then the folder is created.
void savestate_configure(const char* root, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t openbios_wordsum);
// "_disc<n>" for a disc above 0, else no disc token.
void savestate_set_disc_scope(int disc);
// The disc's identity (its serial, else a hash of its content; letters,
// digits and "-" are kept) as "_id_<identity>" after the entry PC, so a
// state is offered only on the disc it was taken on; empty: no token. With
// `unscoped_are_this_discs` (the caller can tell that files named before
// the token belong to this disc) the next configuration renames them to
// carry it; otherwise they are left alone and reported. Set before
// savestate_configure.
void savestate_set_disc_identity(const char* identity, int unscoped_are_this_discs);
// Empty or null: valid, no token; 64 lower-case hex digits: "_mods_<it>";
// anything else: invalid (nothing is offered). A change cancels requests.
// Returns the validity.
int savestate_set_content_scope(const char* fingerprint);
// States blocked in the current game mode; blocking cancels requests.
void savestate_set_title_blocked(int blocked);
int savestate_title_blocked();

const char* savestate_dir();
const char* savestate_root_dir();
const char* savestate_bios_token();
uint32_t savestate_openbios_wordsum();
void savestate_get_integrity(uint32_t* bios_checksum, uint32_t* entry_pc);
uint32_t savestate_last_save_pc();  // resume PC of the last successful save, 0 after a failure
int savestate_pending();            // 1 while a save or a load waits

// ---- slot files ---------------------------------------------------------------------
// 1 with the state file's path; 0 when not configured, out of scope, slot
// above 11 or the name would be 600 bytes or more.
int savestate_slot_path(int slot, char* buffer, size_t size);
int savestate_slot_exists(int slot);  // the file exists and is not empty
int savestate_slot_mtime(int slot, int64_t* seconds);
// The whole state file (1 byte to 16 MiB) in a new buffer (free()).
int savestate_read_slot(int slot, uint8_t** data, size_t* size);
// Stores a state received from elsewhere as the slot's file: only what
// savestate_read_slot can read back and the header check accepts.
int savestate_write_slot(int slot, const uint8_t* data, size_t len);
// 1 when the header check passes with this run's words; reasons
// ("not_configured", "missing", or the check's tokens) otherwise.
int savestate_slot_compatible(int slot, char* reasons, size_t size);
// The displayed picture, 128 x 96, as the slot's thumbnail.
int savestate_capture_thumb(int slot);
// The displayed picture scaled to 128 x 96 into pixels (alpha 0xFF; width
// 320 and height 240 when unknown); a blanked display gives `blank` in every
// pixel (the slots' thumbnails opaque black).
void savestate_thumb_from_display(uint32_t* pixels, uint32_t blank);
// 1 with the slot's thumbnail (width 128 and height 96 only); a file of the
// wrong magic, size or length, or one that names another state than the
// slot's, reads as none.
int savestate_read_thumb(int slot, uint32_t* pixels, int width, int height);

// ---- requests (1 when queued) ------------------------------------------------------------
int savestate_request_save(int slot);
int savestate_request_load(int slot);
// Netplay's synchronised path: no netplay refusal; the load drops a held blob.
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
// A state held in memory (copied; 1 byte to 64 MiB), loaded as slot 0.
int savestate_request_load_blob_protocol(const uint8_t* data, size_t len);
// The safe-point worker (savestate_poll.cpp); a load does not return.
void savestate_poll(CPUState* cpu, uint32_t hint);

// ---- status and events ------------------------------------------------------------------
struct SavestateStatus {
  uint32_t generation;  // +1 at every completed save or load
  int32_t pending;
  int32_t last_ok;
  int32_t last_load;  // the last requested operation was a load
  int32_t last_slot;
};
void savestate_get_status(SavestateStatus* out);
// "generation":..,"pending":..,"last_ok":..,"last_op":"load|save","last_slot":..
int savestate_status_json(char* buffer, size_t size);
int savestate_take_save_failed();
int savestate_take_load_failed();
int savestate_take_load_completed();
// Why the last load failed, in the player's words ("" after a success).
const char* savestate_last_load_failure();
// Host milliseconds the last save and the last successful load took at the
// safe point (state, thumbnail and files; backup, apply and resyncs).
void savestate_last_timing(double* save_ms, double* load_ms);

// ---- test seams ------------------------------------------------------------------------------
// The clock of the save deferral (host milliseconds); null: the platform's.
void savestate_set_clock(double (*now_ms)());
// Back to the unconfigured module with no requests.
void savestate_reset();
