// Overlay capture: the evidence of what guest code ran from RAM (the bytes
// of every window of executed code, the executed words, the dispatch entries
// by segment), written to the captures file that the background compiler
// reads. Written periodically while the interpreter is busy (autocapture, one
// tick per vblank), before a CD-ROM DMA overwrites executed code (the
// outgoing overlay is preserved), and at shut-down or on request. Every
// write goes to a temporary file committed to disk and moved into place
// under one lock, so the captures file only ever holds the newest complete
// snapshot; each distinct snapshot is also kept in "<captures>.d/" and may be
// appended to a durable history.
//
// Main thread: configuration, the DMA hooks, the tick and the status calls.
// Two writer threads ("ovl-capture-wr" for autocapture, "ovl-preserve-wr"
// for preserved overlays) run at low priority and own the snapshot they
// write.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- configuration (host start-up) ------------------------------------------------
// Empty or null: "overlay_captures.json". Over 767 characters: refused, 0.
int overlay_capture_set_path(const char* path);
// The path "<dir>/overlay_captures.json" ("." for null).
void overlay_capture_init(const char* dir);
void overlay_capture_set_out_dir(const char* dir);
void overlay_capture_set_enabled(int on);
void overlay_autocapture_set_enabled(int on);
void overlay_capture_configure_history(int enabled, const char* persist_dir, const char* game_id);
const char* overlay_capture_path();

// ---- the DMA controller's hooks --------------------------------------------------------
void overlay_capture_on_dma(uint32_t addr, uint32_t len, const uint8_t* bytes);
void overlay_capture_before_dma(uint32_t addr, uint32_t len);

// ---- writing -----------------------------------------------------------------------------
// A snapshot of the live evidence, written now ("shutdown-or-manual").
void overlay_capture_write_json();
void overlay_autocapture_tick();
void overlay_capture_wait_pending();
void overlay_autocapture_shutdown();

// ---- status ----------------------------------------------------------------------------------
uint32_t overlay_capture_count();
void overlay_autocapture_get_status(uint32_t* enabled, uint32_t* triggers, uint64_t* last_dispatch_delta);
uint64_t overlay_autocapture_last_insns_delta();
void overlay_autocapture_get_futility(uint32_t* backoff, uint32_t* futile);
const char* overlay_autocapture_gate_name();
uint64_t overlay_autocapture_ms_since_sample();
void overlay_autocapture_get_gates(int* capture_active, int* write_state, int* job_pending, int* job_attempts,
                                   int* provider_pending, int* provider_attempts);
uint32_t overlay_capture_get_region_crc(uint32_t addr, uint32_t size);

// ---- test seams -------------------------------------------------------------------------------
// Back to the state before configuration (threads joined, windows freed).
void overlay_capture_reset();
// The clock the tick's intervals read (null: the monotonic clock).
void overlay_capture_set_clock(uint64_t (*now_ms)());
// Capture active without waiting for the game-started marker.
void overlay_capture_force_active();
// The number of preserved snapshots waiting for the writer.
int overlay_capture_preserve_queued();
// While held, the preservation writer leaves its queue alone.
void overlay_capture_hold_preserve(int on);
// The main thread's part of a snapshot of all RAM (the copies, no write),
// and its release (benchmarks); the bytes a snapshot copies.
void* overlay_capture_snapshot_take();
void overlay_capture_snapshot_release(void* snapshot);
size_t overlay_capture_snapshot_bytes();
