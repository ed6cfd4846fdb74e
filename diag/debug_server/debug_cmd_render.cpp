// Render passes, renderer switches and dynamic resolution: the commands that
// report and steer the OpenGL renderer. Built so far: the render thread's
// status (its ring, frames in flight, context hand-offs and the present
// thread), dynamic resolution (status, force, the step check) and the HD
// texture session (its switches, reload and counters).
// Emulation thread.
#include <cstring>
#include <string>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_server/debug_reply.h"
#include "diag/diag_links.h"

namespace {

constexpr size_t kRenderJson = 4096;

}  // namespace

void handle_render_thread(int id, const char*) {
  char members[kRenderJson];
  int n = gl_renderer_render_thread_json(members, sizeof members);
  if (n <= 0 || size_t(n) >= sizeof members) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}", id);
    return;
  }
  // A fragment cut short by its buffer may end after a member's comma.
  while (n > 0 && (members[n - 1] == ',' || members[n - 1] == ' ')) --n;
  members[n] = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

void handle_dynres(int id, const char*) {
  char members[2048];
  const int n = psx_dynres_status_json(members, sizeof members);
  if (n <= 0) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":0}", id);
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

void handle_dynres_force(int id, const char* request) {
  const int scale = json_get_int(request, "scale", -1);
  if (scale < 0) return debug_reply_error(id, "need scale (0 releases)");
  const int level = psx_dynres_force(scale);
  if (level < 0) return debug_reply_error(id, "dynamic resolution is not on");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":%d}", id, level, scale != 0 ? 1 : 0);
}

void handle_dynres_check(int id, const char* request) {
  char seq[256];
  if (!json_get_str(request, "seq", seq, sizeof seq) || !seq[0]) return debug_reply_error(id, "need seq");
  char steps[4096];
  uint64_t hash0 = 0;
  int mismatches = 0, restored = 0;
  if (psx_dynres_check(seq, steps, sizeof steps, &hash0, &mismatches, &restored) < 0)
    return debug_reply_error(id, "runtime scale steps are not available");
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"hash0\":\"%016llx\",\"mismatches\":%d,\"restored\":%d,\"steps\":[%s]}", id,
      (unsigned long long)hash0, mismatches, restored, steps);
}

// ---- HD textures ------------------------------------------------------------

namespace {

const char* backend_name(int id) { return id == 1 ? "opengl" : id == 2 ? "vulkan" : "software"; }

// The change a request asks for; an error text, or null when it went well.
const char* hd_textures_change(const char* request, char* message, size_t size) {
  const int replacements = json_get_int(request, "replacements", -1);
  const int dump = json_get_int(request, "dump", -1);
  const int reload = json_get_int(request, "reload", 0);
  if (replacements == -1 && dump == -1 && !reload) return nullptr;
  if (replacements < -1 || replacements > 1 || dump < -1 || dump > 1) return "replacements and dump must be 0 or 1";
  GpuHdTextureDiag d;
  gpu_hd_textures_get_diag(&d);
  if (!d.root || !*d.root) return "no texture pack is configured; enable the mod and click Play";
  message[0] = 0;
  if (replacements == -1) {
    if (dump >= 0) gpu_hd_textures_set_dump_enabled(dump);
    if (reload && !gpu_hd_textures_reload(message, size)) return message;
    return nullptr;
  }
  // Configure replaces the session, and the diagnostics' root with it.
  const std::string root = d.root;
  const int keep_dump = dump >= 0 ? dump : d.dump;
  if (!gpu_hd_textures_configure(root.c_str(), replacements, keep_dump, message, size)) return message;
  return nullptr;
}

}  // namespace

void handle_hd_textures(int id, const char* request) {
  char message[512];
  if (const char* error = hd_textures_change(request, message, sizeof message)) return debug_reply_error(id, error);
  GpuHdTextureDiag d;
  gpu_hd_textures_get_diag(&d);
  const char* backend = backend_name(gr_backend());
  std::string root(std::strlen(d.root) * 6 + 1, '\0'), diagnostic(std::strlen(d.diagnostic) * 6 + 1, '\0');
  json_escape_string(root.data(), root.size(), d.root);
  json_escape_string(diagnostic.data(), diagnostic.size(), d.diagnostic);
  auto b = [](int v) { return v ? "true" : "false"; };
  auto u = [](uint64_t v) { return (unsigned long long)v; };
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"root\":\"%s\",\"active\":%s,\"replacements\":%s,\"dump\":%s,\"format\":%d,"
      "\"backend\":\"%s\",\"replacement_backend_supported\":%s,\"replacement_count\":%llu,\"draw_queries\":%llu,"
      "\"matched_draws\":%llu,\"ready_draws\":%llu,\"applied_draws\":%llu,\"dumped_textures\":%llu,"
      "\"pending_dump_sources\":%llu,\"composition_hits\":%llu,\"composition_builds\":%llu,"
      "\"composition_pixels\":%llu,\"gl_uploads\":%llu,\"gl_evictions\":%llu,\"decoded_images\":%llu,"
      "\"decode_evictions\":%llu,\"decoded_bytes\":%llu,\"diagnostic\":\"%s\"}",
      id, root.c_str(), b(d.active), b(d.replacements), b(d.dump), d.format, backend,
      b(std::strcmp(backend, "opengl") == 0), u(d.replacement_count), u(d.draw_queries), u(d.matched_draws),
      u(d.ready_draws), u(d.applied_draws), u(d.dumped_textures), u(d.pending_dump_sources), u(d.composition_hits),
      u(d.composition_builds), u(d.composition_pixels), u(d.gl_uploads), u(d.gl_evictions), u(d.decoded_images),
      u(d.decode_evictions), u(d.decoded_bytes), diagnostic.c_str());
}
