// STAND-INS, weak: what the CD-ROM controller calls in modules that are
// written elsewhere (see cdrom_neighbours.h). Each answers "nothing there":
// no interrupt controller, no DMA transfer running, CD audio dropped, no
// netplay, no save-slot scope. A strong definition anywhere in the link
// replaces the matching entry; delete it here once its owner has landed.
#include "runtime/devices/cdrom_neighbours.h"

#define CDROM_STANDIN __attribute__((weak))

CDROM_STANDIN uint64_t psx_get_cycle_count() { return 0; }
CDROM_STANDIN void psx_irq_raise(int, int) {}
CDROM_STANDIN uint32_t interrupts_get_cycles_since_vblank() { return 0; }
CDROM_STANDIN uint32_t i_stat = 0;
CDROM_STANDIN uint32_t g_debug_current_func_addr = 0;
CDROM_STANDIN uint32_t g_debug_last_store_pc = 0;

CDROM_STANDIN bool dma_cdrom_transfer_active() { return false; }

CDROM_STANDIN void spu_cd_audio_push(const int16_t*, int) {}
CDROM_STANDIN void spu_cd_audio_reset() {}
CDROM_STANDIN void audio_trace_event(int, uint32_t, uint32_t) {}

CDROM_STANDIN void event_ring_record(int, int) {}
CDROM_STANDIN void event_ring_record_aux(int, int, uint32_t) {}

CDROM_STANDIN uint64_t s_frame_count = 0;

CDROM_STANDIN int psx_netplay_cd_bisect_active() { return 0; }
CDROM_STANDIN uint32_t psx_netplay_sim_tick() { return 0; }
CDROM_STANDIN int psx_netplay_is_resimulating() { return 0; }

CDROM_STANDIN void savestate_set_disc_scope(int) {}
