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
#include "runtime/gte/pgxp_steps.h"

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

// The block engine's steps take these when an operand carries something
// (pgxp_steps.h): the full rules on the main engine, out of its own code.

void pgxp_main_addsub(uint32_t dst, uint32_t rs, uint32_t rt, uint32_t add, uint32_t r, uint32_t a, uint32_t b) {
  alu_addsub(g_pgxp_main, dst, rs, rt, add != 0, r, a, b);
}
void pgxp_main_logic(uint32_t dst, uint32_t rs, uint32_t rt, uint32_t is_or, uint32_t r, uint32_t a, uint32_t b) {
  alu_logic(g_pgxp_main, dst, rs, rt, is_or != 0, r, a, b);
}
void pgxp_main_logic_imm(uint32_t dst, uint32_t rs, uint32_t ori, uint32_t imm, uint32_t r, uint32_t a) {
  alu_logic_imm(g_pgxp_main, dst, rs, ori != 0, imm, r, a);
}
void pgxp_main_addi(uint32_t dst, uint32_t rs, int32_t imm, uint32_t r, uint32_t a) {
  alu_addi(g_pgxp_main, dst, rs, imm, r, a);
}
void pgxp_main_shift(uint32_t dst, uint32_t rt, uint32_t kind, uint32_t n, uint32_t r, uint32_t a) {
  alu_shift(g_pgxp_main, dst, rt, kind == 0, kind == 2, n, r, a);
}
void pgxp_main_load(uint32_t insn, uint32_t address, uint32_t loaded) {
  eng_load(g_pgxp_main, insn, address, loaded);
}
void pgxp_main_store(uint32_t insn, uint32_t address, uint32_t value) { eng_store(g_pgxp_main, insn, address, value); }
