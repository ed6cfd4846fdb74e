// The dirty-RAM interpreter seen from a client: its counters, per-address
// table and bitmaps, the kernel-bless statistics, its latest-record logs
// and their dump files, the instruction freeze, the call/return window, the
// dirty-RAM break and the watch windows kept for it. The values the
// interpreter reads (freeze, windows, break) are plain words written here on
// the emulation thread between blocks. Emulation thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_server/debug_interp_watch.h"
#include "diag/debug_reply.h"
#include "diag/debug_server/debug_server_state.h"
#include "diag/diag_marks.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interp_diag.h"
#include "runtime/core/kernel_patch_ranges.h"

// Answers client requests by formatting interpreter globals as JSON, and sets up watches by
// storing parsed addresses back into such globals. Each handler reads its keys, changes state if
// the request calls for it, and sends one reply. The words defined here come in pairs: a setting
// that a command writes, and a snapshot with a valid flag that tells whether the snapshot belongs
// to that setting. Several watch commands double as queries, because leaving out the key keeps
// both setting and snapshot. The instruction, flow and block logs are one latest record plus a
// running sequence number, while the call/return window keeps a ring of 64.
uint32_t g_ra_load_watch = 0;
// The snapshot fields are printed whether or not this flag is set, so a reader must check it
// before believing them. Setting a new watch value clears only the flag, and the old numbers stay
// behind.
int g_ra_load_snap_valid = 0;
uint32_t g_ra_load_snap_pc = 0, g_ra_load_snap_insn = 0, g_ra_load_snap_before_ra = 0, g_ra_load_snap_srcaddr = 0;
uint32_t g_ra_load_snap_gpr[32] = {};
// The window is reported as armed while lo is below hi, so the initial 0 and 0 mean off.
uint32_t g_s3_smear_lo = 0, g_s3_smear_hi = 0, g_s3_smear_excl = 0;
int g_s3_smear_valid = 0;
uint32_t g_s3_smear_pc = 0, g_s3_smear_insn = 0, g_s3_smear_old = 0, g_s3_smear_new = 0, g_s3_smear_tgt = 0,
         g_s3_smear_frame = 0;
// Both edges are stored exactly as sent, with no check that lo is below hi and no masking to a
// physical address.
uint32_t g_insn_gate_lo = 0, g_insn_gate_hi = 0;
uint32_t g_insn_freeze_on_target = 0;
// Cleared by handle_insn_freeze_target, so that a capture made for an earlier target is not taken
// for one made for the new target.
int g_freeze_snap_valid = 0;
uint32_t g_freeze_snap_pc = 0, g_freeze_snap_insn = 0, g_freeze_snap_tcb = 0;
uint32_t g_freeze_snap_gpr[32] = {};

namespace {

// On some platforms uint64_t is unsigned long, which does not match %llu in a variable argument
// list. Casting through this helper keeps the format strings portable.
unsigned long long ull(uint64_t v) { return (unsigned long long)v; }

// Indexed by MIPS register number, in the same order as the gpr arrays: entry 29 is sp and entry
// 31 is ra. Reordering it would put the wrong label on a value without any error.
const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// An address key: quoted text is hexadecimal, a bare decimal number decimal,
// an empty value 0. False when the key is absent.
bool addr_key(const char* request, const char* key, uint32_t* out) {
  // *out is written only after the key has been found. Callers depend on this when they pass a
  // live global or a variable already holding a default, since a missing key then leaves the value
  // as it was.
  char text[32];
  if (!json_get_str(request, key, text, sizeof text)) return false;
  *out = hex_to_u32(text);
  return true;
}
uint32_t addr_or(const char* request, const char* key, uint32_t def) {
  uint32_t v = def;
  addr_key(request, key, &v);
  return v;
}

// gpr must point to 32 words. The longest piece is the one for zero, 19 characters and a
// terminator, so the 32-byte scratch buffer has room to spare.
std::string regs_json(const uint32_t* gpr) {
  std::string s = "{";
  char one[32];
  for (int i = 0; i < 32; ++i) {
    std::snprintf(one, sizeof one, "%s\"%s\":\"0x%08X\"", i ? "," : "", kRegNames[i], gpr[i]);
    s += one;
  }
  return s + "}";
}

// ---- dump files ------------------------------------------------------------------------
std::string block_record_json(const DirtyRamBlockLog& b) {
  // Shared by the live block log and its dump file, so a field added here appears in both.
  char t[512];
  std::snprintf(t, sizeof t,
                "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\","
                "\"sp\":\"0x%08X\",\"frame\":%u}",
                ull(b.seq), b.target, b.ra, b.a0, b.a1, b.a2, b.a3, b.t0, b.t1, b.t2, b.sp, b.frame);
  return t;
}
// Used for the dump file only. The live reply in handle_dirty_insn_log has its own, longer format
// that adds at, k0, k1 and the task fields, so a new field has to be added in both places to show
// up in both.
std::string insn_record_json(const DirtyRamInsnLog& r) {
  char t[768];
  std::snprintf(t, sizeof t,
                "{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
                "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\","
                "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                "\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"frame\":%u,"
                "\"transferred\":%u}",
                ull(r.seq), r.pc, r.insn, r.next_pc, r.target, r.before_s0, r.after_s0, r.sp, r.ra, r.v0, r.v1, r.a0,
                r.a1, r.a2, r.a3, r.t0, r.t1, r.t2, r.frame, r.transferred);
  return t;
}

// Written through the confined writer (inside diag_out, temporary file
// renamed into place, write errors reported) rather than wherever the
// working directory happens to be.
void dump_file(int id, const char* request, const char* def_name, uint64_t count, const std::string& record) {
  char rel[512], err[256], written[1024];
  // This read only finds out whether the client sent a path. The text it puts in rel is replaced
  // by the result of debug_client_path.
  if (!json_get_str(request, "path", rel, sizeof rel)) {
    // The default name is wrapped in a small request of its own, so that it passes through the
    // same path check as a name sent by the client.
    char with_default[600];
    std::snprintf(with_default, sizeof with_default, "{\"path\":\"%s\"}", def_name);
    if (debug_client_path(with_default, "path", rel, sizeof rel, err, sizeof err) != 0)
      return debug_reply_error(id, err);
  } else if (debug_client_path(request, "path", rel, sizeof rel, err, sizeof err) != 0) {
    return debug_reply_error(id, err);
  }
  // A count of 0 still writes a file, holding just an empty array. The count is the running total
  // of the log and not a number of stored records: after 5000 blocks the file has one entry, and
  // the reply says 1.
  std::string text = "[";
  if (count) text += record;
  text += "]\n";
  if (debug_client_file_write(rel, text.data(), text.size(), written, sizeof written, err, sizeof err) != 0)
    return debug_reply_errorf(id, "open failed: %s", err);
  // The written path may contain backslashes or quotes, which would break the JSON string if
  // copied as they are.
  char esc[1100];
  json_escape_string(esc, sizeof esc, written);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, esc, count ? 1 : 0);
}

void break_reply(int id, bool with_state) {
  const DebugDirtyBreak& b = s_dirty_break;
  // The short form states active as a fixed true, so it fits only straight after arming. A query
  // must ask for the full form, which reads the flag.
  if (!with_state)
    return (void)debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}",
                                       id, b.lo, b.hi);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%u,\"target\":\"0x%08X\","
      "\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\","
      "\"frame\":%u,\"paused\":false}",
      id, b.active ? "true" : "false", b.lo, b.hi, b.hits, b.target, b.ra, b.a0, b.a1, b.a2, b.a3, b.sp, b.frame);
}

}  // namespace

// ---- statistics ----------------------------------------------------------------------

void handle_dirty_ram_stats(int id, const char* request) {
  // Masking drops the segment bits, so 0x80010000 and 0xA0010000 both select physical 0x00010000.
  // The upper bound is exclusive and is masked as well: the default becomes 0x1FFFFFFF, and hi
  // must still be above lo after the masking or nothing matches.
  const uint32_t lo = addr_or(request, "lo", 0) & 0x1FFFFFFFu;
  const uint32_t hi = addr_or(request, "hi", 0xFFFFFFFFu) & 0x1FFFFFFFu;
  const int skip_req = json_get_int(request, "skip", 0);
  // A negative skip counts as 0. Converted directly to an unsigned value it would become huge and
  // skip the whole table.
  const uint64_t skip = skip_req > 0 ? uint64_t(skip_req) : 0;
  DebugReply r;
  if (!debug_reply_open(&r, 65536, 63488)) return debug_reply_error(id, "oom");
  debug_reply_put(&r,
                  "{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
                  "\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
                  id, ull(g_dirty_ram_blocks_run), ull(g_dirty_ram_insns_run), ull(g_dirty_ram_aborts),
                  ull(g_dirty_ram_guard_yields), ull(g_dirty_ram_native_handoffs), dirty_ram_get_bitmap());
  uint64_t matching = 0;
  for (uint32_t i = 0; i < DIRTY_RAM_PC_TABLE_SLOTS; ++i) {
    const DirtyRamPcEntry& e = g_dirty_ram_pc_table[i];
    // A slot counts as empty when its address or its dispatch count is 0.
    if (!e.addr || !e.dispatches) continue;
    const uint32_t p = e.addr & 0x1FFFFFFFu;
    if (p < lo || p >= hi) continue;
    // The increment stands on the left of the || so that it runs for each match, even once the
    // reply is full; per_pc_matching is therefore the whole count. With skip 2 the first two
    // matches are passed over and the third is the first one printed. A client gets the next page
    // by asking for skipped plus emitted, as long as no new slot has filled in between.
    if (matching++ < skip || r.full) continue;
    debug_reply_entry(&r,
                      "{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu,\"occ_crc\":\"0x%08X\","
                      "\"occ_ok\":%u,\"ext_ra\":\"0x%08X\"}",
                      e.addr, ull(e.dispatches), ull(e.insns), ull(e.fresh), e.overlay_crc, unsigned(e.resident),
                      e.caller_ra);
  }
  // The skipped count is capped at what was there to skip: a skip of 100 against 30 matches
  // reports 30.
  debug_reply_put(&r, "],\"per_pc_matching\":%llu,\"per_pc_skipped\":%llu,\"per_pc_emitted\":%u", ull(matching),
                  ull(skip < matching ? skip : matching), r.emitted);
  // The word lists stop once the text reaches the end of the buffer's budget.
  const unsigned words = dirty_ram_get_bitmap_word_count();
  // The three bitmaps share one word count, taken from the dirty bitmap. A getter passed here must
  // accept the same range of indices.
  auto word_list = [&](const char* key, uint32_t (*get)(unsigned)) {
    debug_reply_put(&r, ",\"%s\":[", key);
    for (unsigned i = 0; i < words && r.len < 65472; ++i) debug_reply_put(&r, "%s\"0x%08X\"", i ? "," : "", get(i));
    debug_reply_put(&r, "]");
  };
  word_list("dirty_bitmap_words", dirty_ram_get_bitmap_word);
  uint64_t mismatches = 0;
  // Starts out zeroed, so any field the call below leaves alone prints as 0.
  DirtyRamMismatch last{};
  dirty_ram_text_exact_mismatch_stats(&mismatches, &last);
  debug_reply_put(&r,
                  ",\"text_native_blocked\":%llu,\"text_diverged_pages\":%d,\"text_exact_mismatches\":%llu,"
                  "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,"
                  "\"text_exact_last_mismatch\":\"0x%08X\",\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u",
                  ull(dirty_ram_text_native_blocked()), dirty_ram_text_diverged_pages(), ull(mismatches),
                  last.range_lo, last.range_len, last.mismatch, last.live, last.ref);
  word_list("text_modified_bitmap_words", dirty_ram_text_modified_bitmap_word);
  word_list("text_diverged_bitmap_words", dirty_ram_text_diverged_bitmap_word);
  // The tail always fits: the lists stop 64 bytes short of the buffer.
  debug_reply_put(&r, "}");
  debug_reply_send(&r);
}

void handle_dirty_ram_unsupported(int id, const char*) {
  char reason[256];
  // The reason pointer can be null, which is reported as an empty string. The text is escaped
  // because it goes inside a quoted JSON value.
  json_escape_string(reason, sizeof reason, g_dirty_ram_last_unsupported_reason ? g_dirty_ram_last_unsupported_reason : "");
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\",\"entry_ra\":\"0x%08X\","
      "\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\",\"last_insn\":\"0x%08X\",\"reason\":\"%s\"}",
      id, ull(g_dirty_ram_aborts), ull(g_dirty_ram_unsupported_midblock), g_dirty_ram_last_unsupported_entry,
      g_dirty_ram_last_unsupported_entry_ra, g_dirty_ram_last_unsupported_entry_sp, g_dirty_ram_last_unsupported_insns,
      g_dirty_ram_last_unsupported_pc, g_dirty_ram_last_unsupported_insn, reason);
}

// Three reply keys differ from the fields behind them: entries is bodies, clean is blessed and
// mismatch is mismatched. Clients see the key names, so renaming a field must not change the
// format string.
void handle_kernel_bless(int id, const char*) {
  PsxKernelBlessStats s{};
  psx_kernel_bless_stats(&s);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":%llu,\"verifies\":%llu,"
      "\"invalidations\":%llu,\"patch_ranges\":%llu,\"patch_skips\":%llu}",
      id, ull(s.bodies), ull(s.blessed), ull(s.mismatched), ull(s.native_hits), ull(s.verifies), ull(s.invalidations),
      ull(s.patch_ranges), ull(s.patch_skips));
}

// ---- logs -------------------------------------------------------------------------------

void handle_dirty_insn_log(int id, const char* request) {
  // These bounds are compared unmasked, unlike those of the statistics command. The window has to
  // be given in the same address segment as the recorded pc, and hi is exclusive.
  const uint32_t lo = addr_or(request, "pc_lo", 0), hi = addr_or(request, "pc_hi", 0xFFFFFFFFu);
  const int changed_only = json_get_int(request, "changed_only", 0) ? 1 : 0;
  const uint64_t total = g_dirty_ram_insn_log_seq;
  const DirtyRamInsnLog& e = g_dirty_ram_insn_log;
  // The sequence number is tested first, because at 0 the record has never been filled. With
  // changed_only set, the record is listed only if the instruction altered s0. A pc of 0x80010000
  // passes the window 0x80010000 to 0x80010004 but not one that ends at 0x80010000.
  const bool listed = total && e.pc >= lo && e.pc < hi && (!changed_only || e.before_s0 != e.after_s0);
  // Stays empty when the record is filtered out, which makes the entries array empty. The total
  // and available values still tell the client that a record exists outside its filter.
  char entry[1024] = "";
  if (listed)
    std::snprintf(entry, sizeof entry,
                  "{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
                  "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\","
                  "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                  "\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"at\":\"0x%08X\","
                  "\"k0\":\"0x%08X\",\"k1\":\"0x%08X\",\"current_tcb\":\"0x%08X\",\"task_ptr\":\"0x%08X\","
                  "\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\",\"frame\":%u,\"transferred\":%u}",
                  ull(e.seq), e.pc, e.insn, e.next_pc, e.target, e.before_s0, e.after_s0, e.sp, e.ra, e.v0, e.v1, e.a0,
                  e.a1, e.a2, e.a3, e.t0, e.t1, e.t2, e.at, e.k0, e.k1, e.current_tcb, e.task_ptr, e.task_mode,
                  e.task_submode, e.frame, e.transferred);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
      "\"changed_only\":%d,\"entries\":[%s],\"emitted\":%d}",
      id, ull(total), total ? 1 : 0, lo, hi, changed_only, entry, listed ? 1 : 0);
}

void handle_dirty_flow_log(int id, const char* request) {
  const uint32_t lo = addr_or(request, "target_lo", 0), hi = addr_or(request, "target_hi", 0xFFFFFFFFu);
  const uint64_t total = g_dirty_ram_flow_log_seq;
  const DirtyRamFlowLog& e = g_dirty_ram_flow_log;
  // The filter looks at where the transfer went, not at the pc it came from, and hi is exclusive.
  const bool listed = total && e.target >= lo && e.target < hi;
  char entry[512] = "";
  if (listed)
    std::snprintf(entry, sizeof entry,
                  "{\"seq\":%llu,\"pc\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                  "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                  ull(e.seq), e.pc, e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.sp, e.frame);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\","
      "\"entries\":[%s],\"emitted\":%d}",
      id, ull(total), total ? 1 : 0, lo, hi, entry, listed ? 1 : 0);
}

void handle_dirty_block_log(int id, const char* request) {
  const uint32_t lo = addr_or(request, "target_lo", 0), hi = addr_or(request, "target_hi", 0xFFFFFFFFu);
  const uint64_t total = g_dirty_ram_block_log_seq;
  const DirtyRamBlockLog& e = g_dirty_ram_block_log;
  const bool listed = total && e.target >= lo && e.target < hi;
  // The temporary string behind c_str() lives until the end of this whole call, so the pointer
  // stays good while the reply is being formatted.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\","
      "\"entries\":[%s],\"emitted\":%d}",
      id, ull(total), total ? 1 : 0, lo, hi, listed ? block_record_json(e).c_str() : "", listed ? 1 : 0);
}

// The record is formatted before the count is looked at, and dump_file drops it when nothing has
// been logged. The target filters of the live command do not apply here.
void handle_dirty_block_dump_file(int id, const char* request) {
  dump_file(id, request, "dirty_block_log.json", g_dirty_ram_block_log_seq, block_record_json(g_dirty_ram_block_log));
}

void handle_dirty_insn_dump_file(int id, const char* request) {
  dump_file(id, request, "dirty_insn_log.json", g_dirty_ram_insn_log_seq, insn_record_json(g_dirty_ram_insn_log));
}

// ---- the dirty-RAM break ----------------------------------------------------------------

void handle_dirty_break_range(int id, const char* request) {
  uint32_t lo = 0, hi = 0;
  // All three checks come before any write to the break, so a rejected request leaves an armed
  // break as it was.
  if (!addr_key(request, "lo", &lo)) return debug_reply_error(id, "missing lo");
  if (!addr_key(request, "hi", &hi)) return debug_reply_error(id, "missing hi");
  if (lo >= hi) return debug_reply_error(id, "invalid range");
  DebugDirtyBreak& b = s_dirty_break;
  // Wipes what the previous hit captured, so that a state query made before the next hit does not
  // show old registers under the new range.
  b.target = b.ra = b.a0 = b.a1 = b.a2 = b.a3 = b.sp = b.frame = 0;
  debug_dirty_break_arm(lo, hi);
  break_reply(id, false);
}

// Only the active flag is dropped. The range, hit count and captured registers remain, and
// handle_dirty_break_state can still report the last hit afterwards.
void handle_dirty_break_clear(int id, const char*) {
  s_dirty_break.active = 0;
  // Has to follow the write to the flag, so that the refresh sees the break as off.
  debug_block_watch_refresh();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_dirty_break_state(int id, const char*) { break_reply(id, true); }

// ---- the instruction freeze and the watch windows ------------------------------------------

void handle_insn_freeze(int id, const char* request) {
  uint32_t addr = 0;
  // Stored as a physical address, so a request for 0x80010000 is echoed as 0x00010000. Without the
  // key the earlier address stays in force while the lines below start the count afresh.
  if (addr_key(request, "addr", &addr)) g_insn_freeze_addr = addr & 0x1FFFFFFFu;
  // Falls back to 1 on each request and does not remember the previous nth. A client that re-arms
  // must send it again.
  g_insn_freeze_nth = uint32_t(json_get_int(request, "nth", 1));
  // Hits are counted from this request on, so nth is relative to the latest arming. Clearing the
  // frozen flag with it lets the log run again.
  g_insn_freeze_count = 0;
  g_insn_log_frozen = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}", id, g_insn_freeze_addr,
                        g_insn_freeze_nth);
}

// Changes nothing, so it can be polled. Two replies with the same insn_log_seq show that no
// instruction was logged between them.
void handle_insn_freeze_status(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,\"insn_log_seq\":%llu}", id,
      g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen, ull(g_dirty_ram_insn_log_seq));
}

void handle_insn_freeze_target(int id, const char* request) {
  // Written straight into the global and not masked, unlike the freeze address. Without the key
  // the target stays, but the two lines below still thaw the log and discard the snapshot.
  addr_key(request, "target", &g_insn_freeze_on_target);
  // The address freeze and the target freeze share this one flag, so either command releases a log
  // that the other had stopped.
  g_insn_log_frozen = 0;
  g_freeze_snap_valid = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}", id, g_insn_freeze_on_target);
}

void handle_insn_freeze_snapshot(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\",\"target\":\"0x%08X\","
      "\"regs\":%s}",
      id, g_freeze_snap_valid, g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb, g_insn_freeze_on_target,
      regs_json(g_freeze_snap_gpr).c_str());
}

void handle_ra_load_watch(int id, const char* request) {
  // Sending a value, even the same one again, discards the snapshot. Polling for a result must
  // therefore leave the key out.
  if (addr_key(request, "value", &g_ra_load_watch)) g_ra_load_snap_valid = 0;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\","
      "\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",\"regs\":%s}",
      id, g_ra_load_watch, g_ra_load_snap_valid, g_ra_load_snap_pc, g_ra_load_snap_insn, g_ra_load_snap_before_ra,
      g_ra_load_snap_srcaddr, regs_json(g_ra_load_snap_gpr).c_str());
}

void handle_s3_smear_watch(int id, const char* request) {
  uint32_t lo = 0;
  // The lo key decides between arming and asking. When it is present all three settings are
  // replaced, and a missing hi or excl becomes 0 and does not keep its old value. A nonzero lo on
  // its own thus turns the watch off, since it cannot be below 0.
  if (addr_key(request, "lo", &lo)) {
    g_s3_smear_lo = lo;
    g_s3_smear_hi = addr_or(request, "hi", 0);
    g_s3_smear_excl = addr_or(request, "excl", 0);
    g_s3_smear_valid = 0;
  }
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\",\"valid\":%d,"
      "\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":\"0x%08X\",\"call_target\":\"0x%08X\","
      "\"frame\":%u}",
      id, g_s3_smear_lo < g_s3_smear_hi ? "true" : "false", g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl,
      g_s3_smear_valid, g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old, g_s3_smear_new, g_s3_smear_tgt,
      g_s3_smear_frame);
}

void handle_dirty_insn_gate(int id, const char* request) {
  // Each edge is updated on its own and a missing key keeps the old one, so a request with neither
  // key just reads the gate back.
  addr_key(request, "lo", &g_insn_gate_lo);
  addr_key(request, "hi", &g_insn_gate_hi);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}", id, g_insn_gate_lo,
                        g_insn_gate_hi);
}

// The order of the cases matters. An explicit disarm wins over any window, both bounds set a
// window, lo alone either disarms or is refused, and anything else dumps the ring, including a
// request that carries only hi.
void handle_callret_watch(int id, const char* request) {
  uint32_t lo = 0, hi = 0;
  const bool has_lo = addr_key(request, "lo", &lo), has_hi = addr_key(request, "hi", &hi);
  auto disarm = [](int id, const char* note) {
    g_callret_hi = g_callret_lo = 0;
    // Resetting the sequence also empties the log as seen by a client. The old ring entries stay
    // in memory, but the dump reads only as many as the sequence counts.
    g_callret_seq = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"%s}", id,
                          note);
  };
  if (json_get_int(request, "disarm", 0)) return disarm(id, "");
  if (has_lo && has_hi) {
    // An empty window is stored too: it replaces the previous one and drops its records, and the
    // reply then says armed false with a note.
    g_callret_lo = lo, g_callret_hi = hi, g_callret_seq = 0;
    return (void)debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s}", id,
                                       lo, hi, lo < hi ? "true" : "false",
                                       lo < hi ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\"");
  }
  // Reached only without hi, since a window that starts at 0 and has both bounds was taken by the
  // case above.
  if (has_lo && lo == 0) return disarm(id, ",\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"");
  if (has_lo)
    return (void)debug_server_send_fmt(
        "{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\","
        "\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged\"}",
        id, callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi);
  // The ring keeps the last 64 calls, while total goes on counting those already overwritten.
  const uint64_t total = g_callret_seq, n = total < 64 ? total : 64;
  DebugReply r;
  const size_t cap = size_t(n + 1) * 512;
  if (!debug_reply_open(&r, cap, cap - 600)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%llu,\"entries\":[",
                  id, callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi, ull(total));
  for (uint64_t s = total - n; s < total; ++s) {
    // Masking with 63 turns the running number into a slot, which works because 64 is a power of
    // two. With a total of 70 the loop runs from 6 to 69, reading slots 6 to 63 and then 0 to 5,
    // oldest first.
    const CallRetEntry& e = g_callret_ring[s & 63u];
    // A false result ends the loop. Because the oldest come first, it is the newest records that
    // are left out then.
    if (!debug_reply_entry(
            &r,
            "{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%d,\"sp_b\":\"0x%08X\","
            "\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\","
            "\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%d,\"rfe\":%d,"
            "\"esc\":%d,\"in_exc\":%d,\"dstatic\":%llu,\"dblocks\":%llu,\"dexc\":%llu,\"last_func\":\"0x%08X\"}",
            ull(e.cycle), e.frame, e.call_pc, e.target, e.end_code, e.sp, e.ra, e.s0, e.s3, e.end_pc, e.end_ra,
            e.end_sp, e.end_s0, e.end_s3, e.end_v0, e.bail, e.rfe_pending, e.escape_reason, e.in_exception,
            ull(e.d_dispatches), ull(e.d_interp_runs), ull(e.d_freeze_checks), e.last_fn))
      break;
  }
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}
