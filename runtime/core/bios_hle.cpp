// BIOS high-level shortcuts (see bios_hle.h).
//
// Guest layout used by the kernel-call tier (little-endian words):
//   0xA0000120  address of the event control block table
//   0xA0000124  its size in bytes; 28-byte blocks, at most 4096 of them
//   0xA0000108  address of the process control block, whose first word is
//               the current thread control block
// Event control block: +0 class, +4 status, +8 spec, +12 mode, +16 handler.
// Status: 0 free, 0x1000 disabled, 0x2000 enabled, 0x4000 ready.
// Mode: 0x1000 call the handler on delivery, 0x2000 mark ready on delivery.
// An event descriptor is 0xF1000000 | index; calls use its low 16 bits.
#include "runtime/core/bios_hle.h"

#include "diag/psx_diag.h"
#include "platform/plat_memory.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/traps_neighbours.h"

// Answers some BIOS calls in host code and leaves the rest to run as guest code. Configuring sets
// two switches and installs or removes the dispatch hook. The hook tries the event calls for
// vector 0xB0 and may answer one entry into the shell; what it answers, and every table call it
// passes on, goes into the record ring. The event code can also be called directly, which bypasses
// both the switch and the ring.
int (*g_psx_bios_hle_hook)(CPUState* cpu, uint32_t phys) = nullptr;

static int s_call_hle_on = 0;
static int s_boot_skip_on = 0;
static int s_shell_skipped = 0;
static PsxHleCallRecord (&s_ring)[PSX_HLE_RING_SIZE] =
    plat_mem_table<PsxHleCallRecord[PSX_HLE_RING_SIZE]>("the BIOS call record ring");
// Number the next new record gets. Its low bits pick the slot, which works because the ring size
// is a power of two.
static uint64_t s_ring_seq = 0;

enum : uint32_t {
  EVCB_TABLE_PTR = 0xA0000120u,
  EVCB_TABLE_SIZE = 0xA0000124u,
  PCB_PTR = 0xA0000108u,
  EVCB_BYTES = 28,
  EVCB_MAX = 4096,
  EV_FREE = 0,
  EV_DISABLED = 0x1000,
  EV_ENABLED = 0x2000,
  EV_READY = 0x4000,
  MODE_CALL = 0x1000,
  MODE_READY = 0x2000,
  EV_DESCRIPTOR = 0xF1000000u,
};
enum : int { R_V0 = 2, R_A0 = 4, R_T1 = 9, R_RA = 31 };

void psx_bios_hle_configure(int call_hle, int boot_skip) {
  const PsxBiosImage& img = psx_bios_image;
  // Without the return address a guest handler could not be called, so the tier stays off.
  if (call_hle && img.deliver_event_ret) {
    s_call_hle_on = 1;
    s_boot_skip_on = boot_skip && img.shell_entry_phys;
    g_psx_bios_hle_hook = bios_hle_dispatch;
  } else {
    s_call_hle_on = 0;
    s_boot_skip_on = boot_skip && img.shell_entry_phys;
    // With the boot skip alone the hook still records table calls, but s_call_hle_on keeps it from
    // answering them.
    g_psx_bios_hle_hook = s_boot_skip_on ? bios_hle_dispatch : nullptr;
  }
  s_shell_skipped = 0;
}

int psx_bios_hle_enabled() { return s_call_hle_on; }
int psx_bios_hle_boot_skip_enabled() { return s_boot_skip_on; }
// Ignores s_shell_skipped, so it stays 1 after the skip until the game starts.
int psx_bios_hle_boot_turbo_active() { return s_boot_skip_on && !fntrace_is_game_started(); }
const char* psx_bios_hle_backend_name() { return s_call_hle_on ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)"; }

// ---- call ring -------------------------------------------------------------------

static uint32_t current_tcb(CPUState* cpu) {
  const uint32_t pcb = cpu->read_word(PCB_PTR);
  // The mask drops the segment bits (0xA000E000 becomes 0xE000) before the bounds check; an
  // unusable pointer gives thread 0.
  if (!pcb || (pcb & 0x1FFFFFFFu) >= g_psx_ram_size) return 0;
  return cpu->read_word(pcb);
}

struct HleCall {
  uint32_t vec, fn, a[4], ra;
};

static HleCall call_at_entry(CPUState* cpu, uint32_t vec, uint32_t fn) {
  const uint32_t* r = cpu->gpr;
  return HleCall{vec, fn, {r[R_A0], r[R_A0 + 1], r[R_A0 + 2], r[R_A0 + 3]}, r[R_RA]};
}

static void ring_record(CPUState* cpu, const HleCall& c, uint32_t v0, uint8_t route) {
  const uint32_t tcb = current_tcb(cpu);
  const uint8_t exc = psx_get_in_exception() ? 1 : 0;
  const uint64_t now = psx_get_cycle_count();
  // Looks back over up to eight records, not just the last, so a loop polling two events in turn
  // grows two repeat counts instead of flooding the ring.
  const uint64_t back = s_ring_seq < 8 ? s_ring_seq : 8;
  for (uint64_t i = 1; i <= back; ++i) {
    PsxHleCallRecord& e = s_ring[(s_ring_seq - i) & (PSX_HLE_RING_SIZE - 1)];
    if (e.vec == c.vec && e.fn == c.fn && e.route == route && e.a0 == c.a[0] && e.a1 == c.a[1] && e.a2 == c.a[2] &&
        e.a3 == c.a[3] && e.ra == c.ra && e.v0 == v0 && e.tcb == tcb && e.exc == exc) {
      ++e.repeat;
      e.cycle_last = now;
      return;
    }
  }
  PsxHleCallRecord& e = s_ring[s_ring_seq & (PSX_HLE_RING_SIZE - 1)];
  e = PsxHleCallRecord{s_ring_seq, now, now, c.vec, c.fn, c.a[0], c.a[1], c.a[2], c.a[3], c.ra, v0, 1, tcb, route, exc};
  ++s_ring_seq;
}

uint64_t psx_hle_ring_seq() { return s_ring_seq; }

const PsxHleCallRecord* psx_hle_ring_entry(uint64_t seq) {
  // With s_ring_seq at 20000, numbers 3616 to 19999 are still held; 3615 has been overwritten.
  if (seq >= s_ring_seq || s_ring_seq - seq > PSX_HLE_RING_SIZE) return nullptr;
  return &s_ring[seq & (PSX_HLE_RING_SIZE - 1)];
}

// ---- event calls ---------------------------------------------------------------------

static void charge(uint32_t cost) {
  const uint32_t n = psx_cyc_scale(cost);
  if (n) psx_advance_cycles(n);
}

// Visits every block, since several may match. Status and mode are compared whole: a block already
// ready is passed over, and a mode with both bits set does nothing. The result is 0 whether or not
// anything matched.
static uint32_t deliver_event(CPUState* cpu, uint32_t table, uint32_t count, uint32_t cls, uint32_t spec) {
  const uint32_t ret = psx_bios_image.deliver_event_ret;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t b = table + i * EVCB_BYTES;
    if (cpu->read_word(b + 4) != EV_ENABLED || cpu->read_word(b) != cls || cpu->read_word(b + 8) != spec) continue;
    const uint32_t mode = cpu->read_word(b + 12);
    if (mode == MODE_READY) {
      cpu->write_word(b + 4, EV_READY);
    } else if (mode == MODE_CALL) {
      const uint32_t handler = cpu->read_word(b + 16);
      if (!handler || !ret) continue;
      // The handler must return to the BIOS address, but the caller resumes at r31, so r31 and the
      // phase are put back before the walk goes on.
      const uint32_t saved_ra = cpu->gpr[R_RA];
      const int saved_phase = g_exec_phase;
      cpu->gpr[R_RA] = ret;
      g_exec_phase = 3;
      psx_dispatch_call(cpu, handler, ret);
      g_exec_phase = saved_phase;
      cpu->gpr[R_RA] = saved_ra;
    }
  }
  return 0;
}

// Takes the first free block: index 2 costs 58 and returns 0xF1000002. A full table of 16 costs
// 136 and returns 0xFFFFFFFF.
static uint32_t open_event(CPUState* cpu, const uint32_t* a, uint32_t table, uint32_t count, uint32_t* cost) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t b = table + i * EVCB_BYTES;
    if (cpu->read_word(b + 4) != EV_FREE) continue;
    cpu->write_word(b, a[0]);
    cpu->write_word(b + 8, a[1]);
    cpu->write_word(b + 12, a[2]);
    cpu->write_word(b + 16, a[3]);
    // Starts disabled, so nothing is delivered to it until call 0x0C enables it.
    cpu->write_word(b + 4, EV_DISABLED);
    *cost = 46 + 6 * i;
    return EV_DESCRIPTOR | i;
  }
  *cost = 40 + 6 * count;
  return 0xFFFFFFFFu;
}

// Answers a B0 call natively; false leaves it to the BIOS code.
static bool b0_call(CPUState* cpu, uint32_t fn, const uint32_t* a, uint32_t* v0) {
  const uint32_t table = cpu->read_word(EVCB_TABLE_PTR);
  if (!table) return false;
  // Whole blocks only: 448 bytes give 16. An empty or oversized table is left to the BIOS code.
  const uint32_t count = cpu->read_word(EVCB_TABLE_SIZE) / EVCB_BYTES;
  if (count == 0 || count > EVCB_MAX) return false;
  // For calls that take a descriptor: 0xF1000003 gives table + 84. Cases 0x07 and 0x08 carry a
  // class in a0 and don't use this.
  const uint32_t block = table + (a[0] & 0xFFFF) * EVCB_BYTES;
  uint32_t cost = 40;
  switch (fn) {
    case 0x07:
      *v0 = deliver_event(cpu, table, count, a[0], a[1]);
      // Depends on the table size, not on the matches: 16 blocks cost 228 before scaling.
      cost = 36 + 12 * count;
      break;
    case 0x08:
      *v0 = open_event(cpu, a, table, count, &cost);
      break;
    case 0x09:
      cpu->write_word(block + 4, EV_FREE);
      *v0 = 1;
      cost = 36;
      break;
    case 0x0B:
      // A successful test consumes the event: the block goes back to enabled, ready for another
      // delivery, and a second test gives 0.
      if (cpu->read_word(block + 4) == EV_READY) {
        cpu->write_word(block + 4, EV_ENABLED);
        *v0 = 1;
      } else {
        *v0 = 0;
      }
      break;
    case 0x0C:
    case 0x0D:
      // A free block stays free, though the call still returns 1. Enabling a ready block drops its
      // pending event.
      if (cpu->read_word(block + 4) != EV_FREE) cpu->write_word(block + 4, fn == 0x0C ? EV_ENABLED : EV_DISABLED);
      *v0 = 1;
      break;
    default:
      // Leaves before v0 or the clock is touched, so the BIOS code starts from the caller's state.
      return false;
  }
  cpu->gpr[R_V0] = *v0;
  charge(cost);
  return true;
}

int psx_bios_event_call(CPUState* cpu, uint32_t fn, const uint32_t args[4], uint32_t* v0) {
  uint32_t v = 0;
  const bool done = b0_call(cpu, fn, args, &v);
  if (v0) *v0 = v;
  return done ? 1 : 0;
}

int bios_hle_dispatch(CPUState* cpu, uint32_t phys) {
  const uint32_t fn = cpu->gpr[R_T1];
  if (phys == 0xB0) {
    // Copied before the call runs, because a handler may change the argument registers and the
    // record must show the call as it was made.
    const HleCall c = call_at_entry(cpu, phys, fn);
    uint32_t v0 = 0;
    if (s_call_hle_on && b0_call(cpu, c.fn, c.a, &v0)) {
      ring_record(cpu, c, v0, PSX_HLE_ROUTE_NATIVE);
      return 1;
    }
    ring_record(cpu, c, 0, PSX_HLE_ROUTE_LLE);
    return 0;
  }
  if (phys == 0xA0 || phys == 0xC0) {
    ring_record(cpu, call_at_entry(cpu, phys, fn), 0, PSX_HLE_ROUTE_LLE);
    return 0;
  }
  const uint32_t shell = psx_bios_image.shell_entry_phys;
  // Answers one entry per configuration; a later one runs the real shell.
  if (shell && phys == shell && s_boot_skip_on && !s_shell_skipped && !fntrace_is_game_started()) {
    s_shell_skipped = 1;
    cpu->gpr[R_V0] = 0;
    ring_record(cpu, call_at_entry(cpu, shell, 0), 0, PSX_HLE_ROUTE_SHELL_SKIP);
    return 1;
  }
  return 0;
}
