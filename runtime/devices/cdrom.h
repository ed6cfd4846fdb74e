// CD-ROM controller as the guest sees it: four byte ports at 0x1F801800-3,
// the command/parameter/response FIFOs, INT1-INT5 on interrupt line 2, the
// lid, the sector reader that streams ReadN/ReadS sectors through an
// eight-slot ring into the data FIFO (read by port or DMA channel 3), the
// XA-ADPCM and CD-DA audio paths into the SPU's CD-audio ring, the snapshot
// section, the post-load speed-up, the disc roster and the diagnostic rings.
//
// Units: guest CPU cycles (33,868,800 per second) everywhere; the core
// advances the controller with cdrom_advance and asks cdrom_cycles_to_irq for
// its next deadline. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

// Sector and delay constants (guest cycles).
constexpr uint32_t CDROM_SECTOR_1X = 451584;
constexpr uint32_t CDROM_SECTOR_2X = 225792;
constexpr uint32_t CDROM_FRAME_CYCLES = 564480;
constexpr uint32_t CDROM_IRQ_PRESENT_DELAY = 5000;
constexpr uint32_t CDROM_LID_CYCLES = 67737600;
constexpr uint32_t CDROM_SNAPSHOT_BASE = 4935;
constexpr uint32_t CDROM_SNAPSHOT_CDF2 = 23739;
constexpr uint32_t CDROM_SNAPSHOT_CDF3 = 23744;
constexpr uint32_t CDROM_SNAPSHOT_FULL = 23753;

// Device shape.
void cdrom_init(const char* path);
int cdrom_has_disc();
uint8_t cdrom_read(uint32_t address);
// For polling loops: the status/index and interrupt registers read the same
// until something else happens (0 for the FIFOs, which a read drains); n
// such reads made at once, with their counts and trace entries.
uint32_t cdrom_read_repeats(uint32_t address);
void cdrom_count_reads(uint32_t address, uint64_t n);
void cdrom_write(uint32_t address, uint8_t value);
void cdrom_advance(uint32_t cycles);
void cdrom_tick();
uint32_t cdrom_cycles_to_irq(uint32_t mask);

// Speed.
void cdrom_set_speed(int divisor);
void cdrom_set_game_speed(int divisor);
void cdrom_notify_game_started();
void cdrom_set_instant_rate(int n);
int cdrom_get_instant_rate();
int32_t cdrom_get_setloc_lba();
int32_t cdrom_get_delivered_lba();

// Data FIFO for DMA channel 3.
uint32_t cdrom_dma_read();
int cdrom_dma_ready();
uint32_t cdrom_dma_sector_word_count();

// Warm routes: per-game sequences of Setloc targets served at a fixed rate.
void cdrom_register_warm_route(int32_t start_lba, const int32_t* lbas, int count, int rate);
int cdrom_warm_route_set_enabled(int on);
int cdrom_warm_route_stats_json(char* buf, int size);

// Read bursts (runs of delivered sectors no more than 30 frames apart).
struct CdromReadBurst {
  uint32_t first_frame;
  uint32_t last_frame;
  uint64_t start_ms;
  uint64_t last_ms;
  uint32_t sectors;
  uint32_t rate;
  uint32_t divisor;
};
int cdrom_get_bursts(CdromReadBurst* out, int max);
uint32_t cdrom_get_burst_total();

// Loading and movie detection.
int cdrom_xa_stream_active();
int cdrom_fmv_stream_pending();
int cdrom_load_in_progress();
int cdrom_data_read_active();
uint64_t cdrom_get_dataready_fires();

// Region letter of the mounted disc used in the GetID answer ('A', 'E', 'I').
char cdrom_disc_region_letter();

// Snapshot section.
uint32_t cdrom_snapshot_bytes();
void cdrom_snapshot_write(uint8_t* dst);
// The snapshot holds ten sector buffers (the data FIFO, the last sector, the
// ring's eight slots), nearly all of its bytes and seldom changed: a digest
// keeps their CRCs while the count of their writes stands still. The fields
// writer leaves the buffers' bytes in `dst` as they were.
constexpr uint32_t CDROM_SNAPSHOT_SECTORS = 10, CDROM_SNAPSHOT_SECTOR_BYTES = 2340;
void cdrom_snapshot_write_fields(uint8_t* dst);
void cdrom_snapshot_sector_offsets(uint32_t out[CDROM_SNAPSHOT_SECTORS]);
uint64_t cdrom_sector_writes();
int cdrom_snapshot_validate(const uint8_t* data, size_t size);
int cdrom_snapshot_read(const uint8_t* data, size_t size);
void cdrom_resync_deadlines_after_restore();

// Post-load boost.
void cdrom_accelerate_after_savestate();
void cdrom_savestate_boost_vblank();
int cdrom_savestate_cd_wait_active();
int cdrom_savestate_boost_vblanks_remaining();

// Interrupt overwrites: the count, and the code replaced, its replacement
// and the frame of the first and the last. The controller queues its
// interrupts instead of replacing one, so these stay 0.
extern uint32_t g_cd_overwrite_count;
extern uint8_t g_cd_overwrite_first_prev, g_cd_overwrite_first_new, g_cd_overwrite_last_prev, g_cd_overwrite_last_new;
extern uint32_t g_cd_overwrite_first_frame, g_cd_overwrite_last_frame;

// Disc roster (1-based disc numbers).
void cdrom_disc_roster_set(const char* const* paths, int count, int selected);
int cdrom_disc_roster_count();
const char* cdrom_disc_roster_path(int n);
int cdrom_disc_selected();
int cdrom_disc_select(int n);
// Told the disc's scope each time cdrom_disc_select mounts one: 0 when the
// roster holds one disc, else the disc's number (the save slots keep a set
// per disc). The host sets it at start-up; null tells nobody.
void cdrom_set_disc_scope_listener(void (*listener)(int scope));
void debug_force_cd_reinsert();
uint32_t cdrom_mounted_sector_count();
int cdrom_mounted_track_count();

// Diagnostics.
struct CdromTimingRecord {
  uint64_t seq;
  uint64_t scheduled;
  uint64_t fire;
  uint64_t arm;
  uint64_t exposure;
  uint32_t frame;
  int32_t lba;
  uint8_t flags;  // 0x01 sector, 0x02 via DMA, 0x04 pended, 0x08 lost, 0x10 armed, 0x20 exposed
};
void cdrom_timing_reset();
uint64_t cdrom_timing_total();
int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out);
int cdrom_timing_stats_json(char* buf, int size);
void cdrom_prefetch_stats(uint64_t* hits, uint64_t* misses);

struct CdromTraceEntry {
  uint64_t seq;
  uint32_t value;
  uint32_t value2;
  uint32_t func;
  uint32_t store_pc;
  uint32_t frame;
  uint32_t istat;
  uint8_t kind;
  uint8_t extra;
  uint8_t index_reg, stat_reg, irq_enable, irq_flag, param_count, response_read, response_count;
  uint8_t fifo_unread, request_reg, mode_reg, pending_cmd, pending_active, reading, read_cmd;
  uint32_t fifo_pos;
  uint32_t fifo_size;
  uint32_t pending_cycles;
  uint32_t read_delay;
};
static_assert(sizeof(CdromTraceEntry) == 64);

struct CdromCommandHistoryEntry {
  uint64_t seq;
  uint64_t cycle;
  uint32_t frame;
  uint32_t func;
  uint32_t store_pc;
  uint32_t istat;
  uint8_t kind;  // 'Q' queued, 'C' executed
  uint8_t cmd;
  uint8_t param_count;
  uint8_t params[16];
  uint8_t stat_reg, request_reg, irq_enable, irq_flag, mode_reg;
  uint8_t seek_min, seek_sec, seek_sect;
  uint8_t read_min, read_sec, read_sect;
  uint8_t read_cmd, reading, pending_cmd, pending_active, queued_cmd, queued_valid;
  uint8_t response_count;
  uint8_t response[16];
  uint8_t zero[3];
};
static_assert(sizeof(CdromCommandHistoryEntry) == 88);

struct CdromSectorHistoryEntry {
  uint64_t seq;
  int32_t lba;
  int32_t size;
  uint32_t frame;
  uint8_t mode_reg, have_raw, header_mode, file, channel, submode, coding;
  uint8_t delivered, played_xa, not_delivered;
  uint16_t preview_length;
  uint8_t preview[128];
};
static_assert(sizeof(CdromSectorHistoryEntry) == 160);

constexpr uint32_t CDROM_TRACE_SIZE = 65536;
constexpr uint32_t CDROM_COMMAND_HISTORY_SIZE = 8192;
constexpr uint32_t CDROM_SECTOR_HISTORY_SIZE = 8192;
constexpr uint32_t CDROM_TIMING_SIZE = 4096;

struct CdromDebugSnapshot {
  uint64_t trace_seq;
  uint8_t index_reg, stat_reg, request_reg, irq_enable, irq_flag, mode_reg;
  uint8_t seek_min, seek_sec, seek_sect, pending_cmd, queued_cmd, queued_valid;
  int32_t queued_param_count;
  int32_t disc_present;
  int32_t param_count, response_read, response_count;
  int32_t fifo_pos, fifo_unread, fifo_size;
  int32_t reading, read_min, read_sec, read_sect;
  uint8_t read_cmd, filter_file, filter_channel, cd_muted;
  int32_t read_delay;
  int32_t irq_present_cycles;
  int32_t pending_active, pending_cycles, pending_second;
  int32_t disc_speed_divisor;
  uint32_t istat;
  int32_t last_sector_lba, last_sector_size;
  uint32_t last_sector_frame;
  uint8_t last_sector_mode, last_sector_have_raw;
  uint64_t int1_pended, int1_lost, ring_starved, ring_dropped, accel_waits, accel_wait_cycles;
  uint8_t pending_dataready;
};
CdromDebugSnapshot* cdrom_debug_snapshot(CdromDebugSnapshot* out);
uint64_t cdrom_debug_get_trace(const CdromTraceEntry** base);
uint64_t cdrom_debug_get_command_history(const CdromCommandHistoryEntry** base);
uint64_t cdrom_debug_get_sector_history(const CdromSectorHistoryEntry** base);
void cdrom_debug_clear_trace();
void cdrom_debug_clear_command_history();
void cdrom_debug_clear_sector_history();

struct CdromLastSectorInfo {
  uint32_t fifo_unread;
  int32_t fifo_pos;
  uint32_t fifo_size;
  int32_t lba;
  int32_t size;
  uint32_t frame;
  uint8_t mode;
  uint8_t have_raw;
};
int cdrom_debug_copy_last_sector(int offset, int length, uint8_t* dst, CdromLastSectorInfo* info);
