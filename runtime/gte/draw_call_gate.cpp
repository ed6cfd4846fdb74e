// The call gate: a worker asks the owner thread to run one function for
// it and waits, with a time-out on the steady clock, for the answer. One
// request at a time per gate; the owner runs the function without holding
// the gate's lock. A request the owner has not picked up by its time-out
// is withdrawn; one being served is waited for without limit.
#include <chrono>
#include <new>

#include "platform/plat_thread.h"
#include "runtime/gte/draw_worker_pool.h"

enum : uint32_t { GATE_IDLE = 0, GATE_REQUESTED = 1, GATE_SERVING = 2, GATE_DONE = 3 };

DrawCallGate* draw_call_gate_create() {
  auto* g = new (std::nothrow) DrawCallGate;
  if (!g) return nullptr;
  g->state = GATE_IDLE;
  g->owner = plat_thread_self_id();
  g->value = 0;
  g->outcome = 0;
  g->answer = 0;
  g->closed = 0;
  return g;
}

int draw_call_gate_request(DrawCallGate* g, uint64_t value, uint32_t timeout_ms, int32_t* answer) {
  if (!g || !value || !answer) return DRAW_GATE_MISSING;
  if (plat_thread_self_id() == g->owner) return DRAW_GATE_WRONG_THREAD;
  std::unique_lock<std::mutex> lock(g->mutex);
  if (g->closed) return DRAW_GATE_NOTHING;
  if (g->state != GATE_IDLE) return DRAW_GATE_BUSY;
  g->value = value;
  g->state = GATE_REQUESTED;
  g->cv.notify_all();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  if (!g->cv.wait_until(lock, until, [&] { return g->state == GATE_DONE; })) {
    if (g->state == GATE_REQUESTED) {
      g->state = GATE_IDLE;
      g->value = 0;
      g->cv.notify_all();
      return DRAW_GATE_TIMEOUT;
    }
    g->cv.wait(lock, [&] { return g->state == GATE_DONE; });
  }
  const int outcome = g->outcome;
  if (outcome == 1) *answer = g->answer;
  g->value = 0;
  g->state = GATE_IDLE;
  g->cv.notify_all();
  return outcome;
}

int draw_call_gate_service(DrawCallGate* g, DrawGateFn fn, void* user) {
  if (!g || !fn) return DRAW_GATE_MISSING;
  if (plat_thread_self_id() != g->owner) return DRAW_GATE_WRONG_THREAD;
  uint64_t value;
  {
    std::lock_guard<std::mutex> lock(g->mutex);
    if (g->state == GATE_SERVING) return DRAW_GATE_BUSY;
    if (g->state != GATE_REQUESTED) return DRAW_GATE_NOTHING;
    g->state = GATE_SERVING;
    value = g->value;
  }
  int32_t outcome = 1, answer = 0;
  try {
    answer = fn(value, user);
  } catch (...) {
    outcome = DRAW_GATE_THREW;
    answer = 0;
  }
  std::lock_guard<std::mutex> lock(g->mutex);
  g->outcome = outcome;
  g->answer = answer;
  g->state = GATE_DONE;
  g->cv.notify_all();
  return 1;
}

namespace {

// Close under the lock: a pending request is answered with outcome 0.
int close_locked(DrawCallGate* g) {
  if (g->state == GATE_SERVING) return DRAW_GATE_BUSY;
  g->closed = 1;
  if (g->state == GATE_REQUESTED) {
    g->outcome = 0;
    g->state = GATE_DONE;
    g->cv.notify_all();
  }
  return 1;
}

}  // namespace

int draw_call_gate_close(DrawCallGate* g) {
  if (!g) return DRAW_GATE_MISSING;
  if (plat_thread_self_id() != g->owner) return DRAW_GATE_WRONG_THREAD;
  std::lock_guard<std::mutex> lock(g->mutex);
  return close_locked(g);
}

int draw_call_gate_destroy(DrawCallGate* g) {
  if (!g) return 1;
  if (plat_thread_self_id() != g->owner) return DRAW_GATE_WRONG_THREAD;
  {
    std::unique_lock<std::mutex> lock(g->mutex);
    const int r = close_locked(g);
    if (r != 1) return r;
    g->cv.wait(lock, [&] { return g->state == GATE_IDLE; });
  }
  delete g;
  return 1;
}
