// MDEC movie decoder: the command/data port 0x1F801820 and the control/status
// port 0x1F801824, its three commands (decode macroblocks, set quantisation
// tables, set scale table), the run-length decoder, the fixed-point IDCT and
// the colour conversion to 15-bit and 24-bit pixels (4-bit and 8-bit ones for
// monochrome blocks), each with the exact integer arithmetic that pictures
// depend on. DMA channel 0 feeds it through a 32-word input FIFO and channel
// 1 drains it; decoding waits while a finished macroblock is unread. It remembers the
// guest cycle of the last colour decode, so presentation and pacing can tell
// that a movie plays. Main thread.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint32_t {
  MDEC_REG_DATA = 0x1F801820u,
  MDEC_REG_CTRL = 0x1F801824u,
  MDEC_SNAPSHOT_HEADER = 340,
  MDEC_SNAPSHOT_RUN = 520,  // a decode's place in its input, after the output
  // The largest section a validator accepts: the header, 4 Mi parameter
  // half-words, 8 MiB of unread output and a decode's place.
  MDEC_SNAPSHOT_MAX_BYTES = MDEC_SNAPSHOT_HEADER + 2 * 0x400000 + 0x800000 + MDEC_SNAPSHOT_RUN,
  MDEC_EVENT_RING_SIZE = 4096,
};

void mdec_init();
void mdec_write(uint32_t address, uint32_t value);
uint32_t mdec_read(uint32_t address);

// DMA channel 0 (into the MDEC) and 1 (out of it). src/dst point at
// little-endian guest words.
void mdec_dma_write_word(uint32_t word);
uint32_t mdec_dma_write_words(const uint8_t* src, uint32_t n);  // words taken
int mdec_dma_write_ready();
uint32_t mdec_dma_read_word();
uint32_t mdec_dma_read_words(uint32_t* dst, uint32_t n);  // words given
int mdec_dma_read_ready();
// Feeds `n` words (commands and their parameters) and reads the output as
// channels 0 and 1 running together would, for tools, tests and benchmarks:
// the output words read, the first `cap` of them kept in `out`. Stops when
// neither side moves (the input all taken and no output left).
uint32_t mdec_run_words(const uint32_t* words, uint32_t n, uint32_t* out, uint32_t cap);
void mdec_debug_dma_in_start(uint32_t address);
void mdec_debug_dma_in_end(uint32_t address, uint32_t words);
void mdec_debug_dma_out_start(uint32_t address);
void mdec_debug_dma_out_end(uint32_t address, uint32_t words);

// Movie detection.
int mdec_recently_active(int frames);
int64_t mdec_color_age_cycles();
uint64_t mdec_get_decode_count();
uint64_t mdec_get_macroblock_total();  // since start-up, over every decode
extern int64_t mdec_last_color_decode_cycle;  // -1000: never

// Diagnostics.
struct MdecDebugState {
  uint32_t command, param_capacity, param_count, out_length, out_pos;
  uint32_t depth, is_signed, set_bit15, receiving, reserved, in_enable, out_enable;
  uint32_t last_status, macroblocks, blocks, end_state, consumed, provided;
  uint32_t dma_in_words, out_words_read, empty_reads;
};
struct MdecEvent {
  uint64_t seq;
  uint8_t body[48];
};
static_assert(sizeof(MdecEvent) == 56);
void mdec_debug_get_state(MdecDebugState* out);
uint64_t mdec_debug_get_event_total();
uint32_t mdec_debug_copy_events(uint64_t from, uint64_t to, MdecEvent* out, uint32_t max);
void mdec_debug_clear();

// State section: 340 bytes plus the pending parameters and unread output,
// and, while a decode has read part of its input, where it stands.
// Validation also makes room for the queues the section holds, so a read of
// a section that validated does not fail.
uint32_t mdec_snapshot_bytes();
uint32_t mdec_snapshot_write(uint8_t* dst);
int mdec_snapshot_validate(const uint8_t* data, size_t size);
int mdec_snapshot_read(const uint8_t* data, size_t size);

// ---- exact arithmetic, also for the self-check, tests and benchmarks ----------
// Selects the vector (1) or scalar (0) IDCT and row conversion; both give the
// same bytes. Returns the previous choice.
int mdec_set_simd(int on);
// 8x8 IDCT of a column-major coefficient block with the given 64-entry scale
// table (as stored: transposed, divided by 8) into row-major signed pixels.
void mdec_idct_block(const int16_t* block, const int16_t* scale, int8_t* out);
void mdec_idct_block_reference(const int16_t* block, const int16_t* scale, int8_t* out);
// Eight pixels of a row: signed Y, Cr, Cb in, three bytes each out.
void mdec_encode_row24(const int8_t* y, const int8_t* cr, const int8_t* cb, int is_signed, uint8_t* out);
void mdec_encode_row24_reference(const int8_t* y, const int8_t* cr, const int8_t* cb, int is_signed,
                                 uint8_t* out);
// The start-up self-check; 0 when every comparison matched, else the failing
// stage (1 IDCT, 2 colour conversion).
int mdec_selfcheck();
