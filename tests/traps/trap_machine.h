// The core test machine with fatal stops turned into exceptions: the
// crash-report hook throws FatalStop, so a test can run a path that ends the
// program and then read "psx_crash.txt", which each test writes into a fresh
// folder of its own.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "platform/plat_paths.h"
#include "diag/crash_trace.h"
#include "tests/core/core_fixture.h"

struct FatalStop {
  std::string reason;
};

inline void throw_fatal(const char* reason) { throw FatalStop{reason ? reason : ""}; }

class TrapMachine : public CoreMachine {
 protected:
  std::filesystem::path old_cwd, dir;

  void SetUp() override {
    CoreMachine::SetUp();
    old_cwd = std::filesystem::current_path();
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A token per process: other build trees run the same tests at once.
    static const std::string token = std::to_string(std::random_device{}());
    dir = std::filesystem::temp_directory_path() /
          ("kelvane_traps_" + token + "_" + std::string(info->test_suite_name()) + "_" + info->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    plat_diag_dir_set(dir.c_str(), nullptr, 0);  // reports and notes land in the test's folder
    psx_crash_trace_reset_for_tests();
    psx_fatal_halt_set_hook(throw_fatal);
  }

  void TearDown() override {
    psx_fatal_halt_set_hook(nullptr);
    psx_crash_trace_reset_for_tests();
    std::filesystem::current_path(old_cwd);
    plat_paths_reset_for_tests();
    std::filesystem::remove_all(dir);
    CoreMachine::TearDown();
  }

  static std::string crash_note() {
    std::ifstream f("psx_crash.txt", std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  // Runs fn, which must stop the program; returns the crash note's text.
  template <class F>
  std::string stops(F&& fn) {
    try {
      fn();
    } catch (const FatalStop&) {
      return crash_note();
    }
    ADD_FAILURE() << "expected a fatal stop";
    return {};
  }

  void poke(uint32_t addr, uint32_t w) { cpu.write_word(addr, w); }
};

// MIPS I encoders for the fixtures.
namespace mips {
inline uint32_t j(uint32_t target) { return (2u << 26) | ((target >> 2) & 0x03FFFFFFu); }
inline uint32_t jal(uint32_t target) { return (3u << 26) | ((target >> 2) & 0x03FFFFFFu); }
inline uint32_t jr(uint32_t rs) { return (rs << 21) | 8u; }
inline uint32_t addiu(uint32_t rt, uint32_t rs, uint16_t imm) { return (9u << 26) | (rs << 21) | (rt << 16) | imm; }
inline uint32_t ori(uint32_t rt, uint32_t rs, uint16_t imm) { return (13u << 26) | (rs << 21) | (rt << 16) | imm; }
inline uint32_t lui(uint32_t rt, uint16_t imm) { return (15u << 26) | (rt << 16) | imm; }
inline uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sa) { return (rt << 16) | (rd << 11) | (sa << 6); }
inline uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return (rs << 21) | (rt << 16) | (rd << 11) | 33u; }
inline uint32_t add(uint32_t rd, uint32_t rs, uint32_t rt) { return (rs << 21) | (rt << 16) | (rd << 11) | 32u; }
inline uint32_t lw(uint32_t rt, int16_t off, uint32_t base) {
  return (35u << 26) | (base << 21) | (rt << 16) | uint16_t(off);
}
enum : uint32_t { zero = 0, at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, t0 = 8, t1 = 9, t2 = 10, t3 = 11, t9 = 25, ra = 31 };
}  // namespace mips
