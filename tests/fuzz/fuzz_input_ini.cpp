// Fuzz target: input.ini and keybinds.ini text of any shape is read with
// warnings at most, never crashing or reading out of bounds.
#include <cstddef>
#include <cstdint>

#include "runtime/input/input_ini.h"
#include "runtime/input/keybinds.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Both files sit in one folder; each is read as the input in turn.
  fuzz::put("keybinds.ini", data, size);
  load_input_config_path(fuzz::put("input.ini", data, size).c_str());
  psx_keybinds_init(fuzz::put("keybinds.ini", data, size).c_str());
  return 0;
}
