// The draw-isolation debug mode (see kx_draw_isolation.h). One file-level
// record `s_di` holds the run: switches, the function records with their
// written-byte maps, the open files and the autodrive state. A byte map has
// one bit per position over RAM size + 1280: RAM offsets, then the 1024
// scratchpad bytes, then the 256 bytes of the GTE block (pseudo-addresses
// 0xFFFF0000..0xFFFF00FF).
#include "plugins/kx/kx_draw_isolation.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "diag/psx_diag.h"
#include "mods/psx_mod_plugin.h"
#include "plugins/kx/kx_game.h"
#include "render/enhance/draw_isolation.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/input/sio.h"

// The index is also the record number in s_di.fns. The order matters: the first 30 entries are
// nested in every recognised race mode, those from 0x800914b0 on in modes 4 and 5 alone (see
// kx_draw_iso_on_draw_fn).
const uint32_t k_draw_fns[KX_DRAW_ISO_FNS] = {
    0x8003c4b4, 0x80034444, 0x80039c04, 0x8002bea4, 0x8002c0f8, 0x8002c194, 0x800212e0, 0x80021134,
    0x80021614, 0x80021774, 0x80021960, 0x80021a20, 0x80021ba4, 0x80021c38, 0x80021ddc, 0x80022048,
    0x80022340, 0x80020a98, 0x8002258c, 0x800559bc, 0x80055968, 0x800207d4, 0x8006f2b0, 0x8006e4d0,
    0x8002e554, 0x8002dc00, 0x8006f00c, 0x80074ad8, 0x800374f8, 0x80070a58, 0x800914b0, 0x80014a84,
    0x800558e8, 0x80020074, 0x80090600, 0x8004cbac, 0x80059e24, 0x80096660, 0x8004c8bc, 0x8004cc40,
};

// Functions that can be reached from inside a nested draw call but change main state;
// kx_draw_iso_on_main_fn runs them with the isolation suspended.
const uint32_t kx_draw_iso_main_fns[5] = {0x8004f520, 0x8004f5e0, 0x80051840, 0x80051b00, 0x80096640};

namespace {

constexpr const char* kId = "kx.draw-isolation";
constexpr uint32_t kClearOtag = 0x80093418, kVsync = 0x8008b330;
// Return addresses. The hooks fire for every call of a function and use these to recognise the one
// call site they care about.
constexpr uint32_t kMainClearRa = 0x8001e764, kSecondClearRa = 0x8001e774;
constexpr uint32_t kFrameEndRa = 0x8001e7d0, kTickRa = 0x8001e7e4;
constexpr uint32_t kLoopRecord = 0x800acdcc, kSecondTable = 0x800acdb0, kFrameCounter = 0x800ac064;
constexpr uint32_t kGameState = 0x800ac794, kTickWord = 0x800f2f94, kRaceModeWord = 0x800ff860;
constexpr uint32_t kCourseCount = 0x800ac084, kCourseArray = 0x800ac05c;
// The record after those of k_draw_fns; it must stay outside that table's index range.
constexpr int kClearRecord = 40;
constexpr uint32_t kPoison = 0x5A5A5A5Au;
constexpr int kSlots = 8;
constexpr double kPi = 3.14159265358979323846;

struct Signature {
  uint32_t handler;
  int mode;
  uint32_t words[6];  // all zero: not checked
};

// Maps the current handler to a race mode. The rows with code words are accepted when those words
// are found at the handler too, so an equal address with other code loaded there does not count as
// a race.
const Signature KX_MODE_SIGNATURES[] = {
    {0x8011729c, 1, {0x3c04800f, 0x3c038010, 0x8c822f94, 0x8c63f860, 0x27bdffd8, 0xafbf0024}},
    {0x80114a38, 2, {0x27bdffc8, 0x3c03800f, 0x8c622f94, 0x00002021, 0xafbf0030, 0xafb5002c}},
    {0x80114c30, 3, {0x3c04800f, 0x3c038010, 0x8c822f94, 0x8c63f860, 0x27bdffc8, 0xafbf0034}},
    {0x8005e118, 4, {0, 0, 0, 0, 0, 0}},
    {0x8002a464, 5, {0, 0, 0, 0, 0, 0}},
};

// Owns its map, one calloc block of map_bytes() that may be null. A return address of 0 marks a
// free slot; calls from a ninth address on are counted in `calls` alone.
struct FnRecord {
  uint64_t calls, bytes;
  uint8_t* map;
  uint32_t ra[kSlots];
  uint64_t ra_calls[kSlots];
};

struct AutodriveState {
  double last_x, last_z;
  int have_last;
  int last_node;
};

struct DrawIso {
  int registered_ok;
  int enabled, mode, frame_started, in_call, race_active, race_mode;
  uint32_t race_handler;
  uint32_t ram_size;  // 0 until the first frame clear after activation
  uint64_t ticks;
  uint32_t skip[16];
  int skip_count;
  uint32_t watch;
  uint64_t watch_ticks;
  int poison_regs;
  uint64_t dump_tick;
  char summary[512];
  // Running totals at the previous tick, from which tick() forms the per-tick differences of the
  // log.
  uint64_t prev_spans, prev_irq, prev_mmio_w, prev_mmio_r;
  uint64_t sp_mismatches, nested_failures;
  FnRecord fns[KX_DRAW_ISO_RECORDS];
  uint8_t *owned_ever, *owned_last_tick;
  FILE* log;
  FILE* input_log;
  int autodrive;  // 0 not read yet, 1 off, 2 on
  AutodriveState ad[2];
};

// Plain data only: the exit handler may run after other units' destructors.
DrawIso s_di;

// One bit per position, rounded up to bytes: for 2 MiB of RAM that is 262304.
uint32_t map_bytes() { return (s_di.ram_size + 1280u + 7u) / 8u; }

// While isolation is on, reads go through its own view, so a word written by an isolated draw call
// is seen here as well.
uint32_t rd(uint32_t address) { return psx_draw_iso_enabled() ? psx_draw_iso_read_word(address) : psx_mod_read_word(address); }

// Takes a halfword out of its aligned word in little-endian order: an address ending in 2 selects
// the upper 16 bits.
uint32_t half(uint32_t address) { return (rd(address & ~3u) >> ((address & 2u) * 8)) & 0xFFFFu; }

// A variable that is set but empty counts as unset.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// Mixes in a whole word per step, not a byte, so the values can be compared with each other but
// not with a bytewise FNV hash.
uint64_t fnv(uint64_t h, uint32_t word) {
  h ^= word;
  return h * 0x100000001B3ull;
}

// ---- byte maps ----

// The map position of a reported address (see the file comment).
uint32_t map_position(uint32_t address) {
  // The highest range is tested first because each test is only a lower bound. With 2 MiB of RAM,
  // 0x1F800010 becomes position 2097168.
  if (address >= 0xFFFF0000u) return s_di.ram_size + 1024u + (address - 0xFFFF0000u);
  if (address >= 0x1F800000u) return s_di.ram_size + (address - 0x1F800000u);
  return address;
}

// Does nothing for a map that could not be allocated, and drops positions past the last segment.
void mark(uint8_t* map, uint32_t address, uint32_t length) {
  if (!map) return;
  const uint32_t total = s_di.ram_size + 1280u;
  uint32_t p = map_position(address);
  for (uint32_t k = 0; k < length && p < total; ++k, ++p) map[p >> 3] |= uint8_t(1u << (p & 7u));
}

void mark_record(void* user, uint32_t address, uint32_t length) {
  FnRecord* r = static_cast<FnRecord*>(user);
  // Counts every reported byte, so a place written in ten calls adds ten times here but sets its
  // map bit once.
  r->bytes += length;
  mark(r->map, address, length);
}

void mark_map(void* user, uint32_t address, uint32_t length) { mark(static_cast<uint8_t*>(user), address, length); }

void free_maps() {
  for (FnRecord& r : s_di.fns) {
    std::free(r.map);
    // Clears the counters and return addresses too, so a summary has to be written before this
    // call.
    r = FnRecord{};
  }
  std::free(s_di.owned_ever);
  std::free(s_di.owned_last_tick);
  s_di.owned_ever = s_di.owned_last_tick = nullptr;
}

void allocate_maps() {
  free_maps();
  // A failed calloc leaves a null map; mark() and the writers check for that, and the counting
  // goes on without it.
  for (FnRecord& r : s_di.fns) r.map = static_cast<uint8_t*>(std::calloc(map_bytes(), 1));
  s_di.owned_ever = static_cast<uint8_t*>(std::calloc(map_bytes(), 1));
  s_di.owned_last_tick = static_cast<uint8_t*>(std::calloc(map_bytes(), 1));
}

// The guest address of a map position.
uint32_t position_address(uint32_t p) {
  // The reverse of map_position, except that RAM offsets come back as 0x80000000 addresses.
  if (p < s_di.ram_size) return 0x80000000u + p;
  if (p < s_di.ram_size + 1024u) return 0x1F800000u + (p - s_di.ram_size);
  return 0xFFFF0000u + (p - s_di.ram_size - 1024u);
}

// One line: the name, then " ADDR+LEN" for each run of marked positions. A
// run ends at a segment's end too, so each names one guest range.
void write_map(FILE* f, const char* name, const uint8_t* map) {
  std::fputs(name, f);
  const uint32_t total = s_di.ram_size + 1280u;
  const uint32_t ends[2] = {s_di.ram_size, s_di.ram_size + 1024u};
  uint32_t p = 0;
  while (p < total) {
    // Steps over eight clear positions at once when at a byte boundary; most of a map is usually
    // empty.
    if (!(p & 7u) && map[p >> 3] == 0) {
      p += 8;
      continue;
    }
    if (!(map[p >> 3] & (1u << (p & 7u)))) {
      ++p;
      continue;
    }
    const uint32_t start = p;
    uint32_t end = total;
    for (uint32_t e : ends)
      if (start < e) {
        end = e;
        break;
      }
    while (p < end && (map[p >> 3] & (1u << (p & 7u)))) ++p;
    // The length is in hexadecimal bytes: marks at RAM offsets 0x10000 to 0x10003 print as "
    // 80010000+4".
    std::fprintf(f, " %08X+%X", position_address(start), p - start);
  }
  std::fputc('\n', f);
}

// ---- files ----

void write_summary() {
  // An empty path means that no summary is wanted.
  if (!s_di.summary[0]) return;
  // Each call rewrites the whole file with the totals so far, so the periodic calls from tick()
  // leave a usable summary if the run ends abruptly.
  FILE* f = std::fopen(s_di.summary, "w");
  if (!f) return;
  PsxDrawIsoStats st{};
  psx_draw_iso_get_stats(&st);
  std::fprintf(f, "# kx draw isolation summary: mode %d, ticks %llu, spans %llu, irq swaps %llu\n", s_di.mode,
               (unsigned long long)s_di.ticks, (unsigned long long)st.spans, (unsigned long long)st.exception_exits);
  std::fprintf(f, "# mmio in spans: writes %llu reads %llu (by class other/gpu/dma/irq/timer/cd/spu/sio:",
               (unsigned long long)st.mmio_writes, (unsigned long long)st.mmio_reads);
  for (uint64_t n : st.mmio_by_class) std::fprintf(f, " %llu", (unsigned long long)n);
  std::fprintf(f, ") last write %08X pc %08X, last read %08X\n", st.last_mmio_write, st.last_write_cycle,
               st.last_mmio_read);
  std::fprintf(f, "# draw bytes ram/spad/gte %llu %llu %llu; main overwrote owned %llu %llu %llu; handoff %llu\n",
               (unsigned long long)st.written[0], (unsigned long long)st.written[1], (unsigned long long)st.written[2],
               (unsigned long long)st.conflicts[0], (unsigned long long)st.conflicts[1],
               (unsigned long long)st.conflicts[2], (unsigned long long)st.handoffs);
  std::fprintf(f, "# sp mismatches %llu, nested failures %llu\n", (unsigned long long)s_di.sp_mismatches,
               (unsigned long long)s_di.nested_failures);
  for (int i = 0; i < KX_DRAW_ISO_RECORDS; ++i) {
    const FnRecord& r = s_di.fns[i];
    if (!r.calls) continue;
    const uint32_t fn = i == kClearRecord ? kClearOtag : k_draw_fns[i];
    std::fprintf(f, "fn %08X calls %llu bytes %llu ras", fn, (unsigned long long)r.calls,
                 (unsigned long long)r.bytes);
    // Slots fill from the front, so the first free one ends the list.
    for (int k = 0; k < kSlots && r.ra[k]; ++k) std::fprintf(f, " %08X:%llu", r.ra[k], (unsigned long long)r.ra_calls[k]);
    std::fputc('\n', f);
    if (r.map) {
      char name[16];
      std::snprintf(name, sizeof name, "map %08X", fn);
      write_map(f, name, r.map);
    }
  }
  if (s_di.owned_ever) write_map(f, "owned_ever", s_di.owned_ever);
  if (s_di.owned_last_tick) write_map(f, "owned_last_tick", s_di.owned_last_tick);
  std::fclose(f);
}

void close_file(FILE** f) {
  if (*f) std::fclose(*f);
  *f = nullptr;
}

void write_dump() {
  const char* dir = env("KX_DRAW_ISO_DUMP_DIR");
  char path[4096];
  const int n = std::snprintf(path, sizeof path, "%s/merged_%llu.bin", dir ? dir : ".", (unsigned long long)s_di.ticks);
  // A path that was cut short would name another file, so nothing is written then.
  if (n < 0 || size_t(n) >= sizeof path) return;
  FILE* f = std::fopen(path, "wb");
  if (!f) return;
  // Writes the bytes in little-endian order whatever the host's order is. The file holds RAM
  // first, then the 1024 scratchpad bytes.
  auto put = [f](uint32_t w) {
    const uint8_t b[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
    std::fwrite(b, 1, 4, f);
  };
  for (uint32_t off = 0; off < s_di.ram_size; off += 4) put(psx_draw_iso_read_word(0x80000000u + off));
  for (uint32_t k = 0; k < 256; ++k) put(psx_draw_iso_read_word(0x1F800000u + 4 * k));
  std::fclose(f);
}

// ---- switches ----

void read_switches() {
  char text[64] = "";
  psx_mod_option_value("kx.debug.draw-isolation", "draw-isolation", "mode", text, sizeof text);
  // The environment overrides the option of the plugin's settings.
  const char* mode = env("KX_DRAW_ISO_MODE");
  s_di.mode = kx_draw_iso_mode_from_text(mode ? mode : text);
  s_di.skip_count = kx_draw_iso_parse_skip(env("KX_DRAW_ISO_SKIP"), s_di.skip, 16);
  const char* dump = env("KX_DRAW_ISO_DUMP");
  s_di.dump_tick = dump ? std::strtoull(dump, nullptr, 10) : 0;
  // Cleared first because the parser leaves its outputs untouched when the text is missing or
  // malformed.
  s_di.watch = 0;
  s_di.watch_ticks = 0;
  kx_draw_iso_parse_watch(env("KX_DRAW_ISO_DEBUG"), &s_di.watch, &s_di.watch_ticks);
  const char* regs = env("KX_DRAW_ISO_REGS");
  s_di.poison_regs = regs && regs[0] == '1';
}

// The upper bound is exclusive: the length passed on is hi - lo.
void make_public(uint32_t lo, uint32_t hi, void*) { psx_draw_iso_set_public(lo, int(hi - lo), 1); }

bool skipped(uint32_t address) {
  for (int i = 0; i < s_di.skip_count; ++i)
    if (s_di.skip[i] == (address | 0x80000000u)) return true;
  return false;
}

// ---- nested calls ----

void watch_line(uint32_t fn, uint32_t before, uint32_t in, uint32_t out) {
  std::fprintf(stderr, "[draw-iso] seq %llu fn %08X main %08X in %08X out %08X main-after %08X\n",
               (unsigned long long)s_di.ticks, fn, before, in, out, rd(s_di.watch));
}

// Runs the guest function to its end as a nested call from its own entry hook. From mode 2 on the
// call is wrapped in an isolated span, so its writes are kept apart from main state and can be
// listed; mode 1 and a refused enter give the plain nested call.
void run_isolated(CPUState* cpu, uint32_t address, int record) {
  FnRecord& r = s_di.fns[record];
  const uint32_t ra = cpu->gpr[31], sp = cpu->gpr[29];
  const uint32_t before = s_di.watch ? rd(s_di.watch) : 0;
  // Makes the draw hooks ignore listed functions called from within this one, so they belong to
  // the outer span, and lets the main-function hook act.
  s_di.in_call = 1;
  const bool entered = s_di.mode >= 2 && psx_draw_iso_enter(cpu);
  const uint32_t in = s_di.watch ? rd(s_di.watch) : 0;
  // No snapshot may be taken while the host is inside this call.
  psx_snapshot_host_call_begin();
  psx_dispatch_call(cpu, address, ra);
  psx_snapshot_host_call_end();
  const uint32_t out = s_di.watch ? rd(s_di.watch) : 0;
  if (entered) {
    psx_draw_iso_leave(cpu);
    // The ranges belong to the span just left, so they are collected before another one can start.
    psx_draw_iso_last_span_ranges(mark_record, &r);
  }
  s_di.in_call = 0;
  // A function that kept the calling convention gives the stack pointer back unchanged.
  if (cpu->gpr[29] != sp) ++s_di.sp_mismatches;
  // The call should end at its return address. The mask drops the segment bits, so 0x00012340 and
  // 0x80012340 count as equal; a pc of 0 is not judged.
  if (cpu->pc && ((cpu->pc ^ ra) & 0x1FFFFFFFu)) ++s_di.nested_failures;
  cpu->gpr[31] = ra;
  // Disturbs the registers a MIPS callee need not preserve, including its result registers, plus
  // hi and lo. Game code that depends on one of them after a draw call then behaves visibly
  // differently. Saved registers, gp, sp and ra stay intact.
  if (entered && s_di.poison_regs) {
    for (int k = 1; k <= 15; ++k) cpu->gpr[k] ^= kPoison;
    cpu->gpr[24] ^= kPoison;
    cpu->gpr[25] ^= kPoison;
    cpu->hi ^= kPoison;
    cpu->lo ^= kPoison;
  }
  if (s_di.watch && s_di.ticks < s_di.watch_ticks) watch_line(address, before, in, out);
  ++r.calls;
  // Uses the slot of this return address, or else the first free one.
  for (int k = 0; k < kSlots; ++k)
    if (r.ra[k] == ra || r.ra[k] == 0) {
      r.ra[k] = ra;
      ++r.ra_calls[k];
      break;
    }
  psx_mod_finish_function(cpu);
}

// ---- race classification ----

void classify_race() {
  // Cleared first, so any check that fails below leaves the state at "no race".
  s_di.race_mode = 0;
  s_di.race_active = 0;
  s_di.race_handler = 0;
  const uint32_t selector = half(KX_GAME_SELECTOR), index = half(KX_GAME_INDEX);
  const uint32_t table = rd(KX_GAME_TABLES + 4 * selector);
  // The table pointer is read from game memory and may be unset, so it must lie in the 2 MiB from
  // 0x80000000 before it is followed.
  if (table >= 0x80000000u && table <= 0x801FFFFFu) {
    const uint32_t handler = rd(table + 4 * index);
    s_di.race_handler = handler;
    if (kx_ram_pointer(handler) && !(handler & 3u))
      for (const Signature& row : KX_MODE_SIGNATURES) {
        if (row.handler != handler) continue;
        bool ok = true;
        // A zero word is skipped, so rows without code words match on the address alone.
        for (int k = 0; k < 6 && ok; ++k) ok = !row.words[k] || rd(handler + 4 * k) == row.words[k];
        if (!ok) continue;
        s_di.race_mode = row.mode;
        s_di.race_active = 1;
        break;
      }
  }
  // Off the race isolation must not stay on; the clear hook may have begun it just before this
  // call.
  if (!s_di.race_active && psx_draw_iso_enabled()) psx_draw_iso_end();
}

// ---- the tick ----

uint32_t walk_ot(uint32_t address, uint32_t* words, uint64_t* h) {
  // The bound ends the walk if a damaged list runs in a circle.
  for (int n = 0; n < 0x40000; ++n) {
    const uint32_t tag = rd(address);
    // The top byte of a tag is the number of words that follow, the low 24 bits are the next
    // address, and 0xFFFFFF ends the list. Tag 0x04012340 means four words, then on to 0x80012340;
    // it adds 5 to the word count.
    const uint32_t length = tag >> 24;
    // The packet is handed off before its words are read; the length in bytes includes the tag.
    if (psx_draw_iso_enabled()) psx_draw_iso_handoff(address, int(4 * length + 4));
    *h = fnv(*h, tag);
    for (uint32_t k = 1; k <= length; ++k) *h = fnv(*h, rd(address + 4 * k));
    *words += length + 1;
    if ((tag & 0xFFFFFFu) == 0xFFFFFFu) break;
    address = 0x80000000u | (tag & 0x1FFFFCu);
  }
  return *words;
}

// Takes the once-per-frame measurement: hands the finished drawing over, hashes the display lists
// and memory, writes one log row and updates the ownership maps.
void tick(CPUState* cpu) {
  // Draw functions called from here on run normally until the next main clear starts a frame.
  s_di.frame_started = 0;
  psx_draw_iso_sync();
  const bool iso = psx_draw_iso_enabled() != 0;
  const uint32_t b = rd(kLoopRecord);
  if (iso) {
    // The 112 bytes are the 28 words of the loop record hashed below.
    psx_draw_iso_handoff(b, 112);
    psx_draw_iso_handoff(0x1F800000u, 8);
  }
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint32_t k = 0; k < 28; ++k) h = fnv(h, rd(b + 4 * k));
  uint32_t ot_words = 0;
  walk_ot(b + 2924, &ot_words, &h);
  if (rd(kSecondTable) != 0) walk_ot(b + 5740, &ot_words, &h);

  // Counts how many of four words used by the main loop read differently in the isolated view and
  // in main memory; any value above 0 means the loop depends on something a draw call wrote.
  uint32_t loop_reads_owned = 0;
  if (iso)
    for (uint32_t a : {kLoopRecord, kSecondTable, kFrameCounter, kGameState})
      loop_reads_owned += psx_draw_iso_read_word(a) != psx_mod_read_word(a);

  PsxDrawIsoStats st{};
  psx_draw_iso_get_stats(&st);
  const uint32_t stack = cpu->gpr[29] & 0x1FFFFCu;
  const uint32_t top = 0x80000000u + stack;
  // Two address pairs left out of the hash. The second is the 64 KiB below the stack pointer,
  // leftovers of finished calls that may differ without meaning: sp 0x801FFF00 leaves out
  // 0x801EFF00 up to 0x801FFF00. Near the start of RAM the range is cut there.
  const uint32_t excluded[4] = {0x80009088u, 0x80009128u, stack < 0x10004u ? 0x80000000u : top - 0x10000u, top};
  const uint64_t ram_hash = psx_draw_iso_hash_excluding(cpu, 0, excluded, 2);
  if (s_di.log) {
    // The twenty values must keep the order of the header line written in kx_draw_iso_activate.
    std::fprintf(s_di.log,
                 "%llu,%u,%u,%08X,%d,%u,%llu,%llu,%llu,%llu,%u,%u,%u,%u,%u,%016llX,%016llX,%016llX,%016llX,%016llX\n",
                 (unsigned long long)s_di.ticks, rd(kFrameCounter), rd(kTickWord), s_di.race_handler, s_di.race_mode,
                 rd(kRaceModeWord), (unsigned long long)(st.spans - s_di.prev_spans),
                 (unsigned long long)(st.exception_exits - s_di.prev_irq),
                 (unsigned long long)(st.mmio_writes - s_di.prev_mmio_w),
                 (unsigned long long)(st.mmio_reads - s_di.prev_mmio_r), st.owned_now[0], st.owned_now[1],
                 st.owned_now[2], loop_reads_owned, ot_words, (unsigned long long)h, (unsigned long long)ram_hash,
                 (unsigned long long)psx_draw_iso_hash(cpu, 1), (unsigned long long)psx_draw_iso_hash(cpu, 2),
                 (unsigned long long)psx_draw_iso_hash(cpu, 0));
    // Flushed every 64 ticks, so a crash loses little of the log.
    if ((s_di.ticks & 63u) == 0) std::fflush(s_di.log);
  }
  s_di.prev_spans = st.spans;
  s_di.prev_irq = st.exception_exits;
  s_di.prev_mmio_w = st.mmio_writes;
  s_di.prev_mmio_r = st.mmio_reads;
  if (iso && s_di.owned_last_tick && s_di.owned_ever) {
    std::memset(s_di.owned_last_tick, 0, map_bytes());
    psx_draw_iso_owned_ranges(mark_map, s_di.owned_last_tick);
    // The last-tick map is rebuilt each time, while owned_ever gathers bits over the whole run.
    for (uint32_t i = 0; i < map_bytes(); ++i) s_di.owned_ever[i] |= s_di.owned_last_tick[i];
  }
  // The switch counts ticks from 1 and the file name from 0: KX_DRAW_ISO_DUMP=1 writes
  // merged_0.bin during the first tick.
  if (s_di.dump_tick && s_di.dump_tick == s_di.ticks + 1) write_dump();
  ++s_di.ticks;
  if (s_di.ticks % 600 == 0) write_summary();
}

// ---- autodrive ----

void autodrive_port(uint32_t port) {
  const uint32_t n = rd(kCourseCount), nodes = rd(kCourseArray);
  // The course data may not be loaded yet. n >= 1 also keeps the modulo operations below from
  // dividing by zero.
  if (n < 1 || n > 5120 || !kx_ram_pointer(nodes) || (nodes & 3u)) return;
  // The position comes from the scratchpad, except in mode 3, where each port has its own pair of
  // words in RAM.
  uint32_t xa = 0x1F800008u, za = 0x1F800010u;
  if (s_di.race_mode == 3) {
    xa = port ? 0x80118530u : 0x80118520u;
    za = port ? 0x80118538u : 0x80118528u;
  }
  // The stored coordinates are four times the scale of the course nodes.
  const double F = int32_t(rd(xa)) * 0.25, E = int32_t(rd(za)) * 0.25;
  auto node_x = [&](uint32_t i) { return double(int32_t(rd(nodes + 60 * i + 8))); };
  auto node_z = [&](uint32_t i) { return double(int32_t(rd(nodes + 60 * i + 12))); };
  AutodriveState& s = s_di.ad[port];
  uint32_t nearest = 0;
  double best = 0;
  bool found = false;
  // A known last node limits the search to 20 nodes on either side, which is cheaper and keeps a
  // nearby stretch of another part of the course from being picked. Indices wrap: with n = 100 and
  // last = 5 the search starts at node 85.
  const int last = s.last_node >= 0 && uint32_t(s.last_node) < n ? s.last_node : -1;
  const int64_t span = last < 0 ? int64_t(n) : 41;
  for (int64_t k = 0; k < span; ++k) {
    const uint32_t i = last < 0 ? uint32_t(k) : uint32_t(((int64_t(last) - 20 + k) % int64_t(n) + n) % n);
    const double dx = node_x(i) - F, dz = node_z(i) - E, d = dx * dx + dz * dz;
    if (!found || d < best) {
      found = true;
      best = d;
      nearest = i;
    }
  }
  double hx, hz;
  bool moving = false;
  // The course is driven towards falling node indices, so the previous index is the way ahead.
  const uint32_t prev = (nearest + n - 1) % n;
  const double course_x = node_x(prev) - node_x(nearest), course_z = node_z(prev) - node_z(nearest);
  if (s.have_last) {
    hx = F - s.last_x;
    hz = E - s.last_z;
    const double d2 = hx * hx + hz * hz;
    // Four units since the last call count as moving. Below one unit the difference gives no
    // usable direction, so the course's own direction stands in for the heading.
    moving = d2 >= 16;
    if (d2 < 1) {
      hx = course_x;
      hz = course_z;
    }
  } else {
    hx = course_x;
    hz = course_z;
  }
  // Steers for the node four ahead: from node 2 of 100 that is node 98. The inner modulo keeps the
  // sum from going negative on a course of fewer than four nodes.
  const uint32_t target = (nearest + n - (4 % n)) % n;
  // The angle from the current heading to the target, brought into -pi..pi by the loops below so
  // the shorter turn is taken; positive means right.
  double angle = std::atan2(node_x(target) - F, node_z(target) - E) - std::atan2(hx, hz);
  while (angle > kPi) angle -= 2 * kPi;
  while (angle < -kPi) angle += 2 * kPi;
  const uint16_t word = kx_autodrive_buttons(moving, angle);
  sio_set_pad_state_slot(int(port), word);
  if (s_di.input_log) std::fprintf(s_di.input_log, "%u:%04X\n", port, word);
  s.last_x = F;
  s.last_z = E;
  s.have_last = 1;
  s.last_node = int(nearest);
}

}  // namespace

// ---- the switches' formats ----

int kx_draw_iso_mode_from_text(const char* text) {
  if (!text) return 0;
  if (!std::strcmp(text, "nest")) return 1;
  if (!std::strcmp(text, "iso")) return 2;
  if (!std::strcmp(text, "poison")) return 3;
  return 0;
}

static bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int kx_draw_iso_parse_skip(const char* text, uint32_t* out, int capacity) {
  int count = 0;
  const char* s = text;
  while (s && hex_digit(*s)) {
    char* end = nullptr;
    const uint32_t a = uint32_t(std::strtoul(s, &end, 16));
    // Entries beyond the capacity are parsed but dropped. The segment bit is added, so "3c4b4" and
    // "8003c4b4" name the same function.
    if (count < capacity) out[count++] = a | 0x80000000u;
    // Any single character separates two entries; a second one in a row ends the list.
    s = *end ? end + 1 : end;
  }
  return count;
}

int kx_draw_iso_parse_watch(const char* text, uint32_t* address, uint64_t* ticks) {
  if (!text || !hex_digit(*text)) return 0;
  char* end = nullptr;
  *address = uint32_t(std::strtoul(text, &end, 16));
  *ticks = 4;
  // The tick count after the comma is optional: "800ac064,10" watches for 10 ticks, "800ac064" for
  // 4.
  if (*end == ',' && end[1] >= '0' && end[1] <= '9') *ticks = std::strtoull(end + 1, nullptr, 10);
  return 1;
}

void kx_draw_iso_parse_public(const char* text, void (*fn)(uint32_t, uint32_t, void*), void* user) {
  const char* s = text;
  for (int n = 0; s && hex_digit(*s) && n < 64; ++n) {
    char* end = nullptr;
    const uint32_t lo = uint32_t(std::strtoul(s, &end, 16));
    // A malformed entry ends the parsing, but the ranges before it have already been passed to fn.
    if (*end != '-' || !hex_digit(end[1])) return;
    const uint32_t hi = uint32_t(std::strtoul(end + 1, &end, 16));
    // An empty or reversed range is left out, though it still counts towards the limit of 64.
    if (lo < hi) fn(lo, hi, user);
    s = *end ? end + 1 : end;
  }
}

uint16_t kx_autodrive_buttons(bool moving, double angle) {
  // A cleared bit is a pressed button. The wide angles must be tested before the narrow ones, or
  // 0.5 would already match the 0.04 case and keep the throttle on. A car that is not moving keeps
  // the throttle at any angle, to get going.
  if (moving && angle > 0.3) return 0xFFDF;   // right, no throttle
  if (moving && angle < -0.3) return 0xFF7F;  // left, no throttle
  if (angle > 0.04) return 0xBFDF;            // cross and right
  if (angle < -0.04) return 0xBF7F;           // cross and left
  return 0xBFFF;                              // cross
}

void kx_draw_iso_counts(KXDrawIsoCounts* out) {
  if (!out) return;
  *out = KXDrawIsoCounts{};
  out->enabled = s_di.enabled;
  out->mode = s_di.mode;
  out->race_active = s_di.race_active;
  out->race_mode = s_di.race_mode;
  out->race_handler = s_di.race_handler;
  out->ticks = s_di.ticks;
  out->sp_mismatches = s_di.sp_mismatches;
  out->nested_failures = s_di.nested_failures;
  for (int i = 0; i < KX_DRAW_ISO_RECORDS; ++i) out->calls[i] = s_di.fns[i].calls;
  out->skip_count = s_di.skip_count;
  std::memcpy(out->skip, s_di.skip, sizeof out->skip);
}

// ---- hooks ----

void kx_draw_iso_autodrive_reset() {
  // Also registered for savestates: a loaded state moves the car, so the last position and node
  // would give a false heading and search range. With node -1 the next search covers the whole
  // course.
  close_file(&s_di.input_log);
  for (AutodriveState& s : s_di.ad) s = {0, 0, 0, -1};
  // The switch is read from the environment once and then kept across activations.
  if (!s_di.autodrive) {
    const char* v = env("KX_AUTODRIVE");
    s_di.autodrive = v && v[0] != '0' ? 2 : 1;
  }
  const char* path = env("KX_DRAW_ISO_INPUT_LOG");
  // Opening for writing empties the file, so it holds the inputs since the latest reset.
  if (s_di.autodrive == 2 && path) s_di.input_log = std::fopen(path, "w");
}

void kx_draw_iso_activate() {
  // Without every hook in place the mode would isolate part of a frame, so it stays off.
  if (!s_di.registered_ok) return;
  close_file(&s_di.log);
  // The previous run's summary needs its maps, statistics and path, so it is written before they
  // are cleared below.
  if (s_di.enabled) write_summary();
  psx_draw_iso_end();
  s_di.enabled = 1;
  read_switches();
  const char* log = env("KX_DRAW_ISO_LOG");
  s_di.log = std::fopen(log ? log : "draw_iso_ticks.csv", "w");
  if (s_di.log)
    std::fputs("seq,counter,tick,handler,mode,phase,spans,irq,mmio_w,mmio_r,owned_ram,owned_spad,owned_gte,"
               "loop_reads_owned,ot_words,ot_hash,ram_hash,spad_hash,gte_hash,ram_hash_all\n",
               s_di.log);
  // A longer path would be cut into another file's name: no summary then.
  const char* summary = env("KX_DRAW_ISO_SUMMARY");
  if (!summary) summary = "draw_iso_summary.txt";
  if (std::strlen(summary) > 511) {
    std::fprintf(stderr, "[draw-iso] KX_DRAW_ISO_SUMMARY is longer than 511 characters: no summary is written\n");
    s_di.summary[0] = 0;
  } else {
    std::snprintf(s_di.summary, sizeof s_di.summary, "%s", summary);
  }
  static const char* const names[4] = {"log only", "nest", "iso", "poison"};
  std::fprintf(stderr, "[draw-iso] active: mode %d (%s)\n", s_di.mode, names[s_di.mode & 3]);
  s_di.ticks = 0;
  s_di.race_active = s_di.race_mode = 0;
  s_di.race_handler = 0;
  s_di.frame_started = s_di.in_call = 0;
  // Forces allocate_maps at the next clear, when the RAM size is read.
  s_di.ram_size = 0;
  s_di.prev_spans = s_di.prev_irq = s_di.prev_mmio_w = s_di.prev_mmio_r = 0;
  s_di.sp_mismatches = s_di.nested_failures = 0;
  free_maps();
  kx_draw_iso_autodrive_reset();
}

void kx_draw_iso_on_clear_otag(CPUState* cpu, uint32_t) {
  if (!s_di.enabled || !cpu) return;
  if (!s_di.ram_size) {
    s_di.ram_size = g_psx_ram_size;
    allocate_maps();
  }
  // A clear made by a nested draw function belongs to that call and runs normally.
  if (s_di.in_call) return;
  const uint32_t ra = cpu->gpr[31];
  if (ra == kMainClearRa) {
    // Isolation begins at the frame's main clear. If it cannot, the run continues in mode 1,
    // nested but not isolated.
    if (s_di.mode > 1 && !psx_draw_iso_enabled()) {
      if (psx_draw_iso_begin(cpu, s_di.mode == 3 ? PSX_DRAW_ISO_POISON : 0))
        kx_draw_iso_parse_public(env("KX_DRAW_ISO_PUBLIC"), make_public, nullptr);
      else
        s_di.mode = 1;
    }
    // Set before any drawing of the frame, and needed by kx_draw_iso_on_draw_fn.
    s_di.frame_started = 1;
    classify_race();
  }
  if ((ra == kMainClearRa || ra == kSecondClearRa) && s_di.mode && s_di.race_active && !skipped(kClearOtag))
    run_isolated(cpu, kClearOtag, kClearRecord);
}

void kx_draw_iso_on_draw_fn(CPUState* cpu, uint32_t pc) {
  // Nests a call between the main clear and the end of the frame of a recognised race. Calls from
  // inside another nested call or from an interrupt handler run as usual.
  if (!s_di.enabled || !cpu || !s_di.mode || s_di.in_call || !s_di.frame_started || !s_di.race_active ||
      psx_get_in_exception())
    return;
  const uint32_t address = pc | 0x80000000u;
  for (int i = 0; i < KX_DRAW_ISO_FNS; ++i) {
    if (k_draw_fns[i] != address) continue;
    if (skipped(address)) return;
    if (i < 30 || s_di.race_mode == 4 || s_di.race_mode == 5) run_isolated(cpu, address, i);
    return;
  }
}

void kx_draw_iso_on_main_fn(CPUState* cpu, uint32_t pc) {
  // Outside a live isolated span the function already works on main state and needs no detour.
  if (!s_di.enabled || !cpu || !s_di.in_call || !psx_draw_iso_live() || psx_get_in_exception()) return;
  const uint32_t address = pc | 0x80000000u, ra = cpu->gpr[31];
  char message[128];
  // Main state run inside the isolated segment would stay private to it:
  // the game would lose it. Going on would be wrong either way.
  if (!psx_draw_iso_suspend(cpu)) {
    std::snprintf(message, sizeof message, "draw isolation: main call %08X could not suspend at %08X\n", address,
                  cpu->pc ? cpu->pc : address);
    std::fputs(message, stderr);
    psx_fatal_halt(message);
  }
  psx_snapshot_host_call_begin();
  psx_dispatch_call(cpu, address, ra);
  psx_snapshot_host_call_end();
  psx_draw_iso_resume(cpu);
  // Whether the resume worked is seen from the span being live again; going on otherwise would let
  // the rest of the draw call write to main state.
  if (!psx_draw_iso_live()) {
    std::snprintf(message, sizeof message, "draw isolation: main call %08X could not resume at %08X\n", address,
                  cpu->pc ? cpu->pc : ra);
    std::fputs(message, stderr);
    psx_fatal_halt(message);
  }
  cpu->gpr[31] = ra;
  psx_mod_finish_function(cpu);
}

void kx_draw_iso_on_vsync(CPUState* cpu, uint32_t) {
  if (!s_di.enabled || !cpu || s_di.in_call) return;
  const uint32_t ra = cpu->gpr[31];
  // The end-of-frame wait closes the window in which draw functions are nested.
  if (ra == kFrameEndRa) s_di.frame_started = 0;
  // The measurement is tied to one call site with argument 0, so each row is taken at the same
  // point of the main loop.
  if (ra == kTickRa && cpu->gpr[4] == 0 && s_di.race_active) tick(cpu);
}

void kx_draw_iso_autodrive_input() {
  // The frame hook is registered for good, so the switches are tested on each call.
  if (!s_di.enabled || !s_di.race_active || s_di.autodrive != 2) return;
  autodrive_port(0);
  if (s_di.race_mode == 3) autodrive_port(1);
}

void kx_draw_iso_at_exit() {
  // Flushes without closing, as the process is ending anyway and the files stay in s_di.
  if (s_di.log) std::fflush(s_di.log);
  if (s_di.input_log) std::fflush(s_di.input_log);
  if (s_di.enabled) write_summary();
}

void kx_draw_iso_set_in_call_for_tests(int in_call) { s_di.in_call = in_call; }
void kx_draw_iso_forget_autodrive_switch_for_tests() { s_di.autodrive = 0; }
// Releases files and maps without writing a summary; the caller has to activate again before the
// hooks do anything.
void kx_draw_iso_stop_for_tests() {
  close_file(&s_di.log);
  close_file(&s_di.input_log);
  psx_draw_iso_end();
  free_maps();
  s_di.enabled = s_di.in_call = s_di.race_active = 0;
}

// Runs before main. Each registration is attempted even after one fails, and the combined result
// decides whether kx_draw_iso_activate may switch the mode on; until then `enabled` is 0 and the
// hooks return at once.
__attribute__((constructor)) static void kx_draw_isolation_register() {
  int ok = 1;
  for (uint32_t a : k_draw_fns) ok &= psx_mod_register_function_entry_plugin(kId, a, kx_draw_iso_on_draw_fn) ? 1 : 0;
  ok &= psx_mod_register_function_entry_plugin(kId, kClearOtag, kx_draw_iso_on_clear_otag) ? 1 : 0;
  ok &= psx_mod_register_function_entry_plugin(kId, kVsync, kx_draw_iso_on_vsync) ? 1 : 0;
  for (uint32_t a : kx_draw_iso_main_fns)
    ok &= psx_mod_register_function_entry_plugin(kId, a, kx_draw_iso_on_main_fn) ? 1 : 0;
  s_di.registered_ok = ok;
  mod_register_frame_hook(kx_draw_iso_autodrive_input);
  psx_mod_register_activation_plugin(kId, kx_draw_iso_activate);
  psx_mod_register_savestate_plugin(kId, kx_draw_iso_autodrive_reset);
  std::atexit(kx_draw_iso_at_exit);
}
