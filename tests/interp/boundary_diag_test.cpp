// The interpreter's boundary diagnostics: the per-frame site statistics, the
// probe's watch list, its stop after the warm-up, its host-stack figure on a
// fiber, the call-return ring of a JALR inside the window, the log marker,
// and the bounded reports.
#include <cstdlib>
#include <string>

#include "diag/crash_trace.h"
#include "diag/diag_marks.h"
#include "platform/plat_fiber.h"
#include "platform/plat_paths.h"
#include "runtime/core/interp_diag.h"
#include "tests/interp/interp_fixture.h"
#include "tests/scratch_dir.h"


namespace {

// Carries the halt reason out of the code under test as an exception, so a test can catch the stop
// and read its text.
struct FatalStop {
  std::string reason;
};
// Installed as the fatal-halt hook. Throwing leaves the halting call by unwinding, so the test
// process goes on. A null reason becomes an empty string, because building a std::string from null
// is undefined.
void throw_fatal(const char* reason) { throw FatalStop{reason ? reason : ""}; }

// Gives each test a scratch diagnostics folder, a throwing halt hook and a reset probe. The
// scratch member is constructed before SetUp runs, so its root is ready there.
class BoundaryDiag : public InterpMachine {
 protected:
  ScratchDir scratch;
  void SetUp() override {
    InterpMachine::SetUp();
    plat_diag_dir_set(scratch.root().c_str(), nullptr, 0);
    psx_crash_trace_reset_for_tests();
    psx_fatal_halt_set_hook(throw_fatal);
    dirty_ram_xprobe_reset();
    s_frame_count = 0;
  }
  void TearDown() override {
    // The environment belongs to the whole process, so a variable left set would reach later
    // tests. The names are removed before the probe is reset.
    for (const char* v : {"PSX_XPROBE_WATCH", "PSX_XPROBE_FRAME_TRIP", "PSX_XPROBE_WARMUP", "PSX_XPROBE_STK_KB"})
      unsetenv(v);
    dirty_ram_xprobe_reset();
    psx_fatal_halt_set_hook(nullptr);
    psx_crash_trace_reset_for_tests();
    plat_paths_reset_for_tests();
    g_callret_lo = g_callret_hi = 0;
    s_frame_count = 0;
    InterpMachine::TearDown();
  }
  std::string xprobe_json() {
    // Static because 1 MiB is too much for the stack. The returned string is a copy, so a later
    // call may overwrite the buffer.
    static char buf[1 << 20];
    dirty_ram_xprobe_json(buf, sizeof buf);
    return buf;
  }
};

TEST_F(BoundaryDiag, SiteHistoryClosesEachFrame) {
  InterpSiteRecord r;
  s_frame_count = 10;
  // Three hits in frame 10 stay in the running count. The first hit in frame 11 closes that frame
  // as history entry 0 with 3 hits, then starts the new count at 1.
  for (int i = 0; i < 3; ++i) interp_site_hit(&r);
  s_frame_count = 11;
  interp_site_hit(&r);
  EXPECT_EQ(r.written, 1u);
  EXPECT_EQ(r.history[0].frame, 10u);
  EXPECT_EQ(r.history[0].hits, 3u);
  EXPECT_EQ(r.cur_frame, 11u);
  EXPECT_EQ(r.cur_hits, 1u);
  char buf[512];
  site_json(buf, sizeof buf, "dispatch_8001A954", &r);
  const std::string j = buf;
  EXPECT_NE(j.find("\"max_per_frame\":3,\"cur_frame\":11,\"cur_count\":1,\"history\":[{\"f\":10,\"n\":3,"),
            std::string::npos)
      << j;
  // The three records, in order, through the interpreter's own entry points.
  interp_site_dispatch_note(INTERP_SITE_6264);
  char all[2048];
  ASSERT_GT(dirty_ram_re954_json(all, sizeof all), 0);
  const std::string a = all;
  // Testing p3 alone for a miss is enough: npos is the largest size_t, so a missing p1 or p2 would
  // fail its less-than check.
  const size_t p1 = a.find("reentry_interp_8001A954"), p2 = a.find("dispatch_8001A954"), p3 = a.find("dispatch_80046264");
  ASSERT_NE(p3, std::string::npos) << a;
  EXPECT_LT(p1, p2);
  EXPECT_LT(p2, p3);
}

TEST_F(BoundaryDiag, WatchListTakesNumbersUntilTheFirstWord) {
  // Commas, blanks and semicolons separate the numbers, and parsing ends at "word", so 0x80010000
  // is not taken. The addresses are kept without their segment bits: 0x8001A954 is read back as
  // 0x0001A954.
  dirty_ram_xprobe_watch_set("0x8001A954, 0x80046264; word 0x80010000");
  ASSERT_EQ(dirty_ram_xprobe_watch_count(), 2);
  uint32_t a = 0, b = 0;
  EXPECT_EQ(dirty_ram_xprobe_watch_get(0, &a), 1);
  EXPECT_EQ(dirty_ram_xprobe_watch_get(1, &b), 1);
  EXPECT_EQ(a, 0x0001A954u);
  EXPECT_EQ(b, 0x00046264u);
  // Index 2 equals the count and is the first one out of range, so the getter reports 0.
  EXPECT_EQ(dirty_ram_xprobe_watch_get(2, &a), 0);
  dirty_ram_xprobe_watch_set(nullptr);
  EXPECT_EQ(dirty_ram_xprobe_watch_count(), 0);
}

TEST_F(BoundaryDiag, FrameTripWaitsForTheWarmUp) {
  setenv("PSX_XPROBE_WATCH", "0x8001A954", 1);
  setenv("PSX_XPROBE_FRAME_TRIP", "50", 1);
  setenv("PSX_XPROBE_WARMUP", "100", 1);
  // Notes n crossings in one frame, with the last argument alternating between 0 and 1. Both kinds
  // count, so 60 notes exceed the limit of 50.
  auto crossings = [&](uint32_t frame, int n) {
    s_frame_count = frame;
    for (int i = 0; i < n; ++i) dirty_ram_xprobe_call_note(&cpu, INTERP_SITE_A954, 0x80010008u, i & 1);
  };
  // Frame 90 lies before the warm-up of 100, so 60 crossings pass without a stop although they are
  // over the limit.
  EXPECT_NO_THROW(crossings(90, 60));
  EXPECT_EQ(g_xprobe_tripped, 0);
  try {
    // Past the warm-up the same 60 crossings must stop. The hook's exception leaves the loop
    // early, so FAIL is reached only if no stop came.
    crossings(120, 60);
    FAIL() << "no stop in frame 120";
  } catch (const FatalStop& s) {
    EXPECT_NE(s.reason.find("xprobe: interp<->compiled boundary onset trip"), std::string::npos) << s.reason;
  }
  EXPECT_EQ(g_xprobe_tripped, 1);
  const std::string j = xprobe_json();
  EXPECT_NE(j.find("\"frame_trip\": 50, \"stk_kb_trip\": 0, \"warmup\": 100"), std::string::npos) << j.substr(0, 400);
  // Warm-up frames are still recorded: the 60 crossings of frame 90 appear although they could not
  // trip the probe.
  EXPECT_NE(j.find("{\"f\":90,\"cr\":60,\"a954\":60,"), std::string::npos) << "frame 90 in the summary";
  EXPECT_NE(j.find("\"ist\":"), std::string::npos) << "the detail list";
}

// Lives on the test's own stack, so the figure the fiber writes into it can be read after the
// fiber is destroyed.
struct FiberProbe {
  CPUState* cpu;
  size_t used;
};

// Depth 8 makes nine nested calls with a 4 KiB buffer each, about 36 KiB. The deepest one reads
// the stack figure right before the note, so the probe measures at nearly the same depth.
void deep_note(FiberProbe* p, int depth) {
  volatile char pad[4096];
  pad[0] = char(depth);
  if (depth > 0) return deep_note(p, depth - 1);
  p->used = plat_stack_used();
  dirty_ram_xprobe_call_note(p->cpu, INTERP_SITE_A954, 0, 0);
  (void)pad[0];
}

void fiber_main(void* arg) { deep_note(static_cast<FiberProbe*>(arg), 8); }

TEST_F(BoundaryDiag, StackUseOnAFiberIsThatFibersOwn) {
  dirty_ram_xprobe_watch_set("0x8001A954");
  // The thread becomes a fiber before it switches away, so that control can come back to it when
  // fiber_main is done.
  plat_fiber_convert_thread();
  FiberProbe p{&cpu, 0};
  PlatFiber* f = plat_fiber_create(256 * 1024, fiber_main, &p);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(plat_fiber_switch(f), 0);
  plat_fiber_destroy(f);
  // The figure must exceed 32 KiB, which the recursion uses, and stay below the 256 KiB given to
  // the fiber. A distance measured from the thread's stack would have no reason to fall between
  // them.
  ASSERT_GT(p.used, 8u * 4096u);
  ASSERT_LT(p.used, 256u * 1024u);
  const std::string j = xprobe_json();
  char want[32];
  // The report holds whole KiB, rounded down: 37000 bytes would be printed as 36.
  std::snprintf(want, sizeof want, "\"stk\":%zu", p.used / 1024);
  EXPECT_NE(j.find(want), std::string::npos) << want << " in " << j.substr(0, 600);
}

TEST_F(BoundaryDiag, CallReturnRingNotesAJalrInTheWindow) {
  // jalr to a callee above the overlay floor (dirty): followed in the
  // interpreter (end code 14).
  const uint32_t call = 0x80100000u, callee = 0x80100100u;
  put(call, {mips::r(0x09, 8, 0, 31), mips::nop});
  put(callee, {mips::jr(31), mips::nop});
  cpu.gpr[8] = callee;
  // The window starts at the jalr and ends at call + 4. The second jalr below sits at call + 8,
  // outside it whether or not the upper bound is included.
  g_callret_lo = call;
  g_callret_hi = call + 4;
  const uint64_t seq = g_callret_seq;
  uint32_t next;
  exec_one_fetched(&cpu, call, mips::r(0x09, 8, 0, 31), &next);
  ASSERT_EQ(g_callret_seq, seq + 1);
  // An entry goes into the slot of the sequence number before it rose. The ring has 64 slots, so
  // number 64 would land in slot 0 again.
  const CallRetEntry& e = g_callret_ring[seq & 63u];
  EXPECT_EQ(e.call_pc, call);
  EXPECT_EQ(e.target, callee);
  EXPECT_EQ(e.end_code, CALLRET_FOLLOWED);
  EXPECT_EQ(e.end_pc, callee);
  // Outside the window nothing is noted.
  exec_one_fetched(&cpu, call + 8, mips::r(0x09, 8, 0, 31), &next);
  EXPECT_EQ(g_callret_seq, seq + 1);
}

TEST_F(BoundaryDiag, LogMarkerUnlessFrozen) {
  s_frame_count = 7;
  const uint64_t seq = g_dirty_ram_block_log_seq;
  dirty_ram_log_marker(0x80012345u, 0xABCDu, 60);
  EXPECT_EQ(g_dirty_ram_block_log.seq, seq + 1);
  EXPECT_EQ(g_dirty_ram_block_log.target, 0x80012345u);
  EXPECT_EQ(g_dirty_ram_block_log.ra, 0xABCDu);
  EXPECT_EQ(g_dirty_ram_block_log.a0, 4u);
  EXPECT_EQ(g_dirty_ram_block_log.frame, 7u);
  // The freeze drops the second marker, so the record still shows the first target. The flag is
  // global and is cleared before the check, so later tests can log.
  g_insn_log_frozen = 1;
  dirty_ram_log_marker(0x80099999u, 1, 56);
  g_insn_log_frozen = 0;
  EXPECT_EQ(g_dirty_ram_block_log.target, 0x80012345u);
}

TEST_F(BoundaryDiag, ProbeReportIsBoundedAtEverySize) {
  dirty_ram_xprobe_watch_set("0x8001A954");
  // Three frames of four notes give the report per-frame content to shorten when the buffer is
  // small.
  for (uint32_t f = 1; f <= 3; ++f) {
    s_frame_count = f;
    for (int i = 0; i < 4; ++i) dirty_ram_xprobe_call_note(&cpu, INTERP_SITE_A954, 0, i & 1);
  }
  static char full[1 << 16];
  const int n = dirty_ram_xprobe_json(full, sizeof full);
  ASSERT_GT(n, 200);
  // Steps through sizes from 0 to just past the full length, so the cut falls at many different
  // places in the text.
  for (int size = 0; size < n + 4; size += 7) {
    // One byte more than the size passed on, filled with a marker value. If the byte at index size
    // changes, the report wrote past its limit.
    std::string buf(size_t(size) + 1, '\x7f');
    const int w = dirty_ram_xprobe_json(buf.data(), size);
    // A nonzero size must leave room for the terminator; size 0 must give no positive length.
    EXPECT_LT(w, size > 0 ? size : 1);
    EXPECT_EQ(buf[size_t(size)], '\x7f') << size;
    if (w > 0) {
      // A shortened report must still be a closed object from its first brace to its last, not
      // text cut off in the middle.
      EXPECT_EQ(buf[0], '{');
      EXPECT_EQ(buf[size_t(w) - 1], '}') << size << ": " << buf.c_str();
    }
  }
}

}  // namespace

TEST(InsnFreeze, TheNthArrivalFreezesTheLog) {
  // Counted only at the armed address; nth 0 never freezes (the count is
  // compared after it rose); a frozen log keeps its record.
  CPUState cpu{};
  // With nth 3 the log freezes at the third of five arrivals, yet counting goes on to 5. With nth
  // 1 the first arrival freezes it.
  for (uint32_t nth : {0u, 1u, 3u}) {
    SCOPED_TRACE(nth);
    g_insn_freeze_addr = 0x10000;
    g_insn_freeze_nth = nth;
    g_insn_freeze_count = 0;
    g_insn_log_frozen = 0;
    for (int i = 0; i < 5; ++i) {
      // Each pass notes the armed address and its neighbour, so ten notes must give a count of 5.
      interp_insn_freeze_note(&cpu, 0x80010000u, 0x10000u);
      interp_insn_freeze_note(&cpu, 0x80010004u, 0x10004u);
    }
    EXPECT_EQ(g_insn_freeze_count, 5u);
    EXPECT_EQ(g_insn_log_frozen, nth ? 1 : 0);
  }
  // Address 0 turns the feature off. The count is not reset here, so it must keep the 5 of the
  // last pass.
  g_insn_freeze_addr = 0;
  interp_insn_freeze_note(&cpu, 0x80010000u, 0x10000u);
  EXPECT_EQ(g_insn_freeze_count, 5u) << "off: nothing counted";
  g_insn_log_frozen = 0;
}
