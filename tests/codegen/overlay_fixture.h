// A fresh machine (the interpreter tests' one) with a fresh, active overlay
// loader, and helpers to place routines of ours in RAM above the overlay
// floor and register in-process native functions for them.
#pragma once
#include <cstring>
#include <initializer_list>
#include <vector>

#include "codegen/overlay_irq.h"
#include "codegen/overlay_loader.h"
#include "runtime/devices/psx_hash.h"
#include "tests/interp/interp_fixture.h"

class OverlayMachine : public InterpMachine {
 protected:
  void SetUp() override {
    InterpMachine::SetUp();
    overlay_loader_reset();
    overlay_loader_init("", "", 0);
  }
  void TearDown() override {
    overlay_loader_reset();
    InterpMachine::TearDown();
  }

  // CRC-32 of live RAM bytes [phys, phys + len).
  static uint32_t crc_of(uint32_t phys, uint32_t len) {
    return crc32_compute(memory_get_ram_ptr() + (phys & 0x1FFFFFFFu), len);
  }
  // A record for one range starting at the entry, with the CRC of what RAM
  // holds there now.
  static OverlayFunctionRecord record(uint32_t entry, uint32_t len) {
    OverlayFunctionRecord r{};
    r.entry = entry;
    r.nranges = 1;
    r.starts[0] = entry;
    r.lengths[0] = len;
    r.crc = crc_of(entry, len);
    return r;
  }
  static int add(const OverlayFunctionRecord& r, OverlayNativeFn fn, uint8_t tier = OVERLAY_TIER_GCC) {
    const OverlayNativeFn fns[1] = {fn};
    overlay_loader_register_module(&r, fns, 1, nullptr, tier);
    return overlay_loader_candidate_count() - 1;
  }
  static OverlayLoaderCounters counters() {
    OverlayLoaderCounters c;
    overlay_loader_counters(&c);
    return c;
  }
  static int32_t state_of(int c) { return overlay_loader_candidate(c)->state; }

  // A guest interrupt handler of ours at HANDLER, reached from the vector:
  // it acknowledges timer 0, counts its runs in the word at COUNT and
  // returns to EPC.
  static constexpr uint32_t HANDLER = 0x800F0000u, COUNT = 0x800F0100u;
  void install_irq_handler() {
    using namespace mips;
    put(0x80000080u, {lui(26, HANDLER >> 16), addiu(26, 26, (int32_t)(HANDLER & 0xFFFFu)), jr(26), nop});
    const uint32_t mfc0_k0_epc = (0x10u << 26) | (26u << 16) | (14u << 11);
    const uint32_t rfe = 0x42000010u;
    put(HANDLER, {lui(27, 0x1F80), ori(27, 27, 0x1070), addiu(26, 0, ~0x10), sw(26, 0, 27), lui(27, COUNT >> 16),
                  lw(26, (int32_t)(COUNT & 0xFFFFu), 27), nop, addiu(26, 26, 1), sw(26, (int32_t)(COUNT & 0xFFFFu), 27),
                  mfc0_k0_epc, nop, jr(26), rfe});
  }
};
