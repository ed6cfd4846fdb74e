// The race as host code sees it: a snapshot of the game's RAM taken at the
// entry of the game's view set-up (guest 0x8006e4d0), readable from any
// thread without locks, with the four superseded frames kept so a reader can
// ask for the state a picture shown late was drawn from.
//
// Units are the game's: 125 world units to the metre, y down, 4096 angle
// units to the turn.
#pragma once
#include <cstdint>

struct KXRaceCar {
  int32_t pos[3];
  int32_t heading, rot_x, rot_z;  // 12-bit angles
  int32_t travel_dir;             // 12-bit
  int32_t slip;                   // travel_dir - heading, -2048..2047
  int32_t speed;                  // speedometer unit
  int32_t raw_30, raw_38, raw_27c;
  int32_t gear, race_position, raw_2aa;
  int32_t frames_since_shift;   // -1: none known
  int32_t shift_dir;            // +1 up, -1 down, 0 before any
  int32_t frames_since_impact;  // -1: none known
  int32_t impact_loss;
};

struct KXRaceView {
  int32_t valid;
  int32_t eye[3];
  int32_t pitch, yaw, roll;  // the scratchpad words as read
  float rot[9];              // row-major; the third row is the viewing direction
  int32_t center_x, center_y;
  int32_t proj_dist;
  int32_t proj_table;
};

// 8-aligned: published records are copied in atomic 64-bit words.
struct alignas(8) KXRaceState {
  uint32_t frame;
  int32_t vblank;
  int32_t in_race;
  int32_t car_count;  // 1..8
  KXRaceCar cars[8];
  KXRaceView views[3];
  float sun_dir[3];
};

struct CPUState;

// Guest addresses of the game's race data.
enum : uint32_t {
  KX_VIEW_BUILD = 0x8006e4d0,
  KX_FRAME_COUNTER = 0x800ac064,
  KX_VBLANK_COUNTER = 0x800a6548,
  KX_GAME_STATE = 0x800ac794,
  KX_CAR_COUNT = 0x800ac754,
  KX_CAR_POINTERS = 0x800ffdd0,
  KX_VIEW_INDEX = 0x800ac790,
  KX_SUN_DIR = 0x800ac088,
  KX_CENTER_X = 0x800a3d5c,
  KX_CENTER_Y = 0x800a3d6c,
  KX_PROJ_TABLE = 0x800a3d7c,
  KX_PLAYER1_CAR = 0x800ac0b0,
  KX_CAM_EYE = 0x1f800008,  // x, y, z words
  KX_CAM_PITCH = 0x1f800018,
  KX_CAM_YAW = 0x1f80001c,
  KX_CAM_ROLL = 0x1f800020,
};

// 1 with a whole state copied, 0 while nothing has been published (dst
// untouched). delay 1..3 asks for that many game frames back (above 3 is 3,
// below 1 the current state).
int kx_race_state_read_delayed(KXRaceState* dst, int delay);
int kx_race_state_read(KXRaceState* dst);
// A world point through view 0..2 to the game's screen coordinates; 0 (and
// nothing written) for an invalid view or a point behind the eye.
int kx_race_project(const KXRaceState* state, int view, float x, float y, float z, float* out_x, float* out_y,
                    float* out_depth);

// The hook and the "kx.camera" command, for tests and the draw side.
void view_build(CPUState* cpu, uint32_t pc);
int camera_command(const char* args, char* reply, unsigned reply_size);

// Another camera plugin that holds its own values in the scratchpad camera
// during the view set-up (look-around): the stabiliser leaves the camera
// alone while it answers non-zero. Null clears it.
void kx_race_state_set_camera_owner(int (*applied)(void));

// Test seam: every buffer, slot and lab field back to the start of a run,
// PSX_KX_CAMERA_STABLE read again.
void kx_race_state_reset_for_tests();
