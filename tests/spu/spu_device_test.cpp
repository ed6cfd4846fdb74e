// The sound processor driven through its registers, FIFO and DMA as a guest
// drives it: voice flags, wrap-around, the interrupt latch, noise, capture,
// reverb, the lazy mixer and its rings, mod banks, and the state section.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/spu/spu_test_env.h"
#include "tests/snapshot_damage.h"

namespace {

constexpr uint32_t SPUCNT = 0x1AA, SPUSTAT = 0x1AE, KON = 0x188, KOFF = 0x18C, ENDX = 0x19C, NON = 0x194,
                   EON = 0x198, IRQADDR = 0x1A4, XFER = 0x1A6, FIFO = 0x1A8, MAINL = 0x180, MAINR = 0x182;

const int8_t kRamp[28] = {1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1};

class SpuDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    g_test_cycles = 10000000;
    g_test_irqs.clear();
    spu_set_output_gate(nullptr);
    spu_init();
    spu_catch_up();  // first call synchronises the mixer clock
    spu_w(SPUCNT, 0x8000);
    spu_w(MAINL, 0x3FFF);
    spu_w(MAINR, 0x3FFF);
  }
  std::vector<int16_t> pop_all() {
    std::vector<int16_t> out(spu_output_available() * 2);
    spu_output_pop(out.data(), (uint32_t)out.size() / 2);
    return out;
  }
  SpuVoiceState voice(int v) {
    SpuVoiceState s;
    spu_get_voice_state(v, &s);
    return s;
  }
  std::vector<uint8_t> snapshot() {
    std::vector<uint8_t> buf(spu_snapshot_bytes());
    EXPECT_EQ(spu_snapshot_write(buf.data()), buf.size());
    return buf;
  }
};

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

}  // namespace

TEST_F(SpuDevice, LoopFlagsEndxAndKeyOff) {
  std::vector<uint8_t> looped = adpcm_block(0x0C, 0x04, kRamp);  // loop start
  std::vector<uint8_t> tail = adpcm_block(0x0C, 0x03, kRamp);    // loop end + repeat
  looped.insert(looped.end(), tail.begin(), tail.end());
  spu_fifo_upload(0x1000, looped);
  spu_fifo_upload(0x2000, adpcm_block(0x0C, 0x01, kRamp));  // loop end, no repeat
  spu_voice_setup(0, 0x1000, 0x1000);
  spu_voice_setup(1, 0x2000, 0x1000);
  spu_w(KON, 0x0003);
  EXPECT_EQ(voice(0).active, 1);
  EXPECT_EQ(voice(0).cur_addr, 0x1000u);  // key-on takes effect at once

  spu_run_frames(1);
  EXPECT_EQ(voice(0).loop, 0x1000 / 8);  // loop start rewrote the repeat register
  EXPECT_EQ(spu_r(ENDX) & 3, 2);         // voice 1's block carries loop end
  spu_run_frames(28);                    // voice 1 reaches its end: silent at once
  EXPECT_EQ(voice(1).active, 0);
  EXPECT_EQ(voice(1).env, 0);
  EXPECT_EQ(spu_r(ENDX) & 3, 3);         // voice 0's second block reached
  spu_run_frames(28);                    // voice 0 jumps back to its loop start
  EXPECT_EQ(voice(0).active, 1);
  EXPECT_EQ(voice(0).cur_addr, 0x1010u);

  std::vector<SpuEvent> ev(16);
  ev.resize(spu_event_get(ev.data(), 16));
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].kind, SPU_EV_KEYON);
  EXPECT_EQ(ev[1].kind, SPU_EV_KEYON);
  EXPECT_EQ(ev[2].kind, SPU_EV_END_STOP);
  EXPECT_EQ(ev[2].voice, 1);
  EXPECT_EQ(ev[3].kind, SPU_EV_END_LOOP);
  EXPECT_EQ(ev[3].address, 0x1000u);

  int16_t level = voice(0).env;
  spu_w(KOFF, 0x0001);
  EXPECT_EQ(voice(0).env_phase, 3);
  EXPECT_EQ(voice(0).env, level);  // release keeps the level
  spu_run_frames(2000);
  EXPECT_EQ(voice(0).active, 0);
  spu_w(KON, 0x0001);
  EXPECT_EQ(spu_r(ENDX) & 1, 0);  // key-on clears the voice's end flag
}

TEST_F(SpuDevice, AdsrWalksItsPhases) {
  spu_fifo_upload(0x1000, adpcm_block(0x0C, 0x02, kRamp));
  spu_voice_setup(0, 0x1000, 0x1000);
  spu_w(0x8, 0x0007);  // attack rate 0, decay rate 0 (halves per frame), sustain level 7 (0x4000)
  spu_w(0xA, 0x1FC0 | 0x4000);  // sustain: decrease at rate 0x7F (holds), release rate 0
  spu_w(KON, 1);
  struct Step {
    int16_t level;
    uint8_t phase;
  };
  const Step steps[] = {
      {14336, 0}, {28672, 0}, {0x7FFF, 0},  // 7 << 11 per frame, saturating
      {0x3FFF, 2},                          // decay at once, below 0x4000: sustain
      {0x3FFF, 2}, {0x3FFF, 2},
  };
  for (const Step& st : steps) {
    spu_run_frames(1);
    ASSERT_EQ((int16_t)spu_r(0xC), st.level);
    ASSERT_EQ(voice(0).env_phase, st.phase);
  }
  spu_w(KOFF, 1);
  EXPECT_EQ(voice(0).active, 1);
  spu_run_frames(1);  // release at rate 0: -16384 reaches 0 and the voice stops
  EXPECT_EQ(voice(0).env, 0);
  EXPECT_EQ(voice(0).active, 0);
}

TEST_F(SpuDevice, PitchIsMaskedTo14Bits) {
  spu_fifo_upload(0x1000, adpcm_block(0x0C, 0x00, kRamp));
  spu_voice_setup(0, 0x1000, 0x4000);
  spu_w(KON, 1);
  spu_run_frames(10);
  EXPECT_EQ(voice(0).sample_idx, 0);  // 0x4000 & 0x3FFF = 0: never moves
  EXPECT_EQ(voice(0).phase, 0);
}

TEST_F(SpuDevice, BlockThatWouldPassTheEndRestartsAtZero) {
  spu_fifo_upload(0x0000, adpcm_block(0x0C, 0x00, kRamp));
  spu_voice_setup(0, 0x7FFF0, 0x1000);
  spu_w(KON, 1);
  spu_run_frames(1);
  EXPECT_EQ(voice(0).cur_addr, 0u);  // last block in RAM, the next is block 0

  // A voice parked on 0x7FFF8 (reachable only through a restored state)
  // reads its block from address 0.
  std::vector<uint8_t> s = snapshot();
  put32(&s[512 + 4], 0x7FFF8);        // voice 0: current address
  put32(&s[512 + 82], 28);            // sample index: next block due
  ASSERT_EQ(spu_snapshot_read(s.data(), s.size()), 1);
  spu_run_frames(1);
  EXPECT_EQ(voice(0).cur_addr, 16u);
}

TEST_F(SpuDevice, InterruptLatchesUntilReenabled) {
  spu_w(IRQADDR, 0x3000 / 8);
  spu_w(SPUCNT, 0x8040);
  spu_w(XFER, 0x2FF8 / 8);
  for (int i = 0; i < 4; i++) spu_w(FIFO, 0x1111);  // 0x2FF8..0x2FFF: no hit
  EXPECT_TRUE(g_test_irqs.empty());
  spu_w(FIFO, 0x2222);  // 0x3000
  ASSERT_EQ(g_test_irqs.size(), 1u);
  EXPECT_EQ(g_test_irqs[0].line, 9);
  EXPECT_EQ(g_test_irqs[0].source, 0x3000);
  EXPECT_TRUE(spu_r(SPUSTAT) & 0x40);
  spu_w(XFER, 0x3000 / 8);
  spu_w(FIFO, 0x3333);
  EXPECT_EQ(g_test_irqs.size(), 1u);  // latched: nothing more
  spu_w(SPUCNT, 0x8000);
  EXPECT_FALSE(spu_r(SPUSTAT) & 0x40);
  spu_w(XFER, 0x3000 / 8);  // bit 6 clear: no test
  EXPECT_EQ(g_test_irqs.size(), 1u);
  spu_w(SPUCNT, 0x8040);  // setting bit 6 tests the transfer address itself
  EXPECT_EQ(g_test_irqs.size(), 2u);

  // A voice reading the block holds the address raises it too.
  spu_w(SPUCNT, 0x8000);
  spu_w(IRQADDR, 0x4008 / 8);
  spu_fifo_upload(0x4000, adpcm_block(0x0C, 0x00, kRamp));
  spu_w(SPUCNT, 0x8040);
  spu_voice_setup(0, 0x4000, 0x1000);
  spu_w(KON, 1);
  spu_run_frames(1);
  ASSERT_EQ(g_test_irqs.size(), 3u);
  EXPECT_EQ(g_test_irqs[2].source, 0x4008);
}

TEST_F(SpuDevice, NoiseSequence) {
  spu_w(SPUCNT, 0x8000 | 0x0300 | 0x3C00);  // step 3, shift 15: one shift per frame
  const uint16_t expected[] = {0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F,
                               0x00FF, 0x01FF, 0x03FF, 0x07FF, 0x0FFE, 0x1FFD};
  for (uint16_t want : expected) {
    spu_run_frames(1);
    SpuGlobalState g;
    spu_get_global_state(&g);
    ASSERT_EQ(g.noise_lfsr, want);
  }
}

TEST_F(SpuDevice, NoiseVoicesSeeThePreviousFramesValue) {
  spu_w(SPUCNT, 0x8000 | 0x0300 | 0x3C00);
  spu_voice_setup(1, 0x1000, 0x1000);
  spu_voice_setup(3, 0x1000, 0x1000);
  spu_w(0x10 + 0x8, 0x000F);  // voice 1: attack rate 0, so its level is known
  spu_w(0x30 + 0x8, 0x000F);
  spu_w(NON, 0x000A);
  spu_w(KON, 0x000A);
  spu_run_frames(3);
  // Capture stores voice 1 and voice 3 outputs; both noise voices read the
  // register as it was before this frame's step: 0 → 0, then 1, then 3, at
  // envelope levels 0, 14336, 28672.
  uint8_t* ram = spu_get_ram_ptr();
  for (uint32_t base : {0x800u, 0xC00u}) {
    EXPECT_EQ((int16_t)(ram[base] | ram[base + 1] << 8), 0);
    EXPECT_EQ((int16_t)(ram[base + 2] | ram[base + 3] << 8), (1 * 14336) >> 15);
    EXPECT_EQ((int16_t)(ram[base + 4] | ram[base + 5] << 8), (3 * 28672) >> 15);
  }
}

TEST_F(SpuDevice, CapturePositionsAndHalfBit) {
  int16_t cd[6] = {100, 200, 101, 201, 102, 202};
  spu_cd_audio_push(cd, 3);
  spu_run_frames(3);
  uint8_t* ram = spu_get_ram_ptr();
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ((int16_t)(ram[2 * i] | ram[2 * i + 1] << 8), 100 + i);
    EXPECT_EQ((int16_t)(ram[0x400 + 2 * i] | ram[0x401 + 2 * i] << 8), 200 + i);
  }
  EXPECT_FALSE(spu_r(SPUSTAT) & 0x800);
  spu_run_frames(256 - 3);  // position 0x200: second half
  EXPECT_TRUE(spu_r(SPUSTAT) & 0x800);
  spu_run_frames(256);
  EXPECT_FALSE(spu_r(SPUSTAT) & 0x800);
}

TEST_F(SpuDevice, ReverbAddressWrapsToBase) {
  spu_w(0x1A2, 0xFFFF);  // work area 0x7FFF8..0x7FFFF
  SpuGlobalState g;
  const uint32_t expected[] = {0x7FFF8, 0x7FFF8, 0x7FFFA, 0x7FFFA, 0x7FFFC, 0x7FFFC, 0x7FFFE, 0x7FFFE, 0x7FFF8};
  for (uint32_t want : expected) {
    spu_get_global_state(&g);
    ASSERT_EQ(g.reverb_cur, want);
    spu_run_frames(1);  // the reverb ticks on every second frame
  }
}

TEST_F(SpuDevice, ReverbSampleAddressesWrapInsideTheWorkArea) {
  spu_w(0x1A2, 0x7FF00 / 8);  // work area 0x7FF00..0x7FFFF, 256 bytes
  const uint16_t P = 0x1234, Q = 0x0777;
  spu_fifo_upload(0x7FFF8, {0, 0, 0, 0, 0, 0, (uint8_t)P, (uint8_t)(P >> 8)});  // 0x7FFFE = P
  spu_fifo_upload(0x7FF78, {0, 0, 0, 0, 0, 0, (uint8_t)Q, (uint8_t)(Q >> 8)});  // 0x7FF7E = Q
  // Reflection volume 0: each reflection copies the sample two bytes before
  // its own address. Same-side left at offset 0: "two bytes before" is
  // -2, which wraps to the end of the area. Same-side right at 0x180 bytes
  // wraps past the end to 0x80. The other writers are kept out of the way.
  spu_w(0x1DD4 - 0x1C00, 0x0000);
  spu_w(0x1DD6 - 0x1C00, 0x180 / 8);
  for (uint16_t a : {0x1DE4, 0x1DE6}) spu_w(a - 0x1C00, 0x20 / 8);
  for (uint16_t a : {0x1DF4, 0x1DF6, 0x1DF8, 0x1DFA}) spu_w(a - 0x1C00, 0x40 / 8);
  spu_w(SPUCNT, 0x8080);
  spu_run_frames(2);  // one reverb tick
  uint8_t* ram = spu_get_ram_ptr();
  EXPECT_EQ(ram[0x7FF00] | ram[0x7FF01] << 8, P);
  EXPECT_EQ(ram[0x7FF80] | ram[0x7FF81] << 8, Q);
}

// With writing off the reverb still plays what its work area holds, and
// its reads still raise the sound-RAM interrupt; only with both output
// volumes zero as well is it silent.
TEST_F(SpuDevice, ReverbWithWritingOffPlaysAndReadsItsArea) {
  auto run = [&](uint16_t out_vol, bool irq) {
    SetUp();
    spu_w(0x1A2, 0x7F000 / 8);  // work area 0x7F000..0x7FFFF; every address register 0: reads at the current address
    spu_fifo_upload(0x7F000, std::vector<uint8_t>(0x1000, 0x20));  // samples 0x2020
    spu_w(0x184, out_vol);
    spu_w(0x186, out_vol);
    if (irq) spu_w(IRQADDR, 0x7F010 / 8);
    spu_w(SPUCNT, irq ? 0x8040 : 0x8000);  // writing (bit 7) off
    spu_run_frames(64);
    std::vector<int16_t> out = pop_all();
    int nonzero = 0;
    for (int16_t v : out) nonzero += v != 0;
    EXPECT_EQ(spu_get_ram_ptr()[0x7F000], 0x20);  // nothing written
    return nonzero;
  };
  EXPECT_GT(run(0x4000, false), 0);
  EXPECT_EQ(run(0, false), 0);
  EXPECT_TRUE(g_test_irqs.empty());
  EXPECT_EQ(run(0, true), 0);
  ASSERT_EQ(g_test_irqs.size(), 1u);
  EXPECT_EQ(g_test_irqs[0].source, 0x7F010);
}

TEST_F(SpuDevice, ReverbLeavesATailAfterTheVoiceStops) {
  auto tail_energy = [&](bool reverb) {
    SetUp();
    spu_w(0x1A2, 0x6000);                 // work area from 0x30000
    spu_w(0x184, 0x3FFF);                 // reverb output volume
    spu_w(0x186, 0x3FFF);
    spu_w(0x1DC4 - 0x1C00, 0x6000);       // reflection volume
    spu_w(0x1DCE - 0x1C00, 0x4000);       // wall volume
    spu_w(0x1DC6 - 0x1C00, 0x5000);       // comb 1
    spu_w(0x1DFC - 0x1C00, 0x7FFF);       // input volume
    spu_w(0x1DFE - 0x1C00, 0x7FFF);
    const uint16_t addr[] = {0x1DD4, 0x1DD6, 0x1DD8, 0x1DDA, 0x1DE0, 0x1DE2};
    const uint16_t val[] = {0x0400, 0x0380, 0x0400, 0x0380, 0x0300, 0x0280};
    for (int i = 0; i < 6; i++) spu_w(addr[i] - 0x1C00, val[i]);
    spu_fifo_upload(0x1000, adpcm_block(0x04, 0x01, kRamp));  // one loud block, then stop
    spu_voice_setup(0, 0x1000, 0x1000);
    spu_w(EON, reverb ? 1 : 0);
    spu_w(SPUCNT, reverb ? 0x8080 : 0x8000);
    spu_w(KON, 1);
    spu_run_frames(64);
    EXPECT_EQ(voice(0).active, 0);
    pop_all();
    spu_run_frames(2000);
    std::vector<int16_t> tail = pop_all();
    double e = 0;
    for (int16_t s : tail) e += (double)s * s;
    return e;
  };
  EXPECT_EQ(tail_energy(false), 0.0);
  EXPECT_GT(tail_energy(true), 0.0);
}

TEST_F(SpuDevice, LazyMixerFollowsGuestTime) {
  spu_r(SPUSTAT);
  g_test_cycles += 100;
  spu_r(SPUSTAT);
  EXPECT_EQ(spu_output_available(), 0u);  // 100 cycles: nothing
  g_test_cycles += 668;
  spu_r(SPUSTAT);
  EXPECT_EQ(spu_output_available(), 1u);  // 768 after the last frame: one
  g_test_cycles += 767;
  spu_r(SPUSTAT);
  EXPECT_EQ(spu_output_available(), 1u);
  g_test_cycles += 1;
  spu_r(SPUSTAT);
  EXPECT_EQ(spu_output_available(), 2u);
  g_test_cycles -= 5000;  // time went backwards (a load): nothing mixed
  spu_r(SPUSTAT);
  EXPECT_EQ(spu_output_available(), 2u);
  g_test_cycles += 768;
  spu_r(SPUSTAT);
  EXPECT_EQ(spu_output_available(), 3u);
}

TEST_F(SpuDevice, DisabledSpuStillFillsTheRingAtTheOutputRate) {
  spu_w(SPUCNT, 0x0000);
  uint64_t drops = spu_output_overflow_drops();
  g_test_cycles += 33868800;  // one second of guest time
  spu_catch_up();
  SpuDebugInfo info;
  spu_debug_info(&info);
  EXPECT_EQ(info.render_frames, 44100u);
  EXPECT_EQ(spu_output_available(), SPU_OUT_RING_FRAMES);
  EXPECT_EQ(spu_output_overflow_drops() - drops, 44100u - SPU_OUT_RING_FRAMES);
  spu_run_frames(5);
  EXPECT_EQ(spu_output_overflow_drops() - drops, 44100u - SPU_OUT_RING_FRAMES + 5);
}

TEST_F(SpuDevice, OutputRingKeepsTheNewestFrames) {
  spu_w(SPUCNT, 0x8001);  // CD audio on
  spu_w(0x1B0, 0x7FFF);
  spu_w(0x1B2, 0x7FFF);
  std::vector<int16_t> cd(2 * (SPU_OUT_RING_FRAMES + 10));
  for (size_t i = 0; i < cd.size() / 2; i++) cd[2 * i] = cd[2 * i + 1] = (int16_t)(i % 20000);
  spu_cd_audio_push(cd.data(), (int)(cd.size() / 2));
  uint64_t drops = spu_output_overflow_drops();
  spu_run_frames(SPU_OUT_RING_FRAMES + 10);
  EXPECT_EQ(spu_output_overflow_drops() - drops, 10u);
  int16_t first[2];
  ASSERT_EQ(spu_output_pop(first, 1), 1u);
  // Frame 10 is the oldest left; CD x 0x7FFF >> 15 then main 0x7FFE >> 15.
  int expect = (((10 * 0x7FFF) >> 15) * 0x7FFE) >> 15;
  EXPECT_EQ(first[0], expect);
  spu_output_drop(100);
  EXPECT_EQ(spu_output_available(), SPU_OUT_RING_FRAMES - 101);
  spu_output_flush();
  EXPECT_EQ(spu_output_available(), 0u);
}

TEST_F(SpuDevice, CdAudioRing) {
  std::vector<int16_t> big(2 * 400000, 1);
  spu_cd_audio_push(big.data(), 400000);
  SpuDebugInfo info;
  spu_debug_info(&info);
  EXPECT_EQ(info.cd_frames, SPU_CD_RING_FRAMES);
  EXPECT_EQ(info.cd_overflow_frames, 47200u);

  spu_cd_audio_reset();
  spu_w(SPUCNT, 0x8000);  // CD audio off: consumed and discarded
  spu_cd_audio_push(big.data(), 100);
  spu_run_frames(60);
  spu_debug_info(&info);
  EXPECT_EQ(info.cd_frames, 40u);
  for (int16_t s : pop_all()) ASSERT_EQ(s, 0);
  spu_w(SPUCNT, 0x8001);
  spu_run_frames(50);  // 40 frames, then 10 of underflow
  spu_debug_info(&info);
  EXPECT_EQ(info.cd_frames, 0u);
  EXPECT_EQ(info.cd_underflow_frames, 10u);

  spu_cd_audio_push(big.data(), 5);
  std::vector<uint8_t> cs(spu_cd_snapshot_bytes());
  EXPECT_EQ(cs.size(), 4u + 20u);
  spu_cd_snapshot_write(cs.data());
  spu_cd_audio_reset();
  g_spu_cd_restored = 0;
  EXPECT_EQ(spu_cd_snapshot_read(cs.data(), cs.size() - 1), 0);
  EXPECT_EQ(spu_cd_snapshot_validate(cs.data(), cs.size() - 1), 0);
  EXPECT_EQ(spu_cd_snapshot_read(cs.data(), 3), 0);
  EXPECT_EQ(spu_cd_snapshot_validate(cs.data(), 3), 0);
  EXPECT_EQ(g_spu_cd_restored, 0);
  EXPECT_EQ(spu_cd_snapshot_validate(cs.data(), cs.size()), 1);
  EXPECT_EQ(spu_cd_snapshot_read(cs.data(), cs.size()), 1);
  EXPECT_EQ(g_spu_cd_restored, 1);
  spu_debug_info(&info);
  EXPECT_EQ(info.cd_frames, 5u);
}

TEST_F(SpuDevice, GatedMixAdvancesStateButDeliversNothing) {
  auto run = [&](bool gated) {
    SetUp();
    spu_fifo_upload(0x1000, adpcm_block(0x0C, 0x03, kRamp));
    spu_voice_setup(0, 0x1000, 0x0C00);
    spu_w(KON, 1);
    static bool closed;
    closed = gated;
    spu_set_output_gate([] { return closed; });
    spu_run_frames(500);
    spu_set_output_gate(nullptr);
    SpuPartDigests d;
    spu_snapshot_part_digests(&d);
    return std::make_pair(spu_output_available(), d);
  };
  auto open = run(false);
  auto closed = run(true);
  EXPECT_EQ(open.first, 500u);
  EXPECT_EQ(closed.first, 0u);
  EXPECT_EQ(open.second.regs, closed.second.regs);
  EXPECT_EQ(open.second.voices, closed.second.voices);
  EXPECT_EQ(open.second.rest, closed.second.rest);
}

TEST_F(SpuDevice, RegisterReadBack) {
  spu_w(SPUCNT, 0x8000 | 0x20 | 0x15);
  EXPECT_EQ(spu_r(SPUSTAT), 0x15 | 0x20 | 0x80);  // bits 0-5, bit 5 mirrored to 7
  spu_w(0x000, 0x1234);                           // voice 0 volume L, fixed
  EXPECT_EQ(spu_r(0x000), 0x1234);
  EXPECT_EQ(spu_read(0x1F801E00), 0x2468);        // current volume: x 2
  spu_w(0x002, 0x8000 | 0x0000);                  // volume R sweep, linear increase rate 0
  spu_run_frames(1);                              // sweeps step only while a voice is on
  EXPECT_EQ(spu_r(0x002), 0);
  spu_voice_setup(1, 0x1000, 0x1000);
  spu_w(KON, 2);
  spu_run_frames(2);
  EXPECT_EQ(spu_r(0x002), 2 * 14336);
  EXPECT_EQ(spu_read(0x1F801E02), 2 * 14336);
  EXPECT_EQ(spu_r(0x1C), 28672);                  // voice 1 envelope after two attack steps
  spu_w(MAINL, 0x8000);                           // main volume in sweep mode reads its level
  EXPECT_EQ(spu_r(MAINL), 0x7FFE);
  EXPECT_EQ(spu_r(0x1B8), 0x7FFE);
  EXPECT_EQ(spu_read(0x1F801BFE), 0);             // outside the block
  spu_write(0x1F801BFE, 0x1234);
  EXPECT_EQ(spu_read(0xBF801C00 + 0x1A2), 0);     // KSEG1 alias reaches the same file
  EXPECT_EQ(spu_read(0x1F801E60), 0);
}

TEST_F(SpuDevice, TransfersStopAtTheEndOfRamAndWrap) {
  spu_w(XFER, 0x7FFF8 / 8);
  spu_dma_write(0x11223344);
  spu_dma_write(0x55667788);  // 0x7FFFC..0x7FFFF: the last word fits
  spu_dma_write(0x99AABBCC);  // wrapped to 0
  uint8_t* ram = spu_get_ram_ptr();
  EXPECT_EQ(le32(ram + 0x7FFF8), 0x11223344u);
  EXPECT_EQ(le32(ram + 0x7FFFC), 0x55667788u);
  EXPECT_EQ(le32(ram + 0), 0x99AABBCCu);
  spu_w(XFER, 0x7FFF8 / 8);
  EXPECT_EQ(spu_dma_read(), 0x11223344u);
  EXPECT_EQ(spu_dma_read(), 0x55667788u);
  EXPECT_EQ(spu_dma_read(), 0x99AABBCCu);

  // A FIFO write misaligned by the transfer address: 0x7FFFE + 2 passes the
  // end, so a word starting at 0x7FFFE is dropped and the address wraps.
  spu_w(XFER, 0x7FFF8 / 8);
  for (int i = 0; i < 3; i++) spu_w(FIFO, 0);
  ram[0] = ram[1] = ram[2] = ram[3] = 0;
  spu_dma_write(0xDEADBEEF);  // at 0x7FFFE: dropped, the old bytes stay
  EXPECT_EQ(ram[0x7FFFE], 0x66);
  EXPECT_EQ(ram[0x7FFFF], 0x55);
  spu_dma_write(0x01020304);  // at 0x00002
  EXPECT_EQ(le32(ram + 0), 0x03040000u);
}

TEST_F(SpuDevice, SampleBanksAndPrivateVoices) {
  std::vector<uint8_t> bank = adpcm_block(0x0C, 0x03, kRamp);
  EXPECT_EQ(spu_register_sample_bank(0, bank.data(), 16), 0);
  EXPECT_EQ(spu_register_sample_bank(32, bank.data(), 16), 0);
  EXPECT_EQ(spu_register_sample_bank(1, bank.data(), 15), 0);
  EXPECT_EQ(spu_register_sample_bank(1, nullptr, 16), 0);
  EXPECT_EQ(spu_register_sample_bank(1, bank.data(), 16), 1);
  EXPECT_EQ(spu_register_sample_bank(1, bank.data(), 16), 1);  // same data again
  std::vector<uint8_t> other = bank;
  other[5] ^= 1;
  EXPECT_EQ(spu_register_sample_bank(1, other.data(), 16), 0);
  EXPECT_EQ(spu_bind_next_voice_bank(0, 2), 0);  // bank 2 not registered
  EXPECT_EQ(spu_bind_next_voice_bank(24, 1), 0);

  EXPECT_EQ(spu_snapshot_bytes(), 3316u);
  uint16_t regs[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0x00FF, 0x1FC0, 0, 0};
  EXPECT_EQ(spu_private_voice_play(0, 1, regs, 4), 0);
  EXPECT_EQ(spu_private_voice_play(0, 2, regs, 0), 0);
  EXPECT_EQ(spu_private_voice_play(5, 1, regs, 0), 1);
  EXPECT_EQ(spu_private_voice_active(), 1u << 5);
  EXPECT_EQ(spu_snapshot_bytes(), 6460u);
  spu_run_frames(40);
  SpuDebugInfo info;
  spu_debug_info(&info);
  EXPECT_GT(info.peak, 0);
  EXPECT_EQ(spu_r(ENDX), 0);  // private voices never set end flags
  spu_private_voice_stop(1u << 5);
  spu_run_frames(3000);
  EXPECT_EQ(spu_private_voice_active(), 0u);

  // A console voice bound to the bank plays from it instead of sound RAM.
  ASSERT_EQ(spu_bind_next_voice_bank(2, 1), 1);
  spu_voice_setup(2, 0, 0x1000);
  spu_w(KON, 4);
  spu_run_frames(30);
  EXPECT_EQ(voice(2).cur_addr, 16u);
  EXPECT_EQ(spu_r(ENDX) & 4, 4);
}

TEST_F(SpuDevice, SnapshotRoundTripReplaysIdentically) {
  spu_fifo_upload(0x1000, adpcm_block(0x1A, 0x07, kRamp));
  spu_voice_setup(0, 0x1000, 0x0ABC);
  spu_w(EON, 1);
  spu_w(0x1A2, 0xE000);
  spu_w(0x184, 0x2000);
  spu_w(0x186, 0x2000);
  spu_w(SPUCNT, 0x8080 | 0x0200);
  spu_w(KON, 1);
  spu_run_frames(77);
  g_test_cycles += 300;  // mid-frame: the phase travels with the section
  std::vector<uint8_t> s = snapshot();
  EXPECT_EQ(s.size(), 3316u);
  EXPECT_EQ(le32(&s[3312]), 300u);
  std::vector<uint8_t> ram(spu_get_ram_ptr(), spu_get_ram_ptr() + SPU_RAM_BYTES);
  pop_all();
  g_test_cycles += 468 + 768 * 199;
  spu_catch_up();
  std::vector<int16_t> first = pop_all();
  ASSERT_EQ(first.size(), 400u);

  g_test_cycles += 12345;
  ASSERT_EQ(spu_snapshot_read(s.data(), s.size()), 1);
  memcpy(spu_get_ram_ptr(), ram.data(), SPU_RAM_BYTES);
  EXPECT_EQ(spu_output_available(), 0u);
  g_test_cycles += 468 + 768 * 199;
  spu_catch_up();
  EXPECT_EQ(pop_all(), first);

  // The short form has no phase: the next frame is a whole frame away.
  ASSERT_EQ(spu_snapshot_read(s.data(), 3312), 1);
  g_test_cycles += 767;
  spu_catch_up();
  EXPECT_EQ(spu_output_available(), 0u);
  g_test_cycles += 1;
  spu_catch_up();
  EXPECT_EQ(spu_output_available(), 1u);
}

// Seeded damage on the section of a playing voice: refused without a
// change, or a state the SPU mixes from and saves again.
TEST_F(SpuDevice, DamagedSectionsAreRefusedOrRunnable) {
  spu_fifo_upload(0x1000, adpcm_block(0x0C, 0x03, kRamp));
  spu_voice_setup(0, 0x1000, 0x1000);
  spu_w(EON, 1);
  spu_w(SPUCNT, 0x8080 | 0x0200);
  spu_w(KON, 1);
  spu_run_frames(10);
  const std::vector<uint8_t> live = snapshot();
  snapshot_damage::Reader r{[this] { return snapshot(); },
                            [](const uint8_t* d, size_t n) { return spu_snapshot_read(d, n); },
                            [this] {
                              spu_run_frames(40);
                              pop_all();
                            }};
  snapshot_damage::Outcome o = snapshot_damage::run(r, live, 61, 300);
  EXPECT_GT(o.refused, 0);
  EXPECT_GT(o.accepted, 0);
}

TEST_F(SpuDevice, RefusedSnapshotChangesNothing) {
  spu_fifo_upload(0x1000, adpcm_block(0x0C, 0x03, kRamp));
  spu_voice_setup(0, 0x1000, 0x1000);
  spu_w(KON, 1);
  spu_run_frames(10);
  std::vector<uint8_t> good = snapshot();
  EXPECT_EQ(spu_snapshot_validate(good.data(), good.size()), 1);
  SpuPartDigests before;
  spu_snapshot_part_digests(&before);

  struct Bad {
    const char* what;
    size_t offset;
    uint32_t value;
  };
  const Bad bad[] = {
      {"voice 23 bank", 512 + 23 * 114 + 12, 32},
      {"voice 5 next bank", 512 + 5 * 114 + 16, 0xFFFF},
      {"voice 3 sample index", 512 + 3 * 114 + 82, 29},
      {"voice 0 sample index", 512 + 82, 0xFFFFFFF0},
  };
  for (const Bad& b : bad) {
    std::vector<uint8_t> s = good;
    memset(&s[0], 0x55, 512);  // registers first: must not land either
    put32(&s[b.offset], b.value);
    EXPECT_EQ(spu_snapshot_read(s.data(), s.size()), 0) << b.what;
    EXPECT_EQ(spu_snapshot_validate(s.data(), s.size()), 0) << b.what;
    SpuPartDigests after;
    spu_snapshot_part_digests(&after);
    EXPECT_EQ(after.regs, before.regs) << b.what;
    EXPECT_EQ(after.voices, before.voices) << b.what;
    EXPECT_EQ(after.rest, before.rest) << b.what;
  }
  for (size_t len : {0ul, 3311ul, 3313ul, 3315ul, 3317ul, 6459ul, 7000ul}) {
    EXPECT_EQ(spu_snapshot_read(good.data(), len), 0) << len;
    EXPECT_EQ(spu_snapshot_validate(good.data(), len), 0) << len;
  }
  EXPECT_EQ(spu_snapshot_read(nullptr, 3316), 0);
  EXPECT_EQ(spu_snapshot_validate(nullptr, 3316), 0);

  // A private section with a mode above 3.
  std::vector<uint8_t> bank = adpcm_block(0x0C, 0x03, kRamp);
  spu_register_sample_bank(1, bank.data(), 16);
  uint16_t regs[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0x00FF, 0x1FC0, 0, 0};
  spu_private_voice_play(0, 1, regs, 2);
  std::vector<uint8_t> priv = snapshot();
  ASSERT_EQ(priv.size(), 6460u);
  spu_snapshot_part_digests(&before);
  priv[3312 + 16] = 4;
  EXPECT_EQ(spu_snapshot_read(priv.data(), priv.size()), 0);
  EXPECT_EQ(spu_snapshot_validate(priv.data(), priv.size()), 0);
  SpuPartDigests after;
  spu_snapshot_part_digests(&after);
  EXPECT_EQ(after.rest, before.rest);
  EXPECT_EQ(spu_snapshot_bytes(), 6460u);

  // Restoring a section without private voices clears them.
  ASSERT_EQ(spu_snapshot_read(good.data(), good.size()), 1);
  EXPECT_EQ(spu_private_voice_active(), 0u);
  EXPECT_EQ(spu_snapshot_bytes(), 3316u);
}

TEST_F(SpuDevice, EventLogKeepsTheNewest) {
  spu_voice_setup(0, 0x1000, 0x1000);
  for (int i = 0; i < 5; i++) spu_w(KON, 1);
  EXPECT_EQ(spu_event_total(), 5u);
  SpuEvent ev[3];
  ASSERT_EQ(spu_event_get(ev, 3), 3u);
  EXPECT_EQ(ev[0].seq, 2u);
  EXPECT_EQ(ev[2].seq, 4u);
  EXPECT_EQ(ev[2].pitch, 0x1000);
  EXPECT_EQ(ev[2].adsr_lo, 0x00FF);
  spu_event_reset();
  EXPECT_EQ(spu_event_get(ev, 3), 0u);
}
