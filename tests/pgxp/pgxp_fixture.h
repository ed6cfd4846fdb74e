// A fresh precision tracker for each test: 2 MiB of guest RAM, the main
// engine as a new process has it, tracking enabled; helpers that plant
// shadows and read them back through the engine's own tables.
#pragma once
#include <gtest/gtest.h>

#include "runtime/core/memory.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/pgxp_engine.h"
#include "tests/interp/interp_fixture.h"

class PgxpTest : public ::testing::Test {
 protected:
  PgxpEngine& e = g_pgxp_main;

  void SetUp() override {
    psx_ram_reset_size_request();
    ASSERT_EQ(memory_init(nullptr), 0);
    pgxp_test_reset();
    pgxp_set_enabled(1);
    ASSERT_TRUE(pgxp_active());
  }
  void TearDown() override { pgxp_test_reset(); }

  static PGXPValue shadow(uint32_t raw, int32_t x, int32_t y, uint16_t flags, uint16_t z = 0) {
    PGXPValue v{};
    pgxp_set(g_pgxp_main, v, x, y, z, flags, raw);
    return v;
  }
  // A register, or the memory word at a guest address, given a live shadow.
  PGXPValue& reg(uint32_t r) { return e.gpr[r]; }
  PGXPValue& mem(uint32_t address) { return *pgxp_shadow_of(e, address); }
  bool live(const PGXPValue& v) const { return v.gen == e.gen; }
};

// 16.16 of a number of pixels.
constexpr int32_t fx(double pixels) { return int32_t(pixels * 65536.0); }
