// A skin's images and sounds read into memory: pictures decode to RGBA and
// one past the size cap is refused from its header; sounds convert to the
// playback format with the skin's volume in their samples; what is not a
// picture or a sound is refused with a reason.
#include "launcher/kxl_skin_assets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "tests/launcher/launcher_test_util.h"
#include "tests/launcher/skin_fixtures.h"
#include "tests/scratch_dir.h"

namespace {

TEST(SkinAssets, Pictures) {
  ScratchDir dir;
  const uint8_t teal[4] = {0, 128, 128, 255};
  ASSERT_TRUE(skin_test::solid_png(dir.root() / "ok.png", 3, 2, teal));
  ASSERT_TRUE(skin_test::large_png(dir.root() / "huge.png", 20000, 20000));
  const std::string ok = file_text(dir.root() / "ok.png");
  dir.write("cut.png", ok.substr(0, ok.size() / 2));
  dir.write("not.png", "GIF89a\x01\x00\x01\x00\x00\x00\x00;");

  kxl::SkinImage img;
  std::string why;
  ASSERT_TRUE(kxl::read_skin_image((dir.root() / "ok.png").string(), &img, &why)) << why;
  EXPECT_EQ(img.width, 3);
  EXPECT_EQ(img.height, 2);
  ASSERT_EQ(img.rgba.size(), 24u);
  EXPECT_EQ(img.rgba[5], 128);
  EXPECT_TRUE(img.opaque);
  const uint8_t glass[4] = {0, 128, 128, 254};
  ASSERT_TRUE(skin_test::solid_png(dir.root() / "glass.png", 3, 2, glass));
  ASSERT_TRUE(kxl::read_skin_image((dir.root() / "glass.png").string(), &img, &why)) << why;
  EXPECT_FALSE(img.opaque);

  const struct {
    const char* file;
    const char* reason;  // a part of it
  } bad[] = {{"huge.png", "8192"}, {"cut.png", ""}, {"not.png", ""}, {"none.png", "none.png"}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.file);
    kxl::SkinImage out;
    why.clear();
    EXPECT_FALSE(kxl::read_skin_image((dir.root() / b.file).string(), &out, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_NE(why.find(b.reason), std::string::npos) << why;
    EXPECT_TRUE(out.rgba.empty());
  }
}

TEST(SkinAssets, SoundsConvertToThePlaybackFormat) {
  // 0.1 s of 8-bit mono at 22,050 Hz and of 16-bit stereo at 48,000 Hz.
  const std::string low = skin_test::wav(22050, 1, 8, 2205, [](int f, int) { return f % 2 ? 0xC0 : 0x40; });
  const std::string high = skin_test::wav(48000, 2, 16, 4800, [](int, int c) { return c ? -8000 : 8000; });
  SDL_AudioSpec format;
  std::vector<uint8_t> samples;
  std::string why;

  // In its own format, at full volume: the file's bytes.
  ASSERT_TRUE(kxl::decode_skin_sound(low.data(), low.size(), nullptr, 1.0f, &samples, &format, &why)) << why;
  EXPECT_EQ(format.format, AUDIO_U8);
  EXPECT_EQ(format.channels, 1);
  EXPECT_EQ(format.freq, 22050);
  ASSERT_EQ(samples.size(), 2205u);
  EXPECT_EQ(samples[0], 0x40);
  EXPECT_EQ(samples[1], 0xC0);

  // The other one converted to it: a quarter of the bytes per second and
  // the same length in time.
  const SDL_AudioSpec device = format;
  ASSERT_TRUE(kxl::decode_skin_sound(high.data(), high.size(), &device, 1.0f, &samples, &format, &why)) << why;
  EXPECT_EQ(format.format, AUDIO_S16LSB);
  EXPECT_EQ(format.channels, 2);
  EXPECT_EQ(format.freq, 48000);
  EXPECT_NEAR(double(samples.size()), 2205.0, 16.0);

  // The volume is in the samples: half of 8000 is 4000, silence stays.
  ASSERT_TRUE(kxl::decode_skin_sound(high.data(), high.size(), nullptr, 0.5f, &samples, &format, &why)) << why;
  ASSERT_EQ(samples.size(), 4800u * 4);
  EXPECT_EQ(int16_t(samples[0] | samples[1] << 8), 4000);
  EXPECT_EQ(int16_t(samples[2] | samples[3] << 8), -4000);
  ASSERT_TRUE(kxl::decode_skin_sound(low.data(), low.size(), nullptr, 0.5f, &samples, &format, &why)) << why;
  EXPECT_EQ(samples[0], 0x60);  // 0x40 is 64 below the middle; half of it
  EXPECT_EQ(samples[1], 0xA0);

  // Headers the sound library would size its output from are refused
  // first: a compressed format (whose block counts can claim gigabytes), a
  // data chunk past the end, samples before their format, no samples.
  struct Bad {
    const char* name;
    size_t at;
    std::string bytes;
  } bad[] = {
      {"compressed", 20, std::string("\x02\x00", 2)},
      {"data past the end", 40, std::string("\xF0\xFF\xFF\x7F", 4)},
      {"data before fmt", 12, "data"},
      {"no data", 36, "junk"},
  };
  for (const Bad& c : bad) {
    std::string w = low;
    w.replace(c.at, c.bytes.size(), c.bytes);
    why.clear();
    EXPECT_FALSE(kxl::decode_skin_sound(w.data(), w.size(), nullptr, 1.0f, &samples, &format, &why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
  }

  const std::string junk = "RIFF\x04\x00\x00\x00WAVE";
  EXPECT_FALSE(kxl::decode_skin_sound(junk.data(), junk.size(), nullptr, 1.0f, &samples, &format, &why));
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(kxl::read_skin_sound("/nonexistent/x.wav", nullptr, 1.0f, &samples, &format, &why));
  EXPECT_NE(why.find("/nonexistent/x.wav"), std::string::npos) << why;
}

}  // namespace
