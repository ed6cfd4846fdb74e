// The present image ring: thumbnails, 120 lines high and RGB565, of the last
// 600 presented pictures, so that a person at the debug server can see what
// the player was shown around a glitch (present_image_ring_stats and
// present_image_ring_get). A presenter that wants thumbnails asks
// present_image_ring_accepting and then pushes once per presented picture,
// either a thumbnail it reduced itself (RGBA rows, as a GL read-back gives
// them) or the full ARGB picture, which the ring box-averages.
//
// The pixel block (600 slots of 720 x 120 pixels, 103,680,000 bytes) is
// allocated zero-filled at the first accepting or push call and then lives
// to the end of the process; its pages become resident only as pictures
// are written (a run of pushes of the same pixels writes them once). PSX_PRESENT_IMAGE_RING=0 (any text beginning with 0) switches
// the ring off for the run, as does a failed allocation.
//
// One pushing thread at a time; a reader on another thread sees a slot only
// once its pixels are written (the entry is published after them). The
// debug server's capture mark freezes the ring with the GPU timeline.
#pragma once
#include <cstdint>

enum : uint32_t {
  PRESENT_IMAGE_RING_SLOTS = 600,
  PRESENT_IMAGE_THUMB_H = 120,
  PRESENT_IMAGE_THUMB_MAX_W = 720,
};

// Thumbnail width for a picture at 120 rows, rounded to the nearest and
// clamped to 1..720; 0 when width or height is not positive.
int present_image_ring_thumb_w(int width, int height);
// 0 while frozen or switched off; else makes the ring ready and answers 1.
int present_image_ring_accepting();
// A thumbnail already reduced: 120 rows of width (1..720) RGBA pixels, rows
// stride bytes apart; flip nonzero takes the rows bottom-up.
void present_image_ring_push(uint32_t frame, const uint8_t* rgba, int width, int stride, int flip);
// A full-size picture of 0xAARRGGBB pixels, rows stride pixels apart.
void present_image_ring_push_argb(uint32_t frame, const uint32_t* argb, int width, int height, int stride);
// A thumbnail already reduced to its RGB565 pixels: 120 rows of width
// (1..720), packed.
void present_image_ring_push_565(uint32_t frame, const uint16_t* px, int width);
void present_image_ring_set_frozen(int frozen);
int present_image_ring_frozen();
// Smallest and largest frame over the valid entries and their number
// (oldest 0 when none); each pointer may be null.
void present_image_ring_span(uint32_t* oldest, uint32_t* newest, uint32_t* count);
// Smallest and largest sequence over the valid entries (0, 0 when none).
void present_image_ring_sequence_span(uint32_t* oldest, uint32_t* newest);
// The thumbnail of the first valid entry (lowest slot) with that frame, or
// with that sequence, as 8-bit RGB rows (width x 120 x 3 bytes, malloc'd:
// the caller frees it). 1 on success; 0 when rgb is null, nothing was ever
// pushed, no entry matches or the copy cannot be allocated. The width,
// height and frame outputs may be null.
int present_image_ring_get_rgb(uint32_t frame, uint8_t** rgb, int* width, int* height);
int present_image_ring_get_sequence_rgb(uint32_t sequence, uint8_t** rgb, int* width, int* height, uint32_t* frame);
