// Vblank counter, SPU sample events and the next-event distance.
//
// A memory-card command sequence may hold the vblank back while the port
// keeps making progress, at most 10 frames' worth of cycles since the last
// progress; the loop then raises every vblank that has accumulated.
#include "runtime/core/psx_vblank.h"

#include "diag/psx_diag.h"
#include "runtime/core/interrupt_diag.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/io_devices.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_env.h"
#include "runtime/core/timers.h"

// Counts guest cycles towards the next vblank and raises each one that falls due. Advancing adds
// to the counter, then notes memory-card progress, then runs the raise loop, which takes one
// frame's length off per vblank; servicing a scheduled event does the same without adding. The
// distance functions tell how far the guest may run before something is due.
uint32_t g_psx_vblank_cycles = PSX_VBLANK_CYCLES_NTSC;
uint32_t g_psx_hblank_cycles = 2146;
uint32_t g_psx_lines_per_frame = 263;
uint64_t g_vblank_raise_count = 0;
int g_psx_spu_sample_events = -1;
uint32_t g_psx_video_timing_gen = 0;
static int s_pal = 0;  // the video standard the three constants above follow

static uint32_t cycles_since_vblank = 0;
static uint32_t last_sio_seq_seen = 0;
static uint64_t last_sio_progress_cycle = 0;
static void (*s_midframe_audio_pump)() = nullptr;

// Progress means a changed sequence number. This runs before the raise loop so that a fresh step
// restarts the quiet time the loop measures.
void interrupts_note_sio_progress() {
  uint32_t seq = sio_get_seq();
  if (seq == last_sio_seq_seen) return;
  last_sio_seq_seen = seq;
  last_sio_progress_cycle = psx_get_cycle_count();
}

uint64_t interrupts_last_sio_progress_cycle() { return last_sio_progress_cycle; }
void interrupts_set_last_sio_progress_cycle(uint64_t cycle) { last_sio_progress_cycle = cycle; }

void interrupts_vblank_reset(int clear_counter) {
  if (clear_counter) cycles_since_vblank = 0;
  last_sio_seq_seen = sio_get_seq();
  last_sio_progress_cycle = psx_get_cycle_count();
}

void interrupts_raise_due_vblanks() {
  // Nothing is lost by returning here: the counter keeps the overdue cycles and a later call
  // raises them.
  if (psx_get_in_exception()) return;
  // The test for zero matters because subtracting a frame of length 0 would never end the loop.
  while (g_psx_vblank_cycles && cycles_since_vblank >= g_psx_vblank_cycles) {
    uint64_t now = psx_get_cycle_count();
    if (sio_card_protocol_active()) {
      // A progress stamp ahead of the clock counts as no quiet time, where a plain unsigned
      // difference would wrap to a huge one and end the hold. At the NTSC length the hold lasts
      // until 5644800 quiet cycles.
      uint64_t quiet = now > last_sio_progress_cycle ? now - last_sio_progress_cycle : 0;
      if (quiet < 10ull * g_psx_vblank_cycles) return;
    }
    // Subtracting keeps the remainder: at 600000 cycles with a frame of 564480, 35520 carry into
    // the next frame.
    cycles_since_vblank -= g_psx_vblank_cycles;
    g_psx_irq_diag.dispatch_count = 0;
    event_ring_record_aux(10, 16, (uint32_t)now);
    event_ring_record_aux(9, 16, (uint32_t)(now + g_psx_vblank_cycles));
    psx_irq_raise(PSX_IRQ_VBLANK, 0);
    g_vblank_raise_count++;
    event_ring_record(3, 0);
    gpu_vblank_tick();
    psx_guest_cycle_scale_vblank();
    if (s_midframe_audio_pump) s_midframe_audio_pump();
  }
}

void interrupts_advance_cycles(uint32_t cycles) {
  uint32_t sum = cycles_since_vblank + cycles;
  // Held back for long (a handler that never ends): saturate rather than wrap.
  cycles_since_vblank = sum < cycles_since_vblank ? 0xFFFFFFFFu : sum;
  interrupts_note_sio_progress();
  interrupts_raise_due_vblanks();
}

void interrupts_service_scheduled_events() {
  interrupts_note_sio_progress();
  interrupts_raise_due_vblanks();
}

// An overdue or held-back vblank gives 0 rather than a wrapped difference.
uint32_t interrupts_cycles_to_vblank() {
  return cycles_since_vblank >= g_psx_vblank_cycles ? 0 : g_psx_vblank_cycles - cycles_since_vblank;
}

uint32_t interrupts_get_cycles_since_vblank() { return cycles_since_vblank; }
void interrupts_set_cycles_since_vblank(uint32_t cycles) { cycles_since_vblank = cycles; }

uint32_t cycles_to_next_event() {
  uint32_t mask = g_psx_irq_regs->i_mask & PSX_IRQ_LINES;
  // Stays at this value when no source offers a nearer event.
  uint32_t best = 0xFFFFFFFFu;
  auto take = [&best](uint32_t d) {
    if (d < best) best = d;
  };
  if (mask & 1u) take(interrupts_cycles_to_vblank());
  take(timers_cycles_to_irq(mask));
  take(cdrom_cycles_to_irq(mask));
  take(dma_cycles_to_irq(mask));
  take(sio_cycles_to_irq(mask));
  return best;
}

// The three constants are independent (a frame is not lines x line length):
// NTSC 564480 / 2146 / 263, PAL 677376 / 2157 / 314.
int psx_video_timing_set_pal(int pal) {
  // Reduced to 0 or 1 so that any nonzero argument compares equal to the stored PAL state.
  pal = pal != 0;
  if (pal == s_pal) return 0;
  s_pal = pal;
  // Cycles already counted are kept, so a switch to the shorter NTSC frame can make a vblank due
  // at once.
  g_psx_vblank_cycles = pal ? PSX_VBLANK_CYCLES_PAL : PSX_VBLANK_CYCLES_NTSC;
  g_psx_hblank_cycles = pal ? 2157 : 2146;
  g_psx_lines_per_frame = pal ? 314 : 263;
  g_psx_video_timing_gen++;
  return 1;
}

int psx_video_timing_is_pal() { return s_pal; }
uint32_t psx_video_timing_generation() { return g_psx_video_timing_gen; }

void psx_set_midframe_audio_pump(void (*pump)()) { s_midframe_audio_pump = pump; }

static int spu_events_armed() {
  // The switch is read from the environment once; the pump and the control bit are tested on every
  // call.
  if (g_psx_spu_sample_events < 0) g_psx_spu_sample_events = psx_env_on_by_default("PSX_SPU_SAMPLE_EVENTS");
  return g_psx_spu_sample_events && s_midframe_audio_pump && (spu_ctrl_read() & 0x40u);
}

uint32_t psx_spu_sample_event_cycles_to_next() {
  if (!spu_events_armed()) return 0xFFFFFFFFu;
  // Ranges from 1 to a full period, never 0: exactly on a boundary it gives the distance to the
  // following one.
  return PSX_SPU_SAMPLE_PERIOD - (uint32_t)(psx_get_cycle_count() % PSX_SPU_SAMPLE_PERIOD);
}

void psx_spu_sample_event_service() {
  if (!spu_events_armed()) return;
  // Pumps only when the count stands exactly on a boundary, so the caller has to stop at the
  // distance given above.
  if (psx_get_cycle_count() % PSX_SPU_SAMPLE_PERIOD == 0) s_midframe_audio_pump();
}
