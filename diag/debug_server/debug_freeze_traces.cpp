// The debug server's rings in the freeze dump: the store traces, the frame
// history and the function-entry ring, newest records first cut to each
// section's cap (the dump's "caps" member names them). Runs on the heartbeat
// thread while the emulation may be writing: every counter is read relaxed
// and a record whose slot moved on is left out.
#include "diag/debug_server/debug_rings.h"
#include "diag/debug_server/debug_server.h"
#include "diag/debug_server/debug_server_state.h"
#include "diag/diag_stream.h"

namespace {

template <class T>
inline T relaxed(const T& v) {
  return __atomic_load_n(&v, __ATOMIC_RELAXED);
}

void put_hex4(DiagOut& o, const char* key, uint32_t v) {
  o.put(key);
  o.put("\"0x");
  o.put_hex(v & 0xFFFF, 4);
  o.put("\"");
}

}  // namespace

void debug_server_freeze_traces(DiagStream& d) {
  // Before the table is mapped (no server, nothing armed) its rings hold
  // nothing: the sections are empty.
  DebugRings* r = g_debug_rings_block.load(std::memory_order_acquire);
  diag_stream_ring_tail(d, "wtrace_all", r ? relaxed(r->wtrace_all_seq) : 0, WTRACE_ALL_RING, 262144, [&](DiagOut& o, uint64_t s, const char* sep) {
    const WtraceAllRecord& e = r->wtrace_all[s % WTRACE_ALL_RING];
    o.put(sep);
    o.kv_u64("{\"seq\":", e.seq);
    o.kv_addr(",\"addr\":", e.addr);
    o.kv_addr(",\"new\":", e.new_value);
    o.kv_addr(",\"pc\":", e.pc);
    o.kv_addr(",\"ra\":", e.ra);
    o.kv_u64(",\"frame\":", e.frame);
    o.kv_u64(",\"w\":", e.w);
    o.put("}");
    return true;
  });
  diag_stream_ring_tail(d, "wtrace", r ? relaxed(r->wtrace_seq) : 0, WTRACE_RING, 65536, [&](DiagOut& o, uint64_t s, const char* sep) {
    const WtraceRecord& e = r->wtrace[s % WTRACE_RING];
    o.put(sep);
    o.kv_u64("{\"seq\":", e.seq);
    o.kv_addr(",\"addr\":", e.addr);
    o.kv_addr(",\"old\":", e.old);
    o.kv_addr(",\"new\":", e.new_value);
    o.kv_addr(",\"ra\":", e.ra);
    o.kv_addr(",\"func\":", e.func);
    o.kv_addr(",\"pc\":", e.pc);
    o.kv_addr(",\"cpu_pc\":", e.cpu_pc);
    o.kv_addr(",\"sp\":", e.sp);
    o.kv_addr(",\"v0\":", e.v0);
    o.kv_addr(",\"v1\":", e.v1);
    o.kv_addr(",\"a0\":", e.a0);
    o.kv_addr(",\"a1\":", e.a1);
    o.kv_addr(",\"a2\":", e.a2);
    o.kv_addr(",\"a3\":", e.a3);
    o.kv_addr(",\"t0\":", e.t0);
    o.kv_addr(",\"t1\":", e.t1);
    o.kv_u64(",\"frame\":", e.frame);
    o.kv_u64(",\"w\":", e.w);
    o.put("}");
    return true;
  });
  const uint64_t hc = relaxed(s_history_count);
  diag_stream_ring_tail(d, "frame_history", hc, DEBUG_HISTORY_FRAMES, 3600, [&](DiagOut& o, uint64_t f, const char* sep) {
    const DebugFrameEntry& e = s_frame_history[f % DEBUG_HISTORY_FRAMES];
    if (e.frame != uint32_t(f)) return false;
    char last[64];
    diag_json_escape(last, sizeof last, e.last_func, false);
    o.put(sep);
    o.kv_u64("{\"frame\":", e.frame);
    o.kv_i64(",\"verify\":", e.verify_pass);
    o.kv_addr(",\"sr\":", e.cop0_sr);
    o.kv_addr(",\"cause\":", e.cop0_cause);
    o.kv_addr(",\"epc\":", e.cop0_epc);
    o.kv_addr(",\"i_stat\":", e.i_stat);
    o.kv_addr(",\"i_mask\":", e.i_mask);
    put_hex4(o, ",\"pad\":", e.pad_buttons);
    put_hex4(o, ",\"sio_stat\":", e.sio_stat);
    put_hex4(o, ",\"sio_ctrl\":", e.sio_ctrl);
    o.kv_u64(",\"dispatch_count\":", e.dispatch_count);
    o.kv_u64(",\"total_dispatches\":", e.total_dispatches);
    o.kv_u64(",\"disp\":{\"x\":", e.disp_x);
    o.kv_u64(",\"y\":", e.disp_y);
    o.kv_u64(",\"w\":", e.disp_w);
    o.kv_u64(",\"h\":", e.disp_h);
    o.kv_u64(",\"off\":", e.disp_disabled);
    o.put("},\"last_func\":\"");
    o.put(last);
    o.put("\"}");
    return true;
  });
  // No serial-port PC trace, guest thread trace or restore trace is kept:
  // their sections stay empty.
  for (const char* key : {"sio_pc_trace", "thread_trace", "restore_trace"}) {
    diag_stream_list_start(d, key);
    d.room().put("],\n");
  }
  diag_stream_ring_tail(d, "fn_entry", r ? relaxed(r->fn_entry_seq) : 0, FN_ENTRY_RING, 65536, [&](DiagOut& o, uint64_t s, const char* sep) {
    const FnEntryRecord& e = r->fn_entry[s % FN_ENTRY_RING];
    if (e.seq != s) return false;
    o.put(sep);
    o.kv_u64("{\"seq\":", e.seq);
    o.kv_addr(",\"func\":", e.func);
    o.kv_addr(",\"ra\":", e.ra);
    o.kv_addr(",\"a0\":", e.a0);
    o.kv_addr(",\"a1\":", e.a1);
    o.kv_addr(",\"a2\":", e.a2);
    o.kv_addr(",\"a3\":", e.a3);
    o.kv_addr(",\"t1\":", e.t1);
    o.kv_u64(",\"frame\":", e.frame);
    o.put("}");
    return true;
  });
}
