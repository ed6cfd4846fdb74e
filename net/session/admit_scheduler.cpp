// The admit scheduler (see admit_scheduler.h).
//
// Three questions are answered per tick. Pre-admit: may the tick run now
// (a runtime hold, a time-synchronisation pause)? Remote miss: is inventing
// this seat's input cheaper than waiting (lockstep, the boot wait, the
// prediction cap, the cushion after an episode, then short grace budgets
// scaled from the round trip)? And, every five seconds on the host, should
// the input delay change? The grace and delay memories outlive a session
// reset: they describe the link, not the match.
//
// Times are u32 ms of the binding's clock; a stored time of 0 is unset and
// deadlines compare by signed difference, so a wrapped clock still works.
#include "net/session/admit_scheduler.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/transport/rnet_session.h"

namespace {

// ---- switches (read once, kept for the process) -------------------------------

struct Switches {
  // rnet_sched_reset_process() clears this flag, so the next sw() reads the environment again.
  bool read;
  bool zero_delay, timesync, auto_delay, adapt_delay, gap1_invent, pacing_diag;
  // 0 means no patience at all, and a positive value is a flat cap in ms in place of the one taken
  // from the round trip.
  int gap1_grace_ms;      // -1: adaptive
  int invent_grace_floor; // ms; 0 disables invent grace
};
Switches g_sw;

// The RBE_ name first, the PSX_ alias when it is unset or empty.
const char* env2(const char* name, const char* alias) {
  // An empty value counts as unset. The result points into the environment, so it is parsed at
  // once and not stored.
  const char* v = std::getenv(name);
  if (v && *v) return v;
  v = std::getenv(alias);
  return v && *v ? v : nullptr;
}

// Leaves *out untouched on failure. Digits are read up to the first other character, so "12ms"
// gives 12, while text without leading digits is refused.
bool env_number(const char* name, const char* alias, long* out) {
  const char* v = env2(name, alias);
  if (!v) return false;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  if (end == v) return false;
  *out = n;
  return true;
}

// A nonzero number, negative ones included, means on. A word such as "off" holds no number and
// gives the fallback, not false.
bool env_switch(const char* name, const char* alias, bool fallback) {
  long n;
  return env_number(name, alias, &n) ? n != 0 : fallback;
}

// Reads the environment on first use, so a variable changed after that has no effect until the
// process reset.
const Switches& sw() {
  if (g_sw.read) return g_sw;
  g_sw.read = true;
  g_sw.zero_delay = env_switch("RBE_RB_ZERO_DELAY", "PSX_RB_ZERO_DELAY", false);
  g_sw.timesync = env_switch("RBE_RB_TIMESYNC", "PSX_RB_TIMESYNC", true);
  g_sw.auto_delay = env_switch("RBE_RB_AUTO_DELAY", "PSX_RB_AUTO_DELAY", true);
  g_sw.adapt_delay = env_switch("RBE_RB_ADAPT_DELAY", "PSX_RB_ADAPT_DELAY", true);
  g_sw.gap1_invent = env_switch("RBE_RB_GAP1_INVENT", "PSX_RB_GAP1_INVENT", true);
  long n;
  // The clamp keeps a negative setting from being taken for the adaptive mode: "-5" becomes 0,
  // which invents at once. Adaptive is reached when neither name gives a number.
  g_sw.gap1_grace_ms =
      env_number("RBE_RB_GAP1_GRACE_MS", "PSX_RB_GAP1_GRACE_MS", &n) ? int(std::clamp(n, 0L, 40L)) : -1;
  g_sw.invent_grace_floor =
      env_number("RBE_RB_INVENT_GRACE_MS", "PSX_RB_INVENT_GRACE_MS", &n) ? int(std::clamp(n, 0L, 200L)) : 8;
  // Compared as text, unlike the other switches: "1" turns it on, "2" or "01" does not.
  const char* diag = env2("RBE_CROSS_OS_PACING_DIAG", "PSX_NETPLAY_CROSS_OS_PACING_DIAG");
  g_sw.pacing_diag = diag && std::strcmp(diag, "1") == 0;
  return g_sw;
}

// ---- the binding ------------------------------------------------------------------

RnetSchedBind g_bind;

// Each member of the binding may be null. These accessors then give a neutral value, so the code
// below needs no null checks, and a missing callback reads as "no" or 0.
void* ctx() { return g_bind.ctx; }
uint32_t now_ms() { return g_bind.now_ms ? g_bind.now_ms(ctx()) : 0; }
uint32_t rtt_raw() { return g_bind.rtt_ms ? g_bind.rtt_ms(ctx()) : 0; }
bool episode_active() { return g_bind.episode_active && g_bind.episode_active(ctx()); }
bool tip_holding() { return g_bind.tip_holding && g_bind.tip_holding(ctx()); }
bool lockstep_no_invent() { return g_bind.lockstep_no_invent && g_bind.lockstep_no_invent(ctx()); }
bool media_active() { return g_bind.media_active && g_bind.media_active(ctx()); }
bool desync_hold() { return g_bind.desync_hold && g_bind.desync_hold(ctx()); }
uint32_t episode_count() { return g_bind.episode_count ? g_bind.episode_count(ctx()) : 0; }
uint64_t replay_ticks_total() { return g_bind.replay_ticks_total ? g_bind.replay_ticks_total(ctx()) : 0; }
// The binding holds the address of the owner's session pointer, as it does for delay, prediction
// and slot. The current value is read at each use, and it may be null.
RnetSession* session() { return g_bind.session ? *g_bind.session : nullptr; }
int delay_d() { return g_bind.delay ? *g_bind.delay : 0; }
int prediction_p() { return g_bind.prediction ? *g_bind.prediction : 0; }
int local_slot() { return g_bind.local_slot ? *g_bind.local_slot : 0; }

// The unsigned difference wraps and its sign tells the order: now=5 and deadline=0xFFFFFFFB differ
// by 10, so the deadline has passed. This holds while the two lie less than 2^31 ms (about 24
// days) apart, which is why expired deadlines are set back to 0 in several places.
bool before(uint32_t now, uint32_t deadline) { return int32_t(now - deadline) < 0; }
bool running_until(uint32_t deadline, uint32_t now) { return deadline && before(now, deadline); }

// The round trip the grace budgets assume: never below what the delay
// implies (a quarter of the delay in 17 ms ticks, 8..24 ms).
uint32_t rtt_floor_from_delay(int d) { return d > 0 ? uint32_t(std::min(17 * d / 4, 24)) : 17u; }

// ---- per-session state (rnet_sched_reset_session) -----------------------------------

struct Lead {
  // A running sum, count and range of remote leads. Assigning Lead{} starts a new window.
  int64_t sum;
  uint32_t count;
  int32_t min, max;
  bool have;
  void add(int32_t v) {
    sum += v;
    ++count;
    // The have flag is needed because 0 is an ordinary lead. Without it a window of leads 3 and 5
    // would report a minimum of 0.
    if (!have || v < min) min = v;
    if (!have || v > max) max = v;
    have = true;
  }
  // Integer division drops the fraction towards zero: a sum of -3 over 2 samples gives -1. An
  // empty window gives 0.
  int32_t avg() const { return count ? int32_t(sum / int64_t(count)) : 0; }
};

// Cleared as a whole by assigning Session{}, so zero has to mean "unset" or "none" for each field
// added here.
struct Session {
  char stall_tag[80];
  // Backing store of the text handed out through reason_out. The next set_reason() overwrites it,
  // so a caller that keeps the text must copy it.
  char reason[80];
  // time synchronisation
  uint32_t ts_tick_ema_ms, ts_debt_ms, ts_stall_until, ts_last_wire, ts_last_wire_ms, ts_pegged_streak;
  // While this deadline runs, timesync_on() is false: no debt is paid back and note_mispredict()
  // adds none.
  uint32_t ts_off_until_ms, ts_ahead_streak;
  bool ts_stall_logged, ts_have_wire;
  Lead ts_lead;
  uint32_t mispredicts, mispredict_age_max, debt_added, late_applied, suppressed_rb, suppressed_off;
  uint64_t mispredict_age_sum;
  // remote tip arrival
  bool tip_have_advance;
  uint32_t tip_last_highest, tip_last_advance_ms, tip_arrival_ema_ms;
  // automatic-delay window
  int32_t ad_lead_min;
  bool ad_have_lead;
  int64_t ad_lead_sum;
  uint32_t ad_ticks, ad_misses, ad_late_n, ad_late_sum, ad_late_max;
  // Set at the first miss of a wire. A hit turns it into a lateness sample, and an invented tick
  // takes the miss back.
  bool miss_pending;
  uint32_t miss_pending_ms;
  // The estimated transit time in sixteenths of a tick, so 40 stands for 2.5 ticks.
  uint32_t transit_x16;
  bool transit_have;
  // cushion
  bool cushion_rebuild;
  // cushion_since_ms is when the rebuild was armed. The catch-up deadline is armed from outside
  // and lets an oversized lead through to inventing.
  uint32_t cushion_since_ms, absurd_catchup_until_ms, cushion_log_ms;
  // prediction-cap freeze
  bool pcap_frozen;
  uint32_t pcap_last_enter_ms, pcap_window_t0_ms, pcap_window_count, adapt_last_bump_ms;
  // gap-1 grace
  uint32_t gap1_expire_streak, gap1_shrink_until_ms;
  // scorecard
  uint32_t sc_start_ms, sc_episodes0, sc_misses_at_need, sc_gap1_0, sc_tip_stale_0;
  uint64_t sc_replay0;
  Lead sc_lead;
  uint64_t sc_slack_sum;
  uint32_t sc_slack_n, sc_slack_min, sc_slack_max;
  uint32_t sample_last_sim;
  bool sample_have;
  // counters for the statistics lines
  uint32_t inv_gap1, inv_gap2, inv_gap3, gap1_grace, gap1_case_a, gap1_case_b, cushion_waits, gap1_legacy;
  uint32_t tip_stale, runway_empty, pcap_stalls, pcap_enters;
  uint32_t last_cushion_wait_wire, last_grace_stat_wire;
  bool have_cushion_wait_wire, have_grace_stat_wire;
  // throttles of this session's lines
  uint32_t stats_log_ms, runway_log_ms, diag_log_ms, wire_hole_ms, wire_hole_wire, wire_hole_tip;
  bool boot_wait_logged;
  // the pacing diagnostic's previous figures
  uint32_t d_debt_added, d_gap1, d_gap2, d_gap3, d_grace, d_tip_stale, d_runway, d_cushion;
};
// The state of one match. Code that runs after a reset must not count on anything in here.
Session g_s;

// ---- process state (kept across session resets) -------------------------------------

struct Grace {
  // One seat's wait: the wire it waits for and when the wait began. expired makes the end of the
  // budget count once per wire.
  uint32_t wire, start_ms;
  bool have, expired, budget_logged;
};
// Indexed by seat. invent_grace() turns away seats outside 0..7 before it touches the array.
Grace g_grace[8];
// Shared by all seats: the tick average, the run of expired waits and the pause that such a run
// brings.
uint32_t g_grace_tick_ema_ms, g_grace_expire_streak, g_grace_off_until_ms;
// Two separate memories. g_last_miss_wire serves the statistics and is set at the first miss.
// g_miss_wire and g_miss_start_ms time the wait and are set once the lockstep, boot, cap and
// cushion checks have let the miss through, so time lost in those does not use up the wait.
uint32_t g_last_miss_wire, g_miss_wire, g_miss_start_ms;
// Wire 0 is a valid tick, so a flag and not a zero tells whether the wires above are set.
bool g_have_last_miss_wire, g_have_miss_wire;
// once-flags and throttles
bool g_logged_mode, g_logged_auto, g_logged_floor, g_logged_gap1_mode, g_logged_delay_floor;
uint32_t g_invent_log_ms, g_invent_suppressed;
// automatic-delay proposal memory
int g_ad_last_target = -1;
// The streak counts evaluations that agreed on a change. It survives a session reset, like the
// target it belongs to.
uint32_t g_ad_streak, g_ad_last_change_ms, g_ad_last_eval_ms;
bool g_ad_changed;

void set_tag(const char* text) {
  if (!text || !*text) {
    g_s.stall_tag[0] = 0;
    return;
  }
  // Text longer than 79 characters is cut. The "%s" matters because tags may come from binding
  // callbacks, and a percent sign in one must not be read as a format.
  std::snprintf(g_s.stall_tag, sizeof g_s.stall_tag, "%s", text);
}

const char* set_reason(const char* text) {
  // The lockstep path hands this very buffer back through stall(). Formatting a buffer into itself
  // is undefined, so that case returns early.
  if (text == g_s.reason) return g_s.reason;
  std::snprintf(g_s.reason, sizeof g_s.reason, "%s", text ? text : "");
  return g_s.reason;
}

// The signed view matters: a negative lead means this side runs ahead of the peer.
int32_t lead_of(const RnetSessionStats* st) { return int32_t(st->remote_lead); }

bool timesync_on(uint32_t now) { return sw().timesync && !running_until(g_s.ts_off_until_ms, now); }

// ---- diagnostic lines ------------------------------------------------------------------

void log_stats(uint32_t now) {
  if (g_s.stats_log_ms && now - g_s.stats_log_ms < 5000) return;
  // A time of 0 is stored as 1, since 0 would read as "never logged". The same step recurs
  // wherever a time is stored.
  g_s.stats_log_ms = now ? now : 1;
  std::fprintf(stderr,
               "rbe: admit stats invent_gap1=%u gap2=%u gap3+=%u gap1_grace=%u gap1_case_a=%u gap1_case_b=%u "
               "tip_ema=%u invent_runway_empty=%u invent_tip_stale=%u invent_gap1_legacy=%u cushion_wait=%u "
               "pcap_stalls=%u pcap_enters=%u freeze=%d D=%d P=%d cushion=%d mispredict=%u note_late=%u "
               "suppressed_rb=%u suppressed_off=%u debt_ms=%u debt_added=%u\n",
               g_s.inv_gap1, g_s.inv_gap2, g_s.inv_gap3, g_s.gap1_grace, g_s.gap1_case_a, g_s.gap1_case_b,
               g_s.tip_arrival_ema_ms, g_s.runway_empty, g_s.tip_stale, g_s.gap1_legacy, g_s.cushion_waits,
               g_s.pcap_stalls, g_s.pcap_enters, g_s.pcap_frozen ? 1 : 0, delay_d(), prediction_p(),
               g_s.cushion_rebuild ? 1 : 0, g_s.mispredicts, g_s.late_applied, g_s.suppressed_rb, g_s.suppressed_off,
               g_s.ts_debt_ms, g_s.debt_added);
}

void pacing_diag(uint32_t sim, const RnetSessionStats* st) {
  if (!sw().pacing_diag || !st) return;
  const uint32_t now = now_ms();
  // At most one line a second, so the differences printed below cover the time since the previous
  // line and not one tick.
  if (g_s.diag_log_ms && now - g_s.diag_log_ms < 1000) return;
  g_s.diag_log_ms = now ? now : 1;
  const uint32_t tip_age = g_s.tip_last_advance_ms ? now - g_s.tip_last_advance_ms : 0;
  std::fprintf(stderr,
               "rbe: cross_os_pacing platform=%s slot=%d sim=%u hr=%u remote_lead=%d D=%d P=%d tip_ema=%u tip_age=%u "
               "debt_ms=%u d_debt_added=%u d_invent_gap1=%u gap2=%u gap3+=%u grace=%u tip_stale=%u runway=%u "
               "cushion_wait=%u stall=%s freeze=%d cushion=%d\n",
               "linux", local_slot(), sim, st->highest_remote_tick, lead_of(st), delay_d(), prediction_p(),
               g_s.tip_arrival_ema_ms, tip_age, g_s.ts_debt_ms, g_s.debt_added - g_s.d_debt_added,
               g_s.inv_gap1 - g_s.d_gap1, g_s.inv_gap2 - g_s.d_gap2, g_s.inv_gap3 - g_s.d_gap3,
               g_s.gap1_grace - g_s.d_grace, g_s.tip_stale - g_s.d_tip_stale, g_s.runway_empty - g_s.d_runway,
               g_s.cushion_waits - g_s.d_cushion, g_s.stall_tag[0] ? g_s.stall_tag : "-", g_s.pcap_frozen ? 1 : 0,
               g_s.cushion_rebuild ? 1 : 0);
  // Keep the totals just printed. The next line subtracts them, so a counter added to the line
  // needs its copy here as well.
  g_s.d_debt_added = g_s.debt_added;
  g_s.d_gap1 = g_s.inv_gap1;
  g_s.d_gap2 = g_s.inv_gap2;
  g_s.d_gap3 = g_s.inv_gap3;
  g_s.d_grace = g_s.gap1_grace;
  g_s.d_tip_stale = g_s.tip_stale;
  g_s.d_runway = g_s.runway_empty;
  g_s.d_cushion = g_s.cushion_waits;
}

// The missing wire lies below the remote tip: input was skipped, not late.
// Looks for the first tick the seat has after it (bounded by the ring the
// session keeps) and names the stall "wire_hole".
void wire_hole(int seat, uint32_t sim, uint32_t wire, const RnetSessionStats* st, const char* stall) {
  const uint32_t tip = st->highest_remote_tick;
  const uint32_t now = now_ms();
  int64_t first_present = -1;
  RnetSession* s = session();
  // tag_stall() calls this with wire below the tip, so the subtraction does not wrap. The search
  // ends at the tip or one ring length past the wire, whichever is nearer.
  const uint32_t last = tip - wire > RNET_RING_TICKS ? wire + RNET_RING_TICKS : tip;
  // The t != wire test ends the loop if last is the largest u32 and t wraps to 0, where t <= last
  // would hold for good.
  for (uint32_t t = wire + 1; s && t <= last && t != wire; ++t) {
    RnetInputEntry e;
    if (rnet_session_peek_remote_input(s, seat, t, &e) && e.valid) {
      first_present = t;
      break;
    }
  }
  // A stalled tick comes through here repeatedly. The line is printed when the hole or the tip
  // changes, else once a second.
  if (wire != g_s.wire_hole_wire || tip != g_s.wire_hole_tip || !g_s.wire_hole_ms || now - g_s.wire_hole_ms > 999) {
    g_s.wire_hole_wire = wire;
    g_s.wire_hole_tip = tip;
    g_s.wire_hole_ms = now ? now : 1;
    // The last missing tick. With wire 100 and the first present tick 103 the hole ends at 102 and
    // spans 3. If nothing was found, the hole is taken to reach the tip.
    const uint32_t hole_end = first_present >= 0 ? uint32_t(first_present) - 1 : tip;
    // The lowest of the last max(D+1, 3) ticks up to the tip: D=3 and tip 100 give 97. It is
    // signed so that a tip near 0 goes negative and is then cut to 0.
    const int64_t lo = int64_t(tip) - std::max(delay_d() + 1, 3) + 1;
    const uint32_t red_lo = lo < 0 ? 0 : uint32_t(lo);
    std::fprintf(stderr,
                 "rbe: WIRE_HOLE slot=%d sim=%u need=%u tip=%u hole_end=%u hole_span=%u first_present=%d lead=%d "
                 "red_win_lo≈%u need_in_red_win=%d stall=%s (tip-window retransmit may no longer cover need)\n",
                 seat, sim, wire, tip, hole_end, hole_end - wire + 1, int(first_present), lead_of(st), red_lo,
                 wire >= red_lo ? 1 : 0, stall);
  }
  // Set on each call, even when the line above was held back.
  set_tag("wire_hole");
}

// The stall's name: a wire hole when input was skipped, else the reason.
void tag_stall(int seat, uint32_t sim, uint32_t wire, const RnetSessionStats* st, const char* reason) {
  // Compares with the highest tick of the statistics, not with the seat's own tip. Only the tag
  // changes to "wire_hole"; the reason the caller returns stays the one passed in.
  if (wire < st->highest_remote_tick) {
    wire_hole(seat, sim, wire, st, reason);
  } else {
    set_tag(reason);
  }
}

// ---- scorecard -------------------------------------------------------------------------------

void scorecard_window_reset(uint32_t now) {
  // Totals that run on, such as episodes and gap-1 invents, get a starting mark to subtract.
  // Figures that belong to the window alone are set to zero.
  g_s.sc_start_ms = now ? now : 1;
  g_s.sc_episodes0 = episode_count();
  g_s.sc_replay0 = replay_ticks_total();
  g_s.sc_misses_at_need = 0;
  g_s.sc_gap1_0 = g_s.inv_gap1;
  g_s.sc_tip_stale_0 = g_s.tip_stale;
  g_s.sc_lead = Lead{};
  g_s.sc_slack_sum = 0;
  g_s.sc_slack_n = g_s.sc_slack_min = g_s.sc_slack_max = 0;
}

void scorecard_maybe_log(uint32_t now) {
  // The first call merely opens the window, as there is nothing to compare with yet.
  if (!g_s.sc_start_ms) {
    scorecard_window_reset(now);
    return;
  }
  const uint32_t dt = now - g_s.sc_start_ms;
  if (dt < 30000) return;
  const uint32_t eps = episode_count() - g_s.sc_episodes0;
  // Replayed ticks per episode: 12 ticks over 4 episodes give 3.0. Without an episode it is 0,
  // which also avoids the division by zero.
  const double depth = eps ? double(replay_ticks_total() - g_s.sc_replay0) / eps : 0.0;
  const double lead_avg = g_s.sc_lead.count ? double(g_s.sc_lead.sum) / g_s.sc_lead.count : 0.0;
  const double slack_avg = g_s.sc_slack_n ? double(g_s.sc_slack_sum) / g_s.sc_slack_n : 0.0;
  std::fprintf(stderr,
               "rbe: scorecard dt=%.1fs ep=+%u depth_avg=%.1f gap1=+%u tip_stale=+%u miss_need=%u lead avg=%.2f "
               "min=%d max=%d slack avg=%.0fms min=%u max=%u n=%u transit_est=%.2f D=%d cushion=%d\n",
               dt / 1000.0, eps, depth, g_s.inv_gap1 - g_s.sc_gap1_0, g_s.tip_stale - g_s.sc_tip_stale_0,
               g_s.sc_misses_at_need, lead_avg, g_s.sc_lead.min, g_s.sc_lead.max, slack_avg, g_s.sc_slack_min,
               g_s.sc_slack_max, g_s.sc_slack_n, g_s.transit_have ? g_s.transit_x16 / 16.0 : -1.0, delay_d(),
               g_s.cushion_rebuild ? 1 : 0);
  scorecard_window_reset(now);
}

// ---- automatic delay ---------------------------------------------------------------------------

bool propose_delay(int target) { return rnet_session_request_delay_change(session(), target) == 1; }

// Runs in two parts. Each side turns its own window of leads into a transit estimate, which
// cushion_resolve() uses. Then slot 0 alone derives a target delay from misses and lateness,
// steadies it over several evaluations and proposes it to the session.
void auto_delay(uint32_t now) {
  if (!sw().auto_delay || !session() || sw().zero_delay) return;
  if (g_ad_last_eval_ms && now - g_ad_last_eval_ms < 5000) return;
  g_ad_last_eval_ms = now;
  if (!g_logged_auto) {
    g_logged_auto = true;
    std::fprintf(stderr,
                 "rbe: auto delay ON (D provisioned from arrival misses/lateness, host-proposed; "
                 "RBE_RB_AUTO_DELAY=0 off)\n");
  }
  // The window restarts at every evaluation, its lead minimum too: an old
  // trough must not hold the delay up for the rest of the match.
  const uint32_t ticks = g_s.ad_ticks, misses = g_s.ad_misses, late_n = g_s.ad_late_n;
  const uint32_t late_sum = g_s.ad_late_sum, late_max = g_s.ad_late_max;
  const int64_t lead_sum = g_s.ad_lead_sum;
  const int32_t lead_min = g_s.ad_have_lead ? g_s.ad_lead_min : 0;
  g_s.ad_ticks = g_s.ad_misses = g_s.ad_late_n = g_s.ad_late_sum = g_s.ad_late_max = 0;
  g_s.ad_lead_sum = 0;
  g_s.ad_have_lead = false;
  if (media_active()) return;
  // Fewer than 120 sampled ticks say too little. The test also keeps ticks from being 0 in the
  // divisions below.
  if (ticks < 120) {
    g_ad_streak = 0;
    return;
  }
  const int d = delay_d();
  // Input sent D ticks ahead that arrives with an average lead L spent about D-1-L ticks on the
  // way. D=5 and an average lead of 2 give 64-32=32, or 2.0 ticks.
  int64_t x = int64_t(d - 1) * 16 - lead_sum * 16 / int64_t(ticks);
  // Held to 0..12 ticks, so a strongly negative lead cannot carry the estimate away.
  x = std::clamp<int64_t>(x, 0, 192);
  // The new value weighs one eighth: an estimate of 32 and a new 64 give (64+224)/8=36. The first
  // window is taken as it is.
  g_s.transit_x16 = g_s.transit_have ? uint32_t((x + 7 * int64_t(g_s.transit_x16)) / 8) : uint32_t(x);
  g_s.transit_have = true;
  if (local_slot() != 0) return;  // the host proposes, the peers adopt
  const uint32_t miss_pm = misses * 1000 / ticks;
  int target = d;
  // Raises when more than 20 misses in a thousand ticks were followed by at least one timed
  // arrival. With 300 ticks, 6 misses give exactly 20 and change nothing, 7 give 23.
  if (miss_pm > 20 && late_n > 0) {
    const uint32_t tick = g_s.ts_tick_ema_ms ? g_s.ts_tick_ema_ms : 17;
    const uint32_t mean = late_sum / late_n;
    // The mean lateness rounded up to whole ticks: 20 ms at 17 ms a tick gives (20+16)/17=2.
    int bump = int((mean + tick - 1) / tick);
    // Lateness alone may ask for 2 ticks at most. The deepest lead can ask for more, enough to
    // lift it to 1: a minimum of -2 asks for 3. No step exceeds 4.
    bump = std::min(bump, 2);
    bump = std::max(bump, std::max(1 - lead_min, 1));
    bump = std::min(bump, 4);
    target = d + bump;
  } else if (miss_pm == 0 && lead_min > 2) {
    // Gives back what the worst lead had to spare, keeping 2 ticks: a minimum of 5 lowers the
    // delay by 3.
    target = d - (lead_min - 2);
  }
  const int floor = g_bind.relay_only ? 6 : 3;
  // The bounds hold for an unchanged target as well, so a delay below the floor is raised even
  // when nothing was missed.
  target = std::clamp(target, floor, 16);
  if (target == d) {
    g_ad_streak = 0;
    g_ad_last_target = d;
    return;
  }
  if (target > d) {
    // The first change is proposed at once. After one has been accepted, a raise needs two
    // evaluations that ask for the same target, so a single bad window does not move the delay.
    if (g_ad_changed) {
      if (target == g_ad_last_target) {
        ++g_ad_streak;
      } else {
        g_ad_last_target = target;
        g_ad_streak = 1;
      }
      if (g_ad_streak < 2) return;
    }
    g_ad_last_target = target;
  } else {
    const uint32_t need = g_ad_changed ? 2 : 1;
    if (g_ad_last_target >= 0 && g_ad_last_target < d) {
      // Of two lowering wishes the more careful one counts: with D=8, an earlier 5 and a present 6
      // leave 6. It still counts as agreement, so slightly different windows can add up to the
      // needed streak.
      target = std::max(target, g_ad_last_target);
      g_ad_last_target = target;
      ++g_ad_streak;
    } else if (target == g_ad_last_target) {
      ++g_ad_streak;
    } else {
      g_ad_last_target = target;
      g_ad_streak = 1;
    }
    if (g_ad_streak < need) return;
    // Lowering trades safety for latency: only on a link that has been calm
    // for a while.
    if (g_ad_last_change_ms && now - g_ad_last_change_ms < 30000) return;
    // The time is renewed on each stalled try, so the 30 seconds count from the end of the last
    // freeze.
    if (g_s.pcap_last_enter_ms && now - g_s.pcap_last_enter_ms < 30000) return;
  }
  // A refused proposal leaves streak and target as they are, so a later evaluation can try again.
  // The lines below run only for an accepted one.
  if (!propose_delay(target)) return;
  g_ad_last_change_ms = now ? now : 1;
  g_ad_streak = 0;
  g_ad_changed = true;
  const double lead_avg = double(lead_sum) / ticks;
  std::fprintf(stderr,
               "rbe: auto delay %d → %d (arrival: miss=%u/%u (%u‰) late avg=%ums max=%ums n=%u lead_avg=%.2f "
               "lead_min=%d transit_est=%.2f ticks)\n",
               d, target, misses, ticks, miss_pm, late_n ? late_sum / late_n : 0, late_max, late_n, lead_avg, lead_min,
               g_s.transit_x16 / 16.0);
}

// ---- cushion --------------------------------------------------------------------------------------

void clear_cushion() {
  g_s.cushion_rebuild = false;
  g_s.absurd_catchup_until_ms = 0;
}

// Decides from the lead whether the wait after an episode is over. A full cushion ends it at once,
// the best one the link allows ends it after a while, and a smaller or far larger lead leaves it
// in force.
void cushion_resolve(int32_t lead, uint32_t now) {
  if (!g_s.cushion_rebuild || episode_active()) return;
  const int d = delay_d(), p = prediction_p();
  const int w = std::max(d, 0);
  int upper = p > 0 ? d + p : d + 4;
  // Keeps the accepted range at least two ticks above w: D=4 and P=1 give an upper of 5, widened
  // to 6.
  if (w + 1 >= upper) upper = w + 2;
  int achievable = d - 1;
  if (g_s.transit_have) {
    // On a slow link the lead can never reach D, and waiting for it would not end. D=5 with a
    // transit of 2.0 ticks makes 5-2-1=2 the attainable lead.
    const int a = std::max(d - int(std::lround(g_s.transit_x16 / 16.0)) - 1, 1);
    if (a < d) achievable = a;
  }
  if (lead >= w && lead <= upper) {
    clear_cushion();
    std::fprintf(stderr, "rbe: cushion rebuilt FULL remote_lead=%d D=%d\n", lead, d);
  } else if (lead >= achievable && lead <= w - 1) {
    const uint32_t held = now - g_s.cushion_since_ms;
    // Counted from the arming of the rebuild, not from when the lead reached this level. A lead
    // that gets there after 400 ms is therefore accepted at once.
    if (held > 399) {
      clear_cushion();
      std::fprintf(stderr, "rbe: cushion rebuilt ACH remote_lead=%d achievable=%d D=%d transit_est=%.2f held=%ums\n",
                   lead, achievable, d, g_s.transit_x16 / 16.0, held);
    }
  } else if (lead > upper) {
    const bool catching_up = running_until(g_s.absurd_catchup_until_ms, now);
    // Drops the expired deadline, which would look like a future one again after the clock has
    // moved on by 2^31 ms.
    if (!catching_up) g_s.absurd_catchup_until_ms = 0;
    if (!g_s.cushion_log_ms || now - g_s.cushion_log_ms >= 1000) {
      g_s.cushion_log_ms = now ? now : 1;
      if (catching_up) {
        std::fprintf(stderr, "rbe: cushion CATCHUP (absurd lead=%d > %d — invent allowed until catchup expires)\n",
                     lead, upper);
      } else {
        std::fprintf(stderr, "rbe: cushion KEEP (absurd lead=%d > %d — not a rebuilt cushion; refuse invent)\n", lead,
                     upper);
      }
    }
  }
}

// ---- invent grace ------------------------------------------------------------------------------------

// True while a seat's wait for `wire` is within its budget (stall), false
// once it expired (invent). The first miss of a wire always waits.
bool invent_grace(int seat, uint32_t wire, uint32_t cap, bool count_streak) {
  const int floor = sw().invent_grace_floor;
  const uint32_t now = now_ms();
  if (!g_logged_floor) {
    g_logged_floor = true;
    std::fprintf(stderr,
                 "rbe: invent grace floor=%d ms (minimum stall before hold-last invent; RBE_RB_INVENT_GRACE_MS — "
                 "actual per-stall budget scales up from measured/synth RTT, see 'rb invent grace budget' lines; "
                 "gap=1 uses a short cap)\n",
                 floor);
  }
  // A floor of 0 turns off this grace for both callers, so they go straight on to inventing.
  if (floor == 0 || seat < 0 || seat > 7) return false;
  if (running_until(g_grace_off_until_ms, now)) return false;
  g_grace_off_until_ms = 0;
  Grace& g = g_grace[seat];
  if (!g.have || g.wire != wire) {
    // The previous wire was left before its budget ran out, so the run of expired waits is broken.
    if (g.have && !g.expired) g_grace_expire_streak = 0;
    if (g.have && wire == g.wire + 1) {
      // Misses of two neighbouring wires lie about one tick apart, so their distance measures the
      // tick. Gaps of 0 or over 250 ms are pauses or repeats and are left out.
      const uint32_t iv = now - g.start_ms;
      if (iv >= 1 && iv <= 250) g_grace_tick_ema_ms = g_grace_tick_ema_ms ? (iv + 3 * g_grace_tick_ema_ms) / 4 : iv;
    }
    g = Grace{wire, now, true, false, false};
    return true;
  }
  const int d = delay_d();
  const uint32_t raw = rtt_raw();
  // A round trip of 0, which is also what a missing callback gives, would make the budget vanish.
  // The floors keep it at 8 ms or more.
  const uint32_t rtt = std::max({raw, 8u, rtt_floor_from_delay(d)});
  const uint32_t delay_ms = uint32_t(std::max(d, 0)) * (g_grace_tick_ema_ms ? g_grace_tick_ema_ms : 17);
  // One and a half round trips, raised to the floor, then cut by the caller's cap and by half the
  // delay held to 20..80 ms. D=3, a round trip of 40, 17 ms ticks and a cap of 12 give 60, then
  // 12, while half the delay allows 25. The cap wins over the floor.
  const uint32_t budget =
      std::min(std::min(std::max(rtt + rtt / 2, uint32_t(floor)), cap), std::clamp(delay_ms / 2, 20u, 80u));
  if (!g.budget_logged) {
    g.budget_logged = true;
    std::fprintf(stderr,
                 "rbe: invent grace budget=%u ms (floor=%d rtt=%u rtt_raw=%u tick_ema=%u delay_ms=%u cap=%u) "
                 "slot=%d wire=%u\n",
                 budget, floor, rtt, raw, g_grace_tick_ema_ms, delay_ms, cap, seat, wire);
  }
  if (now - g.start_ms < budget) return true;
  if (!g.expired) {
    g.expired = true;
    // Fifteen waits that each ran out show that waiting gains nothing on this link. Grace then
    // pauses for 5 seconds and misses are invented without that delay. Gap-1 waits do not add to
    // the run.
    if (count_streak && ++g_grace_expire_streak >= 15) {
      g_grace_off_until_ms = (now + 5000) ? now + 5000 : 1;
      g_grace_expire_streak = 0;
      std::fprintf(stderr, "rbe: invent grace OFF 5s (remote input consistently later than %u ms)\n", budget);
    }
  }
  return false;
}

// ---- the outcome of a miss ------------------------------------------------------------------------

int stall(const char** reason_out, const char* reason) {
  const char* r = set_reason(reason);
  if (reason_out) *reason_out = r;
  return 1;
}

// The "go on" result: counts and logs the invented tick, clears the stall tag and returns 0. The
// callers decide on it; nothing is weighed here.
int invent(uint32_t sim, uint32_t wire, const RnetSessionStats* st, const char* reason, const char** reason_out) {
  const uint32_t tip = st->highest_remote_tick;
  // Measured from the highest tick of the statistics, so with several seats it can be smaller than
  // the gap the caller worked with. A wire at or below that tip gives 0 and is counted with gap 1.
  const uint32_t gap = wire > tip ? wire - tip : 0;
  if (gap <= 1) {
    ++g_s.inv_gap1;
  } else if (gap == 2) {
    ++g_s.inv_gap2;
  } else {
    ++g_s.inv_gap3;
  }
  const uint32_t now = now_ms();
  const bool quiet = g_invent_log_ms && now - g_invent_log_ms < 50;
  if (quiet) ++g_invent_suppressed;
  // Invents less than 50 ms after the last logged one are thinned to each sixteenth and marked as
  // a burst.
  if (!quiet || g_invent_suppressed % 16 == 0) {
    std::fprintf(stderr, "rbe: invent sim=%u wire=%u remote_tip=%u D=%d pred_depth=%u remote_lead=%d reason=%s%s\n",
                 sim, wire, tip, std::max(delay_d(), 0), gap, lead_of(st), reason, quiet ? " (burst)" : "");
    if (!quiet) {
      g_invent_log_ms = now ? now : 1;
      g_invent_suppressed = 0;
    }
  }
  // An invented tick is not an arrival miss.
  if (g_s.miss_pending && g_s.ad_misses > 0) {
    --g_s.ad_misses;
    g_s.miss_pending = false;
  }
  set_tag(nullptr);
  const char* r = set_reason(reason);
  if (reason_out) *reason_out = r;
  return 0;
}

// Gap 2 or more, or a hole below the tip: wait while the input may still be
// in flight, then a short runway grace, then invent.
int deep_gap(int seat, uint32_t sim, uint32_t wire, const RnetSessionStats* st, uint32_t gap, uint32_t now,
             const char** reason_out) {
  // Input two or more ticks away may still be on its way for a full round trip, taken as 40 ms at
  // least. The runway grace starts its own clock after this wait, so a round trip of 60 ms holds
  // the tick for up to about 72 ms.
  if (gap >= 2 && now - g_miss_start_ms < std::max(rtt_raw(), 40u)) {
    set_tag("depth_stale_wait");
    return stall(reason_out, "depth_stale_wait");
  }
  if (invent_grace(seat, wire, 12, true)) {
    tag_stall(seat, sim, wire, st, "runway_grace");
    return stall(reason_out, "runway_grace");
  }
  ++g_s.runway_empty;
  return invent(sim, wire, st, "RUNWAY_EMPTY", reason_out);
}

void count_grace_stat(uint32_t wire, uint32_t now) {
  // The same wire is asked for again on each try, and it counts once.
  if (g_s.have_grace_stat_wire && g_s.last_grace_stat_wire == wire) return;
  g_s.have_grace_stat_wire = true;
  g_s.last_grace_stat_wire = wire;
  ++g_s.gap1_grace;
  log_stats(now);
}

// The input one tick past the tip is usually just about to arrive: a few
// ms of patience save a rollback.
int gap1_grace(int seat, uint32_t sim, uint32_t wire, const RnetSessionStats* st, uint32_t now,
               const char** reason_out) {
  const int flat = sw().gap1_grace_ms;
  if (!g_logged_gap1_mode) {
    g_logged_gap1_mode = true;
    if (flat >= 0) {
      std::fprintf(stderr,
                   "rbe: gap1 invent grace cap=%d ms (RBE_RB_GAP1_GRACE_MS override; adaptive split disabled)\n",
                   flat);
    } else {
      std::fprintf(stderr,
                   "rbe: gap1 invent grace: adaptive split (healthy/advancing tip waits a few ms; stale tip "
                   "invents now; RBE_RB_GAP1_GRACE_MS forces a flat cap)\n");
    }
  }
  const uint32_t raw = rtt_raw();
  bool case_a = false;
  uint32_t cap;
  // A flat cap of 0 is the explicit wish not to wait.
  if (flat == 0) {
    ++g_s.gap1_legacy;
    return invent(sim, wire, st, "GAP1_LEGACY", reason_out);
  }
  if (flat > 0) {
    cap = uint32_t(flat);
    // After a run of fruitless waits the cap drops to 6 ms for a second. Round trips of 3 ms or
    // less are not taken as a real measurement, so they do not shorten it.
    if (raw > 3 && running_until(g_s.gap1_shrink_until_ms, now)) {
      cap = std::min(cap, 6u);
    } else {
      g_s.gap1_shrink_until_ms = 0;
    }
  } else {
    const uint32_t ema = g_s.tip_arrival_ema_ms ? g_s.tip_arrival_ema_ms : 17;
    // The tip is lively if it last moved less than one and a half average arrival intervals ago:
    // under 24 ms for an average of 16. The product is 64-bit because the age may be large.
    case_a = g_s.tip_have_advance && lead_of(st) > 0 && 2 * uint64_t(now - g_s.tip_last_advance_ms) < 3 * uint64_t(ema);
    // Case a or b picks the counter and the reason text. The cap below is the same for both.
    ++(case_a ? g_s.gap1_case_a : g_s.gap1_case_b);
    // While media is active this path does not wait and invents at once.
    if (media_active()) {
      ++g_s.gap1_legacy;
      return invent(sim, wire, st, case_a ? "GAP1_PHASE" : "GAP1_LEGACY", reason_out);
    }
    // Half a round trip plus 4 ms, at most 20: 10 ms gives 9, 40 ms gives 20. invent_grace() may
    // shorten it further.
    cap = g_bind.rtt_ms ? std::min(raw / 2 + 4, 20u) : 4u;
  }
  if (invent_grace(seat, wire, cap, false)) {
    count_grace_stat(wire, now);
    set_tag("gap1_grace");
    return stall(reason_out, "gap1_grace");
  }
  if (raw > 3) {
    // The tenth expiry without a hit in between starts the shrink. rnet_sched_note_remote_hit()
    // sets the count back to 0.
    if (++g_s.gap1_expire_streak > 9) {
      g_s.gap1_expire_streak = 0;
      g_s.gap1_shrink_until_ms = (now + 1000) ? now + 1000 : 1;
      std::fprintf(stderr,
                   "rbe: gap1 invent grace SHRINK %ums for %ums (stall expired into invent repeatedly; trusted RTT "
                   "only)\n",
                   6u, 1000u);
    }
  } else {
    g_s.gap1_expire_streak = 0;
  }
  ++g_s.gap1_legacy;
  return invent(sim, wire, st, case_a ? "GAP1_PHASE" : "GAP1_LEGACY", reason_out);
}

// Leaves the grace memories, the wait clock and the delay proposal memory alone. The two values
// below are globals but belong to the log of one match.
void reset_session_state() {
  g_s = Session{};
  g_invent_log_ms = 0;
  g_invent_suppressed = 0;
}

}  // namespace

// ---- binding and mode --------------------------------------------------------------------------------

void rnet_sched_bind(const RnetSchedBind* binding) {
  // The state goes first, so nothing measured through the old binding is judged with the new one.
  rnet_sched_reset_session();
  if (binding) {
    // The struct is copied, but the context and the variables it points to are not. They must stay
    // valid until another bind. Null unbinds, and the accessors fall back to their neutral values.
    g_bind = *binding;
  } else {
    g_bind = RnetSchedBind{};
  }
}

void rnet_sched_reset_session() { reset_session_state(); }

// Forgets the link memories, the once-only log flags and the switches too. The binding stays in
// place.
void rnet_sched_reset_process() {
  rnet_sched_reset_session();
  g_sw = Switches{};
  for (Grace& g : g_grace) g = Grace{};
  g_grace_tick_ema_ms = g_grace_expire_streak = g_grace_off_until_ms = 0;
  g_last_miss_wire = g_miss_wire = g_miss_start_ms = 0;
  g_have_last_miss_wire = g_have_miss_wire = false;
  g_logged_mode = g_logged_auto = g_logged_floor = g_logged_gap1_mode = g_logged_delay_floor = false;
  g_ad_last_target = -1;
  g_ad_streak = g_ad_last_change_ms = g_ad_last_eval_ms = 0;
  g_ad_changed = false;
}

// Chooses between the two meanings of the delay for the whole scheduler. The flag below keeps the
// mode line to one per process.
bool rnet_sched_real_delay_enabled() {
  const bool real = !sw().zero_delay;
  if (!g_logged_mode) {
    g_logged_mode = true;
    if (real) {
      std::fprintf(stderr,
                   "rbe: consumption REAL-DELAY (guest tick T plays wire T; local sample stored at T+D — D is a "
                   "real cushion; RBE_RB_ZERO_DELAY=1 restores legacy)\n");
    } else {
      std::fprintf(stderr,
                   "rbe: consumption ZERO-DELAY (legacy: guest tick T plays wire T+D sampled the same admit — no "
                   "cushion, permanent pred_depth 1)\n");
    }
  }
  return real;
}

// With D=4, tick 100 plays wire 100 under real delay and wire 104 under zero delay. A negative
// delay adds nothing, and the offset stops at 255.
uint32_t rnet_sched_wire_for_sim(uint32_t sim) {
  if (rnet_sched_real_delay_enabled()) return sim;
  const int d = delay_d();
  return d >= 0 ? sim + uint32_t(std::min(d, 255)) : sim;
}

void rnet_sched_sync_delay_from_session() {
  RnetSession* s = session();
  if (!s || !g_bind.delay) return;
  int c = rnet_session_committed_delay(s);
  // Raises the local copy alone; the session is not told. It applies if the binding asks for the
  // rollback minimum and real delay is in use.
  if (c == 2 && g_bind.rollback_min_delay && *g_bind.rollback_min_delay && rnet_sched_real_delay_enabled()) {
    c = 3;
    if (!g_logged_delay_floor) {
      g_logged_delay_floor = true;
      std::fprintf(stderr, "rbe: delay floor %u → %u (rollback min D; lobby seed was undersized)\n", 2u, 3u);
    }
  }
  // Values below 2 leave the bound delay as it is.
  if (c < 2) return;
  if (c != *g_bind.delay) {
    std::fprintf(stderr, "rbe: delay committed %d → %u (session)\n", *g_bind.delay, unsigned(c));
    *g_bind.delay = c;
  }
}

// ---- pre-admit -------------------------------------------------------------------------------------------

int rnet_sched_pre_admit(uint32_t sim, uint32_t wire, const RnetSessionStats* st) {
  // Returns 0 to let the tick run and 1 to hold it. Without statistics there is nothing to judge
  // by, so the tick may run; the miss handler below answers the same case by waiting.
  if (!st) return 0;
  const uint32_t now = now_ms();
  const int32_t lead = lead_of(st);
  const int d = delay_d();

  // Done before any return below, so arrivals are timed while ticks are held too. Pauses over 250
  // ms stay out of the average, as they say nothing about the normal rhythm.
  if (st->highest_remote_tick != g_s.tip_last_highest) {
    const uint32_t dt = now - g_s.tip_last_advance_ms;
    if (g_s.tip_last_advance_ms && dt >= 1 && dt <= 250) {
      g_s.tip_arrival_ema_ms = g_s.tip_arrival_ema_ms ? (dt + 3 * g_s.tip_arrival_ema_ms) / 4 : dt;
    }
    g_s.tip_last_highest = st->highest_remote_tick;
    g_s.tip_last_advance_ms = now;
    g_s.tip_have_advance = true;
  }

  const char* hold_tag = nullptr;
  // The binding's own hold comes before all else, and a held try adds nothing to the samples
  // further down.
  if (g_bind.pre_admit_hold && g_bind.pre_admit_hold(ctx(), sim, wire, &hold_tag)) {
    set_tag(hold_tag && *hold_tag ? hold_tag : "pre_admit_hold");
    pacing_diag(sim, st);
    return 1;
  }

  const bool ts = timesync_on(now);
  if (ts && !episode_active()) {
    // Media drops the debt altogether, so no old pacing is left to be paid once it ends.
    if (media_active()) {
      g_s.ts_debt_ms = 0;
      g_s.ts_stall_until = 0;
      g_s.ts_stall_logged = false;
    } else if (!g_s.ts_have_wire || wire != g_s.ts_last_wire) {
      // Only neighbouring wires give a tick length. A jump or a step back would feed several
      // ticks, or a rewind, into the average.
      if (g_s.ts_have_wire && wire == g_s.ts_last_wire + 1) {
        const uint32_t iv = now - g_s.ts_last_wire_ms;
        if (iv >= 1 && iv <= 250) g_s.ts_tick_ema_ms = g_s.ts_tick_ema_ms ? (iv + 7 * g_s.ts_tick_ema_ms) / 8 : iv;
      }
      g_s.ts_have_wire = true;
      g_s.ts_last_wire = wire;
      g_s.ts_last_wire_ms = now;
      // Give the debt back a little on every new tick, so the pacing
      // never shows as a hitch.
      if (g_s.ts_debt_ms) {
        // At most 6 ms per new wire: a debt of 20 ms is paid as 6, 6, 6 and 2 over four ticks.
        const uint32_t debt = g_s.ts_debt_ms, shave = std::min(debt, 6u);
        g_s.ts_debt_ms -= shave;
        g_s.ts_stall_until = (now + shave) ? now + shave : 1;
        if (!g_s.ts_stall_logged || g_s.ts_debt_ms == 0) {
          std::fprintf(stderr, "rbe: timesync pacing (debt=%u ms tick=%u ms — shaving <=6 ms/tick)\n", debt,
                       g_s.ts_tick_ema_ms);
        }
        g_s.ts_stall_logged = true;
      }
    }
    // While the pause runs the same wire is asked for again. It equals ts_last_wire, so no further
    // debt is taken off for it.
    if (g_s.ts_stall_until && before(now, g_s.ts_stall_until)) {
      set_tag("timesync_pace");
      pacing_diag(sim, st);
      return 1;
    }
    g_s.ts_stall_until = 0;
  }

  // Reached by tries that were neither held nor paced, so waiting does not weight the lead
  // figures.
  g_s.ts_lead.add(lead);

  if (ts) {
    if (media_active() || episode_active() || tip_holding() || lockstep_no_invent() || lead >= 0) {
      // Debt is added at the 8th negative lead in a row and at each fourth after that, so a brief
      // dip costs nothing.
      g_s.ts_ahead_streak = 0;
    } else if (++g_s.ts_ahead_streak > 7 && g_s.ts_ahead_streak % 4 == 0) {
      // We run ahead of the peer: owe it a few ms, paid back while pacing.
      const uint32_t ema = g_s.ts_tick_ema_ms;
      // Half a tick, kept to 4..12 ms: a 17 ms tick adds 8, and the total stops at three ticks, 51
      // ms.
      const uint32_t add = ema ? std::clamp(ema / 2, 4u, 12u) : 8u;
      const uint32_t cap = ema ? 3 * ema : 50u;
      const uint32_t before_debt = g_s.ts_debt_ms;
      g_s.ts_debt_ms = std::min(g_s.ts_debt_ms + add, cap);
      if (g_s.ts_debt_ms > before_debt) g_s.debt_added += g_s.ts_debt_ms - before_debt;
    }
  }

  if (!g_s.runway_log_ms || now - g_s.runway_log_ms >= 1000) {
    g_s.runway_log_ms = now ? now : 1;
    const uint32_t tip = st->highest_remote_tick;
    const uint32_t raw = rtt_raw();
    const uint32_t rtt = d > 0 ? std::max(raw, uint32_t(std::clamp(17 * d / 4, 8, 24))) : std::max(raw, 17u);
    std::fprintf(stderr,
                 "rbe: runway sim=%u wire=%u remote_tip=%u D=%d P=%d pred_depth=%u remote_lead=%d runway_rem=%d "
                 "cushion=%d rtt=%u rtt_raw=%u\n",
                 sim, wire, tip, std::max(d, 0), prediction_p(), wire > tip ? wire - tip : 0, lead, lead,
                 g_s.cushion_rebuild ? 1 : 0, rtt, raw);
    const uint32_t n = g_s.mispredicts;
    std::fprintf(stderr,
                 "rbe: phase ctrl slot=%d sim=%u lead=%d lead_avg=%d lead_min=%d lead_max=%d debt_ms=%u debt_added=%u "
                 "mispredict=%u mispredict_age_avg=%u mispredict_age_max=%u note_late=%u suppressed_rb=%u "
                 "suppressed_off=%u D=%d\n",
                 local_slot(), sim, lead, g_s.ts_lead.avg(), g_s.ts_lead.min, g_s.ts_lead.max, g_s.ts_debt_ms,
                 g_s.debt_added, n, n ? uint32_t(g_s.mispredict_age_sum / n) : 0, g_s.mispredict_age_max,
                 g_s.late_applied, g_s.suppressed_rb, g_s.suppressed_off, d);
    // The lead figures of the phase line cover about one second each.
    g_s.ts_lead = Lead{};
  }
  pacing_diag(sim, st);

  // Runs before the sampling below, so the present tick counts towards the next window.
  auto_delay(now);

  // A tick that has to wait comes through here repeatedly. Counting it once keeps the miss rate a
  // rate per tick and not per try.
  if (!g_s.sample_have || sim != g_s.sample_last_sim) {
    g_s.sample_have = true;
    g_s.sample_last_sim = sim;
    // Replays, tip holds and leads beyond 31 ticks either way are no picture of the link and would
    // distort the delay.
    if (!episode_active() && !tip_holding() && lead >= -31 && lead <= 31) {
      if (!g_s.ad_have_lead || lead < g_s.ad_lead_min) g_s.ad_lead_min = lead;
      g_s.ad_have_lead = true;
      g_s.ad_lead_sum += lead;
      ++g_s.ad_ticks;
    }
    g_s.sc_lead.add(lead);
    if (RnetSession* s = session()) {
      for (int seat = 0; seat < 8; ++seat) {
        // How long the input had been waiting when its tick came up. A negative age means there is
        // none to measure for this seat.
        const int64_t age = rnet_session_remote_arrival_age_ms(s, seat, wire);
        if (age < 0) continue;
        const uint32_t slack = uint32_t(std::min<int64_t>(age, 0xFFFFFFFF));
        if (!g_s.sc_slack_n || slack < g_s.sc_slack_min) g_s.sc_slack_min = slack;
        if (!g_s.sc_slack_n || slack > g_s.sc_slack_max) g_s.sc_slack_max = slack;
        g_s.sc_slack_sum += slack;
        ++g_s.sc_slack_n;
      }
    }
    scorecard_maybe_log(now);
  }

  // Comes after auto_delay(), so it works with the newest transit estimate.
  cushion_resolve(lead, now);
  return 0;
}

// ---- remote miss -------------------------------------------------------------------------------------------

int rnet_sched_on_remote_miss(int seat, uint32_t sim, uint32_t wire, const RnetSessionStats* st, int pred_limit,
                              const char** reason_out) {
  // Empties the reason first, so each path hands out a valid string. The result is 1 for waiting
  // and 0 for inventing.
  const char* r = set_reason("");
  if (reason_out) *reason_out = r;
  if (!st) return 1;
  const uint32_t now = now_ms();
  // The prediction window counts from the missing seat's own input: another
  // seat far ahead says nothing of how long this one has been guessed (a
  // seat that stopped would otherwise be invented for as long as the
  // others talk, far past what a correction could still replay).
  uint32_t tip = st->highest_remote_tick;
  uint32_t own = 0;
  if (st->slot_count > 2 && session() && rnet_session_remote_tip(session(), seat, &own)) tip = own;
  // The lead still comes from the shared statistics, even where tip was replaced by the seat's
  // own.
  const int32_t lead = lead_of(st);
  const int d = delay_d(), p = prediction_p();

  // Counts a wire once however often it is asked for. The time kept here is the start of the
  // lateness that a later hit measures.
  if (!g_have_last_miss_wire || g_last_miss_wire != wire) {
    g_have_last_miss_wire = true;
    g_last_miss_wire = wire;
    ++g_s.sc_misses_at_need;
    ++g_s.ad_misses;
    g_s.miss_pending = true;
    g_s.miss_pending_ms = now;
  }

  if (lockstep_no_invent()) {
    const char* reason;
    if (g_bind.lockstep_stall_tag) {
      const char* t = g_bind.lockstep_stall_tag(ctx());
      reason = t && *t ? t : "lockstep_no_invent";
    } else {
      reason = media_active() ? "media" : desync_hold() ? "desync_hold" : "lockstep_no_invent";
    }
    // Copies the callback's text before it is used, so it need not stay valid afterwards.
    r = set_reason(reason);
    tag_stall(seat, sim, wire, st, r);
    return stall(reason_out, r);
  }

  // Until the peer's input runs past the delay prefix every seat starts
  // with, there is nothing real to hold.
  if (uint32_t(std::max(d, 2)) >= tip) {
    // With D=4 a tip of 4 still waits here and a tip of 5 goes on. The smallest prefix assumed is
    // 2.
    if (!g_s.boot_wait_logged) {
      g_s.boot_wait_logged = true;
      std::fprintf(stderr,
                   "rbe: boot tip wait sim=%u wire=%u remote_tip=%u D=%d (no invent until peer past delay-prefix — "
                   "rematch dig asymmetry)\n",
                   sim, wire, tip, std::max(d, 2));
    }
    set_tag("boot_tip_wait");
    return stall(reason_out, "boot_tip_wait");
  }

  // With a limit of 8 and a tip of 100, wire 108 may still be invented and 109 waits. The 64-bit
  // sum neither wraps at the end of the tick range nor on a negative limit.
  if (int64_t(pred_limit) + int64_t(tip) < int64_t(wire)) {
    ++g_s.pcap_stalls;
    g_s.pcap_last_enter_ms = now ? now : 1;
    // Counts and logs the freeze once. The flag stays set until rnet_sched_post_admit().
    if (!g_s.pcap_frozen) {
      ++g_s.pcap_enters;
      g_s.pcap_frozen = true;
      std::fprintf(stderr, "rbe: pcap FREEZE enter wire=%u remote=%u P=%d gap=%u D=%d\n", wire, tip, p, wire - tip, d);
      // Freezes that keep coming mean the delay is too short for the link.
      if (sw().adapt_delay && session() && local_slot() == 0 && !media_active()) {
        if (g_s.pcap_window_t0_ms && now - g_s.pcap_window_t0_ms <= 5000) {
          ++g_s.pcap_window_count;
          // The third freeze within 5 seconds of the first asks for one more tick of delay, at
          // most once in 10 seconds and up to 16. The proposal stands last because it acts, and it
          // must not be sent unless the other conditions hold.
          if (g_s.pcap_window_count >= 3 && (!g_s.adapt_last_bump_ms || now - g_s.adapt_last_bump_ms > 9999) &&
              d <= 15 && propose_delay(d + 1)) {
            g_s.pcap_window_t0_ms = now ? now : 1;
            g_s.pcap_window_count = 0;
            g_s.adapt_last_bump_ms = now ? now : 1;
            std::fprintf(stderr, "rbe: adaptive delay bump %d → %d (pcap freezes in window; P stays %d)\n", d, d + 1,
                         p);
          }
        } else {
          // The window was too old or not open, so this freeze becomes the first of a new one.
          g_s.pcap_window_t0_ms = now ? now : 1;
          g_s.pcap_window_count = 1;
        }
      }
    }
    log_stats(now);
    set_tag("pcap_freeze");
    return stall(reason_out, "pcap_freeze");
  }

  if (g_s.cushion_rebuild && !episode_active()) {
    // The same upper bound that cushion_resolve() uses for a delay of 0 or more. The two must
    // change together, or a lead could be absurd in one place and accepted in the other.
    const int limit = p == 1 ? d + 2 : p > 1 ? d + p : d + 4;
    // During catch-up an oversized lead does not return here. It falls through to the grace rules
    // below, which may replace this tag.
    if (running_until(g_s.absurd_catchup_until_ms, now) && lead > limit) {
      set_tag("absurd_catchup");
    } else {
      if (g_s.absurd_catchup_until_ms && !running_until(g_s.absurd_catchup_until_ms, now)) {
        g_s.absurd_catchup_until_ms = 0;
      }
      tag_stall(seat, sim, wire, st, "cushion_rebuild");
      return stall(reason_out, "cushion_rebuild");
    }
  }

  // Taken from tip, so with more than two seats it is the gap of the missing seat itself. It is 0
  // for a hole below the tip.
  const uint32_t gap = wire > tip ? wire - tip : 0;
  if (!g_have_miss_wire || g_miss_wire != wire) {
    g_have_miss_wire = true;
    g_miss_wire = wire;
    g_miss_start_ms = now;
  }

  if (sw().gap1_invent) {
    if (gap == 1) return gap1_grace(seat, sim, wire, st, now, reason_out);
    return deep_gap(seat, sim, wire, st, gap, now, reason_out);
  }
  // With gap-1 inventing off, a lead of 0 or less gets the short runway rules. A positive lead
  // gets the longer wait below.
  if (lead <= 0) return deep_gap(seat, sim, wire, st, gap, now, reason_out);
  const uint32_t rtt = std::max({rtt_raw(), 8u, rtt_floor_from_delay(d)});
  // Four round trips held to 150..400 ms: 20 ms gives 150, 60 ms gives 240, 120 ms gives 400.
  const uint32_t budget = std::clamp(4 * rtt, 150u, 400u);
  if (now - g_miss_start_ms < budget) {
    if (!g_s.have_cushion_wait_wire || g_s.last_cushion_wait_wire != wire) {
      g_s.have_cushion_wait_wire = true;
      g_s.last_cushion_wait_wire = wire;
      ++g_s.cushion_waits;
    }
    if (gap == 1) count_grace_stat(wire, now);
    tag_stall(seat, sim, wire, st, "tip_stale_wait");
    return stall(reason_out, "tip_stale_wait");
  }
  ++g_s.tip_stale;
  return invent(sim, wire, st, "TIP_STALE", reason_out);
}

// ---- after the admit ------------------------------------------------------------------------------------------

void rnet_sched_note_remote_hit() {
  // An arrival breaks the run of fruitless gap-1 waits, whether or not a miss was pending.
  g_s.gap1_expire_streak = 0;
  if (!g_s.miss_pending) return;
  const uint32_t late = now_ms() - g_s.miss_pending_ms;
  // Two seconds or more is an outage and not lateness, and it would swamp the mean. The miss
  // itself stays counted.
  if (late < 2000) {
    ++g_s.ad_late_n;
    g_s.ad_late_sum += late;
    g_s.ad_late_max = std::max(g_s.ad_late_max, late);
  }
  g_s.miss_pending = false;
}

// Called once a tick has run: the stall is over, so its tag and the freeze flag are cleared.
void rnet_sched_post_admit(int invented) {
  set_tag(nullptr);
  const uint32_t now = now_ms();
  if (g_s.pcap_frozen) {
    g_s.pcap_frozen = false;
    std::fprintf(stderr, "rbe: pcap FREEZE exit (remote caught up / invent ok) D=%d enters=%u\n", delay_d(),
                 g_s.pcap_enters);
  }
  if (invented) log_stats(now);
  if (sw().pacing_diag && session()) {
    RnetSessionStats st;
    rnet_session_get_stats(session(), &st);
    pacing_diag(st.sim_tick, &st);
  }
}

void rnet_sched_note_mispredict(uint32_t age) {
  ++g_s.mispredicts;
  g_s.mispredict_age_sum += age;
  g_s.mispredict_age_max = std::max(g_s.mispredict_age_max, age);
  // The counts above are kept for the statistics even with time synchronisation switched off.
  if (!sw().timesync) return;
  const uint32_t now = now_ms();
  // Around a replay, a tip hold or media a late input says nothing about the phase, so no debt is
  // added.
  if (episode_active() || tip_holding() || media_active()) {
    ++g_s.suppressed_rb;
    return;
  }
  if (running_until(g_s.ts_off_until_ms, now)) {
    ++g_s.suppressed_off;
    return;
  }
  // The peer's input landed late: we run ahead in phase, so owe it time.
  const int d = delay_d();
  const uint32_t dd = d > 0 ? uint32_t(d) : 2u;
  const uint32_t ema = g_s.ts_tick_ema_ms;
  // One and a quarter ticks, plus a quarter of that for each tick of age beyond the delay. With a
  // 16 ms tick, D=3 and age 5 this is 20+10=30 ms, against a cap of 48.
  uint32_t add = ema ? ema * 5 / 4 : 20u;
  if (age > dd) add += uint32_t(std::min<uint64_t>(uint64_t(add) * (age - dd) / 4, 0xFFFFu));
  const uint32_t cap = ema ? 3 * ema : 50u;
  if (g_s.ts_debt_ms < cap) {
    g_s.ts_pegged_streak = 0;
  } else if (++g_s.ts_pegged_streak > 17) {
    g_s.ts_pegged_streak = 0;
    g_s.ts_debt_ms = 0;
    g_s.ts_off_until_ms = (now + 10000) ? now + 10000 : 1;
    std::fprintf(stderr,
                 "rbe: timesync OFF 10s (mispredicts keep landing at the pacing cap — transit latency, not phase "
                 "skew)\n");
    return;
  }
  g_s.ts_debt_ms = std::min(g_s.ts_debt_ms + add, cap);
  ++g_s.late_applied;
  g_s.debt_added += add;
}

void rnet_sched_note_episode_boundary() {
  g_s.ts_pegged_streak = 0;
  // A rebuild already under way keeps its start time, so episodes in quick succession do not push
  // back the moment a partial cushion is accepted.
  if (g_s.cushion_rebuild) return;
  const uint32_t now = now_ms();
  g_s.cushion_since_ms = now ? now : 1;
  g_s.cushion_rebuild = true;
}

void rnet_sched_timesync_on_episode_boundary() { rnet_sched_note_episode_boundary(); }

void rnet_sched_arm_absurd_invent_catchup() {
  // Without a clock the time reads as 0, so the plain span serves as the deadline.
  uint32_t until = 2500;
  if (g_bind.now_ms) {
    until = g_bind.now_ms(ctx()) + 2500;
    if (!until) until = 1;
  }
  // Takes effect while a cushion rebuild is in force and the lead is above its limit.
  // clear_cushion() ends it early.
  g_s.absurd_catchup_until_ms = until;
  std::fprintf(stderr,
               "rbe: absurd invent catchup armed %u ms (baseline-abort realign — invent allowed despite absurd "
               "lead)\n",
               2500u);
}

void rnet_sched_set_admit_stall(const char* text) { set_tag(text); }
void rnet_sched_clear_admit_stall() { set_tag(nullptr); }
// Points at the live buffer, empty when nothing stalls. The text changes with the next tag, so
// copy it to keep it.
const char* rnet_sched_admit_stall_tag() { return g_s.stall_tag; }
