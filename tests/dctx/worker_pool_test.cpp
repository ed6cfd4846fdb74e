// The draw worker pool on real threads with a clock the test sets, the
// draw service's owner and re-entry rules, and the call gate's answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/gte/draw_worker_pool.h"

namespace {

// The pool's clock, which the test sets, and jobs that each wait for
// their own go-ahead, so that a test can move the clock while one runs.
struct Work {
  int32_t value = 0;
  std::atomic<int> go{1};
  std::atomic<int> started{0};
  int released = 0;
};
struct Rig {
  std::atomic<uint64_t> now{100};
};
uint64_t rig_now(void* u) { return static_cast<Rig*>(u)->now.load(); }
int32_t rig_run(void*, uint32_t, void* payload) {
  Work* w = static_cast<Work*>(payload);
  w->started = 1;
  while (!w->go.load()) std::this_thread::yield();
  return w->value;
}
void rig_release(void* payload) { static_cast<Work*>(payload)->released++; }

class WorkerPool : public ::testing::Test {
 protected:
  Rig rig;
  DrawWorkerPool* pool = nullptr;
  Work work[8];

  void SetUp() override {
    pool = draw_worker_create(4, 1, rig_now, rig_run, &rig);
    ASSERT_NE(pool, nullptr);
  }
  void TearDown() override {
    for (Work& w : work) w.go = 1;
    draw_worker_destroy(pool);
  }

  // Job i (work[i], tag i, aux 100 + i); its run answers 0 (success);
  // `held` keeps it running until let go.
  DrawJob job(int i, uint64_t due, uint64_t deadline, bool held = false, uint64_t epoch = 1) {
    work[i].value = 0;
    work[i].go = held ? 0 : 1;
    return DrawJob{epoch, uint64_t(i), uint64_t(100 + i), due, deadline, &work[i], rig_release};
  }
  bool submit(const DrawJob& j) { return draw_worker_submit(pool, &j) == 1; }
  static void wait_started(const Work& w) {
    while (!w.started.load()) std::this_thread::yield();
  }
  void wait_done(uint32_t slot) {
    for (;;) {
      {
        std::lock_guard<std::mutex> l(pool->mutex);
        if (pool->slots[slot].state == DRAW_SLOT_DONE) return;
      }
      std::this_thread::yield();
    }
  }
  bool wait_poll(DrawJobResult* out) {
    for (int spin = 0; spin < 100000; ++spin) {
      if (draw_worker_poll(pool, out)) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return false;
  }
};

TEST(WorkerPoolCreate, OneToSixteenWorkersAndBothCallbacks) {
  Rig rig;
  EXPECT_EQ(draw_worker_create(0, 1, rig_now, rig_run, &rig), nullptr);
  EXPECT_EQ(draw_worker_create(17, 1, rig_now, rig_run, &rig), nullptr);
  EXPECT_EQ(draw_worker_create(2, 1, nullptr, rig_run, &rig), nullptr);
  EXPECT_EQ(draw_worker_create(2, 1, rig_now, nullptr, &rig), nullptr);
  DrawWorkerPool* p = draw_worker_create(16, 1, rig_now, rig_run, &rig);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->workers, 16u);
  draw_worker_destroy(p);
  draw_worker_destroy(nullptr);
}

TEST_F(WorkerPool, SubmitRefusals) {
  struct Case {
    const char* name;
    DrawJob job;
  };
  DrawJob no_payload = job(0, 200, 300);
  no_payload.payload = nullptr;
  const Case cases[] = {{"due equal to the deadline", job(0, 200, 200)},
                        {"no payload", no_payload},
                        {"another epoch", job(0, 200, 300, false, 2)},
                        {"deadline passed", job(0, 50, 100)}};
  for (const Case& k : cases) EXPECT_EQ(draw_worker_submit(pool, &k.job), 0) << k.name;
  EXPECT_EQ(draw_worker_submit(pool, nullptr), 0);
  EXPECT_EQ(draw_worker_submit(nullptr, &cases[0].job), 0);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(submit(job(i, 200 + i, 1000, true)));
  EXPECT_FALSE(submit(job(4, 300, 1000))) << "every slot busy";
}

TEST_F(WorkerPool, ResultsInDueOrderAndHeldBackForAnEarlierJob) {
  ASSERT_TRUE(submit(job(0, 300, 1000)));  // slot 0
  ASSERT_TRUE(submit(job(1, 200, 1000)));  // slot 1
  wait_done(0);
  wait_done(1);
  DrawJobResult r1{}, r2{};
  ASSERT_TRUE(draw_worker_poll(pool, &r1));
  EXPECT_EQ(r1.due, 200u);
  EXPECT_EQ(r1.result, 0);
  EXPECT_EQ(r1.ran, 1u);
  EXPECT_EQ(r1.aux, 101u);
  ASSERT_TRUE(draw_worker_poll(pool, &r2));
  EXPECT_EQ(r2.due, 300u);
  EXPECT_EQ(draw_worker_current(pool, &r2, 0), 1);
  EXPECT_EQ(draw_worker_current(pool, &r2, 5), 0) << "another tag";
  EXPECT_EQ(draw_worker_release(pool, &r1), 1);
  EXPECT_EQ(draw_worker_release(pool, &r2), 1);

  // A finished job waits while an earlier-due job still runs with its due
  // time ahead; once that time has passed it is handed out.
  ASSERT_TRUE(submit(job(2, 380, 1000, true)));  // slot 0, running
  wait_started(work[2]);
  ASSERT_TRUE(submit(job(3, 400, 1000)));  // slot 1, finishes
  wait_done(1);
  DrawJobResult out{};
  EXPECT_EQ(draw_worker_poll(pool, &out), 0);
  rig.now = 390;
  ASSERT_EQ(draw_worker_poll(pool, &out), 1);
  EXPECT_EQ(out.due, 400u);
  EXPECT_EQ(draw_worker_release(pool, &out), 1);
  work[2].go = 1;
}

TEST_F(WorkerPool, AnEpochChangeMakesQueuedJobsStale) {
  // Submit and move the epoch at once: the worker may already have picked
  // the job up (then it ran), but a queued one is never started.
  int never_started = 0;
  for (uint64_t e = 1; e <= 40; ++e) {
    ASSERT_TRUE(submit(job(0, 150, 1000, false, e)));
    draw_worker_set_epoch(pool, e + 1);
    DrawJobResult r{};
    ASSERT_TRUE(wait_poll(&r));
    EXPECT_EQ(r.result, -2);
    if (!r.ran) ++never_started;
    EXPECT_EQ(draw_worker_current(pool, &r, 0), 0);
    ASSERT_EQ(draw_worker_release(pool, &r), 1);
  }
  EXPECT_GT(never_started, 0);
}

TEST_F(WorkerPool, ADeadlinePassingDuringTheRun) {
  ASSERT_TRUE(submit(job(0, 150, 1000, true)));
  work[0].value = 10;
  wait_started(work[0]);
  rig.now = 1000;
  work[0].go = 1;
  DrawJobResult r{};
  ASSERT_TRUE(wait_poll(&r));
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.ran, 1u);
  EXPECT_EQ(r.run_result, 10);
  EXPECT_EQ(draw_worker_current(pool, &r, 0), 0);
  EXPECT_EQ(draw_worker_release(pool, &r), 1);
}

// Each worker sleeps until its own slot is filled: a job queued while the
// other workers are busy, or into a slot freed between busy ones, starts at
// once.
TEST_F(WorkerPool, EachSubmitWakesTheWorkerOfItsSlot) {
  auto starts = [](const Work& w) {
    for (int spin = 0; spin < 20000; ++spin) {
      if (w.started.load()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
  };
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(submit(job(i, i == 1 ? 200 : 300 + i, 1000, true)));
    EXPECT_TRUE(starts(work[i])) << "job " << i << " in slot " << i << " with the earlier ones still running";
  }
  work[1].go = 1;
  DrawJobResult r{};
  ASSERT_TRUE(wait_poll(&r));
  EXPECT_EQ(r.slot, 1u);
  ASSERT_EQ(draw_worker_release(pool, &r), 1);
  ASSERT_TRUE(submit(job(4, 400, 1000, true)));
  EXPECT_TRUE(starts(work[4])) << "the job refilling slot 1 between running ones";
}

TEST_F(WorkerPool, ReleaseOnceAndDestroyReleasesClaimedJobs) {
  ASSERT_TRUE(submit(job(0, 150, 1000)));
  DrawJobResult r{};
  ASSERT_TRUE(wait_poll(&r));
  EXPECT_EQ(draw_worker_release(pool, &r), 1);
  EXPECT_EQ(draw_worker_release(pool, &r), 0);
  EXPECT_EQ(work[0].released, 1);

  ASSERT_TRUE(submit(job(1, 150, 1000)));
  ASSERT_TRUE(wait_poll(&r));
  draw_worker_destroy(pool);
  pool = nullptr;
  EXPECT_EQ(work[1].released, 1) << "destroy released the claimed job";
}

// ---- the draw service ------------------------------------------------------------------

int g_service_calls = 0;
void service_fn(void*) {
  ++g_service_calls;
  draw_service_poll();  // from inside: does nothing
}

TEST(DrawService, OwnerThreadOnlyAndNoReentry) {
  g_service_calls = 0;
  EXPECT_EQ(draw_service_register(service_fn, nullptr), 1);
  EXPECT_EQ(g_draw_service_enabled, 1u);
  EXPECT_EQ(draw_service_active(), 1);
  draw_service_poll();
  EXPECT_EQ(g_service_calls, 1);
  int foreign_active = -1;
  std::thread t([&] {
    foreign_active = draw_service_active();
    draw_service_poll();
  });
  t.join();
  EXPECT_EQ(foreign_active, 0);
  EXPECT_EQ(g_service_calls, 1);
  EXPECT_EQ(draw_service_register(nullptr, nullptr), 0);
  EXPECT_EQ(g_draw_service_enabled, 0u);
  EXPECT_EQ(draw_service_active(), 0);
  draw_service_poll();
  EXPECT_EQ(g_service_calls, 1);
}

// ---- the call gate ---------------------------------------------------------------------

int answer_twice(uint64_t value, void*) { return int(value * 2); }
int throws(uint64_t, void*) { throw 1; }

TEST(CallGate, AnswersRefusalsAndTimeOuts) {
  DrawCallGate* g = draw_call_gate_create();
  ASSERT_NE(g, nullptr);
  int32_t answer = 0;
  EXPECT_EQ(draw_call_gate_request(g, 5, 10, &answer), DRAW_GATE_WRONG_THREAD);
  EXPECT_EQ(draw_call_gate_request(g, 0, 10, &answer), DRAW_GATE_MISSING);
  EXPECT_EQ(draw_call_gate_service(g, answer_twice, nullptr), 0) << "nothing requested";

  // Not picked up in time: withdrawn, the gate idle again.
  int r = 99;
  std::thread t1([&] { r = draw_call_gate_request(g, 5, 20, &answer); });
  t1.join();
  EXPECT_EQ(r, DRAW_GATE_TIMEOUT);
  EXPECT_EQ(g->state, 0u);

  // Answered; a second request meanwhile is busy.
  std::atomic<int> second{99};
  std::thread t2([&] { r = draw_call_gate_request(g, 21, 5000, &answer); });
  while (true) {
    std::lock_guard<std::mutex> l(g->mutex);
    if (g->state == 1) break;
  }
  std::thread t3([&] {
    int32_t a = 0;
    second = draw_call_gate_request(g, 3, 5000, &a);
  });
  t3.join();
  EXPECT_EQ(second, DRAW_GATE_BUSY);
  EXPECT_EQ(draw_call_gate_service(g, answer_twice, nullptr), 1);
  t2.join();
  EXPECT_EQ(r, 1);
  EXPECT_EQ(answer, 42);

  // A throwing function: the request sees -5 and keeps its answer.
  answer = 7;
  std::thread t4([&] { r = draw_call_gate_request(g, 9, 5000, &answer); });
  while (true) {
    std::lock_guard<std::mutex> l(g->mutex);
    if (g->state == 1) break;
  }
  EXPECT_EQ(draw_call_gate_service(g, throws, nullptr), 1);
  t4.join();
  EXPECT_EQ(r, DRAW_GATE_THREW);
  EXPECT_EQ(answer, 7);

  // Closing while a request waits answers it with 0.
  std::thread t5([&] { r = draw_call_gate_request(g, 4, 5000, &answer); });
  while (true) {
    std::lock_guard<std::mutex> l(g->mutex);
    if (g->state == 1) break;
  }
  int close_off_owner = 0;
  std::thread t6([&] { close_off_owner = draw_call_gate_close(g); });
  t6.join();
  EXPECT_EQ(close_off_owner, DRAW_GATE_WRONG_THREAD);
  EXPECT_EQ(draw_call_gate_close(g), 1);
  t5.join();
  EXPECT_EQ(r, 0);
  std::thread t7([&] { r = draw_call_gate_request(g, 4, 10, &answer); });
  t7.join();
  EXPECT_EQ(r, 0) << "closed";
  EXPECT_EQ(draw_call_gate_destroy(g), 1);
  EXPECT_EQ(draw_call_gate_destroy(nullptr), 1);
}

}  // namespace
