// The demo's frames through the OpenGL renderer with a kind-2 texture
// session (1,000 entries, the sprite replaced) as a multiple of the same
// frames without one, measured in the same run: the replacement mode's CPU
// copy of VRAM, the per-draw queries and the replacement texture included.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_figures.h"
#include "bench/bench_rounds.h"
#include "bench/gl_bench_frame.h"
#include "guest/demo/demo_frame.h"
#include "platform/plat_time.h"
#include "runtime/devices/psx_png.h"
#include "runtime/gpu/gpu_render.h"
#include "textures/hd_textures.h"
#include "textures/kind2_texture_pack.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 30;  // timed frames per iteration

std::vector<uint16_t> sprite() {
  std::vector<uint16_t> w(DEMO_SPRITE_SIZE * DEMO_SPRITE_SIZE);
  for (unsigned y = 0; y < DEMO_SPRITE_SIZE; ++y)
    for (unsigned x = 0; x < DEMO_SPRITE_SIZE; ++x) w[y * DEMO_SPRITE_SIZE + x] = demo_texel(x, y);
  return w;
}

void write_png(const fs::path& path, uint32_t w, uint32_t h, uint8_t shade) {
  std::vector<uint8_t> px(size_t(w) * h * 4, shade);
  char err[256];
  png_write_channels(path.c_str(), px.data(), w, h, 4, err, sizeof err);
}

// A pack of 999 small entries no draw names, and the sprite at 4x unless
// left out.
fs::path make_pack(bool with_sprite) {
  const fs::path root = fs::temp_directory_path() / "kelvane-hd-bench-pack";
  fs::remove_all(root);
  fs::create_directories(root / "replacements");
  const std::vector<uint16_t> words = sprite();
  Kind2TextureKey k{};
  k.format = KIND2_C16;
  k.source_width = k.source_height = k.width = k.height = DEMO_SPRITE_SIZE;
  char name[200];
  for (uint64_t i = 0; i < 1000; ++i) {
    k.hash = i || !with_sprite ? 0x9E3779B97F4A7C15ull * (i + 1000) : kind2_hash_words_le(words.data(), words.size());
    kind2_format_name(&k, name, sizeof name);
    const uint32_t side = i ? 8 : 4 * DEMO_SPRITE_SIZE;
    write_png(root / "replacements" / (std::string(name) + ".png"), side, side, uint8_t(i));
  }
  return root;
}

// The GP0 words of one demo frame.
std::vector<uint32_t> demo_frame_words() {
  DemoPacket packets[DEMO_MAX_PACKETS];
  const unsigned n = demo_build_frame(packets, 3, DEMO_MARKER_X0, DEMO_MARKER_Y0);
  std::vector<uint32_t> words;
  for (int z = DEMO_OT_LEN - 1; z >= 0; --z)
    for (unsigned i = n; i-- > 0;)
      if (packets[i].z == unsigned(z)) words.insert(words.end(), packets[i].w, packets[i].w + packets[i].n);
  return words;
}

// The display set up as the demo sets it and the sprite uploaded (a session
// configured before tracks the upload).
void upload_sprite() {
  for (unsigned w : demo_gp1_setup) gpu_write_gp1(w);
  gpu_write_gp0(0xA0000000u);
  gpu_write_gp0(DEMO_TEX_Y << 16 | DEMO_TEX_X);
  gpu_write_gp0(DEMO_SPRITE_SIZE << 16 | DEMO_SPRITE_SIZE);
  const std::vector<uint16_t> texels = sprite();
  for (size_t i = 0; i < texels.size(); i += 2) gpu_write_gp0(uint32_t(texels[i]) | uint32_t(texels[i + 1]) << 16);
}

void BM_HdDemoFrames(benchmark::State& state) {
  // 0 no session, 1 the sprite replaced, 2 a session that replaces nothing.
  const bool session = state.range(0) != 0;
  if (!gl_bench_up(1)) {
    state.SkipWithError("no OpenGL 3.3 context");
    return;
  }
  gr_set_scale(1);
  gr_set_backend(GR_BACKEND_OPENGL);
  gpu_init();  // the program's order: the GPU first, then the session
  char err[512] = "";
  if (session && !gpu_hd_textures_configure(make_pack(state.range(0) == 1).c_str(), 1, 0, err, sizeof err)) {
    state.SkipWithError(err);
    return;
  }
  upload_sprite();
  const std::vector<uint32_t> frame = demo_frame_words();
  for (uint32_t w : frame) gpu_write_gp0(w);  // llvmpipe compiles its variants: not timed
  gl_renderer_flush_cpu_uploads();
  glFinish();
  for (auto _ : state)
    for (int i = 0; i < kFrames; ++i) {
      for (uint32_t w : frame) gpu_write_gp0(w);
      gl_renderer_flush_cpu_uploads();
      glFinish();
    }
  if (session) {
    GpuHdTextureDiag d;
    gpu_hd_textures_get_diag(&d);
    if ((d.applied_draws > 0) != (state.range(0) == 1)) state.SkipWithError("the sprite was (not) replaced");
    gpu_hd_textures_shutdown();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gl_renderer_shutdown();
  gpu_init();
}
BENCHMARK(BM_HdDemoFrames)->Arg(0)->Arg(1)->Arg(2)->Iterations(20)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(
    benchmark::kMillisecond);

// The figures: the frames with a session and without one taken in turn,
// round by round, on the main thread's CPU clock (the rasteriser's own
// threads are the GL driver's). Each side sets itself up untimed: the
// session configured (or not) before the sprite's upload it tracks, one
// frame drawn; then its fastest of three batches of kFrames. A round's
// ratio is the frames' time without a session over theirs with one.
void BM_HdDemoFramesRounds(benchmark::State& state) {
  const int mode = int(state.range(0));  // 1 the sprite replaced, 2 nothing replaced
  if (!gl_bench_up(1)) {
    state.SkipWithError("no OpenGL 3.3 context");
    return;
  }
  gr_set_scale(1);
  gr_set_backend(GR_BACKEND_OPENGL);
  const fs::path pack = make_pack(mode == 1);
  const std::vector<uint32_t> frame = demo_frame_words();
  auto draw = [&] {
    for (uint32_t w : frame) gpu_write_gp0(w);
    gl_renderer_flush_cpu_uploads();
    glFinish();
  };
  // Sets a side up; false (with the reason skipped) when the session fails.
  auto set_up = [&](bool session) {
    gpu_hd_textures_shutdown();
    gpu_init();  // the program's order: the GPU first, then the session
    char err[512] = "";
    if (session && !gpu_hd_textures_configure(pack.c_str(), 1, 0, err, sizeof err)) {
      state.SkipWithError(err);
      return false;
    }
    upload_sprite();
    draw();  // llvmpipe compiles its variants: not timed
    return true;
  };
  auto fastest = [&] {
    uint64_t best = 0;
    for (int batch = 0; batch < 3; ++batch) {
      const uint64_t t0 = plat_thread_cpu_ns();
      for (int i = 0; i < kFrames; ++i) draw();
      const uint64_t t = plat_thread_cpu_ns() - t0;
      if (batch == 0 || t < best) best = t;
    }
    return best;
  };
  std::vector<double> ratios;
  bool replaced_right = true;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!set_up(true)) break;
    const uint64_t with = fastest();
    GpuHdTextureDiag d;
    gpu_hd_textures_get_diag(&d);
    replaced_right = replaced_right && (d.applied_draws > 0) == (mode == 1);
    if (!set_up(false)) break;
    const uint64_t without = fastest();
    if (with) ratios.push_back(double(without) / double(with));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  if (!replaced_right) state.SkipWithError("the sprite was (not) replaced");
  bench_rounds_record(state, ratios);
  gpu_hd_textures_shutdown();
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gl_renderer_shutdown();
  gpu_init();
}
BENCHMARK(BM_HdDemoFramesRounds)->Arg(1)->Arg(2)->UseManualTime()->Iterations(7);

BenchFigure cost(const char* title, const char* bench, bool gpu_goal) {
  return {title, "x without a session", bench, nullptr, "", "x_ref", nullptr, 1.3, true, gpu_goal};
}

const int k_figures =
    // What the sprite's replacement adds over the session that replaces
    // nothing is the driver sampling and drawing the larger texture: a goal
    // for a GPU, not judged on a software GL.
    bench_figure(cost("demo frames, kind-2 session of 1,000, sprite replaced",
                      "BM_HdDemoFramesRounds/1/iterations:7/manual_time", true)) +
    // The same session where no draw is replaced: the queries and the
    // replacement mode's CPU copy alone.
    bench_figure(cost("demo frames, kind-2 session of 1,000, nothing replaced",
                      "BM_HdDemoFramesRounds/2/iterations:7/manual_time", false));

}  // namespace
