// The boot stage of start-up (steps 8 to 12 of a run, after the devices and
// before the scheduler): the built-in kernel boots the disc mounted in the
// CD-ROM controller as a console BIOS would (SYSTEM.CNF and the PS-X EXE
// read through the controller on guest time, see psx_kernel_boot.h), then
// the game's entry and image bounds are configured from the loaded EXE, the
// game unit's translated code is attached when it matches the loaded
// program (host_translated.h) and the BIOS shortcuts are prepared. Later stages (configuration, save
// states, netplay) hook in between host_boot_disc and the scheduler.
// Errors name the disc and the real cause. Main thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/core/psx_kernel_boot.h"

struct CPUState;
namespace KelvaneV4 {
struct GameConfig;
struct RuntimeConfig;
}

struct HostBoot {
  PsxBootResult loaded;    // what the kernel loaded
  uint32_t game_entry = 0;  // the game-started marker's entry (game.toml's entry_pc, else the EXE's)
};

// Boots the disc in the drive into cpu; 0, or -1 with the reason in err.
// game and runtime may be null (defaults).
int host_boot_disc(CPUState* cpu, const KelvaneV4::GameConfig* game, const KelvaneV4::RuntimeConfig* runtime,
                   HostBoot* out, char* err, size_t err_len);

// Boots a PS-X EXE the host loads itself (--exe with --bios): the program
// into RAM, then the active BIOS from its reset vector, which finds the
// program through the hand-over record at RAM 0x100 ("KEXE", entry, gp,
// stack or 0) after its own start-up; on the built-in kernel (no BIOS module
// was had) the kernel is installed and the program entered as a disc's boot
// leaves it. 0, or -1 with the reason in err.
int host_boot_exe(CPUState* cpu, const std::string& exe, const KelvaneV4::RuntimeConfig* runtime, HostBoot* out,
                  char* err, size_t err_len);

// The game entry for the game-started marker and the bounds of the loaded
// image for the interpreter (g_text_image_lo, g_overlay_region_floor): set
// from the EXE at every boot, a configured entry_pc or overlay floor
// taking precedence.
void host_boot_configure_game(const PsxBootResult& loaded, const KelvaneV4::GameConfig* game,
                              const KelvaneV4::RuntimeConfig* runtime, HostBoot* out);
