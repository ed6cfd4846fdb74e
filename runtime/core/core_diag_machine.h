// The core's part of the diagnostics' machine table (diag/diag_machine.h):
// its clock, interrupt registers, where the emulation thread is, the bound
// CPU record's registers, guest RAM and the scratchpad, clean game text and
// the unusual-mode word that follows the store watch. The host adds the
// layers above (the overlay loader, the game-start steps, the mod runtime)
// and hands the table over at start-up; a test of the core alone installs
// just this part.
#pragma once

struct DiagMachine;

// Fills the core's entries of *m, leaving the others as they are.
void psx_core_diag_machine(DiagMachine* m);
