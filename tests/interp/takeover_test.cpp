// Changed game text makes the interpreter take over: a function with
// translated code runs natively while its code matches the text image; once
// a store changes it, the same dispatch interprets the new code.
#include "runtime/core/interp_neighbours.h"
#include "tests/interp/interp_fixture.h"

using namespace mips;

static constexpr uint32_t kFn = 0x80020000u;
static const uint32_t kRanges[] = {kFn, 12};
static int g_native_runs = 0;

// This test's game tables: one translated function at kFn.
int psx_game_address_in_text(uint32_t pc) {
  uint32_t p = pc & 0x1FFFFFFFu;
  return p >= 0x10000u && p < 0xAC000u;
}
int psx_game_text_native_ok(uint32_t pc) { return pc == kFn && dirty_ram_text_native_ok_ranges(kRanges, 1); }
int psx_game_text_native_ok_full(uint32_t pc) { return psx_game_text_native_ok(pc); }
int psx_dispatch_game_compiled(CPUState* cpu, uint32_t pc) {
  if (!psx_game_text_native_ok(pc)) return 0;
  g_native_runs++;
  cpu->gpr[2] = 0x11;  // what the translated body computes
  cpu->pc = cpu->gpr[31];
  return 1;
}

namespace {

class Takeover : public InterpMachine {};

TEST_F(Takeover, ChangedTextIsInterpretedInsteadOfRunNatively) {
  const uint32_t code[] = {addiu(2, 0, 0x22), jr(31), nop};
  std::memcpy(memory_get_ram_ptr() + (kFn & 0x1FFFFFu), code, sizeof code);
  dirty_ram_register_text_image(kFn & 0x1FFFFFu, reinterpret_cast<const uint8_t*>(code), sizeof code);
  cpu.gpr[31] = 0x80030000u;

  ASSERT_EQ(dirty_ram_dispatch(&cpu, kFn, 0), 1);
  EXPECT_EQ(g_native_runs, 1);
  EXPECT_EQ(cpu.gpr[2], 0x11u);

  psx_write_word(kFn, addiu(2, 0, 0x33));  // the game patches its own code
  cpu.gpr[2] = 0;
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kFn, 0), 1);
  EXPECT_EQ(g_native_runs, 1);
  EXPECT_EQ(cpu.gpr[2], 0x33u);
  EXPECT_EQ(cpu.pc, 0x80030000u);

  // Blessing the new code makes it the reference: native again.
  const uint32_t patched = addiu(2, 0, 0x33);
  dirty_ram_text_bless(kFn, reinterpret_cast<const uint8_t*>(&patched), 4);
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kFn, 0), 1);
  EXPECT_EQ(g_native_runs, 2);
}

}  // namespace
