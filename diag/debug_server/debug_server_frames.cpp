// The once-per-frame record: the frame history (registers, interrupt and
// serial registers, display rectangle, pad word, snapshot bytes), the
// display ring (the VRAM of the last 64 frames) and the fingerprint ring.
// The host frame calls it for every presented frame while the server runs.
// Emulation thread only.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "diag/debug_server/debug_server_state.h"
#include "diag/diag_links.h"
#include "diag/gpu_timeline.h"
#include "runtime/core/cpu_state.h"
#include "runtime/gpu/gpu.h"

DebugFrameEntry s_frame_history[DEBUG_HISTORY_FRAMES];
uint64_t s_history_count = 0;
uint32_t s_snapshot_addrs[DEBUG_SNAPSHOT_SLOTS];
int s_snapshot_active[DEBUG_SNAPSHOT_SLOTS];
DebugDisplaySlot s_disp_ring[DEBUG_DISPLAY_RING];

constexpr uint64_t kFpSeed = 0x14650FB0739D0383ull;
const DebugFingerprint kFingerprintStart = {kFpSeed, kFpSeed, 0, 0, kFpSeed, 0, kFpSeed, 0, 0};
DebugFingerprint s_fp = kFingerprintStart;
DebugFpEntry s_fp_ring[DEBUG_FP_RING];
uint32_t s_fp_head = 0;
uint64_t s_fp_total = 0;
int s_fp_reset_on_load = 0;

namespace {

uint16_t* s_disp_pixels = nullptr;  // DEBUG_DISPLAY_RING x 1 MiB, on first use
int s_display_ring_on = -1;         // PSX_DISPLAY_RING, read once
int s_fmv_quiet = 0;
int s_fmv_quiet_env = -1;           // PSX_DEBUG_FMV_QUIET, read once
int s_counter_owned = 0;            // the host frame advances s_frame_count itself

// What changed in the emulated VRAM, so that a slot filled from it is
// brought up to date by copying only what was written since: the capture
// (numbered from 1) at which each 64-pixel band of each row was last seen
// written, its row's latest, and the last capture whose changes are not
// known (everything counts as written then).
uint64_t s_capture_no = 0;
uint64_t s_band_capture[512][16];
uint64_t s_row_capture[512];
uint64_t s_everything_at = 1;

int env_on(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] == '0' ? 0 : 1;
}

// Whether the display ring has pixel storage; tried again next frame when not.
bool display_pixels_ready() {
  if (s_disp_pixels) return true;
  s_disp_pixels = static_cast<uint16_t*>(std::calloc(size_t(DEBUG_DISPLAY_RING) * DEBUG_VRAM_WORDS, 2));
  if (!s_disp_pixels) return false;
  for (uint32_t i = 0; i < DEBUG_DISPLAY_RING; ++i) s_disp_ring[i].pixels = s_disp_pixels + size_t(i) * DEBUG_VRAM_WORDS;
  return true;
}

void fill_history(uint64_t f, const GpuDisplayInfo& d) {
  const CPUState* cpu = debug_cpu_ptr;
  DebugFrameEntry& e = s_frame_history[f % DEBUG_HISTORY_FRAMES];
  e.frame = uint32_t(f);
  e.verify_pass = -1;
  e.diff_count = 0;
  std::memcpy(e.gpr, cpu->gpr, sizeof e.gpr);
  e.hi = cpu->hi;
  e.lo = cpu->lo;
  e.cop0_sr = cpu->cop0[12];
  e.cop0_cause = cpu->cop0[13];
  e.cop0_epc = cpu->cop0[14];
  e.i_stat = i_stat;
  e.i_mask = i_mask;
  e.disp_x = uint16_t(d.x);
  e.disp_y = uint16_t(d.y);
  e.disp_w = uint16_t(d.width);
  e.disp_h = uint16_t(d.visible);
  e.disp_disabled = d.disabled ? 1 : 0;
  e.pad_buttons = uint16_t(sio_get_pad_buttons());
  e.sio_stat = sio_peek_stat();
  e.sio_ctrl = sio_peek_ctrl();
  e.dispatch_count = 0;
  e.total_dispatches = s_frame_count;
  std::memset(e.last_func, 0, sizeof e.last_func);
  std::memcpy(e.last_func, "(no tracking)", sizeof "(no tracking)");
  for (uint32_t s = 0; s < DEBUG_SNAPSHOT_SLOTS; ++s) {
    const uint32_t a = s_snapshot_addrs[s];
    e.snapshot_addrs[s] = a;
    if (s_snapshot_active[s] && a)
      for (uint32_t i = 0; i < DEBUG_SNAPSHOT_BYTES; ++i) e.snapshot_bytes[s][i] = psx_read_byte(a + i);
    else
      std::memset(e.snapshot_bytes[s], 0, DEBUG_SNAPSHOT_BYTES);
  }
}

// Copies a VRAM picture into its ring slot past the caches: the slot is
// read again only by a debug command, if ever, 64 frames of other work
// later. Streaming stores skip reading each destination line in first
// (half of an ordinary copy's memory traffic) and leave the emulation's
// working set in the cache.
void copy_to_slot(uint16_t* dst, const uint16_t* src, size_t bytes) {
#if defined(__x86_64__)
  auto* d = reinterpret_cast<char*>(dst);
  auto* s = reinterpret_cast<const char*>(src);
  const size_t head = std::min(bytes, size_t(-reinterpret_cast<uintptr_t>(d) & 15));
  std::memcpy(d, s, head);
  d += head, s += head, bytes -= head;
  for (; bytes >= 64; d += 64, s += 64, bytes -= 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(d), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + 48), e);
  }
  _mm_sfence();  // the streamed lines are in memory before the slot counts as valid
  std::memcpy(d, s, bytes);
#else
  std::memcpy(dst, src, bytes);
#endif
}

// Notes the VRAM bands written since the last capture against this one.
void fold_vram_changes(uint64_t no, const uint16_t* vram) {
  static uint16_t bands[512];
  static const uint16_t* seen = nullptr;  // the VRAM the notes are about
  const bool known = gpu_vram_bands_take(bands) != 0;
  if (!known || vram != seen) {
    seen = vram;
    s_everything_at = no;
    return;
  }
  for (int r = 0; r < 512; ++r) {
    if (!bands[r]) continue;
    s_row_capture[r] = no;
    for (uint32_t m = bands[r]; m; m &= m - 1) s_band_capture[r][std::countr_zero(m)] = no;
  }
}

// Fills a slot with the emulated VRAM. A slot that already holds it as of
// an earlier capture (the ring goes round: 64 frames ago, mostly) takes only
// the bands written since; a game redrawing a 320 x 240 picture rewrites a
// tenth of VRAM, not all of it.
void fill_from_vram(DebugDisplaySlot& slot, const uint16_t* vram, uint64_t no) {
  const uint64_t had = slot.vram_capture;
  slot.vram_capture = 0;
  if (!had || had < s_everything_at) {
    copy_to_slot(slot.pixels, vram, size_t(DEBUG_VRAM_WORDS) * 2);
  } else {
    for (int r = 0; r < 512; ++r) {
      if (s_row_capture[r] <= had) continue;
      const size_t row = size_t(r) * 1024;
      for (int b = 0; b < 16;) {
        if (s_band_capture[r][b] <= had) {
          ++b;
          continue;
        }
        int e = b + 1;
        while (e < 16 && s_band_capture[r][e] > had) ++e;
        copy_to_slot(slot.pixels + row + b * 64, vram + row + b * 64, size_t(e - b) * 64 * 2);
        b = e;
      }
    }
  }
  slot.vram_capture = no;
}

void capture_display(uint64_t f, const GpuDisplayInfo& d) {
  if (s_display_ring_on < 0) s_display_ring_on = env_on("PSX_DISPLAY_RING");
  if (!s_display_ring_on || s_capture_frozen || !display_pixels_ready()) return;
  const uint64_t no = ++s_capture_no;
  fold_vram_changes(no, gpu_get_vram());
  DebugDisplaySlot& slot = s_disp_ring[f % DEBUG_DISPLAY_RING];
  slot.frame = uint32_t(f);
  slot.valid = 0;
  if (d.disabled || !d.width || !d.visible) return;
  gpu_timeline_note(GPU_TL_DISP_CAPTURE, 0, (uint32_t(d.y) << 16) | (uint32_t(d.x) & 0xFFFFu));
  static_assert(sizeof slot.info == sizeof(GpuDisplayInfo));
  std::memcpy(slot.info, &d, sizeof slot.info);
  const uint16_t* vram = gpu_get_vram();
  // A 24-bit picture lives in the emulated VRAM only; otherwise the
  // renderer's copy is the one shown.
  if (d.is_24bit || !gl_renderer_fbo_peek_deferred(0, 0, 1024, 512, slot.pixels)) {
    if (!vram) return;
    fill_from_vram(slot, vram, no);
  } else {
    slot.vram_capture = 0;  // the renderer's picture, not the emulated VRAM
  }
  slot.valid = 1;
}

}  // namespace

uint16_t* debug_display_ring_pixels() { return s_disp_pixels; }

const DebugFrameEntry* debug_history_get(uint64_t f) {
  const uint64_t oldest = s_history_count > DEBUG_HISTORY_FRAMES ? s_history_count - DEBUG_HISTORY_FRAMES : 0;
  if (f < oldest || f >= s_history_count) return nullptr;
  const DebugFrameEntry& e = s_frame_history[f % DEBUG_HISTORY_FRAMES];
  return e.frame == uint32_t(f) ? &e : nullptr;
}

void debug_server_frame_counter_owned(int owned) { s_counter_owned = owned ? 1 : 0; }

void debug_server_record_frame() {
  if (s_fmv_quiet) {
    if (!s_counter_owned) ++s_frame_count;
    s_history_count = s_frame_count + (s_counter_owned ? 1 : 0);
    return;
  }
  if (!debug_cpu_ptr || !debug_server_storage_ready()) return;
  const uint64_t f = s_frame_count;
  GpuDisplayInfo d;
  std::memset(&d, 0, sizeof d);
  gpu_get_display_info(&d);
  fill_history(f, d);
  capture_display(f, d);
  // Both the host frame and this record adding 1 would double every frame
  // number: while the host counts, the record only follows it.
  if (!s_counter_owned) ++s_frame_count;
  const uint64_t next = f + 1;
  s_history_count = next;
  DebugFpEntry& fp = s_fp_ring[s_fp_head];
  fp.frame = uint32_t(next);
  fp.fp = s_fp;
  fp.cycles = psx_get_cycle_count();
  ++s_fp_total;
  s_fp_head = (s_fp_head + 1) % DEBUG_FP_RING;
}

int debug_server_set_fmv_quiet(int playing) {
  if (s_fmv_quiet_env < 0) s_fmv_quiet_env = env_on("PSX_DEBUG_FMV_QUIET");
  s_fmv_quiet = playing && s_fmv_quiet_env ? 1 : 0;
  return s_fmv_quiet;
}

int debug_server_fmv_quiet() { return s_fmv_quiet ? 1 : 0; }
