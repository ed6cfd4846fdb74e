// The disc tray (see host_disc_tray.h).
#include "host/host_disc_tray.h"

#include "host/host_menu_mail.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/devices/cdrom.h"
#include "state/rewind.h"

namespace {

PsxDiscTrayEvent s_ring[DISC_TRAY_LOG_SIZE];
uint64_t s_total = 0;
void (*s_hook)(int, int) = nullptr;

int log_event(const PsxDiscTrayEvent& e) {
  // Indexed with the total before it is raised, so event 1 goes to slot 0 and event 33 overwrites
  // it. The sequence number is set on the stored copy only.
  PsxDiscTrayEvent& slot = s_ring[s_total % DISC_TRAY_LOG_SIZE];
  slot = e;
  slot.seq = ++s_total;
  return e.result;
}

// The lid opens and closes over the same image: the game sees a reinsert.
int reinsert(PsxDiscTrayEvent& e) {
  // The caller has already set from and to to the same disc, so a reinsert neither drops rewind
  // history nor calls the hook.
  debug_force_cd_reinsert();
  e.result = DISC_TRAY_OK;
  return log_event(e);
}

}  // namespace

int psx_disc_tray_mounted_disc() {
  if (cdrom_disc_roster_count() > 0) return cdrom_disc_selected();
  // An image in the drive, also while the lid is open for a reinsert.
  return cdrom_mounted_sector_count() > 0 ? 1 : 0;
}

int psx_disc_tray_cycle(int disc, int origin) {
  PsxDiscTrayEvent e{};
  e.cycle = psx_get_cycle_count();
  e.origin = origin;
  e.requested = disc;
  // Taken before anything changes; a refused call is thus logged with to equal to from.
  e.from = e.to = psx_disc_tray_mounted_disc();
  const int count = cdrom_disc_roster_count();
  const bool match = menu_mail_netplay_active();
  // The order of checks decides the code logged: without a roster, a numbered disc gives NO_ROSTER
  // even during a match, and with one, a number out of range is reported before the match is.
  if (count < 2) {
    if (disc == 0 && !match) return reinsert(e);
    e.result = disc != 0 ? DISC_TRAY_NO_ROSTER : DISC_TRAY_NETPLAY;
    return log_event(e);
  }
  if (disc < 0 || disc > count) {
    e.result = DISC_TRAY_OUT_OF_RANGE;
    return log_event(e);
  }
  if (match) {
    e.result = DISC_TRAY_NETPLAY;
    return log_event(e);
  }
  if (disc == 0) return reinsert(e);
  const int opened = cdrom_disc_select(disc);
  // Read back instead of assuming the requested disc, since a failed open leaves the drive empty.
  e.to = psx_disc_tray_mounted_disc();
  e.result = opened ? DISC_TRAY_OK : DISC_TRAY_OPEN_FAILED;
  // Judged by the drive, not by the result: a failed open from disc 1 gives to 0 and still drops
  // history and calls the hook, while choosing the mounted disc again does neither.
  if (e.to != e.from) {
    e.rewind_dropped = psx_rewind_discard_history();
    if (s_hook) s_hook(e.from, e.to);
  }
  return log_event(e);
}

uint64_t psx_disc_tray_log(const PsxDiscTrayEvent** out) {
  // This is the live ring, not a copy, so later events overwrite what the caller sees.
  if (out) *out = s_ring;
  return s_total;
}

const char* psx_disc_tray_origin_name(int origin) {
  static const char* const kNames[] = {"menu", "hotkey_reinsert", "debug_select", "debug_reinsert", "debug_menu",
                                       "auto"};
  // Origins start at 1 and results at 0, hence the shift here only. A new code needs its name in
  // the table and a higher bound.
  return origin >= 1 && origin <= 6 ? kNames[origin - 1] : "unknown";
}

const char* psx_disc_tray_result_name(int result) {
  static const char* const kNames[] = {"ok", "no_roster", "out_of_range", "netplay", "open_failed"};
  return result >= 0 && result <= 4 ? kNames[result] : "unknown";
}

void psx_disc_tray_set_hook(void (*hook)(int, int)) { s_hook = hook; }

void psx_disc_tray_reset_log() {
  s_total = 0;
  for (PsxDiscTrayEvent& e : s_ring) e = PsxDiscTrayEvent{};
}
