// The frame-rate plugin's extra frames of the race, in the same run: four
// drawn inline (each the plugin's pass body, the race's mode-1 drawing
// sequence, inside a render pass that checkpoints and restores the guest;
// the renderer's side is a stand-in that draws nothing) against the same
// four as jobs on a pool of four draw workers, each in its own draw context
// running the race's draw copy from one snapshot (goal: the workers at
// least 2x as fast); and one inline pass against the same drawing run by
// the interpreter without a pass around it (goal: at most 1.2x). The draw
// copy on one worker thread is printed beside them.
//
// Host time, the sides in turn round by round (the first of them
// alternating) after untimed warm-up rounds, each side the fastest of three
// batches in its round; a figure is the median of the rounds' ratios, the
// times printed the medians of the rounds' times. One shot of each side
// moved by 2x between runs: the workers wake from sleep for every batch,
// and on a shared machine which cores they get, and how soon, drifts from
// one moment to the next by more than the goal's margin.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_record.h"
#include "bench/session/bench_clock.h"
#include "bench/translations/bench_machine.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_exe_loader.h"
#include "plugins/kx/kx_interp.h"
#include "render/enhance/render_pass.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/timers.h"
#include "runtime/devices/dma.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gte/draw_worker_pool.h"
#include "runtime/gte/psx_exec_ctx.h"
#include "tests/widescreen/guest_symbols.h"

namespace {

constexpr uint32_t kOtCurrent = 0x800acdcc, kHeapPointer = 0x1f800000;
constexpr uint32_t kRecord0 = 0x800adca0, kHeap0 = 0x800af310;
constexpr int kFrames = 4, kWarmRounds = 3, kBatches = 3;
const int kRounds = bench_rounds(31, 11);

CPUState s_cpu;
PsxCtxSnapshot* s_snap = nullptr;
PsxCtx* s_ctx[kFrames];
int s_failed = 0;
uint32_t s_printf = 0;

uint8_t* ram(uint32_t a) {
  return (a & 0x1FFFFC00u) == 0x1F800000u ? memory_get_scratchpad_ptr() + (a & 0x3FF)
                                          : memory_get_ram_ptr() + (a & 0x1FFFFF);
}
void w32(uint32_t a, uint32_t v) { std::memcpy(ram(a), &v, 4); }

bool interpret(uint32_t fn, uint32_t a0, uint32_t a1) {
  s_cpu.gpr[4] = a0;
  s_cpu.gpr[5] = a1;
  s_cpu.gpr[29] = 0x801FFE00u;
  s_cpu.gpr[31] = 0;
  s_cpu.pc = fn;
  return psx_interp_run_until(&s_cpu, 20000000) == PSX_RUN_RETURNED;
}

// The race loaded, its cars and chase camera, its track tables; the
// machine's printf is left out (after the snapshot) as the copy leaves it out.
bool setup() {
  char err[256] = "";
  if (!bench_machine_init(&s_cpu)) return false;
  g_text_image_lo = 0x10000u;
  if (psx_exe_load_file(&s_cpu, (std::string(KELVANE_GUEST_DIR) + "/race.exe").c_str(), err, sizeof err) != 0) {
    std::fprintf(stderr, "race draw bench: %s\n", err);
    return false;
  }
  s_cpu.cop0[PSX_COP0_SR] |= 0x40000000u;
  const PsxDctxOffer* d = psx_dctx_offer_match();
  auto sym = guest_symbols("race");
  if (!d || !sym.count("race_detail_init") || !sym.count("k_printf")) {
    std::fprintf(stderr, "race draw bench: no draw copy for race.exe\n");
    return false;
  }
  psx_dctx_register_text(d->text_lo, d->image, d->text_hi - d->text_lo);
  psx_dctx_register_table(d->table);
  const uint32_t cars = sym["race_car_pointers"];
  for (uint32_t i = 0; i < 8; ++i) {
    const uint32_t car = i == 0 ? 0x800ac0b0 : i == 1 ? 0x800ac3d0 : 0x80107348 + 0x320 * i;
    w32(cars + 4 * i, car);
    w32(car + 0x10, 6000 - 700 * i);
    w32(car + 0x14, uint32_t(-40 * int(i)));
    w32(car + 0x18, 300 * i);
    w32(car + 0x54, (1024 + 40 * i) & 4095);
  }
  w32(0x800ac754, 8);
  const int32_t cam[7] = {6000, -250, -900, 0, 100, 0, 0};
  for (int i = 0; i < 7; ++i) w32(0x1f800008 + 4 * i, uint32_t(cam[i]));
  if (!interpret(sym["race_detail_init"], 0, 0)) return false;
  w32(kOtCurrent, kRecord0);
  w32(kHeapPointer, kHeap0);
  s_printf = sym["k_printf"];
  for (PsxCtx*& c : s_ctx) c = psx_ctx_create();
  return true;
}

uint64_t now_ns(void*) {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// Four frames on a pool: submitted at once, collected as they finish.
double frames_on_pool(DrawWorkerPool* pool) {
  const uint64_t t0 = now_ns(nullptr);
  int next = 0, done = 0;
  while (done < kFrames) {
    while (next < kFrames) {
      DrawJob j{1, uint64_t(next), 0, t0 + uint64_t(next), ~0ull, &s_snap, nullptr};  // payload unused, not null
      if (!draw_worker_submit(pool, &j)) break;
      ++next;
    }
    DrawJobResult r{};
    if (draw_worker_poll(pool, &r)) {
      s_failed += r.result != 0;
      draw_worker_release(pool, &r);
      ++done;
    }
  }
  return double(now_ns(nullptr) - t0);
}

// ---- one inline pass ------------------------------------------------------------------

const RenderPassHostOps& kHostOps = kBenchHostOps;

RenderPassGlOps stand_in_renderer() {
  RenderPassGlOps ops = bench_null_renderer();
  ops.plan = [](uint32_t, uint32_t, uint32_t* phases, uint32_t, uint32_t* wanted) -> uint32_t {
    phases[0] = 32768;
    *wanted = 1;
    return 1;
  };
  return ops;
}

KXInterpDecision s_decision{};
int s_pass_ok = 0;

int pass_body(CPUState* cpu, void*, uint32_t alpha) {
  const int ok = kx_pass(cpu, &s_decision, alpha);
  s_pass_ok += ok != 0;
  return ok;
}

// One extra frame on a worker: the pass body in the worker's context.
int32_t frame_in_context(void*, uint32_t worker, void*) {
  PsxCtx* ctx = s_ctx[worker % kFrames];
  if (!psx_ctx_begin(ctx, s_snap)) return -3;
  CPUState* cpu = psx_ctx_cpu(ctx);
  cpu->gpr[29] = 0x801FFE00u;
  return kx_pass(cpu, &s_decision, 32768) ? 0 : -3;
}

// The race's mode-1 frame as the pass point sees it: two captures of the
// machine, the cars moved between them.
void decision_setup() {
  kx_capture(&s_cpu, &s_decision.prev);
  kx_capture(&s_cpu, &s_decision.cur);
  s_decision.mode = 1;
  s_decision.buffer = 0;
  s_decision.heap_start = kHeap0;
  for (int i = 0; i < 8; ++i) s_decision.cur.w[i * KX_CAR_FIELDS + 2] += 64;  // z of each car
  kx_decide_snaps(&s_decision);
  // The buffer records name each other's VRAM area (the pass rectangle).
  w32(0x800adcfc, 256u << 16);
  w32(0x800add00, (240u << 16) | 320u);
  w32(0x800d0474, 0);
  w32(0x800d0478, (240u << 16) | 320u);
  w32(0x800ac794, 0x180);
  s_cpu.gpr[29] = 0x801FFE00u;
}

}  // namespace

int main() {
  if (!setup()) return 1;
  static const RenderPassGlOps gl = stand_in_renderer();
  render_pass_set_host_ops(&kHostOps);
  render_pass_set_gl_ops(&gl);
  render_pass_reset_session();
  decision_setup();
  s_snap = psx_ctx_snapshot_capture(&s_cpu, 0);
  if (!s_snap) return 1;
  w32(s_printf, 0x03e00008);  // jr ra
  w32(s_printf + 4, 0);
  DrawWorkerPool* four = draw_worker_create(4, 1, now_ns, frame_in_context, nullptr);
  DrawWorkerPool* one = draw_worker_create(1, 1, now_ns, frame_in_context, nullptr);
  if (!four || !one) return 1;
  const std::vector<uint8_t> ram_before(memory_get_ram_ptr(), memory_get_ram_ptr() + g_psx_ram_size);
  int passes = 0;
  // Each side's fastest batch of its round, in ns.
  auto fastest = [](auto&& batch) {
    double best = 1e30;
    for (int b = 0; b < kBatches; ++b) best = std::min(best, batch());
    return best;
  };
  double round_pass = 1e30;
  auto inline_frames = [&] {
    const uint64_t t0 = now_ns(nullptr);
    for (int f = 0; f < kFrames; ++f) {
      PSXModRenderPass pass = kx_interp_pass_rect(32768);
      const uint64_t p0 = now_ns(nullptr);
      psx_mod_render_pass(&s_cpu, &pass, pass_body, nullptr);
      round_pass = std::min(round_pass, double(now_ns(nullptr) - p0));
    }
    passes += kFrames;
    return double(now_ns(nullptr) - t0);
  };
  auto plain_frame = [&] {
    const uint64_t t0 = now_ns(nullptr);
    s_pass_ok += kx_pass(&s_cpu, &s_decision, 32768) != 0;  // the same drawing, no pass around it
    const double t = double(now_ns(nullptr) - t0);
    ++passes;
    std::memcpy(memory_get_ram_ptr(), ram_before.data(), ram_before.size());
    memory_note_ram_written(0, uint32_t(ram_before.size()));
    return t;
  };
  std::vector<double> x_four, x_pass, inline_ms, four_ms, one_ms, pass_ms, plain_ms;
  for (int round = -kWarmRounds; round < kRounds; ++round) {
    round_pass = 1e30;
    double t_inline = 0, t_four = 0;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn ^ (round & 1)) == 0)
        t_inline = fastest(inline_frames);
      else
        t_four = fastest([four] { return frames_on_pool(four); });
    }
    const double t_plain = fastest(plain_frame), t_one = fastest([one] { return frames_on_pool(one); });
    if (round < 0) continue;
    x_four.push_back(t_inline / t_four);
    x_pass.push_back(round_pass / t_plain);
    inline_ms.push_back(t_inline / 1e6);
    four_ms.push_back(t_four / 1e6);
    one_ms.push_back(t_one / 1e6);
    pass_ms.push_back(round_pass / 1e6);
    plain_ms.push_back(t_plain / 1e6);
  }
  draw_worker_destroy(four);
  draw_worker_destroy(one);
  if (s_failed || s_pass_ok != passes) {
    std::fprintf(stderr, "race draw bench: %d worker frames failed, %d of %d inline frames drew\n", s_failed,
                 s_pass_ok, passes);
    return 1;
  }
  using session_bench::median;
  const double four_x = median(x_four), pass_x = median(x_pass);
  std::printf("race extra frames, 4 frames: inline %.3f ms, draw copy on 1 worker %.3f ms, on 4 workers %.3f ms\n",
              median(inline_ms), median(one_ms), median(four_ms));
  std::printf("race extra frames: 4 on 4 workers %.2fx as fast as inline (goal >= 2)%s\n", four_x,
              bench_mark("race extra frames, 4 on 4 workers", four_x, "x inline", false, 2));
  std::printf("race inline extra frame: in a render pass %.3f ms, interpreted without one %.3f ms: %.2fx (goal <= 1.2)%s\n",
              median(pass_ms), median(plain_ms), pass_x,
              bench_mark("race inline extra frame in a render pass", pass_x, "x without one", true, 1.2));
  return 0;
}
