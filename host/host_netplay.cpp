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

#include "diag/crash_trace.h"
#include "diag/freeze_heartbeat.h"
#include "host/host_frame.h"
#include "host/services/host_render_services.h"
#include "net/session/netplay_bridge.h"
#include "net/session/netplay_config.h"
#include "net/session/netplay_tables.h"
#include "net/transport/rnet_os.h"
#include "render/gl/gl_renderer.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/input/pad_capture.h"
#include "runtime/input/pad_sampling.h"
#include "runtime/input/sio.h"

namespace {

const char* s_exit_reason;
const char* s_exit_text;
int s_exit_status = -1;
bool s_headless = true;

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

PsxNetPad local_pad(int pad_word) {
  PsxNetPad pad = {0xFFFF, 0x80, 0x80, 0x80, 0x80, 1, 1};
  uint16_t word = 0xFFFF;
  if (pad_word >= 0) {
    pad.buttons = uint16_t(pad_word);
    pad.type = 0;
  } else if (s_headless) {
    if (env_pad_hold_word(psx_netplay_input_player(), &word)) {
      pad.buttons = word;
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
        break;
      }
    }
  }
  psx_netplay_normalize_pad(&pad);
  pad.valid = 1;
  return pad;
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
}

int host_netplay_start(const PsxNetplayConfig& cfg, CPUState* cpu, bool headless) {
  s_headless = headless;
  if (!cfg.enabled) return 0;
  psx_netplay_bind_cpu(cpu);
  const int rc = psx_netplay_start(&cfg);
  if (rc == 0) return 0;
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

void netplay_soft_exit(const char* reason) {
  if (!reason) reason = "netplay_unknown";
  s_exit_reason = reason;
  s_exit_text = netplay_exit_reason_text(reason);
  if (s_exit_status != 1) s_exit_status = player_left(reason) ? 0 : 1;
  psx_crash_trace_set_exit_origin(reason);
  psx_netplay_shutdown();
  if (s_exit_text) std::fprintf(stderr, "kelvane: %s\n", s_exit_text);
  host_frame_request_quit(reason);
  psx_request_return_to_lobby();
}

int host_netplay_exit_status() { return s_exit_status; }
const char* host_netplay_exit_text() { return s_exit_text; }

void host_netplay_reset_for_boot() {
  s_exit_reason = s_exit_text = nullptr;
  s_exit_status = -1;
}

void netplay_barrier_admit(int pad_word) {
  if (!s_headless) {
    SDL_PumpEvents();
    SDL_FlushEvent(SDL_QUIT);
  }
  const uint64_t start = rnet_os_monotonic_ms();
  freeze_heartbeat_set_paused(1);
  uint64_t progress = 0, last_log = start;
  int32_t lead_ref = 0;
  bool have_ref = false, first = true;
  static bool desync_logged = false;
  for (;;) {
    const uint64_t now = rnet_os_monotonic_ms();
    const bool running = psx_netplay_is_running();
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
      if (first) psx_netplay_touch_peer_liveness();
      timeout = psx_netplay_running_liveness_timeout_ms();
    } else {
      psx_netplay_pump();
      if (first) psx_netplay_touch_peer_liveness();
    }
    first = false;
    // A peer that left after sending the inputs of this tick (one that
    // reached its frame limit a tick or two ahead) still lets it run.
    if (psx_netplay_peer_disconnected(timeout)) {
      if (psx_netplay_poll_admit()) break;
      netplay_soft_exit("netplay_peer_disconnect");
      break;
    }
    if (running && now - progress >= netplay_admit_stall_ms()) {
      log_stall("admit stall", tick, stall, lead);
      netplay_soft_exit("netplay_admit_stall");
      break;
    }
    if (!running && now - start > 89999) {
      log_stall("link stall", tick, stall, lead);
      netplay_soft_exit("netplay_link_stall");
      break;
    }
    if (now - last_log > 1999) {
      std::fprintf(stderr, "kelvane: netplay admit waiting sim=%u stall=%s lead=%d (%llums%s)\n", tick,
                   stall[0] ? stall : "?", lead, (unsigned long long)(now - (running ? progress : start)),
                   running ? "" : ", linking");
      last_log = now;
    }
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
    if (psx_netplay_needs_local_sample()) {
      PsxNetPad pad = local_pad(pad_word);
      psx_netplay_stage_local(&pad);
    }
    if (psx_netplay_poll_admit()) {
      desync_logged = false;
      break;
    }
    if (!s_headless) {
      SDL_Event e;
      while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT) netplay_soft_exit("sdl_window_close");
        else if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE) netplay_soft_exit("netplay_barrier_escape");
        if (psx_return_to_lobby_requested()) break;
      }
    }
    if (psx_return_to_lobby_requested()) break;
    psx_netplay_wait_recv(1);
  }
  freeze_heartbeat_set_paused(0);
}

// A match draws with the software rasteriser as the authority over VRAM:
// every peer's VRAM must be the same, whatever each one's renderer shows.
void psx_frontend_netplay_force_sw_gpu() {
  if (g_gl_active) gl_renderer_set_cpu_auth_dual(1);
}
