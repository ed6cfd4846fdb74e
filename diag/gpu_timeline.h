// The GPU timeline: an always-on ring of time-stamped events from the
// display and drawing pipeline (vblanks, display-start and drawing-area
// changes, linked-list DMA starts and ends, presentations and skipped ones,
// display captures, VRAM fills), each with the guest cycle count and the
// host frame, so the order of GPU-side events within and across frames can
// be read back after a glitch (the debug server's gpu_timeline command).
//
// Notes come from the emulation thread (GPU, DMA, host frame, the debug
// server's frame record) and from the renderer's presentation paths on the
// render thread (stamped with the newest emulation-side moment). Every note takes its own number with one atomic add; a
// slot is marked "being written" first and gets its number last, so a
// reader on another thread never takes a half-written event.
#pragma once
#include <cstdint>

enum : uint32_t { GPU_TIMELINE_SIZE = 32768 };

enum GpuTimelineKind : uint8_t {
  GPU_TL_VBLANK = 1,        // a: the new interlace field
  GPU_TL_DISP_START = 2,    // GP1 05h: a x, b y in VRAM
  GPU_TL_DRAW_AREA = 3,     // GP0 E3h: a left, b top
  GPU_TL_LL_START = 4,      // linked-list DMA: a the list's start address
  GPU_TL_LL_END = 5,        // a nodes walked, b command words delivered
  GPU_TL_PRESENT = 6,       // a the path (below), b display start (y << 16 | x)
  GPU_TL_PRESENT_SKIP = 7,  // a the path (1 or 2), b display start
  GPU_TL_DISP_CAPTURE = 8,  // the debug server's display ring: b display start
  GPU_TL_FILL = 9,          // GP0 02h: a position word, b size (h << 16 | w)
};
// Presenting paths of GPU_TL_PRESENT.
enum : uint32_t {
  GPU_TL_PATH_GL_WIDE = 1,
  GPU_TL_PATH_GL_VRAM = 2,
  GPU_TL_PATH_SOFTWARE = 3,
  GPU_TL_PATH_GL_HELD = 4,
};

struct GpuTimelineEntry {
  uint64_t cycle;  // guest cycle count at the note
  uint32_t frame;  // host frame counter, low 32 bits
  uint32_t a, b;
  uint8_t kind;
};

// Appends one event unless frozen; the kind is stored as its low 8 bits.
// From the emulation thread: stamped with the guest cycle count and host
// frame now.
void gpu_timeline_note(int kind, uint32_t a, uint32_t b);
// The same from another thread (the render thread's presents), which cannot
// read the guest's counters while the emulation thread moves them: stamped
// with the moment of the emulation thread's newest note.
void gpu_timeline_note_off_thread(int kind, uint32_t a, uint32_t b);
// Events noted since start (never cleared).
uint64_t gpu_timeline_total();
// Copies event n and returns 1 when n < total and total - n <= 32,768 and
// its slot is not being rewritten; otherwise 0 with out untouched.
int gpu_timeline_get(uint64_t n, GpuTimelineEntry* out);
// While frozen (the debug server's capture mark) notes are ignored and not
// counted; unfreezing resumes the numbering.
void gpu_timeline_set_frozen(int frozen);
int gpu_timeline_frozen();
// "vblank" .. "fill"; "?" for others (only the low 8 bits count).
const char* gpu_timeline_kind_name(int kind);
