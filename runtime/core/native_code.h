// What the machine asks of the native overlay code (codegen/, a layer above):
// the machine owns this table, the flags and the data both sides share; the
// host fills the table once at start-up (overlay_loader_wire). Until then
// every entry answers "no native code here", so a machine without the
// loader (a core test, a tool) runs everything through the interpreter.
//
// The fetch loops read only data from here (the entry bitmap, the flags):
// a PC without a native entry costs a load and a test, never a call.
#pragma once

#include <cstdint>

struct CPUState;
struct KelvaneOverlayHostCallbacks;

enum : uint32_t {
  PSX_NATIVE_WINDOW = 0x800000u,  // the first 8 MiB of physical space
  PSX_NATIVE_ENTRY_WORDS = PSX_NATIVE_WINDOW / 4 / 32,
};

// r0-r31, HI, LO, as the fingerprint log keeps them.
struct OverlayRegs {
  uint32_t r[34];
};

struct PsxNativeCode {
  // A watched code page was written (the loader drops what it validated).
  void (*note_code_write)();
  // A store of width bytes at off hit a page a running native call covers.
  void (*active_write_check)(uint32_t off, uint32_t width);
  // RAM came back from a state: validation generations move on.
  void (*resync_after_restore)();
  // The watch bitmap was cleared: watch every candidate's ranges again.
  void (*rewatch_after_reset)();
  // Runs a native function for pc instead of the interpreter: 1 when it ran.
  int (*dispatch)(CPUState* cpu, uint32_t pc);
  // The fetch loop met an exact entry bit at pc: 1 when a native call ran.
  int (*call_native)(CPUState* cpu, uint32_t pc);
  int (*is_candidate)(uint32_t phys);
  // The CRC of the resident native code last checked (flag: it was resident).
  uint32_t (*resident_crc_at)(uint32_t phys, uint32_t* flag);
  void (*regs_snap)(OverlayRegs* dst, const CPUState* src);
  void (*fp_log)(uint32_t pc, const OverlayRegs* before, const CPUState* after, int native);
  // A guest thread switch inside a shadow comparison: 1 when the run bails.
  int (*thread_switch_bail)();
  // A longjmp escaped native code (epoch: the exception's setjmp epoch).
  void (*escape_fixup)(uint64_t epoch);
  void (*scheduler_escape_fixup)();
  void (*set_native_nesting)(uint32_t depth, uint32_t pc);
  // What BIOS modules are built for and handed at their init.
  const char* (*arch_abi)();
  KelvaneOverlayHostCallbacks* (*callbacks)();
  int (*toolchain_available)();
  // DMA into RAM: before it lands (code about to be overwritten) and after.
  void (*capture_before_dma)(uint32_t addr, uint32_t len);
  void (*capture_on_dma)(uint32_t addr, uint32_t len, const uint8_t* bytes);
};

extern PsxNativeCode g_psx_native;

// Puts *ops in place; null entries keep the "no native code" answer.
void psx_native_code_set(const PsxNativeCode* ops);

// Exact native entries: one bit per word of the first 8 MiB, written by the
// loader as it registers candidates and promised module functions.
extern uint32_t g_overlay_exact_entry_bitmap[PSX_NATIVE_ENTRY_WORDS];
static inline int overlay_entry_bit(uint32_t pc) {
  const uint32_t phys = pc & 0x1FFFFFFFu;
  if (phys >= PSX_NATIVE_WINDOW || (phys & 3u)) return 0;
  return (g_overlay_exact_entry_bitmap[phys >> 7] >> ((phys >> 2) & 31u)) & 1u;
}

extern void (*g_overlay_flush_pending_cycles)();  // the running module's cycle flush, or null
extern int g_call_unit_depth;                     // native calls made from the interpreter's fetch loop
extern int g_psx_native_fp_log;                   // the fingerprint log is on (the loader sets it)
extern int g_psx_native_in_shadow;                // a shadow comparison of native code runs
