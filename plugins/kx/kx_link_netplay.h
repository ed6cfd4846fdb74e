// The serial-link battle played by 2 to 4 netplay seats on one shared
// simulation. Every peer runs the same guest program: the serial handshake
// and the per-frame pad exchange are answered locally from all seats'
// netplay pads, the game's two-view loop is widened to one view per seat,
// and each peer presents a full-screen view of its own seat, drawn as a
// local-view render pass (its seat's quadrant when that pass is refused).
//
// Everything runs from netplay function filters on the game's functions;
// the per-frame state lives in guest memory so save states, rollback and
// resimulation carry it with the guest.
#pragma once
#include <cstdint>

struct CPUState;
struct PsxNetPad;

// The four netplay queries the link battle asks; tests swap in doubles.
struct KXLinkNetOps {
  int (*seat_count)();
  int (*local_seat)();
  int (*sim_pad)(int seat, PsxNetPad* out);
  uint32_t (*present_local_view)(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
};
// Null restores the session's own queries.
void kx_link_set_net_ops_for_tests(const KXLinkNetOps* ops);

// Registration: the four guest blocks, then the filter at its 28 addresses
// (runs from a start-up constructor; tests call it again after a reset).
void kx_link_netplay_register();
int kx_link_serial_filter(CPUState* cpu, uint32_t pc);
bool kx_link_ready();

struct KXLinkBlocks {
  uint32_t brake_ramps, extra_view_cameras, extra_ot, frame_state;
  int filters;  // filters registered (28 when all succeeded)
};
const KXLinkBlocks* kx_link_blocks();

// Host counters of the own-view pass.
struct KXLinkCounters {
  uint32_t local_ok, local_failed, refused_lines, quadrants;
};
const KXLinkCounters* kx_link_counters();
// Forgets host-only state (mirror, cached delays and switches, counters):
// tests. The environment's switches are read once after it or after a
// registration.
void kx_link_reset_host_state_for_tests();

// The steering table: a stick position to the game's steering byte.
extern const uint8_t kx_link_analog_steering[256];

// "W0,W1,W2,W3" in hexadecimal, nothing after the fourth: 4 with all four
// words, else the number parsed before the list stopped being valid.
int kx_link_parse_probe_commands(const char* text, uint32_t words[4]);

// View operations (exposed for tests).
void kx_link_prepare_viewport(int seats, uint32_t view);
void kx_link_restore_viewport();
void kx_link_extract_view_env(uint32_t view);
uint32_t kx_link_build_hud_overlay(uint32_t link, int dim, uint32_t top, int copies);
void kx_link_place_retail_hud(uint32_t list);
void kx_link_patch_first_clip(uint32_t list, uint32_t view);
void kx_link_local_view(CPUState* cpu);
// The own view's drawing for the local seat run straight on the machine,
// with no pass around it and no interpolation (benchmarks: what the pass
// adds to the same drawing). It changes guest memory as the drawing does;
// 1 when it drew.
int kx_link_draw_own_view_unpassed(CPUState* cpu);

enum : uint32_t {
  KX_LINK_STATE = 0x800f4ef4,
  KX_LINK_OVERLAY = 0x801149a8,
  KX_LINK_SETUP_STEP = 0x800ff838,
  KX_LINK_PRESENT = 0x800ac074,
  KX_LINK_PLAYERS = 0x800ac754,
  KX_LINK_PADS_A = 0x800acd98,
  KX_LINK_PADS_B = 0x800acda8,
  KX_LINK_PAD_SELECT = 0x800ad6c0,
  KX_LINK_SEQ = 0x801190bc,
  KX_LINK_SEQ_ACK = 0x801190bd,
  KX_LINK_EDGES = 0x8011901d,
  KX_LINK_PREV_START = 0x801190be,
  KX_LINK_PREV_UPDOWN = 0x801190bf,
  KX_LINK_TRAMPOLINE = 0x801190c0,
  KX_LINK_VIEW_COUNT_PC = 0x80115d90,
  KX_LINK_VIEW_BRANCH_PC = 0x80115f5c,
  KX_LINK_BUFFER0 = 0x800adca0,
  KX_LINK_BUFFER1 = 0x800d0418,
  KX_LINK_BUFFER_BYTES = 0x22778,
};
