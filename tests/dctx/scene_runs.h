// One call list over our drawing program's scene, run in a context from a
// snapshot, and everything that must come out the same wherever it runs:
// the statuses, the capture's bytes, the statistics and the context's RAM.
// Shared by the address-sanitizer and thread-sanitizer builds.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

#include "platform/plat_time.h"
#include "runtime/gte/draw_worker_pool.h"
#include "runtime/gte/psx_exec_ctx.h"
#include "tests/dctx/scene_draw_copy.h"

struct CallRun {
  PsxCtx* ctx = nullptr;
  const PsxCtxSnapshot* snap = nullptr;
  const SceneSyms* syms = nullptr;
  std::vector<uint32_t> statuses;
  std::vector<PsxCtxGpuWord> words;
  PsxCtxStats stats{};
  std::vector<uint8_t> ram;
};

// The call list: a frame, a culled triangle again, a call with no row
// (a fault), and the list sent once more after it.
inline void run_calls(CallRun* r) {
  r->statuses.clear();
  if (!psx_ctx_begin(r->ctx, r->snap)) {
    r->statuses.push_back(~0u);
    return;
  }
  const SceneSyms& s = *r->syms;
  const uint32_t three[1] = {3}, one[1] = {1};
  struct Call {
    uint32_t entry;
    const uint32_t* args;
    uint32_t n;
  };
  for (const Call& c : {Call{s.frame, three, 1}, Call{s.tri, one, 1}, Call{0x80012345u, nullptr, 0},
                        Call{s.send, nullptr, 0}}) {
    psx_ctx_cpu(r->ctx)->gpr[29] = 0x801FFF00u;
    r->statuses.push_back(psx_ctx_call(r->ctx, c.entry, c.args, c.n, 0, nullptr));
  }
  uint64_t n = 0;
  const PsxCtxGpuWord* w = psx_ctx_gpu_words(r->ctx, &n);
  r->words.assign(w, w + n);
  r->stats = *psx_ctx_stats(r->ctx);
  r->ram.assign(r->ctx->ram, r->ctx->ram + r->ctx->ram_mask + 1);
}

inline int32_t run_job(void*, uint32_t, void* payload) {
  run_calls(static_cast<CallRun*>(payload));
  return 0;
}
inline uint64_t mono_now(void*) { return plat_mono_ns(); }

inline void expect_same(const CallRun& a, const CallRun& b) {
  EXPECT_EQ(a.statuses, b.statuses);
  ASSERT_EQ(a.words.size(), b.words.size());
  EXPECT_EQ(std::memcmp(a.words.data(), b.words.data(), a.words.size() * sizeof(PsxCtxGpuWord)), 0);
  EXPECT_EQ(std::memcmp(&a.stats, &b.stats, sizeof a.stats), 0);
  EXPECT_TRUE(a.ram == b.ram);
}


// Runs every job of `order` on the pool (as many at a time as it has free
// slots, in that order), collecting each result as it comes.
inline void run_on_pool(DrawWorkerPool* pool, const std::vector<CallRun*>& order) {
  size_t next = 0, done = 0;
  uint64_t due = plat_mono_ns();
  while (done < order.size()) {
    while (next < order.size()) {
      DrawJob j{1, next, 0, ++due, ~0ull, order[next], nullptr};
      if (!draw_worker_submit(pool, &j)) break;
      ++next;
    }
    DrawJobResult r{};
    if (draw_worker_poll(pool, &r)) {
      EXPECT_EQ(r.result, 0);
      EXPECT_EQ(draw_worker_release(pool, &r), 1);
      ++done;
    }
  }
}

// Contexts of their own for `runs`, all from `snap`; each pool of the listed
// sizes then runs every job `rounds` times in a shuffled order, and every
// run must give the serial run's bytes.
inline void check_pooled_rounds(const CallRun& serial, std::vector<CallRun>& runs,
                                std::initializer_list<uint32_t> pools, int rounds, uint32_t seed) {
  for (CallRun& r : runs) {
    r.ctx = psx_ctx_create();
    ASSERT_NE(r.ctx, nullptr);
    r.snap = serial.snap;
    r.syms = serial.syms;
  }
  std::mt19937 rng(seed);
  for (uint32_t workers : pools) {
    SCOPED_TRACE(workers);
    DrawWorkerPool* pool = draw_worker_create(workers, 1, mono_now, run_job, nullptr);
    ASSERT_NE(pool, nullptr);
    for (int round = 0; round < rounds; ++round) {
      std::vector<CallRun*> order;
      for (CallRun& r : runs) order.push_back(&r);
      std::shuffle(order.begin(), order.end(), rng);
      run_on_pool(pool, order);
      for (const CallRun& r : runs) expect_same(serial, r);
    }
    draw_worker_destroy(pool);
  }
  for (CallRun& r : runs) {
    psx_ctx_destroy(r.ctx);
    r.ctx = nullptr;
  }
}
