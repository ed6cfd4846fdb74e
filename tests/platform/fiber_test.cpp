// Fibers: switching order, nesting, a returning fiber, stack bounds seen from
// inside a fiber, many live fibers, the guard page, and the thread check.
// Built with the sanitizers, these also prove the switch annotations.
#include "platform/plat_fiber.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string g_log;
PlatFiber* g_main = nullptr;
PlatFiber* g_a = nullptr;
PlatFiber* g_b = nullptr;

void ping(void*) {
  for (int i = 0; i < 3; ++i) {
    g_log += 'p';
    ASSERT_EQ(plat_fiber_switch(g_main), 0);
  }
  g_log += 'x';
}

TEST(PlatFiber, SwitchesBackAndForthAndReturnsToItsCaller) {
  g_log.clear();
  g_main = plat_fiber_convert_thread();
  ASSERT_NE(g_main, nullptr);
  EXPECT_EQ(plat_fiber_current(), g_main);
  EXPECT_EQ(plat_fiber_convert_thread(), g_main);  // already one: the same fiber
  PlatFiber* f = plat_fiber_create(0, ping, nullptr);
  ASSERT_NE(f, nullptr);
  for (int i = 0; i < 4; ++i) {
    g_log += 'm';
    ASSERT_EQ(plat_fiber_switch(f), 0);
    EXPECT_EQ(plat_fiber_current(), g_main);
  }
  // Fourth switch ran the fiber to its end; control came back here.
  EXPECT_EQ(g_log, "mpmpmpmx");
  EXPECT_EQ(plat_fiber_finished(f), 1);
  EXPECT_EQ(plat_fiber_switch(f), -1);  // a finished fiber does not run again
  EXPECT_EQ(g_log, "mpmpmpmx");
  EXPECT_EQ(plat_fiber_switch(g_main), 0);  // to self: nothing happens
  EXPECT_EQ(plat_fiber_switch(nullptr), -1);
  plat_fiber_destroy(f);
  plat_fiber_destroy(nullptr);
  plat_fiber_destroy(g_main);  // the thread's own fiber is not destroyed
  EXPECT_EQ(plat_fiber_current(), g_main);
}

void fiber_b(void*) {
  g_log += "B1";
  plat_fiber_switch(g_a);  // back into A, which is itself suspended in a switch
  g_log += "B2";
  // Returning goes to the fiber that switched here last: A.
}

void fiber_a(void*) {
  g_log += "A1";
  plat_fiber_switch(g_b);
  g_log += "A2";
  plat_fiber_switch(g_b);  // B finishes and comes back here
  g_log += "A3";
  plat_fiber_switch(g_main);
  g_log += "A4";
}

TEST(PlatFiber, NestedSwitchesResumeEachFiberWhereItStopped) {
  g_log.clear();
  g_main = plat_fiber_current();
  g_a = plat_fiber_create(128 << 10, fiber_a, nullptr);
  g_b = plat_fiber_create(128 << 10, fiber_b, nullptr);
  ASSERT_TRUE(g_a && g_b);
  ASSERT_EQ(plat_fiber_switch(g_a), 0);
  EXPECT_EQ(g_log, "A1B1A2B2A3");
  EXPECT_TRUE(plat_fiber_finished(g_b));
  EXPECT_FALSE(plat_fiber_finished(g_a));
  ASSERT_EQ(plat_fiber_switch(g_a), 0);  // A ends and returns to main
  EXPECT_EQ(g_log, "A1B1A2B2A3A4");
  EXPECT_TRUE(plat_fiber_finished(g_a));
  plat_fiber_destroy(g_a);
  plat_fiber_destroy(g_b);
}

struct BoundsSeen {
  PlatStackBounds inside;
  bool ok;
  size_t used;
  char* frame;
};

void look_at_stack(void* p) {
  BoundsSeen* s = static_cast<BoundsSeen*>(p);
  s->ok = plat_stack_bounds(&s->inside);
  s->used = plat_stack_used();
  s->frame = static_cast<char*>(__builtin_frame_address(0));
}

TEST(PlatFiber, StackBoundsAreTheFibersNotTheThreads) {
  PlatStackBounds thread_b{};
  ASSERT_TRUE(plat_stack_bounds(&thread_b));
  char* here = static_cast<char*>(__builtin_frame_address(0));
  EXPECT_TRUE(here >= thread_b.lo && here < thread_b.hi);
  EXPECT_GT(plat_stack_used(), 0u);

  const size_t want = 300000;  // not a page multiple: rounded up
  BoundsSeen seen{};
  PlatFiber* f = plat_fiber_create(want, look_at_stack, &seen);
  ASSERT_NE(f, nullptr);
  PlatStackBounds fb{};
  ASSERT_TRUE(plat_fiber_stack_bounds(f, &fb));
  EXPECT_GE(size_t(fb.hi - fb.lo), want);
  EXPECT_LT(size_t(fb.hi - fb.lo), want + 65536);
  ASSERT_EQ(plat_fiber_switch(f), 0);
  ASSERT_TRUE(seen.ok);
  EXPECT_EQ(seen.inside.lo, fb.lo);
  EXPECT_EQ(seen.inside.hi, fb.hi);
  EXPECT_TRUE(seen.frame >= fb.lo && seen.frame < fb.hi);
  // A fresh fiber has used only its first frames, far less than the thread.
  EXPECT_GT(seen.used, 0u);
  EXPECT_LT(seen.used, 16384u);
  EXPECT_TRUE(fb.hi <= thread_b.lo || fb.lo >= thread_b.hi);  // no overlap
  // Back on the thread, the answer is the thread's stack again.
  PlatStackBounds again{};
  ASSERT_TRUE(plat_stack_bounds(&again));
  EXPECT_EQ(again.lo, thread_b.lo);
  EXPECT_EQ(again.hi, thread_b.hi);
  EXPECT_FALSE(plat_fiber_stack_bounds(nullptr, &again));
  plat_fiber_destroy(f);
}

// Each fiber recurses with stack buffers, throws and catches across its own
// frames, and yields to the next one; all of them stay alive together.
struct Worker {
  int id;
  int rounds;
  uint64_t sum;
  std::vector<PlatFiber*>* ring;
  size_t index;
};

uint64_t dig(int depth, int seed) {
  volatile char buf[512];
  std::memset(const_cast<char*>(buf), seed & 0xFF, sizeof buf);
  if (depth == 0) {
    if (seed % 7 == 0) throw std::runtime_error("deep");
    return buf[17];
  }
  return buf[depth] + dig(depth - 1, seed);
}

void worker(void* p) {
  Worker* w = static_cast<Worker*>(p);
  for (int r = 0; r < w->rounds; ++r) {
    try {
      w->sum += dig(20, w->id + r);
    } catch (const std::runtime_error&) {
      w->sum += 1000;
    }
    std::vector<PlatFiber*>& ring = *w->ring;
    plat_fiber_switch(ring[(w->index + 1) % ring.size()]);
  }
}

TEST(PlatFiber, ManyFibersRunInRoundsWithTheirOwnStacks) {
  const int n = 150;
  std::vector<PlatFiber*> ring;
  std::vector<Worker> workers(n);
  ring.push_back(plat_fiber_current());  // slot 0: this thread, so each round comes back here
  for (int i = 0; i < n; ++i) {
    workers[i] = Worker{i, 3, 0, &ring, size_t(i + 1)};
    PlatFiber* f = plat_fiber_create(64 << 10, worker, &workers[i]);
    ASSERT_NE(f, nullptr) << i;
    ring.push_back(f);
  }
  for (int r = 0; r < 3; ++r) ASSERT_EQ(plat_fiber_switch(ring[1]), 0);
  // After the third round each worker is parked after its last switch; one
  // more pass lets every one return.
  for (int i = 1; i <= n; ++i) {
    ASSERT_EQ(plat_fiber_switch(ring[i]), 0);
  }
  for (int i = 0; i < n; ++i) {
    uint64_t expect = 0;
    for (int r = 0; r < 3; ++r) {
      try {
        expect += dig(20, i + r);
      } catch (const std::runtime_error&) {
        expect += 1000;
      }
    }
    EXPECT_EQ(workers[i].sum, expect) << i;
    EXPECT_TRUE(plat_fiber_finished(ring[i + 1])) << i;
  }
  for (int i = 1; i <= n; ++i) plat_fiber_destroy(ring[i]);
}

void touch_below(void* p) {
  PlatStackBounds b{};
  plat_stack_bounds(&b);
  (void)p;
  volatile char* guard = b.lo - 1;
  *guard = 1;
}

uint64_t run_away(uint64_t n, const volatile int* stop) {
  volatile char buf[1024];
  buf[0] = char(n);
  if (*stop) return n;
  return run_away(n + 1, stop) + buf[0];
}

void overflow(void*) {
  static volatile int never = 0;
  run_away(0, &never);
}

TEST(PlatFiberDeathTest, GuardPageBelowTheStackFaults) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        PlatFiber* f = plat_fiber_create(64 << 10, touch_below, nullptr);
        plat_fiber_switch(f);
      },
      "");
  EXPECT_DEATH(
      {
        PlatFiber* f = plat_fiber_create(64 << 10, overflow, nullptr);
        plat_fiber_switch(f);
      },
      "");
}

void never_runs(void*) { ADD_FAILURE() << "a fiber ran on a thread that does not own it"; }

TEST(PlatFiber, AFiberOfAnotherThreadIsRefused) {
  PlatFiber* f = plat_fiber_create(0, never_runs, nullptr);
  ASSERT_NE(f, nullptr);
  int rc = 0;
  PlatFiber* other_self = nullptr;
  std::thread t([&] {
    rc = plat_fiber_switch(f);
    other_self = plat_fiber_current();
    plat_fiber_destroy(f);  // not this thread's: ignored
  });
  t.join();
  EXPECT_EQ(rc, -1);
  EXPECT_NE(other_self, plat_fiber_current());
  EXPECT_EQ(plat_fiber_create(0, nullptr, nullptr), nullptr);
  plat_fiber_destroy(f);
}

}  // namespace
