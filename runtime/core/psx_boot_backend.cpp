// The built-in boot backend: the BIOS backend this build carries in place
// of a translated BIOS. Its dispatch table is empty, so every address goes
// to the game tables or the dirty-RAM path; it has no kernel window, no
// kernel bodies, no patch ranges and neither shortcut anchor, so the kernel
// blessing and the high-level shortcuts stay off on it. Its image record
// describes no real ROM: the identity fields are zero.
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_dispatch.h"

static const PsxBiosDispatchTable s_boot_table = {nullptr, 0, 0, 0, 0};

static int boot_dispatch(CPUState* cpu, uint32_t pc) { return psx_dispatch_loop(&s_boot_table, cpu, pc, 0); }

static int boot_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t return_pc) {
  return psx_dispatch_loop(&s_boot_table, cpu, pc, return_pc);
}

const PsxBiosImage psx_builtin_boot_image = {
    /*kbless_ram_lo*/ 0,
    /*kbless_ram_hi*/ 0,
    /*kbless_rom_off*/ 0,
    /*shell_entry_phys*/ 0,
    /*deliver_event_ret*/ 0,
    /*size*/ 0x80000,
    /*crc32*/ 0,
    /*image_wordsum*/ 0,
    /*sha256*/ "",
    /*image_id*/ "builtin-boot",
    /*bundled*/ 1,
};

const PsxBiosBackend psx_builtin_boot_backend = {
    &psx_builtin_boot_image, boot_dispatch, boot_dispatch_call, nullptr, 0, nullptr, 0,
};

const PsxBiosBackend* const psx_bios_builtin_registry[] = {&psx_builtin_boot_backend};
const uint32_t psx_bios_builtin_registry_count = sizeof psx_bios_builtin_registry / sizeof psx_bios_builtin_registry[0];
