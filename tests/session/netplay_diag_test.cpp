// The netplay diagnostics in one process: how their switches read, the
// connection log's throttle and its restart for a new match, the CD bisect
// window, and the Start and pad lines' edges and verdicts. Matches bind
// loopback port 0 and never reach a peer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "net/session/netplay_bridge.h"
#include "net/session/netplay_config.h"
#include "net/session/netplay_diag.h"
#include "platform/plat_paths.h"
#include "platform/plat_paths.h"

namespace fs = std::filesystem;

namespace {

// Env clears these names before and after a case. A switch that a test sets, or that the shell may
// have exported, belongs in this list, or its value would carry over into cases that expect it
// unset.
const char* const kSwitches[] = {"PSX_NET_DIAG", "PSX_NET_DIAG_HZ", "PSX_NET_DELAY_SYNC_DIAG",
                                 "PSX_NET_STARVATION_DIAG", "PSX_START_BISECT", "PSX_START_CONSUMER",
                                 "PSX_RB_PAD_LOG", "PSX_RB_PAD_TRACE", "PSX_RB_CD_BISECT", "PSX_RB_CD_BISECT_ARM",
                                 "PSX_START_BISECT_NO_CATCHUP"};

using Vars = std::vector<std::pair<const char*, const char*>>;

// Each case starts with no switch set and nothing latched.
struct Env {
  // The order matters: the inherited values go first, then the case's own are set, and the reset
  // comes last so that the next read of a switch sees the new environment instead of a latched
  // answer. Values must not be null, because setenv needs a string; a case that wants a switch
  // unset leaves it out.
  explicit Env(Vars vars) {
    for (const char* n : kSwitches) unsetenv(n);
    for (auto& [n, v] : vars) setenv(n, v, 1);
    np_diag_reset();
  }
  ~Env() {
    for (const char* n : kSwitches) unsetenv(n);
    np_diag_reset();
  }
};

// Port 0 lets the system pick a free port, so test runs side by side do not collide. The defaults
// are filled in first because only three fields are overridden here.
PsxNetplayConfig request() {
  PsxNetplayConfig c;
  psx_netplay_config_defaults(&c);
  c.enabled = 1;
  std::snprintf(c.bind, sizeof c.bind, "127.0.0.1:0");
  std::snprintf(c.peer, sizeof c.peer, "127.0.0.1:9");
  return c;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The search resumes one character after each hit, so overlapping matches count too. The text
// looked for must not be empty, since an empty one would match at each position.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(NetplayDiag, SwitchesReadAsTheirKindSays) {
  struct Case {
    const char* value;
    // Two ways of reading a switch: exact_one accepts the string 1 and nothing else, while
    // non_zero looks at the first character, so "yes" is on but "0x" and the empty string are off.
    // A numeric conversion would not do for the second kind, as "yes" would turn into 0.
    bool exact_one, non_zero;
  } cases[] = {{"1", true, true},   {"1 ", false, true}, {"11", false, true}, {"yes", false, true},
               {"0", false, false}, {"0x", false, false}, {"", false, false}};
  for (const Case& c : cases) {
    Env env(Vars{{"PSX_RB_PAD_TRACE", c.value}, {"PSX_NET_STARVATION_DIAG", c.value}});
    testing::internal::CaptureStderr();
    EXPECT_EQ(np_pad_trace_enabled(), c.exact_one) << "'" << c.value << "'";
    // The second call must give the same answer without printing again; the count below expects
    // one banner for both calls.
    EXPECT_EQ(np_pad_trace_enabled(), c.exact_one);
    EXPECT_EQ(np_delay_sync_diag_enabled(), c.non_zero) << "'" << c.value << "'";
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "kelvane: rb pad-trace ON (PSX_RB_PAD_TRACE=1"), c.exact_one ? 1u : 0u) << err;
  }
  // The delay-sync name, when set, decides over the starvation name.
  Env env(Vars{{"PSX_NET_DELAY_SYNC_DIAG", "0"}, {"PSX_NET_STARVATION_DIAG", "1"}});
  // The starvation switch alone would turn this on, so a false answer proves that a set but zero
  // delay-sync switch is not skipped in favour of the other name.
  EXPECT_FALSE(np_delay_sync_diag_enabled());
}

TEST(NetplayDiag, TheLogIntervalFollowsTheRate) {
  struct Case {
    const char* hz;
    // The interval is 1000 divided by the rate, with the rate held to 1..30: 50 becomes 30 and
    // gives 33 ms, 0 becomes 1 and gives 1000 ms. Unset, empty or non-numeric text falls back to
    // 500 ms, which is 2 Hz.
    uint32_t ms;
  } cases[] = {{nullptr, 500}, {"", 500}, {"50", 33}, {"30", 33}, {"10", 100}, {"1", 1000}, {"0", 1000}, {"x2", 500}};
  for (const Case& c : cases) {
    Env env(Vars{});
    // Null stands for an unset switch, which setenv cannot express. Setting the variable after Env
    // has done its reset still works because the rate is first read by the call below.
    if (c.hz) setenv("PSX_NET_DIAG_HZ", c.hz, 1);
    EXPECT_EQ(np_diag_interval_ms(), c.ms) << (c.hz ? c.hz : "unset");
  }
}

TEST(NetplayDiag, NatKindsAndJsonText) {
  const std::pair<const char*, const char*> nat[] = {{"lan", "lan"},     {"", "pending"},    {"pending", "pending"},
                                                     {"failed", "failed"}, {"relay", "turn"}, {"srflx", "stun"},
                                                     {"prflx", "stun"},  {"host", "host"},   {"hub", "unknown"}};
  // Both reflexive candidate types count as stun and an empty path counts as pending; a name
  // outside the known set gives "unknown" rather than an empty text.
  for (auto& [path, kind] : nat) EXPECT_STREQ(np_diag_ice_nat(path), kind) << path;
  char out[16];
  // Quotes and backslashes gain a backslash and control characters are dropped. The input and the
  // result are both 8 characters long here: two grow by one and two vanish.
  np_diag_json_text(out, sizeof out, "a\"b\\c\n\td");
  EXPECT_STREQ(out, "a\\\"b\\\\cd");
  // Cut to the field, never half an escape.
  char small[4];
  // After "ab" the escaped quote needs two bytes and the terminator one, 5 in total against a
  // field of 4. Writing stops there, so the later "cd" is not pulled forward into the free byte.
  np_diag_json_text(small, sizeof small, "ab\"cd");
  EXPECT_STREQ(small, "ab");
  char fits[5];
  // One byte more and the escape fits exactly: two letters, two bytes of escape and the terminator
  // fill all 5.
  np_diag_json_text(fits, sizeof fits, "ab\"cd");
  EXPECT_STREQ(fits, "ab\\\"");
}

TEST(NetplayDiag, TheCdBisectWindowAndArm) {
  struct Case {
    const char* value;
    const char* arm;
    // A range that is reversed, lacks an end or has a negative one falls back to 150..250, and
    // equal ends are a valid one-tick window. The arm span is taken from 1 to 4095; 0 and 4096
    // give the default of 48. "0-40" is a range, so its leading zero does not switch the bisect
    // off.
    uint32_t first, last, span;
  } cases[] = {{"1", nullptr, 150, 250, 48},      {"300-200", nullptr, 150, 250, 48}, {"10-20", "100", 10, 20, 100},
               {"5-5", "0", 5, 5, 48},            {"7-", "4096", 150, 250, 48},     {"-3", nullptr, 150, 250, 48}, {"10--20", nullptr, 150, 250, 48},
               {"0-40", "4095", 0, 40, 4095}};
  for (const Case& c : cases) {
    Env env(Vars{{"PSX_RB_CD_BISECT", c.value}});
    if (c.arm) setenv("PSX_RB_CD_BISECT_ARM", c.arm, 1);
    testing::internal::CaptureStderr();
    uint32_t first = 0, last = 0, span = 0;
    np_cd_bisect_window(&first, &last, &span);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, c.first) << c.value;
    EXPECT_EQ(last, c.last) << c.value;
    EXPECT_EQ(span, c.span) << c.value;
    // Outside a match only a window from tick 0 is active before an arm.
    EXPECT_EQ(psx_netplay_cd_bisect_active(), c.first == 0 ? 1 : 0) << c.value;
    EXPECT_NE(err.find("kelvane: rb CD bisect ON sim=" + std::to_string(c.first) + ".." + std::to_string(c.last) +
                       " +arm=" + std::to_string(c.span) + " after media flush_resume"),
              std::string::npos)
        << err;
  }
  // Off (unset, or a plain value starting with 0): nothing is active,
  // arming does nothing.
  for (const char* off : {"", "0", "07"}) {
    Env env(Vars{{"PSX_RB_CD_BISECT", off}});
    psx_netplay_cd_bisect_arm(10, 0);
    EXPECT_EQ(psx_netplay_cd_bisect_active(), 0);
    // Tick 150 opens the default window, so a false answer here comes from the switch being off
    // and not from the tick being out of range.
    EXPECT_FALSE(np_cd_bisect_due(150));
  }
  // Outside a match the window counts only when it starts at 0 or is armed;
  // the armed end saturates.
  Env env(Vars{{"PSX_RB_CD_BISECT", "1"}});
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_netplay_cd_bisect_active(), 0);
  // This check is given its tick, so it can be true while the active query just above, which takes
  // no tick, still answers 0. Tick 400 lies past the default end of 250 until the arm below.
  EXPECT_TRUE(np_cd_bisect_due(150));
  EXPECT_FALSE(np_cd_bisect_due(400));
  // With 0 as the second argument the configured span applies. Both ends are included, so 48 ticks
  // from 400 end at 400 + 48 - 1 = 447, the last tick that is still due.
  psx_netplay_cd_bisect_arm(400, 0);
  EXPECT_EQ(psx_netplay_cd_bisect_active(), 1);
  EXPECT_TRUE(np_cd_bisect_due(447));
  // The start is 15 below the largest 32-bit value, so even the default span would wrap round to a
  // small end tick and leave an empty window. The log line below shows the end held at 4294967295.
  psx_netplay_cd_bisect_arm(0xFFFFFFF0u, 100);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kelvane: rb CD bisect arm sim=400..447 (media flush_resume)"), std::string::npos) << err;
  EXPECT_NE(err.find("kelvane: rb CD bisect arm sim=4294967280..4294967295"), std::string::npos) << err;
}

// The start-consumer line: one per seat and tick unless Start changed,
// with the edge it saw.
TEST(NetplayDiag, StartConsumerLinesShowEdges) {
  Env env(Vars{{"PSX_START_CONSUMER", "1"}});
  testing::internal::CaptureStderr();
  // The count starts at 1 because Env reset it. These calls add no per-frame line of their own, as
  // the total of six lines further down shows.
  EXPECT_EQ(psx_start_consumer_offline_frame(), 1);
  EXPECT_EQ(psx_start_consumer_offline_frame(), 2);
  // Button words are active low: 0xFFFF is nothing held, and 0xFFF7 has bit 3 clear, which is
  // Start held.
  psx_start_consumer_note(0, 10, 0xFFFF);
  psx_start_consumer_note(0, 10, 0xFFFF);  // same tick, same state: nothing
  psx_start_consumer_note(0, 11, 0xFFF7);
  psx_start_consumer_note(0, 12, 0xFFF7);
  psx_start_consumer_note(0, 12, 0xFFFF);  // same tick, Start came up
  psx_start_consumer_note(1, 12, 0xFFF7);  // another seat: its own first line
  psx_start_consumer_note(5, 12, 0xFFF7);  // no such seat
  std::vector<std::string> got = lines_of(testing::internal::GetCapturedStderr());
  // The banner plus five notes. This has to be an ASSERT because the loop below indexes up to
  // got[5].
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].rfind("kelvane: start-consumer ON (PSX_START_CONSUMER=1", 0), 0u);
  // The n counter runs across seats, and the suppressed repeat and the bad seat do not advance it.
  // A seat's first line has no earlier state to compare with, so seat 1 shows edge=- although
  // Start is already held.
  const char* want[] = {"n=1 mode=offline sim=10 slot=0 start=0 edge=- buttons=ffff",
                        "n=2 mode=offline sim=11 slot=0 start=1 edge=↓ buttons=fff7",
                        "n=3 mode=offline sim=12 slot=0 start=1 edge=- buttons=fff7",
                        "n=4 mode=offline sim=12 slot=0 start=0 edge=↑ buttons=ffff",
                        "n=5 mode=offline sim=12 slot=1 start=1 edge=- buttons=fff7"};
  for (int i = 0; i < 5; ++i) {
    // Only the start of the line is compared, since the wall clock value that follows differs from
    // run to run.
    EXPECT_EQ(got[i + 1].rfind(std::string("kelvane: start-consumer ") + want[i] + " wall_ms=", 0), 0u) << got[i + 1];
    EXPECT_NE(got[i + 1].find(" resim=0"), std::string::npos);
  }
}

// Pad edges name presses and releases; with the trace on, a Start press
// soon after a release of the local seat is a pulse or a multipress.
TEST(NetplayDiag, PadEdgesAndStartVerdicts) {
  // PSX_RB_PAD_LOG stays unset, so the edge lines expected below are brought out by the trace
  // switch alone.
  Env env(Vars{{"PSX_RB_PAD_TRACE", "1"}});
  const PsxNetplayConfig c = request();
  ASSERT_EQ(psx_netplay_start(&c), 0);
  testing::internal::CaptureStderr();
  // The last two arguments are the old and the new word. Bits that went from 1 to 0 are presses:
  // 0xFFFF to 0xFFB7 clears 0x0040 and 0x0008, hence press=0048 with Start among them.
  np_pad_log_edge("sio", 1, 3, 0xFFFF, 0xFFB7);  // another seat: no verdicts
  np_pad_log_edge("local", 0, 10, 0xFFF7, 0xFFFF);
  np_pad_log_edge("local", 0, 12, 0xFFFF, 0xFFF7);  // 2 ticks after: a pulse
  np_pad_log_edge("local", 0, 20, 0xFFF7, 0xFFFF);
  np_pad_log_edge("local", 0, 80, 0xFFFF, 0xFFF7);  // 60: a multipress
  np_pad_log_edge("local", 0, 90, 0xFFF7, 0xFFFF);
  // The gap runs from the last release to this press: 151 - 90 = 61, one tick past the largest gap
  // that still earns a verdict.
  np_pad_log_edge("local", 0, 151, 0xFFFF, 0xFFF7);  // 61: a new press
  psx_netplay_pad_trace_dev(0, 0, 1, 0xFFF7);
  psx_netplay_pad_trace_dev(0, 0, 1, 0xFFF7);  // unchanged: nothing
  psx_netplay_pad_trace_dev(0, 1, 0, 0xFFFF);
  const std::string err = testing::internal::GetCapturedStderr();
  psx_netplay_shutdown();
  EXPECT_NE(err.find("kelvane: rb pad-edge sio slot=1 sim=3 buttons=ffff→ffb7 press=0048 release=0000 START↓\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("kelvane: rb pad-edge local slot=0 sim=10 buttons=fff7→ffff press=0000 release=0008 START↑\n"),
            std::string::npos);
  EXPECT_NE(err.find("kelvane: rb pad-trace VERDICT pulse src=local sim=12 gap_after_up=2 (bounce/debounce hole ≤2) "
                     "tip_hold=0 resim=0 episode=0 D=2\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("kelvane: rb pad-trace VERDICT multipress src=local sim=80 gap_after_up=60 (capture saw multiple "
                     "Start periods) tip_hold=0 resim=0 episode=0 D=2\n"),
            std::string::npos)
      << err;
  // Four Start presses were logged but two verdicts are due: the first belongs to another seat and
  // the last comes too late after its release.
  EXPECT_EQ(count(err, "pad-trace VERDICT"), 2u) << err;
  EXPECT_EQ(count(err, "rb pad-trace dev "), 2u) << err;
  // The device trace starts from an all-released word, which is why its first line shows a change
  // from ffff.
  EXPECT_NE(err.find("card=0 fallback=0 sdl_start=1 start_bit=1 buttons=ffff→fff7 START↓ tip_hold=0"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("card=0 fallback=1 sdl_start=0 start_bit=0 buttons=fff7→ffff START↑ tip_hold=0"),
            std::string::npos)
      << err;
}

// The connection log: the summary at once, records no faster than the
// interval, and a new match starts the file again from empty.
TEST(NetplayDiag, TheConnectionLogRestartsForANewMatch) {
  const fs::path dir = fs::temp_directory_path() / ("kelvane_np_diag_" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The log goes to the state folder, never the working directory.
  const fs::path old_cwd = fs::current_path();
  // Working inside the scratch folder means a file written by relative path would land where the
  // check for "saves" near the end can find it.
  fs::current_path(dir);
  const std::string state = (dir / "state").string();
  Env env(Vars{{"PSX_NET_DIAG", "1"}, {"PSX_NET_DIAG_HZ", "1"}, {"XDG_STATE_HOME", state.c_str()}});
  // The state folder has to be resolved again now that XDG_STATE_HOME points into the scratch
  // folder.
  plat_paths_reset_for_tests();
  const fs::path log = dir / "state" / "kelvane" / "netplay" / "net_diag.jsonl";
  // The file is opened afresh on each call, so it shows what has reached the disk by then. A
  // missing file reads as no lines.
  auto read = [&] {
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    return lines_of(ss.str());
  };
  testing::internal::CaptureStderr();
  psx_netplay_diag_tick();  // no match: nothing
  EXPECT_FALSE(fs::exists(log));
  PsxNetplayConfig c = request();
  c.session_id = 77;
  ASSERT_EQ(psx_netplay_start(&c), 0);
  psx_netplay_diag_tick();
  psx_netplay_diag_tick();
  // Three chances to write within the 1000 ms interval leave the summary alone in the file, so the
  // first record also waits for the interval.
  psx_netplay_pump();
  std::vector<std::string> got = read();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rfind("{\"type\":\"summary\",\"t_ms\":", 0), 0u) << got[0];
  EXPECT_NE(got[0].find("\"match\":\"direct_ip\",\"lobby_server\":\"\",\"lobby_id\":\"\",\"is_host\":1,\"slot\":0,"
                        "\"session_id\":77,\"input_delay\":2,\"force_input_relay\":0,\"transport\":\"lan\","
                        "\"bind\":\"127.0.0.1:0\",\"peer\":\"127.0.0.1:9\",\"turn_configured\":0,\"stun_host\":\"\","
                        "\"stun_port\":0,\"turn_host\":\"\",\"turn_port\":0,\"ice_state\":\"idle\",\"ice_path\":\"lan\","
                        "\"ice_nat\":\"lan\",\"ice_local\":\"\",\"ice_remote\":\"\"}"),
            std::string::npos)
      << got[0];
  // Just over the interval of 1000 ms, so the single pump that follows has exactly one record due.
  usleep(1050 * 1000);
  psx_netplay_pump();
  got = read();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].rfind("{\"t_ms\":", 0), 0u) << got[1];
  EXPECT_NE(got[1].find(",\"slot\":0,\"transport\":\"lan\",\"ice_state\":\"idle\",\"ice_path\":\"lan\",\"ice_nat\":"
                        "\"lan\",\"turn\":0,\"ice_local\":\"\",\"ice_remote\":\"\",\"running\":0,\"sim_tick\":0,"
                        "\"frames_finished\":0,\"delay\":"),
            std::string::npos)
      << got[1];
  EXPECT_NE(got[1].find(",\"pkts_rx\":0,\"input_sends\":0}"), std::string::npos) << got[1];
  psx_netplay_shutdown();

  c.session_id = 78;
  ASSERT_EQ(psx_netplay_start(&c), 0);
  // The pump is enough to get the summary written; no separate diagnostics tick is needed.
  psx_netplay_pump();
  got = read();
  psx_netplay_shutdown();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(got.size(), 1u) << "the new match's file starts from empty";
  EXPECT_NE(got[0].find("\"session_id\":78,"), std::string::npos) << got[0];
  EXPECT_EQ(count(err, "psx_netplay: diag writing " + log.string() + " (PSX_NET_DIAG_HZ interval 1000ms)"), 2u)
      << err;
  EXPECT_FALSE(fs::exists(dir / "saves"));
  // The process has to leave the scratch folder before it is removed, or it would be left in a
  // directory that no longer exists.
  fs::current_path(old_cwd);
  plat_paths_reset_for_tests();
  fs::remove_all(dir);
}

}  // namespace
