// Plugin console commands and counters (psx_mod_plugin.h), which the debug
// server runs and lists.
//
// Commands: 16 named handlers under a mutex; a handler runs outside it (it
// may register commands itself) and its output is always terminated.
// Counters: 128 named 64-bit counts, each stamped with the guest vblank of
// its last update; names are copied into the table (a caller's name need not
// outlive the call) and matched by text; amounts for names that find no
// free entry add to the overflow total. The counters are touched only on
// the guest thread (the debug server hands its mod requests to it).
#include <cstring>
#include <mutex>

#include "mods/mod_hooks.h"
#include "mods/psx_mod_plugin.h"

namespace {

constexpr int k_commands = 16;
constexpr int k_counters = 128;
constexpr size_t k_name = 64;

struct ModCommand {
  char name[k_name];
  int (*handler)(const char*, char*, unsigned);
};
ModCommand g_mod_commands[k_commands];
int g_mod_command_count = 0;
std::mutex& g_mod_commands_lock() {
  static std::mutex m;
  return m;
}

struct ModCounter {
  char name[k_name];
  uint64_t count;
  uint64_t last_frame;
};
ModCounter g_mod_counters[k_counters];
uint64_t g_mod_counter_count = 0;
uint64_t g_mod_counter_overflow = 0;

}  // namespace

extern "C" {

int psx_mod_register_command(const char* name, int (*handler)(const char*, char*, unsigned)) {
  if (!name || !*name || std::strlen(name) >= k_name || !handler) return 0;
  std::lock_guard<std::mutex> lock(g_mod_commands_lock());
  for (int i = 0; i < g_mod_command_count; ++i)
    if (std::strcmp(g_mod_commands[i].name, name) == 0) {
      g_mod_commands[i].handler = handler;
      return 1;
    }
  if (g_mod_command_count == k_commands) return 0;
  ModCommand& c = g_mod_commands[g_mod_command_count++];
  std::strcpy(c.name, name);
  c.handler = handler;
  return 1;
}

int psx_mod_run_command(const char* name, const char* arguments, char* output, int output_size) {
  if (!output || output_size <= 0) return -1;
  int (*handler)(const char*, char*, unsigned) = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mod_commands_lock());
    if (name)
      for (int i = 0; i < g_mod_command_count; ++i)
        if (std::strcmp(g_mod_commands[i].name, name) == 0) handler = g_mod_commands[i].handler;
  }
  output[0] = '\0';
  if (!handler) return -1;
  const int r = handler(arguments ? arguments : "", output, unsigned(output_size));
  output[output_size - 1] = '\0';
  return r;
}

int psx_mod_counters_snapshot(const char** names, uint64_t* counts, uint64_t* last_frames, int max,
                              uint64_t* overflow) {
  uint64_t n = max > 0 ? uint64_t(max) : 0;
  if (n > g_mod_counter_count) n = g_mod_counter_count;
  for (uint64_t i = 0; i < n; ++i) {
    if (names) names[i] = g_mod_counters[i].name;
    if (counts) counts[i] = g_mod_counters[i].count;
    if (last_frames) last_frames[i] = g_mod_counters[i].last_frame;
  }
  if (overflow) *overflow = g_mod_counter_overflow;
  return int(g_mod_counter_count);
}

}  // extern "C"

void psx_mod_counter_add(const char* name, int amount) {
  if (!name || !*name) return;
  const uint64_t add = uint64_t(uint32_t(amount));
  // A longer name counts under its first 63 bytes, as it is kept.
  char key[k_name];
  std::strncpy(key, name, k_name - 1);
  key[k_name - 1] = '\0';
  for (uint64_t i = 0; i < g_mod_counter_count; ++i) {
    ModCounter& c = g_mod_counters[i];
    if (std::strcmp(c.name, key) == 0) {
      c.count += add;
      c.last_frame = mod_runtime_vblanks();
      return;
    }
  }
  if (g_mod_counter_count == k_counters) {
    g_mod_counter_overflow += add;
    return;
  }
  ModCounter& c = g_mod_counters[g_mod_counter_count++];
  std::memcpy(c.name, key, k_name);
  c.count = add;
  c.last_frame = mod_runtime_vblanks();
}
