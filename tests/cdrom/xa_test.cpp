// XA-ADPCM decoding, the 44.1 kHz resampler and the volume matrix, on
// hand-built sound groups with hand-computed results.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/devices/xa_adpcm.h"

namespace {

// A raw sector whose 18 groups all carry block headers `hdr` and data bytes
// `byte` (both nibbles), except where a test changes them.
std::vector<uint8_t> groups(uint8_t hdr, uint8_t byte) {
  // The 18 groups of 128 bytes start at 24 and end at 2328; the last 24 bytes stay zero. In a
  // group, bytes 4 to 11 are the eight block headers and the 112 bytes from 16 on hold 8 blocks of
  // 28 nibbles.
  std::vector<uint8_t> s(2352, 0);
  for (int g = 0; g < 18; ++g) {
    uint8_t* grp = &s[24 + g * 128];
    for (int b = 0; b < 8; ++b) grp[4 + b] = hdr;
    for (int i = 16; i < 128; ++i) grp[i] = byte;
  }
  return s;
}

}  // namespace

// A nibble becomes the top of a signed 16-bit value and is shifted right by the range: 7 at range
// 8 gives 28672 >> 8 = 112. Filter 1 adds 60/64 of the previous sample: 112 + 105 = 217. Filter 2
// uses two samples and rounds: 16, then 16 + (16 * 115 + 32) / 64 = 45, then 16 + (45 * 115 - 16 *
// 52 + 32) / 64 = 84.
TEST(XaAdpcm, PredictionShiftAndClampFollowTheBlockHeader) {
  struct Case {
    const char* name;
    uint8_t hdr;   // filter << 4 | range
    uint8_t byte;  // both nibbles
    std::vector<int16_t> first;
  } cases[] = {
      {"range 12, no filter: the nibble itself", 0x0C, 0x77, {7, 7, 7}},
      {"negative nibble", 0x0C, 0x88, {-8, -8, -8}},
      {"range 8, filter 1 accumulates", 0x18, 0x77, {112, 217, 315}},
      {"range 0 saturates through filter 1", 0x10, 0x77, {28672, 32767, 32767}},
      {"range 13 and above shift by 0", 0x0F, 0x55, {5, 5, 5}},
      {"filter 2 with its negative tap", 0x28, 0x11, {16, 45, 84}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> raw = groups(c.hdr, c.byte);
    // Zeroed for each case, or filters 1 and 2 would start from the last samples of the case
    // before.
    int32_t hl[2] = {0, 0}, hr[2] = {0, 0};
    std::vector<int16_t> out(XA_MAX_DECODED_FRAMES * 2);
    ASSERT_EQ(xa_decode_sector(raw.data(), true, hl, hr, out.data()), 2016);
    for (size_t i = 0; i < c.first.size(); ++i) {
      EXPECT_EQ(out[i * 2], c.first[i]) << "left " << i;
      EXPECT_EQ(out[i * 2 + 1], c.first[i]) << "right " << i;
    }
  }
}

TEST(XaAdpcm, StereoSplitsBlocksAndMonoDoublesThem) {
  // Low nibbles 1 (even blocks), high nibbles 2 (odd blocks), range 12.
  std::vector<uint8_t> raw = groups(0x0C, 0x21);
  int32_t hl[2] = {0, 0}, hr[2] = {0, 0};
  std::vector<int16_t> st(XA_MAX_DECODED_FRAMES * 2);
  ASSERT_EQ(xa_decode_sector(raw.data(), true, hl, hr, st.data()), 2016);
  EXPECT_EQ(st[0], 1);
  EXPECT_EQ(st[1], 2);
  EXPECT_EQ(st[2015 * 2], 1);
  EXPECT_EQ(st[2015 * 2 + 1], 2);

  std::vector<int16_t> mono(XA_MAX_DECODED_FRAMES * 2);
  hl[0] = hl[1] = hr[0] = hr[1] = 0;
  ASSERT_EQ(xa_decode_sector(raw.data(), false, hl, hr, mono.data()), 4032);
  // Blocks in order: 28 samples of block 0 (1), then 28 of block 1 (2), both sides.
  EXPECT_EQ(mono[27 * 2], 1);
  EXPECT_EQ(mono[28 * 2], 2);
  EXPECT_EQ(mono[28 * 2 + 1], 2);
  EXPECT_EQ(hr[0], hl[0]) << "mono history kept in both channels";
}

TEST(XaAdpcm, HistoriesCarryAcrossSectors) {
  std::vector<uint8_t> raw = groups(0x18, 0x77);
  int32_t hl[2] = {0, 0}, hr[2] = {0, 0};
  std::vector<int16_t> a(XA_MAX_DECODED_FRAMES * 2), b(XA_MAX_DECODED_FRAMES * 2);
  xa_decode_sector(raw.data(), true, hl, hr, a.data());
  // Filter 1 has by now climbed from 112 toward 112 / (1 - 60/64) = 1792, so b starts near that
  // level instead of at 112.
  const int32_t newest = hl[0];
  EXPECT_EQ(newest, a[2015 * 2]);
  xa_decode_sector(raw.data(), true, hl, hr, b.data());
  EXPECT_NE(a[0], b[0]) << "the second sector starts from the first one's history";
}

// Expected counts are in_frames * 44100 / rate: 2016 * 44100 / 37800 = 2352.
TEST(XaAdpcm, ResamplerOutputCounts) {
  struct Case {
    int in_frames, rate, out_frames;
  } cases[] = {{2016, 37800, 2352}, {4032, 18900, 9408}, {4032, 37800, 4704}, {2016, 18900, 4704}, {0, 37800, 0}};
  std::vector<int16_t> in(4032 * 2, 100), out(XA_MAX_OUTPUT_FRAMES * 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(xa_resample_44100(in.data(), c.in_frames, c.rate, out.data(), XA_MAX_OUTPUT_FRAMES), c.out_frames);
  }
  EXPECT_EQ(xa_resample_44100(in.data(), 4032, 18900, out.data(), 100), 100) << "bounded by the output room";
}

TEST(XaAdpcm, ResamplerInterpolatesWithTruncation) {
  // 100 * 37800 / 44100 = 85.7 is cut to 85, and -85.7 to -85. The last frame has no successor and
  // is output as it is; the next phase would lie past the input, so three frames come out despite
  // room for four.
  const int16_t in[] = {0, 0, 100, -100};
  int16_t out[8];
  ASSERT_EQ(xa_resample_44100(in, 2, 37800, out, 4), 3);
  // Phases 0, 37,800 and (after a step) 31,500 on the last frame.
  const int16_t want[] = {0, 0, 85, -85, 100, -100};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], want[i]) << i;
}

// Left is (l * vol[0] + r * vol[2]) / 128 and right is (l * vol[1] + r * vol[3]) / 128, clamped to
// 16 bits. Halves round down here: 1001 gives 500 and -2001 gives -1001.
TEST(XaAdpcm, VolumeMatrix) {
  struct Case {
    const char* name;
    uint8_t vol[4];
    int16_t l, r, want_l, want_r;
  } cases[] = {
      {"identity", {0x80, 0, 0, 0x80}, 1000, -2000, 1000, -2000},
      {"swap", {0, 0x80, 0x80, 0}, 1000, -2000, -2000, 1000},
      {"half", {0x40, 0, 0, 0x40}, 1001, -2001, 500, -1001},
      {"sum clamps", {0x80, 0x80, 0x80, 0x80}, 30000, 30000, 32767, 32767},
      {"negative sum clamps", {0xFF, 0, 0xFF, 0}, -30000, -30000, -32768, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int16_t f[2] = {c.l, c.r};
    cd_audio_apply_volume(f, 1, c.vol);
    EXPECT_EQ(f[0], c.want_l);
    EXPECT_EQ(f[1], c.want_r);
  }
}
