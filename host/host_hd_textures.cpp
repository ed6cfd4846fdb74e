// Start-up's part of texture replacement (see host_hd_textures.h). Main
// thread, between boots.
#include "host/host_hd_textures.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "textures/hd_textures.h"

// Opens a texture session from a folder named in the environment unless one already has a root,
// and shuts it down at the end.
void host_hd_textures_begin_boot() {
  GpuHdTextureDiag d;
  gpu_hd_textures_get_diag(&d);
  if (d.root && *d.root) return;
  const char* root = std::getenv("KELVANE_HD_TEXTURE_ROOT");
  std::error_code ec;
  // With ec passed, a path that cannot be examined yields false instead of throwing.
  if (!root || !*root || !std::filesystem::is_directory(root, ec)) return;
  char err[512] = "";
  if (!gpu_hd_textures_configure(root, 1, 0, err, sizeof err)) std::fprintf(stderr, "kelvane: HD textures: %s\n", err);
}

void host_hd_textures_end() { gpu_hd_textures_shutdown(); }
