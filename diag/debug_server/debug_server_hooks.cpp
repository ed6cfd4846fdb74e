// What the runtime gets back from the debug server: the pad and host
// overrides (one getter call per pad poll and port), the scripted input
// route, the watchpoint check, the cycle watch and dirty-RAM break fed per
// interpreted block, the savestate-load notice and the capture mark.
// Emulation thread only; the commands that change this state run there too.
#include <cstdio>
#include <cstring>

#include "diag/debug_server/debug_server_state.h"
#include "diag/gpu_timeline.h"
#include "diag/present_image_ring.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_renderer.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_unusual.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_wide_png.h"

// The setters here and the getters below share this one state. Reading a button override also
// counts it down, so an extra getter call uses up input meant for a later poll.
DebugPadOverrides s_pad;
DebugWatchpoint s_watchpoints[DEBUG_WATCHPOINTS];
DebugCycWatch s_cyc_watch;
DebugDirtyBreak s_dirty_break;

int s_capture_frozen = 0;
uint64_t s_capture_mark_count = 0, s_capture_mark_frame = 0;
char s_capture_wide_path[512];
int s_capture_wide_ok = 0;

// Anything that sets or clears armed, active or the probe flag has to call this afterwards.
// debug_server_trace_dispatch returns at once while g_debug_block_watch is 0, so a watch armed
// without the refresh could go unfed.
void debug_block_watch_refresh() {
  g_debug_block_watch = (s_cyc_watch.armed || s_dirty_break.active || g_debug_pc_probe_watch) ? 1 : 0;
  psx_code_sites_changed();  // the interpreter's blocks end before what is watched
  psx_unusual_refresh();
}

// ---- pads ---------------------------------------------------------------------------

void debug_route_set(const DebugRouteStep* steps, uint32_t count, uint64_t start_frame) {
  // Steps past the table's size are dropped silently. A count of 0 clears the route and leaves it
  // inactive.
  if (count > DEBUG_ROUTE_STEPS) count = DEBUG_ROUTE_STEPS;
  for (uint32_t i = 0; i < count; ++i) s_pad.route[i] = steps[i];
  s_pad.route_count = count;
  s_pad.route_index = 0;
  // A step with 0 frames never counts down, so it holds its buttons until the route is replaced or
  // restarted.
  s_pad.route_remaining = count ? s_pad.route[0].frames : 0;
  s_pad.route_start_frame = start_frame;
  s_pad.route_active = count ? 1 : 0;
}

int debug_server_get_input_override() {
  DebugPadOverrides& p = s_pad;
  // Until the start frame the route is passed over and the plain override below still applies;
  // from then on the route wins.
  if (p.route_active && p.route_index < p.route_count && s_frame_count >= p.route_start_frame) {
    // The word is taken before the step advances, so a step's last poll still returns its own
    // buttons. Steps of 2 and 1 frames give first, first, second; the fourth poll falls through to
    // the plain override.
    const int word = p.route[p.route_index].buttons;
    if (p.route_remaining != 0 && --p.route_remaining == 0) {
      if (++p.route_index < p.route_count)
        p.route_remaining = p.route[p.route_index].frames;
      else
        p.route_active = 0;
    }
    return word;
  }
  const int word = p.input_override;
  // With input_frames at 2, two polls return the word and the third returns -1, meaning no
  // override. With input_frames at 0 the word is held until something else changes it.
  if (word >= 0 && p.input_frames > 0 && --p.input_frames == 0) p.input_override = -1;
  return word;
}

int debug_server_get_input_override_port2() {
  const int word = s_pad.input_override_p2;
  if (word >= 0 && s_pad.input_frames_p2 > 0 && --s_pad.input_frames_p2 == 0) s_pad.input_override_p2 = -1;
  return word;
}

int debug_server_get_axis_override(uint32_t* axes) {
  if (!s_pad.axis_override) return 0;
  if (axes) *axes = s_pad.axis_st;
  return 1;
}

// On 0 the outputs are left as they were, so the caller must not read them. A null pointer skips
// that value.
int debug_server_get_host_pad(uint16_t* buttons, uint32_t* axes, uint8_t* lt, uint8_t* rt) {
  if (!s_pad.host_layer) return 0;
  if (buttons) *buttons = s_pad.host_buttons;
  if (axes) *axes = s_pad.host_axes;
  if (lt) *lt = s_pad.host_lt;
  if (rt) *rt = s_pad.host_rt;
  return 1;
}

int debug_server_get_pad_type_override() { return s_pad.pad_type_override; }

int debug_server_get_pad_connected_override(unsigned port) {
  return port < 2 ? s_pad.pad_connected_override[port] : -1;
}

int debug_server_get_trigger_override(int* lt, int* rt) {
  if (!s_pad.trigger_override) return 0;
  if (lt) *lt = s_pad.trigger_lt;
  if (rt) *rt = s_pad.trigger_rt;
  return 1;
}

int debug_server_turbo_enabled() { return s_pad.turbo_enabled ? 1 : 0; }

// ---- watches ----------------------------------------------------------------------------

int debug_server_watchpoints_active() {
  for (const DebugWatchpoint& w : s_watchpoints)
    if (w.active) return 1;
  return 0;
}

int debug_server_check_watchpoints() {
  // Nothing is compared here and w.old stays, so a change made meanwhile is still found later if
  // the byte still differs.
  if (debug_server_fmv_quiet()) return 0;
  int changed = 0;
  for (DebugWatchpoint& w : s_watchpoints) {
    if (!w.active) continue;
    // Read as the watch command read it: plain memory without side
    // effects, a device register only when the watch asked for that.
    uint8_t now = 0;
    char err[128];
    // Only the byte's present value counts: one that changed and changed back between two checks
    // is not reported. A failed read leaves the watch as it was.
    if (debug_guest_read(w.addr, &now, 1, w.device_reads, err, sizeof err) != 0 || now == w.old) continue;
    // Outside a command the line has nowhere to go: the change stays to be
    // reported with the next reply.
    if (debug_server_send_fmt(
            "{\"event\":\"watchpoint\",\"addr\":\"0x%08X\",\"old\":\"0x%02X\",\"new\":\"0x%02X\",\"frame\":%llu}",
            unsigned(w.addr), unsigned(w.old), unsigned(now), (unsigned long long)s_frame_count) <= 0)
      continue;
    ++changed;
    w.old = now;
  }
  return changed;
}

// An end of 0 selects point mode, which records the cycle count at each anchor hit. Any end with a
// nonzero masked address selects region mode, which records the cycles from anchor to end.
void debug_cyc_watch_arm(uint32_t anchor, uint32_t end, uint32_t max_hits) {
  DebugCycWatch& c = s_cyc_watch;
  c.anchor_raw = anchor;
  // Dropping the top three bits makes the segment mirrors equal: 0x80010000 and 0xA0010000 both
  // become 0x00010000.
  c.anchor_phys = anchor & 0x1FFFFFFFu;
  c.end_raw = end;
  c.end_phys = end & 0x1FFFFFFFu;
  c.max_hits = max_hits < 1 ? 1 : max_hits > DEBUG_CYC_WATCH_MAX_HITS ? DEBUG_CYC_WATCH_MAX_HITS : max_hits;
  c.hits = 0;
  c.in_region = 0;
  c.region_start = 0;
  // A masked address can never be all ones, so the first block fed is never taken for a repeat.
  c.last_phys = ~0u;
  c.last_cycle = ~0ull;
  std::memset(c.ring, 0, sizeof c.ring);
  c.armed = 1;
  debug_block_watch_refresh();
}

void debug_cyc_watch_disarm() {
  s_cyc_watch.armed = 0;
  debug_block_watch_refresh();
}

// The range holds lo but not hi, and is compared with the unmasked address, so it matches in the
// given segment only.
void debug_dirty_break_arm(uint32_t lo, uint32_t hi) {
  s_dirty_break.lo = lo;
  s_dirty_break.hi = hi;
  s_dirty_break.active = 1;
  debug_block_watch_refresh();
}

namespace {

void cyc_watch_record(uint32_t p, uint64_t cycles) {
  DebugCycWatch& c = s_cyc_watch;
  // Hits beyond the ring are counted but not stored; the ring keeps the earliest ones.
  if (c.hits < DEBUG_CYC_WATCH_RING) c.ring[c.hits] = {c.hits, p, cycles};
  ++c.hits;
}

void cyc_watch_feed(uint32_t addr) {
  DebugCycWatch& c = s_cyc_watch;
  const uint32_t p = addr & 0x1FFFFFFFu;
  const uint64_t now = psx_get_cycle_count();
  if (p == c.last_phys && now == c.last_cycle) return;  // the same block, seen again at the same time
  c.last_phys = p;
  c.last_cycle = now;
  if (c.end_phys) {  // region mode
    // Meeting the anchor again inside an open region does not restart it: anchor at 1000 and 1200,
    // end at 1500, records 500. If anchor and end are the same address, hits alternate between
    // opening and closing.
    if (c.in_region) {
      if (p == c.end_phys) {
        cyc_watch_record(p, now - c.region_start);
        c.in_region = 0;
      }
    } else if (p == c.anchor_phys) {
      c.in_region = 1;
      c.region_start = now;
    }
  } else if (p == c.anchor_phys && c.hits < c.max_hits) {  // point mode
    cyc_watch_record(p, now);
  }
  // Only the flag drops here; both callers then see armed cleared and refresh the shared watch
  // flag.
  if (c.hits >= c.max_hits) c.armed = 0;
}

}  // namespace

// A pure query that counts and records nothing, so it can be asked about any address. The cycle
// watch compares masked addresses, the dirty-RAM break raw ones.
int debug_server_block_watch_at(uint32_t addr) {
  const uint32_t p = addr & 0x1FFFFFFFu;
  const DebugCycWatch& c = s_cyc_watch;
  if (c.armed && (p == c.anchor_phys || (c.end_phys && p == c.end_phys))) return 1;
  if (g_debug_pc_probe_watch && debug_pc_probe_at(addr)) return 1;
  const DebugDirtyBreak& b = s_dirty_break;
  return b.active && addr >= b.lo && addr < b.hi;
}

void debug_server_trace_dispatch(uint32_t addr) {
  // A table function's entry: the probes and the cycle watch see it as
  // they see an interpreted block (the dirty-RAM break is the
  // interpreter's alone).
  if (__builtin_expect(!g_debug_block_watch, 1)) return;
  if (g_debug_pc_probe_watch) debug_pc_probe_hit(addr, debug_cpu_ptr);
  if (s_cyc_watch.armed) {
    cyc_watch_feed(addr);
    if (!s_cyc_watch.armed) debug_block_watch_refresh();
  }
}

int debug_server_dirty_break_maybe_pause(uint32_t addr, CPUState* cpu) {
  // The probes and the cycle watch are fed before the break is tested, so a block that pauses is
  // still seen by them.
  if (g_debug_pc_probe_watch) debug_pc_probe_hit(addr, cpu);
  if (s_cyc_watch.armed) {
    cyc_watch_feed(addr);
    if (!s_cyc_watch.armed) debug_block_watch_refresh();
  }
  DebugDirtyBreak& b = s_dirty_break;
  if (!b.active || addr < b.lo || addr >= b.hi) return 0;
  ++b.hits;
  // The break is one-shot: cleared before returning 1, it does not stop again at the same address
  // on resuming. The registers are kept as they were on entry, or as zeros without a cpu.
  b.active = 0;
  b.target = addr;
  b.ra = cpu ? cpu->gpr[31] : 0;
  b.a0 = cpu ? cpu->gpr[4] : 0;
  b.a1 = cpu ? cpu->gpr[5] : 0;
  b.a2 = cpu ? cpu->gpr[6] : 0;
  b.a3 = cpu ? cpu->gpr[7] : 0;
  b.sp = cpu ? cpu->gpr[29] : 0;
  b.frame = uint32_t(s_frame_count);
  debug_block_watch_refresh();
  return 1;
}

// ---- savestate load ---------------------------------------------------------------------------

int debug_server_note_savestate_loaded() {
  // A request of 30 with a load at frame 500 starts the route at frame 530. It is used up by one
  // load, but without any steps it stays pending for a later one.
  if (s_pad.route_on_load >= 0 && s_pad.route_count) {
    s_pad.route_start_frame = s_frame_count + uint64_t(s_pad.route_on_load);
    s_pad.route_index = 0;
    s_pad.route_remaining = s_pad.route[0].frames;
    s_pad.route_active = 1;
    s_pad.route_on_load = -1;
  }
  if (s_rec_on_load >= 0) {
    debug_server_read_watch_arm_frame(int64_t(s_frame_count) + s_rec_on_load);
    s_rec_on_load = -1;
  }
  if (s_fp_reset_on_load) {
    // The flag is copied before it is cleared because its value is the return value; 0 tells the
    // caller that no fingerprint reset was due.
    const int flag = s_fp_reset_on_load;
    s_fp_reset_on_load = 0;
    s_fp = kFingerprintStart;
    s_fp_head = 0;
    s_fp_total = 0;
    return flag;
  }
  return 0;
}

// ---- capture mark ------------------------------------------------------------------------------

int debug_server_capture_mark() {
  // While frozen, a further mark changes nothing and returns 1, so the first capture's path, frame
  // and rings are kept.
  if (s_capture_frozen) return 1;
  ++s_capture_mark_count;
  s_capture_mark_frame = s_frame_count;
  std::snprintf(s_capture_wide_path, sizeof s_capture_wide_path, "capture_mark_%llu_wide.png",
                (unsigned long long)s_frame_count);
  gl_renderer_sync_cpu();
  s_capture_wide_ok = 0;
  // The picture goes to the diagnostics folder, like every file the server makes.
  char name[sizeof s_capture_wide_path];
  // The bare name is copied out first because debug_diag_file_path writes its result into the
  // buffer that held it.
  std::snprintf(name, sizeof name, "%s", s_capture_wide_path);
  debug_diag_file_path(name, s_capture_wide_path, sizeof s_capture_wide_path);
  // The flag stays 0 both when the wide picture is unsupported and when writing it fails; the
  // rings are frozen either way.
  if (gr_wide_supported() && !write_wide_png(s_capture_wide_path, nullptr, nullptr)) s_capture_wide_ok = 1;
  s_capture_frozen = 1;
  gpu_gp0_ring_set_frozen(1);
  gl_renderer_render_thread_sync("capture_mark");
  present_image_ring_set_frozen(1);
  gpu_timeline_set_frozen(1);
  return 0;
}
