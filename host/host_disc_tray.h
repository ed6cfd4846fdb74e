// The disc tray: every disc swap and reinsert of the running game goes
// through psx_disc_tray_cycle, over the CD-ROM's roster (game.toml's discs,
// 1-based). With fewer than two discs only a reinsert of the mounted disc
// (disc 0) is possible; during a match nothing changes; a disc whose image
// cannot be opened leaves the drive empty and the selection 0. A change of
// disc empties rewind's history (its snapshots hold the other disc's
// reads) and tells the host's hook. Every call, refused or not, appends an
// event to a ring of the newest 32. Main thread, at the host frame (a safe
// point: the guest is between instructions).
#pragma once
#include <cstdint>

enum : int32_t {
  DISC_TRAY_MENU = 1,
  DISC_TRAY_HOTKEY_REINSERT = 2,
  DISC_TRAY_DEBUG_SELECT = 3,
  DISC_TRAY_DEBUG_REINSERT = 4,
  DISC_TRAY_DEBUG_MENU = 5,
  DISC_TRAY_AUTO = 6,
};
enum : int32_t {
  DISC_TRAY_OK = 0,
  DISC_TRAY_NO_ROSTER = 1,
  DISC_TRAY_OUT_OF_RANGE = 2,
  DISC_TRAY_NETPLAY = 3,
  DISC_TRAY_OPEN_FAILED = 4,
};
enum : int { DISC_TRAY_LOG_SIZE = 32 };

struct PsxDiscTrayEvent {
  uint64_t seq;    // 1 for the first event ever logged
  uint64_t cycle;  // guest cycle of the call
  int32_t origin;
  int32_t requested;  // the disc asked for (0: reinsert)
  int32_t from;       // mounted before (0: none)
  int32_t to;         // mounted after
  int32_t result;
  int32_t rewind_dropped;  // rewind entries the change discarded
};

// Disc n (0: reinsert the mounted one) for the origin given; a result code.
int psx_disc_tray_cycle(int disc, int origin);
// The mounted disc: the roster's selection, or 1 for a title without a
// roster while an image is in the drive (the lid may be open); 0 when the
// drive is empty.
int psx_disc_tray_mounted_disc();
// The ring (event seq k at index (k - 1) % 32); returns the number of
// events ever logged.
uint64_t psx_disc_tray_log(const PsxDiscTrayEvent** out);
// "menu", "hotkey_reinsert", "debug_select", "debug_reinsert",
// "debug_menu", "auto"; "ok", "no_roster", "out_of_range", "netplay",
// "open_failed"; "unknown" for any other code.
const char* psx_disc_tray_origin_name(int origin);
const char* psx_disc_tray_result_name(int result);
// Called after every change of the mounted disc (from, to; to 0 when the
// image could not be opened); null removes it.
void psx_disc_tray_set_hook(void (*hook)(int from, int to));
// Empties the ring (tests).
void psx_disc_tray_reset_log();
