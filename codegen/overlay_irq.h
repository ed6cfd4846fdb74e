// Interrupt checks and cycle charging for native overlay code: the entry
// points generated code reaches through the host callback table (the probed
// guest call, the two interrupt checks, the cycle charge), the check
// dispatch runs after every native call, and the switches that tune how
// often native code checks.
//
// A check's early returns come first, cheapest first: unit deferral, the
// suppression switches, the cycle budget, the interrupt registers, the
// status register, and only then the full delivery test. Units: guest
// cycles. Main thread only; diagnostics read the counters without locks.
#pragma once
#include <cstdint>

struct CPUState;

// Host callback table entries.
void overlay_dispatch_call_probed(CPUState* cpu, uint32_t target, uint32_t ret);
void overlay_ci_wrapper(CPUState* cpu);
void overlay_ci_at_wrapper(CPUState* cpu, uint32_t pc);
void overlay_cpu_charge(uint32_t cycles);

// What modules test inline (the table's slot 7; see overlay_host_abi.h).
struct KelvaneInlineChecks;
const KelvaneInlineChecks* overlay_inline_checks();

// After every native call (a no-op unless the pump is switched on).
void overlay_post_dispatch_irq_pump(CPUState* cpu);

int overlay_loader_set_irq_suppress(int on, uint32_t ratelimit);
void overlay_loader_get_irq_suppress(int* on, uint32_t* ratelimit, uint64_t* suppressed);
void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* supp, uint64_t* none, uint64_t* sr, uint64_t* deliv,
                                     uint64_t* enter);

// The PSX_OVERLAY_IRQ_* switches, read by the loader's initialisation (each
// message goes to the loader's last-message text).
void overlay_irq_read_switches();
// The rate limit's call count and the suppressed count, which a shadow
// comparison's checks must leave as they found them.
void overlay_irq_counts_get(uint32_t* calls, uint64_t* suppressed);
void overlay_irq_counts_set(uint32_t calls, uint64_t suppressed);
// Switches and counters back to their start values (tests).
void overlay_irq_reset();
