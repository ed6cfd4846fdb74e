// Problem reports (see host_report.h).
#include "host/host_report.h"

#include <SDL2/SDL.h>

#include <cstdio>

#include "runtime/devices/cdrom.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/spu.h"
#include "runtime/input/sio.h"

void host_report_problem(const char* title, const char* text, bool headless) {
  std::fprintf(stderr, "kelvane: %s: %s\n", title, text);
  host_show_message_box(title, text, headless);
}

void host_show_message_box(const char* title, const char* text, bool headless) {
  if (headless) return;
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;  // no display
  // A driver that shows no windows has no box either: SDL would open its X
  // box anyway and place it from that driver's display data, which is not
  // the X driver's, and the box's process dies on it before it shows.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0)) return;
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, host_wrap_lines(text, 72).c_str(), nullptr);
}

std::string host_wrap_lines(const char* text, size_t width) {
  std::string out = text ? text : "";
  size_t line = 0;                   // where the current line starts
  size_t space = std::string::npos;  // its last space
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\n') {
      line = i + 1;
      space = std::string::npos;
      continue;
    }
    if (out[i] == ' ') space = i;
    if (i - line >= width && space != std::string::npos) {
      out[space] = '\n';
      line = space + 1;
      space = std::string::npos;
    }
  }
  return out;
}

void host_report_devices(std::FILE* out) {
  GpuOtStats ot{};
  dma_debug_get_gpu_ot_stats(&ot);
  SpuDebugInfo spu{};
  spu_debug_info(&spu);
  std::fprintf(out, "devices: cdrom %llu sectors (%u transfers by DMA), gpu %llu lists by DMA, spu %u key-ons, "
               "sio %u bytes, mdec %llu macroblocks\n",
               (unsigned long long)cdrom_get_dataready_fires(), cd_dma_log_get_total(),
               (unsigned long long)ot.walks_completed, spu.key_on_count, sio_get_seq(),
               (unsigned long long)mdec_get_macroblock_total());
  // How long the disc's loads took in frames: what a faster drive shortens.
  CdromReadBurst first[128];
  const int n = cdrom_get_bursts(first, 128);
  if (n > 0) {
    const CdromReadBurst& b = first[n - 1];  // newest first
    std::fprintf(out, "cdrom loads: %u read burst%s; the first: %u sectors over frames %u..%u\n", cdrom_get_burst_total(),
                 cdrom_get_burst_total() == 1 ? "" : "s", b.sectors, b.first_frame, b.last_frame);
  }
}
