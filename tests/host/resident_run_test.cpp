// Resident packs in the running program: the debug server answers both
// documents in a run without plugins ("[]" and an empty ring), and with the
// fixture plugin that prepares a pack of the demo disc's files at
// activation, lists the pack and the lookups it recorded; a second run
// loads the pack from the cache folder ("verified").
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/plat_net.h"
#include "tests/diag/mini_json.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

// The two documents are kept as raw reply text, so a failing check can print them. Both stay empty
// if the token never turns up.
struct Replies {
  std::string output, status, events;
};

// Runs the program on the demo disc with the debug server until the status
// document lists a pack (or, with `expect_pack` false, once), then asks both.
Replies ask(const std::string& program, const fs::path& dir, bool expect_pack) {
  // The demo disc lies beside the fixture program and is used from there for either program.
  const fs::path bin_dir = fs::path(KELVANE_FIXTURE_BIN).parent_path();
  // The port has to be known before the start: it is passed on the command line and is part of the
  // token file's name.
  const int port = plat_tcp_free_loopback_port();
  // The high frame limit keeps the program alive while it is being asked; the run is meant to end
  // by the signal below. The cache folder lies inside `dir`, so a second call with the same `dir`
  // finds what the first one left.
  auto run = host_start_program_at(program,
                                   {"--no-launcher", "--disc", (bin_dir / "demo" / "demo.cue").string(),
                                    "--debug-port", std::to_string(port)},
                                   dir,
                                   {"KELVANE_EXIT_AFTER_FRAMES=100000",
                                    "PSX_RESIDENT_CACHE=" + (dir / "rcache").string()});
  const std::string token =
      host_debug_token(dir / "state" / "kelvane" / ("debug-" + std::to_string(port) + ".token"), 120000);
  Replies out;
  if (!token.empty()) {
    // Up to 200 tries with 50 ms between them allow about ten seconds plus the time of the
    // requests. The last reply is kept even if no pack showed up, so the caller's check can print
    // it.
    for (int i = 0; i < 200; ++i) {
      out.status = host_debug_request(port, "{\"cmd\":\"resident_status\",\"id\":1,\"token\":\"" + token + "\"}\n");
      if (!expect_pack || out.status.find("\"title\":\"fixture\"") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    out.events = host_debug_request(port, "{\"cmd\":\"resident_events\",\"id\":2,\"token\":\"" + token + "\"}\n");
  }
  // This runs with or without a token, so the program is not left behind and its output is there
  // to explain a failure.
  out.output = host_wait_program(run, SIGTERM).output;
  return out;
}

JVal parse(const std::string& text) {
  JVal v;
  std::string err;
  // An ASSERT cannot be used in a function that returns a value, so a bad document is recorded as
  // a failure and the caller goes on with whatever was parsed.
  EXPECT_TRUE(json_parse(text, &v, &err)) << err << ": " << text;
  return v;
}

// The folder names repeat the manifest's id and version, and the state file enables the package
// under the same id. It must be written before the program starts.
void write_package(const fs::path& dir) {
  const fs::path mods = dir / "config" / "mods";
  host_write_file(mods / "installed/fixture/1.0.0/manifest.toml",
                  "format_version = 10\nid = \"fixture\"\nversion = \"1.0.0\"\nname = \"Fixture\"\n"
                  "[[target]]\ngame_id = \"*\"\n"
                  "[[feature]]\nid = \"resident\"\nname = \"Resident\"\ndefault_enabled = true\n"
                  "[[plugin]]\nfeature = \"resident\"\nid = \"fixture.resident\"\n");
  host_write_file(mods / "state.toml", "format_version = 2\n[[package]]\nid = \"fixture\"\nenabled = true\n");
}

}  // namespace

TEST(ResidentRun, WithoutPluginsBothDocumentsAreEmpty) {
  const fs::path dir = host_test_scratch("resident_plain");
  const Replies r = ask(KELVANE_BIN, dir, false);
  const JVal status = parse(r.status);
  EXPECT_TRUE(status["ok"].b) << r.status << r.output;
  // The type is checked as well, since an empty element list alone would not show that the field
  // is an array.
  EXPECT_EQ(status["packs"].type, JVal::ARR) << r.status;
  EXPECT_TRUE(status["packs"].arr.empty()) << r.status;
  const JVal events = parse(r.events);
  EXPECT_TRUE(events["ok"].b) << r.events;
  EXPECT_EQ(events["total"].num, 0) << r.events;
  EXPECT_EQ(events["capacity"].num, 8192) << r.events;
  EXPECT_TRUE(events["entries"].arr.empty()) << r.events;
  // The run was given this cache folder, but with no pack to prepare it must not create it.
  EXPECT_FALSE(fs::exists(dir / "rcache"));
}

TEST(ResidentRun, APluginsPackIsListedWithItsLookupsAndTheNextRunIsVerified) {
  const fs::path dir = host_test_scratch("resident_fixture");
  write_package(dir);
  const Replies first = ask(KELVANE_FIXTURE_BIN, dir, true);
  const JVal s1 = parse(first.status);
  // This has to stop the test on failure, because the first element is used right after.
  ASSERT_EQ(s1["packs"].arr.size(), 1u) << first.status << first.output;
  // The reference points into `s1` and is read again after the second run, to compare paths.
  const JVal& pack = s1["packs"].arr[0];
  EXPECT_EQ(pack["state"].str, "prepared") << first.status;
  EXPECT_EQ(pack["files"].num, 3);
  EXPECT_EQ(pack["modified"].num, 3);
  EXPECT_EQ(fs::path(pack["path"].str).parent_path(), dir / "rcache" / "fixture");
  EXPECT_TRUE(fs::is_regular_file(pack["path"].str));
  const JVal e1 = parse(first.events);
  // The total and the listed entries must agree: three events, each a lookup that was served.
  EXPECT_EQ(e1["total"].num, 3) << first.events;
  ASSERT_EQ(e1["entries"].arr.size(), 3u) << first.events;
  for (const JVal& e : e1["entries"].arr) {
    EXPECT_EQ(e["op"].str, "lookup");
    EXPECT_EQ(e["served"].num, 1);
  }

  // The second run shares the folder, package and cache of the first. The state changes from
  // "prepared" to "verified" while the path stays the same.
  const Replies second = ask(KELVANE_FIXTURE_BIN, dir, true);
  const JVal s2 = parse(second.status);
  ASSERT_EQ(s2["packs"].arr.size(), 1u) << second.status << second.output;
  EXPECT_EQ(s2["packs"].arr[0]["state"].str, "verified") << second.status;
  EXPECT_EQ(s2["packs"].arr[0]["path"].str, pack["path"].str);
}
