// The plugin hook tables and the hook points the guest calls (mod_hooks.h).
//
// Three plan tables, rebuilt from the committed plan's plugins at activation
// and cleared whenever a plan is installed or the runtime initialised, and
// one plan-independent table of the game's own netplay hooks. Each table is
// a vector sorted by physical address (stable where several rows may share
// one, so plan order and then registration order hold among them); a lookup
// is a lower bound and a walk over the equal rows. The published counts
// (g_psx_mod_*) let callers skip the call while a table is empty.
//
// The hook context (current plugin, CPU and finish request, members of
// RuntimeMods) and the entry-hook depth are saved around every plugin call
// and restored on the way out, also when an exception passes; the interrupt
// path and the scheduler save and restore it around a guest longjmp.
#include "mods/mod_hooks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diag/psx_diag.h"
#include "mods/mod_neighbours.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "mods/psx_mod_plugin.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_match.h"

using KelvaneV4::ModResolution;
using KelvaneV4::RuntimeMods;

namespace {

constexpr uint32_t k_phys = 0x1FFFFFFFu;

struct ActiveFunctionEntryHook {
  uint32_t address;
  void (*entry)(CPUState*, uint32_t);
  int (*filter)(CPUState*, uint32_t);
  const ModResolution::Plugin* plugin;
};

struct ActiveInstructionHook {
  uint32_t address;
  uint32_t expected_word;
  void (*instruction)(CPUState*, uint32_t);
  const ModResolution::Plugin* plugin;
  uint32_t (*memory_address)(const CPUState*, uint32_t, uint32_t, uint32_t);
};

std::vector<ActiveFunctionEntryHook>& active_function_entry_hooks() {
  static std::vector<ActiveFunctionEntryHook> t;
  return t;
}
std::vector<ActiveFunctionEntryHook>& active_guest_functions() {
  static std::vector<ActiveFunctionEntryHook> t;
  return t;
}
std::vector<ActiveInstructionHook>& active_instruction_hooks() {
  static std::vector<ActiveInstructionHook> t;
  return t;
}
std::vector<ActiveFunctionEntryHook>& game_netplay_entry_hooks() {
  static std::vector<ActiveFunctionEntryHook> t;
  return t;
}

// The machine reads the entry depth (psx_dispatch.h): its interrupt and
// state polls wait while an entry hook runs.
int& function_entry_depth = g_psx_mod_entry_depth;
int s_host_output_depth = 0;
int s_offline_probe = -1;  // PSX_GAME_FILTER_OFFLINE_PROBE == "1", read once

// The context the core keeps opaque (ModFunctionEntryContext's bytes).
struct HookContext {
  int32_t depth;
  const ModResolution::Plugin* plugin;
  CPUState* cpu;
  int32_t finish;
};
static_assert(sizeof(HookContext) <= sizeof(ModFunctionEntryContext), "the core's context record is too small");

// The plugin context of one call: set on construction, the caller's back on
// destruction (also when an exception passes through the call).
class PluginCall {
 public:
  PluginCall(RuntimeMods& m, const ModResolution::Plugin* plugin, CPUState* cpu)
      : m_(m), plugin_(m.current_plugin), cpu_(m.current_cpu), finish_(m.current_finish) {
    m.current_plugin = plugin;
    m.current_cpu = cpu;
    m.current_finish = false;
  }
  ~PluginCall() {
    m_.current_plugin = plugin_;
    m_.current_cpu = cpu_;
    m_.current_finish = finish_;
  }
  PluginCall(const PluginCall&) = delete;
  PluginCall& operator=(const PluginCall&) = delete;

 private:
  RuntimeMods& m_;
  const ModResolution::Plugin* plugin_;
  CPUState* cpu_;
  bool finish_;
};

// Counts an entry-hook or filter call in progress.
class EntryDepth {
 public:
  EntryDepth() { ++function_entry_depth; }
  ~EntryDepth() { release(); }
  void release() {
    if (held_) --function_entry_depth;
    held_ = false;
  }

 private:
  bool held_ = true;
};

template <typename Row>
typename std::vector<Row>::const_iterator lower(const std::vector<Row>& t, uint32_t phys) {
  return std::lower_bound(t.begin(), t.end(), phys, [](const Row& r, uint32_t a) { return r.address < a; });
}

template <typename Row>
void sort_rows(std::vector<Row>& t, bool stable) {
  auto by_address = [](const Row& a, const Row& b) { return a.address < b.address; };
  if (stable)
    std::stable_sort(t.begin(), t.end(), by_address);
  else
    std::sort(t.begin(), t.end(), by_address);
}

// Where the entry tables stand at a physical address: the first row of the
// plan's table there (or where it would be) and whether either table hooks
// it. Every guest call into a hooked function asks twice (the block engine
// whether it may remember the call, then the call-out for the hooks), so
// the answer is kept by address, per thread, until a table changes.
struct EntryAt {
  uint32_t phys, gen;
  uint32_t first;
  bool valid, hooked;
};

const EntryAt& entry_at(uint32_t phys) {
  thread_local EntryAt cache[256];
  EntryAt& e = cache[(phys * 0x9E3779B1u) >> 24];
  if (e.valid && e.phys == phys && e.gen == g_psx_mod_function_entry_gen) return e;
  const auto& t = active_function_entry_hooks();
  const auto& n = game_netplay_entry_hooks();
  const auto it = lower(t, phys);
  const auto jt = lower(n, phys);
  e.phys = phys;
  e.gen = g_psx_mod_function_entry_gen;
  e.first = uint32_t(it - t.begin());
  e.hooked = (it != t.end() && it->address == phys) || (jt != n.end() && jt->address == phys);
  e.valid = true;
  return e;
}

void update_function_entry_count() {
  g_psx_mod_function_entry_hooks = int(active_function_entry_hooks().size() + game_netplay_entry_hooks().size());
  g_psx_mod_function_entry_gen++;
}

// Guest code an own-view plan leaves alone outside its local-view pass.
bool own_view_outside(const RuntimeMods& m) { return m.local_view_plan && !psx_mod_local_view_scope(); }

bool offline_probe() {
  if (s_offline_probe < 0) {
    const char* v = std::getenv("PSX_GAME_FILTER_OFFLINE_PROBE");
    s_offline_probe = v && std::strcmp(v, "1") == 0;
  }
  return s_offline_probe != 0;
}

int game_netplay_function_entry(CPUState* cpu, uint32_t pc) {
  const auto& t = game_netplay_entry_hooks();
  if (t.empty()) return 0;
  if (!psx_match_active() && !offline_probe()) return 0;
  const uint32_t phys = pc & k_phys;
  for (size_t i = size_t(lower(t, phys) - t.begin()); i < t.size() && t[i].address == phys; ++i) {
    const ActiveFunctionEntryHook row = t[i];
    if (row.entry) row.entry(cpu, pc);
    if (row.filter && row.filter(cpu, pc)) {
      cpu->pc = cpu->gpr[31];
      return 1;
    }
  }
  return 0;
}

// Host-output scratch memory: reads peek the aligned word, writes vanish.
uint32_t ho_peek_word(uint32_t a) {
  uint32_t w = 0;
  return psx_peek_word(a & ~3u, &w) ? w : 0;
}
uint32_t ho_peek_half(uint32_t a) { return (ho_peek_word(a) >> ((a & 2u) * 8)) & 0xFFFFu; }
uint32_t ho_peek_byte(uint32_t a) { return (ho_peek_word(a) >> ((a & 3u) * 8)) & 0xFFu; }
void ho_drop_word(uint32_t, uint32_t) {}
void ho_drop_half(uint32_t, uint32_t) {}
void ho_drop_byte(uint32_t, uint32_t) {}

// An own-view plan outside its pass: only host-output plugins' entry
// callbacks run, each on a scratch copy of the CPU whose stores vanish.
void run_host_output_hooks(RuntimeMods& m, CPUState* cpu, uint32_t pc) {
  const auto& t = active_function_entry_hooks();
  const uint32_t phys = pc & k_phys;
  for (size_t i = size_t(lower(t, phys) - t.begin()); i < t.size() && t[i].address == phys; ++i) {
    const ActiveFunctionEntryHook row = t[i];
    if (!row.plugin || !row.plugin->netplay_host_output || !row.entry) continue;
    CPUState copy;
    std::memcpy(static_cast<void*>(&copy), cpu, sizeof copy);
    copy.read_word = ho_peek_word;
    copy.write_word = ho_drop_word;
    copy.read_half = ho_peek_half;
    copy.write_half = ho_drop_half;
    copy.read_byte = ho_peek_byte;
    copy.write_byte = ho_drop_byte;
    ++s_host_output_depth;
    struct Leave {
      ~Leave() { --s_host_output_depth; }
    } leave;
    PluginCall call(m, row.plugin, &copy);
    row.entry(&copy, pc);
  }
}

// The live instruction word at pc, as the hook's scope may read it.
uint32_t live_word(uint32_t pc) {
  if (psx_mod_host_output_scope()) return ho_peek_word(pc);
  return psx_read_word(pc);
}

bool instruction_points_off(const RuntimeMods& m, CPUState* cpu, uint32_t pc) {
  return !g_psx_mod_instruction_hooks || !cpu || pc > 0xBFFFFFFFu || own_view_outside(m);
}

[[noreturn]] void pc_moved(const ModResolution::Plugin* plugin, uint32_t pc, uint32_t to) {
  char message[256];
  std::snprintf(message, sizeof message,
                "mod plugin %s moved the resume pc from an instruction hook at 0x%08X (to 0x%08X)",
                plugin ? plugin->id.c_str() : "?", pc, to);
  psx_fatal_halt(message);
}

int register_game_netplay_hook(uint32_t address, void (*entry)(CPUState*, uint32_t),
                               int (*filter)(CPUState*, uint32_t)) {
  auto& t = game_netplay_entry_hooks();
  const uint32_t phys = address & k_phys;
  for (const ActiveFunctionEntryHook& r : t)
    if (r.address == phys && r.entry == entry && r.filter == filter) return 1;
  t.push_back({phys, entry, filter, nullptr});
  sort_rows(t, true);
  update_function_entry_count();
  return 1;
}

}  // namespace

// ---- tables ---------------------------------------------------------------------------

namespace KelvaneV4 {

void mod_runtime_clear_hook_tables() {
  active_function_entry_hooks().clear();
  active_guest_functions().clear();
  active_instruction_hooks().clear();
  g_psx_mod_guest_functions = 0;
  g_psx_mod_instruction_hooks = 0;
  update_function_entry_count();
  // Blocks the interpreter built around hooked instructions are built anew.
  g_psx_native_gen++;
}

void mod_runtime_build_hook_tables(const RuntimeMods& m) {
  if (!m.initialized || !m.plan.ok) return;
  auto& entries = active_function_entry_hooks();
  auto& guests = active_guest_functions();
  auto& insns = active_instruction_hooks();
  for (const ModResolution::Plugin& p : m.plan.plugins)
    for (const ModFunctionEntryHook& h : mod_function_entry_hooks(p.id))
      entries.push_back({h.address & k_phys, h.entry, h.filter, &p});
  sort_rows(entries, true);
  update_function_entry_count();
  for (const ModResolution::Plugin& p : m.plan.plugins)
    for (const ModFunctionEntryHook& h : mod_guest_functions(p.id))
      guests.push_back({h.address & k_phys, h.entry, nullptr, &p});
  sort_rows(guests, false);
  g_psx_mod_guest_functions = int(guests.size());
  for (const ModResolution::Plugin& p : m.plan.plugins)
    for (const ModInstructionHook& h : mod_instruction_hooks(p.id))
      insns.push_back({h.pc & k_phys, h.instruction, h.callback, &p, h.memory_address});
  sort_rows(insns, true);
  g_psx_mod_instruction_hooks = int(insns.size());
  g_psx_native_gen++;
}

}  // namespace KelvaneV4

int psx_mod_instruction_hooked(uint32_t pc) {
  const auto& t = active_instruction_hooks();
  const uint32_t phys = pc & k_phys;
  auto it = lower(t, phys);
  return it != t.end() && it->address == phys;
}

int psx_mod_function_entry_hooked(uint32_t pc) { return entry_at(pc & k_phys).hooked ? 1 : 0; }

// ---- hook points -----------------------------------------------------------------------

int psx_mod_function_entry(CPUState* cpu, uint32_t pc) {
  if (!g_psx_mod_function_entry_hooks || !cpu) return 0;
  RuntimeMods& m = KelvaneV4::mod_runtime_state();
  if (own_view_outside(m)) {
    run_host_output_hooks(m, cpu, pc);
    return game_netplay_function_entry(cpu, pc);
  }
  const auto& t = active_function_entry_hooks();
  const uint32_t phys = pc & k_phys;
  for (size_t i = entry_at(phys).first; i < t.size() && t[i].address == phys; ++i) {
    const ActiveFunctionEntryHook row = t[i];
    PluginCall call(m, row.plugin, cpu);
    EntryDepth depth;
    if (row.entry) {
      row.entry(cpu, pc);
      if (m.current_finish) {
        depth.release();
        cpu->pc = cpu->gpr[31];
        return 1;
      }
    }
    if (row.filter) {
      const int skip = row.filter(cpu, pc);
      depth.release();
      if (skip) {
        cpu->pc = cpu->gpr[31];
        return 1;
      }
    }
  }
  return game_netplay_function_entry(cpu, pc);
}

int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t address) {
  if (!g_psx_mod_guest_functions || !cpu || address > 0xBFFFFFFFu) return 0;
  RuntimeMods& m = KelvaneV4::mod_runtime_state();
  if (own_view_outside(m)) return 0;
  const auto& t = active_guest_functions();
  auto it = lower(t, address & k_phys);
  if (it == t.end() || it->address != (address & k_phys)) return 0;
  const ActiveFunctionEntryHook row = *it;
  PluginCall call(m, row.plugin, cpu);
  row.entry(cpu, address);
  cpu->pc = cpu->gpr[31];
  return 1;
}

void psx_mod_instruction(CPUState* cpu, uint32_t pc, uint32_t word) {
  RuntimeMods& m = KelvaneV4::mod_runtime_state();
  if (instruction_points_off(m, cpu, pc)) return;
  const auto& t = active_instruction_hooks();
  const uint32_t phys = pc & k_phys;
  for (size_t i = size_t(lower(t, phys) - t.begin()); i < t.size() && t[i].address == phys; ++i) {
    const ActiveInstructionHook row = t[i];
    if (!row.instruction || row.expected_word != word || live_word(pc) != word) continue;
    PluginCall call(m, row.plugin, nullptr);
    const uint32_t resume = cpu->pc;
    row.instruction(cpu, pc);
    if (cpu->pc != resume) pc_moved(row.plugin, pc, cpu->pc);
    cpu->gpr[0] = 0;
  }
}

uint32_t psx_mod_memory_address(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address) {
  RuntimeMods& m = KelvaneV4::mod_runtime_state();
  if (instruction_points_off(m, cpu, pc)) return address;
  const auto& t = active_instruction_hooks();
  const uint32_t phys = pc & k_phys;
  for (size_t i = size_t(lower(t, phys) - t.begin()); i < t.size() && t[i].address == phys; ++i) {
    const ActiveInstructionHook row = t[i];
    if (!row.memory_address || row.expected_word != word || live_word(pc) != word) continue;
    uint32_t to;
    {
      PluginCall call(m, row.plugin, nullptr);
      to = row.memory_address(cpu, pc, word, address);
    }
    if ((to ^ address) & 3u)
      psx_mod_counter_add("mod.memory_address.bad_alignment", 1);
    else
      address = to;
  }
  return address;
}

int psx_mod_finish_function(CPUState* cpu) {
  RuntimeMods& m = KelvaneV4::mod_runtime_state();
  if (psx_mod_host_output_scope() || !cpu || cpu != m.current_cpu || !m.current_plugin) return 0;
  m.current_finish = true;
  return 1;
}

int psx_mod_function_entry_active() { return function_entry_depth != 0; }

void mod_hooks_wire() {
  static const PsxGuestHooks kHooks = {psx_mod_function_entry,
                                       psx_mod_dispatch_guest_function,
                                       psx_mod_instruction,
                                       psx_mod_memory_address,
                                       psx_mod_instruction_hooked,
                                       psx_mod_function_entry_hooked,
                                       mod_runtime_function_entry_context_save,
                                       mod_runtime_function_entry_context_restore,
                                       psx_mod_host_output_scope};
  psx_guest_hooks_set(&kHooks);
}

int psx_mod_host_output_scope() {
  return s_host_output_depth > 0 && KelvaneV4::mod_runtime_state().local_view_plan;
}

void mod_runtime_function_entry_context_save(ModFunctionEntryContext* ctx) {
  if (!ctx) return;
  const RuntimeMods& m = KelvaneV4::mod_runtime_state();
  const HookContext c = {function_entry_depth, m.current_plugin, m.current_cpu, m.current_finish ? 1 : 0};
  std::memset(ctx, 0, sizeof *ctx);
  std::memcpy(ctx->bytes, &c, sizeof c);
}

void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* ctx) {
  if (!ctx) return;
  HookContext c;
  std::memcpy(&c, ctx->bytes, sizeof c);
  RuntimeMods& m = KelvaneV4::mod_runtime_state();
  function_entry_depth = c.depth;
  m.current_plugin = c.plugin;
  m.current_cpu = c.cpu;
  m.current_finish = c.finish != 0;
}

// ---- registration -------------------------------------------------------------------------

extern "C" {

int psx_mod_register_function_entry_plugin(const char* id, uint32_t address, void (*fn)(CPUState*, uint32_t)) {
  if (!id || !address || !fn) return 0;
  return KelvaneV4::mod_register_function_entry_plugin(id, address, fn) ? 1 : 0;
}

int psx_mod_register_function_filter_plugin(const char* id, uint32_t address, int (*fn)(CPUState*, uint32_t)) {
  if (!id || !address || !fn) return 0;
  return KelvaneV4::mod_register_function_filter_plugin(id, address, fn) ? 1 : 0;
}

int psx_mod_register_guest_function_plugin(const char* id, uint32_t address, void (*fn)(CPUState*, uint32_t)) {
  if (!id) return 0;
  return KelvaneV4::mod_register_guest_function_plugin(id, address, fn) ? 1 : 0;
}

int psx_mod_register_instruction_plugin(const char* id, uint32_t pc, uint32_t instruction,
                                        void (*fn)(CPUState*, uint32_t)) {
  if (!id) return 0;
  return KelvaneV4::mod_register_instruction_plugin(id, pc, instruction, fn) ? 1 : 0;
}

int psx_mod_register_memory_address_plugin(const char* id, uint32_t pc, uint32_t instruction,
                                           uint32_t (*fn)(const CPUState*, uint32_t, uint32_t, uint32_t)) {
  if (!id) return 0;
  return KelvaneV4::mod_register_memory_address_plugin(id, pc, instruction, fn) ? 1 : 0;
}

int psx_game_register_netplay_function_entry(uint32_t address, void (*fn)(CPUState*, uint32_t)) {
  if (!address || !fn) return 0;
  return register_game_netplay_hook(address, fn, nullptr);
}

int psx_game_register_netplay_function_filter(uint32_t address, int (*fn)(CPUState*, uint32_t)) {
  if (!address || !fn) return 0;
  return register_game_netplay_hook(address, nullptr, fn);
}

}  // extern "C"

void mod_hooks_reset_for_tests() {
  s_offline_probe = -1;
  game_netplay_entry_hooks().clear();
  KelvaneV4::mod_runtime_clear_hook_tables();
}
