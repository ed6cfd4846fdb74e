// The debug commands the host serves: the families that read the devices,
// the guest machine core and the host frame (host_debug_cdrom.cpp,
// host_debug_audio.cpp, host_debug_irq.cpp), the video family and the
// renderer rows of the host's own video state (host_debug_video.cpp), and
// the input rows that drive the host (host_debug_input.cpp). The debug
// server's table lists their rows without handlers; the host binds them at
// start-up (host_debug_bind_commands); a program that has not answers "not
// implemented".
#pragma once
#include <cstddef>
#include <cstdint>

// The disc family: load pacing, the CD-ROM's rings, the tray and the runtime disc menu.
void handle_load_transitions(int id, const char* request);
void handle_turbo_audio_sink(int id, const char* request);
void handle_turbo_loads(int id, const char* request);
void handle_turbo(int id, const char* request);
void handle_turbo_state(int id, const char* request);
void handle_cdrom_timing(int id, const char* request);
void handle_cdrom_timing_dump(int id, const char* request);
void handle_cdrom_bursts(int id, const char* request);
void handle_cdrom_instant_rate(int id, const char* request);
void handle_cd_overwrite(int id, const char* request);
void handle_cd_prefetch(int id, const char* request);
void handle_cd_read_log(int id, const char* request);
void handle_warm_cd_route(int id, const char* request);
void handle_vsync_query_hle(int id, const char* request);
void handle_cd_reinsert(int id, const char* request);
void handle_disc_select(int id, const char* request);
void handle_disc_tray_log(int id, const char* request);
void handle_cdrom_state(int id, const char* request);
void handle_cdrom_trace_dump(int id, const char* request);
void handle_cdrom_trace_clear(int id, const char* request);
void handle_cdrom_command_history(int id, const char* request);
void handle_cdrom_command_history_clear(int id, const char* request);
void handle_cdrom_sector_history(int id, const char* request);
void handle_cdrom_sector_history_clear(int id, const char* request);
void handle_cdrom_sector_dump(int id, const char* request);
void handle_dma_cdrom_history(int id, const char* request);
void handle_runtime_menu(int id, const char* request);
// The sound and movie family.
void handle_spu_status(int id, const char* request);
void handle_spu_voices(int id, const char* request);
void handle_spu_ram(int id, const char* request);
void handle_spu_events(int id, const char* request);
void handle_spu_events_reset(int id, const char* request);
void handle_audio_stats(int id, const char* request);
void handle_audio_events(int id, const char* request);
void handle_audio_wav(int id, const char* request);
void handle_mdec_state(int id, const char* request);
void handle_mdec_trace(int id, const char* request);
void handle_mdec_trace_clear(int id, const char* request);
void handle_fmv_state(int id, const char* request);
void handle_fmv_chroma(int id, const char* request);
// The interrupt, DMA and timer family.
void handle_irq_state(int id, const char* request);
void handle_imask_trace(int id, const char* request);
void handle_irq_exc_stats(int id, const char* request);
void handle_irqctx_ring(int id, const char* request);
void handle_d44_ring(int id, const char* request);
void handle_freeze_check(int id, const char* request);
void handle_dma_state(int id, const char* request);
void handle_dma_trace_dump(int id, const char* request);
void handle_dma_trace_clear(int id, const char* request);
void handle_dma_hold_stats(int id, const char* request);
void handle_dma_hold_ring(int id, const char* request);
void handle_sp_ring(int id, const char* request);
void handle_timers_state(int id, const char* request);
void handle_cycles_to_next_event(int id, const char* request);
void handle_vblank_rate(int id, const char* request);
void handle_capture_freeze(int id, const char* request);

// "[" the words as "0x%08X" texts "]" at *pos, stopping before a word once
// the position reached size - 16; *pos moves past what was written.
void append_word_array(char* buf, size_t size, size_t* pos, const uint32_t* words, int count);

// freeze_check's recent-function histogram over n function addresses: at
// most 16 slots, highest count first (equal counts in the order they
// opened); lo and hi the lowest and highest address (0 when n is 0).
struct FreezeHistSlot {
  uint32_t func, count;
};
int freeze_check_histogram(const uint32_t* funcs, uint32_t n, FreezeHistSlot* slots, uint32_t* lo, uint32_t* hi);

// The capture-freeze frame number capture_freeze keeps (0 at start).
extern uint32_t g_capture_freeze_frame;

// Video configuration and the window, dynamic resolution, the scanlines and
// native-wide rendering (host_debug_video.cpp).
void handle_video_info(int id, const char* request);
void handle_video_set(int id, const char* request);
void handle_window_size(int id, const char* request);
void handle_display_aspect(int id, const char* request);
void handle_dynres(int id, const char* request);
void handle_dynres_force(int id, const char* request);
void handle_dynres_check(int id, const char* request);
void handle_scanline(int id, const char* request);
void handle_ws_nw(int id, const char* request);
// The host's pause stack, the diagnostic keys and the menu host (host_debug_input.cpp).
void handle_host_pause(int id, const char* request);
void handle_debug_key(int id, const char* request);
void handle_menu_host(int id, const char* request);

// Binds every row above into the debug server's registry (after
// debug_server_attach registered the table).
void host_debug_bind_commands();
