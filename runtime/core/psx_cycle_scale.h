// Guest cycle scale: every charged guest cycle costs 1/s of a cycle of device
// time (s = 1..64), so the guest CPU runs s times faster against unchanged
// vblank, timers and devices.
//
// The configured scale only takes effect while its gates allow it: a host or
// mod gate (when the scale is gated) and up to 8 RAM predicates re-tested
// once per vblank. The scale in force is turned into the 16.16 charge factor
// g_psx_gcs_recip_q16 that cycle accounting multiplies by; the carried
// fraction g_psx_gcs_frac is cleared whenever the factor changes. Set up by
// start-up from the configuration, changed at run time by mods and the
// vblank; main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- configuration and gates -----------------------------------------------------
// Start-up: the configured scale, gate switch and batch switch
// (g_psx_gcs_batch). PSX_GUEST_CYCLE_SCALE, when set to a number 1..64,
// replaces the scale (anything else is reported and ignored); PSX_GCS_BATCH, when
// set, replaces the batch switch (on when it begins with "1").
void psx_guest_cycle_scale_configure(uint32_t scale, int gated, int batch);
void psx_guest_cycle_scale_set(uint32_t scale);  // 0 means 1; above 64 means 64
void psx_guest_cycle_scale_set_gated(int on);
void psx_guest_cycle_scale_gate_open(int open);
// The gate as mods see it: ignored while the mod runtime runs host output work.
void psx_mod_set_guest_cycle_scale_gate(int open);

// RAM predicates: the scale holds at 1 until every one of them holds at a
// vblank. address: an aligned main-RAM address (any segment); width 1, 2 or
// 4; the predicate holds when (read AND mask) == (value AND mask). Returns 1
// when added, 0 when refused (already 8, bad width, not main RAM, unaligned).
typedef uint32_t (*PsxGcsRamReader)(uint32_t phys, uint32_t width);
void psx_guest_cycle_scale_set_ram_reader(PsxGcsRamReader reader);
int psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t width, uint32_t mask, uint32_t value);
void psx_guest_cycle_scale_ram_gate_clear();
// Reads guest main RAM (little-endian, mirrored by the RAM size): the reader
// start-up installs.
uint32_t psx_guest_cycle_scale_read_ram(uint32_t phys, uint32_t width);
// Re-tests the RAM predicates; the vblank counter calls it once per vblank.
void psx_guest_cycle_scale_vblank();

uint32_t psx_guest_cycle_scale();         // scale in force
uint32_t psx_mod_guest_cycle_scale();     // the same, for mods
uint32_t psx_guest_cycle_scale_config();  // configured scale

// ---- save states --------------------------------------------------------------------
// Carried in save states (12 bytes, three little-endian u32 in this order).
struct PsxGcsSnapshot {
  uint32_t fraction;  // carried fraction, below 0x10000
  uint32_t open;      // host/mod gate state, 0 or 1
  uint32_t ram_open;  // RAM predicates held at the last vblank, 0 or 1
};
static_assert(sizeof(PsxGcsSnapshot) == 12, "cycle-scale snapshot is 12 bytes");
enum : size_t { PSX_GCS_SNAPSHOT_BYTES = 12 };

void psx_guest_cycle_scale_snapshot(PsxGcsSnapshot* out);
// Applies a snapshot: the gate states, then the fraction when the scale in
// force is not 1. A record that no snapshot could hold (null, a gate state
// other than 0 or 1, a fraction of 0x10000 or more) is refused with -1 and
// nothing changes; 0 when applied.
int psx_guest_cycle_scale_restore(const PsxGcsSnapshot* in);
// The same as a byte section. Encode writes PSX_GCS_SNAPSHOT_BYTES bytes.
// Decode checks the length and the fields before applying anything; on
// refusal it returns -1 with a message in err (when given).
// Check runs the same checks and applies nothing (0, or -1 with err).
void psx_guest_cycle_scale_snapshot_encode(uint8_t out[PSX_GCS_SNAPSHOT_BYTES]);
int psx_guest_cycle_scale_check_bytes(const void* data, size_t len, char* err, size_t err_size);
int psx_guest_cycle_scale_restore_bytes(const void* data, size_t len, char* err, size_t err_size);

// Back to the power-on state: scale 1, not gated, gate closed, no predicates,
// no reader.
void psx_guest_cycle_scale_reset();
