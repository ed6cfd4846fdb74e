// Widescreen classifiers of interpreted code (see interp_ws.h).
#include "runtime/core/interp_ws.h"

#include <cstring>

#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_unusual.h"
#include "runtime/gpu/gpu_ws.h"

namespace {

// Recognises instruction patterns in guest RAM by copying the words around an instruction into one
// static window and tracing registers through it. The backdrop path starts at a MULT: constant
// proves one factor, camera the other, and bd_scan walks forward to the two adds and records them.
// The cull path hands the same window to the psx_ws predicates. Window and result list are shared,
// so a load and its classification must finish before the next load. Results go into direct-mapped
// caches, and interp_ws_site_cached keeps the combined answer for the executor.
enum : uint32_t { BD_MAGIC = 0x66666667u, CAMERA_HALF = 0x1F800176u, WINDOW_MAX = 264 };

// ---- the window ------------------------------------------------------------------

uint32_t s_win[WINDOW_MAX];
// Count of valid words in s_win. Loops and the exported queries bound their indexes by it, since
// words past it are left over from earlier loads.
int s_win_n = 0;

// Physical RAM offset of an instruction, or -1 outside main RAM.
int64_t ram_offset(uint32_t pc) {
  // Dropping the top three bits folds the cached and uncached segments together, and the mask
  // folds RAM mirrors: 0x80012340 gives 0x12340.
  const uint32_t phys = pc & 0x1FFFFFFFu;
  if (phys & 0x1F800000u) return -1;
  return phys & g_psx_ram_mask;
}

int load_window(uint32_t start, uint32_t n) {
  if (n > WINDOW_MAX) n = WINDOW_MAX;
  // Comparing n with the words that remain, rather than start + 4 * n with the RAM size, cannot
  // overflow for a huge n.
  if (start >= g_psx_ram_size) n = 0;
  else if (n > (g_psx_ram_size - start) / 4) n = (g_psx_ram_size - start) / 4;
  for (uint32_t i = 0; i < n; ++i) std::memcpy(&s_win[i], g_psx_ram + start + 4 * i, 4);
  s_win_n = int(n);
  return s_win_n;
}

// The window around RAM offset p: [max(p, 0x200) - 0x200, min(RAM, p + reach)).
int window_around(uint32_t p, uint32_t reach, uint32_t max_words, uint32_t* start) {
  *start = (p < 0x200u ? 0x200u : p) - 0x200u;
  // Away from the RAM edges the instruction lands at word 128: p = 0x1000 with reach 0x204 gives
  // start 0xE00, end 0x1204 and 257 words. Near address 0 the window begins at 0 and the index is
  // smaller.
  uint32_t end = p + reach < g_psx_ram_size ? p + reach : g_psx_ram_size;
  uint32_t n = end > *start ? (end - *start) / 4 : 0;
  return load_window(*start, n < max_words ? n : max_words);
}

// ---- instruction fields -------------------------------------------------------------

inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31u; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31u; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31u; }
inline uint32_t fn_of(uint32_t w) { return w & 63u; }
inline int32_t simm(uint32_t w) { return (int16_t)(w & 0xFFFFu); }
inline bool special(uint32_t w, uint32_t f) { return op_of(w) == 0 && fn_of(w) == f; }
inline bool is_conditional_branch(uint32_t w) { return op_of(w) == 1 || (op_of(w) >= 4 && op_of(w) <= 7); }
inline bool is_transfer(uint32_t w) { return (op_of(w) >= 1 && op_of(w) <= 7) || special(w, 8) || special(w, 9); }

// The register an instruction writes, or -1.
int dest_of(uint32_t w) {
  const uint32_t op = op_of(w);
  if (op == 0) {
    const uint32_t f = fn_of(w);
    // Shifts, JALR, MFHI, MFLO and the three-register ALU group write rd; a NOP therefore reports
    // register 0. MULT, DIV and JR report -1.
    if (f <= 7 || f == 9 || f == 0x10 || f == 0x12 || (f >= 0x20 && f <= 0x2B)) return int(rd_of(w));
    return -1;
  }
  if ((op >= 8 && op <= 15) || (op >= 0x20 && op <= 0x26)) return int(rt_of(w));
  // Moves from coprocessor 0 or 2 write a general register. Coprocessor loads do not, so they fall
  // through to -1.
  if ((op == 0x10 || op == 0x12) && rs_of(w) <= 2) return int(rt_of(w));
  return -1;
}

// ---- backward tracing ------------------------------------------------------------------

enum Trace { FOUND, JOIN, FAIL };
// The result of one backward search. FAIL means that the value of the register cannot be proven,
// and its index is not to be used.
struct Writer {
  Trace how;
  int at;  // FOUND: the writer's index; JOIN: trace on before this index
};

// Walks back from word a - 1 to lower for the last write of reg. A JOIN result makes the caller
// search again from `at`, which is always below a, so repeated joins terminate.
Writer find_writer(int a, int lower, uint32_t reg) {
  for (int i = a - 1; i >= lower; --i) {
    if (i >= 1 && op_of(s_win[i - 1]) == 2) {
      // i is the delay slot of a J: what reaches i + 1 came by a branch.
      int found = -1, count = 0;
      // With a J at word 10 and its delay slot at 11, word 12 is reached by a branch. One at word
      // 5 with offset 6 matches (5 + 1 + 6 = 12), and the trace resumes before word 7, so the
      // branch's own delay slot is still examined. No match, or two, leaves the path ambiguous and
      // fails.
      for (int b = lower; b <= i - 2; ++b)
        if (is_conditional_branch(s_win[b]) && b + 1 + simm(s_win[b]) == i + 1) found = b, ++count;
      if (count != 1) return {FAIL, 0};
      return {JOIN, found + 2};
    }
    const uint32_t w = s_win[i];
    if (op_of(w) == 3) {  // JAL keeps the saved registers
      // s0 to s7 survive a call by the calling convention, so the search may step over it; any
      // other register may have been changed by the callee.
      if (reg >= 16 && reg <= 23) continue;
      return {FAIL, 0};
    }
    if (special(w, 9)) {
      if (rd_of(w) == reg) return {FOUND, i};
      if (reg >= 16 && reg <= 23) continue;
      return {FAIL, 0};
    }
    if (dest_of(w) == int(reg)) return {FOUND, i};
  }
  return {FAIL, 0};
}

// The one nonzero operand register of an ADDU/OR copy, 0 for both zero, -1
// when both are nonzero.
int copy_source(uint32_t w) {
  const uint32_t s = rs_of(w), t = rt_of(w);
  if (s && t) return -1;
  return int(s | t);
}
inline bool is_copy_op(uint32_t w) { return special(w, 0x21) || special(w, 0x25); }

// Proves the value of reg just before word a, spending one unit of d for each join, copy or add.
// LUI 0x6666 followed by ORI 0x6667 takes two units and yields 0x66666667. *v is written only on
// success.
bool constant(int a, int lower, uint32_t reg, int d, uint32_t* v) {
  if (reg == 0) {
    *v = 0;
    return true;
  }
  if (d <= 0) return false;
  Writer W = find_writer(a, lower, reg);
  if (W.how == FAIL) return false;
  if (W.how == JOIN) return d != 1 && constant(W.at, lower, reg, d - 1, v);
  const uint32_t w = s_win[W.at];
  const uint32_t op = op_of(w);
  if (op == 0x0F) {
    *v = (w & 0xFFFFu) << 16;
    return true;
  }
  if (op == 0x09 || op == 0x0D) {
    // The base register traced one step further (a join, a LUI, another
    // ADDIU or ORI, a copy), each step from the remaining budget.
    uint32_t base = 0;
    // The base is searched from the writer's own index, so an instruction that reads and writes
    // the same register resolves to the older value. ADDIU sign-extends its immediate while ORI
    // does not: LUI 0x8001 with ADDIU -4 gives 0x8000FFFC.
    if (rs_of(w) && (d == 1 || !constant(W.at, lower, rs_of(w), d - 1, &base))) return false;
    *v = op == 0x09 ? base + uint32_t(simm(w)) : base | (w & 0xFFFFu);
    return true;
  }
  if (is_copy_op(w)) {
    const int src = copy_source(w);
    if (src < 0) return false;
    if (src == 0) {
      *v = 0;
      return true;
    }
    return d != 1 && constant(W.at, lower, uint32_t(src), d - 1, v);
  }
  return false;
}

// Tells whether reg comes from a halfword load at CAMERA_HALF through adds, subtractions and
// copies. Only writers found use up steps; joins are free because each moves a backward.
bool camera(int a, int lower, uint32_t reg, int steps) {
  while (reg != 0 && steps > 0) {
    Writer W = find_writer(a, lower, reg);
    if (W.how == FAIL) return false;
    if (W.how == JOIN) {
      a = W.at;
      continue;
    }
    --steps;
    const uint32_t w = s_win[W.at];
    const uint32_t op = op_of(w);
    if (op == 0x21 || op == 0x25) {  // LH, LHU
      uint32_t base;
      // The load address must be proven exactly, so the same halfword reached through an
      // untraceable pointer is not accepted.
      return rs_of(w) != 0 && constant(W.at, lower, rs_of(w), 3, &base) && base + uint32_t(simm(w)) == CAMERA_HALF;
    }
    if (op == 0x08 || op == 0x09) {
      a = W.at;
      reg = rs_of(w);
      continue;
    }
    const bool addu = special(w, 0x21), subu = special(w, 0x23);
    const bool orr = special(w, 0x25) && (rs_of(w) == 0 || rt_of(w) == 0);
    if (!addu && !subu && !orr) return false;
    // For ADDU either operand may carry the camera value: rs is tried by recursion, rt by
    // continuing the loop, both with the same remaining steps. For SUBU only the minuend rs
    // counts.
    if (camera(W.at, lower, rs_of(w), steps)) return true;
    if (subu) return false;
    a = W.at;
    reg = rt_of(w);
  }
  return false;
}

// ---- the backdrop classifier ---------------------------------------------------------------

struct BdResult {
  uint32_t addr;
  int8_t kind;
  int32_t param;
};
// Results of the latest bd_classify, keyed by physical RAM offset. An address keeps its first
// result, and results beyond 32 are dropped.
BdResult s_bd[32];
int s_bd_n = 0;

void bd_add(uint32_t addr, int kind, int32_t param) {
  for (int i = 0; i < s_bd_n; ++i)
    if (s_bd[i].addr == addr) return;
  if (s_bd_n < 32) s_bd[s_bd_n++] = {addr, int8_t(kind), param};
}

bool is_sll(uint32_t w, uint32_t rd, uint32_t rt, uint32_t sa) {
  return op_of(w) == 0 && fn_of(w) == 0 && rs_of(w) == 0 && rd_of(w) == rd && rt_of(w) == rt && ((w >> 6) & 31u) == sa;
}

// Steps 3 to 5 after the multiply at k: the quotient and its two adds.
void bd_scan(int k, uint32_t start) {
  const int n = s_win_n;
  int q = -1, s = -1;
  for (int i = k + 1; i <= (n - 1 < k + 16 ? n - 1 : k + 16) && s < 0; ++i) {
    const uint32_t w = s_win[i];
    if (is_transfer(w)) return;
    // MFHI takes the high word of the product, about 0.4 times the camera value, and the SRA by 5
    // completes the division: 800 gives 320, then 10. Any transfer in between ends the attempt.
    if (special(w, 0x10)) q = int(rd_of(w));
    else if (q >= 0 && special(w, 0x03) && rt_of(w) == uint32_t(q) && ((w >> 6) & 31u) == 5) s = i;
  }
  if (s < 0) return;
  // From here q names the register that holds the quotient; it moves when the quotient is adjusted
  // below.
  q = int(rd_of(s_win[s]));
  int a_at = -1, b_at = -1, d = -1;
  int32_t a_imm = 0, b_imm = 0;
  int limit = s + 1 + 8;
  for (int i = s + 1; i < limit && i < n && b_at < 0; ++i) {
    const uint32_t w = s_win[i];
    const uint32_t op = op_of(w);
    if (op == 2) {  // J: the scan ends with its delay slot
      // A J may end the block, but its delay slot still executes, so the limit is cut to just past
      // that slot and never extended.
      if (i + 2 < limit) limit = i + 2;
      continue;
    }
    if (is_transfer(w)) return;
    if (op >= 0x20 && op <= 0x3F) continue;  // loads and stores
    if ((op == 0x08 || op == 0x09) && rs_of(w) == uint32_t(q)) {
      const int t = int(rt_of(w));
      // An add that overwrites the quotient itself leaves nothing for a second add to use, so the
      // pattern is given up. The two adds must also have different destinations.
      if (t == q) return;
      if (a_at < 0) a_at = i, a_imm = simm(w), d = t;
      else if (t != d) b_at = i, b_imm = simm(w);
      else return;
      continue;
    }
    if (is_copy_op(w) && copy_source(w) == q) {
      const int r = int(rd_of(w));
      if (r == q) return;
      if (a_at < 0) {
        const uint32_t rq = uint32_t(q), rr = uint32_t(r);
        // Matches a six-word clamp: copy q to r, shift q left 16, BGEZ over three words with q = r
        // + imm in its delay slot, else r = 0 and q = imm. Negative 16-bit quotients thus become 0
        // before the offset. The copy is then not the first add, q stays the quotient register,
        // and scanning resumes after the clamp with nine more words.
        if (n - 1 - i >= 6 && is_sll(s_win[i + 1], rq, rq, 16) && s_win[i + 2] == ((1u << 26) | (rq << 21) | (1u << 16) | 3u) &&
            op_of(s_win[i + 3]) == 0x09 && rt_of(s_win[i + 3]) == rq && rs_of(s_win[i + 3]) == rr &&
            s_win[i + 4] == ((rr << 11) | 0x21u) && s_win[i + 5] == s_win[i + 3]) {
          limit = i + 15;
          i += 5;
          continue;
        }
        a_at = i, a_imm = 0, d = r;
      } else if (r != d) {
        b_at = i, b_imm = 0;
      }
      continue;
    }
    // Before the first add, a sum or difference involving q is taken as an adjustment of the
    // quotient, and its destination becomes the new q.
    if (a_at < 0 && ((special(w, 0x21) && rs_of(w) && rt_of(w)) || special(w, 0x23)) &&
        (rs_of(w) == uint32_t(q) || rt_of(w) == uint32_t(q))) {
      q = int(rd_of(w));
      continue;
    }
    // Any other write to the quotient or to the first result breaks the link between the two adds.
    const int wd = dest_of(w);
    if (wd >= 0 && (wd == q || wd == d)) return;
  }
  if (a_at < 0 || b_at < 0 || a_imm == b_imm) return;
  const int32_t diff = b_imm - a_imm;
  const int32_t param = diff < 0 ? -diff : diff;
  // The add with the larger offset gets kind 2, the other kind 1, and both share the distance as
  // param. Offsets 0 then 16 give kinds 1 and 2 with param 16; offsets 22 then 0 give 2 and 1 with
  // param 22.
  const int ka = diff < 1 ? 2 : 1;
  bd_add(start + 4u * uint32_t(a_at), ka, param);
  bd_add(start + 4u * uint32_t(b_at), 3 - ka, param);
}

void bd_classify(uint32_t start) {
  s_bd_n = 0;
  for (int k = 0; k < s_win_n; ++k) {
    const uint32_t w = s_win[k];
    if (!special(w, 0x18) || rs_of(w) == rt_of(w)) continue;
    // Tracing reaches at most 48 words before the multiply, which bounds the work per MULT.
    const int lower = k > 48 ? k - 48 : 0;
    const uint32_t rs = rs_of(w), rt = rt_of(w);
    // MULT is commutative, so the magic constant may sit in either operand; both orders are tried
    // and the first match is scanned.
    const uint32_t pairs[2][2] = {{rs, rt}, {rt, rs}};
    const int npairs = rs && rt ? 2 : 1;
    for (int p = 0; p < npairs; ++p) {
      uint32_t c;
      if (!constant(k, lower, pairs[p][0], 3, &c) || c != BD_MAGIC) continue;
      if (pairs[p][1] == 0 || !camera(k, lower, pairs[p][1], 8)) continue;
      bd_scan(k, start);
      break;
    }
  }
}

// ---- caches ------------------------------------------------------------------------------------

struct CacheEntry {
  // The word detects a change of the instruction itself; gen covers the neighbouring words the
  // classification also read.
  uint32_t pc, gen, word;
  int8_t kind;
  int32_t param;
};
CacheEntry s_bd_cache[8192], s_cull_cache[8192], s_bltz_cache[8192];

// The cached entry for pc, or null (then *slot is where to store it).
inline CacheEntry* cache_get(CacheEntry* cache, uint32_t pc, uint32_t word, CacheEntry** slot) {
  // Addresses 0x8000 bytes apart share a slot, such as 0x80010000 and 0x80018000. The full pc is
  // compared, so a collision costs a new classification, not a wrong answer.
  CacheEntry* e = &cache[(pc >> 2) & 0x1FFFu];
  *slot = e;
  return e->pc == pc && e->gen == g_dirty_ram_code_gen && e->word == word ? e : nullptr;
}

inline uint32_t ram_word(uint32_t off) {
  uint32_t w;
  std::memcpy(&w, g_psx_ram + (off & ~3u), 4);
  return w;
}

}  // namespace

int psx_ws_backdrop_kind_at(uint32_t n, uint32_t start, uint32_t target, int32_t* param) {
  load_window(start, n);
  bd_classify(start);
  for (int i = 0; i < s_bd_n; ++i)
    if (s_bd[i].addr == target) {
      if (param) *param = s_bd[i].param;
      return s_bd[i].kind;
    }
  if (param) *param = 0;
  return 0;
}

int psx_ws_bd_constant(uint32_t index, uint32_t lower, uint32_t reg, int budget, uint32_t* value) {
  // index may equal the word count, because tracing starts at the word before it.
  if (index > uint32_t(s_win_n) || reg > 31) return 0;
  uint32_t v;
  if (!constant(int(index), int(lower), reg, budget, &v)) return 0;
  if (value) *value = v;
  return 1;
}

int psx_ws_bd_camera(uint32_t index, uint32_t lower, uint32_t reg, int steps) {
  if (index > uint32_t(s_win_n) || reg > 31) return 0;
  return camera(int(index), int(lower), reg, steps) ? 1 : 0;
}

int ws_backdrop_kind(uint32_t pc, int32_t* param) {
  const int64_t p = ram_offset(pc);
  *param = 0;
  if (p < 0) return 0;
  const uint32_t off = uint32_t(p);
  const uint32_t word = ram_word(off);
  CacheEntry* slot;
  if (CacheEntry* e = cache_get(s_bd_cache, pc, word, &slot)) {
    *param = e->param;
    return e->kind;
  }
  uint32_t start;
  const int n = window_around(off, 0x204u, 258, &start);
  const int kind = psx_ws_backdrop_kind_at(uint32_t(n), start, off & ~3u, param);
  *slot = {pc, g_dirty_ram_code_gen, word, int8_t(kind), *param};
  return kind;
}

// The function test and the BLTZ test give different answers for the same pc, so each caller
// passes its own cache. The predicates read s_win directly, right after window_around has filled
// it.
static int cull_classify(CacheEntry* cache, uint32_t pc, bool bltz) {
  const int64_t p = ram_offset(pc);
  if (p < 0) return 0;
  const uint32_t off = uint32_t(p);
  const uint32_t word = ram_word(off);
  CacheEntry* slot;
  if (CacheEntry* e = cache_get(cache, pc, word, &slot)) return e->kind;
  uint32_t start;
  const int n = window_around(off, 0x200u, 257, &start);
  int yes = psx_ws_func_has_screen_cull(s_win, n) != 0;
  if (yes && bltz) yes = psx_ws_cull_bltz_at(s_win, n, int(((off & ~3u) - start) / 4)) != 0;
  *slot = {pc, g_dirty_ram_code_gen, word, int8_t(yes), 0};
  return yes;
}

int ws_cull_site(uint32_t pc) { return cull_classify(s_cull_cache, pc, false); }
int ws_bltz_auto_cull_site(uint32_t pc) { return cull_classify(s_bltz_cache, pc, true); }

int interp_ws_backdrop_rewrite(CPUState* cpu, uint32_t pc, uint32_t w) {
  int32_t param;
  const int kind = ws_backdrop_kind(pc, &param);
  if (!kind) return 0;
  uint32_t* g = cpu->gpr;
  const uint32_t op = op_of(w);
  const bool imm_form = op == 0x08 || op == 0x09;
  // src is the value the instruction would normally produce: base plus immediate, or the nonzero
  // operand of a register copy.
  const uint32_t src = imm_form ? g[rs_of(w)] + uint32_t(simm(w)) : rt_of(w) ? g[rt_of(w)] : g[rs_of(w)];
  const uint32_t dst = imm_form ? rt_of(w) : rd_of(w);
  g_ws_bd_from_interp = 1;
  const uint32_t result = psx_ws_backdrop_value(int32_t(src), kind == 2, param);
  g[dst] = result;
  // Restores the hardwired zero in case the destination was register 0. The registers read below
  // are taken after the write.
  g[0] = 0;
  const int32_t slots = (int16_t)(g[23] & 0xFFFFu);
  // The upper half of the aligned word at 0x1F800174 is the camera halfword at 0x1F800176.
  const int32_t cam = (int16_t)(cpu->read_word(0x1F800174u) >> 16);
  const uint32_t baddr = g[16] + 3u;
  const uint32_t byte = (cpu->read_word(baddr & ~3u) >> ((baddr & 3u) * 8u)) & 0xFFu;
  psx_ws_backdrop_ring_note(pc, kind, param, int32_t(src), result, slots, cam, byte, g[20], g[16]);
  // The unsigned compare accepts 1 to 256 slots; 0 and negative counts wrap to large values. With
  // 3 slots the word at g[20] + 12 is read.
  if (uint32_t(slots - 1) < 256u) {
    g_ws_backdrop_hi = cpu->read_word(g[20] + 4u + uint32_t(slots - 1) * 4u) + g[20] + 0x400u;
    g_ws_backdrop_lo = g[20];
  }
  return 1;
}

int interp_ws_window_classifiers_on() {
  return g_psx_ws_sites_live && (psx_ws_auto_cull_on() || gpu_ws_backdrop_preload_possible());
}

int interp_ws_site_at(uint32_t pc, uint32_t w) {
  if (!g_psx_ws_sites_live) return 0;
  if (gpu_ws_site_listed(pc, w)) return 1;
  const uint32_t op = op_of(w);
  if (psx_ws_auto_cull_on()) {
    // Cheap opcode and immediate tests come first, so a window is classified only for a BLTZ, a
    // SLTI or SLTIU with a cull width, or a possible backdrop add.
    if (op == 0x01 && rt_of(w) == 0 && ws_bltz_auto_cull_site(pc)) return 1;
    if ((op == 0x0A || op == 0x0B) && psx_ws_is_cull_w_imm(w & 0xFFFFu) && ws_cull_site(pc)) return 1;
  }
  // The preload itself follows the scene; where it could rewrite, the
  // executor decides.
  const bool adds = op == 0x08 || op == 0x09 || (op == 0 && ((w & 63u) == 0x21 || (w & 63u) == 0x25));
  int32_t param;
  return adds && gpu_ws_backdrop_preload_possible() && ws_backdrop_kind(pc, &param) != 0;
}

namespace {
// The executor's answers of interp_ws_site_at, by instruction address.
struct SiteAnswer {
  uint32_t pc, word, site_gen, code_gen;  // code_gen 0: no classifier read the code around it
  uint8_t yes;
  uint8_t slt_kinds;  // INTERP_WS_SLT_* of a set-on-less-than word
};
SiteAnswer s_site_answers[8192];

// Which tables list a set-on-less-than word: membership only, so it moves
// only with the tables' generation, like the answer it is kept with.
unsigned slt_kinds_of(uint32_t pc, uint32_t w) {
  if (op_of(w) != 0 || ((w & 63u) != 0x2A && (w & 63u) != 0x2B)) return 0;
  // The operands are passed as 0 and the output pointers as null because only the yes or no of
  // each lookup is kept.
  return (psx_ws_cull_scale_site(pc, w, 0, 0, nullptr) ? INTERP_WS_SLT_SCALE : 0u) |
         (psx_ws_aspect_cone_site(nullptr, pc, w, 0, nullptr) ? INTERP_WS_SLT_CONE : 0u) |
         (psx_ws_cull_keep_site(pc, w, 0, nullptr) ? INTERP_WS_SLT_KEEP : 0u) |
         (psx_ws_is_cull_screen_x_site(pc) ? INTERP_WS_SLT_SCREEN_X : 0u);
}
}  // namespace

int interp_ws_site_cached(uint32_t pc, uint32_t w, unsigned* slt_kinds) {
  SiteAnswer& a = s_site_answers[(pc >> 2) & 8191u];
  // When no window classifier is on, the stored code_gen is 0 and the answer survives code
  // generation changes; a new site generation still discards it.
  if (!(a.pc == pc && a.word == w && a.site_gen == g_psx_code_site_gen &&
        (!a.code_gen || a.code_gen == g_dirty_ram_code_gen))) {
    const uint32_t code_gen = interp_ws_window_classifiers_on() ? g_dirty_ram_code_gen : 0;
    a = {pc, w, g_psx_code_site_gen, code_gen, uint8_t(interp_ws_site_at(pc, w)), uint8_t(slt_kinds_of(pc, w))};
  }
  *slt_kinds = a.slt_kinds;
  return a.yes;
}
