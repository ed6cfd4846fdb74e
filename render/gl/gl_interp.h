// Temporal interpolation (frame blending) on the OpenGL renderer: every real
// frame presented goes into a small ring of captures, and the presents of
// one source interval show the previous and the newest capture blended by a
// weight that grows across the interval. The display runs one source frame
// behind; no motion vectors. The host configures it through these setters,
// each of which takes the GL state from a running render thread first.
#pragma once
#include <cstdint>

// blend 0 linear, 1 change-adaptive, 2 hold (the newest capture unblended).
// target_hz <= 0 takes host_hz; the target is never below source_hz.
// Enabled only for 1 <= source <= 1000 and target <= 1000.
void gl_renderer_set_interpolation(int enabled, double host_hz, double target_hz, double source_hz, int blend);
int gl_renderer_set_interpolation_blend(int blend);  // 1 when blend is 2; never resets the history
// Recorded for the render thread while it records; a change drops the history.
void gl_renderer_set_interpolation_suspended(int suspended);
// 1 follows the guest's frame flips; anything else takes every presented
// frame as a source frame.
void gl_renderer_set_interpolation_source(int source);
// Non-zero while interpolation presents on its own schedule (on, not
// suspended, no OpenXR session): the host's pacer stands aside.
int gl_renderer_interpolation_owns_cadence();
// Source intervals the presenter waited out on the presenting thread (no
// present thread): the host's pacer stands aside only after a frame that
// went this way, so frames presented otherwise (a movie, a blank display)
// stay paced.
uint64_t gl_renderer_interpolation_waited_intervals();

void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* history, double* host_hz, double* target_hz,
                                    uint64_t* swaps);
void gl_renderer_interpolation_source_diag(int* flip_source, int* flip_period, uint64_t* captures,
                                           uint64_t* duplicates);
