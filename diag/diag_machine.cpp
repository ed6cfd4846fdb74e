// The machine table's neutral answers and its one instance (see diag_machine.h).
#include "diag/diag_machine.h"

namespace {

uint64_t no_cycles() { return 0; }
uint32_t no_word() { return 0; }
int no_flag() { return 0; }
uint32_t no_read(uint32_t) { return 0; }
// Leaves the record untouched, so a caller may read it only after a nonzero return.
int no_cpu(DiagCpu*) { return 0; }
// Both outputs are written even though there is no RAM, so a caller's size and mask are never left
// undefined; neither pointer may be null.
const uint8_t* no_ram(uint32_t* size, uint32_t* mask) {
  *size = 0;
  *mask = 0;
  return nullptr;
}
const uint8_t* no_bytes() { return nullptr; }
int no_text(uint32_t) { return 0; }
void no_note() {}
void no_start(CPUState*) {}
void no_dispatch(uint32_t) {}

// Filled by position: the order must follow the fields of DiagMachine. Fields of the same type can
// be swapped without a compile error, and a field left out at the end would be null here, leaving
// take nothing callable to fall back on.
constexpr DiagMachine kNeutral = {no_cycles, no_word, no_word, no_flag,  no_flag,  no_flag,  no_flag,
                                  no_word,   no_word, no_read, no_cpu,   no_ram,   no_bytes, no_text,
                                  no_note,   no_start, no_dispatch};

template <typename F>
void take(F* into, F given, F neutral) {
  *into = given ? given : neutral;
}

}  // namespace

DiagMachine g_diag_machine = kNeutral;

// Each call replaces the whole table and merges nothing with the previous one: a table that sets
// only cycles puts the other sixteen entries back to neutral. A new field needs its own line here,
// or the given function is ignored.
void diag_set_machine(const DiagMachine* m) {
  const DiagMachine& g = m ? *m : kNeutral;
  take(&g_diag_machine.cycles, g.cycles, kNeutral.cycles);
  take(&g_diag_machine.irq_status, g.irq_status, kNeutral.irq_status);
  take(&g_diag_machine.irq_mask, g.irq_mask, kNeutral.irq_mask);
  take(&g_diag_machine.in_exception, g.in_exception, kNeutral.in_exception);
  take(&g_diag_machine.exec_phase, g.exec_phase, kNeutral.exec_phase);
  take(&g_diag_machine.interpreting, g.interpreting, kNeutral.interpreting);
  take(&g_diag_machine.dispatch_depth, g.dispatch_depth, kNeutral.dispatch_depth);
  take(&g_diag_machine.native_block, g.native_block, kNeutral.native_block);
  take(&g_diag_machine.native_function, g.native_function, kNeutral.native_function);
  take(&g_diag_machine.read_word, g.read_word, kNeutral.read_word);
  take(&g_diag_machine.cpu, g.cpu, kNeutral.cpu);
  take(&g_diag_machine.ram, g.ram, kNeutral.ram);
  take(&g_diag_machine.scratchpad, g.scratchpad, kNeutral.scratchpad);
  take(&g_diag_machine.native_game_text, g.native_game_text, kNeutral.native_game_text);
  take(&g_diag_machine.store_watch_changed, g.store_watch_changed, kNeutral.store_watch_changed);
  take(&g_diag_machine.game_started, g.game_started, kNeutral.game_started);
  take(&g_diag_machine.dispatch_seen, g.dispatch_seen, kNeutral.dispatch_seen);
}
