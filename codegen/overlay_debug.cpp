// The debug server's commands for native overlay code: switches (native
// execution, shadow diff, interrupt-check suppression, the native-block
// list), the dumps of candidates, lazy records, the call ring, the shadow
// comparison and the fingerprints, the CPS probe and the loader's status.
// They live beside the loader they look into; the debug server's table names
// them (codegen/overlay_debug.h) and they answer through diag's reply
// helpers. Emulation thread, inside the debug server's poll.
//
// Address keys (addr, pc) are text of at most 31 characters read as
// hexadecimal ("0x" optional; an unquoted decimal number reads as decimal);
// anything else is refused with an error, changing nothing. Every text that
// goes into a reply is escaped; every dump stays inside its buffer.
#include "codegen/overlay_debug.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "codegen/autocompile.h"
#include "codegen/overlay_cache.h"
#include "codegen/overlay_capture.h"
#include "codegen/overlay_diag.h"
#include "codegen/overlay_irq.h"
#include "codegen/overlay_loader.h"
#include "codegen/overlay_shadow.h"
#include "diag/debug_files.h"
#include "diag/debug_json.h"
#include "diag/debug_reply.h"
#include "runtime/core/interrupt_diag.h"

namespace {

// Room for the text of one dump each. The candidates, shadow and detail buffers are static, the
// ring is allocated for each request because of its size, and kStatusBuf is a first guess that the
// status reply may outgrow.
constexpr size_t kCandidatesBuf = 64 * 1024, kRingBuf = 2 * 1024 * 1024, kShadowBuf = 256 * 1024,
                 kDetailBuf = 8 * 1024, kStatusBuf = 4096, kBlockBuf = 1200;
constexpr size_t kAddrMax = 31, kPathMax = 511;

// Shared without a lock: a handler fills its buffer and formats the reply from it before it
// returns, all on the emulation thread. Nothing may keep a pointer into them, since the next dump
// overwrites the text.
char s_cbuf[kCandidatesBuf], s_sbuf[kShadowBuf], s_dbuf[kDetailBuf];

// An address key: DEBUG_KEY_ABSENT, DEBUG_KEY_OK with *out, or
// DEBUG_KEY_BAD with the reason sent as the reply.
int read_addr(int id, const char* request, const char* key, uint32_t* out) {
  // Larger than kAddrMax needs, so a text of the greatest permitted length is held whole together
  // with its terminator.
  char text[64];
  size_t full = 0;
  if (!json_get_str_n(request, key, text, sizeof text, &full)) return DEBUG_KEY_ABSENT;
  // Judged by the full length before any parsing, so an overlong text is refused rather than read
  // as the address that its first characters happen to spell.
  if (full > kAddrMax) {
    debug_reply_errorf(id, "%s longer than %zu characters", key, kAddrMax);
    return DEBUG_KEY_BAD;
  }
  // The prefix is stepped over for checking only; hex_to_u32 below still receives the whole text.
  // "0x80010000" leaves eight digits to check.
  const char* p = text;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  size_t digits = 0;
  // The cast matters: isxdigit is undefined for a negative char, which a byte above 0x7F would be
  // where char is signed.
  for (const char* q = p; *q; ++q, ++digits)
    if (!std::isxdigit((unsigned char)*q)) {
      debug_reply_errorf(id, "%s is not a hexadecimal address", key);
      return DEBUG_KEY_BAD;
    }
  // Catches a bare "0x", which the loop above passes because it has no character left to object
  // to.
  if (!digits && text[0]) {
    debug_reply_errorf(id, "%s is not a hexadecimal address", key);
    return DEBUG_KEY_BAD;
  }
  // Counts characters, not value, so leading zeros use up the limit: "0x000000001" has nine digits
  // and is refused although its value is 1.
  if (digits > 8) {
    debug_reply_errorf(id, "%s does not fit in 32 bits", key);
    return DEBUG_KEY_BAD;
  }
  *out = hex_to_u32(text);
  return DEBUG_KEY_OK;
}

// Returns text ready to stand between quotes in a JSON reply, with null read as an empty text. The
// cut applies to the source bytes before escaping, so the result can be longer than cut, but no
// escape sequence is split by it.
std::string escaped(const char* text, size_t cut) {
  std::string t(text ? text : "");
  if (t.size() > cut) t.resize(cut);
  std::string out(t.size() * 6 + 1, '\0');
  json_escape_string(&out[0], out.size(), t.c_str());
  out.resize(std::strlen(out.c_str()));
  return out;
}

// {"id":N,"ok":true,"<key>":<dump>} with the dump written by fill into buf.
void send_dump(int id, const char* key, char* buf, size_t size, int (*fill)(char*, size_t)) {
  // The dump goes into the reply unquoted, so fill must produce a complete JSON value. The
  // precision bounds the copy to the n bytes reported. With nothing written, n of 0 or less, the
  // two characters of "{}" take its place and the reply still parses.
  const int n = fill(buf, size);
  debug_reply_printf("{\"id\":%d,\"ok\":true,\"%s\":%.*s}", id, key, n > 0 ? n : 2, n > 0 ? buf : "{}");
}

// The switch commands pass the setter's return value here, so the client sees what the loader
// answered, not an echo of the request.
void send_flag(int id, const char* key, int value) {
  debug_reply_printf("{\"id\":%d,\"ok\":true,\"%s\":%d}", id, key, value);
}

}  // namespace

void handle_overlay_rescan(int id, const char*) {
  overlay_loader_rescan();
  debug_reply_printf("{\"id\":%d,\"ok\":true}", id);
}

void handle_overlay_native_off(int id, const char*) { send_flag(id, "native_exec", overlay_loader_set_native_exec(0)); }
void handle_overlay_native_on(int id, const char*) { send_flag(id, "native_exec", overlay_loader_set_native_exec(1)); }
void handle_overlay_diff_off(int id, const char*) { send_flag(id, "diff_mode", overlay_loader_set_diff_mode(0)); }
void handle_overlay_diff_on(int id, const char*) { send_flag(id, "diff_mode", overlay_loader_set_diff_mode(1)); }

void handle_overlay_irq_suppress_on(int id, const char*) {
  send_flag(id, "irq_suppress", overlay_loader_set_irq_suppress(1, 0));
}

// Turns suppression on together with a rate of at least 1. The plain on command passes 0 instead,
// so 0 must not come from here. The clamp also stops a negative n from turning into a huge
// unsigned rate: -5 would become 4294967291. The reply shows the clamped n.
void handle_overlay_irq_ratelimit(int id, const char* request) {
  int n = json_get_int(request, "n", 1);
  if (n <= 0) n = 1;
  const int on = overlay_loader_set_irq_suppress(1, uint32_t(n));
  debug_reply_printf("{\"id\":%d,\"ok\":true,\"irq_suppress\":%d,\"ratelimit\":%d}", id, on, n);
}

void handle_overlay_irq_suppress_off(int id, const char*) {
  // Read before the switch, so the reply gives the count as it stood while the old setting was
  // still in force, whatever the setter does to it.
  uint64_t was = 0;
  overlay_loader_get_irq_suppress(nullptr, nullptr, &was);
  const int on = overlay_loader_set_irq_suppress(0, 0);
  debug_reply_printf("{\"id\":%d,\"ok\":true,\"irq_suppress\":%d,\"was_suppressed\":%llu}", id, on,
                        (unsigned long long)was);
}

void handle_overlay_shadow_detail(int id, const char*) {
  send_dump(id, "detail", s_dbuf, sizeof s_dbuf, overlay_loader_dump_shadow_detail);
}

void handle_overlay_shadow_dump(int id, const char*) {
  send_dump(id, "shadow", s_sbuf, sizeof s_sbuf, overlay_loader_dump_shadow);
}

void handle_overlay_native_ring(int id, const char*) {
  // Allocated without throwing, so that a shortage of memory becomes an error reply instead of an
  // exception in the middle of the debug server's poll. Both buffers are released on every return.
  std::unique_ptr<char[]> ring(new (std::nothrow) char[kRingBuf]);
  if (!ring) return debug_reply_error(id, "oom");
  const int n = overlay_loader_dump_native_ring(ring.get(), kRingBuf);
  // The 128 spare bytes cover the wrapper around the dump: the keys, an id of up to 11 characters,
  // the "{}" used when the ring is empty, the closing brace and the terminator.
  const size_t cap = (n > 0 ? size_t(n) : 0) + 128;
  std::unique_ptr<char[]> line(new (std::nothrow) char[cap]);
  if (!line) return debug_reply_error(id, "oom");
  std::snprintf(line.get(), cap, "{\"id\":%d,\"ok\":true,\"ring\":%.*s}", id, n > 0 ? n : 2, n > 0 ? ring.get() : "{}");
  debug_reply_line(line.get());
}

// Sets the probe when addr is given and reads it back in either case, so a request without addr is
// a plain query. A malformed addr returns first and leaves the probe as it was.
void handle_overlay_cps_probe(int id, const char* request) {
  uint32_t addr = 0;
  const int got = read_addr(id, request, "addr", &addr);
  if (got == DEBUG_KEY_BAD) return;
  if (got == DEBUG_KEY_OK) overlay_loader_cps_probe_set(addr);
  uint32_t pc = 0, found = 0;
  uint64_t count = 0;
  int32_t ci = 0, nranges = 0, matched = 0, outcome = 0, in_range = 0;
  // Everything is passed by position, and the reply uses another order: in_range is the last
  // argument here but is printed before matched. Keep both lists in step when adding a value.
  overlay_loader_cps_probe_get(&pc, &count, &found, &ci, &nranges, &matched, &outcome, &in_range);
  debug_reply_printf("{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\","
                        "\"ci\":%d,\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}",
                        id, pc, (unsigned long long)count, found, ci, nranges, in_range, matched, outcome);
}

// Edits the list and replies with the result. The address is parsed before anything changes, so a
// bad one cannot clear the list by the way.
void handle_overlay_native_block(int id, const char* request) {
  uint32_t addr = 0;
  const int got = read_addr(id, request, "addr", &addr);
  if (got == DEBUG_KEY_BAD) return;
  // Clearing comes before adding, so one request with both clear and addr leaves a list that
  // starts afresh with that address. The other order would wipe the address just added.
  if (json_get_int(request, "clear", 0)) overlay_loader_native_block_clear();
  if (got == DEBUG_KEY_OK) overlay_loader_native_block_add(addr);
  uint32_t list[OVERLAY_NATIVE_BLOCK_CAP];
  const int n = overlay_loader_native_block_list(list, int(OVERLAY_NATIVE_BLOCK_CAP));
  char buf[kBlockBuf];
  int len = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id, n,
                          (unsigned long long)overlay_loader_native_block_hits());
  // len grows by the length snprintf wanted to write, so the whole line has to fit in kBlockBuf
  // for the next offset to be valid. An entry takes 13 characters with its comma, 12 for the
  // first: 100 entries would need 1299, more than the buffer has. Raising OVERLAY_NATIVE_BLOCK_CAP
  // therefore means checking kBlockBuf too.
  for (int i = 0; i < n && i < int(OVERLAY_NATIVE_BLOCK_CAP); i++)
    len += std::snprintf(buf + len, sizeof buf - size_t(len), "%s\"0x%08X\"", i ? "," : "", list[i]);
  std::snprintf(buf + len, sizeof buf - size_t(len), "]}");
  debug_reply_line(buf);
}

void handle_overlay_fp_dump(int id, const char* request) {
  char rel[kPathMax + 1] = "overlay_fp.json", err[256] = "";
  size_t full = 0;
  // The path check runs just when the request carries a path; otherwise the default name stands. A
  // refused path ends the command here, before any fingerprint is collected.
  if (json_get_str_n(request, "path", rel, sizeof rel, &full) &&
      debug_client_path(request, "path", rel, sizeof rel, err, sizeof err) != 0)
    return debug_reply_error(id, err);
  std::string text;
  // Collected in memory first, so a collection that fails, with entries below 0, never reaches the
  // file. The lambda captures nothing and receives the string through ctx.
  const int entries = overlay_fp_write(
      [](void* ctx, const char* t, size_t n) {
        static_cast<std::string*>(ctx)->append(t, n);
        return true;
      },
      &text);
  // Filled by the file writer with the name to report. On success the reply carries this name;
  // after a failed collection or write it carries the requested one, and entries is -1, which is
  // how a client tells the two apart.
  char written[4096] = "";
  const int ok = entries >= 0 && debug_client_file_write(rel, text.data(), text.size(), written, sizeof written, err,
                                                         sizeof err) == 0;
  debug_reply_printf("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id,
                        escaped(ok ? written : rel, sizeof written).c_str(), ok ? entries : -1);
}

// With pc the dump covers one address, and lazy selects the lazy records instead of the
// candidates. Without pc the whole list is dumped and lazy has no effect.
void handle_overlay_candidates(int id, const char* request) {
  uint32_t pc = 0;
  const int got = read_addr(id, request, "pc", &pc);
  if (got == DEBUG_KEY_BAD) return;
  int n;
  if (got == DEBUG_KEY_OK)
    n = json_get_int(request, "lazy", 0) ? overlay_loader_dump_lazy_at(pc, s_cbuf, sizeof s_cbuf)
                                         : overlay_loader_dump_candidates_at(pc, s_cbuf, sizeof s_cbuf);
  else
    n = overlay_loader_dump_candidates(s_cbuf, sizeof s_cbuf);
  debug_reply_printf("{\"id\":%d,\"ok\":true,\"candidates\":%.*s}", id, n > 0 ? n : 2, n > 0 ? s_cbuf : "[]");
}

void handle_overlay_loader_status(int id, const char*) {
  // Built whole, however long the escaped texts grow, so that it always
  // closes.
  std::string out;
  out.reserve(kStatusBuf);
  // Appends one formatted piece. The arguments may be formatted twice, which is fine for the
  // c_str() of a temporary: it lives until the end of the full put statement.
  auto put = [&](const char* fmt, auto... args) {
    char piece[kStatusBuf];
    const int n = std::snprintf(piece, sizeof piece, fmt, args...);
    // snprintf returns the length it needed without the terminator, so 4095 still fits and 4096
    // does not. The longer case is real: a cache_dir and a last_msg of 511 bytes each can escape
    // to 3066 apiece, 6132 together. The piece is then formatted again at its exact size. A
    // negative result adds nothing.
    if (n > 0 && size_t(n) < sizeof piece) {
      out.append(piece, size_t(n));
    } else if (n > 0) {
      std::string big(size_t(n) + 1, '\0');
      std::snprintf(&big[0], big.size(), fmt, args...);
      out.append(big.c_str(), size_t(n));
    }
  };
  int32_t active = 0, valid = 0, checked = 0, copied = 0, found = 0;
  char cache_dir[512] = "", game_id[64] = "";
  uint32_t regions[8] = {}, last_crc = 0;
  overlay_loader_get_status(&active, &valid, &checked, cache_dir, sizeof cache_dir, game_id, sizeof game_id, regions,
                            8, &copied, &last_crc, &found);
  // The texts in full JSON escaping: a quote or a control byte in a folder
  // name or a message must not end the string.
  put("{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,\"last_crc\":\"0x%08X\","
      "\"file_found\":%d,\"cache_dir\":\"%s\",\"game_id\":\"%s\",\"last_msg\":\"%s\"",
      id, active, valid, checked, last_crc, found, escaped(cache_dir, 511).c_str(), escaped(game_id, 63).c_str(),
      escaped(overlay_loader_last_msg(), 511).c_str());
  // The "checked" array is left out altogether while regions_checked is 0, so a reader must allow
  // for its absence. Its length is copied, which can be less than regions_checked because regions
  // has eight places.
  if (checked > 0) {
    put(",\"checked\":[");
    for (int i = 0; i < copied; i++) put("%s\"0x%08X\"", i ? "," : "", regions[i]);
    put("]");
  }
  int32_t loads = 0, inval = 0, nomani = 0, reval = 0;
  uint64_t native = 0, interp = 0, stale = 0;
  uint32_t wpc = 0, waddr = 0, wsize = 0, loads_u = 0;
  // Keys and locals do not match by name: "regions" prints the first value, loads, while "loads"
  // prints loads_u, and "unregistered_funcs" prints nomani. Go by position when changing this call
  // or the format.
  overlay_loader_get_counters(&loads, &inval, &nomani, &native, &interp, &stale, &wpc, &waddr, &wsize, &loads_u,
                              &reval);
  put(",\"regions\":%d,\"loads\":%u,\"invalidations\":%d,\"revalidations\":%d,\"unregistered_funcs\":%d,"
      "\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,\"last_write_pc\":\"0x%08X\","
      "\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u",
      loads, loads_u, inval, reval, nomani, (unsigned long long)native, (unsigned long long)interp,
      (unsigned long long)stale, wpc, waddr, wsize);
  int32_t r0_valid = 0, cands = 0, mods = 0;
  uint32_t selfmod = 0, crc_live = 0, crc_again = 0;
  uint64_t rehashes = 0, misses = 0;
  // Here too the keys decide the meaning: cands and mods are printed as the bounds r0_fn_lo and
  // r0_fn_hi. They arrive signed and are cast for %08X, so -2147418112 shows as 0x80010000.
  overlay_loader_get_reload_debug(&r0_valid, &selfmod, &cands, &mods, &crc_live, &rehashes, &misses, &crc_again);
  put(",\"r0_valid\":%d,\"r0_writes_since_invalid\":%u,\"r0_fn_lo\":\"0x%08X\",\"r0_fn_hi\":\"0x%08X\","
      "\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%llu,\"reval_crc_miss\":%llu,\"last_reval_crc\":\"0x%08X\","
      "\"gen_fastpath\":%llu,\"range_links\":%d,\"range_index_overflow\":%d,\"lazy_manifests\":%d,"
      "\"lazy_manifest_overflow\":%d,\"candidate_overflow\":%llu,\"pair_aliases\":%llu,\"segment_alias_interp\":%llu,"
      "\"segment_native\":%llu",
      r0_valid, selfmod, uint32_t(cands), uint32_t(mods), crc_live, (unsigned long long)rehashes,
      (unsigned long long)misses, crc_again, (unsigned long long)overlay_loader_gen_fastpath(),
      overlay_loader_range_link_count(), overlay_loader_range_index_overflow(), overlay_loader_lazy_manifest_count(),
      overlay_loader_lazy_manifest_overflow(), (unsigned long long)overlay_loader_candidate_overflow(),
      (unsigned long long)overlay_loader_pair_aliases(), (unsigned long long)overlay_loader_segment_alias_interp(),
      (unsigned long long)overlay_loader_segment_native());
  uint64_t d[6] = {};
  // The six counters are named purely by their position in this call, so the keys below must keep
  // the same order. The same holds for the six ci_ counters after them.
  psx_interrupt_delivery_diag(&d[0], &d[1], &d[2], &d[3], &d[4], &d[5]);
  put(",\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,"
      "\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu",
      (unsigned long long)d[0], (unsigned long long)d[1], (unsigned long long)d[2], (unsigned long long)d[3],
      (unsigned long long)d[4], (unsigned long long)d[5]);
  uint64_t s[6] = {};
  overlay_loader_get_ci_skip_diag(&s[0], &s[1], &s[2], &s[3], &s[4], &s[5]);
  put(",\"ci_skip_unit\":%llu,\"ci_skip_supp\":%llu,\"ci_skip_none\":%llu,\"ci_skip_sr\":%llu,\"ci_skip_deliv\":%llu,"
      "\"ci_enter\":%llu,\"call_unit_depth\":%d",
      (unsigned long long)s[0], (unsigned long long)s[1], (unsigned long long)s[2], (unsigned long long)s[3],
      (unsigned long long)s[4], (unsigned long long)s[5], overlay_loader_call_unit_depth());
  // This piece closes the object that the first one opened. Each piece between them starts with a
  // comma, so a new field belongs before this one. The two loads are separate reads, not one
  // consistent pair.
  put(",\"image_warm_loaded\":%d,\"image_warm_pending\":%d}", g_overlay_image_warm_loaded.load(),
      g_overlay_image_warm_pending.load());
  debug_reply_line(out.c_str());
}

// ---- capture and the background compiler -----------------------------------------------------

void handle_autocompile_run(int id, const char*) {
  const KelvaneCodeProvider* p = code_provider_active();
  // A provider may have no request function; the command then answers started 0 and still names
  // the backend.
  const int started = p->request ? p->request() : 0;
  debug_reply_printf("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}", id, started,
                        escaped(p->name, 63).c_str());
}

void handle_overlay_capture_dump(int id, const char*) {
  // The snapshot is written before the count is read, so capture_entries is the count after the
  // write.
  overlay_capture_write_json();
  debug_reply_printf("{\"id\":%d,\"ok\":true,\"capture_entries\":%u}", id, overlay_capture_count());
}

void handle_autocompile_status(int id, const char*) {
  uint32_t enabled = 0, triggers = 0, backoff = 0, futile = 0;
  uint64_t pressure = 0;
  overlay_autocapture_get_status(&enabled, &triggers, &pressure);
  overlay_autocapture_get_futility(&backoff, &futile);
  int active = 0, write_state = 0, job = 0, job_attempts = 0, pending = 0, attempts = 0;
  overlay_autocapture_get_gates(&active, &write_state, &job, &job_attempts, &pending, &attempts);
  const uint64_t since = overlay_autocapture_ms_since_sample();
  // Autocapture counts as stuck when it is enabled and its last sample is more than 30 seconds
  // old: 30000 ms gives 0, 30001 gives 1. While it is disabled the age is ignored, though
  // ms_since_sample still reports it.
  const int wedged = enabled && since > 30000;
  std::unique_ptr<char[]> compile(new char[4096]);
  const int n = autocompile_status_json(compile.get(), 4096);
  // The compiler's status is used whole or not at all. A length of 4096 or more means that the
  // text was cut to fit, and half an object would break the line around it, so "{}" is sent
  // instead.
  const bool whole = n > 0 && n < 4096;
  // Sized for the largest accepted status, 4095 characters, with just over 1024 bytes left for the
  // fields around it. Long new fields must come out of that allowance.
  std::unique_ptr<char[]> line(new char[4096 + 1024]);
  std::snprintf(line.get(), 4096 + 1024,
                "{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%u,\"triggers\":%u,\"futile_skips\":%u,"
                "\"backoff_mult\":%u,\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{"
                "\"wedged\":%d,\"gate\":\"%s\",\"ms_since_sample\":%llu,\"capture_active\":%d,\"write_state\":%d,"
                "\"write_job_pending\":%d,\"write_job_attempts\":%d,\"provider_pending\":%d,"
                "\"provider_attempts\":%d},\"compile\":%s}",
                id, enabled, triggers, futile, backoff, (unsigned long long)pressure,
                (unsigned long long)overlay_autocapture_last_insns_delta(), wedged, overlay_autocapture_gate_name(),
                (unsigned long long)since, active, write_state, job, job_attempts, pending, attempts,
                whole ? compile.get() : "{}");
  debug_reply_line(line.get());
}
