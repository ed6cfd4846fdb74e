// The race program's draw copy (guest/translations/draw_copy.cpp, offered
// by the game unit) against the program itself: the machine runs the
// frame's drawing routines through the interpreter, a context runs the draw
// copy from a snapshot taken before, and both leave the same ordering
// tables, packets and scratchpad. The copy is found only for the program it
// was made from.
#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/psx_exe_loader.h"
#include "runtime/core/psx_kernel.h"
#include "runtime/gte/psx_exec_ctx.h"
#include "tests/guest_devices/gpu_machine.h"
#include "tests/widescreen/guest_symbols.h"

namespace {

constexpr uint32_t kOtCurrent = 0x800acdcc, kHeapPointer = 0x1f800000;
constexpr uint32_t kRecord0 = 0x800adca0, kHeap0 = 0x800af310;

class RaceDrawCopy : public GpuGuestMachine {
 protected:
  std::map<std::string, uint32_t> sym;

  void SetUp() override {
    GpuGuestMachine::SetUp();
    char kerr[256] = "";
    ASSERT_EQ(psx_kernel_install(&cpu, PsxKernelConfig{}, kerr, sizeof kerr), 0) << kerr;
    const std::string path = std::string(KELVANE_GUEST_DIR) + "/race.exe";
    char err[256] = "";
    ASSERT_EQ(psx_exe_load_file(&cpu, path.c_str(), err, sizeof err), 0) << err;
    sym = guest_symbols("race");
    ASSERT_TRUE(sym.count("race_detail_init") && sym.count("race_car_pointers")) << "race.sym";
    cpu.cop0[PSX_COP0_SR] |= 0x40000000u;  // the GTE, as the program's start-up turns it on
  }
  void TearDown() override {
    psx_dctx_register_table(nullptr);
    psx_dctx_register_text(0, nullptr, 0);
    psx_ctx_clear_entry_hooks();
    GpuGuestMachine::TearDown();
  }
  void w32(uint32_t a, uint32_t v) { std::memcpy(ram(a), &v, 4); }
  uint8_t* ram(uint32_t a) {
    return (a & 0x1FFFFC00u) == 0x1F800000u ? memory_get_scratchpad_ptr() + (a & 0x3FF)
                                            : memory_get_ram_ptr() + (a & 0x1FFFFF);
  }
  // One function on the machine, through the interpreter, back at ra 0.
  void run(uint32_t fn, uint32_t a0 = 0, uint32_t a1 = 0) {
    cpu.gpr[4] = a0;
    cpu.gpr[5] = a1;
    cpu.gpr[29] = 0x801FFE00u;
    cpu.gpr[31] = 0;
    cpu.pc = fn;
    ASSERT_EQ(psx_interp_run_until(&cpu, 20000000), PSX_RUN_RETURNED) << std::hex << fn << " pc=" << cpu.pc;
  }
};

TEST_F(RaceDrawCopy, OnlyTheProgramItWasMadeFromGetsTheCopy) {
  const PsxDctxOffer* d = psx_dctx_offer_match();
  ASSERT_NE(d, nullptr) << "the game unit offers the race's draw copy";
  EXPECT_STREQ(d->table->name, "RACE.EXE");
  // One word of a drawing routine changed (the world's delay slot): no copy.
  uint32_t word;
  std::memcpy(&word, ram(0x8002e558), 4);
  w32(0x8002e558, 0x00000025);
  EXPECT_EQ(psx_dctx_offer_matches(d), 0);
  EXPECT_EQ(psx_dctx_offer_match(), nullptr);
  w32(0x8002e558, word);
  EXPECT_EQ(psx_dctx_offer_match(), d);
}

TEST_F(RaceDrawCopy, TheContextDrawsWhatTheProgramDraws) {
  const PsxDctxOffer* d = psx_dctx_offer_match();
  ASSERT_NE(d, nullptr);
  psx_dctx_register_text(d->text_lo, d->image, d->text_hi - d->text_lo);
  psx_dctx_register_table(d->table);
  ASSERT_EQ(psx_ctx_available(), 1);

  // The race's set-up: the cars on the course, the chase camera, the track's
  // tables (race_detail_init, run on the machine).
  const uint32_t cars = sym["race_car_pointers"];
  for (uint32_t i = 0; i < 8; ++i) {
    const uint32_t car = i == 0 ? 0x800ac0b0 : i == 1 ? 0x800ac3d0 : 0x80107348 + 0x320 * i;
    w32(cars + 4 * i, car);
    w32(car + 0x10, 6000 - 700 * i);
    w32(car + 0x14, uint32_t(-40 * int(i)));
    w32(car + 0x18, 300 * i);
    w32(car + 0x54, (1024 + 40 * i) & 4095);
  }
  w32(0x800ac754, 8);
  const int32_t cam[7] = {6000, -250, -900, 0, 100, 0, 0};
  for (int i = 0; i < 7; ++i) w32(0x1f800008 + 4 * i, uint32_t(cam[i]));
  run(sym["race_detail_init"]);
  w32(kOtCurrent, kRecord0);
  w32(kHeapPointer, kHeap0);

  PsxCtxSnapshot* snap = psx_ctx_snapshot_capture(&cpu, 0);
  ASSERT_NE(snap, nullptr);
  PsxCtx* ctx = psx_ctx_create();
  ASSERT_EQ(psx_ctx_begin(ctx, snap), 1);
  // The copy leaves the program's console output out; so does the machine
  // from here (the kernel's printf is not drawing).
  w32(sym["k_printf"], 0x03e00008);
  w32(sym["k_printf"] + 4, 0);

  // The frame's drawing routines that write only memory (the view set-up
  // and the ordering-table draw reach the GPU's ports): the clear, the
  // world, the HUD producers, the mirror, the reflection band, the labels
  // and a drawing function of the frame-rate sequences.
  struct Call {
    uint32_t fn, a0, a1;
  };
  const Call calls[] = {{0x80093418, kRecord0 + 0x70, 1408}, {0x8002e554, 0, 0}, {0x8003c4b4, 1, 0},
                        {0x8002bea4, 0, 0},                  {0x800212e0, 0, 0}, {0x80021ddc, 0, 0},
                        {0x80022048, kRecord0 + 0x70, 0},    {0x8006f00c, 0, 0}, {0x80074ad8, 0, 0},
                        {0x800374f8, 0, 0},                  {0x80039c04, 0, 0}, {0x8002258c, 0, 0}};
  for (const Call& c : calls) {
    SCOPED_TRACE(testing::Message() << std::hex << c.fn);
    const uint32_t args[2] = {c.a0, c.a1};
    psx_ctx_cpu(ctx)->gpr[29] = 0x801FFE00u;
    uint32_t value = 0;
    const char* message = nullptr;
    ASSERT_EQ(psx_ctx_call(ctx, c.fn, args, 2, 0, nullptr), PSX_CTX_OK)
        << psx_ctx_status_name(psx_ctx_status(ctx, &value, &message)) << " " << std::hex << value << " "
        << (message ? message : "");
    run(c.fn, c.a0, c.a1);
    uint32_t main_heap;
    std::memcpy(&main_heap, ram(kHeapPointer), 4);
    EXPECT_EQ(psx_ctx_read32(ctx, kHeapPointer), main_heap) << "the heap after the call";

  }
  EXPECT_GT(psx_ctx_stats(ctx)->dispatches, 30u);

  // The buffer's record, its two tables and its packet heap; the world's
  // draw list and the scratchpad.
  int differ = 0;
  const uint32_t heap_end = psx_ctx_read32(ctx, kHeapPointer);
  EXPECT_GT(heap_end, kHeap0 + 64) << "the routines linked packets in";
  EXPECT_EQ(heap_end, *reinterpret_cast<uint32_t*>(ram(kHeapPointer)));
  for (uint32_t a = kRecord0; a < heap_end && differ < 8; a += 4) {
    uint32_t main_word;
    std::memcpy(&main_word, ram(a), 4);
    if (psx_ctx_read32(ctx, a) != main_word) {
      ++differ;
      ADD_FAILURE() << "word " << std::hex << a << ": copy " << psx_ctx_read32(ctx, a) << " program " << main_word;
    }
  }
  for (uint32_t a = 0x8010e3c0; a < 0x8010e3c0 + 4 * 16; a += 4) {
    uint32_t main_word;
    std::memcpy(&main_word, ram(a), 4);
    EXPECT_EQ(psx_ctx_read32(ctx, a), main_word) << std::hex << a;
  }
  EXPECT_EQ(std::memcmp(ctx->scratchpad, memory_get_scratchpad_ptr(), 1024), 0);
  psx_ctx_destroy(ctx);
  psx_ctx_snapshot_release(snap);
}

}  // namespace
