// Parity trace: guest control transfers (dispatches, thread switches) of one
// guest thread with the values and last writers of up to six watched guest
// words, frozen at a trigger address. Opt-in; a disarmed feeder costs one
// flag test.
#pragma once
#include <cstdint>

struct CPUState;

enum : uint32_t { PARITY_RING_SIZE = 131072, PARITY_WATCH_MAX = 6 };
enum : uint32_t {
  PARITY_DISPATCH = 0, PARITY_CHANGETHREAD, PARITY_RFE, PARITY_YIELD, PARITY_SAVE, PARITY_RESTORE, PARITY_TRIGGER,
};

struct ParityRecord {
  uint64_t seq;
  uint32_t frame, kind;
  uint64_t cycle;
  uint32_t cur_tcb, pc, ra, sp, epc, state, target;
  uint32_t w[PARITY_WATCH_MAX];
  uint32_t wwpc[PARITY_WATCH_MAX];
  uint64_t wwcy[PARITY_WATCH_MAX];
  uint32_t wwf[PARITY_WATCH_MAX];
  uint32_t wwt[PARITY_WATCH_MAX];
};

typedef uint32_t (*ParityReadFn)(CPUState* ctx, uint32_t addr);

void parity_trace_config(uint32_t watched_tcb, uint32_t trigger, uint32_t epc_off, uint32_t state_off,
                         const uint32_t* watch, int count);
void parity_trace_arm(int on);
void parity_trace_reset();
int parity_trace_is_frozen();
uint64_t parity_trace_total();
void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target, ParityReadFn read,
                         CPUState* ctx);
void parity_trace_note_read(uint32_t addr, uint32_t value, uint32_t pc);
// Copy the newest min(total, ring, max) records, oldest first.
uint32_t parity_trace_get(ParityRecord* out, uint32_t max);
uint64_t parity_trace_reads_total();
uint32_t parity_trace_reads_get(ParityRecord* out, uint32_t max);
const char* parity_kind_str(uint32_t kind);
// The configured watch list (for the debug commands and tests).
int parity_trace_watch_count();
uint32_t parity_trace_watch_get(int index);

// Start-up arming of the parity and device traces from PSX_PARITY_TRACE,
// PSX_PARITY_TCB, PSX_PARITY_TRIGGER, PSX_PARITY_WATCH and PSX_DEVTRACE.
void parity_device_trace_arm_from_env();
