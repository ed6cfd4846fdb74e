// Render transactions on the machine's own memory and devices, with a
// renderer table of the test's (it records begins and ends and answers the
// statuses asked for): whatever a callback does to the guest is gone
// afterwards; a callback that runs away is stopped by the watchdog, one
// that reads an uncheckpointed device at the read; eight such faults switch
// passes off. Plus the plugin interface's pure rules: view records, the
// rate option, the queued presenter's backoff and the planner's arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/enhance/render_pass.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interp_blocks.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/render_pass_store.h"
#include "runtime/gpu/gpu_replay.h"
#include "runtime/input/sio.h"

uint32_t interrupts_get_cycles_since_vblank();
void psx_netplay_test_override(int (*active_fn)(), int (*host_fn)());

namespace {

struct FakeRenderer {
  uint32_t pass_status = 0, local_status = 0;
  int begins = 0, ends = 0;
  int last_reuse = -1, last_open = -1;
  uint32_t last_alpha = 0;
  int last_ok = -1;
  uint64_t leaks = 0;
  int plans = 0;
  int async_reserves = 0, async_begins = 0, async_ends = 0, async_last_ok = -1, async_begin_ok = 1;
  uint32_t async_end_status = 0;  // the pass status the renderer sees at the end
};
FakeRenderer g_fake;

const RenderPassGlOps k_fake_ops = {
    [] { return g_fake.pass_status; },
    [] { return g_fake.local_status; },
    [](uint32_t, uint32_t, uint32_t* phases, uint32_t, uint32_t* wanted) -> uint32_t {
      ++g_fake.plans;
      phases[0] = 32768;
      *wanted = 1;
      return 1;
    },
    [](int, int, int, int, int open, int, int reuse) {
      ++g_fake.begins;
      g_fake.last_open = open;
      g_fake.last_reuse = reuse;
      return 1;
    },
    [](uint32_t alpha, int ok) {
      ++g_fake.ends;
      g_fake.last_alpha = alpha;
      g_fake.last_ok = ok;
      return 1;
    },
    [](int, int, int, int) { return 1; },
    [](int commit) { return commit; },
    [] { return g_fake.leaks; },
    [] { return 1; },
    [](uint64_t) {},
    [] {},
    [] { return 0; },
    [](int) { return 1; },
    [](RenderPassGlDiag* d) { std::memset(d, 0, sizeof(*d)); },
    [](uint32_t, uint64_t, uint64_t, int, int, int, int, RenderPassAsyncEntry* e, int capacity) {
      ++g_fake.async_reserves;
      const int n = capacity < 3 ? capacity : 3;
      for (int i = 0; i < n; ++i) e[i] = RenderPassAsyncEntry{{1, 1, uint64_t(i), 0, 0, 0}, 0, 0, 16, 16, 2};
      return n;
    },
    [](const RenderPassAsyncEntry*) {
      ++g_fake.async_begins;
      return g_fake.async_begin_ok;
    },
    [](const RenderPassAsyncEntry*, int ok) {
      ++g_fake.async_ends;
      g_fake.async_last_ok = ok;
      g_fake.async_end_status = g_psx_render_pass_active;
      return ok;
    },
};

class RenderPass : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(memory_init(nullptr), 0);
    psx_io_install();
    psx_machine_cpu_init(&cpu_);
    g_fake = FakeRenderer{};
    render_pass_set_gl_ops(&k_fake_ops);
    render_pass_reset_session();
    for (uint32_t i = 0; i < 64; ++i) cpu_.write_word(0x80010000u + 4 * i, 0x1000u + i);
    cpu_.gpr[8] = 0x1234;
  }
  void TearDown() override { render_pass_set_gl_ops(nullptr); }

  std::vector<uint8_t> ram() const {
    const uint8_t* p = memory_get_ram_ptr();
    return std::vector<uint8_t>(p, p + memory_get_ram_bytes());
  }
  std::vector<uint8_t> scratch() const {
    const uint8_t* p = memory_get_scratchpad_ptr();
    return std::vector<uint8_t>(p, p + 1024);
  }
  int pass(PsxRenderPassCallback cb, uint32_t alpha = 32768) {
    const PSXModRenderPass req = {16, alpha, 0, 0, 320, 240};
    return render_transaction(&cpu_, &req, cb, this, RENDER_MODE_PASS);
  }
  PsxRenderPassStats stats() const {
    PsxRenderPassStats s;
    render_pass_get_stats(&s);
    return s;
  }

 public:
  CPUState cpu_;
};

// Everything a callback changes in the guest goes: RAM, scratchpad, the
// CPU record, the interrupt mask, guest time.
TEST_F(RenderPass, ACallbackLeavesNothingOfTheGuestBehind) {
  const std::vector<uint8_t> ram0 = ram(), scratch0 = scratch();
  const CPUState cpu0 = cpu_;
  const uint64_t cycle0 = psx_get_cycle_count();
  const uint32_t mask0 = cpu_.read_word(0x1F801074u);
  auto scribble = [](CPUState* cpu, void*, uint32_t alpha) {
    EXPECT_EQ(alpha, 32768u);
    for (uint32_t i = 0; i < 256; ++i) cpu->write_word(0x80010000u + 4 * i, 0xDEAD0000u + i);
    cpu->write_byte(0x1F800010u, 0x5A);
    cpu->write_word(0x1F801074u, 0x7FF);  // the interrupt mask: a pass may write it
    cpu->gpr[8] = 0xFFFF;
    cpu->hi = 77;
    psx_advance_cycles_slow(5000);
    return 1;
  };
  EXPECT_EQ(pass(scribble), 1);
  EXPECT_EQ(g_fake.ends, 1);
  EXPECT_EQ(g_fake.last_alpha, 32768u);
  EXPECT_EQ(g_fake.last_ok, 1);
  EXPECT_TRUE(ram() == ram0);
  EXPECT_TRUE(scratch() == scratch0);
  EXPECT_EQ(std::memcmp(&cpu_, &cpu0, sizeof(CPUState)), 0);
  EXPECT_EQ(cpu_.read_word(0x1F801074u), mask0);
  EXPECT_EQ(psx_get_cycle_count(), cycle0);
  const PsxRenderPassStats s = stats();
  EXPECT_EQ(s.passes, 1u);
  EXPECT_GE(s.guest_cycles_last, 5000u);
  EXPECT_EQ(s.last_failure.reason, nullptr);
}

// The checkpoint keeps its RAM copy between passes and copies only the
// pages written since: what the game wrote between two passes (by a store
// or through the RAM pointer with its note) is what the second pass puts
// back, and the state digests still see every page the passes touched.
TEST_F(RenderPass, ALaterPassRestoresWhatTheGameWroteSinceTheLastOne) {
  auto scribble = [](CPUState* cpu, void*, uint32_t) {
    for (uint32_t a : {0x80010000u, 0x80150000u, 0x80160000u, 0x801F0000u}) cpu->write_word(a, 0xDEADBEEFu);
    return 1;
  };
  EXPECT_EQ(pass(scribble), 1);
  const uint64_t copied_first = stats().checkpoint_ram_bytes;
  EXPECT_EQ(copied_first, memory_get_ram_bytes()) << "the first save copies all of RAM";

  uint64_t digests[PSX_RAM_WRITTEN_WORDS] = {};
  memory_ram_written_take(PSX_RAM_WRITTEN_DIGESTS, digests);
  cpu_.write_word(0x80150000u, 0x11111111u);
  const uint32_t v = 0x22222222u;
  std::memcpy(memory_get_ram_ptr() + 0x160000u, &v, 4);
  memory_note_ram_written(0x160000u, 4);
  const std::vector<uint8_t> ram1 = ram();
  EXPECT_EQ(pass(scribble), 1);
  EXPECT_TRUE(ram() == ram1);
  EXPECT_EQ(cpu_.read_word(0x80150000u), 0x11111111u);
  EXPECT_EQ(cpu_.read_word(0x80160000u), 0x22222222u);
  EXPECT_EQ(stats().checkpoint_ram_bytes - copied_first, 2u * 4096) << "the second save copies the two pages";

  std::memset(digests, 0, sizeof digests);
  memory_ram_written_take(PSX_RAM_WRITTEN_DIGESTS, digests);
  for (uint32_t off : {0x10000u, 0x150000u, 0x160000u, 0x1F0000u})
    EXPECT_TRUE(digests[off >> 18] >> ((off >> 12) & 63u) & 1u) << std::hex << off;
  EXPECT_FALSE(digests[0x100000u >> 18] >> ((0x100000u >> 12) & 63u) & 1u) << "an untouched page";
}

// A callback that never returns is stopped after the watchdog's budget of
// guest cycles; the guest's raw state is byte for byte what it was.
TEST_F(RenderPass, TheWatchdogStopsALoopingCallback) {
  const std::vector<uint8_t> ram0 = ram();
  const CPUState cpu0 = cpu_;
  const uint64_t cycle0 = psx_get_cycle_count();
  auto forever = [](CPUState* cpu, void*, uint32_t) {
    for (uint32_t i = 0;; ++i) {
      cpu->write_word(0x80010000u + 4 * (i & 63), i);
      psx_advance_cycles_slow(1000);
    }
    return 1;
  };
  EXPECT_EQ(pass(forever), 0);
  const PsxRenderPassStats s = stats();
  EXPECT_EQ(s.watchdog, 1u);
  EXPECT_EQ(s.aborted, 1u);
  EXPECT_GE(s.guest_cycles_last, render_pass_watchdog_budget());
  EXPECT_LT(s.guest_cycles_last, render_pass_watchdog_budget() + 40000);
  EXPECT_EQ(g_fake.last_ok, 0);
  EXPECT_TRUE(ram() == ram0);
  EXPECT_EQ(std::memcmp(&cpu_, &cpu0, sizeof(CPUState)), 0);
  EXPECT_EQ(psx_get_cycle_count(), cycle0);
  EXPECT_FALSE(g_psx_guest_time_frozen);
  EXPECT_FALSE(g_psx_render_pass_active);
}

// A read of the CD-ROM's data port would take a byte from the drive: it is
// refused at the read and the pass is abandoned there.
TEST_F(RenderPass, ACdDataPortReadAbortsThePassAtTheRead) {
  auto reads_cd = [](CPUState* cpu, void* self, uint32_t) {
    cpu->write_word(0x80010000u, 1);
    (void)cpu->read_byte(0x1F801802u);
    static_cast<RenderPass*>(self)->cpu_.gpr[9] = 99;  // never reached
    return 1;
  };
  const std::vector<uint8_t> ram0 = ram();
  EXPECT_EQ(pass(reads_cd), 0);
  EXPECT_NE(cpu_.gpr[9], 99u);
  EXPECT_TRUE(ram() == ram0);
  const PsxRenderPassStats s = stats();
  EXPECT_EQ(s.device_reads, 1u);
  EXPECT_EQ(s.last_device_read, 0x1F801802u);
  EXPECT_EQ(s.last_device_read_width, 1u);
  ASSERT_NE(s.last_failure.reason, nullptr);
  EXPECT_STREQ(s.last_failure.reason, "device_read");
  // Outside a pass the same read is the guest's to make.
  EXPECT_EQ(render_pass_mmio_read_allowed(0x1F801802u, 1), 1);
}

// Eight faults of any kind (here device reads and a leak) switch passes off
// for the session; the next session starts with them on.
TEST_F(RenderPass, TheEighthFaultDisablesPassesForTheSession) {
  auto reads_spu = [](CPUState* cpu, void*, uint32_t) {
    (void)cpu->read_half(0x1F801DAEu);
    return 1;
  };
  auto leaks = [](CPUState*, void*, uint32_t) {
    ++g_fake.leaks;
    return 1;
  };
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(pass(reads_spu), 0);
    EXPECT_EQ(transaction_status(TRANSACTION_PASS), PSX_RENDER_PASS_AVAILABLE) << i;
  }
  EXPECT_EQ(pass(leaks), 0);
  EXPECT_EQ(transaction_status(TRANSACTION_PASS), PSX_RENDER_PASS_DISABLED);
  const PsxRenderPassStats s = stats();
  EXPECT_EQ(s.device_reads, 7u);
  EXPECT_EQ(s.vram_leaks, 1u);
  EXPECT_EQ(s.disabled, 1u);
  const int begins = g_fake.begins;
  EXPECT_EQ(pass(leaks), 0);
  EXPECT_EQ(g_fake.begins, begins) << "a disabled session begins nothing";
  EXPECT_STREQ(stats().last_failure.reason, "status");
  render_pass_reset_session();
  EXPECT_EQ(transaction_status(TRANSACTION_PASS), PSX_RENDER_PASS_AVAILABLE);
}

// The renderer may keep its backup only when nothing ran between two passes
// of one plan: the first pass of a plan opens a generation (reuse 0), the
// next asks for reuse, a guest store or a new plan in between does not.
TEST_F(RenderPass, BackupReuseFollowsTheRestoredMarker) {
  auto draws = [](CPUState*, void*, uint32_t) { return 1; };
  render_pass_plan_opened(2);
  ASSERT_EQ(pass(draws), 1);
  EXPECT_EQ(g_fake.last_open, 1);
  EXPECT_EQ(g_fake.last_reuse, 0);
  ASSERT_EQ(pass(draws, 49152), 1);
  EXPECT_EQ(g_fake.last_open, 0);
  EXPECT_EQ(g_fake.last_reuse, 1);
  cpu_.write_word(0x80010000u, 5);  // the guest stored
  ASSERT_EQ(pass(draws), 1);
  EXPECT_EQ(g_fake.last_reuse, 0);
  ASSERT_EQ(pass(draws), 1);
  EXPECT_EQ(g_fake.last_reuse, 1);
  render_pass_plan_opened(2);
  ASSERT_EQ(pass(draws), 1);
  EXPECT_EQ(g_fake.last_reuse, 0);
}

TEST_F(RenderPass, BadRequestsAreRefusedWithTheirReasonAndTouchNothing) {
  auto draws = [](CPUState*, void*, uint32_t) { return 1; };
  struct Case {
    const char* what;
    PSXModRenderPass req;
    int mode;
    const char* reason;
  } cases[] = {
      {"alpha 0", {16, 0, 0, 0, 320, 240}, RENDER_MODE_PASS, "arguments"},
      {"alpha 65536", {16, 65536, 0, 0, 320, 240}, RENDER_MODE_PASS, "arguments"},
      {"short size word", {15, 100, 0, 0, 320, 240}, RENDER_MODE_PASS, "arguments"},
      {"empty rect", {16, 100, 0, 0, 0, 240}, RENDER_MODE_PASS, "arguments"},
      // A local view has no position: alpha 0 passes the argument check
      // (and meets the status: no match runs).
      {"local view alpha 0", {16, 0, 0, 0, 320, 240}, RENDER_MODE_LOCAL_VIEW, "status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(render_transaction(&cpu_, &c.req, draws, nullptr, c.mode), 0);
    ASSERT_NE(stats().last_failure.reason, nullptr);
    EXPECT_STREQ(stats().last_failure.reason, c.reason);
  }
  const PSXModRenderPass ok = {16, 100, 0, 0, 320, 240};
  EXPECT_EQ(render_transaction(&cpu_, &ok, nullptr, nullptr, RENDER_MODE_PASS), 0);
  EXPECT_EQ(g_fake.begins, 0);
  EXPECT_EQ(stats().argument_refused, 5u);
  // The local view's rectangle must lie inside VRAM: x + w 1024 passes to
  // the status, 1025 is an argument error.
  const PSXModRenderPass edge = {16, 0, 704, 0, 320, 240}, over = {16, 0, 705, 0, 320, 240};
  EXPECT_EQ(psx_mod_render_local_view(&cpu_, &edge, draws, nullptr), 0);
  EXPECT_STREQ(stats().last_failure.reason, "status");
  EXPECT_EQ(psx_mod_render_local_view(&cpu_, &over, draws, nullptr), 0);
  EXPECT_STREQ(stats().last_failure.reason, "arguments");
  EXPECT_EQ(stats().local_attempts, 2u);
}

TEST_F(RenderPass, StatusComesFromTheRendererAndTheGuestsNesting) {
  g_fake.pass_status = PSX_RENDER_PASS_REFUSED;
  EXPECT_EQ(psx_mod_render_pass_status(), PSX_RENDER_PASS_REFUSED);
  g_fake.pass_status = 0;
  EXPECT_EQ(psx_mod_render_pass_status(), PSX_RENDER_PASS_AVAILABLE);
  // Inside a pass another one is nested: unsafe.
  auto nests = [](CPUState* cpu, void*, uint32_t) {
    EXPECT_EQ(psx_mod_render_pass_status(), PSX_RENDER_PASS_UNSAFE);
    const PSXModRenderPass inner = {16, 100, 0, 0, 16, 16};
    EXPECT_EQ(render_transaction(cpu, &inner, [](CPUState*, void*, uint32_t) { return 1; }, nullptr,
                                 RENDER_MODE_PASS),
              0);
    return 1;
  };
  EXPECT_EQ(pass(nests), 1);
  // No renderer at all: not capable.
  render_pass_set_gl_ops(nullptr);
  EXPECT_EQ(psx_mod_render_pass_status(), PSX_RENDER_PASS_NOT_CAPABLE);
  // Local views need a match.
  EXPECT_EQ(psx_mod_render_local_view_status(), PSX_RENDER_PASS_BUSY);
}

// In a match (faked here): plain passes need the plugin's permission and
// then run in the local-view scope; local views run, count and leave the
// backup to be taken anew.
TEST_F(RenderPass, InAMatchPassesNeedPermissionAndLocalViewsRunInTheirScope) {
  psx_netplay_test_override([] { return 1; }, [] { return 1; });
  auto in_scope = [](CPUState*, void*, uint32_t) { return psx_mod_local_view_scope(); };
  EXPECT_EQ(psx_mod_render_pass_status(), PSX_RENDER_PASS_BUSY);
  EXPECT_EQ(pass(in_scope), 0);
  EXPECT_EQ(psx_mod_set_render_pass_netplay(1), 1);
  EXPECT_EQ(psx_mod_render_pass_status(), PSX_RENDER_PASS_AVAILABLE);
  EXPECT_EQ(pass(in_scope), 1) << "a plain pass in a match runs in the local-view scope";
  EXPECT_EQ(psx_mod_render_local_view_status(), PSX_RENDER_PASS_AVAILABLE);
  const std::vector<uint8_t> ram0 = ram();
  auto view = [](CPUState* cpu, void*, uint32_t alpha) {
    EXPECT_EQ(alpha, 0u);
    cpu->write_word(0x80010000u, 0xABCD);
    return psx_mod_local_view_scope();
  };
  const PSXModRenderPass req = {16, 0, 0, 0, 320, 240};
  EXPECT_EQ(psx_mod_render_local_view(&cpu_, &req, view, nullptr), 1);
  EXPECT_EQ(psx_mod_local_view_scope(), 0) << "the scope ends with the view";
  EXPECT_TRUE(ram() == ram0);
  EXPECT_EQ(stats().local_views, 1u);
  // A committed view changed the picture: the next pass backs up anew,
  // and the one after it may reuse that backup.
  EXPECT_EQ(pass([](CPUState*, void*, uint32_t) { return 1; }), 1);
  EXPECT_EQ(g_fake.last_reuse, 0);
  EXPECT_EQ(pass([](CPUState*, void*, uint32_t) { return 1; }), 1);
  EXPECT_EQ(g_fake.last_reuse, 1);
  render_pass_reset_session();
  EXPECT_EQ(psx_mod_render_pass_status(), PSX_RENDER_PASS_BUSY) << "a new session takes the permission back";
  psx_netplay_test_override(nullptr, nullptr);
  EXPECT_EQ(psx_mod_render_local_view_status(), PSX_RENDER_PASS_BUSY);
}

TEST_F(RenderPass, PlanningChecksItsArgumentsBeforeAskingTheRenderer) {
  uint32_t phases[16];
  struct Case {
    uint32_t span, offset, capacity;
    uint32_t* out;
  } refused[] = {{0, 0, 16, phases}, {9, 0, 16, phases}, {2, 9, 16, phases}, {2, 0, 0, phases}, {2, 0, 16, nullptr}};
  for (const Case& c : refused) EXPECT_EQ(psx_mod_render_pass_plan(c.span, c.offset, c.out, c.capacity), 0u);
  EXPECT_EQ(g_fake.plans, 0);
  EXPECT_EQ(stats().plans, 0u);
  EXPECT_EQ(psx_mod_render_pass_plan(2, 0, phases, 16), 1u);
  EXPECT_EQ(phases[0], 32768u);
  EXPECT_EQ(stats().plans, 1u);
  EXPECT_EQ(stats().planned, 1u);
  // The whole-frame call runs each planned phase.
  auto draws = [](CPUState*, void*, uint32_t alpha) { return alpha == 32768 ? 1 : 0; };
  const PSXModRenderPassFrame frame = {20, 2, 0, 0, 0, 320, 240};
  EXPECT_EQ(psx_mod_render_pass_frame(&cpu_, &frame, draws, nullptr), 1);
  const PSXModRenderPassFrame short_frame = {19, 2, 0, 0, 0, 320, 240};
  EXPECT_EQ(psx_mod_render_pass_frame(&cpu_, &short_frame, draws, nullptr), 0);
}

// With PSX_RENDER_PASS_VERIFY on (the second run of this program): a
// callback that leaves a host nesting level unbalanced is reported and
// counted, and a plain pass keeps its image; one that changes guest state
// the checkpoint does not hold (a pad port written from the host side) fails
// its verification, which counts as a fault toward switching passes off.
TEST_F(RenderPass, VerificationReportsNestingAndStateItCouldNotRestore) {
  if (!render_pass_verification_enabled()) GTEST_SKIP() << "run with PSX_RENDER_PASS_VERIFY=1";
  auto unbalanced = [](CPUState*, void*, uint32_t) {
    ++g_host_store_depth;
    return 1;
  };
  EXPECT_EQ(pass(unbalanced), 1) << "a plain pass keeps its result";
  EXPECT_EQ(g_host_store_depth, 0) << "the restore put the depth back";
  PsxRenderPassStats s = stats();
  EXPECT_EQ(s.verify_mismatch, 1u);
  EXPECT_EQ(s.verify_checks, 1u);
  auto leaves_a_trace = [](CPUState*, void*, uint32_t) {
    sio_write(0x1F80104Au, 0x0040);  // resets the port: outside what the checkpoint holds
    return 1;
  };
  const uint32_t ctrl0 = sio_read(0x1F80104Au);
  sio_write(0x1F80104Au, 0x0003);
  EXPECT_EQ(pass(leaves_a_trace), 0);
  s = stats();
  EXPECT_EQ(s.verify_mismatch, 2u);
  EXPECT_EQ(s.aborted, 1u) << "the mismatch is a fault";
  EXPECT_EQ(s.passes, 1u);
  sio_write(0x1F80104Au, ctrl0);
}

// Guest code interpreted inside a pass, as a plugin's drawing is: the
// interpreter's blocks run it (frozen guest time does not keep them out),
// and it leaves exactly what the instruction executor leaves for the same
// code in the same pass, stores routed to the pass (a dropped sound
// register among them) and all of it put back afterwards.
namespace pass_code {

constexpr uint32_t kRoutine = 0x80100000u, kBuffer = 0x80120000u;

uint32_t r(uint32_t f, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
  return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | f;
}
uint32_t i(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) { return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu); }
uint32_t lui(uint32_t rt, uint32_t v) { return i(0x0F, 0, rt, v); }
uint32_t ori(uint32_t rt, uint32_t rs, uint32_t v) { return i(0x0D, rs, rt, v); }
uint32_t addiu(uint32_t rt, uint32_t rs, int32_t v) { return i(0x09, rs, rt, uint32_t(v)); }
uint32_t bne(uint32_t rs, uint32_t rt, int32_t words) { return i(0x05, rs, rt, uint32_t(words)); }
constexpr uint32_t kBreak = 0x0D, kNop = 0;

// 200 passes over a buffer in RAM and the scratchpad, each with a store to
// the sound unit's main volume; r1..r3 carry the sums.
std::vector<uint32_t> drawing() {
  return {lui(16, kBuffer >> 16), lui(17, 0x1F80), lui(20, 0x1F80), ori(20, 20, 0x1D80), addiu(18, 0, 200),
          r(0x21, 1, 18, 1),            // loop: addu r1, r1, r18
          r(0x00, 0, 1, 2, 3),          // sll r2, r1, 3
          r(0x26, 2, 18, 3),            // xor r3, r2, r18
          i(0x2B, 16, 3, 0),            // sw r3, 0(r16)
          i(0x29, 17, 1, 6),            // sh r1, 6(r17)
          i(0x28, 16, 2, 9),            // sb r2, 9(r16)
          i(0x23, 16, 4, 0),            // lw r4, 0(r16)
          i(0x29, 20, 4, 0),            // sh r4, 0(r20): dropped
          addiu(16, 16, 16), addiu(18, 18, -1), bne(18, 0, -11), kNop, kBreak};
}
// Passes that never end, and passes that end at a read of the CD-ROM's
// data port.
std::vector<uint32_t> endless() {
  return {lui(16, kBuffer >> 16), addiu(1, 1, 1), i(0x2B, 16, 1, 0), i(0x04, 0, 0, uint32_t(-3)), kNop, kBreak};
}
std::vector<uint32_t> reads_cd() {
  return {lui(16, kBuffer >> 16), lui(21, 0x1F80), ori(21, 21, 0x1000), addiu(18, 0, 300),
          addiu(1, 1, 1), i(0x2B, 16, 1, 0), addiu(18, 18, -1), bne(18, 0, -4), kNop,
          i(0x20, 21, 2, 0x802),  // lb r2, 0x802(r21)
          kBreak};
}

struct Seen {
  PsxInterpRunEnd end;
  uint32_t gpr[32];
  uint64_t cycles, dropped_spu;
  std::vector<uint8_t> buffer, scratch;
};
Seen g_seen;

int run_routine(CPUState* cpu, void*, uint32_t) {
  const uint64_t cycle0 = psx_get_cycle_count(), spu0 = g_render_pass_dropped_writes[0];
  cpu->pc = kRoutine;
  g_seen.end = psx_interp_run_until(cpu, 100000000);
  std::memcpy(g_seen.gpr, cpu->gpr, sizeof g_seen.gpr);
  g_seen.cycles = psx_get_cycle_count() - cycle0;
  g_seen.dropped_spu = g_render_pass_dropped_writes[0] - spu0;
  const uint8_t* ram = memory_get_ram_ptr() + (kBuffer & 0x1FFFFFu);
  g_seen.buffer.assign(ram, ram + 200 * 16);
  g_seen.scratch.assign(memory_get_scratchpad_ptr(), memory_get_scratchpad_ptr() + 1024);
  return 1;
}

}  // namespace pass_code

class RenderPassInterpreted : public RenderPass {
 protected:
  void SetUp() override {
    RenderPass::SetUp();
    psx_cycles_reset_for_boot();
    ASSERT_EQ(psx_bios_activate(&psx_builtin_boot_backend), 1);
    g_text_image_lo = 0x10000u;
    g_overlay_region_floor = 0x98000u;
    dirty_ram_span_set(0, 0);
    cpu_.gpr[29] = 0x801FFF00u;
  }
  void TearDown() override {
    g_interp_blocks_enabled = -1;
    RenderPass::TearDown();
  }
  void load(const std::vector<uint32_t>& code) {
    for (size_t k = 0; k < code.size(); ++k) psx_host_write_word(pass_code::kRoutine + 4 * uint32_t(k), code[k]);
  }
  // The pass with the block engine on or off; the block runs it made.
  uint64_t pass_with_blocks(int on, int* ok) {
    g_interp_blocks_enabled = on;
    interp_blocks_flush();
    InterpBlockStats before, after;
    interp_blocks_stats(&before);
    *ok = pass(pass_code::run_routine);
    interp_blocks_stats(&after);
    return after.runs - before.runs;
  }
};

TEST_F(RenderPassInterpreted, BlocksDrawInAPassAsTheExecutorDoes) {
  using pass_code::g_seen;
  load(pass_code::drawing());
  const std::vector<uint8_t> ram0 = ram(), scratch0 = scratch();
  const CPUState cpu0 = cpu_;
  int ok = 0;
  EXPECT_EQ(pass_with_blocks(0, &ok), 0u);
  ASSERT_EQ(ok, 1);
  const pass_code::Seen executor = g_seen;
  ASSERT_EQ(executor.end, PSX_RUN_BREAK);
  EXPECT_EQ(executor.dropped_spu, 200u);
  EXPECT_GT(pass_with_blocks(1, &ok), 20u) << "the blocks never ran in the pass";
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(g_seen.end, PSX_RUN_BREAK);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(g_seen.gpr[k], executor.gpr[k]) << "r" << k;
  EXPECT_EQ(g_seen.cycles, executor.cycles) << "guest time";
  EXPECT_EQ(g_seen.dropped_spu, executor.dropped_spu);
  EXPECT_TRUE(g_seen.buffer == executor.buffer);
  EXPECT_TRUE(g_seen.scratch == executor.scratch);
  EXPECT_TRUE(ram() == ram0);
  EXPECT_TRUE(scratch() == scratch0);
  EXPECT_EQ(std::memcmp(&cpu_, &cpu0, sizeof(CPUState)), 0);
  EXPECT_EQ(stats().passes, 2u);
}

// The exits from a pass hold for code the blocks run: the watchdog stops
// an endless loop, a read of an uncheckpointed device stops the pass at
// the read; the guest is as it was either way.
TEST_F(RenderPassInterpreted, BlockRunCodeIsStoppedByTheWatchdogAndAtARefusedRead) {
  const struct {
    const char* what;
    std::vector<uint32_t> code;
    uint64_t watchdog, device_reads;
  } cases[] = {
      {"endless loop", pass_code::endless(), 1, 0},
      {"CD-ROM data port", pass_code::reads_cd(), 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    render_pass_reset_session();
    load(c.code);
    const std::vector<uint8_t> ram0 = ram();
    const CPUState cpu0 = cpu_;
    const uint64_t cycle0 = psx_get_cycle_count();
    int ok = 1;
    EXPECT_GT(pass_with_blocks(1, &ok), 0u);
    EXPECT_EQ(ok, 0);
    const PsxRenderPassStats s = stats();
    EXPECT_EQ(s.watchdog, c.watchdog);
    EXPECT_EQ(s.device_reads, c.device_reads);
    if (c.device_reads) EXPECT_EQ(s.last_device_read, 0x1F801802u);
    if (c.watchdog) EXPECT_GE(s.guest_cycles_last, render_pass_watchdog_budget());
    EXPECT_TRUE(ram() == ram0);
    EXPECT_EQ(std::memcmp(&cpu_, &cpu0, sizeof(CPUState)), 0);
    EXPECT_EQ(psx_get_cycle_count(), cycle0);
    EXPECT_FALSE(g_psx_guest_time_frozen);
    EXPECT_FALSE(g_psx_render_pass_active);
  }
}

TEST(RenderPassRules, WatchdogSwitch) {
  const struct {
    const char* text;
    uint64_t budget;
  } cases[] = {{nullptr, 8000000}, {"", 8000000},        {"999", 8000000},     {"1000", 1000},
               {"7999999", 7999999}, {"8000000", 8000000}, {"12abc", 8000000}, {"-5", 8000000}};
  for (const auto& c : cases) EXPECT_EQ(render_pass_watchdog_parse(c.text), c.budget) << (c.text ? c.text : "null");
}

TEST(RenderPassRules, RenderViewsAreCheckedWholeNeverClamped) {
  PSXModRenderView v;
  std::memset(&v, 0, sizeof v);
  v.size = 176;
  v.rotation[0] = v.rotation[4] = v.rotation[8] = 4096;
  EXPECT_EQ(render_pass_view_valid(&v), 1);
  PSXModRenderView bad = v;
  bad.rotation[3] = 4097;
  EXPECT_EQ(render_pass_view_valid(&bad), 0);
  bad = v;
  bad.size = 175;
  EXPECT_EQ(render_pass_view_valid(&bad), 0);
  bad = v;
  bad.translation[1] = -65537;
  EXPECT_EQ(render_pass_view_valid(&bad), 0);
  bad = v;
  bad.projection_override = 1;
  EXPECT_EQ(render_pass_view_valid(&bad), 0);
  bad.projection_w = bad.projection_h = 320;
  EXPECT_EQ(render_pass_view_valid(&bad), 1);
  PSXModRenderView cam = v;
  cam.camera_kind = 1;
  cam.basis[0] = cam.basis[4] = cam.basis[8] = 1.001;
  EXPECT_EQ(render_pass_view_valid(&cam), 1);
  cam.basis[4] = 1.002;
  EXPECT_EQ(render_pass_view_valid(&cam), 0);
  cam.basis[4] = 1.0;
  cam.position[2] = 1.0 / 0.0;
  EXPECT_EQ(render_pass_view_valid(&cam), 0);
  // Outside a pass no view is taken.
  EXPECT_EQ(psx_mod_render_view(&v), 0);
  EXPECT_EQ(psx_mod_render_view_offset(1, 2, 3), 0);
}

TEST(RenderPassRules, RateOptionText) {
  const struct {
    const char* text;
    int rate;
  } cases[] = {{"display", 0}, {"60fps", 0}, {"72", 72}, {"30", 30}, {"", 0}, {nullptr, 0}, {"120 ", 0}};
  for (const auto& c : cases) EXPECT_EQ(render_pass_rate_from_option(c.text), c.rate) << (c.text ? c.text : "null");
}

// The queued presenter rests after three judged plans in a row without
// slack: 15 plans, then 30, 60, ... up to 480; 600 good plans in a row bring
// the rest back to 15.
TEST(RenderPassRules, QueuedBackoffRestsAndRecovers) {
  RenderPassBackoff b;
  render_pass_backoff_reset(&b);
  PsxRenderPassStats st;
  std::memset(&st, 0, sizeof st);
  const uint64_t freq = 1000000;  // microsecond ticks
  uint64_t wait = 0;
  auto plan = [&](uint64_t waited_us) {
    wait += waited_us;
    return render_pass_backoff_plan(&b, 1, wait, freq, &st, 1);
  };
  auto rest_length = [&]() {
    int zeros = 0;
    while (!plan(0)) ++zeros;
    return zeros;
  };
  EXPECT_EQ(plan(0), 1);  // not judged: no plan ran before it
  EXPECT_EQ(plan(0), 1);  // low 1
  EXPECT_EQ(plan(0), 1);  // low 2
  EXPECT_EQ(plan(0), 0);  // low 3: the rest begins with this plan
  int zeros = 1;
  while (!plan(0)) ++zeros;
  EXPECT_EQ(zeros, 15);
  EXPECT_EQ(st.rests, 1u);
  EXPECT_EQ(st.budget_shed, 15u);
  // The plan after a rest is not judged; two lows and a third start the next.
  EXPECT_EQ(plan(0), 1);
  EXPECT_EQ(plan(0), 1);
  EXPECT_EQ(rest_length(), 30);
  for (int i = 0; i < 601; ++i) EXPECT_EQ(plan(1000), 1);
  EXPECT_EQ(b.length, 15);
  EXPECT_EQ(plan(0), 1);
  EXPECT_EQ(plan(0), 1);
  EXPECT_EQ(rest_length(), 15);
  // A plan without passes is not judged; it only moves the mark.
  EXPECT_EQ(render_pass_backoff_plan(&b, 0, wait, freq, &st, 2), 0);
  EXPECT_EQ(b.ran_last, 0);
}

}  // namespace

// ---- asynchronous passes ----------------------------------------------------------------------

namespace {

// A captured frame's words fed back from a vector (the replay only ever
// reads the words here; guest memory reads are refused).
struct AsyncFrame {
  std::vector<GpuReplayWord> words;
  bool fail_fetch = false;
};
GpuReplaySource async_source(AsyncFrame& f) {
  return GpuReplaySource{&f, f.words.size(),
                         [](void* u, uint64_t i, GpuReplayWord* out) {
                           auto* fr = static_cast<AsyncFrame*>(u);
                           if (fr->fail_fetch) return 0;
                           *out = fr->words[i];
                           return 1;
                         },
                         [](void*, uint32_t, int, uint32_t*) { return 0; }, [](void*) { return 1; }, nullptr};
}

}  // namespace

// Reservation asks the renderer only when a pass could run at all.
TEST_F(RenderPass, AsyncReservationsAreRefusedWherePassesAre) {
  RenderPassAsyncEntry e[16];
  EXPECT_EQ(render_pass_async_reserve(2, 0, 1000, 0, 0, 16, 16, e, 16), 3);
  EXPECT_EQ(g_fake.async_reserves, 1);
  g_fake.pass_status = PSX_RENDER_PASS_REFUSED;
  EXPECT_EQ(render_pass_async_reserve(2, 0, 1000, 0, 0, 16, 16, e, 16), 0);
  g_fake.pass_status = 0;
  // Not from inside a transaction either.
  auto nested = [](CPUState*, void*, uint32_t) {
    RenderPassAsyncEntry inner[4];
    EXPECT_EQ(render_pass_async_reserve(2, 0, 1000, 0, 0, 16, 16, inner, 4), 0);
    return 1;
  };
  EXPECT_EQ(pass(nested), 1);
  EXPECT_EQ(g_fake.async_reserves, 1);
  render_pass_set_gl_ops(nullptr);
  EXPECT_EQ(render_pass_async_reserve(2, 0, 1000, 0, 0, 16, 16, e, 16), 0);
}

// Admission: every refusal counted by reason and the renderer's pass always
// closed once it was opened; a failing replay keeps its error and closes the
// pass as failed; the GPU state and guest RAM are what they were.
TEST_F(RenderPass, AsyncAdmissionCountsEachOutcomeAndLeavesTheGpuAsItWas) {
  const RenderPassAsyncEntry entry{{1, 1, 0, 0, 0, 0}, 0, 0, 16, 16, 2};
  GpuReplay* replay = gpu_replay_capture();
  ASSERT_NE(replay, nullptr);
  AsyncFrame good, bad;
  // A fill of the pass rectangle: one complete command.
  good.words = {{0x02000000u, 0x00100000, {}}, {0x00000000u, 0x00100004, {}}, {0x00100010u, 0x00100008, {}}};
  bad.words = good.words;
  bad.fail_fetch = true;
  const GpuReplaySource good_src = async_source(good), bad_src = async_source(bad);
  const auto ram_before = ram();
  const uint64_t gpu_before = gpu_pass_state_hash();

  EXPECT_EQ(render_pass_async_admit(nullptr, replay, &good_src), 0);
  EXPECT_EQ(render_pass_async_admit(&entry, nullptr, &good_src), 0);
  EXPECT_EQ(render_pass_async_admit(&entry, replay, nullptr), 0);
  g_fake.pass_status = PSX_RENDER_PASS_FAST_FORWARD;
  EXPECT_EQ(render_pass_async_admit(&entry, replay, &good_src), 0);
  g_fake.pass_status = 0;
  EXPECT_EQ(g_fake.async_begins, 0);
  EXPECT_EQ(stats().async_status_refused, 4u);

  g_fake.async_begin_ok = 0;  // the renderer refuses (stale, late, duplicate...)
  EXPECT_EQ(render_pass_async_admit(&entry, replay, &good_src), 0);
  EXPECT_EQ(g_fake.async_ends, 0);
  g_fake.async_begin_ok = 1;

  EXPECT_EQ(render_pass_async_admit(&entry, replay, &bad_src), 0);
  EXPECT_EQ(g_fake.async_last_ok, 0);
  EXPECT_EQ(stats().async_replay_refused, 1u);
  ASSERT_NE(stats().async_last_replay_error, nullptr);
  EXPECT_STREQ(stats().async_last_replay_error, "fetch failed");

  EXPECT_EQ(render_pass_async_admit(&entry, replay, &good_src), 1);
  EXPECT_EQ(g_fake.async_last_ok, 1);
  EXPECT_EQ(g_fake.async_end_status, 0u) << "the pass flag is down before the renderer closes the pass";
  EXPECT_EQ(g_psx_render_pass_active, 0);

  const PsxRenderPassStats s = stats();
  EXPECT_EQ(s.async_attempts, 7u);
  EXPECT_EQ(s.async_admitted, 1u);
  EXPECT_EQ(g_fake.async_ends, 2);
  EXPECT_EQ(gpu_pass_state_hash(), gpu_before);
  EXPECT_FALSE(gpu_pass_checkpoint_held());
  EXPECT_TRUE(ram() == ram_before);
  gpu_replay_release(replay);
}
