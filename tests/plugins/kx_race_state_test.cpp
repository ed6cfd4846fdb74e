// The race state reader through the real registry on real guest RAM: the
// capture at the view set-up with its history, the cars' derived events,
// the camera stabiliser and the lab camera, projection and "kx.camera".
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mods/psx_mod_plugin.h"
#include "plugins/kx/kx_race_state.h"
#include "tests/plugins/kx_race_scene.h"

using namespace kxtest;

namespace {

class RaceState : public RaceScene {
 protected:
  void SetUp() override {
    unsetenv("PSX_KX_CAMERA_STABLE");
    kx_race_state_reset_for_tests();
    start(false, true);
    w16(0x800ac794, 0x180);
    w16(0x800ac754, 2);
    w16(0x800ac790, 0);
  }
  // One game frame: the counter moves, the game builds view `view`.
  void frame(uint32_t f, int view = 0) {
    w32(0x800ac064, f);
    w16(0x800ac790, uint16_t(view));
    enter(KX_VIEW_BUILD);
  }
  KXRaceState now(int delay = 0) {
    KXRaceState s{};
    EXPECT_EQ(kx_race_state_read_delayed(&s, delay), 1);
    return s;
  }
  std::string command(const char* args, unsigned size = 512) {
    std::string out(size, '\x7f');
    last_result = camera_command(args, out.data(), size);
    EXPECT_LT(std::strlen(out.c_str()), size);
    return out.c_str();
  }
  int last_result = -1;
};

TEST_F(RaceState, NothingIsPublishedBeforeTheFirstViewSetUp) {
  KXRaceState s;
  s.frame = 77;
  EXPECT_EQ(kx_race_state_read(&s), 0);
  EXPECT_EQ(s.frame, 77u);
  EXPECT_EQ(command("state"), "no state");
  EXPECT_EQ(last_result, 0);
}

TEST_F(RaceState, TwoViewsInOneFrameMakeOneHistoryEntry) {
  put_car(0, {100, -50, 200, 1024, 300, 2});
  put_camera(10, 20, 30, 40, 50);
  frame(1, 0);
  put_car(0, {999, 999, 999, 0, 0, 0});  // moved between the views: not seen until the next frame
  put_camera(-10, -20, -30, 60, 70);
  frame(1, 1);
  KXRaceState s = now();
  EXPECT_EQ(s.frame, 1u);
  EXPECT_EQ(s.in_race, 1);
  EXPECT_EQ(s.car_count, 2);
  EXPECT_EQ(s.cars[0].pos[0], 100);
  EXPECT_EQ(s.cars[0].heading, 1024);
  EXPECT_EQ(s.views[0].valid, 1);
  EXPECT_EQ(s.views[0].eye[2], 30);
  EXPECT_EQ(s.views[1].valid, 1);
  EXPECT_EQ(s.views[1].eye[0], -10);
  EXPECT_EQ(s.views[1].yaw, 70);
  EXPECT_EQ(s.views[2].valid, 0);

  put_camera(1, 2, 3, 0, 0);
  frame(2, 0);
  s = now();
  EXPECT_EQ(s.cars[0].pos[0], 999);
  EXPECT_EQ(s.views[1].eye[0], -10);  // view 1 kept from the copy
  const KXRaceState back = now(1);
  EXPECT_EQ(back.frame, 1u);
  EXPECT_EQ(back.views[1].eye[0], -10);  // the whole frame, both views
  // Only one entry so far: asking further back gives the current state.
  EXPECT_EQ(now(2).frame, 2u);
  EXPECT_EQ(now(3).frame, 2u);
  EXPECT_EQ(now(-5).frame, 2u);
  frame(3);
  frame(4);
  frame(5);
  frame(6);
  EXPECT_EQ(now(3).frame, 3u);
  EXPECT_EQ(now(99).frame, 3u);
  EXPECT_EQ(now(1).frame, 5u);
}

TEST_F(RaceState, GearChangesJumpsAndImpactsBecomeEvents) {
  struct Case {
    const char* name;
    Car before, after;
    int shift_frames, shift_dir, impact_frames, impact_loss;
  } cases[] = {
      {"upshift", {0, 0, 0, 0, 100, 2}, {10, 0, 0, 0, 100, 3}, 0, 1, -1, 0},
      {"downshift", {0, 0, 0, 0, 100, 3}, {10, 0, 0, 0, 100, 2}, 0, -1, -1, 0},
      {"from neutral", {0, 0, 0, 0, 100, 0}, {10, 0, 0, 0, 100, 1}, -1, 0, -1, 0},
      {"to neutral", {0, 0, 0, 0, 100, 2}, {10, 0, 0, 0, 100, 0}, -1, 0, -1, 0},
      {"reverse to first", {0, 0, 0, 0, 100, -1}, {10, 0, 0, 0, 100, 1}, -1, 0, -1, 0},
      {"a drop of more than an eighth", {0, 0, 0, 0, 800, 2}, {10, 0, 0, 0, 690, 2}, -1, 0, 0, 110},
      {"an eighth exactly", {0, 0, 0, 0, 800, 2}, {10, 0, 0, 0, 700, 2}, -1, 0, -1, 0},
      {"too slow to count", {0, 0, 0, 0, 200, 2}, {10, 0, 0, 0, 0, 2}, -1, 0, -1, 0},
      {"put back on the track", {0, 0, 0, 0, 800, 2}, {4001, 0, 0, 0, 0, 3}, -1, 1, -1, 0},
      {"4000 units is still driving", {0, 0, 0, 0, 800, 2}, {0, 0, 4000, 0, 0, 3}, 0, 1, 0, 800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kx_race_state_reset_for_tests();
    put_car(1, c.before);
    frame(10);
    put_car(1, c.after);
    frame(11);
    const KXRaceCar car = now().cars[1];
    EXPECT_EQ(car.frames_since_shift, c.shift_frames);
    EXPECT_EQ(car.shift_dir, c.shift_dir);
    EXPECT_EQ(car.frames_since_impact, c.impact_frames);
    EXPECT_EQ(car.impact_loss, c.impact_loss);
  }
  // The counters count game frames from then on; a jump forgets them.
  put_car(1, {0, 0, 0, 0, 800, 2});
  frame(20);
  put_car(1, {0, 0, 0, 0, 800, 3});
  frame(21);
  frame(22);
  frame(22, 1);  // a second view of the same frame counts nothing
  frame(23);
  EXPECT_EQ(now().cars[1].frames_since_shift, 2);
  put_car(1, {-5000, 0, 0, 0, 800, 3});
  frame(24);
  EXPECT_EQ(now().cars[1].frames_since_shift, -1);
  EXPECT_EQ(now().cars[1].shift_dir, 1);  // the direction stays
}

TEST_F(RaceState, CarsAndViewsReadTheGameFieldsAsTheyAre) {
  put_car(0, {-100, -200, 300, 0x1100, -5, 1});
  const uint32_t p = car_record(0);
  w16(p + 0x1d4, 0x1000 | 4000);  // travel 4000, heading 256: slip wraps to -352
  w32(p + 0x50, 0x7123);
  w32(p + 0x27c, 0x12345);
  w16(p + 0x1ee, 3);
  w32(0x800ffdd0 + 4, 0x00100000);  // car 1: not a RAM pointer, left as cleared
  w16(0x800ac754, 20);              // clamped to 8
  w16(0x800ac088, 3);
  w16(0x800ac08a, 0);
  w16(0x800ac08c, uint16_t(-4));
  w16(0x800a3d5c + 4, 160);
  w16(0x800a3d6c + 4, uint16_t(-120));
  w32(0x800a3d7c + 8, 300);
  w32(0x800a6548, 4242);
  put_camera(1, 2, 3, 0x1010, 4095, 7);
  cpu.cop2c[26] = 16;  // below 17: the game's table is used
  frame(5, 2);
  KXRaceState s = now();
  EXPECT_EQ(s.vblank, 4242);
  EXPECT_EQ(s.car_count, 8);
  EXPECT_EQ(s.cars[0].heading, 256);
  EXPECT_EQ(s.cars[0].travel_dir, 4000);
  EXPECT_EQ(s.cars[0].slip, 4000 - 256 - 4096);
  EXPECT_EQ(s.cars[0].rot_x, 0x123);
  EXPECT_EQ(s.cars[0].speed, -5);
  EXPECT_EQ(s.cars[0].raw_27c, 0x12345);
  EXPECT_EQ(s.cars[0].race_position, 3);
  EXPECT_EQ(s.cars[1].pos[0], 0);
  EXPECT_EQ(s.cars[1].frames_since_shift, -1);
  EXPECT_FLOAT_EQ(s.sun_dir[0], 0.6f);
  EXPECT_FLOAT_EQ(s.sun_dir[2], -0.8f);
  const KXRaceView& v = s.views[2];
  EXPECT_EQ(v.pitch, 0x1010);  // not masked
  EXPECT_EQ(v.center_x, 160);
  EXPECT_EQ(v.center_y, -120);
  EXPECT_EQ(v.proj_dist, 300);
  cpu.cop2c[26] = 0xFFFF0000u | 256;
  w32(0x800ac064, 6);
  w16(0x800ac790, 9);  // not a view: captured as view 0
  enter(KX_VIEW_BUILD);
  s = now();
  EXPECT_EQ(s.views[0].proj_dist, 256);
  EXPECT_EQ(s.views[0].valid, 1);
}

TEST_F(RaceState, APointStraightAheadProjectsToTheCentre) {
  put_camera(1000, -500, 2000, 0, 1024);  // looking along +x
  w16(0x800a3d5c, 160);
  w16(0x800a3d6c, 120);
  cpu.cop2c[26] = 320;
  frame(1);
  const KXRaceState s = now();
  float x = -1, y = -1, depth = -1;
  ASSERT_EQ(kx_race_project(&s, 0, 1000 + 4000, -500, 2000, &x, &y, &depth), 1);
  EXPECT_NEAR(x, 160, 1e-3);
  EXPECT_NEAR(y, 120, 1e-3);
  EXPECT_NEAR(depth, 1000, 1e-2);
  // Up (negative y) is above the centre.
  ASSERT_EQ(kx_race_project(&s, 0, 5000, -900, 2000, &x, &y, nullptr), 1);
  EXPECT_NEAR(y, 120 - 100 * 320 / 1000.0, 1e-2);
  // Behind the eye, a view never built, a view out of range: nothing written.
  x = y = 7;
  EXPECT_EQ(kx_race_project(&s, 0, 0, -500, 2000, &x, &y, nullptr), 0);
  EXPECT_EQ(kx_race_project(&s, 1, 5000, -500, 2000, &x, &y, nullptr), 0);
  EXPECT_EQ(kx_race_project(&s, 3, 5000, -500, 2000, &x, &y, nullptr), 0);
  EXPECT_EQ(kx_race_project(nullptr, 0, 5000, -500, 2000, &x, &y, nullptr), 0);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 7);
}

TEST_F(RaceState, TheStabiliserTrailsHoldsJitterAndTakesCuts) {
  put_camera(0, 0, 0, 100, 4000);
  frame(1);
  // 3 units a frame: held until 6 behind, then trailing by 6.
  for (int i = 1; i <= 10; ++i) {
    put_camera(3 * i, 0, 0, 100, 4000);
    frame(uint32_t(1 + i));
  }
  EXPECT_EQ(int32_t(r32(0x1f800008)), 30 - 6);
  EXPECT_EQ(now().views[0].eye[0], 30 - 6);  // the capture sees the steadied camera
  // One-unit angle jitter: the stable value; two units trail by one; a
  // jitter across the turn wraps.
  struct Angle {
    uint32_t pitch, yaw, pitch_out, yaw_out;
  } angles[] = {{101, 4001, 100, 4000}, {99, 3999, 100, 4000}, {102, 3998, 101, 3999}, {101, 4000, 101, 3999}};
  uint32_t f = 20;
  for (const Angle& a : angles) {
    put_camera(24, 0, 0, a.pitch, a.yaw);
    frame(f++);
    EXPECT_EQ(r32(0x1f800018), a.pitch_out);
    EXPECT_EQ(r32(0x1f80001c), a.yaw_out);
  }
  // A cut: taken at once, and the next frame trails from there.
  put_camera(24 + 1501, 0, 0, 101, 3999);
  frame(f++);
  EXPECT_EQ(int32_t(r32(0x1f800008)), 1525);
  put_camera(1526, 0, 0, 101 + 300, 3999);  // an angle cut too
  frame(f++);
  EXPECT_EQ(int32_t(r32(0x1f800008)), 1525);
  EXPECT_EQ(r32(0x1f800018), 401u);

  // Switched off for the run by a value starting with 0.
  kx_race_state_reset_for_tests();
  setenv("PSX_KX_CAMERA_STABLE", "0ff", 1);
  put_camera(0, 0, 0, 0, 0);
  frame(1);
  put_camera(3, 0, 0, 0, 0);
  frame(2);
  EXPECT_EQ(r32(0x1f800008), 3u);
  unsetenv("PSX_KX_CAMERA_STABLE");
}

TEST_F(RaceState, TheLabCameraOrbitsACarAndFreezes) {
  setenv("PSX_KX_CAMERA_STABLE", "0", 1);
  // Freeze before any orbit: the world origin, level.
  EXPECT_EQ(command("freeze"), "camera frozen 0 0 0");
  EXPECT_EQ(last_result, 1);
  put_camera(5, 5, 5, 9, 9, 9);
  frame(1);
  EXPECT_EQ(r32(0x1f800008), 0u);
  EXPECT_EQ(r32(0x1f80001c), 0u);
  EXPECT_EQ(r32(0x1f800020), 0u);

  // "orbit 2": car 2 at 6 m behind it, 15 degrees up, aim at the car.
  EXPECT_EQ(command("orbit 2"), "orbit car 2, 6.0 m, azimuth 0, elevation 15");
  EXPECT_EQ(last_result, 1);
  put_car(2, {1000, -100, 5000, 0, 0, 1});  // heading 0: forward is +z
  frame(2);
  const double D = 750, el = 15 * M_PI / 180;
  EXPECT_EQ(int32_t(r32(0x1f800008)), 1000);
  EXPECT_EQ(int32_t(r32(0x1f80000c)), int32_t(std::lround(-100 - D * std::sin(el))));
  EXPECT_EQ(int32_t(r32(0x1f800010)), int32_t(std::lround(5000 - D * std::cos(el))));
  EXPECT_EQ(r32(0x1f800018), uint32_t(std::lround(el / 0.0015339808)));  // looking down at it
  EXPECT_EQ(r32(0x1f80001c), 0u);
  // The split-screen views keep their own cameras.
  put_camera(5, 5, 5, 9, 9, 9);
  frame(2, 1);
  EXPECT_EQ(r32(0x1f800008), 5u);
  // A car that is not there: the game's camera.
  EXPECT_EQ(command("orbit 7 10 90 20 1"), "orbit car 7, 10.0 m, azimuth 90, elevation 20");
  frame(3);
  EXPECT_EQ(r32(0x1f800008), 5u);
  // Freeze keeps the last orbit camera.
  EXPECT_EQ(command("freeze"), "camera frozen 1000 " + std::to_string(std::lround(-100 - D * std::sin(el))) + " " +
                                   std::to_string(std::lround(5000 - D * std::cos(el))));
  EXPECT_EQ(command("off"), "game camera");
  put_camera(5, 5, 5, 9, 9, 9);
  frame(4);
  EXPECT_EQ(r32(0x1f800008), 5u);
  unsetenv("PSX_KX_CAMERA_STABLE");
}

TEST_F(RaceState, TheCameraCommandAnswersWithinItsBuffer) {
  EXPECT_EQ(command(""), "orbit | freeze | off | state");
  EXPECT_EQ(last_result, 0);
  EXPECT_EQ(command("spin"), "orbit | freeze | off | state");
  EXPECT_EQ(command("orbit"), "orbit CAR DISTANCE_M AZIMUTH_DEG ELEVATION_DEG [AIM_M]");
  EXPECT_EQ(last_result, 0);
  EXPECT_EQ(command("orbit x"), "orbit CAR DISTANCE_M AZIMUTH_DEG ELEVATION_DEG [AIM_M]");
  EXPECT_EQ(camera_command(nullptr, nullptr, 0), 0);
  // Numbers no camera means are held to what the fields can take.
  EXPECT_EQ(command("orbit 1 1e30 nan -1e30").rfind("orbit car 1, ", 0), 0u);
  EXPECT_EQ(last_result, 1);
  command("off");

  w16(0x800ac754, 8);
  for (int i = 0; i < 8; ++i) put_car(i, {100 * i, -1, -100000 * i, uint32_t(i), int16_t(50 * i), 1});
  put_camera(1, 2, 3, 4, 5, 6);
  cpu.cop2c[26] = 200;
  w32(0x800a3d7c, 250);
  frame(9);
  const std::string head = "frame 9 race 1 eye 1 2 3 p 4 y 5 r 6 h 200 (table 250)";
  const std::string all = command("state", 4096);
  EXPECT_EQ(last_result, 1);
  EXPECT_EQ(all.rfind(head + " | car 0: 0 -1 0 heading 0 speed 0 | car 1: 100 -1 -100000 heading 1 speed 50", 0), 0u)
      << all;
  EXPECT_NE(all.find(" | car 7: 700 -1 -700000 heading 7 speed 350"), std::string::npos) << all;
  // Cars are appended while the text is shorter than the buffer less 80.
  const std::string some = command("state", 160);
  EXPECT_EQ(some.find(" | car 2"), std::string::npos) << some;
  EXPECT_NE(some.find(" | car 0"), std::string::npos) << some;
  // A buffer of 80 or less: the head line cut to fit, no cars, no wrap.
  for (unsigned size : {80u, 40u, 1u}) {
    const std::string cut = command("state", size);
    EXPECT_EQ(cut, head.substr(0, size - 1));
  }
}

}  // namespace
