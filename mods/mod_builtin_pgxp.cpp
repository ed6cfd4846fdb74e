// "psx.pgxp": geometry precision on, CPU-side tracking and precise culling
// only when the feature's options ask.
#include "mods/mod_builtin.h"
#include "runtime/gte/pgxp.h"

extern "C" {

int builtin_pgxp_activate() {
  const char* pkg = "psx.enhancement.pgxp";
  const int culling = builtin_mod::flag(pkg, "pgxp", "culling") == 1;
  const int cpu = builtin_mod::flag(pkg, "pgxp", "cpu_mode") == 1;
  pgxp_mod_request(1, cpu, culling);
  return 1;
}

__attribute__((constructor)) void psx_register_builtin_pgxp_plugin() {
  psx_mod_register_activation_plugin("psx.pgxp", [] { builtin_pgxp_activate(); });
}

}  // extern "C"
