// Controller state shared by the CD-ROM's files: cdrom.cpp (ports,
// commands, interrupts, lid, the read pipeline and audio streams) and
// cdrom_state.cpp (snapshot section, post-load boost, disc roster and the
// diagnostic reports). One controller per process; main thread only. Times
// are guest cycles; positions are decimal minute/second/frame or LBAs.
#pragma once
#include <cstdint>

#include "runtime/devices/cdrom.h"
#include "runtime/devices/iso_service.h"

struct CdromSectorSlot {
  uint8_t data[2340];
  int32_t size;  // 0 empty, 2,048, 2,060 or 2,340
  int32_t mark;  // consumed mark (ring) or read position (data FIFO)
};

struct CdromQueued {
  uint8_t cmd;
  uint8_t params[16];
  int32_t count;
  int32_t valid;
};

struct CdromPending {
  uint8_t cmd;
  int32_t active;
  int32_t second;
  uint64_t due;
};

struct CdromLid {
  uint64_t close_cycle;
  uint8_t open;
  uint8_t shell_latch;
};

struct CdromWarmRoute {
  int32_t start_lba;
  int32_t lbas[64];
  int32_t count;
  int32_t rate;
};

// Where the head rests after a reset or Init: track 1's pregap, 00:01:67.
constexpr int32_t CDROM_REST_LBA = -8;
constexpr int32_t CDROM_NO_HOLD = INT32_MIN;

struct CdromState {
  // Registers and FIFOs.
  uint8_t index_reg, stat_reg, mode_reg, request_reg, irq_enable, irq_flag;
  uint8_t param_fifo[16];
  int32_t param_count;
  uint8_t response_fifo[16];
  int32_t response_count, response_read;
  uint64_t irq_present_due;
  uint32_t irq_generation, intc_request_latched, intc_latched_generation;
  uint32_t masked_traced_generation;
  CdromQueued queued;
  CdromPending pending;
  uint8_t pending_vol[4], decode_vol[4];
  CdromLid lid;
  int32_t lid_irq_pending;
  uint8_t seek_min, seek_sec, seek_sect;
  int32_t setloc_lba, setloc_pending, setloc_seek_far;
  int32_t disc_speed_divisor, game_divisor, instant_max_per_frame;
  IsoHandle* iso;
  char region_letter;

  // Reading.
  int32_t reading;
  uint8_t read_cmd;
  int32_t read_min, read_sec, read_sect, read_delay;
  uint64_t timing_next_due;
  int32_t accel_block_accum;
  CdromSectorSlot ring[8];
  int32_t ring_write, ring_read;
  CdromSectorSlot fifo;
  uint8_t pending_dataready, pending_dataready_stat;
  int32_t pending_dataready_slot;
  uint64_t pending_present_due;
  int64_t timing_pending_seq;

  // Last sector.
  uint8_t last_sector_buffer[2340];
  int32_t last_sector_lba, last_sector_size;
  uint32_t last_sector_frame;
  uint8_t last_sector_mode, last_sector_have_raw, last_sector_raw_mode;
  uint8_t last_xa_file, last_xa_channel, last_xa_submode, last_xa_coding;
  // Whether a header was read since power-on (after that GetlocL answers
  // even after Init), and the place a drive paused in a read holds
  // (CDROM_NO_HOLD when it holds none).
  uint8_t header_seen;
  int32_t hold_lba;

  // XA.
  int32_t xa_stream_active;
  uint8_t xa_stream_file, xa_stream_channel, xa_stream_coding;
  int32_t xa_hist_l[2], xa_hist_r[2];
  int32_t xa_data_end_pending;
  uint8_t filter_file, filter_channel, cd_muted;

  // CD-DA.
  int32_t cdda_playing, cdda_track, cdda_lba, cdda_delay, cdda_data_end_pending;
  uint64_t cdda_sectors_played;
};

extern CdromState g_cd;
// Bumped wherever the sector buffers (the ring's slots, the data FIFO, the
// last sector) may change; outside the state, so a reset or a load counts.
extern uint64_t g_cd_sector_writes;

// Counters that survive cdrom_init.
struct CdromCounters {
  uint64_t ring_starved, ring_dropped, int1_pended, int1_lost, dataready_fires;
  uint64_t accel_consumer_waits, accel_consumer_wait_cycles;
};
extern CdromCounters g_cd_count;

// Timing statistics.
struct CdromTiming {
  CdromTimingRecord rec[CDROM_TIMING_SIZE];
  uint64_t total, reset_seq, reset_cycle, stream_starts;
  int64_t irq_seq;  // record whose exposure is marked next, -1 none
  uint64_t read_start_count, read_start_cycles, pause_count, pause_cycles, seek_count, seek_cycles;
  uint64_t motor_count, motor_cycles, stop_count, stop_cycles;
};
extern CdromTiming g_cd_timing;

// Shared operations.
uint64_t cdrom_now();
void cdrom_trace(uint8_t kind, uint32_t value, uint32_t value2, uint8_t extra);
void cdrom_begin_tray_open_cycle();
void cdrom_stop_all_streams();  // reading, CD-DA and XA stopped, CD audio reset
void cdrom_warm_route_disarm();
void cdrom_clear_ring_and_fifo();
void cdrom_mount_region(const char* path);
CdromTimingRecord* cdrom_timing_find(int64_t seq);
