// Render passes, renderer switches and dynamic resolution: the commands that
// report and steer the OpenGL renderer. Built so far: the render thread's
// status (its ring, frames in flight, context hand-offs and the present
// thread), frame generation's status, dynamic resolution (status, force, the step check), the HD
// texture session (its switches, reload and counters), the post effects'
// switches (anti-aliasing, the player's preset, bloom) and interpolation's
// status.
// Emulation thread.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_reply.h"
#include "diag/render_diag_types.h"
#include "render/gl/gl_interp.h"
#include "render/gl/gl_postfx.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_settings.h"
#include "runtime/gpu/gpu_render.h"
#include "textures/hd_textures.h"

namespace {

// Reports on and steers the renderer through small JSON commands. A handler that accepts settings
// applies them first and then reads the state back from the renderer, so the reply shows what is
// in force and not merely what was asked; leaving the setting's key out turns the command into a
// query. The render thread, frame generation and post shader handlers embed a ready-made list of
// JSON members, and must cope with it being empty or too long for the buffer. The HD texture
// handler validates a request before it changes the session.
constexpr size_t kRenderJson = 4096;

}  // namespace

void handle_render_thread(int id, const char*) {
  char members[kRenderJson];
  int n = gl_renderer_render_thread_json(members, sizeof members);
  // Nothing written, or text that did not fit, falls back to a minimal valid reply that says
  // inactive.
  if (n <= 0 || size_t(n) >= sizeof members) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}", id);
    return;
  }
  // A fragment cut short by its buffer may end after a member's comma.
  while (n > 0 && (members[n - 1] == ',' || members[n - 1] == ' ')) --n;
  // Puts the terminator after the last character kept, so the brace that closes the reply follows
  // a member and not a comma.
  members[n] = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

void handle_frame_gen(int id, const char*) {
  char members[kRenderJson];
  // The render thread is synchronised before the status is read, so this call must stay ahead of
  // the one that fills members.
  gl_renderer_render_thread_sync("frame_gen");
  const int n = gl_renderer_frame_gen_json(members, int(sizeof members));
  // Stricter by one than the check for the render thread: a length of 4095 is already refused, and
  // the longest accepted is 4094.
  if (n <= 0 || size_t(n) >= sizeof members - 1) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":0}", id);
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

// ---- HD textures ------------------------------------------------------------

namespace {

// Ids other than 1 and 2 are reported as software. The texture handler also compares this name to
// decide whether replacement is supported, so renaming opengl here would change that answer.
const char* backend_name(int id) { return id == 1 ? "opengl" : id == 2 ? "vulkan" : "software"; }

// The change a request asks for; an error text, or null when it went well.
const char* hd_textures_change(const char* request, char* message, size_t size) {
  // For replacements and dump, -1 stands for a key that was left out, which keeps it apart from an
  // explicit 0 that switches the feature off.
  const int replacements = json_get_int(request, "replacements", -1);
  const int dump = json_get_int(request, "dump", -1);
  const int reload = json_get_int(request, "reload", 0);
  // A request for no change succeeds before the pack is looked at, so the status can be read even
  // with no pack configured.
  if (replacements == -1 && dump == -1 && !reload) return nullptr;
  // Both values are checked before either is applied, so a bad one leaves the session as it was.
  if (replacements < -1 || replacements > 1 || dump < -1 || dump > 1) return "replacements and dump must be 0 or 1";
  GpuHdTextureDiag d;
  gpu_hd_textures_get_diag(&d);
  if (!d.root || !*d.root) return "no texture pack is configured; enable the mod and click Play";
  message[0] = 0;
  if (replacements == -1) {
    // The dump switch is set before the reload, so if the reload fails the client gets an error
    // although the new dump setting has been applied.
    if (dump >= 0) gpu_hd_textures_set_dump_enabled(dump);
    if (reload && !gpu_hd_textures_reload(message, size)) return message;
    return nullptr;
  }
  // Configure replaces the session, and the diagnostics' root with it.
  const std::string root = d.root;
  // Configuring sets both switches at once, so a dump setting that the request leaves out is
  // carried over. With dump on, a request holding only replacements 1 configures with 1 and 1. The
  // reload key is not consulted on this path.
  const int keep_dump = dump >= 0 ? dump : d.dump;
  if (!gpu_hd_textures_configure(root.c_str(), replacements, keep_dump, message, size)) return message;
  return nullptr;
}

}  // namespace

void handle_hd_textures(int id, const char* request) {
  char message[512];
  // The error text may live in message, which is why the buffer belongs to this function and
  // outlives the helper's return.
  if (const char* error = hd_textures_change(request, message, sizeof message)) return debug_reply_error(id, error);
  GpuHdTextureDiag d;
  // Read afresh after the change, because a reconfigured session has new diagnostics.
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

// ---- post effects and interpolation -------------------------------------------------------

namespace {

// The number after the quoted key's next colon, read in the C locale
// whatever the process's locale says; def when the key or number is absent.
double c_number(const char* request, const char* key, double def) {
  // The key is searched for with its quotes, so that threshold does not match inside a longer key
  // name.
  char quoted[64];
  std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
  const char* at = request ? std::strstr(request, quoted) : nullptr;
  if (!at) return def;
  const char* colon = std::strchr(at + std::strlen(quoted), ':');
  if (!colon) return def;
  const char* p = colon + 1;
  while (*p == ' ' || *p == '\t') ++p;
  // std::from_chars does not accept a leading plus sign, so it is stepped over here.
  if (*p == '+') ++p;
  // Parsing stops at the first character that is not part of the number, so 0.75 followed by a
  // comma or brace gives 0.75. If there is no number, def is returned.
  double v = def;
  const auto r = std::from_chars(p, p + std::strlen(p), v);
  return r.ec == std::errc() ? v : def;
}

}  // namespace

void handle_post_aa(int id, const char* request) {
  const int mode = json_get_int(request, "mode", -1);
  // A missing or negative mode changes nothing and makes this a query.
  if (mode >= 0) gl_renderer_set_post_aa(mode);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"passes\":%llu,\"gpu_us\":%.1f}", id,
                        gl_renderer_post_aa(), (unsigned long long)gl_renderer_post_aa_passes(),
                        gl_renderer_post_aa_gpu_us());
}

void handle_post_shader(int id, const char* request) {
  char path[512] = "";
  // The key's presence is tested apart from its value: without it the shader is left alone, while
  // a path that cannot be read is passed on as an empty string.
  if (request && std::strstr(request, "\"path\"")) {
    if (!json_get_str(request, "path", path, sizeof path)) path[0] = 0;
    gl_renderer_set_post_shader(path);
  }
  char members[1536];
  int n = gl_renderer_post_shader_debug(members, sizeof members);
  if (n < 0) n = 0;
  // The returned length may exceed the buffer, so the terminator's index is capped at 1535; a
  // negative result was turned into 0 above and gives an empty string.
  members[std::min(size_t(n), sizeof members - 1)] = 0;
  // The comma is written only when members follow it, which keeps the JSON valid for an empty
  // list.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"loaded\":%d%s%s}", id, gl_renderer_post_shader_loaded(),
                        members[0] ? "," : "", members);
}

void handle_bloom(int id, const char* request) {
  // Absent values go to the renderer as -1, in the same call that fills the statistics, so a query
  // and a change take one path.
  const double strength = c_number(request, "strength", -1.0), threshold = c_number(request, "threshold", -1.0);
  PfxBloomStats st{};
  gl_renderer_bloom_debug(float(strength), float(threshold), &st);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"strength\":%.3f,\"threshold\":%.3f,\"passes\":%llu,\"timed\":%llu,\"us_mean\":%.1f,"
      "\"gen_timed\":%llu,\"gen_us_mean\":%.1f,\"reused\":%llu}",
      id, double(st.strength), double(st.threshold), (unsigned long long)st.passes, (unsigned long long)st.timed,
      st.us_mean, (unsigned long long)st.gen_timed, st.gen_us_mean, (unsigned long long)st.reused);
}

void handle_gl_interp(int id, const char*) {
  // Every variable gets a starting value before the two calls fill them in, so the reply never
  // prints an indeterminate one.
  int enabled = 0, suspended = 0, history = 0, flip = 0, period = 1;
  double host = 0, target = 0;
  uint64_t swaps = 0, captures = 0, duplicates = 0;
  gl_renderer_interpolation_diag(&enabled, &suspended, &history, &host, &target, &swaps);
  gl_renderer_interpolation_source_diag(&flip, &period, &captures, &duplicates);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,\"target_hz\":%.3f,"
      "\"swaps\":%llu,\"source\":\"%s\",\"flip_period\":%d,\"captures\":%llu,\"duplicates\":%llu}",
      id, enabled, suspended, history, host, target, (unsigned long long)swaps, flip ? "flip" : "vblank", period,
      (unsigned long long)captures, (unsigned long long)duplicates);
}
