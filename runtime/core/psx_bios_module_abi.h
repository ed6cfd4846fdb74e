/* The binary interface between the runtime and a BIOS module: a shared
 * library built apart from the program (by the BIOS-module builder, with a C
 * compiler on the player's machine) that cannot link against the runtime.
 * Everything it may use of the runtime reaches it through the two tables
 * given to its psx_bios_module_init (the first is the host callback table
 * native overlay modules get, overlay_host_abi.h); everything the runtime
 * uses of it is the four exports below. Plain C, so that both sides compile it; the
 * runtime checks the layouts against its own types.
 *
 * A change to any layout here is a new BIOS-module ABI tag. */
#ifndef KELVANE_PSX_BIOS_MODULE_ABI_H
#define KELVANE_PSX_BIOS_MODULE_ABI_H

#include <stdint.h>

#include "overlay_host_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_BIOS_MODULE_ABI_TAG 0x00020002u
#define PSX_BIOS_MODULE_CODEGEN_HASH 0x01C54024u
#define PSX_BIOS_MODULE_HOST_TABLE_BYTES 192u

/* What a BIOS module's dispatcher needs of the runtime, in a fixed order. */
typedef struct PsxBiosModuleHostTable {
  uint32_t size;      /* PSX_BIOS_MODULE_HOST_TABLE_BYTES */
  uint32_t reserved;  /* 0 */
  void (*arith_overflow)(CPUState* cpu);
  void (*brk)(CPUState* cpu, uint32_t code, uint32_t pc);
  void (*unaligned_access)(CPUState* cpu, uint32_t address, uint32_t pc);
  void (*rfe_escape_check)(CPUState* cpu);
  int (*dirty_ram_dispatch)(CPUState* cpu, uint32_t pc, uint32_t return_address);
  int (*dirty_ram_is_dirty)(uint32_t addr);
  int (*dirty_ram_text_native_ok)(uint32_t phys);
  int (*kernel_bless_dispatchable)(uint32_t phys);
  int (*game_address_in_text)(uint32_t pc);
  int (*fntrace_is_game_started)(void);
  void (*fntrace_record)(CPUState* cpu, uint32_t pc);
  void (*debug_server_trace_dispatch)(uint32_t pc);
  void (*debug_server_log_probe)(void);
  void (*segment_miss_record_kind)(uint32_t pc, uint32_t key, uint32_t ra, uint32_t sp, uint32_t frame, int kind);
  int (**bios_hle_hook)(CPUState* cpu, uint32_t phys);
  int* dispatch_depth;
  uint64_t* dispatch_static_hits;
  uint32_t* debug_current_func_addr;
  uint64_t* bail_flattened;
  uint32_t* ram_mask;
  uint64_t* frame_count;
  int* mod_guest_functions;
  int (*mod_dispatch_guest_function)(CPUState* cpu, uint32_t pc);
} PsxBiosModuleHostTable;

/* The module's image record and backend, laid out as the runtime's
 * PsxBiosImage and PsxBiosBackend. */
typedef struct PsxModuleBiosImage {
  uint32_t kbless_ram_lo, kbless_ram_hi, kbless_rom_off, shell_entry_phys, deliver_event_ret;
  uint32_t size, crc32, image_wordsum;
  const char* sha256;
  const char* image_id;
  int bundled;
} PsxModuleBiosImage;

typedef struct PsxModuleBiosBackend {
  const PsxModuleBiosImage* image;
  int (*dispatch)(CPUState* cpu, uint32_t pc);
  int (*dispatch_call)(CPUState* cpu, uint32_t pc, uint32_t return_pc);
  const void* kernel_bodies;
  uint32_t kernel_body_count;
  const void* kernel_patch_ranges;
  uint32_t kernel_patch_range_count;
} PsxModuleBiosBackend;

/* The exports, by these names. */
typedef uint32_t (*PsxBiosModuleAbiFn)(void);
typedef uint32_t (*PsxBiosModuleCodegenHashFn)(void);
typedef int (*PsxBiosModuleInitFn)(const KelvaneOverlayHostCallbacks* callbacks, const PsxBiosModuleHostTable* host);
typedef const PsxModuleBiosBackend* (*PsxBiosModuleBackendFn)(void);

#ifdef __cplusplus
}
#endif

#endif
