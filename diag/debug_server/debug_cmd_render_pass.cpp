// Render passes: their statistics, forced refusal (a safe-point command:
// it changes what the next pass may do) and dumps of pass images into the
// client's folder under the diagnostics folder. Emulation thread.
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "diag/debug_server/debug_commands.h"
#include "render/enhance/render_pass.h"
#include "render/gl/gl_render_pass.h"
#include "render/gl/gl_render_pass_async.h"
#include "runtime/core/dirty_ram_interp.h"
#include "diag/debug_reply.h"
#include "diag/debug_server/debug_server.h"

namespace {

// Builds the render pass status reply, and handles the switches for forced refusal and image
// dumps. The statistics handler takes snapshots from the pass code and the renderer, then appends
// them to one DebugReply as consecutive JSON fragments. Those fragments rely on their order: most
// end in a comma or leave an object open for the next, so moving, adding or dropping one means
// checking the punctuation on both sides. This helper writes the value of the last failure, or
// null when no reason is recorded, and leaves the separator to its caller. Refusal and dump
// requests change renderer state and then answer at once.
void put_failure(DebugReply* r, const RenderPassAttempt& a) {
  if (!a.reason) {
    debug_reply_put(r, "null");
    return;
  }
  char reason[96], gl_reason[96], resource[96];
  // The failure has been checked to have a reason, but the two GL texts may be null, so those are
  // replaced by empty strings before escaping.
  json_escape_string(reason, sizeof reason, a.reason);
  json_escape_string(gl_reason, sizeof gl_reason, a.gl.reason ? a.gl.reason : "");
  json_escape_string(resource, sizeof resource, a.gl.resource ? a.gl.resource : "");
  // Leaves the object open with a trailing comma, because the gl member that follows completes it.
  debug_reply_put(r,
                  "{\"reason\":\"%s\",\"attempt\":%llu,\"plan\":%llu,\"guest_cycle\":%llu,\"status\":%u,"
                  "\"alpha_q16\":%u,\"struct_size\":%u,\"rect\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d},",
                  reason, (unsigned long long)a.attempt, (unsigned long long)a.plan_serial,
                  (unsigned long long)a.cycle, a.status, a.alpha_q16, a.size, a.x, a.y, a.w, a.h);
  const RenderPassGlDiag& g = a.gl;
  // The last two braces close gl and then the failure object itself. Some keys differ from the
  // fields behind them: generation prints slot, hr_scale prints internal_scale and out_scale
  // prints output_scale.
  debug_reply_put(r,
                  "\"gl\":{\"reason\":\"%s\",\"resource\":\"%s\",\"status\":%u,\"active\":%d,\"open_gen\":%d,"
                  "\"generation\":%d,\"valid\":%d,\"promoted\":%d,\"hr_scale\":%d,\"out_scale\":%d,"
                  "\"source_path\":%d,\"wide\":%d,\"requested_w\":%d,\"requested_h\":%d,\"capture_w\":%d,"
                  "\"capture_h\":%d,\"generation_rect\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d},\"fbo_status\":%u,"
                  "\"gl_error_before\":%u,\"gl_error\":%u}}",
                  gl_reason, resource, g.status, g.active, g.open_generation, g.slot, g.valid, g.promoted,
                  g.internal_scale, g.output_scale, g.source_path, g.wide, g.req_w, g.req_h, g.cap_w, g.cap_h,
                  g.gen_x, g.gen_y, g.gen_w, g.gen_h, g.fbo_status, g.gl_error_before, g.gl_error_after);
}

// The asynchronous passes: the plugin's admissions, then the renderer's
// counters under their own names.
void put_async(DebugReply* r, const PsxRenderPassStats& s) {
  RenderPassAsyncCounters c;
  // Zeroed before the call, so that a counter the renderer leaves alone is reported as 0.
  std::memset(&c, 0, sizeof c);
  gl_renderer_pass_async_stats(&c);
  char err[64];
  // There may be no replay error to name, and a null pointer must not reach the escaping function,
  // so an empty text takes its place.
  json_escape_string(err, sizeof err, s.async_last_replay_error ? s.async_last_replay_error : "");
  // The async object stays open here without a comma at its end; each counter in the loop below
  // brings its own leading comma.
  debug_reply_put(r,
                  "\"async\":{\"attempts\":%llu,\"admitted\":%llu,\"status_refused\":%llu,"
                  "\"checkpoint_refused\":%llu,\"replay_refused\":%llu,\"last_replay_error\":\"%s\"",
                  (unsigned long long)s.async_attempts, (unsigned long long)s.async_admitted,
                  (unsigned long long)s.async_status_refused, (unsigned long long)s.async_checkpoint_refused,
                  (unsigned long long)s.async_replay_refused, err);
  // The names pair with the struct's fields purely by position. Two of them swapped would still
  // compile and would label the counters wrongly, so a new field's name has to go at the same
  // place here as in the struct.
  static const char* const k_names[] = {
      "unavailable",    "stale",           "late",           "duplicate",     "ring_full",
      "render_stale",   "render_late",     "render_expired", "resource",      "unsupported",
      "capture",        "submitted",       "presented_to_queue", "resource_scale", "resource_epoch",
      "resource_wide",  "resource_alloc",  "resource_acquire", "resource_hd", "epoch_acquire",
      "epoch_hd",       "present_calls",   "present_invalid", "present_expired", "present_mismatch",
      "present_unready", "present_refused", "reserve_ns",    "enter_ns",      "replay_ns",
      "finish_ns",      "replay_count",    "flush_ns",       "capture_ns",    "rollback_ns",
      "compose_ns"};
  // Catches a counter added on one side only: the 36 names require a struct of 36 * 8 = 288 bytes.
  // It compares sizes and not order or types.
  static_assert(sizeof k_names / sizeof k_names[0] == sizeof(RenderPassAsyncCounters) / sizeof(uint64_t));
  // Views the struct as a flat array of 64-bit values, which holds only as long as each of its
  // fields is a uint64_t.
  const uint64_t* v = reinterpret_cast<const uint64_t*>(&c);
  for (size_t i = 0; i < sizeof k_names / sizeof k_names[0]; ++i)
    debug_reply_put(r, ",\"%s\":%llu", k_names[i], (unsigned long long)v[i]);
  debug_reply_put(r, "},");
}

}  // namespace

void handle_render_pass_stats(int id, const char*) {
  PsxRenderPassStats s;
  // Cleared so that fields the call does not fill read as zero or null, which the code below
  // relies on when it tests for a missing reason or error text.
  std::memset(&s, 0, sizeof s);
  render_pass_get_stats(&s);
  uint64_t promotions = 0, presents = 0, blends = 0, expired = 0, unmatched = 0, late = 0, early = 0, rewarms = 0;
  double cost_us = 0;
  uint32_t images = 0;
  // Most of these outputs share one type, so the compiler will not notice two in the wrong order.
  // Here unmatched comes before late, while the reply further down prints late first.
  gl_renderer_pass_diag(&promotions, &presents, &blends, &expired, &unmatched, &late, &early, &cost_us, &images,
                        &rewarms);
  uint64_t shed = 0, q_refused = 0, q_leaks = 0, image_bytes = 0;
  gl_renderer_pass_queued_counts(&shed, &q_refused, &q_leaks);
  // One call gives two figures: the number of textures is returned and their size in bytes comes
  // back through the pointer.
  const uint64_t textures = gl_renderer_pass_image_textures(&image_bytes);
  DebugReply r;
  // The limit equals the whole capacity, since this reply is built from plain puts and has no list
  // of entries that would have to stop early. New members have to fit in the same 8192 bytes.
  if (!debug_reply_open(&r, 8192, 8192)) return debug_reply_error(id, "oom");
  // Opens the reply object; its closing brace comes only with the very last fragment.
  debug_reply_put(&r,
                  "{\"id\":%d,\"ok\":true,\"plans\":%llu,\"planned\":%llu,\"wanted\":%llu,\"refused\":%llu,"
                  "\"passes\":%llu,\"aborted\":%llu,\"discarded\":%llu,\"watchdog\":%llu,\"vram_leaks\":%llu,"
                  "\"nesting_repairs\":%llu,\"device_reads\":%llu,\"last_device_read\":\"0x%08X\","
                  "\"last_device_read_width\":%u,\"verify_checks\":%llu,\"verify_mismatch\":%llu,",
                  id, (unsigned long long)s.plans, (unsigned long long)s.planned, (unsigned long long)s.wanted,
                  (unsigned long long)s.refused, (unsigned long long)s.passes, (unsigned long long)s.aborted,
                  (unsigned long long)s.discarded, (unsigned long long)s.watchdog, (unsigned long long)s.vram_leaks,
                  (unsigned long long)s.nesting_repairs, (unsigned long long)s.device_reads, s.last_device_read,
                  s.last_device_read_width, (unsigned long long)s.verify_checks,
                  (unsigned long long)s.verify_mismatch);
  // The dropped counters are split by device, and the object is complete in itself apart from the
  // comma that leads on to the timings.
  debug_reply_put(&r,
                  "\"dropped\":{\"spu\":%llu,\"cd\":%llu,\"timer\":%llu,\"dma\":%llu,\"gpu\":%llu,\"other\":%llu},",
                  (unsigned long long)s.dropped_spu, (unsigned long long)s.dropped_cd,
                  (unsigned long long)s.dropped_timer, (unsigned long long)s.dropped_dma,
                  (unsigned long long)s.dropped_gpu, (unsigned long long)s.dropped_other);
  // The arguments follow the order of the keys, not that of the call that fetched them: late goes
  // to late_presents and unmatched to unmatched_flips.
  debug_reply_put(&r,
                  "\"last_pass_ms\":%.3f,\"avg_pass_ms\":%.3f,\"avg_begin_ms\":%.3f,\"avg_guest_ms\":%.3f,"
                  "\"avg_end_ms\":%.3f,\"avg_restore_ms\":%.3f,\"guest_cycles_last\":%llu,\"disabled\":%u,"
                  "\"promotions\":%llu,\"pass_presents\":%llu,\"blended_presents\":%llu,\"expired\":%llu,"
                  "\"late_presents\":%llu,\"unmatched_flips\":%llu,\"early_presents\":%llu,\"cost_us\":%.1f,"
                  "\"cost_rewarms\":%llu,\"frame_images\":%u,",
                  s.last_pass_ms, s.avg_pass_ms, s.avg_begin_ms, s.avg_guest_ms, s.avg_end_ms, s.avg_restore_ms,
                  (unsigned long long)s.guest_cycles_last, s.disabled, (unsigned long long)promotions,
                  (unsigned long long)presents, (unsigned long long)blends, (unsigned long long)expired,
                  (unsigned long long)late, (unsigned long long)unmatched, (unsigned long long)early, cost_us,
                  (unsigned long long)rewarms, images);
  // Mixes sources: several figures are asked of the renderer while the arguments are evaluated,
  // the others come from the snapshot s. The two can therefore stem from slightly different
  // moments.
  debug_reply_put(&r,
                  "\"journaled\":%llu,\"image_textures\":%llu,\"image_bytes\":%llu,\"status\":%u,"
                  "\"backups_reused\":%llu,\"pass_attempts\":%llu,\"argument_refused\":%llu,\"status_refused\":%llu,"
                  "\"begin_refused\":%llu,\"checkpoint_refused\":%llu,\"spans\":%llu,\"span_failures\":%llu,"
                  "\"local_views\":%llu,\"local_attempts\":%llu,\"local_status\":%u,",
                  (unsigned long long)gl_renderer_pass_journaled(), (unsigned long long)textures,
                  (unsigned long long)image_bytes, psx_mod_render_pass_status(),
                  (unsigned long long)gl_renderer_pass_backups_reused(), (unsigned long long)s.pass_attempts,
                  (unsigned long long)s.argument_refused, (unsigned long long)s.status_refused,
                  (unsigned long long)s.begin_refused, (unsigned long long)s.checkpoint_refused,
                  (unsigned long long)s.spans, (unsigned long long)s.span_failures,
                  (unsigned long long)s.local_views, (unsigned long long)s.local_attempts,
                  psx_mod_render_local_view_status());
  // Sheds are counted in two places: budget_shed comes from the pass statistics, backlog_shed from
  // the renderer's queue counts. This begin_refused is also the queue's, separate from the member
  // of the same name one level up.
  debug_reply_put(&r,
                  "\"queued\":{\"active\":%d,\"budget_shed\":%llu,\"rests\":%llu,\"cost_ms\":%.3f,"
                  "\"backlog_shed\":%llu,\"begin_refused\":%llu,\"leaks\":%llu},",
                  gl_renderer_pass_queued(), (unsigned long long)s.budget_shed, (unsigned long long)s.rests,
                  s.cost_ms, (unsigned long long)shed, (unsigned long long)q_refused, (unsigned long long)q_leaks);
  // Adds the whole async member with its closing brace and comma, so the next fragment can start
  // directly with a key.
  put_async(&r, s);
  RenderPassPlanDiag p;
  std::memset(&p, 0, sizeof p);
  gl_renderer_pass_plan_diag(&p);
  // Ends after the key last_failure and its colon, so the very next thing written has to be that
  // key's value.
  debug_reply_put(&r,
                  "\"admission\":{\"plans\":%llu,\"frame\":%llu,\"zero_credit_refusals\":%llu,\"idle_ms\":%.3f,"
                  "\"present_ms\":%.3f,\"prior_pass_ms\":%.3f,\"present_reserve_ms\":%.3f,\"spare_ms\":%.3f,"
                  "\"frame_ms\":%.3f,\"cost_ms\":%.3f,\"budget_ms\":%.3f,\"wanted\":%u,\"planned\":%u},"
                  "\"last_failure\":",
                  (unsigned long long)p.plans, (unsigned long long)p.frame, (unsigned long long)p.zero_credit_refusals,
                  p.idle_ms, p.present_ms, p.prior_pass_ms, p.present_reserve_ms, p.spare_ms, p.frame_ms, p.cost_ms,
                  p.budget_ms, p.wanted, p.planned);
  // Supplies the value, either an object or null, and no comma; the fragment after it therefore
  // begins with one.
  put_failure(&r, s.last_failure);
  char detail[400];
  // Free text may hold quotes or backslashes that would break the reply, so it is escaped first.
  json_escape_string(detail, sizeof detail, s.last_abort_detail);
  DirtyRamSpanFailure f;
  std::memset(&f, 0, sizeof f);
  dirty_ram_span_last_failure(&f);
  // Closes span_fail and then the reply object. Within it, pc prints the address where the span
  // stopped, stop prints its end, and after prints the detail field.
  debug_reply_put(&r,
                  ",\"last_abort_detail\":\"%s\",\"span_fail\":{\"reason\":%u,\"pc\":\"0x%08X\",\"start\":\"0x%08X\","
                  "\"stop\":\"0x%08X\",\"ra\":\"0x%08X\",\"after\":\"0x%08X\",\"insns\":%llu}}",
                  detail, f.reason, f.stopped_at, f.start, f.end, f.return_address, f.detail,
                  (unsigned long long)f.insns);
  debug_reply_send(&r);
}

void handle_render_pass_refuse(int id, const char* request) {
  // Leaving the key out switches refusal on, so a client has to send 0 to lift it. Other values
  // are reduced to 1, which is also what the reply shows.
  const int on = json_get_int(request, "on", 1) ? 1 : 0;
  gl_renderer_pass_force_refuse(on);
  // The status is asked for after the switch has been set, so the client sees the state that
  // follows from its request.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":%u}", id, on, psx_mod_render_pass_status());
}

void handle_render_pass_dump(int id, const char* request) {
  const int count = json_get_int(request, "count", 1);
  char rel[400];
  // The text read into rel only proves that the key is there, which gives a clearer error; the
  // folder itself is worked out from the request below.
  if (!json_get_str(request, "path", rel, sizeof rel)) return debug_reply_error(id, "missing path");
  // The client names a folder inside the diagnostics folder's client area,
  // never one of its own choosing elsewhere.
  char dir[1024], why[1200];
  // A nonzero result means the folder was refused, and why then holds the text for the client.
  // Nothing has been armed by that point.
  if (debug_client_dump_folder(request, "path", dir, sizeof dir, why, sizeof why) != 0)
    return debug_reply_error(id, why);
  // Receives the resolved folder, not the client's own text. The reply below confirms the arming,
  // and does not say that images have been written.
  gl_renderer_pass_dump_arm(dir, count);
  char esc[900];
  // The resolved path can contain backslashes on Windows, which JSON requires to be escaped.
  json_escape_string(esc, sizeof esc, dir);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"path\":\"%s\"}", id, count, esc);
}
