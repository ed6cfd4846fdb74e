// dev.resolver on the hook disc: a built-in resolver ("builtin:dev.modhook-
// constant", the package's `resolver`). Where its feature "constant" is on,
// it resolves to one write into the main program: mh_immediate's
// addiu v0, zero, 3 (its address from the disc's game.toml labels) becomes
// addiu v0, zero, 5, guarded by the word it replaces, so the program
// prints "immediate: 5".
#include <cstdint>
#include <string>
#include <vector>

#include "mods/mod_plugin_registry.h"
#include "mods/mod_rules.h"
#include "mods/psx_mod_plugin.h"

namespace {

using KelvaneV4::ModResolution;

bool resolve(const KelvaneV4::ModPackage& package, const KelvaneV4::ModSelection& selection,
             const KelvaneV4::ModBuiltinResolverContext&, std::vector<ModResolution::Write>& writes,
             std::vector<std::string>& messages) {
  const KelvaneV4::ModFeature* feature = KelvaneV4::find_feature(package, "constant");
  if (!feature || !KelvaneV4::is_feature_enabled(package, selection, *feature)) return true;
  const uint32_t site = psx_mod_game_label("mh_immediate_site");
  if (!site) {
    messages.push_back(package.id + ": the game names no mh_immediate_site");
    return false;
  }
  ModResolution::Write w;
  w.target = KelvaneV4::ModPatchTarget::main_exe;
  w.offset = int64_t(site);
  w.expected = {0x03, 0x00, 0x02, 0x24};
  w.replace = {0x05, 0x00, 0x02, 0x24};
  w.package = package.id;
  w.feature = feature->id;
  writes.push_back(std::move(w));
  return true;
}

__attribute__((constructor)) void register_modhook_resolver() {
  KelvaneV4::mod_register_builtin_resolver("dev.modhook-constant", resolve);
}

}  // namespace
