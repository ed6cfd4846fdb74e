// GP0 block entry: a stream written in blocks of any size leaves the same
// GPU behind as the same stream written word by word — the same backend
// calls, VRAM, registers and collector (the snapshot), word and command
// counters, status — with and without guest source addresses.
#include <cstring>
#include <vector>

#include "bench/gp0_frame.h"
#include "tests/gpu/gpu_fixture.h"

namespace {

struct Rng : gp0_frame_detail::Rng {
  uint32_t below(uint32_t n) { return next() % n; }
};

uint32_t vertex(Rng& r) { return gp0_frame_detail::xy(int(r.below(360)) - 20, int(r.below(300)) - 20); }

// Every kind of command the collector handles: polygons of each shape,
// lines and polylines, rectangles, fills, copies, small uploads, reads,
// environment words and no-ops.
std::vector<uint32_t> random_stream(uint32_t seed, int commands) {
  Rng r{{seed * 2654435761u | 1u}};
  std::vector<uint32_t> w;
  for (int i = 0; i < commands; ++i) {
    const uint32_t colour = r.next() & 0x03FFFFFFu;  // semi-transparency and raw bits vary too
    switch (r.below(10)) {
      case 0:
      case 1:
      case 2: {  // polygon 20-3F
        const uint32_t op = 0x20 + r.below(32);
        const bool gouraud = op & 0x10, quad = op & 0x08, textured = op & 0x04;
        w.push_back(op << 24 | colour);
        for (int v = 0; v < (quad ? 4 : 3); ++v) {
          if (gouraud && v) w.push_back(r.next() & 0xFFFFFF);
          w.push_back(vertex(r));
          if (textured) w.push_back((v == 0 ? r.below(0x8000) : v == 1 ? r.below(0x200) : 0) << 16 | r.below(0x10000));
        }
        break;
      }
      case 3: {  // line or polyline 40-5F
        const uint32_t op = 0x40 + r.below(32);
        w.push_back(op << 24 | colour);
        const int n = (op & 0x08) ? 2 + int(r.below(4)) : 2;
        for (int v = 0; v < n; ++v) {
          if ((op & 0x10) && v) w.push_back(r.next() & 0xFFFFFF);
          w.push_back(vertex(r));
        }
        if (op & 0x08) w.push_back(0x55555555u);
        break;
      }
      case 4: {  // rectangle 60-7F
        const uint32_t op = 0x60 + r.below(32);
        w.push_back(op << 24 | colour);
        w.push_back(vertex(r));
        if (op & 0x04) w.push_back(r.below(0x8000) << 16 | r.below(0x10000));
        if ((op & 0x18) == 0) w.push_back(r.below(64) << 16 | r.below(64));
        break;
      }
      case 5: {  // fill, copy or read
        const uint32_t kind = r.below(3);
        if (kind == 0) {
          w.insert(w.end(), {0x02000000u | (r.next() & 0xFFFFFF), r.below(512) << 16 | r.below(1024),
                             r.below(40) << 16 | r.below(80)});
        } else if (kind == 1) {
          w.insert(w.end(), {0x80000000u, r.below(512) << 16 | r.below(1024), r.below(512) << 16 | r.below(1024),
                             (1 + r.below(30)) << 16 | (1 + r.below(30))});
        } else {
          w.insert(w.end(), {0xC0000000u, r.below(512) << 16 | r.below(1024), 2u << 16 | 2u});
        }
        break;
      }
      case 6: {  // upload, odd sizes included; some rows longer than a block, some wrapping at X 1024
        const bool wide = r.below(4) == 0;
        const uint32_t pw = 1 + r.below(wide ? 70 : 9), ph = 1 + r.below(5);
        const uint32_t x = wide ? 990 + r.below(34) : r.below(1024);
        w.insert(w.end(), {0xA0000000u, r.below(512) << 16 | x, ph << 16 | pw});
        for (uint32_t k = 0; k < (pw * ph + 1) / 2; ++k) w.push_back(r.next());
        break;
      }
      case 7: {  // environment
        const uint32_t op = 0xE1 + r.below(6);
        uint32_t v = r.next() & 0xFFFFFF;
        if (op == 0xE3) v = r.below(8) << 10 | r.below(16);
        if (op == 0xE4) v = (200 + r.below(300)) << 10 | (300 + r.below(700));
        w.push_back(op << 24 | v);
        break;
      }
      default:  // no-ops, including the ones that only count
        w.push_back(std::vector<uint32_t>{0x00000000u, 0x01000000u, 0x03123456u, 0xE0000000u, 0xE7000000u, 0xFF000000u}[r.below(6)]);
        break;
    }
  }
  return w;
}

struct Outcome {
  std::vector<std::string> log;
  std::vector<uint16_t> vram;
  std::vector<uint8_t> snapshot;
  uint64_t words = 0;
  std::vector<uint32_t> opcodes;
  uint32_t status = 0;
};

// Where each block of a stream starts, and the stream's size last: word by
// word (seed 0), or in blocks of random sizes (1 to 40 words).
std::vector<size_t> random_blocks(size_t size, uint32_t seed) {
  Rng r{{seed | 1u}};
  std::vector<size_t> at;
  for (size_t i = 0; i < size; i += seed ? std::min<size_t>(1 + r.below(40), size - i) : 1) at.push_back(i);
  at.push_back(size);
  return at;
}

// The same stream handed over as a linked list would, one node per command
// (the one-command path, every command length), an upload's pixels as a
// node of their own, a polyline's words one by one.
std::vector<size_t> command_nodes(const std::vector<uint32_t>& w) {
  std::vector<size_t> at;
  for (size_t i = 0; i < w.size();) {
    at.push_back(i);
    const uint32_t op = w[i] >> 24;
    const int k = gpu_gp0_command_word_count(op);
    if (k < 0) {  // a polyline: up to and including its terminator, a word a node
      for (++i; w[i] != 0x55555555u; ++i) at.push_back(i);
      at.push_back(i++);
      continue;
    }
    i += size_t(k > 0 ? k : 1);
    if (op >= 0xA0 && op <= 0xBF) {  // the upload's pixels
      const uint32_t pw = w[i - 1] & 0x3FF, ph = (w[i - 1] >> 16) & 0x1FF;
      at.push_back(i);
      i += (pw * ph + 1) / 2;
    }
  }
  at.push_back(w.size());
  return at;
}

class Gp0Block : public GpuTest {
 protected:
  // Runs the stream on a fresh GPU in the blocks that start at `blocks`
  // (random_blocks, command_nodes); `by_word` writes every word on its own
  // through the word port instead.
  Outcome run(const std::vector<uint32_t>& stream, const std::vector<size_t>& blocks, uint32_t source,
              bool by_word = false) {
    TearDown();
    SetUp();
    std::vector<uint32_t> ops0(256);
    for (int op = 0; op < 256; ++op) ops0[size_t(op)] = gpu_get_opcode_count(uint32_t(op));
    const uint64_t words0 = gpu_get_gp0_count();
    for (size_t k = 0; k + 1 < blocks.size(); ++k) {
      const size_t i = blocks[k], n = blocks[k + 1] - i;
      const uint32_t at = source == 0xFFFFFFFFu ? source : source + 4u * uint32_t(i);
      if (!by_word) {
        gpu_write_gp0_block(stream.data() + i, n, at);
      } else {
        if (source != 0xFFFFFFFFu) gpu_set_gp0_source(at);
        gpu_write_gp0(stream[i]);
      }
    }
    Outcome o;
    o.log = g_rec_log;
    o.vram.assign(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
    o.snapshot.resize(gpu_snapshot_bytes());
    EXPECT_EQ(gpu_snapshot_write(o.snapshot.data()), 1);
    o.words = gpu_get_gp0_count() - words0;
    for (int op = 0; op < 256; ++op) o.opcodes.push_back(gpu_get_opcode_count(uint32_t(op)) - ops0[size_t(op)]);
    o.status = gpu_peek_gpustat();
    return o;
  }
  Outcome run_by_word(const std::vector<uint32_t>& stream, uint32_t source) {
    return run(stream, random_blocks(stream.size(), 0), source, true);
  }
  static void expect_same(const Outcome& got, const Outcome& want, size_t words) {
    EXPECT_EQ(got.log, want.log);
    EXPECT_TRUE(got.vram == want.vram);
    EXPECT_EQ(got.snapshot, want.snapshot);
    EXPECT_EQ(got.words, want.words);
    EXPECT_EQ(got.words, words);
    EXPECT_EQ(got.opcodes, want.opcodes);
    EXPECT_EQ(got.status, want.status);
  }
};

TEST_F(Gp0Block, BlocksOfAnySizeMatchWordByWord) {
  for (uint32_t source : {0xFFFFFFFFu, 0x00012340u}) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " source " << std::hex << source);
      const std::vector<uint32_t> stream = random_stream(seed, 600);
      const Outcome want = run_by_word(stream, source);
      ASSERT_GT(want.log.size(), 200u);  // the stream draws
      for (uint32_t blocks : {seed * 7919u, seed * 104729u})
        expect_same(run(stream, random_blocks(stream.size(), blocks), source), want, stream.size());
    }
  }
}

TEST_F(Gp0Block, OneCommandNodesMatchWordByWord) {
  for (uint32_t source : {0xFFFFFFFFu, 0x00012340u}) {
    for (uint32_t seed = 5; seed <= 7; ++seed) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " source " << std::hex << source);
      const std::vector<uint32_t> stream = random_stream(seed, 600);
      expect_same(run(stream, command_nodes(stream), source), run_by_word(stream, source), stream.size());
    }
  }
}

// A command cut by the end of a block finishes from the next block, and a
// block that ends inside an upload or a polyline leaves it running.
TEST_F(Gp0Block, CommandsSplitAcrossBlocksResume) {
  gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u});
  g_rec_log.clear();
  const uint32_t tri[4] = {0x20FF0000u, 0x00000000u, 0x00000010u, 0x00100000u};
  gpu_write_gp0_block(tri, 2, 0xFFFFFFFFu);
  EXPECT_TRUE(rec_calls("draw_flat_triangle").empty());
  gpu_write_gp0_block(tri + 2, 2, 0xFFFFFFFFu);
  EXPECT_EQ(rec_calls("draw_flat_triangle").size(), 1u);

  const uint32_t upload[5] = {0xA0000000u, 0x00000005u, 0x00010004u, 0x7FFF0001u, 0x00020003u};
  gpu_write_gp0_block(upload, 4, 0xFFFFFFFFu);
  EXPECT_EQ(gpu_vram_peek(5, 0), 0x0001);
  EXPECT_EQ(gpu_vram_peek(6, 0), 0x7FFF);
  EXPECT_TRUE(rec_calls("vram_transfer_in").empty());
  gpu_write_gp0_block(upload + 4, 1, 0xFFFFFFFFu);
  EXPECT_EQ(gpu_vram_peek(8, 0), 0x0002);
  EXPECT_EQ(rec_calls("vram_transfer_in").size(), 1u);
}

}  // namespace
