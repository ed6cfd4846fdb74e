// The race HUD's guest side (see kx_race_hud.h): registration, the stock-HUD
// filters, the label unlinking in the game's ordering tables, and the
// "kx.hud" command.
//
// The game's rank and lap-time labels are textured sprites in an array of
// 12 slots of 20 bytes per display buffer, chained into the ordering table
// it draws. Removing one never touches the game's packets: the link that
// leads into the run of slots is pointed past the labels, and where a kept
// slot sits before a removed one, copies of the kept slots go into free
// slots (empty, or holding our own earlier copies) chained around the
// removed ones. A chain that does not look as expected is left alone.
#include "plugins/kx/kx_race_hud.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/link/host_render_services.h"
#include "mods/psx_mod_plugin.h"
#include "plugins/kx/kx_car_effects.h"
#include "plugins/kx/kx_game.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_match.h"

namespace {

// Suppresses the game's own race HUD while replacement panels stand in for it. Filters answer for
// whole stock drawing functions, and a hook on the ordering-table draw takes label sprites out of
// the chain; both ask kx_race_hud_skip_stock. That decision uses the panel state last published
// or, during a match, guest RAM and settings. Activation turns the feature on, a session reset
// turns it off, and the "kx.hud" command changes the panel switch and skip mask at run time.
const char kId[] = "kx.race-hud";
// Seven function filters plus the ordering-table entry hook. Adding a row to k_stock_filters means
// raising this, or activation reports a mismatch.
constexpr int kStockHooks = 8;

std::atomic<bool> s_enabled{false};
bool g_panels_env = true;
std::atomic<bool> g_panels_cmd{true};
// A cleared bit keeps the matching stock part drawn even while panels are shown.
std::atomic<uint32_t> g_skip_mask{0xFFFFFFFFu};
std::atomic<int> s_panels_shown{0};
std::atomic<bool> s_map_shown{false}, s_rank_shown{false};
int s_labels_hidden = 0;
int s_stock_hooks = 0;

// The filter signature has no room for a HUD bit, so the template makes a separate function for
// each one.
template <uint32_t Bit>
int skip(CPUState*, uint32_t) {
  if (!s_enabled.load(std::memory_order_relaxed) || !(g_skip_mask.load(std::memory_order_relaxed) & Bit)) return 0;
  return kx_race_hud_skip_stock(Bit);
}

const struct {
  uint32_t address;
  int (*filter)(CPUState*, uint32_t);
} k_stock_filters[] = {
    {0x800212e0, skip<KX_HUD_NEEDLE>}, {0x80021134, skip<KX_HUD_GAUGE>}, {0x80021614, skip<KX_HUD_SPEED>},
    {0x80021960, skip<KX_HUD_GEAR>},   {0x80021c38, skip<KX_HUD_LAPS>},  {0x8002bea4, skip<KX_HUD_TIMES>},
    {0x80021ddc, skip<KX_HUD_MAP>},
};

// ---- label sprites -------------------------------------------------------

constexpr int kSlots = 12;
constexpr uint32_t kSlotBytes = 20;

// ot[t] is compared with the draw call's argument, and head[t] is where the search for the slots
// then starts, so the two arrays must stay paired by index.
struct LabelBuffer {
  uint32_t slots;
  uint32_t ot[2], head[2];
};
const LabelBuffer k_buffers[2] = {
    {0x800d0328, {0x800ae80c, 0x800af30c}, {0x800add10, 0x800ae810}},
    {0x800f2aa0, {0x800d0f84, 0x800d1a84}, {0x800d0488, 0x800d0f88}},
};

// Remembers exactly what was written to a guest slot, so a later pass can tell our copy from a
// packet the game has since put there.
struct SlotCopy {
  uint32_t address;
  uint32_t words[5];
};
SlotCopy s_copies[2][kSlots];

struct LabelClass {
  bool rank;
  uint16_t x, y, w, h;
};
const LabelClass k_label_classes[] = {
    {true, 12, 14, 56, 12}, {true, 12, 26, 24, 24},   {true, 32, 26, 8, 24},
    {true, 44, 32, 16, 16}, {false, 230, 14, 84, 12}, {false, 231, 28, 12, 12},
};

// A tag holds a 24-bit link below an 8-bit word count. Tag 0x040D0328 leads to 0x800D0328.
uint32_t link_address(uint32_t tag) { return (tag & 0xFFFFFFu) | 0x80000000u; }

// An address inside the array but not on a slot boundary also gives -1. For the first buffer,
// 0x800D0350 is offset 40, so slot 2.
int slot_of(const LabelBuffer& b, uint32_t address) {
  if (address < b.slots || address >= b.slots + kSlots * kSlotBytes) return -1;
  const uint32_t off = address - b.slots;
  return off % kSlotBytes ? -1 : int(off / kSlotBytes);
}

void read_slot(uint32_t address, uint32_t w[5]) {
  for (uint32_t k = 0; k < 5; ++k) w[k] = psx_mod_read_word(address + 4 * k);
}

bool is_label(const uint32_t w[5], bool rank, bool times) {
  // Four words after the tag and commands 0x64 to 0x67 mark a textured rectangle of free size.
  // Words 2 and 4 then hold its position and size, which must match a class exactly.
  if (w[0] >> 24 != 4) return false;
  const uint32_t cmd = w[1] >> 24;
  if (cmd < 0x64 || cmd > 0x67) return false;
  for (const LabelClass& c : k_label_classes) {
    if (!(c.rank ? rank : times)) continue;
    if ((w[2] & 0xFFFF) == c.x && (w[2] >> 16) == c.y && (w[4] & 0xFFFF) == c.w && (w[4] >> 16) == c.h) return true;
  }
  return false;
}

// Keeps the top byte, because it is the node's own packet length and must not change with the
// link.
void relink(uint32_t node, uint32_t target24) {
  const uint32_t tag = psx_mod_read_word(node);
  psx_mod_write_word(node, (tag & 0xFF000000u) | (target24 & 0xFFFFFFu));
}

// Works in three stages: find the link into the slots, collect the run of chained slots, then
// route around the labels. Guest memory is written only once a complete new route is known, so the
// early returns leave the chain intact.
void unlink_labels(int buffer, uint32_t head, bool rank, bool times) {
  const LabelBuffer& b = k_buffers[buffer];
  // The link that enters the slot array.
  uint32_t node = head, first = 0;
  for (int steps = 0;; ++steps) {
    // Bounds the walk in case the chain loops before reaching a slot.
    if (steps >= 256) return;
    const uint32_t tag = psx_mod_read_word(node);
    const uint32_t next = link_address(tag);
    if (slot_of(b, next) >= 0) {
      first = next;
      break;
    }
    // Stops at the end marker, and at links that are not word aligned or lie beyond the 2 MB of
    // main RAM.
    if ((tag & 0xFFFFFFu) == 0xFFFFFFu || (tag & 0x00E00003u)) return;
    node = next;
  }
  const uint32_t pred = node;

  struct Member {
    uint32_t address;
    uint32_t words[5];
  } run[kSlots];
  int n = 0;
  bool seen[kSlots] = {};
  uint32_t after = 0;  // 24-bit link past the run
  for (uint32_t at = first;;) {
    const int slot = slot_of(b, at);
    if (seen[slot] || n == kSlots) return;  // a loop, or a 13th slot
    seen[slot] = true;
    run[n].address = at;
    read_slot(at, run[n].words);
    const uint32_t next = link_address(run[n].words[0]);
    ++n;
    if (slot_of(b, next) < 0) {
      // May be the end marker itself; relinking to it then ends the chain correctly.
      after = run[n - 1].words[0] & 0xFFFFFFu;
      break;
    }
    at = next;
  }

  Member kept[kSlots];
  int k = 0, removed = 0;
  for (int i = 0; i < n; ++i) {
    if (is_label(run[i].words, rank, times))
      removed++;
    else
      kept[k++] = run[i];
  }
  if (!removed) return;
  if (!k) {
    relink(pred, after);
    s_labels_hidden = removed;
    return;
  }
  // The longest tail of kept members that already chains to after.
  int tail = k;
  for (int i = k - 1; i >= 0; --i) {
    const uint32_t want = i + 1 < k ? kept[i + 1].address & 0xFFFFFFu : after;
    // For a run K0, label, K1, K2, the last two already chain to after, but K0 leads to the label.
    // The tail then starts at index 1, and K0 alone needs a copy.
    if ((kept[i].words[0] & 0xFFFFFFu) != want) break;
    tail = i;
  }
  // All labels came before the kept slots, so moving the entering link is enough and no copy is
  // needed.
  if (tail == 0) {
    relink(pred, kept[0].address);
    s_labels_hidden = removed;
    return;
  }
  const int m = tail;
  uint32_t free_slots[kSlots];
  int found = 0;
  for (int s = 0; s < kSlots && found < m; ++s) {
    // Slots in the current run still hold live packets, including the removed labels, so they
    // can't take copies.
    if (seen[s]) continue;
    const uint32_t at = b.slots + uint32_t(s) * kSlotBytes;
    uint32_t w[5];
    read_slot(at, w);
    const SlotCopy& c = s_copies[buffer][s];
    const bool empty = !(w[0] | w[1] | w[2] | w[3] | w[4]);
    // All five words must still match. If the game has rewritten the slot since, it is not reused.
    const bool ours = c.address == at && !std::memcmp(c.words, w, sizeof w);
    if (empty || ours) free_slots[found++] = at;
  }
  if (found < m) return;  // drawn as the game built it
  for (int j = m - 1; j >= 0; --j) {
    // Copies chain to one another, and the last joins the untouched tail or, without one, whatever
    // followed the run.
    const uint32_t next = j + 1 < m ? free_slots[j + 1] & 0xFFFFFFu : tail < k ? kept[tail].address & 0xFFFFFFu : after;
    SlotCopy& c = s_copies[buffer][slot_of(b, free_slots[j])];
    c.address = free_slots[j];
    std::memcpy(c.words, kept[j].words, sizeof c.words);
    c.words[0] = (c.words[0] & 0xFF000000u) | next;
    for (uint32_t w = 0; w < 5; ++w) psx_mod_write_word(free_slots[j] + 4 * w, c.words[w]);
  }
  // Comes last, so the copies are complete before the chain leads to them.
  relink(pred, free_slots[0]);
  s_labels_hidden = removed;
}


void register_hooks() {
  const char* env = std::getenv("PSX_KX_HUD");
  // A value beginning with 0 disables the panels for the whole run. The draw callback and command
  // are still registered, but the stock hooks are not.
  g_panels_env = !(env && env[0] == '0');
  kx_race_hud_install_draw();
  psx_mod_register_activation_plugin(kId, kx_race_hud_activate);
  psx_mod_register_session_reset_plugin(kId, kx_race_hud_session_reset);
  psx_mod_register_command("kx.hud", hud_command);
  s_stock_hooks = 0;
  if (!g_panels_env) return;
  for (const auto& row : k_stock_filters)
    s_stock_hooks += psx_mod_register_function_filter_plugin(kId, row.address, row.filter) ? 1 : 0;
  // Hooked at function entry, so the labels are unlinked before the game's draw routine uses the
  // chain.
  s_stock_hooks += psx_mod_register_function_entry_plugin(kId, KX_HUD_OT_DRAW, unlink_stock_labels) ? 1 : 0;
}

}  // namespace

bool kx_race_hud_race_screen() {
  if (psx_mod_read_half(KX_GAME_STATE) != 0x180) return false;
  uint32_t handler = 0;
  // If the handler can't be determined, the game state alone decides and this counts as a race
  // screen.
  if (!kx_current_game_handler(KXGuest{}, &handler)) return true;
  return handler != 0x8005e118u && handler != 0x8002a464u;
}

bool kx_race_hud_split() { return psx_mod_read_word(KX_HUD_SPLIT_WORD) == KX_HUD_SPLIT_VALUE; }

bool kx_race_hud_rank_visible() {
  const int16_t cars = int16_t(psx_mod_read_half(KX_CAR_COUNT));
  if (cars < 2 || cars > 8) return false;
  uint32_t handler = 0;
  return !kx_current_game_handler(KXGuest{}, &handler) || handler != KX_HUD_HANDLER_NO_RANK;
}

// Returns 1 when the stock part should be skipped. The panel count must agree with the screen: 1
// for a full screen, 2 for a split one. On a mismatch the stock HUD stays.
int kx_race_hud_skip_stock(uint32_t bit) {
  int n;
  bool map, rank;
  if (psx_match_active()) {
    // What this peer presented is not what the other peer presented, and the
    // guest must run the same functions on both: decide from guest RAM and
    // settings alone. The course map depends on local files, so it stays.
    n = s_enabled && kx_race_hud_panels_allowed() && kx_race_hud_race_screen() ? (kx_race_hud_split() ? 2 : 1) : 0;
    map = false;
    rank = kx_race_hud_rank_visible();
  } else {
    n = s_panels_shown.load(std::memory_order_relaxed);
    map = s_map_shown.load(std::memory_order_relaxed);
    rank = s_rank_shown.load(std::memory_order_relaxed);
  }
  // The published count keeps its value until the next publish or reset, so the screen is checked
  // again here.
  if (!n || !kx_race_hud_race_screen()) return 0;
  const bool split = kx_race_hud_split();
  // Map and rank are skipped only if their replacements are shown; other parts go whenever the
  // single panel is up.
  if (n == 1 && !split) return bit == KX_HUD_MAP ? map : bit == KX_HUD_RANK ? rank : 1;
  // Relies on the numeric order of the HUD bits: those above KX_HUD_LAPS stay stock in split
  // screen.
  if (n == 2 && split) return bit <= KX_HUD_LAPS ? 1 : 0;
  return 0;
}

void unlink_stock_labels(CPUState* cpu, uint32_t) {
  // Register 4 is a0, the first argument. A null cpu gives 0, which matches no table, so nothing
  // is touched.
  const uint32_t a0 = cpu ? cpu->gpr[4] : 0;
  int buffer = -1;
  uint32_t head = 0;
  for (int i = 0; i < 2 && buffer < 0; ++i)
    for (int t = 0; t < 2; ++t)
      if (k_buffers[i].ot[t] == a0) {
        buffer = i;
        head = k_buffers[i].head[t];
      }
  if (buffer < 0) return;
  const bool on = s_enabled.load(std::memory_order_relaxed);
  const uint32_t mask = g_skip_mask.load(std::memory_order_relaxed);
  const bool rank = on && (mask & KX_HUD_RANK) && kx_race_hud_skip_stock(KX_HUD_RANK);
  const bool times = on && (mask & KX_HUD_TIMES) && kx_race_hud_skip_stock(KX_HUD_TIMES);
  if (!rank && !times) {
    s_labels_hidden = 0;
    return;
  }
  unlink_labels(buffer, head, rank, times);
}

void kx_race_hud_activate() {
  s_enabled = true;
  kx_race_hud_install_draw();  // activation clears the host's HUD callback
  // With panels disabled by the environment no hooks were registered, so a count of 0 is expected
  // and not reported.
  if (g_panels_env && s_stock_hooks != kStockHooks)
    std::fprintf(stderr, "[kx-race-hud] %d of %d stock HUD hooks registered\n", s_stock_hooks, kStockHooks);
}

// Clearing the count too keeps a new session from skipping stock parts for panels of the last one.
void kx_race_hud_session_reset() {
  s_enabled = false;
  s_panels_shown.exchange(0);
}

void kx_race_hud_install_draw() { psx_host_set_hud_draw_cb(hud_draw, nullptr); }

int kx_optional_draw_hooks_active() { return s_enabled ? 1 : kx_car_effects_active(); }

bool kx_race_hud_enabled() { return s_enabled.load(std::memory_order_relaxed); }
bool kx_race_hud_panels_allowed() { return g_panels_env && g_panels_cmd.load(std::memory_order_relaxed); }
int kx_race_hud_panels_shown() { return s_panels_shown.load(std::memory_order_relaxed); }

void kx_race_hud_publish(int panels, bool map, bool rank) {
  s_panels_shown.exchange(panels);
  s_map_shown.exchange(map);
  s_rank_shown.exchange(rank);
}

int hud_command(const char* args, char* out, unsigned size) {
  char word[16] = "";
  if (args) std::sscanf(args, "%15s", word);
  if (!std::strcmp(word, "on") || !std::strcmp(word, "off")) {
    // The second letter tells "on" from "off", the two words that reach this line.
    g_panels_cmd.exchange(word[1] == 'n');
    return kx_reply(out, size, 1, "panels %s", word);
  }
  unsigned mask = 0;
  // "skip 0" lets all stock parts draw again. Without a readable hex number the command falls
  // through to the usage reply. Null args can't reach this sscanf, since word is then empty.
  if (!std::strcmp(word, "skip") && std::sscanf(args, "%*s %x", &mask) == 1) {
    g_skip_mask.exchange(mask);
    return kx_reply(out, size, 1, "skip mask 0x%X", mask);
  }
  if (!std::strcmp(word, "state"))
    return kx_reply(out, size, 1, "active %d panels %d shown %d map %d rank %d split %d skip 0x%X hooks %d/%d labels hidden %d",
                 s_enabled ? 1 : 0, g_panels_cmd ? 1 : 0, s_panels_shown.load(), s_map_shown ? 1 : 0,
                 s_rank_shown ? 1 : 0, kx_race_hud_split() ? 1 : 0, g_skip_mask.load(), s_stock_hooks, kStockHooks,
                 s_labels_hidden);
  return kx_reply(out, size, 0, "%s", "on | off | skip MASK (hex) | state");
}

int kx_race_hud_stock_hooks() { return s_stock_hooks; }
int kx_race_hud_labels_hidden() { return s_labels_hidden; }

// Leaves g_panels_env and s_stock_hooks alone, because they are set at registration, which a test
// reset does not repeat.
void kx_race_hud_reset_for_tests() {
  s_enabled = false;
  g_panels_cmd = true;
  g_skip_mask = 0xFFFFFFFFu;
  kx_race_hud_publish(0, false, false);
  s_labels_hidden = 0;
  std::memset(s_copies, 0, sizeof s_copies);
  kx_race_hud_draw_reset_for_tests();
}

extern "C" __attribute__((constructor)) void kx_register_race_hud() { register_hooks(); }
