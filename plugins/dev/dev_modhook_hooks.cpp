// dev.hooks on the hook disc (our modhook program): every guest hook kind a
// plugin has, at the routines and sites the disc's game.toml names. An
// entry hook finishes mh_entry_target with 42, a filter skips
// mh_filter_target with 7, a guest function of the plugin answers at
// 0x8F000000 (a0 * 3), an instruction hook counts the passes over
// mh_count_site into the word the program prints, and a memory-address
// hook moves mh_load's load one word on. Each hook counts its calls in
// the mods' counters (the debug server's mod_counters). "immediate" picks
// selector 1 of the disc's immediate-operand group 1, which makes
// mh_immediate's constant 3 a 30.
#include <cstdint>

#include "mods/psx_mod_plugin.h"
#include "plugins/dev/dev_sample.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_mod_immediate.h"

namespace {

constexpr const char* kSample = "hooks";
constexpr uint32_t kGuestFunction = 0x8F000000u;
constexpr uint32_t kCountWord = 0x80000FE0u;
// The instructions the hooks are registered for (the hooks stay idle where
// the words differ).
constexpr uint32_t kCountInstruction = 0x24420001u;  // addiu v0, v0, 1
constexpr uint32_t kLoadInstruction = 0x8D020FE4u;   // lw v0, 0x0FE4(t0)

uint32_t s_passes = 0;
bool s_armed = false;  // hooks are kept per plugin for the process: registered once

void entry(CPUState* cpu, uint32_t) {
  psx_mod_counter_add("dev.hooks.entry", 1);
  cpu->gpr[2] = 42;
  psx_mod_finish_function(cpu);
}

int filter(CPUState* cpu, uint32_t) {
  psx_mod_counter_add("dev.hooks.filter", 1);
  cpu->gpr[2] = 7;
  return 1;
}

void guest_function(CPUState* cpu, uint32_t) {
  psx_mod_counter_add("dev.hooks.guest-function", 1);
  cpu->gpr[2] = cpu->gpr[4] * 3;
}

void instruction(CPUState*, uint32_t) {
  psx_mod_counter_add("dev.hooks.instruction", 1);
  psx_mod_write_word(kCountWord, ++s_passes);
}

uint32_t memory_address(const CPUState*, uint32_t, uint32_t, uint32_t address) {
  psx_mod_counter_add("dev.hooks.memory-address", 1);
  return address + 4;
}

void activate() {
  s_passes = 0;
  if (s_armed) return;
  const uint32_t entry_at = dev_label(kSample, "mh_entry_target"), filter_at = dev_label(kSample, "mh_filter_target"),
                 count_at = dev_label(kSample, "mh_count_site"), load_at = dev_label(kSample, "mh_load_site");
  if (!entry_at || !filter_at || !count_at || !load_at) return;
  s_armed = psx_mod_register_function_entry_plugin("dev.modhook-hooks", entry_at, entry) &&
                   psx_mod_register_function_filter_plugin("dev.modhook-hooks", filter_at, filter) &&
                   psx_mod_register_guest_function_plugin("dev.modhook-hooks", kGuestFunction, guest_function) &&
                   psx_mod_register_instruction_plugin("dev.modhook-hooks", count_at, kCountInstruction,
                                                       instruction) &&
                   psx_mod_register_memory_address_plugin("dev.modhook-hooks", load_at, kLoadInstruction,
                                                          memory_address);
  dev_say_once("hooks/armed", s_armed ? "hooks: five hooks armed" : "hooks: a hook was refused");
}

void immediate() {
  if (psx_mod_set_immediate_selector(1, 1))
    dev_say_once("hooks/immediate", "hooks: immediate selector 1 of group 1 in force");
  else
    dev_say_once("hooks/immediate", "hooks: the immediate selector was refused");
}

__attribute__((constructor)) void register_modhook_hooks() {
  psx_mod_register_activation_plugin("dev.modhook-immediate", immediate);
  psx_mod_register_activation_plugin("dev.modhook-hooks", activate);
}

}  // namespace
