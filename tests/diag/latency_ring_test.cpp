// The latency ring on a scripted clock: marks, the summary's statistics, the
// per-frame dump, limits of both texts and the locale they are written in.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "diag/latency_ring.h"
#include "tests/diag/fresh_process.h"
#include "tests/diag/mini_json.h"

namespace {

// Time in nanoseconds as the ring reads it through scripted_clock. It stands still until a test or
// helper assigns it, so the expected differences are exact.
uint64_t s_now = 1;
uint64_t scripted_clock() { return s_now; }

struct LatencyRing : ::testing::Test {
  void SetUp() override {
    s_now = 1'000'000'000;
    latency_ring_set_clock(scripted_clock);
  }
  void TearDown() override { latency_ring_set_clock(nullptr); }
  // One frame: input at t, paced +p, swap +s, swap ends +e (ns after the
  // input; 0 leaves the stamp out), the next frame `period` ns later.
  static void frame(uint64_t paced, uint64_t swap, uint64_t swap_end, uint64_t period = 16'000'000) {
    // Kept because mark_at moves s_now; the offsets and the period all count from this input time.
    const uint64_t t = s_now;
    latency_ring_frame_begin();
    if (paced) mark_at(t + paced, LATENCY_MARK_PACED);
    if (swap) mark_at(t + swap, LATENCY_MARK_SWAP_BEGIN);
    if (swap_end) mark_at(t + swap_end, LATENCY_MARK_SWAP_END);
    // Steps from the input, not from the last mark, so a late swap does not stretch the period.
    s_now = t + period;
  }
  static void mark_at(uint64_t t, int which) {
    s_now = t;
    latency_ring_mark(which);
  }
  static JVal summary(int window) {
    char buf[2048];
    const int n = latency_ring_summary_json(buf, sizeof buf, window);
    // std::string(buf) ends at the first NUL, which ties the returned count to the text length
    // without its terminator.
    EXPECT_EQ(n, int(std::string(buf).size()));
    JVal v;
    std::string err;
    EXPECT_TRUE(json_parse(buf, &v, &err)) << err << ": " << buf;
    return v;
  }
};

TEST_F(LatencyRing, BeforeAnyFrameEverythingIsEmpty) {
  // The ring keeps its frames from test to test, so an empty one is only sure to be found in a new
  // process.
  in_fresh_process([&] {
    // With no frame begun there is nothing to stamp: neither call may create a frame or raise the
    // count.
    latency_ring_mark(1);
    latency_ring_restamp_input();
    EXPECT_EQ(latency_ring_frames(), 0u);
    JVal v = summary(0);
    EXPECT_EQ(v["backend"].str, "?");
    EXPECT_EQ(v["present_mode"].num, 1);
    EXPECT_EQ(v["frames"].num, 0);
    for (const char* k : {"frame_period", "input_to_swap", "swap_block", "input_to_paced"}) {
      EXPECT_EQ(v[k]["n"].num, 0) << k;
      for (const char* s : {"mean_us", "min_us", "max_us", "p50_us", "p95_us"}) EXPECT_EQ(v[k][s].num, 0.0) << k;
    }
    char buf[64];
    EXPECT_EQ(latency_ring_dump_json(buf, sizeof buf, 0), 2);
    EXPECT_STREQ(buf, "[]");
  });
}

TEST_F(LatencyRing, MarksLandInTheNewestFrameAndOthersAreIgnored) {
  frame(0, 0, 0);
  // Frames are numbered from 0 in the order they begin, so the newest is the count less one.
  const uint64_t f = latency_ring_frames() - 1;
  // 0, 4 and -1 name no mark, so the three stamps checked below must stay 0, which means not
  // stamped.
  latency_ring_mark(0);
  latency_ring_mark(4);
  latency_ring_mark(-1);
  LatencyFrameRecord r;
  ASSERT_EQ(latency_ring_get(f, &r), 1);
  EXPECT_EQ(r.seq, f);
  EXPECT_NE(r.input, 0u);
  EXPECT_EQ(r.paced, 0u);
  EXPECT_EQ(r.swap_begin, 0u);
  EXPECT_EQ(r.swap_end, 0u);
  s_now = 5'000'000'000;
  // Restamping replaces the input time of the frame already open and begins no new one, so f is
  // still the newest.
  latency_ring_restamp_input();
  latency_ring_mark(LATENCY_MARK_PACED);
  s_now += 7;
  latency_ring_mark(LATENCY_MARK_PACED);  // the second overwrites the first
  ASSERT_EQ(latency_ring_get(f, &r), 1);
  EXPECT_EQ(r.input, 5'000'000'000u);
  EXPECT_EQ(r.paced, 5'000'000'007u);
  EXPECT_EQ(latency_ring_get(f + 1, &r), 0);
}

TEST_F(LatencyRing, TwentyValuesGiveTheEleventhAndTheLargestAsPercentiles) {
  // input_to_paced of 1..20 ms in a shuffled order; no swaps.
  const int order[20] = {7, 3, 20, 1, 15, 9, 11, 2, 18, 5, 13, 4, 16, 8, 19, 6, 12, 10, 17, 14};
  frame(0, 0, 0);  // the predecessor of the window's first frame
  for (int ms : order) frame(uint64_t(ms) * 1'000'000, 0, 0);
  JVal v = summary(20);
  const JVal& p = v["input_to_paced"];
  EXPECT_EQ(p["n"].num, 20);
  // Sorted, the value at index i is i + 1 ms: 11 ms stands at 20 * 50 / 100 = 10 and 20 ms at 20 *
  // 95 / 100 = 19. Nothing is interpolated, or the median would be 10.5 ms like the mean.
  EXPECT_EQ(p["p50_us"].num, 11000.0);
  EXPECT_EQ(p["p95_us"].num, 20000.0);
  EXPECT_EQ(p["min_us"].num, 1000.0);
  EXPECT_EQ(p["max_us"].num, 20000.0);
  EXPECT_EQ(p["mean_us"].num, 10500.0);
  EXPECT_EQ(v["input_to_swap"]["n"].num, 0) << "frames without swap stamps add nothing";
  EXPECT_EQ(v["swap_block"]["n"].num, 0);
  EXPECT_EQ(v["frame_period"]["n"].num, 20) << "the window's first frame has its predecessor held";
  EXPECT_EQ(v["frame_period"]["mean_us"].num, 16000.0);
}

TEST_F(LatencyRing, SwapsAndASingleValue) {
  frame(1'000'000, 2'000'000, 2'500'500);
  JVal v = summary(1);
  EXPECT_EQ(v["input_to_swap"]["n"].num, 1);
  EXPECT_EQ(v["input_to_swap"]["p95_us"].num, 2000.0);
  // 2,500,500 - 2,000,000 = 500,500 ns, reported as 500.5 us: the fraction must survive the change
  // of unit.
  EXPECT_EQ(v["swap_block"]["mean_us"].num, 500.5);
  EXPECT_EQ(v["swap_block"]["min_us"].num, 500.5);
}

TEST_F(LatencyRing, WindowsBeyondTheRingUseOnlyHeldFrames) {
  for (int i = 0; i < 5000; ++i) frame(1000, 0, 0);
  JVal v = summary(100000);
  EXPECT_EQ(v["input_to_paced"]["n"].num, 4096);
  // An upper bound only, as the predecessor of the oldest held frame may already be overwritten
  // and then gives no period.
  EXPECT_LE(v["frame_period"]["n"].num, 4096);
  EXPECT_EQ(v["frames"].num, double(latency_ring_frames()));
  EXPECT_EQ(summary(-1)["input_to_paced"]["n"].num, 240) << "window <= 0 means 240";
}

TEST_F(LatencyRing, DumpListsHeldFramesFromTheFirstListedInput) {
  const uint64_t start = latency_ring_frames();
  // Odd i get a paced stamp and even i none, so the dump shows both cases side by side.
  for (int i = 0; i < 10000; ++i) frame(i % 2 ? 3'000'000 : 0, 0, 0, 10'000'000);
  // 1 MiB leaves 256 bytes for each of 4096 elements; a tighter buffer would shorten the list and
  // spoil the count below.
  std::vector<char> buf(1 << 20);
  const int n = latency_ring_dump_json(buf.data(), int(buf.size()), 5000);
  ASSERT_GT(n, 2);
  std::string text(buf.data(), size_t(n));
  EXPECT_EQ(text.rfind("[{", 0), 0u);
  JVal v;
  std::string err;
  ASSERT_TRUE(json_parse(text, &v, &err)) << err;
  ASSERT_EQ(v.arr.size(), 4096u) << "only the held frames";
  EXPECT_EQ(v.arr[0]["input"].num, 0.0);
  // Times are in microseconds from the first listed input, so the second frame, 10,000,000 ns
  // later, reads 10000.
  EXPECT_EQ(v.arr[1]["input"].num, 10000.0);
  EXPECT_EQ(v.arr.back()["f"].num, double(latency_ring_frames() - 1));
  for (const JVal& e : v.arr) {
    // A stamp never made is written as -1, since 0 is a real time here: the first input has it.
    EXPECT_EQ(e["swap_begin"].num, -1.0);
    EXPECT_EQ(e["swap_end"].num, -1.0);
  }
  // Recovers the loop's i from the frame number. The first held frame is i = 10000 - 4096 = 5904,
  // which is even, so its paced time reads -1.
  const bool odd = (uint64_t(v.arr[0]["f"].num) - start) % 2;
  EXPECT_EQ(v.arr[0]["paced"].num, odd ? 3000.0 : -1.0);
  const int m = latency_ring_dump_json(buf.data(), int(buf.size()), -3);
  EXPECT_EQ(m, int(std::string(buf.data()).size()));
  JVal dflt;
  ASSERT_TRUE(json_parse(buf.data(), &dflt, &err));
  EXPECT_EQ(dflt.arr.size(), 120u) << "count <= 0 means 120";
}

TEST_F(LatencyRing, SmallBuffersGetWholeElementsAndATerminator) {
  for (int i = 0; i < 10; ++i) frame(1000, 2000, 3000);
  for (int size : {1, 2, 40, 130, 200, 400, 1000}) {
    SCOPED_TRACE(size);
    // The 8 extra bytes hold 'x', so a write at buf[size] would show.
    std::vector<char> buf(size_t(size) + 8, 'x');
    const int n = latency_ring_dump_json(buf.data(), size, 10);
    ASSERT_LT(n, size);
    EXPECT_EQ(buf[size_t(n)], 0);
    EXPECT_EQ(buf[size_t(size)], 'x') << "nothing written past size";
    // The shortest array, "[]", needs 3 bytes with its terminator; below that the text cannot be
    // JSON and only the length and terminator are checked.
    if (size >= 3) {
      JVal v;
      std::string err;
      EXPECT_TRUE(json_parse(std::string(buf.data(), size_t(n)), &v, &err)) << err << ": " << buf.data();
    }
    // A summary is one object and cannot drop whole elements as the dump does, so it is not parsed
    // at these sizes.
    const int m = latency_ring_summary_json(buf.data(), size, 10);
    ASSERT_LT(m, size);
    EXPECT_EQ(buf[size_t(m)], 0);
  }
  EXPECT_EQ(latency_ring_summary_json(nullptr, 100, 10), 0);
  EXPECT_EQ(latency_ring_dump_json(nullptr, 100, 10), 0);
}

TEST_F(LatencyRing, BackendNameAndPresentMode) {
  latency_ring_set_backend("abcdefghijklmnopqrst");
  // Of the 20 letters 15 are kept, and the null that follows leaves the stored name as it was.
  EXPECT_STREQ(latency_ring_backend(), "abcdefghijklmno");
  latency_ring_set_backend(nullptr);
  EXPECT_STREQ(latency_ring_backend(), "abcdefghijklmno");
  latency_ring_set_backend("opengl");
  latency_ring_set_present_mode(0);
  JVal v = summary(1);
  EXPECT_EQ(v["backend"].str, "opengl");
  EXPECT_EQ(v["present_mode"].num, 0);
  // The mode outlives the test, so it is put back to 1.
  latency_ring_set_present_mode(1);
}

TEST_F(LatencyRing, TextsUseAPointUnderADecimalCommaLocale) {
  frame(1'000'000, 2'000'000, 2'500'500);
  // glibc looks for locales in LOCPATH, so it has to be set before setlocale is called.
  setenv("LOCPATH", KELVANE_TEST_LOCALE_DIR, 1);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "no de_DE locale under " KELVANE_TEST_LOCALE_DIR;
  char buf[2048];
  latency_ring_summary_json(buf, sizeof buf, 1);
  char dump[512];
  latency_ring_dump_json(dump, sizeof dump, 1);
  // The locale belongs to the whole process; both texts are already in their buffers, so it is
  // restored before they are checked.
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  EXPECT_NE(std::string(buf).find("\"mean_us\":500.5"), std::string::npos) << buf;
  // With a decimal comma this would read 2500,5, which JSON takes as the end of the number.
  EXPECT_NE(std::string(dump).find("\"swap_end\":2500.5"), std::string::npos) << dump;
}

}  // namespace
