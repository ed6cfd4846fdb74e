// The probe flags and the probe table's no-ops (see diag_probes.h).
#include "diag/diag_probes.h"

// Holds the switches and the call table that stand between the machine's paths and the debug
// server. With the flags at 0, the flag-testing wrappers in the header skip the indirect call; the
// polls, the listening query and the serial-port log call through the table regardless, which is
// why it must hold a callable function from the start. diag_set_probes replaces the table's
// entries but leaves the flags alone.
int g_debug_block_watch = 0;
int g_debug_pc_probe_watch = 0;
int s_fn_trace_active = 0;
int g_debug_trace_live = 0;
int g_debug_mmio_trace = 0;

namespace {

void no_poll() {}
// Also stands in for port, quit_requested and send_drops, which share its signature, so its 0 also
// means no port, no quit request and no dropped replies.
int no_listening() { return 0; }
void no_dispatch(uint32_t) {}
int no_watch(uint32_t) { return 0; }
int no_pause(uint32_t, CPUState*) { return 0; }
// The 0 is the token that the caller hands back to fn_leave; no_leave ignores it.
uint64_t no_enter(const CPUState*, uint32_t) { return 0; }
void no_leave(const CPUState*, uint32_t, uint64_t) {}
void no_mmio(uint32_t, uint32_t, unsigned) {}
void no_ram_read(uint32_t, uint32_t) {}
void no_write_check(uint32_t, uint32_t, uint32_t, unsigned, uint32_t, int) {}
void no_thread_event(uint32_t, const CPUState*, uint32_t, uint32_t, uint32_t) {}
void no_restore_event(uint32_t, const CPUState*, uint32_t, uint32_t) {}
void no_sio_write(uint32_t, uint32_t, uint32_t) {}
uint64_t no_ms() { return 0; }

// Positional, in the field order of DiagProbes. The two polls and shutdown share no_poll, and the
// two register traces share no_mmio.
constexpr DiagProbes kNone = {no_poll,      no_poll,         no_listening, no_dispatch,     no_watch,
                              no_pause,     no_enter,        no_leave,     no_mmio,         no_mmio,
                              no_ram_read,  no_write_check,  no_thread_event, no_restore_event, no_sio_write,
                              no_listening, no_listening,    no_poll,      no_ms,           no_listening};

// One type F for all three arguments makes a function of the wrong signature a compile error.
template <typename F>
void take(F* into, F given, F none) {
  *into = given ? given : none;
}

}  // namespace

DiagProbes g_diag_probes = kNone;

// A null entry goes back to its no-op even if an earlier call had set it. A flag still set after a
// null p is harmless to the calls, since they then reach the no-ops.
void diag_set_probes(const DiagProbes* p) {
  const DiagProbes& g = p ? *p : kNone;
  DiagProbes& t = g_diag_probes;
  take(&t.poll, g.poll, kNone.poll);
  take(&t.poll_safe_point, g.poll_safe_point, kNone.poll_safe_point);
  take(&t.listening, g.listening, kNone.listening);
  take(&t.trace_dispatch, g.trace_dispatch, kNone.trace_dispatch);
  take(&t.block_watch_at, g.block_watch_at, kNone.block_watch_at);
  take(&t.dirty_break_maybe_pause, g.dirty_break_maybe_pause, kNone.dirty_break_maybe_pause);
  take(&t.fn_enter, g.fn_enter, kNone.fn_enter);
  take(&t.fn_leave, g.fn_leave, kNone.fn_leave);
  take(&t.trace_mmio_read, g.trace_mmio_read, kNone.trace_mmio_read);
  take(&t.trace_mmio_write, g.trace_mmio_write, kNone.trace_mmio_write);
  take(&t.trace_ram_read, g.trace_ram_read, kNone.trace_ram_read);
  take(&t.trace_write_check, g.trace_write_check, kNone.trace_write_check);
  take(&t.log_thread_event, g.log_thread_event, kNone.log_thread_event);
  take(&t.log_restore_event, g.log_restore_event, kNone.log_restore_event);
  take(&t.log_sio_write, g.log_sio_write, kNone.log_sio_write);
  take(&t.port, g.port, kNone.port);
  take(&t.quit_requested, g.quit_requested, kNone.quit_requested);
  take(&t.shutdown, g.shutdown, kNone.shutdown);
  take(&t.send_stall_ms, g.send_stall_ms, kNone.send_stall_ms);
  take(&t.send_drops, g.send_drops, kNone.send_drops);
}
