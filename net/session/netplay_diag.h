// Opt-in diagnostics of a netplay match, every one switched on by an
// environment variable read once and kept for the process: the connection
// log "netplay/net_diag.jsonl" in the state folder (PSX_NET_DIAG), the Start bisect and
// Start consumer lines, the pad edges and pad trace, and the per-tick CD-ROM
// lines of the CD bisect. They write to standard error (the log to its
// file) and change nothing the match decides, except the four start-bisect
// switches that turn one feature off to corner a fault. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

// The bridge's and the rollback host's flags that the lines report.
#include "net/session/netplay_bridge.h"
#include "net/session/rollback.h"

// ---- switches -------------------------------------------------------------------
bool np_delay_sync_diag_enabled();
int psx_start_bisect_enabled();
int psx_start_bisect_no_gc_update_in_admit();
int psx_start_bisect_no_tiphold_capture();
int psx_start_bisect_no_catchup();
int psx_start_bisect_no_replay_produce();
int psx_start_bisect_spin_log();
int psx_start_consumer_enabled();
bool np_pad_diag_enabled();  // the pad log or the pad trace
bool np_pad_trace_enabled();
// Milliseconds between connection-log records (PSX_NET_DIAG_HZ: 1000 /
// min(value, 30); 0 gives 1000; unset or empty 500).
uint32_t np_diag_interval_ms();
// Forgets every latched switch and the diagnostics' state, so that the next
// use reads the environment again (tests).
void np_diag_reset();

// ---- connection log ---------------------------------------------------------------
// Writes the log's next record when one is due (the bridge's pump and admit
// poll call it).
void psx_netplay_diag_tick();
// Closes the log; the next record opens it again from empty (a new match).
void np_diag_close_file();
// The NAT kind of an ICE candidate-pair type ("lan" off ICE).
const char* np_diag_ice_nat(const char* path);
// `in` as JSON string content: characters below 32 dropped, quote and
// backslash escaped, cut to fit `size` (whole escapes only).
void np_diag_json_text(char* out, size_t size, const char* in);

// ---- Start bisect and Start consumer ------------------------------------------------
// Samples: 1 pressed, 0 released, negative not taken ("na").
void psx_start_bisect_log(const char* source, int sim, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                          int resim);
int psx_start_consumer_offline_frame();
void psx_start_consumer_note(int seat, int sim, uint16_t buttons);

// ---- pad log and trace ------------------------------------------------------------------
void np_pad_log_edge(const char* source, int seat, uint32_t sim, uint16_t old_buttons, uint16_t new_buttons);
void np_pad_trace_start_down(const char* source, uint32_t sim);
void psx_netplay_pad_trace_dev(int card, int fallback, int sdl_start, uint16_t buttons);

// ---- CD bisect ---------------------------------------------------------------------------
void np_cd_bisect_init();
// The window and arm span as configured (defaults 150..250 and 48).
void np_cd_bisect_window(uint32_t* first, uint32_t* last, uint32_t* arm_span);
void psx_netplay_cd_bisect_arm(uint32_t sim, uint32_t span);
int psx_netplay_cd_bisect_active();
// Whether the frame finish should write tick `sim`'s line (enabled, in the
// window or before the armed end, not written yet).
bool np_cd_bisect_due(uint32_t sim);
struct CPUState;
void np_cd_bisect_tick(uint32_t sim, const CPUState* cpu);
