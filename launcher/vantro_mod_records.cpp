// The host's look-up of one mod package by id, over the mod runtime's
// provider table. The lobby uses it to check the packages a room offers;
// it copies one package record, never keeps a pointer into the provider.
#include "launcher/launcher_neighbours.h"

int ae_mod_package_get_by_id(const char* id, VantroCModPackage* out) {
  if (!id || !id[0] || !out) return 0;
  const VantroCModProvider* p = KelvaneV4::mod_runtime_launcher_provider();
  if (!p || !p->package_count || !p->package_get) return 0;
  int count = p->package_count(p->user_data);
  for (int i = 0; i < count; ++i) {
    VantroCModPackage pkg;
    VANTRO_ZERO(&pkg);
    if (p->package_get(p->user_data, i, &pkg) && strcmp(pkg.id, id) == 0) {
      VANTRO_COPY(out, &pkg);
      return 1;
    }
  }
  return 0;
}
