// What our developer sample plugins share: the game's labels they need (a
// missing one is said once and keeps the sample idle), a CPU record of a
// pass's own and a guest call on it. Main thread.
#pragma once
#include <cstdint>

struct CPUState;

// Where a re-run routine returns to (an unused word of the kernel area) and
// the stack it runs on (below the guest's own; passes put it back).
constexpr uint32_t kDevReturn = 0x800005A0u;
constexpr uint32_t kDevStack = 0x801FC000u;

// The game's label `name`, or 0 after saying once "dev: <sample>: the game
// names no <name>" on standard error.
uint32_t dev_label(const char* sample, const char* name);

// A CPU record for a pass or an eye: zeroed, memory callbacks installed,
// the GTE usable, the stack and return address above.
void dev_pass_cpu(CPUState* cpu);

// Calls the guest routine at `address` with a0, a1 on `cpu`, returning to
// kDevReturn.
void dev_call(CPUState* cpu, uint32_t address, uint32_t a0, uint32_t a1);

// "dev: " then the text, once per process for each distinct `key`.
void dev_say_once(const char* key, const char* format, ...) __attribute__((format(printf, 2, 3)));
