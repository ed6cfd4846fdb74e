// The built-in boot: what the console's BIOS does between power-on and the
// first instruction of a disc's program, for a build that carries no BIOS
// image. It reads SYSTEM.CNF from the disc's ISO9660 file system, loads the
// PS-X EXE its BOOT line names into guest RAM, and leaves the machine in the
// state a booted program relies on (kernel area cleared, interrupts masked
// and acknowledged, coprocessors usable, stack and gp from the header or
// SYSTEM.CNF). Errors name the disc and the problem. Main thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct CPUState;
namespace PS1 {
class ISOReader;
}

// The file path inside the disc that a SYSTEM.CNF's BOOT line names, in the
// form the ISO9660 reader looks up ("DEMO.EXE;1", "SLUS/MAIN.EXE;1"); empty
// with a reason in why when the text has no usable BOOT line.
std::string host_system_cnf_boot_path(const std::string& cnf, std::string* why);
// The STACK value of a SYSTEM.CNF, 0 when absent or not hexadecimal.
uint32_t host_system_cnf_stack(const std::string& cnf);

// Boots the open disc into cpu. 0 on success; -1 with the reason in err.
int host_boot_disc(CPUState* cpu, PS1::ISOReader& disc, char* err, size_t err_len);
