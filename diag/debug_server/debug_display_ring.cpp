// The display ring: what VRAM held at each of the last 64 presented frames,
// for the commands that show or save a past frame. Slot = frame mod 64.
//
// A slot holds its picture one of two ways:
// - in its own 1 MiB block (the renderer's VRAM, read back later on the
//   render thread; or a slot set aside, below), vram_capture 0;
// - as a capture number into the band store, vram_capture > 0: the emulated
//   VRAM, kept as versions of its 64-pixel bands (one row, 128 bytes each).
//   A capture takes the bands the GPU reports written since the last one
//   (all of them when that is not known) and stores only those whose pixels
//   differ from the band's newest version, which a mirror of the emulated
//   VRAM as of the last capture holds in place; a game that redraws the
//   same picture every frame stores next to nothing. The picture at
//   capture k is, band by band, the newest version stored at or before k.
//
// Each band keeps its last 65 versions, in 65 VRAM-shaped blocks (version n
// of a band at block n mod 65, at the band's place). With consecutive frames the 64 held
// captures need at most 65 versions of any band: the newest at or before
// the oldest held capture and one per later capture. When frame numbers
// jump (a state load) an old slot can outlive that: before a version it
// still needs is overwritten, the slot is set aside into its own block.
//
// Memory: every block is allocated at the first capture and stays virtual
// until written. Emulation thread only (the render thread writes a
// renderer picture into a slot's own block before a reader, which waits
// for it, looks).
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "diag/debug_server/debug_server_state.h"
#include "diag/gpu_timeline.h"
#include "platform/plat_memory.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu.h"

DebugDisplaySlot s_disp_ring[DEBUG_DISPLAY_RING];

namespace {

constexpr int kRows = 512, kRowWords = 1024, kBandWords = 64, kRowBands = kRowWords / kBandWords;
constexpr int kBands = kRows * kRowBands;
constexpr uint32_t kVersions = DEBUG_DISPLAY_RING + 1;

uint16_t* s_own_pixels = nullptr;  // DEBUG_DISPLAY_RING blocks, one a slot
uint16_t* s_versions = nullptr;    // kVersions blocks
uint16_t* s_mirror = nullptr;      // the emulated VRAM as of the last capture: each band's newest version
uint64_t* s_version_at = nullptr;  // [kVersions][kBands]: the capture each version belongs to
uint64_t s_version_count[kBands];  // versions ever stored, a band
int s_display_ring_on = -1;        // PSX_DISPLAY_RING, read once
uint64_t s_capture_no = 0;         // numbered from 1
const uint16_t* s_seen_vram = nullptr;  // the VRAM the versions are of
int s_started = 0;                      // the first capture came
// What a capture of the emulated VRAM writes first (the mirror, every
// band's first version and where it belongs), set aside for the sampler
// thread to back with memory when the storage was made ahead of it.
struct FirstPages {
  void* p;
  size_t n;
} s_first_pages[3];
uint16_t s_changed[kRows];              // the bands the last capture stored (bit b of row r)

size_t band_offset(int band) {
  return size_t(band / kRowBands) * kRowWords + size_t(band % kRowBands) * kBandWords;
}

uint16_t* version_pixels(int band, uint64_t n) {
  return s_versions + size_t(n % kVersions) * DEBUG_VRAM_WORDS + band_offset(band);
}

uint64_t& version_at(int band, uint64_t n) { return s_version_at[size_t(n % kVersions) * kBands + band]; }

// The newest version of the band stored at or before capture k; null when
// none is held (the store cannot answer for that capture).
const uint16_t* band_at(int band, uint64_t k) {
  const uint64_t n = s_version_count[band];
  const uint64_t first = n > kVersions ? n - kVersions : 0;
  for (uint64_t v = n; v-- > first;)
    if (version_at(band, v) <= k) return version_pixels(band, v);
  return nullptr;
}

bool rebuild(uint64_t k, uint16_t* out) {
  for (int band = 0; band < kBands; ++band) {
    const uint16_t* p = band_at(band, k);
    if (!p) return false;
    std::memcpy(out + band_offset(band), p, kBandWords * 2);
  }
  return true;
}

bool storage_ready() {
  if (s_versions) return true;
  auto* own = static_cast<uint16_t*>(std::calloc(size_t(DEBUG_DISPLAY_RING) * DEBUG_VRAM_WORDS, 2));
  auto* versions = static_cast<uint16_t*>(std::calloc(size_t(kVersions) * DEBUG_VRAM_WORDS, 2));
  auto* mirror = static_cast<uint16_t*>(std::calloc(DEBUG_VRAM_WORDS, 2));
  auto* at = static_cast<uint64_t*>(std::calloc(size_t(kBands) * kVersions, sizeof(uint64_t)));
  if (!own || !versions || !mirror || !at) {
    std::free(own), std::free(versions), std::free(mirror), std::free(at);
    return false;
  }
  s_own_pixels = own, s_versions = versions, s_mirror = mirror, s_version_at = at;
  for (uint32_t i = 0; i < DEBUG_DISPLAY_RING; ++i)
    s_disp_ring[i].pixels = s_own_pixels + size_t(i) * DEBUG_VRAM_WORDS;
  return true;
}

// Moves every held slot captured before `before` out of the band store
// into its own block.
void set_aside_before(uint64_t before) {
  for (DebugDisplaySlot& s : s_disp_ring) {
    if (!s.valid || !s.vram_capture || s.vram_capture >= before) continue;
    if (!rebuild(s.vram_capture, s.pixels)) s.valid = 0;
    s.vram_capture = 0;
  }
}

// The oldest capture a held slot reads from the band store; UINT64_MAX for none.
uint64_t oldest_held() {
  uint64_t k = UINT64_MAX;
  for (const DebugDisplaySlot& s : s_disp_ring)
    if (s.valid && s.vram_capture) k = std::min(k, s.vram_capture);
  return k;
}

void store_band(int band, const uint16_t* src, uint64_t no, uint64_t* oldest) {
  s_changed[band / kRowBands] |= uint16_t(1u << (band % kRowBands));
  const uint64_t n = s_version_count[band];
  // Version n takes the place of version n - 65, which the captures from
  // its own up to the next version's read.
  if (n >= kVersions && *oldest < version_at(band, n + 1)) {
    set_aside_before(version_at(band, n + 1));
    *oldest = oldest_held();
  }
  std::memcpy(version_pixels(band, n), src, kBandWords * 2);
  version_at(band, n) = no;
  s_version_count[band] = n + 1;
  std::memcpy(s_mirror + band_offset(band), src, kBandWords * 2);
}

// Brings the band store up to the emulated VRAM as of capture `no`: the
// written bands are compared with the mirror a row's run at a time (a run
// that did not change, as most do, settles in one comparison), and a band
// that changed becomes a new version.
void store_vram(const uint16_t* vram, uint64_t no) {
  static uint16_t written[kRows];
  const bool known = gpu_vram_bands_take(written) != 0 && vram == s_seen_vram;
  s_seen_vram = vram;
  std::memset(s_changed, 0, sizeof s_changed);
  uint64_t oldest = oldest_held();
  if (no == 1) {  // the first: every band's first version
    for (int band = 0; band < kBands; ++band) store_band(band, vram + band_offset(band), no, &oldest);
    return;
  }
  for (int r = 0; r < kRows; ++r) {
    for (uint32_t mask = known ? written[r] : 0xFFFFu; mask;) {
      const int b = std::countr_zero(mask), e = b + std::countr_one(mask >> b);
      mask &= ~0u << e;
      const size_t at = size_t(r) * kRowWords + size_t(b) * kBandWords;
      if (std::memcmp(s_mirror + at, vram + at, size_t(e - b) * kBandWords * 2) == 0) continue;
      for (int k = b; k < e; ++k) {
        const size_t off = size_t(r) * kRowWords + size_t(k) * kBandWords;
        if (std::memcmp(s_mirror + off, vram + off, kBandWords * 2) != 0)
          store_band(r * kRowBands + k, vram + off, no, &oldest);
      }
    }
  }
}

}  // namespace

int debug_display_ring_started() { return s_started; }

namespace {

bool ring_on() {
  if (s_display_ring_on < 0) {
    const char* v = std::getenv("PSX_DISPLAY_RING");
    s_display_ring_on = v && v[0] == '0' ? 0 : 1;
  }
  return s_display_ring_on != 0;
}

}  // namespace

int debug_display_ring_prepare() {
  if (!ring_on() || s_versions || !storage_ready()) return 0;
  s_first_pages[0] = {s_mirror, size_t(DEBUG_VRAM_WORDS) * 2};
  s_first_pages[1] = {s_versions, size_t(DEBUG_VRAM_WORDS) * 2};
  s_first_pages[2] = {s_version_at, size_t(kBands) * sizeof(uint64_t)};
  return 1;
}

size_t debug_display_ring_populate() {
  size_t bytes = 0;
  for (const FirstPages& f : s_first_pages)
    if (f.p && plat_mem_populate(f.p, f.n) == 0) bytes += f.n;
  return bytes;
}

uint64_t debug_display_ring_vram_captures() { return s_capture_no; }

const uint16_t* debug_display_ring_changed_bands() { return s_capture_no ? s_changed : nullptr; }

int debug_display_ring_read(uint32_t frame, uint16_t* out) {
  if (!s_versions) return 0;
  const DebugDisplaySlot& s = s_disp_ring[frame % DEBUG_DISPLAY_RING];
  if (!s.valid || s.frame != frame) return 0;
  if (!s.vram_capture) {
    std::memcpy(out, s.pixels, size_t(DEBUG_VRAM_WORDS) * 2);
    return 1;
  }
  return rebuild(s.vram_capture, out) ? 1 : 0;
}

void debug_display_ring_capture(uint64_t f, const GpuDisplayInfo& d) {
  if (!ring_on() || s_capture_frozen || !storage_ready()) return;
  s_started = 1;
  DebugDisplaySlot& slot = s_disp_ring[f % DEBUG_DISPLAY_RING];
  slot.frame = uint32_t(f);
  slot.valid = 0;
  slot.vram_capture = 0;
  if (d.disabled || !d.width || !d.visible) return;
  gpu_timeline_note(GPU_TL_DISP_CAPTURE, 0, (uint32_t(d.y) << 16) | (uint32_t(d.x) & 0xFFFFu));
  static_assert(sizeof slot.info == sizeof(GpuDisplayInfo));
  std::memcpy(slot.info, &d, sizeof slot.info);
  // A 24-bit picture lives in the emulated VRAM only; otherwise the
  // renderer's copy is the one shown. The GPU's written bands stay
  // unread meanwhile: the next capture from the emulated VRAM takes them.
  if (!d.is_24bit && gl_renderer_fbo_peek_deferred(0, 0, 1024, 512, slot.pixels)) {
    slot.valid = 1;
    return;
  }
  const uint16_t* vram = gpu_get_vram();
  if (!vram) return;
  const uint64_t no = ++s_capture_no;
  store_vram(vram, no);
  slot.vram_capture = no;
  slot.valid = 1;
}
