// The devices' state sections as the state-section fuzz target and its seed
// maker see them: a machine with every device initialised, and for each
// section how to save it, read it, run the device on and reset it.
#pragma once
#include <cstdint>
#include <vector>

#include "host/host_startup.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_cycle_scale.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/spu.h"
#include "runtime/input/sio.h"

namespace state_sections {

inline void machine_init() {
  // Static storage keeps this address valid after the call returns, and a repeated call passes the
  // same object again, not a fresh one.
  static CPUState cpu;
  host_machine_init(&cpu, nullptr);
}

// Write receives only a pointer, so n must cover everything it stores; bytes it skips stay zero
// because the vector starts zero-filled.
template <typename W>
std::vector<uint8_t> saved(size_t n, W write) {
  std::vector<uint8_t> b(n);
  write(b.data());
  return b;
}

struct Section {
  const char* name;
  std::vector<uint8_t> (*save)();
  // Nonzero stands for success in the cycle_scale row, which turns its restore call's 0 into 1 and
  // other results into 0; the other rows pass their reader's value through unchanged.
  int (*read)(const uint8_t*, size_t);
  // Advances the shared cycle count, not one chosen device: 200000 cycles through run_machine, or
  // 1000 for cycle_scale.
  void (*run)();
  void (*reset)();
};

inline void run_machine() { psx_advance_cycles(200000); }

// Rows fill the fields by position. The lambdas capture nothing, which lets them convert to plain
// function pointers, so a row can reach its device only through global state.
inline const Section kSections[] = {
    {"dma", [] { return saved(dma_snapshot_bytes(), [](uint8_t* d) { dma_snapshot_write(d); }); },
     [](const uint8_t* d, size_t n) { return dma_snapshot_read(d, n); }, run_machine, dma_init},
    {"mdec", [] { return saved(mdec_snapshot_bytes(), [](uint8_t* d) { mdec_snapshot_write(d); }); },
     [](const uint8_t* d, size_t n) { return mdec_snapshot_read(d, n); }, run_machine, mdec_init},
    {"cdrom", [] { return saved(cdrom_snapshot_bytes(), [](uint8_t* d) { cdrom_snapshot_write(d); }); },
     [](const uint8_t* d, size_t n) { return cdrom_snapshot_read(d, n); }, run_machine,
     [] { cdrom_init(nullptr); }},
    {"sio", [] { return saved(sio_snapshot_bytes(), [](uint8_t* d) { sio_snapshot_write(d); }); },
     [](const uint8_t* d, size_t n) { return sio_snapshot_read(d, n); }, run_machine, sio_init},
    {"spu", [] { return saved(spu_snapshot_bytes(), [](uint8_t* d) { spu_snapshot_write(d); }); },
     [](const uint8_t* d, size_t n) { return spu_snapshot_read(d, n); }, run_machine, spu_init},
    {"cycle_scale",
     [] { return saved(PSX_GCS_SNAPSHOT_BYTES, [](uint8_t* d) { psx_guest_cycle_scale_snapshot_encode(d); }); },
     [](const uint8_t* d, size_t n) { return psx_guest_cycle_scale_restore_bytes(d, n, nullptr, 0) == 0 ? 1 : 0; },
     [] { psx_advance_cycles(1000); }, [] { psx_guest_cycle_scale_set(1); }},
};
// Taken from the array, so it follows when a row is added.
constexpr size_t kCount = sizeof kSections / sizeof kSections[0];

}  // namespace state_sections
