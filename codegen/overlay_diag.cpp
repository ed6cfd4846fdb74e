// Diagnostics of native overlay execution (see overlay_diag.h).
#include "codegen/overlay_diag.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codegen/overlay_cache.h"
#include "codegen/overlay_loader.h"
#include "codegen/overlay_shadow.h"
#include "diag/debug_json.h"
#include "platform/plat_file.h"
#include "platform/plat_memory.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/devices/psx_hash.h"

// Collects what native overlay execution leaves behind and turns it into JSON text or plain
// numbers. Three kinds of state live here: a ring of register fingerprints filled by
// overlay_fp_log, the results of the CPS probe filled by overlay_cps_probe_note, and the cached
// answer to the logging switch. The loader, module cache and shadow comparison keep their own
// counters, which the dumps and getters read on demand. Buffer dumps all go through Out, which
// keeps them well formed when space runs out, while the fingerprint ring streams through a sink.
// overlay_diag_reset puts the local state back to its start.
uint32_t g_overlay_cps_probe_pc = 0;

namespace {

// A copy by value, so that the one-line getters below can pick a single field. Two separate calls
// may see different moments; a function that needs related values takes one copy and reads them
// all from it.
OverlayLoaderCounters loader_counters() {
  OverlayLoaderCounters lc;
  overlay_loader_counters(&lc);
  return lc;
}

OverlayModuleStats module_stats() {
  OverlayModuleStats ms;
  overlay_module_stats(&ms);
  return ms;
}

// Drops the top three address bits, so the cached and uncached views of a location compare equal:
// 0x80012340 and 0xA0012340 both become 0x00012340.
constexpr uint32_t PHYS = 0x1FFFFFFFu;

// Slots are chosen by masking with OVERLAY_FP_RING - 1, so the ring's size has to stay a power of
// two.
OverlayFingerprint (&s_fp)[OVERLAY_FP_RING] =
    plat_mem_table<OverlayFingerprint[OVERLAY_FP_RING]>("the overlay fingerprint ring");
// Records logged since the last reset, not a slot number. It is also the seq of the newest record,
// which sits in slot (s_fp_seq - 1) & mask.
uint64_t s_fp_seq = 0;
// -1 means the environment has not been read yet; afterwards 0 or 1.
int s_fp_enabled = -1;

uint64_t s_cps_probe_count = 0;
uint32_t s_cps_probe_found = 0;
// The start values mean "nothing noted yet". The candidate index starts at -2 because -1 is a real
// result, a lookup that found no candidate.
int32_t s_cps_probe_ci = -2, s_cps_probe_nrange = -1, s_cps_probe_matched = -1, s_cps_probe_outcome = -1,
        s_cps_probe_ncand_inrange = 0;

// Indexed by MIPS register number, so the order matters: entry 29 is sp and entry 31 is ra.
const char* const k_reg_names[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                     "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                     "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// A JSON text in a caller's buffer. Records go in whole or not at all, and
// only while the text is shorter than the buffer minus the reserve; the
// closing text is always kept room for, so every dump ends well formed.
struct Out {
  char* buf;
  // len leaves out the terminating zero, which sits at buf[len] after every successful write.
  size_t size, len = 0;
  // A margin that stops the list early: with a size of 1000 and a reserve of 160, a new record is
  // tried while len is below 840. The exact fit is tested separately in record().
  size_t reserve;
  size_t tail;  // bytes the closing text needs
  bool first = true;
  // Stays set once a record has been refused, so a shorter one later cannot slip in behind the gap
  // and the list remains an unbroken run from its start.
  bool full = false;

  Out(char* b, size_t s, size_t r, size_t t) : buf(b), size(s), reserve(r), tail(t) {
    // Leaves a valid empty string even if the opening text turns out not to fit.
    if (buf && size) buf[0] = 0;
  }
  // Text that must go in (heads and tails): dropped whole when it would not fit.
  bool put(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (!buf || len >= size) return false;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + len, size - len, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted to write, without the terminator, so a value that
    // reaches the remaining space means the text was cut. The zero put back at buf[len] removes
    // the partial text and len stays as it was.
    if (n < 0 || len + size_t(n) >= size) {
      buf[len] = 0;
      return false;
    }
    len += size_t(n);
    return true;
  }
  bool room_for_record() const { return !full && len + reserve < size; }
  // One record of a list, comma first unless it is the list's first.
  bool record(const std::string& text) {
    if (!room_for_record()) {
      full = true;
      return false;
    }
    const size_t need = text.size() + (first ? 0 : 1);
    // The >= keeps a byte for the terminator. With size 100, len 90, tail 2 and no reserve, a
    // later record of 6 bytes needs 7 with its comma and fits (99); one of 7 bytes reaches 100 and
    // is refused.
    if (len + need + tail >= size) {
      full = true;
      return false;
    }
    if (!first) buf[len++] = ',';
    std::memcpy(buf + len, text.data(), text.size());
    len += text.size();
    buf[len] = 0;
    first = false;
    return true;
  }
  void list() {
    first = true;
    full = false;
  }
  // The closing text; without room for it the dump is nothing at all.
  int finish(const char* text) {
    // Passed through "%s" so that a percent sign in the closing text is not taken as a conversion.
    if (!put("%s", text)) {
      len = 0;
      if (buf && size) buf[0] = 0;
    }
    return int(len);
  }
};

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
  char small[512];
  va_list ap;
  va_start(ap, f);
  const int n = std::vsnprintf(small, sizeof small, f, ap);
  va_end(ap);
  if (n < 0) return std::string();
  // Up to 511 characters fit beside the terminator. Longer results are formatted a second time
  // into a string of the exact size.
  if (size_t(n) < sizeof small) return std::string(small, size_t(n));
  std::string big(size_t(n) + 1, '\0');
  // The first vsnprintf used up the argument list, so it has to be started again before the second
  // pass.
  va_start(ap, f);
  std::vsnprintf(&big[0], big.size(), f, ap);
  va_end(ap);
  big.resize(size_t(n));
  return big;
}

std::string escaped(const char* text) {
  const size_t n = text ? std::strlen(text) : 0;
  std::string out(n * 6 + 1, '\0');
  json_escape_string(&out[0], out.size(), text ? text : "");
  out.resize(std::strlen(out.c_str()));
  return out;
}

// The result points into path's own storage, so it is valid only while that string lives
// unchanged. A path without a slash comes back whole.
const char* base_name(const std::string& path) {
  const size_t at = path.find_last_of('/');
  return path.c_str() + (at == std::string::npos ? 0 : at + 1);
}

// Follows the layout overlay_regs_snap sets up: r0 to r31, then HI at 32 and LO at 33.
std::string regs_json(const OverlayRegs& r) {
  std::string s = "[";
  for (int i = 0; i < 34; i++) s += fmt("%s\"0x%08X\"", i ? "," : "", r.r[i]);
  return s + "]";
}

// The CRC and match are asked for at the time of the dump, so "live" and "match" describe memory
// now, while "crc" is the value stored with the candidate. val_gen beside gen shows whether the
// stored generation still equals the live one.
std::string candidate_json(int c, bool at_form) {
  const OverlayCandidate* k = overlay_loader_candidate(c);
  uint32_t live = 0;
  const int match = overlay_loader_live_crc(c, &live);
  std::string s = fmt("{\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\","
                      "\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u",
                      k->seg | k->addr, k->state, k->nranges, k->crc, live, match, k->val_gen,
                      overlay_loader_live_gen(c), k->dll, k->diff_passes);
  if (at_form) s += fmt(",\"index\":%d,\"seg\":\"0x%08X\",\"device_touch\":%d", c, k->seg, k->device_touch);
  return s + "}";
}

// The at form follows the chain of candidates that starts at one physical address, through next
// until a negative index; the other form walks the whole table by index. Both stop at the first
// record that does not fit, so a short list can mean a small buffer.
int dump_candidates(bool at_form, uint32_t phys, char* buf, size_t size) {
  Out o(buf, size, at_form ? 180 : 160, 2);
  if (!o.put("[")) return 0;
  if (at_form) {
    for (int c = overlay_loader_entry_head(phys); c >= 0; c = overlay_loader_candidate(c)->next)
      if (!o.record(candidate_json(c, true))) break;
  } else {
    for (int c = 0, n = overlay_loader_candidate_count(); c < n; c++)
      if (!o.record(candidate_json(c, false))) break;
  }
  return o.finish("]");
}

// Turns the platform call's 0 for success into the true that overlay_fp_write expects of a sink.
bool file_sink(void* ctx, const char* text, size_t len) {
  return plat_atomic_file_write(static_cast<PlatAtomicFile*>(ctx), text, len) == 0;
}

}  // namespace

// ---- fingerprints ------------------------------------------------------------------------

int overlay_fp_enabled() {
  if (__builtin_expect(s_fp_enabled < 0, 0)) {
    const char* v = std::getenv("PSX_OVERLAY_FP_LOG");
    // Only the first character counts: unset, empty, "0" and "01" leave the log off, "1" or "yes"
    // turn it on.
    s_fp_enabled = v && v[0] && v[0] != '0';
    // The machine's own flag is set here as a side effect, so it follows the environment only once
    // this function has been called.
    g_psx_native_fp_log = s_fp_enabled;
  }
  return s_fp_enabled;
}

void overlay_regs_snap(OverlayRegs* dst, const CPUState* src) {
  if (!dst || !src) return;
  // Copies as many bytes as the CPU's register array holds, which must not exceed the 32 slots in
  // front of HI and LO.
  std::memcpy(dst->r, src->gpr, sizeof src->gpr);
  dst->r[32] = src->hi;
  dst->r[33] = src->lo;
}

uint32_t overlay_regs_crc(const OverlayRegs* regs) {
  // Starts at r1 because r0 is constant zero on MIPS; the 33 words are r1 to r31, HI and LO, 132
  // bytes. Null gives 0.
  return regs ? crc32_compute(reinterpret_cast<const uint8_t*>(regs->r + 1), 33 * sizeof(uint32_t)) : 0;
}

// The record keeps both register sets whole, so their CRCs wait until the
// ring is written: a logged call pays for two copies only.
void overlay_fp_log(uint32_t pc, const OverlayRegs* before, const CPUState* after, int native) {
  // The slot comes from the count before it is raised, so the first record has seq 1 in slot 0 and
  // the 65,537th overwrites that slot.
  OverlayFingerprint& f = s_fp[s_fp_seq & (OVERLAY_FP_RING - 1u)];
  f.seq = ++s_fp_seq;
  f.cycle = psx_get_cycle_count();
  f.entry = pc & PHYS;
  if (before)
    f.in = *before;
  else
    f.in = {};
  overlay_regs_snap(&f.out, after);
  f.native = native ? 1u : 0u;
}

uint64_t overlay_fp_count() { return s_fp_seq; }

int overlay_fp_write(bool (*sink)(void* ctx, const char* text, size_t len), void* ctx) {
  const uint64_t n = s_fp_seq < OVERLAY_FP_RING ? s_fp_seq : OVERLAY_FP_RING;
  if (!sink(ctx, "[", 1)) return -1;
  for (uint64_t i = 0; i < n; i++) {
    // Starts at the oldest record still held. With s_fp_seq at 65,540, n is 65,536 and the walk
    // goes from slot 4 (seq 5) round to slot 3 (seq 65,540).
    const OverlayFingerprint& f = s_fp[(s_fp_seq - n + i) & (OVERLAY_FP_RING - 1u)];
    const std::string rec =
        fmt("%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\",\"native\":%u,"
            "\"in_regs\":",
            i ? ",\n" : "", (unsigned long long)f.seq, (unsigned long long)f.cycle, f.entry, overlay_regs_crc(&f.in),
            overlay_regs_crc(&f.out),
            f.native) +
        regs_json(f.in) + ",\"out_regs\":" + regs_json(f.out) + "}";
    if (!sink(ctx, rec.data(), rec.size())) return -1;
  }
  if (!sink(ctx, "]\n", 2)) return -1;
  return int(n);
}

int overlay_loader_write_fp_file(const char* path) {
  if (!path || !*path) return -1;
  char err[256];
  PlatAtomicFile* f = plat_atomic_file_open(path, err, sizeof err);
  if (!f) return -1;
  const int n = overlay_fp_write(file_sink, f);
  if (n < 0) {
    // A failed write must end in abort instead of commit, so that a half-written array does not
    // take the place of the file at path.
    plat_atomic_file_abort(f);
    return -1;
  }
  return plat_atomic_file_commit(f, err, sizeof err) == 0 ? n : -1;
}

// ---- JSON dumps ----------------------------------------------------------------------------

int overlay_loader_dump_shadow_detail(char* buf, size_t size) {
  const OverlayShadowDetail& d = *overlay_shadow_detail();
  // Built before Out because its length is the tail that the register records must leave free. The
  // text is 104 characters for any values, as every number is eight hex digits.
  char tail[160];
  const int tail_len = std::snprintf(
      tail, sizeof tail,
      "],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}}",
      d.nat_hi, d.int_hi, d.nat_lo, d.int_lo);
  Out o(buf, size, 0, size_t(tail_len));
  if (!o.put("{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", d.captured, d.addr)) return 0;
  // Lists just the registers on which the two runs disagree. Without a capture the loop does not
  // run and the list is empty.
  for (int r = 0; d.captured && r < 32; r++) {
    if (d.nat_gpr[r] == d.int_gpr[r]) continue;
    if (!o.record(fmt("{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", r, k_reg_names[r],
                      d.nat_gpr[r], d.int_gpr[r])))
      break;
  }
  return o.finish(tail);
}

int overlay_loader_dump_shadow(char* buf, size_t size) {
  OverlayShadowStats st;
  overlay_shadow_stats(&st);
  Out o(buf, size, 200, 3);
  if (!o.put("{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,"
             "\"interior_gated\":%llu,\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%llu,\"escapes_native\":%llu,"
             "\"records\":[",
             overlay_loader_get_diff_mode(), (unsigned long long)st.calls, (unsigned long long)st.divergences,
             (unsigned long long)st.skipped_device, (unsigned long long)st.interior_gated, st.in_shadow,
             overlay_loader_get_native_exec(), (unsigned long long)st.escapes,
             (unsigned long long)st.escapes_native))
    return 0;
  for (int i = 0, n = overlay_shadow_divergence_count(); i < n; i++) {
    const OverlayShadowDivergence& r = *overlay_shadow_divergence(i);
    if (!o.record(fmt("{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
                      "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\","
                      "\"ram_interp\":\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,"
                      "\"replay_ops\":%u,\"trace_kind\":%d,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\","
                      "\"trace_expected\":\"0x%08X\",\"trace_actual\":\"0x%08X\"}",
                      (unsigned long long)r.seq, r.addr, r.kind, r.index, r.reg, r.reg_native, r.reg_interp,
                      r.hi_differs, r.lo_differs, (long long)r.ram_off, r.ram_native, r.ram_interp,
                      (unsigned long long)r.cycles_native, (unsigned long long)r.cycles_interp, r.trace_ops,
                      r.replay_ops, r.trace_kind, r.trace_pc, r.trace_addr, r.trace_expected, r.trace_actual)))
      break;
  }
  return o.finish("]}");
}

int overlay_loader_dump_native_ring(char* buf, size_t size) {
  OverlayLoaderCounters lc;
  overlay_loader_counters(&lc);
  uint64_t written = 0;
  const OverlayRingEntry* ring = overlay_loader_ring(&written);
  Out o(buf, size, 140, 3);
  if (!o.put("{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
             overlay_loader_get_native_exec(), (unsigned long long)lc.native_calls_total,
             (unsigned long long)lc.would_run_native, overlay_loader_native_inprogress()))
    return 0;
  // Newest first: with three calls written it reads slots 2, 1 and 0. The bound on i keeps a
  // wrapped ring from being listed twice, and an entry whose seq is 0 ends the list.
  for (uint64_t i = 0; i < OVERLAY_CALL_RING && i < written; i++) {
    const OverlayRingEntry& e = ring[(written - 1 - i) & (OVERLAY_CALL_RING - 1u)];
    if (!e.seq) break;
    if (!o.record(fmt("{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%u}", e.pc, e.crc,
                      e.frame, (unsigned long long)e.seq, e.returned)))
      break;
  }
  return o.finish("]}");
}

int overlay_loader_dump_candidates(char* buf, size_t size) { return dump_candidates(false, 0, buf, size); }

int overlay_loader_dump_candidates_at(uint32_t pc, char* buf, size_t size) {
  return dump_candidates(true, pc & PHYS, buf, size);
}

int overlay_loader_dump_lazy_at(uint32_t pc, char* buf, size_t size) {
  const uint32_t phys = pc & PHYS;
  Out o(buf, size, 320, 3);
  if (!o.put("{\"recovered_region\":\"0x%08X\",\"entries\":[", overlay_lazy_region_of(phys))) return 0;
  // Called first without a buffer to learn the number of records, then again to fill an array of
  // that size. If the allocation fails, the entry list stays empty but the JSON is still complete.
  const int n = overlay_lazy_at(pc, nullptr, 0);
  std::string rows;
  if (n > 0) {
    OverlayLazyView* v = static_cast<OverlayLazyView*>(std::calloc(size_t(n), sizeof *v));
    if (v) {
      overlay_lazy_at(pc, v, n);
      for (int i = 0; i < n; i++) {
        const OverlayFunctionRecord& f = *v[i].f;
        const OverlayCacheEntry* e = overlay_cache_entry(v[i].ci);
        // A running CRC-32 begun at all ones and inverted after the last range, so several ranges
        // hash as if their bytes lay end to end.
        uint32_t crc = 0xFFFFFFFFu;
        int readable = 1;
        for (int r = 0; r < f.nranges && readable; r++) {
          const uint32_t s = f.starts[r] & PHYS;
          // Each range must start inside the overlay window, be non-empty and end within RAM
          // before its bytes are read. The sum is taken in 64 bits because in 32 bits a start of
          // 0x10 plus a length of 0xFFFFFFF8 would wrap to 8 and pass.
          readable = s < OVERLAY_WINDOW && f.lengths[r] && g_psx_ram && uint64_t(s) + f.lengths[r] <= g_psx_ram_size;
          if (readable) crc = crc32_update(crc, g_psx_ram + s, f.lengths[r]);
        }
        // An unreadable range reports 0 as the live CRC; the match field tests readable as well,
        // so a stored CRC of 0 does not count as a match then.
        const uint32_t live = readable ? ~crc : 0;
        // True for the entry itself or an address inside a range, whose end is exclusive: a range
        // at 0x10000 of length 0x100 holds 0x100FF but not 0x10100. Testing the start first keeps
        // the unsigned subtraction from wrapping.
        int contains = (f.entry & PHYS) == phys;
        for (int r = 0; r < f.nranges && !contains; r++)
          contains = phys >= (f.starts[r] & PHYS) && phys - (f.starts[r] & PHYS) < f.lengths[r];
        // The cache entry may be null; the name is then empty and the fields taken from it are 0.
        const std::string file = e ? escaped(base_name(e->path)) : std::string();
        if (!o.record(fmt("{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"entry\":\"0x%08X\",\"file\":\"%s\","
                          "\"funcs\":%d,\"indexed\":%d,\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\","
                          "\"match\":%d,\"contains\":%d}",
                          v[i].li, v[i].ci, e ? e->region : 0, f.entry, file.c_str(), e ? e->functions : 0,
                          e ? e->indexed : 0, e ? overlay_loader_path_loaded(e->path.c_str()) != 0 : 0, f.crc, live,
                          readable && live == f.crc, contains)))
          break;
      }
      std::free(v);
    }
  }
  return o.finish("]}");
}

// ---- getters -----------------------------------------------------------------------------------

void overlay_loader_get_load_timing(uint64_t* total_us, uint64_t* max_us, uint64_t* last_us) {
  OverlayModuleStats ms;
  overlay_module_stats(&ms);
  if (total_us) *total_us = ms.load_total_us;
  if (max_us) *max_us = ms.load_max_us;
  if (last_us) *last_us = ms.load_last_us;
}

void overlay_loader_get_reload_debug(int32_t* valid, uint32_t* selfmod, int32_t* candidates, int32_t* modules,
                                     uint32_t* last_crc, uint64_t* rehashes, uint64_t* rehash_miss,
                                     uint32_t* last_crc2) {
  OverlayLoaderCounters lc;
  overlay_loader_counters(&lc);
  if (valid) *valid = lc.valid_count;
  if (selfmod) *selfmod = (uint32_t)lc.selfmod;
  // Comes from the candidate table itself, unlike the loader counters around it.
  if (candidates) *candidates = overlay_loader_candidate_count();
  if (modules) *modules = lc.modules;
  if (last_crc) *last_crc = lc.last_crc;
  if (rehashes) *rehashes = lc.rehashes;
  if (rehash_miss) *rehash_miss = lc.rehash_miss;
  if (last_crc2) *last_crc2 = lc.last_crc;
}

uint64_t overlay_loader_gen_fastpath() { return loader_counters().gen_fastpath; }
int overlay_loader_range_link_count() { return loader_counters().range_links; }
int overlay_loader_range_index_overflow() { return loader_counters().range_index_overflow; }
int overlay_loader_lazy_manifest_count() { return overlay_lazy_record_count(); }
int overlay_loader_lazy_manifest_overflow() { return overlay_lazy_overflowed(); }
uint64_t overlay_loader_candidate_overflow() { return module_stats().cand_overflow; }
uint64_t overlay_loader_pair_aliases() { return module_stats().pair_aliases; }
uint64_t overlay_loader_segment_alias_interp() { return loader_counters().segment_alias_interp; }
uint64_t overlay_loader_segment_native() { return loader_counters().segment_native; }

void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* first_addr) {
  OverlayShadowStats st;
  overlay_shadow_stats(&st);
  const OverlayShadowDetail* d = overlay_shadow_detail();
  if (calls) *calls = st.calls;
  if (divergences) *divergences = st.divergences;
  // 0 stands for no captured divergence, so the detail's address is passed on only when its
  // captured flag is set.
  if (first_addr) *first_addr = d->captured ? d->addr : 0;
}

void overlay_loader_bad_entry_stats(uint32_t* owner, uint32_t* pc, uint64_t* count) {
  OverlayLoaderCounters lc;
  overlay_loader_counters(&lc);
  if (owner) *owner = lc.bad_entry_owner;
  if (pc) *pc = lc.bad_entry_pc;
  if (count) *count = lc.bad_entry_count;
}

uint32_t psx_overlay_resident_crc_at(uint32_t, uint32_t* flag) {
  if (flag) *flag = 0;
  OverlayLoaderCounters lc;
  overlay_loader_counters(&lc);
  return lc.last_crc;
}

// ---- the CPS probe -----------------------------------------------------------------------------

void overlay_loader_cps_probe_set(uint32_t pc) {
  // The address is masked before it is stored, so either mirror of it arms the same probe.
  // Anything that masks to 0, such as 0x80000000, turns the probe off.
  g_overlay_cps_probe_pc = pc & PHYS;
  // Earlier results are cleared with every arming, even at the same address, so what the getter
  // returns belongs to the current probe.
  s_cps_probe_count = 0;
  s_cps_probe_found = 0;
  s_cps_probe_ci = -2;
  s_cps_probe_nrange = -1;
  s_cps_probe_matched = -1;
  s_cps_probe_outcome = -1;
  s_cps_probe_ncand_inrange = 0;
}

void overlay_loader_cps_probe_get(uint32_t* pc, uint64_t* count, uint32_t* found, int32_t* ci, int32_t* nranges,
                                  int32_t* matched, int32_t* outcome, int32_t* in_range) {
  if (pc) *pc = g_overlay_cps_probe_pc;
  if (count) *count = s_cps_probe_count;
  if (found) *found = s_cps_probe_found;
  if (ci) *ci = s_cps_probe_ci;
  if (nranges) *nranges = s_cps_probe_nrange;
  if (matched) *matched = s_cps_probe_matched;
  if (outcome) *outcome = s_cps_probe_outcome;
  if (in_range) *in_range = s_cps_probe_ncand_inrange;
}

// Counts each lookup but keeps the details of the latest one only. It does not compare addresses
// itself; the caller has to test g_overlay_cps_probe_pc first.
void overlay_cps_probe_note(int ci, int in_range, uint32_t found, int nranges, int matched, int outcome) {
  s_cps_probe_count++;
  s_cps_probe_ci = ci;
  s_cps_probe_ncand_inrange = in_range;
  s_cps_probe_found = found;
  s_cps_probe_nrange = nranges;
  s_cps_probe_matched = matched;
  s_cps_probe_outcome = outcome;
}

void overlay_diag_reset() {
  // Zeroing the count is enough to empty the ring: old records stay in memory, but
  // overlay_fp_write reads no further back than the count.
  s_fp_seq = 0;
  // Makes the next overlay_fp_enabled call read the environment again.
  s_fp_enabled = -1;
  overlay_loader_cps_probe_set(0);
}
