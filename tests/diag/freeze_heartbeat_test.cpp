// Freeze heartbeat: wedge classification, the dump policy, the distinct set
// and dump names as tables; ticks driven by hand over a scripted machine;
// the fatal dumps; and stack samples of a thread stalled in a named
// function (in fresh processes, since the heartbeat starts once).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diag/crash_trace.h"
#include "diag/debug_server/debug_rings.h"
#include "diag/debug_server/debug_server.h"
#include "diag/debug_server/debug_server_state.h"
#include "diag/diag_host.h"
#include "diag/diag_marks.h"
#include "diag/diag_out.h"
#include "diag/freeze_heartbeat.h"
#include "diag/freeze_stack.h"
#include "platform/plat_paths.h"
#include "platform/plat_thread.h"
#include "tests/diag/fake_core.h"
#include "tests/diag/fresh_process.h"
#include "tests/diag/mini_json.h"

// Tests the freeze heartbeat from its pure parts up to whole processes. The classifier, dump
// policy, distinct set and file names are checked as tables; the FreezeTicks fixture then calls
// the tick by hand, with script_reader feeding it the values in g_script, and reads back the
// heartbeat and dump files as JSON. The last tests park a real thread in a named function, sample
// its stack from another thread, and release it through g_release. Those run in fresh processes,
// because the heartbeat starts once per process and the park flags are not set back.
extern "C" void diag_test_null_write();

// Where the host-side stalls park: exported, so samples can name them. A
// parked emulation thread still reaches its check points (as a guest
// spinning in one place does), so ticks see what the reader gives.
static std::atomic<int> g_release{0}, g_parked{0};
// Sets g_parked first, so that a waiting test knows the thread has arrived before it samples.
// External C linkage and noinline keep a frame and a plain name for the samples to find.
extern "C" __attribute__((noinline)) void freeze_test_blocker() {
  g_parked = 1;
  while (!g_release.load()) {
    freeze_heartbeat_checkpoint();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  asm volatile("" ::: "memory");
}

namespace {

// A file that cannot be opened gives an empty string, which parse_file then reports as a parse
// failure with the path.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

JVal parse_file(const std::string& path) {
  JVal doc;
  std::string err, text = slurp(path);
  EXPECT_TRUE(json_parse(text, &doc, &err)) << path << ": " << err << "\n" << text.substr(0, 1500);
  return doc;
}

// ---- pure functions -----------------------------------------------------------

std::vector<WedgeWindowSample> window(uint64_t f0, uint64_t f1, uint64_t e0 = 0, uint64_t e1 = 0, bool still = false) {
  std::vector<WedgeWindowSample> w(FREEZE_WINDOW);
  for (uint32_t i = 0; i < FREEZE_WINDOW; ++i) {
    // Straight-line steps in integers: sample 0 has f0 exactly and the last one f1, so a case is
    // described by its two ends.
    w[i].frame = f0 + (f1 - f0) * i / (FREEZE_WINDOW - 1);
    w[i].exc_re = e0 + (e1 - e0) * i / (FREEZE_WINDOW - 1);
    // A spinning guest shows the same function and the same instruction count in each sample.
    // Otherwise both move with each sample, so a case meant for another kind is not taken for a
    // spin.
    w[i].cur_fn = still ? 0x80010000 : 0x80010000 + i * 4;
    w[i].store_pc = 0x80020000;
    w[i].dirty_insns = still ? 77 : 77 + i;
  }
  // With f1 below f0 the unsigned difference wraps, and the division does not bring it back, so
  // the last frame is written outright. "Frames going back" needs it to be 90.
  w.back().frame = f1;
  return w;
}
int probe_busy(int) { return 1; }
int probe_idle(int) { return 0; }

TEST(FreezeClassify, Table) {
  // A diversity of -1 means not known. The cases sit close to the limits: 500000 re-entries are
  // still healthy and 600000 are a storm; eight functions sampled still count as a spin and nine
  // do not. Still frames win over the rest: the first row is a hard freeze although its functions
  // keep changing. A busy probe excuses a spin, since a guest may rightly wait for a long decode.
  struct Case {
    const char* name;
    std::vector<WedgeWindowSample> w;
    int diversity;
    FreezeActivityProbe probe;
    int want;
  } cases[] = {
      {"frames still", window(100, 100), -1, nullptr, WEDGE_HARD_FREEZE},
      {"frames going back", window(100, 90), -1, nullptr, WEDGE_HARD_FREEZE},
      {"still, re-entries falling", window(100, 100, 50, 10), -1, nullptr, WEDGE_HARD_FREEZE},
      {"+5 frames", window(100, 105), -1, nullptr, WEDGE_SLOW_FRAMES},
      {"25 frames, 600000 re-entries", window(100, 125, 0, 600000), -1, nullptr, WEDGE_REENTRY_STORM},
      {"25 frames, 500000 re-entries", window(100, 125, 0, 500000), -1, nullptr, WEDGE_NONE},
      {"healthy", window(100, 140), -1, nullptr, WEDGE_NONE},
      {"spin, no probe", window(100, 140, 0, 0, true), -1, nullptr, WEDGE_SPIN_FREEZE},
      {"spin, MDEC idle", window(100, 140, 0, 0, true), -1, probe_idle, WEDGE_SPIN_FREEZE},
      {"spin, MDEC decoding", window(100, 140, 0, 0, true), -1, probe_busy, WEDGE_NONE},
      {"spin, nine functions sampled", window(100, 140, 0, 0, true), 9, nullptr, WEDGE_NONE},
      {"spin, eight functions sampled", window(100, 140, 0, 0, true), 8, nullptr, WEDGE_SPIN_FREEZE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(freeze_wedge_classify(c.w.data(), int(c.w.size()), c.diversity, c.probe), c.want) << c.name;
  EXPECT_EQ(freeze_wedge_classify(nullptr, 20, -1, nullptr), WEDGE_NONE);
  // One sample has no earlier one to compare with, so it cannot show a wedge.
  EXPECT_EQ(freeze_wedge_classify(cases[0].w.data(), 1, -1, nullptr), WEDGE_NONE);
}

TEST(FreezePolicy, Sequences) {
  // Each step: kind observed, expected observe result, and when a dump was
  // asked for, whether it succeeds.
  struct Step {
    int kind, want, ok;
  };
  // Plays the steps as the heartbeat would: a result is reported back only when the policy asked
  // for a dump, since the policy counts an attempt as written or failed from that call.
  auto run = [](std::initializer_list<Step> steps, FreezeDumpPolicy* p) {
    int i = 0;
    for (const Step& s : steps) {
      EXPECT_EQ(freeze_dump_policy_observe(p, s.kind, 0), s.want) << "step " << i;
      if (s.want) freeze_dump_policy_record_result(p, s.ok);
      ++i;
    }
  };
  // Just enough calm samples to end an episode.
  std::vector<Step> calm(FREEZE_CALM_TO_CLOSE, {0, 0, 0});
  {  // a second hard freeze after the episode closed is suppressed
    FreezeDumpPolicy p = {};
    // The first sample opens the episode and gets its dump; the second belongs to the same episode
    // and is neither dumped nor counted as suppressed.
    run({{1, 1, 1}, {1, 0, 0}}, &p);
    EXPECT_EQ(p.in_episode, 1u);
    for (const Step& s : calm) run({s}, &p);
    EXPECT_EQ(p.in_episode, 0u);
    run({{1, 0, 0}}, &p);
    EXPECT_EQ(p.written, 1u);
    EXPECT_EQ(p.suppressed, 1u);
  }
  {  // slow frames, then a hard freeze in the same episode: both dumped
    FreezeDumpPolicy p = {};
    // A hard freeze has a dump of its own, so it is still written when slow frames have used
    // theirs. Falling back to slow frames afterwards does not lower episode_kind.
    run({{3, 1, 1}, {3, 0, 0}, {1, 1, 1}, {1, 0, 0}, {3, 0, 0}}, &p);
    EXPECT_EQ(p.written, 2u);
    EXPECT_EQ(p.episode_kind, 1u);
  }
  {  // three failures close the group; each failure closes its episode
    FreezeDumpPolicy p = {};
    // Because a failure closes the episode, the very next sample asks again. Kinds 5 and 2 share
    // one group, so their failures add up to three and the fourth request is suppressed; kind 1 is
    // counted apart and still gets its dump.
    run({{5, 1, 0}, {5, 1, 0}, {2, 1, 0}, {5, 0, 0}, {1, 1, 1}}, &p);
    EXPECT_EQ(p.failed, 3u);
    EXPECT_EQ(p.done_other, 1u);
    EXPECT_EQ(p.written, 1u);
    EXPECT_EQ(p.suppressed, 1u);
  }
  {  // 19 calm samples keep the episode, the 20th ends it; a wedge resets the count
    FreezeDumpPolicy p = {};
    run({{3, 1, 1}}, &p);
    for (int i = 0; i < 19; ++i) run({{0, 0, 0}}, &p);
    // A wedge after 19 calm samples sets the count back to 0, so another 20 are needed. Without
    // that, a stall that flickers would be split into several episodes.
    run({{3, 0, 0}}, &p);
    EXPECT_EQ(p.calm, 0u);
    for (int i = 0; i < 19; ++i) run({{0, 0, 0}}, &p);
    EXPECT_EQ(p.in_episode, 1u);
    run({{0, 0, 0}}, &p);
    EXPECT_EQ(p.in_episode, 0u);
  }
  FreezeDumpPolicy p = {};
  EXPECT_EQ(freeze_dump_policy_observe(&p, 1, 1), 0);  // a fatal reason suppresses everything
  EXPECT_EQ(freeze_dump_policy_observe(&p, 4, 0), 0);  // the fatal kind is not dump-worthy
  EXPECT_EQ(freeze_dump_policy_observe(nullptr, 1, 0), 0);
  EXPECT_EQ(p.in_episode, 0u);
}

TEST(FreezeDistinct, EightThenNinth) {
  FreezeDistinctSet set = {};
  // The set holds eight values and returns 1 as soon as there are more. A repeat takes no room,
  // which is why adding each value twice still leaves space for all eight.
  for (uint32_t v = 1; v <= 8; ++v) {
    EXPECT_EQ(freeze_distinct_add(&set, v), 0);
    EXPECT_EQ(freeze_distinct_add(&set, v), 0) << "repeat";
  }
  EXPECT_EQ(freeze_distinct_add(&set, 9), 1);
  // Once past eight the answer stays 1, even for a value already held: the caller wants to know
  // that there are many, not which ones.
  EXPECT_EQ(freeze_distinct_add(&set, 1), 1) << "the set is full";

  // Diversity over a profile: samples inside exception handlers do not count,
  // and the scan starts at the oldest sample still held.
  static uint32_t fns[32];
  static uint32_t exc[32];
  // The lambda goes in as a plain function pointer and so cannot capture; the two arrays are
  // static for that reason. Returning 0 says that the sample is no longer held.
  auto read = [](uint64_t seq, uint32_t* fn, uint32_t* in_exc) -> int {
    if (seq >= 32) return 0;
    *fn = fns[seq];
    *in_exc = exc[seq];
    return 1;
  };
  for (int i = 0; i < 32; ++i) fns[i] = 0x100 + (i % 3), exc[i] = 0;
  EXPECT_EQ(freeze_window_fn_diversity(0, 32, 0, read), 3);
  // Samples 0 to 23 are inside handlers, which leaves 24 to 31, eight functions. Taking sample 23
  // out of the handler makes nine, the step at which the classifier stops calling it a spin.
  for (int i = 0; i < 32; ++i) fns[i] = 0x100 + i, exc[i] = i < 24;
  EXPECT_EQ(freeze_window_fn_diversity(0, 32, 0, read), 8);
  exc[23] = 0;
  EXPECT_EQ(freeze_window_fn_diversity(0, 32, 0, read), 9);
  // The oldest sample held is 30, so just 30 and 31 are scanned although the range begins at 0.
  EXPECT_EQ(freeze_window_fn_diversity(0, 32, 30, read), 2);
  // No usable sample gives -1, the classifier's "not known", and not 0, which would read as very
  // low diversity and support a spin.
  EXPECT_EQ(freeze_window_fn_diversity(0, 20, 0, read), -1) << "all inside handlers";
  EXPECT_EQ(freeze_window_fn_diversity(40, 50, 0, read), -1) << "samples gone";
}

TEST(FreezeDumpPath, FormatsAndRefusesTruncation) {
  char buf[64];
  ASSERT_EQ(freeze_dump_format_path(buf, sizeof buf, "psx-runtime", 1700000000, 3), 1);
  EXPECT_STREQ(buf, "psx_freeze_dump_psx-runtime_1700000000_3.json");
  // The exact size, terminator included, must pass, and one byte less must be refused: a cut name
  // would lose its ending or its number and could no longer be found or told from another.
  const size_t need = std::strlen(buf) + 1;
  EXPECT_EQ(freeze_dump_format_path(buf, need, "psx-runtime", 1700000000, 3), 1);
  EXPECT_EQ(freeze_dump_format_path(buf, need - 1, "psx-runtime", 1700000000, 3), 0);
  EXPECT_EQ(freeze_dump_format_path(buf, 0, "x", 1, 1), 0);
  EXPECT_EQ(freeze_dump_format_path(nullptr, 10, "x", 1, 1), 0);
  EXPECT_EQ(freeze_dump_format_path(buf, sizeof buf, nullptr, 1, 1), 0);
}

// ---- ticks over a scripted machine -------------------------------------------------

struct Script {
  uint64_t frame = 1000, exc_re = 0;
  uint32_t cur_fn = 0x80011000;
  uint64_t insns = 0;
};
Script g_script;
// Clears the whole struct first, so fields not named here read as 0. As long as a test leaves
// g_script alone, each sample is the same, and that is a hard freeze.
void script_reader(FreezeSources* s) {
  std::memset(s, 0, sizeof *s);
  s->wall = 1700000000;
  s->frame = g_script.frame;
  s->exc_re = g_script.exc_re;
  s->cur_fn = g_script.cur_fn;
  s->dirty_insns = g_script.insns;
  s->in_exc = 1;
  s->sio_stat = 0x0107;
}

struct FreezeTicks : ::testing::Test {
  std::filesystem::path old_cwd, dir;
  void SetUp() override {
    fake_core_reset();
    // The seed and the test's name keep folders of different tests apart; removing the folder
    // first clears what an aborted run left behind, which dumps() would otherwise count.
    dir = std::filesystem::path(KELVANE_TEST_HOME) /
          ("kelvane_freeze_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    plat_diag_dir_set(dir.c_str(), nullptr, 0);
    psx_crash_trace_reset_for_tests();
    freeze_heartbeat_reset_for_tests();
    // The debug server's rings go into the dumps, as the program wires them.
    static const FreezeMachine kServerTraces = {nullptr, nullptr, debug_server_freeze_traces};
    // The machine table is static because its address is handed over, so it must outlive SetUp.
    freeze_heartbeat_set_machine(&kServerTraces);
    freeze_heartbeat_set_reader(script_reader);
    freeze_heartbeat_set_probe(probe_idle);
    g_script = {};
  }
  void TearDown() override {
    // The reader, probe and hook are process-wide, so they are taken out before the next test.
    // halt_hook above all must not stay, since it throws.
    freeze_heartbeat_sample_via_checkpoints(0);
    freeze_heartbeat_set_reader(nullptr);
    freeze_heartbeat_set_probe(nullptr);
    freeze_heartbeat_reset_for_tests();
    psx_fatal_halt_set_hook(nullptr);
    psx_crash_trace_reset_for_tests();
    plat_paths_reset_for_tests();
    std::filesystem::remove_all(dir);
  }
  // Counts by name prefix, so the heartbeat file in the same folder is left out.
  int dumps() {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) ++n;
    return n;
  }
  JVal heartbeat() { return parse_file((dir / PSX_FREEZE_HEARTBEAT_FILE).string()); }
};

TEST_F(FreezeTicks, ClassifiesFromTheTwentiethTickAndDumpsOnce) {
  // Nothing in the script moves, so the freeze is there from the first sample; what holds the
  // verdict back is the window, which is not full until the 20th.
  for (int i = 0; i < 19; ++i) freeze_heartbeat_tick();
  EXPECT_EQ(freeze_heartbeat_last_kind(), 0);
  EXPECT_EQ(dumps(), 0) << "no classification before the 20th tick";
  freeze_heartbeat_tick();
  EXPECT_EQ(freeze_heartbeat_last_kind(), WEDGE_HARD_FREEZE);
  ASSERT_EQ(dumps(), 1);
  for (int i = 0; i < 30; ++i) freeze_heartbeat_tick();
  EXPECT_EQ(dumps(), 1) << "one dump per episode";
  EXPECT_FALSE(std::filesystem::exists(dir / PSX_FREEZE_HEARTBEAT_TMP));

  JVal d = parse_file(freeze_heartbeat_last_dump_path());
  EXPECT_EQ(d["wedge_kind_name"].str, "hard_freeze");
  EXPECT_EQ(d["backend"].str, "psx-runtime");
  // The dump holds the ring as it was when the wedge was found, 20 samples. The heartbeat file
  // read further down was written after 30 more ticks and has 50.
  ASSERT_EQ(d["heartbeat_ring"].arr.size(), 20u);
  EXPECT_EQ(d["heartbeat_ring"].arr[19]["frame"].num, 1000);
  EXPECT_EQ(d["heartbeat_ring"].arr[19]["in_exc"].num, 1);
  EXPECT_EQ(d["heartbeat_ring"].arr[19]["sio_stat"].str, "0x0107");
  EXPECT_EQ(d["main_stack"].arr.size(), 0u) << "dumped from the emulation thread's own tick";
  EXPECT_EQ(d["main_stack_samples"].arr.size(), 0u);
  EXPECT_EQ(d["cpu"]["gpr"].arr.size(), 32u);

  JVal h = heartbeat();
  EXPECT_EQ(h["frame_count"].num, 1000);
  EXPECT_EQ(h["automatic_freeze_dumps"].num, 1);
  EXPECT_EQ(h["automatic_freeze_dump_limit"].num, 2);
  EXPECT_EQ(h["ring"].arr.size(), 50u);
  EXPECT_EQ(h["fatal"].type, JVal::NUL);

  // Frames go on: twenty calm ticks close the episode; a second stall is
  // suppressed, not dumped.
  for (int i = 0; i < 40; ++i) {
    g_script.frame += 10;  // never slow, even in windows that straddle the stall
    g_script.cur_fn += 4;
    freeze_heartbeat_tick();
  }
  EXPECT_EQ(freeze_heartbeat_policy()->in_episode, 0u);
  // The last moving sample leads a full window of equal frames after 19 of these ticks, so the
  // remaining ones all see a hard freeze. The count is still 1: suppression counts episodes, not
  // ticks.
  for (int i = 0; i < 25; ++i) freeze_heartbeat_tick();
  EXPECT_EQ(dumps(), 1);
  EXPECT_EQ(freeze_heartbeat_policy()->suppressed, 1u);
}

// With the heartbeat thread running, a tick never reads the machine itself:
// the emulation thread copies the sources at its check points when a tick
// asks, and a machine that stops reaching them keeps its last copy.
TEST_F(FreezeTicks, TicksSampleWhatTheEmulationThreadPublishesAtItsCheckPoints) {
  // Static, because the reader is a plain function pointer and its lambda cannot capture. They
  // record which thread ran it and the last frame it copied.
  static std::atomic<unsigned long> reader_thread{0};
  static std::atomic<uint64_t> published{0};
  freeze_heartbeat_set_reader([](FreezeSources* s) {
    script_reader(s);
    reader_thread.store(plat_thread_self_id());
    published.store(s->frame);
  });
  freeze_heartbeat_sample_via_checkpoints(1);
  // Nothing published yet: the tick waits a little, then writes a whole
  // file without registers.
  freeze_heartbeat_tick();
  EXPECT_EQ(heartbeat()["cpu"].type, JVal::NUL);
  std::atomic<bool> stop{false};
  std::atomic<unsigned long> emu_id{0};
  // g_script is plain data without a lock: while this thread runs, it alone writes the script, and
  // the reader reads it from inside this thread's check point.
  std::thread emu([&] {
    emu_id.store(plat_thread_self_id());
    while (!stop.load()) {
      ++g_script.frame;
      g_script.cur_fn += 4;
      freeze_heartbeat_checkpoint();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  uint64_t last = 0;
  for (int i = 0; i < 5; ++i) {
    freeze_heartbeat_tick();
    JVal h = heartbeat();
    // Strictly greater: each tick has to bring a new copy, and one that reused the previous
    // snapshot would fail here.
    EXPECT_GT(uint64_t(h["frame_count"].num), last) << "tick " << i << " saw the machine go on";
    last = uint64_t(h["frame_count"].num);
    EXPECT_EQ(h["cpu"]["gpr"].arr.size(), 32u) << "the CPU members come with the snapshot";
  }
  stop = true;
  emu.join();
  EXPECT_EQ(reader_thread.load(), emu_id.load()) << "only the emulation thread reads the machine";
  freeze_heartbeat_tick();
  freeze_heartbeat_tick();
  // Compared with the last frame copied and not with g_script.frame, because the thread may have
  // advanced the script after the last copy was asked for.
  EXPECT_EQ(uint64_t(heartbeat()["frame_count"].num), published.load()) << "a machine past its check points keeps its last copy";
  freeze_heartbeat_sample_via_checkpoints(0);
}

// The 15 samples before the pause must not count afterwards. If they were kept, five more ticks
// would complete the window and a dump would come too early; instead it takes a full 20. The
// heartbeat file is still written while paused, with an empty ring.
TEST_F(FreezeTicks, PauseEmptiesTheRingAndWritesNoDump) {
  for (int i = 0; i < 15; ++i) freeze_heartbeat_tick();
  freeze_heartbeat_set_paused(1);
  for (int i = 0; i < 40; ++i) freeze_heartbeat_tick();
  EXPECT_EQ(freeze_heartbeat_ring_count(), 0u);
  EXPECT_EQ(dumps(), 0);
  EXPECT_EQ(heartbeat()["ring"].arr.size(), 0u);
  freeze_heartbeat_set_paused(0);
  for (int i = 0; i < 19; ++i) freeze_heartbeat_tick();
  EXPECT_EQ(dumps(), 0) << "the window fills again from empty";
  freeze_heartbeat_tick();
  EXPECT_EQ(dumps(), 1);
}

TEST_F(FreezeTicks, ABeatStartsTheWindowAnew) {
  for (int i = 0; i < 15; ++i) freeze_heartbeat_tick();
  // The first tick after the beat goes to clearing the window, and the next 20 fill it, so the
  // dump comes at the 21st tick and not at the 20th.
  freeze_heartbeat_beat();
  for (int i = 0; i < 20; ++i) freeze_heartbeat_tick();
  EXPECT_EQ(dumps(), 0) << "the beat's tick and nineteen after it";
  freeze_heartbeat_tick();
  EXPECT_EQ(dumps(), 1);
}

TEST_F(FreezeTicks, KindsFromTheWindow) {
  // Each step runs before a tick, so 20 samples span 19 steps. Slow frames: one step in four adds
  // a frame, 4 in all. Storm: 19 frames, enough not to be slow, with 19 * 30000 = 570000
  // re-entries, above the 500000 that still passes. Spin: 38 frames while function and instruction
  // count stand still.
  struct Case {
    const char* name;
    std::function<void()> step;
    const char* want;
  } cases[] = {
      {"slow frames", [] { g_script.frame += (g_script.insns++ % 4 == 0); g_script.cur_fn += 4; }, "slow_frames"},
      {"storm", [] { g_script.frame += 1; g_script.exc_re += 30000; g_script.cur_fn += 4; }, "reentry_storm"},
      {"spin", [] { g_script.frame += 2; }, "spin_freeze"},
  };
  for (const Case& c : cases) {
    // Without the reset the policy would carry over, and the second case would find the dump of
    // its group already used.
    freeze_heartbeat_reset_for_tests();
    g_script = {};
    for (int i = 0; i < 20; ++i) {
      c.step();
      freeze_heartbeat_tick();
    }
    ASSERT_NE(freeze_heartbeat_last_dump_path()[0], 0) << c.name;
    EXPECT_EQ(parse_file(freeze_heartbeat_last_dump_path())["wedge_kind_name"].str, c.want) << c.name;
  }
}

struct HaltUnwind {};
// Throwing is how the test gets control back from the halt; the type of its own keeps EXPECT_THROW
// from accepting some other exception.
void halt_hook(const char*) { throw HaltUnwind{}; }

TEST_F(FreezeTicks, FatalHaltShowsTheReasonAndStopsAutomaticDumps) {
  // Holds a line break and quotes near the front, then is padded to 1000 characters, so one string
  // tests both the escaping and the cut.
  std::string reason = "bad\nthing \"here\" ";
  reason += std::string(1000 - reason.size(), 'x');
  psx_fatal_halt_set_hook(halt_hook);
  EXPECT_THROW(psx_fatal_halt(reason.c_str()), HaltUnwind);
  ASSERT_EQ(dumps(), 1) << "the fatal dump";
  JVal fd = parse_file(freeze_heartbeat_last_dump_path());
  EXPECT_EQ(fd["wedge_kind"].num, 4);
  EXPECT_EQ(fd["wedge_kind_name"].str, "fatal");
  EXPECT_EQ(fd["main_stack"].arr.size(), 0u);
  EXPECT_EQ(fd["main_stack_samples"].arr.size(), 0u);
  // A second fatal reason must not replace the first dump, which shows the original cause.
  freeze_heartbeat_fatal_dump("again");
  EXPECT_EQ(dumps(), 1) << "once per process";

  for (int i = 0; i < 30; ++i) freeze_heartbeat_tick();  // frames stand still
  EXPECT_EQ(dumps(), 1) << "no automatic dump after a fatal reason";
  // The raw file text is searched because the limit applies to the escaped form: 383 characters,
  // two of them backslashes. Parsing would remove those, which is why the same opening is 19
  // characters long here and 17 in the parsed value. The line break has become a space.
  std::string text = slurp((dir / PSX_FREEZE_HEARTBEAT_FILE).string());
  const size_t at = text.find("\"fatal\":\"");
  ASSERT_NE(at, std::string::npos);
  const size_t end = text.find("\",\n", at + 9);
  const std::string raw = text.substr(at + 9, end - at - 9);
  EXPECT_EQ(raw.size(), 383u);
  EXPECT_EQ(raw.substr(0, 19), "bad thing \\\"here\\\" ");
  EXPECT_EQ(heartbeat()["fatal"].str.substr(0, 17), "bad thing \"here\" ");
}

TEST_F(FreezeTicks, FullRingsKeepEverySectionWithinItsCap) {
  DebugRings& r = debug_rings();
  // The counters stand far beyond what the rings hold, as after a long run, so each section has to
  // stop at its cap and start at the oldest entry it may show.
  r.wtrace_all_seq = 5000000;
  r.wtrace_seq = 300000;
  r.fn_entry_seq = 300000;
  // Stamps the newest FN_ENTRY_RING entries with their own sequence numbers, so that slot and
  // number agree; the last one is 300000 - 1 = 299999.
  for (uint64_t s = r.fn_entry_seq - FN_ENTRY_RING; s < r.fn_entry_seq; ++s) r.fn_entry[s % FN_ENTRY_RING].seq = s;
  s_history_count = 40000;
  for (uint64_t f = 0; f < 40000; ++f) s_frame_history[f % DEBUG_HISTORY_FRAMES].frame = uint32_t(f);
  // A quote, a backslash and a line break in the newest frame's name: unless they are escaped, the
  // whole dump fails to parse.
  std::strcpy(s_frame_history[39999 % DEBUG_HISTORY_FRAMES].last_func, "a\"b\\c\n");
  // The next number is 9, so the newest entry is 8, the one stored; the dump may therefore show
  // exactly one block.
  g_dirty_ram_block_log_seq = 9;
  g_dirty_ram_block_log.seq = 8;
  for (int i = 0; i < 20; ++i) freeze_heartbeat_tick();
  JVal d = parse_file(freeze_heartbeat_last_dump_path());
  EXPECT_EQ(d["wtrace_all"].arr.size(), 262144u);
  EXPECT_EQ(d["wtrace"].arr.size(), 65536u);
  EXPECT_EQ(d["frame_history"].arr.size(), 3600u);
  EXPECT_EQ(d["frame_history"].arr[0]["frame"].num, 40000 - 3600);
  EXPECT_EQ(d["fn_entry"].arr.size(), 65536u);
  EXPECT_EQ(d["fn_entry"].arr.back()["seq"].num, 299999);
  EXPECT_EQ(d["dirty_block"].arr.size(), 1u);
  EXPECT_EQ(d["thread_trace"].arr.size(), 0u);
  EXPECT_EQ(d["caps"]["wtrace_all"].num, 262144);
  // The rings are global, so the counters go back to 0; otherwise later dumps in this process
  // would carry these large sections too.
  r.wtrace_all_seq = r.wtrace_seq = r.fn_entry_seq = 0;
  s_history_count = 0;
  g_dirty_ram_block_log_seq = 0;
}

// ---- in fresh processes: the thread, stack samples, the fault hook -----------

TEST(FreezeHeartbeatStart, OnceWithTheBackendCut) {
  in_fresh_process([] {
    // The backend name keeps 31 characters. The second start returns 1 and must leave the first
    // name in place.
    const std::string name(40, 'b');
    EXPECT_EQ(freeze_heartbeat_start(name.c_str()), 0);
    EXPECT_EQ(std::string(freeze_heartbeat_backend()), std::string(31, 'b'));
    EXPECT_EQ(freeze_heartbeat_start("other"), 1);
    EXPECT_EQ(std::string(freeze_heartbeat_backend()), std::string(31, 'b'));
  });
}

// Busy in the program's own code (the frame chain is walked) rather than
// asleep in the C library (the unwinder walks through it).
extern "C" __attribute__((noinline)) void freeze_test_spinner() {
  g_parked = 1;
  while (!g_release.load(std::memory_order_relaxed)) asm volatile("" ::: "memory");
}
extern "C" __attribute__((noinline)) void freeze_test_spin_caller() {
  freeze_test_spinner();
  // Work after the call stops the compiler from turning it into a jump. Such a tail call would
  // drop this function's frame, and the sample could not name the caller.
  asm volatile("" ::: "memory");
}

TEST(FreezeStack, SamplesNameTheStalledFunction) {
  struct Case {
    const char* where;
    void (*park)();
    std::vector<std::string> names;  // innermost first
  } cases[] = {
      {"asleep in the C library", freeze_test_blocker, {"freeze_test_blocker"}},
      {"busy in our own code", freeze_test_spin_caller, {"freeze_test_spinner", "freeze_test_spin_caller"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    in_fresh_process([&c] {
      std::thread emu([&] {
        // Runs on the thread that is to be sampled, before it parks, so that the main thread can
        // sample it afterwards.
        freeze_stack_prepare();
        c.park();
      });
      while (!g_parked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // On a loaded machine the parked thread may not run within one wait.
      static char buf[64 << 10];
      for (int attempt = 0; attempt < 10; ++attempt) {
        // A fresh DiagOut starts at position 0, so each try overwrites the one before. An empty
        // list "[]" is two characters long, so more than 2 means that frames were written.
        DiagOut o = {buf, sizeof buf, 0, false};
        freeze_stack_sample_json(o);
        buf[o.pos] = 0;
        if (o.pos > 2) break;
      }
      // Release and join come before the checks: an ASSERT that returned with the thread still
      // joinable would end the process through std::terminate.
      g_release = 1;
      emu.join();
      JVal doc;
      std::string err;
      ASSERT_TRUE(json_parse(buf, &doc, &err)) << err << buf;
      ASSERT_GT(doc.arr.size(), c.names.size());
      // Other frames may lie between the expected ones, as the library's do when the thread is
      // asleep. Just the order counts, so a caller listed before its callee fails.
      size_t next = 0;  // the names in order, from the innermost frame out
      for (const JVal& f : doc.arr) {
        EXPECT_TRUE(f.has("module"));
        EXPECT_EQ(f["rva"].str.rfind("0x", 0), 0u);
        if (next < c.names.size() && f["symbol"].str.find(c.names[next]) != std::string::npos) ++next;
      }
      EXPECT_EQ(next, c.names.size()) << buf;
    });
  }
}

// Stopped in a library two calls deep in our code: the library's frames by
// their unwind tables, ours by the frame chain, and both of ours come out
// in order. Asleep, the sample lands in the C library's system call; busy
// reading the clock, mostly in the kernel's clock page or the C library's
// wrapper of it, which keep no frame pointer.
extern "C" __attribute__((noinline)) void freeze_test_nap_caller() {
  freeze_test_blocker();
  asm volatile("" ::: "memory");
}
extern "C" __attribute__((noinline)) void freeze_test_clock_spinner() {
  g_parked = 1;
  while (!g_release.load(std::memory_order_relaxed)) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Takes the time as an input, so the compiler has to treat the result of the clock call as
    // used.
    asm volatile("" : : "r"(t.tv_nsec) : "memory");
  }
}
extern "C" __attribute__((noinline)) void freeze_test_clock_caller() {
  freeze_test_clock_spinner();
  asm volatile("" ::: "memory");
}

TEST(FreezeStack, TheTablesHandOverToOurFrameChain) {
  struct Case {
    const char* where;
    void (*park)();
    const char *inner, *outer;
  } cases[] = {
      {"asleep in the C library", freeze_test_nap_caller, "freeze_test_blocker", "freeze_test_nap_caller"},
      {"busy reading the clock", freeze_test_clock_caller, "freeze_test_clock_spinner", "freeze_test_clock_caller"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    in_fresh_process([&c] {
      std::thread emu([&c] {
        freeze_stack_prepare();
        c.park();
      });
      while (!g_parked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Each return address names the function that made the call.
      void* pcs[FREEZE_STACK_FRAMES];
      auto name = [&](int i) {
        // Frame 0 is the address where the thread was stopped and is looked up as it is. The
        // others are return addresses, which point past the call; if the call ends its function,
        // that is already the next one, hence the 1 taken off.
        DiagHostSymbol sym = {};
        const bool found = diag_host_symbolize(static_cast<char*>(pcs[i]) - (i ? 1 : 0), &sym) && sym.name;
        return std::string(found ? sym.name : "?");
      };
      // The spinner is sometimes caught in its own loop: only samples that
      // stopped in the library count, and some of them must.
      int in_library = 0;
      for (int attempt = 0; attempt < 200 && in_library < 5; ++attempt) {
        const int n = freeze_stack_sample(pcs, FREEZE_STACK_FRAMES);
        // Skips failed samples and those caught in the function itself, where no library frame has
        // to be crossed. The loop ends after five useful samples or 200 tries.
        if (n <= 0 || name(0) == c.inner) continue;
        int at_inner = -1;
        for (int i = 0; i < n && at_inner < 0; ++i)
          if (name(i) == c.inner) at_inner = i;
        // The named function must be found, and not at index 0. The next frame out has to be its
        // caller, with none lost or invented where the two ways of walking meet.
        ASSERT_GE(at_inner, 1) << "the library's frames come first";
        ASSERT_LT(at_inner + 1, n);
        EXPECT_EQ(name(at_inner + 1), c.outer) << "the caller follows";
        ++in_library;
      }
      g_release = 1;
      emu.join();
      EXPECT_GT(in_library, 0) << "no sample stopped in the library";
    });
  }
}

// Host-side stalls: the emulation thread blocks in a named function while
// the heartbeat thread watches. A hard freeze samples its stack once, slow
// frames eight times, 2 ms apart.
std::atomic<uint64_t> g_slow_calls{0};
void slow_reader(FreezeSources* s) {
  script_reader(s);
  // The call count drives the frame: calls 0 to 19 give 1000 to 1006, six frames in a full window,
  // which is slow but not still. The function changes with each call, so the window does not look
  // like a spin.
  const uint64_t n = g_slow_calls.fetch_add(1);
  s->frame = 1000 + n / 3;  // a frame every 300 ms
  s->cur_fn = 0x80011000 + uint32_t(n) * 4;
}

TEST(FreezeStack, StallDumpsFromTheHeartbeatThread) {
  struct Case {
    FreezeSourceReader reader;
    const char* kind;
    const char* key;
    size_t samples;
  } cases[] = {
      {script_reader, "hard_freeze", "main_stack", 0},
      {slow_reader, "slow_frames", "main_stack_samples", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    in_fresh_process([&c] {
      const auto dir = std::filesystem::path(KELVANE_TEST_HOME) / (std::string("freeze_thread_") + c.kind);
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
      plat_diag_dir_set(dir.c_str(), nullptr, 0);
      freeze_heartbeat_set_reader(c.reader);
      std::thread emu([] {
        // The heartbeat is started from the thread that is about to stall, which is the one whose
        // stack the dump must show. freeze_test_blocker goes on reaching the check points, so the
        // scripted values still get to the ticks.
        ASSERT_EQ(freeze_heartbeat_start("psx-runtime"), 0);
        freeze_test_blocker();
      });
      // A time limit, so that a dump that never comes ends in the failed check on the path below
      // and not in an endless wait.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!freeze_heartbeat_last_dump_path()[0] && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Copied into a string before the thread is released, so the checks below work on the dump
      // that ended the wait.
      const std::string path = freeze_heartbeat_last_dump_path();
      g_release = 1;
      emu.join();
      ASSERT_FALSE(path.empty());
      JVal d = parse_file(path);
      EXPECT_EQ(d["wedge_kind_name"].str, c.kind);
      auto names_blocker = [](const JVal& stack) {
        bool named = false;
        for (const JVal& f : stack.arr) named |= f["symbol"].str.find("freeze_test_blocker") != std::string::npos;
        return named;
      };
      // One kind fills just one of the two members: eight separate stacks for slow frames, a
      // single stack for a hard freeze. Each of the eight must name the function, as the thread
      // does not leave it while the samples are taken.
      if (c.samples) {
        EXPECT_EQ(d["main_stack"].arr.size(), 0u);
        ASSERT_EQ(d[c.key].arr.size(), c.samples);
        for (const JVal& st : d[c.key].arr) EXPECT_TRUE(names_blocker(st)) << slurp(path).substr(0, 4000);
      } else {
        EXPECT_EQ(d["main_stack_samples"].arr.size(), 0u);
        EXPECT_TRUE(names_blocker(d[c.key])) << slurp(path).substr(0, 4000);
      }
      std::filesystem::remove_all(dir);
    });
  }
}

extern "C" const char* __asan_default_options();

TEST(FreezeFatal, SegfaultLeavesAFatalDumpWrittenByTheSignalHook) {
  const auto dir = std::filesystem::path(KELVANE_TEST_HOME) /
                   ("kelvane_freeze_segv_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // A forked child, so that it writes into the folder named here.
  GTEST_FLAG_SET(death_test_style, "fast");
  // The child has to die of SIGSEGV itself, so the handler must write its dump and message and
  // then let the signal take effect. An ordinary exit would fail this, even with the dump in
  // place.
  EXPECT_EXIT(
      {
        plat_diag_dir_set(dir.c_str(), nullptr, 0);
        psx_crash_trace_install_handlers();
        diag_test_null_write();
      },
      ::testing::KilledBySignal(SIGSEGV), "kelvane: fatal signal");
  int found = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // A leftover temporary name would mean that the process died before the dump was finished.
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    if (name.rfind("psx_freeze_dump_", 0) != 0) continue;
    ++found;
    JVal d = parse_file(e.path().string());
    EXPECT_EQ(d["wedge_kind_name"].str, "fatal");
    EXPECT_EQ(d["main_stack"].arr.size(), 0u);
  }
  // The lambda runs only if the check fails, and then lists what the folder holds.
  EXPECT_EQ(found, 1) << [&] {
    std::string names;
    for (auto& e : std::filesystem::directory_iterator(dir)) names += e.path().filename().string() + " ";
    return names;
  }();
  std::filesystem::remove_all(dir);
}

}  // namespace
