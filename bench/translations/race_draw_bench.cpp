// The race's extra frames on draw workers against the same drawing on the
// guest machine's interpreter, in the same run: one frame's drawing
// routines (the clear, the world, the HUD producers, the mirror, the
// reflection band, the labels and a drawing function), four frames of them
// interpreted one after another, and four frames as jobs on a pool of four
// workers, each in its own draw context running the race's draw copy from
// one snapshot. Host time per four frames, the fastest of seven rounds
// each, and the ratio (goal: the workers at least 2x as fast); the draw
// copy alone on one worker thread is printed beside them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_exe_loader.h"
#include "runtime/gte/draw_worker_pool.h"
#include "runtime/gte/psx_exec_ctx.h"
#include "tests/widescreen/guest_symbols.h"

namespace {

constexpr uint32_t kOtCurrent = 0x800acdcc, kHeapPointer = 0x1f800000;
constexpr uint32_t kRecord0 = 0x800adca0, kHeap0 = 0x800af310;
constexpr int kFrames = 4, kRounds = 7;

struct Call {
  uint32_t fn, a0, a1;
};
const Call kCalls[] = {{0x80093418, kRecord0 + 0x70, 1408}, {0x8002e554, 0, 0}, {0x8003c4b4, 1, 0},
                       {0x8002bea4, 0, 0},                  {0x800212e0, 0, 0}, {0x80021ddc, 0, 0},
                       {0x80022048, kRecord0 + 0x70, 0},    {0x8006f00c, 0, 0}, {0x80074ad8, 0, 0},
                       {0x800374f8, 0, 0},                  {0x80039c04, 0, 0}, {0x8002258c, 0, 0}};

CPUState s_cpu;
PsxCtxSnapshot* s_snap = nullptr;
PsxCtx* s_ctx[kFrames];
int s_failed = 0;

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
// snapshot the workers begin from; the machine's printf left out as the
// copy leaves it out.
bool setup() {
  char err[256] = "";
  memory_init(nullptr);
  psx_machine_cpu_init(&s_cpu);
  psx_cycles_reset_for_boot();
  psx_bios_activate(&psx_builtin_boot_backend);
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
  s_snap = psx_ctx_snapshot_capture(&s_cpu, 0);
  for (PsxCtx*& c : s_ctx) c = psx_ctx_create();
  w32(sym["k_printf"], 0x03e00008);
  w32(sym["k_printf"] + 4, 0);
  return s_snap != nullptr;
}

void frame_inline() {
  w32(kHeapPointer, kHeap0);
  for (const Call& c : kCalls) s_failed += !interpret(c.fn, c.a0, c.a1);
}

int32_t frame_in_context(void*, uint32_t worker, void*) {
  PsxCtx* ctx = s_ctx[worker % kFrames];
  if (!psx_ctx_begin(ctx, s_snap)) return -3;
  for (const Call& c : kCalls) {
    const uint32_t args[2] = {c.a0, c.a1};
    psx_ctx_cpu(ctx)->gpr[29] = 0x801FFE00u;
    if (psx_ctx_call(ctx, c.fn, args, 2, 0, nullptr) != PSX_CTX_OK) return -3;
  }
  return 0;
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

}  // namespace

int main() {
  if (!setup()) return 1;
  DrawWorkerPool* four = draw_worker_create(4, 1, now_ns, frame_in_context, nullptr);
  DrawWorkerPool* one = draw_worker_create(1, 1, now_ns, frame_in_context, nullptr);
  if (!four || !one) return 1;
  double best_inline = 1e30, best_four = 1e30, best_one = 1e30;
  for (int round = 0; round < kRounds; ++round) {
    const uint64_t t0 = now_ns(nullptr);
    for (int f = 0; f < kFrames; ++f) frame_inline();
    best_inline = std::min(best_inline, double(now_ns(nullptr) - t0));
    best_four = std::min(best_four, frames_on_pool(four));
    best_one = std::min(best_one, frames_on_pool(one));
  }
  draw_worker_destroy(four);
  draw_worker_destroy(one);
  if (s_failed) {
    std::fprintf(stderr, "race draw bench: %d runs failed\n", s_failed);
    return 1;
  }
  std::printf("race extra frames, 4 frames: interpreted %.3f ms, draw copy on 1 worker %.3f ms, on 4 workers %.3f ms\n",
              best_inline / 1e6, best_one / 1e6, best_four / 1e6);
  std::printf("race extra frames: 4 on 4 workers %.2fx as fast as inline (goal >= 2)\n", best_inline / best_four);
  return 0;
}
