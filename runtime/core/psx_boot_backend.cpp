// The built-in boot backend: the BIOS backend this build carries in place
// of a translated BIOS. Its dispatch table is the built-in kernel's
// (psx_kernel.h): the exception handler and the A0/B0/C0 calls as host
// functions, which are its kernel bodies. The kernel image sits in the BIOS
// ROM at PSX_KERNEL_ROM_OFFSET and is copied to the kernel window at boot,
// so blessing compares the window against it. DeliverEvent handlers return
// to the kernel's return anchor; there is no shell to skip. The identity
// fields are zero: no real ROM is described.
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_kernel.h"

static const PsxBiosDispatchTable s_boot_table = {psx_kernel_tables.entries, PSX_KERNEL_ENTRY_COUNT, 0, 0, 0};

static int boot_dispatch(CPUState* cpu, uint32_t pc) { return psx_dispatch_loop(&s_boot_table, cpu, pc, 0); }

static int boot_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t return_pc) {
  return psx_dispatch_loop(&s_boot_table, cpu, pc, return_pc);
}

const PsxBiosImage psx_builtin_boot_image = {
    /*kbless_ram_lo*/ PSX_KERNEL_WINDOW_LO,
    /*kbless_ram_hi*/ PSX_KERNEL_WINDOW_HI,
    /*kbless_rom_off*/ PSX_KERNEL_ROM_OFFSET,
    /*shell_entry_phys*/ 0,
    /*deliver_event_ret*/ PSX_KERNEL_EVENT_RETURN,
    /*size*/ 0x80000,
    /*crc32*/ 0,
    /*image_wordsum*/ 0,
    /*sha256*/ "",
    /*image_id*/ "builtin-boot",
    /*bundled*/ 1,
};

const PsxBiosBackend psx_builtin_boot_backend = {
    &psx_builtin_boot_image, boot_dispatch, boot_dispatch_call, psx_kernel_tables.bodies, PSX_KERNEL_ENTRY_COUNT,
    nullptr,                 0,
};

const PsxBiosBackend* const psx_bios_builtin_registry[] = {&psx_builtin_boot_backend};
const uint32_t psx_bios_builtin_registry_count = sizeof psx_bios_builtin_registry / sizeof psx_bios_builtin_registry[0];
