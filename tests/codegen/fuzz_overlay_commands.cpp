// Fuzz target: the overlay family's debug commands on request text a client
// sends (outside input). The first byte picks the command, the rest is the
// request's own keys; whatever they hold, a request that is one JSON object
// gets exactly one reply that is one JSON object, and the loader's lists
// stay within their bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "codegen/overlay_loader.h"
#include "diag/debug_server/debug_commands.h"
#include "tests/codegen/overlay_commands.h"
#include "runtime/core/memory.h"

namespace {

// Every command of the family but the one that writes a file.
const char* const kCommands[] = {
    "overlay_rescan",         "overlay_native_off",      "overlay_native_on",       "overlay_diff_off",
    "overlay_diff_on",        "overlay_irq_suppress_on", "overlay_irq_suppress_off", "overlay_irq_ratelimit",
    "overlay_shadow_detail",  "overlay_shadow_dump",     "overlay_native_ring",     "overlay_cps_probe",
    "overlay_native_block",   "overlay_candidates",      "overlay_loader_status",
};

void once() {
  static bool done = false;
  if (done) return;
  done = true;
  overlay_commands_register();
  memory_init(nullptr);
  overlay_loader_init("", "", 0);
  // Two candidates for the dumps to list.
  for (uint32_t i = 0; i < 2; i++) {
    OverlayFunctionRecord r{};
    r.entry = 0x800A0000u + 0x40u * i;
    r.nranges = 1;
    r.starts[0] = r.entry;
    r.lengths[0] = 16;
    const OverlayNativeFn fn = [](CPUState*) {};
    overlay_loader_register_module(&r, &fn, 1, nullptr, OVERLAY_TIER_GCC);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!size) return 0;
  once();
  const char* name = kCommands[data[0] % (sizeof kCommands / sizeof kCommands[0])];
  const std::string request = std::string("{\"cmd\":\"") + name + "\",\"id\":1" +
                              std::string(reinterpret_cast<const char*>(data + 1), size - 1) + "}";
  if (!json_is_object(request.c_str())) return 0;
  size_t n = 0;
  const char* reply = debug_server_run_command(request.c_str(), &n);
  if (!reply || !n || !json_is_object(std::string(reply, n).c_str())) std::abort();
  if (overlay_loader_native_block_list(nullptr, 0) > (int)OVERLAY_NATIVE_BLOCK_CAP) std::abort();
  if (handle_overlay_rescan == nullptr) std::abort();  // the loader's handlers, not the stand-ins
  return 0;
}
