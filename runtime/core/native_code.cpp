// The machine's side of the native overlay code (see native_code.h): the
// "no native code" answers and the data the loader writes.
#include "runtime/core/native_code.h"

namespace {

// Keeps the table through which the machine calls native overlay code callable at all times. kNone
// holds the do-nothing answers, g_psx_native starts as a copy of it, and psx_native_code_set
// replaces the slots one by one, so a caller needs no null test before calling through the table.
// The entry bitmap and flags shared with the loader start at zero, which the fetch loops read as
// no native entry.
void no_note() {}
void no_write_check(uint32_t, uint32_t) {}
int no_dispatch(CPUState*, uint32_t) { return 0; }
int no_candidate(uint32_t) { return 0; }
uint32_t no_crc(uint32_t, uint32_t* flag) {
  if (flag) *flag = 0;
  return 0;
}
void no_snap(OverlayRegs*, const CPUState*) {}
void no_fp_log(uint32_t, const OverlayRegs*, const CPUState*, int) {}
int no_bail() { return 0; }
void no_escape(uint64_t) {}
void no_nesting(uint32_t, uint32_t) {}
const char* no_abi() { return "none"; }
KelvaneOverlayHostCallbacks* no_callbacks() { return nullptr; }
void no_capture(uint32_t, uint32_t) {}
void no_capture_bytes(uint32_t, uint32_t, const uint8_t*) {}

// The initialisers are positional and must follow the member order of PsxNativeCode. Several slots
// share a signature (no_note fills four of them), so a swap among those would still compile.
constexpr PsxNativeCode kNone = {no_note,      no_write_check, no_note,      no_note,      no_dispatch,
                                 no_dispatch,  no_candidate,   no_crc,       no_snap,      no_fp_log,
                                 no_bail,      no_escape,      no_note,      no_nesting,   no_abi,
                                 no_callbacks, no_bail,        no_capture,   no_capture_bytes};

template <typename F>
void take(F& slot, F from, F none) {
  slot = from ? from : none;
}

}  // namespace

PsxNativeCode g_psx_native = kNone;

// Indexed by physical address: pc 0x80010008 gives phys 0x10008, so word 0x200, bit 2.
uint32_t g_overlay_exact_entry_bitmap[PSX_NATIVE_ENTRY_WORDS];
void (*g_overlay_flush_pending_cycles)() = nullptr;
int g_call_unit_depth = 0;
int g_psx_native_fp_log = 0;
int g_psx_native_in_shadow = 0;

// A null entry falls back to kNone and not to what the slot held before, so a second, sparser
// table drops the entries of the first. A new member of PsxNativeCode needs its own take line
// here.
void psx_native_code_set(const PsxNativeCode* ops) {
  PsxNativeCode& t = g_psx_native;
  if (!ops) {
    t = kNone;
    return;
  }
  take(t.note_code_write, ops->note_code_write, kNone.note_code_write);
  take(t.active_write_check, ops->active_write_check, kNone.active_write_check);
  take(t.resync_after_restore, ops->resync_after_restore, kNone.resync_after_restore);
  take(t.rewatch_after_reset, ops->rewatch_after_reset, kNone.rewatch_after_reset);
  take(t.dispatch, ops->dispatch, kNone.dispatch);
  take(t.call_native, ops->call_native, kNone.call_native);
  take(t.is_candidate, ops->is_candidate, kNone.is_candidate);
  take(t.resident_crc_at, ops->resident_crc_at, kNone.resident_crc_at);
  take(t.regs_snap, ops->regs_snap, kNone.regs_snap);
  take(t.fp_log, ops->fp_log, kNone.fp_log);
  take(t.thread_switch_bail, ops->thread_switch_bail, kNone.thread_switch_bail);
  take(t.escape_fixup, ops->escape_fixup, kNone.escape_fixup);
  take(t.scheduler_escape_fixup, ops->scheduler_escape_fixup, kNone.scheduler_escape_fixup);
  take(t.set_native_nesting, ops->set_native_nesting, kNone.set_native_nesting);
  take(t.arch_abi, ops->arch_abi, kNone.arch_abi);
  take(t.callbacks, ops->callbacks, kNone.callbacks);
  take(t.toolchain_available, ops->toolchain_available, kNone.toolchain_available);
  take(t.capture_before_dma, ops->capture_before_dma, kNone.capture_before_dma);
  take(t.capture_on_dma, ops->capture_on_dma, kNone.capture_on_dma);
}
