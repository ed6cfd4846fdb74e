// The installed plan in the running guest, on guest RAM and plans set up in
// the runtime's record: main-program writes at entry and after state loads,
// activation and vblank calls, the hook tables and their points, the
// host-output scope and the plugins' memory services, hook registration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diag/fntrace.h"
#include "diag/launch_timing.h"
#include "mods/mod_hooks.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "mods/psx_mod_plugin.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interp_blocks.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_timed_loads.h"
#include "runtime/core/psx_dispatch.h"

using namespace KelvaneV4;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

using Bytes = std::vector<uint8_t>;

uint8_t* ram() { return memory_get_ram_ptr(); }
uint32_t off(uint32_t a) { return a & g_psx_ram_mask & 0x1FFFFFFFu; }
void put(uint32_t a, const Bytes& b) { std::memcpy(ram() + off(a), b.data(), b.size()); }
Bytes get(uint32_t a, size_t n) { return Bytes(ram() + off(a), ram() + off(a) + n); }
void put_word(uint32_t a, uint32_t w) { std::memcpy(ram() + off(a), &w, 4); }

ModResolution::Write exe_write(uint32_t at, Bytes expected, Bytes replace) {
  ModResolution::Write w;
  w.offset = at;
  w.expected = std::move(expected);
  w.replace = std::move(replace);
  return w;
}

ModResolution::Plugin plugin(const std::string& id, bool host_output = false) {
  ModResolution::Plugin p;
  p.id = id;
  p.package = "pkg." + id;
  p.feature = "feat";
  p.netplay_host_output = host_output;
  return p;
}

// What the plugins saw, in order.
std::vector<std::string> g_log;
RuntimeMods& M() { return mod_runtime_state(); }
std::string current() { return M().current_plugin ? M().current_plugin->id : "-"; }

class ModHooks : public testing::Test {
 protected:
  CPUState cpu{};
  void SetUp() override {
    ASSERT_EQ(memory_init(nullptr), 0);
    memory_install_callbacks(&cpu);
    mod_clear_plugins_for_tests();
    mod_hooks_reset_for_tests();
    unsetenv("PSX_GAME_FILTER_OFFLINE_PROBE");
    g_log.clear();
    RuntimeMods& m = M();
    m.plan = ModResolution{};
    m.plan.ok = true;
    m.plan.fingerprint = "fp";
    m.initialized = true;
    m.entry_pc = 0x00010000;
    m.main_writes_done = m.main_writes_rejected = false;
    m.local_view_plan = false;
    m.current_plugin = nullptr;
    m.current_cpu = nullptr;
    m.current_finish = false;
    std::memset(ram() + 0x10000, 0, 0x10000);
  }
  void TearDown() override {
    mod_hooks_reset_for_tests();
    M().initialized = false;
    M().plan = ModResolution{};
    M().local_view_plan = false;
  }
  // Activates the plan (tables rebuilt from the registry) quietly.
  void activate() { mod_runtime_activate_plugins(); }
};

// ---- main-program writes -------------------------------------------------------------

TEST_F(ModHooks, EntryWritesAreAllOrNothingAndCheckedOncePerPlan) {
  put(0x80010100, {1, 2, 3, 4});
  put(0x80010200, {5, 6, 7, 8});
  M().plan.writes = {exe_write(0x80010100, {1, 2, 3, 4}, {9, 9, 9, 9}), exe_write(0x80010200, {5, 6, 0, 8}, {7, 7})};
  mod_runtime_on_dispatch(0x80010004);  // not the entry: nothing
  EXPECT_FALSE(M().main_writes_done);
  CaptureStderr();
  mod_runtime_on_dispatch(0x80010000);
  EXPECT_NE(GetCapturedStderr().find("kelvane: mod plan fp rejected at 0x80010202 (expected-byte guard failed; "
                                     "booting unmodified)"),
            std::string::npos);
  EXPECT_EQ(get(0x80010100, 4), (Bytes{1, 2, 3, 4}));  // not even the first write
  EXPECT_TRUE(M().main_writes_done);
  EXPECT_TRUE(M().main_writes_rejected);
  // Fixing memory changes nothing: the check ran for this plan.
  put(0x80010200, {5, 6, 0, 8});
  CaptureStderr();
  mod_runtime_on_dispatch(0x80010000);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(get(0x80010100, 4), (Bytes{1, 2, 3, 4}));
}

TEST_F(ModHooks, EveryBootChecksThePlanAtItsEntryAgain) {
  put(0x80010100, {1});
  M().plan.writes = {exe_write(0x80010100, {1}, {2})};
  CaptureStdout();
  mod_runtime_on_dispatch(0x80010000);
  put(0x80010100, {1});  // the next boot loads the stock program
  activate();
  mod_runtime_on_dispatch(0x80010000);
  EXPECT_EQ(GetCapturedStdout(), "kelvane: applied mod plan fp\nkelvane: applied mod plan fp\n");
  EXPECT_EQ(get(0x80010100, 1), Bytes{2});
}

TEST_F(ModHooks, EntryThroughAMirrorAppliesPlainAndSparseWrites) {
  put(0x80010100, {1, 2, 3, 4, 5, 6});
  ModResolution::Write sparse = exe_write(0x80010100, {1, 2, 3, 4, 5, 6}, {});
  sparse.fields = {{1, {0xA1}}, {4, {0xB4, 0xB5}}};
  M().plan.writes = {sparse};
  CaptureStdout();
  mod_runtime_on_dispatch(0xA0010000);  // uncached mirror of the entry
  EXPECT_EQ(GetCapturedStdout(), "kelvane: applied mod plan fp\n");
  EXPECT_EQ(get(0x80010100, 6), (Bytes{1, 0xA1, 3, 4, 0xB4, 0xB5}));  // guard bytes between fields kept
}

TEST_F(ModHooks, ADiscOnlyPlanIsAppliedAtEntryWithoutWritingMemory) {
  ModResolution::Write disc = exe_write(0, {1}, {2});
  disc.target = ModPatchTarget::disc_user;
  M().plan.writes = {disc};
  const Bytes before = get(0x80000000, 16);
  CaptureStdout();
  mod_runtime_on_dispatch(0x00010000);
  EXPECT_EQ(GetCapturedStdout(), "kelvane: applied mod plan fp\n");
  EXPECT_EQ(get(0x80000000, 16), before);
}

TEST_F(ModHooks, SaveStateLoadsWriteThePlanByItsHistory) {
  mod_register_savestate_plugin("t.saver", [] { g_log.push_back("saved:" + current()); });
  M().plan.plugins = {plugin("t.saver")};
  const auto plan = [] { M().plan.writes = {exe_write(0x80010100, {1, 2}, {8, 9})}; };
  struct Case {
    const char* name;
    bool started;  // the state's game-started flag, restored with it
    bool done, rejected;
    Bytes memory;      // what the loaded state holds there
    Bytes after;       // what the load leaves
    bool told;         // the plugin's savestate callback ran
    bool done_after;   // main_writes_done after the load
    const char* line;  // expected on stdout ("" none) or stderr
  } cases[] = {
      // A state taken after the plan was applied, before this run reached
      // the entry: the guards pass through the plan's own bytes.
      {"patched state, not applied yet", true, false, false, {8, 9}, {8, 9}, true, true, "reapplied mod plan fp"},
      {"stock state, not applied yet", true, false, false, {1, 2}, {8, 9}, true, true, "reapplied mod plan fp"},
      // Applied in this run: the guards are checked as at entry, so a state
      // whose program is not the plan's is left as it is.
      {"applied, stock state", true, true, false, {1, 2}, {8, 9}, true, true, "reapplied mod plan fp"},
      {"applied, foreign program", true, true, false, {5, 5}, {5, 5}, false, false,
       "rejected after savestate restore at 0x80010100"},
      // Rejected at entry: never written over bytes that fail the guard.
      {"rejected, foreign program", true, true, true, {5, 5}, {5, 5}, false, false,
       "rejected after savestate restore at 0x80010100"},
      {"rejected, stock program", true, true, true, {1, 2}, {8, 9}, true, true, "reapplied mod plan fp"},
      // Taken before the program's entry: nothing to write over yet; the
      // entry, still ahead, applies the plan.
      {"before the entry", false, true, false, {0, 0}, {0, 0}, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plan();
    g_log.clear();
    fntrace_restore_game_started(c.started);
    M().main_writes_done = c.done;
    M().main_writes_rejected = c.rejected;
    put(0x80010100, c.memory);
    CaptureStdout();
    CaptureStderr();
    const char* why = mod_runtime_on_savestate_loaded();
    const std::string out = GetCapturedStdout() + GetCapturedStderr();
    EXPECT_EQ(get(0x80010100, 2), c.after);
    EXPECT_EQ(g_log, c.told ? std::vector<std::string>{"saved:t.saver"} : std::vector<std::string>{});
    EXPECT_EQ(M().main_writes_done, c.done_after);
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_EQ(why != nullptr, !c.told) << "the player is told why the plan was not written";
    EXPECT_EQ(M().current_plugin, nullptr);
  }
  fntrace_restore_game_started(0);
  // The entry of a state taken before it applies the plan once.
  plan();
  put(0x80010100, {1, 2});
  CaptureStdout();
  mod_runtime_on_dispatch(0x00010000);
  EXPECT_EQ(GetCapturedStdout(), "kelvane: applied mod plan fp\n");
  EXPECT_EQ(get(0x80010100, 2), (Bytes{8, 9}));
}

TEST_F(ModHooks, AnOwnViewPlanNeitherWritesNorCallsPlugins) {
  mod_register_savestate_plugin("t.view", [] { g_log.push_back("saved"); });
  mod_register_vblank_plugin("t.view", [] { g_log.push_back("vblank"); });
  M().plan.plugins = {plugin("t.view")};
  M().plan.writes = {exe_write(0x80010100, {0}, {7})};
  M().main_writes_done = true;
  M().local_view_plan = true;
  const uint64_t vblanks = mod_runtime_vblanks();
  mod_runtime_on_savestate_loaded();
  mod_runtime_on_vblank();
  EXPECT_EQ(get(0x80010100, 1), Bytes{0});
  EXPECT_TRUE(g_log.empty());
  EXPECT_EQ(mod_runtime_vblanks(), vblanks + 1);  // the counter still advances
}

TEST_F(ModHooks, VblankCallbacksFollowThePlanAndTheRegistry) {
  mod_register_vblank_plugin("t.a", [] { g_log.push_back("a:" + current()); });
  mod_register_vblank_plugin("t.b", [] { g_log.push_back("b:" + current()); });
  M().plan.plugins = {plugin("t.b"), plugin("t.a"), plugin("t.c")};
  mod_runtime_on_vblank();
  mod_runtime_on_vblank();
  EXPECT_EQ(g_log, (std::vector<std::string>{"b:t.b", "a:t.a", "b:t.b", "a:t.a"}));
  EXPECT_EQ(M().current_plugin, nullptr);
  // Another plan of as many plugins, then a callback registered late: each
  // is seen at the next vblank.
  g_log.clear();
  M().plan.plugins = {plugin("t.a"), plugin("t.c"), plugin("t.b")};
  mod_runtime_on_vblank();
  mod_register_vblank_plugin("t.c", [] { g_log.push_back("c:" + current()); });
  mod_runtime_on_vblank();
  EXPECT_EQ(g_log, (std::vector<std::string>{"a:t.a", "b:t.b", "a:t.a", "c:t.c", "b:t.b"}));
  // The registry cleared and filled anew under the same ids.
  g_log.clear();
  mod_clear_plugins_for_tests();
  mod_register_vblank_plugin("t.b", [] { g_log.push_back("new b"); });
  mod_runtime_on_vblank();
  EXPECT_EQ(g_log, std::vector<std::string>{"new b"});
}

// ---- activation ---------------------------------------------------------------------

TEST_F(ModHooks, ActivationRunsPluginsInPlanOrderUnderTimedEntries) {
  mod_register_activation_plugin("t.b", [] { g_log.push_back("act:" + current()); });
  mod_register_activation_plugin("t.a", [] { g_log.push_back("act:" + current()); });
  mod_register_session_reset_plugin("t.idle", [] { g_log.push_back("reset"); });
  M().plan.plugins = {plugin("t.b"), plugin("t.a")};
  uint64_t before = 0;
  host_launch_timing_snapshot(nullptr, 0, &before, nullptr);
  activate();
  // Session resets run for every registered plugin, the plan's in its order.
  EXPECT_EQ(g_log, (std::vector<std::string>{"reset", "act:t.b", "act:t.a"}));
  EXPECT_EQ(M().current_plugin, nullptr);
  EXPECT_FALSE(M().activation_open);
  static HostLaunchTimingEntry e[256];
  const uint32_t n = host_launch_timing_snapshot(e, 256, nullptr, nullptr);
  const HostLaunchTimingEntry* parent = nullptr;
  std::vector<std::string> children;
  for (uint32_t i = 0; i < n; ++i) {
    if (e[i].seq <= before) continue;
    if (e[i].stage == HOST_LAUNCH_PLUGIN_ACTIVATION) parent = &e[i];
  }
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent->ok, 1u);
  for (uint32_t i = 0; i < n; ++i)
    if (e[i].seq > before && e[i].stage == HOST_LAUNCH_PLUGIN_CALLBACK) {
      EXPECT_EQ(e[i].parent_id, parent->scope_id);
      children.push_back(std::string(e[i].package) + "/" + e[i].feature);
    }
  EXPECT_EQ(children, (std::vector<std::string>{"pkg.t.b/feat", "pkg.t.a/feat"}));
}

TEST_F(ModHooks, ActivationWithoutAPlanResetsButKeepsTheTables) {
  mod_register_session_reset_plugin("t.r", [] { g_log.push_back("reset"); });
  mod_register_function_entry_plugin("t.r", 0x80011000, [](CPUState*, uint32_t) {});
  M().plan.plugins = {plugin("t.r")};
  activate();
  ASSERT_EQ(g_psx_mod_function_entry_hooks, 1);
  M().plan.ok = false;
  g_log.clear();
  activate();
  EXPECT_EQ(g_log, std::vector<std::string>{"reset"});
  EXPECT_EQ(g_psx_mod_function_entry_hooks, 1);
}

// ---- function entry ----------------------------------------------------------------

TEST_F(ModHooks, EntryHooksRunBeforeFiltersAndTheFirstSkipWins) {
  const uint32_t f = 0x80011000;
  mod_register_function_entry_plugin("t.one", f, [](CPUState*, uint32_t) { g_log.push_back("entry:" + current()); });
  mod_register_function_filter_plugin("t.two", f, [](CPUState*, uint32_t) {
    g_log.push_back("filter:" + current());
    return 1;
  });
  mod_register_function_filter_plugin("t.three", f, [](CPUState*, uint32_t) {
    g_log.push_back("filter:t.three");
    return 1;
  });
  psx_game_register_netplay_function_filter(f, [](CPUState*, uint32_t) {
    g_log.push_back("game");
    return 1;
  });
  M().plan.plugins = {plugin("t.one"), plugin("t.two"), plugin("t.three")};
  activate();
  cpu.gpr[31] = 0x80012345;
  EXPECT_EQ(psx_mod_function_entry(&cpu, 0xA0011000), 1);
  EXPECT_EQ(cpu.pc, 0x80012345u);
  EXPECT_EQ(g_log, (std::vector<std::string>{"entry:t.one", "filter:t.two"}));
  EXPECT_EQ(psx_mod_function_entry_active(), 0);
  EXPECT_EQ(M().current_plugin, nullptr);
  // A plan without those plugins: their registrations stay, none runs.
  M().plan.plugins = {plugin("t.unrelated")};
  activate();
  g_log.clear();
  EXPECT_EQ(psx_mod_function_entry(&cpu, f), 0);  // the game's row runs offline only under the probe
  EXPECT_TRUE(g_log.empty());
}

CPUState* g_other_cpu = nullptr;
int g_finish_result = -1;

TEST_F(ModHooks, FinishIsAcceptedOnlyFromAnEntryHookWithItsOwnCpu) {
  CPUState other{};
  g_other_cpu = &other;
  mod_register_function_entry_plugin("t.fin", 0x80011000, [](CPUState* c, uint32_t) {
    g_finish_result = psx_mod_finish_function(c);
  });
  mod_register_function_entry_plugin("t.fin", 0x80011100, [](CPUState*, uint32_t) {
    g_finish_result = psx_mod_finish_function(g_other_cpu);
  });
  mod_register_instruction_plugin("t.fin", 0x80011200, 0x00000000, [](CPUState* c, uint32_t) {
    g_finish_result = psx_mod_finish_function(c);
  });
  M().plan.plugins = {plugin("t.fin")};
  activate();
  cpu.gpr[31] = 0x80010040;
  EXPECT_EQ(psx_mod_function_entry(&cpu, 0x80011000), 1);
  EXPECT_EQ(g_finish_result, 1);
  EXPECT_EQ(psx_mod_function_entry(&cpu, 0x80011100), 0);
  EXPECT_EQ(g_finish_result, 0);
  put_word(0x80011200, 0);
  psx_mod_instruction(&cpu, 0x80011200, 0);
  EXPECT_EQ(g_finish_result, 0);
  EXPECT_EQ(psx_mod_finish_function(&cpu), 0);  // outside any hook
}

TEST_F(ModHooks, GameNetplayHooksRunOfflineOnlyUnderTheProbe) {
  psx_game_register_netplay_function_filter(0x80011000, [](CPUState*, uint32_t) { return 1; });
  struct {
    const char* value;
    int skipped;
  } cases[] = {{nullptr, 0}, {"1x", 0}, {"1", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    mod_hooks_reset_for_tests();
    psx_game_register_netplay_function_filter(0x80011000, [](CPUState*, uint32_t) { return 1; });
    if (c.value) setenv("PSX_GAME_FILTER_OFFLINE_PROBE", c.value, 1);
    EXPECT_EQ(psx_mod_function_entry(&cpu, 0x80011000), c.skipped);
    unsetenv("PSX_GAME_FILTER_OFFLINE_PROBE");
    EXPECT_EQ(psx_mod_function_entry(&cpu, 0x80011000), c.skipped);  // read once
  }
}

TEST_F(ModHooks, ContextRestoresThroughSaveAndRestore) {
  const ModResolution::Plugin p = plugin("t.ctx");
  M().current_plugin = &p;
  M().current_cpu = &cpu;
  M().current_finish = true;
  ModFunctionEntryContext saved;
  mod_runtime_function_entry_context_save(&saved);
  // What an interrupt or scheduler escape leaves behind...
  M().current_plugin = nullptr;
  M().current_cpu = nullptr;
  M().current_finish = false;
  mod_runtime_function_entry_context_restore(&saved);
  EXPECT_EQ(M().current_plugin, &p);
  EXPECT_EQ(M().current_cpu, &cpu);
  EXPECT_TRUE(M().current_finish);
  // ... and the scheduler's empty context.
  const ModFunctionEntryContext none = {};
  mod_runtime_function_entry_context_restore(&none);
  EXPECT_EQ(M().current_plugin, nullptr);
  EXPECT_EQ(psx_mod_function_entry_active(), 0);
}

// ---- guest functions, instructions, memory addresses ----------------------------------

TEST_F(ModHooks, GuestFunctionsInstructionAndAddressHooks) {
  mod_register_guest_function_plugin("t.g", 0x8F000000, [](CPUState* c, uint32_t) { c->gpr[2] = 0x1234; });
  mod_register_instruction_plugin("t.g", 0x80011000, 0x24420001, [](CPUState* c, uint32_t) {
    g_log.push_back("insn");
    c->gpr[0] = 5;  // forced back to 0
  });
  mod_register_memory_address_plugin("t.g", 0x80011004, 0x8C820000, [](const CPUState*, uint32_t, uint32_t, uint32_t a) {
    return a + 0x100;
  });
  mod_register_memory_address_plugin("t.g", 0x80011008, 0xAC820000, [](const CPUState*, uint32_t, uint32_t, uint32_t a) {
    return a + 2;  // changes the alignment: refused
  });
  M().plan.plugins = {plugin("t.g")};
  activate();
  cpu.gpr[31] = 0x80010040;
  EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, 0x0F000000), 1);
  EXPECT_EQ(cpu.gpr[2], 0x1234u);
  EXPECT_EQ(cpu.pc, 0x80010040u);
  EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, 0xCF000000), 0);  // above 0xBFFFFFFF

  put_word(0x80011000, 0x24420001);
  cpu.pc = 0;
  psx_mod_instruction(&cpu, 0x80011000, 0x24420001);
  psx_mod_instruction(&cpu, 0x80011000, 0x24420002);  // not the registered word
  put_word(0x80011000, 0x24420003);
  psx_mod_instruction(&cpu, 0x80011000, 0x24420001);  // the live word changed: stale
  EXPECT_EQ(g_log, std::vector<std::string>{"insn"});
  EXPECT_EQ(cpu.gpr[0], 0u);

  put_word(0x80011004, 0x8C820000);
  EXPECT_EQ(psx_mod_memory_address(&cpu, 0x80011004, 0x8C820000, 0x80020000), 0x80020100u);
  put_word(0x80011008, 0xAC820000);
  const char* names[128];
  uint64_t counts[128], last[128];
  auto bad = [&] {
    const int n = psx_mod_counters_snapshot(names, counts, last, 128, nullptr);
    for (int i = 0; i < n; ++i)
      if (std::strcmp(names[i], "mod.memory_address.bad_alignment") == 0) return counts[i];
    return uint64_t(0);
  };
  const uint64_t before = bad();
  EXPECT_EQ(psx_mod_memory_address(&cpu, 0x80011008, 0xAC820000, 0x80020000), 0x80020000u);
  EXPECT_EQ(bad(), before + 1);
}

TEST_F(ModHooks, AnOwnViewPlanOutsideItsPassRunsOnlyHostOutputEntryHooksOnAScratchCpu) {
  struct Seen {
    uint32_t half = 0, unmapped = 1, alloc = 1, word = 0;
    int scope = 0;
  };
  static Seen seen;
  seen = {};
  put_word(0x80010000, 0xAABBCCDD);
  mod_register_function_entry_plugin("t.ho", 0x80011000, [](CPUState* c, uint32_t) {
    seen.scope = psx_mod_host_output_scope();
    seen.half = psx_mod_read_half(0x80010003);
    seen.unmapped = psx_mod_read_word(0x1F000000);
    seen.alloc = psx_mod_alloc_guest_memory(16, 4);
    seen.word = c->read_word(0x80010000);
    psx_mod_write_word(0x80010000, 1);
    c->write_word(0x80010000, 2);
    c->gpr[2] = 99;
    psx_mod_finish_function(c);
  });
  mod_register_function_entry_plugin("t.plain", 0x80011000, [](CPUState*, uint32_t) { g_log.push_back("plain"); });
  mod_register_instruction_plugin("t.plain", 0x80011100, 0, [](CPUState*, uint32_t) { g_log.push_back("insn"); });
  M().plan.plugins = {plugin("t.ho", true), plugin("t.plain")};
  activate();
  M().local_view_plan = true;
  cpu.gpr[2] = 7;
  EXPECT_EQ(psx_mod_function_entry(&cpu, 0x80011000), 0);  // the function always runs
  EXPECT_EQ(seen.scope, 1);
  EXPECT_EQ(seen.half, 0xAABBu);
  EXPECT_EQ(seen.unmapped, 0u);
  EXPECT_EQ(seen.alloc, 0u);
  EXPECT_EQ(seen.word, 0xAABBCCDDu);
  EXPECT_EQ(psx_read_word(0x80010000), 0xAABBCCDDu);
  EXPECT_EQ(cpu.gpr[2], 7u);
  psx_mod_instruction(&cpu, 0x80011100, 0);
  EXPECT_TRUE(g_log.empty());
  EXPECT_EQ(psx_mod_host_output_scope(), 0);
  // A host-output plugin's own callbacks cannot write while the plan holds.
  M().current_plugin = &M().plan.plugins[0];
  psx_mod_write_word(0x80010000, 3);
  EXPECT_EQ(psx_read_word(0x80010000), 0xAABBCCDDu);
  // Without an own-view plan every plugin writes, whatever its role.
  M().local_view_plan = false;
  psx_mod_write_word(0x80010000, 3);
  EXPECT_EQ(psx_read_word(0x80010000), 3u);
  M().current_plugin = nullptr;
}

TEST_F(ModHooks, CodeWordWritesMarkExactlyTheirWord) {
  psx_mod_write_code_word(0xA0010400, 0x24020001);
  EXPECT_EQ(psx_read_word(0x80010400), 0x24020001u);
  EXPECT_NE(psx_mod_alloc_gpu_dma_memory(64, 16), 0u);
}

// The interpreter with its block engine on: a loop whose body and whose
// branch delay slot are both watched; every pass reaches both hooks (the
// engine leaves watched instructions, also in a slot, to the executor).
uint32_t g_body = 0, g_slot = 0;

TEST_F(ModHooks, TheInterpretersBlocksLeaveWatchedInstructionsToTheHooks) {
  static const uint32_t code[] = {
      0x24090000u,  // 00 addiu t1, zero, 0
      0x240A0014u,  // 04 addiu t2, zero, 20
      0x25290001u,  // 08 loop: addiu t1, t1, 1   (watched)
      0x152AFFFEu,  // 0c bne t1, t2, loop
      0x256B0001u,  // 10 addiu t3, t3, 1         (watched, the slot)
      0x1000FFFFu,  // 14 b .
      0x00000000u,  // 18
  };
  g_body = g_slot = 0;
  mod_register_instruction_plugin("t.loop", 0x80100008, code[2], [](CPUState*, uint32_t) { ++g_body; });
  mod_register_instruction_plugin("t.loop", 0x80100010, code[4], [](CPUState*, uint32_t) { ++g_slot; });
  M().plan.plugins = {plugin("t.loop")};
  activate();
  const int blocks = g_interp_blocks_enabled;
  g_interp_blocks_enabled = 1;
  psx_machine_cpu_init(&cpu);
  psx_cycles_reset_for_boot();
  interp_blocks_flush();
  for (uint32_t i = 0; i < sizeof code / 4; ++i) psx_write_word(0x80100000u + 4 * i, code[i]);
  cpu.pc = 0;
  dirty_ram_dispatch(&cpu, 0x80100000u, 0);
  for (int i = 0; i < 3; ++i) {
    const uint32_t pc = cpu.pc;
    cpu.pc = 0;
    dirty_ram_dispatch(&cpu, pc, 0);
  }
  g_interp_blocks_enabled = blocks;
  EXPECT_EQ(cpu.gpr[9], 20u);
  EXPECT_EQ(g_body, 20u);
  EXPECT_EQ(g_slot, 20u);
}

// The blocks remember that a callee runs on in place only while it has no
// entry hook: a loop calling two leaves, one of them hooked, reaches the hook
// on every call, and the unhooked leaf's calls stay in the blocks.
uint32_t g_entries = 0;

TEST_F(ModHooks, TheInterpretersBlocksCallAHookedEntryEveryTime) {
  static const uint32_t code[] = {
      0x24090000u,  // 00 addiu t1, zero, 0
      0x240A0028u,  // 04 addiu t2, zero, 40
      0x0C040010u,  // 08 loop: jal  0x80100040 (hooked)
      0x00000000u,  // 0c       nop
      0x0C040014u,  // 10       jal  0x80100050
      0x00000000u,  // 14       nop
      0x25290001u,  // 18       addiu t1, t1, 1
      0x152AFFFAu,  // 1c       bne t1, t2, loop
      0x00000000u,  // 20       nop
      0x1000FFFFu,  // 24       b .
      0x00000000u,  // 28
      0, 0, 0, 0, 0,
      0x256B0001u,  // 40 addiu t3, t3, 1
      0x03E00008u,  // 44 jr ra
      0x00000000u,  // 48
      0x00000000u,  // 4c
      0x258C0001u,  // 50 addiu t4, t4, 1
      0x03E00008u,  // 54 jr ra
      0x00000000u,  // 58
  };
  g_entries = 0;
  mod_register_function_entry_plugin("t.call", 0x80100040, [](CPUState*, uint32_t) { ++g_entries; });
  M().plan.plugins = {plugin("t.call")};
  activate();
  const int blocks = g_interp_blocks_enabled;
  g_interp_blocks_enabled = 1;
  psx_machine_cpu_init(&cpu);
  psx_cycles_reset_for_boot();
  interp_blocks_flush();
  for (uint32_t i = 0; i < sizeof code / 4; ++i) psx_write_word(0x80100000u + 4 * i, code[i]);
  InterpBlockStats before, after;
  interp_blocks_stats(&before);
  cpu.pc = 0;
  dirty_ram_dispatch(&cpu, 0x80100000u, 0);
  for (int i = 0; i < 3 && cpu.pc != 0x80100024u; ++i) {
    const uint32_t pc = cpu.pc;
    cpu.pc = 0;
    dirty_ram_dispatch(&cpu, pc, 0);
  }
  interp_blocks_stats(&after);
  g_interp_blocks_enabled = blocks;
  EXPECT_EQ(cpu.gpr[9], 40u);
  EXPECT_EQ(cpu.gpr[11], 40u);
  EXPECT_EQ(cpu.gpr[12], 40u);
  EXPECT_EQ(g_entries, 40u);
  EXPECT_GT(after.chained - before.chained, 40u);
}

TEST(ModHookDeath, AnInstructionHookMovingThePcHaltsNamingThePlugin) {
  ASSERT_EQ(memory_init(nullptr), 0);
  mod_clear_plugins_for_tests();
  mod_register_instruction_plugin("t.mover", 0x80011000, 0, [](CPUState* c, uint32_t) { c->pc = 0x80012000; });
  RuntimeMods& m = mod_runtime_state();
  m.initialized = true;
  m.plan = ModResolution{};
  m.plan.ok = true;
  m.plan.plugins = {plugin("t.mover")};
  mod_runtime_activate_plugins();
  CPUState cpu{};
  memory_install_callbacks(&cpu);
  put_word(0x80011000, 0);
  EXPECT_DEATH(psx_mod_instruction(&cpu, 0x80011000, 0), "mod plugin t.mover moved the resume pc .* 0x80011000");
  mod_hooks_reset_for_tests();
  m.initialized = false;
  m.plan = ModResolution{};
}

// ---- registration ------------------------------------------------------------------

TEST(ModHookRegistration, RefusalsAndGameRowsAsPluginsRelyOnThem) {
  mod_clear_plugins_for_tests();
  mod_hooks_reset_for_tests();
  auto entry = [](CPUState*, uint32_t) {};
  auto filter = [](CPUState*, uint32_t) { return 0; };
  auto addr = [](const CPUState*, uint32_t, uint32_t, uint32_t a) { return a; };
  EXPECT_EQ(psx_mod_register_function_entry_plugin("r.p", 0, entry), 0);
  EXPECT_EQ(psx_mod_register_function_entry_plugin("r.p", 0x80010000, nullptr), 0);
  EXPECT_EQ(psx_mod_register_function_entry_plugin(nullptr, 0x80010000, entry), 0);
  EXPECT_FALSE(mod_plugin_registered("r.p"));
  EXPECT_EQ(psx_mod_register_function_entry_plugin("r.p", 0x80010000, entry), 1);
  EXPECT_EQ(psx_mod_register_function_filter_plugin("r.p", 0xA0010000, filter), 0);  // same function
  EXPECT_EQ(psx_mod_register_guest_function_plugin("r.p", 0x80010000, entry), 0);   // RAM, not the window
  EXPECT_EQ(psx_mod_register_guest_function_plugin("r.p", 0x8F000004, entry), 1);
  EXPECT_EQ(psx_mod_register_memory_address_plugin("r.p", 0x80010000, 0x24420001, addr), 0);  // ADDIU
  EXPECT_EQ(psx_mod_register_memory_address_plugin("r.p", 0x80010000, 0x8C820000, addr), 1);
  for (uint32_t pc : {0x80010001u, 0x80010002u, 0x80800000u})
    EXPECT_EQ(psx_mod_register_instruction_plugin("r.q", pc, 0, entry), 0) << std::hex << pc;
  const int rows = g_psx_mod_function_entry_hooks;
  EXPECT_EQ(psx_game_register_netplay_function_filter(0x80010000, filter), 1);
  EXPECT_EQ(psx_game_register_netplay_function_filter(0x80010000, filter), 1);
  EXPECT_EQ(g_psx_mod_function_entry_hooks, rows + 1);
  EXPECT_EQ(psx_game_register_netplay_function_filter(0x80010100, filter), 1);
  EXPECT_EQ(g_psx_mod_function_entry_hooks, rows + 2);
  mod_hooks_reset_for_tests();
}

}  // namespace
