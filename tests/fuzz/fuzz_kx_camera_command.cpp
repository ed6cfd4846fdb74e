// Fuzz target: "kx.camera" arguments of any shape (the debug server passes
// them through from a request) answer within the reply buffer, terminated,
// with 1 or 0; the lab camera they set then steers a view set-up over a
// race in guest RAM without leaving the camera words.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugins/kx/kx_race_state.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CPUState cpu;
  static bool ready = false;
  if (!ready) {
    ready = true;
    memory_init(nullptr);
    memory_install_callbacks(&cpu);
    psx_host_write_half(0x800ac754, 8);
    for (uint32_t i = 0; i < 8; ++i) psx_host_write_word(0x800ffdd0 + 4 * i, 0x80100000u + 0x400u * i);
  }
  if (size == 0) return 0;
  // The first byte picks the reply buffer's size (0..255).
  const unsigned reply_size = data[0];
  const std::string args(reinterpret_cast<const char*>(data) + 1, size - 1);
  char reply[256];
  std::memset(reply, 0x7f, sizeof reply);
  const int r = camera_command(args.c_str(), reply_size ? reply : nullptr, reply_size);
  if (r != 0 && r != 1) std::abort();
  if (reply_size && std::memchr(reply, 0, reply_size) == nullptr) std::abort();
  if (reply_size < sizeof reply && reply[reply_size] != 0x7f) std::abort();
  static uint32_t frame = 0;
  psx_host_write_word(0x800ac064, ++frame);
  view_build(&cpu, 0x8006e4d0);
  return 0;
}
