// STAND-IN for the core's PS-X EXE loader until it lands: copies the payload
// and clears the BSS, sets pc, gp and the stack. Weak, so the core's
// definition replaces it. Delete this file and host_exe_load.h then.
#include <cstdio>
#include <cstring>

#include "host/host_exe_load.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"

__attribute__((weak)) int psx_exe_load_into_ram(CPUState* cpu, const Kelvane::PS1Executable& exe, char* err,
                                                size_t err_size) {
  const auto& h = exe.header;
  uint32_t ram = memory_get_ram_bytes();
  uint32_t off = h.load_address & 0x1FFFFFFFu, len = (uint32_t)exe.code.size();
  uint32_t bss = h.bss_start & 0x1FFFFFFFu;
  if ((uint64_t)off + len > ram || (h.bss_size && (uint64_t)bss + h.bss_size > ram)) {
    if (err && err_size) std::snprintf(err, err_size, "program: does not fit in guest RAM");
    return -1;
  }
  std::memcpy(memory_get_ram_ptr() + off, exe.code.data(), len);
  if (h.bss_size) std::memset(memory_get_ram_ptr() + bss, 0, h.bss_size);
  cpu->pc = h.entry_pc;
  cpu->gpr[28] = h.initial_gp;
  if (h.stack_base) cpu->gpr[29] = cpu->gpr[30] = h.stack_base + h.stack_offset;
  return 0;
}
