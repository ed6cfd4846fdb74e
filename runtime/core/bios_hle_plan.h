// The BIOS shortcut plan: from what the player asked for and what the active
// BIOS image offers, which shortcuts are installed and which requests cannot
// be met. Pure; the host start-up fills the request, logs the unavailable
// outcomes and hands the plan to psx_bios_hle_configure.
#pragma once

struct PsxBiosHleRequest {
  int bios_hle;           // kernel-call shortcuts asked for
  int keep_intro;         // keep the BIOS intro even with them
  int fast_boot;          // skip the intro
  int has_deliver_event;  // the active image has a DeliverEvent return anchor
  int has_shell_entry;    // the active image has a shell entry anchor
  int game_entry_known;   // the game's entry address is configured
};

struct PsxBiosHlePlan {
  int call_hle;
  int boot_skip;
  int call_hle_unavailable;
  int boot_skip_unavailable;
};

PsxBiosHlePlan* psx_bios_hle_plan(PsxBiosHlePlan* out, const PsxBiosHleRequest* in);

// The player's settings overridden by PSX_BIOS_HLE and PSX_BIOS_HLE_KEEP_INTRO:
// a set variable means on when it is non-empty and does not begin with "0".
void psx_bios_hle_request_apply_env(PsxBiosHleRequest* req);
// Completes the request from the active image record, computes the plan, logs
// each unavailable shortcut with the image's name and configures the
// shortcuts. Call after the backend is activated, before the guest starts.
PsxBiosHlePlan psx_bios_hle_prepare(PsxBiosHleRequest req);
