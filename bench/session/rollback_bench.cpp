// The rollback engine's per-episode and per-tick work as a fraction of a
// 60 Hz frame: sealing a 24-tick span for 4 seats (96 host row reads from
// an input history) plus one admit through the scheduler (pre-admit, three
// remote hits, post-admit), and, beside it, one admit that misses a remote
// seat and stalls in its grace; and one pass of the rollback host's pump
// with no episode open, bound to a running session on a silent link; and
// an ownership decision with a tip-extension attempt on an open episode.
// Goals: seal + admit <= 0.005 frame, the idle pump <= 0.002 frame, the
// ownership decision and extension together <= 0.001 frame.
// Medians of batches; a figure above its goal is printed as such.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/bench_record.h"
#include "net/session/admit_scheduler.h"
#include "net/session/hash_confirm.h"
#include "net/session/rollback.h"
#include "net/session/rollback_engine.h"
#include "net/session/rollback_episode_state.h"
#include "net/session/rollback_host.h"
#include "net/transport/rnet_session.h"
#include "net/transport/rnet_session_internal.h"
#include "runtime/core/cpu_state.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFrameMs = 1000.0 / 60.0;
constexpr int kBatch = 200, kBatches = 101;

RnetInputHist s_hist;
uint32_t s_now = 1000;

bool get_row(void*, int seat, uint32_t tick, RnetInputRow* out) { return rnet_ih_get(&s_hist, seat, tick, out); }
int no_load(void*, uint32_t) { return 0; }
int no_advance(void*) { return 0; }
uint32_t now_ms(void*) { return s_now; }
int link_send(void*, const void*, int length) { return length; }
int link_recv(void*, void*, int) { return 0; }
void sample(uint32_t, RnetInputEntry* out, void*) { *out = RnetInputEntry{}; }
void publish(uint32_t, const RnetInputEntry*, uint8_t, void*) {}
uint32_t rtt_ms(void*) { return 12; }
bool no(void*) { return false; }

template <class F>
double median_ms(F f) {
  std::vector<double> ms;
  for (int b = 0; b < kBatches; ++b) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) f(i);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kBatch);
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

void line(const char* what, double frames, double goal) {
  std::printf("  %-58s %8.5f frame  goal <= %-6g %s\n", what, frames, goal, bench_mark(what, frames, "frame", true, goal));
}

}  // namespace

int main() {
  rnet_ih_reset(&s_hist, 4);
  for (uint32_t t = 0; t < 128; ++t) {
    for (int seat = 0; seat < 4; ++seat) {
      RnetInputRow r = {};
      r.tick = t;
      r.buttons = uint16_t(0xFFFF ^ t);
      r.stick_x = int8_t(t * 3);
      r.present = 1;
      r.predicted = seat == 2 && t % 5 == 0;
      rnet_ih_put(&s_hist, seat, &r);
    }
  }
  RnetRbConfig cfg = {};
  cfg.seat_count = 4;
  cfg.tip_runway = 24;
  RnetRbHostOps ops = {};
  ops.load_state = no_load;
  ops.advance_sim = no_advance;
  ops.get_input_row = get_row;
  RnetRb* rb = rnet_rb_create(&cfg, &ops);

  int delay = 3, prediction = 4, slot = 0;
  RnetSchedBind bind = {};
  bind.delay = &delay;
  bind.prediction = &prediction;
  bind.local_slot = &slot;
  bind.now_ms = now_ms;
  bind.rtt_ms = rtt_ms;
  bind.episode_active = no;
  bind.tip_holding = no;
  bind.lockstep_no_invent = no;
  bind.media_active = no;
  rnet_sched_bind(&bind);

  uint32_t sim = 100;
  RnetRbEpisode e = {};
  e.corrected_seat = -1;
  const double seal_admit = median_ms([&](int i) {
    e.epoch_id = uint32_t(i) << 3;
    e.load_tick = 90;
    e.target_tick = 113;
    rnet_rb_begin_episode(rb, &e);
    rnet_rb_seal_inputs(rb, 90, 113);
    ++sim;
    s_now += (i & 63) == 0;  // the scheduler's throttled lines stay rare
    RnetSessionStats st = {};
    st.sim_tick = sim;
    st.highest_remote_tick = sim + 2;
    st.remote_lead = 2;
    rnet_sched_sync_delay_from_session();
    const uint32_t wire = rnet_sched_wire_for_sim(sim);
    rnet_sched_pre_admit(sim, wire, &st);
    for (int seat = 1; seat < 4; ++seat) rnet_sched_note_remote_hit();
    rnet_sched_post_admit(0);
    rnet_rb_session_reset(rb);
  });
  const double miss = median_ms([&](int i) {
    ++sim;
    s_now += (i & 63) == 0;
    RnetSessionStats st = {};
    st.sim_tick = sim;
    st.highest_remote_tick = sim - 1;
    st.remote_lead = uint32_t(-1);
    const char* reason;
    rnet_sched_pre_admit(sim, sim, &st);
    rnet_sched_on_remote_miss(1, sim, sim, &st, 4, &reason);
  });
  rnet_rb_destroy(rb);
  rnet_sched_bind(nullptr);

  // The rollback host of a two-seat match, idle.
  RnetSessionConfig sc = {};
  sc.slot_count = 2;
  sc.input_delay = 5;
  sc.redundancy = 3;
  sc.session_id = 1;
  sc.magic = RNET_MAGIC;
  RnetSessionCallbacks cb = {};
  cb.sample_local = sample;
  cb.publish = publish;
  RnetSession* session = rnet_session_create(&sc, &cb);
  rnet_transport_start_agent(&session->transport, link_send, link_recv, nullptr);
  rnet_session_enter_running(session, 0);
  rnet_session_set_sim_tick(session, 500);
  static CPUState cpu;
  CPUState* cpu_ptr = &cpu;
  static RnetInputHist hist;
  static RnetHashConfirm hc;
  rnet_ih_reset(&hist, 2);
  rnet_hc_reset(&hc);
  uint32_t words[2] = {1, 2};
  int seats = 2, local = 0, input_delay = 5;
  RbHostBinding hb = {&session, &cpu_ptr, &hist, &hc, &words[0], &words[1], &seats, &local, &input_delay,
                      nullptr, nullptr};
  psx_netplay_rb_bind(&hb);
  psx_netplay_rb_start();
  const double pump = median_ms([&](int) { psx_netplay_rb_pump(); });

  // A verified episode 100..120 whose frontier has not passed its tip (the
  // ownership decision parks it), then a correction inside its span (the
  // extension absorbs it): both run once per corrected tick at most.
  RnetRb* host_rb = psx_netplay_rb_engine();
  RnetRbEpisode ep = {};
  ep.epoch_id = 8;
  ep.mismatch_tick = 101;
  ep.load_tick = 100;
  ep.target_tick = 120;
  ep.corrected_seat = 1;
  ep.initiator = 1;
  rnet_rb_begin_episode(host_rb, &ep);
  rnet_rb_seal_inputs(host_rb, 100, 120);
  rnet_session_set_sim_tick(session, 120);
  // Their log lines are formatted and written as in a match, to nowhere.
  std::fflush(stderr);
  const int saved_err = dup(2), null_fd = open("/dev/null", O_WRONLY);
  if (null_fd >= 0) dup2(null_fd, 2);
  const double ownership = median_ms([&](int) {
    rnet_rb_set_phase(host_rb, RNET_RB_VERIFY);
    rb_ownership_on_post_match(120);
    psx_netplay_rb_tip_extend(118, 1);
  });
  std::fflush(stderr);
  if (saved_err >= 0) dup2(saved_err, 2);
  if (null_fd >= 0) close(null_fd);
  if (saved_err >= 0) close(saved_err);
  psx_netplay_rb_shutdown();
  psx_netplay_rb_bind(nullptr);
  rnet_session_destroy(session);

  std::printf("rollback engine, admit scheduler and rollback host, per call (fraction of a 60 Hz frame)\n");
  line("seal 24 ticks x 4 seats + one admit", seal_admit / kFrameMs, 0.005);
  line("one admit that misses a remote seat (grace stall)", miss / kFrameMs, 0.005);
  line("one idle pass of the rollback host's pump", pump / kFrameMs, 0.002);
  line("an ownership decision and a tip-extension attempt", ownership / kFrameMs, 0.001);
  return 0;
}
