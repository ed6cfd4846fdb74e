// The mod runtime's initialisation on scratch mods folders: what it keeps,
// what it logs, the texture-pack folders it makes, and a state file it
// cannot read, which leaves mods off and the file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "mods/mod_runtime.h"
#include "mods/mod_rules.h"
#include "tests/mods/mod_store_util.h"

using namespace KelvaneV4;
using namespace store_test;
namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

struct Init {
  bool ok = false;
  std::string error, out, err;
};

// Runs one initialisation with both output streams captured. gtest allows one capture per stream
// at a time, so both are ended here before the caller can assert and return early. An empty `exe`
// stands for a run with no program file.
Init initialize(const fs::path& root, const std::string& game, const fs::path& exe = {}) {
  Init r;
  CaptureStdout();
  CaptureStderr();
  r.ok = mod_runtime_initialize(root, game, 0x80010000u, exe, &r.error);
  r.out = GetCapturedStdout();
  r.err = GetCapturedStderr();
  return r;
}

// Makes a manifest whose feature `f` is on by default and owns both a folder resource and a
// plugin. `game` decides whether the package applies to the running game: "*" fits whichever id is
// given, another game's id does not.
std::string hd_package(const std::string& id, const std::string& game) {
  return manifest(id, "1.0.0",
                  feature("f", true) +
                      "[[resource]]\nfeature = \"f\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n"
                      "[[plugin]]\nfeature = \"f\"\nid = \"psx.hd-textures\"\n",
                  "", game);
}

}  // namespace

TEST(ModRuntime, InitialisationScansLoadsAndLogs) {
  ScratchDir dir;
  // The array after `id` is never closed, so this manifest fails to parse. Its path is kept
  // because both the log line and the `broken` list must name it.
  const fs::path broken = put(dir, "installed", "broken", "1.0.0", "format_version = 2\nid = [\n");
  put(dir, "installed", "hd", "1.0.0", hd_package("hd", "*"));
  put(dir, "installed", "hd-other", "1.0.0", hd_package("hd-other", "another-game"));
  dir.write("state.toml", "format_version = 2\n[[package]]\nid = \"gone.pkg\"\nenabled = true\n");
  const fs::path exe = dir.write("MAIN.EXE", "program bytes");
  // The runtime record is shared by the whole process. The values set below play the part of an
  // earlier run, and initialisation has to clear them.
  RuntimeMods& m = mod_runtime_state();
  m.plan.ok = true;
  m.plan_installed = m.main_writes_done = true;
  m.source_disc = "/old/disc.bin";

  Init r = initialize(dir.root(), "Zephrun (EU) v1.1", exe);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(m.initialized);
  EXPECT_EQ(m.game_id, "Zephrun (EU) v1.1");
  // The entry address went in as 0x80010000 and is stored without its top bit, as 0x00010000.
  EXPECT_EQ(m.entry_pc, 0x00010000u);
  EXPECT_EQ(m.exe_sha256, fingerprint_text(std::string("program bytes")));
  EXPECT_FALSE(m.plan.ok || m.plan_installed || m.main_writes_done);
  EXPECT_TRUE(m.source_disc.empty());
  EXPECT_EQ(mod_runtime_root(), dir.root());
  EXPECT_EQ(m.manager.selections.count("gone.pkg"), 1u) << "kept";
  EXPECT_EQ(r.out, "kelvane: mod selection kept but inactive: gone.pkg is not in this build's mod catalog\n");
  // `rfind(prefix, 0) == 0` tests for a beginning only, since the parser's own wording follows the
  // path.
  EXPECT_EQ(r.err.rfind("kelvane: mod manifest ignored: " + broken.string() + ": ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find(broken.string() + ": " + broken.string()), std::string::npos) << "the path once\n" << r.err;
  ASSERT_EQ(m.manager.broken.size(), 1u) << "listed for the Mods page";
  EXPECT_EQ(m.manager.broken[0].manifest, broken);
  EXPECT_FALSE(m.manager.broken[0].reason.empty());

  // Characters other than letters, digits, '-' and '_' each become one '_', with no merging: " ("
  // and ") " give two each and the dot one, so "Zephrun (EU) v1.1" ends as "Zephrun__EU__v1_1".
  const fs::path pack = dir.root() / "texture-packs/Zephrun__EU__v1_1";
  EXPECT_TRUE(fs::is_directory(pack / "replacements"));
  EXPECT_TRUE(fs::is_directory(pack / "dumps"));
  EXPECT_EQ(m.manager.feature_resource_path("hd", "f", "pack"), pack);
  EXPECT_EQ(m.manager.feature_resource_path("hd-other", "f", "pack"), fs::path()) << "another game's package";
  EXPECT_FALSE(fs::exists(dir.root() / "state.toml.tmp"));

  // An empty game id gets "game"; a chosen folder is left as it is.
  Init again = initialize(dir.root(), "");
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_TRUE(fs::is_directory(dir.root() / "texture-packs/game/dumps"));
  EXPECT_TRUE(m.exe_sha256.empty()) << "no program given";
  EXPECT_EQ(mod_texture_pack_folder("a-b_c.d e(f)"), "texture-packs/a-b_c_d_e_f_");
}

TEST(ModRuntime, AStateFileThatCannotBeReadLeavesModsOffAndTheFileAsItWas) {
  ScratchDir dir;
  put(dir, "installed", "hd", "1.0.0", hd_package("hd", "*"));
  // The first `[[package]]` table is well formed and only the last header is cut, so a reader that
  // kept what it had parsed so far would be caught here.
  const std::string damaged = "format_version = 2\n[[package]]\nid = \"a\"\n[[package\n";
  dir.write("state.toml", damaged);
  Init r = initialize(dir.root(), "zephrun");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.rfind((dir.root() / "state.toml").string() + ": ", 0), 0u) << r.error;
  // The shared record may still say initialised from an earlier test, so a failed call has to
  // reset the flag and not merely leave it alone.
  EXPECT_FALSE(mod_runtime_state().initialized);
  EXPECT_EQ(mod_runtime_state().last_error, r.error);
  EXPECT_EQ(slurp(dir.root() / "state.toml"), damaged);
  EXPECT_FALSE(fs::exists(dir.root() / "texture-packs")) << "nothing made for a run without mods";

  // Here the package scan fails, not the state file: a plain file stands where the `bundled`
  // folder belongs, and the message begins differently.
  ScratchDir blocked;
  blocked.write("bundled", "not a folder");
  Init s = initialize(blocked.root(), "zephrun");
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.error.rfind("cannot scan packages: ", 0), 0u) << s.error;
}
