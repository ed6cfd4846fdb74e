// STAND-INS. What the traps and the BIOS shortcuts call in modules that are
// being written elsewhere: the BIOS backend registry and its forwarders, the
// scheduler's crash note, guest-address checks and kernel variables,
// exception delivery's leave-the-handler jump, and the execution phase. Each
// is defined weak in traps_standins.cpp; the owner's definition replaces it
// at link time. When an owner lands, include its header instead of the
// matching declarations below and delete the stand-in.
#pragma once
#include <cstdint>

struct CPUState;

// ---- BIOS backend registry ----------------------------------------------------
struct PsxBiosKernelBody;
struct PsxBiosPatchRange;

struct PsxBiosImage {
  uint32_t kbless_ram_lo;
  uint32_t kbless_ram_hi;
  uint32_t kbless_rom_off;
  uint32_t shell_entry_phys;   // where the BIOS enters its shell; 0 none
  uint32_t deliver_event_ret;  // where an event callback returns into the BIOS; 0 none
  uint32_t size;
  uint32_t crc32;
  uint32_t image_wordsum;
  const char* sha256;
  const char* image_id;
  int bundled;
};

struct PsxBiosBackend {
  const PsxBiosImage* image;
  int (*dispatch)(CPUState* cpu, uint32_t pc);
  int (*dispatch_call)(CPUState* cpu, uint32_t pc, uint32_t return_pc);
  const PsxBiosKernelBody* kernel_bodies;
  uint32_t kernel_body_count;
  const PsxBiosPatchRange* kernel_patch_ranges;
  uint32_t kernel_patch_range_count;
};

// The active backend's image record (a copy; all zero before activation).
extern PsxBiosImage psx_bios_image;
extern PsxBiosBackend* psx_bios_active;
// Makes b active, copies its image record and switches the shortcuts off.
int psx_bios_activate(PsxBiosBackend* b);
int psx_dispatch(CPUState* cpu, uint32_t pc);
int psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t return_pc);

// ---- scheduler ------------------------------------------------------------------
// The crash note of fatal guest faults: the message and a newline replace
// "psx_crash.txt" in the working folder, then psx_fatal_halt.
[[noreturn]] void psx_crash_note(const char* message);
// Neither 0 nor the exception sentinel.
int psx_is_dispatchable(uint32_t pc);

// ---- exception delivery -----------------------------------------------------------
// Leaves the innermost guest exception handler at once.
[[noreturn]] void psx_exception_longjmp();

// ---- interpreter ---------------------------------------------------------------------
// Execution phase: 0 translated code, 1 interpreter, 2 native overlay code,
// 3 a nested call, 4 GPU command processing.
extern int g_exec_phase;
