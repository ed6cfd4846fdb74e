// Shadows and their tables: which guest address has which shadow, repair
// against the actual value, generations (and their wrap), the switch,
// suppression, checkpoints with their undo log, word-shadow capture and
// restore, projective scopes, the trace rings and the debug view.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/pgxp/pgxp_after.h"
#include "tests/pgxp/pgxp_fixture.h"

namespace {

using namespace mips;

constexpr uint32_t kLW = 0x23, kSW = 0x2B;

TEST_F(PgxpTest, EveryAddressMapsToItsShadowOrNone) {
  struct Case {
    bool ram_8mb;
    uint32_t a, b;  // two addresses
    bool same;      // they share an entry
  };
  const Case cases[] = {
      {false, 0x80000100u, 0x80200100u, true},   // 2 MiB apart: a mirror
      {true, 0x80000100u, 0x80200100u, false},   // 8 MiB: two words
      {false, 0x00000100u, 0xA0000100u, true},   // KUSEG, KSEG1
      {false, 0x80800000u, 0x80800004u, false},  // the GPU-DMA arena
      {false, 0x1F800004u, 0x9F800004u, true},   // scratchpad
  };
  for (const Case& c : cases) {
    psx_ram_reset_size_request();
    if (c.ram_8mb) psx_mod_set_main_ram_8mb(1);
    ASSERT_EQ(memory_init(nullptr), 0);
    PGXPValue* a = pgxp_shadow_of(e, c.a);
    PGXPValue* b = pgxp_shadow_of(e, c.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a == b, c.same) << std::hex << c.a << " " << c.b;
  }
  psx_ram_reset_size_request();
  ASSERT_EQ(memory_init(nullptr), 0);
  EXPECT_EQ(pgxp_shadow_of(e, 0x80800000u) - e.ram, 0x200000);
  EXPECT_EQ(pgxp_shadow_of(e, 0x9F000008u) - e.ram, 0x400002);
  EXPECT_EQ(pgxp_shadow_of(e, 0x1F800010u), &e.scratch[4]);
  for (uint32_t none : {0x1F801070u, 0xBFC00000u, 0x1F000000u - 4, 0xFFFE0130u, 0xC0000000u})
    EXPECT_EQ(pgxp_shadow_of(e, none), nullptr) << std::hex << none;
}

TEST_F(PgxpTest, AnIoLoadIsRawOnlyAndAnIoStoreChangesNoShadow) {
  reg(8) = shadow(0x12345678u, fx(0x5678), fx(0x1234), PGXP_X | PGXP_Y);
  psx_pgxp_load(nullptr, i(kLW, 9, 8, 0x1070), 0x1F801070u, 0xCAFEu);
  EXPECT_TRUE(live(reg(8)));
  EXPECT_EQ(reg(8).flags, 0);
  EXPECT_EQ(reg(8).raw, 0xCAFEu);
  const std::vector<PGXPValue> before(e.ram, e.ram + 0x80000);
  reg(9) = shadow(7, fx(7), 0, PGXP_X | PGXP_Y);
  psx_pgxp_store(nullptr, i(kSW, 0, 9, 0x1070), 0x1F801070u, 7);
  EXPECT_EQ(std::memcmp(before.data(), e.ram, before.size() * sizeof(PGXPValue)), 0);
}

TEST_F(PgxpTest, ALoadRepairsTheWordsShadowKeepingTheHalfThatStillMatches) {
  const uint16_t all = PGXP_X | PGXP_Y | PGXP_Z | PGXP_PROJ | PGXP_X_ROUNDED | PGXP_Y_ROUNDED | PGXP_UNCLAMPED;
  struct Case {
    uint32_t loaded;
    uint16_t flags;
  };
  const Case cases[] = {
      {0x00050003u, all},                      // the same value: untouched
      {0x00060003u, PGXP_X | PGXP_X_ROUNDED},  // high half differs
      {0x00050004u, PGXP_Y | PGXP_Y_ROUNDED},  // low half differs
      {0x00060004u, 0},                        // both
  };
  for (const Case& c : cases) {
    mem(0x80010000u) = shadow(0x00050003u, fx(3.25), fx(5.5), all, 300);
    psx_pgxp_load(nullptr, i(kLW, 0, 8, 0), 0x80010000u, c.loaded);
    EXPECT_EQ(mem(0x80010000u).flags, c.flags) << std::hex << c.loaded;
    EXPECT_EQ(mem(0x80010000u).raw, c.loaded);
    EXPECT_EQ(reg(8).flags, c.flags);
    EXPECT_EQ(reg(8).x, fx(3.25));
    EXPECT_EQ(reg(8).y, fx(5.5));
  }
}

TEST_F(PgxpTest, GenerationsKillEverythingAndWrapToOneWithZeroedTables) {
  mem(0x80001000u) = shadow(1, fx(1), 0, PGXP_X);
  reg(3) = shadow(1, fx(1), 0, PGXP_X);
  const uint32_t g = e.gen;
  pgxp_set_enabled(1);  // already on: no new generation
  EXPECT_EQ(e.gen, g);
  pgxp_invalidate_all();
  EXPECT_EQ(e.gen, g + 1);
  EXPECT_FALSE(live(mem(0x80001000u)));
  EXPECT_FALSE(live(reg(3)));

  pgxp_test_set_generation(0xFFFFFFFFu);
  mem(0x80001000u) = shadow(1, fx(1), 0, PGXP_X);
  e.scratch[7] = shadow(2, 0, 0, 0);
  pgxp_invalidate_all();
  EXPECT_EQ(e.gen, 1u);
  const PGXPValue zero{};
  EXPECT_EQ(std::memcmp(&mem(0x80001000u), &zero, sizeof zero), 0);
  EXPECT_EQ(std::memcmp(&e.scratch[7], &zero, sizeof zero), 0);
}

TEST_F(PgxpTest, InvalidatingOneWordKillsOnlyItsShadow) {
  mem(0x80002000u) = shadow(1, fx(1), 0, PGXP_X);
  mem(0x80002004u) = shadow(2, fx(2), 0, PGXP_X);
  pgxp_invalidate_word(0x80002002u);
  EXPECT_FALSE(live(mem(0x80002000u)));
  EXPECT_TRUE(live(mem(0x80002004u)));
  pgxp_invalidate_word(0x1F801070u);  // no shadow there: nothing happens
}

TEST_F(PgxpTest, SuppressionDefersInvalidationAndKeepsEveryHookInert) {
  const uint32_t g = e.gen;
  EXPECT_EQ(pgxp_suppress_begin(), 0);
  EXPECT_EQ(pgxp_suppress_begin(), 0);
  EXPECT_FALSE(pgxp_active());
  pgxp_invalidate_all();
  pgxp_set_projection_tracking(1);
  EXPECT_EQ(e.gen, g);
  psx_pgxp_alu(nullptr, lui(5, 0x1234), 0x12340000u, 0, 0);
  EXPECT_FALSE(live(reg(5)));
  pgxp_gte_reg_written(14, 0x00100010u);  // ignored while suppressed
  EXPECT_FALSE(live(e.gte[14]));
  EXPECT_EQ(pgxp_suppress_end(), 1);  // still one level open
  EXPECT_EQ(e.gen, g);
  EXPECT_EQ(pgxp_suppress_end(), 1);  // active again
  EXPECT_EQ(e.gen, g + 1);
  EXPECT_EQ(pgxp_suppress_end(), 0);  // nothing open
  pgxp_set_projection_tracking(0);

  // Enabling while suppressed leaves the flag off until the end.
  pgxp_set_enabled(0);
  pgxp_suppress_begin();
  pgxp_set_enabled(1);
  EXPECT_FALSE(pgxp_active());
  pgxp_suppress_end();
  EXPECT_TRUE(pgxp_active());
}

// Some work that changes memory, scratchpad and register shadows.
void some_work(PgxpEngine& e) {
  pgxp_set_cpu_mode(1);
  psx_pgxp_alu(nullptr, lui(4, 0x0012), 0x00120000u, 0, 0);
  psx_pgxp_alu(nullptr, ori(4, 4, 0x34), 0x00120034u, 0x00120000u, 0x34);
  psx_pgxp_store(nullptr, sw(4, 0, 0), 0x80003000u, 0x00120034u);
  psx_pgxp_store(nullptr, sw(4, 4, 0), 0x80003000u, 0x00120034u);  // the same word twice
  psx_pgxp_store(nullptr, sw(4, 0, 0), 0x1F800020u, 0x00120034u);
  psx_pgxp_load(nullptr, lw(6, 0, 0), 0x80003100u, 0x55u);  // repairs the word's shadow in place
  pgxp_gte_push_sxy(fx(10.5), fx(20.25), 100, 0x0014000Au);
  pgxp_invalidate_word(0x80003200u);
  pgxp_set_cpu_mode(0);
  (void)e;
}

TEST_F(PgxpTest, ARollbackPutsEveryTableBackByteForByteAndNestedLevelsWait) {
  mem(0x80003100u) = shadow(0x66u, fx(0x66), 0, PGXP_X | PGXP_Y);
  mem(0x80003200u) = shadow(0x77u, fx(0x77), 0, PGXP_X | PGXP_Y);
  reg(9) = shadow(9, fx(9.5), 0, PGXP_X | PGXP_Y | PGXP_X_ROUNDED);
  const PgxpAfter before = pgxp_after();
  pgxp_checkpoint_begin();
  some_work(e);
  pgxp_checkpoint_begin();
  pgxp_invalidate_all();
  some_work(e);
  pgxp_checkpoint_rollback();  // inner: nothing yet
  EXPECT_FALSE(pgxp_after() == before);
  pgxp_checkpoint_rollback();
  EXPECT_TRUE(pgxp_after() == before);
  EXPECT_TRUE(pgxp_active());
  // The bits are clear again: the next checkpoint records the same words.
  pgxp_checkpoint_begin();
  some_work(e);
  pgxp_checkpoint_rollback();
  EXPECT_TRUE(pgxp_after() == before);
}

TEST_F(PgxpTest, ALossyRollbackEndsInANewGeneration) {
  mem(0x80003100u) = shadow(0x66u, fx(0x66), 0, PGXP_X | PGXP_Y);
  const uint32_t g = e.gen;
  pgxp_test_checkpoint_log_limit(0);  // the log cannot grow
  pgxp_checkpoint_begin();
  some_work(e);
  pgxp_checkpoint_rollback();
  EXPECT_EQ(e.gen, g + 1);
  EXPECT_FALSE(live(mem(0x80003100u)));

  // A memory table first allocated inside the checkpoint: nothing to restore.
  pgxp_test_checkpoint_log_limit(0xFFFFFFFFu);
  pgxp_set_enabled(0);
  std::free(e.ram);
  e.ram = nullptr;
  pgxp_checkpoint_begin();
  const uint32_t g2 = e.gen;
  pgxp_set_enabled(1);
  some_work(e);
  pgxp_checkpoint_rollback();
  EXPECT_NE(e.gen, g2);
  EXPECT_FALSE(live(mem(0x80003000u)));
}

TEST_F(PgxpTest, WordShadowsMoveOnlyWithinTheCheckpointsGeneration) {
  mem(0x80004000u) = shadow(0xABCDu, fx(0xABCD + 0.5), 0, PGXP_X | PGXP_Y, 77);
  PgxpWordShadow captured{};
  ASSERT_EQ(pgxp_capture_word_shadow(0x80004000u, 0xABCDu, &captured), 1);
  EXPECT_EQ(captured.key, 0x4000u);
  EXPECT_EQ(captured.live, 1u);
  EXPECT_EQ(captured.z, 77);
  EXPECT_EQ(pgxp_capture_word_shadow(0x80004002u, 0xABCDu, &captured), 0);  // not word-aligned
  ASSERT_EQ(pgxp_capture_word_shadow(0x80004000u, 0xABCDu, &captured), 1);

  EXPECT_EQ(pgxp_restore_word_shadow(0x80004000u, 0xABCDu, &captured), 0);  // no checkpoint open
  pgxp_checkpoint_begin();
  mem(0x80004000u).gen = 0;
  EXPECT_EQ(pgxp_restore_word_shadow(0x80004000u, 0xABCDu, &captured), 1);
  EXPECT_TRUE(live(mem(0x80004000u)));
  EXPECT_EQ(mem(0x80004000u).x, fx(0xABCD + 0.5));
  EXPECT_EQ(pgxp_restore_word_shadow(0x80004004u, 0xABCDu, &captured), 0);  // another word's key
  EXPECT_EQ(pgxp_restore_relocated_word_shadow(0x80004004u, 0xABCDu, &captured), 1);
  EXPECT_EQ(mem(0x80004004u).raw, 0xABCDu);
  EXPECT_EQ(pgxp_restore_word_shadow(0x80004000u, 0xABCEu, &captured), 0);  // another value
  pgxp_checkpoint_rollback();

  pgxp_invalidate_all();  // a capture from an older generation is refused
  pgxp_checkpoint_begin();
  EXPECT_EQ(pgxp_restore_word_shadow(0x80004000u, 0xABCDu, &captured), 0);
  pgxp_checkpoint_rollback();
}

TEST_F(PgxpTest, ProjectiveScopesRestoreTheSwitchesTheyFound) {
  PgxpProjectiveScope scope{};
  pgxp_set_enabled(0);
  ASSERT_EQ(pgxp_projective_scope_begin(&scope), 1);
  EXPECT_EQ(pgxp_projective_scope_begin(&scope), 0);  // already open
  EXPECT_TRUE(pgxp_enabled());
  EXPECT_TRUE(pgxp_active());
  EXPECT_EQ(pgxp_cpu_mode(), 1);
  pgxp_projective_scope_end(&scope);
  EXPECT_FALSE(pgxp_enabled());
  EXPECT_FALSE(pgxp_active());
  EXPECT_EQ(pgxp_cpu_mode(), 0);

  pgxp_set_enabled(1);
  PgxpProjectiveScope on{};
  ASSERT_EQ(pgxp_projective_scope_begin(&on), 1);
  pgxp_projective_scope_end(&on);
  EXPECT_TRUE(pgxp_enabled());
  EXPECT_EQ(pgxp_projective_scope_begin(nullptr), 0);
}

TEST_F(PgxpTest, TheStoreRingStartsAtFirstEnableAndWraps) {
  pgxp_set_enabled(0);
  std::free(e.store_ring);
  e.store_ring = nullptr;
  const uint8_t* ring = nullptr;
  uint32_t cap = 1;
  EXPECT_EQ(pgxp_store_ring(&ring, &cap), 0u);
  EXPECT_EQ(cap, 0u);
  pgxp_set_enabled(1);
  uint32_t pc = 0x80012340u;
  int32_t frame = 9;
  pgxp_set_trace_sources(&pc, &frame);
  reg(4) = shadow(0x00200010u, fx(16.5), fx(32), PGXP_X | PGXP_Y);
  for (uint32_t k = 0; k < PGXP_STORE_RING + 3; ++k)
    psx_pgxp_store(nullptr, sw(4, 0, 0), 0x80005000u + 4 * (k & 255u), 0x00200010u);
  EXPECT_EQ(pgxp_store_ring(&ring, &cap), uint64_t(PGXP_STORE_RING) + 3);
  EXPECT_EQ(cap, uint32_t(PGXP_STORE_RING));
  uint64_t seq;
  std::memcpy(&seq, ring, 8);  // slot 0 now holds the record after the wrap
  EXPECT_EQ(seq, uint64_t(PGXP_STORE_RING));
  uint32_t word;
  std::memcpy(&word, ring + 8, 4);
  EXPECT_EQ(word, 9u);
  std::memcpy(&word, ring + 12, 4);
  EXPECT_EQ(word, pc);
  EXPECT_EQ(ring[24], 43);
  EXPECT_EQ(ring[25], 4);
  EXPECT_EQ(ring[26], 1);
  std::memcpy(&word, ring + 32, 4);
  EXPECT_EQ(int32_t(word), fx(16.5));
  pgxp_set_trace_sources(nullptr, nullptr);
}

// Every field of a record where the debug server's reader looks for it, for
// each kind of store: an SH whose source is not live (source flags still
// recorded), an SW of a live register (memory takes its halves), and an
// SWC2 of a GTE register. The numbers that are not flags all differ, so a
// field written into its neighbour's place shows.
TEST_F(PgxpTest, EachStoreRecordHoldsItsFieldsWhereTheReaderLooks) {
  pgxp_set_enabled(1);
  uint32_t pc = 0x80011110u;
  int32_t frame = 77;
  pgxp_set_trace_sources(&pc, &frame);
  using Record = PgxpStoreRecord;  // the layout the debug server reads
  auto newest = [] {
    const uint8_t* ring = nullptr;
    uint32_t cap = 0;
    const uint64_t seq = pgxp_store_ring(&ring, &cap);
    Record r;
    std::memcpy(&r, ring + size_t((seq - 1) % cap) * 40, sizeof r);
    return r;
  };
  const uint64_t first = pgxp_store_ring(nullptr, nullptr);

  reg(5) = shadow(0x00031234u, fx(0x1234) + 7, fx(3), PGXP_X | PGXP_Y | PGXP_X_ROUNDED);
  reg(5).gen = 0;  // dead: the record says so and keeps its flags
  psx_pgxp_store(nullptr, i(0x29, 0, 5, 2), 0x80006002u, 0x00031234u);
  Record r = newest();
  EXPECT_EQ(r.seq, first);
  EXPECT_EQ(r.frame, 77u);
  EXPECT_EQ(r.pc, pc);
  EXPECT_EQ(r.address, 0x80006002u);
  EXPECT_EQ(r.value, 0x1234u);
  EXPECT_EQ(r.opcode, 41);
  EXPECT_EQ(r.reg, 5);
  EXPECT_EQ(r.source_live, 0);
  EXPECT_EQ(r.zero, 0);
  EXPECT_EQ(r.source_flags, PGXP_X | PGXP_Y | PGXP_X_ROUNDED);
  EXPECT_EQ(r.memory_flags, 0);  // the word's shadow made raw-only for its new half
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, 0);

  pc = 0x80011114u;
  frame = 78;
  reg(6) = shadow(0xFFF70005u, fx(5) + 0x2222, fx(-9) + 0x3333, PGXP_X | PGXP_Y | PGXP_Z, 900);
  psx_pgxp_store(nullptr, sw(6, 0, 0), 0x80006010u, 0xFFF70005u);
  r = newest();
  EXPECT_EQ(r.seq, first + 1);
  EXPECT_EQ(r.frame, 78u);
  EXPECT_EQ(r.pc, 0x80011114u);
  EXPECT_EQ(r.address, 0x80006010u);
  EXPECT_EQ(r.value, 0xFFF70005u);
  EXPECT_EQ(r.opcode, 43);
  EXPECT_EQ(r.reg, 6);
  EXPECT_EQ(r.source_live, 1);
  EXPECT_EQ(r.source_flags, PGXP_X | PGXP_Y | PGXP_Z);
  EXPECT_EQ(r.memory_flags, PGXP_X | PGXP_Y | PGXP_Z);
  EXPECT_EQ(r.x, fx(5) + 0x2222);
  EXPECT_EQ(r.y, fx(-9) + 0x3333);

  pgxp_test_seed_gte_sxy(2, 0x00400030u, fx(0x30) + 0x111, fx(0x40) + 0x222, 0, 1);
  psx_pgxp_cop2(nullptr, (0x3Au << 26) | (14u << 16), 0x00400030u, 0x80006020u);
  r = newest();
  EXPECT_EQ(r.seq, first + 2);
  EXPECT_EQ(r.address, 0x80006020u);
  EXPECT_EQ(r.value, 0x00400030u);
  EXPECT_EQ(r.opcode, 58);
  EXPECT_EQ(r.reg, 14);
  EXPECT_EQ(r.source_live, 1);
  EXPECT_EQ(r.source_flags, PGXP_X | PGXP_Y);
  EXPECT_EQ(r.memory_flags, PGXP_X | PGXP_Y);
  EXPECT_EQ(r.x, fx(0x30) + 0x111);
  EXPECT_EQ(r.y, fx(0x40) + 0x222);
  pgxp_set_trace_sources(nullptr, nullptr);
}

// With the store trace off (a run without the debug server) stores still
// move their shadows, and the ring neither moves nor changes; on again, it
// goes on from where it stood.
TEST_F(PgxpTest, TheStoreTraceSwitchedOffRecordsNothing) {
  pgxp_set_enabled(1);
  reg(4) = shadow(0x00200010u, fx(16.5), fx(32), PGXP_X | PGXP_Y);
  psx_pgxp_store(nullptr, sw(4, 0, 0), 0x80005000u, 0x00200010u);
  const uint8_t* ring = nullptr;
  uint32_t cap = 0;
  const uint64_t seq = pgxp_store_ring(&ring, &cap);
  ASSERT_GT(cap, 0u);
  const std::vector<uint8_t> kept(ring, ring + 40 * 4);
  pgxp_set_store_trace(0);
  for (uint32_t k = 0; k < 3; ++k) psx_pgxp_store(nullptr, sw(4, 0, 0), 0x80005004u + 4 * k, 0x00200010u);
  EXPECT_EQ(pgxp_store_ring(nullptr, nullptr), seq);
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), ring));
  EXPECT_EQ(mem(0x80005008u).x, fx(16.5)) << "the store itself still tracks";
  pgxp_set_store_trace(1);
  psx_pgxp_store(nullptr, sw(4, 0, 0), 0x80005010u, 0x00200010u);
  EXPECT_EQ(pgxp_store_ring(nullptr, nullptr), seq + 1);
}

TEST_F(PgxpTest, TheDebugViewReadsMemoryRegistersAndTheGte) {
  reg(33) = shadow(5, fx(5.25), 0, PGXP_X | PGXP_Y, 3);
  int live_ = -1, raw = 0, flags = 0, x = 0, y = 0;
  short z = 0;
  EXPECT_EQ(pgxp_debug_shadow(1, 34, &live_, &raw, &flags, &x, &y, &z), 0);
  ASSERT_EQ(pgxp_debug_shadow(1, 33, &live_, &raw, &flags, &x, &y, &z), 1);
  EXPECT_EQ(live_, 1);
  EXPECT_EQ(raw, 5);
  EXPECT_EQ(x, fx(5.25));
  EXPECT_EQ(z, 3);
  EXPECT_EQ(pgxp_debug_shadow(0, 0x1F801070u, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(pgxp_debug_shadow(2, 14, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(pgxp_debug_shadow(2, 32, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

}  // namespace
