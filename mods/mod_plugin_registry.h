// The registries of what is built into the program for mods: plugins (four
// callbacks and three lists of guest-code hooks per mod id), built-in
// resolvers (named by a manifest's resolver "builtin:<id>") and media
// preparers (named by a manifest's `prepare`).
//
// Each registry is a function-local static map keyed by id in byte order,
// made empty on first use, filled by start-up constructors before main (the
// game plugins and built-in mods, through psx_mod_plugin.h and the mod
// runtime's flat hook wrappers) and read-only afterwards; no lock guards
// them. Every refusal is a plain false with nothing logged and the earlier
// registration kept. A plugin counts by its content, never by its record
// alone. The program itself registers no resolver and no media preparer.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_types.h"

struct CPUState;

namespace KelvaneV4 {

// A function-entry or function-filter hook (exactly one callback set), or a
// guest function provided by the host (entry only). A filter's non-zero
// result skips the guest function.
struct ModFunctionEntryHook {
  uint32_t address = 0;
  void (*entry)(CPUState* cpu, uint32_t pc) = nullptr;
  int (*filter)(CPUState* cpu, uint32_t pc) = nullptr;
};

// An instruction hook or a memory-address hook (exactly one callback set) at
// a physical pc (top three bits cleared), for one expected instruction word.
// A memory-address hook returns the address the load or store uses instead.
struct ModInstructionHook {
  uint32_t pc = 0;
  uint32_t instruction = 0;
  void (*callback)(CPUState* cpu, uint32_t pc) = nullptr;
  uint32_t (*memory_address)(const CPUState* cpu, uint32_t pc, uint32_t instruction, uint32_t address) = nullptr;
};

using ModBuiltinResolver =
    std::function<bool(const ModPackage& package, const ModSelection& selection, const ModBuiltinResolverContext& context,
                       std::vector<ModResolution::Write>& writes, std::vector<std::string>& messages)>;
using ModMediaPrepare = std::function<bool(const ModPrepareContext& context,
                                           std::map<std::string, std::filesystem::path>& outputs, std::string& message)>;
// `alternate` may be empty.
struct ModMediaPreparer {
  ModMediaPrepare primary;
  ModMediaPrepare alternate;
};

// ---------------------------------------------------------------- registration

// One callback slot each; refused for an invalid id, a null callback or a
// slot already set.
bool mod_register_activation_plugin(const std::string& id, void (*fn)());
bool mod_register_session_reset_plugin(const std::string& id, void (*fn)());
bool mod_register_vblank_plugin(const std::string& id, void (*fn)());
bool mod_register_savestate_plugin(const std::string& id, void (*fn)());

// Entry and filter hooks share one list per plugin: refused for address 0,
// or an address whose low 29 bits the plugin already hooks either way. The
// address is kept as passed.
bool mod_register_function_entry_plugin(const std::string& id, uint32_t address, void (*fn)(CPUState*, uint32_t));
bool mod_register_function_filter_plugin(const std::string& id, uint32_t address, int (*fn)(CPUState*, uint32_t));
// A guest function the host provides inside 0x0F000000..0x0FFFFFFF
// (physical; any segment up to 0xBFFFFFFF), word-aligned, at an address no
// plugin has taken yet. Kept physical.
bool mod_register_guest_function_plugin(const std::string& id, uint32_t address, void (*fn)(CPUState*, uint32_t));
// Hooks on one instruction of main RAM: pc word-aligned, at most
// 0xBFFFFFFF, in the first 8 MiB of its segment (no bit of 0x1F800003 set).
// An instruction hook is refused where the plugin hooks that pc at all; a
// memory-address hook needs a load or store word (LB..LWR, SB..SWR, LWC2,
// SWC2) and is refused only where the plugin has one for that pc and word.
bool mod_register_instruction_plugin(const std::string& id, uint32_t pc, uint32_t instruction,
                                     void (*fn)(CPUState*, uint32_t));
bool mod_register_memory_address_plugin(const std::string& id, uint32_t pc, uint32_t instruction,
                                        uint32_t (*fn)(const CPUState*, uint32_t, uint32_t, uint32_t));

// Refused for an invalid id, an empty callable or an id already taken.
bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver resolver);
bool mod_register_media_preparer(const std::string& id, ModMediaPrepare primary, ModMediaPrepare alternate = {});

// ---------------------------------------------------------------- queries

// Any callback or hook registered under the id.
bool mod_plugin_registered(const std::string& id);
// Ascending ids with an activation, session-reset or vblank callback, or an
// entry/filter hook or a guest function: what a manifest can switch on. A
// plugin with only a savestate callback or instruction hooks is not listed.
std::vector<std::string> mod_registered_plugin_ids();
// Copies of a plugin's lists in registration order; empty for an unknown id.
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string& id);
std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string& id);
std::vector<ModInstructionHook> mod_instruction_hooks(const std::string& id);

const std::map<std::string, ModBuiltinResolver>& builtin_resolvers();
const std::map<std::string, ModMediaPreparer>& media_preparers();

// ---------------------------------------------------------------- invocation (main thread)

// The plugin's callback of that slot, when it has one.
void mod_invoke_activation_plugin(const std::string& id);
void mod_invoke_vblank_plugin(const std::string& id);
// The plugin's vblank callback (null when it has none), and a count that
// moves whenever a callback slot is set or the registry cleared: a caller
// that keeps the answers keeps them while the count stands.
void (*mod_vblank_plugin(const std::string& id))();
uint64_t mod_plugin_slots_generation();
void mod_invoke_savestate_plugin(const std::string& id);
// Every session-reset callback, in ascending id order.
void mod_reset_plugin_sessions();

// Test seams; the media preparer registry has none.
void mod_clear_plugins_for_tests();
void mod_clear_builtin_resolvers_for_tests();

}  // namespace KelvaneV4
