// Draw isolation on 2 and 8 MiB of guest RAM: one span entered and left
// around a handful of stores (enter and leave visit the RAM pages written
// since, the scratchpad and the GTE block in 64-bit words), against one memcmp of the
// same RAM with a copy of it, the plainest pass over those bytes (goal
// <= 6x). Then guest scratchpad stores (they always take the full store
// path, where the write observer's slot is one branch) without an observer
// and with an empty one installed.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_record.h"
#include "platform/plat_time.h"
#include "render/enhance/draw_isolation.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_io.h"

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int isolation_figure(CPUState* owner) {
  const uint32_t bytes = g_psx_ram_size;
  std::vector<uint8_t> copy(memory_get_ram_ptr(), memory_get_ram_ptr() + bytes);
  if (!psx_draw_iso_begin(owner, 0)) return 2;
  std::vector<double> span_ns, cmp_ns;
  volatile int sink = 0;
  for (int i = 0; i < 60; ++i) {
    uint64_t t0 = plat_mono_ns();
    if (!psx_draw_iso_enter(owner)) return 3;
    for (uint32_t k = 0; k < 16; ++k) psx_write_word(0x80010000u + 256 * k, (uint32_t)(i + k));
    psx_draw_iso_leave(owner);
    span_ns.push_back(double(plat_mono_ns() - t0));
    t0 = plat_mono_ns();
    sink = sink + std::memcmp(copy.data(), memory_get_ram_ptr(), bytes);
    cmp_ns.push_back(double(plat_mono_ns() - t0));
  }
  psx_draw_iso_end();
  const double span = median(span_ns), cmp = median(cmp_ns);
  std::printf("draw isolation enter + leave (%u KiB RAM): %.3f ms, %.2fx a memcmp of the RAM (goal <= 6)%s\n",
              bytes / 1024, span / 1e6, span / cmp,
              bench_mark("draw isolation enter + leave", span / cmp, "x a memcmp", true, 6));
  return 0;
}

double store_loop_ns(uint32_t address) {
  std::vector<double> ns;
  for (int r = 0; r < 15; ++r) {
    const uint64_t t0 = plat_mono_ns();
    for (uint32_t k = 0; k < 1000000; ++k) psx_write_word(address + 4 * (k & 63), k);
    ns.push_back(double(plat_mono_ns() - t0));
  }
  return median(ns);
}

}  // namespace

int main() {
  for (int large : {0, 1}) {
    psx_mod_set_main_ram_8mb(large);
    if (memory_init(nullptr) != 0) return 1;
    psx_io_install();
    CPUState owner;
    psx_machine_cpu_init(&owner);
    if (const int rc = isolation_figure(&owner)) return rc;
  }
  psx_mod_set_main_ram_8mb(0);
  if (memory_init(nullptr) != 0) return 1;
  const double scratch = store_loop_ns(0x1F800000u);
  psx_set_ram_write_observer([](uint32_t, int) {});
  const double observed = store_loop_ns(0x1F800000u);
  psx_set_ram_write_observer(nullptr);
  std::printf("scratchpad stores: %.2f ns each without an observer, %.2f ns with an empty one (%.2fx)\n",
              scratch / 1e6, observed / 1e6, scratch / observed);
  return 0;
}
