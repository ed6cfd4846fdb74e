// The plugin, built-in resolver and media preparer registries
// (mod_plugin_registry.h) and the flat callback registrations of
// psx_mod_plugin.h.
//
// The maps are function-local statics so that a registration from any
// start-up constructor, whatever the order in which the linker laid the
// units out, finds its registry made; they live until the exit handlers.
#include "mods/mod_plugin_registry.h"


#include "mods/mod_rules.h"
#include "mods/psx_mod_plugin.h"

namespace KelvaneV4 {

namespace {

// Keeps one record per plugin id and guards the way into it: a registration validates the id, the
// callback and the address before it touches the map, so a refused call leaves no empty record
// behind. Callback slots go through `set_slot`, which also moves the generation count, while the
// hook lists have their own duplicate checks. Queries and invocations look ids up without creating
// them, so an unknown id yields null, an empty list or no call. The flat C functions at the end
// only reject a null id and forward. Registration has to come before the query that should see it.
struct RegisteredPlugin {
  void (*savestate)() = nullptr;
  void (*activation)() = nullptr;
  void (*session_reset)() = nullptr;
  void (*vblank)() = nullptr;
  std::vector<ModFunctionEntryHook> function_entries;  // entry and filter hooks
  std::vector<ModFunctionEntryHook> guest_functions;
  std::vector<ModInstructionHook> instruction_hooks;  // instruction and memory-address hooks
};

std::map<std::string, RegisteredPlugin>& registered_plugins() {
  static std::map<std::string, RegisteredPlugin> plugins;
  return plugins;
}

std::map<std::string, ModBuiltinResolver>& resolver_registry() {
  static std::map<std::string, ModBuiltinResolver> resolvers;
  return resolvers;
}

std::map<std::string, ModMediaPreparer>& preparer_registry() {
  static std::map<std::string, ModMediaPreparer> preparers;
  return preparers;
}

// Looks up with `find` instead of `[]`, so asking about an unknown id adds no record. The pointer
// stays good while other ids are added, since map nodes do not move, but not across a clear.
const RegisteredPlugin* find_plugin(const std::string& id) {
  const auto& plugins = registered_plugins();
  auto it = plugins.find(id);
  return it == plugins.end() ? nullptr : &it->second;
}

// The segment bits of a guest address (kuseg, kseg0, kseg1) cleared.
constexpr uint32_t k_physical_mask = 0x1FFFFFFF;
// Needed beside the bit tests below: 0xC0000000 has none of the 0x1F800003 bits set and would
// otherwise pass as a RAM address.
constexpr uint32_t k_highest_hook_address = 0xBFFFFFFF;
// Word alignment and the first 8 MiB of a segment, where main RAM and its
// mirrors lie.
constexpr uint32_t k_ram_instruction_bits = 0x1F800003;
// Compared with the masked address, so 0x8F000010 becomes 0x0F000010 and lies inside the range.
constexpr uint32_t k_guest_function_first = 0x0F000000;
constexpr uint32_t k_guest_function_last = 0x0FFFFFFF;

// Set from a constant, so it is zero before any start-up constructor runs and their registrations
// are counted, not overwritten.
uint64_t s_slots_generation = 0;

// `slot` is a pointer to member, which lets one function serve all four callbacks. The checks come
// before `[]`, which would create the record. The count moves only when a callback was really
// stored.
bool set_slot(const std::string& id, void (*RegisteredPlugin::*slot)(), void (*fn)()) {
  if (!valid_id(id) || !fn) return false;
  RegisteredPlugin& p = registered_plugins()[id];
  if (p.*slot) return false;
  p.*slot = fn;
  ++s_slots_generation;
  return true;
}

// Entry and filter hooks land in the same list, so one address holds one or the other for a given
// plugin; different plugins may hook the same address. The generation count does not move here, as
// it covers callback slots only.
bool add_function_entry(const std::string& id, ModFunctionEntryHook hook) {
  if (!valid_id(id) || hook.address == 0) return false;
  RegisteredPlugin& p = registered_plugins()[id];
  // Both sides are masked because the stored address keeps its segment. After 0x80012340 is
  // hooked, 0xA0012340 is refused too: both reduce to 0x00012340.
  const uint32_t physical = hook.address & k_physical_mask;
  for (const ModFunctionEntryHook& h : p.function_entries)
    if ((h.address & k_physical_mask) == physical) return false;
  p.function_entries.push_back(hook);
  return true;
}

// 0x80010000 passes. 0x80010002 fails on alignment, 0x80800000 fails on bit 23, just past the
// first 8 MiB, and the last word accepted in kseg0 is 0x807FFFFC.
bool ram_instruction_address(uint32_t pc) { return pc <= k_highest_hook_address && !(pc & k_ram_instruction_bits); }

// The primary opcodes of the loads and stores a memory-address hook may
// redirect.
bool load_or_store(uint32_t instruction) {
  // The primary opcode is the top six bits: 0x8C820004 gives 0x23, a LW, and passes, while
  // 0x24820004 gives 0x09, an ADDIU, and is refused.
  switch (instruction >> 26) {
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26:  // LB LH LWL LW LBU LHU LWR
    case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2E:                        // SB SH SWL SW SWR
    case 0x32: case 0x3A:                                                         // LWC2 SWC2
      return true;
    default:
      return false;
  }
}

// An unknown id and an unset slot are both silently ignored, so callers need not ask first.
void invoke(const std::string& id, void (*RegisteredPlugin::*slot)()) {
  const RegisteredPlugin* p = find_plugin(id);
  if (p && p->*slot) (p->*slot)();
}

}  // namespace

bool mod_register_activation_plugin(const std::string& id, void (*fn)()) {
  return set_slot(id, &RegisteredPlugin::activation, fn);
}
bool mod_register_session_reset_plugin(const std::string& id, void (*fn)()) {
  return set_slot(id, &RegisteredPlugin::session_reset, fn);
}
bool mod_register_vblank_plugin(const std::string& id, void (*fn)()) {
  return set_slot(id, &RegisteredPlugin::vblank, fn);
}
bool mod_register_savestate_plugin(const std::string& id, void (*fn)()) {
  return set_slot(id, &RegisteredPlugin::savestate, fn);
}

// The null test stays here because `add_function_entry` checks only the id and the address;
// without it a hook with neither callback set could enter the list.
bool mod_register_function_entry_plugin(const std::string& id, uint32_t address, void (*fn)(CPUState*, uint32_t)) {
  return fn && add_function_entry(id, ModFunctionEntryHook{address, fn, nullptr});
}

bool mod_register_function_filter_plugin(const std::string& id, uint32_t address, int (*fn)(CPUState*, uint32_t)) {
  return fn && add_function_entry(id, ModFunctionEntryHook{address, nullptr, fn});
}

bool mod_register_guest_function_plugin(const std::string& id, uint32_t address, void (*fn)(CPUState*, uint32_t)) {
  const uint32_t physical = address & k_physical_mask;
  // All checks run before the map is touched. The segment limit is tested on the address as
  // passed, since masking would hide it, and the range on the physical one.
  if (!valid_id(id) || !fn || (address & 3) || address > k_highest_hook_address ||
      physical < k_guest_function_first || physical > k_guest_function_last)
    return false;
  // One guest address runs one function, whoever registered it.
  for (const auto& [other, p] : registered_plugins())
    for (const ModFunctionEntryHook& h : p.guest_functions)
      if (h.address == physical) return false;
  // Stored already masked, which is why the duplicate test above can compare `h.address` directly.
  registered_plugins()[id].guest_functions.push_back(ModFunctionEntryHook{physical, fn, nullptr});
  return true;
}

bool mod_register_instruction_plugin(const std::string& id, uint32_t pc, uint32_t instruction,
                                     void (*fn)(CPUState*, uint32_t)) {
  if (!valid_id(id) || !fn || !ram_instruction_address(pc)) return false;
  RegisteredPlugin& p = registered_plugins()[id];
  const uint32_t physical = pc & k_physical_mask;
  // Any hook at this pc blocks the new one, whatever its instruction word or kind.
  for (const ModInstructionHook& h : p.instruction_hooks)
    if (h.pc == physical) return false;
  p.instruction_hooks.push_back(ModInstructionHook{physical, instruction, fn, nullptr});
  return true;
}

bool mod_register_memory_address_plugin(const std::string& id, uint32_t pc, uint32_t instruction,
                                        uint32_t (*fn)(const CPUState*, uint32_t, uint32_t, uint32_t)) {
  if (!load_or_store(instruction) || !valid_id(id) || !fn || !ram_instruction_address(pc)) return false;
  RegisteredPlugin& p = registered_plugins()[id];
  const uint32_t physical = pc & k_physical_mask;
  // Narrower than the test for instruction hooks: only a memory-address hook with the same pc and
  // word blocks. So a memory-address hook can join an existing instruction hook at one pc, while
  // the reverse order is refused.
  for (const ModInstructionHook& h : p.instruction_hooks)
    if (h.memory_address && h.pc == physical && h.instruction == instruction) return false;
  p.instruction_hooks.push_back(ModInstructionHook{physical, instruction, nullptr, fn});
  return true;
}

// `emplace` keeps the existing entry when the id is taken and reports that through `second`, so
// the first registration wins.
bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver resolver) {
  if (!valid_id(id) || !resolver) return false;
  return resolver_registry().emplace(id, std::move(resolver)).second;
}

// Only `primary` is required. An empty `alternate` is stored as it is, so users of the entry must
// test it before calling.
bool mod_register_media_preparer(const std::string& id, ModMediaPrepare primary, ModMediaPrepare alternate) {
  if (!valid_id(id) || !primary) return false;
  return preparer_registry().emplace(id, ModMediaPreparer{std::move(primary), std::move(alternate)}).second;
}

// Broader than the id listing below: a savestate callback or an instruction hook alone is enough
// here.
bool mod_plugin_registered(const std::string& id) {
  const RegisteredPlugin* p = find_plugin(id);
  return p && (p->savestate || p->activation || p->session_reset || p->vblank || !p->function_entries.empty() ||
               !p->guest_functions.empty() || !p->instruction_hooks.empty());
}

// Walking the map yields the ids already sorted and unique, so no sort is needed.
std::vector<std::string> mod_registered_plugin_ids() {
  std::vector<std::string> ids;
  for (const auto& [id, p] : registered_plugins())
    if (p.activation || p.session_reset || p.vblank || !p.function_entries.empty() || !p.guest_functions.empty())
      ids.push_back(id);
  return ids;
}

std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string& id) {
  const RegisteredPlugin* p = find_plugin(id);
  return p ? p->function_entries : std::vector<ModFunctionEntryHook>{};
}

std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string& id) {
  const RegisteredPlugin* p = find_plugin(id);
  return p ? p->guest_functions : std::vector<ModFunctionEntryHook>{};
}

std::vector<ModInstructionHook> mod_instruction_hooks(const std::string& id) {
  const RegisteredPlugin* p = find_plugin(id);
  return p ? p->instruction_hooks : std::vector<ModInstructionHook>{};
}

// References to the live maps, not copies like the hook lists above; a later registration or a
// clear shows through them.
const std::map<std::string, ModBuiltinResolver>& builtin_resolvers() { return resolver_registry(); }
const std::map<std::string, ModMediaPreparer>& media_preparers() { return preparer_registry(); }

void mod_invoke_activation_plugin(const std::string& id) { invoke(id, &RegisteredPlugin::activation); }
void mod_invoke_vblank_plugin(const std::string& id) { invoke(id, &RegisteredPlugin::vblank); }
// Lets a caller keep the pointer and skip the lookup on later calls, as long as it compares the
// generation count first.
void (*mod_vblank_plugin(const std::string& id))() {
  const RegisteredPlugin* p = find_plugin(id);
  return p ? p->vblank : nullptr;
}
uint64_t mod_plugin_slots_generation() { return s_slots_generation; }
void mod_invoke_savestate_plugin(const std::string& id) { invoke(id, &RegisteredPlugin::savestate); }

// Runs over the live map, so a session-reset callback must not clear the registry: that would
// destroy the record the loop stands on.
void mod_reset_plugin_sessions() {
  for (const auto& [id, p] : registered_plugins())
    if (p.session_reset) p.session_reset();
}

// The count goes up instead of back to zero, so callers holding an old count see a change and drop
// pointers they kept from before the clear.
void mod_clear_plugins_for_tests() {
  registered_plugins().clear();
  ++s_slots_generation;
}
void mod_clear_builtin_resolvers_for_tests() { resolver_registry().clear(); }

}  // namespace KelvaneV4

// ---------------------------------------------------------------- the flat interface

extern "C" {

// The null test must come first: the C++ function takes a `std::string`, which cannot be built
// from a null pointer. A null `fn` needs no test here because `set_slot` refuses it.
int psx_mod_register_activation_plugin(const char* id, void (*fn)(void)) {
  return id && KelvaneV4::mod_register_activation_plugin(id, fn);
}
int psx_mod_register_session_reset_plugin(const char* id, void (*fn)(void)) {
  return id && KelvaneV4::mod_register_session_reset_plugin(id, fn);
}
int psx_mod_register_vblank_plugin(const char* id, void (*fn)(void)) {
  return id && KelvaneV4::mod_register_vblank_plugin(id, fn);
}
int psx_mod_register_savestate_plugin(const char* id, void (*fn)(void)) {
  return id && KelvaneV4::mod_register_savestate_plugin(id, fn);
}

}  // extern "C"
