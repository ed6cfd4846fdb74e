// PGXP CPU hooks: the precise halves of a value follow it from memory into
// registers, through the operations that keep a coordinate's meaning, back
// into memory and into the GTE. Anything else gives its destination a
// raw-only shadow. CPU mode adds half-wise add/subtract, shifts by 16, HI/LO
// moves and the double-precision register scalars.
//
// Every hook runs after its instruction took effect and is given the values
// the instruction used and produced; a shadow or scalar that does not belong
// to the operand's actual value contributes nothing (precision is lost,
// never invented). The main hooks test the active flag first, so disabled
// tracking costs one load and branch per instrumented instruction.
#include "runtime/gte/pgxp_rules.h"

using namespace Kelvane::PGXP;

// ---- the hooks on any engine, and the main machine's ------------------------------------------

void pgxp_eng_load(PgxpEngine& e, uint32_t insn, uint32_t address, uint32_t loaded) {
  eng_load(e, insn, address, loaded);
}
void pgxp_eng_store(PgxpEngine& e, uint32_t insn, uint32_t address, uint32_t value) {
  eng_store(e, insn, address, value);
}
void pgxp_eng_alu(PgxpEngine& e, uint32_t insn, uint32_t result, uint32_t a, uint32_t b) {
  eng_alu(e, insn, result, a, b);
}
void pgxp_eng_muldiv(PgxpEngine& e, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt) {
  eng_muldiv(e, insn, hi, lo, rs, rt);
}
void pgxp_eng_cop2(PgxpEngine& e, uint32_t insn, uint32_t value, uint32_t address) {
  eng_cop2(e, insn, value, address);
}

// The main machine's hooks run the rules on its engine, at its fixed address.

void psx_pgxp_load(CPUState*, uint32_t insn, uint32_t address, uint32_t loaded) {
  if (!g_pgxp_active) return;
  eng_load(g_pgxp_main, insn, address, loaded);
}

void psx_pgxp_store(CPUState*, uint32_t insn, uint32_t address, uint32_t value) {
  if (!g_pgxp_active) return;
  eng_store(g_pgxp_main, insn, address, value);
}

void psx_pgxp_alu(CPUState*, uint32_t insn, uint32_t result, uint32_t a, uint32_t b) {
  if (!g_pgxp_active) return;
  eng_alu(g_pgxp_main, insn, result, a, b);
}

void psx_pgxp_muldiv(CPUState*, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt) {
  if (!g_pgxp_active) return;
  eng_muldiv(g_pgxp_main, insn, hi, lo, rs, rt);
}

void psx_pgxp_cop2(CPUState*, uint32_t insn, uint32_t value, uint32_t address) {
  if (!g_pgxp_active) return;
  eng_cop2(g_pgxp_main, insn, value, address);
}
