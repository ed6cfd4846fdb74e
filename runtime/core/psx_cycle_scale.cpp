// Guest cycle scale: configured scale, host/mod gate, RAM predicates, the
// charge factor they yield and the save-state snapshot.
//
// Invariant: g_psx_gcs_recip_q16 always matches s_psx_gcs_live (0x10000 for
// 1, else (0x10000 + s/2) / s), and g_psx_gcs_frac is 0 right after the live
// scale changes. Every change of configuration, gate, predicates or their
// state goes through gcs_derive. Main thread only.
#include "runtime/core/psx_cycle_scale.h"
#include "runtime/core/psx_env.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_loop_neighbours.h"
#include "runtime/core/psx_unusual.h"

namespace {
// One RAM predicate in the normalised form the add function stores: phys has its segment bits
// stripped and is aligned to width, mask is cut to width and expect is already masked, so the
// vblank test is a plain compare.
struct GcsRamGate {
  uint32_t phys;
  uint32_t width;
  uint32_t mask;
  uint32_t expect;  // value AND mask
};
}  // namespace

enum : uint32_t { GCS_MAX_SCALE = 64, GCS_MAX_RAM_GATES = 8, GCS_UNSCALED = 0x10000 };

// The configured scale is kept apart from the live one, so a closing gate can drop the live scale
// to 1 and a later opening can bring the configured one back.
static uint32_t s_psx_gcs_cfg = 1;
static uint32_t s_psx_gcs_live = 1;
static int s_psx_gcs_gated = 0;
static int s_psx_gcs_open = 0;
static GcsRamGate s_psx_gcs_ram[GCS_MAX_RAM_GATES];
static uint32_t s_psx_gcs_ram_n = 0;
// Counts only while at least one predicate is registered; gcs_derive ignores it otherwise.
static int s_psx_gcs_ram_open = 0;
static PsxGcsRamReader s_psx_gcs_ram_read = nullptr;

// Adding s / 2 rounds to nearest: for s = 6, (65536 + 3) / 6 gives 10923, where plain division
// would give 10922.
static uint32_t gcs_factor(uint32_t s) {
  if (s <= 1) return GCS_UNSCALED;
  if (s > GCS_MAX_SCALE) s = GCS_MAX_SCALE;
  return (GCS_UNSCALED + s / 2) / s;
}

static void gcs_set_live(uint32_t s) {
  s_psx_gcs_live = s;
  g_psx_gcs_recip_q16 = gcs_factor(s);
  // The carried remainder was built up under the old factor and means nothing under the new one.
  g_psx_gcs_frac = 0;
  psx_unusual_refresh();
}

// The scale in force follows the configuration unless a gate holds it at 1.
// An unchanged result leaves the fraction alone (restores rely on that).
static void gcs_derive() {
  // Both kinds of gate must allow the scale: with 4 configured, open RAM predicates and a closed
  // host gate on a gated scale, the result is still 1.
  uint32_t eff = s_psx_gcs_cfg;
  if (s_psx_gcs_gated && !s_psx_gcs_open) eff = 1;
  if (s_psx_gcs_ram_n && !s_psx_gcs_ram_open) eff = 1;
  if (eff != s_psx_gcs_live) gcs_set_live(eff);
}

void psx_guest_cycle_scale_set(uint32_t scale) {
  s_psx_gcs_cfg = scale == 0 ? 1 : (scale > GCS_MAX_SCALE ? GCS_MAX_SCALE : scale);
  gcs_derive();
}

void psx_guest_cycle_scale_configure(uint32_t scale, int gated, int batch) {
  scale = (uint32_t)psx_env_int("PSX_GUEST_CYCLE_SCALE", scale, 1, GCS_MAX_SCALE, PSX_ENV_REFUSE);
  const char* b = std::getenv("PSX_GCS_BATCH");
  g_psx_gcs_batch = b ? (b[0] == '1') : (batch ? 1 : 0);
  // Stored before the scale is set, so the single derive that follows sees the new gating and the
  // new scale together.
  s_psx_gcs_gated = gated ? 1 : 0;
  psx_guest_cycle_scale_set(scale);
}

void psx_guest_cycle_scale_set_gated(int on) {
  s_psx_gcs_gated = on ? 1 : 0;
  gcs_derive();
}

// The state is remembered even while the scale is not gated, and takes effect if gating is
// switched on later.
void psx_guest_cycle_scale_gate_open(int open) {
  s_psx_gcs_open = open ? 1 : 0;
  gcs_derive();
}

void psx_mod_set_guest_cycle_scale_gate(int open) {
  if (g_psx_guest_hooks.host_output_scope()) return;
  psx_guest_cycle_scale_gate_open(open);
}

void psx_guest_cycle_scale_set_ram_reader(PsxGcsRamReader reader) { s_psx_gcs_ram_read = reader; }

int psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t width, uint32_t mask, uint32_t value) {
  if (s_psx_gcs_ram_n >= GCS_MAX_RAM_GATES) return 0;
  if (width != 1 && width != 2 && width != 4) return 0;
  uint32_t phys = address & 0x1FFFFFFFu;
  // The first test admits only physical addresses below 0x800000, the second demands natural
  // alignment: 0x80012346 becomes 0x12346, which passes for width 2 but is refused for width 4.
  if ((phys & 0x1F800000u) || (phys & (width - 1))) return 0;
  if (width == 1) mask &= 0xFFu;
  if (width == 2) mask &= 0xFFFFu;
  // Masking the value keeps the predicate satisfiable: width 1, mask 0xFFFF and value 0x1234 are
  // stored as mask 0xFF and expect 0x34.
  s_psx_gcs_ram[s_psx_gcs_ram_n++] = GcsRamGate{phys, width, mask, value & mask};
  // A new predicate has not been tested yet: hold the scale at once rather
  // than run scaled until the next vblank.
  s_psx_gcs_ram_open = 0;
  // Gives what gcs_derive would, since a predicate now exists and the flag is closed; a scale
  // already at 1 keeps its fraction.
  if (s_psx_gcs_live != 1) gcs_set_live(1);
  return 1;
}

// With no predicates left the closed flag no longer holds anything, so the configured scale can
// return at once, subject to the host gate.
void psx_guest_cycle_scale_ram_gate_clear() {
  s_psx_gcs_ram_n = 0;
  s_psx_gcs_ram_open = 0;
  gcs_derive();
}

uint32_t psx_guest_cycle_scale_read_ram(uint32_t phys, uint32_t width) {
  const uint8_t* ram = memory_get_ram_ptr();
  if (!ram) return 0;
  uint32_t v = 0;
  // The mask is applied to each byte, so a read that runs past the end of RAM wraps to its start.
  for (uint32_t i = 0; i < width && i < 4; i++) v |= (uint32_t)ram[(phys + i) & g_psx_ram_mask] << (8 * i);
  return v;
}

void psx_guest_cycle_scale_vblank() {
  // Without a reader nothing is tested and the flag keeps its last value, so newly added
  // predicates go on holding the scale at 1.
  if (!s_psx_gcs_ram_n || !s_psx_gcs_ram_read) return;
  int hold = 1;
  for (uint32_t i = 0; i < s_psx_gcs_ram_n && hold; i++) {
    const GcsRamGate& g = s_psx_gcs_ram[i];
    hold = (s_psx_gcs_ram_read(g.phys, g.width) & g.mask) == g.expect;
  }
  // Only a change of the combined result reaches gcs_derive; the loop above stops at the first
  // predicate that fails.
  if (hold != s_psx_gcs_ram_open) {
    s_psx_gcs_ram_open = hold;
    gcs_derive();
  }
}

uint32_t psx_guest_cycle_scale() { return s_psx_gcs_live; }
uint32_t psx_mod_guest_cycle_scale() { return s_psx_gcs_live; }
uint32_t psx_guest_cycle_scale_config() { return s_psx_gcs_cfg; }

// ---- freezes ---------------------------------------------------------------------------

void psx_gcs_gate_states_get(int* open, int* ram_open) {
  if (open) *open = s_psx_gcs_open;
  if (ram_open) *ram_open = s_psx_gcs_ram_open;
}

// Both flags are set before the one derive, so no intermediate scale is applied, which would clear
// the fraction. The end of a cycle freeze also calls this and then puts back the fraction itself.
void psx_gcs_gate_states_restore(int open, int ram_open) {
  s_psx_gcs_open = open ? 1 : 0;
  s_psx_gcs_ram_open = ram_open ? 1 : 0;
  gcs_derive();
}

// ---- save states ----------------------------------------------------------------------

void psx_guest_cycle_scale_snapshot(PsxGcsSnapshot* out) {
  // Configuration and predicates are not part of the record; a restore applies the gate states to
  // whatever is configured at that time.
  if (!out) return;
  out->fraction = g_psx_gcs_frac & 0xFFFFu;
  out->open = (uint32_t)s_psx_gcs_open;
  out->ram_open = (uint32_t)s_psx_gcs_ram_open;
}

static const char* gcs_snapshot_problem(const PsxGcsSnapshot* in) {
  if (in->fraction > 0xFFFFu) return "fraction out of range";
  if (in->open > 1) return "gate state is not 0 or 1";
  if (in->ram_open > 1) return "RAM gate state is not 0 or 1";
  return nullptr;
}

int psx_guest_cycle_scale_restore(const PsxGcsSnapshot* in) {
  if (!in || gcs_snapshot_problem(in)) return -1;
  psx_gcs_gate_states_restore((int)in->open, (int)in->ram_open);
  // Must follow the gate restore, which clears the fraction when the live scale changes. At scale
  // 1 there is no remainder to carry, so it becomes 0.
  g_psx_gcs_frac = s_psx_gcs_live != 1 ? (in->fraction & 0xFFFFu) : 0;
  return 0;
}

static void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

static uint32_t get_le32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void psx_guest_cycle_scale_snapshot_encode(uint8_t out[PSX_GCS_SNAPSHOT_BYTES]) {
  PsxGcsSnapshot s;
  psx_guest_cycle_scale_snapshot(&s);
  put_le32(out, s.fraction);
  put_le32(out + 4, s.open);
  put_le32(out + 8, s.ram_open);
}

// Fills out before its fields are checked, so after a refusal it may hold rejected values; both
// callers pass a local record for that reason.
static int decode_section(const void* data, size_t len, PsxGcsSnapshot* out, char* err, size_t err_size) {
  if (!data || len != PSX_GCS_SNAPSHOT_BYTES) {
    if (err && err_size)
      std::snprintf(err, err_size, "cycle-scale section: %zu bytes, expected %zu", data ? len : (size_t)0,
                    (size_t)PSX_GCS_SNAPSHOT_BYTES);
    return -1;
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  *out = PsxGcsSnapshot{get_le32(p), get_le32(p + 4), get_le32(p + 8)};
  if (const char* problem = gcs_snapshot_problem(out)) {
    if (err && err_size) std::snprintf(err, err_size, "cycle-scale section: %s", problem);
    return -1;
  }
  return 0;
}

int psx_guest_cycle_scale_check_bytes(const void* data, size_t len, char* err, size_t err_size) {
  PsxGcsSnapshot s;
  return decode_section(data, len, &s, err, err_size);
}

int psx_guest_cycle_scale_restore_bytes(const void* data, size_t len, char* err, size_t err_size) {
  PsxGcsSnapshot s;
  // Live state is untouched until the whole section has passed.
  if (decode_section(data, len, &s, err, err_size) != 0) return -1;
  return psx_guest_cycle_scale_restore(&s);
}

void psx_guest_cycle_scale_reset() {
  s_psx_gcs_cfg = 1;
  s_psx_gcs_gated = 0;
  s_psx_gcs_open = 0;
  s_psx_gcs_ram_n = 0;
  s_psx_gcs_ram_open = 0;
  s_psx_gcs_ram_read = nullptr;
  std::memset(s_psx_gcs_ram, 0, sizeof s_psx_gcs_ram);
  // Called directly because gcs_derive would skip an unchanged scale of 1 and leave the old
  // fraction in place.
  gcs_set_live(1);
}
