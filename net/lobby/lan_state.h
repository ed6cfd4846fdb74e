// The LAN room's one record, its state file and the seat side tables.
//
// A hosting process keeps its room only in "netplay_lan_lobby.txt" in the
// configuration folder: every change is read, change and write of that file,
// under an advisory lock on "netplay_lan_lobby.txt.lock" so that another
// process using the same folder (a second instance, a test peer) never
// loses or tears an update; the file itself is replaced by rename. A guest
// keeps the record in memory instead (remote mode), filled from its host's
// UPDATE messages, and the same read and write calls then work on that
// copy. Seats are 0..slot_count-1 (2..8); a seat is occupied when its name
// is not empty. Everything runs on the launcher's thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr int AE_LAN_MAX_SEATS = 8;
// What a peer's name and id may hold once stored (longer ones are cut or,
// for ids, refused).
constexpr size_t AE_LAN_NAME_MAX = 63;
constexpr size_t AE_LAN_ID_MAX = 47;

struct AeLanLobbyState {
  std::string room_name;
  std::string game_name;
  std::string host_endpoint;  // "a.b.c.d:port"; empty: no room
  std::string local_name;     // the local seat's name (two-player form)
  std::string peer_name;      // the lowest other occupied seat's name (derived)
  std::string password;       // protected form (ae_np_lan_password_protect); empty: open
  bool started = false;
  int32_t local_slot = 0;
  int32_t slot_count = 2;
  uint32_t session_id = 1;
  std::string slot_names[AE_LAN_MAX_SEATS];
  std::string slot_ids[AE_LAN_MAX_SEATS];
  std::string match_caps_text;  // encoded match capabilities; empty: none
};

struct AeLanSlotBios {
  int32_t valid;
  int32_t prefer_openbios;
  int32_t can_openbios;
  int32_t can_scph1001;
  uint32_t retail_crc;
};
struct AeLanSlotMemcard {
  int32_t valid;
  int32_t has_card;
  int32_t share;
};
constexpr AeLanSlotBios AE_LAN_BIOS_CLEARED = {0, 1, 1, 0, 0};

extern bool g_lnch_hosting_lan;
extern bool g_lnch_joined_lan;
extern bool g_lnch_remote_lan;
extern AeLanLobbyState g_lnch_remote_lan_state;
extern int32_t g_lnch_lan_my_slot;
extern std::string g_lnch_lan_player_id;
extern AeLanSlotBios g_lnch_lan_slot_bios[AE_LAN_MAX_SEATS];
extern AeLanSlotMemcard g_lnch_lan_slot_memcard[AE_LAN_MAX_SEATS];
extern AeLanSlotMemcard g_lnch_memcard_offer;

// ---- the record and its file ----------------------------------------------
std::string ae_np_lan_file();
// True when a room was read (its endpoint is not empty). A missing,
// unreadable or oversized file leaves `st` as it was.
bool ae_np_read_lan_state(AeLanLobbyState& st);
bool ae_np_write_lan_state(const AeLanLobbyState& st);
void ae_np_lan_atexit_cleanup();
void ae_np_lan_sync_legacy_names(AeLanLobbyState& st);
// The file's text for `st` (already normalised) and the record a text reads
// as (true when it names a room); the file calls go through these.
std::string ae_np_lan_state_text(const AeLanLobbyState& st);
bool ae_np_lan_state_parse(const char* text, size_t len, AeLanLobbyState& st);

// The lock held across a read, change and write of the file (nests; no-op in
// remote mode). False when the lock file cannot be opened.
bool ae_np_lan_lock();
void ae_np_lan_unlock();
// Read, change, write under the lock: false when the room cannot be read,
// `change` returns false (nothing written) or the write fails.
template <class F>
bool ae_np_lan_modify(F&& change) {
  if (!ae_np_lan_lock()) return false;
  AeLanLobbyState st;
  bool ok = ae_np_read_lan_state(st) && change(st) && ae_np_write_lan_state(st);
  ae_np_lan_unlock();
  return ok;
}

// ---- identity, names and seating ------------------------------------------
const std::string& ae_np_lan_local_player_id();
// An id a peer may give: 1..47 bytes of letters, digits, '-', '_', '.', ':'.
bool ae_np_lan_valid_id(const char* id);
// A peer's text made storable: control bytes dropped, cut to `max` bytes
// without splitting a UTF-8 sequence.
std::string ae_np_lan_clean_text(const char* text, size_t max);
// Whether a name or password typed by the player can travel in a LAN
// message (no line break or other control byte).
bool ae_np_lan_text_enterable(const char* text);
int ae_np_lan_find_slot_by_id(const AeLanLobbyState& st, const char* id);
std::string ae_np_lan_unique_display_name(const AeLanLobbyState& st, const char* name, int ignore);
int ae_np_lan_seat_guest(AeLanLobbyState& st, const char* id, const char* name);

// ---- the room password ----------------------------------------------------
// The stored form of a typed password ("" for an open room): PBKDF2-HMAC-
// SHA256 with a random salt, "pbkdf2-sha256$<iterations>$<salt>$<digest>"
// (hex). Empty also when no random salt can be had (the caller refuses).
std::string ae_np_lan_password_protect(const char* password);
// Whether `given` opens a room whose stored form is `stored` (constant-time
// comparison; an empty given password opens only an open room).
bool ae_np_lan_password_matches(const std::string& stored, const char* given);

// ---- per-seat BIOS and memory-card tables ---------------------------------
void ae_np_lan_clear_slot_bios(int seat);
void ae_np_lan_store_slot_bios(int seat, int prefer_openbios, int can_openbios, int can_scph1001, uint32_t retail_crc);
void ae_np_lan_sync_local_slot_bios();
void ae_np_lan_sync_local_slot_memcard();
// Resets all 8 BIOS entries (a new room).
void ae_np_lan_reset_slot_tables();

// Test seam: every process-wide value of the room back to its start value
// (the player id too).
void ae_np_lan_reset_for_tests();
