// The installed plan in the running guest (mod_hooks.h): its main-program
// writes at the main program's first entry and after save-state loads, the
// per-boot activation of its plugins and their per-vblank calls.
//
// A plan's main_exe writes carry guard bytes that must be in memory before
// anything is written. At entry all guards are checked before the first
// byte is written (all or nothing); the outcome, applied or rejected, is
// kept so that the check runs once per installed plan. After a state load
// an applied plan is written again unchecked; a plan not yet applied, or
// rejected at entry, is checked again, a guard also passing where memory
// already holds the plan's own byte (the plan byte map), so a rejected plan
// is never written blindly over a program whose guards failed.
//
// Main thread; log lines begin "kelvane: ", applications on standard
// output, rejections on standard error.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "diag/launch_timing.h"
#include "diag/psx_diag.h"
#include "render/link/host_render_services.h"
#include "mods/mod_hooks.h"
#include "mods/mod_neighbours.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "mods/psx_mod_plugin.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_mod_immediate.h"
#include "runtime/gpu/gpu_ws.h"
#include "textures/hd_textures.h"

using KelvaneV4::ModPatchTarget;
using KelvaneV4::ModResolution;
using KelvaneV4::RuntimeMods;

namespace {

uint64_t g_mod_vblanks = 0;

bool main_exe(const ModResolution::Write& w) { return w.target == ModPatchTarget::main_exe; }

void apply_main_write(const ModResolution::Write& w) {
  const uint32_t base = uint32_t(w.offset);
  auto write = [](uint32_t at, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) psx_host_write_byte(at + uint32_t(i), bytes[i]);
    dirty_ram_mark_executable_range(at & 0x1FFFFFFFu, uint32_t(bytes.size()));
  };
  if (w.fields.empty()) {
    write(base, w.replace);
    return;
  }
  for (const ModResolution::Write::Field& f : w.fields) write(base + uint32_t(f.offset), f.bytes);
}

// Writes every main_exe write of the plan; false when there is none.
bool apply_all(const ModResolution& plan) {
  bool any = false;
  for (const ModResolution::Write& w : plan.writes)
    if (main_exe(w)) {
      apply_main_write(w);
      any = true;
    }
  return any;
}

// The address and byte of everything the plan writes; a later write wins.
std::map<uint32_t, uint8_t> plan_byte_map(const ModResolution& plan) {
  std::map<uint32_t, uint8_t> map;
  for (const ModResolution::Write& w : plan.writes) {
    if (!main_exe(w)) continue;
    const uint32_t base = uint32_t(w.offset);
    if (w.fields.empty()) {
      for (size_t i = 0; i < w.replace.size(); ++i) map[base + uint32_t(i)] = w.replace[i];
      continue;
    }
    for (const ModResolution::Write::Field& f : w.fields)
      for (size_t i = 0; i < f.bytes.size(); ++i) map[base + uint32_t(f.offset) + uint32_t(i)] = f.bytes[i];
  }
  return map;
}

// The first guard byte that memory does not hold (nor, with a map, the
// plan's own byte there); true when every guard holds.
bool guards_hold(const ModResolution& plan, const std::map<uint32_t, uint8_t>* map, uint32_t* failed_at) {
  for (const ModResolution::Write& w : plan.writes) {
    if (!main_exe(w)) continue;
    for (size_t i = 0; i < w.expected.size(); ++i) {
      const uint32_t at = uint32_t(w.offset) + uint32_t(i);
      const uint8_t b = psx_read_byte(at);
      if (b == w.expected[i]) continue;
      if (map) {
        auto it = map->find(at);
        if (it != map->end() && it->second == b) continue;
      }
      *failed_at = at;
      return false;
    }
  }
  return true;
}

// Runs `fn` with each plan plugin as the current plugin, in plan order.
template <typename Fn>
void for_each_plugin(RuntimeMods& m, Fn fn) {
  for (const ModResolution::Plugin& p : m.plan.plugins) {
    const auto* plugin = m.current_plugin;
    auto* cpu = m.current_cpu;
    const bool finish = m.current_finish;
    m.current_plugin = &p;
    m.current_cpu = nullptr;
    m.current_finish = false;
    fn(p);
    m.current_plugin = plugin;
    m.current_cpu = cpu;
    m.current_finish = finish;
  }
}

}  // namespace

void mod_runtime_on_dispatch(uint32_t pc) {
  RuntimeMods& m = KelvaneV4::mod_runtime_state();
  if (!m.initialized || m.main_writes_done || (pc & 0x1FFFFFFFu) != m.entry_pc) return;
  m.main_writes_done = true;
  if (m.plan.writes.empty()) return;
  uint32_t at = 0;
  if (!guards_hold(m.plan, nullptr, &at)) {
    m.main_writes_rejected = true;
    std::fprintf(stderr, "kelvane: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n",
                 m.plan.fingerprint.c_str(), at);
    return;
  }
  apply_all(m.plan);
  std::fprintf(stdout, "kelvane: applied mod plan %s\n", m.plan.fingerprint.c_str());
  std::fflush(stdout);
}

const char* mod_runtime_on_savestate_loaded() {
  RuntimeMods& m = KelvaneV4::mod_runtime_state();
  if (!m.initialized || !m.plan.ok || m.local_view_plan) return nullptr;
  // The state's own game-started flag (restored with it) says whether its
  // RAM holds the program: a state taken before the program's entry holds
  // none yet, and that entry, still ahead, applies the plan as at boot.
  if (!fntrace_is_game_started()) {
    m.main_writes_done = m.main_writes_rejected = false;
    for_each_plugin(m, [](const ModResolution::Plugin& p) { KelvaneV4::mod_invoke_savestate_plugin(p.id); });
    return nullptr;
  }
  // Otherwise its program is checked as at entry, whether the plan was
  // applied before or not (a byte the plan writes passes as the plan's).
  bool written = false;
  const std::map<uint32_t, uint8_t> map = plan_byte_map(m.plan);
  if (!map.empty()) {
    uint32_t at = 0;
    if (!guards_hold(m.plan, &map, &at)) {
      std::fprintf(stderr, "kelvane: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard "
                   "failed)\n", m.plan.fingerprint.c_str(), at);
      m.main_writes_done = m.main_writes_rejected = false;
      static char why[160];
      std::snprintf(why, sizeof why,
                    "Mods not applied: this state's program is not the one they were made for (0x%08X)", at);
      return why;
    }
    written = apply_all(m.plan);
  }
  m.main_writes_done = true;
  m.main_writes_rejected = false;
  for_each_plugin(m, [](const ModResolution::Plugin& p) { KelvaneV4::mod_invoke_savestate_plugin(p.id); });
  if (written) {
    std::fprintf(stdout, "kelvane: reapplied mod plan %s after savestate restore\n", m.plan.fingerprint.c_str());
    std::fflush(stdout);
  }
  return nullptr;
}

void mod_runtime_activate_plugins() {
  HostLaunchTimingScope stage(HOST_LAUNCH_PLUGIN_ACTIVATION);
  psx_host_set_hud_draw_cb(nullptr, nullptr);
  KelvaneV4::mod_reset_plugin_sessions();
  psx_projection_reset_session();
  gpu_ws_set_native_scene_predicate(nullptr);
  psx_ram_reset_size_request();
  gpu_hd_textures_shutdown();
  KelvaneV4::mod_runtime_clear_disc_request();
  RuntimeMods& m = KelvaneV4::mod_runtime_state();
  if (!m.initialized || !m.plan.ok) {
    stage.succeed();
    return;
  }
  // Each boot loads the program afresh from the disc: its entry is checked
  // again (a boot after the first would otherwise run unpatched).
  m.main_writes_done = m.main_writes_rejected = false;
  m.disc_extents.clear();
  m.cdda_tracks.clear();
  m.extent_start_lba = 0;
  m.activation_open = true;
  psx_mod_immediate_begin_activation();
  for_each_plugin(m, [](const ModResolution::Plugin& p) {
    HostLaunchTimingScope call(HOST_LAUNCH_PLUGIN_CALLBACK, p.package.c_str(), p.feature.c_str());
    KelvaneV4::mod_invoke_activation_plugin(p.id);
    call.succeed();
  });
  psx_mod_immediate_end_activation();
  m.activation_open = false;
  KelvaneV4::mod_runtime_clear_hook_tables();
  KelvaneV4::mod_runtime_build_hook_tables(m);
  stage.succeed();
}

void mod_runtime_on_vblank() {
  ++g_mod_vblanks;
  RuntimeMods& m = KelvaneV4::mod_runtime_state();
  if (!m.initialized || !m.plan.ok || m.local_view_plan) return;
  // Every frame asks each plan plugin for its callback: the answers are
  // kept by id, not looked up by name each time.
  static std::vector<std::string> ids;
  static std::vector<void (*)()> callbacks;
  static uint64_t generation = 0;
  const auto& plugins = m.plan.plugins;
  bool same = ids.size() == plugins.size() && generation == KelvaneV4::mod_plugin_slots_generation();
  for (size_t i = 0; same && i < ids.size(); ++i) same = ids[i] == plugins[i].id;
  if (!same) {
    ids.clear();
    callbacks.clear();
    for (const ModResolution::Plugin& p : plugins) {
      ids.push_back(p.id);
      callbacks.push_back(KelvaneV4::mod_vblank_plugin(p.id));
    }
    generation = KelvaneV4::mod_plugin_slots_generation();
  }
  size_t i = 0;
  for_each_plugin(m, [&i](const ModResolution::Plugin&) {
    void (*fn)() = i < callbacks.size() ? callbacks[i] : nullptr;
    ++i;
    if (fn) fn();
  });
}

uint64_t mod_runtime_vblanks() { return g_mod_vblanks; }

extern "C" int psx_mod_game_started(void) { return fntrace_is_game_started(); }
