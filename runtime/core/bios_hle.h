// BIOS high-level shortcuts. Two independent tiers, each needing an anchor
// of the active BIOS image record:
//  - kernel calls (needs deliver_event_ret): the six event-control calls of
//    the B0 table (DeliverEvent, OpenEvent, CloseEvent, TestEvent,
//    EnableEvent, DisableEvent) are carried out here on the kernel's own
//    event table in guest RAM, at a fixed cost in guest cycles; every other
//    table call still runs as BIOS code;
//  - boot skip (needs shell_entry_phys): the first entry into the BIOS shell
//    before the game has started returns at once.
// While either tier is installed, every table call that reaches the hook is
// kept in a call ring of 16,384 records (identical consecutive calls fold
// into one record) for the debug server.
//
// The dispatcher calls g_psx_bios_hle_hook(cpu, physical address) for each
// address it is about to run, when the pointer is set; nonzero means the call
// was answered and execution goes on at r31. All guest accesses go through
// the CPU record's word callbacks. Main thread only.
#pragma once
#include <cstdint>

struct CPUState;

extern int (*g_psx_bios_hle_hook)(CPUState* cpu, uint32_t phys);

void psx_bios_hle_configure(int call_hle, int boot_skip);
int psx_bios_hle_enabled();
int psx_bios_hle_boot_skip_enabled();
// 1 while the boot skip is on and the game has not started yet.
int psx_bios_hle_boot_turbo_active();
const char* psx_bios_hle_backend_name();
int bios_hle_dispatch(CPUState* cpu, uint32_t phys);
// The six event calls on the guest's event table exactly as the kernel-call
// tier answers them (fn 0x07 DeliverEvent, 0x08 OpenEvent, 0x09 CloseEvent,
// 0x0B TestEvent, 0x0C EnableEvent, 0x0D DisableEvent; args are a0..a3):
// sets v0 (also in *v0), charges the call's cost and returns 1; 0 for any
// other call or an unusable event table. The built-in kernel answers its
// event calls through this too, so both routes share one implementation.
int psx_bios_event_call(CPUState* cpu, uint32_t fn, const uint32_t args[4], uint32_t* v0);

enum : uint8_t { PSX_HLE_ROUTE_LLE = 0, PSX_HLE_ROUTE_NATIVE = 1, PSX_HLE_ROUTE_SHELL_SKIP = 2 };
enum : uint32_t { PSX_HLE_RING_SIZE = 16384 };

struct PsxHleCallRecord {
  uint64_t seq;
  uint64_t cycle;       // guest cycle when the record was made
  uint64_t cycle_last;  // guest cycle of the latest repeat
  uint32_t vec;         // 0xA0, 0xB0, 0xC0 or the shell entry
  uint32_t fn;          // function number (r9); 0 for the shell
  uint32_t a0, a1, a2, a3;
  uint32_t ra;
  uint32_t v0;          // result written by a shortcut; 0 when not answered
  uint32_t repeat;      // identical calls this record stands for
  uint32_t tcb;         // current thread control block
  uint8_t route;        // PSX_HLE_ROUTE_*
  uint8_t exc;          // made inside a guest exception handler
};

uint64_t psx_hle_ring_seq();
// The record with that sequence number while it is still in the ring.
const PsxHleCallRecord* psx_hle_ring_entry(uint64_t seq);
