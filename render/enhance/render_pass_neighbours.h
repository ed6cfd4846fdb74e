// What render transactions read, save and put back in other subsystems:
// the guest core's counters and nesting levels, the devices' snapshots, the
// GPU and GTE checkpoints, the mod runtime's hook context, netplay, rewind
// and the host's fast forward. Each lives with its owner; the program links
// them all.
#pragma once
#include <cstddef>
#include <cstdint>

#include "diag/diag_marks.h"

struct CPUState;
struct PsxMemRegs;

// Guest core.
extern PsxMemRegs* const g_psx_irq_regs;
uint32_t interrupts_get_cycles_since_vblank();
void interrupts_set_cycles_since_vblank(uint32_t cycles);
void psx_irq_refresh_cause_ip2();
int psx_get_in_exception();
int psx_snapshot_host_call_depth();
void psx_snapshot_host_call_restore(int depth);
extern uint64_t g_mmio_access_count;
extern int g_psx_dispatch_depth, g_psx_call_bail;
extern int g_call_unit_depth;
extern int g_dma_exec_depth;
extern uint32_t g_dma_initiator_pc, g_dma_cur_ch, g_dma_cur_madr, g_dma_cur_bcr;
extern int g_host_store_depth;
extern int g_dirty_interp_active, g_exec_phase, g_precise_mode;
extern uint32_t g_dirty_safe_resume_pc;
void dirty_ram_span_get(uint32_t* lo, uint32_t* hi);
void dirty_ram_span_set(uint32_t lo, uint32_t hi);
extern int g_ls_mode, g_ls_replay_active;
extern void (*g_overlay_flush_pending_cycles)();
void overlay_loader_native_nesting(uint32_t* depth, uint32_t* pc);
void overlay_loader_set_native_nesting(uint32_t depth, uint32_t pc);

// Devices.
void timers_get_snapshot(uint16_t count[3], uint32_t mode[3], uint16_t target[3], uint32_t toggle[3],
                         uint32_t frac[3]);
void timers_set_snapshot(const uint16_t count[3], const uint32_t mode[3], const uint16_t target[3],
                         const uint32_t toggle[3], const uint32_t frac[3]);
uint32_t dma_snapshot_bytes();
uint32_t dma_snapshot_write(uint8_t* buffer);
int dma_snapshot_read(const uint8_t* buffer, size_t size);
bool dma_gpu_linked_list_active();
uint32_t spu_snapshot_bytes();
uint32_t spu_snapshot_write(uint8_t* buffer);
uint32_t cdrom_snapshot_bytes();
void cdrom_snapshot_write(uint8_t* dst);
size_t sio_snapshot_bytes();
void sio_snapshot_write(uint8_t* buffer);
uint32_t mdec_snapshot_bytes();
uint32_t mdec_snapshot_write(uint8_t* dst);

// GPU and GTE.
int gpu_pass_checkpoint_save();
// The GPU's projective scope around a stereo eye (0: it could not open).
int gpu_render_projective_begin();
void gpu_render_projective_end();
void gpu_pass_checkpoint_restore();
uint64_t gpu_pass_state_hash();
struct GpuReplay;
struct GpuReplaySource;
int gpu_replay_execute(GpuReplay* replay, const GpuReplaySource* source);
int gpu_replay_last_error();
void gpu_ws_set_local_view_scope(int on);
void gte_precision_checkpoint_begin();
unsigned gte_precision_checkpoint_rollback();
void gte_render_pose_set(const void* pose);
void gte_render_pose_get(void* out);

// Mod runtime: the plugin hook context (entry count, owner, completion).
struct ModFunctionEntryContext {
  uint8_t bytes[32];
};
void mod_runtime_function_entry_context_save(ModFunctionEntryContext* ctx);
void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* ctx);
extern "C" int psx_mod_option_value(const char* package, const char* feature, const char* option, char* out,
                                    uint32_t size);

// Netplay, self-check, rewind, fast forward.
int psx_netplay_active();
int psx_netplay_is_resimulating();
int psx_selfcheck_resim_active();
// Weak: a link without the netplay bridge (the game plugins' tests and
// tools) has no local view to clear.
__attribute__((weak)) void psx_netplay_local_view_clear();
int psx_rewind_is_open();
// Fast-forward presentation is on (the host's presentation flag).
extern int s_presentation_fast_forward;

// The frame pacer's accumulated wait.
uint64_t psx_frame_pacer_wait_ticks();
