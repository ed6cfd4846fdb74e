// The maximum detail plugin (see kx_max_detail_plugin.h): registration,
// options, the limits, the big heap, reflections, the mirror list, the far
// transform, far cars with the random guard and the car-table check.
// Visibility streaming, the block test, pacing and the adaptive level are
// in kx_max_detail_stream.cpp; both work on the record in use through the
// accessors of kx_max_detail_internal.h.
#include "plugins/kx/kx_max_detail_plugin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mods/mod_guest_read.h"
#include "mods/psx_mod_plugin.h"
#include "plugins/kx/kx_draw_mods.h"
#include "plugins/kx/kx_game.h"
#include "plugins/kx/kx_max_detail_internal.h"
#include "plugins/kx/kx_widescreen_plugin.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycle_scale.h"
#include "runtime/core/psx_draw_distance.h"
#include "runtime/gte/psx_exec_ctx.h"

namespace kxmd {

// Static storage starts this zeroed, so enabled is 0 and the hooks that test it do nothing until
// activation.
MaxDetailState s_main;
// Each thread has its own pointer, so a worker that runs a hook on a copy does not redirect the
// accessors of other threads. Null selects s_main and the psx_mod_* memory calls.
thread_local MaxDetailState* s_private = nullptr;

// In the main guest a plain RAM read is tried first, and the general read is used only for
// addresses that call does not take.
uint32_t rd32(uint32_t a) {
  uint32_t w;
  if (s_private) return psx_ctx_read32(s_private->ctx, a);
  return psx_mod_ram_plain(a, &w) ? w : psx_mod_read_word(a);
}
uint32_t rd16(uint32_t a) {
  uint16_t h;
  if (!s_private) return psx_mod_ram_plain(a, &h) ? h : psx_mod_read_half(a);
  // The context is read here in whole words, so the half is cut out of its aligned word: an
  // address ending in 2 gives a shift of 16 and takes the upper half.
  return (psx_ctx_read32(s_private->ctx, a & ~3u) >> ((a & 2u) * 8)) & 0xFFFFu;
}
void wr32(uint32_t a, uint32_t v) {
  if (s_private)
    psx_ctx_write32(s_private->ctx, a, v);
  else
    psx_mod_write_word(a, v);
}
void wr16(uint32_t a, uint16_t v) {
  if (!s_private) {
    psx_mod_write_half(a, v);
    return;
  }
  // Read, change and write back the aligned word so that the neighbouring half keeps its value. At
  // shift 16 the mask clears the upper half and the lower 16 bits stay.
  const uint32_t shift = (a & 2u) * 8;
  const uint32_t w = psx_ctx_read32(s_private->ctx, a & ~3u);
  psx_ctx_write32(s_private->ctx, a & ~3u, (w & ~(0xFFFFu << shift)) | (uint32_t(v) << shift));
}

// A copy uses the margin taken at capture, so a widescreen change made while the job runs does not
// reach it.
int margin() { return s_private ? s_private->captured_margin : kx_ws_margin(); }

}  // namespace kxmd

using namespace kxmd;

namespace {

const char kId[] = "kx.maxdetail";
const char kPackage[] = "kx.enhancement.max-detail";
const char kFeature[] = "max-detail";

// Guest addresses. kCarLod is a table of five rows of three halfwords, 6 bytes a row; kMatrix is
// nine signed halfwords, row by row; kCamera is three words.
enum : uint32_t {
  kCourseLimit = 0x1f80005c,
  kSplitLimit = 0x1f80005e,
  kCarLod = 0x8009f228,
  kRandState = 0x80008548,
  kEnvWord = 0x8009e288,
  kHeapPointer = 0x1f800000,
  kCamera = 0x1f800008,
  kMatrix = 0x1f800028,
};

// The values kx_md_vblank writes back, with the same row order as the guest table at kCarLod.
const int16_t kx_md_car_lod_stock[5][3] = {
    {672, 3200, 8704}, {-1, 2560, 4096}, {4096, 8192, 8704}, {320, 3200, 8704}, {160, 2560, 8704}};
// The pattern kx_md_vblank looks for; these values are compared with the guest table and not
// written to it here.
const int16_t kx_md_car_lod_full[5][3] = {
    {8704, 8704, 8704}, {672, 8704, 8704}, {8704, 8704, 8704}, {8704, 8704, 8704}, {8704, 8704, 8704}};

const KXRaceHandler kx_race_handlers[6] = {
    {0x8005e118, 0, 0},
    {0x8002a464, 0, 0},
    {0x8011729c, 0x3c04800f, 0x3c038010},
    {0x80114a38, 0x27bdffc8, 0x3c03800f},
    {0x80114c30, 0x3c04800f, 0x3c038010},
    {0x80115770, 0x3c028010, 0x84427328},
};

// An entry hook: fn runs when the guest enters the function at address, with the arguments still
// in gpr[4] onwards and the caller's return address in gpr[31].
struct Hook {
  uint32_t address;
  void (*fn)(CPUState*, uint32_t);
};

// The first 13 rows also run in draw contexts.
const Hook kHooks[KX_MD_HOOKS] = {
    {0x80060f94, kx_md_course},       {0x8006f584, kx_md_pvs_octant},    {0x8007166c, kx_md_pvs_merge},
    {0x80093520, kx_md_draw_otag},    {0x80093418, kx_md_clear_otag},    {0x80014a90, kx_md_env},
    {0x80071704, kx_md_mirror_limit}, {0x8006edec, kx_md_mirror_list},   {0x8006f160, kx_md_xf_entry},
    {0x80091320, kx_md_xf_set_trans}, {0x8002dc00, kx_md_car_draw},      {0x80015f60, kx_md_car_after_lod},
    {0x80096640, kx_md_rand},         {0x8009375c, kx_md_frame_start},   {0x8008b330, kx_md_vsync},
};

// Set once by the constructor below; activation compares it with KX_MD_HOOKS to report hooks that
// did not register.
int s_hooks_registered = 0;

// Unset and empty both give the fallback. Text that is not a number gives 0 through atoi, which
// for the -1 overrides is a real setting and not "no override".
int env_int(const char* name, int unset) {
  const char* v = std::getenv(name);
  if (!v || !v[0]) return unset;
  return std::atoi(v);
}
bool env_first_is(const char* name, char c) {
  const char* v = std::getenv(name);
  return v && v[0] == c;
}

// A failed lookup leaves an empty string. Activation compares with strcmp, so a missing value
// counts as "not stock" and switches most options on.
void read_option(const char* key, char (&out)[16]) {
  out[0] = 0;
  if (!psx_mod_option_value(kPackage, kFeature, key, out, sizeof out)) out[0] = 0;
}

// Both tests must hold: the phase word is 1 to 3 and one of the listed handlers is running. In a
// draw context the lookup goes through that context's memory.
bool race_scene() {
  const uint32_t phase = rd32(0x800ff860);
  if (phase < 1 || phase > 3) return false;
  const KXGuest g{s_private ? s_private->ctx : nullptr};
  return kx_race_handler_running(g, kx_race_handlers, 6) != 0;
}

// Call only while car_override_active is set; otherwise the entry address and saved values are
// stale.
void car_restore(MaxDetailState& s) {
  for (int i = 0; i < 3; ++i) wr16(s.car_override_entry + 2 * uint32_t(i), s.car_saved[i]);
  s.car_override_active = 0;
}

}  // namespace

namespace kxmd {

// The generator is written only if a state was really saved; a guard that was armed but never used
// is just dropped. The valid flag is cleared too, so a second call writes nothing.
void rand_disarm(MaxDetailState& s) {
  s.rand_armed = 0;
  if (s.rand_saved_valid) {
    s.rand_saved_valid = 0;
    wr32(kRandState, s.rand_saved);
  }
}

}  // namespace kxmd

void kx_max_detail_activate() {
  MaxDetailState& s = state();
  s.trace = env_int("KX_MD_TRACE", 0);
  // For these four overrides -1 means "not set", and the options and the adaptive level decide.
  s.env_sections = env_int("KX_MD_SECTIONS", -1);
  s.env_ahead = env_int("KX_MD_AHEAD", -1);
  s.env_behind = env_int("KX_MD_BEHIND", -1);
  s.env_far_cars = env_int("KX_MD_FAR_CARS", -1);
  s.rand_guard_off = env_first_is("KX_MD_RAND_GUARD", '0') ? 1 : 0;
  s.big_heap = env_first_is("KX_MD_BIG_HEAP", '0') ? 0 : 1;
  s.far_xform_off = env_first_is("KX_MD_FAR_XFORM", '0') ? 1 : 0;
  std::memset(s.census_prev, 0, sizeof s.census_prev);
  s.census_prev_count = 0;
  s.census_held = 0;
  s.pops = s.pop_min = 0;
  std::memset(s.histogram, 0, sizeof s.histogram);
  // A key of 0 marks a free slot, so clearing the memory empties the circle cache.
  std::memset(s.cache, 0, sizeof s.cache);
  s.level = s.streak = s.cooldown = 0;
  s.frame_started = s.vsync_seen = 0;
  s.frame_start_cycles = 0;
  s.busy_permille = 0;
  s.pvs_pending = 0;
  s.section = s.octant = s.yaw = 0;
  s.merged_this_frame = 0;
  s.vblank_cycles = 0;
  // No margin maps to -1, so the first merge sees a change and sets the starting level for the
  // current width.
  s.widening = -1;
  s.xf_pending = 0;
  s.mirror_pending = 0;
  s.mirror_saved_count = 0;
  s.env_on_by_plugin = 0;
  s.car_override_active = 0;
  s.rand_armed = s.rand_saved_valid = 0;
  s.rand_saved = 0;
  s.car_far = 0;
  s.big_heap_active = 0;
  s.blocks_kept = s.blocks_dropped = 0;
  s.diag = MdDiag{};
  // Must follow the reset of s.level above, because it copies the level into the minimum and
  // maximum.
  diag_reset_levels(s);

  char v[16];
  read_option("draw_distance", v);
  // Anything but "stock" or "extended", a missing value included, selects the full level 2.
  s.draw = !std::strcmp(v, "stock") ? 0 : !std::strcmp(v, "extended") ? 1 : 2;
  read_option("course", v);
  s.course = std::strcmp(v, "stock") ? 1 : 0;
  read_option("cars", v);
  s.cars = std::strcmp(v, "stock") ? 1 : 0;
  read_option("split_screen", v);
  s.split_screen = std::strcmp(v, "stock") ? 1 : 0;
  read_option("reflections", v);
  s.reflections = std::strcmp(v, "stock") ? 1 : 0;
  read_option("mirror", v);
  // Unlike the options above, this one needs its exact word: a missing value leaves the mirror as
  // in the stock game.
  s.mirror_full = !std::strcmp(v, "full") ? 1 : 0;

  s.clamp_sites = psx_mod_set_draw_distance_clamp(s.draw != 0 ? 1 : 0);
  s.enabled = 1;
  psx_mod_set_guest_cycle_scale_gate(1);
  if (s.draw != 0 && !s.clamp_sites)
    std::fputs("[kx-md] game.toml lists no [[draw_distance.clamp]] sites; draw distance stays stock\n", stderr);
  if (s_hooks_registered != KX_MD_HOOKS)
    std::fprintf(stderr, "[kx-md] only %d of %d entry hooks registered\n", s_hooks_registered, int(KX_MD_HOOKS));
  std::printf("[kx-md] active: draw=%d course=%d cars=%d split=%d reflections=%d mirror=%d clamp=%d big_heap=%d\n",
              s.draw, s.course, s.cars, s.split_screen, s.reflections, s.mirror_full,
              psx_mod_draw_distance_clamp_enabled(),
              // Plugins activate before the first boot maps its RAM: an
              // 8 MiB request made by then is this boot's size.
              s.big_heap && (psx_ram_8mb_active() || psx_ram_8mb_requested()) ? 1 : 0);
  std::fflush(stdout);
}

void kx_md_savestate_loaded() {
  MaxDetailState& s = state();
  if (!s.enabled) return;
  // Reads the widening before it is set to -1 a few lines down. A wide view (2) starts at -2, any
  // other at 0, as in the merge hook.
  s.level = s.widening < 2 ? 0 : -2;
  s.streak = s.cooldown = s.frame_started = s.vsync_seen = 0;
  s.frame_start_cycles = 0;
  s.busy_permille = 0;
  s.xf_pending = 0;
  s.widening = -1;
  s.vblank_cycles = 0;
  // Dropped without writing to the guest: the saved generator state belongs to the memory from
  // before the load and would overwrite the loaded one.
  s.rand_armed = s.rand_saved_valid = 0;
  s.rand_saved = 0;
  s.car_far = 0;
  // A car entry changed before the save is the state's own now.
  s.car_override_active = 0;
}

// A session without the plugin must not find it enabled (or its heap
// moved) from the last one.
void kx_md_session_reset() {
  s_main.enabled = 0;
  s_main.big_heap_active = 0;
  // The car hooks act on these flags before or without testing enabled, so leaving them set would
  // write the last session's values into the new one.
  s_main.car_override_active = 0;
  s_main.rand_armed = s_main.rand_saved_valid = 0;
}

void kx_md_course(CPUState*, uint32_t) {
  MaxDetailState& s = state();
  if (!s.enabled) return;
  ++s.diag.course_calls;
  // 0x7fff is the largest signed halfword.
  if (s.course) wr16(kCourseLimit, 0x7fff);
  if (s.split_screen) wr16(kSplitLimit, 0);
}

void kx_md_clear_otag(CPUState* cpu, uint32_t) {
  MaxDetailState& s = state();
  // gpr[31] is the return address: only the call that returns to 0x8001e764 may move the heap.
  if (!s.enabled || !cpu || cpu->gpr[31] != 0x8001e764) return;
  const int ram8 = s_private ? s_private->captured_8mb : psx_ram_8mb_active();
  if (!s.big_heap || !ram8) {
    // Clearing the flag also makes kx_md_heap_window and the heap use measured in kx_md_draw_otag
    // go back to the stock heap.
    s.big_heap_active = 0;
    return;
  }
  s.big_heap_active = 1;
  const uint32_t heap = rd32(kHeapPointer);
  // Only the exact start of a stock heap is moved: 0x800af310 becomes 0x80200000 and 0x800d1a88
  // becomes 0x80300000. Any other pointer stays as it is.
  if (heap == KX_STOCK_HEAP0)
    wr32(kHeapPointer, KX_BIG_HEAP0);
  else if (heap == KX_STOCK_HEAP0 + KX_STOCK_HEAP_STRIDE)
    wr32(kHeapPointer, KX_BIG_HEAP0 + KX_BIG_HEAP_SIZE);
}

// Either output may be null, and both are left untouched when the result is 0.
int kx_md_heap_window(int buffer, uint32_t* base, uint32_t* size) {
  const MaxDetailState& s = state();
  if (buffer < 0 || buffer > 1 || !s.enabled || !s.big_heap_active) return 0;
  if (base) *base = KX_BIG_HEAP0 + KX_BIG_HEAP_SIZE * uint32_t(buffer);
  if (size) *size = KX_BIG_HEAP_SIZE;
  return 1;
}

void kx_md_env(CPUState*, uint32_t) {
  MaxDetailState& s = state();
  if (!s.enabled || !s.reflections) return;
  ++s.diag.env_calls;
  const int32_t v = int32_t(rd32(kEnvWord));
  // Work remains only if the word is negative, or if this plugin made it non-negative and may have
  // to undo that.
  if (v >= 0 && !s.env_on_by_plugin) return;
  if (!race_scene()) {
    // Outside a race the word is not touched; only the claim to it is given up, so a later value
    // is not taken for the plugin's own.
    s.env_on_by_plugin = 0;
    return;
  }
  const int m = margin();
  // With no margin a negative word is set to 10. Once a margin opens it goes back to -1, but only
  // if the plugin had raised it; a value the game set itself stays.
  if (v < 0 && m <= 0) {
    wr32(kEnvWord, 10);
    s.env_on_by_plugin = 1;
    ++s.diag.env_on;
  } else if (v >= 0 && s.env_on_by_plugin && m > 0) {
    wr32(kEnvWord, uint32_t(-1));
    s.env_on_by_plugin = 0;
    ++s.diag.env_off;
  }
}

void kx_md_mirror_limit(CPUState* cpu, uint32_t) {
  MaxDetailState& s = state();
  // Cleared before any test, so a count from an earlier call cannot reach kx_md_mirror_list.
  s.mirror_pending = 0;
  if (!s.enabled || !s.mirror_full || !cpu || cpu->gpr[31] != 0x8006f0fc) return;
  s.mirror_saved_count = rd32(KX_MD_DRAW_COUNT);
  s.mirror_pending = 1;
}

void kx_md_mirror_list(CPUState* cpu, uint32_t) {
  MaxDetailState& s = state();
  if (!s.enabled || !s.mirror_pending || !cpu) return;
  s.mirror_pending = 0;
  if (cpu->gpr[31] != 0x8006f128 || !s.mirror_full || s.mirror_saved_count > 255) return;
  const uint32_t now = rd32(KX_MD_DRAW_COUNT);
  // The count is only ever raised back: if 120 was saved and the game has since cut it to 40, 120
  // is written. The list entries themselves are not rewritten.
  if (now >= s.mirror_saved_count) return;
  ++s.diag.mirror_lists;
  s.diag.mirror_before = now;
  s.diag.mirror_after = s.mirror_saved_count;
  wr32(KX_MD_DRAW_COUNT, s.mirror_saved_count);
}

// First half of the far transform: it keeps the object's offset from the camera when an axis does
// not fit a signed 16-bit value. kx_md_xf_set_trans uses it at the following call.
void kx_md_xf_entry(CPUState* cpu, uint32_t) {
  MaxDetailState& s = state();
  s.xf_pending = 0;
  if (!s.enabled || s.far_xform_off || s.draw == 0 || !cpu) return;
  const uint32_t a1 = cpu->gpr[5];
  if (!kx_ram_pointer(cpu->gpr[4]) || !kx_ram_pointer(a1)) return;
  int32_t d[3];
  bool far = false;
  for (uint32_t i = 0; i < 3; ++i) {
    // Subtracting as unsigned and then converting lets the difference wrap without signed
    // overflow.
    d[i] = int32_t(rd32(a1 + 4 * i) - rd32(kCamera + 4 * i));
    if (d[i] < -32768 || d[i] > 32767) far = true;
  }
  if (!far) return;
  s.xf_pending = 1;
  s.xf_base = cpu->gpr[4];
  std::memcpy(s.xf_delta, d, sizeof d);
  ++s.diag.xf_detected;
}

void kx_md_xf_set_trans(CPUState* cpu, uint32_t) {
  MaxDetailState& s = state();
  if (!s.xf_pending) return;
  s.xf_pending = 0;
  // The call must come from the expected place and carry the object noted at entry, whose matrix
  // lies 24 bytes in; otherwise the delta belongs to something else.
  if (!s.enabled || !cpu || cpu->gpr[31] != 0x8006f1e8 || cpu->gpr[4] != s.xf_base + 24) return;
  int64_t t[3];
  for (uint32_t r = 0; r < 3; ++r) {
    int64_t sum = 0;
    // The matrix has 12 fraction bits, so 4096 is 1.0: a row of 0, 0, 4096 with a z delta of 40000
    // gives 40000. The sum is 64-bit because a 32-bit delta times a 16-bit factor does not fit in
    // 32.
    for (uint32_t c = 0; c < 3; ++c) sum += int64_t(int16_t(rd16(kMatrix + 2 * (3 * r + c)))) * s.xf_delta[c];
    t[r] = sum >> 12;
  }
  // A result too far to the side or in depth is replaced by a point with a large negative z. A z
  // that is already negative passes this test unless x or y is out of range.
  if (t[0] > 30000 || t[0] < -30000 || t[1] > 30000 || t[1] < -30000 || t[2] > 60000) {
    t[0] = t[1] = 0;
    t[2] = -1048576;
    ++s.diag.xf_behind;
  }
  for (uint32_t i = 0; i < 3; ++i) {
    // The translation is stored twice, 36 bytes apart, and both copies must agree.
    wr32(s.xf_base + 8 + 4 * i, uint32_t(int32_t(t[i])));
    wr32(s.xf_base + 44 + 4 * i, uint32_t(int32_t(t[i])));
  }
  ++s.diag.xf_written;
}

void kx_md_car_draw(CPUState* cpu, uint32_t) {
  MaxDetailState& s = state();
  // Runs before the enabled test: if the previous car left by a path kx_md_car_after_lod does not
  // know, its changed row and guard are still in force and must be undone first.
  if (s.car_override_active) car_restore(s);
  rand_disarm(s);
  s.car_far = 0;
  if (!s.enabled || s.far_xform_off || !cpu) return;
  const uint32_t index = cpu->gpr[5];
  if (index > 4 || !kx_ram_pointer(cpu->gpr[4])) return;
  const uint32_t entry = kCarLod + 6 * index;
  uint16_t cur[3];
  for (uint32_t i = 0; i < 3; ++i) cur[i] = uint16_t(rd16(entry + 2 * i));
  // Without an override, draw level 1 always extends the cars and level 2 does so only while the
  // adaptive level is above 0. KX_MD_FAR_CARS set to 0 turns it off; another non-negative value
  // forces it on unless draw distance is stock.
  if (s.env_far_cars < 0) {
    if (!(s.draw == 1 || (s.draw == 2 && s.level > 0))) return;
  } else if (s.env_far_cars == 0 || s.draw == 0) {
    return;
  }
  // Only a row whose last limit is still 8704 is changed, so a row with any other limit is left
  // alone; row 1 is always skipped.
  if (index == 1 || cur[2] != 8704) return;
  s.car_override_active = 1;
  s.car_override_entry = entry;
  std::memcpy(s.car_saved, cur, sizeof cur);
  const uint32_t car = cpu->gpr[4];
  const int32_t dx = int32_t(rd32(car + 0x10) - rd32(kCamera)) >> 2;
  const int32_t dz = int32_t(rd32(car + 0x18) - rd32(kCamera + 8)) >> 2;
  // The distance is the sum of both axes in quarter units, and 8704 or more counts as far, the
  // row's own limit: offsets of 24000 and 12000 give 6000 + 3000 = 9000. The 64-bit sum cannot
  // overflow.
  s.car_far = int64_t(dx < 0 ? -int64_t(dx) : dx) + (dz < 0 ? -int64_t(dz) : dz) > 8703 ? 1 : 0;
  if (s.car_far) ++s.diag.car_far;
  // Only the third limit is raised; the three saved values bring the row back.
  wr16(entry + 4, 14000);
}

// The return address tells which call inside the car drawing was reached. Four of them end the
// override; any other leaves it in place for a later call or the next car.
void kx_md_car_after_lod(CPUState* cpu, uint32_t) {
  MaxDetailState& s = state();
  if (!s.car_override_active || !cpu) return;
  const uint32_t ra = cpu->gpr[31];
  if (ra == 0x8002e1b8 || ra == 0x8002e3cc || ra == 0x8002e524) {
    car_restore(s);
  } else if (ra == 0x8002e4b4) {
    // Only the exit at 0x8002e4b4 arms the guard, and only for a car beyond the stock limit, whose
    // random numbers the stock game would not have drawn.
    if (s.car_far && !s.rand_guard_off) s.rand_armed = 1;
    car_restore(s);
  }
}

// Runs before the generator does. The first guarded call saves the state, say A; each later call
// starts by putting A back. The first call from elsewhere thus begins at A, as if the guarded ones
// had not happened, and ends the guard. If none comes, rand_disarm restores A at the next car or
// frame start.
void kx_md_rand(CPUState* cpu, uint32_t) {
  MaxDetailState& s = state();
  if (!s.enabled || !cpu) return;
  const uint32_t cur = rd32(kRandState);
  const uint32_t ra = cpu->gpr[31];
  const bool guarded = ra == 0x80016124 || ra == 0x80016520;
  if (s.rand_armed && s.rand_saved_valid) {
    wr32(kRandState, s.rand_saved);
    if (!guarded) s.rand_armed = s.rand_saved_valid = 0;
  } else if (s.rand_armed) {
    if (guarded) {
      s.rand_saved = cur;
      s.rand_saved_valid = 1;
    } else {
      // A call from elsewhere came before anything was saved, so there is nothing to put back.
      s.rand_armed = 0;
    }
  } else if (s.rand_saved_valid) {
    s.rand_armed = s.rand_saved_valid = 0;
    wr32(kRandState, s.rand_saved);
  } else {
    s.rand_armed = 0;
  }
}

void kx_md_vblank() {
  // Works on the main guest directly, never on a draw context's copy.
  MaxDetailState& s = s_main;
  if (!s.enabled || s.cars || !psx_mod_game_started()) return;
  bool wrote = false;
  // With the split-screen option on, the last two rows are left out.
  const int rows = s.split_screen ? 3 : 5;
  for (int k = 0; k < rows; ++k) {
    const uint32_t entry = kCarLod + 6 * uint32_t(k);
    int16_t cur[3];
    for (uint32_t i = 0; i < 3; ++i) cur[i] = int16_t(rd16(entry + 2 * i));
    bool reset = std::memcmp(cur, kx_md_car_lod_full[k], sizeof cur) == 0;
    // With that option off, the last two rows are also reset when they hold 672, 3200, 8704.
    if (!s.split_screen && k >= 3 && cur[0] == 672 && cur[1] == 3200 && cur[2] == 8704) reset = true;
    if (!reset) continue;
    for (uint32_t i = 0; i < 3; ++i) wr16(entry + 2 * i, uint16_t(kx_md_car_lod_stock[k][i]));
    wrote = true;
  }
  // Activation does not clear this flag, so the message is not repeated at each reset.
  if (wrote && !s.car_reset_reported) {
    s.car_reset_reported = 1;
    std::printf("[kx-md] car table set back to Car detail = Stock (a save state made with Always full)\n");
    std::fflush(stdout);
  }
}

MaxDetailState* kx_md_draw_capture() {
  auto* copy = static_cast<MaxDetailState*>(std::calloc(1, sizeof(MaxDetailState)));
  if (!copy) return nullptr;
  // Copies everything declared before ctx. A new field that belongs to the main state must
  // therefore stand above ctx in the struct, or it is lost in both capture and restore.
  std::memcpy(static_cast<void*>(copy), &s_main, offsetof(MaxDetailState, ctx));
  copy->captured_margin = kx_ws_margin();
  copy->captured_8mb = psx_ram_8mb_active();
  // Keeps the trace code off in the copy, whose statistics would not reach s_main.
  copy->trace = 0;
  return copy;
}

void kx_md_draw_restore(const MaxDetailState* saved) {
  if (!saved) return;
  const int32_t trace = s_main.trace;
  std::memcpy(static_cast<void*>(&s_main), saved, offsetof(MaxDetailState, ctx));
  s_main.trace = trace;
}

// Points the accessors at the copy while the matching hook runs. The result is 1 even if no hook
// matches pc; 0 means a null argument or a CPU without an owner.
int kx_md_draw_entry(MaxDetailState* copy, CPUState* cpu, uint32_t pc) {
  if (!copy || !cpu || !cpu->owner) return 0;
  copy->ctx = cpu->owner;
  // The earlier pointer is put back afterwards, so a nested call does not leave the outer one on
  // s_main.
  MaxDetailState* previous = s_private;
  s_private = copy;
  // Masking the top three bits makes the cached and uncached mirrors of an address compare equal.
  // Only the first KX_MD_DRAW_HOOKS rows are searched, so the order of kHooks matters.
  for (int i = 0; i < KX_MD_DRAW_HOOKS; ++i)
    if ((kHooks[i].address & 0x1FFFFFFFu) == (pc & 0x1FFFFFFFu)) kHooks[i].fn(cpu, pc);
  s_private = previous;
  return 1;
}

void kx_md_draw_destroy(MaxDetailState* copy) { std::free(copy); }

// Stops at the first refusal and returns 0; entries registered before it are not taken back here.
int kx_md_draw_register_entries(PsxCtxEntryHook hook, uint64_t argument) {
  for (int i = 0; i < KX_MD_DRAW_HOOKS; ++i)
    if (!kx_draw_mods_register_one(kHooks[i].address, hook, argument)) return 0;
  return 1;
}

MaxDetailState* kx_md_main() { return &s_main; }
int kx_md_hooks_registered() { return s_hooks_registered; }

// Runs when the program is loaded and only registers callbacks; options and state wait for
// kx_max_detail_activate.
extern "C" __attribute__((constructor)) void kx_register_max_detail() {
  int n = 0;
  for (const Hook& h : kHooks) n += psx_mod_register_function_entry_plugin(kId, h.address, h.fn);
  s_hooks_registered = n;
  psx_mod_register_session_reset_plugin(kId, kx_md_session_reset);
  psx_mod_register_savestate_plugin(kId, kx_md_savestate_loaded);
  psx_mod_register_activation_plugin(kId, kx_max_detail_activate);
  psx_mod_register_vblank_plugin(kId, kx_md_vblank);
}
