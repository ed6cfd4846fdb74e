// The netplay launch hand-off: when it answers at all, what it hands to the
// host, and the reply file for every failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/kxl_handoff.h"
#include "launcher/kxl_json.h"
#include "tests/launcher/launcher_fakes.h"
#include "tests/launcher/launcher_test_util.h"
#include "tests/scratch_dir.h"

namespace {

// Drives kxl::run_netplay_handoff against fake host, netplay and mod tables, then checks its
// return code, the disc path it writes out, the launch block in the settings and the reply file. A
// run answers -1 when nothing asked for a hand-off, 0 when the match was handed over and 1 on a
// failure. The request arrives as a record path in this environment variable, and an answered run
// unsets it. A test that runs the hand-off again therefore sets the variable first.
constexpr const char* kVar = "ZEDUZE_ZARPLAY_LAUNCH";

struct Handoff : ::testing::Test {
  ScratchDir dir;
  FakeHost host;
  FakeNetplay np;
  FakeMods mods;
  std::string record;
  char out[64];

  void SetUp() override {
    record = dir.write("launch.json", R"({"handoff_seat": 1, "handoff_launch": {}})").string();
    host.info.netplay = &np.table;
    host.info.mods = &mods.table;
    // The 0xAB fill tells an untouched block from a cleared one: the bytes stay 0xAB when no
    // hand-off was asked for and read 0 once the call has zeroed them.
    std::memset(&host.settings.netplay_launch, 0xAB, sizeof host.settings.netplay_launch);
    // Filled without a terminator, so a string comparison on `out` holds only if the call wrote
    // its own ending zero.
    std::memset(out, 'x', sizeof out);
    setenv(kVar, record.c_str(), 1);
  }
  void TearDown() override { unsetenv(kVar); }

  int run(const char* disc = "/game.cue") {
    return kxl::run_netplay_handoff(&host.settings, &host.info, disc, out, sizeof out);
  }
  std::string reply() const { return file_text(record + ".status"); }
  // Looks at the raw bytes, padding included, so the block has to be cleared as a whole and not
  // field by field.
  bool launch_block_zero() const {
    const auto* p = reinterpret_cast<const unsigned char*>(&host.settings.netplay_launch);
    for (size_t i = 0; i < sizeof host.settings.netplay_launch; ++i)
      if (p[i]) return false;
    return true;
  }
};

TEST_F(Handoff, NotAskedFor) {
  // Unset and set-but-empty must behave alike. The cast gives both list elements one type, which
  // the loop needs to deduce its list.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    if (value)
      setenv(kVar, value, 1);
    else
      unsetenv(kVar);
    EXPECT_EQ(run(), -1);
    EXPECT_FALSE(fs::exists(record + ".status"));
    EXPECT_EQ(np.ingests, 0);
    EXPECT_EQ(static_cast<unsigned char>(host.settings.netplay_launch.bind[0]), 0xAB);  // untouched
  }
}

TEST_F(Handoff, HandsTheMatchOver) {
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(std::getenv(kVar), nullptr);
  EXPECT_EQ(reply(), "{\"ok\":true}\n");
  // The record reaches the ingest step byte for byte; the hand-off does not reformat it.
  EXPECT_EQ(np.received, R"({"handoff_seat": 1, "handoff_launch": {}})");
  EXPECT_EQ(np.clears, 1);
  EXPECT_EQ(mods.netplay_commits, 1);
  EXPECT_EQ(mods.last_disc, "/game.cue");
  EXPECT_EQ(host.settings.netplay_launch.enabled, 1);
  EXPECT_EQ(host.settings.netplay_launch.session_id, 77u);
  EXPECT_STREQ(host.settings.netplay_launch.peer, "10.0.0.2:7000");
  EXPECT_EQ(host.settings.netplay_launch.bind[0], '\0');  // zeroed before the copy
  EXPECT_STREQ(out, "/game.cue");

  // Without a preselected disc, without settings, without a mod provider.
  setenv(kVar, record.c_str(), 1);
  host.info.mods = nullptr;
  EXPECT_EQ(kxl::run_netplay_handoff(nullptr, &host.info, nullptr, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  // A mod table without this entry counts as no provider: the launch still succeeds and the commit
  // count stays at 1 from the first run.
  mods.table.commit_netplay = nullptr;
  host.info.mods = &mods.table;
  setenv(kVar, record.c_str(), 1);
  // A null output buffer with size 0 is allowed; the disc path is then not reported.
  EXPECT_EQ(kxl::run_netplay_handoff(&host.settings, &host.info, "/g.cue", nullptr, 0), 0);
  EXPECT_EQ(mods.netplay_commits, 1);
  EXPECT_EQ(reply(), "{\"ok\":true}\n");
}

TEST_F(Handoff, RecordSizes) {
  const size_t kMax = kxl::kLaunchRecordMaxBytes;
  // Both edges of the accepted range: 0 bytes is refused, 1 and kMax pass, and kMax + 1 is
  // refused, not cut short. The content is a run of 'r', which is no JSON, so judging the record
  // is left to the ingest step.
  const struct {
    size_t bytes;
    int want;
  } cases[] = {{0, 1}, {1, 0}, {kMax, 0}, {kMax + 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    dir.write("launch.json", std::string(c.bytes, 'r'));
    setenv(kVar, record.c_str(), 1);
    const int ingests = np.ingests;
    EXPECT_EQ(run(), c.want);
    // The comparison adds 1 for a wanted success and 0 otherwise, so a refused record must never
    // reach ingest.
    EXPECT_EQ(np.ingests, ingests + (c.want == 0));
    if (c.want) {
      EXPECT_EQ(reply(), R"({"ok":false,"why":"cannot read launch record"})"
                         "\n");
    } else {
      EXPECT_EQ(np.received.size(), c.bytes);
    }
  }
  setenv(kVar, (dir.root() / "missing.json").c_str(), 1);
  EXPECT_EQ(run(), 1);
  EXPECT_TRUE(launch_block_zero());
}

TEST_F(Handoff, Failures) {
  const struct {
    const char* name;
    // A plain function pointer, so the lambdas capture nothing and get the fixture as their
    // argument.
    void (*arrange)(Handoff&);
    const char* why;
  } cases[] = {
      {"no netplay table", [](Handoff& t) { t.host.info.netplay = nullptr; }, "netplay is not available in this build"},
      {"no ingest", [](Handoff& t) { t.np.table.ingest_launch = nullptr; }, "netplay is not available in this build"},
      {"no fill", [](Handoff& t) { t.np.table.fill_launch = nullptr; }, "netplay is not available in this build"},
      {"ingest refuses silently", [](Handoff& t) { t.np.ingest_answer = 0; }, "launch record rejected"},
      {"ingest refuses with a reason",
       [](Handoff& t) {
         t.np.ingest_answer = 0;
         t.np.ingest_why = "the launch record has no seat";
       },
       "the launch record has no seat"},
      {"fill refuses", [](Handoff& t) { t.np.fill_answer = 0; }, "no session in launch record"},
      {"fill without a session", [](Handoff& t) { t.np.fill_enabled = 0; }, "no session in launch record"},
      {"mods refuse silently", [](Handoff& t) { t.mods.netplay_answer = 0; }, "mods could not be prepared"},
      {"mods refuse with a reason",
       [](Handoff& t) {
         t.mods.netplay_answer = 0;
         t.mods.error = "kx.wide 2.0 is missing";
       },
       "kx.wide 2.0 is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNetplay fresh_np;
    FakeMods fresh_mods;
    // An earlier case may have nulled an entry, so the table is restored from a new fake. Its ctx
    // must then point back at `np`, because the cases set their answers there and `fresh_np` ends
    // with this round.
    std::memcpy(&np.table, &fresh_np.table, sizeof np.table);
    np.table.ctx = &np;
    np.ingest_answer = np.fill_answer = np.fill_enabled = 1;
    np.ingest_why.clear();
    mods.netplay_answer = 1;
    mods.error.clear();
    host.info.netplay = &np.table;
    // Runs after the resets, so each case starts from a working setup and breaks it in one way.
    c.arrange(*this);
    std::memset(&host.settings.netplay_launch, 0xAB, sizeof host.settings.netplay_launch);
    setenv(kVar, record.c_str(), 1);
    const int clears = np.clears;
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(std::getenv(kVar), nullptr);
    EXPECT_EQ(reply(), std::string(R"({"ok":false,"why":")") + c.why + "\"}\n");
    EXPECT_EQ(np.clears, clears);  // the lobby's pending launch is left alone
    EXPECT_TRUE(launch_block_zero());
  }
  // Without game information at all.
  setenv(kVar, record.c_str(), 1);
  // Even with every pointer null the failure is reported, because the reply path comes from the
  // environment variable alone.
  EXPECT_EQ(kxl::run_netplay_handoff(nullptr, nullptr, nullptr, nullptr, 0), 1);
  EXPECT_EQ(reply(), R"({"ok":false,"why":"netplay is not available in this build"})"
                     "\n");
}

TEST_F(Handoff, ReasonsAreEscaped) {
  np.ingest_answer = 0;
  // Mixes control bytes, quotes, a backslash and a two-byte UTF-8 letter. The line feed, tab and
  // 0x01 are dropped, quotes and the backslash gain a backslash, and the UTF-8 bytes pass through.
  np.ingest_why = "line\nfeed\ttab \"quoted\" back\\slash \xC3\xA9\x01";
  EXPECT_EQ(run(), 1);
  const std::string text = reply();
  EXPECT_EQ(text, "{\"ok\":false,\"why\":\"linefeedtab \\\"quoted\\\" back\\\\slash \xC3\xA9\"}\n");
  kxl::Json doc;
  std::string err;
  // Parsing the reply again shows that it is valid JSON and that the escapes decode back to the
  // filtered text.
  ASSERT_TRUE(kxl::parse_json(text, &doc, &err)) << err;
  EXPECT_FALSE(doc["ok"].boolean);
  EXPECT_EQ(doc["why"].string, "linefeedtab \"quoted\" back\\slash \xC3\xA9");
}

}  // namespace
