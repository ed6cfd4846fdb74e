// Asynchronous render passes, the plugin's side: reserving display outputs
// for a guest frame whose GPU command list a plugin captured, and admitting
// one replay of that list per output. The replay runs through the GPU core
// under a GPU checkpoint while the renderer records what it draws into a
// batch for the render thread; no guest code runs and nothing of the guest
// is checkpointed. Main thread, from plugin hooks.
#include "render/enhance/render_pass.h"
#include "render/enhance/render_pass_neighbours.h"
#include "runtime/core/psx_cycles.h"

namespace {

const char* replay_error_name(int code) {
  static const char* const k_names[] = {"ok",         "refused",      "read failed",   "vertex unmatched",
                                        "bad snapshot", "begin/end failed", "fetch failed", "word refused",
                                        "incomplete"};
  return code >= 0 && code < int(sizeof k_names / sizeof k_names[0]) ? k_names[code] : "unknown";
}

// The same refusals as a plain pass (disabled, netplay without permission,
// resimulation, rewind, lockstep shadow, fast forward, renderer status,
// an open transaction, frozen time, an exception, linked-list DMA).
bool async_allowed() {
  const RenderPassGlOps* gl = render_pass_gl_ops();
  return gl && gl->async_reserve && gl->async_begin && gl->async_end &&
         transaction_status(TRANSACTION_PASS) == PSX_RENDER_PASS_AVAILABLE && !g_psx_render_pass_active;
}

}  // namespace

int render_pass_async_reserve(uint32_t span, uint64_t start_ns, uint64_t end_ns, int x, int y, int w, int h,
                              RenderPassAsyncEntry* entries, int capacity) {
  if (!async_allowed()) return 0;
  return render_pass_gl_ops()->async_reserve(span, start_ns, end_ns, x, y, w, h, entries, capacity);
}

int render_pass_async_admit(const RenderPassAsyncEntry* entry, GpuReplay* replay, const GpuReplaySource* source) {
  PsxRenderPassStats* st = render_pass_stats_live();
  ++st->async_attempts;
  if (!entry || !replay || !source || !async_allowed()) {
    ++st->async_status_refused;
    return 0;
  }
  const RenderPassGlOps* gl = render_pass_gl_ops();
  if (!gl->async_begin(entry)) return 0;
  if (!gpu_pass_checkpoint_save()) {
    ++st->async_checkpoint_refused;
    gl->async_end(entry, 0);
    return 0;
  }
  // Drawing counts as a pass's own while the flag is up (no drawing notes,
  // the pass-scope projection), exactly as inside a transaction.
  g_psx_render_pass_active = 1;
  const int ok = gpu_replay_execute(replay, source);
  if (!ok) {
    ++st->async_replay_refused;
    st->async_last_replay_error = replay_error_name(gpu_replay_last_error());
  }
  gpu_pass_checkpoint_restore();
  g_psx_render_pass_active = 0;
  const int committed = gl->async_end(entry, ok);
  if (committed) ++st->async_admitted;
  return committed;
}
