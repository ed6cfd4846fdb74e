// The game unit's translated code on the booted demo (each run in a fresh
// process of the test program), compared with the same demo interpreted
// (PSX_FORCE_INTERP=1) or with itself without the feature at hand: the whole machine state at the last
// frame must be the same wherever the Parts promise it (slicing, the
// lockstep checks, the vsync shortcut without polling sites, data shards, a
// store into translated code), and what each feature does is seen in its
// own counters. The option's initialising store is answered by a
// remembered value only through the translation.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "config/game_options.h"
#include "guest/demo/demo_frame.h"
#include "runtime/core/data_shards.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/load_accel.h"
#include "runtime/core/memory.h"
#include "runtime/core/precise_slice.h"
#include "runtime/core/psx_contract.h"
#include "tests/diag/mini_json.h"
#include "tests/host/host_run.h"
#include "state/boot_state.h"
#include "tests/translations/demo_machine.h"

namespace {

constexpr uint32_t kVsync = 0x80010060u, kFrameSum = 0x8001023Cu;
constexpr uint32_t kVsyncNop = kVsync + 48;  // a nop of the vsync routine's query path
constexpr uint32_t kPollSite = 0x800102A0u;   // the loader's query returns there

uint8_t ram_byte(uint32_t addr) { return memory_get_ram_ptr()[addr & 0x1FFFFFu]; }


using Seen = std::map<std::string, double>;

// The numeric members of a statistics writer's JSON (a body without braces
// when `body`), noted under prefix.
void note_json(Seen& seen, const std::string& prefix, int (*fn)(char*, int), bool body) {
  static char buf[65536];
  fn(buf, sizeof buf);
  JVal v;
  std::string err;
  const std::string text = body ? "{" + std::string(buf) + "}" : std::string(buf);
  if (!json_parse(text, &v, &err)) {
    seen[prefix + "unreadable"] = 1;
    return;
  }
  for (const auto& [k, m] : v.obj)
    if (m.type == JVal::NUM) seen[prefix + k] = m.num;
}

void configure_vsync_query() {
  const KelvaneV4::GameConfig& c = demo_game_config();
  psx_vsync_query_hle_reset();
  psx_vsync_query_hle_configure(c.vsync_query_func, c.vsync_query_counter_addr, c.vsync_query_gpustat_ptr_addr,
                                c.vsync_query_timer1_ptr_addr, c.vsync_query_timer1_cache_addr);
}

}  // namespace

TEST(TranslatedMachine, TheTranslatedDemoLeavesTheMachineTheInterpreterLeaves) {
  const auto dir = demo_machine_dir("translated_machine_same");
  // At a vblank the demo waits for it right after its frame checksum, or
  // while it loads polls the drive asking the vsync routine's count:
  // translated, one of those two is the last entry entered; the interpreter
  // enters no translation.
  static int in_unit = 0;
  DemoRunOptions o;
  o.each_frame = [](uint64_t) { in_unit += g_psx_last_fn_entry == kFrameSum || g_psx_last_fn_entry == kVsync; };
  o.after = [](Seen& seen) { seen["in_unit"] = in_unit; };
  demo_machine_run(dir / "t", o);
  o.env = {"PSX_FORCE_INTERP=1"};
  demo_machine_run(dir / "i", o);

  const DemoRunResult t = demo_machine_result(dir / "t"), i = demo_machine_result(dir / "i");
  EXPECT_EQ(t.at("attached"), 5);
  EXPECT_GT(t.at("in_unit"), 60);
  EXPECT_EQ(i.at("in_unit"), 0);
  EXPECT_GT(t.at("frames"), 40);
  EXPECT_EQ(t.at("frames"), i.at("frames"));
  EXPECT_EQ(demo_state_differences(t.state, i.state), "");
}

TEST(TranslatedMachine, SlicedBlocksAndLockstepChecksAgreeWithTheTranslations) {
  const auto dir = demo_machine_dir("translated_machine_slices");
  demo_machine_run(dir / "plain", DemoRunOptions{});

  // Every block sliced (the demo polls with interrupts masked, so no
  // interrupt would ask for a slice): the picture and the machine stay.
  DemoRunOptions sliced;
  sliced.env = {"PSX_PRECISE_ALWAYS=1"};
  sliced.before = [] { g_psx_precise_slice = 1; };
  sliced.after = [](Seen& seen) { seen["slices"] = double(g_slice_fired); };
  demo_machine_run(dir / "sliced", sliced);

  // The lockstep checks replay the translated blocks, and the translated
  // calls the interpreter makes, in the interpreter: none differs. (An armed
  // call check takes the block leaders for itself, so each check has a run.)
  DemoRunOptions blocks;
  blocks.before = [] { ls_set_window(1, 1000000); };
  blocks.after = [](Seen& seen) { note_json(seen, "block.", ls_get_diverge_json, false); };
  demo_machine_run(dir / "blocks", blocks);
  DemoRunOptions calls;
  calls.before = [] { ls_func_set_window(1, 1000000); };
  calls.after = [](Seen& seen) { note_json(seen, "func.", ls_get_func_json, false); };
  demo_machine_run(dir / "calls", calls);

  const DemoRunResult plain = demo_machine_result(dir / "plain"), s = demo_machine_result(dir / "sliced"),
                      b = demo_machine_result(dir / "blocks"), c = demo_machine_result(dir / "calls");
  EXPECT_GT(s.at("slices"), 1000);
  // Slices take interrupts at instruction boundaries, so the devices are
  // brought up to time at other points; what the guest and the player see
  // is the same.
  EXPECT_EQ(demo_state_differences(plain.state, s.state, {BS_SEC_CPU, BS_SEC_RAM, BS_SEC_CYCLES, BS_SEC_VRAM}), "");
  EXPECT_EQ(b.at("block.found"), 0);
  EXPECT_GT(b.at("block.blocks_checked"), 1000);
  EXPECT_EQ(c.at("func.found"), 0);
  EXPECT_GT(c.at("func.segments_checked"), 50);
  EXPECT_EQ(demo_state_differences(plain.state, b.state), "");
  EXPECT_EQ(demo_state_differences(plain.state, c.state), "");
}

TEST(TranslatedMachine, TheVsyncShortcutAnswersQueriesAndMovesTimeOnlyAtThePollingSite) {
  const auto dir = demo_machine_dir("translated_machine_vsync");
  DemoRunOptions off;
  off.before = [] {
    configure_vsync_query();
    psx_vsync_query_hle_set_enabled(0);
  };
  demo_machine_run(dir / "off", off);

  DemoRunOptions on;
  on.before = configure_vsync_query;
  on.after = [](Seen& seen) { note_json(seen, "", psx_vsync_query_hle_stats_json, true); };
  demo_machine_run(dir / "on", on);

  // The loader's polling site: guest time moves on to the drive's next event.
  DemoRunOptions site = on;
  site.before = [] {
    configure_vsync_query();
    psx_vsync_query_hle_add_event_horizon_site(kPollSite);
  };
  demo_machine_run(dir / "site", site);

  const DemoRunResult a = demo_machine_result(dir / "on"), b = demo_machine_result(dir / "site");
  EXPECT_GT(a.at("handled"), 100) << "the loader's queries are answered";
  EXPECT_EQ(a.at("horizon_hits"), 0);
  EXPECT_EQ(demo_state_differences(demo_machine_result(dir / "off").state, a.state), "");
  EXPECT_GT(b.at("horizon_hits"), 0);
  EXPECT_GT(b.at("horizon_cycles"), 1000);
  const auto sa = demo_state_sections(a.state), sb = demo_state_sections(b.state);
  ASSERT_TRUE(sa.count(8) && sb.count(8));
  EXPECT_TRUE(sa.at(8) == sb.at(8)) << "the picture (VRAM) changed";
}

TEST(TranslatedMachine, DataShardsReplayTheFrameChecksumAndLeaveTheMachineAsIs) {
  const auto dir = demo_machine_dir("translated_machine_shards");
  // A replayed call makes none of the call's instruction fetches, so the
  // instruction cache would hold other lines afterwards and later code pay
  // other refills: the machines are compared with the cache model off.
  DemoRunOptions plain;
  plain.env = {"PSX_ICACHE=0"};
  demo_machine_run(dir / "plain", plain);
  // Switched on once the demo runs its frames, as the debug command would.
  DemoRunOptions o;
  o.env = {"PSX_ICACHE=0"};
  o.each_frame = [](uint64_t f) {
    if (f == 30) ds_set_enabled(1);
  };
  o.after = [](Seen& seen) {
    note_json(seen, "", ds_stats_json, true);
    char buf[4096];
    ds_stats_json(buf, sizeof buf);
    char key[32];
    std::snprintf(key, sizeof key, "\"last_key\":\"0x%08X\"", kFrameSum);
    seen["key_is_frame_sum"] = std::strstr(buf, key) != nullptr;
  };
  demo_machine_run(dir / "shards", o);

  const DemoRunResult s = demo_machine_result(dir / "shards");
  EXPECT_EQ(s.at("captures_ok"), 1);
  EXPECT_GT(s.at("replays"), 40);
  EXPECT_EQ(s.at("key_is_frame_sum"), 1);
  EXPECT_EQ(s.at("captures_poisoned"), 0);
  EXPECT_EQ(demo_state_differences(demo_machine_result(dir / "plain").state, s.state), "");
}

TEST(TranslatedMachine, AStoreIntoATranslatedFunctionHandsItToTheInterpreter) {
  const auto dir = demo_machine_dir("translated_machine_store");
  // Another form of nop where the vsync routine has one: the code changes,
  // what it does does not.
  static int in_vsync_after = 0;
  static uint64_t blocked = 0;
  DemoRunOptions o;
  o.each_frame = [](uint64_t f) {
    if (f == 40) {
      blocked = dirty_ram_text_native_blocked();
      psx_write_word(kVsyncNop, 0x00000025u);  // or zero, zero, zero
    }
    if (f > 41) in_vsync_after += g_psx_last_fn_entry == kVsync;
  };
  o.after = [](Seen& seen) {
    seen["refused"] = double(dirty_ram_text_native_blocked() - blocked);
    seen["in_vsync_after"] = in_vsync_after;
  };
  demo_machine_run(dir / "t", o);
  o.env = {"PSX_FORCE_INTERP=1"};
  demo_machine_run(dir / "i", o);

  const DemoRunResult t = demo_machine_result(dir / "t");
  EXPECT_GT(t.at("refused"), 0) << "the changed routine was refused";
  EXPECT_EQ(t.at("in_vsync_after"), 0) << "the changed routine still ran translated";
  EXPECT_EQ(demo_state_differences(t.state, demo_machine_result(dir / "i").state), "");
}

namespace {

std::string s_option_file;

void arm_option() {
  const uint32_t addr[1] = {DEMO_OPTION_MUTE}, size[1] = {1};
  const char* const name[1] = {"tune_muted"};
  const int32_t lo[1] = {0}, hi[1] = {1};
  game_options_configure(s_option_file.c_str(), addr, size, name, lo, hi, 1);
}

}  // namespace

TEST(TranslatedMachine, TheOptionsInitialisingStoreTakesTheRememberedValue) {
  const auto dir = demo_machine_dir("translated_machine_option");
  s_option_file = (dir / "KELVDEMO.options").string();

  // The player mutes the tune (the byte in RAM), and the run ends.
  DemoRunOptions first;
  first.frames = 40;
  first.before = [] {
    std::filesystem::remove(s_option_file);
    arm_option();
  };
  first.each_frame = [](uint64_t f) {
    if (f == 20) memory_get_ram_ptr()[DEMO_OPTION_MUTE & 0x1FFFFFu] = 1;
  };
  first.after = [](Seen& seen) { seen["saved"] = game_options_save_now() == 0; };
  demo_machine_run(dir / "first", first);

  // The next start remembers it: the initialising store is answered with
  // it. Interpreted, nothing routes the store through the option.
  DemoRunOptions next;
  next.frames = 40;
  next.before = arm_option;
  next.each_frame = nullptr;
  next.after = [](Seen& seen) { seen["muted"] = ram_byte(DEMO_OPTION_MUTE); };
  demo_machine_run(dir / "second", next);
  next.env = {"PSX_FORCE_INTERP=1"};
  demo_machine_run(dir / "interpreted", next);

  EXPECT_EQ(demo_machine_result(dir / "first").at("saved"), 1);
  std::ifstream in(s_option_file);
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(saved.find("\ntune_muted=1\n"), std::string::npos) << saved;
  EXPECT_EQ(demo_machine_result(dir / "second").at("muted"), 1);
  EXPECT_EQ(demo_machine_result(dir / "interpreted").at("muted"), 0);
}
