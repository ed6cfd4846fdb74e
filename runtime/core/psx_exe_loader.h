// Loading a PS-X EXE straight into guest RAM, in place of a BIOS boot: the
// payload is copied to its load address, the BSS zeroed, pc, gp and the
// stack set from the header, and the payload marked as run-time code so the
// interpreter accepts it. Used by the built-in boot backend, tests and the
// demo. Errors name the file (or "program") and the problem.
#pragma once
#include <cstddef>
#include <cstdint>

#include "config/ps1_exe_parser.h"

struct CPUState;

// 0 on success; -1 with a message in err when the program does not fit the
// current RAM size. Guest memory is untouched on failure.
int psx_exe_load_into_ram(CPUState* cpu, const Kelvane::PS1Executable& exe, char* err, size_t err_size);
// Parses and loads a file; -1 with the parser's or the loader's message.
int psx_exe_load_file(CPUState* cpu, const char* path, char* err, size_t err_size);
