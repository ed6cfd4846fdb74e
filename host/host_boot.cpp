// The built-in boot (see host_boot.h).
#include "host/host_boot.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/core/psx_exe_loader.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/core/ps1_exe_parser.h"
#include "runtime/devices/iso_reader.h"

namespace {

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace((unsigned char)s[a])) ++a;
  while (b > a && std::isspace((unsigned char)s[b - 1])) --b;
  return s.substr(a, b - a);
}

// The value of "KEY = value" lines, key compared without case.
std::string cnf_value(const std::string& cnf, const char* key) {
  size_t pos = 0;
  while (pos < cnf.size()) {
    size_t end = cnf.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = cnf.size();
    std::string line = cnf.substr(pos, end - pos);
    pos = end + 1;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = trim(line.substr(0, eq));
    if (k.size() != std::strlen(key)) continue;
    bool same = true;
    for (size_t i = 0; i < k.size(); ++i)
      if (std::toupper((unsigned char)k[i]) != key[i]) same = false;
    if (same) return trim(line.substr(eq + 1));
  }
  return {};
}

int fail(char* err, size_t n, const std::string& text) {
  if (err && n) std::snprintf(err, n, "%s", text.c_str());
  return -1;
}

// The machine as the console's kernel leaves it for a booted program.
void prepare_machine(CPUState* cpu) {
  std::memset(memory_get_ram_ptr(), 0, 0x10000);  // kernel area: no BIOS tables here
  psx_write_word(0x1F801074u, 0);                 // I_MASK: nothing enabled
  psx_write_word(0x1F801070u, 0);                 // I_STAT: everything acknowledged
  cpu->cop0[PSX_COP0_SR] = 0x40000000u;           // COP2 usable, interrupts off, kernel mode
  cpu->cop0[PSX_COP0_CAUSE] = 0;
  for (int r = 1; r < 32; ++r) cpu->gpr[r] = 0;
}

int load_exe(CPUState* cpu, const Kelvane::PS1Executable& exe, uint32_t stack, const std::string& what,
             char* err, size_t n) {
  prepare_machine(cpu);
  char why[256] = "";
  if (psx_exe_load_into_ram(cpu, exe, why, sizeof why) != 0) return fail(err, n, what + ": " + why);
  if (!exe.header.stack_base && stack) cpu->gpr[29] = cpu->gpr[30] = stack;
  return 0;
}

}  // namespace

std::string host_system_cnf_boot_path(const std::string& cnf, std::string* why) {
  std::string boot = cnf_value(cnf, "BOOT");
  auto no = [&](const char* reason) {
    if (why) *why = reason;
    return std::string();
  };
  if (boot.empty()) return no("SYSTEM.CNF has no BOOT line");
  // "cdrom:\PATH\FILE.EXE;1", "cdrom:PATH", "cdrom0:\PATH"
  size_t colon = boot.find(':');
  if (colon == std::string::npos || boot.compare(0, 5, "cdrom") != 0)
    return no("the BOOT line does not name a file on the disc");
  std::string path = boot.substr(colon + 1);
  size_t space = path.find_first_of(" \t");
  if (space != std::string::npos) path = path.substr(0, space);  // arguments follow the path
  for (char& c : path)
    if (c == '\\') c = '/';
  while (!path.empty() && path[0] == '/') path.erase(0, 1);
  if (path.empty() || path.find("..") != std::string::npos) return no("the BOOT line names no file");
  if (path.find(';') == std::string::npos) path += ";1";
  return path;
}

uint32_t host_system_cnf_stack(const std::string& cnf) {
  std::string v = cnf_value(cnf, "STACK");
  if (v.empty() || v.size() > 8) return 0;
  uint32_t out = 0;
  for (char c : v) {
    if (!std::isxdigit((unsigned char)c)) return 0;
    out = out << 4 | (uint32_t)(std::isdigit((unsigned char)c) ? c - '0' : (std::toupper(c) - 'A' + 10));
  }
  return out;
}

int host_boot_disc(CPUState* cpu, PS1::ISOReader& disc, char* err, size_t n) {
  std::string name = disc.GetBinPath();
  PS1::ISOFileEntry entry{};
  if (!disc.FindFile("SYSTEM.CNF;1", &entry) && !disc.FindFile("SYSTEM.CNF", &entry)) {
    // A read that failed (a truncated image, a damaged hunk) is the cause,
    // not a missing file.
    if (!disc.LastError().empty()) return fail(err, n, disc.LastError());
    return fail(err, n, name + ": the disc has no SYSTEM.CNF, so it is not a bootable console disc");
  }
  std::vector<uint8_t> text(4096);
  uint64_t got = disc.ReadFile("SYSTEM.CNF;1", text.data(), text.size());
  if (!got) got = disc.ReadFile("SYSTEM.CNF", text.data(), text.size());
  std::string cnf(reinterpret_cast<const char*>(text.data()), (size_t)got);
  std::string why;
  std::string boot = host_system_cnf_boot_path(cnf, &why);
  if (boot.empty()) return fail(err, n, name + ": " + why);

  uint32_t size = disc.GetFileSize(boot);
  if (!size) {
    std::string bare = boot.substr(0, boot.find(';'));
    size = disc.GetFileSize(bare);
    if (size) boot = bare;
  }
  if (!size) {
    if (!disc.LastError().empty()) return fail(err, n, disc.LastError());
    return fail(err, n, name + ": SYSTEM.CNF boots " + boot + ", which the disc does not hold");
  }
  if (size > 0x200000u + 0x800u)
    return fail(err, n, name + ": SYSTEM.CNF boots " + boot + ", which is " + std::to_string(size) +
                            " bytes: larger than the console's 2 MiB of RAM");
  std::vector<uint8_t> bytes(size);
  if (disc.ReadFile(boot, bytes.data(), size) != size)
    return fail(err, n, name + ": reading " + boot + " failed" +
                            (disc.LastError().empty() ? "" : " (" + disc.LastError() + ")"));
  std::string perr;
  auto exe = Kelvane::PS1ExeParser::parse_buffer(bytes, perr);
  if (!exe) return fail(err, n, name + ": " + boot + " is not a PS-X EXE: " + perr);
  return load_exe(cpu, *exe, host_system_cnf_stack(cnf), name + ": " + boot, err, n);
}
