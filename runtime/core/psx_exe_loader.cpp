// PS-X EXE loader (see psx_exe_loader.h). Writes RAM through the host
// pointer: a boot load is not a guest store, and the range is declared as
// run-time code afterwards.
#include "runtime/core/psx_exe_loader.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"

// Places a parsed program in guest RAM and points the CPU at its entry. Both public functions end
// in load, which checks the payload and the BSS range before its first write, so a refusal leaves
// RAM and registers as they were. fail builds the message and returns -1, so a caller can return
// its result directly.
static int fail(char* err, size_t n, const char* what, const char* fmt, uint32_t a, uint32_t b) {
  char detail[160];
  std::snprintf(detail, sizeof detail, fmt, a, b);
  if (err && n) std::snprintf(err, n, "%s: %s", what, detail);
  return -1;
}

// [addr, addr + len) as RAM offsets inside the current RAM size.
static bool fits(uint32_t addr, uint32_t len, uint32_t* off) {
  // Drops the segment bits: 0x80010000 and 0xA0010000 both become offset 0x10000.
  uint32_t phys = addr & 0x1FFFFFFFu;
  if (phys & 0x1F800000u) return false;
  // The 64-bit sum keeps a huge length from wrapping round to a small end address.
  if ((uint64_t)phys + len > g_psx_ram_size) return false;
  *off = phys;
  return true;
}

static int load(CPUState* cpu, const Kelvane::PS1Executable& exe, const char* what, char* err, size_t n) {
  const auto& h = exe.header;
  uint32_t len = (uint32_t)exe.code.size();
  uint32_t off = 0, bss_off = 0;
  if (!fits(h.load_address, len, &off))
    return fail(err, n, what, "payload 0x%08X (+0x%X bytes) does not fit in guest RAM", h.load_address, len);
  // With a BSS size of 0 the start address is not checked, since nothing will be written there.
  if (h.bss_size && !fits(h.bss_start, h.bss_size, &bss_off))
    return fail(err, n, what, "BSS 0x%08X (+0x%X bytes) does not fit in guest RAM", h.bss_start, h.bss_size);
  uint8_t* ram = memory_get_ram_ptr();
  std::memcpy(ram + off, exe.code.data(), len);
  memory_note_ram_written(off, len);
  if (h.bss_size) {
    // Runs after the copy, so where BSS and payload overlap the zeros win.
    std::memset(ram + bss_off, 0, h.bss_size);
    memory_note_ram_written(bss_off, h.bss_size);
  }
  dirty_ram_mark_executable_range(off, len);
  cpu->pc = h.entry_pc;
  cpu->gpr[28] = h.initial_gp;
  // A stack base of 0 leaves r29 and r30 as the caller had them.
  if (h.stack_base) {
    cpu->gpr[29] = h.stack_base + h.stack_offset;
    cpu->gpr[30] = cpu->gpr[29];
  }
  return 0;
}

int psx_exe_load_into_ram(CPUState* cpu, const Kelvane::PS1Executable& exe, char* err, size_t err_size) {
  return load(cpu, exe, "program", err, err_size);
}

int psx_exe_load_file(CPUState* cpu, const char* path, char* err, size_t err_size) {
  std::string error;
  auto exe = Kelvane::PS1ExeParser::parse_file(path, error);
  if (!exe) {
    if (err && err_size) std::snprintf(err, err_size, "%s: %s", path, error.c_str());
    return -1;
  }
  return load(cpu, *exe, path, err, err_size);
}
