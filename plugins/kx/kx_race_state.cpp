// The race state reader and its camera tools, at the entry of the game's
// view set-up (registered under the car effects' mod id, so it runs only
// while that mod is active).
//
// Publication is a sequence lock over a double buffer: the guest thread
// builds the next state in a private record, then stores it word by word
// into the buffer that is not published between two increments of
// s_version (odd while a store is under way). Readers on any thread copy
// word by word with atomic loads and keep a copy only when the version did
// not move. A new game frame first pushes the superseded state into a ring
// of four, so a reader can ask for up to three frames back.
//
// The camera tools act on the scratchpad camera before the game reads it:
// the stabiliser (a hysteresis that drops one-unit jitter) and the lab
// camera ("kx.camera": orbit a car, or freeze). Both stand back during
// netplay, where their host-side state would not be rolled back.
#include "plugins/kx/kx_race_state.h"

#include <atomic>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mods/psx_mod_plugin.h"
#include "plugins/kx/kx_game.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_match.h"

namespace {

constexpr double kAngleToRad = 0.0015339808;
constexpr double kMilliDegToRad = 1.7453292e-5;
constexpr int kWords = int(sizeof(KXRaceState) / 8);
static_assert(sizeof(KXRaceState) % 8 == 0, "copied in 64-bit words");

// Shared with readers: every access is atomic (64-bit word by word for
// records, so a copy costs little more than a memcpy).
alignas(64) KXRaceState s_states[2];
std::atomic<int> s_current{0};
std::atomic<uint32_t> s_version{0};
std::atomic<int> s_published{0};
alignas(64) KXRaceState s_history[4];
std::atomic<uint32_t> s_history_n{0};

// The guest thread's own.
KXRaceState s_work;
int32_t s_stable[8][6];
bool s_stable_ok[8];
int s_stable_on = -1;  // -1: PSX_KX_CAMERA_STABLE not read yet
int (*s_camera_owner)(void) = nullptr;

// Lab camera: written by the command thread, read by the hook.
std::atomic<int> s_lab_mode{0};  // 0 game camera, 1 orbit, 2 freeze
std::atomic<int> s_lab_car{0};
std::atomic<int> s_lab_dist{6000}, s_lab_az{0}, s_lab_el{15000}, s_lab_aim{0};
std::atomic<int32_t> s_frozen[5];  // eye x, y, z, pitch, yaw of the last orbit camera

// The thread's last copy that passed the version check: what a reader gets
// when a capture keeps overtaking it.
// Kept with the version and delay it was read at, so that the reads of one
// frame (a drawing thread asks many times) copy it once.
thread_local KXRaceState t_last_good;
thread_local bool t_have_good = false;
thread_local uint32_t t_good_version = 0;
thread_local int t_good_delay = -1;

// The shared records are 8-aligned; a caller's record may not be.
void store_record(KXRaceState* dst, const KXRaceState* src) {
  uint64_t* d = reinterpret_cast<uint64_t*>(dst);
  const char* s = reinterpret_cast<const char*>(src);
  for (int i = 0; i < kWords; ++i) {
    uint64_t w;
    std::memcpy(&w, s + 8 * i, 8);
    std::atomic_ref<uint64_t>(d[i]).store(w, std::memory_order_relaxed);
  }
}

void load_record(KXRaceState* dst, const KXRaceState* src) {
  char* d = reinterpret_cast<char*>(dst);
  uint64_t* s = reinterpret_cast<uint64_t*>(const_cast<KXRaceState*>(src));
  // Unrolled: a drawing thread reads this many times a frame, and the loop's
  // own count and branch cost as much as the word copies.
#pragma GCC unroll 16
  for (int i = 0; i < kWords; ++i) {
    const uint64_t w = std::atomic_ref<uint64_t>(s[i]).load(std::memory_order_relaxed);
    std::memcpy(d + 8 * i, &w, 8);
  }
}

uint32_t rd(uint32_t a) { return psx_mod_read_word(a); }
int32_t rd_s16(uint32_t a) { return int16_t(psx_mod_read_half(a)); }

bool stable_enabled() {
  if (s_stable_on < 0) {
    const char* v = std::getenv("PSX_KX_CAMERA_STABLE");
    s_stable_on = !(v && v[0] == '0');
  }
  return s_stable_on != 0;
}

// ---- lab camera ------------------------------------------------------------------

void write_camera(const int32_t eye[3], uint32_t pitch, uint32_t yaw) {
  for (int i = 0; i < 3; ++i) psx_mod_write_word(KX_CAM_EYE + 4 * i, uint32_t(eye[i]));
  psx_mod_write_word(KX_CAM_PITCH, pitch & 0xFFF);
  psx_mod_write_word(KX_CAM_YAW, yaw & 0xFFF);
  psx_mod_write_word(KX_CAM_ROLL, 0);
}

void lab_camera(int mode) {
  if (mode == 2) {
    const int32_t eye[3] = {s_frozen[0].load(), s_frozen[1].load(), s_frozen[2].load()};
    write_camera(eye, uint32_t(s_frozen[3].load()), uint32_t(s_frozen[4].load()));
    return;
  }
  if (mode != 1) return;
  const int car = s_lab_car.load();
  if (car < 0 || car > 7) return;
  const uint32_t p = rd(KX_CAR_POINTERS + 4 * uint32_t(car));
  if (!kx_ram_pointer(p)) return;
  const double h = double(rd(p + 0x54) & 0xFFF) * kAngleToRad;
  const double D = s_lab_dist.load() / 1000.0 * 125.0;
  const double az = s_lab_az.load() * kMilliDegToRad;
  const double el = s_lab_el.load() * kMilliDegToRad;
  const double A = s_lab_aim.load() / 1000.0 * 125.0;
  const double cx = int32_t(rd(p + 0x10)), cy = int32_t(rd(p + 0x14)), cz = int32_t(rd(p + 0x18));
  const double T[3] = {cx, cy - A, cz};
  const double E[3] = {cx + D * std::cos(el) * (std::cos(h) * std::sin(az) - std::sin(h) * std::cos(az)),
                       T[1] - D * std::sin(el),
                       cz - D * std::cos(el) * (std::cos(h) * std::cos(az) + std::sin(h) * std::sin(az))};
  const double V[3] = {T[0] - E[0], T[1] - E[1], T[2] - E[2]};
  const double L = std::sqrt(V[0] * V[0] + V[1] * V[1] + V[2] * V[2]);
  if (L < 1.0) return;
  const int32_t pitch = int32_t(std::lround(std::asin(V[1] / L) / kAngleToRad));
  const int32_t yaw = int32_t(std::lround(std::atan2(V[0] / L, V[2] / L) / kAngleToRad));
  const int32_t eye[3] = {int32_t(std::lround(E[0])), int32_t(std::lround(E[1])), int32_t(std::lround(E[2]))};
  write_camera(eye, uint32_t(pitch), uint32_t(yaw));
  for (int i = 0; i < 3; ++i) s_frozen[i].store(eye[i]);
  s_frozen[3].store(pitch);
  s_frozen[4].store(yaw);
}

// ---- stabiliser ------------------------------------------------------------------

const uint32_t kCameraWords[6] = {KX_CAM_EYE, KX_CAM_EYE + 4, KX_CAM_EYE + 8, KX_CAM_PITCH, KX_CAM_YAW, KX_CAM_ROLL};

void stabilise(int slot) {
  int32_t cur[6];
  for (int i = 0; i < 6; ++i) cur[i] = int32_t(rd(kCameraWords[i]));
  int32_t* st = s_stable[slot];
  if (!s_stable_ok[slot]) {
    std::memcpy(st, cur, sizeof cur);
    s_stable_ok[slot] = true;
    return;
  }
  for (int i = 0; i < 6; ++i) {
    int32_t out;
    if (i < 3) {
      const int64_t d = int64_t(cur[i]) - st[i];
      if (d < -1500 || d > 1500) {  // a cut: taken at once
        st[i] = cur[i];
        continue;
      }
      out = d > 6 ? cur[i] - 6 : d < -6 ? cur[i] + 6 : d != 0 ? st[i] : cur[i];
    } else {
      int32_t d = int32_t(uint32_t(cur[i]) - uint32_t(st[i])) & 0xFFF;
      if (d >= 2048) d -= 4096;
      if (d < -128 || d > 128) {
        st[i] = cur[i];
        continue;
      }
      out = (d >= -1 && d <= 1) ? st[i] : d > 1 ? cur[i] - 1 : cur[i] + 1;
      if (uint32_t(cur[i]) < 4096) out &= 0xFFF;
    }
    if (out != cur[i]) psx_mod_write_word(kCameraWords[i], uint32_t(out));
    st[i] = out;
  }
}

// ---- capture ---------------------------------------------------------------------

void capture_car(KXRaceCar& c, uint32_t p, const KXRaceCar* prev) {
  c.pos[0] = int32_t(rd(p + 0x10));
  c.pos[1] = int32_t(rd(p + 0x14));
  c.pos[2] = int32_t(rd(p + 0x18));
  c.heading = int32_t(rd(p + 0x54) & 0xFFF);
  c.rot_x = int32_t(rd(p + 0x50) & 0xFFF);
  c.rot_z = int32_t(rd(p + 0x58) & 0xFFF);
  c.travel_dir = psx_mod_read_half(p + 0x1d4) & 0xFFF;
  int32_t slip = (c.travel_dir - c.heading) & 0xFFF;
  c.slip = slip >= 2048 ? slip - 4096 : slip;
  c.speed = rd_s16(p + 0x1d8);
  c.raw_30 = int32_t(rd(p + 0x30));
  c.raw_38 = int32_t(rd(p + 0x38));
  c.raw_27c = int32_t(rd(p + 0x27c));
  c.gear = rd_s16(p + 0x27a);
  c.race_position = rd_s16(p + 0x1ee);
  c.raw_2aa = rd_s16(p + 0x2aa);
  if (c.frames_since_shift >= 0) ++c.frames_since_shift;
  if (c.frames_since_impact >= 0) ++c.frames_since_impact;
  if (!prev) return;
  if (c.gear > 0 && prev->gear > 0 && c.gear != prev->gear) {
    c.frames_since_shift = 0;
    c.shift_dir = c.gear > prev->gear ? 1 : -1;
  }
  const int64_t dx = int64_t(c.pos[0]) - prev->pos[0], dz = int64_t(c.pos[2]) - prev->pos[2];
  if (dx * dx + dz * dz > 16000000) {  // put back on the track: no impact, no history
    c.frames_since_shift = -1;
    c.frames_since_impact = -1;
  } else if (prev->speed > 200 && int64_t(prev->speed) < 8 * (int64_t(prev->speed) - c.speed)) {
    c.frames_since_impact = 0;
    c.impact_loss = prev->speed - c.speed;
  }
}

void full_capture(KXRaceState& s, const KXRaceState* prev) {
  s.vblank = int32_t(rd(KX_VBLANK_COUNTER));
  int n = rd_s16(KX_CAR_COUNT);
  s.car_count = n < 1 ? 1 : n > 8 ? 8 : n;
  for (int i = 0; i < s.car_count; ++i) {
    const uint32_t p = rd(KX_CAR_POINTERS + 4 * uint32_t(i));
    if (kx_ram_pointer(p)) capture_car(s.cars[i], p, prev ? &prev->cars[i] : nullptr);
  }
  const double sx = rd_s16(KX_SUN_DIR), sy = rd_s16(KX_SUN_DIR + 2), sz = rd_s16(KX_SUN_DIR + 4);
  const double len = std::sqrt(sx * sx + sy * sy + sz * sz);
  if (len > 1.0) {
    s.sun_dir[0] = float(sx / len);
    s.sun_dir[1] = float(sy / len);
    s.sun_dir[2] = float(sz / len);
  }
}

void capture_view(KXRaceState& s, const CPUState* cpu) {
  int v = rd_s16(KX_VIEW_INDEX);
  if (v < 0 || v > 2) v = 0;
  KXRaceView& view = s.views[v];
  view.valid = 1;
  for (int i = 0; i < 3; ++i) view.eye[i] = int32_t(rd(KX_CAM_EYE + 4 * uint32_t(i)));
  view.pitch = int32_t(rd(KX_CAM_PITCH));
  view.yaw = int32_t(rd(KX_CAM_YAW));
  view.roll = int32_t(rd(KX_CAM_ROLL));
  const double p = view.pitch * kAngleToRad, y = view.yaw * kAngleToRad, r = view.roll * kAngleToRad;
  const double cp = std::cos(p), sp = std::sin(p), cy = std::cos(y), sy = std::sin(y), cr = std::cos(r),
               sr = std::sin(r);
  const double rot[9] = {cy * cr + sy * sp * sr, -cp * sr, cy * sp * sr - sy * cr,
                         cy * sr - sy * sp * cr, cp * cr,  -cy * sp * cr - sy * sr,
                         sy * cp,                sp,       cy * cp};
  for (int i = 0; i < 9; ++i) view.rot[i] = float(rot[i]);
  view.center_x = rd_s16(KX_CENTER_X + 2 * uint32_t(v));
  view.center_y = rd_s16(KX_CENTER_Y + 2 * uint32_t(v));
  view.proj_table = int32_t(rd(KX_PROJ_TABLE + 4 * uint32_t(v)));
  const int32_t h = cpu ? int32_t(cpu->cop2c[26] & 0xFFFF) : 0;
  view.proj_dist = h >= 17 ? h : view.proj_table;
}

void capture(const CPUState* cpu) {
  const int next = 1 - s_current.load(std::memory_order_relaxed);
  const uint32_t f = rd(KX_FRAME_COUNTER);
  const bool in_race = psx_mod_read_half(KX_GAME_STATE) == 0x180;
  // Only this thread stores into the buffers, so it reads them plainly.
  const KXRaceState* prev = s_published.load(std::memory_order_relaxed) ? &s_states[1 - next] : nullptr;
  KXRaceState& w = s_work;
  if (!prev) {
    std::memset(&w, 0, sizeof w);
    for (KXRaceCar& c : w.cars) {
      c.frames_since_shift = -1;
      c.frames_since_impact = -1;
    }
  } else {
    w = *prev;
  }
  const bool same_frame = prev && prev->frame == f;
  w.frame = f;
  w.in_race = in_race;
  if (!same_frame) full_capture(w, prev);
  capture_view(w, cpu);
  // Odd from here to the end: readers retry rather than take a half-stored
  // record or a history entry being replaced.
  s_version.fetch_add(1, std::memory_order_acq_rel);
  if (prev && !same_frame) {
    const uint32_t n = s_history_n.load(std::memory_order_relaxed);
    store_record(&s_history[n & 3], prev);
    s_history_n.store(n + 1, std::memory_order_relaxed);
  }
  store_record(&s_states[next], &w);
  s_current.store(next, std::memory_order_relaxed);
  s_version.fetch_add(1, std::memory_order_release);
  s_published.store(1, std::memory_order_relaxed);
}

const KXRaceState* source(int delay) {
  if (delay > 3) delay = 3;
  const uint32_t n = s_history_n.load(std::memory_order_relaxed);
  if (delay >= 1 && n >= uint32_t(delay)) return &s_history[(n - uint32_t(delay)) & 3];
  return &s_states[s_current.load(std::memory_order_relaxed)];
}

// ---- "kx.camera" -------------------------------------------------------------------


int state_reply(char* reply, unsigned size) {
  KXRaceState s;
  if (!kx_race_state_read(&s)) return kx_reply(reply, size, 0, "no state");
  const KXRaceView& v = s.views[0];
  kx_reply(reply, size, 1, "frame %u race %d eye %d %d %d p %d y %d r %d h %d (table %d)", s.frame, s.in_race,
             v.eye[0], v.eye[1], v.eye[2], v.pitch, v.yaw, v.roll, v.proj_dist, v.proj_table);
  if (!reply || size <= 80) return 1;
  for (int i = 0; i < s.car_count && i < 8; ++i) {
    const size_t used = std::strlen(reply);
    if (used >= size - 80) break;
    const KXRaceCar& c = s.cars[i];
    std::snprintf(reply + used, size - used, " | car %d: %d %d %d heading %d speed %d", i, c.pos[0], c.pos[1],
                  c.pos[2], c.heading, c.speed);
  }
  return 1;
}

}  // namespace

void view_build(CPUState* cpu, uint32_t) {
  psx_mod_counter_add("kx.race.view", 1);
  const int v = rd_s16(KX_VIEW_INDEX);
  const int mode = s_lab_mode.load();
  const bool steer = !psx_match_active();
  if (steer && v != 1 && v != 2) lab_camera(mode);
  if (stable_enabled() && v >= 0 && v <= 7 && mode == 0 && steer) {
    // Look-around's values are not the game's camera: smoothing them would
    // leave a part of its offset in the game's words after its restore.
    if (s_camera_owner && s_camera_owner())
      s_stable_ok[v] = false;
    else
      stabilise(v);
  }
  capture(cpu);
}

int kx_race_state_read_delayed(KXRaceState* dst, int delay) {
  if (!dst) return 0;
  delay = delay < 0 ? 0 : delay > 3 ? 3 : delay;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const uint32_t before = s_version.load(std::memory_order_acquire);
    if (before == 0) return 0;
    if (before & 1) continue;
    load_record(dst, source(delay));
    std::atomic_thread_fence(std::memory_order_acquire);
    if (s_version.load(std::memory_order_relaxed) == before) {
      if (!t_have_good || t_good_version != before || t_good_delay != delay) {
        t_last_good = *dst;
        t_have_good = true;
        t_good_version = before;
        t_good_delay = delay;
      }
      return 1;
    }
  }
  // Captures kept overtaking this reader: a torn copy is no answer, the
  // last whole one this thread saw is (without one, dst is cleared).
  if (t_have_good)
    *dst = t_last_good;
  else
    std::memset(static_cast<void*>(dst), 0, sizeof *dst);
  return t_have_good ? 1 : 0;
}

int kx_race_state_read(KXRaceState* dst) { return kx_race_state_read_delayed(dst, 0); }

int kx_race_project(const KXRaceState* state, int view, float x, float y, float z, float* out_x, float* out_y,
                    float* out_depth) {
  if (!state || view < 0 || view > 2 || !out_x || !out_y) return 0;
  const KXRaceView& v = state->views[view];
  if (!v.valid || v.proj_dist <= 0) return 0;
  const double d[3] = {(double(x) - v.eye[0]) * 0.25, (double(y) - v.eye[1]) * 0.25, (double(z) - v.eye[2]) * 0.25};
  const float* r = v.rot;
  const double depth = r[6] * d[0] + r[7] * d[1] + r[8] * d[2];
  if (depth < 1.0) return 0;
  *out_x = float(v.center_x + (r[0] * d[0] + r[1] * d[1] + r[2] * d[2]) * v.proj_dist / depth);
  *out_y = float(v.center_y + (r[3] * d[0] + r[4] * d[1] + r[5] * d[2]) * v.proj_dist / depth);
  if (out_depth) *out_depth = float(depth);
  return 1;
}

int camera_command(const char* args, char* reply, unsigned reply_size) {
  if (reply && reply_size) reply[0] = 0;
  char sub[16] = "";
  if (!args || std::sscanf(args, "%15s", sub) != 1) sub[0] = 0;
  if (!std::strcmp(sub, "orbit")) {
    int car = 0;
    float dist = 6, az = 0, el = 15, aim = 0;
    if (std::sscanf(args, "%*s %d %f %f %f %f", &car, &dist, &az, &el, &aim) < 1)
      return kx_reply(reply, reply_size, 0, "orbit CAR DISTANCE_M AZIMUTH_DEG ELEVATION_DEG [AIM_M]");
    // Out-of-range floats would be undefined as integers: clamp to what a
    // camera can mean (thousandths of metres or degrees).
    auto milli = [](float f) {
      const double v = double(f) * 1000.0;
      return std::isnan(v) ? 0 : v > 1e9 ? 1000000000 : v < -1e9 ? -1000000000 : int(v);
    };
    s_lab_car.exchange(car);
    s_lab_dist.exchange(milli(dist));
    s_lab_az.exchange(milli(az));
    s_lab_el.exchange(milli(el));
    s_lab_aim.exchange(milli(aim));
    s_lab_mode.exchange(1);
    return kx_reply(reply, reply_size, 1, "orbit car %d, %.1f m, azimuth %.0f, elevation %.0f", car, double(dist),
                      double(az), double(el));
  }
  if (!std::strcmp(sub, "freeze")) {
    s_lab_mode.exchange(2);
    return kx_reply(reply, reply_size, 1, "camera frozen %d %d %d", s_frozen[0].load(), s_frozen[1].load(),
                      s_frozen[2].load());
  }
  if (!std::strcmp(sub, "off")) {
    s_lab_mode.exchange(0);
    return kx_reply(reply, reply_size, 1, "game camera");
  }
  if (!std::strcmp(sub, "state")) return state_reply(reply, reply_size);
  return kx_reply(reply, reply_size, 0, "orbit | freeze | off | state");
}

void kx_race_state_set_camera_owner(int (*applied)(void)) { s_camera_owner = applied; }

void kx_race_state_reset_for_tests() {
  std::memset(static_cast<void*>(s_states), 0, sizeof s_states);
  std::memset(static_cast<void*>(s_history), 0, sizeof s_history);
  s_current = 0;
  s_version = 0;
  s_published = 0;
  s_history_n = 0;
  std::memset(s_stable, 0, sizeof s_stable);
  std::memset(s_stable_ok, 0, sizeof s_stable_ok);
  s_stable_on = -1;
  s_lab_mode = 0;
  s_lab_car = 0;
  s_lab_dist = 6000;
  s_lab_az = 0;
  s_lab_el = 15000;
  s_lab_aim = 0;
  for (auto& f : s_frozen) f = 0;
  t_have_good = false;
  t_good_delay = -1;
}

extern "C" __attribute__((constructor)) void kx_register_race_state() {
  psx_mod_register_function_entry_plugin("kx.car-effects", KX_VIEW_BUILD, view_build);
  psx_mod_register_command("kx.camera", camera_command);
}
