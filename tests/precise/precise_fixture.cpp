// The guest code and translations of the precise-slicing machine.
#include "tests/precise/precise_fixture.h"

#include <cstring>

#include "diag/psx_diag.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/precise_slice.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_vblank.h"
#include "runtime/core/stub_interpreter.h"
#include "runtime/core/timers.h"
#include "tests/interp/interp_fixture.h"

// Filled by px_handler on each run and replaced with a fresh value in SetUp, so a test sees its
// own exceptions only.
PxHandlerSeen g_px_seen;

namespace {

enum : uint32_t { V0 = 2, V1 = 3, A0 = 4, A1 = 5, T0 = 8, T1 = 9, K0 = 26, RA = 31 };
inline uint32_t bit(uint32_t r) { return 1u << r; }

// The base register goes in the rs field and the stored register in rt, so the call reads in
// assembler order: sh(V0, 8, A1) is sh v0, 8(a1).
constexpr uint32_t sh(uint32_t rt, int32_t off, uint32_t base) { return mips::i(0x29, base, rt, (uint32_t)off); }
constexpr uint32_t mult(uint32_t rs, uint32_t rt) { return mips::r(0x18, rs, rt, 0); }
constexpr uint32_t mflo(uint32_t rd) { return mips::r(0x12, 0, 0, rd); }

// Slicing switch and block-leader hook, as generated code opens each block.
#define PX_BLOCK(addr, insns)                                                             \
  if (g_psx_precise_slice && psx_slice_block_impl(cpu, (addr), (insns), 0)) goto exit; \
  if (g_ls_leader_hooks) ls_at_leader((addr), cpu)

// jr ra; nop at a block end.
#define PX_RETURN_BLOCK()                 \
  do {                                     \
    psx_cyc_step(cpu, bit(RA));            \
    const uint32_t target = cpu->gpr[RA];  \
    psx_cyc_step(cpu, 0);                  \
    psx_cyc_batch_flush();                 \
    psx_check_interrupts_at(cpu, target);  \
    cpu->pc = target;                      \
  } while (0)

// The PX_MIX body with its three possible faults.
void mix(CPUState* cpu, uint32_t store_extra, int32_t read_off, uint32_t v1_extra) {
  // Each path out, including the goto hidden in PX_BLOCK, must reach the exit label, where
  // psx_cyc_bb_defer_end pairs with this increment.
  g_psx_cyc_bb_defer++;
  cpu->pc = 0;
  g_psx_last_fn_entry = PX_MIX;
  PX_BLOCK(PX_MIX, 10);
  cpu->gpr[T0] = psx_cyc_load_word(cpu, cpu->gpr[A0], T0, bit(A0));
  // The mask given to psx_cyc_step names the registers the guest instruction reads or writes. Each
  // instruction is charged before its effect, in guest order.
  psx_cyc_step(cpu, bit(T0));
  cpu->gpr[T0] += 5;
  psx_cyc_step(cpu, bit(A1) | bit(T0));
  g_debug_last_store_pc = PX_MIX + 8;
  // store_extra changes only the word in memory. T0 keeps the right value, so the registers alone
  // would not show the difference.
  cpu->write_word(cpu->gpr[A1], cpu->gpr[T0] + store_extra);
  cpu->gpr[T1] = psx_cyc_load_word(cpu, cpu->gpr[A0] + uint32_t(read_off), T1, bit(A0));
  psx_cyc_step(cpu, bit(T0) | bit(T1) | bit(V0));
  cpu->gpr[V0] = cpu->gpr[T0] + cpu->gpr[T1];
  psx_cyc_step(cpu, bit(A1) | bit(V0));
  // The sh is the sixth instruction, hence 5 * 4 = 0x14. The address is noted before the write so
  // that it already names this store while the write runs.
  g_debug_last_store_pc = PX_MIX + 0x14;
  cpu->write_half(cpu->gpr[A1] + 8, cpu->gpr[V0] & 0xFFFFu);
  psx_cyc_step(cpu, bit(T0) | bit(T1));
  psx_op_mult(cpu, cpu->gpr[T0], cpu->gpr[T1]);
  psx_muldiv_set(cpu, psx_mult_latency_s(cpu->gpr[T0]));
  psx_cyc_step(cpu, bit(V1));
  // mflo has to wait for the multiplier: the latency set after the mult, chosen from T0, is
  // settled here before lo is read.
  psx_muldiv_stall(cpu);
  cpu->gpr[V1] = cpu->lo + v1_extra;
  PX_RETURN_BLOCK();
exit:
  psx_cyc_bb_defer_end();
}

}  // namespace

// One block of 100 instructions, 98 additions plus jr and nop, so a full run raises v0 by 98 and
// the slicing hook is met only once, at the top.
void px_count(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  cpu->pc = 0;
  g_psx_last_fn_entry = PX_COUNT;
  PX_BLOCK(PX_COUNT, 100);
  for (int i = 0; i < 98; ++i) {
    psx_cyc_step(cpu, bit(V0));  // addiu v0, v0, 1
    cpu->gpr[V0] += 1;
  }
  PX_RETURN_BLOCK();
exit:
  psx_cyc_bb_defer_end();
}

void px_mix(CPUState* cpu) { mix(cpu, 0, 4, 0); }
// Stores t0 + 1 at a1; the registers still come out as in px_mix.
void px_mix_wrong_store(CPUState* cpu) { mix(cpu, 1, 4, 0); }
// Loads t1 from a0 + 8 instead of a0 + 4. The error shows only if those two words differ, and then
// spreads to v0, the stored half and v1.
void px_mix_other_read(CPUState* cpu) { mix(cpu, 0, 8, 0); }
// Leaves v1 one too high, with memory and the other registers as in px_mix.
void px_mix_wrong_reg(CPUState* cpu) { mix(cpu, 0, 4, 1); }

// Adds a1 words starting at a0 into v0. The count is tested after the decrement, so a1 must be at
// least 1: zero would wrap to 0xFFFFFFFF and keep looping.
void px_sum(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  // A nonzero pc is a request to continue at a block leader. The registers already hold the
  // partial sum, so the jump must skip the line that clears v0.
  if (const uint32_t resume = cpu->pc) {
    cpu->pc = 0;
    if (resume == PX_SUM + 4) goto L_304;
    if (resume == PX_SUM + 0x18) goto L_318;
  }
  g_psx_last_fn_entry = PX_SUM;
  PX_BLOCK(PX_SUM, 1);
  psx_cyc_step(cpu, bit(V0));  // addu v0, zero, zero
  cpu->gpr[V0] = 0;
L_304:
  PX_BLOCK(PX_SUM + 4, 5);
  {
    cpu->gpr[T0] = psx_cyc_load_word(cpu, cpu->gpr[A0], T0, bit(A0));  // lw t0, 0(a0)
    psx_cyc_step(cpu, bit(A1));                                         // addiu a1, a1, -1
    cpu->gpr[A1] -= 1;
    psx_cyc_step(cpu, bit(V0) | bit(T0));  // addu v0, v0, t0
    cpu->gpr[V0] += cpu->gpr[T0];
    psx_cyc_step(cpu, bit(A1));  // bne a1, zero, L_304
    // The condition is taken before the delay slot, as on the CPU. The slot then runs on both
    // outcomes, so with a1 = 3 the loop leaves a0 12 bytes further on.
    const bool again = cpu->gpr[A1] != 0;
    psx_cyc_step(cpu, bit(A0));  // addiu a0, a0, 4
    cpu->gpr[A0] += 4;
    psx_cyc_batch_flush();
    // The check gets the address where the guest goes on, the loop head or the block after it,
    // since an exception taken here has to return there.
    psx_check_interrupts_at(cpu, again ? PX_SUM + 4 : PX_SUM + 0x18);
    if (again) goto L_304;
  }
L_318:
  PX_BLOCK(PX_SUM + 0x18, 2);
  PX_RETURN_BLOCK();
exit:
  psx_cyc_bb_defer_end();
}

// The guest words at PX_SPIN branch to themselves forever. This translation charges one pass of
// two instructions and leaves through ra.
void px_spin(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  cpu->pc = 0;
  PX_BLOCK(PX_SPIN, 2);
  psx_cyc_step(cpu, 0);
  psx_cyc_step(cpu, 0);
  cpu->pc = cpu->gpr[RA];
exit:
  psx_cyc_bb_defer_end();
}

// ---- the guest code, the game tables, the backend -----------------------------------

namespace {

// Writes straight into host RAM; the mask drops the segment bits and wraps the address at 2 MiB.
void put_words(uint32_t addr, std::initializer_list<uint32_t> words) {
  uint8_t* ram = memory_get_ram_ptr();
  for (uint32_t w : words) {
    std::memcpy(ram + (addr & 0x1FFFFFu), &w, 4);
    addr += 4;
  }
}

void load_code() {
  using namespace mips;
  for (int i = 0; i < 98; ++i) put_words(PX_COUNT + 4u * uint32_t(i), {addiu(V0, V0, 1)});
  put_words(PX_COUNT + 98 * 4, {jr(RA), nop});
  put_words(PX_MIX, {lw(T0, 0, A0), addiu(T0, T0, 5), sw(T0, 0, A1), lw(T1, 4, A0), addu(V0, T0, T1),
                     sh(V0, 8, A1), mult(T0, T1), mflo(V1), jr(RA), nop});
  // The bne sits at +0x10 and its offset counts from the delay slot: 0x14 - 4 * 4 = 4, the lw that
  // heads the loop.
  put_words(PX_SUM, {addu(V0, 0, 0), lw(T0, 0, A0), addiu(A1, A1, -1), addu(V0, V0, T0), bne(A1, 0, -4),
                     addiu(A0, A0, 4), jr(RA), nop});
  put_words(PX_SPIN, {beq(0, 0, -1), nop});
}

// Sizes are in bytes and must match load_code: 100, 10, 8 and 2 words.
const PsxGameCodeRange k_ranges[] = {{PX_COUNT, 400}, {PX_MIX, 40}, {PX_SUM, 32}, {PX_SPIN, 8}};
// The second field is what call() puts in cpu.pc before entering: 0 starts the function, another
// value selects a label inside it. px_sum therefore has three records, one per block.
const PsxGameDispatchRecord k_records[] = {
    {PX_COUNT, 0, 0, 1, px_count},          {PX_MIX, 0, 1, 1, px_mix},
    {PX_SUM, 0, 2, 1, px_sum},              {PX_SUM + 4, PX_SUM + 4, 2, 1, px_sum},
    {PX_SUM + 0x18, PX_SUM + 0x18, 2, 1, px_sum}, {PX_SPIN, 0, 3, 1, px_spin},
};
// One slot per guest word, holding the record number plus one, with 0 for no record. PX_SUM + 4 is
// record 3, so its slot holds 4.
uint16_t s_index[(PX_TEXT_END - PX_COUNT) / 4];
PsxGameTables s_tables;

// The exception handler: notes EPC, v0 and CAUSE, acknowledges vblank,
// RFE and back to EPC.
void px_handler(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  psx_cyc_step(cpu, 0);
  g_px_seen.runs++;
  g_px_seen.epc = cpu->cop0[PSX_COP0_EPC];
  g_px_seen.v0 = cpu->gpr[V0];
  // CAUSE is copied before the acknowledge below, which would clear the pending bit from it.
  g_px_seen.cause = cpu->cop0[PSX_COP0_CAUSE];
  memory_regs()->i_stat &= ~1u;
  psx_irq_refresh_cause_ip2();
  uint32_t& sr = cpu->cop0[PSX_COP0_SR];
  // The RFE pops the interrupt-enable and mode stack by two bits: low bits 0x04, left by an
  // exception taken with interrupts on, become 0x01.
  sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
  psx_rfe_mark_escape();
  cpu->gpr[K0] = cpu->cop0[PSX_COP0_EPC];
  cpu->pc = cpu->gpr[K0];
  psx_cyc_bb_defer_end();
}

// The general exception vectors in RAM and in ROM, as physical addresses. enable_interrupts sets
// BEV, which selects the ROM one.
const PsxDispatchEntry k_entries[] = {{0x00000080u, 0, px_handler}, {0x1FC00180u, 0, px_handler}};
const PsxBiosDispatchTable k_table = {k_entries, 2, 0, 0, 0};
int px_dispatch(CPUState* cpu, uint32_t pc) { return psx_dispatch_loop(&k_table, cpu, pc, 0); }
int px_call(CPUState* cpu, uint32_t pc, uint32_t ret) { return psx_dispatch_loop(&k_table, cpu, pc, ret); }
const PsxBiosImage k_image = {0, 0, 0, 0, 0, 0x80000, 0, 0, "", "precise-fixture", 1};
const PsxBiosBackend k_backend = {&k_image, px_dispatch, px_call, nullptr, 0, nullptr, 0};

}  // namespace

void PreciseMachine::SetUp() {
  psx_ram_reset_size_request();
  ASSERT_EQ(memory_init(nullptr), 0);
  std::memset(&cpu, 0, sizeof cpu);
  psx_machine_cpu_init(&cpu);
  psx_cycles_reset_for_boot();
  g_psx_icache_active = 0;
  psx_video_timing_set_pal(0);
  timers_init();
  interrupts_init();
  psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
  ASSERT_EQ(psx_bios_activate(&k_backend), 1);
  g_text_image_lo = 0x10000u;
  g_overlay_region_floor = 0x98000u;
  dirty_ram_span_set(0, 0);
  load_code();
  // The index is static and outlives each test, so it is cleared before being filled.
  std::memset(s_index, 0, sizeof s_index);
  for (uint32_t i = 0; i < sizeof k_records / sizeof k_records[0]; ++i)
    s_index[(k_records[i].address - PX_COUNT) / 4] = uint16_t(i + 1);
  s_tables = {s_index, uint32_t(sizeof s_index / sizeof s_index[0]), PX_COUNT & 0x1FFFFFFFu, k_records,
              uint32_t(sizeof k_records / sizeof k_records[0]), k_ranges, 4, PX_COUNT & 0x1FFFFFFFu,
              PX_TEXT_END & 0x1FFFFFFFu};
  ASSERT_EQ(psx_game_tables_register(&s_tables), 0);
  g_px_seen = PxHandlerSeen();
  g_psx_precise_slice = 0;
  psx_precise_slice_reset_env();
  ls_lockstep_reset();
  cpu.gpr[29] = PX_STACK;
}

void PreciseMachine::TearDown() {
  g_psx_precise_slice = 0;
  ls_lockstep_reset();
  psx_game_tables_register(nullptr);
  // The runtime holds a pointer into this fixture's cpu, which must not outlast it.
  psx_irq_set_cause_ptr(nullptr);
  memory_set_sr_ptr(nullptr);
}

void PreciseMachine::vblank_in(uint32_t cycles) {
  // Places the counter so that the given number of cycles remains: for 100, it stands 100 short of
  // a full period. The argument must not exceed the period.
  interrupts_set_cycles_since_vblank(g_psx_vblank_cycles - cycles);
  memory_regs()->i_mask = 1u;
  psx_devices_recompute_deadline();  // as an I/O write would
}

void PreciseMachine::enable_interrupts() {
  cpu.cop0[PSX_COP0_SR] = PSX_SR_IEC | PSX_SR_IM2 | PSX_SR_BEV;
  psx_irq_refresh_cause_ip2();
}

// Runs a translation until it returns to PX_RETURN, re-entering it whenever it leaves early. A
// px_sum sliced at PX_SUM + 4 comes back through that record and continues at L_304.
void PreciseMachine::call(PxFn fn) {
  cpu.gpr[RA] = PX_RETURN;
  cpu.pc = 0;
  fn(&cpu);
  // The dispatcher's part: resume where a translation (or a slice) left.
  for (int guard = 0; cpu.pc && cpu.pc != PX_RETURN && guard < 1000; ++guard) {
    const uint32_t pc = cpu.pc;
    const PsxGameDispatchRecord* r = nullptr;
    for (const auto& rec : k_records)
      if (rec.address == pc) r = &rec;
    // Only block leaders have records, so leaving at any other address fails the test here.
    ASSERT_NE(r, nullptr) << std::hex << "no translation at 0x" << pc;
    cpu.pc = r->resume;
    r->fn(&cpu);
  }
}

// Runs the same guest code from RAM, giving a result to compare with the translations. It returns
// the number of interpreter steps and stops at limit if PX_RETURN is not reached.
int PreciseMachine::interpret(uint32_t pc, int limit) {
  cpu.gpr[RA] = PX_RETURN;
  int n = 0;
  while (pc != PX_RETURN && n < limit) {
    uint32_t w = 0, next = 0;
    interp_fetch(pc, &w);
    const int t = exec_one_fetched(&cpu, pc, w, &next);
    // A nonzero result means the next address is in cpu.pc; otherwise it is in next.
    pc = t ? cpu.pc : next;
    ++n;
  }
  // Cleared because px_sum would take a leftover pc as a place to resume.
  cpu.pc = 0;
  return n;
}

uint32_t PreciseMachine::word(uint32_t addr) {
  uint32_t v = 0;
  psx_peek_word(addr, &v);
  return v;
}
