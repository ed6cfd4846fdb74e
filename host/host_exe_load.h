// Loading a PS-X EXE into guest RAM: the core's loader. Declared here as
// well so the host builds while that loader is on its way; the core's
// definition replaces the stand-in in psx_stub_exe_load.cpp at link time.
#pragma once
#include <cstddef>

#include "runtime/core/ps1_exe_parser.h"

struct CPUState;

int psx_exe_load_into_ram(CPUState* cpu, const Kelvane::PS1Executable& exe, char* err, size_t err_size);
