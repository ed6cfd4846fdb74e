// The configuration stage on the machine in-process, checked through the
// modules' own queries: the GPU and CD-ROM after host_apply_machine, the
// card slots after host_apply_card_slots, guest time, the scheduler and the
// crash report's CPU after host_apply_runtime; and the disc-speed words.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/config_types.h"
#include "config/user_settings.h"
#include "diag/debug_server/debug_server.h"
#include "host/host_apply_config.h"
#include "host/host_bios.h"
#include "host/host_startup.h"
#include "render/link/host_render_services.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/load_accel.h"
#include "runtime/core/psx_bios_threads.h"
#include "runtime/core/psx_cycle_scale.h"
#include "runtime/core/psx_idle_skip.h"
#include "runtime/core/psx_vblank.h"
#include "runtime/devices/cdrom.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/input/keybinds.h"
#include "runtime/input/memcard.h"
#include "runtime/input/mod_pad.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

TEST(HostApplyConfig, DiscSpeedWords) {
  struct Case {
    const char* word;
    int divisor;
  } cases[] = {{"normal", 1}, {"1x", 1},      {"1", 1},     {"2x", 2},    {"4X", 4},   {"16", 16},
               {"1024x", 1024}, {"instant", 0}, {"0", 0},   {"1025x", -1}, {"0x", -1}, {"", -1},
               {"fast", -1},  {"x", -1},      {"-2x", -1}, {"99999x", -1}};
  for (const Case& c : cases) EXPECT_EQ(host_config_disc_speed(c.word), c.divisor) << '"' << c.word << '"';
}

// The machine keeps the CPU record it was made with (interrupts set its CAUSE
// word, crash reports read it) until the next boot's init, as the program
// keeps its own for its whole run: so the record outlives each test.
CPUState s_cpu;

class ApplyConfig : public ::testing::Test {
 protected:
  CPUState& cpu = s_cpu;
  KelvaneV4::GameConfig game;
  KelvaneV4::StartupSettings ss;
  fs::path dir;
  void SetUp() override {
    dir = host_test_scratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
    cpu = CPUState{};
    host_machine_init(&cpu, (std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue").c_str());
  }
  void TearDown() override {
    psx_guest_cycle_scale_reset();
    psx_idle_skip_reset();
    psx_hle_scheduler_set_default(1);
    psx_hle_scheduler_reset();
    gr_set_scale(1);
  }
};

TEST_F(ApplyConfig, MachineGetsRosterRoutesSpeedsAndScale) {
  game.discs = {dir / "one.cue", dir / "two.cue", dir / "three.cue"};
  ss.effective.disc_selected_set = true;
  ss.effective.disc_selected = 2;
  // The run's video scale (supersampling, or the resolution request
  // resolved at start-up): more than the software renderer draws.
  g_video_scale = 9;
  ss.runtime.has_instant_max_per_frame = true;
  ss.runtime.instant_max_per_frame = 48;
  ss.runtime.warm_cd_routes.push_back({16, {20, 21, 22}, 40});
  ss.runtime.has_disc_speed = true;
  ss.runtime.disc_speed = "quick";  // not a speed word: normal speed, said once
  testing::internal::CaptureStderr();
  host_apply_machine(game, ss);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(cdrom_disc_roster_count(), 3);
  EXPECT_EQ(cdrom_disc_selected(), 2);
  EXPECT_EQ(std::string(cdrom_disc_roster_path(3)), (dir / "three.cue").string());
  EXPECT_EQ(host_config_roster_disc(game, ss), (dir / "two.cue").string());
  EXPECT_EQ(cdrom_get_instant_rate(), 48);
  char json[1024];
  cdrom_warm_route_stats_json(json, sizeof json);
  EXPECT_NE(std::string(json).find("\"routes\":1"), std::string::npos) << json;
  EXPECT_EQ(gr_scale(), 4);
  EXPECT_NE(said.find("internal scale 9 is above the software renderer's 4; using 4"), std::string::npos) << said;
  g_video_scale = 1;
  EXPECT_NE(said.find("disc_speed \"quick\" not understood"), std::string::npos) << said;
  EXPECT_EQ(psx_video_timing_is_pal(), 0) << "the demo disc is no PAL disc";

  ss.effective.disc_selected = 7;  // beyond the roster: disc 1, said once
  testing::internal::CaptureStderr();
  EXPECT_EQ(host_config_roster_disc(game, ss), (dir / "one.cue").string());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("selected = 7"), std::string::npos);
}

TEST_F(ApplyConfig, CardSlotsTakeTheirOwnFilesAndAnEmptySlot) {
  fs::create_directories(dir / "file");
  std::ofstream(dir / "blocked") << "x";
  ss.effective.card1_set = true;
  ss.effective.card1 = dir / "blocked" / "inside" / "c1.mcd";  // its folder cannot be made
  ss.effective.enable2_set = true;
  ss.effective.enable2 = false;
  testing::internal::CaptureStderr();
  const std::string used = host_apply_card_slots(ss, (dir / "default").string());
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(used, (dir / "default").string());
  EXPECT_EQ(memcard_is_present(0), 1);
  EXPECT_TRUE(fs::exists(dir / "default" / "card1.mcd")) << "slot 1 falls back to the folder's card";
  EXPECT_EQ(memcard_is_present(1), 0) << "no card in slot 2";
  EXPECT_NE(said.find("using card1.mcd in"), std::string::npos) << said;
  EXPECT_NE(said.find("memory card 2: no card inserted"), std::string::npos) << said;
}

TEST_F(ApplyConfig, RuntimeGetsTimeSchedulerAndTheCpu) {
  KelvaneV4::RuntimeConfig& rc = ss.runtime;
  rc.guest_cycle_scale = 3;
  rc.guest_cycle_scale_gated = true;
  rc.guest_cycle_scale_gate.push_back({0x80001000u, 4, 0xFFFFFFFFu, 7});
  rc.idle_skip = true;
  rc.idle_skip_store_counters = true;
  rc.idle_skip_store_counter_sites = {0x80012340u};
  rc.hle_scheduler = false;
  cpu.gpr[31] = 0x80012344u;
  testing::internal::CaptureStderr();
  host_apply_runtime(rc, ss, &cpu);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(psx_guest_cycle_scale_config(), 3u);
  EXPECT_EQ(psx_guest_cycle_scale(), 1u) << "gated and a RAM gate not yet seen holding";
  EXPECT_EQ(psx_idle_skip_is_enabled(), 1);
  EXPECT_EQ(g_idle_skip_ext, 1);
  EXPECT_EQ(psx_hle_scheduler_enabled(), 0);
  EXPECT_EQ(debug_guest_ra(), 0x80012344u) << "the crash report reads this CPU";
  EXPECT_NE(said.find("thread scheduler = LLE (host fibers)"), std::string::npos) << said;
  // A boot again starts from the configuration, not from what the last
  // boot added: still one RAM gate, so a second one can be added.
  host_apply_runtime(rc, ss, &cpu);
  int added = 0;
  for (int i = 0; i < 10; ++i) added += psx_guest_cycle_scale_ram_gate_add(0x80002000u + 4u * i, 4, 1, 1);
  EXPECT_EQ(added, 7);
}

// A relaunch (the in-game menu, a return to the lobby) makes the machine
// again and applies a configuration whose strings and lists may be new
// objects: nothing may still point into the last boot's.
TEST_F(ApplyConfig, ARelaunchAppliesTheNextConfigurationOverTheSameMachine) {
  testing::internal::CaptureStderr();
  {
    KelvaneV4::GameConfig first;
    KelvaneV4::StartupSettings first_ss;
    first.discs = {dir / "old-one.cue", dir / "old-two.cue", dir / "old-three.cue"};
    first_ss.runtime.has_disc_speed = true;
    first_ss.runtime.disc_speed = "2x";
    first_ss.runtime.idle_skip = true;
    first_ss.runtime.idle_skip_store_counters = true;
    first_ss.runtime.idle_skip_store_counter_sites = {0x80012340u, 0x80012350u};
    first_ss.runtime.guest_cycle_scale = 2;
    first_ss.runtime.guest_cycle_scale_gate.push_back({0x80001000u, 4, 0xFFFFFFFFu, 7});
    host_apply_machine(first, first_ss);
    host_apply_card_slots(first_ss, (dir / "first").string());
    host_apply_runtime(first_ss.runtime, first_ss, &cpu);
  }
  host_machine_init(&cpu, (std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue").c_str());
  game.discs = {dir / "new-one.cue", dir / "new-two.cue"};
  ss.effective.disc_selected_set = true;
  ss.effective.disc_selected = 2;
  ss.runtime.idle_skip = true;
  ss.runtime.idle_skip_store_counter_sites = {0x80020000u};
  host_apply_machine(game, ss);
  const std::string cards = host_apply_card_slots(ss, (dir / "second").string());
  cpu.gpr[31] = 0x80023456u;
  host_apply_runtime(ss.runtime, ss, &cpu);
  testing::internal::GetCapturedStderr();

  EXPECT_EQ(cdrom_disc_roster_count(), 2);
  EXPECT_EQ(cdrom_disc_selected(), 2);
  EXPECT_EQ(std::string(cdrom_disc_roster_path(1)), (dir / "new-one.cue").string());
  EXPECT_EQ(cdrom_disc_roster_path(3), nullptr);
  EXPECT_EQ(cards, (dir / "second").string());
  EXPECT_TRUE(fs::exists(dir / "second" / "card1.mcd"));
  EXPECT_EQ(psx_guest_cycle_scale_config(), 1u) << "the last boot's scale is not carried";
  EXPECT_EQ(debug_guest_ra(), 0x80023456u);
  // The interrupt controller sets the pending bit in this boot's CPU record.
  g_psx_irq_regs->i_mask = 1u << PSX_IRQ_VBLANK;
  psx_irq_raise(PSX_IRQ_VBLANK, 0);
  EXPECT_NE(cpu.cop0[13] & PSX_CAUSE_IP2, 0u);
}

}  // namespace

namespace {

// [load_accel.vsync_query] reaches the shortcut: the polling sites always,
// the routine's addresses and event_horizon_any only when the game gives
// them.
TEST(HostApplyConfig, VsyncQueryTableReachesTheShortcut) {
  psx_vsync_query_hle_reset();
  auto stat = [](const char* key) {
    char buf[1024];
    psx_vsync_query_hle_stats_json(buf, sizeof buf);
    std::string s(buf), k = std::string("\"") + key + "\":";
    return std::stoull(s.substr(s.find(k) + k.size()));
  };
  KelvaneV4::GameConfig cfg;
  cfg.event_horizon_sites = {0x80012340u, 0x80012350u};
  cfg.event_horizon_extra_sites = {0x80012360u};
  cfg.event_horizon_any = true;
  host_apply_load_accel(cfg);
  EXPECT_EQ(stat("horizon_sites"), 2u);
  EXPECT_EQ(stat("extra_horizon_sites"), 1u);
  EXPECT_EQ(stat("horizon_any"), 0u) << "without the routine nothing else is taken";
  CPUState cpu{};
  cpu.gpr[4] = 0xFFFFFFFFu;
  EXPECT_EQ(psx_vsync_query_hle_try(&cpu, 0x80040000u), 0);
  EXPECT_EQ(stat("calls"), 0u) << "not configured";

  cfg.vsync_query_func = 0x80040000u;
  cfg.vsync_query_counter_addr = 0x8009001Cu;
  cfg.vsync_query_gpustat_ptr_addr = 0x80090010u;
  cfg.vsync_query_timer1_ptr_addr = 0x80090014u;
  cfg.vsync_query_timer1_cache_addr = 0x80090018u;
  host_apply_load_accel(cfg);
  EXPECT_EQ(stat("horizon_sites"), 2u) << "a second boot adds no duplicates";
  EXPECT_EQ(stat("horizon_any"), 1u);
  cpu.gpr[4] = 0;
  EXPECT_EQ(psx_vsync_query_hle_try(&cpu, 0x80040000u), 0);
  EXPECT_EQ(stat("calls"), 1u) << "the routine is the configured one";
  EXPECT_EQ(stat("fallback_mode"), 1u);
  psx_vsync_query_hle_reset();
}

// A controller source, a session's key bindings and a card codec belong to
// the boot whose mods set them up: the next activation starts without them.
TEST(HostApplyConfig, ModActivationDropsTheLastBootsSourcesBindingsAndCardCodec) {
  psx_keybinds_reset_all();
  mod_pad_clear_all();
  ASSERT_EQ(psx_mod_set_controller_source(1, [](PSXModControllerState*) { return 1; }), 1);
  const uint32_t none[KEYBINDS_INPUTS] = {};
  ASSERT_EQ(psx_keybinds_set_session_player(1, none), 1);
  memcard_set_extension_codec([](int, const uint8_t*, const uint8_t*, int) { return 0; },
                              [](int, const uint8_t*, uint8_t*, int) { return 0; });
  uint8_t keys[512];
  std::memset(keys, 1, sizeof keys);
  ASSERT_EQ(psx_keybinds_pad_word(keys, 1), 0xFFFF) << "the session's empty bindings hold no button";
  ASSERT_TRUE(mod_controller_source_present(1));
  ASSERT_EQ(memcard_extension_codec_active(), 1);

  ASSERT_TRUE(host_config_begin_mod_activation(false));
  EXPECT_FALSE(mod_controller_source_present(1));
  EXPECT_NE(psx_keybinds_pad_word(keys, 1), 0xFFFF) << "the player's own bindings are back";
  EXPECT_EQ(memcard_extension_codec_active(), 0);
  mod_pad_clear_all();
  psx_keybinds_reset_all();
}

}  // namespace
