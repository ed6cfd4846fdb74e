// The vsync-query shortcut against our own query routine: the routine in
// its layout, hand-translated to the translation contract and offered
// through the game tables. A served call must leave exactly what running
// the translation leaves (registers, the stack words, guest cycles); the
// refusals run it; during a CD read a polling site first skips to the next
// device event.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core_fixture.h"
#include "runtime/core/interp_neighbours.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/load_accel.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_vblank.h"
#include "runtime/core/dirty_ram.h"

// The CD-ROM as a script (this binary's definitions come first on the link
// line): whether a read is under way and its interrupt distance.
static int s_cd_loading = 0;
static uint32_t s_cd_distance = 0xFFFFFFFFu;
int cdrom_load_in_progress() { return s_cd_loading; }
uint32_t cdrom_cycles_to_irq(uint32_t mask) { return mask == 0xFFFFFFFFu ? s_cd_distance : 0xFFFFFFFFu; }

namespace {

constexpr uint32_t F = 0x80040000u;        // the routine
constexpr uint32_t kGpustatPtr = 0x80090010u;
constexpr uint32_t kTimer1Ptr = 0x80090014u;
constexpr uint32_t kCache = 0x80090018u;
constexpr uint32_t kCounter = 0x8009001Cu;
constexpr uint32_t kCaller = 0x80050020u;  // the caller's return address
constexpr uint32_t b(uint32_t r) { return 1u << r; }

// The routine, one contract step per instruction:
//   F+0   lui v0,0x8009        F+4   lw v0,0x10(v0)      gpustat pointer
//   F+8   lui v1,0x8009        F+12  lw v1,0x14(v1)      timer-1 pointer
//   F+16  addiu sp,sp,-32      F+20  sw ra,24(sp)  F+24 sw s1,20(sp)  F+28 sw s0,16(sp)
//   F+32  lw s0,0(v0)          F+36  lw v0,0(v1)         GPUSTAT, timer 1
//   F+40  lui v1,0x8009        F+44  lw v1,0x18(v1)      cached timer value
//   F+48  nop                  F+52  subu v0,v0,v1
//   F+56  bgez a0,F+80         F+60  andi s1,v0,0xffff
//   F+64  lui v0,0x8009        F+68  lw v0,0x1c(v0)      the counter
//   F+72  j F+304              F+76  nop
//   F+80  ... the waiting path: v0 = counter + 1000, j F+304
//   F+304 lw ra,24(sp)  F+308 lw s1,20(sp)  F+312 lw s0,16(sp)  F+316 addiu sp,sp,32
//   F+320 jr ra                F+324 nop
void vq_routine(CPUState* c) {
  uint32_t* r = c->gpr;
  psx_icache_fetch(c, F);
  psx_cyc_step(c, b(2));
  r[2] = 0x80090000u;
  r[2] = psx_cyc_load_word(c, r[2] + 0x10, 2, b(2));
  psx_cyc_step(c, b(3));
  r[3] = 0x80090000u;
  r[3] = psx_cyc_load_word(c, r[3] + 0x14, 3, b(3));
  psx_icache_fetch(c, F + 16);
  psx_cyc_step(c, b(29));
  r[29] -= 32;
  psx_cyc_step(c, b(29) | b(31));
  c->write_word(r[29] + 24, r[31]);
  psx_cyc_step(c, b(29) | b(17));
  c->write_word(r[29] + 20, r[17]);
  psx_cyc_step(c, b(29) | b(16));
  c->write_word(r[29] + 16, r[16]);
  psx_icache_fetch(c, F + 32);
  r[16] = psx_cyc_load_word(c, r[2], 16, b(2));
  r[2] = psx_cyc_load_word(c, r[3], 2, b(3));
  psx_cyc_step(c, b(3));
  r[3] = 0x80090000u;
  r[3] = psx_cyc_load_word(c, r[3] + 0x18, 3, b(3));
  psx_icache_fetch(c, F + 48);
  psx_cyc_step(c, b(0));
  psx_cyc_step(c, b(2) | b(3));
  r[2] = r[2] - r[3];
  psx_cyc_step(c, b(4));
  const bool wait = int32_t(r[4]) >= 0;
  psx_cyc_step(c, b(17) | b(2));
  r[17] = r[2] & 0xFFFFu;
  if (wait) {
    psx_check_interrupts_at(c, F + 80);
    psx_icache_fetch(c, F + 80);
    psx_cyc_step(c, b(2));
    r[2] = 0x80090000u;
    r[2] = psx_cyc_load_word(c, r[2] + 0x1C, 2, b(2)) + 1000;
  } else {
    psx_check_interrupts_at(c, F + 64);
    psx_icache_fetch(c, F + 64);
    psx_cyc_step(c, b(2));
    r[2] = 0x80090000u;
    r[2] = psx_cyc_load_word(c, r[2] + 0x1C, 2, b(2));
    psx_cyc_step(c, 0);
    psx_cyc_step(c, b(0));
  }
  psx_check_interrupts_at(c, F + 304);
  psx_icache_fetch(c, F + 304);
  r[31] = psx_cyc_load_word(c, r[29] + 24, 31, b(29));
  r[17] = psx_cyc_load_word(c, r[29] + 20, 17, b(29));
  r[16] = psx_cyc_load_word(c, r[29] + 16, 16, b(29));
  psx_cyc_step(c, b(29));
  r[29] += 32;
  psx_icache_fetch(c, F + 320);
  psx_cyc_step(c, b(31) | b(0));
  psx_cyc_step(c, b(0));
  psx_check_interrupts_at(c, r[31]);
  c->pc = r[31];
}

const PsxGameCodeRange kRanges[1] = {{F, 328}};
const PsxGameDispatchRecord kRecords[1] = {{F, 0, 0, 1, vq_routine}};
const uint16_t kIndex[1] = {1};
const PsxGameTables kTables = {kIndex, 1, F & 0x1FFFFFFFu, kRecords, 1, kRanges, 1, F & 0x1FFFFFFFu,
                               (F & 0x1FFFFFFFu) + 328};

struct After {
  uint32_t gpr[32], hi, lo, pc, stack[3];
  uint64_t cycles;
};

class VsyncQuery : public CoreMachine {
 protected:
  void SetUp() override {
    CoreMachine::SetUp();
    psx_vsync_query_hle_reset();
    s_cd_loading = 0;
    s_cd_distance = 0xFFFFFFFFu;
    fresh();
  }
  void TearDown() override {
    psx_game_tables_register(nullptr);
    psx_vsync_query_hle_reset();
    g_precise_mode = 0;
    CoreMachine::TearDown();
  }
  // The machine before the call: the routine's data words, the caller's
  // registers, guest time at 0 and a cold cache.
  void fresh(uint32_t a0 = 0xFFFFFFFFu) {
    CoreMachine::SetUp();
    psx_io_install();
    static const uint8_t zeros[328] = {};
    dirty_ram_register_text_image(F & 0x1FFFFFFFu, zeros, sizeof zeros);
    ASSERT_EQ(psx_game_tables_register(&kTables), 0);
    psx_write_word(kGpustatPtr, 0x1F801814u);
    psx_write_word(kTimer1Ptr, 0x1F801110u);
    psx_write_word(kCache, 0x1234u);
    psx_write_word(kCounter, 77u);
    for (uint32_t i = 1; i < 32; i++) cpu.gpr[i] = 0x1000u * i;
    cpu.gpr[4] = a0;
    cpu.gpr[29] = 0x801FFE00u;
    cpu.gpr[31] = kCaller;
    psx_vsync_query_hle_configure(F, kCounter, kGpustatPtr, kTimer1Ptr, kCache);
  }
  After call() {
    const uint64_t t0 = psx_get_cycle_count();
    EXPECT_EQ(psx_dispatch_game_compiled(&cpu, F), 1);
    After a;
    std::memcpy(a.gpr, cpu.gpr, sizeof a.gpr);
    a.hi = cpu.hi, a.lo = cpu.lo, a.pc = cpu.pc;
    for (int i = 0; i < 3; i++) a.stack[i] = psx_read_word(0x801FFE00u - 32 + 16 + 4 * i);
    a.cycles = psx_get_cycle_count() - t0;
    return a;
  }
  uint64_t stat(const char* key) {
    char buf[1024];
    psx_vsync_query_hle_stats_json(buf, sizeof buf);
    std::string s(buf), k = std::string("\"") + key + "\":";
    return std::stoull(s.substr(s.find(k) + k.size()));
  }
};

void expect_same(const After& served, const After& ran) {
  for (int i = 0; i < 32; i++) {
    if (i == 16 || i == 17) continue;  // checked below: both restore them
    EXPECT_EQ(served.gpr[i], ran.gpr[i]) << "r" << i;
  }
  EXPECT_EQ(served.gpr[16], ran.gpr[16]);
  EXPECT_EQ(served.gpr[17], ran.gpr[17]);
  EXPECT_EQ(served.pc, ran.pc);
  for (int i = 0; i < 3; i++) EXPECT_EQ(served.stack[i], ran.stack[i]) << "stack word " << i;
  EXPECT_EQ(served.cycles, ran.cycles) << "guest cycles";
}

TEST_F(VsyncQuery, AServedCallLeavesWhatRunningTheRoutineLeaves) {
  const After served = call();
  EXPECT_EQ(stat("handled"), 1u);
  EXPECT_EQ(served.gpr[2], 77u) << "the counter";
  EXPECT_EQ(served.gpr[3], 0x1234u) << "the cached timer value";
  EXPECT_EQ(served.pc, kCaller);

  fresh();
  psx_vsync_query_hle_set_enabled(0);
  const After ran = call();
  EXPECT_EQ(stat("handled"), 1u) << "the routine ran";
  expect_same(served, ran);

  // A second call with a warm cache costs what the routine's second call costs.
  fresh();
  psx_vsync_query_hle_set_enabled(1);
  call();
  const After served2 = call();
  fresh();
  psx_vsync_query_hle_set_enabled(0);
  call();
  const After ran2 = call();
  expect_same(served2, ran2);
  EXPECT_LT(served2.cycles, served.cycles);
}

TEST_F(VsyncQuery, RefusalsRunTheRoutine) {
  fresh(0);  // a waiting call
  EXPECT_EQ(call().gpr[2], 1077u);
  EXPECT_EQ(stat("fallback_mode"), 1u);

  fresh();
  psx_write_word(kTimer1Ptr, 0x1F801100u);  // another game build's layout
  EXPECT_EQ(call().gpr[2], 77u);
  EXPECT_EQ(stat("fallback_layout"), 1u);
  EXPECT_EQ(stat("handled"), 0u);

  fresh();
  g_precise_mode = 1;
  call();
  EXPECT_EQ(stat("fallback_diagnostic"), 1u);
  g_precise_mode = 0;

  psx_vsync_query_hle_configure(0, 0, 0, 0, 0);
  fresh();
  psx_vsync_query_hle_configure(0, 0, 0, 0, 0);
  call();
  EXPECT_EQ(stat("calls"), 3u) << "an unconfigured shortcut does not even count";
}

TEST_F(VsyncQuery, PollingSitesDuringACdReadSkipToTheNextEvent) {
  struct Case {
    const char* what;
    int loading;
    uint32_t next_event, cd_distance;
    int site;  // 0 none, 1 horizon, 2 extra, 3 any
    uint64_t advance;
  } cases[] = {
      {"70 cycles away", 1, 70, 0xFFFFFFFFu, 1, 70},
      {"64 away: the CD-ROM's distance", 1, 64, 5000, 1, 5000},
      {"64 away, CD-ROM near too", 1, 64, 64, 1, 0},
      {"CD-ROM beyond 1,200,000", 1, 64, 1300000, 1, 0},
      {"no load", 0, 70, 0xFFFFFFFFu, 1, 0},
      {"not a polling site", 1, 70, 0xFFFFFFFFu, 0, 0},
      {"extra site", 1, 300, 0xFFFFFFFFu, 2, 300},
      {"any caller", 1, 300, 0xFFFFFFFFu, 3, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    psx_vsync_query_hle_set_enabled(0);
    const uint64_t plain = call().cycles;
    psx_vsync_query_hle_reset();
    fresh();
    if (c.site == 1) psx_vsync_query_hle_add_event_horizon_site(kCaller);
    if (c.site == 2) psx_vsync_query_hle_add_extra_event_horizon_site(kCaller);
    if (c.site == 3) psx_vsync_query_hle_set_horizon_any(1);
    s_cd_loading = c.loading;
    s_cd_distance = c.cd_distance;
    g_psx_irq_regs->i_mask = 1;  // only the vblank counts as the next event
    interrupts_set_cycles_since_vblank(g_psx_vblank_cycles - c.next_event);
    ASSERT_EQ(cycles_to_next_event(), c.next_event);
    EXPECT_EQ(call().cycles - plain, c.advance);
    uint64_t hits = 0, cycles = 0;
    psx_vsync_query_hle_horizon_totals(&hits, &cycles);
    EXPECT_EQ(hits, c.advance ? 1u : 0u);
    EXPECT_EQ(cycles, c.advance);
    EXPECT_EQ(stat(c.site == 2 ? "extra_horizon_hits" : "horizon_hits"), c.advance ? 1u : 0u);
  }
}

TEST_F(VsyncQuery, SiteListsIgnoreZeroDuplicatesAndA49thSite) {
  for (uint32_t i = 1; i <= 48; i++) psx_vsync_query_hle_add_event_horizon_site(0x80050000u + 8 * i);
  psx_vsync_query_hle_add_event_horizon_site(0x80050000u + 8 * 49);
  psx_vsync_query_hle_add_event_horizon_site(0x80050008u);
  psx_vsync_query_hle_add_event_horizon_site(0);
  psx_vsync_query_hle_add_extra_event_horizon_site(0);
  EXPECT_EQ(stat("horizon_sites"), 48u);
  EXPECT_EQ(stat("extra_horizon_sites"), 0u);
  EXPECT_EQ(psx_vsync_query_hle_set_horizon_any(5), 1);
  EXPECT_EQ(stat("horizon_any"), 1u);
}

}  // namespace
