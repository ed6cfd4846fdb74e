// The launch record of a started match and the session slot plan behind
// it: what the launcher hands the host when a room starts, online (from the
// lobby client's join information, match settings and members) or on the
// LAN (from the room record). Every peer that sees the same seats computes
// the same plan, so the host drives slot 0 and the others slots 1, 2, ... in
// seat order whatever their seat numbers. Launcher thread (or the host's
// pause service) only.
#pragma once
#include <cstdint>

#include "net/lobby/np_entry_functions.h"

struct AeSlotPlan {
  int32_t local_slot;    // -1 when the local player has no slot
  int32_t slot_count;
  uint32_t slot_mask;
  int32_t slot_seat[9];  // lobby seat driven by each session slot; -1 unused
};

// Maps `seats` (negative ones and the host's seat skipped, each seat once,
// at most eight kept) to session slots; returns the slot mask.
uint32_t ae_np_plan_session_slots(const int32_t* seats, int count, int host_seat, int local_seat, bool local_hosts,
                                  AeSlotPlan* out);

// The online record from the lobby client's state into `out` (zeroed by
// the caller): 1 when filled, 0 when there is nothing to start or the start
// must be refused (the reason on the error stream).
int ae_np_build_online_launch(VantroCNetplayLaunch* out);

// The LAN start held for the launcher, if any (`enabled` 0: none); `leave`
// forgets it.
const VantroCNetplayLaunch& ae_np_held_launch();
void ae_np_forget_held_launch();

extern "C" {
int ae_np_launch_is_ice_hub(const VantroCNetplayLaunch* launch);
}
