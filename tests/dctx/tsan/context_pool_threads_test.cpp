// Draw contexts and the worker pool under ThreadSanitizer: fifteen contexts
// begun from one snapshot run our drawing program's call list as jobs on
// pools of 4 and 15 workers, round after round, each giving the serial
// run's bytes; the snapshot and the export are only read, the slot table
// is claimed and freed from several threads; and the pool's epoch moves
// while jobs run.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "runtime/core/memory.h"
#include "runtime/gte/pgxp.h"
#include "tests/dctx/scene_runs.h"

namespace {

TEST(ContextPoolThreads, PooledRunsMatchTheSerialRun) {
  pgxp_set_enabled(1);
  SceneSyms syms{};
  const std::vector<uint8_t> rom = scene_rom_image();
  std::memcpy(memory_get_bios_rom_ptr(), rom.data(), rom.size());
  ASSERT_TRUE(scene_load_ram(memory_get_ram_ptr(), 0x1FFFFF, &syms));
  scene_register_draw_table(syms);
  CPUState cpu{};
  cpu.gpr[29] = 0x801FFF00u;
  PsxCtxSnapshot* snap = psx_ctx_snapshot_capture(&cpu, PSX_CTX_SNAPSHOT_PGXP);
  ASSERT_NE(snap, nullptr);

  CallRun serial;
  serial.ctx = psx_ctx_create();
  serial.snap = snap;
  serial.syms = &syms;
  run_calls(&serial);
  ASSERT_EQ(serial.statuses.size(), 4u);
  EXPECT_EQ(serial.statuses[0], PSX_CTX_OK);

  std::vector<CallRun> runs(15);
  check_pooled_rounds(serial, runs, {4u, 15u}, 4, 7);
  psx_ctx_destroy(serial.ctx);

  // Slots claimed and given back from several threads at once.
  std::vector<std::thread> threads;
  std::atomic<int> created{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        PsxCtx* c = psx_ctx_create();
        if (c) {
          created++;
          psx_ctx_destroy(c);
        }
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(created.load(), 400);
  psx_ctx_snapshot_release(snap);
  psx_dctx_register_table(nullptr);
}

// The epoch moves while jobs run: every result is either the run's or
// stale, and every payload is released once.
std::atomic<int> g_released{0};
int32_t slow_job(void*, uint32_t, void*) {
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  return 0;
}
void count_release(void*) { g_released++; }

TEST(ContextPoolThreads, EpochChangesWhileJobsRun) {
  DrawWorkerPool* pool = draw_worker_create(8, 1, mono_now, slow_job, nullptr);
  ASSERT_NE(pool, nullptr);
  int payload = 0, submitted = 0, collected = 0;
  uint64_t epoch = 1;
  for (int i = 0; i < 400; ++i) {
    DrawJob j{epoch, 0, 0, plat_mono_ns(), ~0ull, &payload, count_release};
    submitted += draw_worker_submit(pool, &j);
    if (i % 7 == 0) draw_worker_set_epoch(pool, ++epoch);
    DrawJobResult r{};
    while (draw_worker_poll(pool, &r)) {
      EXPECT_TRUE(r.result == 0 || r.result == -2) << r.result;
      EXPECT_EQ(draw_worker_release(pool, &r), 1);
      ++collected;
    }
  }
  draw_worker_destroy(pool);
  EXPECT_EQ(g_released.load(), submitted);
  EXPECT_LE(collected, submitted);
}

}  // namespace
