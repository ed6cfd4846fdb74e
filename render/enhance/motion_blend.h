// Motion blending: transforms between the values the game computed in two
// consecutive guest frames, for images rendered between them. A caller
// tracks, once per guest frame, the guest locations that hold its transforms;
// the set snapshots them, pairs each with the previous frame's value when the
// change is plausible for the frames between, and writes back (or hands out)
// blends at a phase 0..1. Rotations blend by quaternion slerp, 12-bit angles
// with wrap-around, everything else linearly. Guest memory is reached only
// through the mod runtime's read and write services. Guest thread only.
#pragma once
#include <cstddef>
#include <cstdint>

// A transform in the guest's layout: a 4.12 rotation (row-major), two bytes
// of padding, a translation of three words at byte 20.
struct PsxTransform {
  int16_t m[9];
  int16_t pad;
  int32_t t[3];
};
static_assert(sizeof(PsxTransform) == 32 && offsetof(PsxTransform, t) == 20);

enum PsxMotionKind : int {
  PSX_MOTION_TRANSFORM = 1,        // rotation and translation
  PSX_MOTION_TRANSLATION = 2,      // transform whose translation alone is blended
  PSX_MOTION_VECTOR = 3,           // 3 words
  PSX_MOTION_SHORT_VECTOR = 4,     // 3 halves
  PSX_MOTION_ANGLES = 5,           // 3 halves of 1/4096 turn
  PSX_MOTION_WORD = 6,             // 1 word
  PSX_MOTION_ROTATION = 7,         // 9 halves
};

struct PsxMotionEntry {
  uint32_t address;
  uint32_t tag;
  uint32_t order;
  uint8_t kind;
  int32_t v[12];  // rotation elements then translation, or the first 3 (1) values
};

struct PsxMotionPair {
  uint32_t previous;  // index into the previous capture
  uint32_t current;   // index into the current capture
};

struct PsxMotionCapture {
  PsxMotionEntry* entries;
  uint32_t count, frame_tag, open, sorted;
};

struct PsxMotionSet {
  uint32_t capacity;
  PsxMotionCapture capture[2];
  uint32_t current;
  uint32_t previous_open;
  PsxMotionPair* pairs;
  uint32_t pair_count;
  uint32_t gap;
};

struct PsxMotionLimits {
  double max_move;   // per frame, translation/vector/word; <= 0 = no limit
  double max_angle;  // radians between the captures; <= 0 = pi
};

struct PsxMotionStats {
  uint32_t captured, paired, rejected, unpaired, gap;
};

uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c);
PsxMotionSet* psx_motion_set_create(uint32_t capacity);
void psx_motion_set_destroy(PsxMotionSet* set);
void psx_motion_invalidate(PsxMotionSet* set);
void psx_motion_begin(PsxMotionSet* set, uint32_t frame_tag);
int psx_motion_track(PsxMotionSet* set, int kind, uint32_t address, uint32_t tag);
uint32_t psx_motion_prepare(PsxMotionSet* set, const PsxMotionLimits* limits, PsxMotionStats* stats);
void psx_motion_apply(PsxMotionSet* set, double t);
int psx_motion_blend_at(PsxMotionSet* set, int kind, uint32_t address, double t, void* out);

void psx_motion_read_matrix(uint32_t address, PsxTransform* out);
void psx_motion_write_matrix(uint32_t address, const PsxTransform* m, int with_rotation);
int psx_motion_blend_matrix(const PsxTransform* from, const PsxTransform* to, double t, double max_angle,
                            PsxTransform* out);

// The rotation rules, shared with projection replay.
int psx_motion_orthonormal(const int16_t m[9]);
// Whether a change from -> to is plausible within max_angle (pairing).
int psx_motion_rotation_plausible(const int16_t from[9], const int16_t to[9], double max_angle);
// Blends rotation from -> to at t; 1 on success, 0 with out = to.
int psx_motion_blend_rotation(const int16_t from[9], const int16_t to[9], double t, double max_angle,
                              int16_t out[9]);
