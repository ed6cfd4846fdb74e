// The graphics-preset tracker over a host apply function that writes this
// system's fourteen preset fields: what it learns, when it applies, and
// when a selection turns Custom.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>

#include "launcher/kxl_quality.h"
#include "tests/launcher/launcher_fakes.h"

namespace {

using kxl::QualityTracker;

constexpr int kAll = 0xF;

std::unique_ptr<VantroCSettings> record() {
  auto s = std::make_unique<VantroCSettings>();
  std::memset(s.get(), 0, sizeof *s);
  return s;
}

TEST(Quality, Names) {
  const struct {
    int preset;
    const char* name;
  } cases[] = {{0, "Not set"}, {1, "Low"},    {2, "Medium"},  {3, "High"},
               {4, "Ultra"},   {5, "Custom"}, {6, "Not set"}, {-1, "Not set"}};
  for (const auto& c : cases) EXPECT_STREQ(kxl::quality_name(c.preset), c.name) << c.preset;
}

TEST(Quality, LearnsTheFourteenFields) {
  FakeHost host;
  QualityTracker q;
  q.bind(fake_quality_apply, kAll);
  EXPECT_EQ(q.governed_bytes(), 0);
  auto s = record();
  q.select(3, s.get());
  EXPECT_EQ(q.governed_bytes(), 56);
  ASSERT_EQ(q.governed.size(), sizeof(VantroCSettings));
  const size_t fields[] = {
      offsetof(VantroCSettings, internal_resolution), offsetof(VantroCSettings, supersampling),
      offsetof(VantroCSettings, smooth_scaling),      offsetof(VantroCSettings, texture_filter),
      offsetof(VantroCSettings, frame_interp),        offsetof(VantroCSettings, frame_interp_fps),
      offsetof(VantroCSettings, geometry_correction), offsetof(VantroCSettings, perspective_textures),
      offsetof(VantroCSettings, fmv_filter),          offsetof(VantroCSettings, dynres),
      offsetof(VantroCSettings, dynres_min),          offsetof(VantroCSettings, render_thread),
      offsetof(VantroCSettings, present_thread),      offsetof(VantroCSettings, frame_generation),
  };
  for (size_t off : fields)
    for (size_t b = 0; b < 4; ++b) EXPECT_EQ(q.governed[off + b], 1) << off;
  EXPECT_EQ(q.learned_preset, 3);
  EXPECT_EQ(s->preset, 3);
  EXPECT_EQ(s->preset_origin, 3);
  EXPECT_EQ(s->internal_resolution, 720);
}

TEST(Quality, ApplyCallsAndTheOfferedMask) {
  FakeHost host;
  QualityTracker q;
  q.bind(fake_quality_apply, kAll);
  auto s = record();
  q.select(3, s.get());
  EXPECT_EQ(host.apply_calls, 3);  // two scratch records, then the live one
  q.select(3, s.get());
  EXPECT_EQ(host.apply_calls, 4);  // already learned
  q.select(2, s.get());
  EXPECT_EQ(host.apply_calls, 7);

  // Nothing changes for a preset that cannot be applied or is not offered.
  q.bind(fake_quality_apply, 0b0101);  // Low and High
  EXPECT_TRUE(q.preset_offered(1));
  EXPECT_FALSE(q.preset_offered(2));
  for (int p : {0, 5}) EXPECT_FALSE(q.preset_offered(p));
  auto before = record();
  std::memcpy(before.get(), s.get(), sizeof *s);
  const int calls = host.apply_calls;
  for (int p : {0, 2, 4, 5, -1}) q.select(p, s.get());
  q.select(1, nullptr);
  EXPECT_EQ(std::memcmp(before.get(), s.get(), sizeof *s), 0);
  q.bind(fake_quality_apply, 0);
  q.select(1, s.get());
  q.bind(nullptr, kAll);
  q.select(1, s.get());
  EXPECT_EQ(std::memcmp(before.get(), s.get(), sizeof *s), 0);
  EXPECT_EQ(host.apply_calls, calls);
}

TEST(Quality, ObserveTurnsCustom) {
  FakeHost host;
  QualityTracker q;
  q.bind(fake_quality_apply, kAll);
  auto s = record();
  EXPECT_FALSE(q.observe(s.get()));  // nothing learned
  q.select(3, s.get());

  s->volume = 42;  // not governed
  EXPECT_FALSE(q.observe(s.get()));
  s->supersampling = 8;
  s->supersampling = 3;  // changed back before the frame looked
  EXPECT_FALSE(q.observe(s.get()));
  EXPECT_EQ(s->preset, 3);

  s->supersampling = 8;
  EXPECT_TRUE(q.observe(s.get()));
  EXPECT_EQ(s->preset, 5);
  EXPECT_EQ(s->preset_origin, 3);
  EXPECT_FALSE(q.observe(s.get()));  // Custom stays Custom
  EXPECT_FALSE(q.observe(nullptr));
}

TEST(Quality, AdoptSeesAStaleRecord) {
  FakeHost host;
  QualityTracker q;
  q.bind(fake_quality_apply, 0b0001);  // adopt does not ask whether the stored preset is offered
  auto s = record();
  fake_quality_apply(2, s.get());
  s->preset = 2;
  s->internal_resolution = 1234;  // an older preset definition
  auto before = record();
  std::memcpy(before.get(), s.get(), sizeof *s);
  q.adopt(*s);
  EXPECT_EQ(std::memcmp(before.get(), s.get(), sizeof *s), 0);  // adopt changes nothing
  EXPECT_TRUE(q.observe(s.get()));
  EXPECT_EQ(s->preset, 5);
  EXPECT_EQ(s->preset_origin, 2);

  // A record that matches its preset stays put.
  auto fresh = record();
  fake_quality_apply(4, fresh.get());
  fresh->preset = 4;
  q.adopt(*fresh);
  EXPECT_FALSE(q.observe(fresh.get()));
  EXPECT_EQ(fresh->preset, 4);

  // Nothing to adopt for presets 0 and 5.
  QualityTracker idle;
  idle.bind(fake_quality_apply, kAll);
  fresh->preset = 5;
  idle.adopt(*fresh);
  EXPECT_TRUE(idle.baseline.empty());
}

// A host that writes the tracker's own fields and the netplay launch block
// does not make them governed.
void greedy_apply(int preset, VantroCSettings* s) {
  s->preset = preset;
  s->preset_origin = 9;
  std::memset(&s->netplay_launch, 0x5A, sizeof s->netplay_launch);
  s->vsync = 1;
}

TEST(Quality, OwnFieldsAndTheLaunchBlockAreNeverGoverned) {
  QualityTracker q;
  q.bind(greedy_apply, kAll);
  q.learn(1);
  EXPECT_EQ(q.governed_bytes(), 4);  // vsync only
  auto s = record();
  q.select(1, s.get());
  s->netplay_launch.enabled = 1;
  EXPECT_FALSE(q.observe(s.get()));
  s->vsync = 2;
  EXPECT_TRUE(q.observe(s.get()));
  EXPECT_EQ(s->preset_origin, 1);

  // A host that writes nothing learns an empty mask.
  q.bind([](int, VantroCSettings*) {}, kAll);
  q.learn(2);
  EXPECT_EQ(q.governed_bytes(), 0);
  EXPECT_EQ(q.learned_preset, 2);
}

}  // namespace
