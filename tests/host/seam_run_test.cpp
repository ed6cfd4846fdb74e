// Seams between precise triangles in the real program: our seam program
// (guest/programs/seams) draws a grid mesh whose every third triangle
// disagrees with its neighbours on shared vertices by a fraction of a pixel.
// In a 1280 x 960 window with OpenGL at internal scale 4, geometry
// correction and the PGXP depth buffer, the backdrop shows through cracks inside the mesh with
// `pgxp_seam = "off"` and not with "fine"; the picture is the same with the
// render thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "guest/programs/seams/scene.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

struct SeamRun {
  HostRun run;
  HostPicture shot;
};

// seam: the PGXP seam mode, 0 off, 1 fine, 2 wide (PSX_PGXP_SEAM, with
// PSX_PGXP_DEPTH on).
// Frames past the mesh's motion end on the same picture.
SeamRun run_seams(const char* name, int seam, bool render_thread, int frames = SEAMS_MOVING_FRAMES + 20) {
  const fs::path dir = host_test_scratch(name);
  const std::string disc = host_make_program_iso(dir, "seams", "SEAMS.EXE");
  fs::create_directories(dir / "config");
  std::ofstream(dir / "config" / "settings.toml")
      << "[video]\nrenderer = \"opengl\"\nsupersampling = 4\nwindow_width = 1280\ngeometry_correction = true\n"
      << "render_thread = " << (render_thread ? "true" : "false") << "\n";
  SeamRun r;
  const char* display = std::getenv("DISPLAY");
  r.run = host_run_program({"--no-launcher", "--disc", disc, "--memcard-dir", (dir / "cards").string()}, dir,
                           {"DISPLAY=" + std::string(display ? display : ""), "SDL_VIDEODRIVER=x11",
                            "KELVANE_EXIT_AFTER_FRAMES=" + std::to_string(frames), "PSX_PGXP_DEPTH=1",
                            "PSX_PGXP_SEAM=" + std::to_string(seam),
                            "KELVANE_EXIT_SHOT=" + (dir / "shot.png").string(), "SDL_AUDIODRIVER=dummy",
                            "ASAN_OPTIONS=detect_leaks=0"},
                           false);
  r.shot = host_load_png(dir / "shot.png");
  return r;
}

// Backdrop-coloured pixels of the shot inside the mesh, more than `margin`
// screen pixels from its outline (wherever its sub-pixel motion took it).
int backdrop_inside(const HostPicture& p, double margin, int* inside) {
  const double k = double(p.w) / 320.0;  // shot pixels per screen pixel
  const double scale = double(SEAMS_H) / SEAMS_TRZ, half = SEAMS_CELLS * SEAMS_STEP / 2.0 * scale;
  const double a = SEAMS_ANGLE_DEG * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
  const double motion = (SEAMS_MOTION_MASK + SEAMS_NUDGE) * scale;
  int holes = 0;
  *inside = 0;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const double sx = (x + 0.5) / k - SEAMS_OFX, sy = (y + 0.5) / k - SEAMS_OFY;
      // Back into the mesh's own axes (the rotation undone).
      const double mx = sx * c + sy * s, my = -sx * s + sy * c;
      if (std::fabs(my) > half - margin || mx < -half + margin + motion || mx > half - margin) continue;
      ++*inside;
      const uint8_t* px = p.at(x, y);
      if (px[2] > 200 && px[0] < 60 && px[1] < 60) ++holes;
    }
  return holes;
}

TEST(HostSeamRun, SeamsCloseTheCracksInTheMesh) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  SeamRun off = run_seams("seams_off", 0, false);
  ASSERT_EQ(off.run.exit_code, 0) << off.run.output;
  ASSERT_EQ(off.shot.w, 1280) << off.run.output;
  EXPECT_NE(off.run.output.find("GL GPU pipeline ready (internal scale 4x"), std::string::npos) << off.run.output;
  int inside = 0;
  const int off_holes = backdrop_inside(off.shot, 2.0, &inside);
  ASSERT_GT(inside, 100000);
  EXPECT_GT(off_holes, 0) << "the mesh must crack without seams, or this test shows nothing";

  SeamRun fine = run_seams("seams_fine", 1, false);
  ASSERT_EQ(fine.run.exit_code, 0) << fine.run.output;
  EXPECT_EQ(backdrop_inside(fine.shot, 2.0, &inside), 0) << off_holes << " with seams off";

  SeamRun wide = run_seams("seams_wide", 2, false);
  ASSERT_EQ(wide.run.exit_code, 0) << wide.run.output;
  EXPECT_EQ(backdrop_inside(wide.shot, 2.0, &inside), 0);

  SeamRun threaded = run_seams("seams_fine_rt", 1, true);
  ASSERT_EQ(threaded.run.exit_code, 0) << threaded.run.output;
  EXPECT_NE(threaded.run.output.find("kelvane: render thread on"), std::string::npos) << threaded.run.output;
  EXPECT_EQ(backdrop_inside(threaded.shot, 2.0, &inside), 0);
  EXPECT_TRUE(threaded.shot.px == fine.shot.px) << "the render thread draws the same seams";
}

}  // namespace
