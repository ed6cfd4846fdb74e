// What the dispatch loop, the scheduler and cycle accounting call in modules
// that land separately: interrupt checks and exception delivery, the
// dirty-RAM interpreter and its text checks, kernel blessing, traps, BIOS
// threads and shortcuts, mods, the overlay loader, netplay, save states, the
// guest cycle scale and idle skip, and the devices that guest time drives.
// Those not built yet (mods, the overlay loader, netplay, save states) have
// a weak stand-in in this folder (*_standin.cpp) that gives the neutral
// answer; the owner's strong definition replaces it at link time.
#pragma once
#include <cstdint>

struct CPUState;

// ---- interrupt checks and exception delivery ---------------------------------
void psx_check_interrupts(CPUState* cpu);
int psx_check_interrupts_quiet(CPUState* cpu);
void psx_check_interrupts_at(CPUState* cpu, uint32_t pc);
void psx_check_interrupts_dispatch_entry(CPUState* cpu, uint32_t pc);
void psx_rfe_escape_check(CPUState* cpu);
void psx_irq_arm_compiled_resume_pc(uint32_t pc);
void psx_snapshot_host_call_reset();

// ---- dirty-RAM interpreter, text image, kernel blessing -----------------------
// Runs guest code the loop could not run as translated code: 0 refused
// (nothing ran), 1 handled with cpu->pc where execution continues.
int dirty_ram_dispatch(CPUState* cpu, uint32_t pc, uint32_t return_pc);
int dirty_ram_text_native_ok(uint32_t phys);
int dirty_ram_is_dirty(uint32_t addr);
int dirty_ram_text_native_ok_ranges(const uint32_t* ranges, unsigned count);
int dirty_ram_text_native_ok_ranges_from(const uint32_t* ranges, unsigned count, uint32_t pc);
int psx_kernel_bless_dispatchable(uint32_t phys);
void dirty_ram_irq_ambient_resync_after_restore();

// ---- traps --------------------------------------------------------------------
void psx_unknown_dispatch(CPUState* cpu, uint32_t target, uint32_t canonical);

// ---- BIOS threads and shortcuts ----------------------------------------------
uint32_t psx_restore_context_from_tcb(CPUState* cpu, uint32_t tcb);
void psx_bios_hle_configure(int call_hle, int boot_skip);
int psx_vsync_query_hle_try(CPUState* cpu, uint32_t pc);

// ---- mods and the overlay loader -------------------------------------------------
// The mod runtime's hook points, called only while their published counts
// (psx_dispatch.h) are non-zero.
int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t pc);
int psx_mod_function_entry(CPUState* cpu, uint32_t pc);
void psx_mod_instruction(CPUState* cpu, uint32_t pc, uint32_t word);
uint32_t psx_mod_memory_address(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address);
// Whether a hook row sits at pc: the block engine leaves such instructions,
// and chained calls into hooked entries, to the executor and dispatcher.
int psx_mod_instruction_hooked(uint32_t pc);
int psx_mod_function_entry_hooked(uint32_t pc);
struct ModFunctionEntryContext {
  uint8_t bytes[32];
};
void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* ctx);
void overlay_loader_shadow_scheduler_escape_fixup();
extern int g_call_unit_depth;

// ---- netplay ---------------------------------------------------------------------------------
int psx_netplay_active();
void psx_netplay_pump();
int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* pc_out);

// ---- guest cycle scale and idle skip ---------------------------------------------
// The two gate states of the cycle scale, saved across freezes; restoring
// them re-derives the live scale.
void psx_gcs_gate_states_get(int* open, int* ram_open);
void psx_gcs_gate_states_restore(int open, int ram_open);
void psx_idle_skip_reset_after_restore(uint64_t cycle);

// ---- devices that guest time drives (cycles until the next event; 0xFFFFFFFF
// when none; mask limits interrupts to the enabled lines). Cycle accounting
// reaches them through PsxDeviceClock (psx_cycles.h). ------------------------------
uint32_t interrupts_cycles_to_vblank();
uint32_t timers_cycles_to_irq(uint32_t mask);
uint32_t cdrom_cycles_to_irq(uint32_t mask);
int cdrom_load_in_progress();  // a game-issued read is under way
uint32_t dma_cycles_to_internal_event();
uint32_t dma_cycles_to_deliverable_irq(uint32_t mask);
uint32_t sio_cycles_to_irq(uint32_t mask);
uint32_t psx_spu_sample_event_cycles_to_next();
void sio_advance(uint32_t n);
void cdrom_advance(uint32_t n);
void dma_advance(uint32_t n);
void timers_advance(uint32_t n);
void interrupts_advance_cycles(uint32_t n);
void psx_spu_sample_event_service();
void interrupts_service_scheduled_events();
