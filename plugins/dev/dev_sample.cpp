/*
 * Prints keyed messages once, reports missing game labels that way, and readies CPU records for
 * running guest routines.
 */
#include "plugins/dev/dev_sample.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "mods/psx_mod_plugin.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_backend.h"

namespace {
std::set<std::string>& said() {
  // Built on first use, so it exists even for a caller running during static construction.
  static std::set<std::string> s;
  return s;
}
}  // namespace

void dev_say_once(const char* key, const char* format, ...) {
  if (!said().insert(key).second) return;
  char text[512];
  va_list ap;
  va_start(ap, format);
  // Text past 511 characters is cut off.
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  std::fprintf(stderr, "dev: %s\n", text);
}

uint32_t dev_label(const char* sample, const char* name) {
  const uint32_t a = psx_mod_game_label(name);
  // The key joins both names, so two samples lacking the same label each report it.
  if (!a) dev_say_once((std::string(sample) + "/" + name).c_str(), "%s: the game names no %s", sample, name);
  return a;
}

void dev_pass_cpu(CPUState* cpu) {
  // Must come first: it would wipe the callbacks and registers set below.
  std::memset(cpu, 0, sizeof(*cpu));
  cpu->load_pending = 32;
  memory_install_callbacks(cpu);
  cpu->cop0[PSX_COP0_SR] = 0x40000000u;  // the GTE usable, the cache not isolated
  cpu->gpr[29] = kDevStack;
  cpu->gpr[31] = kDevReturn;
}

void dev_call(CPUState* cpu, uint32_t address, uint32_t a0, uint32_t a1) {
  cpu->gpr[4] = a0;
  cpu->gpr[5] = a1;
  // Set again for each call, since an earlier routine may have changed both registers.
  cpu->gpr[29] = kDevStack;
  cpu->gpr[31] = kDevReturn;
  psx_dispatch_call(cpu, address, kDevReturn);
}
