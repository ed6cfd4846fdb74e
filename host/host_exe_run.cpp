// Running a PS-X EXE straight from RAM (--exe): prints its header as the
// parser reads it, loads it and runs it through the interpreter until it
// stops (BREAK) or 200 million instructions have run, then prints what its
// result block reports. For our self-checking guest programs; no devices,
// window or scheduler. Main thread.
#include "host/host_exe_run.h"

#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "guest/guest_result.h"
#include "host/host_bios.h"
#include "host/host_wiring.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/memory.h"
#include "config/ps1_exe_parser.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_exe_loader.h"

namespace {

// The marker text in the header's free area (0x4C), printable ASCII only.
std::string marker_text(const Kelvane::PS1ExeHeader& h) {
  const char* p = reinterpret_cast<const char*>(&h) + 0x4C;
  std::string s;
  for (size_t i = 0; i < 0x7E0 - 0x4C && p[i]; ++i) {
    if (p[i] < 0x20 || p[i] > 0x7E) return "(not text)";
    s += p[i];
  }
  return s.empty() ? "(none)" : s;
}

// Runs the program until it stops (BREAK) or 200 million instructions.
int run(const Kelvane::PS1Executable& exe, const PsxBiosBackend* bios, const char* rom) {
  static CPUState cpu;
  char err[256] = "";
  if (memory_init(bios ? rom : nullptr, err, sizeof err) != 0) return 1;
  psx_machine_cpu_init(&cpu);
  // Calls into the ROM go to its module's translations.
  if (bios) psx_bios_activate(bios);
  if (psx_exe_load_into_ram(&cpu, exe, err, sizeof err) != 0) {
    std::fprintf(stderr, "kelvane: cannot load %s\n", err);
    return 1;
  }
  PsxInterpRunEnd end = psx_interp_run_until(&cpu, 200000000);
  static const char* const kEnd[] = {"stopped at BREAK", "instruction budget spent", "returned", "refused"};
  fmt::print("  run           {} after {} instructions, pc 0x{:08X}\n", kEnd[end], g_dirty_ram_insns_run, cpu.pc);
  guest_result::Block b{};
  if (!guest_result::read(memory_get_ram_ptr(), g_psx_ram_size, &b)) {
    fmt::print("  result        none (the program wrote no result block)\n");
    return 1;
  }
  fmt::print("  result        {} passed, {} failed{}, exit code {}{}\n", b.pass, b.fail,
             b.fail ? fmt::format(" (first failing case {})", b.first_fail) : "", (int32_t)b.exit_code,
             b.done ? "" : ", not finished");
  return guest_result::passed(b) ? 0 : 1;
}

}  // namespace

int host_exe_show_and_run(const std::filesystem::path& path, const std::string& bios, const std::string& root) {
  host_wire_layers();
  std::string error;
  auto exe = Kelvane::PS1ExeParser::parse_file(path, error);
  if (!exe) {
    std::fprintf(stderr, "kelvane: cannot use %s: %s\n", path.string().c_str(), error.c_str());
    return 1;
  }
  const auto& h = exe->header;
  fmt::print("kelvane: {}\n", path.string());
  fmt::print("  entry         0x{:08X}\n", h.entry_pc);
  fmt::print("  gp            0x{:08X}\n", h.initial_gp);
  fmt::print("  load address  0x{:08X}\n", h.load_address);
  fmt::print("  size          {} bytes (0x{:X})\n", h.file_size, h.file_size);
  if (h.bss_size)
    fmt::print("  bss           0x{:08X}-0x{:08X} ({} bytes)\n", h.bss_start, h.bss_start + h.bss_size, h.bss_size);
  else
    fmt::print("  bss           none\n");
  fmt::print("  stack         0x{:08X} (+0x{:X})\n", h.stack_base, h.stack_offset);
  if (exe->analysis_guard_bytes)
    fmt::print("  guard         {} bytes\n", exe->analysis_guard_bytes);
  else
    fmt::print("  guard         none\n");
  fmt::print("  marker        {}\n", marker_text(h));
  if (!error.empty()) fmt::print("  note          {}\n", error);
  std::fflush(stdout);
  const PsxBiosBackend* backend = bios.empty() ? nullptr : host_bios_prepare(bios, root);
  return run(*exe, backend, host_bios_rom_path());
}

