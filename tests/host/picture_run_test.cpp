// The GPU picture commands in the running program on the demo disc, over
// the socket as a tool meets them: the display ring's picture of a frame is
// that frame's VRAM through the colour table, its raw file is the whole
// VRAM, and the video commands answer for the software renderer without a
// window; screenshots over the socket match VRAM and the buffer window's
// file, read byte by byte, holds VRAM's rows.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <zlib.h>

#include "platform/plat_net.h"
#include "platform/plat_time.h"
#include "tests/diag/mini_json.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

// The buffer window's file as its encoder writes it, read byte by byte: the
// signature, every chunk with its CRC-32, an IHDR of 8-bit RGB, IEND last,
// and the IDATs' zlib stream of stored deflate blocks (each LEN with its
// complement) whose Adler-32 trailer is that of the rows it holds. zlib's
// own CRC-32, Adler-32 and inflate are the references. Answers the rows,
// each with its filter byte, or an error saying what is wrong.
struct StoredPng {
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> rows;
  std::string err;
};

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

StoredPng read_stored_png(const std::string& file) {
  StoredPng out;
  auto fail = [&](const std::string& why) {
    out.err = why;
    return out;
  };
  const uint8_t* b = reinterpret_cast<const uint8_t*>(file.data());
  const size_t n = file.size();
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n < 8 || std::memcmp(b, sig, 8) != 0) return fail("no PNG signature");
  std::vector<uint8_t> z;
  bool ihdr = false;
  for (size_t at = 8;;) {
    if (n - at < 12) return fail("chunk past the end at " + std::to_string(at));
    const uint32_t len = be32(b + at);
    const std::string type(reinterpret_cast<const char*>(b) + at + 4, 4);
    if (len > n - at - 12) return fail(type + " longer than the file");
    if (uint32_t(crc32(crc32(0, nullptr, 0), b + at + 4, len + 4)) != be32(b + at + 8 + len))
      return fail("CRC of " + type + " at " + std::to_string(at));
    const uint8_t* d = b + at + 8;
    if (type == "IHDR") {
      if (len != 13 || d[8] != 8 || d[9] != 2 || d[10] || d[11] || d[12]) return fail("IHDR not plain 8-bit RGB");
      out.w = be32(d), out.h = be32(d + 4), ihdr = true;
    } else if (type == "IDAT") {
      z.insert(z.end(), d, d + len);
    } else if (type == "IEND") {
      if (at + 12 != n) return fail("bytes after IEND");
      break;
    }
    at += 12 + size_t(len);
  }
  if (!ihdr) return fail("no IHDR");
  if (z.size() < 6 || (z[0] & 15) != 8 || (z[0] * 256 + z[1]) % 31 != 0 || (z[1] & 0x20))
    return fail("bad zlib header");
  size_t pos = 2;
  for (bool last = false; !last;) {
    if (z.size() - pos < 5 + 4) return fail("deflate block past the stream's end");
    last = z[pos] & 1;
    if ((z[pos] >> 1 & 3) != 0) return fail("deflate block not stored");
    const unsigned len = z[pos + 1] | unsigned(z[pos + 2]) << 8, nlen = z[pos + 3] | unsigned(z[pos + 4]) << 8;
    if ((len ^ 0xFFFFu) != nlen) return fail("stored block LEN without its complement");
    if (z.size() - pos - 5 < len + 4u) return fail("stored block past the stream's end");
    out.rows.insert(out.rows.end(), z.begin() + long(pos) + 5, z.begin() + long(pos) + 5 + len);
    pos += 5 + len;
  }
  if (z.size() - pos != 4) return fail("bytes after the Adler-32");
  if (be32(&z[pos]) != uint32_t(adler32(adler32(0, nullptr, 0), out.rows.data(), uInt(out.rows.size()))))
    return fail("Adler-32 is not that of the rows");
  std::vector<uint8_t> inflated(out.rows.size() + 1);
  uLongf got = inflated.size();
  if (uncompress(inflated.data(), &got, z.data(), uLong(z.size())) != Z_OK || got != out.rows.size() ||
      !std::equal(out.rows.begin(), out.rows.end(), inflated.begin()))
    return fail("zlib inflates the stream to other bytes");
  if (out.rows.size() != size_t(out.h) * (1 + 3 * size_t(out.w))) return fail("rows not h x (1 + 3w) bytes");
  return out;
}

struct Client {
  int port;
  std::string token;
  int next_id = 1;
  JVal ask(const std::string& cmd, const std::string& keys = "") {
    const std::string line = "{\"cmd\":\"" + cmd + "\",\"id\":" + std::to_string(next_id++) + ",\"token\":\"" +
                             token + "\"" + (keys.empty() ? "" : "," + keys) + "}\n";
    const std::string reply = host_debug_request(port, line);
    JVal v;
    std::string err;
    EXPECT_TRUE(json_parse(reply, &v, &err)) << cmd << ": " << reply;
    return v;
  }
};

TEST(PictureRun, TheDisplayRingHoldsWhatTheDemoShowed) {
  const fs::path dir = host_test_scratch("picture_run");
  const int port = plat_tcp_free_loopback_port();
  auto run = host_start_program({"--demo", "--headless", "--debug-port", std::to_string(port), "--memcard-dir",
                                 (dir / "cards").string()},
                                dir, {"XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
                                      "KELVANE_EXIT_AFTER_FRAMES=1000000"});
  Client c{port, host_debug_token(dir / "runtime" / "kelvane" / ("debug-" + std::to_string(port) + ".token"), 120000)};
  ASSERT_EQ(c.token.size(), 32u) << host_wait_program(run, SIGTERM).output;
  // Until the demo shows a picture the ring has nothing.
  JVal stats;
  for (int i = 0; i < 200; ++i) {
    stats = c.ask("display_ring_stats");
    if (stats["valid"].num >= 8) break;
    plat_sleep_ns(50000000);
  }
  ASSERT_GE(stats["valid"].num, 8) << "no pictures captured";
  EXPECT_EQ(stats["capacity"].num, 64);
  const int frame = int(stats["newest_frame"].num);
  const std::string fkey = "\"frame\":" + std::to_string(frame);

  JVal aux = c.ask("display_ring_aux", fkey + ",\"path\":\"frame.raw\"");
  ASSERT_TRUE(aux["ok"].b) << aux["error"].str;
  const std::string raw = host_read_file(aux["path"].str);
  ASSERT_EQ(raw.size(), 1048576u);
  JVal got = c.ask("display_ring_get", fkey + ",\"path\":\"frame.png\"");
  ASSERT_TRUE(got["ok"].b) << got["error"].str;
  const HostPicture png = host_load_png(got["path"].str);
  ASSERT_EQ(png.w, int(got["width"].num));
  ASSERT_EQ(png.h, int(got["height"].num));
  JVal gpu = c.ask("gpu_state");
  ASSERT_TRUE(gpu["ok"].b);
  EXPECT_EQ(png.w, std::min(640, int(gpu["width"].num)));
  EXPECT_EQ(gpu["depth24"].num, 0);
  // The picture is the frame's VRAM from the display start, each 15-bit
  // pixel expanded as the colour table does by default.
  const int dx = int(gpu["display_x"].num), dy = int(gpu["display_y"].num);
  size_t differing = 0;
  for (int y = 0; y < png.h; ++y)
    for (int x = 0; x < png.w; ++x) {
      uint16_t p;
      std::memcpy(&p, raw.data() + (size_t((dy + y) & 511) * 1024 + size_t((dx + x) & 1023)) * 2, 2);
      const uint8_t* rgb = png.at(x, y);
      differing += rgb[0] != ((p & 31) << 3) || rgb[1] != (((p >> 5) & 31) << 3) || rgb[2] != (((p >> 10) & 31) << 3);
    }
  EXPECT_EQ(differing, 0u);
  JVal peek = c.ask("vram_peek", "\"x\":" + std::to_string(dx) + ",\"y\":" + std::to_string(dy) + ",\"w\":16");
  EXPECT_EQ(peek["hex"].str.size(), 64u);
  EXPECT_EQ(c.ask("display_ring_get", "\"frame\":" + std::to_string(frame + 64) + ",\"path\":\"x.png\"")["error"].str,
            "frame not in display ring");

  // With both rings held still, each held frame's thumbnail is the box
  // average of that frame's picture in the display ring: the thumbnail made
  // after a frame's capture keeps only the rows the capture found unchanged.
  ASSERT_EQ(c.ask("capture_mark", "\"op\":\"mark\"")["frozen"].num, 1);
  JVal held = c.ask("display_ring_stats");
  int compared = 0;
  for (int f = int(held["oldest_frame"].num); f <= int(held["newest_frame"].num); ++f) {
    const std::string key = "\"frame\":" + std::to_string(f);
    JVal th = c.ask("present_image_ring_get", key + ",\"path\":\"held_thumb.png\"");
    JVal vr = c.ask("display_ring_get", key + ",\"path\":\"held.png\"");
    if (!th["ok"].b || !vr["ok"].b) continue;
    const HostPicture tp = host_load_png(th["path"].str), fp = host_load_png(vr["path"].str);
    if (tp.w != 160 || fp.w != 320 || fp.h != 240) continue;
    // The frame's display area, each channel back to its 5 bits.
    auto px = [&](int x, int y) {
      const uint8_t* c = fp.at(x, y);
      return unsigned(c[0] >> 3) | unsigned(c[1] >> 3) << 5 | unsigned(c[2] >> 3) << 10;
    };
    size_t off = 0;
    for (int y = 0; y < tp.h; ++y)
      for (int x = 0; x < tp.w; ++x) {
        unsigned r = 0, g = 0, b = 0;
        for (unsigned p : {px(2 * x, 2 * y), px(2 * x + 1, 2 * y), px(2 * x, 2 * y + 1), px(2 * x + 1, 2 * y + 1)})
          r += p & 31, g += (p >> 5) & 31, b += (p >> 10) & 31;
        const uint8_t* rgb = tp.at(x, y);
        off += rgb[0] != (r >> 2) << 3 || rgb[1] != (g >> 1) << 2 || rgb[2] != (b >> 2) << 3;
      }
    EXPECT_EQ(off, 0u) << "frame " << f << "'s thumbnail differs from its VRAM in " << off << " pixels";
    ++compared;
  }
  EXPECT_GT(compared, 0) << "no frame held in both rings";
  ASSERT_EQ(c.ask("capture_mark", "\"op\":\"release\"")["frozen"].num, 0);

  // Every presented picture left its thumbnail, and the timeline its events.
  JVal thumbs = c.ask("present_image_ring_stats");
  EXPECT_GT(thumbs["count"].num, 0);
  EXPECT_GT(thumbs["newest_sequence"].num, thumbs["oldest_sequence"].num);
  JVal t = c.ask("present_image_ring_get", "\"sequence\":" + std::to_string(int(thumbs["newest_sequence"].num)) +
                                               ",\"path\":\"thumb.png\"");
  ASSERT_TRUE(t["ok"].b) << t["error"].str;
  const HostPicture thumb = host_load_png(t["path"].str);
  EXPECT_EQ(thumb.h, 120);
  EXPECT_EQ(thumb.w, int(t["width"].num));
  // One host present record a frame, the demo's picture shown plain 4:3.
  JVal pr = c.ask("present_ring", "\"n\":5");
  ASSERT_TRUE(pr["ok"].b) << pr["error"].str;
  EXPECT_GE(pr["total"].num, 8);
  ASSERT_EQ(pr["events"].arr.size(), 5u);
  const JVal& last = pr["events"].arr.back();
  EXPECT_EQ(last.arr[0].num, pr["total"].num - 1);
  EXPECT_EQ(last.arr[2].str, "native43");
  EXPECT_EQ(last.arr[3].num, last.arr[4].num) << "presented at the display's own width";
  EXPECT_GT(last.arr[5].num, 0);
  JVal tl = c.ask("gpu_timeline");
  ASSERT_TRUE(tl["ok"].b);
  EXPECT_FALSE(tl["events"].arr.empty());
  for (size_t i = 1; i < tl["events"].arr.size(); ++i)
    EXPECT_LE(tl["events"].arr[i - 1].arr[2].num, tl["events"].arr[i].arr[2].num) << "frame order";

  // A screenshot is the display area through the colour table: the same
  // pixels vram_peek reads there (the demo moves on, so a pair taken while
  // the picture changed is taken again).
  bool same = false;
  for (int attempt = 0; attempt < 8 && !same; ++attempt) {
    JVal shot = c.ask("screenshot_file", "\"path\":\"s.png\"");
    ASSERT_TRUE(shot["ok"].b) << shot["error"].str;
    const HostPicture pic = host_load_png(shot["path"].str);
    ASSERT_EQ(pic.w, int(shot["width"].num));
    ASSERT_EQ(pic.h, int(shot["height"].num));
    same = true;
    for (int by = 0; by < pic.h && same; by += 128)
      for (int bx = 0; bx < pic.w && same; bx += 128) {
        const int w = std::min(128, pic.w - bx), h = std::min(128, pic.h - by);
        JVal blk = c.ask("vram_peek", "\"x\":" + std::to_string(dx + bx) + ",\"y\":" + std::to_string(dy + by) +
                                          ",\"w\":" + std::to_string(w) + ",\"h\":" + std::to_string(h));
        const std::string& hex = blk["hex"].str;
        ASSERT_EQ(hex.size(), size_t(w) * h * 4);
        for (int y = 0; y < h && same; ++y)
          for (int x = 0; x < w && same; ++x) {
            const unsigned p = unsigned(std::stoul(hex.substr(size_t(y * w + x) * 4, 4), nullptr, 16));
            const uint8_t* rgb = pic.at(bx + x, by + y);
            same = rgb[0] == ((p & 31) << 3) && rgb[1] == (((p >> 5) & 31) << 3) && rgb[2] == (((p >> 10) & 31) << 3);
          }
      }
  }
  EXPECT_TRUE(same) << "screenshot_file never matched vram_peek";
  // The buffer window: one stored IDAT of 240 rows of 1 + 1,536 bytes, its
  // stream read block by block and checked against its Adler-32, and its
  // pixels VRAM's rows from y on, wrapping at 512, through the colour table
  // (taken again while the demo drew between the file and the reads, or
  // had not drawn yet). The window starts 100 rows above the display so
  // that it holds the demo's picture and wraps.
  const int wy = (dy + 412) & 511;
  bool window_same = false;
  size_t window_lit = 0;
  for (int attempt = 0; attempt < 300 && !(window_same && window_lit); ++attempt, plat_sleep_ns(100000000)) {
    JVal buf = c.ask("dump_buffer", "\"y\":" + std::to_string(wy) + ",\"path\":\"b.png\"");
    ASSERT_TRUE(buf["ok"].b) << buf["error"].str;
    const std::string bytes = host_read_file(buf["path"].str);
    ASSERT_GT(bytes.size(), 41u);
    const uint8_t* idat = reinterpret_cast<const uint8_t*>(bytes.data()) + 33;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(idat) + 4, 4), "IDAT");
    EXPECT_EQ(be32(idat), 368916u);
    const StoredPng png = read_stored_png(bytes);
    ASSERT_EQ(png.err, "");
    if (attempt == 0) {
      // One pixel byte changed under a mended chunk CRC: only the stream's
      // Adler-32 tells.
      std::string changed = bytes;
      changed[41 + 2 + 5 + 10] ^= 0x08;
      const uint8_t* c0 = reinterpret_cast<const uint8_t*>(changed.data()) + 37;
      const uint32_t crc = uint32_t(crc32(crc32(0, nullptr, 0), c0, 4 + 368916));
      for (int i = 0; i < 4; ++i) changed[41 + 368916 + i] = char(crc >> (24 - 8 * i));
      EXPECT_EQ(read_stored_png(changed).err, "Adler-32 is not that of the rows");
    }
    ASSERT_EQ(png.w, 512u);
    ASSERT_EQ(png.h, 240u);
    window_same = true;
    window_lit = 0;
    for (int row0 = 0; row0 < 240 && window_same;) {
      const int vy = (wy + row0) & 511, h = std::min({128, 240 - row0, 512 - vy});
      for (int bx = 0; bx < 512 && window_same; bx += 128) {
        JVal blk = c.ask("vram_peek", "\"x\":" + std::to_string(bx) + ",\"y\":" + std::to_string(vy) +
                                          ",\"w\":128,\"h\":" + std::to_string(h));
        const std::string& hex = blk["hex"].str;
        ASSERT_EQ(hex.size(), size_t(128) * h * 4);
        for (int y = 0; y < h && window_same; ++y) {
          const uint8_t* row = &png.rows[size_t(row0 + y) * (1 + 1536)];
          ASSERT_EQ(row[0], 0) << "filter of row " << row0 + y;
          for (int x = 0; x < 128 && window_same; ++x) {
            const unsigned p = unsigned(std::stoul(hex.substr(size_t(y * 128 + x) * 4, 4), nullptr, 16));
            const uint8_t* rgb = row + 1 + 3 * (bx + x);
            window_same = rgb[0] == ((p & 31) << 3) && rgb[1] == (((p >> 5) & 31) << 3) &&
                          rgb[2] == (((p >> 10) & 31) << 3);
            window_lit += p != 0;
          }
        }
      }
      row0 += h;
    }
  }
  EXPECT_TRUE(window_same) << "dump_buffer never matched vram_peek";
  EXPECT_GT(window_lit, 0u) << "the window missed the demo's picture";
  // A present shot is written by the presenter of a later frame.
  const int seq0 = int(c.ask("present_shot_seq")["seq"].num);
  JVal staged = c.ask("present_shot", "\"path\":\"p.png\"");
  ASSERT_TRUE(staged["ok"].b) << staged["error"].str;
  JVal done;
  for (int i = 0; i < 200; ++i) {
    done = c.ask("present_shot_seq");
    if (int(done["seq"].num) > seq0) break;
    plat_sleep_ns(20000000);
  }
  EXPECT_EQ(int(done["seq"].num), seq0 + 1);
  EXPECT_EQ(done["wrote"].num, 1);
  EXPECT_GT(host_load_png(staged["path"].str).w, 0);

  // The profiles of the run: latency percentiles, the boot's disc reads
  // among the host spans, the guest cycle profile as CSV, and a capture
  // mark that freezes once.
  JVal lat = c.ask("latency");
  ASSERT_TRUE(lat["ok"].b) << lat["error"].str;
  EXPECT_TRUE(lat["summary"]["input_to_swap"].obj.count("p95_us"));
  JVal spans = c.ask("host_span_ring", "\"n\":65536");
  ASSERT_TRUE(spans["ok"].b);
  bool disc_read = false;
  for (const JVal& e : spans["events"].arr) disc_read |= e.arr[1].str == "disc_read";
  EXPECT_TRUE(disc_read) << "no disc read among " << spans["events"].arr.size() << " spans";
  JVal gcp = c.ask("gcp_ring", "\"path\":\"g.csv\"");
  ASSERT_TRUE(gcp["ok"].b) << gcp["error"].str;
  EXPECT_GT(gcp["rows"].num, 0);
  const std::string csv = host_read_file(gcp["path"].str);
  EXPECT_EQ(csv.rfind("seq,cycle,frame,weight,", 0), 0u);
  EXPECT_EQ(size_t(std::count(csv.begin(), csv.end(), '\n')), size_t(gcp["rows"].num) + 1);
  JVal mark = c.ask("capture_mark", "\"op\":\"mark\"");
  EXPECT_EQ(mark["frozen"].num, 1);
  EXPECT_EQ(c.ask("capture_mark", "\"op\":\"mark\"")["count"].num, mark["count"].num) << "already frozen";
  EXPECT_EQ(c.ask("capture_mark", "\"op\":\"release\"")["frozen"].num, 0);

  // Headless: the software renderer, no window to resize.
  JVal info = c.ask("video_info");
  EXPECT_EQ(info["backend"].str, "software");
  EXPECT_EQ(info["gl"].num, 0);
  EXPECT_EQ(c.ask("window_size", "\"w\":800,\"h\":600")["error"].str, "need a window and 64<=w,h<=16384");
  EXPECT_EQ(c.ask("display_aspect", "\"num\":5,\"den\":4")["error"].str,
            "invalid display aspect (4:3 or wider, terms 1..99)");

  HostRun r = host_wait_program(run, SIGTERM);
  EXPECT_EQ(r.exit_code, 128 + SIGTERM) << r.output;
}

// The OpenGL renderer in a window (under xvfb-run: picture_run_window):
// its VRAM copy answers as the core's, the high-resolution shot follows a
// live step of the internal resolution, the presenter writes a staged
// shot, the window resizes, and a toast is the on-screen display's image.
TEST(PictureRun, TheOpenGlWindowAnswersThePictureCommands) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  const fs::path dir = host_test_scratch("picture_run_gl");
  const int port = plat_tcp_free_loopback_port();
  auto run = host_start_program({"--no-launcher", "--disc", std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue",
                                 "--renderer", "opengl", "--debug-port", std::to_string(port),
                                 "--memcard-dir", (dir / "cards").string()},
                                dir, {"XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
                                      "DISPLAY=" + std::string(std::getenv("DISPLAY")), "SDL_VIDEODRIVER=x11",
                                      "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0",
                                      "KELVANE_EXIT_AFTER_FRAMES=1000000"},
                                false);
  Client c{port, host_debug_token(dir / "runtime" / "kelvane" / ("debug-" + std::to_string(port) + ".token"), 120000)};
  ASSERT_EQ(c.token.size(), 32u) << host_wait_program(run, SIGTERM).output;
  for (int i = 0; i < 200 && c.ask("display_ring_stats")["valid"].num < 8; ++i) plat_sleep_ns(50000000);
  JVal info = c.ask("video_info");
  ASSERT_EQ(info["backend"].str, "opengl") << host_wait_program(run, SIGTERM).output;
  JVal gpu = c.ask("gpu_state");
  const std::string at = "\"x\":" + std::to_string(int(gpu["display_x"].num)) +
                         ",\"y\":" + std::to_string(int(gpu["display_y"].num)) + ",\"w\":64,\"h\":8";
  bool same = false;
  for (int i = 0; i < 8 && !same; ++i) {
    JVal gl = c.ask("gl_fbo_peek", at);
    ASSERT_TRUE(gl["ok"].b) << gl["error"].str << " at " << at;
    same = gl["hex"].str == c.ask("vram_peek", at)["hex"].str;
  }
  EXPECT_TRUE(same) << "the renderer's VRAM copy never matched the core's";
  JVal peek = c.ask("gl_fbo_peek", at);
  EXPECT_EQ(peek["pending"].arr.size(), 5u);
  EXPECT_EQ(peek["pack"].arr.size(), 5u);
  EXPECT_TRUE(peek.has("gpu_dirty"));

  // The renderer's rings fill as it presents and draws, and each picture it
  // draws leaves a thumbnail read back from the GPU (a present skipped
  // because nothing changed draws none).
  JVal pres = c.ask("gl_present_ring", "\"n\":4");
  ASSERT_TRUE(pres["ok"].b) << pres["error"].str;
  EXPECT_GT(pres["total"].num, 0);
  ASSERT_FALSE(pres["events"].arr.empty());
  EXPECT_GE(pres["now_ms"].num, pres["events"].arr.back().arr[3].num);
  JVal coh = c.ask("gl_coh_ring", "\"n\":64");
  ASSERT_TRUE(coh["ok"].b) << coh["error"].str;
  EXPECT_FALSE(coh["events"].arr.empty());
  // The first picture is black; the demo's come once its disc has loaded.
  size_t lit = 0;
  HostPicture tp;
  for (int i = 0; i < 300 && lit <= tp.px.size() / 20; ++i) {
    JVal thumbs = c.ask("present_image_ring_stats");
    ASSERT_GT(thumbs["count"].num, 0) << "no thumbnails from the OpenGL presenter";
    JVal thumb = c.ask("present_image_ring_get", "\"sequence\":" +
                                                     std::to_string(int(thumbs["newest_sequence"].num)) +
                                                     ",\"path\":\"gl_thumb.png\"");
    ASSERT_TRUE(thumb["ok"].b) << thumb["error"].str;
    tp = host_load_png(thumb["path"].str);
    ASSERT_EQ(tp.h, 120);
    ASSERT_EQ(tp.w, 160) << "a 4:3 picture";
    lit = 0;
    for (uint8_t v : tp.px) lit += v > 16;
    if (lit <= tp.px.size() / 20) plat_sleep_ns(50000000);
  }
  EXPECT_GT(lit, tp.px.size() / 20) << "the thumbnails show the picture, not black";

  JVal native = c.ask("screenshot_file", "\"path\":\"n.png\"");
  ASSERT_TRUE(native["ok"].b) << native["error"].str;
  JVal set = c.ask("video_set", "\"internal_resolution\":480");
  ASSERT_TRUE(set["ok"].b) << set["error"].str;
  JVal hires;
  for (int i = 0; i < 100; ++i) {
    hires = c.ask("screenshot_hires", "\"path\":\"h.png\"");
    if (hires["scale"].num >= 2) break;
    plat_sleep_ns(50000000);
  }
  ASSERT_TRUE(hires["ok"].b) << hires["error"].str;
  EXPECT_EQ(hires["width"].num, hires["scale"].num * native["width"].num);
  EXPECT_GE(hires["scale"].num, 2);
  EXPECT_EQ(host_load_png(hires["path"].str).w, int(hires["width"].num));

  const int seq0 = int(c.ask("present_shot_seq")["seq"].num);
  JVal staged = c.ask("present_shot", "\"path\":\"p.png\"");
  ASSERT_TRUE(staged["ok"].b) << staged["error"].str;
  JVal done;
  for (int i = 0; i < 200 && int((done = c.ask("present_shot_seq"))["seq"].num) == seq0; ++i) plat_sleep_ns(20000000);
  EXPECT_EQ(done["wrote"].num, 1);
  EXPECT_GT(host_load_png(staged["path"].str).w, 0);

  EXPECT_TRUE(c.ask("window_size", "\"w\":800,\"h\":600")["ok"].b);
  // The screenshot key's toast is the on-screen display's image.
  EXPECT_EQ(c.ask("host_osd_shot", "\"path\":\"osd.png\"")["error"].str, "no host OSD text image");
  ASSERT_TRUE(c.ask("host_key", "\"name\":\"F12\"")["ok"].b);
  JVal osd;
  for (int i = 0; i < 100; ++i) {
    osd = c.ask("host_osd_shot", "\"path\":\"osd.png\"");
    if (osd["ok"].b) break;
    plat_sleep_ns(20000000);
  }
  ASSERT_TRUE(osd["ok"].b) << osd["error"].str;
  fs::path osd_file;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename() == "osd.png" && e.path().parent_path().filename() == "diag_out") osd_file = e.path();
  ASSERT_FALSE(osd_file.empty());
  EXPECT_EQ(host_load_png(osd_file).w, int(osd["width"].num));
  HostRun r = host_wait_program(run, SIGTERM);
  EXPECT_EQ(r.exit_code, 128 + SIGTERM) << r.output;
}

}  // namespace
