// The input-to-present latency ring: for every host frame, how long from the
// host taking the player's input to the finished picture having been handed
// to the display. The host frame opens a record at its start (the input
// stamp) and re-stamps the input after sampling the pads; mark 1 follows
// frame pacing (also when pacing is skipped), marks 2 and 3 bracket the
// buffer swap or software present, made by whichever thread presents. The
// ring keeps the last 4,096 frames; stamps are host monotonic nanoseconds
// (0: not taken).
//
// Stamps are single atomic stores into the newest record, so a mark from
// the render thread racing the opening of the next frame lands in whichever
// record is newest then; readers (emulation thread: the debug server's
// latency command, the freeze watchdog) skip a slot whose seq no longer
// matches and treat a 0 stamp as absent.
#pragma once
#include <cstdint>

enum : uint32_t { LATENCY_RING_SIZE = 4096, LATENCY_DEFAULT_WINDOW = 240, LATENCY_DEFAULT_DUMP = 120 };

enum LatencyMark : int {
  LATENCY_MARK_PACED = 1,       // the frame pacer's wait returned (or was skipped)
  LATENCY_MARK_SWAP_BEGIN = 2,  // the swap or software present is about to start
  LATENCY_MARK_SWAP_END = 3,    // it has returned
};

struct LatencyFrameRecord {
  uint64_t input, paced, swap_begin, swap_end;  // host ns, 0 = not taken
  uint64_t seq;                                 // the frame, from 0
};

// Opens the next frame and stamps its input; returns the stamp.
uint64_t latency_ring_frame_begin();
// Stamps mark `which` (1..3) of the newest frame; others, and any mark
// before the first frame, do nothing. A second mark overwrites the first.
void latency_ring_mark(int which);
void latency_ring_restamp_input();
// The renderer backend ("software", "opengl", "vulkan"; at most 15
// characters kept) and the present mode (the effective swap interval, 0
// when presenting headless).
void latency_ring_set_backend(const char* name);
void latency_ring_set_present_mode(int mode);
const char* latency_ring_backend();
int latency_ring_present_mode();

// Frames opened since start; the newest is frames - 1.
uint64_t latency_ring_frames();
// 1 and a copy when frame f is still held, else 0.
int latency_ring_get(uint64_t f, LatencyFrameRecord* out);

// {"backend":…,"present_mode":…,"frames":…,"frame_period":{…},
// "input_to_swap":{…},"swap_block":{…},"input_to_paced":{…}} over the last
// `window` frames (<= 0: 240); each statistics object has mean_us, min_us,
// max_us, p50_us, p95_us and n. Never writes past size; returns the length.
int latency_ring_summary_json(char* out, int size, int window);
// [{"f":…,"input":…,"paced":…,"swap_begin":…,"swap_end":…},…] for the last
// `count` frames (<= 0: 120), microseconds from the first listed frame's
// input (-1.0 for a stamp not taken); an element goes in only whole, and
// listing stops once fewer than 128 bytes remain. Returns the length.
int latency_ring_dump_json(char* out, int size, int count);

// Test seam: the stamps' clock (nanoseconds); null restores the monotonic
// host clock.
void latency_ring_set_clock(uint64_t (*now_ns)());
