// What plugins ask of the runtime from their callbacks about their own
// feature: the files and donor bytes chosen for its resources and the
// texture-pack session on its pack folder; and, for any plugin, the
// display's size and the widescreen tagging of the GPU. The resource
// services answer for the package and feature of the plugin whose callback
// runs now, so outside a callback they find nothing. Main thread.
#include <cstdio>
#include <cstring>
#include <string>

#include "mods/mod_runtime.h"
#include "mods/psx_mod_plugin.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_ws.h"
#include "textures/hd_textures.h"

using KelvaneV4::ModResolution;
using KelvaneV4::RuntimeMods;

namespace {

// The first resource of the current plugin's feature with that id (and,
// when asked, donor bytes).
const ModResolution::Resource* current_resource(const char* id, bool with_bytes) {
  const RuntimeMods& m = KelvaneV4::mod_runtime_state();
  if (!m.initialized || !m.plan.ok || !m.current_plugin) return nullptr;
  for (const ModResolution::Resource& r : m.plan.resources)
    if (r.package == m.current_plugin->package && r.feature == m.current_plugin->feature && r.resource == id &&
        (!with_bytes || r.bytes))
      return &r;
  return nullptr;
}

}  // namespace

extern "C" {

int psx_mod_current_resource_path(const char* resource, char* out, uint32_t out_size) {
  if (out && out_size) out[0] = 0;
  if (!resource || !*resource || !out || !out_size) return 0;
  const ModResolution::Resource* r = current_resource(resource, false);
  if (!r) return 0;
  const std::string path = r->path.string();
  if (path.empty() || uint64_t(path.size()) + 1 > out_size) return 0;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return 1;
}

int psx_mod_current_resource_bytes(const char* resource, uint64_t* data, uint64_t* size) {
  if (data) *data = 0;
  if (size) *size = 0;
  if (!resource || !*resource || !data || !size) return 0;
  const ModResolution::Resource* r = current_resource(resource, true);
  if (!r) return 0;
  *data = uint64_t(reinterpret_cast<uintptr_t>(r->bytes->data()));
  *size = uint64_t(r->bytes->size());
  return 1;
}

int psx_mod_set_hd_texture_pack(const char* resource, int replacements, int dumping) {
  char folder[4096];
  if (resource && *resource && psx_mod_current_resource_path(resource, folder, sizeof folder)) {
    char error[512] = "";
    if (!gpu_hd_textures_configure(folder, replacements, dumping, error, sizeof error)) {
      std::fprintf(stderr, "kelvane: HD textures: %s\n", error);
      return 0;
    }
    std::fprintf(stdout, "kelvane: HD textures: %s (replacements %s, dumping %s)\n", folder, replacements ? "on" : "off",
                 dumping ? "on" : "off");
    std::fflush(stdout);
    return 1;
  }
  std::fputs("kelvane: HD textures require a selected pack folder\n", stderr);
  return 0;
}

int psx_mod_set_hd_texture_dump(int enabled) {
  GpuHdTextureDiag d{};
  gpu_hd_textures_get_diag(&d);
  if (!d.root || !*d.root) return 0;
  gpu_hd_textures_set_dump_enabled(enabled);
  return 1;
}

int psx_mod_reload_hd_texture_pack(void) {
  char error[512] = "";
  const int r = gpu_hd_textures_reload(error, sizeof error);
  if (r) return r;
  std::fprintf(stderr, "kelvane: HD textures: %s\n", error);
  return 0;
}

int psx_mod_display_width(void) {
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  return int(d.width);
}

int psx_mod_display_height(void) {
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  return int(d.visible);
}

int psx_mod_widescreen_x_margin(void) { return psx_ws_x_margin(); }
int psx_mod_widescreen_view_x_margin(void) { return gpu_ws_configured_x_reveal(); }

int psx_mod_tag_hud_primitive(uint32_t packet, int mode) {
  gpu_ws_tag_hud_primitive(packet, mode);
  return 1;
}

int psx_mod_anchor_hud_primitive(uint32_t packet, uint32_t anchor) {
  gpu_ws_tag_hud_prim(packet, int32_t(anchor));
  return 1;
}

void psx_mod_tag_screen_mask_quad(uint32_t packet) { gpu_ws_tag_screen_mask_quad(packet); }
void psx_mod_tag_radial_screen_mask_quad(uint32_t packet, float radius) {
  gpu_ws_tag_radial_screen_mask_quad(packet, radius);
}

int psx_mod_tag_world_primitive(uint32_t packet, int mode) {
  gpu_ws_tag_world_primitive(packet, mode);
  return 1;
}

void psx_mod_tag_feedback_rect(uint32_t packet) { gpu_ws_tag_feedback_rect(packet); }
void psx_mod_set_adaptive_backdrop_preload(int on) { gpu_ws_set_adaptive_backdrop_preload(on); }

}  // extern "C"
