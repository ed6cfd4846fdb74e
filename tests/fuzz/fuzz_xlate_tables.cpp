// Fuzz target: a translation table file of any shape is loaded (or skipped)
// without crashing, leaking or throwing; the hook, the in-place passes, a
// VRAM upload and every report then run over it on a RAM image that holds
// the entries' expected bytes, and each report fits its buffer whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "mods/text_xlate.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/gpu/gpu.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    gpu_init();
    std::filesystem::create_directories(fuzz::scratch() / "translations");
    return true;
  }();
  (void)once;
  fuzz::put("translations/t.toml", data, size);
  text_xlate_reset();
  text_xlate_init(fuzz::scratch().c_str(), "fr");
  uint8_t* ram = memory_get_ram_ptr();
  static const uint8_t rec[] = {0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x83, 0x47, 0};
  std::memcpy(ram + 0x100000, rec, sizeof rec);
  CPUState cpu{};
  cpu.gpr[29] = 0x801FF000u;
  for (int i = 0; i < 3; ++i) {
    cpu.gpr[4] = 0x80100000u;
    cpu.gpr[5] = 0x807FFFFCu;
    text_xlate_on_dispatch(&cpu, 0x80010000u);
  }
  text_xlate_vram_upload(0, 0, 1024, 512);
  static char buf[1 << 16];
  for (const char* sub : {"stats", "vpatch", "glyph", "todo", "all", "reload"}) {
    const int n = text_xlate_debug_json(sub, buf, int(sizeof buf));
    if (n <= 0 || n >= int(sizeof buf) || std::strlen(buf) != size_t(n)) std::abort();
  }
  return 0;
}
