// Netplay diagnostics (see netplay_diag.h). The values the lines print come
// from the bridge's queries and the session's statistics; nothing here
// feeds back into a decision of the match.
#include "net/session/netplay_diag.h"

#include <cinttypes>
#include <filesystem>
#include <string>
#include <system_error>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/session/netplay_bridge.h"
#include "state/netplay_digest.h"
#include "net/session/netplay_sync.h"
#include "net/transport/rnet_os.h"
#include "net/transport/rnet_session.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_env.h"
#include "runtime/core/psx_vblank.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/mdec.h"
#include "runtime/gpu/gpu_display_colour.h"

namespace {

// Prints opt-in traces of a match to standard error and keeps a JSON-lines connection log, each
// behind a switch read from the environment on first use. The log tick combines the bridge's facts
// with the session's statistics, opens a file for the current session generation, and writes one
// summary record before the periodic ones. The pad functions share the tick of the last Start
// release, so that a later press can be judged by its distance from it. The CD bisect prints ticks
// that fall in a configured window or an armed span. Switches and progress live in two static
// records without locking, and np_diag_reset restores both.
constexpr int kSeats = 5;
constexpr uint16_t kStart = 0x0008;  // buttons are active low

// -1 until read.
struct Switches {
  // diag_ms ends up holding an interval in milliseconds; the others are on/off flags.
  int net_diag = -1, diag_ms = -1, delay_sync = -1;
  int bisect = -1, no_gc = -1, no_tiphold = -1, no_catchup = -1, no_replay = -1, spin = -1;
  int consumer = -1, pad_log = -1, pad_trace = -1, cd = -1;
} s_sw;

// Members without an initialiser start at zero as well: the static object is zeroed before use,
// and the DiagState{} assigned by np_diag_reset zeroes them again.
struct DiagState {
  // CD bisect.
  uint32_t cd_first = 150, cd_last = 250, cd_arm_span = 48, cd_armed_end = 0;
  int cd_armed = 0;
  // UINT32_MAX means that no tick has been logged, so tick 0 still counts as new.
  uint32_t cd_last_logged = UINT32_MAX;
  // Start consumer, per seat.
  uint32_t consumer_tick[kSeats];
  int consumer_start[kSeats];
  int consumer_seen[kSeats];
  // The first two number the printed lines (n=); offline_frames supplies a tick number when no
  // match counts one.
  uint32_t bisect_lines, consumer_lines, offline_frames;
  // Pad trace.
  uint32_t dev_buttons = 0xFFFF;
  int dev_seen = 0;
  // release_tick has a meaning only while this is set.
  int release_pending = 0;
  uint32_t release_tick = 0, last_staged_start = 0;
  // Connection log.
  FILE* file = nullptr;
  // The session generation the open file belongs to; a different one makes open_log start the file
  // afresh.
  uint32_t file_generation = 0;
  uint64_t last_write_ms = 0;
  // summary_written belongs to the current file and is cleared with it, while folders_made holds
  // across files until np_diag_reset.
  int summary_written = 0, folders_made = 0;
} s_d;

// Latches a switch that only the exact text "1" turns on: "0", "yes" and "10" all give 0. The
// announcement comes from the call that reads the variable, so it appears at most once between
// resets.
int read_exact_one(int* cache, const char* name, const char* announce) {
  if (*cache < 0) {
    const char* v = std::getenv(name);
    *cache = v && v[0] == '1' && v[1] == 0;
    if (*cache && announce) std::fputs(announce, stderr);
  }
  return *cache;
}

// Unlike read_exact_one, leaves the judging of the text to psx_env_off_by_default and announces
// nothing.
int read_nonzero(int* cache, const char* name) {
  if (*cache < 0) *cache = psx_env_off_by_default(name);
  return *cache;
}

bool bisect_on() {
  return read_exact_one(&s_sw.bisect, "PSX_START_BISECT",
                        "kelvane: start-bisect ON (PSX_START_BISECT=1 — every SDL/cap/stage/sio Start sample; hold "
                        "Start 1s offline + online; compare streams)\n");
}
bool pad_log_on() {
  return read_exact_one(&s_sw.pad_log, "PSX_RB_PAD_LOG",
                        "kelvane: rb pad-log ON (PSX_RB_PAD_LOG=1 — local edges + SIO apply; Start = bit3 → "
                        "buttons=fff7)\n");
}
bool pad_trace_on() {
  return read_exact_one(&s_sw.pad_trace, "PSX_RB_PAD_TRACE",
                        "kelvane: rb pad-trace ON (PSX_RB_PAD_TRACE=1 — dev/stage/tip/sio + VERDICT tags for Start "
                        "doubles)\n");
}

const char* sample(int v) { return v < 0 ? "na" : v ? "1" : "0"; }

// The rollback context of the pad trace's lines.
void trace_context(char* out, size_t size) {
  std::snprintf(out, size, "tip_hold=%d resim=%d episode=%d D=%d", psx_netplay_rb_tip_holding(),
                psx_netplay_is_resimulating(), 0, psx_netplay_input_delay());
}

// A newer release overwrites the tick, so the next press is measured from the latest one.
// np_pad_trace_start_down uses the mark up.
void note_release(uint32_t sim) {
  s_d.release_pending = 1;
  s_d.release_tick = sim;
}

// ---- connection log helpers --------------------------------------------------------

const char* ice_state_name(uint32_t state) {
  static const char* const kNames[] = {"idle", "gathering", "connecting", "connected", "completed", "failed"};
  // A state number beyond the six names prints "?" instead of reading past the table.
  return state < 6 ? kNames[state] : "?";
}

// ice_path of the log: "lan" off ICE, "failed", the selected pair type, or
// "unknown" once connected and "pending" before.
const char* ice_path(const RnetSessionStats& st, bool ice) {
  if (!ice) return "lan";
  if (st.ice_state == 5) return "failed";
  // The session's own text counts only when it names a pair type. With the text "pending", state 3
  // falls through to "unknown" and state 2 to "pending".
  if (st.path[0] && std::strcmp(st.path, "pending") && std::strcmp(st.path, "unknown")) return st.path;
  return st.ice_state == 3 || st.ice_state == 4 ? "unknown" : "pending";
}

// Makes sure the open file belongs to this generation. Otherwise the old file is closed and the
// same path is opened with "w", which empties it, so the log holds one generation at a time.
// Clearing summary_written makes the new file begin with a summary.
bool open_log(uint32_t generation) {
  if (s_d.file && s_d.file_generation == generation) return true;
  np_diag_close_file();
  // Under the state folder, whatever the working directory is.
  const std::string dir = np_sync_netplay_dir();
  // The error_code overload reports a failure through ec instead of throwing. A missing folder
  // then shows up as a failed fopen below.
  if (!s_d.folders_made) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    s_d.folders_made = 1;
  }
  const std::string log = dir + "/net_diag.jsonl";
  const char* path = log.c_str();
  s_d.file = std::fopen(path, "w");
  if (!s_d.file) return false;  // tried again on the next tick
  std::setvbuf(s_d.file, nullptr, _IOLBF, 0);
  s_d.file_generation = generation;
  s_d.summary_written = 0;
  std::fprintf(stderr, "psx_netplay: diag writing %s (PSX_NET_DIAG_HZ interval %ums)\n", path, np_diag_interval_ms());
  return true;
}

}  // namespace

// ---- switches -------------------------------------------------------------------------

bool np_delay_sync_diag_enabled() {
  // A non-empty PSX_NET_DELAY_SYNC_DIAG decides alone, even when it says off.
  // PSX_NET_STARVATION_DIAG is consulted only when the first is unset or empty.
  if (s_sw.delay_sync < 0) {
    const char* v = std::getenv("PSX_NET_DELAY_SYNC_DIAG");
    s_sw.delay_sync = v && v[0] ? psx_env_off_by_default("PSX_NET_DELAY_SYNC_DIAG")
                                : psx_env_off_by_default("PSX_NET_STARVATION_DIAG");
  }
  return s_sw.delay_sync;
}
int psx_start_bisect_enabled() { return bisect_on(); }
int psx_start_bisect_no_gc_update_in_admit() {
  return read_exact_one(&s_sw.no_gc, "PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT",
                        "kelvane: start-bisect NO GameControllerUpdate in admit spin\n");
}
int psx_start_bisect_no_tiphold_capture() {
  return read_exact_one(&s_sw.no_tiphold, "PSX_START_BISECT_NO_TIPHOLD_CAPTURE",
                        "kelvane: start-bisect NO TipHold capture refresh\n");
}
int psx_start_bisect_no_catchup() {
  return read_exact_one(&s_sw.no_catchup, "PSX_START_BISECT_NO_CATCHUP", "kelvane: start-bisect NO catch-up budget\n");
}
int psx_start_bisect_no_replay_produce() {
  return read_exact_one(&s_sw.no_replay, "PSX_START_BISECT_NO_REPLAY_PRODUCE",
                        "kelvane: start-bisect NO Replay tip produce\n");
}
// The null announcement keeps this switch silent when it turns on.
int psx_start_bisect_spin_log() { return read_exact_one(&s_sw.spin, "PSX_START_BISECT_SPIN", nullptr); }
int psx_start_consumer_enabled() {
  return read_exact_one(&s_sw.consumer, "PSX_START_CONSUMER",
                        "kelvane: start-consumer ON (PSX_START_CONSUMER=1 — per-sim Start bit at SIO apply; hold "
                        "Start offline + online; compare game-visible timelines)\n");
}
bool np_pad_trace_enabled() { return pad_trace_on(); }
bool np_pad_diag_enabled() {
  // Both switches are read before they are joined; a direct || would skip reading the second, and
  // its announcement, whenever the first is on.
  const bool log = pad_log_on();
  const bool trace = pad_trace_on();
  return log || trace;
}

// Turns records per second into a gap and latches it: 10 gives 100 ms, and 60 is capped at 30 and
// gives 33 ms. Negative or malformed text falls back to 500, like an unset variable.
uint32_t np_diag_interval_ms() {
  if (s_sw.diag_ms < 0) {
    const char* v = std::getenv("PSX_NET_DIAG_HZ");
    int64_t n = 0;
    if (!v || !v[0] || !psx_parse_int_strict(v, &n) || n < 0) s_sw.diag_ms = 500;
    else s_sw.diag_ms = n == 0 ? 1000 : int(1000 / (n < 30 ? n : 30));
  }
  return uint32_t(s_sw.diag_ms);
}

void np_diag_reset() {
  // Must come before the assignments below: overwriting s_d would lose the only pointer to the
  // open file.
  np_diag_close_file();
  s_sw = Switches{};
  s_d = DiagState{};
}

// ---- connection log ---------------------------------------------------------------

void np_diag_close_file() {
  if (s_d.file) std::fclose(s_d.file);
  // The null pointer alone makes open_log open the file again, so file_generation can keep its old
  // value.
  s_d.file = nullptr;
  s_d.summary_written = 0;
  s_d.last_write_ms = 0;
}

// Accepts what ice_path returns, so "lan", "failed" and "pending" map to themselves. A relayed
// pair gives "turn", both reflexive types (srflx and prflx) give "stun", and a type not listed
// gives "unknown".
const char* np_diag_ice_nat(const char* path) {
  if (!path) return "pending";
  if (!std::strcmp(path, "lan")) return "lan";
  if (!path[0] || !std::strcmp(path, "pending")) return "pending";
  if (!std::strcmp(path, "failed")) return "failed";
  if (!std::strcmp(path, "relay")) return "turn";
  if (!std::strcmp(path, "srflx") || !std::strcmp(path, "prflx")) return "stun";
  if (!std::strcmp(path, "host")) return "host";
  return "unknown";
}

void np_diag_json_text(char* out, size_t size, const char* in) {
  if (!out || !size) return;
  size_t at = 0;
  for (const char* p = in ? in : ""; *p; ++p) {
    // Unsigned, so that bytes from 128 up, as in UTF-8 text, do not turn negative and get dropped
    // as control characters.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 32) continue;
    const bool esc = c == '"' || c == '\\';
    // Keeps one byte free for the terminator. With size 4, the input a"b becomes a\": the escape
    // pair fits at 1 + 2, but b no longer does at 3 + 1.
    if (at + (esc ? 2 : 1) >= size) break;
    if (esc) out[at++] = '\\';
    out[at++] = char(c);
  }
  out[at] = 0;
}

// Writes at most one record per call. The interval applies only once the current file has its
// summary; a new generation passes by the wait, because its file has to begin with one.
void psx_netplay_diag_tick() {
  if (!read_nonzero(&s_sw.net_diag, "PSX_NET_DIAG")) return;
  PsxNetplayDiagFacts f;
  RnetSession* session = psx_netplay_session();
  // Without facts or a session the call ends before open_log, so no file is created or emptied.
  if (!psx_netplay_diag_facts(&f) || !session) return;
  RnetSessionStats st;
  rnet_session_get_stats(session, &st);
  const bool ice = f.ice;
  // An ICE session's first record waits for the pair, unless its type is known.
  if (ice && !s_d.summary_written && st.ice_state != 3 && st.ice_state != 4 && st.ice_state != 5 &&
      (!st.path[0] || !std::strcmp(st.path, "pending") || !std::strcmp(st.path, "unknown")))
    return;
  const uint64_t now = rnet_os_monotonic_ms();
  const bool same_file = s_d.file && s_d.file_generation == f.generation;
  if (same_file && s_d.summary_written && now - s_d.last_write_ms < np_diag_interval_ms()) return;
  if (!open_log(f.generation)) return;

  const char* path = ice_path(st, ice);
  char local[128], remote[128];
  // Escaped first, so that a quote or backslash in an address cannot break the JSON line.
  np_diag_json_text(local, sizeof local, st.local_addr[0] ? st.local_addr : "");
  np_diag_json_text(remote, sizeof remote, st.remote_addr[0] ? st.remote_addr : "");
  char jpath[40];
  np_diag_json_text(jpath, sizeof jpath, path);
  // Off ICE the state number is not consulted and the log says "idle".
  const char* state = ice ? ice_state_name(st.ice_state) : "idle";
  if (!s_d.summary_written) {
    char match[96], lobby[272], lobby_id[80], bind[80], peer[80], stun[136], turn[136];
    np_diag_json_text(match, sizeof match, f.match[0] ? f.match : "unknown");
    np_diag_json_text(lobby, sizeof lobby, f.lobby_server);
    np_diag_json_text(lobby_id, sizeof lobby_id, f.lobby_id);
    np_diag_json_text(bind, sizeof bind, f.bind);
    np_diag_json_text(peer, sizeof peer, f.peer);
    np_diag_json_text(stun, sizeof stun, f.stun_host);
    np_diag_json_text(turn, sizeof turn, f.turn_host);
    std::fprintf(s_d.file,
                 "{\"type\":\"summary\",\"t_ms\":%u,\"match\":\"%s\",\"lobby_server\":\"%s\",\"lobby_id\":\"%s\","
                 "\"is_host\":%d,\"slot\":%d,\"session_id\":%u,\"input_delay\":%d,\"force_input_relay\":%d,"
                 "\"transport\":\"%s\",\"bind\":\"%s\",\"peer\":\"%s\",\"turn_configured\":%d,\"stun_host\":\"%s\","
                 "\"stun_port\":%u,\"turn_host\":\"%s\",\"turn_port\":%u,\"ice_state\":\"%s\",\"ice_path\":\"%s\","
                 "\"ice_nat\":\"%s\",\"ice_local\":\"%s\",\"ice_remote\":\"%s\"}\n",
                 uint32_t(now), match, lobby, lobby_id, f.is_host, f.slot, f.session_id, f.input_delay,
                 f.force_input_relay, ice ? "ice" : "lan", bind, peer, f.turn_configured, stun, f.stun_port, turn,
                 f.turn_port, state, jpath, np_diag_ice_nat(path), local, remote);
    s_d.summary_written = 1;
    // Starts the interval, so the first periodic record comes one interval after the summary, not
    // on the next call.
    s_d.last_write_ms = now;
    return;
  }
  const char* stall = rnet_admit_stall_name(st.last_stall_reason);
  char jstall[48];
  np_diag_json_text(jstall, sizeof jstall, stall && stall[0] ? stall : "unknown");
  // t_ms is the low 32 bits of the millisecond clock and wraps after about 49.7 days. turn is 1
  // only for an ICE session on a relayed pair, and peer_gone covers both a set gone mask and a
  // received bye.
  std::fprintf(s_d.file,
               "{\"t_ms\":%u,\"slot\":%d,\"transport\":\"%s\",\"ice_state\":\"%s\",\"ice_path\":\"%s\","
               "\"ice_nat\":\"%s\",\"turn\":%d,\"ice_local\":\"%s\",\"ice_remote\":\"%s\",\"running\":%d,"
               "\"sim_tick\":%u,\"frames_finished\":%u,\"delay\":%u,\"stall\":\"%s\",\"stall_ms\":%u,"
               "\"stall_max_ms\":%u,\"stall_streaks\":%u,\"consec_stalls\":%u,\"admit_ok\":%u,\"remote_lead\":%d,"
               "\"remote_wire\":%u,\"peer_rx_age_ms\":%llu,\"peer_gone\":%d,\"desync\":%d,\"desync_tick\":%u,"
               "\"state_busy\":%d,\"state_op\":%u,\"pkts_rx\":%u,\"input_sends\":%u}\n",
               uint32_t(now), f.slot, f.transport, state, jpath, np_diag_ice_nat(path),
               ice && !std::strcmp(path, "relay") ? 1 : 0, local, remote, st.running ? 1 : 0, st.sim_tick,
               uint32_t(f.frames_finished), unsigned(st.committed_delay), jstall, st.stall_ms, st.longest_stall_ms,
               st.stall_episodes, st.consecutive_stalls, st.admitted_ticks, int32_t(st.remote_lead),
               st.highest_remote_tick, (unsigned long long)st.ms_since_last_datagram,
               st.gone_mask || st.bye_received ? 1 : 0, st.desync ? 1 : 0, st.desync_tick, st.xfer_active ? 1 : 0,
               unsigned(st.xfer_kind), st.datagrams_accepted, st.inputs_sent);
  s_d.last_write_ms = now;
}

// ---- Start bisect and Start consumer ------------------------------------------------

void psx_start_bisect_log(const char* source, int sim, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                          int resim) {
  if (!bisect_on()) return;
  std::fprintf(stderr,
               "kelvane: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s latch=%d "
               "tip_hold=%d resim=%d\n",
               ++s_d.bisect_lines, psx_netplay_active() ? "online" : "offline", source ? source : "?",
               uint32_t(rnet_os_monotonic_ms()), uint32_t(sim), sample(sdl), sample(cap), sample(deb), sample(sio),
               latch, tip_hold, resim);
}

// Counts from 1 while the consumer is on; 0 means that it is off, and the counter then stands
// still.
int psx_start_consumer_offline_frame() { return psx_start_consumer_enabled() ? int(++s_d.offline_frames) : 0; }

// Prints a seat's sample unless both tick and Start state equal the previous one. Repeated polls
// in a tick thus give one line, while a change within the tick still shows. The edge is "-" for a
// seat's first sample and for an unchanged state. Seats outside 0..4 are ignored, as the arrays
// hold five.
void psx_start_consumer_note(int seat, int sim, uint16_t buttons) {
  if (!psx_start_consumer_enabled() || seat < 0 || seat >= kSeats) return;
  // A clear bit means pressed: fff7 gives 1, ffff gives 0.
  const int start = !(buttons & kStart);
  const uint32_t tick = uint32_t(sim);
  if (s_d.consumer_seen[seat] && s_d.consumer_tick[seat] == tick && s_d.consumer_start[seat] == start) return;
  const char* edge = "-";
  if (s_d.consumer_seen[seat] && s_d.consumer_start[seat] != start) edge = start ? "↓" : "↑";
  std::fprintf(stderr,
               "kelvane: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u "
               "resim=%d\n",
               ++s_d.consumer_lines, psx_netplay_active() ? "online" : "offline", tick, seat, start, edge, buttons,
               uint32_t(rnet_os_monotonic_ms()), psx_netplay_is_resimulating());
  s_d.consumer_seen[seat] = 1;
  s_d.consumer_tick[seat] = tick;
  s_d.consumer_start[seat] = start;
}

// ---- pad log and trace ------------------------------------------------------------------

void np_pad_log_edge(const char* source, int seat, uint32_t sim, uint16_t old_b, uint16_t new_b) {
  if (!np_pad_diag_enabled()) return;
  // A press is a bit going from 1 to 0, a release one going from 0 to 1: ffff to fff7 gives press
  // 0008 and release 0000.
  const uint16_t press = old_b & ~new_b, release = new_b & ~old_b;
  std::fprintf(stderr, "kelvane: rb pad-edge %s slot=%d sim=%u buttons=%04x→%04x press=%04x release=%04x%s%s\n",
               source ? source : "?", seat, sim, old_b, new_b, press, release, press & kStart ? " START↓" : "",
               release & kStart ? " START↑" : "");
  // The edge line above is printed for any seat and source. Only the local seat, and only the
  // three sources named below, go on to the release mark and the verdicts.
  if (!pad_trace_on() || seat != psx_netplay_local_slot() || !source) return;
  if (std::strcmp(source, "local") && std::strcmp(source, "stage") && std::strcmp(source, "dev")) return;
  if (press & kStart) np_pad_trace_start_down(source, sim);
  if (release & kStart) note_release(sim);
}

// Judges a Start press by the ticks since the last noted release: under 3 is a pulse, 3 to 60 a
// multipress, and more prints nothing. A release at 100 and a press at 102 give gap 2, a pulse; a
// press at 110 would be a multipress. The mark is cleared in each case, so a second press without
// a release between them gets no verdict.
void np_pad_trace_start_down(const char* source, uint32_t sim) {
  if (s_d.release_pending) {
    // Unsigned: a press on a tick slightly below the release wraps to a huge gap and gets no
    // verdict.
    const uint32_t gap = sim - s_d.release_tick;
    char ctx[96];
    trace_context(ctx, sizeof ctx);
    if (gap < 3)
      std::fprintf(stderr,
                   "kelvane: rb pad-trace VERDICT pulse src=%s sim=%u gap_after_up=%u (bounce/debounce hole ≤2) %s\n",
                   source, sim, gap, ctx);
    else if (gap <= 60)
      std::fprintf(stderr,
                   "kelvane: rb pad-trace VERDICT multipress src=%s sim=%u gap_after_up=%u (capture saw multiple "
                   "Start periods) %s\n",
                   source, sim, gap, ctx);
  }
  s_d.release_pending = 0;
  if (source && !std::strcmp(source, "stage")) s_d.last_staged_start = sim;
}

void psx_netplay_pad_trace_dev(int card, int fallback, int sdl_start, uint16_t buttons) {
  if (!pad_trace_on() || !psx_netplay_active()) return;
  // The first sample is compared with a pad at rest, so Start already held then counts as a press.
  // That sample is logged even when nothing is pressed, because the repeat test below needs
  // dev_seen.
  const uint16_t prev = s_d.dev_seen ? s_d.dev_buttons : 0xFFFF;
  if (s_d.dev_seen && prev == buttons) return;
  const uint32_t sim = psx_netplay_sim_tick();
  const bool was = !(prev & kStart), now = !(buttons & kStart);
  char ctx[96];
  trace_context(ctx, sizeof ctx);
  std::fprintf(stderr,
               "kelvane: rb pad-trace dev sim=%u ms=%u card=%d fallback=%d sdl_start=%d start_bit=%d "
               "buttons=%04x→%04x%s%s %s\n",
               sim, uint32_t(rnet_os_monotonic_ms()), card, fallback, sdl_start, now ? 1 : 0, prev, buttons,
               now && !was ? " START↓" : "", was && !now ? " START↑" : "", ctx);
  if (now && !was) np_pad_trace_start_down("dev", sim);
  if (was && !now) note_release(sim);
  s_d.dev_seen = 1;
  s_d.dev_buttons = buttons;
}

// ---- CD bisect ---------------------------------------------------------------------------

void np_cd_bisect_init() {
  // Each CD bisect entry point passes through here, directly or by way of np_cd_bisect_due, before
  // it looks at the window; later calls stop at this line.
  if (s_sw.cd >= 0) return;
  // "first-last" sets the window (and switches the bisect on even from
  // tick 0); any other non-zero value keeps 150..250.
  const char* v = std::getenv("PSX_RB_CD_BISECT");
  s_sw.cd = psx_env_off_by_default("PSX_RB_CD_BISECT");
  if (!v) return;
  const char* dash = std::strchr(v, '-');
  int64_t a = 0, b = 0;
  // Requires 1 to 15 characters before the dash: a leading minus is not a range, and head has to
  // hold the text plus its terminator.
  if (dash && dash != v && dash - v < 16) {
    char head[16];
    std::memcpy(head, v, size_t(dash - v));
    head[dash - v] = 0;
    // A leading plus is refused on either side. "300-420" sets the window 300..420; "420-300"
    // fails b >= a and leaves the default window.
    if (head[0] != '+' && dash[1] != '+' && psx_parse_int_strict(head, &a) && psx_parse_int_strict(dash + 1, &b) &&
        a >= 0 && b >= a && b <= int64_t(UINT32_MAX)) {
      s_d.cd_first = uint32_t(a);
      s_d.cd_last = uint32_t(b);
      s_sw.cd = 1;
    }
  }
  if (!s_sw.cd) return;
  // Read only when the bisect is on; otherwise the span keeps its initial 48.
  s_d.cd_arm_span = uint32_t(psx_env_int("PSX_RB_CD_BISECT_ARM", 48, 1, 4095, PSX_ENV_REFUSE));
  std::fprintf(stderr,
               "kelvane: rb CD bisect ON sim=%u..%u +arm=%u after media flush_resume (per-tick crumbs + cd-cmd "
               "ISSUE/QUEUE/DONE; diff peer lines by cyc, ignore resim=1)\n",
               s_d.cd_first, s_d.cd_last, s_d.cd_arm_span);
}

void np_cd_bisect_window(uint32_t* first, uint32_t* last, uint32_t* arm_span) {
  np_cd_bisect_init();
  if (first) *first = s_d.cd_first;
  if (last) *last = s_d.cd_last;
  if (arm_span) *arm_span = s_d.cd_arm_span;
}

void psx_netplay_cd_bisect_arm(uint32_t sim, uint32_t span) {
  np_cd_bisect_init();
  if (!s_sw.cd) return;
  if (!span) span = s_d.cd_arm_span;
  // The span includes sim itself, so 1000 with span 48 ends at 1047. The sum is made in 64 bits so
  // that a late tick is held at UINT32_MAX instead of wrapping to a low one. Arming again replaces
  // the previous end.
  const uint64_t end = uint64_t(sim) + span - 1;
  s_d.cd_armed_end = end > UINT32_MAX ? UINT32_MAX : uint32_t(end);
  s_d.cd_armed = 1;
  std::fprintf(stderr, "kelvane: rb CD bisect arm sim=%u..%u (media flush_resume)\n", sim, s_d.cd_armed_end);
}

namespace {
bool cd_in_window(uint32_t sim) {
  // The armed span is tested against its end only, so ticks before the arming one, as after a
  // rollback, count as inside too.
  return (sim >= s_d.cd_first && sim <= s_d.cd_last) || (s_d.cd_armed && sim <= s_d.cd_armed_end);
}
}  // namespace

int psx_netplay_cd_bisect_active() {
  np_cd_bisect_init();
  if (!s_sw.cd) return 0;
  // A running match is judged by its current tick. Before that there is no tick to compare, so the
  // bisect counts as active only when the window begins at 0 or a span has been armed.
  if (psx_netplay_is_running()) return cd_in_window(psx_netplay_sim_tick()) ? 1 : 0;
  return s_d.cd_first == 0 || s_d.cd_armed ? 1 : 0;
}

bool np_cd_bisect_due(uint32_t sim) {
  np_cd_bisect_init();
  // Only the most recent logged tick is excluded: a tick run again after a later one was logged
  // prints a second line.
  return s_sw.cd && cd_in_window(sim) && sim != s_d.cd_last_logged;
}

void np_cd_bisect_tick(uint32_t sim, const CPUState* cpu) {
  if (!cpu || !np_cd_bisect_due(sim)) return;
  // Marks the tick as written, so another call for it stops at np_cd_bisect_due.
  s_d.cd_last_logged = sim;
  // The clock word is digested over a copy whose resume PC is 0, as a
  // present digest is; the pc field shows the live one.
  CPUState copy = *cpu;
  copy.pc = 0;
  NetplayCoreDigestParts parts;
  netplay_core_digest_parts(&copy, &parts);
  CdromDebugSnapshot cd;
  cdrom_debug_snapshot(&cd);
  MdecDebugState md;
  std::memset(&md, 0, sizeof md);
  mdec_debug_get_state(&md);
  // Busy covers input still arriving and output not yet read to its end, such as out_pos 10 of 64.
  const bool mdec_busy = md.receiving || md.out_pos < md.out_length;
  std::fprintf(stderr,
               "kelvane: rb cd-bisect sim=%u cyc=%llu csv=%u pc=%08x i_stat=%08x clk=%08x cd=%08x rd=%d reading=%d "
               "present_d=%d pend=%d/%d pend_cmd=%02x div=%d lba=%d rMSF=%02d:%02d:%02d mode=%02x irq_f=%02x "
               "irq_e=%02x sec_av=%d sec_pos=%d mdec_age=%llu mdec_busy=%u in=%u out=%u/%u depth24=%d xa=%d "
               "fmv_pend=%d\n",
               sim, (unsigned long long)psx_get_cycle_count(), interrupts_get_cycles_since_vblank(), cpu->pc, cd.istat,
               parts.clk, netplay_cdrom_digest(), cd.read_delay, cd.reading, cd.irq_present_cycles, cd.pending_active,
               cd.pending_cycles, cd.pending_cmd, cd.disc_speed_divisor, cd.last_sector_lba, cd.read_min, cd.read_sec,
               cd.read_sect, cd.mode_reg, cd.irq_flag, cd.irq_enable, cd.fifo_unread > 0 ? 1 : 0, cd.fifo_pos,
               (unsigned long long)mdec_color_age_cycles(), mdec_busy ? 1u : 0u, md.dma_in_words, md.out_pos,
               md.out_length, gpu_display_is_depth24(), cdrom_xa_stream_active(), cdrom_fmv_stream_pending());
}
