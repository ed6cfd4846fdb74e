// Render-pass checkpoints and frame replay: a checkpoint puts the registers
// and the widescreen frame state back exactly once; a captured frame fed
// again under a checkpoint reproduces its VRAM and registers bit for bit;
// every refusal and failure of a replay has its code. Also the register
// dump and the widescreen reset of a loaded snapshot.
#include <cstring>
#include <string>
#include <vector>

#include "runtime/gpu/gpu_replay.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_internal.h"
#include "tests/gpu/ws_fixture.h"

namespace {

std::vector<uint8_t> snapshot() {
  std::vector<uint8_t> b(gpu_snapshot_bytes());
  gpu_snapshot_write(b.data());
  return b;
}

// A recorded frame: the words with their guest addresses, fed back from a
// vector, guest memory read from RAM (or refused).
struct Frame {
  std::vector<GpuReplayWord> words;
  bool fail_fetch = false, fail_begin = false, fail_read = false;
  int begins = 0, ends = 0;
};
int fetch(void* u, uint64_t i, GpuReplayWord* out) {
  Frame* f = static_cast<Frame*>(u);
  if (f->fail_fetch) return 0;
  *out = f->words[i];
  return 1;
}
int read(void* u, uint32_t addr, int size, uint32_t* out) {
  if (static_cast<Frame*>(u)->fail_read) return 0;
  *out = size == 4 ? psx_read_word(addr) : size == 2 ? psx_read_half(addr) : psx_read_byte(addr);
  return 1;
}
int begin(void* u) {
  Frame* f = static_cast<Frame*>(u);
  ++f->begins;
  return f->fail_begin ? 0 : 1;
}
int end(void* u) {
  ++static_cast<Frame*>(u)->ends;
  return 1;
}
GpuReplaySource source_of(Frame& f) { return GpuReplaySource{&f, f.words.size(), fetch, read, begin, end}; }

class GpuReplayTest : public WsGpu {
 protected:
  void TearDown() override {
    gpu_pass_checkpoint_restore();
    gr_install_backend(&REC_BACKEND, GR_BACKEND_SOFTWARE);
    WsGpu::TearDown();
  }
  static void gp0_words(Frame& f, std::initializer_list<uint32_t> words, uint32_t source = 0x00100004u) {
    for (uint32_t w : words) {
      f.words.push_back(GpuReplayWord{w, int32_t(source), {}});
      source += 4;
    }
  }
  // Runs one replay of `f` under a checkpoint and returns its code.
  static int replay(Frame& f) {
    GpuReplay* r = gpu_replay_capture();
    EXPECT_NE(r, nullptr);
    EXPECT_EQ(gpu_pass_checkpoint_save(), 1);
    const GpuReplaySource s = source_of(f);
    const int ok = gpu_replay_execute(r, &s);
    const int code = gpu_replay_last_error();
    EXPECT_EQ(ok, code == 0 ? 1 : 0);
    gpu_pass_checkpoint_restore();
    gpu_replay_release(r);
    return code;
  }
};

TEST_F(GpuReplayTest, ACheckpointRestoresOnceWhatAPassChanged) {
  projection();
  gp0({0xE1000205u, 0xE5000000u | (uint32_t(12) << 11) | 7u});
  const uint32_t P = 0x80100000u;
  packet(P, {0x64808080u, xy(300, 10), 0, 0x00100010u});
  gpu_ws_tag_hud_prim(P, 5);
  const std::vector<uint8_t> before = snapshot();
  const uint64_t hash = gpu_pass_state_hash();
  ASSERT_NE(hash, 0u);
  ASSERT_EQ(gpu_pass_checkpoint_save(), 1);

  // Another pass: new draw mode, area and offset, a half-collected command,
  // the tag gone, polls counted.
  ws_tags_reset();
  gp0({0xE1000000u, 0xE3000000u | 40u, 0xE5000000u, 0x20000000u, 0});
  gpu_read_gpustat();
  ASSERT_NE(gpu_pass_state_hash(), hash);
  g_rec_log.clear();
  gpu_pass_checkpoint_restore();
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(gpu_pass_state_hash(), hash);
  as_current(P);
  EXPECT_EQ(ws_explicit_hud_anchor(nullptr), 1) << "the tag table came back";
  EXPECT_EQ(rec_calls("set_draw_area").size(), 1u) << "the backend was told";
  EXPECT_EQ(rec_calls("set_draw_offset").front(), "set_draw_offset 7,12");

  // A second restore holds nothing to restore.
  gp0({0xE1000003u});
  const std::vector<uint8_t> after = snapshot();
  gpu_pass_checkpoint_restore();
  EXPECT_EQ(snapshot(), after);
}

TEST_F(GpuReplayTest, ReplayRefusalsAndFailures) {
  struct Case {
    const char* name;
    int want;
    void (*make)(Frame&);
  } cases[] = {
      {"a frame", 0, [](Frame& f) { gp0_words(f, {0x20FFFFFFu, xy(0, 0), xy(20, 0), xy(0, 20)}); }},
      {"0xA0 as a parameter", 0, [](Frame& f) { gp0_words(f, {0x20FFFFFFu, 0xA0000000u, xy(20, 0), xy(0, 20)}); }},
      {"0xA0 at a command start", 7, [](Frame& f) { gp0_words(f, {0xA0000000u, 0, 0x00010001u}); }},
      {"a GP1 reset", 7, [](Frame& f) { f.words.push_back(GpuReplayWord{0x01000000u, -2, {}}); }},
      {"the DMA direction", 0, [](Frame& f) { f.words.push_back(GpuReplayWord{0x04000002u, -2, {}}); }},
      {"the last command short", 8, [](Frame& f) { gp0_words(f, {0x20FFFFFFu, xy(0, 0)}); }},
      {"fetch fails", 6,
       [](Frame& f) {
         gp0_words(f, {0xE1000000u});
         f.fail_fetch = true;
       }},
      {"begin fails", 5, [](Frame& f) { f.fail_begin = true; }},
      {"a guest read fails", 2,
       [](Frame& f) {
         // The census (on while a client can read it) reads the scratchpad.
         gpu_ws_census_set(1);
         ws_census_prepare();
         gp0_words(f, {0x20FFFFFFu, xy(0, 0), xy(20, 0), xy(0, 20)});
         f.fail_read = true;
       }},
  };
  for (const Case& c : cases) {
    Frame f;
    c.make(f);
    EXPECT_EQ(replay(f), c.want) << c.name;
    EXPECT_EQ(gpu_gp0_ot_rank(), 0xFFFF) << c.name;
    gpu_ws_census_set(0);
  }

  // Refused before anything runs: no checkpoint held, or no fetch.
  Frame f;
  gp0_words(f, {0xE1000000u});
  GpuReplay* r = gpu_replay_capture();
  ASSERT_NE(r, nullptr);
  GpuReplaySource s = source_of(f);
  EXPECT_EQ(gpu_replay_execute(r, &s), 0);
  EXPECT_EQ(gpu_replay_last_error(), 1);
  ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
  s.fetch = nullptr;
  EXPECT_EQ(gpu_replay_execute(r, &s), 0);
  EXPECT_EQ(gpu_replay_last_error(), 1);
  EXPECT_EQ(f.begins, 0);
  gpu_pass_checkpoint_restore();
  gpu_replay_release(r);

  // A capture whose registers no GPU could hold is not applied.
  g_gpu.texpage_x = 99;
  Frame g;
  EXPECT_EQ(replay(g), 4);
  g_gpu.texpage_x = 0;

  // Nothing is captured in the middle of a command.
  gp0({0x20FFFFFFu});
  EXPECT_EQ(gpu_replay_capture(), nullptr);
}

TEST_F(GpuReplayTest, AReplayedFrameReproducesItsPictureAndRegisters) {
  gr_install_backend(&SW_BACKEND, GR_BACKEND_SOFTWARE);
  gpu_init();
  draw_area(0, 319);
  gp0({0x02000000u, 0, 0x01000140u});  // a cleared screen
  // The frame's starting point: VRAM, the capture and the recorded words.
  std::vector<uint16_t> vram0(gpu_get_vram_ptr(), gpu_get_vram_ptr() + 1024 * 512);
  GpuReplay* r = gpu_replay_capture();
  ASSERT_NE(r, nullptr);
  Frame f;
  const std::vector<uint32_t> frame_words = {
      0xE1000208u,                                                  // draw mode, dither
      0xE5000000u | (uint32_t(4) << 11) | 8u,                       // offset 8, 4
      0x30FF0000u, xy(10, 10), 0x0000FF00u, xy(200, 30), 0x000000FFu, xy(60, 180),  // gouraud triangle
      0x2C808080u, xy(100, 100), 0x0000, xy(164, 100), 0x00080040u, xy(100, 164), 0x4000, xy(164, 164), 0x4040,
      0x6200FF00u, xy(250, 200), 0x00100030u,                       // semi-transparent rectangle
      0x40FFFFFFu, xy(0, 239), xy(319, 0),                          // a line
  };
  uint32_t src = 0x00100004u;
  for (uint32_t w : frame_words) {
    f.words.push_back(GpuReplayWord{w, int32_t(src), {}});
    gpu_set_gp0_source(src);
    gpu_write_gp0(w);
    src += 4;
  }
  const std::vector<uint16_t> vram1(gpu_get_vram_ptr(), gpu_get_vram_ptr() + 1024 * 512);
  const std::vector<uint8_t> regs1 = snapshot();
  ASSERT_NE(vram1, vram0);

  // Back at the start of the frame, replayed under a checkpoint.
  std::memcpy(gpu_get_vram_ptr(), vram0.data(), gpu_get_vram_bytes());
  gr_vram_transfer_in(0, 0, 1024, 512, vram0.data());
  gp0({0xE1000000u, 0xE5000000u});
  ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
  const GpuReplaySource s = source_of(f);
  ASSERT_EQ(gpu_replay_execute(r, &s), 1) << gpu_replay_last_error();
  EXPECT_EQ(f.begins, 1);
  EXPECT_EQ(f.ends, 1);
  EXPECT_TRUE(std::vector<uint16_t>(gpu_get_vram_ptr(), gpu_get_vram_ptr() + 1024 * 512) == vram1);
  EXPECT_EQ(snapshot(), regs1);
  gpu_pass_checkpoint_restore();
  gpu_replay_release(r);
}

TEST_F(GpuReplayTest, TheRegisterDump) {
  gp0({0xE1000040u, 0x40000000u, 0x00400040u});  // texpage colours 0, page x 0, semi 2; a line starts
  char buf[4096];
  gpu_cosim_dump(buf, sizeof buf);
  const std::string d = buf;
  EXPECT_EQ(d.rfind(" texpage_x 0 texpage_y 0 semi_transparency 2 ", 0), 0u) << d.substr(0, 80);
  EXPECT_NE(d.find(" gp0_cmd_buf1 00400040 "), std::string::npos);
  EXPECT_NE(d.find(" gp0_cmd_buf15 00000000 gp0_words_collected 2 "), std::string::npos);
  EXPECT_EQ(d.back(), '\n');
  EXPECT_EQ(d.find("s_d24"), std::string::npos);
  char small[20];
  std::memset(small, '#', sizeof small);
  gpu_cosim_dump(small, 10);
  EXPECT_EQ(std::strlen(small), 9u);
  EXPECT_EQ(small[10], '#');
}

TEST_F(GpuReplayTest, ALoadedSnapshotForgetsTheWidescreenFrame) {
  projection();
  const uint32_t P = 0x80100000u;
  packet(P, {0x64808080u, xy(300, 10), 0, 0x00100010u});
  const std::vector<uint8_t> b = snapshot();
  gpu_ws_tag_hud_prim(P, 5);
  as_current(P);
  ASSERT_EQ(ws_explicit_hud_anchor(nullptr), 1);
  ASSERT_EQ(gpu_snapshot_read(b.data(), b.size()), 1);
  as_current(P);
  EXPECT_EQ(ws_explicit_hud_anchor(nullptr), 0);
}

}  // namespace

// The checkpoint skips tag tables that were unused at the save: one that a
// pass started using is cleared again, one already in use gets its
// contents back, and the in-use flags are what they were.
TEST_F(GpuReplayTest, ACheckpointSkipsUnusedTagTablesYetRestoresEveryTable) {
  ws_tags_reset();
  WsRegion r[16];
  const uint8_t* flag[16];
  const int n = ws_tags_frame_regions(r);
  ASSERT_EQ(ws_tags_frame_region_flags(flag), n);
  std::vector<int> tables;
  for (int i = 0; i < n; ++i)
    if (flag[i]) tables.push_back(i);
  ASSERT_GE(tables.size(), 2u);
  const int used = tables[0], fresh = tables[1];
  auto mark = [&](int i, uint8_t value) {
    *const_cast<uint8_t*>(flag[i]) = 1;
    std::memset(r[i].p, value, 16);
  };
  mark(used, 0x5A);
  ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
  mark(used, 0x11);
  mark(fresh, 0x22);
  gpu_pass_checkpoint_restore();
  EXPECT_EQ(static_cast<const uint8_t*>(r[used].p)[3], 0x5A) << "a table in use gets its contents back";
  EXPECT_EQ(*flag[used], 1);
  EXPECT_EQ(static_cast<const uint8_t*>(r[fresh].p)[3], 0) << "a table the pass started using is cleared";
  EXPECT_EQ(*flag[fresh], 0);
  ws_tags_reset();
}
