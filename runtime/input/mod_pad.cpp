// Mod controller sources and pad transforms. State per player: the source
// callback with its release-pending and connected flags, a one-frame cache
// (a player's source is called at most once per host frame) and an invalid
// count; the copied transform registration with its active and
// release-pending flags and invalid count. Invalid data is logged on the
// first and every 600th failure per player.
#include "runtime/input/mod_pad.h"

#include <cstdio>

namespace {

// The cache, not `fn`, answers repeat samples within a frame, so whatever changes `fn` or
// `release` must also clear `cached`, or the old state is served until the next frame.
// `cache_released` keeps the released flag with the state, so repeat callers see the same pair.
struct SourceSlot {
  PSXModControllerSourceFn fn = nullptr;
  bool release = false;
  bool connected = false;
  bool cached = false;
  PSXModControllerState cache{};
  int cache_released = 0;
  uint32_t invalid = 0;
};

// `reg` is a copy, so a mod may drop its own record after registering. At most one of `active` and
// `release` is set.
struct TransformSlot {
  PSXModPadTransform reg{};
  bool active = false;
  bool release = false;
  uint32_t invalid = 0;
};

SourceSlot g_sources[4];
TransformSlot g_transforms[4];

const PSXModControllerState kNeutralState = {28, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1};

PSXModPadOutput neutral_output(uint32_t type) { return {40, 0xFFFF, type, 0x80, 0x80, 0x80, 0x80, 0, 0, 0}; }

// The fields are unsigned, so upper bounds suffice. `struct_size` must still read 28 after the
// callback.
bool state_valid(const PSXModControllerState& s) {
  return s.struct_size == 28 && s.buttons <= 0xFFFF && s.lx <= 255 && s.ly <= 255 && s.rx <= 255 &&
         s.ry <= 255 && s.analog <= 1;
}

// The type is bounded before it is used as a shift count. With `allowed` 5 (types 0 and 2), type 2
// passes, as 5 >> 2 is 1, and type 1 fails, as 5 >> 1 is 2, whose low bit is clear.
bool output_valid(const PSXModPadOutput& o, uint32_t allowed) {
  if (o.struct_size != 40 || o.buttons > 0xFFFF || o.type > 3 || !((allowed >> o.type) & 1u)) return false;
  const uint32_t w[7] = {o.axis0, o.axis1, o.axis2, o.axis3, o.twist_i, o.twist_ii, o.twist_l};
  for (uint32_t v : w)
    if (v > 255) return false;
  return true;
}

// Every fresh sample leaves through here, so neutral and release results are cached like real ones
// and the source is not asked again that frame.
int deliver(SourceSlot& s, PSXModControllerState* state, const PSXModControllerState& v, int released,
            int* out_released) {
  *state = v;
  s.cache = v;
  s.cache_released = released;
  s.cached = true;
  if (out_released) *out_released = released;
  return 1;
}

}  // namespace

// Removing a source arms one released frame; removing an empty slot keeps a release that is still
// pending. Clearing `cached` makes the change visible to the next sample even within the same
// frame.
extern "C" int psx_mod_set_controller_source(uint32_t player, PSXModControllerSourceFn source) {
  if (player > 3) return 0;
  SourceSlot& s = g_sources[player];
  if (source)
    s.release = false;
  else if (s.fn)
    s.release = true;
  s.fn = source;
  s.connected = source != nullptr;
  s.cached = false;
  s.invalid = 0;
  return 1;
}

// Needs a registered source, and the flag goes back to connected at each registration. Sampling
// does not look at it.
extern "C" int psx_mod_set_controller_source_connected(uint32_t player, uint32_t value) {
  if (player > 3 || !g_sources[player].fn || value > 1) return 0;
  g_sources[player].connected = value == 1;
  return 1;
}

// A null record removes the transform; a rejected one returns 0 and leaves the current
// registration running.
extern "C" int psx_mod_set_pad_transform(uint32_t player, const PSXModPadTransform* t) {
  if (player > 3) return 0;
  TransformSlot& slot = g_transforms[player];
  if (!t) {
    if (slot.active) slot.release = true;
    slot.active = false;
    slot.reg = PSXModPadTransform{};
    return 1;
  }
  // `initial_type` is bounded before the shift, and must itself be one of the allowed types.
  bool ok = t->struct_size == 24 && t->callback && t->allowed_types >= 1 && t->allowed_types <= 15 &&
            t->initial_type <= 3 && ((t->allowed_types >> t->initial_type) & 1u);
  if (!ok) {
    fprintf(stderr,
            "kelvane: mod pad transform (player %u) rejected: struct_size %u (expected %u), callback %s, "
            "allowed_types 0x%x, initial_type %u\n",
            player, t->struct_size, 24u, t->callback ? "set" : "NULL", t->allowed_types, t->initial_type);
    return 0;
  }
  slot.reg = *t;
  slot.active = true;
  slot.release = false;
  slot.invalid = 0;
  return 1;
}

bool mod_controller_source_present(uint32_t player) { return player <= 3 && g_sources[player].fn; }

bool mod_controller_source_connected(uint32_t player) {
  return player <= 3 && g_sources[player].fn && g_sources[player].connected;
}

// Must run once per host frame before sampling; without it the first cached state would be
// repeated forever.
void mod_controller_source_begin_frame() {
  for (SourceSlot& s : g_sources) s.cached = false;
}

// Returns 0 with `state` untouched when the slot has neither a source nor a pending release. The
// checks run in order: cache, release, callback.
int mod_controller_source_sample(uint32_t player, PSXModControllerState* state, int* released) {
  if (released) *released = 0;
  if (!state || player > 3) return 0;
  SourceSlot& s = g_sources[player];
  if (s.cached) {
    *state = s.cache;
    if (released) *released = s.cache_released;
    return 1;
  }
  // Consumed here, but the cached copy reports `released` as 1 for the rest of the frame. The next
  // frame finds no source and returns 0.
  if (s.release) {
    s.release = false;
    return deliver(s, state, kNeutralState, 1, released);
  }
  if (!s.fn) return 0;
  // Prefilled as neutral, so a source may set only the fields it cares about and still pass the
  // size check.
  PSXModControllerState v = kNeutralState;
  if (!s.fn(&v)) return deliver(s, state, kNeutralState, 0, released);
  if (!state_valid(v)) {
    uint32_t before = s.invalid++;
    // Tests the count before the increment, so failures 1, 601 and 1201 are logged.
    if (before % 600 == 0)
      fprintf(stderr,
              "kelvane: mod controller source (player %u) returned an invalid state (struct_size %u, expected "
              "%u; buttons 0x%x lx %u ly %u rx %u ry %u analog %u); delivering neutral (%u so far)\n",
              player, v.struct_size, 28u, v.buttons, v.lx, v.ly, v.rx, v.ry, v.analog, s.invalid);
    return deliver(s, state, kNeutralState, 0, released);
  }
  if (v.analog == 0) v.lx = v.ly = v.rx = v.ry = 0x80;
  return deliver(s, state, v, 0, released);
}

// Empties the slots as if each registered source had been removed, so its player still gets the
// one released frame.
void mod_controller_source_reset() {
  for (SourceSlot& s : g_sources) {
    bool had = s.fn != nullptr;
    s = SourceSlot{};
    s.release = had;
  }
}

uint32_t mod_pad_transform_initial_type(uint32_t player) {
  if (player > 3 || !g_transforms[player].active) return 0xFFFFFFFFu;
  return g_transforms[player].reg.initial_type;
}

// Returns 0, with `out` untouched, when there is nothing to apply; the caller then keeps its own
// pad. Otherwise `out` is filled exactly once.
int mod_pad_transform_run(uint32_t player, const PSXModPadFrame* frame, const PSXModPadOutput* previous,
                          PSXModPadOutput* out) {
  if (!out || !frame || player > 3) return 0;
  TransformSlot& slot = g_transforms[player];
  if (!slot.active) {
    if (!slot.release) return 0;
    slot.release = false;
    *out = neutral_output(frame->type);
    return 1;
  }
  // The callback edits a working copy that starts from the previous output, or from the frame
  // itself with zero twists when there is none.
  PSXModPadOutput work = previous ? *previous
                                  : PSXModPadOutput{40, frame->buttons, frame->type, frame->axis0, frame->axis1,
                                                    frame->axis2, frame->axis3, 0, 0, 0};
  const PSXModPadOutput prefill = work;
  // A zero return discards whatever the callback wrote into `work` and delivers the starting
  // values.
  if (!slot.reg.callback(frame, &work, &slot.reg)) {
    *out = prefill;
    return 1;
  }
  if (output_valid(work, slot.reg.allowed_types)) {
    *out = work;
    return 1;
  }
  uint32_t before = slot.invalid++;
  if (before % 600 == 0)
    fprintf(stderr,
            "kelvane: mod pad transform (player %u) returned an invalid frame (struct_size %u, type %u, buttons "
            "0x%x); delivering neutral (%u so far)\n",
            player, work.struct_size, work.type, work.buttons, slot.invalid);
  *out = neutral_output(frame->type);
  return 1;
}

void mod_pad_transform_reset() {
  for (TransformSlot& t : g_transforms) {
    bool had = t.active;
    t = TransformSlot{};
    t.release = had;
  }
}

// Unlike the two resets, this leaves no release pending, so no neutral frame follows.
void mod_pad_clear_all() {
  for (SourceSlot& s : g_sources) s = SourceSlot{};
  for (TransformSlot& t : g_transforms) t = TransformSlot{};
}
