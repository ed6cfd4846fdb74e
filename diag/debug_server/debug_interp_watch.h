// Watch windows the debug server keeps for the dirty-RAM interpreter
// (return-address load, s3 smear, instruction gate, freeze on target): the
// commands store and report them; their snapshots stay empty (valid 0)
// until an interpreter event fills them. Emulation thread.
#pragma once
#include <cstdint>

extern uint32_t g_ra_load_watch;
extern int g_ra_load_snap_valid;
extern uint32_t g_ra_load_snap_pc, g_ra_load_snap_insn, g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr;
extern uint32_t g_ra_load_snap_gpr[32];
extern uint32_t g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl;
extern int g_s3_smear_valid;
extern uint32_t g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old, g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame;
extern uint32_t g_insn_gate_lo, g_insn_gate_hi;
extern uint32_t g_insn_freeze_on_target;
extern int g_freeze_snap_valid;
extern uint32_t g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb;
extern uint32_t g_freeze_snap_gpr[32];
