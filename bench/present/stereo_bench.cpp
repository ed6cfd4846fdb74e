// Stereo eye pairs, in the same run:
//  - a 320 x 240 pair at internal scale 2 on the live renderer (each eye a
//    transaction of its own whose callback draws the game-like GP0 frame
//    with the eye's view offset), against the pair budget of a guest frame
//    of two vblanks (80 % of it; goal: the median pair within it), with the
//    same drawing made twice without a pair printed beside it;
//  - the pair's own cost on the live renderer: the same pairs with eyes
//    that draw nothing (the backup, each eye's capture and restore, the
//    checkpoints), and each eye's four phases from the frame trace;
//  - the second eye's checkpoint on the baseline path against the first
//    eye's full one (goal: at most 0.2x), with a renderer table that begins
//    and ends at once so that an eye's begin phase is its checkpoint alone,
//    read from the eyes' frame-trace records.
// Between pairs the "guest" writes a word in every fourth page of RAM, as a
// game's frame writes its tables and packets, so the first eye's checkpoint
// has pages to copy. Host time, medians over the pairs. Meaningful under
// Xvfb (GLX on llvmpipe); run_benches.sh runs it there.
#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_record.h"
#include "bench/gp0_frame.h"
#include "bench/gl_renderer_name.h"
#include "bench/present/present_window.h"
#include "diag/frame_trace.h"
#include "render/enhance/render_pass.h"
#include "render/enhance/xr_stereo.h"
#include "render/gl/gl_renderer.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_io.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"

namespace {

const int kPairs = bench_rounds(60, 20);
constexpr int kWarm = 5;
constexpr uint32_t kPeriod = 2;  // vblanks per guest frame
constexpr uint32_t kVblankCycles = 564480;

const Gp0Frame* s_frame = nullptr;

// The guest's frame between two pairs.
void guest_frame(CPUState* cpu, uint32_t n) {
  for (uint32_t page = 0; page < 512; page += 4) cpu->write_word(0x80000000u + page * 4096u + 64u, n + page);
}

int draw_nothing(CPUState*, void*, int eye, void*) {
  psx_mod_render_view_offset(eye ? 48 : -48, 0, 0);
  return 1;
}

int draw_eye(CPUState* cpu, void*, int eye, void*) {
  psx_mod_render_view_offset(eye ? 48 : -48, 0, 0);
  for (uint32_t w : s_frame->frame) gpu_write_gp0(w);
  // The guest's own stores while it draws (the checkpoint must undo them).
  for (uint32_t i = 0; i < 256; ++i) cpu->write_word(0x80010000u + 4 * i, i);
  return 1;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<double> s_phase[8];  // the eyes' begin, guest, end and restore phases (us), left then right

// Pairs through the installed tables, each after a guest frame: their times
// (ms), from the frame trace each eye's phases (us), and the RAM bytes the
// pair's checkpoints copied.

bool run_pairs(CPUState* cpu, PsxStereoEyeCallback eye_cb, std::vector<double>* pair_ms, std::vector<double>* begin_l,
               std::vector<double>* begin_r, std::vector<double>* ram_bytes = nullptr) {
  const PSXModRenderPass req = {sizeof(PSXModRenderPass), kPeriod, 0, 0, 320, 240};
  for (auto& v : s_phase) v.clear();
  for (int i = 0; i < kWarm + kPairs; ++i) {
    guest_frame(cpu, uint32_t(i));
    PsxStereoStats before;
    render_stereo_get_stats(&before);
    const auto t0 = std::chrono::steady_clock::now();
    if (!psx_mod_render_stereo(cpu, &req, eye_cb, nullptr)) {
      PsxStereoStats st;
      render_stereo_get_stats(&st);
      std::printf("stereo bench: pair %d failed (%s)\n", i, st.last_failure ? st.last_failure : "?");
      return false;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (i < kWarm) continue;
    pair_ms->push_back(ms);
    if (ram_bytes) {
      PsxStereoStats after;
      render_stereo_get_stats(&after);
      ram_bytes->push_back(double(after.checkpoint_ram_bytes - before.checkpoint_ram_bytes));
    }
    FrameTraceRecord r;
    if (psx_frame_trace_read(&r, 1) == 1) {
      begin_l->push_back(r.stages_us[FT_EYE_BEGIN_L]);
      begin_r->push_back(r.stages_us[FT_EYE_BEGIN_R]);
      for (int k = 0; k < 8; ++k) s_phase[k].push_back(r.stages_us[FT_EYE_BEGIN_L + k]);
    }
  }
  return true;
}

// The renderer table for the checkpoint figure: every call succeeds at once.
const StereoGlOps k_instant = {
    [] { return 0u; },
    [](int, int, int, int, int) { return 1; },
    [](int, int) { return 1; },
    [] {},
    [](uint64_t, uint64_t, const int32_t[2][3]) { return 1; },
    [](int, int, uint8_t*) { return 1; },
    [] {},
    [](int) { return 1; },
    nullptr,
};

}  // namespace

int main() {
  setenv("PSX_FRAME_TRACE", "1", 1);
  setenv("PSX_STEREO_SHED", "0", 1);  // every pair is drawn, whatever it costs
  const char* driver = nullptr;
  SDL_Window* window = present_bench_window("stereo", 2, &driver);
  if (!window) return 1;
  const char* gl_name = bench_gl_renderer();
  gr_set_backend(GR_BACKEND_OPENGL);
  if (memory_init(nullptr) != 0) return 1;
  psx_io_install();
  gpu_init();
  CPUState cpu;
  psx_machine_cpu_init(&cpu);
  const Gp0Frame f = gp0_game_frame(1);
  s_frame = &f;
  for (uint32_t w : f.setup) gpu_write_gp0(w);
  render_pass_reset_session();
  if (!psx_frame_trace_enabled()) {
    std::printf("stereo bench: no frame trace\n");
    return 1;
  }
  // The reference: the same drawing twice without a pair around it, each
  // waited for as an eye's capture waits for its picture.
  std::vector<double> plain_ms;
  for (int i = 0; i < kWarm + kPairs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int eye = 0; eye < 2; ++eye) {
      for (uint32_t w : f.frame) gpu_write_gp0(w);
      gl_renderer_sync_cpu();
    }
    if (i >= kWarm)
      plain_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  auto phases = [](const char* what) {
    std::printf("stereo %s, eyes' phases (us, median; begin / guest / end / restore): left %.0f / %.0f / %.0f / %.0f, "
                "right %.0f / %.0f / %.0f / %.0f\n",
                what, median(s_phase[0]), median(s_phase[1]), median(s_phase[2]), median(s_phase[3]),
                median(s_phase[4]), median(s_phase[5]), median(s_phase[6]), median(s_phase[7]));
  };
  std::vector<double> gl_ms, gl_l, gl_r;
  if (!run_pairs(&cpu, draw_eye, &gl_ms, &gl_l, &gl_r)) return 1;
  phases("pair");
  std::vector<double> empty_ms, empty_l, empty_r;
  if (!run_pairs(&cpu, draw_nothing, &empty_ms, &empty_l, &empty_r)) return 1;
  phases("pair of empty eyes");
  const StereoGlOps* live = g_stereo_gl;
  render_stereo_set_gl_ops(&k_instant);
  render_pass_reset_session();
  std::vector<double> cp_ms, cp_l, cp_r, cp_bytes;
  const bool ok = run_pairs(&cpu, draw_eye, &cp_ms, &cp_l, &cp_r, &cp_bytes);
  render_stereo_set_gl_ops(live);
  PsxStereoStats st;
  render_stereo_get_stats(&st);
  if (!ok || cp_l.empty()) return 1;
  uint32_t source = 0;
  const double budget = render_stereo_budget(0, 0, kPeriod, kVblankCycles, &source);
  const double pair = median(gl_ms), l = median(cp_l), r = median(cp_r);
  std::printf("stereo pair, 320 x 240 at scale 2 (%s), median of %d: %.2f ms; eyes' begin phases %.0f / %.0f us\n",
              driver, kPairs, pair, median(gl_l), median(gl_r));
  std::printf("stereo pair at scale 2: %.2f of the pair budget (%.2f ms, 80%% of a %u-vblank guest frame; goal <= 1)%s; "
              "the same drawing twice without a pair %.2f ms (%.2fx)\n",
              pair / budget, budget, kPeriod, bench_mark_gpu(gl_name, "stereo pair at scale 2", pair / budget, "of the pair budget", true, 1), median(plain_ms),
              pair / median(plain_ms));
  std::printf("stereo pair's own cost (eyes that draw nothing): %.2f ms, %.3f of the pair budget, %.3f of the pair\n",
              median(empty_ms), median(empty_ms) / budget, median(empty_ms) / pair);
  std::printf("stereo checkpoint: first eye %.1f us (%.0f KiB of RAM copied), second eye on the baseline path %.1f us: "
              "%.3fx (goal <= 0.2); %llu saves, %llu reuses%s\n",
              l, median(cp_bytes) / 1024.0, r, l > 0 ? r / l : 0.0, (unsigned long long)st.checkpoint_saves,
              (unsigned long long)st.checkpoint_reuses, bench_mark("stereo checkpoint, second eye", l > 0 ? r / l : 1e9, "x the first eye", true, 0.2));
  return 0;
}
