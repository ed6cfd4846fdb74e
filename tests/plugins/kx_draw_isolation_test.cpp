// The draw-isolation debug mode through the real registry on real guest RAM,
// with small guest functions of ours at the hooked entries run by the
// interpreter: the switches, the tick log, the summary's lines and maps, the
// merged dump, the watch lines, public ranges and poisoned registers, stack
// and return faults of nested calls, the main-state stop, the autodrive's
// steering and the host's frame hooks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "diag/crash_trace.h"
#include "mods/mod_host_ops.h"
#include "mods/mod_plugin_registry.h"
#include "mods/psx_mod_plugin.h"
#include "platform/plat_paths.h"
#include "plugins/kx/kx_draw_isolation.h"
#include "render/enhance/draw_isolation.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/input/sio.h"
#include "tests/plugins/kx_race_scene.h"

using namespace kxtest;

namespace {

namespace fs = std::filesystem;

// Instruction words.
constexpr uint32_t T0 = 8, T1 = 9, T2 = 10, T4 = 12, SP = 29, RA = 31;
constexpr uint32_t lui(uint32_t rt, uint32_t v) { return (0x0Fu << 26) | (rt << 16) | (v & 0xFFFFu); }
constexpr uint32_t ori(uint32_t rt, uint32_t rs, uint32_t v) { return (0x0Du << 26) | (rs << 21) | (rt << 16) | v; }
constexpr uint32_t sw(uint32_t rt, uint32_t off, uint32_t base) { return (0x2Bu << 26) | (base << 21) | (rt << 16) | off; }
constexpr uint32_t jr(uint32_t rs) { return (rs << 21) | 8u; }
constexpr uint32_t kNop = 0;

constexpr uint32_t kCaller = 0x80011000;  // the return address of the draw calls
constexpr uint32_t kWrites = 0x80021134;  // draw function 7: writes 8 RAM bytes and 4 scratchpad bytes
constexpr uint32_t kMovesSp = 0x80021614;  // draw function 8: returns on a scratchpad stack
constexpr uint32_t kLeaves = 0x80021960;   // draw function 10: leaves for another address
constexpr uint32_t kNodes = 0x80130000;

struct FatalStop {
  std::string reason;
};
void throw_fatal(const char* reason) { throw FatalStop{reason ? reason : ""}; }

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

const char* const kSwitches[] = {"KX_DRAW_ISO_MODE",    "KX_DRAW_ISO_SKIP",    "KX_DRAW_ISO_DUMP",
                                 "KX_DRAW_ISO_DUMP_DIR", "KX_DRAW_ISO_DEBUG",   "KX_DRAW_ISO_REGS",
                                 "KX_DRAW_ISO_LOG",      "KX_DRAW_ISO_SUMMARY", "KX_DRAW_ISO_PUBLIC",
                                 "KX_DRAW_ISO_INPUT_LOG"};

class DrawIsoScene : public RaceScene {
 protected:
  fs::path old_cwd;
  uint32_t saved_text_lo = 0, saved_floor = 0;
  const PsxBiosBackend* saved_backend = nullptr;

  void SetUp() override {
    old_cwd = fs::current_path();
    start(false, false);
    fs::current_path(dir.root());
    psx_machine_cpu_init(&cpu);
    memory_install_callbacks(&cpu);
    psx_cycles_reset_for_boot();
    saved_backend = psx_bios_active;
    ASSERT_EQ(psx_bios_activate(&psx_builtin_boot_backend), 1);
    // The hooked functions lie below the overlay floor: let them run (the
    // bounds are put back for the tests that follow).
    saved_text_lo = g_text_image_lo;
    saved_floor = g_overlay_region_floor;
    g_text_image_lo = 0x98000u;
    g_overlay_region_floor = 0x98000u;
    dirty_ram_span_set(0, 0);
    cpu.gpr[SP] = 0x801FFF00u;
    for (uint32_t a : k_draw_fns) put(a, {jr(RA), kNop});
    for (uint32_t a : kx_draw_iso_main_fns) put(a, {jr(RA), kNop});
    put(0x80093418, {jr(RA), kNop});
    put(0x8008b330, {jr(RA), kNop});
    put(kWrites, {lui(T0, 0x8012), lui(T1, 0x1122), ori(T1, T1, 0x3344), sw(T1, 0, T0), sw(T1, 4, T0),
                  lui(T2, 0x1F80), sw(T1, 0x100, T2), jr(RA), kNop});
    put(kMovesSp, {lui(SP, 0x1F80), ori(SP, SP, 0x3F0), jr(RA), kNop});
    put(kLeaves, {lui(RA, 0x8002), ori(RA, RA, 0x2000), jr(0), kNop});
    put_race_handler();
    const uint32_t words[6] = {0x3c04800f, 0x3c038010, 0x8c822f94, 0x8c63f860, 0x27bdffd8, 0xafbf0024};
    for (uint32_t k = 0; k < 6; ++k) w32(0x8011729c + 4 * k, words[k]);
    // The loop record of buffer 0 and its ordering table: entry 0 the end,
    // each other entry linked to the one below it.
    w32(0x800acdcc, 0x800adca0);
    for (uint32_t i = 0; i < 704; ++i) w32(0x800add10 + 4 * i, i ? ((0x800add10 + 4 * (i - 1)) & 0xFFFFFFu) : 0xFFFFFFu);
  }
  void TearDown() override {
    kx_draw_iso_stop_for_tests();
    for (const char* name : kSwitches) unsetenv(name);
    unsetenv("KX_AUTODRIVE");
    fs::current_path(old_cwd);
    // The machine this fixture booted is put back as it was: its status
    // register pointer names this fixture's CPU, and later tests' guest
    // calls must not dispatch through the backend or the bounds set here.
    memory_set_sr_ptr(nullptr);
    psx_bios_active = saved_backend;
    g_text_image_lo = saved_text_lo;
    g_overlay_region_floor = saved_floor;
    RaceScene::TearDown();
  }

  void put(uint32_t address, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
      w32(address, w);
      address += 4;
    }
  }

  // The plugin's plan with the mode option, and the switches as given.
  void activate(const char* mode, std::initializer_list<std::pair<const char*, std::string>> env = {}) {
    for (const char* name : kSwitches) unsetenv(name);
    for (const auto& e : env) setenv(e.first, e.second.c_str(), 1);
    kx_draw_iso_forget_autodrive_switch_for_tests();
    KelvaneV4::RuntimeMods& m = KelvaneV4::mod_runtime_state();
    m.plan.plugins.clear();
    m.plan.plugins.push_back(kx_plugin("kx.draw-isolation", "kx.debug.draw-isolation", "draw-isolation"));
    m.plan.selections["kx.debug.draw-isolation"].features["draw-isolation"].values = {{"mode", mode}};
    testing::internal::CaptureStderr();
    mod_runtime_activate_plugins();
    activation_err = testing::internal::GetCapturedStderr();
  }

  void call(uint32_t pc, uint32_t ra, uint32_t a0 = 0) {
    cpu.gpr[RA] = ra;
    cpu.gpr[4] = a0;
    cpu.pc = 0;
    enter(pc);
  }
  // One game frame: the main clear, the draw functions given, the frame's
  // vsync wait and the tick.
  void begin_frame() { call(0x80093418, 0x8001e764, 0x800add10); }
  void end_frame() {
    call(0x8008b330, 0x8001e7d0, 0);
    call(0x8008b330, 0x8001e7e4, 0);
  }
  void frame(std::initializer_list<uint32_t> draws = {}) {
    begin_frame();
    for (uint32_t fn : draws) call(fn, kCaller);
    end_frame();
  }
  KXDrawIsoCounts counts() {
    KXDrawIsoCounts c;
    kx_draw_iso_counts(&c);
    return c;
  }
  std::string summary() {
    kx_draw_iso_at_exit();
    return slurp(dir.root() / "draw_iso_summary.txt");
  }
  std::vector<std::string> log() {
    kx_draw_iso_at_exit();
    return lines_of(slurp(dir.root() / "draw_iso_ticks.csv"));
  }

  std::string activation_err;
};

TEST(KxDrawIsoSwitches, TextsParseAsTheSwitchesSay) {
  EXPECT_EQ(kx_draw_iso_mode_from_text("nest"), 1);
  EXPECT_EQ(kx_draw_iso_mode_from_text("iso"), 2);
  EXPECT_EQ(kx_draw_iso_mode_from_text("poison"), 3);
  for (const char* other : {"", "off", "ISO", "iso ", "nested"}) EXPECT_EQ(kx_draw_iso_mode_from_text(other), 0) << other;

  uint32_t skip[16];
  ASSERT_EQ(kx_draw_iso_parse_skip("8002bea4,80021c38,", skip, 16), 2);
  EXPECT_EQ(skip[0], 0x8002bea4u);
  EXPECT_EQ(skip[1], 0x80021c38u);
  ASSERT_EQ(kx_draw_iso_parse_skip("0002bea4;", skip, 16), 1);  // KUSEG names the same function
  EXPECT_EQ(skip[0], 0x8002bea4u);
  std::string seventeen;
  for (int i = 0; i < 17; ++i) seventeen += "800210" + std::to_string(10 + i) + ",";
  EXPECT_EQ(kx_draw_iso_parse_skip(seventeen.c_str(), skip, 16), 16);
  EXPECT_EQ(skip[15], 0x80021025u);
  EXPECT_EQ(kx_draw_iso_parse_skip(nullptr, skip, 16), 0);

  uint32_t at = 0;
  uint64_t ticks = 0;
  ASSERT_EQ(kx_draw_iso_parse_watch("800ac064", &at, &ticks), 1);
  EXPECT_EQ(at, 0x800ac064u);
  EXPECT_EQ(ticks, 4u);
  ASSERT_EQ(kx_draw_iso_parse_watch("1f800000,12", &at, &ticks), 1);
  EXPECT_EQ(at, 0x1f800000u);
  EXPECT_EQ(ticks, 12u);
  EXPECT_EQ(kx_draw_iso_parse_watch(",5", &at, &ticks), 0);

  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  kx_draw_iso_parse_public(
      "80100000-80100010,80100020-80100020,80100040-80100030,1f800000-1f800008,",
      [](uint32_t lo, uint32_t hi, void* user) {
        static_cast<std::vector<std::pair<uint32_t, uint32_t>>*>(user)->emplace_back(lo, hi);
      },
      &ranges);
  ASSERT_EQ(ranges.size(), 2u);  // LO at or above HI is skipped
  EXPECT_EQ(ranges[0], std::make_pair(0x80100000u, 0x80100010u));
  EXPECT_EQ(ranges[1], std::make_pair(0x1f800000u, 0x1f800008u));
}

TEST(KxDrawIsoSwitches, AutodriveButtonWords) {
  struct Case {
    bool moving;
    double angle;
    uint16_t word;
  } cases[] = {
      {true, 0.5, 0xFFDF},  {true, -0.5, 0xFF7F},  // turning hard: no throttle
      {true, 0.1, 0xBFDF},  {true, -0.1, 0xBF7F},  // cross and a little steering
      {false, 0.5, 0xBFDF}, {false, -2.0, 0xBF7F}, {true, 0.02, 0xBFFF}, {false, -0.03, 0xBFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(kx_autodrive_buttons(c.moving, c.angle), c.word) << c.moving << " " << c.angle;
}

TEST_F(DrawIsoScene, ModeComesFromTheOptionUnlessTheSwitchNamesOne) {
  struct Case {
    const char* option;
    const char* env;  // null: unset
    int mode;
  } cases[] = {{"iso", nullptr, 2}, {"nest", "", 1}, {"iso", "poison", 3}, {"iso", "fast", 0}, {"what", nullptr, 0}};
  for (const Case& c : cases) {
    if (c.env)
      activate(c.option, {{"KX_DRAW_ISO_MODE", c.env}});
    else
      activate(c.option);
    EXPECT_EQ(counts().mode, c.mode) << c.option << " / " << (c.env ? c.env : "(unset)");
    EXPECT_EQ(counts().enabled, 1);
  }
}

TEST_F(DrawIsoScene, LogOnlyModeRunsNothingNestedButLogsEveryRaceTick) {
  activate("off");
  frame({kWrites, 0x8002bea4});
  frame({kWrites});
  const KXDrawIsoCounts c = counts();
  for (uint64_t n : c.calls) EXPECT_EQ(n, 0u);
  EXPECT_EQ(c.ticks, 2u);
  EXPECT_EQ(c.race_mode, 1);
  // A frame outside a race (another handler) has no tick.
  w16(0x800f3bd6, 4);
  frame();
  EXPECT_EQ(counts().ticks, 2u);

  const std::vector<std::string> lines = log();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "seq,counter,tick,handler,mode,phase,spans,irq,mmio_w,mmio_r,owned_ram,owned_spad,owned_gte,"
            "loop_reads_owned,ot_words,ot_hash,ram_hash,spad_hash,gte_hash,ram_hash_all");
  unsigned long long seq;
  unsigned counter, tick, handler, phase, ow[3], reads, words;
  int mode;
  unsigned long long spans, irq, mw, mr, h[5];
  char tail = 0;
  ASSERT_EQ(std::sscanf(lines[1].c_str(),
                        "%llu,%u,%u,%8X,%d,%u,%llu,%llu,%llu,%llu,%u,%u,%u,%u,%u,%16llX,%16llX,%16llX,%16llX,%16llX%c",
                        &seq, &counter, &tick, &handler, &mode, &phase, &spans, &irq, &mw, &mr, &ow[0], &ow[1],
                        &ow[2], &reads, &words, &h[0], &h[1], &h[2], &h[3], &h[4], &tail),
            20)
      << lines[1];
  EXPECT_EQ(seq, 0u);
  EXPECT_EQ(handler, 0x8011729cu);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(phase, 1u);
  EXPECT_EQ(words, 704u);  // the table's entries, the end marker included
  EXPECT_EQ(spans + irq + mw + mr + ow[0] + ow[1] + ow[2] + reads, 0u);
  EXPECT_EQ(lines[2].substr(0, 2), "1,");
  // The same tables hash the same.
  EXPECT_EQ(lines[1].substr(lines[1].find(",704,"), 22), lines[2].substr(lines[2].find(",704,"), 22));
}

TEST_F(DrawIsoScene, SkippedFunctionsRunAsTheGameCallsThem) {
  std::string seventeen = "8002bea4,80021c38,";
  for (int i = 0; i < 15; ++i) seventeen += "800300" + std::to_string(10 + i) + ",";
  seventeen += "80021134,";  // the seventeenth is ignored
  activate("nest", {{"KX_DRAW_ISO_SKIP", seventeen}});
  EXPECT_EQ(counts().skip_count, 16);
  frame({0x8002bea4, 0x80021c38, kWrites, 0x8003c4b4});
  const KXDrawIsoCounts c = counts();
  EXPECT_EQ(c.calls[3], 0u);
  EXPECT_EQ(c.calls[13], 0u);
  EXPECT_EQ(c.calls[7], 1u);
  EXPECT_EQ(c.calls[0], 1u);
  EXPECT_EQ(c.calls[40], 1u);  // the ordering-table clear
  EXPECT_EQ(r32(0x80120004), 0x11223344u);
}

TEST_F(DrawIsoScene, SummaryNamesCallsReturnAddressesAndWrittenRanges) {
  activate("iso");
  begin_frame();
  call(kWrites, kCaller);
  call(kWrites, kCaller + 0x40);
  end_frame();
  frame({kWrites});
  // The isolated writes stay private; the game's view does not see them.
  EXPECT_EQ(psx_mod_read_word(0x80120000), 0u);
  EXPECT_EQ(psx_draw_iso_read_word(0x80120000), 0x11223344u);
  const std::vector<std::string> lines = lines_of(summary());
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0].rfind("# kx draw isolation summary: mode 2, ticks 2, spans ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("# mmio in spans: writes ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("(by class other/gpu/dma/irq/timer/cd/spu/sio: "), std::string::npos);
  EXPECT_EQ(lines[2].rfind("# draw bytes ram/spad/gte 8 4 ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3], "# sp mismatches 0, nested failures 0");
  auto at = [&](const std::string& head) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].rfind(head, 0) == 0) return int(i);
    return -1;
  };
  const int fn = at("fn 80021134 ");
  ASSERT_GE(fn, 0);
  // Only the first call changed bytes: later calls write the same values.
  EXPECT_EQ(lines[fn], "fn 80021134 calls 3 bytes 12 ras 80011000:2 80011040:1");
  EXPECT_EQ(lines[fn + 1], "map 80021134 80120000+8 1F800100+4");
  const int clear = at("fn 80093418 ");
  ASSERT_GE(clear, 0);
  EXPECT_EQ(lines[clear], "fn 80093418 calls 2 bytes 0 ras 8001E764:2");
  EXPECT_EQ(lines[clear + 1], "map 80093418");
  EXPECT_EQ(lines[lines.size() - 2], "owned_ever 80120000+8 1F800100+4");
  EXPECT_EQ(lines.back(), "owned_last_tick 80120000+8 1F800100+4");
  const std::vector<std::string> csv = log();
  ASSERT_EQ(csv.size(), 3u);
  EXPECT_NE(csv[1].find(",8,4,0,0,704,"), std::string::npos) << csv[1];  // owned RAM, scratchpad, GTE
}

TEST_F(DrawIsoScene, NestedCallsThatMoveTheStackOrLeaveElsewhereAreCounted) {
  activate("nest");
  begin_frame();
  call(kMovesSp, kCaller);
  EXPECT_EQ(cpu.gpr[SP], 0x1F8003F0u);
  EXPECT_EQ(cpu.gpr[RA], kCaller);  // the return address comes back
  cpu.gpr[SP] = 0x801FFF00u;
  // Leaving for another address: the nested call ends as a bail inside an
  // outer dispatch, with the resume address elsewhere.
  ++g_psx_dispatch_depth;
  call(kLeaves, kCaller);
  --g_psx_dispatch_depth;
  g_psx_call_bail = 0;
  EXPECT_EQ(cpu.gpr[RA], kCaller);
  const KXDrawIsoCounts c = counts();
  EXPECT_EQ(c.sp_mismatches, 1u);
  EXPECT_EQ(c.nested_failures, 1u);
  EXPECT_EQ(c.calls[8], 1u);
  EXPECT_EQ(c.calls[10], 1u);
  EXPECT_NE(summary().find("# sp mismatches 1, nested failures 1\n"), std::string::npos);
}

TEST_F(DrawIsoScene, DumpWatchPublicRangesAndPoisonedRegisters) {
  activate("iso", {{"KX_DRAW_ISO_DUMP", "100"},
                   {"KX_DRAW_ISO_DUMP_DIR", dir.root().string()},
                   {"KX_DRAW_ISO_DEBUG", "80120004,2"},
                   {"KX_DRAW_ISO_PUBLIC", "80120000-80120004,80120010-80120010,"},
                   {"KX_DRAW_ISO_REGS", "1"}});
  testing::internal::CaptureStderr();
  cpu.gpr[T4] = 0x1000;
  cpu.hi = 7;
  begin_frame();  // the clear runs isolated: one poisoning
  const uint32_t t4 = cpu.gpr[T4], hi = cpu.hi;
  call(kWrites, kCaller);
  end_frame();
  for (int i = 1; i < 100; ++i) frame({kWrites});
  std::vector<std::string> watch;
  for (const std::string& line : lines_of(testing::internal::GetCapturedStderr()))
    if (line.rfind("[draw-iso] ", 0) == 0) watch.push_back(line);
  EXPECT_EQ(t4, 0x1000u ^ 0x5A5A5A5Au);
  EXPECT_EQ(hi, 7u ^ 0x5A5A5A5Au);
  // The public range reached the game; the rest stayed private.
  EXPECT_EQ(psx_mod_read_word(0x80120000), 0x11223344u);
  EXPECT_EQ(psx_mod_read_word(0x80120004), 0u);
  // Two watched ticks, a line for each isolated call (the clear's too).
  ASSERT_EQ(watch.size(), 4u);
  EXPECT_EQ(watch[0], "[draw-iso] seq 0 fn 80093418 main 00000000 in 00000000 out 00000000 main-after 00000000");
  EXPECT_EQ(watch[1], "[draw-iso] seq 0 fn 80021134 main 00000000 in 00000000 out 11223344 main-after 11223344");
  EXPECT_EQ(watch[3], "[draw-iso] seq 1 fn 80021134 main 11223344 in 11223344 out 11223344 main-after 11223344");
  // The hundredth tick's merged memory: RAM words, then the scratchpad's.
  EXPECT_FALSE(fs::exists(dir.root() / "merged_100.bin"));
  const std::string dump = slurp(dir.root() / "merged_99.bin");
  ASSERT_EQ(dump.size(), size_t(g_psx_ram_size) + 1024u);
  uint32_t w = 0;
  std::memcpy(&w, dump.data() + 0x120004, 4);
  EXPECT_EQ(w, 0x11223344u);  // the isolated view
  std::memcpy(&w, dump.data() + g_psx_ram_size + 0x100, 4);
  EXPECT_EQ(w, 0x11223344u);
}

TEST_F(DrawIsoScene, UnwritableFilesAreSkippedAndTheRunGoesOn) {
  const std::string nowhere = (dir.root() / "no" / "such" / "folder").string();
  activate("iso", {{"KX_DRAW_ISO_LOG", nowhere + "/t.csv"},
                   {"KX_DRAW_ISO_SUMMARY", nowhere + "/s.txt"},
                   {"KX_DRAW_ISO_DUMP", "1"},
                   {"KX_DRAW_ISO_DUMP_DIR", nowhere}});
  frame({kWrites});
  frame({kWrites});
  kx_draw_iso_at_exit();
  EXPECT_EQ(counts().ticks, 2u);
  EXPECT_FALSE(fs::exists(dir.root() / "draw_iso_ticks.csv"));
  EXPECT_FALSE(fs::exists(dir.root() / "no"));

  // A summary path too long to keep is refused, not cut.
  activate("off", {{"KX_DRAW_ISO_SUMMARY", (dir.root() / std::string(600, 's')).string()}});
  EXPECT_NE(activation_err.find("KX_DRAW_ISO_SUMMARY is longer than 511 characters"), std::string::npos)
      << activation_err;
  frame();
  kx_draw_iso_at_exit();
  for (const auto& e : fs::directory_iterator(dir.root()))
    EXPECT_EQ(e.path().filename().string().find("sss"), std::string::npos);
}

TEST_F(DrawIsoScene, MainStateCallThatCannotSuspendStopsThroughTheCrashPath) {
  plat_diag_dir_set(dir.root().c_str(), nullptr, 0);
  psx_crash_trace_reset_for_tests();
  psx_fatal_halt_set_hook(throw_fatal);
  activate("iso");
  frame();
  ASSERT_EQ(psx_draw_iso_enabled(), 1);
  ASSERT_EQ(psx_draw_iso_enter(&cpu), 1);
  kx_draw_iso_set_in_call_for_tests(1);
  // The function entered on another CPU state while this one's segment is live.
  CPUState other{};
  other.gpr[RA] = kCaller;
  std::string reason;
  testing::internal::CaptureStderr();
  try {
    kx_draw_iso_on_main_fn(&other, 0x8004f520);
  } catch (const FatalStop& stop) {
    reason = stop.reason;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  psx_fatal_halt_set_hook(nullptr);
  psx_crash_trace_reset_for_tests();
  plat_paths_reset_for_tests();
  psx_draw_iso_leave(&cpu);
  EXPECT_NE(reason.find("draw isolation: main call 8004F520 could not suspend at "), std::string::npos) << reason;
  EXPECT_NE(err.find("draw isolation: main call 8004F520 could not suspend at "), std::string::npos);
}

TEST_F(DrawIsoScene, MainStateCallsInsideAnIsolatedCallRunInThePublicState) {
  // Draw function 15 calls main-state function 0x8004f520, which writes a
  // word of the game's.
  put(0x80022048, {lui(T0, 0x8004), ori(T0, T0, 0xf520), /* jalr t0 */ (T0 << 21) | (RA << 11) | 9u, kNop,
                   jr(30), kNop});
  put(0x8004f520, {lui(T0, 0x8012), lui(T1, 0x5566), sw(T1, 0x40, T0), jr(RA), kNop});
  // The draw function returns through s8 (it keeps no frame of its own).
  activate("iso");
  begin_frame();
  cpu.gpr[30] = kCaller;
  call(0x80022048, kCaller);
  EXPECT_EQ(counts().calls[15], 1u);
  EXPECT_EQ(psx_mod_read_word(0x80120040), 0x55660000u);  // public: the main state's own
  EXPECT_EQ(counts().nested_failures, 0u);
}

class Autodrive : public DrawIsoScene {
 protected:
  // A straight course along +z: node i at (0, 4000 - 100 i), so the course
  // runs towards +z (to lower node numbers).
  void course(uint32_t n = 40) {
    w32(0x800ac084, n);
    w32(0x800ac05c, kNodes);
    for (uint32_t i = 0; i < n; ++i) {
      w32(kNodes + 60 * i + 8, 0);
      w32(kNodes + 60 * i + 12, uint32_t(4000 - 100 * int32_t(i)));
    }
  }
  void car_at(double x, double z, uint32_t xa = 0x1f800008, uint32_t za = 0x1f800010) {
    w32(xa, uint32_t(int32_t(x * 4)));
    w32(za, uint32_t(int32_t(z * 4)));
  }
  std::vector<std::string> inputs() { return lines_of(slurp(dir.root() / "inputs.txt")); }
  void start_race() {
    setenv("KX_AUTODRIVE", "1", 1);
    activate("off", {{"KX_DRAW_ISO_INPUT_LOG", (dir.root() / "inputs.txt").string()}});
    course();
    frame();
  }
};

TEST_F(Autodrive, SteersAlongTheCourseWithoutAPreviousPositionOrWhenStanding) {
  start_race();
  ASSERT_EQ(counts().race_active, 1);
  car_at(-300, 2000);  // node 20; the target, node 16, lies 400 ahead and 300 to the right
  kx_draw_iso_autodrive_input();
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFDF);  // no previous position: not moving
  kx_draw_iso_autodrive_input();  // standing still: the course direction again
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFDF);
  car_at(-300, 2010);  // moving along +z
  kx_draw_iso_autodrive_input();
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFDF);  // moving and far off: turn without throttle
  car_at(-300, 1990);  // moving away from the target: turn round
  kx_draw_iso_autodrive_input();
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFF7F);
  car_at(0, 1980);  // moving -z, the target ahead in +z: a half turn either way
  kx_draw_iso_autodrive_input();
  car_at(0, 2000);
  kx_draw_iso_autodrive_input();  // moving +z on the line: straight on
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFFF);
  // A state load forgets the previous position.
  kx_draw_iso_autodrive_reset();
  car_at(-300, 1990);
  kx_draw_iso_autodrive_input();
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFDF);
  // The reset reopened the input log, which holds the last word only.
  kx_draw_iso_at_exit();
  EXPECT_EQ(inputs(), std::vector<std::string>{"0:BFDF"});
}

TEST_F(Autodrive, RaceModeThreeDrivesBothPortsFromTheirPositionBlocks) {
  start_race();
  // Race mode 3 (the handler at 0x80114c30 with its code words).
  const uint32_t words[6] = {0x3c04800f, 0x3c038010, 0x8c822f94, 0x8c63f860, 0x27bdffc8, 0xafbf0034};
  for (uint32_t k = 0; k < 6; ++k) w32(0x80114c30 + 4 * k, words[k]);
  w32(0x80090000 + 20, 0x80114c30);
  frame();
  ASSERT_EQ(counts().race_mode, 3);
  car_at(300, 2000, 0x80118520, 0x80118528);   // player 1: the target to the left
  car_at(0, 2000, 0x80118530, 0x80118538);     // player 2: on the line
  kx_draw_iso_autodrive_input();
  kx_draw_iso_at_exit();
  EXPECT_EQ(inputs(), (std::vector<std::string>{"0:BF7F", "1:BFFF"}));
  // Outside a race the autodrive stands back.
  w16(0x800f3bd6, 4);
  frame();
  sio_set_pad_state_slot(0, 0xFFFF);
  kx_draw_iso_autodrive_input();
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
}

TEST_F(Autodrive, RandomGuestMemoryMakesTheHooksStandBack) {
  setenv("KX_AUTODRIVE", "1", 1);
  activate("off");
  std::mt19937 rng(102);
  for (int round = 0; round < 40; ++round) {
    for (uint32_t a : {0x800f4e1au & ~3u, 0x800f3bd6u & ~3u, 0x8009ebccu, 0x8009ebd0u, 0x8009ebd4u, 0x800acdccu,
                       0x800acdb0u, 0x800ac084u, 0x800ac05cu, 0x1f800008u, 0x1f800010u})
      w32(a, round & 1 ? rng() : rng() & 0x801FFFFCu);
    frame();
    kx_draw_iso_autodrive_input();
  }
  EXPECT_LE(counts().ticks, 40u);
}

TEST(KxDrawIsoSwitches, TheModeRegistersItsFortySevenEntryHooksBeforeMain) {
  EXPECT_TRUE(KelvaneV4::mod_plugin_registered("kx.draw-isolation"));
  EXPECT_EQ(KelvaneV4::mod_function_entry_hooks("kx.draw-isolation").size(), 47u);
}

int s_hook_order[4];
int s_hook_calls;
void first_hook() { s_hook_order[s_hook_calls++ & 3] = 1; }
void second_hook() { s_hook_order[s_hook_calls++ & 3] = 2; }

TEST(HostFrameHooks, RunOncePerFrameInRegistrationOrder) {
  mod_register_frame_hook(nullptr);  // ignored
  mod_register_frame_hook(first_hook);
  mod_register_frame_hook(second_hook);
  s_hook_calls = 0;
  mod_frame_hooks_run();
  ASSERT_EQ(s_hook_calls, 2);
  EXPECT_EQ(s_hook_order[0], 1);
  EXPECT_EQ(s_hook_order[1], 2);
}

}  // namespace
