// Kernel blessing and patch ranges (see kernel_patch_ranges.h). Settled
// from the active backend at the first query after boot; marks per body:
// 0 unknown, 1 blessed (matches ROM), 2 mismatched.
#include "runtime/core/kernel_patch_ranges.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/memory.h"
#include "runtime/core/psx_env.h"

// Decides whether a kernel routine in RAM still equals its ROM copy and may be dispatched as a
// known body. The first query settles the window, body table and patch ranges; each body is then
// compared once, outside the patch ranges, and its mark answers later queries. Writes to kernel
// RAM must be reported through the note functions, which drop marks so that the next query
// compares again. A boot reset forgets the settings as well, while a state load drops only the
// marks.
enum : uint32_t { KBLESS_MAX_BODIES = 4096 };

static int kbless_enabled = -1;
static uint32_t s_kb_lo = 0, s_kb_span = 0, s_kb_rom_off = 0;
static const PsxKernelBody* s_bodies = nullptr;
static uint32_t s_body_count = 0;
static const PsxKernelPatchRange* s_kb_pr = nullptr;
static uint32_t s_kb_pr_n = 0;
static uint8_t kbless_state[KBLESS_MAX_BODIES];
static uint64_t kbless_native_hits, kbless_verifies, kbless_mismatches, kbless_invalidations, kbless_patch_skips;

static void settle() {
  PsxKernelBlessInputs in = {};
  int have = psx_bios_kernel_bless_inputs(&in);
  s_bodies = in.bodies;
  s_body_count = in.bodies ? in.body_count : 0;
  kbless_enabled = psx_env_on_by_default("PSX_KERNEL_BLESS") && s_body_count <= KBLESS_MAX_BODIES ? 1 : 0;
  s_kb_lo = have ? in.ram_lo : 0;
  s_kb_span = have && in.ram_hi > in.ram_lo ? in.ram_hi - in.ram_lo : 0;
  s_kb_rom_off = have ? in.rom_off : 0;
  int use_ranges = in.ranges && psx_env_on_by_default("PSX_KERNEL_PATCH_RANGES");
  s_kb_pr = use_ranges ? in.ranges : nullptr;
  s_kb_pr_n = use_ranges ? in.range_count : 0;
  // Without a window there is nothing to compare, so blessing goes off whatever the environment
  // says.
  if (s_kb_span == 0) kbless_enabled = 0;
  // Added in 64 bits so that a large offset cannot wrap past the test; later comparisons index the
  // ROM without checking its size again.
  if (kbless_enabled && (uint64_t)s_kb_rom_off + s_kb_span > PSX_BIOS_ROM_BYTES) {
    std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n", s_kb_rom_off,
                 s_kb_span, (unsigned)PSX_BIOS_ROM_BYTES);
    std::exit(1);
  }
  // An empty list makes the patch-end query answer 0 while blessing is off.
  if (!kbless_enabled) s_kb_pr_n = 0;
}

// Comparing with 1 also excludes the unsettled -1, when no marks exist and the body table is not
// loaded.
static inline int withdrawals_apply() {
  return kbless_enabled == 1 && s_body_count >= 1 && s_body_count <= KBLESS_MAX_BODIES;
}

// Drops a mismatch as well as a blessing, so a body whose ROM bytes are written back can be
// blessed again. Unknown bodies are not counted.
static void withdraw(uint32_t i) {
  if (kbless_state[i]) {
    kbless_state[i] = 0;
    kbless_invalidations++;
  }
}

int psx_kernel_patch_cmp(const PsxKernelPatchRange* ranges, uint32_t count, const uint8_t* ram, const uint8_t* rom,
                         uint32_t window_lo, uint32_t rom_off, uint32_t start, uint32_t end, uint64_t* skips) {
  auto differs = [&](uint32_t a, uint32_t b) {
    // An empty or reversed piece counts as equal, which covers a range that begins before the
    // current position.
    return a < b && std::memcmp(ram + a, rom + rom_off + (a - window_lo), b - a) != 0;
  };
  uint32_t cur = start;
  for (uint32_t i = 0; ranges && i < count; i++) {
    if (ranges[i].hi <= cur) continue;
    if (ranges[i].lo >= end) break;
    if (differs(cur, ranges[i].lo)) return 1;
    if (skips) (*skips)++;
    cur = ranges[i].hi < end ? ranges[i].hi : end;
    if (cur >= end) return 0;
  }
  return differs(cur, end) ? 1 : 0;
}

int psx_kernel_patch_ends_at(const PsxKernelPatchRange* ranges, uint32_t count, uint32_t off) {
  for (uint32_t i = 0; ranges && i < count; i++)
    if (ranges[i].hi == off) return 1;
  return 0;
}

int psx_kernel_patch_range_ends_at(uint32_t off) {
  if (kbless_enabled < 0) settle();
  return psx_kernel_patch_ends_at(s_kb_pr, s_kb_pr_n, off & 0x1FFFFFFFu);
}

int psx_kernel_bless_dispatchable(uint32_t phys) {
  if (kbless_enabled < 0) settle();
  if (!kbless_enabled || phys < s_kb_lo || phys - s_kb_lo >= s_kb_span) return 0;
  // Lower-bound search, so the table must be sorted by entry. Only an exact entry address
  // qualifies; an address in the middle of a body is refused.
  uint32_t lo = 0, hi = s_body_count;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (s_bodies[mid].entry < phys)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo >= s_body_count || s_bodies[lo].entry != phys) return 0;
  if (kbless_state[lo] == 1) {
    kbless_native_hits++;
    return 1;
  }
  // A mismatch is remembered too, sparing a comparison on every dispatch until a write or a reset
  // clears the mark.
  if (kbless_state[lo] == 2) return 0;
  kbless_verifies++;
  const PsxKernelBody& b = s_bodies[lo];
  uint32_t end = b.body_hi;
  // A body reaching past the window or the RAM array cannot match its ROM.
  int bad = b.body_lo < s_kb_lo || end > s_kb_lo + s_kb_span || end > PSX_RAM_ARRAY_BYTES || b.body_lo > end ||
            psx_kernel_patch_cmp(s_kb_pr, s_kb_pr_n, memory_get_ram_ptr(), memory_get_bios_rom_ptr(), s_kb_lo,
                                 s_kb_rom_off, b.body_lo, end, &kbless_patch_skips);
  if (bad) {
    kbless_state[lo] = 2;
    kbless_mismatches++;
    return 0;
  }
  kbless_state[lo] = 1;
  kbless_native_hits++;
  return 1;
}

void psx_kernel_bless_note_range(uint32_t off, uint32_t len) {
  if (!withdrawals_apply() || len == 0) return;
  // A sum that wraps is clamped: off 0xFFFFFFF0 with len 0x20 would otherwise end at 0x10 and seem
  // to miss the window.
  uint32_t end = off + len < off ? 0xFFFFFFFFu : off + len;
  if (end <= s_kb_lo || off >= s_kb_lo + s_kb_span) return;
  // Any overlap with the window withdraws all bodies without testing them one by one; the cost is
  // only a new comparison at each body's next query.
  for (uint32_t i = 0; i < s_body_count; i++) withdraw(i);
}

void psx_kernel_bless_note_store(uint32_t off) {
  if (!withdrawals_apply() || off < s_kb_lo || off - s_kb_lo >= s_kb_span) return;
  // Does not stop at the first match, so bodies that overlap all lose their marks.
  for (uint32_t i = 0; i < s_body_count; i++)
    if (off >= s_bodies[i].body_lo && off < s_bodies[i].body_hi) withdraw(i);
}

void psx_kernel_bless_stats(PsxKernelBlessStats* out) {
  if (!out) return;
  *out = {};
  out->bodies = s_body_count;
  // The count can exceed the mark array when the table was too large and blessing was turned off,
  // so the scan is limited to the array.
  uint32_t n = s_body_count < KBLESS_MAX_BODIES ? s_body_count : KBLESS_MAX_BODIES;
  for (uint32_t i = 0; i < n; i++) {
    if (kbless_state[i] == 1) out->blessed++;
    if (kbless_state[i] == 2) out->mismatched++;
  }
  out->native_hits = kbless_native_hits;
  out->verifies = kbless_verifies;
  out->invalidations = kbless_invalidations;
  out->patch_ranges = s_kb_pr_n;
  out->patch_skips = kbless_patch_skips;
}

// The -1 makes the next query settle again from the backend then active. The statistics counters
// are not cleared and run on across boots.
void psx_kernel_bless_reset_for_boot() {
  kbless_enabled = -1;
  s_kb_lo = s_kb_span = s_kb_rom_off = 0;
  s_bodies = nullptr;
  s_body_count = 0;
  s_kb_pr = nullptr;
  s_kb_pr_n = 0;
  std::memset(kbless_state, 0, sizeof kbless_state);
}

// The restored RAM may differ from what was compared, so every mark goes. The window and tables
// stay, and these drops are not counted as invalidations.
void psx_kernel_bless_resync_after_restore() { std::memset(kbless_state, 0, sizeof kbless_state); }
