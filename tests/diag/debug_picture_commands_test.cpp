// The GPU picture commands against a VRAM of the test's own: rectangles
// read through the peek (clamped, zero outside VRAM), the GL peek's range
// check, the display ring's lookup rules (slot = frame mod 64, stored frame
// must match) and the files it writes (the displayed area handed to the
// PNG encoder, the whole VRAM as raw words), confined to diag_out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "diag/debug_server/debug_rings.h"
#include "diag/debug_server/debug_server_state.h"
#include "diag/fntrace.h"
#include "diag/gpu_timeline.h"
#include "diag/present_image_ring.h"
#include "diag/present_ring.h"
#include "render/gl/gl_renderer.h"
#include "host/host_video_settings.h"
#include "platform/plat_paths.h"
#include "runtime/gpu/gpu.h"
#include "tests/diag/command_machine.h"

namespace fs = std::filesystem;

namespace {

// Row-major, 1024 words to a row and 512 rows: word (x, y) sits at y * 1024 + x. The fakes below
// read this same array, so a test changes what the commands see by filling it again.
uint16_t s_vram[512 * 1024];
}  // namespace
// What the last PNG encode was given (the screenshot commands' test reads it too).
std::vector<uint8_t> g_test_encoded_rgb;
uint32_t g_test_encoded_w = 0, g_test_encoded_h = 0;
namespace {
// Short names for the globals above, which need external linkage because another test program file
// reads them. They are references, so both names show the same last encode.
std::vector<uint8_t>& s_encoded_rgb = g_test_encoded_rgb;
uint32_t& s_encoded_w = g_test_encoded_w;
uint32_t& s_encoded_h = g_test_encoded_h;

// Fills VRAM with a value that depends on column, row and salt, so a shifted or stale read shows
// up. The same salt gives the same picture again, which lets a test rebuild its expected pixels
// after overwriting them. With salt 0x1234, word (16, 8) is (112 + 104) ^ 0x1234 = 0x12EC. The
// mask keeps bit 15 clear.
void vram_pattern(uint16_t salt) {
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 1024; ++x) s_vram[y * 1024 + x] = uint16_t((x * 7 + y * 13) ^ salt) & 0x7FFF;
}

// Reads the file as raw bytes. A file that cannot be opened gives an empty string, so a missing
// output fails the comparison that follows instead of throwing.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A display area whose visible height and frame height agree; fields not set here stay zero.
GpuDisplayInfo display(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  GpuDisplayInfo d{};
  d.x = x;
  d.y = y;
  d.width = w;
  d.visible = h;
  d.frame_height = h;
  return d;
}

}  // namespace

// Coordinates wrap here instead of being refused: x = -1 reads column 1023, which holds 7161 in
// row 0 under salt 0. A zero for a column outside VRAM therefore has to come from the command's
// own bounds check, not from this fake.
uint16_t gpu_vram_peek(int x, int y) { return s_vram[(y & 511) * 1024 + (x & 1023)]; }
uint16_t* gpu_get_vram() { return s_vram; }
int gpu_vram_bands_take(uint16_t*) { return 0; }
// Stands in for the encoder: keeps a copy of the pixels and size it was given and returns three
// fixed bytes, so a test can check the picture and the written file separately. The copy is needed
// because the caller's buffer may be gone when the test looks. Width is widened before
// multiplying, so the byte count is not computed in 32 bits.
int png_encode_channels(const uint8_t* px, uint32_t w, uint32_t h, int channels, std::vector<uint8_t>* out, char*,
                        size_t) {
  s_encoded_rgb.assign(px, px + size_t(w) * h * size_t(channels));
  s_encoded_w = w;
  s_encoded_h = h;
  out->assign({'P', 'N', 'G'});
  return 1;
}

TEST(PictureCommands, VramPeekClampsAndReadsZeroOutsideVram) {
  machine_reset();
  vram_pattern(0);
  // w and h are the size expected in the reply after defaults and clamping; x and y are the origin
  // the expected words are computed from.
  struct Case {
    const char* keys;
    int w, h;
    int x, y;
  } cases[] = {
      {R"("x":3,"y":4)", 8, 1, 3, 4},           // defaults 8 x 1
      {R"("w":0,"h":500)", 1, 128, 0, 0},       // clamped to 1 x 128
      {R"("x":-1,"w":4,"h":2)", 4, 2, -1, 0},   // the first column lies outside
      {R"("x":1022,"y":511,"w":4)", 4, 1, 1022, 511},
  };
  for (const Case& c : cases) {
    JVal v = run_json(std::string(R"({"cmd":"vram_peek","id":1,)") + c.keys + "}");
    ASSERT_TRUE(v["ok"].b) << c.keys;
    EXPECT_EQ(v["w"].num, c.w) << c.keys;
    EXPECT_EQ(v["h"].num, c.h) << c.keys;
    const std::string& hex = v["hex"].str;
    // Each word is four hex digits, so 8 x 1 gives 32 characters. This has to be an ASSERT, as the
    // substr calls below rely on the length.
    ASSERT_EQ(hex.size(), size_t(c.w) * c.h * 4) << c.keys;
    for (int j = 0; j < c.h; ++j)
      for (int i = 0; i < c.w; ++i) {
        const int x = c.x + i, y = c.y + j;
        // The expected value applies the bounds before touching the array. For x = 1022 and w = 4,
        // columns 1022 and 1023 come from VRAM, while 1024 and 1025 must read 0.
        const unsigned want = x < 0 || y < 0 || x >= 1024 || y >= 512 ? 0 : s_vram[y * 1024 + x];
        // Words are packed row by row, so word (i, j) starts at (j * w + i) * 4. In the 4 x 2
        // case, i = 1 and j = 1 start at character 20 and stand for VRAM (0, 1).
        EXPECT_EQ(std::stoul(hex.substr(size_t(j * c.w + i) * 4, 4), nullptr, 16), want) << c.keys << " " << i << "," << j;
      }
  }
}

TEST(PictureCommands, GlPeekRefusesRectanglesOutsideVramAndAnInactiveRenderer) {
  machine_reset();
  // One message answers for both reasons. 1000 + 32 = 1032 passes the right edge at 1024, and 510
  // + 4 = 514 passes the bottom at 512.
  for (const char* keys : {R"("x":1000,"w":32)", R"("x":-1)", R"("y":510,"h":4)", R"("x":0)"}) {
    JVal v = run_json(std::string(R"({"cmd":"gl_fbo_peek","id":2,)") + keys + "}");
    EXPECT_FALSE(v["ok"].b) << keys;  // the last: no renderer in this machine
    EXPECT_EQ(v["error"].str, "GL pipeline inactive or rect out of range") << keys;
  }
}

// With nothing recorded after the reset, the replies must still carry their full set of keys:
// counts of zero and empty lists instead of errors.
TEST(PictureCommands, GpuStateAndRecordsAnswerInTheirShape) {
  machine_reset();
  JVal s = run_json(R"({"cmd":"gpu_state","id":3})");
  ASSERT_TRUE(s["ok"].b);
  EXPECT_EQ(s["depth"].num, 15);
  // Ten characters is the length of 0x followed by eight hex digits.
  EXPECT_EQ(s["gpustat"].str.size(), 10u);
  EXPECT_EQ(s["draw_area"].arr.size(), 4u);
  EXPECT_EQ(s["ws"]["aspect_cone"]["queue_highwater"].arr.size(), 3u);
  EXPECT_EQ(s["ws"]["backdrop"]["short_frames"].num, 0);
  JVal r = run_json(R"({"cmd":"gpu_ring_stats","id":4})");
  EXPECT_EQ(r["total"].num, 0);
  EXPECT_EQ(r["capacity"].num, 0);
  EXPECT_EQ(r["max_words"].num, 12);
  JVal f = run_json(R"({"cmd":"gpu_frame_dump","id":5,"frame":3})");
  EXPECT_EQ(f["count"].num, 0);
  EXPECT_TRUE(f["entries"].arr.empty());
  // A frame with no records is a valid request with an empty answer, as above; leaving the frame
  // key out is an error.
  EXPECT_EQ(run_json(R"({"cmd":"gpu_frame_dump","id":6})")["error"].str, "missing frame");
  EXPECT_TRUE(run_json(R"({"cmd":"gpu_opcodes","id":7})")["opcodes"].obj.empty());
  JVal d = run_json(R"({"cmd":"disp_ring","id":8,"count":500})");
  EXPECT_EQ(d["total"].num, 0);
  EXPECT_TRUE(d["entries"].arr.empty());
}

TEST(PictureCommands, DispRingListsTheNewestDispatchesOldestFirst) {
  machine_reset();
  const uint64_t total = 300;  // the tail holds the last 128
  // Writes the tail the way a ring fills: each dispatch overwrites the one 128 before it. After
  // 300 dispatches the newest, 299, is in slot 299 % 128 = 43, and 172 is the oldest still held.
  for (uint64_t seq = 0; seq < total; ++seq)
    g_disp_tail[seq % FNTRACE_DISP_TAIL_SIZE] = {1000 + seq, 0x80010000u + uint32_t(seq) * 4, 0x80020000u,
                                                 0x801FFF00u - uint32_t(seq)};
  g_disp_tail_seq = total;
  // The count is 64 when not given and is kept within 1 to 128, so 0 still lists one entry and 500
  // lists the whole tail.
  struct Case {
    const char* request;
    size_t listed;
  } cases[] = {{R"({"cmd":"disp_ring","id":1})", 64},
               {R"({"cmd":"disp_ring","id":1,"count":3})", 3},
               {R"({"cmd":"disp_ring","id":1,"count":500})", 128},
               {R"({"cmd":"disp_ring","id":1,"count":0})", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    JVal d = run_json(c.request);
    EXPECT_EQ(d["total"].num, double(total));
    ASSERT_EQ(d["entries"].arr.size(), c.listed);
    const JVal& last = d["entries"].arr.back();
    EXPECT_EQ(last["seq"].num, double(total - 1));
    EXPECT_EQ(last["cycle"].num, double(1000 + total - 1));
    // Dispatch 299 has the target 0x80010000 + 299 * 4, and 1196 is 0x4AC.
    EXPECT_EQ(last["target"].str, "0x800104AC");
    EXPECT_EQ(last["ra"].str, "0x80020000");
    // The first entry shows that the list ends at the newest and was cut at the old end: a count
    // of 3 starts at 300 - 3 = 297.
    EXPECT_EQ(d["entries"].arr.front()["seq"].num, double(total - c.listed));
  }
  // The count is shared by the whole program, and the test above expects a total of 0, so it is
  // put back.
  g_disp_tail_seq = 0;
}

TEST(PictureCommands, Gp1DumpWalksOldestOrNewestFirstWithinTheFrames) {
  machine_reset();
  // Record i gets frame 10 + i, so frames 10 to 14 are in slots 0 to 4 and a frame in a reply
  // tells which record it came from.
  for (uint32_t i = 0; i < 5; ++i) {
    Gp1TraceRecord& e = debug_rings().gp1[i];
    e = {};
    e.seq = i;
    e.val = 0x08000000u | i;
    e.frame = 10 + i;
  }
  // The sequence count and the write position have to agree with the five slots filled by hand,
  // since the dump finds its records from this state.
  debug_rings().gp1_seq = 5;
  debug_rings().gp1_head = 5;
  JVal all = run_json(R"({"cmd":"gp1_dump","id":9})");
  ASSERT_TRUE(all["ok"].b) << all["error"].str;
  EXPECT_EQ(all["available"].num, 5);
  ASSERT_EQ(all["entries"].arr.size(), 5u);
  EXPECT_EQ(all["entries"].arr[0]["seq"].num, 0);
  // The frame range is applied before the count. Walking from the newest, frame 14 is passed by
  // without using up one of the two, and 13 and 12 are listed; counting first would leave 13
  // alone.
  JVal some = run_json(R"({"cmd":"gp1_dump","id":10,"frame_lo":11,"frame_hi":13,"newest":1,"count":2})");
  ASSERT_EQ(some["entries"].arr.size(), 2u);
  EXPECT_EQ(some["entries"].arr[0]["frame"].num, 13);
  EXPECT_EQ(some["entries"].arr[1]["frame"].num, 12);
  EXPECT_EQ(some["emitted"].num, 2);
}

TEST(PictureCommands, DisplayRingAnswersOnlyForTheFrameItHolds) {
  machine_reset();
  const fs::path out = fs::path(plat_diag_dir()) / "diag_out";
  fs::remove_all(out);
  // Another test in the same process may have started the ring already, so the reply for a ring
  // that was not started can be checked only when this is still false.
  const bool started = debug_display_ring_started();
  if (!started) {
    EXPECT_EQ(run_json(R"({"cmd":"display_ring_get","id":1,"frame":6,"path":"a.png"})")["error"].str,
              "display ring not started");
  }
  vram_pattern(0x1234);
  // The area starts at VRAM (16, 8), away from the origin, so a reader that ignores the offset
  // gives wrong pixels. Its width of 704 is more than the picture may have.
  debug_display_ring_capture(6, display(16, 8, 704, 240));
  vram_pattern(0);  // the ring keeps frame 6 as it was
  JVal st = run_json(R"({"cmd":"display_ring_stats","id":2})");
  EXPECT_EQ(st["capacity"].num, 64);
  // A lower bound, since frames captured by other tests may still be held.
  EXPECT_GE(st["valid"].num, 1);
  EXPECT_EQ(st["newest_frame"].num, 6);

  // Frame 70 is the telling case: 70 % 64 = 6 leads to the slot that holds frame 6, and only the
  // comparison with the stored frame refuses it. Without that check an old picture would be handed
  // out under the wrong frame number.
  struct Case {
    const char* request;
    const char* error;
  } errors[] = {
      {R"({"cmd":"display_ring_get","id":3,"path":"a.png"})", "missing frame"},
      {R"({"cmd":"display_ring_get","id":3,"frame":6})", "missing path"},
      {R"({"cmd":"display_ring_get","id":3,"frame":70,"path":"a.png"})", "frame not in display ring"},
      {R"({"cmd":"display_ring_aux","id":3,"frame":5,"path":"a.raw"})", "frame not in display ring"},
  };
  for (const Case& c : errors) EXPECT_EQ(run_json(c.request)["error"].str, c.error) << c.request;
  // A path that climbs out of diag_out is refused even though the frame itself is held.
  EXPECT_FALSE(run_json(R"({"cmd":"display_ring_get","id":3,"frame":6,"path":"../a.png"})")["ok"].b);
  // None of the refused requests may leave a file behind, including those that named a valid path.
  EXPECT_FALSE(fs::exists(out / "a.png"));

  JVal g = run_json(R"({"cmd":"display_ring_get","id":4,"frame":6,"path":"f6.png"})");
  ASSERT_TRUE(g["ok"].b) << g["error"].str;
  EXPECT_EQ(g["width"].num, 640);  // 704 cut to 640
  EXPECT_EQ(g["height"].num, 240);
  EXPECT_EQ(fs::path(g["path"].str), out / "f6.png");
  EXPECT_EQ(slurp(out / "f6.png"), "PNG");
  // The sizes are asserted because the pixel checks below index the recorded buffer with a row
  // length of 640.
  ASSERT_EQ(s_encoded_w, 640u);
  ASSERT_EQ(s_encoded_h, 240u);
  // Pixel (x, y) of the picture is VRAM (16 + x, 8 + y) of frame 6.
  for (auto [x, y] : {std::pair{0, 0}, std::pair{639, 0}, std::pair{5, 239}}) {
    // VRAM holds the salt 0 pattern since the capture, so the picture of frame 6 is rebuilt here
    // to compare against.
    vram_pattern(0x1234);
    const uint16_t p = s_vram[(8 + y) * 1024 + 16 + x];
    // Three bytes per pixel, rows of 640: pixel (5, 239) starts at (239 * 640 + 5) * 3 = 458895.
    // The row length is that of the cut picture, not the display's 704.
    const uint8_t* rgb = &s_encoded_rgb[(size_t(y) * 640 + x) * 3];
    // Red is the low five bits of the word and blue is bits 10 to 14. Dropping the low three bits
    // of each byte leaves the five original ones, however they were widened to eight. Pixel (0, 0)
    // is 0x12EC, which gives red 12 and blue 4.
    EXPECT_EQ(rgb[0] >> 3, p & 31) << x << "," << y;
    EXPECT_EQ(rgb[2] >> 3, (p >> 10) & 31) << x << "," << y;
  }

  JVal a = run_json(R"({"cmd":"display_ring_aux","id":5,"frame":6,"path":"f6.raw"})");
  ASSERT_TRUE(a["ok"].b) << a["error"].str;
  EXPECT_EQ(a["vram_words"].num, 524288);
  const std::string raw = slurp(out / "f6.raw");
  // 524288 words of two bytes each. The size is asserted first, so that the memcmp below cannot
  // run past the end of either buffer.
  ASSERT_EQ(raw.size(), 1048576u);
  vram_pattern(0x1234);
  EXPECT_EQ(std::memcmp(raw.data(), s_vram, raw.size()), 0);
  fs::remove_all(out);
}

// ---- video settings and the window, against host services of the test's own ----

namespace {

// What the host would report and what it was asked to do. current is the answer to a query,
// applied is the last request, and restart is the result an apply returns. Assigning {} clears the
// records and brings the window back.
struct FakeVideo {
  PsxHostVideoSettings current{};
  PsxHostVideoSettings applied{};
  int applies = 0, restart = 0;
  int window = 1;  // a window exists
  std::vector<std::pair<unsigned, unsigned>> resizes;
  std::vector<std::tuple<unsigned, unsigned, int>> aspects;
} s_video;

}  // namespace

void psx_video_current(PsxHostVideoSettings* out) { *out = s_video.current; }
// Records the request without changing current, so each video_set case starts from the same
// settings, whatever the case before it applied.
int psx_video_apply_live(const PsxHostVideoSettings* v) {
  ++s_video.applies;
  s_video.applied = *v;
  return s_video.restart;
}
// Reports the values last applied. live and pending are opposites here, both taken from restart,
// so one switch moves the host from an immediate change to one that waits for a restart.
void psx_video_resolution_applied(int* ir, int* ss, int* live, int* pending) {
  *ir = s_video.applied.internal_resolution;
  *ss = s_video.applied.supersampling;
  *live = !s_video.restart;
  *pending = s_video.restart;
}
// Without a window the call fails and leaves no record, so the list of resizes holds accepted
// requests alone.
int psx_debug_window_size(unsigned w, unsigned h) {
  if (!s_video.window) return 0;
  s_video.resizes.emplace_back(w, h);
  return 1;
}
int psx_debug_display_aspect(unsigned num, unsigned den, int adaptive) {
  s_video.aspects.emplace_back(num, den, adaptive);
  return 1;
}

TEST(VideoCommands, VideoSetChecksEachKeyAndAppliesOnlyWhatWasGiven) {
  machine_reset();
  s_video = {};
  s_video.current.internal_resolution = 1080;
  s_video.current.supersampling = 1000;
  // The bounds are tried from just outside: 999 and 4001 for the supersample, 0 and 8641 for the
  // lines. The case with 480 and 50 shows that one bad key refuses the whole request, the valid
  // key included.
  struct Case {
    const char* keys;
    const char* error;  // null: accepted
    int ir, ss;         // what was applied
  } cases[] = {
      {"", "video_set needs internal_resolution and/or supersample", 0, 0},
      {R"(,"supersample":999)", "invalid supersample (1000..4000 thousandths)", 0, 0},
      {R"(,"supersample":4001)", "invalid supersample (1000..4000 thousandths)", 0, 0},
      {R"(,"internal_resolution":0)", "invalid internal_resolution (1 native, -1 match display, 2..8640 lines)", 0, 0},
      {R"(,"internal_resolution":8641)", "invalid internal_resolution (1 native, -1 match display, 2..8640 lines)", 0, 0},
      {R"(,"internal_resolution":480,"supersample":50)", "invalid supersample (1000..4000 thousandths)", 0, 0},
      {R"(,"internal_resolution":-1)", nullptr, -1, 1000},
      {R"(,"supersample":2000)", nullptr, 1080, 2000},
      {R"(,"internal_resolution":480,"supersample":1500)", nullptr, 480, 1500},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that a refused request can be seen to make no apply call at all.
    s_video.applies = 0;
    JVal v = run_json(std::string(R"({"cmd":"video_set","id":1)") + c.keys + "}");
    if (c.error) {
      EXPECT_EQ(v["error"].str, c.error) << c.keys;
      EXPECT_EQ(s_video.applies, 0) << c.keys;
      continue;
    }
    ASSERT_TRUE(v["ok"].b) << c.keys << v["error"].str;
    // A key that was not given is filled from the current settings: supersample 2000 alone is
    // applied together with 1080 lines, and -1 lines alone together with 1000.
    EXPECT_EQ(s_video.applied.internal_resolution, c.ir) << c.keys;
    EXPECT_EQ(s_video.applied.supersampling, c.ss) << c.keys;
    EXPECT_EQ(v["internal_resolution"].num, c.ir) << c.keys;
    EXPECT_EQ(v["applied_supersample"].num, c.ss) << c.keys;
    EXPECT_EQ(v["restart"].num, 0);
  }
  // From here the host says that the change needs a restart. The request is still accepted, and
  // the reply has to say that the change is pending instead of live.
  s_video.restart = 1;
  JVal later = run_json(R"({"cmd":"video_set","id":2,"internal_resolution":2160})");
  EXPECT_EQ(later["restart"].num, 1);
  EXPECT_EQ(later["restart_pending"].num, 1);
  EXPECT_EQ(later["live_capable"].num, 0);
}

TEST(VideoCommands, WindowAndAspectRequestsAreCheckedBeforeTheHostSeesThem) {
  machine_reset();
  s_video = {};
  // One below the lower limit, a missing height, and one above the upper limit. All three must be
  // stopped before the host call, so no resize is recorded.
  for (const char* keys : {R"("w":63,"h":600)", R"("w":800)", R"("w":16385,"h":600)"})
    EXPECT_EQ(run_json(std::string(R"({"cmd":"window_size","id":1,)") + keys + "}")["error"].str,
              "need a window and 64<=w,h<=16384")
        << keys;
  EXPECT_TRUE(s_video.resizes.empty());
  JVal ok = run_json(R"({"cmd":"window_size","id":2,"w":800,"h":600})");
  EXPECT_EQ(ok["w"].num, 800);
  ASSERT_EQ(s_video.resizes.size(), 1u);
  // The same valid size now fails because the host has no window, which is the other half of the
  // shared error text.
  s_video.window = 0;
  EXPECT_FALSE(run_json(R"({"cmd":"window_size","id":3,"w":800,"h":600})")["ok"].b);

  // 5:4 is 1.25 and so narrower than 4:3, 100 is past the largest term, 16 comes without its den,
  // and 0:0 is refused here because adaptive is not given.
  for (const char* keys : {R"("num":5,"den":4)", R"("num":100,"den":9)", R"("num":16)", R"("num":0,"den":0)"})
    EXPECT_EQ(run_json(std::string(R"({"cmd":"display_aspect","id":4,)") + keys + "}")["error"].str,
              "invalid display aspect (4:3 or wider, terms 1..99)")
        << keys;
  EXPECT_TRUE(s_video.aspects.empty());
  JVal wide = run_json(R"({"cmd":"display_aspect","id":5,"num":16,"den":9})");
  EXPECT_TRUE(wide["ok"].b);
  EXPECT_EQ(wide["adaptive"].num, 0);
  // With adaptive set, 0:0 is accepted and passed on unchanged as (0, 0, 1).
  JVal follow = run_json(R"({"cmd":"display_aspect","id":6,"num":0,"den":0,"adaptive":1})");
  EXPECT_TRUE(follow["ok"].b);
  ASSERT_EQ(s_video.aspects.size(), 2u);
  EXPECT_EQ(s_video.aspects[1], std::make_tuple(0u, 0u, 1));
}

TEST(VideoCommands, VideoInfoWithoutAGlScaleRecordReportsNone) {
  machine_reset();
  JVal v = run_json(R"({"cmd":"video_info","id":7})");
  ASSERT_TRUE(v["ok"].b);
  // The backend comes from the renderer in use (the render tests' fake here).
  EXPECT_FALSE(v["backend"].str.empty());
  // Without a record the allocated scale reads 0, while the effective scale falls back to 1.
  EXPECT_EQ(v["gl"].num, 0);
  EXPECT_EQ(v["alloc_scale"].num, 0);
  EXPECT_EQ(v["effective_scale"].num, 1);
}

// ---- the GPU timeline and the thumbnails ----------------------------------------

TEST(PresentRingCommands, TimelineListsTheFramesAskedForOldestFirst) {
  machine_reset();
  // The timeline is never cleared: this test's events sit at frames of its own.
  const uint32_t base = 7000000;
  const uint64_t before = gpu_timeline_total();
  // Two events for each of twelve frames, 24 in all. The frame listed for an event is taken from
  // s_frame_count, so it has to be set before each pair.
  for (uint32_t f = 0; f < 12; ++f) {
    s_frame_count = base + f;
    gpu_timeline_note(GPU_TL_VBLANK, f, 0);
    gpu_timeline_note(GPU_TL_PRESENT, f, 1);
  }
  // The first case still ends at base + 11 after this, so the newest frame comes from the recorded
  // events and not from the current counter.
  s_frame_count = 0;
  // The range covers eight frames when from is left out. With to at base + 5 it would begin at
  // base - 2, but this test has no events before base, so 0 to 5 are listed. A range of one frame
  // is valid.
  struct Case {
    std::string keys;
    int lo, hi;           // frames listed (relative to base)
    const char* error;
  } cases[] = {
      {"", 4, 11, nullptr},  // to the newest, from to - 7
      {",\"to\":" + std::to_string(base + 5), 0, 5, nullptr},
      {",\"from\":" + std::to_string(base + 10) + ",\"to\":" + std::to_string(base + 5), 0, 0, "to < from"},
      {",\"from\":" + std::to_string(base + 3) + ",\"to\":" + std::to_string(base + 3), 3, 3, nullptr},
  };
  for (const Case& c : cases) {
    JVal v = run_json(R"({"cmd":"gpu_timeline","id":1)" + c.keys + "}");
    if (c.error) {
      EXPECT_EQ(v["error"].str, c.error) << c.keys;
      continue;
    }
    ASSERT_TRUE(v["ok"].b) << c.keys;
    EXPECT_EQ(v["total"].num, double(before + 24));
    EXPECT_EQ(v["frames"].arr[1].num, base + 11);
    EXPECT_FALSE(v["truncated"].b);
    const auto& ev = v["events"].arr;
    ASSERT_EQ(ev.size(), size_t(c.hi - c.lo + 1) * 2) << c.keys;
    for (size_t i = 0; i < ev.size(); ++i) {
      // Events come in pairs, so i / 2 is the frame's place in the list: with lo = 4, event 3
      // belongs to base + 5 and is its present.
      EXPECT_EQ(ev[i].arr[2].num, base + c.lo + i / 2) << c.keys;
      EXPECT_EQ(ev[i].arr[3].str, i % 2 ? "present" : "vblank") << c.keys;
      if (i) {
        // The first column is the event's sequence number and must rise strictly, also between the
        // two events of one frame.
        EXPECT_LT(ev[i - 1].arr[0].num, ev[i].arr[0].num);
      }
    }
  }
  // A negative from counts from frame 0: everything up to `to`.
  JVal all = run_json(R"({"cmd":"gpu_timeline","id":2,"from":-3,"to":)" + std::to_string(base + 1) + "}");
  ASSERT_TRUE(all["ok"].b);
  EXPECT_EQ(all["events"].arr.back().arr[2].num, base + 1);
}

TEST(PresentRingCommands, ThumbnailsAreFoundByFrameOrSequenceAndWrittenAsPng) {
  machine_reset();
  // A diagnostics folder of this test's own: the other cases of this program
  // run beside it under CTest and write into theirs, and this one clears it.
  const fs::path own = fs::temp_directory_path() / ("thumb_files_" + std::to_string(::getpid()));
  fs::remove_all(own);
  ASSERT_EQ(plat_diag_dir_set(own.c_str(), nullptr, 0), 0);
  const fs::path out = fs::path(plat_diag_dir()) / "diag_out";
  // A path with no key to look up, a key with no path, and -1 for both keys, which counts as not
  // given.
  for (const char* keys : {R"("path":"t.png")", R"("frame":5)", R"("sequence":-1,"frame":-1,"path":"t.png")"})
    EXPECT_EQ(run_json(std::string(R"({"cmd":"present_image_ring_get","id":1,)") + keys + "}")["error"].str,
              "need frame or sequence and path")
        << keys;
  EXPECT_EQ(run_json(R"({"cmd":"present_image_ring_get","id":2,"frame":123456,"path":"t.png"})")["error"].str,
            "image not in presented-image ring");
  // The checks above need no stored image, so they run even where the ring takes none; what
  // follows depends on a successful push.
  if (!present_image_ring_accepting()) GTEST_SKIP() << "the ring is off in this environment";
  std::vector<uint32_t> argb(320 * 240, 0xFF204060u);
  // The source is twice the size of the thumbnail in each direction: 320 x 240 becomes 160 x 120.
  present_image_ring_push_argb(8123, argb.data(), 320, 240, 320);
  JVal st = run_json(R"({"cmd":"present_image_ring_stats","id":3})");
  EXPECT_EQ(st["capacity"].num, 600);
  EXPECT_EQ(st["height"].num, 120);
  EXPECT_GE(st["count"].num, 1);
  uint32_t lo = 0, hi = 0;
  present_image_ring_sequence_span(&lo, &hi);
  // Both keys: the sequence wins, and the frame is the entry's.
  JVal g = run_json(R"({"cmd":"present_image_ring_get","id":4,"frame":1,"sequence":)" + std::to_string(hi) +
                    R"(,"path":"thumb.png"})");
  ASSERT_TRUE(g["ok"].b) << g["error"].str;
  // Frame 1 was asked for beside the sequence, so 8123 shows that the image was found by sequence
  // and that the reply reads the frame from the entry.
  EXPECT_EQ(g["frame"].num, 8123);
  EXPECT_EQ(g["height"].num, 120);
  EXPECT_EQ(g["width"].num, 160);
  EXPECT_EQ(s_encoded_w, 160u);
  EXPECT_EQ(slurp(out / "thumb.png"), "PNG");
  JVal byframe = run_json(R"({"cmd":"present_image_ring_get","id":5,"frame":8123,"path":"thumb2.png"})");
  // A lookup by frame reports -1 here, the value that means no sequence was asked for.
  EXPECT_EQ(byframe["sequence"].num, -1);
  fs::remove_all(own);
}

namespace {
// The OpenGL renderer's two rings as the test fills them: record n is
// held while it is among the newest `held`.
struct FakeGlRings {
  std::vector<GlPresRecord> pres;
  // Copied out as raw bytes, so order and widths matter: 4 + 1 + 1 + 4 * 2 + 2 = 16 with no
  // padding. A change to the renderer's record has to be made here as well.
  struct Coh {
    uint32_t frame;
    uint8_t kind, zero0;
    int16_t x0, y0, x1, y1;
    uint16_t zero1;
  };
  std::vector<Coh> coh;
  uint64_t held = 4096;
} s_gl;
}  // namespace

uint64_t gl_renderer_pres_total() { return s_gl.pres.size(); }
int gl_renderer_pres_get(uint64_t n, GlPresRecord* out) {
  // The first test keeps the unsigned subtraction from wrapping. With ten records and held = 6,
  // record 3 is refused because 10 - 3 = 7, and record 4 is the oldest given out.
  if (n >= s_gl.pres.size() || s_gl.pres.size() - n > s_gl.held) return 0;
  *out = s_gl.pres[n];
  return 1;
}
uint32_t gl_renderer_pres_now_ms() { return 777; }
uint64_t gl_renderer_coh_total() { return s_gl.coh.size(); }
// The caller's buffer must have room for 16 bytes, the size of one record.
int gl_renderer_coh_get(uint64_t n, void* out) {
  if (n >= s_gl.coh.size() || s_gl.coh.size() - n > 65536) return 0;
  std::memcpy(out, &s_gl.coh[n], 16);
  return 1;
}

TEST(PresentRingCommands, HostPresentRingListsTheNewestOldestFirst) {
  machine_reset();
  // The ring is never cleared: the test's records come after any before.
  const uint64_t before = present_ring_total();
  // More records than the 4096 a single request can list, so that limit can be reached whatever
  // was in the ring before.
  for (uint32_t i = 0; i < 5000; ++i) {
    PresentRingRecord r{};
    r.frame = 100000 + i;
    r.path = uint8_t(i % 5);  // 4 has no name
    r.size[0] = 320, r.size[1] = 240, r.size[2] = 428;
    r.reserved = 9;  // never kept
    r.since_tag = -int32_t(i);
    r.nw_extra = 108, r.gte_verts = 65535, r.ovh_prims = 7, r.backdrop_veto = 1, r.game_mode = 1;
    present_ring_append(r);
  }
  const double total = double(before + 5000);
  // Without n the list has 300 records; n is kept within 1 to 4096.
  struct Case {
    const char* keys;
    size_t listed;
  } cases[] = {{"", 300}, {",\"n\":0", 1}, {",\"n\":1", 1}, {",\"n\":10000", 4096}};
  for (const Case& c : cases) {
    JVal v = run_json(std::string(R"({"cmd":"present_ring","id":1)") + c.keys + "}");
    ASSERT_TRUE(v["ok"].b) << c.keys;
    EXPECT_EQ(v["total"].num, total);
    const auto& ev = v["events"].arr;
    ASSERT_EQ(ev.size(), c.listed) << c.keys;
    EXPECT_EQ(ev.back().arr[0].num, total - 1) << "the newest last";
    EXPECT_EQ(ev.front().arr[0].num, total - double(c.listed)) << c.keys;
  }
  JVal v = run_json(R"({"cmd":"present_ring","id":2,"n":5})");
  const auto& ev = v["events"].arr;
  // Record 4999: path 4; 4998: path 3 ("canonical"). Sizes come presented
  // width first, then the display's width and height.
  EXPECT_EQ(ev[4].arr[2].str, "?");
  EXPECT_EQ(ev[3].arr[2].str, "canonical");
  EXPECT_EQ(ev[2].arr[2].str, "wide");
  const std::vector<double> want = {104999, 0, 428, 320, 240, 1, 0, 0, -4999, 108, 65535, 7, 1};
  ASSERT_EQ(ev[4].arr.size(), want.size() + 1);
  // Index 1 is skipped because that column is the path's name, checked above as text. The offset
  // of one passes over the sequence number in column 0.
  for (size_t i = 0; i < want.size(); ++i)
    if (i != 1) EXPECT_EQ(ev[4].arr[i + 1].num, want[i]) << "column " << i + 1;
}

TEST(PresentRingCommands, GlPresentAndCoherenceRingsListWhatTheRendererHolds) {
  machine_reset();
  s_gl = {};
  JVal empty = run_json(R"({"cmd":"gl_present_ring","id":1})");
  ASSERT_TRUE(empty["ok"].b);
  EXPECT_EQ(empty["total"].num, 0);
  // The type is checked too, so that an empty ring is still answered with a list.
  EXPECT_EQ(empty["events"].type, JVal::ARR);
  for (uint32_t i = 0; i < 10; ++i) {
    GlPresRecord r{};
    r.frame = 50 + i;
    r.ms = 1000 + i;
    r.path = uint8_t(i % 7);
    r.src_x = -2, r.src_y = 16, r.src_w = 320, r.src_h = 240;
    r.view_x = 80, r.view_y = 0, r.view_w = 640, r.view_h = 480;
    r.window_rgb[0] = 1, r.window_rgb[1] = 2, r.window_rgb[2] = 3;
    r.gl_error = 0x502;
    r.hr_rgb[2] = 200, r.hr_valid = 1;
    s_gl.pres.push_back(r);
  }
  // Record i has path i % 7, so the six left, 4 to 9, give the names for 4, 5, 6, 0, 1 and 2.
  s_gl.held = 6;  // the four oldest were written over
  JVal v = run_json(R"({"cmd":"gl_present_ring","id":2,"n":100})");
  ASSERT_TRUE(v["ok"].b);
  EXPECT_EQ(v["now_ms"].num, 777);
  const auto& ev = v["events"].arr;
  ASSERT_EQ(ev.size(), 6u) << "refused numbers are passed by";
  EXPECT_EQ(ev[0].arr[0].num, 4);
  EXPECT_EQ(ev[0].arr[2].str, "interp");
  EXPECT_EQ(ev[1].arr[2].str, "stereo");
  EXPECT_EQ(ev[2].arr[2].str, "?");
  EXPECT_EQ(ev[3].arr[2].str, "vram");
  EXPECT_EQ(ev[0].arr[3].num, 1004);
  EXPECT_EQ(ev[0].arr[4].arr[0].num, -2);
  EXPECT_EQ(ev[0].arr[5].arr[2].num, 640);
  EXPECT_EQ(ev[0].arr[6].arr[2].num, 3);
  EXPECT_EQ(ev[0].arr[7].num, 0x502);
  // The last column holds the three colour values and then the valid flag as a fourth.
  EXPECT_EQ(ev[0].arr[8].arr[2].num, 200);
  EXPECT_EQ(ev[0].arr[8].arr[3].num, 1);

  for (uint32_t i = 0; i < 20; ++i)
    s_gl.coh.push_back({10 + i / 4, uint8_t(i % 13), 0, int16_t(i), 2, 1023, 511, 0});
  // The count is applied before frame_min, the reverse of gp1_dump. With n = 8 the records 12 to
  // 19 are taken first, and then those before frame 14 are dropped, which leaves 16 to 19.
  struct Case {
    const char* keys;
    std::vector<double> seqs;
  } cases[] = {
      {R"(,"n":3)", {17, 18, 19}},
      {R"(,"n":0)", {19}},
      {R"(,"n":8,"frame_min":14)", {16, 17, 18, 19}},  // frame 14 from record 16, of the last eight
      {R"(,"n":20,"frame_min":100)", {}},
  };
  for (const Case& c : cases) {
    JVal r = run_json(std::string(R"({"cmd":"gl_coh_ring","id":3)") + c.keys + "}");
    ASSERT_TRUE(r["ok"].b) << c.keys;
    EXPECT_EQ(r["total"].num, 20) << c.keys;
    ASSERT_EQ(r["events"].arr.size(), c.seqs.size()) << c.keys;
    for (size_t i = 0; i < c.seqs.size(); ++i) EXPECT_EQ(r["events"].arr[i].arr[0].num, c.seqs[i]) << c.keys;
  }
  JVal names = run_json(R"({"cmd":"gl_coh_ring","id":4,"n":13})");
  const auto& ce = names["events"].arr;  // records 7..19: kinds 7..12, 0..6
  // Entry k is record 7 + k, and its kind is the record number modulo 13. Kinds 12 and 0, at
  // entries 5 and 6, have no name and read as a question mark.
  EXPECT_EQ(ce[0].arr[2].str, "ensure");
  EXPECT_EQ(ce[4].arr[2].str, "diff");
  EXPECT_EQ(ce[5].arr[2].str, "?");
  EXPECT_EQ(ce[6].arr[2].str, "?");
  EXPECT_EQ(ce[7].arr[2].str, "flush");
  EXPECT_EQ(ce[0].arr[3].num, 7);
  EXPECT_EQ(ce[0].arr[5].num, 1023);
  // Empties both rings, so that other tests do not find these records.
  s_gl = {};
}

TEST(PresentRingCommands, FramePerfWithoutSamplesAndEmptyBatchSites) {
  machine_reset();
  EXPECT_EQ(run_json(R"({"cmd":"frame_perf","id":1})")["error"].str,
            "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
  JVal b = run_json(R"({"cmd":"batch_sites","id":2})");
  ASSERT_TRUE(b["ok"].b);
  EXPECT_TRUE(b["tex"].arr.empty());
  EXPECT_TRUE(b["flat"].arr.empty());
  // Emptiness alone would not show that the key was written as a list.
  EXPECT_EQ(b["flat"].type, JVal::ARR);
}
