// Signal arithmetic: interpolation table, ADPCM decode, envelope rule and
// sweeps, checked against values worked out by hand.
#include <gtest/gtest.h>

#include "runtime/devices/spu_engine.h"

TEST(SpuGauss, TableMatchesCheckpoints) {
  EXPECT_EQ(spu_gauss_table[0], -1);
  EXPECT_EQ(spu_gauss_table[255], 4807);
  EXPECT_EQ(spu_gauss_table[256], 4871);
  EXPECT_EQ(spu_gauss_table[511], 22963);
  for (int i = 0; i < 511; i++) ASSERT_LE(spu_gauss_table[i], spu_gauss_table[i + 1]) << i;
  for (int i = 0; i < 256; i++) {
    int sum = spu_gauss_table[255 - i] + spu_gauss_table[511 - i] + spu_gauss_table[256 + i] + spu_gauss_table[i];
    ASSERT_GE(sum, 32639) << i;
    ASSERT_LE(sum, 32641) << i;
  }
}

// The interpolation against the four products written out, at every
// position, for samples at the extremes and mixed signs (a tap in the
// wrong lane or a wrapped sum shows at once).
TEST(SpuGauss, InterpolationIsTheSumOfTheFourProducts) {
  const int16_t quads[][4] = {{-32768, -32768, -32768, -32768}, {32767, 32767, 32767, 32767},
                              {-32768, 32767, -32768, 32767},   {1, 2, 3, 4},
                              {32767, -1, 0, -32768},           {-12345, 23456, -345, 7}};
  const int16_t* g = spu_gauss_table;
  for (const auto& q : quads)
    for (int i = 0; i < 256; i++) {
      const int32_t want = (g[255 - i] * q[0] + g[511 - i] * q[1] + g[256 + i] * q[2] + g[i] * q[3]) >> 15;
      ASSERT_EQ(spu_gauss_interp(&q[3], i), (int16_t)want) << i << " " << q[0] << " " << q[3];
    }
}

TEST(SpuGauss, ConstantInputStaysNearlyConstant) {
  int16_t s[4] = {10000, 10000, 10000, 10000};
  for (int i : {0, 77, 128, 255}) {
    int v = spu_gauss_interp(&s[3], i);
    EXPECT_NEAR(v, 10000 * 32640 / 32768, 2) << i;
  }
}

TEST(SpuAdpcm, DecodeTable) {
  struct Case {
    uint8_t header;
    int16_t newest, previous;
    int8_t nibble;
    int expected;
  };
  const Case cases[] = {
      {0x0C, 0, 0, 7, 7},             // shift 12
      {0x0D, 0, 0, 7, 7},             // shift 13 decodes as 12
      {0x0E, 0, 0, -8, -8},           // 14 as 12
      {0x0F, 0, 0, 1, 1},             // 15 as 12
      {0x00, 0, 0, 7, 7 << 12},       // shift 0
      {0x04, 0, 0, -3, -3 << 8},      // shift 4
      {0x10, 1000, 0, 0, 938},        // filter 1: (1000*60 + 32) >> 6
      {0x20, 1000, 500, 0, 1391},     // filter 2: 115, -52
      {0x30, 1000, 500, 0, 1102},     // filter 3: 98, -55
      {0x40, 1000, 500, 0, 1438},     // filter 4: 122, -60
      {0x50, 1000, 500, 0, 0},        // filters 5..15 predict nothing
      {0x9C, 1000, 500, 3, 3},
      {0xFC, 1000, 500, -1, -1},
      {0x10, -32768, 0, -8, -32768},  // clamps below
      {0x10, 32767, 0, 7, 32767},     // clamps above
  };
  for (const Case& c : cases) {
    uint8_t block[16] = {c.header, 0x02};
    block[2] = (uint8_t)(c.nibble & 0xF);
    int16_t out[28], n = c.newest, p = c.previous;
    uint8_t flags = spu_adpcm_decode(block, out, &n, &p);
    EXPECT_EQ(flags, 0x02);
    EXPECT_EQ(out[0], c.expected) << "header " << std::hex << (int)c.header;
    EXPECT_EQ(n, out[27]);
    EXPECT_EQ(p, out[26]);
  }
}

TEST(SpuAdpcm, LowNibbleFirstAndPredictorCarries) {
  uint8_t block[16] = {0x1C, 0};  // shift 12, filter 1
  block[2] = 0x21;                // samples 1 then 2
  int16_t out[28], n = 0, p = 0;
  spu_adpcm_decode(block, out, &n, &p);
  EXPECT_EQ(out[0], 1);                     // 1 + (0*60+32)>>6
  EXPECT_EQ(out[1], 2 + ((1 * 60 + 32) >> 6));  // 2 + 1
  EXPECT_EQ(out[2], 0 + ((3 * 60 + 32) >> 6));  // 3
}

TEST(SpuEnvelope, RuleTable) {
  struct Case {
    int rate;
    bool decrease, exponential;
    int top;
    int16_t level;
    uint32_t counter;
    int16_t want_level;
    uint32_t want_counter;
  };
  const Case cases[] = {
      {0, false, false, 0x7F, 0, 0, 14336, 0},             // 7 << 11 each frame
      {0, false, false, 0x7F, 0x7000, 0, 0x7FFF, 0},       // overflow saturates
      {0, true, false, 0x7F, 100, 0, 0, 0},                // below 0 gives 0
      {47, false, false, 0x7F, 10, 0, 14, 0},              // 44..47: step 7-T, every frame
      {48, false, false, 0x7F, 10, 0, 10, 0x4000},         // half rate: first call only counts
      {48, false, false, 0x7F, 10, 0x4000, 17, 0},         // second call fires
      {0, false, true, 0x7F, 0x6000, 0, 0x6000 + 3584, 0}, // exp increase above 0x6000: step >> 2
      {40, false, true, 0x7F, 0x6000, 0, 0x6000, 0x4000},  // 40..43: half increment
      {40, false, true, 0x7F, 0x6000, 0x4000, 0x6007, 0},  //   and half step
      {0, true, true, 0x7F, 0x4000, 0, 0x2000, 0},         // exp decrease scales by level
      {0x7F, false, false, 0x7F, 1234, 0, 1234, 0},        // top rate never advances
      {0x7C, true, false, 0x7C, 1234, 0, 1234, 0},         // release top rate
      {0x7C, true, false, 0x7F, 1234, 0, 1234, 1},         // elsewhere an increment of 0 becomes 1
      {0x7C, true, false, 0x7F, 1234, 0x7FFF, 1226, 0},    // and fires at bit 15
  };
  for (const Case& c : cases) {
    int16_t level = c.level;
    uint32_t counter = c.counter;
    spu_env_step(c.rate, c.decrease, c.exponential, c.top, level, &level, &counter);
    EXPECT_EQ(level, c.want_level) << "rate " << c.rate << " level " << c.level;
    EXPECT_EQ(counter, c.want_counter) << "rate " << c.rate << " level " << c.level;
  }
}

TEST(SpuEnvelope, SweepKeepsItsPhaseSign) {
  SpuSweep sw{-100, 0};
  spu_sweep_step(&sw, 0x8000 | 0x1000);  // negative phase, linear increase, rate 0
  EXPECT_EQ(sw.level, -(100 + 14336));
  SpuSweep fixed{500, 7};
  spu_sweep_step(&fixed, 0x1234);  // fixed mode: untouched
  EXPECT_EQ(fixed.level, 500);
  EXPECT_EQ(fixed.counter, 7u);
  SpuSweep up{0x6000, 0};
  spu_sweep_step(&up, 0x8000 | 0x4000);  // exponential increase above 0x5FFF
  EXPECT_EQ(up.level, 0x6000 + 3584);
}
