// The two ways of mixing a batch (each voice's frames ahead of the
// frame-by-frame work, and everything frame by frame) on random sound
// programs: random blocks (loops, loop starts, ends that stop), voices with
// random pitches, envelopes, sweeps, noise and reverb sends, key-ons and
// key-offs between batches, reverb writing into the sample area, voices
// playing the capture buffers, CD audio, the sound-RAM interrupt armed, and
// private voices. Every output sample, the state section, sound RAM, the
// event log and the interrupt raises must be the same.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "tests/spu/spu_test_env.h"

namespace {

struct Mixed {
  std::vector<int16_t> out;
  std::vector<uint8_t> snapshot, ram;
  std::vector<SpuEvent> events;
  std::vector<TestIrq> irqs;
};

struct Program {
  std::mt19937 rng;
  explicit Program(uint32_t seed) : rng(seed) {}
  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
  uint16_t any() { return (uint16_t)pick(0x10000); }

  void blocks() {
    // Sample data: runs of blocks at 0x1000.. and a few at the capture
    // buffers (0x0000..0x0FFF) and high up where reverb may write.
    uint8_t* ram = spu_get_ram_ptr();
    for (uint32_t a = 0; a < SPU_RAM_BYTES; a += 16) {
      const bool used = a < 0x1000 || (a >= 0x1000 && a < 0x3000) || a >= 0x7E000;
      if (!used) continue;
      ram[a] = (uint8_t)(pick(13) | pick(6) << 4);
      const uint32_t k = pick(16);
      ram[a + 1] = k == 0 ? 0x01 : k == 1 ? 0x03 : k == 2 ? 0x04 : k == 3 ? 0x06 : 0x00;
      for (int i = 2; i < 16; i++) ram[a + i] = (uint8_t)pick(256);
    }
  }

  uint32_t sample_address() {
    switch (pick(8)) {
      case 0: return pick(0x100) * 16;            // the capture buffers
      case 1: return 0x7E000 + pick(0x200) * 16;  // where reverb may write
      default: return 0x1000 + pick(0x200) * 16;
    }
  }

  void voice(int v) {
    const uint32_t o = (uint32_t)v * 16;
    auto volume = [&]() -> uint16_t {
      return pick(3) ? (uint16_t)(pick(0x8000) & 0x7FFF) : (uint16_t)(0x8000 | pick(0x8000));  // fixed or sweep
    };
    spu_w(o + 0x0, volume());
    spu_w(o + 0x2, volume());
    static const uint16_t kPitches[] = {0x1000, 0x0800, 0x3FFF, 0x4000, 0x0001, 0x2000};
    spu_w(o + 0x4, pick(3) ? (uint16_t)pick(0x4000) : kPitches[pick(6)]);
    spu_w(o + 0x6, (uint16_t)(sample_address() / 8));
    spu_w(o + 0x8, any());
    spu_w(o + 0xA, any());
    spu_w(o + 0xE, (uint16_t)(sample_address() / 8));
  }

  void reverb() {
    for (uint32_t r = 0x1C0; r < 0x200; r += 2) spu_w(r, any());
    spu_w(0x1A2, (uint16_t)(pick(2) ? 0xFC00 + pick(0x300) : 0xE000 + pick(0x1000)));  // base
    spu_w(0x184, any());
    spu_w(0x186, any());
  }

  uint16_t spucnt() {
    uint16_t c = 0xC000 | (uint16_t)pick(4) << 8 | (uint16_t)pick(16) << 10;  // on, unmuted, noise clock
    if (pick(2)) c |= 0x80;  // reverb writes
    if (pick(3) == 0) c |= 0x40;  // sound-RAM interrupt
    if (pick(2)) c |= 0x05;  // CD audio, and into reverb
    return c;
  }

  void setup() {
    blocks();
    for (int v = 0; v < 24; v++) voice(v);
    reverb();
    spu_w(0x180, pick(2) ? 0x3FFF : (uint16_t)(0x8000 | pick(0x8000)));
    spu_w(0x182, 0x3FFF);
    spu_w(0x194, any());
    spu_w(0x196, (uint16_t)pick(256));
    spu_w(0x198, any());
    spu_w(0x19A, (uint16_t)pick(256));
    spu_w(0x1B0, any());
    spu_w(0x1B2, any());
    spu_w(0x1A4, (uint16_t)(sample_address() / 8));
    spu_w(0x1AA, spucnt());
    if (pick(3) == 0) {
      const uint16_t regs[8] = {0x3FFF, 0x3FFF, (uint16_t)pick(0x4000), 0, any(), any(), 0, 0};
      spu_private_voice_play(pick(24), 0, regs, (int)pick(4));
    }
  }

  void step() {
    switch (pick(10)) {
      case 0: spu_w(0x188, any()); spu_w(0x18A, (uint16_t)pick(256)); break;  // key on
      case 1: spu_w(0x18C, any()); break;                                        // key off
      case 2: voice((int)pick(24)); break;
      case 3: spu_w(0x1AA, spucnt()); break;
      case 4: {
        std::vector<int16_t> cd(2 * (1 + pick(3000)));
        for (auto& s : cd) s = (int16_t)any();
        spu_cd_audio_push(cd.data(), (int)cd.size() / 2);
        break;
      }
      case 5: spu_w(0x194, any()); spu_w(0x198, any()); break;
      default: break;
    }
  }
};

Mixed mix(uint32_t seed, int ahead) {
  g_spu_voices_ahead = ahead;
  spu_init();
  g_test_cycles = 0;
  g_test_irqs.clear();
  spu_catch_up();
  Program p(seed);
  p.setup();
  spu_w(0x188, 0xFFFF);
  spu_w(0x18A, 0xFF);
  Mixed m;
  for (int k = 0; k < 40; k++) {
    spu_run_frames(1 + p.pick(k & 1 ? 40 : 4000));
    p.step();
    std::vector<int16_t> got(SPU_OUT_RING_FRAMES * 2);
    got.resize(spu_output_pop(got.data(), SPU_OUT_RING_FRAMES) * 2);
    m.out.insert(m.out.end(), got.begin(), got.end());
  }
  m.snapshot.resize(spu_snapshot_bytes());
  spu_snapshot_write(m.snapshot.data());
  m.ram.assign(spu_get_ram_ptr(), spu_get_ram_ptr() + SPU_RAM_BYTES);
  m.events.resize(spu_event_total() < SPU_EVENT_RING ? spu_event_total() : SPU_EVENT_RING);
  m.events.resize(spu_event_get(m.events.data(), (uint32_t)m.events.size()));
  m.irqs = g_test_irqs;
  g_spu_voices_ahead = 1;
  return m;
}

TEST(SpuMix, VoicesAheadOfTheFramesMixWhatFrameByFrameMixes) {
  uint64_t ahead0, by_frame0, ahead1, by_frame1;
  spu_mix_counts(&ahead0, &by_frame0);
  for (uint32_t seed = 1; seed <= 24; seed++) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const Mixed a = mix(seed, 1), f = mix(seed, 0);
    ASSERT_EQ(a.out.size(), f.out.size());
    size_t at = 0;
    while (at < a.out.size() && a.out[at] == f.out[at]) at++;
    ASSERT_EQ(at, a.out.size()) << "samples differ from frame " << at / 2;
    EXPECT_TRUE(a.snapshot == f.snapshot) << "state section";
    EXPECT_TRUE(a.ram == f.ram) << "sound RAM";
    ASSERT_EQ(a.events.size(), f.events.size());
    for (size_t i = 0; i < a.events.size(); i++) {
      EXPECT_EQ(a.events[i].kind, f.events[i].kind) << "event " << i;
      EXPECT_EQ(a.events[i].voice, f.events[i].voice) << "event " << i;
      EXPECT_EQ(a.events[i].address, f.events[i].address) << "event " << i;
    }
    ASSERT_EQ(a.irqs.size(), f.irqs.size());
    for (size_t i = 0; i < a.irqs.size(); i++) EXPECT_EQ(a.irqs[i].source, f.irqs[i].source);
    if (HasFailure()) break;
  }
  spu_mix_counts(&ahead1, &by_frame1);
  // Both ways were taken: most batches ahead, some (interrupt armed, blocks
  // reverb or capture may write) frame by frame.
  EXPECT_GT(ahead1 - ahead0, 100u);
  EXPECT_GT(by_frame1 - by_frame0, 20u);
}

}  // namespace
