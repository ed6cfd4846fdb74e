// Projection capture and replay: a render pass that re-runs the game's
// drawing code draws its geometry between the last two guest frames without
// knowing the game. During normal frames the GTE command hook records every
// perspective transform (RTPS, RTPT) with its call site, its input vectors
// and the RT and TR it ran with; at frame end each record is paired with the
// same one of the previous frame; during a pass, a transform that matches a
// record gets RT and TR blended between the two frames at the pass's phase
// (and the game's own RT and TR back after the command). The hook is
// installed exactly while one history is active. Guest thread only.
#pragma once
#include <cstdint>

#include "render/enhance/motion_blend.h"

struct CPUState;
struct PsxProjectionHistory;

constexpr uint32_t PSX_PROJECTION_MAX_CAPACITY = 0x40000;

struct PsxProjectionStats {
  uint32_t captured, paired, moving, unmatched, rejected, overflow, replayed;
};

PsxProjectionHistory* psx_projection_create(uint32_t capacity);
void psx_projection_destroy(PsxProjectionHistory* history);
void psx_projection_invalidate(PsxProjectionHistory* history);
// After a state load and when plugins are activated: every history forgets
// its frames; no history stays active.
void psx_projection_reset_session();
void psx_projection_capture_begin(PsxProjectionHistory* history);
void psx_projection_capture_end(PsxProjectionHistory* history, int gap_frames, double max_move);
// phase: 16.16 fixed point, 65536 = the newest frame.
void psx_projection_replay_begin(PsxProjectionHistory* history, uint32_t phase);
void psx_projection_replay_end(PsxProjectionHistory* history);
void psx_projection_stats(const PsxProjectionHistory* history, PsxProjectionStats* out);
// The GTE hook (installed by the calls above).
int psx_projection_command(CPUState* cpu, uint32_t op);
// The active history (null when none), for checks.
const PsxProjectionHistory* psx_projection_active();
