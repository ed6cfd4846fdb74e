// STAND-INS: weak placeholders for the operations of interp_standins.h until
// their owners land (dispatch, BIOS backend registry, interrupt delivery,
// system calls and traps, precise slicing). The owner's strong definition replaces each at link time;
// delete the matching stand-in then.
//
// Behaviour chosen so our own guest programs run without the scheduler:
// there is no compiled game code; dispatch and dispatch-call run everything
// through the interpreter; interrupts, system calls and exceptions enter the
// guest's own handler at its vector directly (the handler is interpreted
// like any other code and returns by RFE); BREAK and overflow end the
// program with the crash note.
#include <cstdio>

#include "diag/psx_diag.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interp_standins.h"
#include "runtime/core/stub_interpreter.h"

#define STANDIN __attribute__((weak))



// A minimal dispatch loop: the interpreter runs every address until the call
// returns to return_pc with the stack where it was (or, for a plain
// dispatch, until execution ends with pc 0).







