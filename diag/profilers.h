// The host stack-depth profile: the host frame samples how much of its
// stack is in use every 128th frame into a ring of 512 samples, and the
// crash report and the debug server's stack_profile command read it as
// JSON (stack_profile_json). The ce profile (ce_profile_json)
// has no collector in this program and always reports an empty profile.
// Emulation thread.
#pragma once
#include <cstdint>

enum : uint32_t { STACK_PROF_RING = 512, STACK_PROF_STRIDE = 128 };

struct StackProfSample {
  uint32_t f, kb;
};
extern StackProfSample g_stack_prof[STACK_PROF_RING];
extern uint64_t g_stack_prof_seq;
extern uint32_t g_stack_used_now_kb, g_stack_used_max_kb;
// The host frame's call at frame f: measures the stack in use (kept as the
// current use and the largest seen) and, when f is a multiple of 128,
// appends a sample.
void stack_profile_sample(uint64_t f);
// The same with the use given (tests).
void stack_profile_note(uint64_t f, uint32_t kb);
// The profiles as JSON objects into buf; the length written.
int stack_profile_json(char* buf, int size);
int ce_profile_json(char* buf, int size);
