// The plugin audit mode of the real program: `kelvane --audit-mod-plugins
// DIR...` reads the manifests under the folders, prints its findings and
// PASS or FAIL, and ends with 0 or 1 without anything else of start-up: no
// window, no parsing of the rest of the line, no crash report. The program
// registers its six built-in mods and its plugins, which only the shipped
// packages beside it declare: without that folder they are reported as
// never able to run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

std::string manifest(const std::string& id, const std::string& plugin) {
  return "format_version = 5\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"P\"\n[[target]]\ngame_id = "
         "\"zephrun\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n[[plugin]]\nfeature = \"f\"\nid = \"" + plugin + "\"\n";
}

// Runs the audit without --headless and without a display: a run that went
// on to start-up would say it goes headless.
HostRun audit(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "--audit-mod-plugins");
  return host_run_program(args, dir, {}, false);
}

}  // namespace

TEST(HostAuditRun, TheAuditModeReportsAndEndsTheProgram) {
  const fs::path dir = host_test_scratch("audit_run");
  host_write_file(dir / "mods/a/1.0.0/manifest.toml", manifest("a", "kx.camera"));
  host_write_file(dir / "mods/b/nested/deeper/manifest.toml", manifest("b", "kx.camera"));  // the same id again
  host_write_file(dir / "broken/x/manifest.toml", "format_version = 5\nid = [\n");
  host_write_file(dir / "file.txt", "not a folder");
  const std::string mods = (dir / "mods").string();
  const std::string bundled = (fs::path(KELVANE_BIN).parent_path() / "mods" / "bundled").string();

  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;
  } cases[] = {
      {"no folder", {}, 1,
       {"mod plugin audit: 0 manifest(s), 0 declared id(s), 53 registered id(s)\n",
        "  UNDECLARED (can never run): psx.cd-speed\n", "mod plugin audit: FAIL\n"}},
      // --x would be an unknown option to the rest of start-up.
      {"the shipped packages and a folder, then another option", {bundled, mods, "--x"}, 0,
       {"mod plugin audit: 34 manifest(s), 54 declared id(s), 53 registered id(s)\nmod plugin audit: PASS\n"}},
      {"a broken manifest", {bundled, mods, (dir / "broken").string()}, 1,
       {"mod plugin audit: 34 manifest(s), 54 declared id(s), 53 registered id(s)\n  manifest error: " +
            (dir / "broken/x/manifest.toml").string() + ": TOML syntax error: ",
        "mod plugin audit: FAIL\n"}},
      {"a file as a folder", {bundled, (dir / "file.txt").string()}, 1,
       {"  manifest error: " + (dir / "file.txt").string() + ": not a directory\nmod plugin audit: FAIL\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostRun r = audit(dir, c.args);
    EXPECT_EQ(r.exit_code, c.status) << r.output;
    for (const std::string& line : c.lines) EXPECT_TRUE(has(r.output, line)) << r.output;
    size_t error_lines = 0;
    for (size_t at = 0; (at = r.output.find("manifest error:", at)) != std::string::npos; at++) error_lines++;
    EXPECT_LE(error_lines, 1u) << r.output;
    EXPECT_TRUE(has(r.output, "kelvane: starting (build")) << r.output;
    EXPECT_FALSE(has(r.output, "headless")) << r.output;
    EXPECT_FALSE(has(r.output, "unknown option")) << r.output;
  }
  // Nothing was written for the player: no report, no settings.
  for (const char* folder : {"state", "config", "data"}) {
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(dir / folder) || fs::is_empty(dir / folder, ec)) << folder;
  }
}
