// What the slots' set-up, files and requests (savestate.cpp) share with the
// safe-point worker (savestate_poll.cpp): the module's one record and the
// helpers both use. Not for use outside state/.
#pragma once
#include <cstddef>
#include <cstdint>

#include "state/savestate.h"

struct SavestateModule {
  // Configuration and scope.
  int configured = 0;
  uint32_t bios_checksum = 0;
  uint32_t entry_pc = 0;
  char root[512] = "";
  char bios_token[32] = "";
  uint32_t openbios_wordsum = 0;
  char dir[512] = "";
  char disc_token[16] = "";
  char identity_token[40] = "";  // "_id_" + the disc's serial or content hash
  int identity_migrate = 0;      // older files without the token are this disc's
  char content_token[72] = "";
  int content_scope_valid = 1;
  int title_blocked = 0;

  // Requests and the deferral of a save.
  int32_t save_pending = -1;
  int32_t load_pending = -1;
  int32_t save_defer_slot = -1;
  double save_defer_t0 = 0;
  uint8_t* load_blob = nullptr;
  size_t load_blob_len = 0;

  // Events and status.
  int save_failed = 0, load_failed = 0, load_completed = 0;
  uint32_t last_save_pc = 0;
  uint32_t status_generation = 0;
  int status_pending = 0;
  int status_last_ok = 0;
  int status_last_load = 0;
  int32_t status_last_slot = -1;
  uint32_t load_trace_generation = 0;
  char last_load_failure[160] = "";
  double last_save_ms = 0, last_load_ms = 0;
};

extern SavestateModule g_ss;

// The path of one of the slot's files ("pst", "thumb", "hdres").
int ss_slot_file(int slot, const char* ext, char* buffer, size_t size);
// Host milliseconds (the injected clock in tests).
double ss_now_ms();
// Creates the slot folder with its parents; 1 when it is there.
int ss_make_dir(const char* path);
// Removes a slot file that must not outlive its state (no message when
// there is none).
void ss_remove_file(const char* path);
// Removes the temporaries a killed run left beside the slot's files (every
// slot's when only is negative).
void ss_remove_stale_temps(int only);
// A finished operation, as status and events tell it.
void ss_complete(int ok);
// Changed slot files (the menu redraws them).
void ss_slots_changed();
