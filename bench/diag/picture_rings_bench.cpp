// What the picture's diagnostic rings cost when a client is connected.
//
// Thumbnail push: one 320 x 240 picture reduced into the present image
// ring, as the software presenter does once per presented picture while
// the debug server listens, as a share of a 60 Hz frame (goal <= 0.02);
// beside it, in the same run, the plain box average that reads each box
// pixel by pixel and divides per colour (the reduction must be faster).
//
// gcp_ring aggregation: a full guest cycle profile (524,288 samples over
// 4,096 functions) aggregated by function and its top 256 listed, through
// the debug server's command as a client asks for it, in 60 Hz frames
// (goal <= 1): the emulation thread answers it between two frames.
//
// pgxp_tri_ring over a full 65,536-entry triangle ring (the ring here is
// the bench's own, filled with triangles of three precise vertices): the
// largest listing a client can ask for (16,384 triangles), and a region no
// triangle touches (every entry examined, none listed), in 60 Hz frames
// (goal <= 2).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_record.h"
#include "diag/debug_server/debug_server.h"
#include "diag/debug_server/debug_server_state.h"
#include "diag/guest_cycle_profile.h"
#include "diag/present_image_ring.h"
#include "platform/plat_time.h"
#include "runtime/gpu/gpu_neighbours.h"
#include "runtime/gte/pgxp.h"
#include "runtime/core/psx_contract.h"

namespace {

constexpr double kFrameUs = 1e6 / 60.0;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// Median microseconds of one call of `work` over batches of `per` calls.
template <class Work>
double timed_us(int batches, int per, Work work) {
  std::vector<double> v;
  for (int b = 0; b < batches; ++b) {
    const uint64_t t0 = plat_mono_ns();
    for (int i = 0; i < per; ++i) work();
    v.push_back(double(plat_mono_ns() - t0) / 1000.0 / per);
  }
  return median(v);
}

// The plain box average, into 16-bit pixels as the ring keeps them.
volatile uint16_t s_sink;
void plain_box_average(const uint32_t* argb, int width, int height, int stride, uint16_t* out) {
  const int tw = present_image_ring_thumb_w(width, height), th = int(PRESENT_IMAGE_THUMB_H);
  for (int y = 0; y < th; ++y) {
    int y0 = int(int64_t(y) * height / th), y1 = std::min(std::max(int(int64_t(y + 1) * height / th), y0 + 1), height);
    for (int x = 0; x < tw; ++x) {
      int x0 = int(int64_t(x) * width / tw), x1 = std::min(std::max(int(int64_t(x + 1) * width / tw), x0 + 1), width);
      uint64_t r = 0, g = 0, b = 0;
      for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx) {
          const uint32_t p = argb[ptrdiff_t(sy) * stride + sx];
          r += (p >> 16) & 255, g += (p >> 8) & 255, b += p & 255;
        }
      const uint64_t n = uint64_t(y1 - y0) * uint64_t(x1 - x0);
      *out++ = uint16_t((r / n) >> 3 << 11 | (g / n) >> 2 << 5 | (b / n) >> 3);
    }
  }
}

void thumbnail_bench() {
  std::vector<uint32_t> pic(320 * 240);
  uint32_t seed = 1;
  for (uint32_t& p : pic) p = (seed = seed * 1664525u + 1013904223u);
  if (!present_image_ring_accepting()) {
    std::printf("thumbnail push: the present image ring is off (PSX_PRESENT_IMAGE_RING)\n");
    return;
  }
  uint32_t frame = 0;
  // Every slot written once first: the ring's pages are in place, as in a
  // run that has shown a few seconds.
  for (int i = 0; i < int(PRESENT_IMAGE_RING_SLOTS); ++i) present_image_ring_push_argb(++frame, pic.data(), 320, 240, 320);
  const double push = timed_us(31, 50, [&] { present_image_ring_push_argb(++frame, pic.data(), 320, 240, 320); });
  std::vector<uint16_t> out(PRESENT_IMAGE_THUMB_MAX_W * PRESENT_IMAGE_THUMB_H);
  const double plain = timed_us(31, 50, [&] {
    plain_box_average(pic.data(), 320, 240, 320, out.data());
    s_sink = out[0];
  });
  const double share = push / kFrameUs;
  std::printf("%-48s %10.2f us\n", "thumbnail push, 320 x 240 (median)", push);
  std::printf("%-48s %10.2f us\n", "  plain box average of the same picture", plain);
  std::printf("%-48s %10.2fx\n", "  plain box average / push", plain / push);
  std::printf("%-48s %10.4f      goal <= 0.02%s\n", "share of a 60 Hz frame", share, bench_mark("thumbnail push, 320 x 240", share, "of a 60 Hz frame", true, 0.02));
  std::printf("%-48s %10.4f\n", "  the plain box average's share", plain / kFrameUs);
}

void gcp_bench() {
  // A full ring: the samples of 3.8 s of guest time at the default period.
  for (uint32_t i = 0; i < GCP_RING_SIZE; ++i) {
    s_frame_count = i / 138;
    g_psx_last_fn_entry = 0x80010000u + ((i * 2654435761u) % 4096u) * 0x40u;
    gcp_record(uint64_t(i) * GCP_DEFAULT_PERIOD, 1, 0);
  }
  const std::string request = R"({"cmd":"gcp_ring","id":1,"key":"fn","top":256})";
  size_t len = 0;
  const char* reply = debug_server_run_command(request.c_str(), &len);
  const std::string text(reply, len);
  if (text.find("\"rows\":" + std::to_string(GCP_RING_SIZE)) == std::string::npos) {
    std::printf("gcp_ring: unexpected reply %.200s\n", text.c_str());
    return;
  }
  const double us = timed_us(9, 1, [&] { debug_server_run_command(request.c_str(), &len); });
  const double frames = us / kFrameUs;
  std::printf("%-48s %10.2f us\n", "gcp_ring key=fn top=256 over a full ring", us);
  std::printf("%-48s %10.3f      goal <= 1%s\n", "in 60 Hz frames", frames, bench_mark("gcp_ring key=fn top=256 over a full ring", frames, "60 Hz frames", true, 1));
}

// The triangle ring the command reads, full.
std::vector<GpuTriangleDetail> s_tris;

void tri_ring_bench() {
  s_tris.resize(PGXP_TRI_RING);
  for (uint32_t i = 0; i < PGXP_TRI_RING; ++i) {
    GpuTriangleDetail& d = s_tris[i];
    d = GpuTriangleDetail{};
    d.seq = i;
    d.packet = 0x00100000u + i * 28u;
    d.opcode = 0x20;
    d.precise_mask = 7;
    d.depth_ok = 1;
    d.word_index = 0x321;
    d.frame = i / 500;
    for (int k = 0; k < 3; ++k) {
      d.x[k] = int32_t(i % 300) + 8 * k;
      d.y[k] = int32_t(i % 200) + 5 * k;
      d.px[k] = d.x[k] * 65536 + 12345;
      d.py[k] = d.y[k] * 65536 + 54321;
      d.z[k] = 100.0f + float(k);
      d.words[k] = uint32_t(d.y[k]) << 16 | uint32_t(d.x[k]);
    }
  }
  const struct {
    const char* name;
    std::string request;
  } asks[] = {
      {"pgxp_tri_ring, the newest 16,384 listed", R"({"cmd":"pgxp_tri_ring","id":1,"count":16384})"},
      {"pgxp_tri_ring, all 65,536 examined, none listed",
       R"({"cmd":"pgxp_tri_ring","id":2,"count":16384,"x0":3000,"y0":3000,"x1":3100,"y1":3100})"},
  };
  double worst = 0;
  for (const auto& a : asks) {
    size_t len = 0;
    debug_server_run_command(a.request.c_str(), &len);
    const double us = timed_us(9, 1, [&] { debug_server_run_command(a.request.c_str(), &len); });
    std::printf("%-48s %10.2f us  (%zu bytes)\n", a.name, us, len);
    worst = std::max(worst, us);
  }
  const double frames = worst / kFrameUs;
  std::printf("%-48s %10.3f      goal <= 2%s\n", "the slower, in 60 Hz frames", frames, bench_mark("picture ring replies, the slower", frames, "60 Hz frames", true, 2));
}

}  // namespace

uint64_t pgxp_tri_ring(const uint8_t** ring, uint32_t* capacity) {
  *ring = reinterpret_cast<const uint8_t*>(s_tris.data());
  *capacity = s_tris.empty() ? 0 : PGXP_TRI_RING;
  return s_tris.empty() ? 0 : 5 * uint64_t(PGXP_TRI_RING) + 17;
}

int main() {
  thumbnail_bench();
  gcp_bench();
  tri_ring_bench();
  return 0;
}
