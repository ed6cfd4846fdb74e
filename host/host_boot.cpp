// The boot stage (see host_boot.h).
#include "host/host_boot.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "config/config_types.h"
#include "diag/fntrace.h"
#include "runtime/core/bios_hle_plan.h"
#include "host/host_translated.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"
#include "config/ps1_exe_parser.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_exe_loader.h"
#include "runtime/core/psx_kernel.h"

void host_boot_configure_game(const PsxBootResult& loaded, const KelvaneV4::GameConfig* game,
                              const KelvaneV4::RuntimeConfig* runtime, HostBoot* out) {
  // An entry_pc of 0 counts as not configured, and the EXE's own entry is used.
  const uint32_t entry = game && game->entry_pc ? game->entry_pc : loaded.entry;
  fntrace_set_game_range(entry);
  out->game_entry = entry;
  // The image's physical start and end, each only above 0x10000 and the
  // start only below the end; otherwise the layout defaults stay.
  g_text_image_lo = 0x10000u;
  // The globals go back to their defaults first, so bounds from an earlier boot cannot survive. A
  // program at 0x18000 to 0x60000 then gives a text start of 0x18000 and a floor of 0x60000; one
  // loaded at 0x10000 keeps the default start.
  g_overlay_region_floor = 0x98000u;
  if (loaded.load_hi > 0x10000u) g_overlay_region_floor = loaded.load_hi;
  if (loaded.load_lo > 0x10000u && loaded.load_lo < loaded.load_hi) g_text_image_lo = loaded.load_lo;
  // Comes after the EXE's end so that the configured floor wins; a value of 0x10000 or less is
  // ignored.
  if (runtime && runtime->has_overlay_region_floor && runtime->overlay_region_floor > 0x10000u)
    g_overlay_region_floor = runtime->overlay_region_floor;
}

namespace {

// The BIOS shortcuts the settings ask for, on the backend now active.
void prepare_shortcuts(const KelvaneV4::RuntimeConfig* runtime, const HostBoot& boot) {
  const KelvaneV4::RuntimeConfig defaults;
  const KelvaneV4::RuntimeConfig& rt = runtime ? *runtime : defaults;
  PsxBiosHleRequest req = {};
  req.bios_hle = rt.bios_hle;
  req.keep_intro = rt.bios_hle_keep_intro;
  req.fast_boot = rt.fast_boot;
  // Read from the boot record, so host_boot_configure_game must have run before this.
  req.game_entry_known = boot.game_entry != 0;
  // Works on the filled request and ahead of the prepare call, so whatever it changes in the
  // settings' values takes effect.
  psx_bios_hle_request_apply_env(&req);
  psx_bios_hle_prepare(req);
}

// The record a BIOS of ours reads after its start-up to enter the program
// the host loaded (guest/bios_rom/rom.S).
constexpr uint32_t kHandOver = 0x100u, kHandOverMagic = 0x4558454Bu;  // "KEXE"

}  // namespace

int host_boot_disc(CPUState* cpu, const KelvaneV4::GameConfig* game, const KelvaneV4::RuntimeConfig* runtime,
                   HostBoot* out, char* err, size_t n) {
  *out = HostBoot{};
  // Fills out->loaded, which the three steps after it read; on failure none of them runs.
  if (psx_kernel_boot_disc(cpu, &out->loaded, err, n) != 0) return -1;
  host_boot_configure_game(out->loaded, game, runtime, out);
  host_attach_translated_code(out->loaded, game);
  prepare_shortcuts(runtime, *out);
  return 0;
}

int host_boot_exe(CPUState* cpu, const std::string& path, const KelvaneV4::RuntimeConfig* runtime, HostBoot* out,
                  char* err, size_t n) {
  *out = HostBoot{};
  std::string why;
  auto exe = Kelvane::PS1ExeParser::parse_file(path, why);
  if (!exe) {
    std::snprintf(err, n, "%s", why.c_str());
    return -1;
  }
  // Only the built-in boot needs its kernel installed here. With a BIOS module the ROM does its
  // own start-up and enters the program through the record below.
  const bool kernel = psx_bios_active == &psx_builtin_boot_backend;
  if (kernel && psx_kernel_install(cpu, PsxKernelConfig{}, err, n) != 0) return -1;
  if (psx_exe_load_into_ram(cpu, *exe, err, n) != 0) return -1;
  const Kelvane::PS1ExeHeader& h = exe->header;
  if (!kernel) {
    // Taken from the registers after the program is loaded and before pc is replaced by the reset
    // vector, or the entry would be lost. The last word is the stack pointer, or 0 when the header
    // names no stack.
    const uint32_t record[4] = {kHandOverMagic, cpu->pc, cpu->gpr[28], h.stack_base ? cpu->gpr[29] : 0};
    std::memcpy(memory_get_ram_ptr() + kHandOver, record, sizeof record);
    // The memcpy writes straight into RAM, so the changed range has to be reported by hand.
    memory_note_ram_written(kHandOver, sizeof record);
    // The console's reset: kernel mode, the ROM's exception vector.
    cpu->cop0[PSX_COP0_SR] = 0x00400000u;
    cpu->pc = 0xBFC00000u;
  }
  PsxBootResult& l = out->loaded;
  l.boot_path = std::filesystem::path(path).filename().string();
  l.header = h;
  l.entry = h.entry_pc;
  // Drops the segment bits to get a physical address: 0x80010000 becomes 0x00010000, the form
  // host_boot_configure_game compares with its limits.
  l.load_lo = h.load_address & 0x1FFFFFFFu;
  l.load_hi = l.load_lo + uint32_t(exe->code.size());
  l.stack = h.stack_base;
  // No game configuration applies to a bare EXE, so the entry is the header's.
  host_boot_configure_game(l, nullptr, runtime, out);
  prepare_shortcuts(runtime, *out);
  return 0;
}
