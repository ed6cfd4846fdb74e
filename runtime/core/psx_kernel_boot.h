// The built-in kernel's disc boot (psx_kernel_boot.cpp) and the SYSTEM.CNF
// reader it uses. The boot needs a disc in the CD-ROM controller and the
// built-in boot backend active; it leaves the machine at the program's
// entry with the kernel installed and interrupts masked. Main thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/ps1_exe_parser.h"
#include "runtime/core/psx_kernel.h"

struct CPUState;

// What SYSTEM.CNF says: the file inside the disc that BOOT names, in the
// form the file system looks up ("DEMO.EXE;1", "SLUS/MAIN.EXE;1"), and the
// kernel's table sizes and stack (TCB, EVENT, STACK; hexadecimal; absent
// lines keep the console's defaults 4, 0x10 and 0x801FFF00).
struct PsxSystemCnf {
  std::string boot;
  PsxKernelConfig kernel;
};
// false with the reason in why for a text without a usable BOOT line or
// with a value that is not hexadecimal.
bool psx_system_cnf_parse(const std::string& cnf, PsxSystemCnf* out, std::string* why);
std::string psx_system_cnf_boot_path(const std::string& cnf, std::string* why);

// What the boot loaded.
struct PsxBootResult {
  std::string boot_path;           // the EXE's path on the disc
  Kelvane::PS1ExeHeader header{};  // its header as read
  uint32_t entry = 0;              // first instruction
  uint32_t load_lo = 0, load_hi = 0;  // the loaded payload, physical [lo, hi)
  uint32_t stack = 0;
};

// Boots the disc as the console does. 0, or -1 with the real cause in err
// (which sector could not be read, a truncated image, an EXE larger than
// RAM, a disc that is not bootable).
int psx_kernel_boot_disc(CPUState* cpu, PsxBootResult* out, char* err, size_t err_len);
