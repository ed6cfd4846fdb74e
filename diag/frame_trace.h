// The frame trace: one record per presentation attempt of the stereo
// (two-eye) render path, saying how the attempt went: the time of each of
// 29 named stages, primitives per eye, guest cycles per eye, texture
// traffic, whether the pair was published, repeated, shed or failed and
// why, and the XR display cadence. Records are opened, filled and committed
// strictly in turn into a ring whose capacity is a power of two from 64 to
// 4,096 (2,048 by default). Three writers turn the ring into a JSON
// document, a CSV table and Chrome trace events (the debug server's
// frame_trace command).
//
// Off unless PSX_FRAME_TRACE is set to a text that does not begin with "0";
// PSX_FRAME_TRACE_CAP (C notation, 64 or more) sets the capacity. The stereo
// session reset calls psx_frame_trace_configure_from_env,
// psx_frame_trace_set_clock (the host's millisecond clock) and
// psx_frame_trace_reset, in this order. Emulation thread only; every setter
// is one test of the open flag and a store into the open record.
#pragma once
#include <cstdint>

enum : uint32_t {
  FRAME_TRACE_STAGES = 29,
  FRAME_TRACE_MAX_CAP = 4096,
  FRAME_TRACE_MIN_CAP = 64,
  FRAME_TRACE_DEFAULT_CAP = 2048,
};

enum FrameTraceStage : unsigned {
  FT_GUEST_SIM = 0, FT_PAIR_TOTAL, FT_EYE_BEGIN_L, FT_EYE_GUEST_L, FT_EYE_END_L, FT_EYE_RESTORE_L,
  FT_EYE_BEGIN_R, FT_EYE_GUEST_R, FT_EYE_END_R, FT_EYE_RESTORE_R, FT_XR_WAIT_FRAME, FT_XR_BEGIN_FRAME,
  FT_XR_ACQUIRE, FT_XR_WAIT_IMAGE, FT_XR_COPY, FT_XR_RELEASE, FT_XR_END_FRAME, FT_POSE_AGE, FT_HUD_CAPTURE,
  FT_HUD_DRAW, FT_HUD_READBACK, FT_GAME_ENV, FT_GAME_WORLD, FT_GAME_TEXT, FT_GAME_TRAVERSE, FT_GAME_ICON,
  FT_GAME_SUBMIT, FT_GAME_LASER, FT_GAME_SELECT,
};

enum FrameTraceFlag : uint32_t {
  FT_FLAG_PUBLISHED = 1,
  FT_FLAG_STALE = 2,
  FT_FLAG_SHED = 4,
  FT_FLAG_FAILED = 8,
  FT_FLAG_XR_EMPTY = 16,
  FT_FLAG_SCENE = 32,
  FT_FLAG_IO = 64,
  FT_FLAG_NO_TELEMETRY = 128,
  FT_FLAG_BASELINE_REUSED = 256,
  FT_FLAG_XR_REPEAT = 512,
};

struct FrameTraceRecord {
  uint64_t seq;          // from 1 since the last reset
  uint64_t open_ms;      // clock at open, never below an earlier record's
  uint64_t guest_frame;  // psx_frame_trace_ids
  uint64_t guest_cycle;
  uint64_t attempt;      // the writer's attempt number
  uint64_t pair_id;      // the stereo pair the result refers to
  uint64_t pair_age_ms;  // since the last published record's open (0 for one)
  uint32_t stages_us[FRAME_TRACE_STAGES];  // saturating at 0xFFFFFFFF
  uint32_t shed;         // consecutive shed attempts in the streak
  uint32_t shed_ms;      // the streak's length (CSV column streak_ms)
  uint32_t prims, tex_prims;  // of the last eye reported
  uint32_t prims_l, prims_r, tex_prims_l, tex_prims_r;
  uint32_t cycles_l, cycles_r;
  uint32_t vram_leaks;   // saturating
  uint64_t tex_bytes;    // wrapping
  uint32_t xr_display_delta_us;
  uint32_t flags;        // FrameTraceFlag bits
  int32_t eye_failed;    // -1 when none
  uint8_t source;        // first non-zero source reported; a success sets 1
  uint8_t xr_submit_fresh;
  char note[24];
  char failure[24];
};

// Configuration and life cycle.
// Reads both variables again (every call); returns the capacity.
unsigned psx_frame_trace_configure_from_env();
void psx_frame_trace_set_clock(uint64_t (*clock_ms)());
int psx_frame_trace_enabled();
int psx_frame_trace_set_enabled(int on);
// Drops the records, the open one too; the switch, capacity and clock stay.
void psx_frame_trace_reset();
// Only while on: the runtime's description (127 characters kept) and the
// target frame period; returns 1 when stored.
int psx_frame_trace_session(const char* runtime, unsigned target_period_us);

// Recording: open, fill, commit. Setters without an open record do nothing.
int psx_frame_trace_open();
void psx_frame_trace_add(unsigned stage, uint64_t us);
void psx_frame_trace_ids(uint64_t guest_frame, uint64_t guest_cycle);
void psx_frame_trace_attempt(uint64_t attempt, unsigned shed, unsigned shed_ms);
void psx_frame_trace_result(int ok, uint64_t pair_id, int eye_failed, const char* reason);
void psx_frame_trace_source(int source);
void psx_frame_trace_draw(unsigned eye, unsigned prims, unsigned tex_prims);
void psx_frame_trace_eye_cycles(unsigned eye, unsigned cycles);
void psx_frame_trace_gpu(uint64_t tex_bytes, unsigned vram_leaks);
void psx_frame_trace_xr_cadence(unsigned display_delta_us, int fresh);
void psx_frame_trace_flag(unsigned bits);
void psx_frame_trace_note(const char* text);
void psx_frame_trace_io(const char* text);
void psx_frame_trace_commit();

// Reading.
unsigned psx_frame_trace_capacity();
uint64_t psx_frame_trace_committed();
uint64_t psx_frame_trace_dropped();
uint64_t psx_frame_trace_missing();
// The newest min(max, committed, capacity) records, oldest first.
int psx_frame_trace_read(FrameTraceRecord* out, unsigned max);
const char* psx_frame_trace_stage_name(unsigned index);
// The names of the set bits joined by "|" ("" for none) in out; "" when out
// is null or size <= 0.
const char* psx_frame_trace_flag_names(unsigned flags, char* out, int size);
// The three text forms of the newest `max` records (0: all held). Each
// returns the length of the complete text, also when out is too small or
// null (a null out only measures); 0 when size < 0, or out is given with
// size 0. A given out always receives a terminated text, cut at size - 1.
int psx_frame_trace_to_json(char* out, int size, unsigned max);
int psx_frame_trace_to_csv(char* out, int size, unsigned max);
int psx_frame_trace_to_chrome_json(char* out, int size, unsigned max);
