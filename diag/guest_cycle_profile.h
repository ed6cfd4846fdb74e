// The guest cycle profile: a statistical profiler of the running game. Every
// PSX_GCP_PERIOD guest cycles (4,096 unless set; 0 or a text that is not a
// number switches it off) the core's device-service step calls gcp_record,
// which records where the guest is: the cycle, the host frame, the last
// translated function entered, the guest return address, the native
// overlay function in progress, the dispatch address, the execution phase
// and whether the guest is inside an exception handler. A service step that
// arrives several periods late gives one sample whose weight counts them.
//
// The samples fill a ring of 524,288 for the whole run. The writer is the
// emulation thread; the freeze heartbeat reads recent samples from its own
// thread: a sample is complete before the total counts it (stored with
// release), so a reader that checks a number against the total it has just
// read (acquire) sees a whole sample unless the writer laps it meanwhile.
// The debug server's gcp_ring command aggregates and exports the ring.
#pragma once
#include <cstdint>

enum : uint32_t {
  GCP_RING_SIZE = 131072,  // 16 s of guest time at the default period
  GCP_DEFAULT_PERIOD = 4096,
  GCP_FLAG_IN_EXCEPTION = 1,
};

struct GcpSample {
  uint64_t cycle;   // guest cycle count at the sample
  uint32_t frame;   // host frame counter, low 32 bits
  uint32_t block;   // the core's last-block marker (always 0)
  uint32_t fn;      // physical address of the last translated function entered
  uint32_t ra;      // guest ra of the main CPU record (0 before one is bound)
  uint32_t native;  // guest PC of the native overlay function in progress, 0 none
  uint32_t disp;    // guest address the dispatcher last entered
  uint32_t weight;  // sample periods this sample stands for (at least 1)
  uint8_t phase;    // psx_exec_phase, low 8 bits (1 interpreter, 3 translated ...)
  uint8_t flags;    // GCP_FLAG_IN_EXCEPTION
};

// The core's periodic sampling hook (period 0 = off), which its device
// service calls with the cycle, the number of periods that passed and the due
// cycle they passed. The profile owns the slot, so that the core reads it and
// needs to know nothing of who samples.
extern uint32_t psx_cycle_sample_period;
extern void (*psx_cycle_sample_hook)(uint64_t now, uint32_t periods, uint64_t due);

// Reads PSX_GCP_PERIOD and installs gcp_record as the core's sample hook
// with that period; returns the period. debug_server_set_cpu calls it when
// start-up binds the CPU record.
int guest_cycle_profile_install();
// Where samples read the guest's ra: register 31 of the CPU record that
// debug_server_set_cpu binds (null: none bound, ra 0). Read in place
// rather than through a call, the sampler being on the guest's hot path.
void guest_cycle_profile_set_ra_source(const uint32_t* ra);
// Where samples read the execution phase, the in-exception flag and the
// native overlay function in progress, when each is one word of the machine
// read in place (any null: ask the diagnostics' machine table, as before). The
// table's entries are indirect calls; a sample is taken 138 times a frame.
struct GcpWordSources {
  const int* exec_phase;
  const int* in_exception;
  const uint32_t* native_function;
};
void guest_cycle_profile_set_word_sources(const GcpWordSources& w);
// The sample hook (the due cycle is not used).
void gcp_record(uint64_t cycle, uint32_t weight, uint64_t due);

uint32_t guest_cycle_profile_period();
uint64_t guest_cycle_profile_total();
uint32_t guest_cycle_profile_capacity();
// 1 and a copy when seq < total and total - seq <= 524,288; else 0.
int guest_cycle_profile_get(uint64_t seq, GcpSample* out);
uint64_t guest_cycle_profile_oldest();
// Writes the retained samples whose frame lies in frame_lo..frame_hi (both
// inclusive) as CSV ("seq,cycle,frame,weight,phase,flags,block,fn,ra,
// native,disp", addresses as 8 upper-case hex digits) through a temporary
// file renamed into place. 1 with the rows and their weight sum in the
// non-null outputs; 0 when the file could not be written whole (no file is
// left, the outputs are untouched).
int guest_cycle_profile_write_csv(const char* path, uint64_t frame_lo, uint64_t frame_hi, uint64_t* rows_out,
                                  uint64_t* weight_out);
