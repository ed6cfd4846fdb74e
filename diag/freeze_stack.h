// Native stack samples of the emulation thread for freeze dumps. The
// heartbeat thread sends the emulation thread a real-time signal; its
// handler (on the alternate stack) records the interrupted stack into a
// preallocated slot tagged with a generation: by the frame-pointer chain
// when it interrupted the program's own code on the thread's own stack,
// else by the unwind tables as far as the first caller of ours on that
// stack (the interrupted frame's own rules, read here; libgcc's walk
// through the signal frame where those are beyond this reader), and by its
// frame chain from there. The
// sampler polls the slot for at most 20 ms; a slot that comes late is never
// read.
// Symbols are looked up afterwards, on the sampling thread. Like
// diag_host.cpp, this file talks to the operating system directly.
#pragma once
#include <cstdint>

struct DiagOut;

// Records the calling thread as the one to sample and installs the handler
// (once). False when the signal could not be installed.
bool freeze_stack_prepare();
// True once prepare succeeded.
bool freeze_stack_available();
// Takes one sample and writes it as a JSON array ("[]" when none came in
// time, when called on the sampled thread itself or before prepare).
void freeze_stack_sample_json(DiagOut& o);
// Takes one sample into pcs (at most max, innermost first); the count, 0
// when none came in time.
int freeze_stack_sample(void** pcs, int max);
