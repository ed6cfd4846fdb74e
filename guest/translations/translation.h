// What the hand-written translations of our guest programs share: the
// translation contract's steps as short macros, and the declarations that
// kelvane-game-tables reads to check each translation against the built
// program and to write its dispatch tables.
//
// A translation follows the contract as generated code does: the slicing
// call and the lockstep leader hook at each block, an instruction fetch at
// each block start and cache line, one cycle step per instruction with the
// registers it touches (a load's step is its load routine's), a batch flush
// and an interrupt check at each block end, and every call, return and jump
// out of the function leaving through the pc field to the dispatch loop.
// Registers are named by number as the interpreter names them (v0 = 2, ...).
//
// Blocks on their remembered timing. The steps of a block only read and
// write the CPU record's load scoreboard and charge the batch, so what a
// block's steps do is fixed by the scoreboard it starts with. A block runs
// its steps one by one once and remembers (KtTiming) that start, the
// scoreboard and the cycles at its end, and both at each point where it may
// call out (a load, a store, a fetch); found again at that start, it runs
// without the steps and charges the cycles at its end. Whatever could see the
// steps sees their exact effect: a point that calls out (a load the fast path
// refuses, a store that is not a plain RAM word, a fetch that misses) first
// puts the scoreboard and the cycles where the steps would have left them;
// the scoreboard at a block's end is written when something could read it
// (a full check, leaving the function, a block with no remembered timing).
// This holds while the modes settled at the function's start hold (no
// slicing, lockstep hooks, shadow or shard recording, guest cycle scale,
// replay or stepping mode, accumulator, netplay or idle skip): the settling
// is made again after every full check, and any call out that may have moved
// time ends the block's fast run.
//
// Block ends: when folding the batch services no device, the interrupt
// check's fast exit is taken inline (counted as the check counts it); the
// exit it takes then holds for the blocks after it until something other
// than the fast path ran. Anything else makes the whole check. A block that
// runs on into the next label (no branch) has no flush and no check.
//
// A loop of one block may run its passes back to back (kt_spin): passes on
// a steady timing, with nothing but plain RAM loads and stores, charged and
// counted together when they stop (before a device is due or the check's
// polls); a loop of several blocks likewise (kt_chain_*), each block on its
// timing from where the one before it ended.
//
// Declarations (one line each, read by the build, empty in C++):
//   KT_FUNC(entry, function)        a translated function, its guest entry
//   KT_RANGE(start, bytes, crc32)   one code range it was translated from
//   KT_LABEL(address)               a resume label (a call's return point)
// The ranges and labels follow their function. A range whose bytes in the
// built program do not have that CRC-32 fails the build, naming the function.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "config/game_options.h"
#include "diag/psx_diag.h"
#include "net/session/netplay_bridge.h"
#include "runtime/core/data_shards.h"
#include "runtime/core/memory_plain_store.h"
#include "runtime/core/precise_slice.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_game_unit.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_idle_skip.h"
#include "runtime/core/psx_irq_quiet.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_loop_neighbours.h"
#include "runtime/core/traps.h"
#include "runtime/gpu/gpu_ws.h"

#define KT_FUNC(entry, fn)
#define KT_RANGE(start, bytes, crc)
#define KT_LABEL(address)

#define B(r) (1u << (r))
#define R cpu->gpr

// ---- remembered block timings ---------------------------------------------------

// The load scoreboard of the CPU record: the windows, the active, previous
// and pending registers and the latency, in one run of bytes.
constexpr size_t KT_SB_OFF = offsetof(CPUState, load_countdown);
constexpr size_t KT_SB_BYTES = offsetof(CPUState, load_latency) + sizeof(uint32_t) - KT_SB_OFF;
static_assert(offsetof(CPUState, load_active) == KT_SB_OFF + 33 && offsetof(CPUState, load_pending) == KT_SB_OFF + 35,
              "the scoreboard's fields follow one another");
enum { KT_POINTS = 16 };  // points of a block whose timing can be remembered

struct KtTiming {
  uint8_t key[KT_SB_BYTES];   // the scoreboard at the block's start
  uint8_t exit[KT_SB_BYTES];  // ... at its end
  uint32_t cost;              // cycles the steps charged
  uint32_t gen;               // bumped whenever the timing is taken again
  const KtTiming* after[2];   // timings whose end was found to be this start
  uint32_t after_gen[2];      // their gen then
  uint8_t delay;              // load-overlap timing was on
  uint8_t valid;
  uint8_t after_next;  // the one of after to replace next
  uint8_t self;        // it ends with the scoreboard it starts with
  struct {
    uint8_t sb[KT_SB_BYTES];
    uint32_t cost;
  } at[KT_POINTS];  // before each point: scoreboard and cycles so far
};
struct KtBlockTimings {
  KtTiming t[2];
  KtTiming* last;  // the one found last (null: none yet); the other is taken next
  // A spinning loop's timings found last (each with its gen then): the
  // block's timing that starts where from ended, and the one after it.
  struct {
    const KtTiming *from, *first, *then;
    uint32_t from_gen, first_gen, then_gen;
  } spin;
};

[[gnu::always_inline]] static inline KtTiming* kt_other(KtBlockTimings* bt, const KtTiming* t) {
  return t == &bt->t[0] ? &bt->t[1] : &bt->t[0];
}

// A running translated function's own bookkeeping, a local of its own.
struct KtRun {
  const KtTiming* cur = nullptr;   // the timing the block runs on
  const KtTiming* pend = nullptr;  // the scoreboard is this timing's end, not yet written
  KtTiming* rec = nullptr;         // the timing this block is taking, or null
  KtBlockTimings* bt = nullptr;    // the timings of the block that runs (on the fast path)
  uint64_t* path = nullptr;        // the check's fast exit that holds, or null
  uint32_t left = 0;               // cycles of cur not charged yet (some are at a call out)
  uint32_t rec_batch = 0;          // the batch when rec began
  uint8_t fast_ok = 0;             // the settled modes allow remembered timings and inline checks
  uint8_t delay = 0;               // load-overlap timing on
  uint8_t icache = 0;              // the instruction cache is modelled
  uint8_t plain = 0;               // word stores may take the plain RAM store's address test alone
  uint8_t fast = 0;                // this block runs on its remembered timing cur
  uint8_t open = 0;                // a block started on the fast path has not ended
};

#define KT_HOT [[gnu::always_inline]] static inline
#define KT_COLD [[gnu::cold, gnu::noinline, maybe_unused]] static

KT_HOT uint8_t* kt_sb(CPUState* cpu) { return reinterpret_cast<uint8_t*>(cpu) + KT_SB_OFF; }

// Two scoreboards are the same (as memcmp finds, in five words).
static_assert(KT_SB_BYTES == 40, "the scoreboard is five words");
KT_HOT uint64_t kt_sb_word(const uint8_t* p, int i) {
  uint64_t w;
  std::memcpy(&w, p + 8 * i, 8);
  return w;
}
// A scoreboard copied, in five words (no block copy).
KT_HOT void kt_sb_copy(uint8_t* to, const uint8_t* from) {
  for (int i = 0; i < 5; ++i) {
    const uint64_t w = kt_sb_word(from, i);
    std::memcpy(to + 8 * i, &w, 8);
  }
}
KT_HOT int kt_sb_same(const uint8_t* a, const uint8_t* b) {
  uint64_t d = 0;
  for (int i = 0; i < 5; ++i) d |= kt_sb_word(a, i) ^ kt_sb_word(b, i);
  return d == 0;
}

// What the settled modes take from the unusual-mode word: every mode that
// charges, stores or loads another way.
constexpr uint32_t KT_UNUSUAL = uint32_t(PSX_UNUSUAL_STORE) | PSX_UNUSUAL_LS_SHADOW | PSX_UNUSUAL_DATA_SHARDS |
                                PSX_UNUSUAL_STEP_DEVICES | PSX_UNUSUAL_CYCLE_SCALE | PSX_UNUSUAL_LOCAL_ACC |
                                PSX_UNUSUAL_PRECISE | PSX_UNUSUAL_TIME_FROZEN;

KT_COLD void kt_settle(CPUState* cpu, KtRun& k) {
  k.delay = (uint8_t)psx_load_delay_on();
  k.icache = g_psx_icache_active > 0;
  k.fast_ok = !(g_psx_unusual & KT_UNUSUAL) && !g_psx_precise_slice && !g_ls_leader_hooks &&
              !(g_ls_mode | g_ds_recording) && g_psx_gcs_recip_q16 == 0x10000u && !g_ls_replay_active &&
              !g_event_step_conservative && !psx_in_device_service && !g_psx_cyc_local_acc &&
              g_psx_icache_active >= 0 && !psx_netplay_active() && !psx_idle_skip_is_enabled();
  k.plain = k.fast_ok && cpu->write_word == psx_write_word && psx_write_word_plain_modes();
  k.path = nullptr;
}

// The charge of n cycles as psx_cyc_charge makes it in the settled modes.
KT_HOT void kt_charge(uint32_t n) {
  const uint32_t b = g_psx_cyc_batch, s = b + n;
  if (s < b)
    psx_advance_cycles(n);
  else
    g_psx_cyc_batch = s;
}

KT_HOT void kt_materialize(CPUState* cpu, KtRun& k) {
  if (k.pend) {
    kt_sb_copy(kt_sb(cpu), k.pend->exit);
    k.pend = nullptr;
  }
}

// With the settled modes the fetch changes nothing when this holds.
KT_HOT int kt_icache_hit(const KtRun& k, uint32_t pc) { return !k.icache || g_psx_icache_tv[(pc >> 2) & 0x3FFu] == pc; }

// Fast run to point p: the scoreboard and the cycles as the steps would have
// left them there; the check's exit is to be decided again.
KT_COLD void kt_catch_up(CPUState* cpu, KtRun& k, int p) {
  kt_sb_copy(kt_sb(cpu), k.cur->at[p].sb);
  k.pend = nullptr;
  const uint32_t to_here = k.left - (k.cur->cost - k.cur->at[p].cost);
  kt_charge(to_here);
  k.left -= to_here;
  k.path = nullptr;
}

// Taking a timing: what the steps left at point p.
KT_COLD void kt_note(CPUState* cpu, KtRun& k, int p) {
  if (p >= KT_POINTS) {
    k.rec = nullptr;
  } else {
    kt_sb_copy(k.rec->at[p].sb, kt_sb(cpu));
    k.rec->at[p].cost = g_psx_cyc_batch - k.rec_batch;
  }
}

// t follows the timing whose end the scoreboard holds (found so before).
KT_HOT int kt_follows(const KtTiming& t, const KtRun& k) {
  return ((t.after[0] == k.pend && t.after_gen[0] == k.pend->gen) ||
          (t.after[1] == k.pend && t.after_gen[1] == k.pend->gen)) &&
         t.valid && t.delay == k.delay;
}

// The block's first fetch missed, or neither timing follows the last one:
// the refill, or a timing that starts at the scoreboard as it is, or a new
// one taken by this run of the block's steps.
KT_COLD void kt_block_lookup(CPUState* cpu, KtRun& k, KtBlockTimings* bt, uint32_t addr) {
  if (!kt_icache_hit(k, addr)) {
    kt_materialize(cpu, k);
    psx_icache_fetch(cpu, addr);  // the refill's charge may bring the devices up to time
    return;
  }
  const uint8_t* now = k.pend ? k.pend->exit : kt_sb(cpu);
  KtTiming* const first = bt->last ? bt->last : &bt->t[0];
  for (KtTiming* tp : {first, kt_other(bt, first)}) {
    KtTiming& t = *tp;
    if (!t.valid || t.delay != k.delay || !kt_sb_same(t.key, now)) continue;
    if (k.pend) {
      t.after[t.after_next] = k.pend;
      t.after_gen[t.after_next] = k.pend->gen;
      t.after_next ^= 1u;
    }
    k.fast = 1;
    k.cur = &t;
    k.left = t.cost;
    bt->last = &t;
    return;
  }
  kt_materialize(cpu, k);
  KtTiming* r = bt->last ? kt_other(bt, bt->last) : &bt->t[0];
  r->valid = 0;
  r->gen++;
  r->after[0] = r->after[1] = nullptr;
  r->delay = k.delay;
  kt_sb_copy(r->key, kt_sb(cpu));
  k.rec = r;
  k.rec_batch = g_psx_cyc_batch;
}

KT_HOT void kt_block_start(CPUState* cpu, KtRun& k, KtBlockTimings* bt, uint32_t addr) {
  k.open = 1;
  k.fast = 0;
  k.rec = nullptr;
  // The timing found last here, or the other one, after the timing found
  // before it then: no comparison.
  KtTiming* hit = nullptr;
  if (k.pend && bt->last && kt_icache_hit(k, addr)) {
    if (kt_follows(*bt->last, k))
      hit = bt->last;
    else if (kt_follows(*kt_other(bt, bt->last), k))
      hit = kt_other(bt, bt->last);
  }
  if (!hit) {
    kt_block_lookup(cpu, k, bt, addr);
    return;
  }
  k.fast = 1;
  k.cur = hit;
  k.left = hit->cost;
  bt->last = hit;
}

// The steps and loads of a block run one by one (the first run, and what
// follows a call out), out of the fast path's way.
KT_COLD void kt_step(CPUState* cpu, uint32_t mask) { psx_cyc_step(cpu, mask); }
KT_COLD uint32_t kt_load_word(CPUState* cpu, uint32_t a, uint32_t rt, uint32_t mask) {
  return psx_cyc_load_word(cpu, a, rt, mask);
}
KT_COLD uint32_t kt_load_half(CPUState* cpu, uint32_t a, uint32_t rt, uint32_t mask) {
  return psx_cyc_load_half(cpu, a, rt, mask);
}

// A block end that the fast run does not make: the timing taken, the
// scoreboard written, the whole check, the modes settled again.
// A block whose steps ran one by one, ended: the timing it was taking
// becomes valid (when nothing folded the batch meanwhile).
KT_HOT void kt_record_end(CPUState* cpu, KtRun& k, int points) {
  if (!k.fast && k.rec && g_psx_cyc_batch >= k.rec_batch && points <= KT_POINTS) {
    kt_sb_copy(k.rec->exit, kt_sb(cpu));
    k.rec->cost = g_psx_cyc_batch - k.rec_batch;
    k.rec->self = kt_sb_same(k.rec->key, k.rec->exit);
    k.rec->valid = 1;
    k.bt->last = k.rec;
  }
}

// A block end that the fast run does not make: the timing taken, the
// scoreboard written, the whole check, the modes settled again.
KT_COLD void kt_block_end_full(CPUState* cpu, KtRun& k, int points, uint32_t target) {
  kt_record_end(cpu, k, points);
  kt_materialize(cpu, k);
  psx_cyc_batch_flush();
  psx_check_interrupts_at(cpu, target);
  kt_settle(cpu, k);
}

// A block that runs on into the next label (no branch, so no flush and no
// check): its cycles charged, or the timing it was taking kept.
KT_COLD void kt_fall_through(CPUState* cpu, KtRun& k, int points) {
  k.open = 0;
  if (k.fast) {
    kt_charge(k.left);
    k.pend = k.cur;
  } else {
    kt_record_end(cpu, k, points);
  }
}

// Block end: the cycles, then the check's fast exit when no device is due.
KT_HOT void kt_block_end(CPUState* cpu, KtRun& k, int points, uint32_t target) {
  k.open = 0;
  if (k.fast) {
    k.pend = k.cur;
    const uint32_t b0 = g_psx_cyc_batch, b = b0 + k.left;
    if (b < b0) {
      psx_advance_cycles(k.left);  // the batch would overflow: as the charge folds it
    } else {
      if (psx_cycle_count + b < psx_next_service_cycle) {
        uint64_t* p = k.path;
        if (p ? !psx_irq_polls_due() : (p = psx_irq_fast_exit_quiet_path(cpu)) != nullptr) {
          if (k.path) psx_irq_count_fast_exit(p);
          k.path = p;
          // The batch folded as psx_cyc_batch_flush folds it (no device is due).
          if (b) {
            psx_cycle_count += b;
            g_psx_cyc_batch = 0;
            g_psx_cyc_batch_limit = 0;
          }
          return;
        }
      }
      g_psx_cyc_batch = b;
    }
  }
  kt_block_end_full(cpu, k, points, target);
}

// A loop of one block, run back to back (kt_spin). Reached from a block
// that ended on a remembered timing through the check's inline fast exit,
// the block's next pass runs on its timing that starts where that one
// ended, and each pass after it on the timing that starts where the pass
// before ended. When the second of these ends where it starts (a steady
// loop), every later pass finds the same scoreboard, the same cached lines
// and the same fast exit: each pass charges its timing's cycles and counts
// that exit, and nothing but the passes' own loads and plain RAM stores
// happens between them. So they run one after the other and are charged
// together when they stop: before a device is due, before the check's
// periodic polls, or at a pass that needs anything else, which then runs
// as a block of its own.
//
// pass is an object holding the registers the block changes; pass(ram)
// makes one whole pass, its loads and stores through ram (a KtSpinRam), and
// returns 1 when it loops again, 2 when it leaves the loop, or 0 with
// nothing done when it needs anything but plain RAM loads and stores. lines
// are the addresses the block fetches at (its start, then each cache line);
// a pass makes `stores` stores, the last at store_pc. kt_spin returns 2 when
// a pass left the loop (its block end made); the caller writes the pass's
// registers back. Holding them in the pass, not in the CPU record, the
// passes' RAM stores cannot make the host compiler reload them.
KT_HOT const KtTiming* kt_timing_from(const KtBlockTimings* bt, const uint8_t* sb, uint8_t delay) {
  for (const KtTiming* t : {&bt->t[0], &bt->t[1]})
    if (t->valid && t->delay == delay && kt_sb_same(t->key, sb)) return t;
  return nullptr;
}

// The spinning passes' view of RAM: its base and mask, which their stores
// cannot change, and the page whose every word passes the plain store's
// address conditions, found last (they read nothing the passes' stores
// change).
struct KtSpinRam {
  uint8_t* base = g_psx_ram;
  uint32_t mask = g_psx_ram_mask & 0x1FFFFFFFu;  // RAM offset of an address
  uint32_t page = ~0u;

  // A word load from RAM: 1 with it in *v, 0 when it is not a plain one.
  [[gnu::always_inline]] int load(uint32_t a, uint32_t* v) const {
    if ((a & 3u) || (a & 0x1F800000u)) return 0;
    std::memcpy(v, base + (a & mask), 4);
    return 1;
  }
  // Up to n passes of a word copy: a load from `from` and a store of the
  // word to `to` as load and store make them, both addresses then 4 bytes
  // on. How many ran (from and to moved past them), *last the last word.
  [[gnu::always_inline]] uint32_t copy(uint32_t& from, uint32_t& to, uint32_t n, uint32_t* last) {
    uint32_t done = 0;
    while (done < n) {
      if ((from & 3u) || (from & 0x1F800000u) || (to & 3u)) break;
      if (to >> 12 != page && !psx_write_word_plain_page_whole(to)) {  // one word the whole way
        uint32_t v;
        if (!load(from, &v) || !store(to, v)) break;
        *last = v;
        from += 4;
        to += 4;
        done++;
        continue;
      }
      // The words left in both pages, their conditions settled above but
      // the value's.
      uint32_t run = n - done;
      const uint32_t in_from = (0x1000u - (from & 0xFFFu)) >> 2, in_to = (0x1000u - (to & 0xFFFu)) >> 2;
      if (run > in_from) run = in_from;
      if (run > in_to) run = in_to;
      const uint8_t* src = base + (from & mask);
      uint8_t* dst = base + (to & mask);
      uint32_t i = 0, v = 0;
      // Four words at a time where none of them is stored before it is
      // read (the destination is not 4 to 12 bytes above the source).
      const intptr_t gap = reinterpret_cast<intptr_t>(dst) - reinterpret_cast<intptr_t>(src);
      if (gap <= 0 || gap >= 16) {
        for (; i + 4 <= run; i += 4) {
          uint32_t w[4];
          std::memcpy(w, src + 4 * i, 16);
          if (__builtin_expect((w[0] == 0x2000u) | (w[1] == 0x2000u) | (w[2] == 0x2000u) | (w[3] == 0x2000u), 0))
            break;
          std::memcpy(dst + 4 * i, w, 16);
        }
      }
      for (; i < run; ++i) {
        std::memcpy(&v, src + 4 * i, 4);
        if (__builtin_expect(v == 0x2000u, 0)) break;  // a word the store guards see
        std::memcpy(dst + 4 * i, &v, 4);
      }
      if (i) {
        if (to >> 12 != page) {  // the page noted once its first word is stored, as store notes it
          page = to >> 12;
          memory_note_ram_store(to & mask);
        }
        std::memcpy(last, dst + 4 * (i - 1), 4);
        from += 4 * i;
        to += 4 * i;
        done += i;
      }
      if (i < run) break;
    }
    return done;
  }
  // 1 when store(a, v) would store (nothing done).
  [[gnu::always_inline]] int ok(uint32_t a, uint32_t v) const {
    return a >> 12 == page ? psx_write_word_plain_value_ok(a, v) : psx_write_word_plain_ok(a, v);
  }
  // A word store that the plain store would make: 1 with it stored.
  [[gnu::always_inline]] int store(uint32_t a, uint32_t v) {
    if (a >> 12 == page) {
      if (!psx_write_word_plain_value_ok(a, v)) return 0;
    } else {
      if (!psx_write_word_plain_ok(a, v)) return 0;
      if (psx_write_word_plain_page_whole(a)) page = a >> 12;
      memory_note_ram_store(a & mask);  // for the digests; once per page while the passes stay on it
    }
    std::memcpy(base + (a & mask), &v, 4);
    return 1;
  }
};

#define KT_PASS __attribute__((always_inline))  // a spinning pass: part of the loop that runs it

// Up to m passes out of room cycles, the first charging cost1 and the
// others cost: how many ran, *r the last pass's answer. A function of its
// own with the passes' state in locals, so that the host compiler keeps all
// of it in registers.
template <class Pass>
[[gnu::noinline]] static uint32_t kt_spin_loop(Pass& pass_io, uint32_t m, uint64_t room, uint32_t cost1,
                                               uint32_t cost, int* r_out) {
  Pass pass = pass_io;
  KtSpinRam ram;
  uint32_t left = m;
  int r = 0;
  if (left && room >= cost1 && (r = pass(ram)) != 0) {
    left--;
    room -= cost1;
    while (r == 1 && left && room >= cost) {
      r = pass(ram);
      if (!r) break;
      left--;
      room -= cost;
    }
  }
  pass_io = pass;
  *r_out = r;
  return m - left;
}

// The passes from first: 2 when a pass left the loop. The first pass runs
// on first; the others on the timing where it ends, all of them when that
// one is steady. Each pass ends below the deadline and before the polls.
template <class Pass>
KT_HOT int kt_spin_run(KtRun& k, KtBlockTimings* bt, const KtTiming* first, const KtTiming* then, uint32_t stores,
                       uint32_t store_pc, Pass& pass) {
  const uint32_t polls_left =
      PSX_IRQ_MAINTENANCE_MASK - (g_psx_irq_diag.fast_maintenance & PSX_IRQ_MAINTENANCE_MASK);
  uint32_t m = !then ? 1u : then->self ? polls_left : 2u;
  if (m > polls_left) m = polls_left;
  int r = 0;
  const uint64_t room = psx_next_service_cycle - psx_cycle_count - 1;  // each pass ends below the deadline
  const uint32_t n = kt_spin_loop(pass, m, room, first->cost, then ? then->cost : 0, &r);
  if (!n) return 0;
  const KtTiming* const last = n == 1 ? first : then;
  psx_cycle_count += first->cost + (uint64_t)(n - 1) * last->cost;
  g_psx_irq_diag.path_entry += n;
  *k.path += n;
  g_psx_irq_diag.fast_maintenance += n;
  g_guest_store_count += (uint64_t)n * stores;
  if (stores) g_debug_last_store_pc = store_pc;
  k.cur = k.pend = last;
  bt->last = const_cast<KtTiming*>(last);
  return r == 2 ? 2 : 0;
}

template <size_t N, class Pass>
KT_HOT int kt_spin(KtRun& k, KtBlockTimings* bt, const uint32_t (&lines)[N], uint32_t stores, uint32_t store_pc,
                   Pass& pass) {
  if (!k.fast_ok || !k.plain || !k.path || !k.pend || k.open || g_psx_cyc_batch ||
      psx_cycle_count >= psx_next_service_cycle)
    return 0;
  for (uint32_t line : lines)
    if (!kt_icache_hit(k, line)) return 0;
  auto& m = bt->spin;
  const KtTiming* first = m.first;
  const KtTiming* then = m.then;
  if (m.from != k.pend || m.from_gen != k.pend->gen || !first || m.first_gen != first->gen ||
      first->delay != k.delay || !then || m.then_gen != then->gen) {
    first = kt_timing_from(bt, k.pend->exit, k.delay);
    if (!first) return 0;
    then = first->self ? first : kt_timing_from(bt, first->exit, k.delay);
    m.from = k.pend;
    m.from_gen = k.pend->gen;
    m.first = first;
    m.first_gen = first->gen;
    m.then = then;
    m.then_gen = then ? then->gen : 0;
  }
  return kt_spin_run(k, bt, first, then, stores, store_pc, pass);
}

// A loop of several blocks (an inner loop among them), run back to back
// (kt_chain_*) as kt_spin runs a loop of one: reached where the loop's first
// block starts, after a block that ended on a remembered timing through the
// check's inline fast exit, each block runs on its timing that starts where
// the block before it ended (a block that loops on itself and ends where it
// starts, on the same timing again). As there, nothing but the blocks' own
// plain RAM loads and stores happens between them, every block finds the
// same cached lines and the same fast exit, and the blocks are charged and
// counted together when they stop: before a device is due, before the
// check's polls, at a block whose timing is not known, or at one that needs
// anything else. That block then runs from its label as a block of its own.
//
// The caller writes each block's work with the loop's registers in locals:
// kt_chain_block gives the block's timing (null: stop before it); the
// block's loads and stores go through the chain's ram, all of them checked
// before the first changes anything (a block stops with nothing done); then
// kt_chain_ran counts it. A block that loops on itself on a steady timing
// may run as many passes as kt_chain_fit allows before it is counted. kt_chain_end charges what ran and returns 1 when
// anything did; the caller writes the registers back and goes on at the
// label of the block that stopped.
struct KtChain {
  KtSpinRam ram;
  const KtTiming* last = nullptr;  // the timing the last block ran on
  KtBlockTimings* last_bt = nullptr;
  uint64_t room = 0;         // cycles the blocks may charge (each ends below the deadline)
  uint64_t cycles = 0;       // charged by the blocks that ran (and the batch they fold)
  uint32_t checks_left = 0;  // fast exits before the polls
  uint32_t checks = 0, stores = 0, store_pc = 0;
  uint8_t delay = 0;
};

// A block that ran on into the loop's first block left its cycles in the
// batch: the first block's end folds them, as its check's fast exit would.
template <size_t N>
KT_HOT int kt_chain_begin(const KtRun& k, KtChain& c, const uint32_t (&lines)[N]) {
  if (!k.fast_ok || !k.plain || !k.path || !k.pend || k.open || g_psx_cyc_batch >= 0x80000000u ||
      psx_cycle_count >= psx_next_service_cycle)
    return 0;
  for (uint32_t line : lines)
    if (!kt_icache_hit(k, line)) return 0;
  c.last = k.pend;
  c.cycles = g_psx_cyc_batch;
  c.room = psx_next_service_cycle - psx_cycle_count - 1;
  c.checks_left = PSX_IRQ_MAINTENANCE_MASK - (g_psx_irq_diag.fast_maintenance & PSX_IRQ_MAINTENANCE_MASK);
  c.delay = k.delay;
  return 1;
}

// The timing bt's block runs on after the last one, when it fits before the
// deadline and the polls; null: the blocks stop here.
// t was found to start where from ends (and its gen has not moved since).
KT_HOT int kt_found_after(const KtTiming& t, const KtTiming* from) {
  return ((t.after[0] == from && t.after_gen[0] == from->gen) || (t.after[1] == from && t.after_gen[1] == from->gen)) &&
         t.valid;
}
KT_HOT const KtTiming* kt_chain_block(const KtChain& c, KtBlockTimings* bt) {
  const KtTiming* t;
  if (c.last_bt == bt && c.last->self) {
    t = c.last;
  } else if (kt_found_after(bt->t[0], c.last) && bt->t[0].delay == c.delay) {
    t = &bt->t[0];
  } else if (kt_found_after(bt->t[1], c.last) && bt->t[1].delay == c.delay) {
    t = &bt->t[1];
  } else {
    // Found by comparing the scoreboards, and remembered as following.
    KtTiming* f = const_cast<KtTiming*>(kt_timing_from(bt, c.last->exit, c.delay));
    if (!f) return nullptr;
    f->after[f->after_next] = c.last;
    f->after_gen[f->after_next] = c.last->gen;
    f->after_next ^= 1u;
    t = f;
  }
  if (c.checks >= c.checks_left || c.room - c.cycles < t->cost) return nullptr;
  bt->last = const_cast<KtTiming*>(t);
  return t;
}

// How many passes of a block that loops on itself on timing t (steady) fit
// before the deadline and the polls, at most m.
KT_HOT uint32_t kt_chain_fit(const KtChain& c, const KtTiming* t, uint32_t m) {
  const uint32_t by_polls = c.checks_left - c.checks;
  if (by_polls < m) m = by_polls;
  const uint64_t room = c.room - c.cycles;
  if ((uint64_t)m * t->cost > room) m = (uint32_t)(room / t->cost);  // (cost is never 0 here: m passes did not fit)
  return m;
}

// bt's block ran n times on t, making `stores` stores (the last at store_pc).
KT_HOT void kt_chain_ran(KtChain& c, KtBlockTimings* bt, const KtTiming* t, uint32_t n, uint32_t stores,
                         uint32_t store_pc) {
  c.cycles += (uint64_t)n * t->cost;
  c.checks += n;
  if (stores) {
    c.stores += stores;
    c.store_pc = store_pc;
  }
  c.last = t;
  c.last_bt = bt;
}

KT_HOT int kt_chain_end(KtRun& k, const KtChain& c) {
  if (!c.checks) return 0;
  psx_cycle_count += c.cycles;
  if (g_psx_cyc_batch) {
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
  }
  g_psx_irq_diag.path_entry += c.checks;
  *k.path += c.checks;
  g_psx_irq_diag.fast_maintenance += c.checks;
  g_guest_store_count += c.stores;
  if (c.stores) g_debug_last_store_pc = c.store_pc;
  k.cur = k.pend = c.last;
  c.last_bt->last = const_cast<KtTiming*>(c.last);
  return 1;
}

// A store that went out through the callback: stays on the fast run only
// when it was one to RAM and moved no time.
KT_HOT int kt_store_kept_time(uint32_t a, uint64_t count, uint32_t batch) {
  return a <= 0xBFFFFFFFu && (a & 0x1FFFFFFFu) < 0x00800000u && psx_cycle_count == count && g_psx_cyc_batch == batch;
}

// ---- entry, blocks and the exit path ------------------------------------------------

// The start of every translated function (the nesting count, the settled
// modes); KT_ENTRY for a function entered only at its start.
#define KT_BEGIN()      \
  KtRun kt;             \
  int kt_pt = 0;        \
  (void)kt_pt;          \
  g_psx_cyc_bb_defer++; \
  kt_settle(cpu, kt)
// At an entry game.toml lists for the mod runtime: a plugin's entry hook
// may skip the function (the pc field then holds the return address). It
// comes first, before the function's own batch, as a call of the
// dispatcher's would.
#define KT_MOD_ENTRY(entry)                                                                  \
  do {                                                                                       \
    if (g_psx_mod_function_entry_hooks && psx_game_unit_mod_entry_listed(entry) &&           \
        g_psx_guest_hooks.function_entry(cpu, (entry)))                                      \
      return;                                                                                \
  } while (0)
#define KT_ENTRY(entry) \
  KT_BEGIN();           \
  g_psx_last_fn_entry = (entry)
#define KT_EXIT()          \
  kt_exit:                 \
  kt_materialize(cpu, kt); \
  psx_cyc_bb_defer_end()

// A block of n instructions at addr: precise slicing may run it elsewhere
// (the function then leaves with pc where that stopped), and the lockstep
// checks see its leader; then its first fetch. A block that falls through
// from the one before ends that one first. KT_BLOCK_IN names the block's
// timings (a static of the function), for a loop that spins.
#define KT_BLOCK_IN(timings, addr, n)                                                     \
  do {                                                                                    \
    if (kt.open) kt_fall_through(cpu, kt, kt_pt);                                        \
    kt_pt = 0;                                                                            \
    if (kt.fast_ok) {                                                                     \
      kt.bt = &(timings);                                                                 \
      kt_block_start(cpu, kt, &(timings), (addr));                                        \
    } else {                                                                              \
      kt.fast = 0;                                                                        \
      kt.rec = nullptr;                                                                   \
      if (g_psx_precise_slice && psx_slice_block_impl(cpu, (addr), (n), 0)) goto kt_exit; \
      if (g_ls_leader_hooks) ls_at_leader((addr) & 0x1FFFFFFFu, cpu);                     \
      psx_icache_fetch(cpu, (addr));                                                      \
    }                                                                                     \
  } while (0)
#define KT_BLOCK(addr, n)         \
  do {                            \
    static KtBlockTimings kt_bt_; \
    KT_BLOCK_IN(kt_bt_, addr, n); \
  } while (0)

#define KT_FETCH(addr)                    \
  do {                                    \
    const int p_ = kt_pt++;               \
    if (kt.fast) {                        \
      if (kt_icache_hit(kt, addr)) break; \
      kt_catch_up(cpu, kt, p_);      \
      kt.fast = 0;                        \
    } else if (kt.rec) {                  \
      if (kt_icache_hit(kt, addr))        \
        kt_note(cpu, kt, p_);        \
      else                                \
        kt.rec = nullptr;                 \
    }                                     \
    psx_icache_fetch(cpu, (addr));        \
  } while (0)

#define KT_STEP(mask)                   \
  do {                                  \
    if (!kt.fast) kt_step(cpu, (mask)); \
  } while (0)

// Loads and stores at pc: base register plus offset, aligned or a trap.
#define KT_ADDR(pc, base, off, align, p)                  \
  const uint32_t a_ = R[base] + (uint32_t)(int32_t)(off); \
  const int p = kt_pt++;                                  \
  if (a_ & ((align) - 1u)) {                              \
    if (kt.fast) kt_catch_up(cpu, kt, p);            \
    kt_materialize(cpu, kt);                              \
    psx_unaligned_access(cpu, a_, (pc));                  \
  }

// A word or half load: from RAM on the fast run a plain read (its timing is
// in the block's); anything else through the contract's load.
#define KT_LOAD(pc, rt, base, off, width, type, load)                             \
  do {                                                                            \
    KT_ADDR(pc, base, off, width, p_)                                             \
    if (kt.fast) {                                                                \
      if (!(a_ & 0x1F800000u)) {                                                  \
        type v_;                                                                  \
        std::memcpy(&v_, g_psx_ram + (a_ & g_psx_ram_mask & 0x1FFFFFFFu), width); \
        R[rt] = v_;                                                               \
        break;                                                                    \
      }                                                                           \
      kt_catch_up(cpu, kt, p_);                                              \
      kt.fast = 0;                                                                \
    } else if (kt.rec) {                                                          \
      if (psx_fast_load_refused(a_))                                              \
        kt.rec = nullptr;                                                         \
      else                                                                        \
        kt_note(cpu, kt, p_);                                                \
    }                                                                             \
    R[rt] = load(cpu, a_, (rt), B(base));                                         \
  } while (0)
#define KT_LW(pc, rt, base, off) KT_LOAD(pc, rt, base, off, 4, uint32_t, kt_load_word)
#define KT_LHU(pc, rt, base, off) KT_LOAD(pc, rt, base, off, 2, uint16_t, kt_load_half)
#define KT_LH(pc, rt, base, off)               \
  do {                                         \
    KT_LHU(pc, rt, base, off);                 \
    R[rt] = (uint32_t)(int32_t)(int16_t)R[rt]; \
  } while (0)
// Byte loads always go the contract's way (their timing is the slow loads').
#define KT_LBU(pc, rt, base, off)                      \
  do {                                                 \
    KT_ADDR(pc, base, off, 1, p_)                      \
    if (kt.fast) {                                     \
      kt_catch_up(cpu, kt, p_);                   \
      kt.fast = 0;                                     \
    }                                                  \
    kt.rec = nullptr;                                  \
    R[rt] = psx_cyc_load_byte(cpu, a_, (rt), B(base)); \
  } while (0)

// A store: a plain RAM word stored inline as psx_write_word's first step
// stores it; anything else through the callback.
#define KT_STORE(pc, rt, base, off, align, write, value)                      \
  do {                                                                        \
    KT_STEP(B(base) | B(rt));                                                 \
    KT_ADDR(pc, base, off, align, p_)                                         \
    g_debug_last_store_pc = (pc);                                             \
    const uint32_t v_ = (value);                                              \
    if (kt.fast) {                                                            \
      if ((align) == 4 && kt.plain && psx_write_word_plain_at(a_, v_)) break; \
      kt_catch_up(cpu, kt, p_);                                          \
    } else if (kt.rec) {                                                      \
      kt_note(cpu, kt, p_);                                              \
    }                                                                         \
    const uint64_t c_ = psx_cycle_count;                                      \
    const uint32_t b_ = g_psx_cyc_batch;                                      \
    cpu->write(a_, v_);                                                       \
    if (!kt_store_kept_time(a_, c_, b_)) {                                    \
      kt.fast = 0;                                                            \
      kt.rec = nullptr;                                                       \
    }                                                                         \
  } while (0)
#define KT_SW(pc, rt, base, off) KT_STORE(pc, rt, base, off, 4, write_word, R[rt])
// A narrow store hands over the whole register: the I/O registers see it all.
#define KT_SH(pc, rt, base, off) KT_STORE(pc, rt, base, off, 2, write_half, R[rt])
#define KT_SB(pc, rt, base, off) KT_STORE(pc, rt, base, off, 1, write_byte, R[rt])

// Block ends: the batch folded and interrupts checked where execution goes
// on; inside the function it continues at a label, anywhere else through pc.
#define KT_CHECK(target) kt_block_end(cpu, kt, kt_pt, (target))
#define KT_LEAVE(target_value)          \
  do {                                  \
    const uint32_t t_ = (target_value); \
    KT_CHECK(t_);                       \
    cpu->pc = t_;                       \
    goto kt_exit;                       \
  } while (0)
