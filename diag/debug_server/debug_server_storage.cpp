// The debug server's start-up state: the environment switches it reads when
// it starts (pad type, read watch, PC probes, cycle watch, function-entry
// arming and filter, boot write ranges) and the ring table it resets. The
// table (about 600 MiB of address space, none of it resident until written)
// is mapped at its first use; a reset zeroes the counters and hands the
// pages back, so starting again costs no memory and shows no stale record.
// Emulation thread.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/debug_server/debug_rings.h"
#include "diag/debug_server/debug_server_state.h"
#include "diag/diag_host.h"
#include "diag/diag_ring.h"
#include "diag/fntrace.h"
#include "runtime/gte/pgxp.h"

// Null until the table is first mapped; debug_rings_map hands it to diag_lazy_block together with
// the size of the whole table.
std::atomic<DebugRings*> g_debug_rings_block{nullptr};

// Returns a reference, so callers have no failure to test for: when the block cannot be had, the
// process prints one line and aborts.
DebugRings& debug_rings_map() {
  if (DebugRings* r = diag_lazy_block(g_debug_rings_block, sizeof(DebugRings))) return *r;
  diag_host_stderr("kelvane: the address space has no room for the debug server's trace rings\n");
  std::abort();
}

// Physical, half-open ranges. A reset copies these 22 to the front of s_wtrace_ranges, which
// leaves 42 of its 64 slots free.
const WtraceRange kWtraceDefaultRanges[DEBUG_WTRACE_DEFAULT_RANGES] = {
    {0x00079EB0, 0x00079EC0}, {0x00079DF0, 0x00079E04}, {0x0000E044, 0x0000E054}, {0x00066940, 0x00066954},
    {0x001B6810, 0x001B6830}, {0x00007514, 0x00007518}, {0x00007528, 0x00007530}, {0x0000755A, 0x0000755C},
    {0x00007520, 0x00007524}, {0x000074A4, 0x000074A8}, {0x000075C0, 0x000075C8}, {0x000074B8, 0x000074C0},
    {0x000072F0, 0x000072F4}, {0x0000B9D0, 0x0000B9F0}, {0x00066BC0, 0x00066BD0}, {0x00097420, 0x00097430},
    {0x000B4E2C, 0x000B4E40}, {0x000B4E50, 0x000B4E68}, {0x000B4ECC, 0x000B4ED4}, {0x000E3880, 0x000E3888},
    {0x0013AF50, 0x0013AF60}, {0x00007260, 0x00007270},
};
WtraceRange s_wtrace_ranges[DEBUG_WTRACE_RANGES];
int s_wtrace_range_count = 0;
// Both counts include the built-in first range, so they are 1 after a plain reset and 3 when the
// environment adds two ranges.
int s_wtrace_boot_range_count = 0, s_wtrace_trans_range_count = 0;
int s_wtrace_env_ranges = 0;
// Why the boot range list was refused; empty when the variable is unset or its list was accepted.
char s_wtrace_env_error[96];
// The ranges PSX_WTRACE_BOOT_RANGES added to the boot and transition rings.
WtraceRange s_wtrace_env_range[DEBUG_WTRACE_ENV_MAX];

MmioRange s_mmio_rtrace_ranges[DEBUG_MMIO_READ_RANGES];
int s_mmio_rtrace_range_count = 0;

uint32_t s_fn_trace_filter_lo = 0, s_fn_trace_filter_hi = 0xFFFFFFFFu;

// Slots 0 to s_pc_probe_n - 1 are in use, each with a different physical address.
PcProbeSlot s_pc_probe[DEBUG_PC_PROBES];
int s_pc_probe_n = 0, s_pc_probe_armed = 0;
PcProbeSample s_pc_probe_samples[DEBUG_PC_PROBE_SAMPLES];
uint32_t s_pc_probe_sample_n = 0, s_pc_probe_sample_max = 32;

namespace {

int s_storage_ready = 0;

// A variable that is set but empty counts as unset, so callers test only for null.
const char* env_text(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] ? v : nullptr;
}

// A C-notation number (decimal, 0x hexadecimal, 0-prefixed octal) that is
// the whole text.
bool whole_number(const char* text, long long* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  // strtoll reports overflow through errno and does not clear it on success; a value left by an
  // earlier call would make a good number fail.
  errno = 0;
  const long long v = std::strtoll(text, &end, 0);
  // Trailing text refuses the number: "0x10" gives 16, "2 " and "2x" fail. The output is written
  // only on success.
  if (errno || end == text || *end) return false;
  *out = v;
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A hexadecimal number (with or without 0x) at p; false without digits.
bool read_hex(const char** p, uint32_t* out) {
  // Works on a copy of the position, so a failure leaves both the caller's pointer and the output
  // as they were.
  const char* q = *p;
  if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) q += 2;
  uint64_t v = 0;
  // Taken after the prefix, so a bare "0x" counts as having no digits.
  const char* digits = q;
  for (;; ++q) {
    const char c = *q;
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) break;
    v = v * 16 + uint64_t(d);
    // Tested after each digit, so the 64-bit value cannot wrap however long the text is. Leading
    // zeros do no harm, but 100000000 is refused.
    if (v > 0xFFFFFFFFull) return false;
  }
  if (q == digits) return false;
  *out = uint32_t(v);
  *p = q;
  return true;
}

void read_pad_type() {
  const char* v = env_text("PSX_DEBUG_INITIAL_PAD_TYPE");
  if (!v) return;
  long long t = -1;
  // Anything but a whole 0, 1 or 2 is reported and leaves s_pad untouched.
  if (!whole_number(v, &t) || t < 0 || t > 2) {
    std::fprintf(stderr, "kelvane: invalid PSX_DEBUG_INITIAL_PAD_TYPE='%s' (expected 0, 1, or 2)\n", v);
    return;
  }
  s_pad.pad_type_override = int(t);
  // The pad's button bits are active low, so 0xFFFF is an override with nothing pressed, unlike
  // -1, which means no override. The axis bytes of 0x80 likewise hold the sticks centred.
  s_pad.input_override = 0xFFFF;
  s_pad.input_frames = 0;
  s_pad.axis_override = 1;
  s_pad.axis_st = 0x80808080u;
  debug_server_log("kelvane: debug cold-boot pad type=%ld\n", long(t));
}

void read_watch_env() {
  long long frame = 0;
  if (const char* v = env_text("PSX_RECORD_FRAME"); v && whole_number(v, &frame))
    debug_server_read_watch_arm_frame(frame);
  const char* w = env_text("PSX_READ_WATCH");
  if (!w) return;
  // The comma is overwritten below to split the text, and the string getenv returns must not be
  // modified, hence a copy. It keeps at most 63 characters.
  char text[64];
  std::snprintf(text, sizeof text, "%s", w);
  char* comma = std::strchr(text, ',');
  if (!comma) return;
  *comma = 0;
  // Base 0 means hexadecimal needs its 0x here: "100" is one hundred, whereas the boot range list
  // reads it as 0x100.
  const uint32_t lo = uint32_t(std::strtoul(text, nullptr, 0));
  const uint32_t hi = uint32_t(std::strtoul(comma + 1, nullptr, 0));
  debug_server_read_watch_range(lo, hi);
}

void pc_probe_env() {
  const char* intro = env_text("PSX_ND_INTRO_PROBE");
  // Text that begins with 0 leaves the preset off. Text without a number, such as "yes", parses to
  // 0 but still counts as on.
  const long intro_value = intro && intro[0] != '0' ? std::strtol(intro, nullptr, 0) : 0;
  const bool intro_on = intro && intro[0] != '0';
  const char* list = env_text("PSX_PC_PROBE");
  if (!intro_on && !list) return;
  // Must come before the adds, since it empties the table and disarms it. The preset and the list
  // then share the 16 slots, preset first.
  pc_probe_clear();
  s_pc_probe_sample_max = 48;
  // pc_probe_add_preset ignores 0, so "on without a number" is passed as 1, which selects its
  // general list.
  if (intro_on) pc_probe_add_preset(intro_value ? intro_value : 1);
  if (list) pc_probe_parse_list(list);
  if (s_pc_probe_n > 0) {
    s_pc_probe_armed = 1;
    debug_server_log("kelvane: pc_probe armed (%d pcs)\n", s_pc_probe_n);
  }
}

// Takes "anchor" or "anchor-end", with blanks allowed before the dash. Without an end, stop stays
// 0 and the watch is armed in point mode.
void cyc_watch_env() {
  const char* v = env_text("PSX_CYC_WATCH");
  if (!v) return;
  char* end = nullptr;
  const uint32_t anchor = uint32_t(std::strtoul(v, &end, 0));
  uint32_t stop = 0;
  while (end && is_blank(*end)) ++end;
  if (end && *end == '-') stop = uint32_t(std::strtoul(end + 1, nullptr, 0));
  long long n = 16;
  if (const char* nv = env_text("PSX_CYC_WATCH_N")) {
    char* ne = nullptr;
    n = std::strtoll(nv, &ne, 0);
    if (ne == nv) n = 16;
  }
  // Clamped while still 64 bits wide and signed: -3 becomes 1 and 5000 becomes 1024. Narrowed
  // first, -3 would turn into a huge count and end up as 1024.
  n = n < 1 ? 1 : n > (long long)DEBUG_CYC_WATCH_MAX_HITS ? (long long)DEBUG_CYC_WATCH_MAX_HITS : n;
  debug_cyc_watch_arm(anchor, stop, uint32_t(n));
  debug_server_log("kelvane: cyc_watch armed from boot pc=0x%08X end=0x%08X n=%u\n", unsigned(anchor), unsigned(stop),
          unsigned(s_cyc_watch.max_hits));
}

// Text that does not parse is ignored without a message. A valid filter also switches the
// function-entry trace on, so no separate arming is needed.
void fn_filter_env() {
  uint32_t lo = 0, hi = 0;
  const char* v = env_text("PSX_FN_FILTER");
  if (!v || !debug_parse_fn_filter(v, &lo, &hi)) return;
  s_fn_trace_filter_lo = lo;
  s_fn_trace_filter_hi = hi;
  s_fn_trace_active = 1;
}

void boot_ranges_env() {
  s_wtrace_env_ranges = 0;
  s_wtrace_env_error[0] = 0;
  const char* v = env_text("PSX_WTRACE_BOOT_RANGES");
  if (!v) return;
  // The parser stores ranges as it goes, so it fills a local array; a list refused at its third
  // range then leaves none of the first two armed.
  WtraceRange got[DEBUG_WTRACE_ENV_MAX];
  const int n = debug_wtrace_parse_boot_ranges(v, got, DEBUG_WTRACE_ENV_MAX, s_wtrace_env_error,
                                               sizeof s_wtrace_env_error);
  if (n < 0) {
    debug_server_log("kelvane: PSX_WTRACE_BOOT_RANGES refused (%s); no extra write-ring ranges armed\n", s_wtrace_env_error);
    return;
  }
  std::memcpy(s_wtrace_env_range, got, sizeof(WtraceRange) * size_t(n));
  s_wtrace_env_ranges = n;
  // Adds to the built-in range already counted, so debug_server_reset_storage must have set both
  // counts to 1 before this runs.
  s_wtrace_boot_range_count += n;
  s_wtrace_trans_range_count += n;
}

// Takes the array by reference so that sizeof covers all of it; passed as a pointer, only a few
// bytes would be released.
template <class T>
void release(T& a) {
  diag_host_release(&a, sizeof a);
}

}  // namespace

// ---- parsers ----------------------------------------------------------------------

int debug_parse_fn_filter(const char* text, uint32_t* lo, uint32_t* hi) {
  if (!text) return 0;
  char* end = nullptr;
  // Cleared once for both conversions: a successful strtoul leaves errno alone, so the test after
  // the second number sees only errors from this call.
  errno = 0;
  const unsigned long a = std::strtoul(text, &end, 0);
  if (end == text || errno) return 0;
  const char* p = end;
  while (is_blank(*p)) ++p;
  if (*p != ':' && *p != ';' && *p != ',' && *p != '-') return 0;
  ++p;
  while (is_blank(*p)) ++p;
  const unsigned long b = std::strtoul(p, &end, 0);
  // The 32-bit limits matter where unsigned long is 64 bits wide. An empty or reversed range is
  // refused, text after the second number is ignored, and the outputs are written only past this
  // point.
  if (end == p || errno || a > 0xFFFFFFFFul || b > 0xFFFFFFFFul || a >= b) return 0;
  *lo = uint32_t(a);
  *hi = uint32_t(b);
  return 1;
}

// For example, "0x80007260-80007270, 100-200" yields {0x7260, 0x7270} and {0x100, 0x200} and
// returns 2. Null or blank text is a valid empty list and returns 0.
int debug_wtrace_parse_boot_ranges(const char* text, WtraceRange* out, int max, char* err, size_t err_len) {
  const char* p = text ? text : "";
  int n = 0;
  auto refuse = [&](const char* fmt, int k) {
    std::snprintf(err, err_len, fmt, k);
    return -1;
  };
  while (is_blank(*p)) ++p;
  while (*p) {
    // Checked before anything is stored, so out never receives more than max entries.
    if (n == max) return refuse("more than %d ranges", max);
    uint32_t lo = 0, hi = 0;
    if (!read_hex(&p, &lo)) return refuse("range %d: expected hex lo-hi", n + 1);
    while (is_blank(*p)) ++p;
    if (*p != '-') return refuse("range %d: expected hex lo-hi", n + 1);
    ++p;
    while (is_blank(*p)) ++p;
    if (!read_hex(&p, &hi)) return refuse("range %d: expected hex lo-hi", n + 1);
    lo &= 0x1FFFFFFFu;
    hi &= 0x1FFFFFFFu;
    // Compared after the segment bits are dropped: 1FFFFFF0-20000000 is refused because its end
    // becomes 0.
    if (hi <= lo) return refuse("range %d: hi must exceed lo (physical)", n + 1);
    out[n++] = {lo, hi};
    while (is_blank(*p)) ++p;
    if (!*p) break;
    // Text after a complete range that is not a comma is the next range's fault.
    if (*p != ',') return refuse("range %d: expected hex lo-hi", n + 1);
    // A comma with nothing after it ends the loop normally, so "100-200," is accepted as one
    // range.
    ++p;
    while (is_blank(*p)) ++p;
  }
  if (err && err_len) err[0] = 0;
  return n;
}

// ---- PC probes ----------------------------------------------------------------------

void pc_probe_clear() {
  // s_pc_probe_sample_max is not reset here; a limit set earlier stays in force.
  std::memset(s_pc_probe, 0, sizeof s_pc_probe);
  std::memset(s_pc_probe_samples, 0, sizeof s_pc_probe_samples);
  s_pc_probe_n = 0;
  s_pc_probe_sample_n = 0;
  s_pc_probe_armed = 0;
}

void pc_probe_add_pc(uint32_t pc) {
  // Reduced to physical first, so 0x80044580 and 0x00044580 share one slot.
  pc &= 0x1FFFFFFFu;
  for (int i = 0; i < s_pc_probe_n; ++i)
    if (s_pc_probe[i].pc == pc) return;
  if (s_pc_probe_n >= int(DEBUG_PC_PROBES)) return;
  s_pc_probe[s_pc_probe_n++].pc = pc;
}

void pc_probe_parse_list(const char* text) {
  if (!text) return;
  char buf[512];
  std::snprintf(buf, sizeof buf, "%s", text);
  for (char* save = nullptr, *tok = strtok_r(buf, ", \t\n", &save); tok; tok = strtok_r(nullptr, ", \t\n", &save)) {
    const uint32_t pc = uint32_t(std::strtoul(tok, nullptr, 0)) & 0x1FFFFFFFu;
    // A token that is not a number parses to 0 and is dropped here, so address 0 cannot be probed
    // through a list.
    if (pc) pc_probe_add_pc(pc);
  }
}

// Values 2 to 5 have lists of their own, any other non-zero value takes kOther, and 0 adds
// nothing. Addresses join those already in the table.
void pc_probe_add_preset(long value) {
  static const uint32_t k2[] = {0x80044580, 0x800440A0, 0x80044120, 0x80044154,
                                0x800441A8, 0x800441C0, 0x80044268, 0x80044DA4};
  static const uint32_t k3[] = {0x8006A52C, 0x8006A564, 0x8006A57C, 0x8006A590,
                                0x8006A5B4, 0x8006A610, 0x8006A69C, 0x8006A6B8};
  static const uint32_t k4[] = {0x8006A608, 0x80023094, 0x80053E10, 0x800440A0, 0x80044580,
                                0x800441A8, 0x80052F98, 0x800444EC, 0x80044DA4};
  static const uint32_t k5[] = {0x8006AAF0, 0x8006AB58, 0x8006ACE0, 0x8006A52C,
                                0x8006A608, 0x8006AE90, 0x8006AD20, 0x80044580};
  static const uint32_t kOther[] = {0x80044580, 0x80044C80, 0x80044CB0, 0x80044CDC, 0x80044D10,
                                    0x80044D18, 0x80044DA4, 0x80044E58, 0x80044EC8};
  const uint32_t* list = kOther;
  size_t n = sizeof kOther / 4;
  if (value == 2) list = k2, n = sizeof k2 / 4;
  if (value == 3) list = k3, n = sizeof k3 / 4;
  if (value == 4) list = k4, n = sizeof k4 / 4;
  if (value == 5) list = k5, n = sizeof k5 / 4;
  if (value == 0) return;
  for (size_t i = 0; i < n; ++i) pc_probe_add_pc(list[i]);
}

// ---- start-up -------------------------------------------------------------------------

void debug_server_read_start_env() {
  read_pad_type();
  read_watch_env();
  pc_probe_env();
  cyc_watch_env();
}

void debug_server_reset_storage() {
  DebugRings& r = debug_rings();
  release(s_frame_history);
  s_history_count = 0;
  release(r.wtrace);
  r.wtrace_seq = 0;
  r.wtrace_head = 0;
  release(r.wtrace_boot);
  r.wtrace_boot_total = 0;
  r.wtrace_boot_count = 0;
  s_wtrace_boot_range_count = 1;
  release(r.wtrace_all);
  r.wtrace_all_seq = 0;
  r.wtrace_all_head = 0;
  release(r.wtrace_trans);
  r.wtrace_trans_seq = 0;
  s_wtrace_trans_range_count = 1;
  fntrace_arm_from_env("PSX_FNTRACE_ARM");
  debug_server_fn_trace_clear();
  s_fn_trace_filter_lo = 0;
  s_fn_trace_filter_hi = 0xFFFFFFFFu;
  // Cleared before fn_filter_env, which may raise it again; in the other order a filter from the
  // environment would be set but the trace left off.
  s_fn_trace_active = 0;
  fn_filter_env();
  release(r.call_focus);
  r.call_focus_seq = 0;
  // The geometry engine stamps its records with the last store's PC and
  // the frame number (the counter's low 32 bits).
  pgxp_set_trace_sources(&g_debug_last_store_pc, reinterpret_cast<const int32_t*>(&s_frame_count));
  release(r.evcb);
  r.evcb_seq = r.evcb_entry_count = r.evcb_exit_count = r.evcb_unwound_count = 0;
  r.evcb_pending_active = 0;
  std::memcpy(s_wtrace_ranges, kWtraceDefaultRanges, sizeof kWtraceDefaultRanges);
  // Slots past the count may still hold ranges from an earlier run; the count is what retires
  // them.
  s_wtrace_range_count = DEBUG_WTRACE_DEFAULT_RANGES;
  boot_ranges_env();
  release(r.mmio);
  r.mmio_seq = 0;
  r.mmio_head = 0;
  release(r.gp1);
  r.gp1_seq = 0;
  r.gp1_head = 0;
  release(r.mmio_rtrace);
  r.mmio_rtrace_seq = 0;
  r.mmio_rtrace_head = 0;
  s_mmio_rtrace_ranges[0] = {0x1F801800, 0x1F801804};
  s_mmio_rtrace_ranges[1] = {0x1F801070, 0x1F801078};
  s_mmio_rtrace_range_count = 2;
  debug_trace_mmio_arm(0);
  std::memset(s_watchpoints, 0, sizeof s_watchpoints);
  std::memset(s_snapshot_addrs, 0, sizeof s_snapshot_addrs);
  std::memset(s_snapshot_active, 0, sizeof s_snapshot_active);
  s_storage_ready = 1;
  // Comes last because it works from the range counts, which are final only once the defaults and
  // the environment's ranges are in.
  debug_trace_recorder_refresh();
}

int debug_server_storage_ready() { return s_storage_ready; }

// s_frame_history is a reference to an array, so sizeof gives all 3600 entries and not the size of
// a pointer.
size_t debug_server_storage_bytes() { return sizeof(DebugRings) + sizeof s_frame_history + sizeof s_fp_ring; }
