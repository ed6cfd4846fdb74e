// The built-in kernel: what a console BIOS leaves in low RAM for a disc
// program, written as host functions to the translation contract and
// registered in the built-in boot backend's dispatch table, the way a
// translated BIOS registers its own.
//
// Guest view (physical addresses):
//   0x0080        exception vector (LUI/ADDIU k0 to the handler at 0x0C80, JR k0)
//   0x00A0/B0/C0  call vectors: ADDIU t0, zero, <dispatcher>; JR t0
//   0x0100..      kernel variables (0x108 PCB, 0x110/0x114 TCB table,
//                 0x120/0x124 EvCB table, as the scheduler and the event
//                 shortcuts read them)
//   0x0200        A0 function table; B0 at 0x0600, C0 at 0x0780
//   0x0540..      the A0/B0/C0 table dispatchers, one body each; 0x05A0 the
//                 return anchor of the guest code the kernel calls
//   0x0800..      the kernel's own variables (psx_kernel_internal.h)
//   0x0C80        the exception handler
//   0x0F00..0x0FFF  left to programs (our test programs' result block)
//   0x1000..      one implementation slot per A0/B0/C0 function (the default
//                 table entries); a table entry the program patched is
//                 jumped to instead, a slot called directly runs its function
//   0x1A00..      the kernel's own interrupt handlers (root counters, pads)
//   0x2000..      the kernel's sector buffer
//   0x3000..0xEFFF  PCB, TCBs and EvCBs sized from SYSTEM.CNF, file blocks
// The window 0x0080..0x1A3F is the kernel image; bodies that only run as
// native code hold a BREAK, so rewritten or unblessed they stop the program
// rather than run as something else.
// The code bodies are the backend's kernel bodies: the kernel image is
// placed in the (otherwise empty) BIOS ROM and copied to RAM at boot, so
// kernel blessing holds them native exactly while the program has not
// rewritten them. Kernel state lives in guest RAM, so save states carry it.
//
// Kernel calls reach the devices through their registers and DMA as the
// console's kernel does (the CD-ROM controller, the serial port's pad and
// card protocols, the GPU ports, the root counters); waits on a device
// advance guest time, never the host clock. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_dispatch.h"

struct CPUState;

enum : uint32_t {
  PSX_KERNEL_VECTOR = 0x0080u,
  PSX_KERNEL_HANDLER = 0x0C80u,
  PSX_KERNEL_A0_TABLE = 0x0200u,
  PSX_KERNEL_B0_TABLE = 0x0600u,
  PSX_KERNEL_C0_TABLE = 0x0780u,
  PSX_KERNEL_A0_COUNT = 0xB4u,
  PSX_KERNEL_B0_COUNT = 0x5Eu,
  PSX_KERNEL_C0_COUNT = 0x1Eu,
  PSX_KERNEL_WINDOW_LO = 0x0080u,  // the RAM copy of the kernel image
  PSX_KERNEL_WINDOW_HI = 0x1A40u,
  PSX_KERNEL_ROM_OFFSET = 0x7E000u,  // where the image sits in the BIOS ROM
  PSX_KERNEL_EVENT_RETURN = 0x800005A0u,  // return address of handlers the kernel calls
};

// The backend's dispatch table and its kernel bodies, both sorted by
// address and built at compile time: the exception vector, the three table
// dispatchers, the return anchor, the exception handler, one slot per A0,
// B0 and C0 function and the kernel's two interrupt handlers.
enum : uint32_t {
  PSX_KERNEL_ENTRY_COUNT = 6 + PSX_KERNEL_A0_COUNT + PSX_KERNEL_B0_COUNT + PSX_KERNEL_C0_COUNT + 2,
};
struct PsxKernelTables {
  PsxDispatchEntry entries[PSX_KERNEL_ENTRY_COUNT];
  PsxKernelBody bodies[PSX_KERNEL_ENTRY_COUNT];
};
extern const PsxKernelTables psx_kernel_tables;

// The kernel's A0 call path as its image lays it out, for code that answers
// the kernel's memory functions on a copy of the machine without running
// the kernel (draw contexts): the code words of the vector and of the
// table dispatcher, the table, and the slot each function's table entry
// names while the kernel's own function answers it, with the code words
// the slot holds. A copy whose words differ runs something else.
struct PsxKernelCode {
  uint32_t address;  // physical
  uint32_t count;
  uint32_t words[8];
};
struct PsxKernelA0Path {
  PsxKernelCode vector;      // 0xA0: t0 = the dispatcher, JR t0
  PsxKernelCode dispatcher;  // t2 = table[t1], JR t2
  uint32_t table;            // physical address of the A0 table
  uint32_t count;            // entries in it
  uint32_t slot_base, slot_stride;
  PsxKernelCode slot;        // the words of every slot (its address: slot_base)
  uint32_t rand_seed;        // physical address of rand's seed word
};
const PsxKernelA0Path& psx_kernel_a0_path();

// Table sizes a SYSTEM.CNF asks for (TCB and EVENT lines, hexadecimal).
struct PsxKernelConfig {
  uint32_t tcb_count = 4;
  uint32_t event_count = 16;
  uint32_t stack = 0x801FFF00u;
};
enum : uint32_t { PSX_KERNEL_TCB_MAX = 64, PSX_KERNEL_EVENT_MAX = 512 };

// Power-on: the kernel image into ROM and RAM, the tables, the variables,
// the default interrupt handlers and thread 0 current; interrupts masked.
// 0, or -1 with a message when the table sizes do not fit the kernel area.
int psx_kernel_install(CPUState* cpu, const PsxKernelConfig& config, char* err, size_t err_len);
int psx_kernel_installed();
// Lays the PCB, TCB and EvCB tables out again for new sizes (SYSTEM.CNF's
// TCB and EVENT lines), thread 0 current, all events free; -1 with a
// message when they do not fit the kernel area.
int psx_kernel_set_conf(CPUState* cpu, const PsxKernelConfig& config, char* err, size_t err_len);

// The kernel's own CD-ROM driver, for the boot and the CD calls: Setloc,
// ReadN, each sector by DMA channel 3 into RAM at dest, then Pause.
// 0, or -1 with the reason (naming the sector) in err.
int psx_kernel_cd_init(CPUState* cpu, char* err, size_t err_len);
int psx_kernel_cd_read(CPUState* cpu, uint32_t lba, uint32_t count, uint32_t dest, char* err, size_t err_len);
// The disc's lead-out (its size in sectors, as the TOC says), 0 unknown.
uint32_t psx_kernel_cd_leadout(CPUState* cpu);
// ISO9660 lookup over CD reads: "\\DIR\\FILE.EXT;1", '/' or '\\' separated,
// case-insensitive, the version optional. 1 found, 0 not found, -1 read
// error (err says which sector).
int psx_kernel_cd_find(CPUState* cpu, const char* path, uint32_t* lba, uint32_t* size, char* err, size_t err_len);

// Kernel-call counters for diagnostics and tests.
struct PsxKernelStats {
  uint64_t calls;          // table calls answered by the kernel
  uint64_t patched_calls;  // calls that went to an entry the program patched
  uint64_t unknown_calls;  // unknown function numbers (one line each)
  uint64_t interrupts;     // interrupt exceptions taken by the handler
  uint64_t syscalls;       // system-call exceptions
  uint64_t other_exceptions;  // the rest, handed to A0 entry 0x40
  uint64_t cd_sectors;     // sectors the kernel's CD driver moved
  uint64_t card_sectors;   // card sectors read or written
  uint64_t pad_polls;      // pad reads at vblank
};
void psx_kernel_stats(PsxKernelStats* out);
