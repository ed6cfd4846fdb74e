// The plugin registry and its two small neighbours: duplicates keep the
// first registration, every address rule of the hook kinds, what counts as
// registered and what is listed, invocations, and session resets in id
// order. Each test starts from empty registries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/mod_plugin_registry.h"
#include "mods/psx_mod_plugin.h"

using namespace KelvaneV4;

namespace {

// The callbacks take no arguments, so this shared log is how a test learns which ones ran and in
// what order.
std::vector<std::string> g_calls;

// Each callback logs its own letter, which shows whether the first or a later registration was
// kept.
void call_a() { g_calls.push_back("a"); }
void call_b() { g_calls.push_back("b"); }
void call_c() { g_calls.push_back("c"); }
// This stub and the two after it are registered only to be recognised by address; no test here
// runs them.
void entry(CPUState*, uint32_t) {}
int filter(CPUState*, uint32_t) { return 1; }
uint32_t redirect(const CPUState*, uint32_t, uint32_t, uint32_t address) { return address; }

// Instruction words: LW t0, 0(t1), and an ADDIU (opcode 0x09).
constexpr uint32_t kLw = 0x8D280000;
constexpr uint32_t kAddiu = 0x25080001;

class PluginRegistry : public ::testing::Test {
 protected:
  // The registries outlive a single test, so both are emptied before each one. The first test also
  // calls this by hand to start afresh between slots.
  void SetUp() override {
    mod_clear_plugins_for_tests();
    mod_clear_builtin_resolvers_for_tests();
    g_calls.clear();
  }
};

using Flat = int (*)(const char*, void (*)(void));
using Named = bool (*)(const std::string&, void (*)());

}  // namespace

// Each row pairs the C-style function, which answers 1 or 0, with its bool counterpart. An id
// taken through the first must be refused by the second, so both have to reach the same registry.
TEST_F(PluginRegistry, EachCallbackSlotKeepsItsFirstRegistration) {
  const struct {
    Flat flat;
    Named named;
    void (*invoke)(const std::string&);
  } slots[] = {
      {psx_mod_register_activation_plugin, mod_register_activation_plugin, mod_invoke_activation_plugin},
      {psx_mod_register_vblank_plugin, mod_register_vblank_plugin, mod_invoke_vblank_plugin},
      {psx_mod_register_savestate_plugin, mod_register_savestate_plugin, mod_invoke_savestate_plugin},
      {psx_mod_register_session_reset_plugin, mod_register_session_reset_plugin, nullptr},
  };
  for (const auto& slot : slots) {
    // Without this, the "a" logged for one slot would still be there for the next, which would
    // then compare {"a", "a"} with {"a"}.
    SetUp();
    EXPECT_EQ(slot.flat("kx.widescreen", call_a), 1);
    EXPECT_EQ(slot.flat("kx.widescreen", call_b), 0);
    EXPECT_FALSE(slot.named("kx.widescreen", call_b));
    EXPECT_EQ(slot.flat(nullptr, call_a), 0);
    // The id is valid and unused, so only the null callback can cause the refusal.
    EXPECT_EQ(slot.flat("kx.other", nullptr), 0);
    // An upper-case letter, a leading dot, a trailing dot and an empty id are each refused.
    for (const char* bad : {"Kx.widescreen", ".kx", "kx.", ""}) EXPECT_FALSE(slot.named(bad, call_a)) << bad;
    // The length limit is 96 characters: the letters are valid, so 97 fails and 96 passes on
    // length alone.
    EXPECT_FALSE(slot.named(std::string(97, 'a'), call_a));
    EXPECT_TRUE(slot.named(std::string(96, 'a'), call_a));
    // Session resets have no call for a single id; SessionsResetInIdOrder runs them all together.
    if (slot.invoke) {
      slot.invoke("kx.widescreen");
      slot.invoke("kx.unknown");
      EXPECT_EQ(g_calls, std::vector<std::string>{"a"}) << "the first callback stays; an unknown id calls nothing";
    }
  }
  // The slots of one plugin are independent.
  SetUp();
  // One id may fill several slots, and invoking one slot must leave the others alone: only "b" is
  // logged.
  EXPECT_TRUE(mod_register_activation_plugin("kx.hud", call_a));
  EXPECT_TRUE(mod_register_vblank_plugin("kx.hud", call_b));
  mod_invoke_vblank_plugin("kx.hud");
  mod_invoke_savestate_plugin("kx.hud");  // not set: nothing
  EXPECT_EQ(g_calls, std::vector<std::string>{"b"});
}

// Addresses are compared without their segment bits: 0x8006E4D0, 0x0006E4D0 and 0xA006E4D0 are all
// physical 0x0006E4D0. One plugin can hook that function once, as entry or as filter, while
// another plugin can still hook it too.
TEST_F(PluginRegistry, FunctionEntryAndFilterHooksShareTheirAddresses) {
  EXPECT_FALSE(mod_register_function_entry_plugin("kx.cam", 0, entry));
  EXPECT_FALSE(mod_register_function_entry_plugin("kx.cam", 0x8006E4D0, nullptr));
  EXPECT_FALSE(mod_register_function_filter_plugin("KX", 0x8006E4D0, filter));
  EXPECT_TRUE(mod_register_function_entry_plugin("kx.cam", 0x8006E4D0, entry));
  // The same function seen through kuseg, for one plugin and for another.
  EXPECT_FALSE(mod_register_function_filter_plugin("kx.cam", 0x0006E4D0, filter));
  EXPECT_FALSE(mod_register_function_entry_plugin("kx.cam", 0xA006E4D0, entry));
  EXPECT_TRUE(mod_register_function_filter_plugin("kx.hud", 0x0006E4D0, filter));
  EXPECT_TRUE(mod_register_function_filter_plugin("kx.cam", 0x8006E4D4, filter));

  // The list holds this plugin's accepted hooks in registration order; the refused ones and the
  // hook of kx.hud are absent.
  const auto hooks = mod_function_entry_hooks("kx.cam");
  ASSERT_EQ(hooks.size(), 2u);
  EXPECT_EQ(hooks[0].address, 0x8006E4D0u);  // kept as passed
  EXPECT_EQ(hooks[0].entry, entry);
  // A hook has either an entry or a filter set and the other null, which tells the two kinds
  // apart.
  EXPECT_EQ(hooks[0].filter, nullptr);
  EXPECT_EQ(hooks[1].entry, nullptr);
  EXPECT_EQ(hooks[1].filter, filter);
  EXPECT_TRUE(mod_function_entry_hooks("kx.unknown").empty());
}

// The window is physical 0x0F000000 to 0x0FFFFFFF. Unlike the hooks above, an address here has a
// single owner across plugins.
TEST_F(PluginRegistry, GuestFunctionsLieInTheirWindowOnceForAll) {
  struct Case {
    const char* id;
    uint32_t address;
    bool accepted;
  } cases[] = {
      {"kx.a", 0x8F000000, true},   // the window's first address, kseg0
      {"kx.b", 0xAF000000, false},  // the same through kseg1, by another plugin
      {"kx.a", 0x0F000000, false},
      {"kx.b", 0x0FFFFFFC, true},   // its last word
      {"kx.b", 0x80010000, false},  // outside the window
      {"kx.b", 0x8F000002, false},  // not a word
      {"kx.b", 0xCF000000, false},  // above kseg1
      {"kx.b", 0x10000000, false},
  };
  // The rows share one registry, so their order matters: the second and third are refused because
  // the first already holds physical 0x0F000000.
  for (const Case& c : cases)
    EXPECT_EQ(mod_register_guest_function_plugin(c.id, c.address, entry), c.accepted) << std::hex << c.address;
  EXPECT_FALSE(mod_register_guest_function_plugin("kx.c", 0x8F000100, nullptr));
  const auto fns = mod_guest_functions("kx.a");
  ASSERT_EQ(fns.size(), 1u);
  // 0x8F000000 loses its segment bits here, whereas function hooks keep the address they were
  // given.
  EXPECT_EQ(fns[0].address, 0x0F000000u);  // kept physical
  EXPECT_EQ(fns[0].filter, nullptr);
}

// A hook is identified by plugin, physical pc and instruction word, and both kinds share that
// identity. Memory-address hooks take the load and store words but refuse the ADDIU, which an
// instruction hook accepts.
TEST_F(PluginRegistry, InstructionAndMemoryAddressHooks) {
  struct Case {
    const char* what;
    bool memory;  // a memory-address hook, else an instruction hook
    const char* id;
    // Must be a multiple of 4 within the first 8 MiB: 0x80800000 is physical 0x00800000, the first
    // address past them.
    uint32_t pc;
    uint32_t word;
    // Depends on the rows before it: kx.m may not hook the same LW twice, yet the SW at that pc is
    // a different word and passes.
    bool accepted;
  } cases[] = {
      {"an ADDIU", true, "kx.m", 0x80010000, kAddiu, false},
      {"past the first 8 MiB", true, "kx.m", 0x80800000, kLw, false},
      {"an address ending in 2", true, "kx.m", 0x80010002, kLw, false},
      {"above kseg1", false, "kx.m", 0xC0010000, kLw, false},
      {"a bad id", false, "kx M", 0x80010000, kLw, false},
      {"a load", true, "kx.m", 0x80010000, kLw, true},
      {"the same load through kseg1", true, "kx.m", 0xA0010000, kLw, false},
      {"another word at that pc", true, "kx.m", 0x80010000, 0xAD280000, true},  // SW
      {"an instruction hook after them", false, "kx.m", 0x80010000, kLw, false},
      {"an instruction hook", false, "kx.i", 0x801FFFFC, kAddiu, true},
      {"a memory hook after it", true, "kx.i", 0x001FFFFC, kLw, true},
      {"another plugin at that pc", false, "kx.m2", 0x801FFFFC, kAddiu, true},
  };
  for (const Case& c : cases) {
    bool ok = c.memory ? mod_register_memory_address_plugin(c.id, c.pc, c.word, redirect)
                       : mod_register_instruction_plugin(c.id, c.pc, c.word, entry);
    EXPECT_EQ(ok, c.accepted) << c.what;
  }
  // kx.n has no hooks yet, so the null callback alone explains both refusals.
  EXPECT_FALSE(mod_register_memory_address_plugin("kx.n", 0x80010000, kLw, nullptr));
  EXPECT_FALSE(mod_register_instruction_plugin("kx.n", 0x80010000, kLw, nullptr));

  const auto hooks = mod_instruction_hooks("kx.i");
  ASSERT_EQ(hooks.size(), 2u);
  EXPECT_EQ(hooks[0].pc, 0x001FFFFCu);  // kept physical
  EXPECT_EQ(hooks[0].instruction, kAddiu);
  EXPECT_EQ(hooks[0].callback, entry);
  // The callback that is set tells the kind: callback for an instruction hook, memory_address for
  // a memory hook.
  EXPECT_EQ(hooks[0].memory_address, nullptr);
  EXPECT_EQ(hooks[1].callback, nullptr);
  EXPECT_EQ(hooks[1].memory_address, redirect);
}

// Any accepted hook makes a plugin registered, but kx.saves and kx.patcher, with only a savestate
// callback and an instruction hook, stay off the list.
TEST_F(PluginRegistry, WhatCountsAsRegisteredAndWhatIsListed) {
  EXPECT_TRUE(mod_register_savestate_plugin("kx.saves", call_a));
  EXPECT_TRUE(mod_register_instruction_plugin("kx.patcher", 0x80010000, kLw, entry));
  EXPECT_TRUE(mod_register_vblank_plugin("kx.zeta", call_a));
  EXPECT_TRUE(mod_register_guest_function_plugin("kx.host", 0x8F000000, entry));
  EXPECT_TRUE(mod_register_function_filter_plugin("kx.alpha", 0x80020000, filter));
  // Refused registrations leave nothing behind.
  EXPECT_FALSE(mod_register_function_entry_plugin("kx.empty", 0, entry));
  EXPECT_FALSE(mod_register_instruction_plugin("kx.empty2", 0x80800000, kLw, entry));

  for (const char* id : {"kx.saves", "kx.patcher", "kx.zeta", "kx.host", "kx.alpha"})
    EXPECT_TRUE(mod_plugin_registered(id)) << id;
  for (const char* id : {"kx.empty", "kx.empty2", "kx.unknown"}) EXPECT_FALSE(mod_plugin_registered(id)) << id;
  // Only what a manifest can switch on, ascending.
  EXPECT_EQ(mod_registered_plugin_ids(), (std::vector<std::string>{"kx.alpha", "kx.host", "kx.zeta"}));
}

TEST_F(PluginRegistry, SessionsResetInIdOrder) {
  EXPECT_TRUE(mod_register_session_reset_plugin("kx.c", call_c));
  EXPECT_TRUE(mod_register_session_reset_plugin("kx.a", call_a));
  // This id sorts between kx.a and kx.b and its callback logs "b", so running it by mistake would
  // give a, b, b, c.
  EXPECT_TRUE(mod_register_activation_plugin("kx.aa", call_b));  // no reset of its own
  EXPECT_TRUE(mod_register_session_reset_plugin("kx.b", call_b));
  mod_reset_plugin_sessions();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"a", "b", "c"}));
  // After a clear, a reset finds no callbacks to run and the list is empty.
  mod_clear_plugins_for_tests();
  g_calls.clear();
  mod_reset_plugin_sessions();
  EXPECT_TRUE(g_calls.empty());
  EXPECT_TRUE(mod_registered_plugin_ids().empty());
}

TEST_F(PluginRegistry, ResolversAndPreparersKeepTheFirst) {
  // Adds one write, so a count of 1 later proves that this resolver ran and not the refused one.
  auto yes = [](const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                std::vector<ModResolution::Write>& writes, std::vector<std::string>&) {
    writes.emplace_back();
    return true;
  };
  auto no = [](const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
               std::vector<ModResolution::Write>&, std::vector<std::string>&) { return false; };
  EXPECT_TRUE(mod_register_builtin_resolver("wide", yes));
  EXPECT_FALSE(mod_register_builtin_resolver("wide", no));
  EXPECT_FALSE(mod_register_builtin_resolver("Wide", yes));
  EXPECT_FALSE(mod_register_builtin_resolver("tall", nullptr));
  // The three refused calls must leave no entry, not even an empty one under "tall".
  ASSERT_EQ(builtin_resolvers().size(), 1u);
  std::vector<ModResolution::Write> writes;
  std::vector<std::string> messages;
  EXPECT_TRUE(builtin_resolvers().at("wide")(ModPackage{}, ModSelection{}, ModBuiltinResolverContext{}, writes, messages));
  EXPECT_EQ(writes.size(), 1u);
  mod_clear_builtin_resolvers_for_tests();
  EXPECT_TRUE(builtin_resolvers().empty());

  // The preparer registry has no clear: this test's ids are its own.
  auto prepare = [](const ModPrepareContext&, std::map<std::string, std::filesystem::path>&, std::string& message) {
    message = "first";
    return true;
  };
  auto other = [](const ModPrepareContext&, std::map<std::string, std::filesystem::path>&, std::string& message) {
    message = "second";
    return false;
  };
  EXPECT_TRUE(mod_register_media_preparer("test.donor", prepare));
  // Offers a primary and an alternate for a taken id; neither may get in, not even into the
  // alternate left unset by the first call.
  EXPECT_FALSE(mod_register_media_preparer("test.donor", other, other));
  // An alternate alone is not enough: the primary is required.
  EXPECT_FALSE(mod_register_media_preparer("test.none", nullptr, prepare));
  EXPECT_FALSE(mod_register_media_preparer("Test", prepare));
  const ModMediaPreparer& p = media_preparers().at("test.donor");
  std::map<std::string, std::filesystem::path> outputs;
  std::string message;
  EXPECT_TRUE(p.primary(ModPrepareContext{}, outputs, message));
  EXPECT_EQ(message, "first");
  EXPECT_FALSE(p.alternate);
  // Checks the one id and not the size, since other preparers may be registered in the same
  // program.
  EXPECT_EQ(media_preparers().count("test.none"), 0u);
}
