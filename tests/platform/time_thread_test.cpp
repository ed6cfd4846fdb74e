#include "platform/plat_sync.h"
#include "platform/plat_thread.h"
#include "platform/plat_time.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <string>

TEST(PlatTime, ClockIsMonotonicAndUnitsAgree) {
  uint64_t prev = plat_mono_ns();
  for (int i = 0; i < 100000; ++i) {
    uint64_t now = plat_mono_ns();
    ASSERT_GE(now, prev);
    prev = now;
  }
  // The coarser readings come from the same clock: taken in order, each one
  // lies between the finer readings around it.
  uint64_t ns0 = plat_mono_ns();
  uint64_t us = plat_mono_us();
  uint64_t ms = plat_mono_ms();
  uint64_t ns1 = plat_mono_ns();
  EXPECT_GE(us, ns0 / 1000);
  EXPECT_LE(us, ns1 / 1000);
  EXPECT_GE(ms, ns0 / 1000000);
  EXPECT_LE(ms, ns1 / 1000000);
}

TEST(PlatTime, SleepsAtLeastTheAskedTime) {
  for (uint64_t ns : {uint64_t(0), uint64_t(50000), uint64_t(2000000), uint64_t(20000000)}) {
    uint64_t t0 = plat_mono_ns();
    plat_sleep_ns(ns);
    uint64_t took = plat_mono_ns() - t0;
    EXPECT_GE(took, ns);
    EXPECT_LT(took, ns + 2000000000ull);  // only catches a sleep that never ends
  }
  uint64_t deadline = plat_mono_ns() + 5000000;
  plat_sleep_until_ns(deadline);
  EXPECT_GE(plat_mono_ns(), deadline);
  uint64_t t0 = plat_mono_ns();
  plat_sleep_until_ns(t0 - 1000000);  // in the past: returns at once
  plat_sleep_until_ns(0);
  EXPECT_LT(plat_mono_ns() - t0, 1000000000ull);
}

namespace {
struct ThreadProbe {
  std::atomic<int> ran{0};
  char name[32] = "";
  size_t stack_size = 0;
  unsigned long id = 0;
};

void probe_main(void* arg) {
  auto* p = static_cast<ThreadProbe*>(arg);
  pthread_getname_np(pthread_self(), p->name, sizeof p->name);
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &p->stack_size);
    pthread_attr_destroy(&attr);
  }
  p->id = plat_thread_self_id();
  // Uses most of the asked stack, which must really be there.
  volatile char big[256 * 1024];
  std::memset(const_cast<char*>(big), 1, sizeof big);
  p->ran.fetch_add(big[1000]);
}
}  // namespace

TEST(PlatThread, NameStackSizeAndJoin) {
  struct Case {
    const char* name;
    size_t stack;
    const char* seen;  // the kernel keeps 15 bytes
  } cases[] = {
      {"kv-audio", 1 << 20, "kv-audio"},
      {"kelvane-present-thread", 3 * 1024 * 1024 + 123, "kelvane-present"},
      {"kv-default", 0, "kv-default"},
  };
  for (const Case& c : cases) {
    ThreadProbe probe;
    char err[256] = "";
    PlatThread* t = plat_thread_start(c.name, c.stack, probe_main, &probe, err, sizeof err);
    ASSERT_NE(t, nullptr) << err;
    ASSERT_TRUE(plat_thread_join(t));
    // Join returned only after the body finished.
    EXPECT_EQ(probe.ran.load(), 1) << c.name;
    EXPECT_STREQ(probe.name, c.seen);
    if (c.stack) {
      EXPECT_GE(probe.stack_size, c.stack) << c.name;
    }
    EXPECT_NE(probe.id, plat_thread_self_id());
  }
  EXPECT_FALSE(plat_thread_join(nullptr));
}

TEST(PlatThread, StartFailureIsReported) {
  ThreadProbe probe;
  char err[256] = "";
  // More address space than any machine has.
  PlatThread* t = plat_thread_start("kv-huge", size_t(1) << 62, probe_main, &probe, err, sizeof err);
  EXPECT_EQ(t, nullptr);
  EXPECT_NE(std::string(err).find("cannot start thread kv-huge"), std::string::npos) << err;
  EXPECT_EQ(probe.ran.load(), 0);
  EXPECT_EQ(plat_thread_start("kv-nofn", 0, nullptr, nullptr, err, sizeof err), nullptr);
  EXPECT_NE(std::string(err).find("no function"), std::string::npos) << err;
}

TEST(PlatThread, SetNameNamesTheCallingThread) {
  char before[32];
  pthread_getname_np(pthread_self(), before, sizeof before);
  plat_thread_set_name("kv-renamed-and-cut");
  char now[32];
  pthread_getname_np(pthread_self(), now, sizeof now);
  EXPECT_STREQ(now, "kv-renamed-and-");
  plat_thread_set_name(before);
}

// The nice value is per thread on Linux: lowering one worker's priority
// leaves the thread that started it as it was.
TEST(PlatThread, LowerPriorityTouchesOnlyTheCallingThread) {
  struct Seen {
    int before = 0, after = 0;
  } seen;
  const int mine = getpriority(PRIO_PROCESS, 0);
  PlatThread* t = plat_thread_start("kv-nice", 0, [](void* arg) {
    auto& s = *static_cast<Seen*>(arg);
    const id_t tid = id_t(plat_thread_self_id());
    s.before = getpriority(PRIO_PROCESS, tid);
    plat_thread_lower_priority();
    s.after = getpriority(PRIO_PROCESS, tid);
  }, &seen);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(plat_thread_join(t));
  if (seen.before < 10) {  // already low enough: left alone
    EXPECT_GT(seen.after, seen.before);
  }
  EXPECT_GE(seen.after, seen.before);
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), mine);
}

// A timed wait ends by the clock without a signal and early with one; the
// priority raise says once why it could not, and never fails the caller.
TEST(PlatSync, TimedWaitsEndByTheClockOrBySignal) {
  static PlatMutex m;
  static PlatCond c;
  static std::atomic<int> flag{0};
  plat_mutex_init(&m);
  plat_cond_init(&c);
  plat_mutex_lock(&m);
  EXPECT_FALSE(plat_cond_wait_ms(&c, &m, 0)) << "0 ms returns at once";
  const uint64_t t0 = plat_mono_ns();
  EXPECT_FALSE(plat_cond_wait_ms(&c, &m, 5));
  EXPECT_GE(plat_mono_ns() - t0, 5'000'000u);
  plat_mutex_unlock(&m);
  PlatThread* t = plat_thread_start("kv-signal", 0, [](void*) {
    plat_sleep_ns(2'000'000);
    plat_mutex_lock(&m);
    flag.store(1);
    plat_cond_broadcast(&c);
    plat_mutex_unlock(&m);
  }, nullptr);
  ASSERT_NE(t, nullptr);
  plat_mutex_lock(&m);
  bool signalled = true;
  while (!flag.load() && signalled) signalled = plat_cond_wait_ms(&c, &m, 10000);
  plat_mutex_unlock(&m);
  EXPECT_TRUE(signalled) << "woken long before 10 s";
  EXPECT_TRUE(plat_thread_join(t));
  plat_cond_destroy(&c);
  plat_mutex_destroy(&m);
  testing::internal::CaptureStderr();
  const bool raised = plat_thread_raise_priority("test");
  plat_thread_raise_priority("test");
  const std::string err = testing::internal::GetCapturedStderr();
  if (!raised) EXPECT_EQ(err.find("keeps normal priority"), err.rfind("keeps normal priority")) << "said once";
}

// A word wait returns at once when the word already moved on, and sleeps
// until the other thread moves it on and wakes: many rounds back and forth
// without a lost wake (a lost one would hang the test).
TEST(PlatThread, WordWaitsEndWhenTheWordMovesOn) {
  static std::atomic<uint32_t> word{0}, ack{0};
  const uint64_t t0 = plat_mono_ns();
  plat_wait_u32(&word, 1);
  EXPECT_LT(plat_mono_ns() - t0, 1'000'000'000u) << "the word holds 0, not 1: no sleep";
  enum { ROUNDS = 2000 };
  PlatThread* t = plat_thread_start("kv-word", 0, [](void*) {
    for (uint32_t i = 1; i <= ROUNDS; ++i) {
      for (uint32_t seen = ack.load(); seen != i - 1; seen = ack.load()) plat_wait_u32(&ack, seen);
      word.store(i);
      plat_wake_all_u32(&word);
    }
  }, nullptr);
  ASSERT_NE(t, nullptr);
  for (uint32_t i = 1; i <= ROUNDS; ++i) {
    for (uint32_t seen = word.load(); seen != i; seen = word.load()) plat_wait_u32(&word, seen);
    ack.store(i);
    plat_wake_all_u32(&ack);
  }
  EXPECT_TRUE(plat_thread_join(t));
  EXPECT_EQ(word.load(), uint32_t(ROUNDS));
}
