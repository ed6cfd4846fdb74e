// The translated functions of the delivery tests, written as generated code
// is: entry count, resume-label switch, per-instruction cycle steps, block-
// end flush and interrupt check, the pc hand-back on calls and returns, and
// RFE followed by the escape mark. The dispatch table maps their addresses.
#include "tests/delivery/irq_fixture.h"

#include <algorithm>
#include <cstring>

#include "platform/plat_fiber.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/psx_vblank.h"
#include "runtime/core/timers.h"

HandlerScript g_hs;
uint32_t g_fx_block_cycles = 4;
uint32_t g_fx_code_progress = 0;
int g_fx_thread1_runs = 0;
uint32_t g_fx_thread1_s0 = 0;

enum : uint32_t { V0 = 2, V1 = 3, A0 = 4, S0 = 16, K0 = 26, RA = 31, I_STAT = 0x1F801070u };

// rfe; jr k0 (k0 = EPC): pops the status pairs, marks the escape and hands
// the EPC to the dispatcher.
static void rfe_and_return(CPUState* cpu) {
  uint32_t& sr = cpu->cop0[PSX_COP0_SR];
  sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
  psx_rfe_mark_escape();
  cpu->gpr[K0] = cpu->cop0[PSX_COP0_EPC];
  cpu->pc = cpu->gpr[K0];
}

// Another BIOS thread's fiber resumes the interrupted thread in place and
// leaves the handler from there.
static void escape_from_other_fiber(void* arg) {
  CPUState* cpu = static_cast<CPUState*>(arg);
  cpu->pc = cpu->cop0[PSX_COP0_EPC];
  g_exc_escape_reason = 2;
  psx_exception_longjmp();
}

static void handler(CPUState* cpu, uint32_t self) {
  g_psx_cyc_bb_defer++;
  if (uint32_t resume = cpu->pc) {
    cpu->pc = 0;
    if (resume == self + 0x20) goto L_after_call;
  }
  {
    HandlerScript& s = g_hs;
    s.runs++;
    s.vector = self;
    s.max_depth = std::max(s.max_depth, psx_get_in_exception() ? g_psx_irq.exception_nest_depth : 0);
    s.k0_at_entry = cpu->gpr[K0];
    s.epc = cpu->cop0[PSX_COP0_EPC];
    s.sr = cpu->cop0[PSX_COP0_SR];
    s.cause = cpu->cop0[PSX_COP0_CAUSE];
    s.istat = memory_regs()->i_stat;
    psx_cyc_step(cpu, 0);
    if (s.clobber) {
      cpu->gpr[V0] = 0xDEAD0002u;
      cpu->gpr[V1] = 0xDEAD0003u;
      cpu->gpr[A0] = 0xDEAD0004u;
      cpu->hi = 0xDEADu;
    }
    if (s.nest && g_psx_irq.exception_nest_depth == 1) {
      // The handler opens interrupts again; a second line arrives.
      cpu->cop0[PSX_COP0_SR] |= PSX_SR_IEC;
      psx_irq_raise(PSX_IRQ_CDROM, 0);
      psx_cyc_batch_flush();
      psx_check_interrupts_at(cpu, self + 0x10);
      s.nested_check_returned++;
      // An RFE whose jump is not yet taken refuses any further nesting.
      psx_rfe_mark_escape();
      psx_irq_raise(PSX_IRQ_CDROM, 0);
      psx_check_interrupts_at(cpu, self + 0x14);
    } else if (s.nest) {
      cpu->cop0[PSX_COP0_SR] |= PSX_SR_IEC;
      psx_check_interrupts_at(cpu, self + 0x18);  // too deep: refused
      psx_write_word(I_STAT, ~(1u << PSX_IRQ_CDROM));
    }
    if (s.ack) psx_write_word(I_STAT, ~s.ack);
    if (s.switch_to) cpu->write_word(cpu->read_word(0x108), s.switch_to);
    if (s.longjmp_out) {
      // As a system call that resumes the interrupted thread in place.
      cpu->pc = cpu->cop0[PSX_COP0_EPC];
      g_exc_escape_reason = 2;
      g_rfe_escape_pending = 0;
      psx_exception_longjmp();
    }
    if (s.fiber_escape) {
      s.other = plat_fiber_create(64 * 1024, escape_from_other_fiber, cpu);
      plat_fiber_switch(s.other);
      // Back on the delivery's own fiber: the escape is waiting here, and
      // is completed as a switched-back thread does.
      if (g_pending_exception_longjmp && g_exception_owner_fiber == (void*)plat_fiber_current()) {
        int v = g_pending_exception_longjmp;
        g_pending_exception_longjmp = 0;
        psx_exception_landing_jump(v);
      }
      s.came_back = 100;  // not reached
    }
    if (s.restore_escape) {
      // A reloaded register context that continues in the RFE routine.
      cpu->pc = FX_RFE_SUB;
      psx_restore_state_escape();
    }
    if (s.deep_rfe) {
      // jal through a host call (as a BIOS callback is run).
      psx_cyc_batch_flush();
      psx_dispatch_call(cpu, FX_RFE_SUB, self + 0x20);
      goto L_after_call;
    }
    rfe_and_return(cpu);
    psx_cyc_bb_defer_end();
    return;
  }
L_after_call:
  g_hs.came_back++;
  rfe_and_return(cpu);
  psx_cyc_bb_defer_end();
}

static void func_bfc00180(CPUState* cpu) { handler(cpu, FX_ROM_HANDLER); }
static void func_80001234(CPUState* cpu) { handler(cpu, FX_RAM_HANDLER); }

static void func_80001300(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  psx_cyc_step(cpu, 0);
  rfe_and_return(cpu);
  psx_cyc_bb_defer_end();
}

// addiu v0, zero, 7; addiu a0, zero, 3; <a long block>; beq ... (check)
// addu v1, v0, a0; bne ... (check); jr ra
static void func_80010000(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  if (uint32_t resume = cpu->pc) {
    cpu->pc = 0;
    if (resume == FX_CODE_L2) goto L_80010020;
  }
  psx_cyc_step(cpu, 1u << V0);
  cpu->gpr[V0] = 7;
  psx_cyc_step(cpu, 1u << A0);
  cpu->gpr[A0] = 3;
  psx_cyc_charge(g_fx_block_cycles);
  psx_cyc_batch_flush();
  psx_check_interrupts_at(cpu, FX_CODE_L1);
  g_fx_code_progress |= 1;
  psx_cyc_step(cpu, 1u << V1);
  cpu->gpr[V1] = cpu->gpr[V0] + cpu->gpr[A0];
  psx_cyc_batch_flush();
  psx_check_interrupts_at(cpu, FX_CODE_L2);
L_80010020:
  g_fx_code_progress |= 2;
  psx_cyc_step(cpu, 0);
  cpu->pc = cpu->gpr[RA];
  psx_cyc_bb_defer_end();
}

static void func_80020000(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  psx_cyc_step(cpu, 0);
  g_fx_thread1_runs++;
  g_fx_thread1_s0 = cpu->gpr[S0];
  cpu->pc = cpu->gpr[RA];
  psx_cyc_bb_defer_end();
}

static const PsxDispatchEntry k_entries[] = {
    {0x00001234u, 0, func_80001234}, {0x00001300u, 0, func_80001300}, {0x00010000u, 0, func_80010000},
    {0x00020000u, 0, func_80020000}, {0x1FC00180u, 0, func_bfc00180},
};
static const PsxBiosDispatchTable k_table = {k_entries, sizeof k_entries / sizeof k_entries[0], 0, 0, 0};

static int fx_dispatch(CPUState* cpu, uint32_t pc) { return psx_dispatch_loop(&k_table, cpu, pc, 0); }
static int fx_call(CPUState* cpu, uint32_t pc, uint32_t ret) { return psx_dispatch_loop(&k_table, cpu, pc, ret); }
// No kernel window: the handlers the table maps run without blessing.
static const PsxBiosImage k_image = {0, 0, 0, 0, 0, 0x80000, 0, 0, "", "delivery-fixture", 1};
static const PsxBiosBackend k_backend = {&k_image, fx_dispatch, fx_call, nullptr, 0, nullptr, 0};

void DeliveryMachine::SetUp() {
  psx_ram_reset_size_request();
  ASSERT_EQ(memory_init(nullptr), 0);
  std::memset(&cpu, 0, sizeof cpu);
  psx_machine_cpu_init(&cpu);
  psx_cycles_reset_for_boot();
  g_psx_gcs_recip_q16 = 0x10000;
  g_psx_gcs_frac = 0;
  psx_video_timing_set_pal(0);
  timers_init();
  interrupts_init();
  psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
  ASSERT_EQ(psx_bios_activate(&k_backend), 1);
  g_psx_same_thread_restore_env = 1;
  g_psx_exc_clear_resume_latch = 1;
  g_psx_defer_switch = 1;
  g_sched_top_level_resume = 0;
  g_sched_return_tcb = 0;
  g_hs = HandlerScript();
  g_fx_block_cycles = 4;
  g_fx_code_progress = 0;
  g_fx_thread1_runs = 0;
  g_fx_thread1_s0 = 0;
}

void DeliveryMachine::TearDown() {
  psx_irq_set_cause_ptr(nullptr);
  memory_set_io_ops(nullptr);
  memory_set_sr_ptr(nullptr);
}

void DeliveryMachine::put(uint32_t addr, uint32_t v) { psx_host_write_word(addr, v); }
uint32_t DeliveryMachine::get(uint32_t addr) {
  uint32_t v = 0;
  psx_peek_word(addr, &v);
  return v;
}

void DeliveryMachine::enable(uint32_t lines, int bev) {
  memory_regs()->i_mask = lines;
  cpu.cop0[PSX_COP0_SR] = PSX_SR_IEC | PSX_SR_IM2 | (bev ? (uint32_t)PSX_SR_BEV : 0u);
  psx_irq_refresh_cause_ip2();
}

void DeliveryMachine::two_threads() {
  put(0x80000108u, FX_PCB);
  put(FX_PCB, FX_TCB0);
  put(0x80000110u, FX_TCB_TABLE);
  put(0x80000114u, 2 * 192);
  put(FX_TCB0, 0x4000);
  put(FX_TCB0 + 0x88, FX_CODE);
  put(FX_TCB1, 0x4000);
  put(FX_TCB1 + 0x88, FX_THREAD1);
  put(FX_TCB1 + 8 + 4 * 16, 0x1111u);  // s0
  // Both saved with interrupts on under BEV (stored pushed: IEc in IEp).
  put(FX_TCB0 + 0x94, PSX_SR_BEV | PSX_SR_IM2 | (PSX_SR_IEC << 2));
  put(FX_TCB1 + 0x94, PSX_SR_BEV | PSX_SR_IM2 | (PSX_SR_IEC << 2));
}
