// The car effects: the simulation's events and particles over hand-built
// race states, the body-box hiding, the draw list of the views (clipping,
// the smoke pass) and the uniforms it publishes, and "kx.effects".
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstring>
#include <string>

#include "plugins/kx/kx_car_effects.h"
#include "plugins/kx/kx_car_effects_sim.h"
#include "render/gl/gl_postfx.h"
#include "tests/plugins/kx_imgui.h"

namespace {

// One step of a 12-bit angle in radians, 2π/4096, so 1024 is a quarter turn and 2048 looks back
// along -z.
constexpr float kRad = 0.0015339808f;

// A view at eye looking along yaw (12-bit), level.
KXRaceView view_at(int32_t x, int32_t y, int32_t z, int32_t yaw, int cy = 120) {
  // Only yaw turns the matrix. At yaw 0 it is the identity, looking along +z; at 2048 the cosine
  // is -1 and both x and z change sign. The default cy of 120 centres a full-height view, while
  // the split-screen test passes 60 and 180 for its two halves.
  KXRaceView v{};
  v.valid = 1;
  v.eye[0] = x;
  v.eye[1] = y;
  v.eye[2] = z;
  v.yaw = yaw;
  const float s = std::sin(float(yaw) * kRad), c = std::cos(float(yaw) * kRad);
  const float rot[9] = {c, 0, -s, 0, 1, 0, s, 0, c};
  std::memcpy(v.rot, rot, sizeof rot);
  v.center_x = 160;
  v.center_y = cy;
  v.proj_dist = 256;
  return v;
}

// Car 0 at the origin heading +z, the chase camera 7 m behind it.
KXRaceState race(uint32_t frame, int32_t vblank) {
  // The struct starts zeroed, but 0 in the two frames_since fields means a shift or an impact in
  // this very frame. They are therefore set to -1 for car 0; a test that adds cars has to do the
  // same for those it wants quiet.
  KXRaceState s{};
  s.frame = frame;
  s.vblank = vblank;
  s.in_race = 1;
  s.car_count = 1;
  s.cars[0].frames_since_shift = -1;
  s.cars[0].frames_since_impact = -1;
  s.cars[0].speed = 1000;
  // Distances are 125 units to the metre, so 875 is 7 m, and negative y is up, which puts this eye
  // 2 m above the origin.
  s.views[0] = view_at(0, -250, -875, 0);
  return s;
}

int count_kind(const KXEffectsSim& sim, uint8_t kind) {
  int n = 0;
  for (const KXParticle& p : sim.particles) n += p.kind == kind;
  return n;
}

// Each test gets a freshly reset simulation. Tests that loop over independent cases reset it again
// themselves, since revs_max, burst_count and the last vblank carry over from call to call.
class CarEffectsSim : public testing::Test {
 protected:
  KXEffectsSim sim;
  void SetUp() override { kx_fx_sim_reset(&sim); }
};

TEST_F(CarEffectsSim, TheTimeStepFollowsTheVblanksAndLongGapsReset) {
  KXRaceState s = race(1, 100);
  // With no earlier vblank to subtract, the step is taken as two vblanks, whatever s.vblank holds.
  EXPECT_NEAR(kx_fx_game_events(&sim, s), 2.0f / 60.0f, 1e-6f);  // no previous count: 2
  struct Case {
    int32_t gap;
    float dt;
    bool flames;
  } cases[] = {{1, 1.0f / 60.0f, true}, {8, 0.13333334f, true}, {9, 0.13333334f, false}, {-3, 0.13333334f, false}};
  // The simulation is deliberately not reset between cases, because the gap is measured from the
  // previous one. Eight vblanks give 8/60 = 0.1333 s, which is also the longest step: nine give
  // the same dt but suppress the flames.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    // Emptied so that the flames counted below can only come from this case's shift.
    sim.particles.clear();
    s.frame++;
    s.vblank += c.gap;
    s.cars[0].frames_since_shift = 0;
    s.cars[0].shift_dir = 1;
    EXPECT_FLOAT_EQ(kx_fx_game_events(&sim, s), c.dt);
    EXPECT_EQ(count_kind(sim, KX_FX_FLAME) > 0, c.flames);
    // The gap is kept unclamped and unsigned. A count that runs backwards by 3 becomes 4294967293,
    // so it is treated as a long gap.
    EXPECT_EQ(sim.last_vblanks, uint32_t(c.gap));
  }
}

TEST_F(CarEffectsSim, AShiftSeenFromTheFrontOrFarAwayOnlyRaisesTheRevLimit) {
  struct Case {
    const char* what;
    KXRaceView view;
    bool flames;
  } cases[] = {
      {"chase camera", view_at(0, -250, -875, 0), true},
      {"from the front", view_at(0, -250, 875, 2048), false},
      {"16 m behind", view_at(0, -250, -2000, 0), false},
      {"in the car", view_at(0, -100, 50, 0), false},
  };
  // All cases carry the same shift and revs, so only the view decides. At 125 units to the metre,
  // 2000 units is the 16 m case. revs_max must rise to 5000 even where no flame is drawn, while
  // burst_count stays at zero there.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kx_fx_sim_reset(&sim);
    KXRaceState s = race(1, 10);
    s.views[0] = c.view;
    s.cars[0].raw_27c = 5000;
    s.cars[0].frames_since_shift = 0;
    s.cars[0].shift_dir = 1;
    kx_fx_game_events(&sim, s);
    EXPECT_EQ(count_kind(sim, KX_FX_FLAME) > 0, c.flames);
    EXPECT_EQ(sim.cars[0].revs_max, 5000);
    EXPECT_EQ(sim.cars[0].burst_count > 0, c.flames);
  }
}

TEST_F(CarEffectsSim, RevsThatNeverPass3000NeverLiftOrPop) {
  KXRaceState s = race(0, 0);
  for (int f = 1; f < 600; ++f) {
    s.frame = uint32_t(f);
    // Two vblanks a frame keeps the step at 2/60 s, well below the gap that would suppress flames
    // and make this test pass for the wrong reason.
    s.vblank = 2 * f;
    s.cars[0].raw_27c = (f % 2) ? 3000 : 1200;  // sharp lifts at the limit
    kx_fx_simulate(&sim, s);
    ASSERT_EQ(count_kind(sim, KX_FX_FLAME), 0) << f;
    ASSERT_EQ(sim.cars[0].burst_count, 0) << f;
  }
  // One rev higher and the same lift is a burst of flames.
  s.cars[0].raw_27c = 3001;
  s.frame++;
  s.vblank += 2;
  // This step lets the simulation see 3001 before the drop; the lift to 1200 is only recognised in
  // the next step, by comparison with what was seen here.
  kx_fx_simulate(&sim, s);
  s.cars[0].raw_27c = 1200;
  s.frame++;
  s.vblank += 2;
  kx_fx_simulate(&sim, s);
  EXPECT_GT(count_kind(sim, KX_FX_FLAME), 0);
}

TEST_F(CarEffectsSim, ForcedSmokeFillsAndTheOldestGoFirstBeyond3000) {
  KXRaceState s = race(0, 0);
  s.car_count = 3;
  s.cars[2].pos[2] = 2000;
  s.cars[2].frames_since_shift = -1;
  s.cars[2].frames_since_impact = -1;
  // The field holds the car index plus one, leaving 0 to mean that no smoke is forced.
  sim.lab_smoke = 3;  // car 2, as "smoke 2" asks
  s.frame = 1;
  kx_fx_simulate(&sim, s);
  EXPECT_EQ(sim.cars[2].smoke, 1.0f);
  EXPECT_EQ(sim.cars[1].smoke, 0.0f);
  // Impacts every frame: 40 debris each, beyond the cap in a few frames.
  s.cars[0].frames_since_impact = 0;
  s.cars[0].impact_loss = 4000;
  float first_life_age = -1;
  // Stops just short of the 3000 cap, so that the steps after it are the ones that push the list
  // over.
  for (int f = 2; f < 200 && sim.particles.size() < 2990; ++f) {
    s.frame = uint32_t(f);
    s.vblank = 2 * f;
    kx_fx_simulate(&sim, s);
  }
  s.cars[0].frames_since_impact = -1;
  // A copy, because later steps change the vector and would invalidate a reference.
  const KXParticle oldest = sim.particles.front();
  first_life_age = oldest.age;
  // Each pass is one vblank, so a survivor ages by 4/60 s over the four. The list is kept oldest
  // first; the check on its front after the loop allows for exactly that ageing.
  for (int f = 0; f < 4; ++f) {
    s.frame += 1;
    s.vblank += 1;
    sim.lab_smoke = 3;
    kx_fx_simulate(&sim, s);
    EXPECT_LE(sim.particles.size(), size_t(KX_FX_MAX_PARTICLES));
  }
  // Nothing older than the oldest survivor of before remains ahead of it.
  EXPECT_LE(sim.particles.front().age, first_life_age + 4.0f / 60.0f + 1e-4f);
  sim.lab_smoke = 0;
  s.frame++;
  kx_fx_game_events(&sim, s);
  EXPECT_EQ(sim.cars[2].smoke, 0.0f);
  EXPECT_FALSE(sim.cars[2].emitters[0].placed);
}

TEST_F(CarEffectsSim, ImpactsThrowDebrisByTheirLossAndAFixedSeedRepeats) {
  // Returns the particle count after every frame as text, so two runs must agree over their whole
  // course and not just at the end. The seed is set after the reset so that the reset cannot
  // replace it.
  auto run = [&](uint32_t seed) {
    kx_fx_sim_reset(&sim);
    sim.rng = seed;
    KXRaceState s = race(0, 0);
    std::string counts;
    for (int f = 1; f < 120; ++f) {
      s.frame = uint32_t(f);
      s.vblank = 2 * f;
      // Revs climb from 2000 to 5900 over 40 frames, then fall back to 2000 in the same frame as
      // the shift below. Impacts come at frames 30, 60 and 90 with a loss of 1200, 2400 and 3600.
      s.cars[0].raw_27c = 2000 + (f % 40) * 100;
      s.cars[0].frames_since_shift = f % 40 == 0 ? 0 : 5;
      s.cars[0].shift_dir = 1;
      s.cars[0].frames_since_impact = f % 30 == 0 ? 0 : 3;
      s.cars[0].impact_loss = 40 * f;
      s.cars[0].slip = 300;
      kx_fx_simulate(&sim, s);
      counts += std::to_string(sim.particles.size()) + " ";
    }
    return counts;
  };
  EXPECT_EQ(run(0x9E3779B9u), run(0x9E3779B9u));
  EXPECT_NE(run(0x9E3779B9u), run(12345));

  kx_fx_sim_reset(&sim);
  KXRaceState s = race(7, 10);
  s.cars[0].frames_since_impact = 0;
  s.cars[0].impact_loss = 200;  // 14 + 5
  kx_fx_game_events(&sim, s);
  EXPECT_EQ(count_kind(sim, KX_FX_DEBRIS), 19);
  kx_fx_game_events(&sim, s);  // the same frame again: no second impact
  EXPECT_EQ(count_kind(sim, KX_FX_DEBRIS), 19);
  // A new frame number is needed for the impact to count again, as the repeated call above shows.
  s.frame = 8;
  s.cars[0].impact_loss = 100000;  // at most 40
  kx_fx_game_events(&sim, s);
  EXPECT_EQ(count_kind(sim, KX_FX_DEBRIS), 19 + 40);
}

TEST(CarEffectsDraw, ABodyHidesWhatIsBehindItFromTheCamera) {
  KXRaceState s = race(1, 1);
  auto particle = [](float x, float y, float z) {
    // Zeroed, so the particle belongs to car 0, the only car race() sets up.
    KXParticle p{};
    p.pos[0] = x;
    p.pos[1] = y;
    p.pos[2] = z;
    return p;
  };
  struct Case {
    const char* what;
    KXParticle p;
    int32_t eye_z;
    bool hidden;
  } cases[] = {
      {"ahead of the car, camera behind", particle(0, -20, 600), -875, true},
      {"exhaust behind the car, camera behind", particle(0, -12.5f, -120), -875, false},
      {"exhaust, camera ahead of the car", particle(0, -12.5f, -120), 2000, true},
      {"inside the box", particle(0, 0, 100), -875, false},
      {"beside the car", particle(400, -20, 200), -875, false},
      {"above the roof", particle(0, -200, 200), -875, false},
  };
  // A particle is hidden when the car's box lies between it and the eye. One inside the box is not
  // hidden, although the line of sight enters the box to reach it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.views[0].eye[2] = c.eye_z;
    // Lowers the eye so that the line to a particle ahead passes through the body: towards y -20
    // at z 600 it crosses z 0 at about y -36. From race()'s height of -250 it would cross at about
    // -114.
    s.views[0].eye[1] = -60;
    EXPECT_EQ(kx_fx_hidden_by_car(s, 0, c.p), c.hidden);
  }
  KXParticle other = particle(0, -20, 600);
  other.car = 1;  // no such car
  s.views[0].eye[2] = -875;
  EXPECT_FALSE(kx_fx_hidden_by_car(s, 0, other));
}

// Reads one uniform from the renderer's table.
std::string uniform(const char* name) {
  char buf[4096];
  gl_renderer_post_shader_debug(buf, sizeof buf);
  // The key includes the quotes, colon and bracket, so a name cannot match inside a longer one. An
  // unknown name yields an empty string, which fails any comparison with expected numbers.
  const std::string all = buf, key = std::string("\"") + name + "\":[";
  const size_t at = all.find(key);
  if (at == std::string::npos) return "";
  return all.substr(at + key.size(), all.find(']', at) - at - key.size());
}

// Every test runs inside an open ImGui frame of its own context, because the background draw list
// is only usable after NewFrame. The effects' simulation is global, so it is reset here as well.
class CarEffectsList : public testing::Test {
 protected:
  ImGuiContext* ctx = nullptr;
  void SetUp() override {
    ctx = kx_test_imgui_context(1280, 720);
    ImGui::NewFrame();
    kx_car_effects_reset_for_tests();
  }
  void TearDown() override {
    ImGui::EndFrame();
    ImGui::DestroyContext(ctx);
  }
  ImDrawList* list() { return ImGui::GetBackgroundDrawList(); }
};

TEST_F(CarEffectsList, SplitScreenClipsEachViewAndPublishesNoSunOrCar) {
  KXRaceState s = race(1, 1);
  // Split screen draws views 1 and 2 instead of view 0; their centres at 60 and 180 are the
  // middles of the upper and lower halves.
  s.views[1] = view_at(0, -250, -875, 0, 60);
  s.views[2] = view_at(0, -250, -875, 0, 180);
  s.sun_dir[1] = -1;
  KXEffectsSim* sim = kx_car_effects_sim();
  KXParticle p{};
  p.kind = KX_FX_SPARK;
  p.pos[2] = 1000;
  p.age = 0.05f;
  p.life = 0.3f;
  // No car 9 exists, so no body can hide the spark from either view.
  p.car = 9;
  sim->particles.push_back(p);
  // Non-zero values are planted first, so the zeros expected below prove that drawing overwrites
  // the uniform rather than leaving it alone.
  psx_host_set_post_uniform("u_vo", 1, 2, 3, 4);
  kx_fx_draw_state(list(), s, 1280, 720, true);
  std::vector<ImVec4> clips;
  for (const ImDrawCmd& c : list()->CmdBuffer)
    if (c.ElemCount) clips.push_back(c.ClipRect);
  ASSERT_GE(clips.size(), 2u);
  // In a clip rectangle w is the bottom edge and y the top, so the first view ends and the last
  // begins at 360, half of 720.
  EXPECT_EQ(clips.front().w, 360.0f);
  EXPECT_EQ(clips.back().y, 360.0f);
  EXPECT_EQ(uniform("u_sun"), "0.5000,1.5000,0.0000,0.0000");
  EXPECT_EQ(uniform("u_vo"), "0.0000,0.0000,0.0000,0.0000");
  EXPECT_EQ(uniform("u_race"), "0.0000,0.5000,0.5000,0.0000");
}

TEST_F(CarEffectsList, TheSunBehindTheCameraRestsAndTheCarFrameIsPublished) {
  KXRaceState s = race(1, 1);
  s.sun_dir[2] = -1;  // behind the eye
  kx_fx_draw_state(list(), s, 1280, 720, false);
  EXPECT_EQ(uniform("u_sun"), "0.5000,1.5000,0.0000,0.0000");
  // The offset from the eye to the car in quarter units: 250/4 = 62.5 down and 875/4 = 218.75
  // ahead. The final 1 marks a car as present, where split screen publishes 0.
  EXPECT_EQ(uniform("u_vo"), "0.0000,62.5000,218.7500,1.0000");
  EXPECT_EQ(uniform("u_vp"), "160.0000,120.0000,256.0000,320.0000");
  s.sun_dir[1] = -0.5f;
  s.sun_dir[2] = 1;  // ahead and up
  kx_fx_draw_state(list(), s, 1280, 720, false);
  EXPECT_NE(uniform("u_sun"), "0.5000,1.5000,0.0000,0.0000");
  EXPECT_TRUE(uniform("u_sun").find(",1.0000,1.0000") != std::string::npos) << uniform("u_sun");
}

TEST_F(CarEffectsList, APuffAtTheMaximumRadiusIsDrawnAtHalfAlpha) {
  KXRaceState s = race(1, 1);
  KXEffectsSim* sim = kx_car_effects_sim();
  KXParticle p{};
  p.kind = KX_FX_PUFF;
  p.alpha = 1;
  p.age = 0.1f;
  p.life = 1.0f;
  // Equal sizes keep the radius independent of age, so only the distance to the eye differs
  // between the two calls.
  p.size0 = p.size1 = 0.5f;
  p.car = 9;
  auto alpha_at = [&](float z) {
    sim->particles.assign(1, p);
    sim->particles[0].pos[1] = -250;
    sim->particles[0].pos[2] = z;
    // The reset also empties the clip and texture stacks, so both must be pushed again before
    // anything is drawn. Without the reset, vertex 0 would still belong to the previous call.
    list()->_ResetForNewFrame();
    list()->PushClipRectFullScreen();
    list()->PushTextureID(ImGui::GetIO().Fonts->TexID);
    kx_fx_draw_state(list(), s, 1280, 720, false);
    EXPECT_GE(list()->VtxBuffer.Size, 4);
    // Alpha is the top byte of the packed vertex colour. The -1 for an empty list cannot pass
    // either check below.
    return list()->VtxBuffer.Size ? float(list()->VtxBuffer[0].col >> 24) : -1.0f;
  };
  const float far = alpha_at(2000);   // small on screen
  const float near = alpha_at(-860);  // 15 units from the eye: capped
  // Puff alpha alpha x min(age/0.05, 1) x (1 - age/life) = 0.9.
  EXPECT_NEAR(far, std::floor(255 * 0.9f + 0.5f), 1);
  // The capped radius halves the 0.9 to 0.45, so about 115 of 255 is expected here against 230 for
  // the far puff.
  EXPECT_NEAR(near, std::floor(255 * 0.45f + 0.5f), 1);
}

TEST(CarEffectsCommand, TheSubCommandsAnswerAndBadNumbersGetTheUsage) {
  kx_car_effects_reset_for_tests();
  const std::string usage =
      "flame C [S] | smoke C|off | everywhere 0|1 | active 0|1 | debug 0|1 | delay N | measure";
  struct Case {
    const char* args;
    int result;
    std::string reply;
  } cases[] = {
      {"flame 0 1", 1, "flame car 0 strength 1.00"},
      {"flame 2", 1, "flame car 2 strength 1.00"},
      {"flame 1 7", 1, "flame car 1 strength 1.00"},
      {"flame 1 -2", 1, "flame car 1 strength 0.00"},
      {"flame", 0, usage},
      {"flame x", 0, usage},
      {"smoke 2", 1, "smoke forced"},
      {"smoke off", 1, "smoke off"},
      {"everywhere 1", 1, "everywhere 1"},
      {"active", 0, usage},
      {"debug 1", 1, "debug 1"},
      {"delay 3", 1, "delay 3"},
      {"delay", 0, usage},
      {"", 0, usage},
      {"sparkle 1", 0, usage},
  };
  // A flame strength is limited to 0..1 and defaults to 1: 7 answers 1.00 and -2 answers 0.00. A
  // missing or non-numeric argument returns 0 with the usage text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    char out[256];
    EXPECT_EQ(effects_command(c.args, out, sizeof out), c.result);
    EXPECT_EQ(std::string(out), c.reply);
  }
  // Eight bytes hold seven characters and the terminator, so a long reply is cut short but still
  // terminated, and the command still reports success.
  char tiny[8];
  EXPECT_EQ(effects_command("measure", tiny, sizeof tiny), 1);
  EXPECT_EQ(std::string(tiny), "speedom");
  // The commands leave forced smoke, debug and delay settings in global state, which would
  // otherwise reach later tests.
  kx_car_effects_reset_for_tests();
}

}  // namespace
