// The race HUD's and the car effects' costs on the presenting thread and on
// the guest's: one game frame of the particle simulation with the draw-list
// build of 3,000 live particles; the one-player HUD's CPU side (ImGui frame,
// layout with a 240-point course map, render to draw data, no GL); and the
// label unlinking of one ordering table. Each is a share of a 60 Hz frame.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cmath>
#include <cstdint>

#include "bench/bench_figures.h"
#include "plugins/kx/kx_car_effects.h"
#include "plugins/kx/kx_race_hud.h"
#include "plugins/kx/kx_race_hud_draw.h"
#include "tests/plugins/kx_imgui.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"

namespace {

CPUState s_cpu;

void memory_once() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  memory_init(nullptr);
  memory_install_callbacks(&s_cpu);
}

ImGuiContext* imgui_once() {
  static ImGuiContext* ctx = nullptr;
  if (ctx) return ctx;
  ctx = kx_test_imgui_context(1920, 1080);
  return ctx;
}

// 8 cars ahead of a chase camera, the player's car 7 m in front of it.
KXRaceState race_state(uint32_t frame) {
  KXRaceState s{};
  s.frame = frame;
  s.vblank = int32_t(2 * frame);
  s.in_race = 1;
  s.car_count = 8;
  for (int i = 0; i < 8; ++i) {
    s.cars[i].pos[0] = 300 * (i - 4);
    s.cars[i].pos[2] = 600 * i;
    s.cars[i].frames_since_shift = -1;
    s.cars[i].frames_since_impact = -1;
  }
  KXRaceView& v = s.views[0];
  v.valid = 1;
  v.eye[1] = -250;
  v.eye[2] = -875;
  v.rot[0] = v.rot[4] = v.rot[8] = 1;
  v.center_x = 160;
  v.center_y = 120;
  v.proj_dist = 256;
  return s;
}

void BM_KxEffectsFrame3000(benchmark::State& state) {
  ImGui::SetCurrentContext(imgui_once());
  kx_car_effects_reset_for_tests();
  KXEffectsSim* sim = kx_car_effects_sim();
  // 3,000 long-lived particles of every kind over the cars, none expiring.
  for (int i = 0; i < 3000; ++i) {
    KXParticle p{};
    p.kind = uint8_t(i % 5);
    p.car = uint8_t(i % 8);
    p.pos[0] = float((i * 37) % 2400 - 1200);
    p.pos[1] = -float((i * 13) % 200);
    p.pos[2] = float((i * 53) % 4000);
    p.vel[0] = float(i % 7) * 10;
    p.age = 0.2f;
    p.life = 1e9f;
    p.size0 = 0.3f;
    p.size1 = 1.5f;
    p.alpha = 0.8f;
    p.phase = p.kind == 2 && i % 2 ? -1.0f : 0.5f;
    p.eject[2] = -800;
    sim->particles.push_back(p);
  }
  ImGui::NewFrame();
  ImDrawList* list = ImGui::GetBackgroundDrawList();
  uint32_t frame = 1;
  for (auto _ : state) {
    KXRaceState s = race_state(++frame);
    kx_fx_simulate(sim, s);
    list->_ResetForNewFrame();
    list->PushClipRectFullScreen();
    list->PushTextureID(ImGui::GetIO().Fonts->TexID);
    kx_fx_draw_state(list, s, 1920, 1080, false);
    benchmark::DoNotOptimize(list->VtxBuffer.Size);
  }
  ImGui::EndFrame();
  state.counters["particles"] = double(sim->particles.size());
  state.counters["frames"] = benchmark::Counter(double(state.iterations()) / 60.0, benchmark::Counter::kIsRate);
  kx_car_effects_reset_for_tests();
}
BENCHMARK(BM_KxEffectsFrame3000)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_KxHudDrawCpu(benchmark::State& state) {
  memory_once();
  ImGui::SetCurrentContext(imgui_once());
  kx_race_hud_draw_reset_for_tests();
  psx_host_write_half(0x800ac794, 0x180);
  psx_host_write_half(0x800ac754, 8);
  psx_host_write_word(0x800f3be0, 5);
  psx_host_write_half(0x800ac35a, 3);
  for (uint32_t i = 0; i < 8; ++i) psx_host_write_word(0x800f4e30 + 4 * i, 61000 + 500 * i);
  // A 240-node centre line around the car.
  const uint32_t nodes = 0x80120000;
  for (uint32_t i = 0; i < 240; ++i) {
    const double a = 6.2831853 * i / 240;
    psx_host_write_word(nodes + 60 * i + 8, uint32_t(int32_t(6000 * std::sin(a))));
    psx_host_write_word(nodes + 60 * i + 12, uint32_t(int32_t(6000 * std::cos(a))));
  }
  psx_host_write_word(0x800ac05c, nodes);
  psx_host_write_word(0x800ac084, 240);
  psx_host_write_word(0x800ac0d8, 6000);
  kx_hud_load_maps();
  kx_hud_choose_outline();
  kx_hud_set_scale(1.5f);
  for (auto _ : state) {
    ImGui::NewFrame();
    kx_hud_choose_outline();
    draw_hud(1920);
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
  }
  state.counters["frames"] = benchmark::Counter(double(state.iterations()) / 60.0, benchmark::Counter::kIsRate);
  kx_race_hud_draw_reset_for_tests();
}
BENCHMARK(BM_KxHudDrawCpu)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_KxLabelUnlink(benchmark::State& state) {
  memory_once();
  kx_race_hud_reset_for_tests();
  kx_race_hud_activate();
  kx_race_hud_publish(1, true, true);
  psx_host_write_half(0x800ac794, 0x180);
  psx_host_write_half(0x800ac754, 8);
  // A kept sprite, the four rank labels and the two time labels, so the
  // pass copies the kept one into a free slot each time.
  const uint32_t slots = 0x800d0328, after = 0x800a0000;
  static const uint16_t k_rows[7][4] = {{100, 100, 10, 10}, {12, 14, 56, 12}, {12, 26, 24, 24}, {32, 26, 8, 24},
                                        {44, 32, 16, 16},   {230, 14, 84, 12}, {231, 28, 12, 12}};
  for (uint32_t k = 0; k < 7; ++k) {
    const uint32_t at = slots + 20 * k, next = k < 6 ? at + 20 : after;
    psx_host_write_word(at, (4u << 24) | (next & 0xFFFFFF));
    psx_host_write_word(at + 4, 0x64808080u);
    psx_host_write_word(at + 8, k_rows[k][0] | uint32_t(k_rows[k][1]) << 16);
    psx_host_write_word(at + 16, k_rows[k][2] | uint32_t(k_rows[k][3]) << 16);
  }
  psx_host_write_word(after, 0x00FFFFFF);
  s_cpu.gpr[4] = 0x800ae80c;
  for (auto _ : state) {
    psx_host_write_word(0x800add10, slots & 0xFFFFFF);  // the game links its table again
    unlink_stock_labels(&s_cpu, 0x80093520);
  }
  benchmark::DoNotOptimize(kx_race_hud_labels_hidden());
  state.counters["frames"] = benchmark::Counter(double(state.iterations()) / 60.0, benchmark::Counter::kIsRate);
  kx_race_hud_reset_for_tests();
}
BENCHMARK(BM_KxLabelUnlink)->Repetitions(3)->ReportAggregatesOnly(true);

const int k_figures =
    bench_figure({"car effects frame, 3000 particles", "of a 60 Hz frame", "BM_KxEffectsFrame3000/repeats:3_median",
                  nullptr, "none", "frames", nullptr, 0.05, true}) +
    bench_figure({"race HUD draw, CPU side", "of a 60 Hz frame", "BM_KxHudDrawCpu/repeats:3_median", nullptr, "none",
                  "frames", nullptr, 0.05, true}) +
    bench_figure({"stock label unlinking, one table", "of a 60 Hz frame", "BM_KxLabelUnlink/repeats:3_median", nullptr,
                  "none", "frames", nullptr, 0.01, true});

}  // namespace
