// Execution control, frame history, snapshots and savestates: the commands
// that tell where the game is and what its last frames looked like. They
// read the frame history the host frame records (36,000 entries, frame f in
// slot f mod 36,000 and trusted only when the entry names f), the four
// memory snapshot slots it copies each frame and the read-watch record;
// they ask the savestate system (or, during a match, the netplay session)
// for saves and loads, read the rewind ring's status and end the run. The
// commands that would stop or step the emulation answer with a fixed
// refusal. Emulation thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/crash_trace.h"
#include "diag/debug_server/debug_commands.h"
#include "diag/debug_reply.h"
#include "diag/debug_server/debug_server_state.h"
#include "diag/psx_segment_miss.h"
#include "mods/mod_hooks.h"
#include "net/session/netplay_bridge.h"
#include "net/session/netplay_sync.h"
#include "runtime/core/interrupts.h"
#include "state/rewind.h"
#include "state/savestate.h"

namespace {

// Caps a listing and also sizes its buffer in frame_listing. The refusal text in frame_span spells
// out 200, so a change here needs the same change there.
constexpr int kMaxFramesPerRequest = 200;
// Valid slots run from 0 to 11; handle_savestate builds its range message from this constant.
constexpr int kSavestateSlots = 12;
constexpr int kReadFrameRamMax = int(DEBUG_SNAPSHOT_BYTES);
constexpr int kRecordDumpDefault = 1500, kRecordDumpMax = 4000;

// While this is null, handle_quit ends the process itself; once set, the hook takes over the whole
// exit.
void (*s_quit_hook)(const char* origin) = nullptr;
// Goes to 1 in handle_quit and is not set back to 0 in this file.
int s_quit_requested = 0;

// With 50,000 frames recorded and 36,000 slots, the oldest frame still held is 14,000. Up to
// 36,000 frames nothing has been overwritten, so the answer is 0; testing first also keeps the
// unsigned subtraction from wrapping.
uint64_t history_oldest(uint64_t count) { return count > DEBUG_HISTORY_FRAMES ? count - DEBUG_HISTORY_FRAMES : 0; }

// The entry of frame f against the count read at the command's start: null
// with the reason when it is not held, or holds another frame.
const DebugFrameEntry* frame_entry(uint64_t count, int64_t f, const char** why) {
  // The sign test must come first, because the casts to unsigned would turn a negative f into a
  // huge number. With a count of 50,000, frames 14,000 to 49,999 pass; 13,999 has been overwritten
  // and 50,000 is not recorded yet.
  if (f < 0 || uint64_t(f) < history_oldest(count) || uint64_t(f) >= count) {
    *why = "frame not in buffer";
    return nullptr;
  }
  // Frame 40,000 sits in slot 4,000, which frame 4,000 used before it. The range test alone does
  // not prove which of them the slot holds, so the entry's own frame number is compared as well.
  const DebugFrameEntry& e = s_frame_history[uint64_t(f) % DEBUG_HISTORY_FRAMES];
  if (e.frame != uint32_t(f)) {
    *why = "frame record mismatch";
    return nullptr;
  }
  // The pointer leads into the live history, not to a copy, so it should be used within the
  // command and not kept over later frames.
  return &e;
}

// The position in the table is the kind number, so the order must not change: 1 gives "spw" and 4
// gives "ramr". A number of 5 or more gives "?" and does not index past the table.
const char* watch_kind_name(uint8_t kind) {
  static const char* const names[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
  return kind < 5 ? names[kind] : "?";
}

// start and end of a frame listing, checked; false when the error was sent.
bool frame_span(int id, const char* request, int* start, int* end) {
  *start = json_get_int(request, "start", -1);
  *end = json_get_int(request, "end", -1);
  // The default of -1 makes a missing key and a negative value fail in the same way.
  if (*start < 0 || *end < 0) {
    debug_reply_error(id, "missing start/end");
    return false;
  }
  // Both ends are included, so a difference of 199 means 200 frames: 100 to 299 passes and 100 to
  // 300 is refused. An end below start also passes, and the caller's loop then sends an empty
  // list.
  if (int64_t(*end) - *start >= kMaxFramesPerRequest) {
    debug_reply_error(id, "max 200 frames per request");
    return false;
  }
  return true;
}

// Returns void, so a handler can write "return refuse(...)" and send its error and leave in one
// statement. Messages that need a number formatted into them go through debug_reply_errorf.
void refuse(int id, const char* text) { debug_reply_error(id, text); }

// frame_range and frame_timeseries: one entry per frame of [start, end],
// held or not, under the list key `list` (the count read once at the start).
template <class Entry>
void frame_listing(int id, const char* request, const char* list, Entry entry) {
  int start = 0, end = 0;
  if (!frame_span(id, request, &start, &end)) return;
  // One count serves every frame of the list, so all of them are judged against the same oldest
  // and newest limits.
  const uint64_t count = s_history_count;
  DebugReply r;
  // Room is 128 bytes for each of the 200 frames whatever span was asked for: 25,856 bytes in all,
  // with 25,600 as the second limit. The 256 bytes between them leave space for the closing text.
  // A longer entry format needs a larger figure here.
  if (!debug_reply_open(&r, size_t(kMaxFramesPerRequest) * 128 + 256, size_t(kMaxFramesPerRequest) * 128))
    return refuse(id, "alloc failed");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"%s\":[", id, list);
  for (int f = start; f <= end; ++f) {
    const char* why = "";
    // The callback runs for frames that are not held too, with a null entry, and must write
    // something for them. The reason in why is dropped, so a listing does not tell an overwritten
    // frame from a mismatched one.
    entry(&r, f, frame_entry(count, f, &why));
  }
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

}  // namespace

// ---- frame counter and liveness -------------------------------------------------------

void handle_ping(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%u,"
      "\"segment_miss_total\":%llu}",
      id, (unsigned long long)s_frame_count, (unsigned long long)crash_trace_unknown_seq_get(),
      crash_trace_unknown_unique_count(), (unsigned long long)psx_segment_miss_total());
}

// This is the host's frame counter, not the history count; a client that wants frames it can fetch
// should ask handle_history for oldest and newest.
void handle_frame(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, (unsigned long long)s_frame_count);
}

// ---- frame history ------------------------------------------------------------------------

void handle_history(int id, const char*) {
  const uint64_t count = s_history_count;
  // An empty history reports oldest 0 and newest 0, the same as a history holding just frame 0, so
  // a client has to look at count first. A count of 50,000 gives oldest 14,000 and newest 49,999.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id,
                        (unsigned long long)count, (unsigned long long)history_oldest(count),
                        (unsigned long long)(count ? count - 1 : 0));
}

void handle_get_frame(int id, const char* request) {
  const int f = json_get_int(request, "frame", -1);
  if (f < 0) return refuse(id, "missing frame");
  const char* why = "";
  const DebugFrameEntry* e = frame_entry(s_history_count, f, &why);
  // The text from frame_entry is passed on, so here the client does learn whether the frame is
  // outside the window or its slot names another frame.
  if (!e) return refuse(id, why);
  DebugReply r;
  if (!debug_reply_open(&r, 4096, 4096)) return refuse(id, "alloc failed");
  // Two characters for each source character, plus the terminator, leave room for a backslash
  // before every one of them.
  char last_func[2 * sizeof e->last_func + 1];
  char name[sizeof e->last_func + 1];
  // The field has a fixed size and may be filled to its last byte without a terminator. It is
  // copied into a buffer one byte longer and ended there before it is read as a string.
  std::memcpy(name, e->last_func, sizeof e->last_func);
  name[sizeof e->last_func] = 0;
  json_escape_string(last_func, sizeof last_func, name);
  debug_reply_put(&r,
                  "{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
                  "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
                  "\"display\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"disabled\":%u},\"pad_buttons\":\"0x%04X\","
                  "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
                  "\"last_func\":\"%s\",\"gpr\":[",
                  id, e->frame, e->verify_pass, e->diff_count, e->cop0_sr, e->cop0_cause, e->cop0_epc, e->i_stat,
                  e->i_mask, e->disp_x, e->disp_y, e->disp_w, e->disp_h, unsigned(e->disp_disabled), e->pad_buttons,
                  e->sio_stat, e->sio_ctrl, e->dispatch_count, (unsigned long long)e->total_dispatches, last_func);
  // The 32 registers take 415 characters at most: 12 for each quoted value and 31 commas, well
  // within the 4,096-byte reply.
  for (int i = 0; i < 32; ++i) debug_reply_put(&r, "%s\"0x%08X\"", i ? "," : "", e->gpr[i]);
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

void handle_frame_range(int id, const char* request) {
  // A frame that is not held still gets an object with its number and "available":false, so the
  // client can match entries by number.
  frame_listing(id, request, "frames", [](DebugReply* r, int f, const DebugFrameEntry* e) {
    if (!e)
      debug_reply_entry(r, "{\"frame\":%d,\"available\":false}", f);
    else
      debug_reply_entry(r, "{\"frame\":%d,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}", f,
                        e->verify_pass, e->cop0_sr, e->i_stat, e->pad_buttons);
  });
}

void handle_frame_timeseries(int id, const char* request) {
  // The compact form of frame_range. A missing frame becomes a bare null without a number but
  // keeps its place, so element i of the list stands for frame start + i.
  frame_listing(id, request, "ts", [](DebugReply* r, int f, const DebugFrameEntry* e) {
    if (!e)
      debug_reply_entry(r, "null");
    else
      debug_reply_entry(r,
                        "{\"f\":%d,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\",\"pad\":\"0x%04X\","
                        "\"dc\":%u}",
                        f, e->verify_pass, e->cop0_sr, e->i_stat, e->i_mask, e->pad_buttons, e->dispatch_count);
  });
}

void handle_first_failure(int id, const char*) {
  const uint64_t count = s_history_count;
  // Walks from the oldest held frame to the newest, so the first hit is the earliest failure still
  // in the history; an earlier one may have been overwritten. In the worst case all 36,000 entries
  // are read.
  for (uint64_t f = history_oldest(count); f < count; ++f) {
    const char* why = "";
    const DebugFrameEntry* e = frame_entry(count, int64_t(f), &why);
    // Only a verify_pass of exactly 0 counts as a failure; any other value is passed over, as is a
    // slot that names another frame.
    if (e && e->verify_pass == 0) {
      debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"diff_count\":%d}", id, (unsigned long long)f,
                            e->diff_count);
      return;
    }
  }
  // Finding nothing is a successful answer: ok stays true and frame is -1, which no real frame can
  // have.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

void handle_read_frame_ram(int id, const char* request) {
  const int f = json_get_int(request, "frame", -1);
  if (f < 0) return refuse(id, "missing frame");
  if (!debug_server_storage_ready()) return refuse(id, "ring buffer not allocated");
  uint32_t addr = 0;
  if (debug_key_hex32(request, "addr", &addr) != DEBUG_KEY_OK) return refuse(id, "missing addr");
  // A length of 0 or less becomes 1, and one above a slot's size is cut to it, so the hex buffer
  // below cannot be overrun.
  const int len = debug_clamp(json_get_int(request, "len", 1), 1, kReadFrameRamMax);
  const char* why = "";
  const DebugFrameEntry* e = frame_entry(s_history_count, f, &why);
  if (!e) return refuse(id, "frame not in buffer");
  // The first slot that holds the whole span; a span running on into the
  // next slot is not joined up.
  for (uint32_t s = 0; s < DEBUG_SNAPSHOT_SLOTS; ++s) {
    // The address comes from the frame's entry and not from the present slot setting, so a slot
    // moved since then still answers for what it copied in that frame. An address of 0 marks a
    // slot that was off.
    const uint64_t lo = e->snapshot_addrs[s];
    // The end is worked out in 64 bits so that an address near 0xFFFFFFFF cannot wrap and pass. A
    // span that stops exactly at the slot's last byte is accepted, since only an end beyond it is
    // rejected.
    if (!lo || addr < lo || uint64_t(addr) + uint64_t(len) > lo + DEBUG_SNAPSHOT_BYTES) continue;
    char hex[2 * kReadFrameRamMax + 1];
    static const char digits[] = "0123456789abcdef";
    const uint8_t* bytes = e->snapshot_bytes[s] + (addr - lo);
    // Each byte gives two digits, high half first: 0x3F becomes "3f". The bytes go out in memory
    // order, so a client reading words must apply the byte order itself.
    for (int i = 0; i < len; ++i) {
      hex[2 * i] = digits[bytes[i] >> 4];
      hex[2 * i + 1] = digits[bytes[i] & 15];
    }
    hex[2 * len] = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}", id, f,
                          unsigned(addr), len, hex);
    return;
  }
  refuse(id, "address not in any snapshot region for this frame");
}

// ---- memory snapshot slots -------------------------------------------------------------

void handle_set_snapshot(int id, const char* request) {
  const int slot = json_get_int(request, "slot", -1);
  if (slot < 0 || slot >= int(DEBUG_SNAPSHOT_SLOTS)) return refuse(id, "invalid slot (0-3)");
  uint32_t addr = 0;
  if (debug_key_hex32(request, "addr", &addr) != DEBUG_KEY_OK) return refuse(id, "missing addr");
  // Address 0 switches the slot off, which agrees with handle_read_frame_ram skipping a zero
  // address. Frames already recorded keep the address stored in their own entries.
  s_snapshot_addrs[slot] = addr;
  s_snapshot_active[slot] = addr != 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, unsigned(addr));
}

void handle_get_snapshots(int id, const char*) {
  char list[512];
  size_t n = 0;
  // Each object is 41 characters and each comma one more, so the four slots need 167 of the 512
  // bytes. snprintf returns the length it wanted, not what it wrote, so n is a valid offset only
  // while everything fits; check this when adding slots or fields.
  for (uint32_t s = 0; s < DEBUG_SNAPSHOT_SLOTS; ++s)
    n += size_t(std::snprintf(list + n, sizeof list - n, "%s{\"slot\":%u,\"addr\":\"0x%08X\",\"active\":%d}",
                              s ? "," : "", s, s_snapshot_addrs[s], s_snapshot_active[s] ? 1 : 0));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshots\":[%s]}", id, list);
}

void handle_snapshot_status(int id, const char*) {
  // Read once, so that the pc in the reply is the very one the "safe" answer was asked about. None
  // of this concerns the four memory snapshot slots above.
  const uint32_t pc = psx_irq_resume_context_snapshot_pc();
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"callback_active\":%s,\"host_call_depth\":%d,\"site\":%d,\"pc\":\"0x%08X\","
      "\"safe\":%s}",
      id, psx_mod_function_entry_active() ? "true" : "false", psx_snapshot_host_call_depth(),
      psx_irq_resume_context_snapshot_site(), unsigned(pc),
      psx_irq_resume_context_snapshot_safe_at(pc) ? "true" : "false");
}

// ---- read-watch record -------------------------------------------------------------------

void handle_record_frame(int id, const char* request) {
  const int frame = json_get_int(request, "frame", -1);
  const int after_load = json_get_int(request, "after_load", -1);
  // after_load wins over frame: a request with frame 500 and after_load 3 stores 3 here and arms
  // no frame now. With neither key given, both are set to -1 and nothing stays armed.
  s_rec_on_load = after_load < 0 ? -1 : after_load;
  // The record is cleared either way; a delay after a load arms it then.
  debug_server_read_watch_arm_frame(after_load < 0 && frame >= 0 ? frame : -1);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id, (long long)s_rec_frame,
                        (unsigned long long)s_frame_count);
}

void handle_record_frame_dump(int id, const char* request) {
  int offset = json_get_int(request, "offset", 0);
  if (offset < 0) offset = 0;
  const int count = debug_clamp(json_get_int(request, "count", kRecordDumpDefault), 1, kRecordDumpMax);
  const int kind = json_get_int(request, "kind", -1);
  const uint32_t total = debug_server_read_watch_count();
  DebugReply r;
  // Sized from the clamped count at 160 bytes an entry: the default 1,500 opens 240,512 bytes and
  // the maximum 4,000 opens 640,512.
  if (!debug_reply_open(&r, size_t(count) * 160 + 512, size_t(count) * 160 + 256)) return refuse(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[",
                  id, (long long)s_rec_frame, total, debug_server_read_watch_overflow(), offset);
  // offset counts raw entries before the kind filter, while count limits only those sent. Each
  // sent entry carries its raw index i, so the next page starts at the last i plus 1, also when
  // filtering. An offset at or past total gives an empty list.
  for (uint32_t i = uint32_t(offset); i < total && r.emitted < uint32_t(count); ++i) {
    const ReadWatchEntry* e = debug_server_read_watch_entry(i);
    if (!e || (kind >= 0 && e->kind != kind)) continue;
    if (!debug_reply_entry(&r,
                           "{\"i\":%u,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":"
                           "\"0x%08X\",\"cyc\":%llu}",
                           i, watch_kind_name(e->kind), e->addr, e->val, e->pc, e->ra, (unsigned long long)e->cyc))
      break;
  }
  debug_reply_put(&r, "]}\n");
  debug_reply_send(&r);
}

// ---- savestates and rewind -----------------------------------------------------------------

void handle_savestate(int id, const char* request) {
  const int slot = json_get_int(request, "slot", -1);
  if (slot < 0) return refuse(id, "missing slot");
  if (slot >= kSavestateSlots) return debug_reply_errorf(id, "slot %d out of range (0..%d)", slot, kSavestateSlots - 1);
  char op[16];
  size_t full = 0;
  if (!json_get_str_n(request, "op", op, sizeof op, &full)) return refuse(id, "missing op");
  // Both the length reported in full and the text must match, so "saves" with its 5 characters is
  // refused.
  const bool save = full == 4 && std::strcmp(op, "save") == 0, load = full == 4 && std::strcmp(op, "load") == 0;
  if (!save && !load) return refuse(id, "op must be save|load");
  int accepted = 0;
  if (psx_netplay_active()) {
    // During a match every peer saves or loads at the same tick, and only
    // the host may ask for it.
    if (!psx_netplay_is_host()) return refuse(id, "savestate refused (netplay guest; host-only)");
    accepted = save ? psx_netplay_request_save(slot) : psx_netplay_request_load(slot);
  } else {
    accepted = save ? savestate_request_save(slot) : savestate_request_load(slot);
  }
  if (!accepted)
    return refuse(id,
                  "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)");
  // The ok means that the request was accepted; how it went has to be asked for through
  // handle_savestate_status.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, save ? "save" : "load", slot);
}

void handle_savestate_status(int id, const char*) {
  char fields[256];
  if (!savestate_status_json(fields, sizeof fields)) return refuse(id, "savestate status unavailable");
  // fields holds bare members without outer braces, spliced in after a comma.
  // savestate_status_json must therefore write at least one member, or the reply would not be
  // valid JSON.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, fields);
}

void handle_rewind_status(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"open\":%d,\"title_blocked\":%d,\"snaps\":%d}\n", id,
                        psx_rewind_enabled() ? 1 : 0, psx_rewind_is_open() ? 1 : 0, psx_rewind_title_blocked() ? 1 : 0,
                        psx_rewind_snap_count());
}

// ---- commands that are refused ----------------------------------------------------------

void handle_pause(int id, const char*) {
  // The refusals still answer under the request's id, so a client that sends an old command gets
  // an explanation at once and does not wait for a reply.
  refuse(id,
         "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
         "synthesizing a snapshot");
}

void handle_continue(int id, const char*) { refuse(id, "continue is removed (pause is removed; nothing to resume)"); }

void handle_step(int id, const char*) {
  refuse(
      id,
      "step is removed; query a ring buffer over the window of interest instead of advancing N frames synchronously");
}

void handle_run_to_frame(int id, const char*) {
  refuse(id, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead");
}

// ---- quit --------------------------------------------------------------------------------------

void debug_server_set_quit_hook(void (*hook)(const char* origin)) { s_quit_hook = hook; }
int debug_server_quit_requested() { return s_quit_requested; }

// The client has its answer before anything ends; then the host leaves in
// order from the safe point this runs at (never from inside a guest access).
void handle_quit(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
  // Must come before the hook and std::exit, since neither has to come back here to let a pending
  // reply go out.
  debug_server_reply_now();
  // Set before the hook is called, so code that the hook runs already sees the quit request.
  s_quit_requested = 1;
  // With a hook set, nothing below runs. Without one, the exit origin is recorded first, then the
  // server is shut down, and the process ends with status 0.
  if (s_quit_hook) return s_quit_hook("tcp_quit");
  psx_crash_trace_set_exit_origin("tcp_quit");
  debug_server_shutdown();
  std::exit(0);
}
