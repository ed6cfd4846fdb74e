// A fresh machine for interpreter tests: 2 MiB RAM without a ROM image, the
// machine's CPU record, guest time at 0, and hand-assembled code helpers.
#pragma once
#include "runtime/core/psx_bios_backend.h"
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "diag/diag_machine.h"
#include "runtime/core/core_diag_machine.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/stub_interpreter.h"

// Instruction encoders for fixtures.
namespace mips {
constexpr uint32_t r(uint32_t f, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
  return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | f;
}
constexpr uint32_t i(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
  return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, int32_t v) { return i(0x09, rs, rt, (uint32_t)v); }
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return r(0x21, rs, rt, rd); }
constexpr uint32_t add(uint32_t rd, uint32_t rs, uint32_t rt) { return r(0x20, rs, rt, rd); }
constexpr uint32_t lui(uint32_t rt, uint32_t v) { return i(0x0F, 0, rt, v); }
constexpr uint32_t ori(uint32_t rt, uint32_t rs, uint32_t v) { return i(0x0D, rs, rt, v); }
constexpr uint32_t lw(uint32_t rt, int32_t off, uint32_t base) { return i(0x23, base, rt, (uint32_t)off); }
constexpr uint32_t sw(uint32_t rt, int32_t off, uint32_t base) { return i(0x2B, base, rt, (uint32_t)off); }
constexpr uint32_t beq(uint32_t rs, uint32_t rt, int32_t words) { return i(0x04, rs, rt, (uint32_t)words); }
constexpr uint32_t bne(uint32_t rs, uint32_t rt, int32_t words) { return i(0x05, rs, rt, (uint32_t)words); }
constexpr uint32_t jr(uint32_t rs) { return r(0x08, rs, 0, 0); }
constexpr uint32_t j(uint32_t target) { return (0x02u << 26) | ((target >> 2) & 0x3FFFFFFu); }
constexpr uint32_t jal(uint32_t target) { return (0x03u << 26) | ((target >> 2) & 0x3FFFFFFu); }
constexpr uint32_t jalr(uint32_t rd, uint32_t rs) { return r(0x09, rs, 0, rd); }
constexpr uint32_t andi(uint32_t rt, uint32_t rs, uint32_t v) { return i(0x0C, rs, rt, v); }
constexpr uint32_t brk(uint32_t code = 0) { return (code << 6) | 0x0D; }
constexpr uint32_t nop = 0;
}  // namespace mips

class InterpMachine : public ::testing::Test {
 protected:
  CPUState cpu;

  void SetUp() override {
    // The diagnostics tell the core through their machine table (a store
    // watch turned on keeps the unusual-mode word in step), which the
    // program's start-up fills.
    DiagMachine diag = {};
    psx_core_diag_machine(&diag);
    diag_set_machine(&diag);
    psx_ram_reset_size_request();
    ASSERT_EQ(memory_init(nullptr), 0);
    psx_machine_cpu_init(&cpu);
    psx_cycles_reset_for_boot();
    // Calls out of interpreted code go through the active backend's loop.
    ASSERT_EQ(psx_bios_activate(&psx_builtin_boot_backend), 1);
    g_text_image_lo = 0x10000u;
    g_overlay_region_floor = 0x98000u;
    dirty_ram_span_set(0, 0);
    cpu.gpr[29] = 0x801FFF00u;
  }
  void TearDown() override { memory_set_sr_ptr(nullptr); }

  // Writes code words at a guest address (through the host write path, so
  // kernel-area pages become dirty as a guest store would make them).
  void put(uint32_t addr, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
      psx_host_write_word(addr, w);
      addr += 4;
    }
  }
  uint32_t word_at(uint32_t addr) {
    uint32_t v;
    std::memcpy(&v, memory_get_ram_ptr() + (addr & 0x1FFFFFu), 4);
    return v;
  }
};
