// The host's side of widescreen (see host_widescreen.h).
#include "host/host_widescreen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diag/present_ring.h"
#include "diag/psx_diag.h"
#include "render/gl/gl_settings.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gte/gte.h"

namespace {

// Hands the game configuration's widescreen settings to the GPU, the GTE and the renderer through
// a table of function pointers, a few of which lead back here and store into s_ws. The refresh
// combines s_ws, the game-started state and the GPU's local-view state into one mode, sets the GTE
// and GPU from it and records the inputs in s_applied. The setters mostly just store; the
// per-frame check compares s_ws with s_applied and refreshes on a difference. Presentation reads
// s_applied, so it follows what was last set, not what was last asked for.
HostWsState s_ws;
int s_program_entered = 0;

// Either signal is enough. The result is exactly 0 or 1, because the frame check compares it with
// the stored value for equality.
int game_started() { return s_program_entered || fntrace_is_game_started() ? 1 : 0; }

// What the projection was last set from; -1: never set.
struct Applied {
  // started = -1 equals neither result of game_started(), so the first frame check refreshes even
  // if every other input still has its default.
  int started = -1, num = 0, den = 0, native_wide = 0, mode = 0, local_view = 0;
  uint32_t anchor = 0;
  int squash = 0;
};
Applied s_applied;

int32_t list_count(const std::vector<uint32_t>& v) { return int32_t(v.size()); }

}  // namespace

// The entries are positional and must follow the member order of HostWsReceivers. Many slots share
// a signature, so two swapped entries would still compile and send settings to the wrong receiver.
const HostWsReceivers k_host_ws_receivers = {
    host_ws_keep_sprite_anchor,
    gpu_ws_set_auto_ui_squash,
    gpu_ws_set_auto_ui_in_place,
    host_ws_keep_auto_ui_proportional,
    gpu_ws_set_auto_ui_proportional,
    gpu_ws_set_full_2d,
    gpu_ws_bg2d_configure,
    gpu_ws_set_gte_game_mode,
    gpu_ws_set_precise_nclip,
    gpu_ws_set_gameplay_state_gate,
    host_ws_keep_native_wide,
    gpu_ws_set_nw_hud_corners,
    gpu_ws_set_nw_left_hud_packet_range,
    gpu_ws_set_nw_backdrop,
    gpu_ws_set_nw_flat_backdrop,
    gpu_ws_set_nw_phase_backdrop,
    gpu_ws_set_nw_textured_edges,
    gl_renderer_set_wide_fast,
    gpu_ws_set_signed_x_bound_sites,
    gpu_ws_set_clear_reveal,
    gpu_ws_set_cull_guard_pixels,
    gpu_ws_set_activation_guard_pixels,
    gpu_ws_set_explicit_cull_sites,
    gpu_ws_set_slti_lower_cull_sites,
    gpu_ws_set_bias_lower_cull_sites,
    gpu_ws_set_negsub_cull_sites,
    gpu_ws_set_vxrange_cull_sites,
    gpu_ws_set_depth_cull_sites,
    gpu_ws_set_plane_nx_sites,
    gpu_ws_set_xclip_load_sites,
    gpu_ws_set_branch_cull_sites,
    gpu_ws_set_clip_edge_x_load_sites,
    gpu_ws_set_cull_keep_sites,
    gpu_ws_set_masked_reject_sites,
    gpu_ws_set_cull_scale_sites,
    gpu_ws_set_angle_sites,
    gpu_ws_set_aspect_cone,
    gte_ws_configure_dome_sites,
    gpu_ws_set_auto_hooks,
    gpu_ws_set_cull_screen_x_sites,
    gpu_ws_set_cull_imms,
    psx_ws_set_backdrop_sites,
};

void host_ws_handover(const KelvaneV4::GameConfig& c, const HostWsReceivers* to) {
  using V = std::vector<uint32_t>;
  // There is no null check: the table must exist and have its slots filled, in a test's recording
  // table too.
  const HostWsReceivers& r = *to;
  // This only stores the two values; the GPU gets them with the next projection refresh, through
  // gpu_ws_configure.
  r.keep_sprite_anchor(c.ws_sprite_anchor_addr, c.ws_hud_sprt_squash);
  r.set_auto_ui_squash(c.ws_auto_ui_squash);
  r.set_auto_ui_in_place(c.ws_auto_ui_in_place);
  r.keep_auto_ui_proportional(c.ws_auto_ui_proportional);
  r.set_auto_ui_proportional(c.ws_auto_ui_proportional);
  r.set_full_2d(c.ws_full_2d);
  r.bg2d_configure(c.ws_bg2d_layer_base, c.ws_bg2d_ring_base, c.ws_bg2d_map_size_addr, c.ws_bg2d_layer_stride_addr,
                   c.ws_bg2d_ring_cols, c.ws_bg2d_layer_count, c.ws_bg2d_layer_struct_stride, c.ws_bg2d_packet_cap);
  r.set_gte_game_mode(c.ws_gte_game_mode);
  r.set_precise_nclip(c.ws_precise_nclip);
  // An empty list is still handed over, with count 0; its data() may then be null, so the count is
  // what tells. The receivers' int results are not looked at here.
  r.set_gameplay_state_gate(c.ws_gameplay_state_addr, c.ws_gameplay_state_values.data(),
                            list_count(c.ws_gameplay_state_values));
  r.keep_native_wide(c.ws_native_wide);
  r.set_nw_hud_corners(c.ws_nw_hud_corners);
  r.set_nw_left_hud_packet_range(c.ws_nw_left_hud_packet_lo, c.ws_nw_left_hud_packet_hi);
  r.set_nw_backdrop(c.ws_nw_backdrop);
  r.set_nw_flat_backdrop(c.ws_nw_flat_backdrop);
  r.set_nw_phase_backdrop(c.ws_nw_phase_backdrop);
  r.set_nw_textured_edges(c.ws_nw_textured_edges, c.ws_nw_textured_edge_scale);
  // Full mirroring of the edges needs the slower native-wide path.
  r.set_wide_fast(!c.ws_nw_full_mirror);
  {
    // The receiver takes parallel arrays, so the records are split by member and index i in each
    // array belongs to the same site. The vectors end with this block, so the pointers hold only
    // for the call.
    V a, e;
    // The comma operator makes both pushes one loop body; as two statements without braces, the
    // second would fall outside the loop.
    for (const auto& s : c.ws_signed_x_bound) a.push_back(s.address), e.push_back(s.expected);
    r.set_signed_x_bound_sites(a.data(), e.data(), list_count(a));
  }
  r.set_clear_reveal(c.ws_clear_reveal);
  r.set_cull_guard_pixels(c.ws_cull_guard_pixels);
  r.set_activation_guard_pixels(c.ws_activation_guard_pixels);
  r.set_explicit_cull_sites(c.ws_cull_bias_sites.data(), list_count(c.ws_cull_bias_sites), c.ws_cull_slti_sites.data(),
                            list_count(c.ws_cull_slti_sites), c.ws_cull_range_sites.data(),
                            list_count(c.ws_cull_range_sites));
  r.set_slti_lower_cull_sites(c.ws_cull_slti_lower_sites.data(), list_count(c.ws_cull_slti_lower_sites));
  r.set_bias_lower_cull_sites(c.ws_cull_bias_lower_sites.data(), list_count(c.ws_cull_bias_lower_sites));
  r.set_negsub_cull_sites(c.ws_cull_negsub_sites.data(), list_count(c.ws_cull_negsub_sites));
  r.set_vxrange_cull_sites(c.ws_cull_vxrange_sites.data(), list_count(c.ws_cull_vxrange_sites));
  r.set_depth_cull_sites(c.ws_cull_depth_sites.data(), list_count(c.ws_cull_depth_sites));
  r.set_plane_nx_sites(c.ws_cull_plane_nx_sites.data(), list_count(c.ws_cull_plane_nx_sites));
  r.set_xclip_load_sites(c.ws_cull_xclip_load_sites.data(), list_count(c.ws_cull_xclip_load_sites));
  r.set_branch_cull_sites(c.ws_cull_bltz_sites.data(), list_count(c.ws_cull_bltz_sites), c.ws_cull_bgez_sites.data(),
                          list_count(c.ws_cull_bgez_sites), c.ws_cull_branch_keep_sites.data(),
                          list_count(c.ws_cull_branch_keep_sites));
  // The clip-edge width: the configured one, else the first width immediate.
  const uint32_t clip_w = c.ws_cull_clip_edge_width ? c.ws_cull_clip_edge_width
                          : !c.ws_screen_w_imms.empty() ? c.ws_screen_w_imms[0]
                                                        : 320u;
  // With no configured width and width immediates 368 and 320, clip_w is 368; with neither given
  // it is 320.
  r.set_clip_edge_x_load_sites(c.ws_cull_clip_edge_x_load_sites.data(), list_count(c.ws_cull_clip_edge_x_load_sites),
                               clip_w);
  {
    V a, e;
    std::vector<int32_t> results;
    for (const auto& s : c.ws_cull_keep) a.push_back(s.address), e.push_back(s.expected), results.push_back(s.result);
    r.set_cull_keep_sites(a.data(), e.data(), results.data(), list_count(a));
  }
  {
    V a, e, masks;
    for (const auto& s : c.ws_cull_masked_reject)
      a.push_back(s.address), e.push_back(s.expected), masks.push_back(s.reject_mask);
    r.set_masked_reject_sites(a.data(), e.data(), masks.data(), list_count(a));
  }
  {
    V a, e;
    std::vector<int32_t> operands, halves;
    for (const auto& s : c.ws_cull_scale)
      a.push_back(s.address), e.push_back(s.expected), operands.push_back(s.operand), halves.push_back(s.half_extent);
    r.set_cull_scale_sites(a.data(), e.data(), operands.data(), halves.data(), list_count(a));
  }
  {
    V a, e;
    for (const auto& s : c.ws_cull_angle) a.push_back(s.address), e.push_back(s.expected);
    r.set_angle_sites(a.data(), e.data(), list_count(a));
  }
  {
    V a, e;
    // One array per cone argument. The single count passed below comes from a, so each pass of the
    // loop must push to every array, or later sites would pair with the wrong values.
    std::vector<int32_t> thr, obj, xr, zr, yr, guard;
    // A register of -1 asks for the cone's own; the loader always resolves them.
    auto reg = [](int32_t site, int32_t cone) { return site < 0 ? cone : site; };
    for (const auto& s : c.ws_cone_sites) {
      a.push_back(s.address);
      e.push_back(s.expected);
      thr.push_back(s.cosine_threshold);
      // Any negative register takes the cone's default, while 0 is kept as a real choice: -1 with
      // a cone register of 4 gives 4, 0 gives 0.
      obj.push_back(reg(s.object_reg, c.ws_cone_object_reg));
      xr.push_back(reg(s.x_reg, c.ws_cone_x_reg));
      zr.push_back(reg(s.z_reg, c.ws_cone_z_reg));
      yr.push_back(reg(s.y_reg, c.ws_cone_y_reg));
      guard.push_back(s.queue_guard ? 1 : 0);
    }
    // The queue arrays go over without a length; the count argument covers just the per-site
    // arrays. The capacities are converted to match the signed parameter type.
    const int32_t caps[3] = {int32_t(c.ws_cone_queue_capacities[0]), int32_t(c.ws_cone_queue_capacities[1]),
                             int32_t(c.ws_cone_queue_capacities[2])};
    r.set_aspect_cone(a.data(), e.data(), thr.data(), obj.data(), xr.data(), zr.data(), yr.data(), guard.data(),
                      list_count(a), c.ws_cone_forward_addr, int32_t(c.ws_cone_object_type_offset),
                      c.ws_cone_hysteresis_pixels, c.ws_cone_queue_reserve, c.ws_cone_queue_count_addrs.data(), caps,
                      c.ws_cone_queue_type_masks.data());
  }
  r.configure_dome_sites(c.ws_dome_call_sites.data(), list_count(c.ws_dome_call_sites));
  r.set_auto_hooks(c.ws_auto_screen_x, c.ws_auto_backdrop);
  r.set_cull_screen_x_sites(c.ws_cull_screen_x_sites.data(), list_count(c.ws_cull_screen_x_sites));
  // Unlike the lists above, nothing is sent when both are empty. If just one is filled, both still
  // go, the other with count 0.
  if (!c.ws_screen_w_imms.empty() || !c.ws_screen_h_imms.empty())
    r.set_cull_imms(c.ws_screen_w_imms.data(), list_count(c.ws_screen_w_imms), c.ws_screen_h_imms.data(),
                    list_count(c.ws_screen_h_imms));
  if (!c.ws_backdrop_x_sites.empty())
    r.set_backdrop_sites(c.ws_backdrop_x_sites.data(), list_count(c.ws_backdrop_x_sites));
}

void host_ws_netplay_handover(const KelvaneV4::GameConfig& c) {
  gpu_ws_set_local_viewport_width_sites(c.local_viewport_width_sites.data(), list_count(c.local_viewport_width_sites));
  gpu_ws_set_local_viewport_native_wide(c.local_viewport == "vertical_split" && c.local_viewport_renderer != "projection");
  const std::vector<int32_t> values(c.local_viewport_state_values.begin(), c.local_viewport_state_values.end());
  gpu_ws_set_local_viewport_state_gate(c.local_viewport_state_addr, values.data(), int(values.size()));
  // Must be set before the switch below is read, since both the check there and
  // host_ws_local_viewport_seat test it.
  s_ws.vertical_split = c.local_viewport == "vertical_split" ? 1 : 0;
  if (const char* v = std::getenv("PSX_WS_LOCAL_VIEWPORT"); v && v[0]) {
    // The match is exact and case-sensitive: "left" gives 0, "right" gives 1, and "Left" gives -2,
    // which is reported and ignored.
    const int seat = !std::strcmp(v, "left") ? 0 : !std::strcmp(v, "right") ? 1 : -2;
    if (seat < 0)
      std::fprintf(stderr, "kelvane: PSX_WS_LOCAL_VIEWPORT must be \"left\" or \"right\", got '%s'; ignored\n", v);
    else if (!s_ws.vertical_split)
      std::fprintf(stderr, "kelvane: PSX_WS_LOCAL_VIEWPORT needs [netplay] local_viewport = \"vertical_split\"; ignored\n");
    else
      host_ws_local_viewport_seat(seat);
  }
}

void host_ws_local_viewport_seat(int seat) {
  if (!s_ws.vertical_split) return;
  // Seat 1 passes (1, 1), seats 0 and 3 pass (1, 0), and -1 passes (0, 0).
  gpu_ws_set_netplay_local_viewport(seat >= 0 ? 1 : 0, seat == 1 ? 1 : 0);
}

const HostWsState& host_ws_state() { return s_ws; }

void host_ws_keep_sprite_anchor(uint32_t addr, int hud_sprt_squash) {
  s_ws.sprite_anchor_addr = addr;
  // Flags are reduced to 0 or 1, so switching from one nonzero value to another does not look like
  // a change to the frame check.
  s_ws.hud_sprt_squash = hud_sprt_squash ? 1 : 0;
}
void host_ws_keep_auto_ui_proportional(int on) { s_ws.auto_ui_proportional = on ? 1 : 0; }
void host_ws_keep_native_wide(int on) { s_ws.native_wide = on ? 1 : 0; }

// A client's switch between the two widening modes: kept as the settings'
// choice is and applied at once, so the next frame is drawn in the new mode.
void psx_ws_set_native_wide(int on) {
  host_ws_keep_native_wide(on);
  refresh_widescreen_projection();
}
int psx_ws_get_native_wide() { return s_ws.native_wide; }

void host_ws_set_display_aspect(int num, int den) {
  // Each part falls back on its own, which keeps both positive, as the cross-multiplied aspect
  // comparison needs.
  s_ws.display_num = num > 0 ? num : 4;
  s_ws.display_den = den > 0 ? den : 3;
}

void host_ws_note_program_entered(int entered) { s_program_entered = entered ? 1 : 0; }

void refresh_widescreen_projection() {
  const int started = game_started();
  const int num = s_ws.display_num, den = s_ws.display_den;
  // Compares num/den with 4/3 without division: 16:9 gives 48 > 36, wider; 4:3 gives 12 > 12, not
  // wider; 5:4 gives 15 > 16, not wider. The 64-bit products keep large values from overflowing.
  const bool wider = started && int64_t(num) * 3 > int64_t(den) * 4;
  // Widening held to this player's own view (a match's own-view plan) is
  // projection widening: the own view's pass draws the wider scene into its
  // 4:3 surface and the presentation stretches it to the aspect.
  const int local_view = gpu_ws_local_view_only();
  int mode = WS_MODE_OFF;
  // At 16:9 with the switch on, the mode is native-wide without a local view and projection with
  // one.
  if (wider) mode = s_ws.native_wide && !local_view ? WS_MODE_NATIVE_WIDE : WS_MODE_PROJECTION;
  // The 4:3 branch also runs when widening is off, so leaving projection mode undoes the aspect
  // set earlier.
  if (mode == WS_MODE_PROJECTION) gte_set_display_aspect(num, den);
  else gte_set_display_aspect(4, 3);
  if (mode == WS_MODE_OFF) gpu_ws_configure(4, 3, s_ws.sprite_anchor_addr, s_ws.hud_sprt_squash, WS_MODE_OFF);
  else gpu_ws_configure(num, den, s_ws.sprite_anchor_addr, s_ws.hud_sprt_squash, mode);
  // Records the requested aspect even when the mode is off and the GPU was given 4:3; storing 4:3
  // would make a 16:9 display differ, and refresh, on every frame before the game starts. The
  // initialiser follows Applied's field order.
  s_applied =
      Applied{started, num, den, s_ws.native_wide, mode, local_view, s_ws.sprite_anchor_addr, s_ws.hud_sprt_squash};
}

void host_ws_frame_refresh() {
  const Applied& a = s_applied;
  // The mode is not compared, because it is derived from the inputs that are.
  if (a.started == game_started() && a.num == s_ws.display_num && a.den == s_ws.display_den &&
      a.native_wide == s_ws.native_wide && a.local_view == gpu_ws_local_view_only() &&
      a.anchor == s_ws.sprite_anchor_addr && a.squash == s_ws.hud_sprt_squash)
    return;
  refresh_widescreen_projection();
}

// Widening must be applied here and still be the GPU's current mode; if the two disagree, the
// answer is 4:3.
void host_ws_present_aspect(int* num, int* den) {
  // A frame shown as native 4:3 (a menu, a movie) is a plain 4:3 picture in
  // either mode.
  const bool wide = s_applied.mode != WS_MODE_OFF && s_applied.mode == gpu_ws_mode() && !gpu_ws_present_native_43();
  *num = wide ? s_applied.num : 4;
  *den = wide ? s_applied.den : 3;
}

void host_ws_present_note() {
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  GpuWsDebugInfo ws{};
  gpu_ws_get_debug(&ws);
  // Clamps instead of wrapping: -5 becomes 0 and 70000 becomes 65535, where a plain cast would
  // give 4464.
  auto u16 = [](int64_t v) { return uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : v); };
  PresentRingRecord r{};
  r.frame = uint32_t(ws.cur_frame);
  const bool shown = !d.disabled && d.width && d.visible;
  int num = 4, den = 3;
  host_ws_present_aspect(&num, &den);
  // The order matters: native-wide at 16:9 would also pass the aspect test, so it is checked
  // first, and a picture that is not shown is blank whatever the mode.
  r.path = !shown                   ? PRESENT_PATH_BLANK
           : ws_native_wide_active() ? PRESENT_PATH_WIDE
           : num * 3 > den * 4       ? PRESENT_PATH_CANONICAL
                                     : PRESENT_PATH_NATIVE43;
  r.size[0] = u16(d.width);
  r.size[1] = u16(d.visible);
  r.size[2] = u16(r.path == PRESENT_PATH_WIDE ? ws_nw_present_width() : int32_t(d.width));
  r.nw_extra = u16(ws_nw_extra());
  r.game_mode = ws.game_mode ? 1 : 0;
  r.native43 = ws.present_native_43 ? 1 : 0;
  // The unsigned subtraction survives a wrap of the frame counter: frame 5 after a tag at
  // 0xFFFFFFFE gives 7.
  r.since_tag = int32_t(uint32_t(ws.cur_frame) - ws.last_tag_frame);
  r.gte_verts = u16(ws.gte_verts);
  r.ovh_prims = u16(ws.ovh_prims);
  r.backdrop_veto = ws.backdrop.veto ? 1 : 0;
  present_ring_append(r);
}
