// The host's side of a netplay match (see host_netplay.h). The barrier runs
// once per guest frame inside the vblank callback; while it waits it keeps
// the session pumped, the window answering and the reason it waits logged,
// and it ends the match with a named reason when waiting goes on too long
// or the player leaves.
#include "host/host_netplay.h"

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>

#include "diag/crash_trace.h"
#include "diag/debug_server/debug_server.h"
#include "diag/freeze_heartbeat.h"
#include "diag/psx_diag.h"
#include "host/host_frame.h"
#include "host/host_launcher.h"
#include "host/host_renderer.h"
#include "host/host_test_hooks.h"
#include "host/host_widescreen.h"
#include "launcher/api/vantro_c_api.h"
#include "mods/mod_netplay.h"
#include "mods/mod_runtime.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/np_launch.h"
#include "render/link/host_render_services.h"
#include "net/session/netplay_bridge.h"
#include "net/session/netplay_config.h"
#include "net/session/netplay_diag.h"
#include "net/session/netplay_sync.h"
#include "net/session/netplay_tables.h"
#include "net/session/netplay_test_hooks.h"
#include "net/session/rollback.h"
#include "config/config_types.h"
#include "net/transport/rnet_os.h"
#include "platform/plat_time.h"
#include "render/gl/gl_interp.h"
#include "render/gl/gl_renderer.h"
#include "runtime/core/psx_env.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/input/host_input.h"
#include "runtime/input/host_input_players.h"
#include "runtime/input/keybinds.h"
#include "runtime/input/mod_pad.h"
#include "runtime/input/pad_capture.h"
#include "runtime/input/pad_sampling.h"
#include "runtime/input/sio.h"

namespace {

const char* s_exit_reason;
const char* s_launch_problem;  // why the last launch record was refused
const char* s_exit_text;
int s_exit_status = -1;
bool s_headless = true;
bool s_from_launcher;  // this boot's match was agreed in the launcher
bool s_vsync_forced_off;  // the match turned the display wait off

// Reasons the player chose: the run ends well.
bool player_left(const char* reason) {
  static const char* kLeaving[] = {"netplay_barrier_escape", "netplay_escape", "sdl_window_close", "menu_quit",
                                   "menu_to_frontend", "frame_limit"};
  for (const char* r : kLeaving)
    if (!std::strcmp(reason, r)) return true;
  return false;
}

// Why binding the listen address failed: tries the bind itself.
int probe_bind(const char* bind, int* err) {
  *err = 0;
  char host[64];
  uint16_t port = 0;
  if (rnet_os_parse_hostport(bind, host, sizeof host, &port) != 0) return NETPLAY_PROBE_BAD_BIND_TEXT;
  RnetSocket s = rnet_os_socket_create_dgram();
  if (!rnet_os_socket_valid(s)) {
    *err = rnet_os_last_error();
    return NETPLAY_PROBE_NO_SOCKET;
  }
  RnetSockaddrIn addr;
  int verdict = NETPLAY_PROBE_NONE;
  if (rnet_os_resolve_sockaddr(host, port, &addr) != 0) {
    verdict = NETPLAY_PROBE_BAD_BIND_TEXT;
  } else if (rnet_os_bind(s, &addr) != 0) {
    *err = rnet_os_last_error();
    verdict = NETPLAY_PROBE_BIND_FAILED;
  }
  rnet_os_socket_destroy(&s);
  return verdict;
}

// A trigger axis (0..32767) as a byte: 32767 gives 255, 0 or less 0.
uint32_t trigger_byte(int16_t v) { return v > 0 ? uint32_t((int32_t(v) * 255 + 16383) / 32767) : 0; }

// The mod pad transform of the local seat, when the committed own-view plan
// shapes this player's input: the pad the others receive is the shaped one.
// `devices` says the pad came from the host devices, whose triggers the
// transform may read.
void mod_transform_pad(PsxNetPad* pad, bool devices) {
  const int slot = psx_netplay_local_slot();
  if (!KelvaneV4::mod_runtime_netplay_input_active() || psx_netplay_is_spectator() || slot < 0 || slot > 3) return;
  PSXModPadFrame frame = {44, uint32_t(slot), pad->buttons, pad->a0, pad->a1, pad->a2, pad->a3, pad->type, 0, 0, 0};
  const int input = psx_netplay_input_player();
  const PlayerInput& player = g_players[input];
  const HostInputBackend* in = host_input();
  if (devices && in && player.kind == PLAYER_KIND_GAMEPAD && player.gamepad) {
    const bool lt = in->gamepad_has_axis(player.gamepad, HOST_AXIS_LTRIGGER);
    const bool rt = in->gamepad_has_axis(player.gamepad, HOST_AXIS_RTRIGGER);
    frame.host_flags = 1u | (lt ? 2u : 0u) | (rt ? 4u : 0u);
    frame.left_trigger = lt ? trigger_byte(in->gamepad_axis(player.gamepad, HOST_AXIS_LTRIGGER)) : 0;
    frame.right_trigger = rt ? trigger_byte(in->gamepad_axis(player.gamepad, HOST_AXIS_RTRIGGER)) : 0;
  }
  const PSXModPadOutput previous = {40, pad->buttons, pad->type, pad->a0, pad->a1, pad->a2, pad->a3, 0, 0, 0};
  PSXModPadOutput out;
  if (!mod_pad_transform_run(uint32_t(slot), &frame, &previous, &out)) return;
  pad->buttons = uint16_t(out.buttons);
  pad->type = uint8_t(out.type);
  if (out.type == 3) {
    // A Twistar's twist and its three analog buttons.
    pad->a0 = uint8_t(out.axis0);
    pad->a1 = uint8_t(out.twist_l);
    pad->a2 = uint8_t(out.twist_i);
    pad->a3 = uint8_t(out.twist_ii);
  } else if (out.type == 1 || out.type == 2) {
    pad->a0 = uint8_t(out.axis0);
    pad->a1 = uint8_t(out.axis1);
    pad->a2 = uint8_t(out.axis2);
    pad->a3 = uint8_t(out.axis3);
  } else {
    pad->a0 = pad->a1 = pad->a2 = pad->a3 = 0x80;
  }
  psx_netplay_normalize_pad(pad);
  pad->valid = 1;
}

// PSX_HOLD_PADS_PULSE=N (tests): in a headless match the held word is
// pressed for N ticks and released for N, by the match's tick, so the
// peers see each other's pad change inside the prediction window.
uint32_t hold_pulse_ticks() {
  static int64_t ticks = -1;
  if (ticks < 0) ticks = psx_env_int("PSX_HOLD_PADS_PULSE", 0, 0, 1000000, PSX_ENV_REFUSE);
  return uint32_t(ticks);
}

// PSX_HOLD_PADS_RANDOM=SEED[:TICKS] (tests): in a headless match the local
// pad takes a new word every TICKS ticks of the match (4 by default), drawn
// from the seed and the seat: nothing pressed half of the time, else a few
// of the sixteen buttons, so every seat's prediction of the others goes
// wrong from the first tick on.
struct HoldRandom {
  uint32_t seed = 0, ticks = 4;
};
const HoldRandom& hold_random() {
  static HoldRandom r;
  static bool read = false;
  if (!read) {
    read = true;
    unsigned seed = 0, ticks = 4;
    const char* v = std::getenv("PSX_HOLD_PADS_RANDOM");
    const int n = v ? std::sscanf(v, "%u:%u", &seed, &ticks) : 0;
    if (n >= 1) r.seed = seed;
    if (n == 2 && ticks >= 1 && ticks <= 1000) r.ticks = ticks;
  }
  return r;
}

uint16_t random_pad_word(const HoldRandom& r, int slot, uint32_t tick) {
  uint32_t x = r.seed * 0x9E3779B1u ^ uint32_t(slot + 1) * 0x85EBCA77u ^ (tick / r.ticks) * 0xC2B2AE3Du;
  for (int i = 0; i < 3; ++i) {
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
  }
  if (x & 1) return 0xFFFF;
  return uint16_t(~((x >> 8) & (x >> 16) & 0xFFFF));
}

PsxNetPad local_pad(int pad_word) {
  PsxNetPad pad = {0xFFFF, 0x80, 0x80, 0x80, 0x80, 1, 1};
  uint16_t word = 0xFFFF;
  int card = psx_netplay_input_player(), fallback = 0;
  if (pad_word >= 0) {
    pad.buttons = uint16_t(pad_word);
    pad.type = 0;
  } else if (s_headless) {
    if (hold_random().seed) {
      pad.buttons = random_pad_word(hold_random(), psx_netplay_local_slot(), psx_netplay_sim_tick());
      pad.type = 0;
    } else if (env_pad_hold_word(psx_netplay_input_player(), &word)) {
      const uint32_t pulse = hold_pulse_ticks();
      pad.buttons = pulse && (psx_netplay_sim_tick() / pulse) & 1 ? uint16_t(0xFFFF) : word;
      pad.type = 0;
    }
  } else {
    const int input = psx_netplay_input_player();
    const int slot = psx_netplay_local_slot();
    const int owner = slot >= 0 ? slot : input;
    const int order[] = {input, 0, slot >= 1 && slot <= 3 ? slot : -1, 1, 2, 3};
    bool tried[4] = {};
    for (int p : order) {
      if (p < 0 || p > 3 || tried[p]) continue;
      tried[p] = true;
      PsxNetPad got;
      if (capture_pad_slot_exclusive(p, &got, owner)) {
        pad = got;
        card = p;
        fallback = p != input;
        break;
      }
    }
  }
  psx_netplay_pad_trace_dev(card, fallback, s_headless ? 0 : netplay_sdl_start_held(card), pad.buttons);
  psx_netplay_normalize_pad(&pad);
  pad.valid = 1;
  mod_transform_pad(&pad, pad_word < 0 && !s_headless);
  return pad;
}

// ---- timing (PSX_NETPLAY_TIMING) and present gaps ----------------------------

int s_np_timing_enabled = -1;  // -1 not read yet
uint64_t s_np_timing_frames, s_np_guest_ticks, s_np_admit_ticks, s_np_last_admit_end;
uint32_t s_present_gaps_ms[128];
uint32_t s_present_gaps_n;
uint64_t s_present_last_ms;
uint64_t s_hold_last_ms;
uint64_t s_barrier_left_ms;  // when the last barrier let its tick run
constexpr uint64_t kTimingReportFrames = 300;
// How long a peer's goodbye waits for its datagrams still on the way.
constexpr uint64_t kPartingGraceMs = 250;
// Peers whose tick-0 digests differ stop after this long.
constexpr uint32_t kBootMismatchMs = 3000;
constexpr uint32_t kLoadLimitMs = 90000;
bool s_interp_held;  // the hold suspended the renderer's frame interpolation

bool timing_on() {
  if (s_np_timing_enabled < 0) s_np_timing_enabled = psx_env_off_by_default("PSX_NETPLAY_TIMING");
  return s_np_timing_enabled == 1;
}

// Guest and barrier time per frame, and the present gaps, every few
// seconds of a match; the counters start again after each line.
void timing_report() {
  if (s_np_timing_frames < kTimingReportFrames) return;
  HostNetplayTiming t;
  host_netplay_timing_take(&t);
  std::fprintf(stderr,
               "kelvane: netplay timing frames=%llu guest=%.2fms admit=%.2fms per frame; present gaps n=%u p95=%ums "
               "max=%ums\n",
               (unsigned long long)t.frames, t.guest_ms, t.admit_ms, t.gaps, t.gap_p95_ms, t.gap_max_ms);
}

// The held present's interval: a frame period, 8..33 ms.
uint64_t hold_interval_ms() {
  const double period = g_frame_period_ms + 0.5;
  if (period < 0 || period > 33) return 33;
  return period < 8 ? 8 : uint64_t(period);
}

// A peer that fell behind shows the frame every peer shares: a split-screen
// game's widened half of this seat goes back to the whole display until it
// caught up (the own view of a plugin or a render pass asks the match
// itself).
int s_view_shed;
int own_viewport_seat() { return psx_netplay_is_spectator() ? 0 : std::max(psx_netplay_local_slot(), 0); }
void shed_own_view_step() {
  const int shed = psx_netplay_local_view_shed();
  if (shed == s_view_shed) return;
  s_view_shed = shed;
  host_ws_local_viewport_seat(shed ? -1 : own_viewport_seat());
}

void resume_interpolation() {
  if (!s_interp_held) return;
  s_interp_held = false;
  if (g_gl_active) gl_renderer_set_interpolation_suspended(0);
}

void log_stall(const char* what, uint32_t tick, const char* stall, int lead) {
  std::fprintf(stderr, "kelvane: netplay %s timeout sim=%u stall=%s lead=%d — returning to lobby\n", what, tick,
               stall[0] ? stall : "?", lead);
}

}  // namespace

void host_netplay_build_config(const HostOptions& o, PsxNetplayConfig* cfg) {
  psx_netplay_config_defaults(cfg);
  psx_netplay_apply_env(cfg);
  for (const HostOptions::NetplayOption& opt : o.netplay_options)
    psx_netplay_apply_option(cfg, opt.name.c_str(), opt.given ? opt.value.c_str() : nullptr);
  VantroCNetplayLaunch launch;
  s_from_launcher = host_launcher_netplay_launch(&launch);
  s_launch_problem = nullptr;
  if (!s_from_launcher) return;
  // A record that no session could start from starts none.
  s_launch_problem = host_netplay_launch_problem(launch);
  if (s_launch_problem) {
    std::fprintf(stderr, "kelvane: the launcher's match record is refused: %s\n", s_launch_problem);
    cfg->enabled = 0;
    return;
  }
  host_netplay_apply_launch(launch, cfg);
}

const char* host_netplay_launch_problem(const VantroCNetplayLaunch& l) {
  if (!l.enabled) return "it holds no start";
  if (l.slot_count < 1 || l.slot_count > 9) return "its slot count lies outside 1..9";
  if (l.players < 1 || l.players > 5) return "its player count lies outside 1..5";
  if (l.slot_mask == 0 || (l.slot_count < 32 && (l.slot_mask >> l.slot_count) != 0))
    return "its slot mask does not fit its slot count";
  if (!l.spectator && (l.local_slot < 0 || l.local_slot >= l.slot_count)) return "its local slot is not one of its slots";
  if (strnlen(l.bind, sizeof l.bind) == sizeof l.bind || strnlen(l.peer, sizeof l.peer) == sizeof l.peer)
    return "an address does not fit its field";
  return nullptr;
}

const char* host_netplay_launch_refusal() { return s_launch_problem; }

int host_netplay_start(const PsxNetplayConfig& cfg, CPUState* cpu, bool headless) {
  s_headless = headless;
  if (!cfg.enabled) return 0;
  // A title whose matches need texture banks plays them with OpenGL only.
  if (!psx_mod_netplay_renderer_allowed(g_video_renderer)) {
    std::fprintf(stderr, "kelvane: this game's matches need the OpenGL renderer; the match does not start\n");
    s_exit_reason = "netplay_start_failed";
    s_exit_status = 1;
    return 1;
  }
  psx_netplay_bind_cpu(cpu);
  const int rc = psx_netplay_start(&cfg);
  if (rc == 0) {
    s_vsync_forced_off = host_renderer_match_vsync_off(true);
    // A split-screen game shows this seat its own half, widened (a
    // spectator the left one).
    s_view_shed = 0;
    host_ws_local_viewport_seat(own_viewport_seat());
    return 0;
  }
  int err = 0, verdict = rc == -3 ? probe_bind(cfg.bind, &err) : NETPLAY_PROBE_NONE;
  char text[512];
  netplay_start_failure_text(rc, 1, cfg.bind, cfg.peer, verdict, err, err ? std::strerror(err) : nullptr, text,
                             sizeof text);
  std::fprintf(stderr, "kelvane: %s\n", text);
  s_exit_reason = "netplay_start_failed";
  s_exit_status = 1;
  return 1;
}

uint32_t netplay_admit_stall_ms() {
  static uint32_t ms = 0;
  if (!ms) {
    const char* v = std::getenv("PSX_NET_ADMIT_STALL_MS");
    char* end = nullptr;
    long n = v && *v ? std::strtol(v, &end, 10) : 0;
    ms = v && *v && !*end && n >= 2000 && n <= 600000 ? uint32_t(n) : 20000;
  }
  return ms;
}

// How long one barrier may wait on a shared load: 90 s (a test build's
// hook may shorten it).
uint32_t netplay_load_limit_ms() {
  const uint32_t hook = np_test_load_limit_ms();
  return hook ? hook : kLoadLimitMs;
}

void netplay_soft_exit(const char* reason) {
  if (!reason) reason = "netplay_unknown";
  s_exit_reason = reason;
  s_exit_text = netplay_exit_reason_text(reason);
  resume_interpolation();
  if (s_exit_status != 1) s_exit_status = player_left(reason) ? 0 : 1;
  psx_crash_trace_set_exit_origin(reason);
  if (s_vsync_forced_off) {
    s_vsync_forced_off = false;
    host_renderer_match_vsync_off(false);
  }
  psx_netplay_shutdown();
  host_ws_local_viewport_seat(-1);
  if (s_from_launcher) {
    // The player goes back to the launcher, which chooses what comes next;
    // the run does not end.
    s_exit_status = -1;
    std::printf("kelvane: netplay ended (%s) — returning to lobby\n", reason);
    std::fflush(stdout);
    psx_request_return_to_lobby();
    return;
  }
  if (s_exit_text) std::fprintf(stderr, "kelvane: %s\n", s_exit_text);
  host_frame_request_quit(reason);
  psx_request_return_to_lobby();
}

int host_netplay_exit_status() { return s_exit_status; }
const char* host_netplay_exit_text() { return s_exit_text; }
void host_netplay_clear_exit_text() { s_exit_text = nullptr; }

void host_netplay_reset_for_boot() {
  s_exit_reason = s_exit_text = nullptr;
  s_exit_status = -1;
  s_barrier_left_ms = 0;
}

void host_netplay_config_handover(const KelvaneV4::GameConfig& cfg) {
  uint32_t pairs[RB_RESUME_FOLDS_MAX][2] = {};
  int n = 0;
  for (const auto& p : cfg.resume_pc_folds) {
    if (n == RB_RESUME_FOLDS_MAX) break;
    pairs[n][0] = p[0];
    pairs[n][1] = p[1];
    ++n;
  }
  psx_netplay_rb_set_resume_folds(pairs, n);
}

bool netplay_barrier_admit(int pad_word) {
  // A close request that came after the frame's own event drain is the
  // player's: it ends the match here rather than being dropped.
  if (!s_headless) {
    SDL_PumpEvents();
    if (SDL_HasEvent(SDL_QUIT)) {
      SDL_FlushEvent(SDL_QUIT);
      netplay_soft_exit("sdl_window_close");
      if (psx_return_to_lobby_requested()) return false;
    }
  }
  const uint64_t start = rnet_os_monotonic_ms();
  const uint64_t entry_ns = timing_on() ? plat_mono_ns() : 0;
  if (entry_ns && s_np_last_admit_end && s_np_last_admit_end <= entry_ns) {
    ++s_np_timing_frames;
    s_np_guest_ticks += entry_ns - s_np_last_admit_end;
  }
  freeze_heartbeat_set_paused(1);
  uint64_t progress = 0, last_log = start, gone_since = 0;
  int32_t lead_ref = 0;
  bool have_ref = false, first = true, limit_end = false;
  static bool desync_logged = false;
  for (;;) {
    const uint64_t now = rnet_os_monotonic_ms();
    const bool running = psx_netplay_is_running();
    // A shared load (a state on its way to every peer, applied at one tick)
    // has its own limit; the peers may be busy with it, not gone.
    const bool in_load = psx_netplay_in_load_barrier() != 0;
    char stall[96] = "";
    uint32_t tick = 0;
    int32_t lead = 0;
    uint32_t timeout = 0;
    psx_netplay_admit_wait_info(stall, sizeof stall, &tick, &lead);
    if (running) {
      if (!progress) progress = now;
      if (!have_ref || lead > lead_ref) {
        if (have_ref) progress = now;
        lead_ref = lead;
        have_ref = true;
      }
      psx_netplay_pump();
      timeout = in_load ? 0 : psx_netplay_running_liveness_timeout_ms();
    } else {
      psx_netplay_pump();
    }
    // A frame that kept this side away from the session for long (a load,
    // a stall of the machine) is not the peers' silence. Every other frame
    // leaves their stamps alone: a seat whose input is predicted while the
    // others talk must still be seen going silent.
    if (first && (!s_barrier_left_ms || now - s_barrier_left_ms >= psx_netplay_running_liveness_timeout_ms() / 2))
      psx_netplay_touch_peer_liveness();
    first = false;
    // Peers that booted differently (another BIOS backend, another RAM size)
    // hold at tick 1; after 3 s the match ends on both.
    const uint32_t mismatch = psx_netplay_rb_boot_dig0_mismatch_since_ms();
    if (mismatch && netplay_boot_mismatch_final(mismatch, uint32_t(now), kBootMismatchMs)) {
      std::fprintf(stderr, "kelvane: netplay boot digest mismatch held %u ms — returning to lobby\n",
                   unsigned(kBootMismatchMs));
      netplay_soft_exit("netplay_boot_mismatch");
      break;
    }
    if (psx_netplay_consume_load_apply_failed()) {
      netplay_soft_exit("netplay_load_failed");
      break;
    }
    if (psx_netplay_state_desync(nullptr, nullptr, nullptr, nullptr)) {
      netplay_soft_exit("netplay_desync");
      break;
    }
    // Held at the frame limit: done once the last tick is final everywhere.
    // Before the departures below: a seat says goodbye there only after
    // this side's last tick reached it.
    uint32_t limit_waits = 0;
    if (running && psx_netplay_limit_settled(&limit_waits)) {
      limit_end = true;
      break;
    }
    // A peer that left after sending the inputs of this tick (one that
    // reached its frame limit a tick or two ahead) still lets it run: its
    // last datagrams may arrive after its goodbye on a link that reorders,
    // so they get a short grace before the match ends. Each seat counts on
    // its own: one silent seat of three ends the match while the others
    // still talk.
    if (const uint32_t gone = psx_netplay_disconnected_peers(timeout)) {
      // A seat silent past the grace as well ends it whatever this tick
      // does: a rollback match may still admit ticks on its predictions.
      const uint32_t silent =
          timeout ? psx_netplay_disconnected_peers(timeout + kPartingGraceMs) & ~psx_netplay_disconnected_peers(0) : 0;
      if (!silent && psx_netplay_poll_admit()) break;
      if (!gone_since) gone_since = now ? now : 1;
      if (silent || now - gone_since >= kPartingGraceMs) {
        char who[160];
        psx_netplay_departure_text(gone, who, sizeof who);
        std::fprintf(stderr, "kelvane: netplay %s — the match ends (sim=%u, waited %llu ms in this frame)\n", who,
                     psx_netplay_sim_tick(), (unsigned long long)(now - start));
        // A peer gone while the host's load is on its way could not load it
        // (one that refuses the state leaves at once).
        const int sync = np_sync_state();
        netplay_soft_exit(psx_netplay_rb_boot_dig0_mismatch_since_ms() ? "netplay_boot_mismatch"
                          : sync >= NP_SYNC_LOAD_PROBE                 ? "netplay_load_failed"
                                                                       : "netplay_peer_disconnect");
        break;
      }
      psx_netplay_wait_recv(1);
      continue;
    }
    if (in_load && now - start > netplay_load_limit_ms()) {
      log_stall("state barrier", tick, stall, lead);
      netplay_soft_exit("netplay_load_stall");
      break;
    }
    if (running && !in_load && now - progress >= netplay_admit_stall_ms()) {
      log_stall("admit stall", tick, stall, lead);
      // The end names the check that held the match: the content check
      // is no desynchronisation.
      netplay_soft_exit(!std::strcmp(stall, "content_mismatch")    ? "netplay_content_mismatch"
                        : !std::strcmp(stall, "content_agreement") ? "netplay_content_agreement"
                                                                    : "netplay_admit_stall");
      break;
    }
    if (!running && !in_load && now - start > 89999) {
      log_stall("link stall", tick, stall, lead);
      netplay_soft_exit("netplay_link_stall");
      break;
    }
    if (now - last_log > 1999) {
      std::fprintf(stderr, "kelvane: netplay admit waiting sim=%u stall=%s lead=%d (%llums%s)\n", tick,
                   stall[0] ? stall : "?", lead, (unsigned long long)(now - (running ? progress : start)),
                   running ? "" : ", linking");
      if (!std::strcmp(stall, "frame_limit")) {
        if (limit_waits)
          std::fprintf(stderr, "kelvane: netplay at the frame limit: waiting for the last tick's digest of seats 0x%x\n",
                       unsigned(limit_waits));
        else
          std::fprintf(stderr, "kelvane: netplay at the frame limit: this seat's last tick is not final yet\n");
      }
      if (!running) {
        char link[320];
        psx_netplay_link_diag(link, sizeof link);
        std::fprintf(stderr, "kelvane: netplay link not up: %s\n", link);
      }
      last_log = now;
    }
    // The online room stays alive through the match (its pings, chat and
    // room updates), whatever carries the match itself.
    psx_lobby_pump();
    uint32_t dtick = 0, local = 0, remote = 0;
    if (psx_netplay_input_desync(&dtick, &local, &remote)) {
      if (!desync_logged) {
        std::printf("kelvane: netplay INPUT desync tick=%u local=%08x remote=%08x — stalled\n", dtick, local, remote);
        std::fflush(stdout);
        desync_logged = true;
      }
      SDL_Delay(16);
      continue;
    }
    // The start-bisect switches may keep a tip hold from refreshing the
    // capture; a pass that samples nothing can log its Start state.
    const bool sample = psx_netplay_needs_local_sample() &&
                        !(psx_start_bisect_no_tiphold_capture() && psx_netplay_rb_tip_holding());
    if (sample) {
      PsxNetPad pad = local_pad(pad_word);
      psx_netplay_stage_local(&pad);
    } else if (psx_start_bisect_spin_log()) {
      uint16_t live = 0xFFFF;
      psx_netplay_live_pad_buttons(&live);
      psx_start_bisect_log("spin", int(psx_netplay_sim_tick()),
                           s_headless ? -1 : netplay_sdl_start_held(psx_netplay_input_player()), !(live & 0x0008), -1,
                           -1, 0, psx_netplay_rb_tip_holding(), psx_netplay_is_resimulating());
    }
    if (psx_netplay_poll_admit()) {
      desync_logged = false;
      // Start held as the match begins reaches every peer's game as a press.
      if (!s_headless && psx_netplay_sim_tick() == 0 && netplay_sdl_start_held(psx_netplay_input_player()))
        std::fprintf(stderr, "kelvane: netplay: Start is held on the local pad as the match starts\n");
      if (entry_ns) {
        const uint64_t end = plat_mono_ns();
        s_np_admit_ticks += end - entry_ns;
        s_np_last_admit_end = end;
        timing_report();
      }
      break;
    }
    if (!s_headless) {
      // Polling pumps SDL, which updates the game controllers; the bisect
      // switch leaves them alone and takes only what is queued already.
      const bool no_update = psx_start_bisect_no_gc_update_in_admit();
      host_test_virtual_pad_step(psx_netplay_sim_tick());
      SDL_Event e;
      while (no_update ? SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1
                       : SDL_PollEvent(&e) == 1) {
        // Escape opens the in-game menu here too, where there is one: a
        // match that waits a moment on its peer must not take the key as
        // leaving.
        if (host_frame_menu_takes_event(&e)) continue;
        if (e.type == SDL_QUIT) netplay_soft_exit("sdl_window_close");
        else if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE) netplay_soft_exit("netplay_barrier_escape");
        // A pad plugged in (or pulled) while the match waits drives the
        // local seat from its next sample.
        else if (e.type == SDL_CONTROLLERDEVICEADDED) host_input_on_gamepad_added();
        else if (e.type == SDL_CONTROLLERDEVICEREMOVED) host_input_on_gamepad_removed(e.cdevice.which);
        if (psx_return_to_lobby_requested()) break;
      }
    }
    if (psx_return_to_lobby_requested()) break;
    // A rollback load applied while waiting resumes the guest at its PC
    // (no return then).
    psx_netplay_rb_flush_resume();
    // A window that waits on its peers keeps showing the last picture; at
    // once while a movie plays in lockstep or a keyframe is on its way, so
    // a movie frame does not flicker to black between admitted ticks.
    const bool movie_hold = psx_netplay_rb_fmv_media_active() || psx_netplay_rb_media_kf_busy();
    if (!s_headless && (movie_hold || now - start >= hold_interval_ms())) netplay_hold_last_present_tick();
    // A long wait of the emulation thread keeps the debug server answering
    // (the guest stands at a safe point here, or has not started yet).
    debug_server_poll_safe_point();
    psx_netplay_wait_recv(1);
  }
  s_barrier_left_ms = rnet_os_monotonic_ms();
  // The tick runs: interpolation blends real frames again.
  resume_interpolation();
  if (psx_netplay_active()) shed_own_view_step();
  freeze_heartbeat_set_paused(0);
  return limit_end;
}

void netplay_hold_last_present_tick() {
  if (s_headless) return;
  // Blending the held picture with the one before would show a frame the
  // match has not run.
  if (g_gl_active && !s_interp_held) {
    gl_renderer_set_interpolation_suspended(1);
    s_interp_held = true;
  }
  const uint64_t now = rnet_os_monotonic_ms();
  if (s_hold_last_ms && now - s_hold_last_ms < hold_interval_ms()) return;
  if (!host_frame_present_held()) return;
  netplay_note_present();
  s_hold_last_ms = now ? now : 1;
}

void netplay_note_present() {
  if (!psx_netplay_active() || !timing_on()) return;
  const uint64_t now = rnet_os_monotonic_ms();
  if (s_present_last_ms && s_present_last_ms <= now && s_present_gaps_n < 128)
    s_present_gaps_ms[s_present_gaps_n++] = uint32_t(now - s_present_last_ms);
  s_present_last_ms = now ? now : 1;
}

void host_netplay_timing_take(HostNetplayTiming* out) {
  HostNetplayTiming t;
  t.frames = s_np_timing_frames;
  if (t.frames) {
    t.guest_ms = double(s_np_guest_ticks) / 1e6 / double(t.frames);
    t.admit_ms = double(s_np_admit_ticks) / 1e6 / double(t.frames);
  }
  const uint32_t n = s_present_gaps_n;
  t.gaps = n;
  if (n) {
    uint32_t sorted[128];
    std::copy(s_present_gaps_ms, s_present_gaps_ms + n, sorted);
    std::sort(sorted, sorted + n);
    t.gap_p95_ms = sorted[(n * 95 - 95) / 100];
    t.gap_max_ms = sorted[n - 1];
  }
  s_np_timing_frames = s_np_guest_ticks = s_np_admit_ticks = 0;
  s_present_gaps_n = 0;
  if (out) *out = t;
}

void host_netplay_timing_note_gap(uint32_t ms) {
  if (s_present_gaps_n < 128) s_present_gaps_ms[s_present_gaps_n++] = ms;
}

int netplay_sdl_start_held(int slot) {
  if (slot < 0 || slot > 3) return 0;
  const HostInputBackend* in = host_input();
  if (!in) return 0;
  const PlayerInput& p = g_players[slot];
  if (p.kind == PLAYER_KIND_GAMEPAD) return p.gamepad && in->gamepad_button(p.gamepad, HOST_PAD_START) ? 1 : 0;
  if (p.kind == PLAYER_KIND_KEYBOARD) {
    const uint8_t* keys = in->keyboard_state ? in->keyboard_state() : nullptr;
    return keys && !(psx_keybinds_pad_word(keys, slot + 1) & 0x0008) ? 1 : 0;
  }
  return 0;
}

void host_netplay_apply_launch(const VantroCNetplayLaunch& l, PsxNetplayConfig* cfg) {
  if (!cfg || !l.enabled) return;
  cfg->enabled = 1;
  cfg->local_slot = l.local_slot;
  cfg->spectator = l.spectator ? 1 : 0;
  cfg->relay_slot = l.relay_slot;
  cfg->session_id = l.session_id;
  cfg->host_relay = l.host_relay ? 1 : 0;
  // The record carries no ICE flag: a host-relay start the lobby launched
  // over ICE takes the waiting room's connected agents (handed over when
  // the launcher cleared its launch); every other start relays over UDP.
  cfg->relay_via_ice = ae_np_launch_is_ice_hub(&l) ? 1 : 0;
  cfg->input_player = l.input_player;
  cfg->input_delay = l.input_delay;
  cfg->prediction = l.input_prediction;
  cfg->force_input_relay = l.force_input_relay ? 1 : 0;
  cfg->force_turn = l.force_turn ? 1 : 0;
  cfg->player_count = l.players;
  cfg->rollback = l.rollback ? 1 : 0;
  cfg->guest_memcard = l.guest_memcard ? 1 : 0;
  cfg->host_spectates = l.host_spectates ? 1 : 0;
  cfg->port_map_valid = l.slot_map_valid ? 1 : 0;
  for (int i = 0; i < 9; ++i) cfg->port_of_slot[i] = l.slot_map_valid ? l.slot_seat[i] : -1;
  cfg->slot_count = l.slot_count;
  cfg->occupied_mask = l.slot_mask;
  // The texts as far as they are terminated within their fields.
  std::snprintf(cfg->bind, sizeof cfg->bind, "%.*s", int(strnlen(l.bind, sizeof l.bind)), l.bind);
  std::snprintf(cfg->peer, sizeof cfg->peer, "%.*s", int(strnlen(l.peer, sizeof l.peer)), l.peer);
}

// A match draws with the software rasteriser as the authority over VRAM:
// every peer's VRAM must be the same, whatever each one's renderer shows.
void psx_frontend_netplay_force_sw_gpu() {
  if (g_gl_active) gl_renderer_set_cpu_auth_dual(1);
}
