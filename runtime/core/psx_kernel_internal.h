// Shared by the built-in kernel's files (psx_kernel*.cpp): the RAM layout,
// the kernel's own variables (guest RAM words at fixed offsets, so a save
// state carries them), guest memory helpers and the call frame every kernel
// function works on. Not for use outside the kernel.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_kernel.h"

// ---- layout (physical RAM offsets) -----------------------------------------------
enum : uint32_t {
  K_A0_DISPATCH = 0x0540u,
  K_B0_DISPATCH = 0x0560u,
  K_C0_DISPATCH = 0x0580u,
  K_RETURN_ANCHOR = 0x05A0u,
  K_A0_SLOTS = 0x1000u,
  K_B0_SLOTS = 0x1600u,
  K_C0_SLOTS = 0x1900u,
  K_IRQ_SLOTS = 0x1A00u,  // the kernel's own interrupt handlers (verifier entries)
  K_IRQ_SLOT_RCNT = K_IRQ_SLOTS,
  K_IRQ_SLOT_PAD = K_IRQ_SLOTS + 8,
  K_IRQ_SLOT_COUNT = 2,
  K_SCRATCH_SECTOR = 0x2000u,  // one 2048-byte sector for directory reads
  K_SCRATCH_CARD = 0x2800u,    // one 128-byte card sector
  K_HEAP_LO = 0x3000u,         // PCB, TCBs, EvCBs
  K_HEAP_HI = 0xF000u,
  K_EXC_STACK_TOP = 0xFFF0u,  // the exception handler's own stack, down to K_HEAP_HI
};

// Guest-visible kernel variables.
enum : uint32_t {
  GV_EXCB = 0x100u,  // exception chain table (unused by this kernel; 0)
  GV_PCB = 0x108u,
  GV_PCB_SIZE = 0x10Cu,
  GV_TCB = 0x110u,
  GV_TCB_SIZE = 0x114u,
  GV_EVCB = 0x120u,
  GV_EVCB_SIZE = 0x124u,
  GV_RAM_SIZE = 0x160u,  // SetMemSize: megabytes
};

// The kernel's private variables, at 0x800 (words unless noted).
enum : uint32_t {
  K_KV = 0x0800u,
  K_KV_HEAP_LO = K_KV + 0x00,
  K_KV_HEAP_HI = K_KV + 0x04,
  K_KV_RAND = K_KV + 0x08,
  K_KV_CUSTOM_EXIT = K_KV + 0x0C,  // HookEntryInt buffer, 0 = default exit
  K_KV_CHAINS = K_KV + 0x10,       // four interrupt chain heads, priority 0..3
  K_KV_RCNT_CLEAR = K_KV + 0x20,   // four flags: acknowledge root counter n (3: vblank)
  K_KV_PAD_BUF = K_KV + 0x30,      // two buffer addresses
  K_KV_PAD_LEN = K_KV + 0x38,      // two buffer lengths
  K_KV_PAD_ON = K_KV + 0x40,       // StartPAD
  K_KV_PAD_CLEAR = K_KV + 0x44,    // ChangeClearPad
  K_KV_CARD_ON = K_KV + 0x48,      // StartCard
  K_KV_CARD_NEW = K_KV + 0x4C,     // two flags: the next info call reports a new card
  K_KV_CD_READY = K_KV + 0x50,     // the drive was initialised
  K_KV_ERRNO = K_KV + 0x54,
  K_KV_FIND_PORT = K_KV + 0x58,    // firstfile/nextfile: 0 none, 1/2 card slot + 1, 3 the disc
  K_KV_FIND_NEXT = K_KV + 0x5C,    // next directory frame or record
  K_KV_FCB_LO = K_KV + 0x80,       // address of the file control blocks
  K_KV_IRQ_RCNT = K_KV + 0x100,    // the kernel's own chain entries: {next, func2, func1, 0}
  K_KV_IRQ_PAD = K_KV + 0x110,
  K_KV_FIND_PATTERN = K_KV + 0x120,  // 64 bytes: the name pattern searched for
  K_KV_FIND_DIR = K_KV + 0x160,      // 64 bytes: the disc folder searched
  K_KV_END = K_KV + 0x200,
};

enum : uint32_t {
  K_FCB_COUNT = 16,
  K_FCB_BYTES = 48,  // see psx_kernel_files.cpp
  K_EVCB_BYTES = 28,
  K_TCB_BYTES = 192,
  K_DIRENTRY_BYTES = 40,
};

// Registers by their MIPS names.
enum : int {
  R_V0 = 2, R_V1 = 3, R_A0 = 4, R_A1 = 5, R_A2 = 6, R_A3 = 7,
  R_T0 = 8, R_T1 = 9, R_T2 = 10,
  R_S0 = 16, R_GP = 28, R_SP = 29, R_FP = 30, R_RA = 31, R_K0 = 26,
};

// ---- guest memory ----------------------------------------------------------------
// The kernel reads and writes guest memory on its own account through the
// memory map (host accessors for stores, so a kernel write never counts as
// a guest store of the running program).
uint32_t kernel_rd32(uint32_t addr);
uint16_t kernel_rd16(uint32_t addr);
uint8_t kernel_rd8(uint32_t addr);
void kernel_wr32(uint32_t addr, uint32_t v);
void kernel_wr16(uint32_t addr, uint16_t v);
void kernel_wr8(uint32_t addr, uint8_t v);
// Copies between guest memory and host buffers (byte by byte through the map).
void kernel_copy_in(uint8_t* dst, uint32_t src, uint32_t n);
void kernel_copy_out(uint32_t dst, const uint8_t* src, uint32_t n);
// A zero-terminated guest string, cut at cap - 1 characters.
void kernel_guest_string(uint32_t addr, char* out, size_t cap);

// The kernel's own words (physical offsets into RAM, no side effects).
static inline uint32_t kernel_var(uint32_t off) {
  uint32_t v;
  std::memcpy(&v, memory_get_ram_ptr() + off, 4);
  return v;
}
static inline void kernel_var_set(uint32_t off, uint32_t v) {
  std::memcpy(memory_get_ram_ptr() + off, &v, 4);
  memory_note_ram_written(off, 4);
}

// ---- guest time --------------------------------------------------------------------
// Charges the cycles of kernel code that runs (scaled by the guest cycle scale).
void kernel_charge(uint32_t cycles);
// Advances guest time to the next device deadline: one step of a wait.
void kernel_idle_step();
// Waits, advancing guest time, until pred() holds or budget cycles passed;
// true when it held. While the waiting code may be interrupted (interrupts
// enabled, no handler running), each step is also an interrupt check at
// resume_pc (0: never).
bool kernel_wait_until(CPUState* cpu, bool (*pred)(void*), void* arg, uint64_t budget, uint32_t resume_pc);

// ---- calling guest code ---------------------------------------------------------------
// Calls fn(a0, a1) in guest code and returns its v0; ra and the argument
// registers of the kernel call in progress are kept.
uint32_t kernel_call_guest(CPUState* cpu, uint32_t fn, uint32_t a0, uint32_t a1);

// ---- the call frame ------------------------------------------------------------------------
// What a kernel function sees: the arguments (a0..a3 and the stack), where it
// returns (ra), and what it can set: the result and, for the few calls that do
// not return to their caller, the next guest PC.
struct KernelCall {
  CPUState* cpu;
  uint32_t table;  // 0xA0, 0xB0, 0xC0
  uint32_t fn;
  uint32_t next;   // where the guest continues (ra unless a call changes it)
  uint32_t again;  // the address that re-enters this call (its dispatcher)
  uint32_t arg(int i) const;  // argument i: a0..a3, then the caller's stack
  void ret(uint32_t v) const { cpu->gpr[R_V0] = v; }
};

// The function tables: true when the call was answered (v0 set). Unknown
// numbers are answered by the caller. Each table is split by subject:
// A0 = the C library (psx_kernel_libc.cpp), then CD and card calls; B0 =
// events, counters, threads and exits (psx_kernel.cpp), then files, pads,
// cards and the console (psx_kernel_files.cpp).
bool kernel_a0_call(KernelCall& c);
bool kernel_b0_call(KernelCall& c);
bool kernel_c0_call(KernelCall& c);
bool kernel_a0_cd_call(KernelCall& c);
bool kernel_a0_card_call(KernelCall& c);
bool kernel_b0_io_call(KernelCall& c);

// Pieces the tables share.
void kernel_tty_putchar(uint8_t ch);
uint32_t kernel_putchar(uint32_t ch);  // the character, as the call returns it
uint32_t kernel_puts(uint32_t s);      // the string and a line feed; the count written
// The five file calls, numbered from `first` in either table (open, lseek,
// read, write, close).
bool kernel_file_call(KernelCall& c, uint32_t first);
// The card events (SwCARD and HwCARD) with a result spec.
void kernel_card_event(CPUState* cpu, uint32_t spec);
enum : uint32_t { K_EV_IOE = 0x0004, K_EV_ERROR = 0x8000, K_EV_TIMEOUT = 0x0100, K_EV_NEW = 0x2000 };
void kernel_deliver_event(CPUState* cpu, uint32_t cls, uint32_t spec);
int32_t kernel_file_open(CPUState* cpu, uint32_t name, uint32_t mode);
int32_t kernel_file_read(CPUState* cpu, int32_t fd, uint32_t buf, uint32_t n);
int32_t kernel_file_write(CPUState* cpu, int32_t fd, uint32_t buf, uint32_t n);
int32_t kernel_file_lseek(CPUState* cpu, int32_t fd, int32_t off, uint32_t whence);
int32_t kernel_file_close(CPUState* cpu, int32_t fd);
uint32_t kernel_file_firstfile(CPUState* cpu, uint32_t pattern, uint32_t dirent);
uint32_t kernel_file_nextfile(CPUState* cpu, uint32_t dirent);
int32_t kernel_file_erase(CPUState* cpu, uint32_t name);
void kernel_files_reset();

// CD reads and lookups for calls the program makes: errors go to stderr,
// and the wait can be interrupted at resume (the call's re-entry address).
int kernel_cd_read_resumable(CPUState* cpu, uint32_t lba, uint32_t count, uint32_t dest, uint32_t resume);
int kernel_cd_find_resumable(CPUState* cpu, const char* path, uint32_t* lba, uint32_t* size, uint32_t resume);
// Entry `index` of a disc folder ("." and ".." left out): 1 with its name
// (version kept), first sector, size and whether it is a folder; 0 past the
// last entry or when the folder is not there; -1 read error.
int kernel_cd_dir_entry(CPUState* cpu, const char* folder, uint32_t index, char* name, size_t cap, uint32_t* lba,
                        uint32_t* size, int* is_dir);
// The kernel's interrupt chains (priority 0..3) of {next, handler, verifier} entries.
void kernel_chain_insert(uint32_t prio, uint32_t entry);
bool kernel_b0_sio_call(KernelCall& c);

// Serial port: pads at vblank and card sectors.
void kernel_pad_poll(CPUState* cpu);
int kernel_card_sector_read(CPUState* cpu, int port, uint32_t sector, uint8_t out[128]);
int kernel_card_sector_write(CPUState* cpu, int port, uint32_t sector, const uint8_t in[128]);
uint32_t kernel_card_info(CPUState* cpu, int port);  // B0/A0 card calls: the event spec delivered

extern PsxKernelStats g_kernel_stats;
