// The built-in kernel's disc boot, as a console BIOS boots a disc: the
// drive initialised, SYSTEM.CNF read from the disc's file system through the
// CD-ROM driver, the kernel's tables sized from its TCB and EVENT lines, the
// PS-X EXE its BOOT line names read header first and then its payload by DMA
// straight to the load address, the BSS cleared and the CPU set at the
// entry with gp and the stack. Everything on guest time; nothing reads the
// image file except the CD-ROM controller.
#include "runtime/core/psx_kernel_boot.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "runtime/core/dirty_ram.h"
#include "runtime/core/psx_bios_threads.h"
#include "runtime/core/psx_scheduler.h"
#include "config/ps1_exe_parser.h"
#include "runtime/core/psx_kernel_internal.h"

namespace {

enum : uint32_t { SECTOR = 2048, HEADER = 2048, CNF_MAX = 4096 };

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace((unsigned char)s[a])) ++a;
  while (b > a && std::isspace((unsigned char)s[b - 1])) --b;
  return s.substr(a, b - a);
}

// The value of a "KEY = value" line, key without case.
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

// A hexadecimal value as SYSTEM.CNF writes them; false when it is not one.
bool hex_value(const std::string& v, uint32_t* out) {
  if (v.empty() || v.size() > 8) return false;
  uint32_t x = 0;
  for (char c : v) {
    if (!std::isxdigit((unsigned char)c)) return false;
    x = x << 4 | (uint32_t)(std::isdigit((unsigned char)c) ? c - '0' : (std::toupper((unsigned char)c) - 'A' + 10));
  }
  *out = x;
  return true;
}

int fail(char* err, size_t n, const std::string& text) {
  if (err && n) std::snprintf(err, n, "%s", text.c_str());
  return -1;
}

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

// Reads [0, bytes) of the file at lba into host memory through the kernel's
// sector buffer.
int read_file_head(CPUState* cpu, uint32_t lba, uint32_t bytes, std::string* out, char* err, size_t n) {
  out->clear();
  for (uint32_t s = 0; s * SECTOR < bytes; ++s) {
    if (psx_kernel_cd_read(cpu, lba + s, 1, K_SCRATCH_SECTOR, err, n) != 0) return -1;
    const uint32_t take = bytes - s * SECTOR < SECTOR ? bytes - s * SECTOR : SECTOR;
    out->append(reinterpret_cast<const char*>(memory_get_ram_ptr() + K_SCRATCH_SECTOR), take);
  }
  return 0;
}

// What the disc holds must lie inside the image: a truncated image would
// otherwise hand over zeros where its files should be. The lead-out the TOC
// reports counts whole seconds, so the image may hold up to 74 sectors more
// than it says; only what lies past that is certainly missing.
constexpr uint32_t kLeadoutSlack = 75;

int check_extent(const std::string& name, uint32_t lba, uint32_t size, uint32_t leadout, char* err, size_t n) {
  const uint32_t sectors = (size + SECTOR - 1) / SECTOR;
  if (!leadout || lba + sectors <= leadout + kLeadoutSlack) return 0;
  return fail(err, n,
              "the disc image is truncated: " + name + " needs sectors " + std::to_string(lba) + " to " +
                  std::to_string(lba + sectors - 1) + ", but the image ends before sector " +
                  std::to_string(leadout + kLeadoutSlack));
}

}  // namespace

std::string psx_system_cnf_boot_path(const std::string& cnf, std::string* why) {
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

bool psx_system_cnf_parse(const std::string& cnf, PsxSystemCnf* out, std::string* why) {
  *out = PsxSystemCnf{};
  out->boot = psx_system_cnf_boot_path(cnf, why);
  if (out->boot.empty()) return false;
  struct Key {
    const char* name;
    uint32_t* field;
  } keys[] = {{"TCB", &out->kernel.tcb_count}, {"EVENT", &out->kernel.event_count}, {"STACK", &out->kernel.stack}};
  for (const Key& k : keys) {
    std::string v = cnf_value(cnf, k.name);
    if (v.empty()) continue;
    if (!hex_value(v, k.field)) {
      if (why) *why = std::string("SYSTEM.CNF's ") + k.name + " line is not a hexadecimal number: " + v;
      return false;
    }
  }
  return true;
}

int psx_kernel_boot_disc(CPUState* cpu, PsxBootResult* out, char* err, size_t n) {
  *out = PsxBootResult{};
  char why[256] = "";
  if (psx_kernel_install(cpu, PsxKernelConfig{}, why, sizeof why) != 0) return fail(err, n, why);
  if (psx_kernel_cd_init(cpu, why, sizeof why) != 0) return fail(err, n, why);

  // The volume descriptor says how far the file system reaches.
  if (psx_kernel_cd_read(cpu, 16, 1, K_SCRATCH_SECTOR, why, sizeof why) != 0)
    return fail(err, n, std::string("reading the disc's volume descriptor: ") + why);
  uint32_t volume = 0;
  std::memcpy(&volume, memory_get_ram_ptr() + K_SCRATCH_SECTOR + 80, 4);
  const uint32_t leadout = psx_kernel_cd_leadout(cpu);
  if (check_extent("its file system", 0, volume * SECTOR, leadout, err, n) != 0) return -1;

  uint32_t lba = 0, size = 0;
  int found = psx_kernel_cd_find(cpu, "SYSTEM.CNF;1", &lba, &size, why, sizeof why);
  if (found < 0) return fail(err, n, std::string("looking for SYSTEM.CNF: ") + why);
  if (!found) return fail(err, n, "the disc has no SYSTEM.CNF, so it is not a bootable console disc");
  if (check_extent("SYSTEM.CNF", lba, size < CNF_MAX ? size : CNF_MAX, leadout, err, n) != 0) return -1;
  std::string cnf;
  if (read_file_head(cpu, lba, size < CNF_MAX ? size : CNF_MAX, &cnf, why, sizeof why) != 0)
    return fail(err, n, std::string("reading SYSTEM.CNF: ") + why);
  std::string reason;
  PsxSystemCnf conf;
  if (!psx_system_cnf_parse(cnf, &conf, &reason)) return fail(err, n, reason);
  if (psx_kernel_set_conf(cpu, conf.kernel, why, sizeof why) != 0) return fail(err, n, why);
  out->boot_path = conf.boot;

  const std::string& exe = conf.boot;
  found = psx_kernel_cd_find(cpu, exe.c_str(), &lba, &size, why, sizeof why);
  if (found < 0) return fail(err, n, "looking for " + exe + ": " + why);
  if (!found) return fail(err, n, "SYSTEM.CNF boots " + exe + ", which the disc does not hold");
  if (size < HEADER + 4) return fail(err, n, exe + " holds " + std::to_string(size) + " bytes, too few for a PS-X EXE");
  if (check_extent(exe, lba, size, leadout, err, n) != 0) return -1;

  // The header, then the payload by DMA to where it runs.
  if (psx_kernel_cd_read(cpu, lba, 1, K_SCRATCH_SECTOR, why, sizeof why) != 0)
    return fail(err, n, "reading " + exe + ": " + why);
  Kelvane::PS1ExeHeader h;
  std::memcpy(&h, memory_get_ram_ptr() + K_SCRATCH_SECTOR, sizeof h);
  std::string perr;
  if (!Kelvane::PS1ExeParser::validate_header(h, perr)) return fail(err, n, exe + " is not a PS-X EXE: " + perr);
  const uint32_t load = h.load_address & 0x1FFFFFFFu, bytes = h.file_size;
  if (bytes > size - HEADER)
    return fail(err, n, exe + " is shorter than its header says: " + std::to_string(size - HEADER) +
                            " bytes follow the header, it names " + std::to_string(bytes));
  if ((load & 0x1F800000u) || (uint64_t)load + bytes > g_psx_ram_size)
    return fail(err, n, exe + " is larger than RAM: it loads " + std::to_string(bytes) + " bytes at " +
                            hex(h.load_address) + ", and RAM ends at " + hex(0x80000000u + g_psx_ram_size));
  if (h.bss_size && (((h.bss_start & 0x1FFFFFFFu) & 0x1F800000u) ||
                     (uint64_t)(h.bss_start & 0x1FFFFFFFu) + h.bss_size > g_psx_ram_size))
    return fail(err, n, exe + " is larger than RAM: its BSS of " + std::to_string(h.bss_size) + " bytes at " +
                            hex(h.bss_start) + " ends past the RAM");
  if (load & 3) return fail(err, n, exe + " loads at " + hex(h.load_address) + ", which is not word aligned");
  const uint32_t whole = bytes / SECTOR;
  if (psx_kernel_cd_read(cpu, lba + 1, whole, load, why, sizeof why) != 0)
    return fail(err, n, "reading " + exe + ": " + why);
  if (const uint32_t rest = bytes % SECTOR) {
    if (psx_kernel_cd_read(cpu, lba + 1 + whole, 1, K_SCRATCH_SECTOR, why, sizeof why) != 0)
      return fail(err, n, "reading " + exe + ": " + why);
    kernel_copy_out(load + whole * SECTOR, memory_get_ram_ptr() + K_SCRATCH_SECTOR, rest);
  }
  if (h.bss_size) {
    std::memset(memory_get_ram_ptr() + (h.bss_start & 0x1FFFFFFFu), 0, h.bss_size);
    memory_note_ram_written(h.bss_start & 0x1FFFFFFFu, h.bss_size);
  }
  dirty_ram_mark_executable_range(load, bytes);

  cpu->pc = h.entry_pc;
  cpu->gpr[R_GP] = h.initial_gp;
  const uint32_t stack = h.stack_base ? h.stack_base + h.stack_offset : conf.kernel.stack;
  cpu->gpr[R_SP] = cpu->gpr[R_FP] = stack;
  // The program runs as the kernel's thread 0: its TCB holds the entry, so
  // the scheduler starts (and later resumes) it from there.
  psx_save_context_to_tcb(cpu, cpu->read_word(cpu->read_word(PSX_KERNEL_PCB_PTR)), h.entry_pc);
  out->header = h;
  out->entry = h.entry_pc;
  out->load_lo = load;
  out->load_hi = load + bytes;
  out->stack = stack;
  return 0;
}
