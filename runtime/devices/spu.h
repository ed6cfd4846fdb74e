// Sound processor: 512 KiB sound RAM, the register file at 0x1F801C00, the
// transfer FIFO and DMA channel 4, 24 console voices plus 24 private voices
// for mods, and the lazy mixer that produces 44,100 Hz stereo frames (768
// guest cycles each) into the output ring the host audio drains. CD audio
// enters through its own ring. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t SPU_RAM_BYTES = 0x80000;
constexpr uint32_t SPU_CYCLES_PER_FRAME = 768;
constexpr uint32_t SPU_OUT_RING_FRAMES = 16384;
constexpr uint32_t SPU_CD_RING_FRAMES = 352800;
constexpr uint32_t SPU_EVENT_RING = 1u << 15;  // minutes of key-ons: full early in a long run, then flat

enum SpuEventKind : uint8_t { SPU_EV_KEYON = 1, SPU_EV_KEYOFF = 2, SPU_EV_END_STOP = 3, SPU_EV_END_LOOP = 4, SPU_EV_IRQ = 5 };

// Device shape.
void spu_init();
// Redirects the SPU's interrupt raises (null restores the interrupt controller).
void spu_set_irq_sink(void (*sink)(int line, int source));
uint16_t spu_read(uint32_t address);
void spu_write(uint32_t address, uint16_t value);
uint16_t spu_ctrl_read();
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read();
int spu_dma_ready();
void spu_catch_up();
// 1 (the default): each batch's voices render all its frames ahead of the
// frame-by-frame work where nothing in the batch can tell the difference;
// 0: everything frame by frame. Both give the same output, state and log
// (tests and benchmarks compare them).
extern int g_spu_voices_ahead;
// Batches with voices playing mixed each way so far.
void spu_mix_counts(uint64_t* ahead, uint64_t* by_frame);

// Output ring and gate.
void spu_set_output_gate(bool (*suppressed)());
uint32_t spu_output_available();
uint32_t spu_output_pop(int16_t* frames, uint32_t max);
void spu_output_drop(uint32_t n);
void spu_output_flush();
uint64_t spu_output_overflow_drops();

// CD audio input (interleaved stereo frames).
void spu_cd_audio_push(const int16_t* frames, int count);
void spu_cd_audio_reset();

// Mod services.
int spu_register_sample_bank(int bank, const uint8_t* bytes, uint32_t length);
int spu_bind_next_voice_bank(int voice, int bank);
int spu_private_voice_play(int voice, int bank, const uint16_t* registers, int mode);
void spu_private_voice_stop(uint32_t mask);
int spu_private_voice_volume(int voice, uint16_t left, uint16_t right);
uint32_t spu_private_voice_active();

// State sections. spu_snapshot_write writes spu_snapshot_bytes() bytes (a
// null buffer only counts) and returns the count; the validators check a
// section without applying anything (1 or 0); the reads apply exactly the
// sections their validator accepts and return 1, or 0 with nothing applied.
// The largest CD-audio section is 4 + 4 x SPU_CD_RING_FRAMES bytes.
uint32_t spu_snapshot_bytes();
bool spu_snapshot_len_ok(size_t length);
uint32_t spu_snapshot_write(uint8_t* buffer);
int spu_snapshot_validate(const uint8_t* buffer, size_t length);
int spu_snapshot_read(const uint8_t* buffer, size_t length);
uint32_t spu_cd_snapshot_bytes();
uint32_t spu_cd_snapshot_write(uint8_t* buffer);
int spu_cd_snapshot_validate(const uint8_t* buffer, size_t length);
int spu_cd_snapshot_read(const uint8_t* buffer, size_t length);
// A caller that writes sound RAM through these pointers names the bytes
// with spu_note_ram_written.
uint8_t* spu_get_ram_ptr();
uint8_t* spu_get_ram();
uint32_t spu_get_ram_bytes();
// Sound-RAM blocks (2 KiB) written since the state digests last took them:
// bit (block & 63) of word block / 64. Every write of the SPU (data port,
// DMA, reverb, capture) sets its block; starts all set; only the digests
// clear it.
enum : uint32_t { SPU_RAM_BLOCK_BYTES = 2048, SPU_RAM_WRITTEN_WORDS = SPU_RAM_BYTES / SPU_RAM_BLOCK_BYTES / 64 };
extern uint64_t g_spu_ram_written[SPU_RAM_WRITTEN_WORDS];
void spu_note_ram_written(uint32_t off, uint32_t len);
// Copies len bytes (at most sound RAM) over it from offset 0, writing and
// noting only the blocks that change.
void spu_load_ram(const uint8_t* src, uint32_t len);
// The same over only the blocks set in blocks[SPU_RAM_WRITTEN_WORDS] (the
// others already hold src's bytes); null: every block.
void spu_load_ram_blocks(const uint8_t* src, uint32_t len, const uint64_t* blocks);

struct SpuPartDigests {
  uint32_t regs, voices, rest;
};
void spu_snapshot_part_digests(SpuPartDigests* digests);
extern int g_spu_cd_restored;

// Diagnostics.
struct SpuEvent {
  uint64_t seq;
  uint32_t frame;
  uint8_t kind;
  uint8_t voice;
  uint16_t pitch;
  uint32_t address;
  uint16_t adsr_lo, adsr_hi, vol_l, vol_r;
};
uint64_t spu_event_total();
uint32_t spu_event_get(SpuEvent* out, uint32_t n);
void spu_event_reset();

struct SpuDebugInfo {
  uint16_t ctrl;
  uint32_t active_mask;
  int32_t main_l, main_r;
  int32_t cd_l, cd_r;
  uint32_t key_on_count;
  uint64_t render_frames, nonzero_frames;
  int32_t last_peak, peak;
  uint32_t cd_frames;
  uint64_t cd_push_frames, cd_overflow_frames, cd_underflow_frames;
};
void spu_debug_info(SpuDebugInfo* info);

struct SpuGlobalState {
  uint16_t ctrl, main_l, main_r;
  uint32_t kon, koff, pmon, non, eon, endx, active_mask;
  uint8_t irq_flag, reverb_on;
  uint32_t irq_addr, reverb_mbase, reverb_cur, capture_pos;
  uint16_t noise_lfsr;
  uint32_t sweep_l_mask, sweep_r_mask, sweep_main;
};
void spu_get_global_state(SpuGlobalState* state);

struct SpuVoiceState {
  uint8_t active;
  uint16_t vol_l, vol_r, pitch, start, adsr_lo, adsr_hi, loop;
  uint32_t cur_addr, repeat_addr;
  uint8_t flags, sample_idx;
  uint16_t phase;
  int16_t env;
  uint8_t env_phase;
  int16_t vol_cur_l, vol_cur_r;
};
void spu_get_voice_state(int voice, SpuVoiceState* state);
uint32_t spu_ram_peek(uint32_t address, uint8_t* buffer, uint32_t length);
