// Start-up's share of BIOS modules and the vsync-query shortcut (see
// host_bios.h).
#include "host/host_bios.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "runtime/core/load_accel.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_bios_module.h"

namespace {

// These two change together: s_rom_path has a meaning only while s_backend is set, and both
// accessors below test s_backend alone. A null s_backend stands for the built-in boot.
const PsxBiosBackend* s_backend = nullptr;
std::string s_rom_path;

// The builder's own lines go to standard output as they come; the steps
// the player waits through are shown here with how far along they are.
void show_progress(void*, float fraction, const char* text) {
  // A report with a negative fraction is dropped here. The others are rounded to the nearest whole
  // percent, so 0.426 prints as 43%.
  if (fraction < 0) return;
  std::fprintf(stderr, "kelvane: BIOS backend %3d%% %s\n", int(fraction * 100.0f + 0.5f), text);
}

}  // namespace

bool host_bios_check(const std::string& bios, std::string* why) {
  constexpr uintmax_t kBiosBytes = 512 * 1024;
  std::error_code ec;
  // The error_code overloads make a missing or unreachable path a plain false instead of an
  // exception.
  if (!std::filesystem::is_regular_file(bios, ec)) {
    if (why) *why = fmt::format("{} is not a file that can be read.", bios);
    return false;
  }
  const uintmax_t size = std::filesystem::file_size(bios, ec);
  // On failure file_size returns the largest uintmax_t, which would pass the size test, so ec has
  // to be looked at as well. The size is a lower bound only: a larger file passes.
  if (ec || size < kBiosBytes) {
    if (why)
      *why = fmt::format("{} holds {} bytes; a console BIOS image holds {} (512 KiB). Choose the complete BIOS file, "
                         "or leave --bios out to use the built-in boot.",
                         bios, ec ? 0 : size, kBiosBytes);
    return false;
  }
  return true;
}

const PsxBiosBackend* host_bios_prepare(const std::string& bios, const std::string& root, HostBiosProgressFn progress,
                                        void* ctx, std::string* why) {
  // Cleared before anything can fail, so an empty path or a failed acquire puts the accessors back
  // on the built-in boot and not on an earlier module.
  s_backend = nullptr;
  s_rom_path.clear();
  if (bios.empty()) return nullptr;
  char err[256] = "";
  // The callback is installed just around the acquire and taken out before the result is looked
  // at, so ctx need not outlive this call.
  psx_bios_module_set_progress(progress ? progress : show_progress, ctx);
  const PsxBiosBackend* b = psx_bios_module_acquire(bios.c_str(), root.c_str(), 1, err, sizeof err);
  psx_bios_module_set_progress(nullptr, nullptr);
  if (!b) {
    std::fprintf(stderr, "kelvane: BIOS %s: %s; booting with the built-in boot\n", bios.c_str(), err);
    if (why) *why = err;
    return nullptr;
  }
  std::fprintf(stderr, "kelvane: BIOS %s: running its %s backend\n", bios.c_str(),
               b->image->image_id ? b->image->image_id : "module");
  s_backend = b;
  // A copy, because host_bios_rom_path hands out its c_str(); that pointer holds until the next
  // prepare changes the string.
  s_rom_path = bios;
  return b;
}

const PsxBiosBackend* host_bios_backend() { return s_backend ? s_backend : &psx_builtin_boot_backend; }
const char* host_bios_rom_path() { return s_backend ? s_rom_path.c_str() : nullptr; }

void host_apply_load_accel(const KelvaneV4::GameConfig& cfg) {
  for (uint32_t ra : cfg.event_horizon_sites) psx_vsync_query_hle_add_event_horizon_site(ra);
  for (uint32_t ra : cfg.event_horizon_extra_sites) psx_vsync_query_hle_add_extra_event_horizon_site(ra);
  // The loader takes the five addresses only together, so one is enough to
  // know the game configured the routine.
  if (cfg.vsync_query_func) {
    psx_vsync_query_hle_configure(cfg.vsync_query_func, cfg.vsync_query_counter_addr,
                                  cfg.vsync_query_gpustat_ptr_addr, cfg.vsync_query_timer1_ptr_addr,
                                  cfg.vsync_query_timer1_cache_addr);
    psx_vsync_query_hle_set_horizon_any(cfg.event_horizon_any ? 1 : 0);
  }
}
