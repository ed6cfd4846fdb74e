// The frame trace (see frame_trace.h). The k-th committed record has seq k
// and lives in slot (k - 1) mod capacity; a reader skips a slot whose seq is
// not the one it expects (the capacity changed under it). The writers
// append piece after piece, formatting what fits and measuring the rest, so
// their result is always the length of the whole text. Only integers are
// formatted, which the C library writes the same in every locale.
#include "diag/frame_trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/plat_memory.h"

namespace {

// All 4,096 slots exist from the start, so a change of capacity moves no memory. Readers and the
// commit use the first s_cap slots.
FrameTraceRecord (&s_ring)[FRAME_TRACE_MAX_CAP] =
    plat_mem_table<FrameTraceRecord[FRAME_TRACE_MAX_CAP]>("the frame trace");
// Stays a power of two from FRAME_TRACE_MIN_CAP to FRAME_TRACE_MAX_CAP. It is the modulus of every
// slot computation, so it must not become 0.
uint32_t s_cap = FRAME_TRACE_DEFAULT_CAP;
// Meaningful while s_have_open is 1. The setters fill this copy, and readers see nothing of it
// until the commit copies it into the ring.
FrameTraceRecord s_pending;
int s_have_open = 0;
// s_opened equals s_committed, plus one while a record is open. The seq given out at open is
// therefore the committed count that the record will bring about, which the slot arithmetic relies
// on.
uint64_t s_opened = 0, s_committed = 0, s_missing = 0;
uint64_t s_mono_high = 0;
// Needed beside s_last_publish_ms because 0 is a valid open time: without a clock every record
// opens at 0.
int s_have_publish = 0;
uint64_t s_last_publish_ms = 0;
char s_runtime[128];
uint32_t s_target_period_us = 0;
int s_enabled = 0;
int s_configured = 0;
uint64_t (*s_clock)() = nullptr;

// Indexed by FrameTraceStage, so the order must follow that enum. The same strings serve as JSON
// keys, CSV column heads and trace event names.
const char* const k_stage_names[FRAME_TRACE_STAGES] = {
    "guest_sim",     "pair_total",   "eye_begin_l",   "eye_guest_l",   "eye_end_l",      "eye_restore_l",
    "eye_begin_r",   "eye_guest_r",  "eye_end_r",     "eye_restore_r", "xr_wait_frame",  "xr_begin_frame",
    "xr_acquire",    "xr_wait_image", "xr_copy",      "xr_release",    "xr_end_frame",   "pose_age",
    "hud_capture",   "hud_draw",     "hud_readback",  "game_env",      "game_world",     "game_text",
    "game_traverse", "game_icon",    "game_submit",   "game_laser",    "game_select",
};

// Entry i names bit 1 << i of FrameTraceFlag: entry 0 is bit 1 and entry 9 is bit 512. A new flag
// needs its name at the matching place.
const char* const k_flag_names[] = {"published", "stale",        "shed",           "failed",   "xr_empty",
                                    "scene",     "io",           "no_telemetry",   "baseline_reused", "xr_repeat"};

// Copies at most cap - 1 bytes and terminates the result, so a 24-byte field keeps 23 characters.
// cap must be at least 1.
void copy_text(char* dst, size_t cap, const char* src) {
  size_t n = 0;
  while (n + 1 < cap && src[n]) {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = 0;
}

void ensure_configured() {
  if (!s_configured) psx_frame_trace_configure_from_env();
}

// Appends formatted pieces; `pos` is the length of the whole text so far.
struct TextOut {
  char* buf;
  int size;
  long long pos = 0;
  // The format attribute counts the hidden this pointer as argument 1, hence 2 and 3.
  __attribute__((format(printf, 2, 3))) void put(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n;
    // vsnprintf returns the full length even when it cuts. With size 10 and pos 8, a piece of 5
    // characters stores one character and the terminator, and pos becomes 13. Later pieces are
    // then only measured, so the terminator at index 9 survives.
    if (buf && pos < size) {
      n = std::vsnprintf(buf + pos, size_t(size - pos), fmt, ap);
    } else {
      n = std::vsnprintf(nullptr, 0, fmt, ap);
    }
    va_end(ap);
    if (n > 0) pos += n;
  }
  // The sum is kept in 64 bits and clamped here, so a very long text cannot come out as a negative
  // length.
  int result() const { return pos > 0x7FFFFFFF ? 0x7FFFFFFF : int(pos); }
};

// JSON string escape, cut before an escape or character that would pass
// `limit` characters.
void json_escape(char* out, size_t limit, const char* s) {
  // limit leaves out the terminator, so out needs limit + 1 bytes.
  size_t o = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
    char e[8];
    size_t n;
    if (*p == '"' || *p == '\\') {
      e[0] = '\\';
      e[1] = char(*p);
      n = 2;
    } else if (*p == '\n') {
      e[0] = '\\';
      e[1] = 'n';
      n = 2;
    } else if (*p < 0x20) {
      std::snprintf(e, sizeof e, "\\u%04x", *p);
      n = 6;
    } else {
      e[0] = char(*p);
      n = 1;
    }
    // The whole piece is tested before it is copied. With a limit of 55, nine six-character
    // escapes take 54 characters and a tenth ends the text instead of leaving half an escape.
    if (o + n > limit) break;
    std::memcpy(out + o, e, n);
    o += n;
  }
  out[o] = 0;
}

// A CSV field's text inside its quotes: a quote is doubled, the rest raw.
void csv_quote(char* out, size_t limit, const char* s) {
  size_t o = 0;
  for (const char* p = s; *p; ++p) {
    const size_t n = *p == '"' ? 2 : 1;
    if (o + n > limit) break;
    out[o++] = *p;
    if (n == 2) out[o++] = '"';
  }
  out[o] = 0;
}

// The window of the writers: seq first..committed, oldest first.
uint64_t window_first(unsigned max) {
  // With 5,000 records committed and a capacity of 2,048, max 0 gives 5000 - 2048 + 1 = 2953 and
  // max 10 gives 4991. With nothing committed the result is 1, which lies past the end of the
  // range.
  uint64_t n = s_committed < s_cap ? s_committed : s_cap;
  if (max && max < n) n = max;
  return s_committed - n + 1;
}

const FrameTraceRecord* held(uint64_t seq) {
  // seq must be at least 1. After the capacity drops from 2,048 to 64, seq 1000 is looked for in
  // slot 999 mod 64 = 39, where seq 40 still sits, so the lookup returns null.
  const FrameTraceRecord& r = s_ring[(seq - 1) % s_cap];
  return r.seq == seq ? &r : nullptr;
}

// A null out with size 0 is accepted, because that is the measuring call.
bool writer_refuses(const char* out, int size) { return size < 0 || (out && size == 0); }

}  // namespace

unsigned psx_frame_trace_configure_from_env() {
  // Set before anything is read, so the lazy configuration in ensure_configured happens once. A
  // direct call still reads the environment again.
  s_configured = 1;
  const char* on = std::getenv("PSX_FRAME_TRACE");
  s_enabled = on && *on && on[0] != '0';
  const char* cap = std::getenv("PSX_FRAME_TRACE_CAP");
  if (cap && *cap) {
    // Base 0 accepts decimal, 0x and octal notation. Text that is no number yields 0 and, like any
    // value below 64, leaves the capacity as it was.
    const unsigned long v = std::strtoul(cap, nullptr, 0);
    if (v >= FRAME_TRACE_MIN_CAP) {
      // Rounds up to a power of two and stops at the maximum: 100 becomes 128 and 100,000 becomes
      // 4,096.
      uint32_t c = FRAME_TRACE_MIN_CAP;
      while (c < v && c < FRAME_TRACE_MAX_CAP) c <<= 1;
      s_cap = c;
    }
  }
  return s_cap;
}

void psx_frame_trace_set_clock(uint64_t (*clock_ms)()) { s_clock = clock_ms; }

int psx_frame_trace_enabled() {
  ensure_configured();
  return s_enabled;
}

int psx_frame_trace_set_enabled(int on) {
  // The environment must be read before the switch is stored; otherwise the first later call of
  // ensure_configured would overwrite the caller's choice.
  ensure_configured();
  s_enabled = on ? 1 : 0;
  return s_enabled;
}

void psx_frame_trace_reset() {
  // Clears all slots, not just the first s_cap. Numbering restarts at 1, and a leftover record
  // with a matching seq would otherwise pass the test in held.
  std::memset(s_ring, 0, sizeof s_ring);
  s_runtime[0] = 0;
  s_mono_high = s_missing = s_committed = s_opened = 0;
  s_have_publish = s_have_open = 0;
  s_last_publish_ms = 0;
  s_target_period_us = 0;
}

int psx_frame_trace_session(const char* runtime, unsigned target_period_us) {
  if (!s_enabled) return 0;
  s_target_period_us = target_period_us;
  // A null runtime keeps the former description while the period is still replaced. The pointer
  // test skips a copy of the buffer onto itself.
  if (runtime && runtime != s_runtime && std::strcmp(runtime, s_runtime) != 0)
    copy_text(s_runtime, sizeof s_runtime, runtime);
  return 1;
}

int psx_frame_trace_open() {
  ensure_configured();
  // A second open before the commit is refused with 0, and the record already open stays
  // untouched.
  if (!s_enabled || s_have_open) return 0;
  std::memset(&s_pending, 0, sizeof s_pending);
  s_pending.seq = s_opened + 1;
  // The one field whose empty value is not 0, since 0 would read as an eye number.
  s_pending.eye_failed = -1;
  const uint64_t now = s_clock ? s_clock() : 0;
  // If the clock steps back from 500 to 480, the record opens at 500. The age computed in the
  // commit is an unsigned difference and depends on this order.
  s_pending.open_ms = now > s_mono_high ? now : s_mono_high;
  s_mono_high = s_pending.open_ms;
  ++s_opened;
  s_have_open = 1;
  return 1;
}

void psx_frame_trace_add(unsigned stage, uint64_t us) {
  if (!s_have_open || stage >= FRAME_TRACE_STAGES) return;
  // Repeated calls for one stage add up. The test sum < us catches a wrap of the 64-bit addition
  // itself, which the comparison with 0xFFFFFFFF alone would miss.
  const uint64_t sum = uint64_t(s_pending.stages_us[stage]) + us;
  s_pending.stages_us[stage] = sum > 0xFFFFFFFFull || sum < us ? 0xFFFFFFFFu : uint32_t(sum);
}

void psx_frame_trace_ids(uint64_t guest_frame, uint64_t guest_cycle) {
  if (!s_have_open) return;
  s_pending.guest_frame = guest_frame;
  s_pending.guest_cycle = guest_cycle;
}

void psx_frame_trace_attempt(uint64_t attempt, unsigned shed, unsigned shed_ms) {
  if (!s_have_open) return;
  s_pending.attempt = attempt;
  s_pending.shed = shed;
  s_pending.shed_ms = shed_ms;
  if (shed) s_pending.flags |= FT_FLAG_SHED;
}

void psx_frame_trace_result(int ok, uint64_t pair_id, int eye_failed, const char* reason) {
  if (!s_have_open) return;
  s_pending.pair_id = pair_id;
  // Every negative eye number is stored as -1, so readers have one value to test for none.
  s_pending.eye_failed = eye_failed < 0 ? -1 : eye_failed;
  if (ok) {
    s_pending.flags |= FT_FLAG_PUBLISHED;
    // A success overrides a source reported earlier, and being non-zero it also blocks later calls
    // of psx_frame_trace_source.
    s_pending.source = 1;
    return;
  }
  // Without a reason the attempt counts as stale only; a non-empty reason marks it as failed too
  // and is kept, cut to 23 characters.
  s_pending.flags |= FT_FLAG_STALE;
  if (reason && *reason) {
    s_pending.flags |= FT_FLAG_FAILED;
    copy_text(s_pending.failure, sizeof s_pending.failure, reason);
  }
}

void psx_frame_trace_source(int source) {
  if (s_have_open && !s_pending.source) s_pending.source = uint8_t(source);
}

void psx_frame_trace_draw(unsigned eye, unsigned prims, unsigned tex_prims) {
  if (!s_have_open || eye > 1) return;
  (eye ? s_pending.prims_r : s_pending.prims_l) = prims;
  (eye ? s_pending.tex_prims_r : s_pending.tex_prims_l) = tex_prims;
  // Besides the field of its own eye, each call replaces these shared totals, so they hold the
  // last eye reported and not the sum of both.
  s_pending.prims = prims;
  s_pending.tex_prims = tex_prims;
}

void psx_frame_trace_eye_cycles(unsigned eye, unsigned cycles) {
  if (!s_have_open || eye > 1) return;
  (eye ? s_pending.cycles_r : s_pending.cycles_l) = cycles;
}

void psx_frame_trace_gpu(uint64_t tex_bytes, unsigned vram_leaks) {
  if (!s_have_open) return;
  s_pending.tex_bytes += tex_bytes;
  const uint64_t leaks = uint64_t(s_pending.vram_leaks) + vram_leaks;
  s_pending.vram_leaks = leaks > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(leaks);
}

void psx_frame_trace_xr_cadence(unsigned display_delta_us, int fresh) {
  if (!s_have_open) return;
  s_pending.xr_display_delta_us = display_delta_us;
  if (fresh) {
    s_pending.xr_submit_fresh = 1;
  } else {
    s_pending.flags |= FT_FLAG_XR_REPEAT;
    s_pending.xr_submit_fresh = 0;
  }
}

void psx_frame_trace_flag(unsigned bits) {
  if (s_have_open) s_pending.flags |= bits;
}

void psx_frame_trace_note(const char* text) {
  if (s_have_open && text) copy_text(s_pending.note, sizeof s_pending.note, text);
}

void psx_frame_trace_io(const char* text) {
  if (!s_have_open) return;
  s_pending.flags |= FT_FLAG_IO;
  // The text shares the note field and replaces an earlier note. A null text sets the flag and
  // keeps the note.
  psx_frame_trace_note(text);
}

void psx_frame_trace_commit() {
  if (!s_have_open) return;
  FrameTraceRecord& r = s_pending;
  bool any_time = false;
  for (uint32_t t : r.stages_us) any_time |= t != 0;
  // A shed attempt is expected to carry no stage times, so it does not count as missing telemetry.
  if (!any_time && !(r.flags & FT_FLAG_SHED)) {
    r.flags |= FT_FLAG_NO_TELEMETRY;
    ++s_missing;
  }
  if (r.flags & FT_FLAG_PUBLISHED) {
    s_have_publish = 1;
    s_last_publish_ms = r.open_ms;
    r.pair_age_ms = 0;
  } else if (s_have_publish) {
    // A record opened at 1033 after a published one opened at 1000 gets age 33. Before the first
    // publication the age stays at the 0 set by open.
    r.pair_age_ms = r.open_ms - s_last_publish_ms;
  }
  // The record is stored before s_committed grows, since that counter is what brings the slot into
  // the readers' window.
  s_ring[(r.seq - 1) % s_cap] = r;
  ++s_committed;
  s_have_open = 0;
}

unsigned psx_frame_trace_capacity() { return s_cap; }
uint64_t psx_frame_trace_committed() { return s_committed; }
// Derived from the present capacity, not counted: 5,000 commits with 2,048 slots give 2,952.
uint64_t psx_frame_trace_dropped() { return s_committed > s_cap ? s_committed - s_cap : 0; }
uint64_t psx_frame_trace_missing() { return s_missing; }

int psx_frame_trace_read(FrameTraceRecord* out, unsigned max) {
  if (!out || !max || !s_committed) return 0;
  // out needs room for max records. The result can be smaller than the window, because slots that
  // fail the seq test are left out without a gap.
  int got = 0;
  for (uint64_t seq = window_first(max); seq <= s_committed; ++seq)
    if (const FrameTraceRecord* r = held(seq)) out[got++] = *r;
  return got;
}

const char* psx_frame_trace_stage_name(unsigned index) {
  return index < FRAME_TRACE_STAGES ? k_stage_names[index] : "?";
}

const char* psx_frame_trace_flag_names(unsigned flags, char* out, int size) {
  if (!out || size <= 0) return "";
  int pos = 0;
  out[0] = 0;
  for (unsigned i = 0; i < sizeof k_flag_names / sizeof k_flag_names[0] && pos < size - 1; ++i) {
    if (!(flags & (1u << i))) continue;
    const int n = std::snprintf(out + pos, size_t(size - pos), "%s%s", pos ? "|" : "", k_flag_names[i]);
    // On a cut, pos moves to the terminator and the loop ends. For published and stale in 14
    // bytes, the second piece needs 6 characters where 4 fit, giving "published|sta" and pos 13.
    pos = n < size - pos ? pos + n : size - 1;
  }
  return out;
}

int psx_frame_trace_to_json(char* out, int size, unsigned max) {
  if (writer_refuses(out, size)) return 0;
  TextOut o{out, size};
  char esc[256];
  json_escape(esc, 255, s_runtime);
  o.put("{\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,\"missing\":%llu,\"runtime\":\"%s\","
        "\"target_period_us\":%u,\"records\":[",
        s_enabled, s_cap, (unsigned long long)s_committed, (unsigned long long)psx_frame_trace_dropped(),
        (unsigned long long)s_missing, esc, s_target_period_us);
  // The comma depends on what was written and not on seq, because the first records of the window
  // may be skipped.
  bool first = true;
  for (uint64_t seq = s_committed ? window_first(max) : 1; seq <= s_committed; ++seq) {
    const FrameTraceRecord* r = held(seq);
    if (!r) continue;
    char note[64], failure[64];
    // Escaping can lengthen the 23 stored characters up to sixfold, so the limit of 55 may shorten
    // a note made of control characters.
    json_escape(note, 55, r->note);
    json_escape(failure, 55, r->failure);
    o.put("%s{\"seq\":%llu,\"open_ms\":%llu,\"guest_frame\":%llu,\"guest_cycle\":%llu,\"attempt\":%llu,"
          "\"pair_id\":%llu,\"pair_age_ms\":%llu,\"source\":%u,\"eye_failed\":%d,\"shed\":%u,\"shed_ms\":%u,"
          "\"prims\":%u,\"tex_prims\":%u,\"prims_l\":%u,\"prims_r\":%u,\"tex_prims_l\":%u,\"tex_prims_r\":%u,"
          "\"cycles_l\":%u,\"cycles_r\":%u,\"vram_leaks\":%u,\"tex_bytes\":%llu,\"flags\":%u,"
          "\"xr_display_delta_us\":%u,\"xr_submit_fresh\":%u,\"failure\":\"%s\",\"note\":\"%s\",\"stages_us\":{",
          first ? "" : ",", (unsigned long long)r->seq, (unsigned long long)r->open_ms,
          (unsigned long long)r->guest_frame, (unsigned long long)r->guest_cycle, (unsigned long long)r->attempt,
          (unsigned long long)r->pair_id, (unsigned long long)r->pair_age_ms, unsigned(r->source), r->eye_failed,
          r->shed, r->shed_ms, r->prims, r->tex_prims, r->prims_l, r->prims_r, r->tex_prims_l, r->tex_prims_r,
          r->cycles_l, r->cycles_r, r->vram_leaks, (unsigned long long)r->tex_bytes, r->flags,
          r->xr_display_delta_us, unsigned(r->xr_submit_fresh), failure, note);
    for (unsigned i = 0; i < FRAME_TRACE_STAGES; ++i)
      o.put("%s\"%s\":%u", i ? "," : "", k_stage_names[i], r->stages_us[i]);
    o.put("}}");
    first = false;
  }
  o.put("]}");
  return o.result();
}

int psx_frame_trace_to_csv(char* out, int size, unsigned max) {
  if (writer_refuses(out, size)) return 0;
  TextOut o{out, size};
  // These heads, the stage loop below and the row format must keep the same order; nothing checks
  // that they agree.
  o.put("seq,open_ms,guest_frame,guest_cycle,attempt,pair_id,pair_age_ms,source,eye_failed,flags,shed,streak_ms,"
        "prims,tex_prims,prims_l,prims_r,tex_prims_l,tex_prims_r,cycles_l,cycles_r,vram_leaks,tex_bytes,"
        "xr_display_delta_us,xr_submit_fresh");
  for (unsigned i = 0; i < FRAME_TRACE_STAGES; ++i) o.put(",%s", k_stage_names[i]);
  o.put(",failure,note\n");
  for (uint64_t seq = s_committed ? window_first(max) : 1; seq <= s_committed; ++seq) {
    const FrameTraceRecord* r = held(seq);
    if (!r) continue;
    // All ten names come to 75 characters and nine separators, so 84 characters fit and the list
    // is not cut here.
    char names[96];
    psx_frame_trace_flag_names(r->flags, names, sizeof names);
    o.put("%llu,%llu,%llu,%llu,%llu,%llu,%llu,%u,%d,\"%s\",%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%llu,%u,%u",
          (unsigned long long)r->seq, (unsigned long long)r->open_ms, (unsigned long long)r->guest_frame,
          (unsigned long long)r->guest_cycle, (unsigned long long)r->attempt, (unsigned long long)r->pair_id,
          (unsigned long long)r->pair_age_ms, unsigned(r->source), r->eye_failed, names, r->shed, r->shed_ms,
          r->prims, r->tex_prims, r->prims_l, r->prims_r, r->tex_prims_l, r->tex_prims_r, r->cycles_l, r->cycles_r,
          r->vram_leaks, (unsigned long long)r->tex_bytes, r->xr_display_delta_us, unsigned(r->xr_submit_fresh));
    for (uint32_t t : r->stages_us) o.put(",%u", t);
    // Quotes inside a quoted field are doubled, or the field would end there.
    char failure[48], note[48];
    // 46 is twice the 23 characters a field can hold, so even a text made of quotes alone fits
    // whole, with its terminator, in 48 bytes.
    csv_quote(failure, 46, r->failure);
    csv_quote(note, 46, r->note);
    o.put(",\"%s\",\"%s\"\n", failure, note);
  }
  return o.result();
}

int psx_frame_trace_to_chrome_json(char* out, int size, unsigned max) {
  if (writer_refuses(out, size)) return 0;
  TextOut o{out, size};
  o.put("{\"traceEvents\":[");
  bool first = true;
  for (uint64_t seq = s_committed ? window_first(max) : 1; seq <= s_committed; ++seq) {
    const FrameTraceRecord* r = held(seq);
    if (!r) continue;
    char names[96];
    psx_frame_trace_flag_names(r->flags, names, sizeof names);
    // Trace events count in microseconds. Stages are laid end to end in index order: opened at
    // 1000 ms with stages of 300 and 500, the events start at 1000000 and 1000300. The lengths are
    // measured; the start times are not.
    uint64_t ts = r->open_ms * 1000;
    for (unsigned i = 0; i < FRAME_TRACE_STAGES; ++i) {
      const uint32_t dur = r->stages_us[i];
      if (dur) {
        o.put("%s{\"name\":\"%s\",\"ph\":\"X\",\"ts\":%llu,\"dur\":%llu,\"pid\":1,\"tid\":1,\"args\":{\"seq\":%llu,"
              "\"attempt\":%llu,\"pair_id\":%llu,\"flags\":\"%s\"}}",
              first ? "" : ",", k_stage_names[i], (unsigned long long)ts, (unsigned long long)dur,
              (unsigned long long)r->seq, (unsigned long long)r->attempt, (unsigned long long)r->pair_id, names);
        first = false;
      }
      ts += dur;
    }
  }
  o.put("]}");
  return o.result();
}
