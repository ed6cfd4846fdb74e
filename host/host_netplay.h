// The host's side of a netplay match: the netplay request built from the
// defaults, the environment and the command line; the start with its
// failure sentence; the per-frame barrier that holds the guest until the
// next tick is admitted; and the soft exit, the one way a match ends from
// the host. Main thread, inside start-up and the vblank callback.
#pragma once
#include <cstdint>

#include "host/host_cmdline.h"

struct PsxNetplayConfig;
struct CPUState;
struct VantroCNetplayLaunch;
namespace KelvaneV4 {
struct GameConfig;
}

// What the game's configuration gives a match: the resume-point folds of
// rollback snapshots ([netplay] resume_pc_folds).
void host_netplay_config_handover(const KelvaneV4::GameConfig& cfg);

// Defaults, then the environment, then the command line's netplay options,
// then the match the launcher agreed (when its last pass agreed one).
void host_netplay_build_config(const HostOptions& options, PsxNetplayConfig* out);
// The launcher's agreed launch record over the request: a record that holds
// a start overwrites every field it carries (no slot map: every port -1).
void host_netplay_apply_launch(const VantroCNetplayLaunch& launch, PsxNetplayConfig* cfg);
// Why a launch record cannot start a session (slot count 1..9, players
// 1..5, a mask within the slots, the local slot among them, both addresses
// terminated), or null when it can.
const char* host_netplay_launch_problem(const VantroCNetplayLaunch& launch);
// The last build's refusal of the launcher's record, or null.
const char* host_netplay_launch_refusal();
// Starts the match the request asks for (nothing when it asks for none).
// 0 started or not asked for; 1 after a failed start, with the sentence
// reported (the bind address probed for why).
int host_netplay_start(const PsxNetplayConfig& cfg, CPUState* cpu, bool headless);
// Blocks until the next tick is admitted, the match ends or the player
// leaves. `pad_word` is a button word for the local pad, or negative for
// the devices (headless: PSX_HOLD_PADS's word for the input player).
// True instead, with no tick admitted, once a seat holding at its frame
// limit may end there (psx_netplay_limit_settled).
bool netplay_barrier_admit(int pad_word);
// Ends the match for `reason`: the session is shut down and the run ends
// (the guest leaves its scheduler); a match the launcher agreed returns to
// the launcher instead.
void netplay_soft_exit(const char* reason);
// The run's exit status after a soft exit: 1 for a failure (peer gone,
// mismatch, stalls, a failed start), 0 for the player leaving; -1 when no
// match ended.
int host_netplay_exit_status();
// The sentence of the last exit reason, or null.
const char* host_netplay_exit_text();
// The launcher took the sentence over.
void host_netplay_clear_exit_text();
void host_netplay_reset_for_boot();
// The barrier's admit-stall limit (PSX_NET_ADMIT_STALL_MS, 2000..600000,
// else 20000), read once.
uint32_t netplay_admit_stall_ms();

// Presentation while the barrier waits: re-presents the last picture once a
// frame period has passed since the last held present (windowed runs).
void netplay_hold_last_present_tick();
// One present-to-present interval for the timing report (PSX_NETPLAY_TIMING
// on, a match active); the host frame calls it after every real present.
void netplay_note_present();
// 1 when Start is held on the host device of local player `slot` (0..3).
int netplay_sdl_start_held(int slot);

// PSX_NETPLAY_TIMING's counters: guest and barrier milliseconds per frame
// over the frames since the last take, and the present gaps' 95th
// percentile and largest (index (n*95-95)/100 and n-1 of the sorted
// samples, at most 128). Taking resets them.
struct HostNetplayTiming {
  uint64_t frames = 0;
  double guest_ms = 0, admit_ms = 0;
  uint32_t gaps = 0, gap_p95_ms = 0, gap_max_ms = 0;
};
void host_netplay_timing_take(HostNetplayTiming* out);
// One gap sample as the present notes make it (tests).
void host_netplay_timing_note_gap(uint32_t ms);

// A match draws with the software rasteriser as the authority over VRAM
// (the session's step at the match's start).
void psx_frontend_netplay_force_sw_gpu();
