// BIOS backends: the registry of known BIOS translations (at most 8), the
// active one, and the two forwarders through which the rest of the runtime
// runs BIOS code. A backend is an immutable descriptor owned by whoever
// defines it (program data or a loaded module that stays loaded); the
// registry only points at descriptors and never removes one.
//
// The active backend's image record is copied into psx_bios_image, so later
// edits to a descriptor do not change what the running machine believes.
// Registration and activation happen before the guest runs; while it runs the
// main thread only reads. Nothing here locks.
#pragma once
#include <cstdint>

struct CPUState;

struct PsxKernelBody {
  uint32_t entry;    // physical address of a kernel function entry
  uint32_t body_lo;  // half-open body range containing the entry
  uint32_t body_hi;
};

struct PsxKernelPatchRange {
  uint32_t lo, hi;  // half-open, physical, sorted, disjoint
};

struct PsxBiosImage {
  uint32_t kbless_ram_lo;      // kernel window in RAM, physical, [lo, hi)
  uint32_t kbless_ram_hi;
  uint32_t kbless_rom_off;     // ROM offset of the bytes copied to kbless_ram_lo
  uint32_t shell_entry_phys;   // 0: no shell entry anchor
  uint32_t deliver_event_ret;  // 0: no event-delivery return anchor
  uint32_t size;               // image bytes (0x80000)
  uint32_t crc32;
  uint32_t image_wordsum;      // wrapping sum of the little-endian words
  const char* sha256;          // 64 lower-case hex digits
  const char* image_id;        // short name; psx_bios_find matches it exactly
  int bundled;                 // compiled into the program (1) or loaded (0)
};

struct PsxBiosBackend {
  const PsxBiosImage* image;  // a descriptor without one is refused everywhere
  int (*dispatch)(CPUState* cpu, uint32_t pc);
  int (*dispatch_call)(CPUState* cpu, uint32_t pc, uint32_t return_pc);
  const PsxKernelBody* kernel_bodies;
  uint32_t kernel_body_count;
  const PsxKernelPatchRange* kernel_patch_ranges;
  uint32_t kernel_patch_range_count;
};

enum : uint32_t { PSX_BIOS_REGISTRY_MAX = 8 };

// Backends compiled into the program, in preference order.
extern const PsxBiosBackend* const psx_bios_builtin_registry[];
extern const uint32_t psx_bios_builtin_registry_count;

extern const PsxBiosBackend* psx_bios_registry[PSX_BIOS_REGISTRY_MAX];
extern uint32_t psx_bios_registry_count;

extern const PsxBiosBackend* psx_bios_active;
extern PsxBiosImage psx_bios_image;  // all zero before any activation
extern const PsxKernelBody* psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;
extern const PsxKernelPatchRange* psx_bios_kernel_patch_ranges;
extern uint32_t psx_bios_kernel_patch_range_count;

// 1 when the backend is (now or already) registered, 0 when refused (null,
// no image record, registry full).
int psx_bios_register(const PsxBiosBackend* backend);
uint32_t psx_bios_registry_seeded_count();
void psx_bios_registry_ctor();
const PsxBiosBackend* psx_bios_find(const char* image_id);
const PsxBiosBackend* psx_bios_bundled();
int psx_bios_has_selectable();
// The registered backend whose image has the size and CRC-32 of the file at
// `path` (read whole, at most 4 MiB), or null when the file cannot be read,
// is empty or matches none. The file's CRC and size go to the out values
// when given (0 when it could not be read).
const PsxBiosBackend* bios_backend_for_file(const char* path, uint32_t* crc_out = nullptr,
                                            uint32_t* size_out = nullptr);
// Makes a backend active (it need not be registered) and switches the BIOS
// shortcuts off until the host configures them again. 0 for null or a
// descriptor without an image record; the previous backend then stays.
int psx_bios_activate(const PsxBiosBackend* backend);

// The only way to run BIOS code: the active backend's entries. 0 without
// effect when none is active or the entry is null.
int psx_dispatch(CPUState* cpu, uint32_t pc);
int psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t return_pc);

// CRC-32 of the active image record (0 when none is active).
uint32_t psx_bios_image_crc32();

// The built-in boot backend: no translated BIOS code (an empty dispatch
// table), no kernel window, no shortcut anchors. Guest programs of ours run
// on it without any BIOS image.
extern const PsxBiosImage psx_builtin_boot_image;
extern const PsxBiosBackend psx_builtin_boot_backend;

// An interpreter-control interface kept for tools; nothing in this build uses
// it, and every operation answers "nothing there".
void interp_init();
void interp_break_clear_all();
void interp_trace_enable(int on);
int interp_step(CPUState* cpu);
int interp_run(CPUState* cpu, uint32_t max_steps);
int interp_hit_breakpoint();
int interp_break_add(uint32_t pc);
int interp_break_remove(uint32_t pc);
int interp_trace_count();
const uint32_t* interp_trace_get();
