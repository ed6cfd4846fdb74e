// Fuzz target: "kx.effects" and "kx.hud" arguments of any shape (the debug
// server passes them through) answer within the reply buffer, terminated,
// with 1 or 0. The first byte picks the command (bit 5: "kx.hud") and the
// reply buffer's size (its low 5 bits times 8).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugins/kx/kx_car_effects.h"
#include "plugins/kx/kx_race_hud.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CPUState cpu;
  static bool ready = false;
  if (!ready) {  // "state" reads the split-screen word from guest RAM
    ready = true;
    memory_init(nullptr);
    memory_install_callbacks(&cpu);
  }
  if (size == 0) return 0;
  const bool hud = data[0] & 0x20;
  const unsigned reply_size = (data[0] & 0x1f) * 8u;
  const std::string args(reinterpret_cast<const char*>(data) + 1, size - 1);
  char reply[256];
  std::memset(reply, 0x7f, sizeof reply);
  const int r = hud ? hud_command(args.c_str(), reply_size ? reply : nullptr, reply_size)
                    : effects_command(args.c_str(), reply_size ? reply : nullptr, reply_size);
  if (r != 0 && r != 1) std::abort();
  if (reply_size && std::memchr(reply, 0, reply_size) == nullptr) std::abort();
  if (reply_size < sizeof reply && reply[reply_size] != 0x7f) std::abort();
  return 0;
}
