// What the precision tracker holds after a run, for tests that run the same
// program two ways (the interpreter's block engine on and off) and require
// the same shadows: the generation, every register and scalar table, the
// shadows of the words of main RAM and the scratchpad, the statistics, the
// triangle ring and the store trace.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/core/memory.h"
#include "runtime/gte/pgxp_engine.h"

struct PgxpAfter {
  uint32_t gen = 0;
  std::vector<uint8_t> regs;
  std::vector<PGXPValue> ram;
  std::vector<uint8_t> stats, triangles, stores;
  uint64_t triangle_seq = 0, store_seq = 0;
};

inline PgxpAfter pgxp_after() {
  const PgxpEngine& e = g_pgxp_main;
  PgxpAfter out;
  out.gen = e.gen;
  auto add = [&](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.regs.insert(out.regs.end(), b, b + n);
  };
  add(e.gpr, sizeof e.gpr);
  add(e.gte, sizeof e.gte);
  add(e.gtc, sizeof e.gtc);
  add(e.gpr_s, sizeof e.gpr_s);
  add(e.gte_s, sizeof e.gte_s);
  add(e.gtc_s, sizeof e.gtc_s);
  add(e.scratch, sizeof e.scratch);
  if (e.ram) out.ram.assign(e.ram, e.ram + g_psx_ram_size / 4);
  PgxpStats st{};
  pgxp_get_stats(&st);
  out.stats.assign(reinterpret_cast<const uint8_t*>(&st), reinterpret_cast<const uint8_t*>(&st) + sizeof st);
  const uint8_t* ring = nullptr;
  uint32_t cap = 0;
  out.triangle_seq = pgxp_tri_ring(&ring, &cap);
  if (ring) out.triangles.assign(ring, ring + 80 * size_t(out.triangle_seq < cap ? out.triangle_seq : cap));
  out.store_seq = pgxp_store_ring(&ring, &cap);
  if (ring) out.stores.assign(ring, ring + 40 * size_t(out.store_seq < cap ? out.store_seq : cap));
  return out;
}

// The tables alone (what a checkpoint puts back); the comparison below
// takes the statistics and the triangle ring too.
inline bool operator==(const PgxpAfter& a, const PgxpAfter& b) {
  return a.gen == b.gen && a.regs == b.regs && a.ram.size() == b.ram.size() &&
         std::memcmp(a.ram.data(), b.ram.data(), a.ram.size() * sizeof(PGXPValue)) == 0;
}

inline void expect_same_shadows(const PgxpAfter& a, const PgxpAfter& b, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(a.gen, b.gen);
  EXPECT_TRUE(a.regs == b.regs) << "register, scalar or scratchpad shadows differ";
  EXPECT_TRUE(a.stats == b.stats) << "statistics differ";
  EXPECT_EQ(a.triangle_seq, b.triangle_seq);
  EXPECT_TRUE(a.triangles == b.triangles) << "triangle rings differ";
  EXPECT_EQ(a.store_seq, b.store_seq) << "a different number of stores traced";
  EXPECT_TRUE(a.stores == b.stores) << "store traces differ";
  ASSERT_EQ(a.ram.size(), b.ram.size());
  for (size_t k = 0; k < a.ram.size(); ++k)
    if (std::memcmp(&a.ram[k], &b.ram[k], sizeof(PGXPValue)) != 0) {
      ADD_FAILURE() << "the shadow of RAM word 0x" << std::hex << 4 * k << " differs";
      break;
    }
}
