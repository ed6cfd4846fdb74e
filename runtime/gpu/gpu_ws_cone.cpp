// The aspect cone (see gpu_ws.h). At configured guest instructions the game
// tests whether an object lies inside its 4:3 view cone; here the object is
// kept when it lies inside the cone widened by the margin instead. A
// visibility table remembers per site and object whether it was visible, so
// an object just past the widened edge stays while it remains within the
// hysteresis band; and objects outside the 4:3 view are refused when the
// game's fixed-size queue for their type is nearly full, so widening never
// overflows the game's own tables. A plain keep by the game is never
// overturned. Main thread; reads guest memory through the GPU's reader.
#include <cstring>

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_ws_internal.h"

namespace {

// Dropping the top three bits makes the segment mirrors of an address compare equal: 0x80012340
// and 0x00012340 both give 0x00012340.
enum : uint32_t { PHYS = 0x1FFFFFFFu };
constexpr int kSites = 256;
constexpr int kSlots = 512;
constexpr uint32_t kSlotAge = 120;  // frames without a decision before a slot is free again

// The order is a layout: the debug getters copy the whole counter array over consecutive fields
// starting at calls. A matched call counts CALLS and exactly one of the others, so CALLS equals
// the sum of the other seven.
enum Counter { CALLS, IDENTITY, VANILLA_KEEP, VISIBLE_KEEP, GUARD_KEEP, HYSTERESIS_KEEP, OUTSIDE_REJECT, QUEUE_REJECT };

struct ConeSite {
  uint32_t address, expected;
  int32_t threshold;
  uint8_t object_reg, reg_u, reg_v, reg_w;
  uint8_t queue_guard;
  uint64_t counters[8];
};

// What was last decided for one object at one site. Object 0 marks an empty slot.
struct ConeSlot {
  uint32_t site, object;
  int32_t last_frame;
  uint8_t visible;
};

ConeSite ws_aspect_cone_sites[kSites];
int32_t ws_aspect_cone_n = 0;
uint32_t ws_aspect_cone_forward_addr = 0;
int32_t ws_aspect_cone_object_type_offset = 0;
int32_t ws_aspect_cone_hysteresis_pixels = 0;
int32_t ws_aspect_cone_queue_reserve = 0;
// The queue arrays run in parallel, one index per queue. A count address or capacity of 0 leaves
// that queue unlimited.
uint32_t ws_aspect_cone_queue_count_addrs[3];
int32_t ws_aspect_cone_queue_capacities[3];
uint32_t ws_aspect_cone_queue_type_masks[3];
uint32_t ws_aspect_cone_queue_highwater[3];
ConeSlot ws_aspect_cone_state[kSlots];
// Set while widening is in force, so the visibility table is wiped once when the margin disappears
// and not on each call after that.
int32_t ws_aspect_cone_wide_latched = 0;
uint64_t ws_aspect_cone_counters[8];

inline void count(ConeSite& s, Counter c) {
  ++s.counters[c];
  ++ws_aspect_cone_counters[c];
}

inline int16_t guest_half(uint32_t address) { return int16_t(gpu_input_read_half(address)); }

// Finds or claims the slot for a site and object within eight neighbouring entries, wrapping at
// the table's end. All eight are searched for a match before a free one is taken, because the
// match may lie behind a slot that has aged out.
ConeSlot& slot_for(uint32_t site, uint32_t object, int32_t frame) {
  const uint32_t h = ((object >> 2) * 0x9E3779B1u) ^ ((site >> 2) * 0x85EBCA77u);
  ConeSlot* free_slot = nullptr;
  ConeSlot* oldest = nullptr;
  for (uint32_t k = 0; k < 8; ++k) {
    ConeSlot& s = ws_aspect_cone_state[(h + k) & (kSlots - 1)];
    if (s.object == object && s.site == site && s.object != 0) {
      s.last_frame = frame;
      return s;
    }
    // With last_frame 80 the slot is still held at frame 200 and free from 201. The unsigned
    // difference also frees slots stamped later than the current frame, should the counter go
    // back.
    if (!free_slot && (s.object == 0 || uint32_t(frame - s.last_frame) > kSlotAge)) free_slot = &s;
    if (!oldest || s.last_frame < oldest->last_frame) oldest = &s;
  }
  // With eight live slots the least recently used is evicted. A claimed slot starts as not
  // visible, so an object first met in the hysteresis band is not kept by it.
  ConeSlot& s = free_slot ? *free_slot : *oldest;
  s = ConeSlot{site, object, frame, 0};
  return s;
}

// The queue check for an object outside the 4:3 view: 1 when its queue is
// too full to take it.
bool queue_rejects(uint32_t object) {
  if (object == 0) return true;
  const uint32_t type = gpu_input_read_byte(object + uint32_t(ws_aspect_cone_object_type_offset));
  // The masks have 32 bits, so a higher type belongs to no queue, and shifting by it would be
  // undefined.
  if (type > 31) return false;
  for (int q = 0; q < 3; ++q) {
    // The first queue whose mask holds the type decides; later ones are not consulted.
    if (!(ws_aspect_cone_queue_type_masks[q] & (1u << type))) continue;
    const int32_t cap = ws_aspect_cone_queue_capacities[q];
    const uint32_t addr = ws_aspect_cone_queue_count_addrs[q];
    if (cap == 0 || addr == 0) return false;
    // A reserve as large as the queue leaves no room for extra objects. Otherwise, with capacity
    // 64 and reserve 8, objects are refused from a count of 56.
    if (!(ws_aspect_cone_queue_reserve < cap)) return true;
    return int32_t(gpu_input_read_half(addr)) >= cap - ws_aspect_cone_queue_reserve;
  }
  return false;
}

}  // namespace

// Replaces the whole configuration and clears counters, high-water marks and visibility, so
// nothing learned under the old sites survives. Without addresses or expected words no site is
// installed; other missing arrays give zeros.
void gpu_ws_set_aspect_cone(const uint32_t* addresses, const uint32_t* expected, const int32_t* thresholds,
                            const int32_t* object_regs, const int32_t* x_regs, const int32_t* z_regs,
                            const int32_t* y_regs, const int32_t* queue_guards, int count, uint32_t forward_addr,
                            int32_t object_type_offset, int32_t hysteresis_pixels, int32_t queue_reserve,
                            const uint32_t* queue_count_addrs, const int32_t* queue_capacities,
                            const uint32_t* queue_type_masks) {
  int n = count < 0 ? 0 : count > kSites ? kSites : count;
  if (!addresses || !expected) n = 0;
  std::memset(ws_aspect_cone_sites, 0, sizeof ws_aspect_cone_sites);
  for (int i = 0; i < n; ++i) {
    ConeSite& s = ws_aspect_cone_sites[i];
    s.address = addresses[i] & PHYS;
    s.expected = expected[i];
    s.threshold = thresholds ? thresholds[i] : 0;
    s.object_reg = object_regs ? uint8_t(object_regs[i] & 31) : 0;
    s.reg_u = x_regs ? uint8_t(x_regs[i] & 31) : 0;
    s.reg_v = z_regs ? uint8_t(z_regs[i] & 31) : 0;
    s.reg_w = y_regs ? uint8_t(y_regs[i] & 31) : 0;
    // Without a guard array every site is guarded.
    s.queue_guard = queue_guards ? queue_guards[i] != 0 : 1;
  }
  ws_aspect_cone_n = n;
  ws_sites_refresh();
  ws_aspect_cone_forward_addr = forward_addr;
  ws_aspect_cone_object_type_offset = object_type_offset;
  ws_aspect_cone_hysteresis_pixels = hysteresis_pixels;
  ws_aspect_cone_queue_reserve = queue_reserve;
  for (int q = 0; q < 3; ++q) {
    ws_aspect_cone_queue_count_addrs[q] = queue_count_addrs ? queue_count_addrs[q] : 0;
    ws_aspect_cone_queue_capacities[q] = queue_capacities ? queue_capacities[q] : 0;
    ws_aspect_cone_queue_type_masks[q] = queue_type_masks ? queue_type_masks[q] : 0;
    ws_aspect_cone_queue_highwater[q] = 0;
  }
  std::memset(ws_aspect_cone_state, 0, sizeof ws_aspect_cone_state);
  ws_aspect_cone_wide_latched = 0;
  std::memset(ws_aspect_cone_counters, 0, sizeof ws_aspect_cone_counters);
}

// Returns 0 to keep the object and nonzero to cull it, the same sense as plain. An address that is
// not a site gets plain back uncounted.
int psx_ws_aspect_cone_result(uint32_t pc, int plain, uint32_t object, int32_t u, int32_t v, int32_t w) {
  const uint32_t p = pc & PHYS;
  ConeSite* site = nullptr;
  for (int i = 0; i < ws_aspect_cone_n && !site; ++i)
    if (ws_aspect_cone_sites[i].address == p) site = &ws_aspect_cone_sites[i];
  if (!site) return plain;
  ConeSite& s = *site;
  count(s, CALLS);
  const int32_t m = ws_margin();
  if (m <= 0) {
    count(s, IDENTITY);
    if (ws_aspect_cone_wide_latched) {
      // Widening resumes with every object not visible again.
      std::memset(ws_aspect_cone_state, 0, sizeof ws_aspect_cone_state);
      ws_aspect_cone_wide_latched = 0;
    }
    return plain;
  }
  ws_aspect_cone_wide_latched = 1;
  for (int q = 0; q < 3; ++q) {
    if (!ws_aspect_cone_queue_count_addrs[q]) continue;
    const uint32_t live = gpu_input_read_half(ws_aspect_cone_queue_count_addrs[q]);
    if (live > ws_aspect_cone_queue_highwater[q]) ws_aspect_cone_queue_highwater[q] = live;
  }
  // The slot is taken before the plain test so that an object the game keeps is marked visible,
  // and hysteresis can hold it once it leaves the 4:3 view.
  ConeSlot& slot = slot_for(s.address, object, int32_t(ws_frame()));
  if (!plain) {
    count(s, VANILLA_KEEP);
    slot.visible = 1;
    return 0;
  }
  const uint32_t f = ws_aspect_cone_forward_addr;
  const int32_t fu = guest_half(f), fv = guest_half(f + 2), fw = guest_half(f + 4);
  // With margin 53, guard 16 and hysteresis 8, an object is kept outright up to 37, kept up to 53
  // if its queue has room, and up to 61 only if it was also visible before.
  const int32_t inner = m - ws_cull_guard_pixels > 0 ? m - ws_cull_guard_pixels : 0;
  auto inside = [&](int32_t margin) { return psx_ws_aspect_cone_contains(u, v, w, fu, fv, fw, s.threshold, margin); };

  Counter reason;
  if (inside(inner)) {
    count(s, VISIBLE_KEEP);
    slot.visible = 1;
    return 0;
  }
  if (inside(m)) {
    reason = GUARD_KEEP;
  } else if (!slot.visible || !inside(m + ws_aspect_cone_hysteresis_pixels)) {
    count(s, OUTSIDE_REJECT);
    slot.visible = 0;
    return 1;
  } else {
    reason = HYSTERESIS_KEEP;
  }
  if (s.queue_guard && queue_rejects(object)) {
    count(s, QUEUE_REJECT);
    // Forgetting visibility here means a refused object cannot return through the hysteresis band;
    // it must first come back inside the margin.
    slot.visible = 0;
    return 1;
  }
  count(s, reason);
  slot.visible = 1;
  return 0;
}

int ws_aspect_cone_sites_filled() { return ws_aspect_cone_n > 0; }

// Returns whether the instruction is a configured site. Instruction 0 skips the comparison with
// the expected word, and a null out only asks, leaving counters and visibility untouched.
int psx_ws_aspect_cone_site(const uint32_t* gpr, uint32_t pc, uint32_t instruction, int plain, int* out) {
  const uint32_t p = pc & PHYS;
  for (int i = 0; i < ws_aspect_cone_n; ++i) {
    const ConeSite& s = ws_aspect_cone_sites[i];
    if (s.address != p || (instruction != 0 && s.expected != instruction)) continue;
    if (out) {
      // Only the low halfword of each register counts, sign-extended: 0x0000FFF0 is read as -16.
      const int32_t u = int16_t(gpr[s.reg_u]), v = int16_t(gpr[s.reg_v]), w = int16_t(gpr[s.reg_w]);
      *out = psx_ws_aspect_cone_result(pc, plain, gpr[s.object_reg], u, v, w);
    }
    return 1;
  }
  return 0;
}

int gpu_ws_get_aspect_cone_site_debug(uint32_t address, GpuWsAspectConeSiteDebug* out) {
  if (!out) return 0;
  const uint32_t p = address & PHYS;
  for (int i = 0; i < ws_aspect_cone_n; ++i) {
    const ConeSite& s = ws_aspect_cone_sites[i];
    if (s.address != p) continue;
    out->address = s.address | 0x80000000u;
    // Copies all eight counters, so the fields from calls onward must stay consecutive 64-bit
    // values in Counter order.
    std::memcpy(&out->calls, s.counters, sizeof s.counters);
    return 1;
  }
  return 0;
}

// Totals over all sites since the last configuration, with each queue's highest count seen by a
// site call while widened.
void gpu_ws_get_aspect_cone_stats(GpuWsAspectConeStats* out) {
  if (!out) return;
  std::memcpy(&out->calls, ws_aspect_cone_counters, sizeof ws_aspect_cone_counters);
  std::memcpy(out->queue_highwater, ws_aspect_cone_queue_highwater, sizeof out->queue_highwater);
}
