// Fuzz target: a state.toml of any shape is read into selections or refused
// with "<path>: <message>", never crashing, leaking or throwing. What it
// accepts, written back and read again, must give the same selections and
// sources: a save never loses a choice the file held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mods/mod_packages.h"
#include "tests/fuzz/fuzz_util.h"

using namespace KelvaneV4;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path path = fuzz::put("state.toml", data, size);
  ModPackageManager m(path.parent_path());
  std::string error;
  if (!m.load_state(&error)) {
    if (error.rfind(path.string() + ": ", 0) != 0) std::abort();
    return 0;
  }
  const std::string text = m.state_text();
  const std::filesystem::path again = fuzz::put("state.toml", reinterpret_cast<const uint8_t*>(text.data()), text.size());
  ModPackageManager back(again.parent_path());
  if (!back.load_state(&error)) std::abort();
  // Format 1 drops feature tables on reading; what was read is format 2 now.
  if (back.selections != m.selections || back.sources != m.sources) std::abort();
  return 0;
}
