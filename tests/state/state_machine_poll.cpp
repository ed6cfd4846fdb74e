// The test machine's harness as the safe-point poll, in place of the save
// slots' own (programs that link this file never see savestate_poll.cpp).
#include "tests/state/state_machine.h"

void savestate_poll(CPUState* cpu, uint32_t hint) { state_machine::harness_poll(cpu, hint); }
