// The program with [runtime] overlay_cache on: the overlay loader starts
// with the game's configuration, every interpreted PC of the demo passes
// through its dispatch, and, with no native module anywhere, the demo
// shows exactly the picture of a run with the cache off. The end of the run
// reports the loader's dispatches.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>

#include "tests/host/demo_expect.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

const char* const kGame = kHostTestGame;

// The number before `what` on the loader's line, -1 without the line.
long long loader_count(const std::string& out, const std::string& what) {
  const size_t line = out.find("overlay loader: ");
  if (line == std::string::npos) return -1;
  const size_t at = out.find(what, line);
  if (at == std::string::npos) return -1;
  size_t b = at;
  while (b > line && out[b - 1] == ' ') b--;
  while (b > line && std::isdigit((unsigned char)out[b - 1])) b--;
  return std::atoll(out.c_str() + b);
}

TEST(HostOverlayRun, TheDemoWithTheLoaderOnShowsThePictureOfTheLoaderOff) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
  const fs::path dir = host_test_scratch("overlay_run");
  DemoPicture pictures[2];
  for (int on = 0; on < 2; on++) {
    SCOPED_TRACE(on ? "overlay_cache on" : "overlay_cache off");
    const fs::path game = dir / (on ? "on.toml" : "off.toml");
    std::ofstream(game) << kGame << "[runtime]\noverlay_cache = " << (on ? "true" : "false") << "\n"
                        << "overlay_native_block = [\"0x800A0000\"]\n";
    const fs::path shot = dir / (on ? "on.png" : "off.png");
    HostRun r = host_run_program({"--demo", "--game", game.string(), "--memcard-dir", (dir / (on ? "c1" : "c0")).string()},
                                 dir, {"KELVANE_EXIT_AFTER_FRAMES=90", "KELVANE_EXIT_SHOT=" + shot.string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    pictures[on] = demo_load_png(shot);
    ASSERT_EQ(pictures[on].w, DEMO_WIDTH) << r.output;
    if (on) {
      EXPECT_GT(loader_count(r.output, "dispatches interpreted"), 0) << r.output;
      EXPECT_EQ(loader_count(r.output, "native"), 0) << r.output;
    } else {
      EXPECT_EQ(r.output.find("overlay loader: "), std::string::npos) << r.output;
    }
  }
  EXPECT_EQ(demo_differing(pictures[0], pictures[1]), 0u);
  EXPECT_EQ(demo_differing(pictures[1], demo_reference(0)), 0u);
}

}  // namespace
