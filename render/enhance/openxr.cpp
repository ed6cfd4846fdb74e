// The OpenXR layer without a runtime binding, and the dispatch through the
// installed layer. The stub keeps the checks a real binding would make, so
// a plugin sees the same refusals here as it would on a headset that is not
// ready; nothing ever reaches a running session.
#include "render/enhance/openxr.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex s_lock;  // the presenter may ask from its threads
PsxOpenxrStats s_stats;
double s_quad_distance = 0.0;
PsxOpenxrInput s_input;
PsxOpenxrHands s_hands;
uint64_t s_recenter_generation = 0;
// Owns pixels, which come from realloc and go back through free. capacity is the allocated byte
// count and may exceed what desc describes after a smaller picture follows a larger one.
struct EyeSlot {
  uint8_t* pixels = nullptr;
  size_t capacity = 0;
  PsxOpenxrSurface desc{};
};
EyeSlot s_eye[2];
uint32_t s_eye_mask = 0;
std::atomic<const PsxOpenxrLayer*> s_layer{nullptr};

// Called with s_lock held, as is recenter_locked; std::mutex is not recursive, so neither may lock
// it again.
void hands_reset_locked() {
  std::memset(&s_hands, 0, sizeof s_hands);
  s_hands.size = sizeof(PsxOpenxrHands);
  s_hands.primary_hand = -1;
  s_hands.recenter_generation = s_recenter_generation;
}

uint64_t recenter_locked() {
  // Counted up before the reset, because the reset copies the generation into s_hands.
  ++s_recenter_generation;
  hands_reset_locked();
  return s_recenter_generation;
}

void stub_shutdown() {
  std::lock_guard<std::mutex> g(s_lock);
  for (EyeSlot& e : s_eye) {
    std::free(e.pixels);
    // Zeroing capacity along with the pointer makes the next surface allocate afresh instead of
    // writing through freed memory.
    e = EyeSlot{};
  }
  s_eye_mask = 0;
  s_stats.enabled = s_stats.initialized = s_stats.running = s_stats.frame_open = s_stats.tracking = 0;
  // The sequence survives the wipe, so a reader comparing numbers across a shutdown never sees it
  // fall back.
  const uint64_t seq = s_input.sequence;
  std::memset(&s_input, 0, sizeof s_input);
  s_input.size = sizeof(PsxOpenxrInput);
  s_input.sequence = seq;
  recenter_locked();
}

int stub_enable(int on) {
  // stub_shutdown takes s_lock itself, so it has to return before the lock is taken here. It
  // leaves the counters and the stage alone; the memset below clears those too.
  stub_shutdown();
  std::lock_guard<std::mutex> g(s_lock);
  std::memset(&s_stats, 0, sizeof s_stats);
  std::strcpy(s_stats.stage, "not_compiled");
  // Switching off succeeds, switching on is refused.
  return on ? 0 : 1;
}

int stub_session_active() {
  std::lock_guard<std::mutex> g(s_lock);
  return s_stats.compiled && s_stats.enabled && s_stats.initialized && s_stats.running;
}

void stub_stats(PsxOpenxrStats* out) {
  if (!out) return;
  std::lock_guard<std::mutex> g(s_lock);
  *out = s_stats;
}

uint64_t stub_recenter() {
  std::lock_guard<std::mutex> g(s_lock);
  return recenter_locked();
}

int stub_input(PsxOpenxrInput* out) {
  if (!out || out->size != sizeof(PsxOpenxrInput)) return 0;
  std::lock_guard<std::mutex> g(s_lock);
  // After sequence 7 this read delivers 8 with every control zero and inactive. The hand poses are
  // reset in the same step, but the recenter generation stays.
  const uint64_t seq = s_input.sequence + 1;
  std::memset(&s_input, 0, sizeof s_input);
  s_input.size = sizeof(PsxOpenxrInput);
  s_input.sequence = seq;
  hands_reset_locked();
  *out = s_input;
  return 1;
}

void stub_input_snapshot(PsxOpenxrInput* out) {
  if (!out) return;
  std::lock_guard<std::mutex> g(s_lock);
  *out = s_input;
  // Set on the copy, since s_input.size is still 0 until a read or a shutdown has filled it.
  // Unlike stub_input, the caller need not set size, and the sequence does not advance.
  out->size = sizeof(PsxOpenxrInput);
}

int stub_hands(PsxOpenxrHands* out) {
  if (!out || out->size != sizeof(PsxOpenxrHands)) return 0;
  std::lock_guard<std::mutex> g(s_lock);
  *out = s_hands;
  return 1;
}

int stub_surface(const PsxOpenxrSurface* s) {
  if (!psx_openxr_surface_valid(s)) return 0;
  std::lock_guard<std::mutex> g(s_lock);
  // A surface needs tracking, an open frame and no quad distance. The stub never sets the first
  // two, so even a valid surface is refused here.
  if (!s_stats.tracking || !s_stats.frame_open || s_quad_distance != 0.0) return 0;
  EyeSlot& e = s_eye[s->eye];
  // Widening to size_t comes first; the size check caps this at 1024 * 1024 * 4 = 4194304 bytes.
  const size_t bytes = size_t(s->width) * s->height * 4;
  if (e.capacity < bytes) {
    // On failure realloc leaves the old block alive, so e.pixels is replaced only after the check
    // and the earlier picture stays intact.
    void* grown = std::realloc(e.pixels, bytes);
    if (!grown) {
      ++s_stats.surface_failures;
      return 0;
    }
    e.pixels = static_cast<uint8_t*>(grown);
    e.capacity = bytes;
  }
  std::memcpy(e.pixels, s->pixels, bytes);
  e.desc = *s;
  // The copied descriptor still points at the caller's pixels; it must name the slot's own copy,
  // as the caller's buffer may be gone later.
  e.desc.pixels = e.pixels;
  ++s_stats.surface_uploads;
  // Eye 0 sets bit 1 and eye 1 sets bit 2, so 3 means both eyes have a picture.
  s_eye_mask |= 1u << s->eye;
  s_stats.submitted_surfaces = s_eye_mask;
  return 1;
}

// Hands out a pointer into the slot, not a copy of the pixels: a later larger surface or a
// shutdown releases that memory.
int stub_surface_get(uint32_t eye, PsxOpenxrSurface* out) {
  if (eye > 1 || !out) return 0;
  std::lock_guard<std::mutex> g(s_lock);
  if (!(s_eye_mask & (1u << eye)) || !s_stats.frame_open || s_quad_distance != 0.0) return 0;
  *out = s_eye[eye].desc;
  return 1;
}

int stub_begin(int, int, int) { return 0; }
int stub_quad(float, float, float) { return 0; }
int stub_end(int, PsxOpenxrCopy) { return 0; }
int stub_view(int, PsxOpenxrEyeView*) { return 0; }
void stub_pair_metadata(uint64_t, uint64_t) {}
void stub_native_metadata(uint64_t) {}

// Filled by position, so the order must follow PsxOpenxrLayer. No slot may be null, because the
// dispatchers call through without checking.
const PsxOpenxrLayer kStub = {stub_enable,     stub_shutdown,        stub_session_active, stub_stats,
                              stub_recenter,   stub_input,           stub_input_snapshot, stub_hands,
                              stub_surface,    stub_surface_get,     stub_begin,          stub_quad,
                              stub_end,        stub_view,            stub_pair_metadata,  stub_native_metadata};

const PsxOpenxrLayer* layer() {
  // Acquire pairs with the release in psx_openxr_install, so a table filled before it was
  // installed is seen complete here.
  const PsxOpenxrLayer* l = s_layer.load(std::memory_order_acquire);
  return l ? l : &kStub;
}

bool finite_within(float v, float limit) { return std::isfinite(v) && std::fabs(v) <= limit; }

}  // namespace

const PsxOpenxrLayer* psx_openxr_stub_layer() { return &kStub; }

const PsxOpenxrLayer* psx_openxr_install(const PsxOpenxrLayer* l) {
  // The stub is stored as null, so null also comes back when the stub was the previous layer;
  // passing that null in again restores it. Only the pointer is kept, so an installed table must
  // outlive its use.
  return s_layer.exchange(l == &kStub ? nullptr : l, std::memory_order_acq_rel);
}

int psx_openxr_surface_valid(const PsxOpenxrSurface* s) {
  if (!s || s->size != sizeof(PsxOpenxrSurface) || s->eye > 1) return 0;
  if (s->width < 1 || s->width > 1024 || s->height < 1 || s->height > 1024 || s->format > 1) return 0;
  for (float p : s->position)
    if (!finite_within(p, 100.0f)) return 0;
  double len2 = 0;
  for (float q : s->orientation) {
    // A NaN would slip through the length test below, as comparisons with NaN are false.
    if (!std::isfinite(q)) return 0;
    len2 += double(q) * q;
  }
  // This is the squared length: a length of 1.004 gives about 1.008 and passes, 1.01 gives 1.0201
  // and fails.
  if (std::fabs(len2 - 1.0) > 0.01) return 0;
  for (float m : {s->width_m, s->height_m})
    if (!std::isfinite(m) || m < 0.001f || m > 2.0f) return 0;
  return s->pixels != nullptr;
}

int psx_openxr_interp_gate(int a, int b, int c, int d) { return a && b && c && d; }

// Each dispatcher looks the layer up anew, so an install takes effect from the next call, while a
// call already under way finishes in the old layer.
int psx_openxr_enable(int on) { return layer()->enable(on); }
void psx_openxr_shutdown() { layer()->shutdown(); }
int psx_openxr_session_active() { return layer()->session_active(); }
void psx_openxr_stats(PsxOpenxrStats* out) { layer()->stats(out); }
uint64_t psx_openxr_recenter() { return layer()->recenter(); }
int psx_openxr_input(PsxOpenxrInput* out) { return layer()->input(out); }
void psx_openxr_input_snapshot(PsxOpenxrInput* out) { layer()->input_snapshot(out); }
int psx_openxr_hands(PsxOpenxrHands* out) { return layer()->hands(out); }
int psx_openxr_surface(const PsxOpenxrSurface* s) { return layer()->surface(s); }
int psx_openxr_surface_get(uint32_t eye, PsxOpenxrSurface* out) { return layer()->surface_get(eye, out); }
int psx_openxr_begin(int w, int h, int units) { return layer()->begin(w, h, units); }
int psx_openxr_quad(float d, float w, float h) { return layer()->quad(d, w, h); }
int psx_openxr_end(int submit, PsxOpenxrCopy copy_eye) { return layer()->end(submit, copy_eye); }
int psx_openxr_view(int eye, PsxOpenxrEyeView* out) { return layer()->view(eye, out); }
void psx_openxr_pair_metadata(uint64_t id, uint64_t cycle) { layer()->pair_metadata(id, cycle); }
void psx_openxr_native_metadata(uint64_t frame) { layer()->native_metadata(frame); }
