// Render transactions on 2 MiB of guest RAM: one whole transaction (the
// checkpoint of CPU, RAM, scratchpad, instruction cache, devices and
// nesting, the frozen guest span, the restore) around a callback that only
// stores into RAM, with a renderer table that begins and ends at once, so
// the figure is the machine side alone. Printed as a fraction of a 60 Hz
// frame (goal <= 0.1 beside the span's guest time) and against two plain
// memcpys of the RAM's bytes (the checkpoint and the restore each copy it
// once; goal <= 1.5x).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_record.h"
#include "platform/plat_time.h"
#include "render/enhance/render_pass.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_io.h"

namespace {

const RenderPassGlOps k_ops = {
    [] { return 0u; },  [] { return 0u; },
    [](uint32_t, uint32_t, uint32_t*, uint32_t, uint32_t*) { return 0u; },
    [](int, int, int, int, int, int, int) { return 1; },
    [](uint32_t, int) { return 1; },
    [](int, int, int, int) { return 1; },
    [](int) { return 1; },
    [] { return uint64_t(0); },
    [] { return 1; },
    [](uint64_t) {},
    [] {},
    [] { return 0; },
    [](int) { return 1; },
    [](RenderPassGlDiag*) {},
};

int touch(CPUState* cpu, void*, uint32_t) {
  for (uint32_t i = 0; i < 64; ++i) cpu->write_word(0x80010000u + 64 * i, i);
  return 1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  if (memory_init(nullptr) != 0) return 1;
  psx_io_install();
  CPUState cpu;
  psx_machine_cpu_init(&cpu);
  render_pass_set_gl_ops(&k_ops);
  render_pass_reset_session();
  const uint32_t bytes = memory_get_ram_bytes();
  std::vector<uint8_t> copy(bytes);
  const PSXModRenderPass req = {16, 32768, 0, 0, 320, 240};
  std::vector<double> pass_ns, copy_ns;
  for (int i = 0; i < 200; ++i) {
    uint64_t t0 = plat_mono_ns();
    if (!render_transaction(&cpu, &req, touch, nullptr, RENDER_MODE_PASS)) return 2;
    pass_ns.push_back(double(plat_mono_ns() - t0));
    t0 = plat_mono_ns();
    std::memcpy(copy.data(), memory_get_ram_ptr(), bytes);
    std::memcpy(memory_get_ram_ptr(), copy.data(), bytes);
    copy_ns.push_back(double(plat_mono_ns() - t0));
  }
  const double pass = median(pass_ns), twice = median(copy_ns);
  std::printf("render transaction (%u KiB RAM): %.3f ms, %.4f of a 60 Hz frame (goal <= 0.1)%s\n", bytes / 1024,
              pass / 1e6, pass / (1e9 / 60.0),
              bench_mark("render transaction", pass / (1e9 / 60.0), "of a 60 Hz frame", true, 0.1));
  std::printf("render transaction against two %u KiB memcpys: %.2fx (goal <= 1.5)%s\n", bytes / 1024, pass / twice,
              bench_mark("render transaction against two memcpys", pass / twice, "x", true, 1.5));
  return 0;
}
