// Handing drawing work to other threads without the guest thread ever
// blocking on it: the draw worker pool (1 to 16 worker threads, one job
// slot each, with epochs and deadlines on the pool's own clock), the draw
// service (one callback the owner thread registers and the runtime polls
// where the guest thread waits or checks interrupts anyway), and the call
// gate (a worker asks the owner thread to run one function for it). None
// of them knows what a job does.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

struct PlatThread;

typedef uint64_t (*DrawClockFn)(void* user);
typedef int32_t (*DrawRunFn)(void* user, uint32_t worker, void* payload);
typedef void (*DrawReleaseFn)(void* payload);

struct DrawJob {
  uint64_t epoch;
  uint64_t tag;  // checked again by draw_worker_current
  uint64_t aux;  // handed back unchanged
  uint64_t due;  // when the result is wanted (pool clock); orders results
  uint64_t deadline;  // after this the result is worthless; above due
  void* payload;      // not null
  DrawReleaseFn release;
};

enum : uint32_t { DRAW_SLOT_IDLE = 0, DRAW_SLOT_QUEUED, DRAW_SLOT_RUNNING, DRAW_SLOT_DONE, DRAW_SLOT_CLAIMED };
enum : uint32_t { DRAW_WORKERS_MAX = 16 };

struct DrawSlot {
  uint32_t state;
  uint64_t epoch, tag, aux, due, deadline;
  void* payload;
  DrawReleaseFn release;
  uint64_t ticket;
  int32_t result;  // run's result, -1 deadline passed, -2 epoch changed
  uint8_t ran;
  int32_t run_result;
};

struct DrawJobResult {
  uint64_t ticket;
  uint32_t slot;
  int32_t result;
  uint64_t epoch, tag, aux, due, deadline;
  void* payload;
  DrawReleaseFn release;
  uint32_t ran;
  int32_t run_result;
};

class DrawWorkerPool {
 public:
  std::mutex mutex;
  // One per slot: a submit wakes only the worker whose slot it filled.
  std::condition_variable wake[DRAW_WORKERS_MAX];
  DrawSlot slots[DRAW_WORKERS_MAX] = {};
  PlatThread* threads[DRAW_WORKERS_MAX] = {};
  uint32_t workers = 0;
  DrawClockFn now = nullptr;
  DrawRunFn run = nullptr;
  void* user = nullptr;
  uint64_t epoch = 0;
  uint64_t tickets = 0;
  uint8_t stop = 0;

  void worker(uint32_t i);
  void stop_and_join();
};

DrawWorkerPool* draw_worker_create(uint32_t workers, uint64_t epoch, DrawClockFn now, DrawRunFn run, void* user);
int draw_worker_submit(DrawWorkerPool* pool, const DrawJob* job);
int draw_worker_poll(DrawWorkerPool* pool, DrawJobResult* out);
int draw_worker_current(DrawWorkerPool* pool, const DrawJobResult* out, uint64_t tag);
int draw_worker_release(DrawWorkerPool* pool, const DrawJobResult* out);
void draw_worker_set_epoch(DrawWorkerPool* pool, uint64_t epoch);
void draw_worker_destroy(DrawWorkerPool* pool);

// ---- draw service ---------------------------------------------------------------------
typedef void (*DrawServiceFn)(void* user);
extern uint32_t g_draw_service_enabled;  // 1 while a service function is registered
int draw_service_register(DrawServiceFn service, void* user);
int draw_service_active();
void draw_service_poll();

// ---- call gate --------------------------------------------------------------------------
struct DrawCallGate {
  uint32_t state;  // 0 idle, 1 requested, 2 serving, 3 done
  unsigned long owner;
  std::mutex mutex;
  std::condition_variable cv;
  uint64_t value;
  int32_t outcome;  // 1 answered, 0 withdrawn by close or destroy, -5 the function threw
  int32_t answer;
  uint8_t closed;
};
enum : int {
  DRAW_GATE_OK = 1,
  DRAW_GATE_NOTHING = 0,
  DRAW_GATE_TIMEOUT = -1,
  DRAW_GATE_BUSY = -2,
  DRAW_GATE_WRONG_THREAD = -3,
  DRAW_GATE_MISSING = -4,
  DRAW_GATE_THREW = -5,
};
typedef int (*DrawGateFn)(uint64_t value, void* user);
DrawCallGate* draw_call_gate_create();
int draw_call_gate_request(DrawCallGate* gate, uint64_t value, uint32_t timeout_ms, int32_t* answer);
int draw_call_gate_service(DrawCallGate* gate, DrawGateFn fn, void* user);
int draw_call_gate_close(DrawCallGate* gate);
int draw_call_gate_destroy(DrawCallGate* gate);
