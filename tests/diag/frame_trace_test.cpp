// The frame trace, driven as the stereo path drives it: the switch and the
// capacity from the environment, records and their setters, commit rules,
// the window, and the three text forms (parsed back; measured with a null
// buffer; cut in a small one).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "diag/frame_trace.h"
#include "tests/diag/mini_json.h"

namespace {

// Drives the process-wide frame trace through its C interface: a record is opened, filled by
// setters, committed, then read back as a struct or as JSON, CSV or trace-event text. The
// FrameTrace fixture first puts the trace into a known state: switched on, 2048 slots, empty, with
// a clock that returns s_ms, so that times come out as exact numbers. Its static helpers carry the
// common path: commit_one writes a record, last reads the newest back, text renders a whole form
// and json parses it. A test that needs time to pass assigns s_ms before it opens the next record.
uint64_t s_ms = 0;
bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}
uint64_t scripted_ms() { return s_ms; }

struct FrameTrace : ::testing::Test {
  // Capacity is set outright because psx_frame_trace_reset keeps it: without this, a test that
  // ends at 64 or 256 slots would pass that on to the next one in the same process.
  void SetUp() override {
    unsetenv("PSX_FRAME_TRACE_CAP");
    setenv("PSX_FRAME_TRACE", "1", 1);
    set_cap(2048);
    psx_frame_trace_configure_from_env();
    psx_frame_trace_set_clock(scripted_ms);
    psx_frame_trace_reset();
    s_ms = 1000;
  }
  void TearDown() override {
    unsetenv("PSX_FRAME_TRACE");
    unsetenv("PSX_FRAME_TRACE_CAP");
    psx_frame_trace_set_clock(nullptr);
    psx_frame_trace_reset();
  }
  // Takes the variable away again once it has been read, so that a later configure call in the
  // same test does not apply this capacity a second time.
  static void set_cap(unsigned cap) {
    setenv("PSX_FRAME_TRACE_CAP", std::to_string(cap).c_str(), 1);
    psx_frame_trace_configure_from_env();
    unsetenv("PSX_FRAME_TRACE_CAP");
  }
  // One committed record with a stage time (so it is not "missing").
  static void commit_one(int ok = 1, uint64_t stage_us = 10) {
    // ASSERT leaves just this helper, not the calling test, so after a failed open the test still
    // runs on with one record fewer.
    ASSERT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_add(FT_PAIR_TOTAL, stage_us);
    psx_frame_trace_result(ok, 5, -1, nullptr);
    psx_frame_trace_commit();
  }
  static FrameTraceRecord last() {
    // The vector is value-initialised, so a read that finds nothing reports a failure and yields
    // an all-zero record. EXPECT is needed here, as ASSERT cannot be used in a function that
    // returns a value.
    std::vector<FrameTraceRecord> r(1);
    EXPECT_EQ(psx_frame_trace_read(r.data(), 1), 1);
    return r[0];
  }
  template <class F>
  static std::string text(F writer, unsigned max = 0) {
    // Two passes: the first, with a null buffer, gives the length without the terminator; the
    // second writes into n + 1 bytes and must report the same n. Nothing may be committed between
    // the passes, or the lengths would differ. A max of 0 asks for the whole window.
    const int n = writer(nullptr, 0, max);
    std::string s(size_t(n) + 1, '\0');
    EXPECT_EQ(writer(s.data(), n + 1, max), n);
    s.resize(size_t(n));
    return s;
  }
  static JVal json(const std::string& t) {
    JVal v;
    std::string err;
    EXPECT_TRUE(json_parse(t, &v, &err)) << err << ": " << t.substr(0, 400);
    return v;
  }
};

TEST_F(FrameTrace, SwitchAndCapacityComeFromTheEnvironment) {
  // Unset, empty and the two values that begin with 0 switch the trace off; "yes" shows that the
  // value need not be a number.
  const struct {
    const char* value;
    int on;
  } switches[] = {{"1", 1}, {"yes", 1}, {nullptr, 0}, {"", 0}, {"0", 0}, {"0x", 0}};
  for (const auto& c : switches) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      setenv("PSX_FRAME_TRACE", c.value, 1);
    else
      unsetenv("PSX_FRAME_TRACE");
    psx_frame_trace_configure_from_env();
    EXPECT_EQ(psx_frame_trace_enabled(), c.on);
  }
  // The rows depend on their order, since a refused value leaves the capacity as it was. "63" is
  // below the smallest size, 64, and keeps the 2048 from SetUp; "100" goes up to the next power of
  // two, 128; "5000" is held at 4096; hexadecimal "0x200" gives the 512 that "" and "abc" then
  // keep.
  const struct {
    const char* value;
    unsigned cap;
  } caps[] = {{"63", 2048}, {"64", 64}, {"100", 128}, {"5000", 4096}, {"0x200", 512}, {"", 512}, {"abc", 512}};
  for (const auto& c : caps) {
    SCOPED_TRACE(c.value);
    setenv("PSX_FRAME_TRACE_CAP", c.value, 1);
    EXPECT_EQ(psx_frame_trace_configure_from_env(), c.cap);
    EXPECT_EQ(psx_frame_trace_capacity(), c.cap);
  }
  // The environment still holds "0x" from the last switch row, so the trace is off until this
  // call.
  EXPECT_EQ(psx_frame_trace_set_enabled(1), 1) << "the setter overrides the environment";
}

TEST_F(FrameTrace, OffRecordsNothing) {
  psx_frame_trace_set_enabled(0);
  EXPECT_EQ(psx_frame_trace_open(), 0);
  // With no record open, the setter and the commit must both do nothing, so callers need not test
  // the switch first.
  psx_frame_trace_add(0, 5);
  psx_frame_trace_commit();
  EXPECT_EQ(psx_frame_trace_committed(), 0u);
  EXPECT_EQ(psx_frame_trace_session("rt", 16666), 0);
  JVal v = json(text(psx_frame_trace_to_json));
  EXPECT_EQ(v["enabled"].num, 0);
  EXPECT_EQ(v["count"].num, 0);
  EXPECT_TRUE(v["records"].arr.empty());
}

TEST_F(FrameTrace, OneOpenRecordAtATime) {
  ASSERT_EQ(psx_frame_trace_open(), 1);
  psx_frame_trace_note("first");
  // The refused open must leave the first record alone: its note is still there after the commit,
  // and the sequence number is 1, not 2.
  EXPECT_EQ(psx_frame_trace_open(), 0);
  psx_frame_trace_add(FT_GUEST_SIM, 1);
  psx_frame_trace_commit();
  FrameTraceRecord r = last();
  EXPECT_EQ(r.seq, 1u);
  EXPECT_STREQ(r.note, "first");
  EXPECT_EQ(r.eye_failed, -1);
}

TEST_F(FrameTrace, SettersFillTheOpenRecord) {
  ASSERT_EQ(psx_frame_trace_open(), 1);
  // Stages run from 0 to 28, so 29 is the first index out of range and must be dropped without
  // touching a neighbouring field.
  psx_frame_trace_add(29, 100);
  // Times for one stage add up and stop at the 32-bit limit: 0xFFFFFFF0 + 0x20 would wrap to 0x10,
  // but 0xFFFFFFFF is stored. A single 64-bit value too large for the field is held at the same
  // limit.
  psx_frame_trace_add(FT_XR_COPY, 0xFFFFFFF0u);
  psx_frame_trace_add(FT_XR_COPY, 0x20);
  psx_frame_trace_add(FT_GAME_SELECT, ~0ull);
  psx_frame_trace_ids(70, 80);
  psx_frame_trace_attempt(9, 2, 33);
  // Zero does not count as a source, so the slot stays free for 0x103, whose low 8 bits are 3. The
  // later 5 comes too late to replace it.
  psx_frame_trace_source(0);
  psx_frame_trace_source(0x103);
  psx_frame_trace_source(5);
  // The first argument is the eye, 0 or 1. Eye 2 is ignored entirely, so prims keeps the 20 of eye
  // 1 and not 99.
  psx_frame_trace_draw(0, 10, 4);
  psx_frame_trace_draw(1, 20, 8);
  psx_frame_trace_draw(2, 99, 99);
  psx_frame_trace_eye_cycles(0, 1000);
  psx_frame_trace_eye_cycles(1, 2000);
  psx_frame_trace_eye_cycles(7, 1);
  // The two totals overflow differently: the 64-bit byte count wraps, ~0 + 3 = 2, while the 32-bit
  // leak count stops at 0xFFFFFFFF.
  psx_frame_trace_gpu(~0ull, 0xFFFFFFF0u);
  psx_frame_trace_gpu(3, 0x20);
  psx_frame_trace_xr_cadence(11111, 0);
  psx_frame_trace_flag(FT_FLAG_SCENE);
  psx_frame_trace_io("loading the disc image");
  // The failure text keeps 23 characters and a terminator, so the reason is cut after "the".
  psx_frame_trace_result(0, 42, -7, "eye texture lost in the middle");
  psx_frame_trace_commit();
  FrameTraceRecord r = last();
  EXPECT_EQ(r.stages_us[FT_XR_COPY], 0xFFFFFFFFu);
  EXPECT_EQ(r.stages_us[FT_GAME_SELECT], 0xFFFFFFFFu);
  EXPECT_EQ(r.guest_frame, 70u);
  EXPECT_EQ(r.guest_cycle, 80u);
  EXPECT_EQ(r.attempt, 9u);
  EXPECT_EQ(r.shed, 2u);
  EXPECT_EQ(r.shed_ms, 33u);
  EXPECT_EQ(r.source, 3u) << "the first non-zero source, low 8 bits";
  EXPECT_EQ(r.prims_l, 10u);
  EXPECT_EQ(r.prims_r, 20u);
  EXPECT_EQ(r.tex_prims_r, 8u);
  EXPECT_EQ(r.prims, 20u) << "the last eye reported";
  EXPECT_EQ(r.cycles_l, 1000u);
  EXPECT_EQ(r.cycles_r, 2000u);
  EXPECT_EQ(r.tex_bytes, 2u) << "wraps";
  EXPECT_EQ(r.vram_leaks, 0xFFFFFFFFu) << "saturates";
  EXPECT_EQ(r.xr_display_delta_us, 11111u);
  EXPECT_EQ(r.xr_submit_fresh, 0u);
  EXPECT_EQ(r.pair_id, 42u);
  EXPECT_EQ(r.eye_failed, -1) << "a negative eye is stored as -1";
  EXPECT_STREQ(r.note, "loading the disc image");
  EXPECT_STREQ(r.failure, "eye texture lost in the");
  // Several flags follow from values, not from psx_frame_trace_flag: a shed level of 2 gives SHED,
  // the io text gives IO, a cadence with fresh 0 gives XR_REPEAT, and a failed result with a
  // reason gives STALE and FAILED.
  EXPECT_EQ(r.flags, unsigned(FT_FLAG_STALE | FT_FLAG_FAILED | FT_FLAG_SHED | FT_FLAG_SCENE | FT_FLAG_IO |
                              FT_FLAG_XR_REPEAT));
  psx_frame_trace_add(0, 1);  // no record open: ignored
  EXPECT_EQ(psx_frame_trace_committed(), 1u);
}

TEST_F(FrameTrace, ResultsSetTheirFlags) {
  // Flag 1 is published, 2 stale and 8 failed, so a failure with a reason gives 2 + 8 = 10. A null
  // or empty reason leaves plain stale, and a reason passed with success is ignored.
  const struct {
    int ok;
    const char* reason;
    unsigned flags;
    uint8_t source;
  } cases[] = {{0, "timeout", 10, 0}, {0, nullptr, 2, 0}, {0, "", 2, 0}, {1, "ignored", 1, 1}};
  for (const auto& c : cases) {
    ASSERT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_add(0, 1);
    // A published result overwrites the source: 7 is set here, yet 1 is read back.
    if (c.ok) psx_frame_trace_source(7);
    psx_frame_trace_result(c.ok, 1, 0, c.reason);
    psx_frame_trace_commit();
    FrameTraceRecord r = last();
    EXPECT_EQ(r.flags, c.flags) << (c.reason ? c.reason : "(null)");
    EXPECT_EQ(r.source, c.source);
  }
}

TEST_F(FrameTrace, RecordsWithoutTimesAreMissingUnlessShed) {
  ASSERT_EQ(psx_frame_trace_open(), 1);
  psx_frame_trace_commit();
  EXPECT_EQ(last().flags, unsigned(FT_FLAG_NO_TELEMETRY));
  EXPECT_EQ(psx_frame_trace_missing(), 1u);
  ASSERT_EQ(psx_frame_trace_open(), 1);
  // A shed attempt is expected to have no stage times, so it neither gets the flag nor raises the
  // missing count, which stays at 1.
  psx_frame_trace_attempt(1, 3, 0);
  psx_frame_trace_commit();
  EXPECT_EQ(last().flags, unsigned(FT_FLAG_SHED));
  EXPECT_EQ(psx_frame_trace_missing(), 1u);
}

TEST_F(FrameTrace, PairAgeCountsFromTheLastPublishedRecord) {
  commit_one(0);
  EXPECT_EQ(last().pair_age_ms, 0u) << "none published yet";
  s_ms = 2000;
  commit_one(1);
  EXPECT_EQ(last().pair_age_ms, 0u);
  s_ms = 2040;
  commit_one(0);
  EXPECT_EQ(last().pair_age_ms, 40u);
  // The open time is held at the latest one seen, 2040, so the age is still 2040 - 2000 = 40 and
  // does not wrap below zero.
  s_ms = 1500;  // the clock goes back
  commit_one(0);
  EXPECT_EQ(last().open_ms, 2040u) << "open times never fall";
  EXPECT_EQ(last().pair_age_ms, 40u);
}

TEST_F(FrameTrace, TheWindowHoldsTheNewestRecordsOfTheCapacity) {
  for (int i = 0; i < 3000; ++i) commit_one();
  EXPECT_EQ(psx_frame_trace_committed(), 3000u);
  // 3000 committed less 2048 slots leaves 952 dropped, so the oldest record held has sequence
  // number 953.
  EXPECT_EQ(psx_frame_trace_dropped(), 952u);
  std::vector<FrameTraceRecord> r(4096);
  ASSERT_EQ(psx_frame_trace_read(r.data(), 4096), 2048);
  EXPECT_EQ(r[0].seq, 953u);
  EXPECT_EQ(r[2047].seq, 3000u);
  // A smaller limit takes the newest records but still returns them oldest first: 2991 to 3000.
  ASSERT_EQ(psx_frame_trace_read(r.data(), 10), 10);
  EXPECT_EQ(r[0].seq, 2991u);
  EXPECT_EQ(psx_frame_trace_read(nullptr, 10), 0);
  EXPECT_EQ(psx_frame_trace_read(r.data(), 0), 0);

  JVal v = json(text(psx_frame_trace_to_json));
  EXPECT_EQ(v["count"].num, 3000);
  EXPECT_EQ(v["dropped"].num, 952);
  ASSERT_EQ(v["records"].arr.size(), 2048u);
  EXPECT_EQ(v["records"].arr[0]["seq"].num, 953);
  v = json(text(psx_frame_trace_to_json, 5));
  ASSERT_EQ(v["records"].arr.size(), 5u);
  EXPECT_EQ(v["records"].arr[0]["seq"].num, 2996);
  const std::string csv = text(psx_frame_trace_to_csv, 3);
  // Four line ends: the header and three rows.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4);
  EXPECT_NE(csv.find("\n2998,"), std::string::npos);

  // A smaller capacity shows only the records whose slots still match:
  // here none, until 64 more are committed.
  set_cap(64);
  // How many records survive the change is left open; the rule is that whatever is shown belongs
  // to the last 64, and 3000 - 64 + 1 = 2937.
  const int stale = psx_frame_trace_read(r.data(), 4096);
  for (int i = 0; i < stale; ++i) EXPECT_GE(r[size_t(i)].seq, 2937u);
  for (int i = 0; i < 64; ++i) commit_one();
  ASSERT_EQ(psx_frame_trace_read(r.data(), 4096), 64);
  EXPECT_EQ(r[0].seq, 3001u);
  EXPECT_EQ(r[63].seq, 3064u);
  // The dropped count follows the present capacity: 3064 committed less 64 slots.
  EXPECT_EQ(psx_frame_trace_dropped(), 3000u);
}

TEST_F(FrameTrace, NotesWithQuotesAndTabsSurviveEachForm) {
  ASSERT_EQ(psx_frame_trace_open(), 1);
  psx_frame_trace_add(FT_EYE_BEGIN_L, 100);
  psx_frame_trace_add(FT_EYE_END_L, 50);
  psx_frame_trace_attempt(4, 0, 0);
  psx_frame_trace_note("say \"hi\"\tthere\\");
  psx_frame_trace_result(0, 8, 1, "bad \"eye\"");
  psx_frame_trace_commit();
  psx_frame_trace_session("stereo \"gl\" path", 16666);

  const std::string js = text(psx_frame_trace_to_json);
  // Checked on the raw text because the parsed value would look the same however the tab had been
  // escaped.
  EXPECT_NE(js.find(R"("note":"say \"hi\"\u0009there\\")"), std::string::npos) << js.substr(0, 300);
  JVal v = json(js);
  EXPECT_EQ(v["runtime"].str, "stereo \"gl\" path");
  EXPECT_EQ(v["target_period_us"].num, 16666);
  ASSERT_EQ(v["records"].arr.size(), 1u);
  const JVal& rec = v["records"].arr[0];
  EXPECT_EQ(rec["note"].str, "say \"hi\"\tthere\\");
  EXPECT_EQ(rec["failure"].str, "bad \"eye\"");
  EXPECT_EQ(rec["stages_us"]["eye_begin_l"].num, 100);
  // Each stage is written, even those with no time; the trace events further down leave the empty
  // ones out.
  EXPECT_EQ(rec["stages_us"].obj.size(), 29u);
  EXPECT_EQ(rec["flags"].num, 10);

  // CSV: the text raw, its quotes doubled so the quoted field holds.
  const std::string csv = text(psx_frame_trace_to_csv);
  std::istringstream lines(csv);
  std::string header, row;
  std::getline(lines, header);
  std::getline(lines, row);
  EXPECT_EQ(header.rfind("seq,open_ms,guest_frame,guest_cycle,attempt,pair_id,pair_age_ms,source,eye_failed,flags,"
                         "shed,streak_ms,prims,",
                         0),
            0u);
  EXPECT_NE(header.find(",xr_submit_fresh,guest_sim,pair_total,"), std::string::npos);
  EXPECT_TRUE(ends_with(header, ",game_select,failure,note")) << header;
  EXPECT_NE(row.find(",\"stale|failed\","), std::string::npos) << row;
  EXPECT_TRUE(ends_with(row, ",\"bad \"\"eye\"\"\",\"say \"\"hi\"\"\tthere\\\"")) << row;
  // Every row has the header's columns (the quoted fields hold no comma).
  EXPECT_EQ(std::count(header.begin(), header.end(), ','), std::count(row.begin(), row.end(), ','));

  // Trace events: the stages with a time, back to back from the open time.
  JVal t = json(text(psx_frame_trace_to_chrome_json));
  ASSERT_EQ(t["traceEvents"].arr.size(), 2u);
  const JVal& a = t["traceEvents"].arr[0];
  const JVal& b = t["traceEvents"].arr[1];
  EXPECT_EQ(a["name"].str, "eye_begin_l");
  // Trace events count in microseconds, so an open time of 1000 ms becomes 1000000, and the second
  // stage starts 100 later, where the first ends.
  EXPECT_EQ(a["ts"].num, 1000 * 1000);
  EXPECT_EQ(a["dur"].num, 100);
  EXPECT_EQ(b["name"].str, "eye_end_l");
  EXPECT_EQ(b["ts"].num, 1000 * 1000 + 100);
  EXPECT_EQ(b["args"]["attempt"].num, 4);
  EXPECT_EQ(b["args"]["flags"].str, "stale|failed");
  EXPECT_EQ(a["ph"].str, "X");
}

TEST_F(FrameTrace, EmptyFormsHoldOnlyTheirFixedParts) {
  EXPECT_EQ(text(psx_frame_trace_to_chrome_json), "{\"traceEvents\":[]}");
  JVal v = json(text(psx_frame_trace_to_json));
  EXPECT_EQ(v["count"].num, 0);
  EXPECT_EQ(v["capacity"].num, 2048);
  const std::string csv = text(psx_frame_trace_to_csv);
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1);
  EXPECT_EQ(csv.back(), '\n');
}

TEST_F(FrameTrace, WritersMeasureWithANullBufferAndCutASmallOne) {
  for (int i = 0; i < 3; ++i) commit_one();
  for (auto writer : {psx_frame_trace_to_json, psx_frame_trace_to_csv, psx_frame_trace_to_chrome_json}) {
    const std::string whole = text(writer);
    const int n = int(whole.size());
    EXPECT_EQ(writer(nullptr, 0, 0), n);
    EXPECT_EQ(writer(nullptr, 5, 0), n) << "a null buffer only measures";
    // A negative size gives 0 even with a null buffer, and so does size 0 with a real buffer,
    // which must stay untouched. Measuring needs a null buffer and a size of 0 or more.
    EXPECT_EQ(writer(nullptr, -1, 0), 0);
    char none[4] = "abc";
    EXPECT_EQ(writer(none, 0, 0), 0);
    EXPECT_STREQ(none, "abc");
    // The sizes cover room for the terminator alone, cuts at several places, one byte too few (n)
    // and an exact fit (n + 1). The return value is the full length each time, so a caller sees a
    // cut when it is not below size.
    for (int size : {1, 2, 17, n / 2, n, n + 1}) {
      std::vector<char> buf(size_t(size) + 4, 'x');
      EXPECT_EQ(writer(buf.data(), size, 0), n);
      const size_t kept = size_t(std::min(size - 1, n));
      EXPECT_EQ(std::string(buf.data()), whole.substr(0, kept)) << size;
      // The buffer has four spare bytes filled with 'x', so a write one past size shows up here.
      EXPECT_EQ(buf[size_t(size)], 'x') << "nothing past size";
    }
  }
}

TEST_F(FrameTrace, NamesOfStagesAndFlags) {
  EXPECT_STREQ(psx_frame_trace_stage_name(0), "guest_sim");
  EXPECT_STREQ(psx_frame_trace_stage_name(17), "pose_age");
  EXPECT_STREQ(psx_frame_trace_stage_name(28), "game_select");
  EXPECT_STREQ(psx_frame_trace_stage_name(29), "?");
  char buf[128];
  EXPECT_STREQ(psx_frame_trace_flag_names(0, buf, sizeof buf), "");
  EXPECT_STREQ(psx_frame_trace_flag_names(1 | 8 | 512, buf, sizeof buf), "published|failed|xr_repeat");
  EXPECT_STREQ(psx_frame_trace_flag_names(0x3FF, buf, sizeof buf),
               "published|stale|shed|failed|xr_empty|scene|io|no_telemetry|baseline_reused|xr_repeat");
  // Eight bytes hold seven characters and the terminator, so a list that does not fit is cut in
  // the middle of a name.
  EXPECT_STREQ(psx_frame_trace_flag_names(1 | 2, buf, 8), "publish");
  // With no room to write, the result is still a readable empty string, never null.
  EXPECT_STREQ(psx_frame_trace_flag_names(1, nullptr, 8), "");
  EXPECT_STREQ(psx_frame_trace_flag_names(1, buf, 0), "");
}

TEST_F(FrameTrace, ResetDropsRecordsButKeepsTheSettings) {
  set_cap(256);
  commit_one();
  // Left open on purpose: the open after the reset can succeed only if the reset discarded this
  // record too.
  ASSERT_EQ(psx_frame_trace_open(), 1);
  psx_frame_trace_session("x", 1);
  psx_frame_trace_reset();
  EXPECT_EQ(psx_frame_trace_committed(), 0u);
  EXPECT_EQ(psx_frame_trace_capacity(), 256u);
  EXPECT_EQ(psx_frame_trace_enabled(), 1);
  ASSERT_EQ(psx_frame_trace_open(), 1) << "the open record was dropped";
  psx_frame_trace_commit();
  EXPECT_EQ(last().seq, 1u);
  JVal v = json(text(psx_frame_trace_to_json));
  EXPECT_EQ(v["runtime"].str, "");
  EXPECT_EQ(v["target_period_us"].num, 0);
}

}  // namespace
