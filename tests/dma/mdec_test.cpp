// MDEC: DC-only blocks, colour conversion, vector against scalar paths, the
// status word, end states, tables, movie detection, the state section and a
// round trip of a picture through a forward DCT encoder written here.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "runtime/core/psx_cycles.h"
#include "runtime/devices/mdec.h"
#include "tests/dma/dma_fakes.h"
#include "tests/snapshot_damage.h"

namespace {

// Drives the MDEC through its data and control registers and its DMA functions, and compares what
// comes out with hand-worked values, with the reference routines and with the other of its two
// code paths. Fixture helpers build command words, load the tables and drain output as bytes; free
// functions turn synthetic pixels into run/level codes to decode. Picture tests load the scale
// table before their decode command, and most cases drain the output before sending the next one.
// The vector/scalar switch and the cycle counter are global state that cases change directly. PAD
// ends a block and also fills the spare half of an odd last word.
enum : uint32_t { PAD = 0xFE00 };

class Mdec : public DmaMachine {
 protected:
  // An ASSERT can leave a case while the scalar path is selected. Restoring the vector path here
  // keeps that choice from reaching the next case.
  void TearDown() override {
    mdec_set_simd(1);
    DmaMachine::TearDown();
  }
  static void send(uint32_t w) { mdec_write(MDEC_REG_DATA, w); }
  static uint32_t status() { return mdec_read(MDEC_REG_CTRL); }
  // The first halfword goes in the low 16 bits. Three halfwords A, B, C become the words B:A and
  // PAD:C, so an odd list gains one PAD and no stray zero code.
  static void send_halves(const std::vector<uint16_t>& h) {
    for (size_t i = 0; i < h.size(); i += 2) send(h[i] | (uint32_t)(i + 1 < h.size() ? h[i + 1] : (uint16_t)PAD) << 16);
  }
  // Decode command; the halfwords are padded to whole words.
  static void decode(uint32_t depth, bool is_signed, bool bit15, const std::vector<uint16_t>& h) {
    // The top three bits select the command, 1 for decode. The low bits count words, rounded up in
    // the same way as send_halves pads: 3 halfwords announce 2 words. If the two disagreed, the
    // decoder would wait for more input or take data as its next command.
    send(1u << 29 | depth << 27 | (uint32_t)is_signed << 26 | (uint32_t)bit15 << 25 | (uint32_t)(h.size() + 1) / 2);
    send_halves(h);
  }
  // Drains until the ready flag drops, taking each word low byte first. With several macroblocks
  // in flight, reading one lets the decoder go on to the next, so the loop collects them all.
  static std::vector<uint8_t> output() {
    std::vector<uint8_t> bytes;
    while (mdec_dma_read_ready()) {
      uint32_t w = mdec_dma_read_word();
      for (int i = 0; i < 4; i++) bytes.push_back((uint8_t)(w >> (8 * i)));
    }
    return bytes;
  }
  // The usual DCT basis: row u, column x, 2^15 * c(u) * cos((2x + 1) u pi / 16).
  static void set_standard_scale() {
    std::vector<uint16_t> h(64);
    for (int u = 0; u < 8; u++)
      for (int x = 0; x < 8; x++) {
        // Row 0 is 23170 throughout and the largest entry is cos(pi / 16) * 32768 = 32138, so
        // every value fits in int16_t. Negative ones travel as their two's complement bits.
        double c = (u == 0 ? std::sqrt(0.5) : 1.0) * std::cos((2 * x + 1) * u * M_PI / 16);
        h[u * 8 + x] = (uint16_t)(int16_t)std::lround(std::min(32767.0, 32768 * c));
      }
    // This command carries no count; the 64 entries that follow make exactly 32 words.
    send(3u << 29);
    send_halves(h);
  }
  // Bit 0 of the command announces a chroma table, so it must match what is sent: 16 words for
  // luma alone, 32 with chroma. Entries are in zig-zag order, the order in which encode_block
  // indexes them.
  static void set_quant(const uint8_t* luma, const uint8_t* chroma) {
    send(2u << 29 | (chroma ? 1u : 0u));
    std::vector<uint16_t> h;
    for (int i = 0; i < 64; i += 2) h.push_back(luma[i] | luma[i + 1] << 8);
    if (chroma)
      for (int i = 0; i < 64; i += 2) h.push_back(chroma[i] | chroma[i + 1] << 8);
    send_halves(h);
  }
  // The size depends on the input and output still held, so the buffer is measured just before
  // writing. A mismatch means that the two functions disagree about the current state.
  static std::vector<uint8_t> snapshot() {
    std::vector<uint8_t> b(mdec_snapshot_bytes());
    EXPECT_EQ(mdec_snapshot_write(b.data()), b.size());
    return b;
  }
};

// First code of a block: quantiser scale q, DC level.
uint16_t dc(int level, int q = 1) { return (uint16_t)(q << 10 | (level & 0x3FF)); }

// ---- test-side encoder -----------------------------------------------------------

// JPEG zig-zag order, row-major indices (row = vertical frequency).
std::vector<int> zigzag() {
  std::vector<int> z;
  // Walks the diagonals s = row + column, downwards when s is odd and upwards when it is even,
  // giving 0, 1, 8, 16, 9, 2, 3 and so on. From s = 8 on, part of a diagonal lies outside the
  // block and is dropped, which leaves 64 entries.
  for (int s = 0; s < 15; s++)
    for (int i = 0; i <= s; i++) {
      int r = (s & 1) ? i : s - i;
      int c = s - r;
      if (r < 8 && c < 8) z.push_back(r * 8 + c);
    }
  return z;
}

// Codes for one 8x8 block of signed pixels (row-major), quantised with the
// zig-zag-ordered table and scale q.
void encode_block(const double* px, const uint8_t* quant, int q, std::vector<uint16_t>* out) {
  static const std::vector<int> zz = zigzag();
  double F[64];
  for (int v = 0; v < 8; v++)
    for (int u = 0; u < 8; u++) {
      double s = 0;
      for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
          s += px[y * 8 + x] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
      // With this scaling a flat block of value p has F[0] = 64p * 0.25 * 0.5 = 8p, and its other
      // coefficients are zero.
      F[v * 8 + u] = s * 0.25 * (u ? 1 : std::sqrt(0.5)) * (v ? 1 : std::sqrt(0.5));
    }
  // Levels are 10-bit signed fields. Without the clamp, masking with 0x3FF would turn 512 into
  // -512.
  auto clamp10 = [](long v) { return (int)std::max(-512L, std::min(511L, v)); };
  // The DC level is divided by its table entry alone; the scale q applies only to the AC codes. A
  // flat 10 with entry 4 gives 80 / 4 = 20.
  out->push_back(dc(clamp10(std::lround(F[0] / quant[0])), q));
  int last = 0;
  for (int n = 1; n < 64; n++) {
    // The factor 8 undoes the division by 8 that goes with table entry times scale. Entry 2 with
    // scale 16 gives a step of 2 * 16 / 8 = 4.
    int level = clamp10(std::lround(8 * F[zz[n]] / (quant[n] * q)));
    if (!level) continue;
    // The upper six bits hold the number of zero coefficients skipped since the last code. Levels
    // at positions 1 and 4 get runs 0 and 2. The longest possible run is 62, so no code can equal
    // PAD, whose run field is 63.
    out->push_back((uint16_t)((n - last - 1) << 10 | (level & 0x3FF)));
    last = n;
  }
  out->push_back(PAD);
}

struct Rgb {
  double r, g, b;
};

// A smooth 16x16 test picture, one per macroblock index.
Rgb picture(int mb, int x, int y) {
  // The phase differs for each macroblock, so pictures returned in the wrong order would show up
  // as error.
  double t = mb * 0.7;
  // The channels stay within 38 to 218, so clipping adds nothing to the round-trip error.
  return {128 + 90 * std::sin(x / 5.0 + t) * std::cos(y / 7.0), 128 + 80 * std::cos((x + y) / 9.0 - t),
          128 + 70 * std::sin(y / 4.0 + x / 11.0 + t)};
}

// Emits the blocks in the order the decoder takes them: Cr, Cb, then the four luma blocks from
// left to right and top to bottom.
void encode_macroblock(int mb, const uint8_t* quant, int q, std::vector<uint16_t>* out) {
  double Y[256], Cr[64] = {}, Cb[64] = {};
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      Rgb p = picture(mb, x, y);
      double yy = 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
      // Blocks hold signed values around zero; unsigned output adds the 128 back.
      Y[y * 16 + x] = yy - 128;
      // Four pixels share one chroma sample, and each adds a quarter of its colour difference.
      // Pixel x = 5, y = 3 goes to row 1, column 2, index 10. The arrays must start at zero for
      // the sums to hold.
      Cr[(y / 2) * 8 + x / 2] += (p.r - yy) / 1.402 / 4;
      Cb[(y / 2) * 8 + x / 2] += (p.b - yy) / 1.772 / 4;
    }
  encode_block(Cr, quant, q, out);
  encode_block(Cb, quant, q, out);
  for (int b = 0; b < 4; b++) {
    double blk[64];
    // Bit 1 of b picks the lower half and bit 0 the right half, so block 3 starts at Y[8 * 16 +
    // 8].
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) blk[y * 8 + x] = Y[(y + (b >> 1) * 8) * 16 + x + (b & 1) * 8];
    encode_block(blk, quant, q, out);
  }
}

// Higher is better: with peak 255 a mean squared error of 65.025 is exactly 30 dB. An error of
// zero gives infinity, which still passes a lower bound.
double psnr(double mse, double peak) { return 10 * std::log10(peak * peak / mse); }

// ---- cases ------------------------------------------------------------------------

TEST_F(Mdec, DcOnlyBlocksGiveFlatPixels) {
  set_standard_scale();
  // The expected pixel is level / 8, rounded: 511 / 8 = 63.9 gives 64. The scale 5 put in the DC
  // code must make no difference.
  struct Case {
    int level;
    int8_t pixel;
  } cases[] = {{0, 0}, {64, 8}, {-64, -8}, {511, 64}, {-512, -64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    decode(1, true, false, {dc(c.level, 5), PAD});
    std::vector<uint8_t> px = output();
    ASSERT_EQ(px.size(), 64u);
    for (uint8_t p : px) ASSERT_EQ((int8_t)p, c.pixel);
    decode(1, false, false, {dc(c.level, 5), PAD});
    EXPECT_EQ(output()[63], (uint8_t)(c.pixel + 128)) << "unsigned is value + 128";
  }
}

// 4-bit output packs two pixels a byte, low nibble first, each the 8-bit
// unsigned value v as min(15, (v + 8) >> 4); signed output flips bit 3 as
// 8-bit signed output flips bit 7. Flat blocks are worked by hand, then a
// block with the whole range of values is checked against its own 8-bit
// output.
TEST_F(Mdec, FourBitOutputIsTheEightBitValueRoundedToANibble) {
  set_standard_scale();
  struct Flat {
    int level;
    uint8_t unsigned_byte, signed_byte;
  } flats[] = {
      {0, 0x88, 0x00},     // 128 -> 136 >> 4 = 8
      {511, 0xCC, 0x44},   // 192 -> 200 >> 4 = 12
      {-512, 0x44, 0xCC},  // 64 -> 72 >> 4 = 4
  };
  for (const Flat& f : flats) {
    SCOPED_TRACE(f.level);
    decode(0, false, false, {dc(f.level, 5), PAD});
    std::vector<uint8_t> px = output();
    ASSERT_EQ(px.size(), 32u) << "eight words for DMA channel 1";
    for (uint8_t p : px) ASSERT_EQ(p, f.unsigned_byte);
    decode(0, true, false, {dc(f.level, 5), PAD});
    EXPECT_EQ(output(), std::vector<uint8_t>(32, f.signed_byte));
  }

  // A diagonal ramp from far below black to far above white.
  double ramp[64];
  for (int i = 0; i < 64; i++) ramp[i] = -300 + 600.0 * ((i % 8) + (i / 8)) / 14;
  uint8_t quant[64];
  std::memset(quant, 2, 64);
  quant[0] = 4;
  set_quant(quant, quant);
  std::vector<uint16_t> codes;
  // Scale 16 keeps the steep ramp within 10 bits. Its largest AC coefficient is about -781, which
  // becomes level -195; with scale 1 it would be about -3124, clamp to -512 and flatten the ramp.
  encode_block(ramp, quant, 16, &codes);
  decode(1, false, false, codes);
  const std::vector<uint8_t> u8 = output();
  ASSERT_EQ(u8.size(), 64u);
  EXPECT_EQ(*std::min_element(u8.begin(), u8.end()), 0) << "the ramp reaches black";
  EXPECT_EQ(*std::max_element(u8.begin(), u8.end()), 255) << "and white, where the nibble saturates";
  for (bool is_signed : {false, true}) {
    SCOPED_TRACE(is_signed ? "signed" : "unsigned");
    decode(0, is_signed, false, codes);
    EXPECT_EQ(status() & 0xC0000000u, 0u) << "output waiting";
    std::vector<uint8_t> u4 = output();
    ASSERT_EQ(u4.size(), 32u);
    for (int i = 0; i < 64; i++) {
      // The cap matters from 248 up, where (248 + 8) >> 4 is already 16. Flipping bit 3 comes
      // after the cap, so signed white is 7.
      int want = std::min(15, (u8[i] + 8) >> 4) ^ (is_signed ? 8 : 0);
      EXPECT_EQ((u4[i / 2] >> (4 * (i & 1))) & 15, want) << "pixel " << i << " from " << int(u8[i]);
    }
    EXPECT_EQ(status() & 0xC0000000u, 0x80000000u) << "empty after eight words";
  }
}

TEST_F(Mdec, DcShortcutMatchesTheFullIdct) {
  // A fixed seed makes a failing round repeatable. The values are taken from the generator's high
  // bits, as the low bits of such a sequence repeat quickly.
  uint32_t x = 12345;
  auto next = [&] { return x = x * 1103515245u + 12345u; };
  for (int round = 0; round < 64; round++) {
    int16_t scale[64], blk[64] = {};
    for (int16_t& s : scale) s = (int16_t)((int32_t)(next() >> 16) % 4096);
    // Send the scale so that the decoder uses it: scale[(i % 8) * 8 + i / 8] = h >> 3.
    std::vector<uint16_t> h(64);
    // Entries are at most 4095, so times 8 they reach 32760 and still fit in int16_t. The low
    // three bits are zero, so the decoder's >> 3 gives back the exact value.
    for (int i = 0; i < 64; i++) h[i] = (uint16_t)(scale[(i % 8) * 8 + i / 8] * 8);
    send(3u << 29);
    send_halves(h);
    int level = (int)(next() >> 22) - 512;
    decode(1, true, false, {dc(level), PAD});
    // This is the coefficient expected from a DC level: sixteen times the level, pulled 8 towards
    // zero. Level 10 gives 152, -10 gives -152 and 0 stays 0. The full transform of this one
    // coefficient is then the yardstick for the decoder's output.
    blk[0] = (int16_t)(level * 16 + (level > 0 ? -8 : level < 0 ? 8 : 0));
    int8_t want[64];
    mdec_idct_block_reference(blk, scale, want);
    std::vector<uint8_t> got = output();
    ASSERT_EQ(got.size(), 64u);
    ASSERT_EQ(std::memcmp(got.data(), want, 64), 0) << "round " << round;
  }
}

TEST_F(Mdec, ColourConversionCases) {
  // In the third case red is 127 + 1.402 * 127 = 305, which wraps to -207, saturates at -128 and
  // comes out as 0 once 128 is added. Green is 127 - 91 = 36, or 0xA4 after the offset.
  struct Case {
    int8_t y, cr, cb;
    int is_signed;
    uint8_t rgb[3];
  } cases[] = {
      {0, 0, 0, 0, {0x80, 0x80, 0x80}},
      {0, 0, 0, 1, {0x00, 0x00, 0x00}},
      {127, 127, 0, 0, {0x00, 0xA4, 0xFF}},  // Y + 178 wraps in 9 bits, saturates low
      {-128, 0, 0, 0, {0x00, 0x00, 0x00}},
      {-128, 0, 0, 1, {0x80, 0x80, 0x80}},
      {0, -128, 127, 0, {0x00, 0xB0, 0xFF}},
  };
  for (int simd : {1, 0}) {
    mdec_set_simd(simd);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "simd " << simd << " y " << int(c.y) << " cr " << int(c.cr));
      int8_t y[8], cr[8], cb[8];
      std::memset(y, c.y, 8);
      std::memset(cr, c.cr, 8);
      std::memset(cb, c.cb, 8);
      uint8_t out[24];
      mdec_encode_row24(y, cr, cb, c.is_signed, out);
      EXPECT_EQ(std::vector<uint8_t>(out, out + 3), std::vector<uint8_t>(c.rgb, c.rgb + 3));
      // Bytes 21 to 23 are the eighth pixel, so both ends of the row are checked.
      EXPECT_EQ(std::vector<uint8_t>(out + 21, out + 24), std::vector<uint8_t>(c.rgb, c.rgb + 3));
    }
  }
}

TEST_F(Mdec, FifteenBitFlagsOnAGreyMacroblock) {
  // Unsigned grey is 128 / 8 = 16 in each 5-bit channel: 16 << 10 | 16 << 5 | 16 = 0x4210. Signed
  // output flips each channel's top bit and leaves 0, and the bit15 flag adds 0x8000 to either.
  struct Case {
    bool is_signed, bit15;
    uint16_t pixel;
  } cases[] = {{false, false, 0x4210}, {true, false, 0x0000}, {false, true, 0xC210}, {true, true, 0x8000}};
  std::vector<uint16_t> mb;
  // A zero DC level decodes to zero whatever the scale table holds, so this case needs no table
  // loaded.
  for (int b = 0; b < 6; b++) mb.insert(mb.end(), {dc(0), PAD});
  for (const Case& c : cases) {
    decode(3, c.is_signed, c.bit15, mb);
    std::vector<uint8_t> out = output();
    ASSERT_EQ(out.size(), 512u);
    EXPECT_EQ(out[0] | out[1] << 8, c.pixel);
    EXPECT_EQ(out[510] | out[511] << 8, c.pixel);
  }
  decode(2, false, false, mb);
  EXPECT_EQ(output().size(), 768u);
}

// A 15-bit channel is rounded once from the conversion's sum, not from the
// 8-bit value: Y 2 and Cb 1 give blue 2 + 1.77 = 3.77 above grey, 132 in
// 24-bit (rounded up) but 16 in 15-bit, where rounding 132 again gave 17.
TEST_F(Mdec, FifteenBitChannelsRoundOnceFromTheWholeSum) {
  set_standard_scale();  // DC levels 13 and 5 give flat blocks of 2 and 1
  struct Case {
    int cb_level;
    uint8_t rgb24[3];
    uint16_t pixel15;
  } cases[] = {
      {0, {0x82, 0x82, 0x82}, 0x4210},
      {5, {0x82, 0x82, 0x84}, 0x4210},  // blue 131.77: 16, not 17
      {-5, {0x82, 0x82, 0x80}, 0x4210},
  };
  // The first three rounds run the cases on the vector path and the last three repeat them on the
  // scalar one; round 4 is the second case, scalar.
  for (int n = 0; n < 6; n++) {
    const Case& c = cases[n % 3];
    mdec_set_simd(n < 3);
    SCOPED_TRACE(testing::Message() << "cb " << c.cb_level << (n < 3 ? " vector" : " scalar"));
    // The chroma blocks come first: Cr, then the Cb under test, then four equal luma blocks.
    const std::vector<uint16_t> mb{dc(0), PAD, dc(c.cb_level), PAD, dc(13), PAD,
                                   dc(13), PAD, dc(13), PAD, dc(13), PAD};
    decode(2, false, false, mb);
    std::vector<uint8_t> rgb = output();
    ASSERT_EQ(rgb.size(), 768u);
    EXPECT_EQ(std::vector<uint8_t>(rgb.begin(), rgb.begin() + 3), std::vector<uint8_t>(c.rgb24, c.rgb24 + 3));
    decode(3, false, false, mb);
    std::vector<uint8_t> px = output();
    ASSERT_EQ(px.size(), 512u);
    EXPECT_EQ(px[0] | px[1] << 8, c.pixel15);
    EXPECT_EQ(px[510] | px[511] << 8, c.pixel15);
  }
}

TEST_F(Mdec, VectorAndScalarPathsGiveIdenticalBytes) {
  uint32_t x = 99;
  auto next = [&] { return x = x * 1664525u + 1013904223u; };
  for (int round = 0; round < 2000; round++) {
    int16_t blk[64], scale[64];
    for (int i = 0; i < 64; i++) {
      // The first 100 rounds use only the two extreme values, which push the intermediate sums
      // furthest and expose differences in overflow or saturation.
      blk[i] = round < 100 ? (int16_t)((next() & 1) ? -32768 : 32767) : (int16_t)(next() >> 16);
      // The shift gives -4096 to 4095, the range that scale entries have after the decoder's own
      // >> 3.
      scale[i] = (int16_t)((int16_t)(next() >> 16) >> 3);
      // Only indices 0, 8, ... 56 keep a value in these rounds, so seven of the eight columns are
      // zero from top to bottom. That exercises shortcuts for empty input.
      if (round % 3 == 0 && i % 8) blk[i] = 0;  // rows with zeros, some all-zero
    }
    int8_t a[64], b[64];
    mdec_set_simd(1);
    mdec_idct_block(blk, scale, a);
    mdec_set_simd(0);
    mdec_idct_block(blk, scale, b);
    ASSERT_EQ(std::memcmp(a, b, 64), 0) << "round " << round;
    // The reference overwrites the scalar result, which has already been compared with a, so
    // passing both checks means that all three agree.
    mdec_idct_block_reference(blk, scale, b);
    ASSERT_EQ(std::memcmp(a, b, 64), 0) << "round " << round;

    int8_t y[8], cr[8], cb[8];
    for (int i = 0; i < 8; i++) {
      y[i] = (int8_t)(next() >> 24);
      cr[i] = (int8_t)(next() >> 24);
      cb[i] = (int8_t)(next() >> 24);
    }
    uint8_t p[24], q[24];
    mdec_set_simd(1);
    mdec_encode_row24(y, cr, cb, round & 1, p);
    mdec_encode_row24_reference(y, cr, cb, round & 1, q);
    ASSERT_EQ(std::memcmp(p, q, 24), 0) << "round " << round;
  }
  for (int simd : {1, 0}) {
    mdec_set_simd(simd);
    EXPECT_EQ(mdec_selfcheck(), 0) << "simd " << simd;
  }

  // Whole decodes of loud random macroblocks, every depth and flag.
  set_standard_scale();
  std::vector<uint16_t> codes;
  // The 48 blocks serve both layouts: 48 single blocks at depth 1, or eight macroblocks at depths
  // 2 and 3.
  for (int b = 0; b < 6 * 8; b++) {
    codes.push_back(dc((int)(next() >> 22) - 512, 1 + (int)(next() >> 28)));
    // Runs are 0 or 1, so six codes reach position 12 at most and cannot run past the end of the
    // block or be mistaken for PAD.
    for (int k = 0; k < 6; k++) codes.push_back((uint16_t)((next() >> 31) << 10 | (next() >> 22)));
    codes.push_back(PAD);
  }
  for (uint32_t depth : {1u, 2u, 3u})
    for (int flags = 0; flags < 4; flags++) {
      std::vector<uint8_t> out[2];
      for (int simd : {0, 1}) {
        mdec_set_simd(simd);
        decode(depth, flags & 1, flags & 2, codes);
        out[simd] = output();
      }
      EXPECT_FALSE(out[0].empty());
      EXPECT_EQ(out[0], out[1]) << "depth " << depth << " flags " << flags;
    }
}

TEST_F(Mdec, PictureSurvivesAForwardDctRoundTrip) {
  set_standard_scale();
  uint8_t quant[64];
  std::memset(quant, 2, 64);
  // The scale does not apply to DC, so entry 4 gives it the same step of 4 that the AC codes get
  // from 2 * 16 / 8.
  quant[0] = 4;
  set_quant(quant, quant);
  std::vector<uint16_t> codes;
  const int mbs = 4;
  for (int mb = 0; mb < mbs; mb++) encode_macroblock(mb, quant, 16, &codes);

  std::vector<uint8_t> rgb[2];
  for (int simd : {1, 0}) {
    mdec_set_simd(simd);
    decode(2, false, false, codes);
    rgb[simd] = output();
  }
  ASSERT_EQ(rgb[1].size(), 768u * mbs);
  EXPECT_EQ(rgb[0], rgb[1]) << "vector and scalar decodes differ";
  double se = 0, se15 = 0;
  mdec_set_simd(0);
  decode(3, false, false, codes);
  std::vector<uint8_t> p15 = output();
  mdec_set_simd(1);
  decode(3, false, false, codes);
  EXPECT_EQ(output(), p15) << "vector and scalar 15-bit decodes differ";
  ASSERT_EQ(p15.size(), 512u * mbs);
  for (int mb = 0; mb < mbs; mb++)
    for (int i = 0; i < 256; i++) {
      Rgb want = picture(mb, i % 16, i / 16);
      // Output is laid out one macroblock after another, each as 16 rows of 16 pixels, and not as
      // lines of a wider picture.
      const uint8_t* got = &rgb[1][(mb * 256 + i) * 3];
      double w[3] = {std::clamp(want.r, 0.0, 255.0), std::clamp(want.g, 0.0, 255.0), std::clamp(want.b, 0.0, 255.0)};
      uint32_t v = p15[(mb * 256 + i) * 2] | p15[(mb * 256 + i) * 2 + 1] << 8;
      for (int c = 0; c < 3; c++) {
        se += (got[c] - w[c]) * (got[c] - w[c]);
        // Red is in the lowest five bits. The 5-bit value is compared with the 8-bit one divided
        // by 8, so 128 is expected as 16.
        double d5 = ((v >> (5 * c)) & 31) - w[c] / 8.0;
        se15 += d5 * d5;
      }
    }
  double n = 3.0 * 256 * mbs;
  // About 35 dB here; a transposed block or swapped chroma gives about 18.
  EXPECT_GT(psnr(se / n, 255), 30.0);
  EXPECT_GT(psnr(se15 / n, 31), 28.0);
}

TEST_F(Mdec, StatusWordFollowsCommandAndOutput) {
  EXPECT_EQ(status(), 0x80040000u) << "idle after start-up: empty, block 4, no command yet";
  // Turns on the data request bits. Without this write the request bits checked below would stay
  // clear.
  mdec_write(MDEC_REG_CTRL, 0x60000000u);
  EXPECT_EQ(status(), 0x90040000u) << "data-in request";
  send(1u << 29 | 3u << 27);  // decode of 0 words
  // The low half of the status word is the number of outstanding words minus one, so none
  // outstanding reads as 0xFFFF.
  EXPECT_EQ(status() & 0xA000FFFFu, 0x8000FFFFu) << "nothing to receive";
  send(1u << 29 | 3u << 27 | 6);
  // Bits 25 and 26 repeat the depth from the command, bit 29 is busy, and six outstanding words
  // read as 5.
  EXPECT_EQ(status(), 0xB6040005u) << "receiving, six words outstanding";
  for (int i = 0; i < 5; i++) send(dc(0) | PAD << 16);
  EXPECT_EQ(status() & 0xFFFFu, 0u) << "one word outstanding";
  send(dc(0) | PAD << 16);
  uint32_t st = status();
  EXPECT_EQ(st & 0xF800FFFFu, 0x3800FFFFu)
      << "output waiting, data-out request, more than 128 bytes; the input read, data-in request";
  uint32_t words[96];
  // The macroblock is 512 bytes, or 128 words. Taking 96 leaves 32 words, exactly 128 bytes, which
  // is the point where the busy bit is expected to drop. The next request for 96 then returns only
  // those 32.
  EXPECT_EQ(mdec_dma_read_words(words, 96), 96u);
  EXPECT_EQ(status() & (1u << 29), 0u) << "128 bytes left, nothing receiving";
  EXPECT_EQ(mdec_dma_read_words(words, 96), 32u);
  EXPECT_EQ(status() & 0xC0000000u, 0x80000000u);
  EXPECT_EQ(mdec_read(MDEC_REG_DATA), 0u);
  MdecDebugState d;
  mdec_debug_get_state(&d);
  // The register read on an empty output counts as well: 96 + 32 + 1 = 129.
  EXPECT_EQ(d.out_words_read, 129u);
  EXPECT_EQ(d.empty_reads, 1u);
  EXPECT_EQ(d.macroblocks, 1u);
}

// Three 15-bit macroblocks of blocks with 20 AC codes each (132 halfwords a
// macroblock), as whole words.
std::vector<uint32_t> three_macroblocks() {
  // Each block is 1 + 20 + 1 = 22 halfwords, so the stream is 396 halfwords: 198 words after the
  // command word. The count is even, which keeps h[i + 1] in range when packing. DC levels differ
  // between neighbouring blocks, so mixed-up blocks change the picture.
  std::vector<uint16_t> h;
  for (int mb = 0; mb < 3; mb++)
    for (int b = 0; b < 6; b++) {
      h.push_back(dc(10 * mb + b - 20));
      for (int k = 0; k < 20; k++) h.push_back((uint16_t)((k & 1) << 10 | ((b + k) % 7 - 3) & 0x3FF));
      h.push_back(PAD);
    }
  std::vector<uint32_t> w{1u << 29 | 3u << 27 | (uint32_t)h.size() / 2};
  for (size_t i = 0; i < h.size(); i += 2) w.push_back(h[i] | (uint32_t)h[i + 1] << 16);
  return w;
}

// The decoder reads its input as it comes: the current block moves during
// input, a finished macroblock is ready while input goes on, and while it
// waits unread the 32-word input FIFO fills and stops asking for data. The
// pictures come out as from input given at once.
TEST_F(Mdec, DecodingFollowsTheInputThroughABoundedFifo) {
  set_standard_scale();
  const std::vector<uint32_t> words = three_macroblocks();
  // The reference: every word given before any output is read.
  for (uint32_t w : words) send(w);
  const std::vector<uint8_t> want = output();
  ASSERT_EQ(want.size(), 3u * 512);

  mdec_write(MDEC_REG_CTRL, 0x60000000u);
  size_t at = 0;
  send(words[at++]);
  std::vector<uint32_t> blocks_seen;
  // Sends one word at a time and checks the status before each, until the first output appears.
  // The command word and 66 data words make up the expected 67.
  while (mdec_dma_read_ready() == 0 && at < words.size()) {
    uint32_t st = status();
    uint32_t block = st >> 16 & 7;
    if (blocks_seen.empty() || blocks_seen.back() != block) blocks_seen.push_back(block);
    EXPECT_EQ(st & 0xF8000000u, 0xB0000000u) << "empty, busy, asking for input at word " << at;
    send(words[at++]);
  }
  EXPECT_EQ(blocks_seen, (std::vector<uint32_t>{4, 5, 0, 1, 2, 3})) << "Cr, Cb, Y1..Y4";
  EXPECT_EQ(at, 67u) << "the first macroblock is out with its last block's end";
  uint32_t st = status();
  EXPECT_EQ(st & 0xF8000000u, 0x38000000u) << "output ready, input still asked for";
  // Of 198 data words 66 have gone in, so 132 are wanted and the field reads 131.
  EXPECT_EQ(st & 0xFFFFu, words.size() - at - 1) << "the words still wanted";
  EXPECT_EQ(st >> 16 & 7, 4u);

  size_t before = at;
  while (mdec_dma_write_ready()) send(words[at++]);
  EXPECT_EQ(at - before, 32u) << "the FIFO holds 32 words while the macroblock waits";
  EXPECT_EQ(status() & 0xF8000000u, 0x68000000u) << "FIFO full, no data-in request, output ready";

  std::vector<uint8_t> got;
  uint32_t rounds = 0;
  // 24 full reads of 16 words fetch all 1536 bytes. The limit of 100 turns a stalled decoder into
  // a failed check where it would otherwise hang.
  while (got.size() < want.size() && rounds++ < 100) {
    uint32_t w[16];
    uint32_t n = mdec_dma_read_words(w, 16);
    for (uint32_t i = 0; i < n; i++)
      for (int b = 0; b < 4; b++) got.push_back((uint8_t)(w[i] >> (8 * b)));
    while (at < words.size() && mdec_dma_write_ready()) send(words[at++]);
  }
  EXPECT_EQ(at, words.size());
  EXPECT_TRUE(got == want) << "the same pictures in the same order";
  EXPECT_EQ(status(), 0x9604FFFFu) << "all read: empty, idle, asking for the next command";
}

// A state saved in the middle of a decode (a macroblock waiting, the FIFO
// partly full, a block half read) goes on as the running one does; damage
// to its section is refused or gives a state that runs.
TEST_F(Mdec, AStateSavedMidStreamContinuesIdentically) {
  set_standard_scale();
  const std::vector<uint32_t> words = three_macroblocks();
  // The 80 words are the command, the 66 words of the first macroblock and 13 more that wait
  // behind it.
  for (size_t i = 0; i < 80; i++) send(words[i]);
  uint32_t w[3];
  ASSERT_EQ(mdec_dma_read_words(w, 3), 3u);
  const std::vector<uint8_t> saved = snapshot();
  ASSERT_EQ(saved[0], 3) << "the decode's place is saved";
  // Feeds the stream from word 80, so it must start from the state reached after the first 80
  // words. The round limit lets it end even when a damaged state stops taking input or giving
  // output.
  auto rest = [&] {
    std::vector<uint8_t> out;
    size_t at = 80;
    for (int round = 0; round < 100 && (at < words.size() || mdec_dma_read_ready()); round++) {
      uint32_t v[8];
      uint32_t n = mdec_dma_read_words(v, 8);
      for (uint32_t i = 0; i < n; i++) out.insert(out.end(), {uint8_t(v[i]), uint8_t(v[i] >> 8), uint8_t(v[i] >> 16), uint8_t(v[i] >> 24)});
      while (at < words.size() && mdec_dma_write_ready()) send(words[at++]);
    }
    return out;
  };
  const std::vector<uint8_t> live = rest();
  EXPECT_EQ(live.size(), 3u * 512 - 12);
  mdec_init();
  ASSERT_EQ(mdec_snapshot_read(saved.data(), saved.size()), 1);
  EXPECT_EQ(snapshot(), saved);
  EXPECT_TRUE(rest() == live);

  // The run above used the restored state up, so it is loaded again before the damage starts.
  ASSERT_EQ(mdec_snapshot_read(saved.data(), saved.size()), 1);
  snapshot_damage::Reader r{[] { return snapshot(); },
                            [](const uint8_t* d, size_t n) { return mdec_snapshot_read(d, n); },
                            [&] { rest(); }};
  snapshot_damage::Outcome o = snapshot_damage::run(r, saved, 77, 300);
  // Both outcomes must occur: a reader that refused everything, or accepted everything, would fail
  // here.
  EXPECT_GT(o.refused, 0);
  EXPECT_GT(o.accepted, 0);
}

TEST_F(Mdec, EndStatesWhenInputRunsOut) {
  struct Case {
    uint32_t depth;
    int blocks;
    bool trailing_pad;
    uint32_t end_state, out_bytes;
  } cases[] = {
      {3, 1, false, 3, 0},   {3, 2, false, 4, 0},    {3, 5, false, 7, 0},  {3, 6, false, 1, 512},
      {3, 7, false, 3, 512}, {3, 6, true, 3, 512},   {1, 3, false, 1, 192}, {1, 3, true, 1, 256},
      {2, 12, false, 1, 1536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << c.depth << " blocks " << c.blocks << " pad " << c.trailing_pad);
    std::vector<uint16_t> h;
    for (int b = 0; b < c.blocks; b++) h.insert(h.end(), {dc(b), PAD});
    // The two PADs count as one more block. Three 8-bit blocks grow from 192 to 256 bytes, and six
    // colour blocks end in state 3, as seven do.
    if (c.trailing_pad) h.insert(h.end(), {PAD, PAD});
    decode(c.depth, false, false, h);
    EXPECT_EQ(output().size(), c.out_bytes);
    MdecDebugState d;
    mdec_debug_get_state(&d);
    EXPECT_EQ(d.end_state, c.end_state);
    EXPECT_EQ(d.consumed, h.size());
  }
}

TEST_F(Mdec, CommandsTablesAndReset) {
  uint8_t luma[64], chroma[64];
  // Luma runs from 1 to 64 and chroma from 200 down to 137. They share no value, so swapped tables
  // cannot pass the comparison.
  for (int i = 0; i < 64; i++) {
    luma[i] = (uint8_t)(i + 1);
    chroma[i] = (uint8_t)(200 - i);
  }
  set_quant(luma, nullptr);
  std::vector<uint8_t> snap = snapshot();
  EXPECT_EQ(std::memcmp(&snap[68], luma, 64), 0);
  EXPECT_EQ(std::memcmp(&snap[132], luma, 64), 0) << "without bit 0 chroma copies luma";
  set_quant(luma, chroma);
  snap = snapshot();
  EXPECT_EQ(std::memcmp(&snap[132], chroma, 64), 0);

  // The low bits hold 5 to show that these commands do not treat them as a count: the decoder must
  // stay idle with nothing outstanding.
  for (uint32_t cmd : {0u, 4u, 5u, 6u, 7u}) {
    send(cmd << 29 | 5);
    EXPECT_EQ(status() & 0x2000FFFFu, 0xFFFFu) << "command " << cmd << " collects nothing";
  }

  set_standard_scale();
  decode(3, false, false, {dc(100), PAD, dc(0), PAD, dc(0), PAD, dc(0), PAD, dc(0), PAD, dc(0), PAD});
  EXPECT_TRUE(mdec_dma_read_ready());
  // Bit 31 of the control register is the reset. The status goes back to its start-up value, with
  // the request bits off again.
  mdec_write(MDEC_REG_CTRL, 0x80000000u);
  EXPECT_FALSE(mdec_dma_read_ready()) << "reset drops the output";
  EXPECT_EQ(status(), 0x80040000u);
  snap = snapshot();
  EXPECT_EQ(std::memcmp(&snap[132], chroma, 64), 0) << "reset keeps the tables";
  EXPECT_NE(snap[196] | snap[197], 0) << "and the scale table";
}

TEST_F(Mdec, MovieDetectionFollowsColourDecodes) {
  // -1 stands for no colour decode so far, so callers cannot take it for an age.
  EXPECT_EQ(mdec_color_age_cycles(), -1);
  psx_cycle_count = 1000000;
  decode(1, false, false, {dc(1), PAD});
  output();
  EXPECT_EQ(mdec_recently_active(8), 0) << "monochrome decodes are no movie";
  decode(3, false, false, {dc(1), PAD, dc(1), PAD, dc(1), PAD, dc(1), PAD, dc(1), PAD, dc(1), PAD});
  output();
  EXPECT_EQ(mdec_get_decode_count() >= 2, true);
  // The window includes its end: an age of 2878848 cycles is still active, and one cycle more is
  // not.
  psx_cycle_count += 2878848;
  EXPECT_EQ(mdec_recently_active(8), 1);
  EXPECT_EQ(mdec_color_age_cycles(), 2878848);
  psx_cycle_count += 1;
  EXPECT_EQ(mdec_recently_active(8), 0);
}

// Seeded damage on the section of a decode in progress: refused without a
// change, or a state the decoder runs from and saves again.
TEST_F(Mdec, DamagedSectionsAreRefusedOrRunnable) {
  set_standard_scale();
  psx_cycle_count = 5000;
  send(1u << 29 | 3u << 27 | 4);  // a decode waiting for its parameters
  send(dc(1) | PAD << 16);
  const std::vector<uint8_t> live = snapshot();
  snapshot_damage::Reader r{[] { return snapshot(); },
                            [](const uint8_t* d, size_t n) { return mdec_snapshot_read(d, n); },
                            [] {
                              // From the undamaged state three words complete the decode. The
                              // other five are 0xFE000400, whose top three bits are 7, a command
                              // that collects nothing, so the surplus does no more than pass
                              // through.
                              for (int i = 0; i < 8; i++) send(dc(0) | PAD << 16);
                              uint32_t w[64];
                              mdec_dma_read_words(w, 64);
                            }};
  snapshot_damage::Outcome o = snapshot_damage::run(r, live, 31, 400);
  EXPECT_GT(o.refused, 0);
  EXPECT_GT(o.accepted, 0);
}

TEST_F(Mdec, SnapshotRoundTripVersionsAndRefusals) {
  EXPECT_EQ(mdec_snapshot_bytes(), 340u);
  set_standard_scale();
  psx_cycle_count = 5000;
  decode(2, false, false, {dc(9), PAD, dc(0), PAD, dc(0), PAD, dc(0), PAD, dc(0), PAD, dc(0), PAD});
  uint32_t w[10];
  mdec_dma_read_words(w, 10);
  send(1u << 29 | 3u << 27 | 4);  // a decode waiting for its parameters
  send(dc(1) | PAD << 16);
  // The section holds the pending input, 2 halfwords of 2 bytes, and the full 768 output bytes,
  // including the 40 already read, because the read position is stored apart.
  EXPECT_EQ(mdec_snapshot_bytes(), 340u + 2 * 2 + 768);
  psx_cycle_count = 9000;
  std::vector<uint8_t> saved = snapshot();
  // Draining alters the live decoder, so the section has to be saved first.
  std::vector<uint8_t> rest = output();

  // The colour decode was at cycle 5000 and the save at 9000, so the age is 4000. Moving the clock
  // to 20000 before loading shows that the age is kept and not the absolute cycle.
  psx_cycle_count = 20000;
  mdec_init();
  ASSERT_EQ(mdec_snapshot_read(saved.data(), saved.size()), 1);
  EXPECT_EQ(mdec_color_age_cycles(), 4000) << "age carried relative to the clock";
  EXPECT_EQ(output(), rest) << "unread output comes back from the read position";
  // With the word restored from the section this makes four blocks, so no macroblock is finished
  // and the end state is 2 + 4 = 6.
  for (int i = 0; i < 3; i++) send(dc(0) | PAD << 16);
  EXPECT_EQ(output().size(), 0u) << "the restored decode had 4 of 6 blocks";
  MdecDebugState d;
  mdec_debug_get_state(&d);
  EXPECT_EQ(d.end_state, 6u);

  // Version 1 with an age of 1000 means "never".
  std::vector<uint8_t> v1 = saved;
  v1[0] = 1;
  // Writes 0x03E8 = 1000, low byte first, into the age field at bytes 332 to 339.
  v1[332] = 0xE8;
  v1[333] = 0x03;
  std::memset(&v1[334], 0, 6);
  ASSERT_EQ(mdec_snapshot_read(v1.data(), v1.size()), 1);
  EXPECT_EQ(mdec_last_color_decode_cycle, -1000);

  // Taken after the version 1 load, this is the state that every refused section below must leave
  // untouched.
  std::vector<uint8_t> now = snapshot();
  struct Bad {
    const char* why;
    size_t offset;
    uint8_t value;
    size_t size;
  } bad[] = {
      {"short", 0, 2, 339},
      {"version", 0, 3, saved.size()},
      {"count", 326, 0x40, saved.size()},         // 0x400000+ halfwords
      {"length", 330, 0x80, saved.size()},        // 0x800000+ bytes
      {"read position past length", 50, 1, saved.size()},
      {"truncated", 0, 2, saved.size() - 1},
      {"depth", 62, 4, saved.size()},
  };
  for (const Bad& b : bad) {
    std::vector<uint8_t> s = saved;
    s[b.offset] = b.value;
    // A low byte is set too, so that the value lies above the round number: the count becomes
    // 0x400001, not 0x400000.
    if (b.offset == 326) s[324] = 1;
    if (b.offset == 330) s[328] = 1;
    EXPECT_EQ(mdec_snapshot_validate(s.data(), b.size), 0) << b.why;
    EXPECT_EQ(mdec_snapshot_read(s.data(), b.size), 0) << b.why;
  }
  EXPECT_EQ(snapshot(), now) << "refused sections change nothing";
  EXPECT_EQ(mdec_snapshot_validate(saved.data(), saved.size()), 1);
}

}  // namespace
