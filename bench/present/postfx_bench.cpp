// Post effects and interpolation on the OpenGL renderer, on the orbit scene
// (a rotating checker grid of flat triangles with an additive quad, a
// moving square and a HUD sprite, the words our orbit program sends) at
// 320 x 240, internal scale 2, shown in a 640 x 480 window:
// - bloom + FXAA on a real frame, as a share of a 60 Hz frame (goal <= 0.5);
// - bloom on a generated frame against a real one (goal <= 0.4x), and the
//   window copies each present makes;
// - an interpolated (pair) present against a plain present (goal <= 2.5x);
// - the interval presenter at 120 presents/s from 60: p99 of |present -
//   deadline| as a share of the step (goal <= 0.15) and the spun share of
//   the wall time (goal <= 0.1), printed with the machine's load.
// Every timed GL section ends in glFinish, so the figures are GPU work too.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "bench/bench_record.h"
#include "bench/gl_renderer_name.h"
#include "bench/present/present_window.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_interp.h"
#include "render/gl/gl_postfx.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"

namespace {

const int kFrames = bench_rounds(120, 40);
constexpr double kFrameMs = 1000.0 / 60.0;

double now_ms() { return double(SDL_GetPerformanceCounter()) * 1000.0 / double(SDL_GetPerformanceFrequency()); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// The orbit scene's words for one phase, projected here as the program's
// GTE does (tilt 35 degrees, spin 3 degrees per phase, H 300, TRZ 700).
void orbit_scene(int phase) {
  constexpr int G = 7;
  constexpr double kPi = 3.14159265358979323846;
  const double a = phase * 3.0 * kPi / 180.0, t = 35.0 * kPi / 180.0;
  int sx[G * G], sy[G * G];
  for (int r = 0; r < G; ++r)
    for (int c = 0; c < G; ++c) {
      const double x = -180 + c * 60, z = -180 + r * 60;
      const double x1 = std::cos(a) * x + std::sin(a) * z, z1 = -std::sin(a) * x + std::cos(a) * z;
      const double y2 = -std::sin(t) * z1 + 40, z2 = std::cos(t) * z1 + 700;
      sx[r * G + c] = int(160 + 300 * x1 / z2);
      sy[r * G + c] = int(120 + 300 * y2 / z2);
    }
  auto xy = [](int x, int y) { return (uint32_t(y) & 0xFFFF) << 16 | (uint32_t(x) & 0xFFFF); };
  for (uint32_t w : {0xE1000400u, 0xE3000000u, 0xE403BD3Fu, 0xE5000000u, 0x02302010u, 0u, (240u << 16) | 320u})
    gpu_write_gp0(w);
  for (int r = 0; r + 1 < G; ++r)
    for (int c = 0; c + 1 < G; ++c) {
      const int i = r * G + c;
      const uint32_t colour = ((r + c) & 1) ? 0x40C0E0u : 0xE08040u;
      const int tris[2][3] = {{i, i + 1, i + G}, {i + 1, i + G + 1, i + G}};
      for (const auto& tri : tris) {
        gpu_write_gp0(0x20000000u | colour);
        for (int k : tri) gpu_write_gp0(xy(sx[k], sy[k]));
      }
    }
  for (uint32_t w : {0xE1000420u, 0x2A306030u, xy(190, 40), xy(300, 40), xy(190, 120), xy(300, 120)}) gpu_write_gp0(w);
  const int x = (phase * 5) % 560 < 280 ? (phase * 5) % 560 : 559 - (phase * 5) % 560;
  for (uint32_t w : {0x6020E020u, xy(x + 10, 200), xy(20, 20)}) gpu_write_gp0(w);
  for (uint32_t w : {0xE100050Au, 0x65808080u, xy((phase * 2) % 304, 8), 0u, xy(16, 16)}) gpu_write_gp0(w);
  gl_renderer_flush_cpu_uploads();
  glFinish();
}

void sprite_upload() {
  gpu_write_gp0(0xA0000000u);
  gpu_write_gp0(640u);
  gpu_write_gp0((16u << 16) | 16u);
  for (int i = 0; i < 128; ++i) gpu_write_gp0(0x7C1F7C1Fu);
}

// The process's CPU time, every thread's (the rasterizer's workers too):
// on a loaded machine it shows the work apart from the wait for a core.
double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

// One post-effect run over the presented 640 x 480 window, timed; its CPU
// time goes to `cpu` when given.
double chain_ms(int real, std::vector<double>* cpu = nullptr) {
  if (real) postfx_note_source(s_hr_fbo, s_hr_tex, 1024.0f * 2, 512.0f * 2, 0, 0, 640, 480);
  glFinish();
  const double c0 = cpu_ms(), t0 = now_ms();
  postfx_present(real, real, 0, 0, 640, 480);
  glFinish();
  const double t1 = now_ms();
  if (cpu) cpu->push_back(cpu_ms() - c0);
  return t1 - t0;
}

std::vector<uint64_t> s_lateness;  // ticks
void probe(uint64_t due, uint64_t at) { s_lateness.push_back(at > due ? at - due : due - at); }

double load_average() {
  double l = -1;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &l) != 1) l = -1;
    std::fclose(f);
  }
  return l;
}

}  // namespace

int main() {
  const char* driver = nullptr;
  SDL_Window* window = present_bench_window("post effects", 2, &driver);
  if (!window) return 1;
  // The bloom and FXAA passes are the driver's shader work (every timed
  // section ends in glFinish): on a software GL that line is printed, not
  // judged.
  const char* gl_name = bench_gl_renderer();
  gl_renderer_set_swap_interval(0);
  gr_set_backend(GR_BACKEND_OPENGL);
  gpu_init();
  sprite_upload();
  gl_renderer_set_bloom(1.0f);
  gl_renderer_set_post_aa(1);

  // Real frames: bloom + FXAA after the picture is drawn and presented.
  std::vector<double> both, bloom_real, bloom_gen, plain, pair, cpu_both, cpu_fxaa, cpu_bloom;
  uint64_t copies = 0, down_blits = 0;
  for (int i = 0; i < kFrames + 10; ++i) {
    orbit_scene(i);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    PfxCounters c0{}, c1{};
    gl_renderer_postfx_counters(&c0);
    const double ms = chain_ms(1, i >= 10 ? &cpu_both : nullptr);
    gl_renderer_postfx_counters(&c1);
    if (i < 10) continue;
    both.push_back(ms);
    copies += c1.copies - c0.copies;
    down_blits += c1.down_blits - c0.down_blits;
  }
  gl_renderer_set_post_aa(0);
  for (int i = 0; i < kFrames + 10; ++i) {
    orbit_scene(i);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    const double real = chain_ms(1, i >= 10 ? &cpu_bloom : nullptr), gen = chain_ms(0);
    if (i >= 10) bloom_real.push_back(real), bloom_gen.push_back(gen);
  }
  gl_renderer_set_bloom(0.0f);
  std::vector<double> fxaa;
  gl_renderer_set_post_aa(1);
  for (int i = 0; i < kFrames + 10; ++i) {
    orbit_scene(i);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    const double ms = chain_ms(1, i >= 10 ? &cpu_fxaa : nullptr);
    if (i >= 10) fxaa.push_back(ms);
  }
  gl_renderer_set_post_aa(0);

  // A plain present against an interpolated one (the pair presenter).
  for (int i = 0; i < kFrames + 10; ++i) {
    orbit_scene(i);
    glFinish();
    const double t0 = now_ms();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    glFinish();
    if (i >= 10) plain.push_back(now_ms() - t0);
  }
  gl_renderer_set_interpolation(1, 60, 120, 60, 0);
  for (int i = 0; i < 2; ++i) {
    orbit_scene(i);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  }
  for (int i = 0; i < kFrames + 10; ++i) {
    glFinish();
    const double t0 = now_ms();
    interp_present(0.5f);
    glFinish();
    if (i >= 10) pair.push_back(now_ms() - t0);
  }

  // The interval presenter on this thread: 120 presents/s from 60.
  s_interp_probe = probe;
  uint64_t idle0 = 0, spin0 = 0, idle1 = 0, spin1 = 0;
  interp_wait_ticks(&idle0, &spin0);
  const double w0 = now_ms();
  for (int i = 0; i < 240; ++i) {
    orbit_scene(i);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  }
  const double wall_ms = now_ms() - w0;
  interp_wait_ticks(&idle1, &spin1);
  s_interp_probe = nullptr;
  gl_renderer_set_interpolation(0, 60, 0, 0, 0);
  const double freq = double(SDL_GetPerformanceFrequency());
  std::sort(s_lateness.begin(), s_lateness.end());
  const double p99_ms =
      s_lateness.empty() ? 0.0 : double(s_lateness[s_lateness.size() * 99 / 100]) * 1000.0 / freq;
  const double step_ms = 1000.0 / 120.0;
  const double spin_share = double(spin1 - spin0) * 1000.0 / freq / wall_ms;

  const double b = median(both), br = median(bloom_real), bg = median(bloom_gen), pl = median(plain),
               pp = median(pair);
  const double frames = double(kFrames);
  std::printf("post effects and interpolation (%s driver, orbit 320x240 at 2x in 640x480, medians of %d frames, "
              "load %.2f):\n",
              driver ? driver : "?", kFrames, load_average());
  std::printf("  bloom + FXAA on a real frame:       %.2f ms = %.3f of a 60 Hz frame (goal <= 0.5)%s\n", b,
              b / kFrameMs,
              bench_mark_gpu(gl_name, "bloom + FXAA on a real frame", b / kFrameMs, "of a 60 Hz frame", true, 0.5));
  std::printf("  of which FXAA alone:                 %.2f ms, bloom alone %.2f ms\n", median(fxaa), br);
  std::printf("  CPU time of all threads:             %.2f ms bloom + FXAA (FXAA %.2f, bloom %.2f)\n", median(cpu_both),
              median(cpu_fxaa), median(cpu_bloom));
  std::printf("  bloom on a generated frame:         %.2f ms = %.2fx a real frame's %.2f ms (goal <= 0.4x)%s\n", bg,
              bg / br, br, bench_mark("bloom on a generated frame", bg / br, "x a real frame", true, 0.4));
  std::printf("  window copies per present:          %.2f full-size, %.2f scaled down (bloom + FXAA)\n",
              double(copies) / frames, double(down_blits) / frames);
  std::printf("  pair present:                       %.2f ms = %.2fx a plain present's %.2f ms (goal <= 2.5x)%s\n", pp,
              pp / pl, pl, bench_mark("interpolation pair present", pp / pl, "x a plain present", true, 2.5));
  std::printf("  interval presenter, 120 from 60:    p99 |present - deadline| %.3f ms = %.3f of a step (goal <= "
              "0.15)%s; spin %.3f of wall time (goal <= 0.1)%s; %zu presents\n",
              p99_ms, p99_ms / step_ms, bench_mark("interval presenter, p99 lateness", p99_ms / step_ms, "of a step", true, 0.15), spin_share, bench_mark("interval presenter, spin", spin_share, "of wall time", true, 0.1),
              s_lateness.size());
  gl_renderer_shutdown();
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
