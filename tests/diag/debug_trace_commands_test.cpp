// The function-entry recorder the dispatcher brackets table functions with,
// the commands that read its rings and steer its filter, the dispatch and
// segment-miss counters, and the parity, device and event ring commands.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "diag/debug_server/debug_rings.h"
#include "diag/debug_server/debug_server.h"
#include "diag/debug_server/debug_server_state.h"
#include "diag/device_trace.h"
#include "diag/event_ring.h"
#include "diag/parity_trace.h"
#include "diag/psx_segment_miss.h"
#include "platform/plat_paths.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_dispatch.h"
#include "tests/diag/command_machine.h"

namespace {

namespace fs = std::filesystem;

// The rest of the state, pc included, is zero. The argument registers count up from a0, so 0xA0
// puts 0xA3 in a3; t1 is 0x3D and s0 to s3 are 0x50 to 0x53, so a record that swapped two
// registers would show it.
CPUState cpu_at(uint32_t ra, uint32_t a0) {
  CPUState c;
  std::memset(&c, 0, sizeof c);
  c.gpr[31] = ra;
  for (int i = 0; i < 4; ++i) c.gpr[4 + i] = a0 + uint32_t(i);
  c.gpr[9] = 0x3D;
  for (int i = 0; i < 4; ++i) c.gpr[16 + i] = 0x50 + uint32_t(i);
  return c;
}

// The recorder's filter, its active flag and the dispatch depth are globals, so the fixture sets
// them before each test and switches the recorder and the depth off again afterwards.
class FnTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_reset();
    // The filter is a half-open window: 0x80000000 is inside and 0x80100000 is the first address
    // outside.
    s_fn_trace_filter_lo = 0x80000000u;
    s_fn_trace_filter_hi = 0x80100000u;
    s_fn_trace_active = 1;
    // The recorder stores one less than the dispatcher's depth, so a function entered at depth 1
    // is recorded with depth 0.
    g_psx_dispatch_depth = 1;
  }
  void TearDown() override {
    s_fn_trace_active = 0;
    g_psx_dispatch_depth = 0;
  }
  // One function run as the dispatcher runs it: entered, the body's effect
  // on pc, left.
  static uint64_t call(uint32_t func, CPUState* c, uint32_t next_pc) {
    // The returned value is the token that ties the exit to its entry. It is nonzero for a
    // recorded entry and 0 when the recorder is inactive or the filter rejects the function, and
    // it must be handed back to the leave call.
    const uint64_t t = debug_server_fn_enter(c, func);
    c->pc = next_pc;
    debug_server_fn_leave(c, func, t);
    return t;
  }
  // A reference to the live rings, not a snapshot, so the tests see each new record and the effect
  // of fn_clear through the same name.
  const DebugRings& r = debug_rings();
};

// Two nested calls must yield two entries and two exits that point at each other, although the
// exits come in the opposite order to the entries.
TEST_F(FnTrace, EntriesAndExitsPairThroughTheDepthStack) {
  CPUState outer = cpu_at(0x80010100, 0xA0);
  const uint64_t t_outer = debug_server_fn_enter(&outer, 0x80020000);
  ASSERT_NE(t_outer, 0u);
  // A guest call the outer function makes runs one dispatcher deeper.
  g_psx_dispatch_depth = 2;
  // The inner function's ra equals the pc it leaves with, which makes this a plain return. A
  // different pc would be counted as a tail call and break the zero sum at the end.
  CPUState inner = cpu_at(0x80020040, 0xB0);
  inner.gpr[2] = 0x1234;
  call(0x80030000, &inner, 0x80020040);
  g_psx_dispatch_depth = 1;
  outer.pc = 0x80010100;
  outer.gpr[2] = 7;
  debug_server_fn_leave(&outer, 0x80020000, t_outer);

  ASSERT_EQ(r.fn_entry_seq, 2u);
  ASSERT_EQ(r.fn_exit_seq, 2u);
  EXPECT_EQ(r.fn_stack_top, 0);
  // Entry sequence 0 is the outer function and 1 the inner one; below its capacity the ring index
  // equals the sequence number.
  const FnEntryRecord &e0 = r.fn_entry[0], &e1 = r.fn_entry[1];
  EXPECT_EQ(e0.func, 0x80020000u);
  EXPECT_EQ(e0.depth, 0u);
  EXPECT_EQ(e0.ra, 0x80010100u);
  EXPECT_EQ(e0.a0, 0xA0u);
  EXPECT_EQ(e0.a3, 0xA3u);
  EXPECT_EQ(e0.t1, 0x3Du);
  EXPECT_EQ(e0.s3, 0x53u);
  EXPECT_EQ(e1.depth, 1u);
  // The links cross: entry 1 names exit 0 and entry 0 names exit 1, while each exit's entry_seq
  // points back the other way.
  EXPECT_EQ(e1.exit_seq, 0u) << "the inner function left first";
  EXPECT_EQ(e0.exit_seq, 1u);
  EXPECT_EQ(r.fn_exit[0].entry_seq, 1u);
  EXPECT_EQ(r.fn_exit[0].v0, 0x1234u);
  EXPECT_EQ(r.fn_exit[0].depth, 1u);
  EXPECT_EQ(r.fn_exit[1].entry_seq, 0u);
  EXPECT_EQ(r.fn_exit[1].v0, 7u);
  // One comparison covers three counters: the sum is zero when no tail call, unmatched return or
  // stack overflow was counted.
  EXPECT_EQ(r.fn_tail_calls + r.fn_unmatched_returns + r.fn_stack_overflows, 0u);
}

// The steps build on each other's sequence numbers and stack state until fn_clear starts them
// afresh, so their order matters.
TEST_F(FnTrace, FilterTailCallsUnwindsUnmatchedAndOverflow) {
  CPUState c = cpu_at(0x80010100, 0);
  EXPECT_EQ(debug_server_fn_enter(&c, 0x90000000), 0u) << "outside the filter";
  EXPECT_EQ(debug_server_fn_enter(&c, 0x80100000), 0u) << "hi is excluded";
  // Leaving for another address with the caller's ra still in place.
  call(0x80020000, &c, 0x80030000);
  // The function left for 0x80030000 while ra still held 0x80010100, and that mismatch is what
  // counts as a tail call.
  EXPECT_EQ(r.fn_tail_calls, 1u);
  // A frame an unwind discarded goes when the next function at its depth enters.
  debug_server_fn_enter(&c, 0x80020000);
  // This entry is never left, so its frame stays on the stack for the next call to find.
  EXPECT_EQ(r.fn_stack_top, 1);
  // Entering at the same dispatch depth drops the stale frame first, so after this call returns
  // the stack is empty and not one deep. The entry has sequence 2, because the two filtered calls
  // used no number.
  call(0x80024000, &c, 0x80010100);
  EXPECT_EQ(r.fn_entry[2].depth, 0u);
  EXPECT_EQ(r.fn_stack_top, 0);
  // Cleared in between: the exit finds no entry.
  const uint64_t t = debug_server_fn_enter(&c, 0x80020000);
  // The clear empties the stack and restarts the sequences while the caller still holds a token
  // from before it.
  run(R"({"cmd":"fn_clear","id":1})");
  c.pc = 0x80010100;
  debug_server_fn_leave(&c, 0x80020000, t);
  EXPECT_EQ(r.fn_unmatched_returns, 1u);
  // The exit is still recorded, as number 0 of the new sequence, with all bits set in entry_seq to
  // mean that it has no entry.
  EXPECT_EQ(r.fn_exit[0].entry_seq, ~0ull);
  // 256 frames deep the stack is full: the next entry is recorded without one.
  run(R"({"cmd":"fn_clear","id":1})");
  // The dispatch depth rises with each entry. At a constant depth each entry would discard the
  // frame before it and the stack would never fill.
  for (int i = 0; i < 256; ++i) {
    g_psx_dispatch_depth = i + 1;
    debug_server_fn_enter(&c, 0x80020000);
  }
  g_psx_dispatch_depth = 257;
  // This is entry 256, at recorded depth 256, one past the last frame at depth 255.
  const uint64_t deep = debug_server_fn_enter(&c, 0x80028000);
  EXPECT_EQ(r.fn_stack_overflows, 1u);
  EXPECT_EQ(r.fn_entry[256].depth, 256u);
  debug_server_fn_leave(&c, 0x80028000, deep);
  EXPECT_EQ(r.fn_unmatched_returns, 0u) << "an overflowed entry still names its exit";
  // The entry is found through the token and not through the stack, so both links are set even
  // without a frame. The exit is number 0 because none of the 256 functions below has left.
  EXPECT_EQ(r.fn_exit[0].entry_seq, 256u);
  EXPECT_EQ(r.fn_entry[256].exit_seq, 0u);
  s_fn_trace_active = 0;
  EXPECT_EQ(debug_server_fn_enter(&c, 0x80020000), 0u) << "inactive";
}

// The rows are cumulative: a bound that a request omits keeps what an earlier row set, so hi stays
// 0x80200000 until the last row. A JSON number is taken as is, so 100 becomes 0x64, while a string
// is hexadecimal with or without 0x, so "100" becomes 0x100. A hi below lo is stored as given.
TEST_F(FnTrace, FilterCommands) {
  struct Case {
    const char* request;
    const char* lo;
    const char* hi;
  } cases[] = {
      {R"({"cmd":"fn_filter","id":1,"hi":"80200000"})", "0x80000000", "0x80200000"},
      {R"({"cmd":"fn_filter","id":1,"lo":100})", "0x00000064", "0x80200000"},
      {R"({"cmd":"fn_filter","id":1,"lo":"100"})", "0x00000100", "0x80200000"},
      {R"({"cmd":"fn_filter","id":1,"lo":"0x80010000","hi":"0x80000000"})", "0x80010000", "0x80000000"},
  };
  for (const Case& c : cases) {
    // Switched off before each request, so that the active flag checked below can only come from
    // fn_filter itself.
    s_fn_trace_active = 0;
    JVal v = run_json(c.request);
    EXPECT_EQ(v["lo"].str, c.lo) << c.request;
    EXPECT_EQ(v["hi"].str, c.hi) << c.request;
    EXPECT_EQ(v["active"].num, 1);
    EXPECT_EQ(s_fn_trace_active, 1);
  }
  // A boolean is neither a number nor a string, so the request is refused and the bounds of the
  // last row stay.
  EXPECT_EQ(run_json(R"({"cmd":"fn_filter","id":2,"lo":true})")["error"].str, "lo is not an address");
  EXPECT_EQ(s_fn_trace_filter_lo, 0x80010000u) << "nothing changed";
  EXPECT_EQ(run(R"({"cmd":"fn_disable","id":3})"), "{\"id\":3,\"ok\":true,\"active\":0}\n");
  run(R"({"cmd":"fn_clear","id":4})");
  JVal s = run_json(R"({"cmd":"fn_stats","id":5})");
  EXPECT_EQ(s["filter_lo"].str, "0x80010000") << "fn_clear leaves the filter";
  EXPECT_EQ(s["active"].num, 0);
  EXPECT_EQ(s["entry_capacity"].num, 262144);
  for (const char* key :
       {"entry_total", "exit_total", "stack_top", "unmatched_returns", "stack_overflows", "tail_calls", "exit_capacity",
        "filter_hi", "direct_seen", "direct_no_cpu", "direct_filtered"})
    EXPECT_TRUE(s.has(key)) << key;
}

// Records as the recorder leaves them, straight into the rings.
void put_records(uint64_t from, uint64_t to) {
  // The range is half-open, and both rings get one record per sequence number, stored at the
  // number modulo the ring size.
  for (uint64_t q = from; q < to; ++q) {
    FnEntryRecord& e = debug_rings().fn_entry[q % FN_ENTRY_RING];
    // The function address cycles through 16 values 0x100 apart, so a given function returns every
    // 16 records. All bits set in the second field stand for an entry without an exit.
    e = {q, ~0ull, 0x80020000u + uint32_t(q % 16) * 0x100, 0x80010000, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, uint32_t(q)};
    FnExitRecord& x = debug_rings().fn_exit[q % FN_EXIT_RING];
    x = {q, q, e.func, 0x11, 0x22, 0, uint32_t(q)};
  }
  // Both totals are set to the end of the range, as if each record before it had been made too.
  debug_rings().fn_entry_seq = debug_rings().fn_exit_seq = to;
}

TEST_F(FnTrace, DumpWindowsAtThreeHundredThousand) {
  // Only the oldest 3000 records still held are written, 37856 to 40855, which is enough for the
  // largest reply of 2048. Raising the totals to 300000 then makes the rings look as if they had
  // wrapped, with 300000 - 262144 = 37856 as the oldest record.
  put_records(300000 - 262144, 300000 - 262144 + 3000);
  debug_rings().fn_entry_seq = debug_rings().fn_exit_seq = 300000;
  // Without a count 256 records come back; a count below 1 becomes 1 and one above 2048 becomes
  // 2048. The sequence bounds are clamped to what the ring holds, so 5 to 6 collapses to 37856 and
  // 400000 to 300000, both empty. 0x9400 is 37888, which leaves 112 records up to 38000. 37856 is
  // a multiple of 16, so function 0x80020300 first appears at 37859.
  struct Case {
    const char* request;
    uint64_t seq_lo, seq_hi, first;
    size_t emitted;
  } cases[] = {
      {R"({"cmd":"fn_entry_dump","id":1})", 37856, 300000, 37856, 256},
      {R"({"cmd":"fn_entry_dump","id":1,"count":0})", 37856, 300000, 37856, 1},
      {R"({"cmd":"fn_entry_dump","id":1,"count":-5})", 37856, 300000, 37856, 1},
      {R"({"cmd":"fn_entry_dump","id":1,"count":5000})", 37856, 300000, 37856, 2048},
      {R"({"cmd":"fn_entry_dump","id":1,"seq_lo":"0x9400","seq_hi":38000})", 37888, 38000, 37888, 112},
      {R"({"cmd":"fn_entry_dump","id":1,"seq_lo":5,"seq_hi":6})", 37856, 37856, 0, 0},
      {R"({"cmd":"fn_entry_dump","id":1,"seq_lo":"400000"})", 300000, 300000, 0, 0},
      {R"({"cmd":"fn_entry_dump","id":1,"addr_lo":"80020300","addr_hi":"80020400","count":4})", 37856, 300000, 37859,
       4},
      {R"({"cmd":"fn_exit_dump","id":1,"count":3})", 37856, 300000, 37856, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    JVal v = run_json(c.request);
    EXPECT_EQ(v["total"].num, 300000);
    EXPECT_EQ(v["oldest"].num, 37856);
    EXPECT_EQ(v["seq_lo"].num, double(c.seq_lo));
    EXPECT_EQ(v["seq_hi"].num, double(c.seq_hi));
    ASSERT_EQ(v["entries"].arr.size(), c.emitted);
    EXPECT_EQ(v["emitted"].num, double(c.emitted));
    // An empty window has no first entry to look at.
    if (c.emitted) {
      EXPECT_EQ(v["entries"].arr[0]["seq"].num, double(c.first));
    }
  }
  JVal x = run_json(R"({"cmd":"fn_exit_dump","id":2,"count":1})");
  EXPECT_EQ(x["entries"].arr[0]["entry_seq"].num, 37856);
  EXPECT_EQ(x["entries"].arr[0]["v1"].str, "0x00000022");
}

TEST_F(FnTrace, TailSkipsSlotsThatHoldAnotherRecord) {
  put_records(0, 10);
  // The slot now claims sequence 262149, one lap later. The tail must compare the stored number
  // with the one it expects, or it would report a record that does not belong to the window.
  debug_rings().fn_entry[5].seq = 5 + FN_ENTRY_RING;  // written over
  JVal v = run_json(R"({"cmd":"fn_entry_tail","id":1,"count":10})");
  EXPECT_EQ(v["total"].num, 10);
  EXPECT_EQ(v["emitted"].num, 9);
  ASSERT_EQ(v["entries"].arr.size(), 9u);
  // Record 5 is left out without a gap, so index 5 holds record 6.
  EXPECT_EQ(v["entries"].arr[5]["seq"].num, 6);
  EXPECT_EQ(v["entries"].arr[0]["t1"].str, "0x00000005");
  EXPECT_EQ(run_json(R"({"cmd":"fn_entry_tail","id":1,"count":0})")["entries"].arr.size(), 1u);
  // The last three of ten records start at 10 - 3 = 7.
  EXPECT_EQ(run_json(R"({"cmd":"fn_entry_tail","id":1,"count":3})")["entries"].arr[0]["seq"].num, 7);
}

TEST_F(FnTrace, DispatchCountersAndSegmentMisses) {
  EXPECT_EQ(run(R"({"cmd":"dispatch_tail","id":1,"count":9})"),
            "{\"id\":1,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[]}\n");
  // The address is planted straight into the slot its word index selects, 0x400 modulo the table
  // size, because dispatch_check looks only there. No dispatch is counted, so total stays 0 below.
  debug_rings().dispatch_unique[(0x1000 >> 2) % DISPATCH_UNIQUE_SLOTS] = 0x1000;
  // Here a string without 0x is decimal, unlike in fn_filter: "1000" becomes 0x3E8 and is not
  // found. A missing addr reads as 0 and is not found either.
  struct Case {
    const char* request;
    const char* addr;
    bool found;
  } cases[] = {
      {R"({"cmd":"dispatch_check","id":2,"addr":4096})", "0x00001000", true},
      {R"({"cmd":"dispatch_check","id":2,"addr":"0x1000"})", "0x00001000", true},
      {R"({"cmd":"dispatch_check","id":2,"addr":"1000"})", "0x000003E8", false},
      {R"({"cmd":"dispatch_check","id":2})", "0x00000000", false},
  };
  for (const Case& c : cases) {
    JVal v = run_json(c.request);
    EXPECT_EQ(v["addr"].str, c.addr) << c.request;
    EXPECT_EQ(v["found"].b, c.found) << c.request;
    EXPECT_EQ(v["total"].num, 0);
  }
  psx_segment_miss_reset();
  // The first two misses differ only in the last argument and fold into one summary row with count
  // 2; the third has its own pc. That makes three misses in total and two unique.
  psx_segment_miss_record(0x00040000, 0x80040000, 0x80010000, 0x801FFF00, 4);
  psx_segment_miss_record(0x00040000, 0x80040000, 0x80010000, 0x801FFF00, 5);
  psx_segment_miss_record(0x00050000, 0x80050000, 0x80010000, 0x801FFF00, 6);
  // A tail longer than the history is cut to the three misses held, oldest first.
  JVal t = run_json(R"({"cmd":"segment_misses","id":3,"tail":10})");
  EXPECT_EQ(t["total"].num, 3);
  EXPECT_EQ(t["tail"].num, 3);
  ASSERT_EQ(t["entries"].arr.size(), 3u);
  EXPECT_EQ(t["entries"].arr[2]["pc"].str, "0x00050000");
  EXPECT_EQ(t["entries"].arr[2]["kind"].str, "game");
  JVal s = run_json(R"({"cmd":"segment_misses","id":3})");
  ASSERT_EQ(s["summary"].arr.size(), 2u);
  EXPECT_EQ(s["summary"].arr[0]["count"].num, 2);
  EXPECT_EQ(s["unique"].num, 2);
  JVal d = run_json(R"({"cmd":"dispatch_stats","id":4})");
  EXPECT_EQ(d["segment_miss_total"].num, 3);
  EXPECT_TRUE(d.has("static_hits") && d.has("miss_total") && d.has("miss_unique"));
}

// ---- parity, device and event rings -------------------------------------------------------

uint32_t watch_value = 0;
// Stands in for guest memory: only the watched address 0x100 has a value, which the test changes
// through watch_value.
uint32_t read_fn(CPUState*, uint32_t addr) { return addr == 0x100 ? watch_value : 0; }

TEST(RingCommands, ParityControlAndFoldedDumps) {
  machine_reset();
  EXPECT_EQ(run(R"({"cmd":"parity_ctl","id":1,"reset":1,"arm":1})"),
            "{\"id\":1,\"ok\":true,\"armed\":1,\"frozen\":0,\"total\":0}\n\n");
  // Arming with 2 still reports armed as 1.
  EXPECT_EQ(run(R"({"cmd":"parity_ctl","id":2,"arm":2})"),
            "{\"id\":2,\"ok\":true,\"armed\":1,\"frozen\":0,\"total\":0}\n\n");
  const uint32_t watch[1] = {0x100};
  parity_trace_config(0, 0, 0x88, 0, watch, 1);
  for (int i = 0; i < 10; ++i) {
    // The yield at index 4 splits the dispatches into runs of four and five. The pc differs in
    // each record, so it does not by itself start a new run.
    const uint32_t kind = i == 4 ? uint32_t(PARITY_YIELD) : uint32_t(PARITY_DISPATCH);
    parity_trace_record(kind, 0x80010000 + 4 * uint32_t(i), 0, 0, 0x80020000, read_fn, nullptr);
  }
  watch_value = 9;  // a changed watched value starts a new run
  parity_trace_record(PARITY_DISPATCH, 0x80010100, 0, 0, 0x80020000, read_fn, nullptr);
  JVal plain = run_json(R"({"cmd":"parity_dump","id":3})");
  EXPECT_EQ(plain["count"].num, 11);
  EXPECT_EQ(plain["emitted"].num, 11);
  // A folded entry stands for a run and carries the sequence number of its last record: 3 for
  // records 0 to 3, 4 for the yield, 9 for records 5 to 9, then the record with the changed watch
  // value.
  JVal folded = run_json(R"({"cmd":"parity_dump","id":3,"transitions":1})");
  ASSERT_EQ(folded["entries"].arr.size(), 4u);
  const JVal* e = folded["entries"].arr.data();
  EXPECT_EQ(e[0]["reps"].num, 4);
  EXPECT_EQ(e[0]["seq"].num, 3);
  EXPECT_EQ(e[1]["kind"].str, "yield");
  EXPECT_EQ(e[1]["reps"].num, 1);
  EXPECT_EQ(e[2]["reps"].num, 5);
  EXPECT_EQ(e[2]["seq"].num, 9);
  EXPECT_EQ(e[3]["w"].arr[0].str, "0x00000009");
  JVal one = run_json(R"({"cmd":"parity_dump","id":4,"count":0})");
  EXPECT_EQ(one["count"].num, 1);
  EXPECT_EQ(one["entries"].arr[0]["seq"].num, 10);
  // Disarmed again, since the trace is global and would go on recording in later tests.
  run(R"({"cmd":"parity_ctl","id":5,"reset":1,"arm":0})");
}

TEST(RingCommands, DeviceTraceAndEventRing) {
  machine_reset();
  run(R"({"cmd":"devtrace_ctl","id":1,"reset":1,"arm":1})");
  for (int s : {DEV_VBLANK, DEV_DMA, DEV_DMA, DEV_CDROM}) device_trace_note(s, 7);
  JVal dma = run_json(R"({"cmd":"devtrace_dump","id":2,"src":3})");
  // The count gives the records held, before the source filter; only the two DMA events are
  // listed.
  EXPECT_EQ(dma["count"].num, 4);
  ASSERT_EQ(dma["events"].arr.size(), 2u);
  EXPECT_EQ(dma["events"].arr[0]["src"].str, "dma");
  EXPECT_EQ(dma["events"].arr[0]["srcn"].num, 3);
  JVal none = run_json(R"({"cmd":"devtrace_dump","id":3,"cyc_lo":5,"cyc_hi":"5"})");
  EXPECT_EQ(none["count"].num, 4);
  EXPECT_EQ(none["emitted"].num, 0);
  EXPECT_EQ(run(R"({"cmd":"devtrace_ctl","id":4,"reset":1,"arm":0})"),
            "{\"id\":4,\"ok\":true,\"armed\":0,\"total\":0}\n\n");

  EXPECT_EQ(run(R"({"cmd":"event_ring_clear","id":5})"), "{\"id\":5,\"ok\":true,\"cleared\":true}\n\n");
  // More events than one reply may carry, so the tail has to drop the oldest: it lists close to
  // 4000 and still ends with the newest, 4499.
  for (int i = 0; i < 4500; ++i) event_ring_record(EV_IRQ_DELIVER, i & 0xFF);
  EXPECT_EQ(run_json(R"({"cmd":"event_ring_tail","id":6,"n":0})")["ring"]["events"].arr.size(), 1u);
  JVal most = run_json(R"({"cmd":"event_ring_tail","id":6,"n":5000})");
  EXPECT_EQ(most["ring"]["total"].num, 4500);
  EXPECT_LE(most["ring"]["events"].arr.size(), 4000u);
  EXPECT_GE(most["ring"]["events"].arr.size(), 3990u);
  EXPECT_EQ(most["ring"]["events"].arr.back()["seq"].num, 4499);
}

// Binary mode keeps the bytes as written. A file that cannot be opened reads as an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(RingCommands, EventRingFilesStayInDiagOut) {
  machine_reset();
  event_ring_clear();
  for (int i = 0; i < 3; ++i) event_ring_record(EV_DMA_KICK, i);
  // A diagnostics folder of this test's own: the other cases of this program
  // run beside it under CTest and write into theirs.
  const fs::path own = fs::temp_directory_path() / ("ring_files_" + std::to_string(::getpid()));
  // A leftover folder from an earlier process with the same id would otherwise mix its files with
  // this run's.
  fs::remove_all(own);
  ASSERT_EQ(plat_diag_dir_set(own.c_str(), nullptr, 0), 0);
  const fs::path out = fs::path(plat_diag_dir()) / "diag_out";
  JVal v = run_json(R"({"cmd":"event_ring_dump","id":1,"path":"ev.json"})");
  ASSERT_TRUE(v["ok"].b) << v["error"].str;
  EXPECT_EQ(v["entries"].num, 3);
  EXPECT_EQ(fs::path(v["file"].str), out / "ev.json");
  JVal file;
  std::string err;
  ASSERT_TRUE(json_parse(slurp(out / "ev.json"), &file, &err)) << err;
  EXPECT_EQ(file.arr.size(), 3u);
  EXPECT_EQ(file.arr[2]["kind"].str, "DMA_KICK");
  // Without a path the default name; a name with a quote comes back escaped.
  EXPECT_EQ(fs::path(run_json(R"({"cmd":"event_ring_dump","id":2})")["file"].str), out / "event_ring.json");
  JVal q = run_json(R"({"cmd":"event_ring_dump","id":3,"path":"a\"b.json"})");
  EXPECT_EQ(fs::path(q["file"].str), out / "a\"b.json");
  // A path that climbs out, an absolute path and an empty one are each refused. Had the first been
  // followed, the file would have landed beside diag_out, which the check after the loop rules
  // out.
  for (const char* bad : {R"("../x")", R"("/tmp/x")", R"("")"}) {
    JVal r = run_json(std::string(R"({"cmd":"event_ring_dump","id":4,"path":)") + bad + "}");
    EXPECT_FALSE(r["ok"].b) << bad;
  }
  EXPECT_FALSE(fs::exists(out.parent_path() / "x"));
  // A folder in the way of the file: the write fails and says so.
  fs::create_directories(out / "dir.json");
  JVal w = run_json(R"({"cmd":"event_ring_dump","id":5,"path":"dir.json"})");
  EXPECT_FALSE(w["ok"].b);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(w["error"].str.rfind("event_ring file open failed", 0), 0u) << w["error"].str;
  fs::remove_all(own);
}

}  // namespace
