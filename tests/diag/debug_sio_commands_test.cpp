// The serial-port and memory-card commands over a port and two cards the
// test owns (strong definitions of the port's and the cards' readers, which
// the diagnostics alone only have stand-ins for): newest-n and window
// selection on the rings, the control-register trace fed through the write
// hook, the card image dump's checks, transactions with the open one, and
// the hand-off ring.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diag/card_data_writes.h"
#include "diag/card_read_summary.h"
#include "diag/debug_server/debug_server.h"
#include "diag/psx_diag.h"
#include "runtime/input/sio_diag.h"
#include "tests/diag/command_machine.h"

namespace {

// Each ring is stored with a running total that only grows. The newest entry is at (total - 1) %
// capacity, and once the total passes the capacity the oldest entries are overwritten. The open
// transaction is held apart from the closed ones. An empty card vector stands for a slot with no
// card.
struct FakePort {
  std::vector<SioTraceEntry> trace = std::vector<SioTraceEntry>(SIO_TRACE_CAP);
  uint32_t trace_total = 0;
  std::vector<SioIrqEntry> irq = std::vector<SioIrqEntry>(SIO_IRQ_RING_CAP);
  uint32_t irq_total = 0;
  std::vector<SioCardTxn> txns = std::vector<SioCardTxn>(16);
  uint32_t txn_closed = 0;
  bool has_live = false;
  SioCardTxn live{};
  SioCardHandoff handoff[SIO_CARD_HANDOFF_CAP] = {};
  uint32_t handoff_total = 0;
  std::vector<uint8_t> card[2];
};
// Set only while a SioCommands test runs. The port readers below answer with null or zero when it
// is null, but the two memcard functions dereference it without a check, so they need the fixture
// in place.
FakePort* g_port = nullptr;

void add_bytes(uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    SioTraceEntry& e = g_port->trace[g_port->trace_total % SIO_TRACE_CAP];
    e = SioTraceEntry{};
    // The sequence number is the total before this byte, so the first byte is 0. tx repeats its
    // low eight bits, which lets a test tell from the payload which entry it got: byte 99 carries
    // 0x63.
    e.seq = g_port->trace_total++;
    e.tx = uint8_t(e.seq);
    e.rx = 0x5A;
  }
}

// byte_seq is whatever the caller passes and is not tied to trace_total, so a test can place
// interrupts at byte positions that were never sent, or out of order.
void add_irq(uint8_t src, uint32_t byte_seq) {
  SioIrqEntry& e = g_port->irq[g_port->irq_total % SIO_IRQ_RING_CAP];
  e = SioIrqEntry{};
  e.seq = g_port->irq_total++;
  e.src = src;
  e.byte_seq = byte_seq;
}

void add_txn(uint8_t slot, uint16_t bytes) {
  SioCardTxn& t = g_port->txns[g_port->txn_closed % 16];
  t = SioCardTxn{};
  t.txn_seq = g_port->txn_closed++;
  t.slot = slot;
  t.cmd = 'W';
  t.end_reason = SIO_TXN_SUCCESS;
  // The length is stored as given even when it exceeds SIO_TXN_BYTES. The loop below fills the
  // arrays to their full size whatever the length, so the listing has to do its own limiting.
  t.bytes = bytes;
  for (unsigned i = 0; i < SIO_TXN_BYTES; ++i) t.tx[i] = uint8_t(i), t.rx[i] = uint8_t(0xFF - i);
}

}  // namespace

// The port and the cards as the test set them (the ring sizes differ from
// the port's only for the transactions, which the test keeps few of).
uint32_t sio_get_trace(const SioTraceEntry** buffer, uint32_t* index) {
  if (buffer) *buffer = g_port ? g_port->trace.data() : nullptr;
  if (index) *index = g_port ? g_port->trace_total % SIO_TRACE_CAP : 0;
  return g_port ? g_port->trace_total : 0;
}
uint32_t sio_get_irq_ring(const SioIrqEntry** buffer, uint32_t* index) {
  if (buffer) *buffer = g_port ? g_port->irq.data() : nullptr;
  if (index) *index = g_port ? g_port->irq_total % SIO_IRQ_RING_CAP : 0;
  return g_port ? g_port->irq_total : 0;
}
uint32_t sio_get_card_txns(const SioCardTxn** buffer, uint32_t* index, int* open) {
  // A ring of 65,536 whose slots repeat the test's 16: the handler only
  // reads the newest ones, which are the test's.
  static std::vector<SioCardTxn> ring(SIO_TXN_CAP);
  const uint32_t total = g_port ? g_port->txn_closed : 0;
  // Copies the newest closed transactions, 16 at most, to the places their sequence numbers have
  // in the large ring. With a total of 20, sequences 19 down to 4 are copied, and 19 comes from
  // small slot 3. The ring is static and keeps entries from earlier tests, so only the total tells
  // which slots are current.
  for (uint32_t i = 0; i < total && i < 16; ++i) ring[(total - 1 - i) % SIO_TXN_CAP] = g_port->txns[(total - 1 - i) % 16];
  if (buffer) *buffer = ring.data();
  if (index) *index = total % SIO_TXN_CAP;
  if (open) *open = g_port && g_port->has_live;
  return total;
}
const SioCardTxn* sio_get_card_txn_live() { return g_port && g_port->has_live ? &g_port->live : nullptr; }
const SioCardHandoff* sio_get_card_handoff(uint32_t* index, uint32_t* count) {
  if (index) *index = g_port ? g_port->handoff_total % SIO_CARD_HANDOFF_CAP : 0;
  if (count) *count = g_port ? g_port->handoff_total : 0;
  return g_port ? g_port->handoff : nullptr;
}
// A non-empty card must hold at least two bytes, since both magic bytes are read from it. The path
// contains quotation marks on purpose, so that a reply which fails to escape them would not parse
// back to the same text.
int memcard_debug_info(int slot, const char** path, uint8_t magic[2], int* present, int* dirty) {
  const std::vector<uint8_t>& c = g_port->card[slot];
  *path = c.empty() ? "" : "cards/\"card1\".mcd";
  magic[0] = c.empty() ? 0 : c[0];
  magic[1] = c.empty() ? 0 : c[1];
  *present = !c.empty();
  *dirty = 0;
  return c.empty() ? -1 : 0;
}
size_t memcard_debug_read_buffer(int slot, size_t offset, size_t length, uint8_t* out) {
  const std::vector<uint8_t>& c = g_port->card[slot];
  // This check has to come before the subtraction below, which would otherwise wrap around for an
  // offset past the end. An offset exactly at the end also reads nothing, and so does any offset
  // on an empty card.
  if (offset >= c.size()) return 0;
  const size_t n = std::min(length, c.size() - offset);
  std::memcpy(out, c.data() + offset, n);
  return n;
}

namespace {

class SioCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_reset();
    g_port = new FakePort;
    // The control-register trace is not part of FakePort, so a new port does not empty it. Without
    // this clear, writes logged by one test would show up in the next.
    run(R"({"cmd":"sio_ctrl_reg_clear","id":1})");
  }
  void TearDown() override {
    delete g_port;
    // With the pointer null, a later call to the port readers finds an empty port, not freed
    // memory.
    g_port = nullptr;
  }
};

// Collects one numeric field from the reply's entries in the order listed, so a single comparison
// checks the values, their order and how many there are.
std::vector<double> seqs(const JVal& reply, const char* key = "seq") {
  std::vector<double> out;
  for (const JVal& e : reply["entries"].arr) out.push_back(e[key].num);
  return out;
}

TEST_F(SioCommands, TheByteTraceListsTheNewestEntriesOldestFirst) {
  JVal r = run_json(R"({"cmd":"sio_trace","id":1})");
  EXPECT_EQ(r["count"].num, 0);
  EXPECT_TRUE(r["entries"].arr.empty()) << "an empty trace";

  add_bytes(100);
  struct Case {
    const char* request;
    std::vector<double> want;
  } cases[] = {
      {R"({"cmd":"sio_trace","id":1,"count":3})", {97, 98, 99}},
      {R"({"cmd":"sio_trace","id":1,"count":0})", {99}},
      {R"({"cmd":"sio_trace","id":1,"count":-5})", {99}},
  };
  // A count of zero or less is raised to one, so both of those requests return just the newest
  // byte, 99.
  for (const Case& c : cases) EXPECT_EQ(seqs(run_json(c.request)), c.want) << c.request;
  r = run_json(R"({"cmd":"sio_trace","id":1,"count":1})");
  EXPECT_EQ(r["total"].num, 100);
  EXPECT_EQ(r["entries"].arr[0]["tx"].str, "0x63");
  EXPECT_EQ(r["entries"].arr[0]["rx"].str, "0x5A");
}

TEST_F(SioCommands, WindowsClipToWhatTheRingsHold) {
  EXPECT_EQ(run(R"({"cmd":"sio_trace_window","id":1})"), "{\"id\":1,\"ok\":false,\"error\":\"missing seq\"}\n");
  // These three windows are placed by byte position, not by the ring's own sequence number, hence
  // the different key in the error.
  for (const char* cmd : {"sio_irq_window", "sio_ctrl_reg_window", "sio_pc_window"})
    EXPECT_EQ(run_json(std::string(R"({"id":1,"cmd":")") + cmd + "\"}")["error"].str, "missing byte_seq") << cmd;

  // The ring now holds sequences 10 to SIO_TRACE_CAP + 9, which are the limits the cases below are
  // clipped to.
  add_bytes(SIO_TRACE_CAP + 10);  // the ten oldest are written over
  struct Case {
    std::string request;
    double first, last;
  } cases[] = {
      {R"({"cmd":"sio_trace_window","id":1,"seq":)" + std::to_string(SIO_TRACE_CAP + 11) + R"(,"before":3,"after":5})",
       SIO_TRACE_CAP + 8, SIO_TRACE_CAP + 9},  // past the newest: the window ends at T - 1
      {R"({"cmd":"sio_trace_window","id":1,"seq":12,"before":20,"after":1})", 10, 13},  // before the oldest
      {R"({"cmd":"sio_trace_window","id":1,"seq":500,"before":2,"after":-3})", 498, 500},
  };
  // A window runs from seq - before to seq + after, both ends included. For seq 12 with before 20
  // the start would be negative and is raised to 10, while the end is 12 + 1 = 13. A negative
  // after counts as zero, so seq 500 with before 2 gives 498 to 500.
  for (const Case& c : cases) {
    const JVal r = run_json(c.request);
    ASSERT_FALSE(r["entries"].arr.empty()) << c.request;
    EXPECT_EQ(r["oldest"].num, 10);
    EXPECT_EQ(r["entries"].arr.front()["seq"].num, c.first) << c.request;
    EXPECT_EQ(r["entries"].arr.back()["seq"].num, c.last) << c.request;
    EXPECT_EQ(r["emitted"].num, double(r["entries"].arr.size()));
  }
}

TEST_F(SioCommands, TheInterruptRingFiltersBySourceAndByteWindow) {
  // Ten pad interrupts at byte positions 100, 110 and so on up to 190.
  for (uint32_t i = 0; i < 10; ++i) add_irq(2, 100 + i * 10);
  // The count picks the newest four entries first and the source filter is applied to those, so
  // the filter can leave fewer than the count asked for, here none.
  JVal r = run_json(R"({"cmd":"sio_irq_dump","id":1,"count":4,"src":1})");
  EXPECT_EQ(r["shown"].num, 4) << "the scanned count";
  EXPECT_EQ(r["emitted"].num, 0) << "no card interrupts among them";
  r = run_json(R"({"cmd":"sio_irq_dump","id":1,"count":3})");
  EXPECT_EQ(seqs(r), (std::vector<double>{7, 8, 9}));
  EXPECT_EQ(r["entries"].arr[0]["src"].str, "pad");

  // This entry is the newest in the ring, yet its byte position lies before those of several older
  // ones. The window 120 to 135 must still include it, so the search cannot stop at the first
  // entry outside the range.
  add_irq(1, 135);
  r = run_json(R"({"cmd":"sio_irq_window","id":1,"byte_seq":130,"before":10,"after":5})");
  EXPECT_EQ(seqs(r, "byte_seq"), (std::vector<double>{120, 130, 135}));
  r = run_json(R"({"cmd":"sio_irq_window","id":1,"byte_seq":130,"before":10,"after":5,"src":1})");
  EXPECT_EQ(seqs(r, "byte_seq"), (std::vector<double>{135}));
  EXPECT_EQ(r["entries"].arr[0]["src"].str, "card");
  // The number available is the ring's content before the window and the source filter are
  // applied.
  EXPECT_EQ(r["available"].num, 11);
}

TEST_F(SioCommands, ControlWritesReachTheTraceThroughTheWriteHook) {
  JVal r = run_json(R"({"cmd":"sio_ctrl_reg_trace","id":1})");
  EXPECT_EQ(r["total"].num, 0);
  EXPECT_TRUE(r["entries"].arr.empty());

  // Seven bytes are sent before the first control write and two more before the second, so the
  // entries should carry byte_seq 7 and 9: the number of bytes sent up to each write.
  add_bytes(7);
  debug_server_log_sio_write(0x1F801040, 0x01, 1);  // the data register: not traced
  debug_server_log_sio_write(0x1F80104A, 0x1003, 2);
  add_bytes(2);
  debug_server_log_sio_write(0x1F80104A, 0x0040, 2);
  r = run_json(R"({"cmd":"sio_ctrl_reg_trace","id":1})");
  ASSERT_EQ(r["entries"].arr.size(), 2u);
  EXPECT_EQ(r["entries"].arr[0]["value"].str, "0x00001003");
  EXPECT_EQ(r["entries"].arr[0]["byte_seq"].num, 7);
  EXPECT_EQ(r["entries"].arr[1]["byte_seq"].num, 9);
  EXPECT_EQ(r["entries"].arr[1]["width"].num, 2);
  // The window covers byte positions 8 to 9, which leaves out the write at 7 and keeps the second
  // one, sequence 1.
  r = run_json(R"({"cmd":"sio_ctrl_reg_window","id":1,"byte_seq":9,"before":1,"after":0})");
  EXPECT_EQ(seqs(r), (std::vector<double>{1}));
  EXPECT_EQ(run(R"({"cmd":"sio_ctrl_reg_clear","id":1})"), "{\"id\":1,\"ok\":true}\n");
  EXPECT_EQ(run_json(R"({"cmd":"sio_ctrl_reg_trace","id":1})")["available"].num, 0);
}

TEST_F(SioCommands, AFullTraceFitsOneReply) {
  // Exactly fills the ring without overwriting anything, so the oldest entry is still sequence 0.
  // This is the longest listing the trace can give.
  add_bytes(SIO_TRACE_CAP);
  const JVal r = run_json(R"({"cmd":"sio_trace","id":1,"count":)" + std::to_string(SIO_TRACE_CAP) + "}");
  ASSERT_TRUE(r["ok"].b);
  EXPECT_FALSE(r["truncated"].b);
  ASSERT_EQ(r["entries"].arr.size(), size_t(SIO_TRACE_CAP)) << "the whole ring under the reply cap";
  EXPECT_EQ(r["entries"].arr[0]["seq"].num, 0) << "oldest first";
}

TEST_F(SioCommands, CardBufferDumpChecksItsKeysInOrder) {
  g_port->card[0].assign(0x20000, 0);
  g_port->card[0][0] = 'M';
  g_port->card[0][1] = 'C';
  // Marks the last 16 bytes of the 131072-byte image, so the dump at the end of this test can show
  // that it read the tail and nothing else.
  for (int i = 0; i < 16; ++i) g_port->card[0][0x1FFF0 + i] = uint8_t(0xA0 + i);
  struct Case {
    const char* request;
    const char* error;
  } cases[] = {
      {R"({"cmd":"card_buffer_dump","id":1,"slot":2})", "bad slot"},
      {R"({"cmd":"card_buffer_dump","id":1,"offset":-1})", "bad offset"},
      {R"({"cmd":"card_buffer_dump","id":1,"len":0})", "bad len"},
      {R"({"cmd":"card_buffer_dump","id":1,"offset":131072,"len":5})", "slot empty or read failed"},
      {R"({"cmd":"card_buffer_dump","id":1,"slot":1})", "slot empty or read failed"},
  };
  // Offset 131072 is one past the last byte, so it passes the key checks and fails only when the
  // read returns nothing. Slot 1 has no card and ends in the same error. Requests that name no
  // slot use slot 0.
  for (const Case& c : cases) EXPECT_EQ(run_json(c.request)["error"].str, c.error) << c.request;
  // Asks for 256 bytes with only 16 left after offset 131056. The reply's len is the number of
  // bytes read, not the number requested.
  const JVal r = run_json(R"({"cmd":"card_buffer_dump","id":1,"offset":131056,"len":256})");
  EXPECT_EQ(r["len"].num, 16);
  EXPECT_EQ(r["hex"].str, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
}

TEST_F(SioCommands, McStatusShowsTheMagicAndEscapesThePath) {
  g_port->card[0] = {0x4D, 0x43, 1, 2};
  // Two zero bytes make the slot present, since it is not empty, but they are not printable, so
  // the magic shows a question mark for each while the hex form keeps the real values.
  g_port->card[1] = {0, 0};
  const JVal r = run_json(R"({"cmd":"mc_status","id":1})");
  EXPECT_EQ(r["slot0"]["magic"].str, "MC");
  EXPECT_EQ(r["slot0"]["magic_hex"].str, "4D43");
  EXPECT_EQ(r["slot0"]["path"].str, "cards/\"card1\".mcd");
  EXPECT_EQ(r["slot1"]["magic"].str, "??");
  EXPECT_EQ(r["slot1"]["magic_hex"].str, "0000");
  EXPECT_TRUE(r["slot1"]["present"].b);
}

TEST_F(SioCommands, TransactionsListTheOpenOneLive) {
  // No transaction has been closed yet, so the open one must be listed even when the ring itself
  // is empty. Its byte lists stop at the three bytes transferred so far.
  g_port->has_live = true;
  g_port->live.slot = 0;
  g_port->live.bytes = 3;
  g_port->live.tx[0] = 0x81;
  JVal r = run_json(R"({"cmd":"card_txn_dump","id":1})");
  ASSERT_EQ(r["entries"].arr.size(), 1u);
  EXPECT_TRUE(r["entries"].arr[0]["live"].b);
  EXPECT_EQ(r["entries"].arr[0]["end_reason"].str, "open");
  EXPECT_EQ(r["entries"].arr[0]["tx"].arr.size(), 3u);
  EXPECT_EQ(r["entries"].arr[0]["tx"].arr[0].str, "0x81");
  EXPECT_EQ(r["emitted"].num, 1);

  add_txn(0, 300);  // more bytes than a record keeps
  add_txn(0, 10);
  r = run_json(R"({"cmd":"card_txn_dump","id":1,"slot":1})");
  // count covers closed transactions only, before the slot filter. emitted covers what was listed,
  // including the open one when it matches.
  EXPECT_EQ(r["count"].num, 2);
  EXPECT_EQ(r["emitted"].num, 0) << "neither the closed ones nor the open one are on slot 1";
  r = run_json(R"({"cmd":"card_txn_dump","id":1})");
  // Closed transactions come first, oldest to newest, and the open one is last. The 300-byte
  // transaction lists 256 bytes, the most its record holds.
  ASSERT_EQ(r["entries"].arr.size(), 3u);
  EXPECT_EQ(r["entries"].arr[0]["rx"].arr.size(), 256u);
  EXPECT_EQ(r["entries"].arr[0]["end_reason"].str, "success");
  EXPECT_EQ(r["entries"].arr[1]["txn_seq"].num, 1);
  EXPECT_FALSE(r["entries"].arr[1]["live"].b);
  EXPECT_TRUE(r["entries"].arr[2]["live"].b);
}

TEST_F(SioCommands, TheHandoffRingShowsAtMostItsCapacity) {
  // On an empty ring the count stays at zero and is not raised to one.
  JVal r = run_json(R"({"cmd":"card_handoff","id":1,"count":0})");
  EXPECT_EQ(r["count"].num, 0);
  // 300 hand-offs overfill the ring of 256, so the first 44 are lost and cyc runs from 44 to 299.
  // Entry n of the reply therefore has cyc 44 + n, which is why the checks below subtract 44. The
  // kind is cyc modulo 7: 299 gives 5, 293 gives 6 and 294 gives 0.
  for (uint32_t i = 0; i < 300; ++i) {
    SioCardHandoff& h = g_port->handoff[i % SIO_CARD_HANDOFF_CAP];
    h = SioCardHandoff{};
    h.kind = uint8_t(i % 7);
    h.cyc = i;
    ++g_port->handoff_total;
  }
  r = run_json(R"({"cmd":"card_handoff","id":1,"count":500})");
  EXPECT_EQ(r["total"].num, 300);
  ASSERT_EQ(r["entries"].arr.size(), 256u);
  EXPECT_EQ(r["entries"].arr.front()["cyc"].num, 44);
  EXPECT_EQ(r["entries"].arr.back()["cyc"].num, 299);
  EXPECT_EQ(r["entries"].arr.back()["kind"].str, "card_ack");  // kind 5
  EXPECT_EQ(r["entries"].arr[293 - 44]["kind"].str, "?");       // kind 6: none such
  EXPECT_EQ(r["entries"].arr[294 - 44]["kind"].str, "?");       // kind 0
}

TEST_F(SioCommands, ReadSummaryDataWritesAndTheManagerTrace) {
  // These two records are not part of FakePort either, so the test empties them itself before
  // counting.
  card_read_summary_reset();
  card_data_writes_reset();
  JVal r = run_json(R"({"cmd":"card_read_summary","id":1})");
  EXPECT_EQ(r["count"].num, 0);
  EXPECT_EQ(r["cap"].num, 32);
  uint8_t sector[128];
  for (int i = 0; i < 128; ++i) sector[i] = uint8_t(i);
  card_read_summary_record(0, 'R', 63, 0x3F, 128, sector);
  r = run_json(R"({"cmd":"card_read_summary","id":1})");
  ASSERT_EQ(r["entries"].arr.size(), 1u);
  EXPECT_EQ(r["entries"].arr[0]["sector"].num, 63);
  // The peek shows only the first 16 of the 128 bytes.
  EXPECT_EQ(r["entries"].arr[0]["data_peek"].str, "000102030405060708090A0B0C0D0E0F");
  // This reply ends in two newlines, unlike the other clear commands checked here. The comparison
  // is on the raw text, so the difference matters.
  EXPECT_EQ(run(R"({"cmd":"card_read_summary_reset","id":1})"), "{\"id\":1,\"ok\":true}\n\n");
  EXPECT_EQ(run_json(R"({"cmd":"card_read_summary","id":1})")["count"].num, 0);

  for (uint8_t v : {0x11, 0x22}) {
    // Each check is preceded by an arm of its own, and the two rounds leave two records with the
    // values 0x11 and 0x22, the second being the newest.
    card_data_writes_arm(v, 7, 3, 0);
    card_data_writes_check(0x100 + v, v, 1);
  }
  r = run_json(R"({"cmd":"card_data_writes","id":1,"count":0})");
  EXPECT_EQ(r["avail"].num, 2);
  ASSERT_EQ(r["entries"].arr.size(), 1u) << "count 0 shows the newest record";
  EXPECT_EQ(r["entries"].arr[0]["value"].str, "0x00000022");

  r = run_json(R"({"cmd":"card_mgr_trace","id":1,"count":10,"newest":1,"before":5})");
  EXPECT_EQ(r["total"].num, 0);
  EXPECT_TRUE(r["entries"].arr.empty());
  EXPECT_EQ(run(R"({"cmd":"card_mgr_clear","id":1})"), "{\"id\":1,\"ok\":true}\n");
  // Giving the lower address alone is enough to turn the filter on. The request names no count,
  // and the reply reports 200.
  r = run_json(R"({"cmd":"card_trace_dump","id":1,"addr_lo":"0x100"})");
  EXPECT_EQ(r["filtered"].num, 1);
  EXPECT_EQ(r["count"].num, 200);
}

// Runs on a freshly reset machine, so it checks the words used when nothing has happened yet and
// that the audit has an entry for each device, even with no activity.
TEST_F(SioCommands, CountersAndAuditsAnswerTheirRecords) {
  JVal r = run_json(R"({"cmd":"pace_state","id":1})");
  EXPECT_EQ(r["bus_owner"].str, "none");
  r = run_json(R"({"cmd":"sio_burst_stats","id":1})");
  EXPECT_EQ(r["last_break_reason"].str, "n/a");
  r = run_json(R"({"cmd":"sio_arm_audit","id":1})");
  for (const char* d : {"card", "pad", "none"}) EXPECT_TRUE(r["by_device"].has(d)) << d;
  EXPECT_TRUE(run_json(R"({"cmd":"sio_state","id":1})")["ok"].b);
}

}  // namespace
