// Named guest addresses of the running game: the game configuration's
// [mod_labels], handed over at start-up, answered by name to plugins.
#include <algorithm>
#include <cstring>

#include "mods/mod_runtime.h"
#include "mods/psx_mod_plugin.h"

namespace KelvaneV4 {

void mod_runtime_set_game_labels(std::vector<std::pair<std::string, uint32_t>> labels) {
  std::sort(labels.begin(), labels.end());
  mod_runtime_state().game_labels = std::move(labels);
}

}  // namespace KelvaneV4

extern "C" uint32_t psx_mod_game_label(const char* name) {
  if (!name || !*name) return 0;
  const auto& labels = KelvaneV4::mod_runtime_state().game_labels;
  auto it = std::lower_bound(labels.begin(), labels.end(), name,
                             [](const auto& entry, const char* n) { return std::strcmp(entry.first.c_str(), n) < 0; });
  return it != labels.end() && it->first == name ? it->second : 0u;
}
