// STAND-INS for texture replacement and the renderer selection, for programs
// linked without them (the diagnostics tests): no session, the software
// renderer. Their owners' definitions replace these in the program.
#include <cstdio>
#include <cstring>

#include "diag/diag_links.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN int gpu_hd_textures_configure(const char*, int, int, char* err, size_t size) {
  if (err && size) std::snprintf(err, size, "%s", "texture replacement is not in this program");
  return 0;
}
KV_STANDIN int gpu_hd_textures_reload(char* err, size_t size) {
  if (err && size) std::snprintf(err, size, "%s", "No texture-pack session is active.");
  return 0;
}
KV_STANDIN void gpu_hd_textures_set_dump_enabled(int) {}
KV_STANDIN void gpu_hd_textures_get_diag(GpuHdTextureDiag* out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  out->root = "";
  out->diagnostic = "";
}
KV_STANDIN int gr_backend() { return 0; }
