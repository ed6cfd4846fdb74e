// A routine of ours, for the overlay loader's tests and benches, and its
// native function as the overlay module built from our hand-written
// translations gives it (the ovl disc's first overlay begins with it; see
// guest/programs/ovl/ovl_translations.c):
//
// sum:  addiu v0, zero, 0          v0 = sum of a1 words at a0
// loop: beq   a1, zero, done
//       nop
//       lw    t0, 0(a0)
//       addiu a0, a0, 4
//       addiu a1, a1, -1
//       beq   zero, zero, loop
//       addu  v0, v0, t0
// done: jr    ra
//       nop
//
// The module keeps the load scoreboard itself, charges each block's cycles
// at its end and checks interrupts there with the PC where execution goes
// on, as the translation contract has compiled code do.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "codegen/overlay_cache.h"
#include "codegen/overlay_loader.h"
#include "platform/plat_module.h"
#include "runtime/core/overlay_host_abi.h"

namespace sum_routine {

constexpr uint32_t kAt = 0x800A0000u;
constexpr uint32_t kBytes = 40;

inline const uint32_t* words() {
  static const uint32_t w[10] = {0x24020000u, 0x10A00006u, 0x00000000u, 0x8C880000u, 0x24840004u,
                                 0x24A5FFFFu, 0x1000FFFAu, 0x00481021u, 0x03E00008u, 0x00000000u};
  return w;
}

struct Native {
  OverlayNativeFn fn = nullptr;
  void (*flush)() = nullptr;
  PlatModule* module = nullptr;  // kept loaded
};

// The built module's function for the routine, loaded once and given the
// host callback table; null fn when the module is not there.
inline Native module() {
  static Native n = [] {
    Native out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(KELVANE_OVL_MODULES, ec)) {
      if (e.path().extension() != ".so") continue;
      char why[256];
      PlatModule* m = plat_module_open_checked(e.path().c_str(), why, sizeof why, nullptr);
      if (!m) break;
      out.module = m;
      auto init = reinterpret_cast<void (*)(const KelvaneOverlayHostCallbacks*)>(plat_module_symbol(m, "overlay_init"));
      out.fn = reinterpret_cast<OverlayNativeFn>(plat_module_symbol(m, "func_800A0000"));
      out.flush = reinterpret_cast<void (*)()>(plat_module_symbol(m, "overlay_flush_cycles"));
      if (init) init(overlay_loader_callbacks());
      break;  // loaded for the process
    }
    return out;
  }();
  return n;
}

}  // namespace sum_routine
