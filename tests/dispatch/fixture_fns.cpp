// The translated form of guest/dispatch_fixture.S and the machine that runs
// it. Written exactly as the translation contract shapes generated code.
#include "runtime/core/traps.h"
#include "tests/dispatch/fixture_fns.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/psx_diag.h"
#include "diag/psx_segment_miss.h"
#include "runtime/core/memory.h"
#include "config/ps1_exe_parser.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_loop_neighbours.h"

std::vector<uint8_t> g_fx_image;
static uint64_t s_unknown_base;

std::vector<UnknownDispatch> fx_unknown() {
  std::vector<UnknownDispatch> out;
  for (uint64_t n = s_unknown_base; n < crash_trace_unknown_seq_get(); ++n) {
    UnknownDispatchEntry e;
    crash_trace_unknown_get(&e, (uint32_t)n);
    out.push_back({e.addr, e.phys});
  }
  return out;
}

void fx_unknown_clear() { s_unknown_base = crash_trace_unknown_seq_get(); }

// ---- override of a stand-in ---------------------------------------------------------

// Code is unchanged while RAM from pc to the end of the last range equals
// the image the toolchain built. (When dirty-RAM tracking lands, register
// the fixture's text image with it instead and drop this.)
int dirty_ram_text_native_ok_ranges_from(const uint32_t* ranges, unsigned count, uint32_t pc) {
  if (!ranges || !count || g_fx_image.empty()) return 0;
  for (unsigned i = 0; i < count; ++i) {
    uint32_t start = ranges[2 * i], len = ranges[2 * i + 1];
    uint32_t from = pc > start && pc < start + len ? pc : start;
    uint32_t off = from - FX_CALLER;
    uint32_t n = start + len - from;
    if (off + n > g_fx_image.size()) return 0;
    if (std::memcmp(memory_get_ram_ptr() + (from & 0x1FFFFFu), g_fx_image.data() + off, n) != 0) return 0;
  }
  return 1;
}

// ---- translated functions ----------------------------------------------------------

enum : uint32_t { SP = 29, RA = 31, V0 = 2, A0 = 4, A1 = 5, A2 = 6 };
static inline uint32_t bit(uint32_t r) { return 1u << r; }

void func_80010000(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  if (uint32_t resume = cpu->pc) {
    cpu->pc = 0;
    switch (resume) {
      case 0x80010010u: goto L_80010010;
      case 0x80010018u: goto L_80010018;
      default: break;
    }
  }
  g_psx_last_fn_entry = 0x80010000u;
  psx_icache_fetch(cpu, 0x80010000u);
  psx_cyc_step(cpu, bit(SP));  // addiu sp, sp, -8
  cpu->gpr[SP] = cpu->gpr[SP] - 8;
  psx_cyc_step(cpu, bit(SP) | bit(RA));  // sw ra, 4(sp)
  g_debug_last_store_pc = 0x80010004u;
  cpu->write_word(cpu->gpr[SP] + 4, cpu->gpr[RA]);
  psx_cyc_step(cpu, bit(RA));  // jal leaf
  cpu->gpr[RA] = 0x80010010u;
  psx_cyc_step(cpu, bit(A0));  // addiu a0, zero, 5
  cpu->gpr[A0] = 5;
  psx_cyc_batch_flush();
  psx_check_interrupts_at(cpu, 0x80010028u);
  cpu->pc = 0x80010028u;
  goto exit;
L_80010010:
  psx_icache_fetch(cpu, 0x80010010u);
  psx_cyc_step(cpu, bit(RA));  // jal leaf
  cpu->gpr[RA] = 0x80010018u;
  psx_cyc_step(cpu, bit(A0) | bit(V0));  // move a0, v0
  cpu->gpr[A0] = cpu->gpr[V0];
  psx_cyc_batch_flush();
  psx_check_interrupts_at(cpu, 0x80010028u);
  cpu->pc = 0x80010028u;
  goto exit;
L_80010018:
  psx_icache_fetch(cpu, 0x80010018u);
  cpu->gpr[RA] = psx_cyc_load_word(cpu, cpu->gpr[SP] + 4, RA, bit(SP));  // lw ra, 4(sp)
  psx_cyc_step(cpu, bit(SP));  // addiu sp, sp, 8
  cpu->gpr[SP] = cpu->gpr[SP] + 8;
  psx_icache_fetch(cpu, 0x80010020u);
  psx_cyc_step(cpu, bit(RA));  // jr ra
  {
    uint32_t target = cpu->gpr[RA];
    psx_cyc_step(cpu, 0);  // nop
    psx_cyc_batch_flush();
    psx_check_interrupts_at(cpu, target);
    cpu->pc = target;
  }
exit:
  psx_cyc_bb_defer_end();
}

void func_80010028(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  g_psx_last_fn_entry = 0x80010028u;
  psx_icache_fetch(cpu, 0x80010028u);
  psx_cyc_step(cpu, bit(RA));  // jr ra
  uint32_t target = cpu->gpr[RA];
  psx_cyc_step(cpu, bit(V0) | bit(A0));  // addiu v0, a0, 1
  cpu->gpr[V0] = cpu->gpr[A0] + 1;
  psx_cyc_batch_flush();
  psx_check_interrupts_at(cpu, target);
  cpu->pc = target;
  psx_cyc_bb_defer_end();
}

void func_80010030(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  g_psx_last_fn_entry = 0x80010030u;
  psx_icache_fetch(cpu, 0x80010030u);
  psx_cyc_step(cpu, bit(SP) | bit(A0));  // move sp, a0
  cpu->gpr[SP] = cpu->gpr[A0];
  psx_cyc_step(cpu, bit(RA) | bit(A1));  // move ra, a1
  cpu->gpr[RA] = cpu->gpr[A1];
  psx_cyc_step(cpu, bit(A2));  // jr a2
  uint32_t target = cpu->gpr[A2];
  psx_cyc_step(cpu, 0);  // nop
  psx_cyc_batch_flush();
  psx_check_interrupts_at(cpu, target);
  cpu->pc = target;
  psx_cyc_bb_defer_end();
}

// ---- game tables ---------------------------------------------------------------------

static const PsxGameCodeRange k_ranges[] = {
    {FX_CALLER, 0x28},
    {FX_LEAF, 0x08},
    {FX_ESCAPE, 0x10},
};

static const PsxGameDispatchRecord k_records[] = {
    {FX_CALLER, 0, 0, 1, func_80010000},
    {FX_CALLER_L1, FX_CALLER_L1, 0, 1, func_80010000},
    {FX_CALLER_L2, FX_CALLER_L2, 0, 1, func_80010000},
    {FX_LEAF, 0, 1, 1, func_80010028},
    {FX_ESCAPE, 0, 2, 1, func_80010030},
};

// One slot per word from 0x10000 to 0x1003C.
static const uint16_t k_index[16] = {1, 0, 0, 0, 2, 0, 3, 0, 0, 0, 4, 0, 5, 0, 0, 0};

static const PsxGameTables k_tables = {
    k_index, 16, 0x10000, k_records, 5, k_ranges, 3, 0x10000, 0x10040,
};

// ---- machine -------------------------------------------------------------------------------

void FixtureMachine::SetUp() {
  // Survive-and-log: an address nothing can run is recorded and abandoned
  // instead of stopping the test program.
  g_psx_fail_fast_unknown_dispatch = 0;
  psx_ram_reset_size_request();
  ASSERT_EQ(memory_init(nullptr), 0);
  psx_machine_cpu_init(&cpu);
  psx_cycles_reset_for_boot();
  g_psx_icache_active = 0;
  g_psx_load_delay = 1;
  setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);  // unknown addresses are logged, not fatal
  fx_unknown_clear();
  g_psx_dispatch_depth = 0;
  g_psx_call_bail = 0;
  g_psx_bail_first = g_psx_bail_resolved = g_psx_bail_flattened = 0;
  ASSERT_EQ(psx_bios_activate(&psx_builtin_boot_backend), 1);

  std::string err;
  auto exe = Kelvane::PS1ExeParser::parse_file(std::string(KELVANE_GUEST_DIR) + "/dispatch_fixture.exe", err);
  ASSERT_TRUE(exe) << err;
  ASSERT_EQ(exe->header.load_address, FX_CALLER);
  std::memcpy(memory_get_ram_ptr() + (FX_CALLER & 0x1FFFFFu), exe->code.data(), exe->code.size());
  g_fx_image.assign(exe->code.begin(), exe->code.begin() + (FX_TEXT_END - FX_CALLER));
  ASSERT_EQ(psx_game_tables_register(&k_tables), 0);
  cpu.gpr[SP] = FX_STACK;
}

void FixtureMachine::TearDown() {
  psx_game_tables_register(nullptr);
  memory_set_sr_ptr(nullptr);
}
