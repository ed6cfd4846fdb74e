// Render-pass checkpoints and frame replay: ways to run a frame's GPU work a
// second time. A checkpoint keeps the GPU registers and the widescreen frame
// state while the render-pass layer lets the guest's drawing run again, and
// puts them back once. A replay captures the same state at one frame; later,
// under a checkpoint, a caller feeds that frame's GP0 words (with their guest
// addresses and precision records) back through the command processor, its
// guest memory read through the caller's source. Also the state hash and
// the text dump of the registers. Guest thread only.
#pragma once
#include <cstddef>
#include <cstdint>

// Precision record of the vertex a replayed word carries: the word's packet
// key and value it belongs to, its 16.16 position and depth, and the depth
// before saturation. Captured by whoever records the frame.
struct GpuReplayVertex {
  uint32_t key, word;
  int32_t x, y;  // 16.16
  uint32_t z;    // 0 = no depth
  float unclamped;
  uint32_t valid;  // 0: the word carries no precision data
  uint8_t reserved[24];
};
static_assert(sizeof(GpuReplayVertex) == 52);

struct GpuReplayWord {
  uint32_t word;
  int32_t source;  // -2 a GP1 word, else the guest address of the GP0 word
  GpuReplayVertex vertex;
};

struct GpuReplaySource {
  void* user;
  uint64_t word_count;
  int (*fetch)(void* user, uint64_t index, GpuReplayWord* out);
  // 1, 2 or 4 bytes of the captured frame's guest memory.
  int (*read)(void* user, uint32_t address, int size, uint32_t* out);
  int (*begin)(void* user);
  int (*end)(void* user);  // optional
};

enum GpuReplayError : int {
  GPU_REPLAY_OK = 0,
  GPU_REPLAY_REFUSED = 1,
  GPU_REPLAY_READ_FAILED = 2,
  GPU_REPLAY_VERTEX_UNMATCHED = 3,
  GPU_REPLAY_BAD_SNAPSHOT = 4,
  GPU_REPLAY_BEGIN_END_FAILED = 5,
  GPU_REPLAY_FETCH_FAILED = 6,
  GPU_REPLAY_WORD_REFUSED = 7,
  GPU_REPLAY_INCOMPLETE = 8,
};

struct GpuReplay;

// 1 when a checkpoint was taken; restore puts it back once (then nothing).
int gpu_pass_checkpoint_save();
void gpu_pass_checkpoint_restore();
int gpu_pass_checkpoint_held();
uint64_t gpu_pass_state_hash();

GpuReplay* gpu_replay_capture();
int gpu_replay_execute(GpuReplay* replay, const GpuReplaySource* source);
void gpu_replay_release(GpuReplay* replay);
int gpu_replay_last_error();
// 1 while gpu_replay_execute feeds a replayed list to the GPU.
int gpu_replay_running();
// While a replay runs, the caller walks the frame's linked list through
// these so the HUD prepass is rebuilt; 1 while no replay error is pending.
int gpu_replay_list_begin(uint32_t address);
int gpu_replay_list_node(uint32_t address, uint32_t header);
int gpu_replay_list_end();

// " name value" per register (hex), then a newline; truncated to size - 1.
void gpu_cosim_dump(char* buffer, size_t size);
uint32_t gpu_cosim_snapshot_bytes();
int gpu_cosim_snapshot_write(uint8_t* buffer);
uint16_t* gpu_get_vram_ptr();
uint32_t gpu_get_vram_bytes();
