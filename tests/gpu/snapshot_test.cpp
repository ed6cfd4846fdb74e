// The GPU register snapshot: 288 bytes in a fixed field order, a reader that
// takes a record whole or not at all, the 24-bit present hold packing, and
// the draw environment pushed to the backend after a read.
#include <cstring>
#include <vector>

#include "runtime/gpu/gpu_display_colour.h"
#include "runtime/gpu/gpu_internal.h"
#include "tests/gpu/gpu_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Sizes the buffer from what the GPU code reports instead of a literal 288, so the size check
// stays in one test. Comparing two results is how the tests below detect a change in any register
// the record carries.
Bytes snapshot() {
  Bytes b(gpu_snapshot_bytes());
  EXPECT_EQ(gpu_snapshot_write(b.data()), 1);
  return b;
}

// Copies through memcpy because the vector holds plain bytes. The value comes out in host byte
// order, and the caller must keep off + 4 within the record.
uint32_t word(const Bytes& b, size_t off) {
  uint32_t v;
  std::memcpy(&v, &b[off], 4);
  return v;
}
void put32(Bytes& b, size_t off, uint32_t v) { std::memcpy(&b[off], &v, 4); }
// The two-byte form is for fields that share a word: writing a width at 248 leaves the height at
// 250 alone.
void put16(Bytes& b, size_t off, uint16_t v) { std::memcpy(&b[off], &v, 2); }

// Byte offsets of some fields in the record.
enum : size_t {
  // Written out by hand and not derived from a struct, so moving a field makes these tests fail.
  // The gaps carry meaning too: 144 to 208 is a buffer of 16 command words, and the last field at
  // 284 ends the record at 288.
  OFF_TEXPAGE_X = 0,
  OFF_TEXTURE_DISABLE = 24,
  OFF_TEXTURE_WINDOW = 28,
  OFF_DRAW_AREA_LEFT = 48,
  OFF_DRAW_OFFSET_X = 64,
  OFF_DRAW_OFFSET_Y = 68,
  OFF_VIDEO_MODE = 84,
  OFF_DMA_DIRECTION = 104,
  OFF_DISPLAY_AREA_Y = 116,
  OFF_GP0_STATE = 140,
  OFF_CMD_BUF = 144,
  OFF_COLLECTED = 208,
  OFF_NEEDED = 212,
  OFF_POLY_COLOUR = 224,
  OFF_POLY_HAS_PREV = 240,
  OFF_WRITE_X = 244,
  OFF_WRITE_W = 248,
  OFF_WRITE_REMAINING = 256,
  OFF_READ_ACTIVE = 260,
  OFF_READ_W = 268,
  OFF_D24_UPLOAD_X1 = 276,
  OFF_HOLD = 280,
  OFF_PREV_DISP_H = 284,
};

class Snapshot : public GpuTest {};

TEST_F(Snapshot, Is288BytesInFieldOrder) {
  EXPECT_EQ(gpu_snapshot_bytes(), 288u);
  // A null buffer still returns 1, so the return value alone does not prove that bytes were
  // stored.
  EXPECT_EQ(gpu_snapshot_write(nullptr), 1);
  // The area word packs x in the low 10 bits and y above them: 0x2005 is left 5, top 8. The offset
  // word splits at bit 11, so 0x805 is x 5, y 1.
  gp0({0xE100000Du, 0xE2012345u, 0xE3002005u, 0xE5000805u});  // page 13, window, area, offset (5, 1)
  gpu_write_gp1(0x08000008u);                                  // PAL
  gpu_write_gp1(0x04000002u);                                  // DMA direction 2
  gpu_write_gp1(0x05040000u);                                  // display area y 256
  // A flat quad takes its command word and four vertices, five words in all. Stopping after two
  // leaves the collector in state 1, with both words in the buffer.
  gp0({0x28FF0000u, 0x00100010u});                              // a flat quad in progress: 2 of 5 words
  const Bytes b = snapshot();
  EXPECT_EQ(word(b, OFF_TEXPAGE_X), 13u);
  EXPECT_EQ(word(b, OFF_TEXTURE_WINDOW), 0x12345u);
  EXPECT_EQ(word(b, OFF_DRAW_AREA_LEFT), 5u);
  EXPECT_EQ(word(b, OFF_DRAW_AREA_LEFT + 4), 8u);
  EXPECT_EQ(word(b, OFF_DRAW_OFFSET_X), 5u);
  EXPECT_EQ(word(b, OFF_DRAW_OFFSET_Y), 1u);
  EXPECT_EQ(word(b, OFF_VIDEO_MODE), 1u);
  EXPECT_EQ(word(b, OFF_DMA_DIRECTION), 2u);
  EXPECT_EQ(word(b, OFF_DISPLAY_AREA_Y), 256u);
  EXPECT_EQ(word(b, OFF_GP0_STATE), 1u);
  EXPECT_EQ(word(b, OFF_CMD_BUF), 0x28FF0000u);
  EXPECT_EQ(word(b, OFF_CMD_BUF + 4), 0x00100010u);
  EXPECT_EQ(word(b, OFF_COLLECTED), 2u);
  EXPECT_EQ(word(b, OFF_NEEDED), 5u);
}

TEST_F(Snapshot, ASignedOffsetKeepsItsBits) {
  // Each offset is an 11-bit two's complement number: 0x400 is -1024 and 0x7FF is -1. The record
  // holds them sign-extended to 32 bits, hence 0xFFFFFC00 and 0xFFFFFFFF.
  gp0({0xE5000000u | (0x7FFu << 11) | 0x400u});  // (-1024, -1)
  const Bytes b = snapshot();
  EXPECT_EQ(word(b, OFF_DRAW_OFFSET_X), 0xFFFFFC00u);
  EXPECT_EQ(word(b, OFF_DRAW_OFFSET_Y), 0xFFFFFFFFu);
  gpu_reset_state(0);
  ASSERT_EQ(gpu_snapshot_read(b.data(), b.size()), 1);
  EXPECT_EQ(g_gpu.draw_offset_x, -1024);
  EXPECT_EQ(g_gpu.draw_offset_y, -1);
}

TEST_F(Snapshot, AReadRestoresEveryRegisterItCarries) {
  gp0({0xE1000645u, 0xE6000003u, 0xE4043010u});
  gpu_write_gp1(0x08000027u);
  gpu_write_gp1(0x06C60260u);
  gpu_write_gp1(0x07040010u);
  gpu_write_gp1(0x03000000u);
  gpu_write_gp1(0x09000001u);  // texture disable allowed: bit 1 of the texture-disable word
  // Six 16-bit pixels make three data words. With one sent, two are outstanding, so the record
  // also carries a live write position and remaining count.
  gp0({0xA0000000u, 0x00100020u, 0x00020003u, 0x11112222u});  // an upload of 3x2, one word in
  const Bytes want = snapshot();
  EXPECT_EQ(word(want, OFF_TEXTURE_DISABLE), 2u);
  gpu_reset_state(0);
  // Guards the final comparison: if the reset left the registers as they were, a read that did
  // nothing would pass.
  EXPECT_NE(snapshot(), want);
  ASSERT_EQ(gpu_snapshot_read(want.data(), want.size()), 1);
  EXPECT_EQ(snapshot(), want);
}

// A loaded state leaves no drawing of the timeline it replaced running.
TEST_F(Snapshot, AReadEndsTheDrawingInProgress) {
  // Taken before the fill, so it describes a GPU with nothing to finish.
  const Bytes idle = snapshot();
  gp0({0x02000000u, 0u, 0x01FF03F0u});  // the whole of VRAM: busy for a long time
  // ~0ull means the status has no change ahead. Any other value here shows that the fill really is
  // running before the read.
  ASSERT_NE(gpu_gpustat_steady_until(), ~0ull);
  ASSERT_EQ(gpu_snapshot_read(idle.data(), idle.size()), 1);
  EXPECT_EQ(gpu_gpustat_steady_until(), ~0ull);
  // The shift and mask pick status bits 26 and 28, ready for a command word and ready for a DMA
  // block; both must be set again.
  EXPECT_EQ(gpu_peek_gpustat() >> 26 & 5u, 5u);
}

// The renderers read the display's 24-bit bit from a flag of its own (they
// ask before every call they record): a read must bring it along.
TEST_F(Snapshot, AReadBringsTheDisplaysColourDepth) {
  gpu_write_gp1(0x08000010u);  // 24-bit
  const Bytes b = snapshot();
  gpu_reset_state(0);
  EXPECT_EQ(gpu_display_is_depth24(), 0);
  ASSERT_EQ(gpu_snapshot_read(b.data(), b.size()), 1);
  EXPECT_EQ(gpu_display_is_depth24(), 1);
  // After a read the flag must still follow the display mode command, not stay at the loaded
  // value.
  gpu_write_gp1(0x08000000u);
  EXPECT_EQ(gpu_display_is_depth24(), 0);
}

TEST_F(Snapshot, AnUploadInProgressGoesOnAfterARead) {
  const uint32_t rest[] = {0x33334444u, 0x55556666u};
  gp0({0xA0000000u, 0x00100020u, 0x00020003u, 0x11112222u});
  const Bytes mid = snapshot();
  // The 288-byte record holds no pixels, so VRAM at the same moment is saved separately and put
  // back by hand before the read.
  std::vector<uint16_t> vram_mid(g_vram, g_vram + 1024 * 512);
  for (uint32_t w : rest) gpu_write_gp0(w);
  std::vector<uint16_t> want(g_vram, g_vram + 1024 * 512);

  gpu_reset_state(1);
  std::memcpy(g_vram, vram_mid.data(), vram_mid.size() * 2);
  g_rec_log.clear();
  ASSERT_EQ(gpu_snapshot_read(mid.data(), mid.size()), 1);
  // The backend has to hear that an upload is open, because the words that follow carry no new
  // command.
  EXPECT_EQ(rec_calls("vram_upload_open"), std::vector<std::string>{"vram_upload_open 1"});
  for (uint32_t w : rest) gpu_write_gp0(w);
  EXPECT_EQ(0, std::memcmp(g_vram, want.data(), want.size() * 2));
  // The second remaining word completes the rectangle and returns the collector to idle.
  EXPECT_EQ(g_gp0.state, 0);
}

TEST_F(Snapshot, AReadPushesTheDrawEnvironmentAndVideoMode) {
  gp0({0xE1000200u, 0xE2000421u, 0xE3000401u, 0xE4020030u, 0xE5001001u, 0xE6000001u});
  gpu_write_gp1(0x08000008u);
  const Bytes b = snapshot();
  gpu_reset_state(0);
  // Cleared after the reset, so the single calls expected below can only come from the read.
  g_rec_log.clear();
  g_nb.timing_pal.clear();
  ASSERT_EQ(gpu_snapshot_read(b.data(), b.size()), 1);
  EXPECT_EQ(rec_calls("set_draw_area"), std::vector<std::string>{"set_draw_area 1,1,48,128"});
  EXPECT_EQ(rec_calls("set_texture_window"), std::vector<std::string>{"set_texture_window 0x421"});
  EXPECT_EQ(rec_calls("set_draw_offset"), std::vector<std::string>{"set_draw_offset 1,2"});
  EXPECT_EQ(rec_calls("set_mask_bits"), std::vector<std::string>{"set_mask_bits 1,0"});
  EXPECT_EQ(rec_calls("set_dither"), std::vector<std::string>{"set_dither 1"});
  // Sent with 0 as well, so a backend that had an upload open learns that the loaded state has
  // none.
  EXPECT_EQ(rec_calls("vram_upload_open"), std::vector<std::string>{"vram_upload_open 0"});
  ASSERT_FALSE(g_nb.timing_pal.empty());
  EXPECT_EQ(g_nb.timing_pal.back(), 1);
}

TEST_F(Snapshot, TheHoldWordPacksCountAndSkip) {
  // The low byte is the count. 0x303 is count 3, marker 0x02 and skip 0x01; 0x100 has no marker
  // and no count, yet its bit 8 still gives skip.
  struct Case {
    uint32_t word;
    int hold, skip;
  };
  // With the 0x02 marker in the second byte, bit 8 is the skip flag; without
  // it (older records) any count means skip. 0x203 is what a hold of 3
  // without skip writes, so it must read back as exactly that.
  for (Case c : {Case{0x203, 3, 0}, Case{0x303, 3, 1}, Case{0x003, 3, 1}, Case{0x200, 0, 0}, Case{0x000, 0, 0},
                 Case{0x100, 0, 1}, Case{0x302, 2, 1}}) {
    Bytes b = snapshot();
    put32(b, OFF_HOLD, c.word);
    ASSERT_EQ(gpu_snapshot_read(b.data(), b.size()), 1) << std::hex << c.word;
    // Compared before the tick below, so nothing the tick does to the count can affect this check.
    EXPECT_EQ(g_gpu.d24_present_hold, c.hold) << std::hex << c.word;
    EXPECT_EQ(gpu_depth24_present_hold_tick(), c.skip) << std::hex << c.word;
  }
  // The writing side: the marker is stored in both cases, giving 0x200 + 3, and 0x100 more with
  // skip.
  g_gpu.d24_present_hold = 3;
  g_gpu.d24_present_skip = 0;
  EXPECT_EQ(word(snapshot(), OFF_HOLD), 0x203u);
  g_gpu.d24_present_skip = 1;
  EXPECT_EQ(word(snapshot(), OFF_HOLD), 0x303u);
}

TEST_F(Snapshot, ARecordOfAnotherSizeChangesNothing) {
  gp0({0xE1000005u});
  const Bytes want = snapshot();
  Bytes other = want;
  // Page 9 is valid but differs from the current 5, so a record applied in part would show up in
  // the comparison.
  put32(other, OFF_TEXPAGE_X, 9);
  g_rec_log.clear();
  // Empty, one byte short and one byte long: the size must match exactly.
  for (size_t n : {size_t(0), size_t(287), size_t(289)}) {
    Bytes b(other);
    b.resize(n);
    EXPECT_EQ(gpu_snapshot_validate(b.data(), n), 0) << n;
    EXPECT_EQ(gpu_snapshot_read(b.data(), n), 0) << n;
  }
  EXPECT_EQ(gpu_snapshot_read(nullptr, 288), 0);
  EXPECT_EQ(snapshot(), want);
  EXPECT_TRUE(g_rec_log.empty());
}

TEST_F(Snapshot, DamagedFieldsAreRefusedWhole) {
  struct Case {
    const char* what;
    void (*damage)(Bytes&);
  };
  // Many values sit just past their range: page 16 for a 4-bit field, or three words for a 2x2
  // rectangle that needs two. Some rows leave the collector idle, so those limits hold even with
  // no transfer running. The empty-rectangle rows rely on the baseline having zero width and
  // height.
  const Case cases[] = {
      {"collector state 5", [](Bytes& b) { put32(b, OFF_GP0_STATE, 5); }},
      {"collected past needed", [](Bytes& b) { put32(b, OFF_COLLECTED, 4), put32(b, OFF_NEEDED, 3); }},
      {"needed past the buffer", [](Bytes& b) { put32(b, OFF_NEEDED, 17); }},
      {"collecting with nothing left to collect",
       [](Bytes& b) { put32(b, OFF_GP0_STATE, 1), put32(b, OFF_COLLECTED, 16), put32(b, OFF_NEEDED, 16); }},
      {"collecting without the command word", [](Bytes& b) { put32(b, OFF_GP0_STATE, 1), put32(b, OFF_COLLECTED, 0), put32(b, OFF_NEEDED, 3); }},
      {"texture page 16", [](Bytes& b) { put32(b, OFF_TEXPAGE_X, 16); }},
      {"texture-disable word 4", [](Bytes& b) { put32(b, OFF_TEXTURE_DISABLE, 4); }},
      {"texture window of 21 bits", [](Bytes& b) { put32(b, OFF_TEXTURE_WINDOW, 0x100000); }},
      {"draw area past 1023", [](Bytes& b) { put32(b, OFF_DRAW_AREA_LEFT, 1024); }},
      {"offset past 11 bits", [](Bytes& b) { put32(b, OFF_DRAW_OFFSET_X, 1024); }},
      {"DMA direction 4", [](Bytes& b) { put32(b, OFF_DMA_DIRECTION, 4); }},
      {"display area y 512", [](Bytes& b) { put32(b, OFF_DISPLAY_AREA_Y, 512); }},
      {"video mode 2", [](Bytes& b) { put32(b, OFF_VIDEO_MODE, 2); }},
      {"polyline vertex count 4", [](Bytes& b) { put32(b, OFF_POLY_HAS_PREV, 4); }},
      {"upload x past VRAM", [](Bytes& b) { put16(b, OFF_WRITE_X, 1024); }},
      {"upload wider than VRAM", [](Bytes& b) { put16(b, OFF_WRITE_W, 1025); }},
      {"uploading with nothing to come",
       [](Bytes& b) { put32(b, OFF_GP0_STATE, 2), put16(b, OFF_WRITE_W, 4), put16(b, OFF_WRITE_W + 2, 4), put32(b, OFF_WRITE_REMAINING, 0); }},
      {"uploading an empty rectangle", [](Bytes& b) { put32(b, OFF_GP0_STATE, 2), put32(b, OFF_WRITE_REMAINING, 1); }},
      {"more words than the rectangle", [](Bytes& b) { put16(b, OFF_WRITE_W, 2), put16(b, OFF_WRITE_W + 2, 2), put32(b, OFF_WRITE_REMAINING, 3); }},
      {"reading an empty rectangle", [](Bytes& b) { put32(b, OFF_READ_ACTIVE, 1); }},
      {"read flag 2", [](Bytes& b) { put32(b, OFF_READ_ACTIVE, 2); }},
      {"read cursor past its row", [](Bytes& b) { put32(b, OFF_READ_ACTIVE, 1), put16(b, OFF_READ_W, 4), put16(b, OFF_READ_W + 2, 4), put16(b, OFF_READ_W + 4, 4); }},
      {"24-bit span past VRAM", [](Bytes& b) { put32(b, OFF_D24_UPLOAD_X1, 1025); }},
      {"24-bit height past 10 bits", [](Bytes& b) { put32(b, OFF_PREV_DISP_H, 1024); }},
  };
  gp0({0xE1000005u, 0xE3000000u});
  const Bytes good = snapshot();
  // If the baseline itself were refused, the rejections below would prove nothing about the
  // damaged field.
  ASSERT_EQ(gpu_snapshot_validate(good.data(), good.size()), 1);
  for (const Case& c : cases) {
    // A fresh copy each time keeps one case's damage out of the next.
    Bytes b = good;
    c.damage(b);
    g_rec_log.clear();
    EXPECT_EQ(gpu_snapshot_validate(b.data(), b.size()), 0) << c.what;
    EXPECT_EQ(gpu_snapshot_read(b.data(), b.size()), 0) << c.what;
    // Refusal must come before anything is stored: the registers stay equal to the baseline and
    // the backend receives no call.
    EXPECT_EQ(snapshot(), good) << c.what;
    EXPECT_TRUE(g_rec_log.empty()) << c.what;
  }
}

}  // namespace
