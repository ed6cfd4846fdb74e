// Widescreen site tables and culling predicates (see gpu_ws.h). The game
// decides in its own code whether something is on screen by comparing screen
// X, bounds, depths and angles with constants made for a 320-pixel 4:3
// picture; at the guest instructions that do so, translated code, the
// interpreter and native overlays ask these predicates instead, which answer
// with the test widened by the margin M and give the plain 4:3 answer while
// no margin is in force.
//
// Sites are guest instruction addresses masked to 29 bits. Address lists are
// sorted and searched by binary search; record tables (an address with the
// instruction word the game has there, plus operands) are short linear
// scans where the first match of address and word wins. Tables are written
// at start-up before guest code runs and only read afterwards. Predicates
// take no lock and allocate nothing; each computes M inline.
#include <algorithm>
#include <cstdio>

#include "runtime/gpu/gpu_neighbours.h"
#include "runtime/gpu/gpu_ws_internal.h"

namespace {

// Folds the MIPS segment mirrors of one location together: 0x80012340 and 0xA0012340 both become
// 0x00012340, so a site matches whichever mirror the code runs from.
enum : uint32_t { PHYS = 0x1FFFFFFFu };
constexpr int kListCap = 256;

// The sorted addresses, and a filter of one bit per instruction slot modulo
// 1024 that answers most PCs that are no site without the search.
struct SiteList {
  // Only the first n entries count, in ascending order. The filter has to be rebuilt after each
  // change to addr or n, because in_list trusts a clear bit and would miss a site whose bit was
  // not set.
  uint32_t addr[kListCap];
  int32_t n;
  uint32_t filter[32];
};

// Instructions are four bytes long, so the low two address bits carry nothing. 0x00012340 gives
// bit 208, which is bit 16 of filter word 6; addresses 4096 bytes apart share a bit.
inline uint32_t filter_bit(uint32_t p) { return (p >> 2) & 1023u; }

// Clears first, so that bits of a replaced table do not send PCs into a search that must fail.
void fill_filter(SiteList& l) {
  for (uint32_t& w : l.filter) w = 0;
  for (int i = 0; i < l.n; ++i) l.filter[filter_bit(l.addr[i]) >> 5] |= 1u << (filter_bit(l.addr[i]) & 31u);
}

// Static storage starts zeroed, so before a setter runs each list has n = 0 and an empty filter,
// and lookups answer 0.
SiteList ws_explicit_screen_x_sites, ws_explicit_bias_sites, ws_explicit_slti_sites, ws_explicit_range_sites,
    ws_explicit_slti_lower_sites, ws_explicit_negsub_sites, ws_explicit_vxrange_sites, ws_explicit_depth_sites,
    ws_explicit_plane_nx_sites, ws_explicit_xclip_load_sites, ws_explicit_bltz_sites, ws_explicit_bgez_sites,
    ws_explicit_branch_keep_sites, ws_explicit_clip_edge_x_load_sites, ws_explicit_bias_lower_sites;
int32_t ws_clip_edge_width = 320;

// expected is the instruction word required at the address; mask picks the bits of the tested
// value that still reject while a margin is in force.
struct MaskedRejectSite {
  uint32_t address, expected, mask;
};
// result is the fixed outcome, stored as 0 or 1, that replaces the game's own while a margin is in
// force.
struct KeepSite {
  uint32_t address, expected;
  int32_t result;
};
// operand is 1 when rt holds the bound to scale and 0 when rs does. half_extent is the divisor of
// the scale; zero or less leaves the comparison unscaled.
struct ScaleSite {
  uint32_t address, expected;
  int32_t operand, half_extent;
};
struct AngleSite {
  uint32_t address, expected;
};
struct NclipSite {
  uint32_t address, instruction;
};

MaskedRejectSite ws_masked_reject_sites[kListCap];
int32_t ws_masked_reject_n = 0;
KeepSite ws_cull_keep_sites[kListCap];
int32_t ws_cull_keep_n = 0;
ScaleSite ws_cull_scale_sites[kListCap];
int32_t ws_cull_scale_n = 0;
AngleSite ws_angle_sites[kListCap];
int32_t ws_angle_n = 0;
uint32_t ws_signed_bound_addr[64], ws_signed_bound_expected[64];
int32_t ws_signed_bound_n = 0;
NclipSite ws_nclip_sites[kListCap];
// Runs parallel to ws_nclip_sites: entry i chooses which of the two GTE sign queries
// psx_ws_nclip_branch uses for site i.
uint8_t ws_nclip_previous[kListCap];
int32_t ws_nclip_n = 0;

// Up to eight immediates each, of which the first two are preset; the counts say how many entries
// are valid.
int32_t ws_cull_w_imms[8] = {320, 321}, ws_cull_w_n = 2;
int32_t ws_cull_h_imms[8] = {224, 241}, ws_cull_h_n = 2;

uint64_t ws_angle_calls = 0, ws_angle_43_identity = 0;
uint32_t ws_angle_max_vanilla = 0, ws_angle_max_widened = 0;

int ws_explicit_cmp_u32(uint32_t a, uint32_t b) { return a < b; }

// The common store of the sorted lists.
int ws_explicit_store(SiteList& list, const uint32_t* in, int count, const char* name) {
  // A null pointer or a negative count empties the list. A count of zero with a valid pointer
  // reaches the same state through the normal path.
  if (count < 0 || !in) {
    list.n = 0;
    fill_filter(list);
    ws_sites_refresh();
    return 0;
  }
  // The cut comes before sorting, so the first 256 entries in the caller's order survive, not the
  // 256 lowest addresses.
  if (count > kListCap) {
    std::fprintf(stderr,
                 "[widescreen] %s: %d sites exceed the interpreter cap of %d; sites past the cap stay vanilla in "
                 "interpreted code\n",
                 name, count, kListCap);
    count = kListCap;
  }
  // Masking comes before the sort and the removal of duplicates, so mirrors of one address
  // collapse: {0x80010008, 0x00010004, 0xA0010008} is stored as {0x00010004, 0x00010008} and 2 is
  // returned.
  for (int i = 0; i < count; ++i) list.addr[i] = in[i] & PHYS;
  std::sort(list.addr, list.addr + count, ws_explicit_cmp_u32);
  list.n = int32_t(std::unique(list.addr, list.addr + count) - list.addr);
  // Needs the final list.n, so it follows the removal of duplicates; the refresh comes last, when
  // list and filter agree.
  fill_filter(list);
  ws_sites_refresh();
  return list.n;
}

inline int in_list(const SiteList& list, uint32_t pc) {
  const uint32_t p = pc & PHYS;
  // A clear bit proves the address is absent. A set bit may belong to another address with the
  // same slot number, so the search still has to confirm it.
  if (!(list.filter[filter_bit(p) >> 5] & (1u << (filter_bit(p) & 31u)))) return 0;
  const uint32_t* base = list.addr;
  int n = list.n;
  if (n == 0) return 0;
  // Ends on the last entry not above p, or on the first entry if all are above, and the equality
  // test then decides. For {0x10, 0x20, 0x30} and p = 0x20, base moves to 0x20, stays there
  // because 0x30 is larger, and matches.
  while (n > 1) {  // lower bound without branches on the data
    const int half = n >> 1;
    base = base[half] <= p ? base + half : base;
    n -= half;
  }
  return *base == p;
}

inline int32_t sext16(uint32_t v) { return int32_t(int16_t(uint16_t(v))); }
inline int32_t max0(int32_t m) { return m > 0 ? m : 0; }

// Round half away from zero of num / den (den > 0).
inline int64_t div_round(int64_t num, int64_t den) {
  // Integer division cuts toward zero, so half the divisor is added to the magnitude and the sign
  // put back afterwards: -5 / 2 becomes -((5 + 1) / 2) = -3.
  return num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den);
}

inline int32_t clamp_i32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

// Computes v * (m + d) / d in 64 bits, cuts toward zero and saturates to 32 bits. d must be
// positive, which both callers check. With v = 100, m = 53 and d = 160 the result is 100 * 213 /
// 160 = 133.
inline int32_t scale_by(int32_t v, int32_t m, int32_t d) {
  return clamp_i32(int64_t(v) * int64_t(uint32_t(m + d)) / d);
}

// Common path of psx_ws_angle_widen and psx_ws_angle_site, so both feed the same statistics. A
// call without a margin counts as an identity and leaves the maxima alone. The maxima compare as
// unsigned, so a negative angle ranks above each positive one.
int32_t widen_angle_counted(int32_t angle, int32_t m) {
  ++ws_angle_calls;
  int32_t out = angle;
  if (m > 0) {
    out = psx_ws_widen_angle_q12(angle, m);
    if (uint32_t(angle) > ws_angle_max_vanilla) ws_angle_max_vanilla = uint32_t(angle);
    if (uint32_t(out) > ws_angle_max_widened) ws_angle_max_widened = uint32_t(out);
  }
  if (out == angle) ++ws_angle_43_identity;
  return out;
}

}  // namespace

int32_t ws_auto_cull_on_cfg = 0, ws_auto_backdrop_on_cfg = 0;

// ---- setters -----------------------------------------------------------------------------

int gpu_ws_set_cull_screen_x_sites(const uint32_t* a, int n) {
  // Each call replaces the whole list, so a caller with sites from several sources has to merge
  // them first. The result is the number of distinct addresses kept.
  return ws_explicit_store(ws_explicit_screen_x_sites, a, n, "screen_x_sites");
}
int gpu_ws_set_slti_lower_cull_sites(const uint32_t* a, int n) {
  return ws_explicit_store(ws_explicit_slti_lower_sites, a, n, "slti_lower_sites");
}
int gpu_ws_set_negsub_cull_sites(const uint32_t* a, int n) {
  return ws_explicit_store(ws_explicit_negsub_sites, a, n, "negsub_sites");
}
int gpu_ws_set_vxrange_cull_sites(const uint32_t* a, int n) {
  return ws_explicit_store(ws_explicit_vxrange_sites, a, n, "vxrange_sites");
}
int gpu_ws_set_depth_cull_sites(const uint32_t* a, int n) {
  return ws_explicit_store(ws_explicit_depth_sites, a, n, "depth_sites");
}
int gpu_ws_set_plane_nx_sites(const uint32_t* a, int n) {
  return ws_explicit_store(ws_explicit_plane_nx_sites, a, n, "plane_nx_sites");
}
int gpu_ws_set_xclip_load_sites(const uint32_t* a, int n) {
  return ws_explicit_store(ws_explicit_xclip_load_sites, a, n, "xclip_load_sites");
}

int gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int nb, const uint32_t* slti, int ns, const uint32_t* range,
                                   int nr) {
  // All three lists are replaced, and a null pointer empties its own list. Only the size of the
  // range list is returned.
  ws_explicit_store(ws_explicit_bias_sites, bias, nb, "bias_sites");
  ws_explicit_store(ws_explicit_slti_sites, slti, ns, "slti_sites");
  return ws_explicit_store(ws_explicit_range_sites, range, nr, "range_sites");
}

int gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int nl, const uint32_t* bgez, int ng, const uint32_t* keep,
                                 int nk) {
  // Replaces the three lists together; the returned count is that of the keep list alone.
  ws_explicit_store(ws_explicit_bltz_sites, bltz, nl, "bltz_sites");
  ws_explicit_store(ws_explicit_bgez_sites, bgez, ng, "bgez_sites");
  return ws_explicit_store(ws_explicit_branch_keep_sites, keep, nk, "branch_keep_sites");
}

void gpu_ws_set_clip_edge_x_load_sites(const uint32_t* a, int n, uint32_t width) {
  ws_explicit_store(ws_explicit_clip_edge_x_load_sites, a, n, "clip_edge_x_load_sites");
  // A width of 0 selects the standard 320, so the stored width is never zero.
  ws_clip_edge_width = width == 0 ? 320 : int32_t(width);
}

void gpu_ws_set_bias_lower_cull_sites(const uint32_t* a, int count) {
  SiteList& l = ws_explicit_bias_lower_sites;
  const int n = !a || count < 0 ? 0 : count > kListCap ? kListCap : count;
  for (int i = 0; i < n; ++i) l.addr[i] = a[i] & PHYS;
  // Duplicates stay in here, unlike in ws_explicit_store. The search tolerates them, since it ends
  // on the last of several equal entries.
  std::sort(l.addr, l.addr + n, ws_explicit_cmp_u32);
  l.n = n;
  fill_filter(l);
  ws_sites_refresh();
}

int gpu_ws_set_masked_reject_sites(const uint32_t* a, const uint32_t* e, const uint32_t* m, int count) {
  // The unsigned comparison also catches negative counts: -1 becomes 0xFFFFFFFF. The table already
  // in place stays as it was.
  if (uint32_t(count) > uint32_t(kListCap)) {
    // A table the loader would never hand over; refuse it whole rather than
    // widen some of its sites.
    std::fprintf(stderr, "kelvane: invalid masked reject site count %d\n", count);
    return -1;
  }
  // If one of the arrays is null the table is cleared, whatever the count.
  const int n = a && e && m ? count : 0;
  for (int i = 0; i < n; ++i) ws_masked_reject_sites[i] = {a[i] & PHYS, e[i], m[i]};
  ws_masked_reject_n = n;
  ws_sites_refresh();
  return n;
}

int gpu_ws_set_cull_keep_sites(const uint32_t* a, const uint32_t* e, const int32_t* r, int count) {
  const int n = !a || !e || !r || count < 0 ? 0 : count > kListCap ? kListCap : count;
  for (int i = 0; i < n; ++i) ws_cull_keep_sites[i] = {a[i] & PHYS, e[i], r[i] ? 1 : 0};
  ws_cull_keep_n = n;
  ws_sites_refresh();
  return n;
}

int gpu_ws_set_cull_scale_sites(const uint32_t* a, const uint32_t* e, const int32_t* op, const int32_t* half,
                                int count) {
  const int n = !a || !e || !op || !half || count < 0 ? 0 : count > kListCap ? kListCap : count;
  // Normalises the operand selector to 0 or 1, but stores half_extent unchecked;
  // psx_ws_cull_scale_site tests it before dividing.
  for (int i = 0; i < n; ++i) ws_cull_scale_sites[i] = {a[i] & PHYS, e[i], op[i] ? 1 : 0, half[i]};
  ws_cull_scale_n = n;
  ws_sites_refresh();
  return n;
}

int gpu_ws_set_angle_sites(const uint32_t* a, const uint32_t* e, int count) {
  const int n = !a || !e || count < 0 ? 0 : count > kListCap ? kListCap : count;
  for (int i = 0; i < n; ++i) ws_angle_sites[i] = {a[i] & PHYS, e[i]};
  ws_angle_n = n;
  // Restarts the statistics with the new table, so figures read later do not mix two sets of
  // sites.
  ws_angle_calls = ws_angle_43_identity = 0;
  ws_angle_max_vanilla = ws_angle_max_widened = 0;
  ws_sites_refresh();
  return n;
}

int gpu_ws_set_signed_x_bound_sites(const uint32_t* a, const uint32_t* e, int count) {
  // This table has its own, smaller capacity of 64 records; entries beyond it are dropped.
  const int n = !a || !e || count < 0 ? 0 : count > 64 ? 64 : count;
  for (int i = 0; i < n; ++i) {
    ws_signed_bound_addr[i] = a[i] & PHYS;
    ws_signed_bound_expected[i] = e[i];
  }
  ws_signed_bound_n = n;
  ws_sites_refresh();
  return n;
}

// Accepts the four branches that compare a register with zero and do not link. Opcode 1 keeps the
// condition in the rt field, and the mask 0x1E admits only 0 and 1: 0x04400005 is BLTZ and passes,
// while 0x04500005 has rt = 16, BLTZAL, and fails.
static bool nclip_branch_word(uint32_t w) {
  const uint32_t op = w >> 26, rt = (w >> 16) & 31u;
  if (op == 1) return (rt & 0x1Eu) == 0;  // BLTZ, BGEZ
  return (op == 6 || op == 7) && rt == 0;  // BLEZ, BGTZ
}

int psx_mod_set_native_wide_nclip_sites(const uint32_t* a, const uint32_t* words, int count) {
  // A count of zero is valid even with null pointers and clears the table.
  if (uint32_t(count) > uint32_t(kListCap) || (count > 0 && (!a || !words))) {
    std::fprintf(stderr, "kelvane: invalid native-wide NCLIP site count %d\n", count);
    return 0;
  }
  // All words are checked before the first write, so a refused call leaves the former table
  // complete rather than half replaced.
  for (int i = 0; i < count; ++i)
    if (!nclip_branch_word(words[i])) {
      std::fprintf(stderr, "kelvane: native-wide NCLIP site 0x%08X: 0x%08X is not BLTZ, BGEZ, BLEZ or BGTZ\n", a[i],
                   words[i]);
      return 0;
    }
  for (int i = 0; i < count; ++i) {
    ws_nclip_sites[i] = {a[i] & PHYS, words[i]};
    // Registering sites clears these flags, so psx_mod_set_native_wide_nclip_previous_site has to
    // be called after this function, and again after each new registration.
    ws_nclip_previous[i] = 0;
  }
  ws_nclip_n = count;
  ws_nclip_rescues = 0;
  ws_sites_refresh();
  return 1;
}

int psx_mod_set_native_wide_nclip_previous_site(uint32_t address, uint32_t instruction) {
  // Marks the first record that matches. psx_ws_nclip_branch also stops at the first match, so a
  // duplicate further down does not matter.
  for (int i = 0; i < ws_nclip_n; ++i)
    if (ws_nclip_sites[i].address == (address & PHYS) && ws_nclip_sites[i].instruction == instruction) {
      ws_nclip_previous[i] = 1;
      return 1;
    }
  std::fprintf(stderr, "kelvane: native-wide NCLIP previous site 0x%08X (0x%08X) is not a registered site\n", address,
               instruction);
  return 0;
}

void gpu_ws_set_cull_imms(const uint32_t* w, int nw, const uint32_t* h, int nh) {
  // A null pointer or a count of zero or less keeps the current immediates instead of clearing
  // them, so width and height can be set separately. Beyond eight entries the rest are ignored.
  if (w && nw > 0) {
    ws_cull_w_n = nw > 8 ? 8 : nw;
    for (int i = 0; i < ws_cull_w_n; ++i) ws_cull_w_imms[i] = int32_t(w[i]);
  }
  if (h && nh > 0) {
    ws_cull_h_n = nh > 8 ? 8 : nh;
    for (int i = 0; i < ws_cull_h_n; ++i) ws_cull_h_imms[i] = int32_t(h[i]);
  }
  ws_sites_refresh();  // the automatic classification asks for these immediates
}

void gpu_ws_set_auto_hooks(int auto_cull, int auto_backdrop) {
  ws_auto_cull_on_cfg = auto_cull ? 1 : 0;
  ws_auto_backdrop_on_cfg = auto_backdrop ? 1 : 0;
  ws_sites_refresh();
}

// ---- lookups -------------------------------------------------------------------------------

int psx_ws_is_cull_screen_x_site(uint32_t pc) { return in_list(ws_explicit_screen_x_sites, pc); }
int psx_ws_is_cull_bias_site(uint32_t pc) { return in_list(ws_explicit_bias_sites, pc); }
int psx_ws_is_cull_slti_site(uint32_t pc) { return in_list(ws_explicit_slti_sites, pc); }
int psx_ws_is_cull_range_site(uint32_t pc) { return in_list(ws_explicit_range_sites, pc); }
int psx_ws_is_cull_slti_lower_site(uint32_t pc) { return in_list(ws_explicit_slti_lower_sites, pc); }
int psx_ws_is_cull_negsub_site(uint32_t pc) { return in_list(ws_explicit_negsub_sites, pc); }
int psx_ws_is_cull_vxrange_site(uint32_t pc) { return in_list(ws_explicit_vxrange_sites, pc); }
int psx_ws_is_cull_depth_site(uint32_t pc) { return in_list(ws_explicit_depth_sites, pc); }
int psx_ws_is_cull_plane_nx_site(uint32_t pc) { return in_list(ws_explicit_plane_nx_sites, pc); }
int psx_ws_is_cull_xclip_load_site(uint32_t pc) { return in_list(ws_explicit_xclip_load_sites, pc); }
int psx_ws_is_cull_bltz_site(uint32_t pc) { return in_list(ws_explicit_bltz_sites, pc); }
int psx_ws_is_cull_bgez_site(uint32_t pc) { return in_list(ws_explicit_bgez_sites, pc); }
int psx_ws_is_cull_branch_keep_site(uint32_t pc) { return in_list(ws_explicit_branch_keep_sites, pc); }
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc) { return in_list(ws_explicit_clip_edge_x_load_sites, pc); }
int psx_ws_is_cull_bias_lower_site(uint32_t pc) { return in_list(ws_explicit_bias_lower_sites, pc); }

// The instruction word must match as well as the address, so different code loaded at the same
// address is not taken for the site.
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t instruction) {
  const uint32_t p = pc & PHYS;
  for (int i = 0; i < ws_signed_bound_n; ++i)
    if (ws_signed_bound_addr[i] == p && ws_signed_bound_expected[i] == instruction) return 1;
  return 0;
}

// Only the low 16 bits of the argument take part, as in the instruction field, so a whole
// instruction word's immediate needs no masking by the caller.
int psx_ws_is_cull_w_imm(uint32_t imm) {
  for (int i = 0; i < ws_cull_w_n; ++i)
    if (uint32_t(ws_cull_w_imms[i]) == (imm & 0xFFFFu)) return 1;
  return 0;
}

int psx_ws_auto_cull_on() { return ws_auto_cull_on_cfg; }

// A new site list has to be added here and in gpu_ws_site_listed as well, since both name each
// list one by one.
int ws_site_tables_filled() {
  const SiteList* const lists[] = {
      &ws_explicit_screen_x_sites,    &ws_explicit_bias_sites,       &ws_explicit_slti_sites,
      &ws_explicit_range_sites,       &ws_explicit_slti_lower_sites, &ws_explicit_negsub_sites,
      &ws_explicit_vxrange_sites,     &ws_explicit_depth_sites,      &ws_explicit_plane_nx_sites,
      &ws_explicit_xclip_load_sites,  &ws_explicit_bltz_sites,       &ws_explicit_bgez_sites,
      &ws_explicit_branch_keep_sites, &ws_explicit_clip_edge_x_load_sites, &ws_explicit_bias_lower_sites};
  for (const SiteList* l : lists)
    if (l->n > 0) return 1;
  // NCLIP sites decide only with the precise NCLIP switch on.
  const bool nclip = ws_precise_nclip_cfg && ws_nclip_n > 0;
  // Automatic culling counts as filled even with empty tables, because it finds its sites from the
  // instruction words.
  return ws_auto_cull_on_cfg || nclip || ws_masked_reject_n > 0 || ws_cull_keep_n > 0 || ws_cull_scale_n > 0 ||
         ws_angle_n > 0 || ws_signed_bound_n > 0;
}
uint32_t psx_ws_clip_edge_width() { return uint32_t(ws_clip_edge_width); }

int gpu_ws_site_listed(uint32_t pc, uint32_t instruction) {
  // With widescreen off no address is reported, even if the tables are filled.
  if (ws_mode == WS_MODE_OFF) return 0;
  const uint32_t p = pc & PHYS;
  const SiteList* const lists[] = {
      &ws_explicit_screen_x_sites,    &ws_explicit_bias_sites,       &ws_explicit_slti_sites,
      &ws_explicit_range_sites,       &ws_explicit_slti_lower_sites, &ws_explicit_negsub_sites,
      &ws_explicit_vxrange_sites,     &ws_explicit_depth_sites,      &ws_explicit_plane_nx_sites,
      &ws_explicit_xclip_load_sites,  &ws_explicit_bltz_sites,       &ws_explicit_bgez_sites,
      &ws_explicit_branch_keep_sites, &ws_explicit_clip_edge_x_load_sites, &ws_explicit_bias_lower_sites};
  for (const SiteList* l : lists)
    if (in_list(*l, p)) return 1;
  // Record tables by address alone: a word that does not match asks and
  // gets the plain answer, which costs only the executor's step.
  for (int i = 0; i < ws_masked_reject_n; ++i)
    if (ws_masked_reject_sites[i].address == p) return 1;
  for (int i = 0; i < ws_cull_keep_n; ++i)
    if (ws_cull_keep_sites[i].address == p) return 1;
  for (int i = 0; i < ws_cull_scale_n; ++i)
    if (ws_cull_scale_sites[i].address == p) return 1;
  for (int i = 0; i < ws_angle_n; ++i)
    if (ws_angle_sites[i].address == p) return 1;
  for (int i = 0; i < ws_signed_bound_n; ++i)
    if (ws_signed_bound_addr[i] == p) return 1;
  for (int i = 0; i < ws_nclip_n; ++i)
    if (ws_nclip_sites[i].address == p) return 1;
  (void)instruction;
  // The remaining kinds of site are not held in the tables above, so their own lookups are asked
  // last.
  return psx_ws_aspect_cone_site(nullptr, pc, 0, 0, nullptr) || psx_ws_is_local_viewport_width_site(pc) ||
         psx_ws_is_backdrop_site(pc);
}

// ---- predicates ------------------------------------------------------------------------------

int psx_ws_cull_slti(int32_t v, int32_t imm) { return int64_t(v) < int64_t(imm) + ws_margin(); }

// The immediate is sign-extended as SLTI does it, then moved left by M. With 0xFFF0, that is -16,
// and M = 53, the test becomes v < -69, so an object at -40 no longer counts as left of the bound.
int psx_ws_cull_slti_lower(int32_t v, int32_t imm) { return int64_t(v) < int64_t(sext16(uint32_t(imm))) - ws_margin(); }

// Moves the left edge from 0 to -M: with M = 53, v = -30 no longer takes the branch and v = -54
// still does. The 64-bit operands keep the negation from overflowing.
int psx_ws_cull_bltz(int32_t v) { return int64_t(v) < -int64_t(ws_margin()); }

int psx_ws_cull_bgez(int32_t v) { return int64_t(v) >= -int64_t(max0(ws_margin())); }

// For values with the coordinate in the upper 16 bits, so the margin is shifted to the same scale:
// M = 53 gives a limit of -3473408.
int psx_ws_cull_bltz_hi(int32_t v) { return int64_t(v) < -(int64_t(max0(ws_margin())) << 16); }

int psx_ws_cull_sltiu(uint32_t v, uint32_t imm) {
  const int32_t m = ws_margin();
  // One unsigned comparison tests both ends of a range. Shifting the value by M and enlarging the
  // limit by 2M turns 0 <= x < imm into -M <= x < imm + M. With imm = 320, M = 53 and x = -40 it
  // compares 13 < 426 and accepts.
  return uint32_t(sext16(v) + m) < uint32_t(imm + 2u * uint32_t(m));
}

int psx_ws_cull_vxrange(uint32_t v, int32_t imm) {
  const int32_t m = ws_margin();
  // The same widening for a 16-bit quantity, so the sum has to wrap at 16 bits: 0xFFE0 (-32) plus
  // 53 gives 0x10015, cut to 21, which is below 320 + 106. Without the cut it would fail.
  return ((v + uint32_t(m)) & 0xFFFFu) < uint32_t(sext16(uint32_t(imm)) + 2 * m);
}

int psx_ws_cull_sltu_band(uint32_t a, uint32_t b) {
  const int32_t m = ws_margin();
  // Without a margin the original unsigned comparison is returned, on all 32 bits and before any
  // sign extension.
  if (m <= 0) return a < b;
  const int32_t x = sext16(a);
  // The lower end moves out by four margins, -212 for M = 53, while the upper end stays at b, now
  // compared as signed.
  return -4 * m <= x && x < int32_t(b);
}

uint32_t psx_ws_cull_lui_hi(uint32_t imm) {
  const int32_t m = ws_margin();
  if (m <= 0) return (imm & 0xFFFFu) << 16;
  const int32_t x = sext16(imm);
  if (x == 0) return 0;
  // Returns the whole register value a LUI would load, with the signed upper half pushed away from
  // zero. For M = 53, 0x0140 (320) gives 0x01750000 and 0xFFC0 (-64) gives 0xFF8B0000. Zero has no
  // side and is left alone above.
  return uint32_t(x > 0 ? x + m : x - m) << 16;
}

int32_t psx_ws_screen_x_bound(int32_t v) {
  const int32_t m = ws_margin();
  // The sign tells which edge the bound guards: -160 becomes -213 and 160 becomes 213 for M = 53,
  // while 0 stays.
  return v < 0 ? v - m : v == 0 ? 0 : v + m;
}

int32_t psx_ws_player_x_bound(int32_t v) {
  const int32_t m = ws_margin();
  if (m <= 0) return v;
  // Scales by the ratio of the widened width to 320 instead of adding the margin: for M = 53, 100
  // becomes 100 * 426 / 320 = 133.
  return int32_t(uint32_t(uint64_t(int64_t(v) * (2 * int64_t(m) + 320) / 320)));
}

int32_t psx_ws_clip_edge_x(int32_t v, int32_t width) {
  const int32_t m = ws_margin();
  if (m <= 0) return v;
  // Only values lying exactly on a picture edge move: with width 320 and M = 53, 0 becomes -53 and
  // 320 becomes 373. A clip edge inside the picture, such as 100, keeps its place.
  return v == 0 ? -m : v == width ? width + m : v;
}

// With the largest signed value as the bound, a signed test for X above it cannot succeed, so the
// comparison stops clipping.
int32_t psx_ws_xclip_bound(int32_t v) { return ws_margin() > 0 ? 0x7FFFFFFF : v; }

// With a margin only the masked bits reject: v = 3 with mask 4 is rejected in 4:3 and kept in
// widescreen.
int psx_ws_masked_reject(uint32_t v, uint32_t mask) { return ws_margin() > 0 ? (v & mask) != 0 : v != 0; }

int psx_ws_cull_keep_result(int plain, int keep) { return ws_margin() > 0 ? keep != 0 : plain; }

int32_t psx_ws_cull_scale(int32_t v, int32_t half_extent) {
  const int32_t m = ws_margin();
  return m > 0 && half_extent > 0 ? scale_by(v, m, half_extent) : v;
}

int32_t psx_ws_depth_bound(int32_t b) {
  const int64_t den = int64_t(ws_cfg_den) * 4;
  if (ws_margin() <= 0 || den <= 0) return b;
  // Multiplies by the configured aspect over 4:3, that is num * 3 / (den * 4). For 16:9 a bound of
  // 3000 becomes 3000 * 48 / 36 = 4000.
  return int32_t(div_round(int64_t(b) * ws_cfg_num * 3, den));
}

int32_t psx_ws_plane_nx(int32_t v) {
  if (ws_margin() <= 0) return v;
  int32_t half = 0, target = 0;
  // A local viewport layout takes precedence over the configured aspect. If it reports no usable
  // target the value stays as it is; there is no fall back to the global ratio.
  if (ws_local_viewport_layout(nullptr, &half, &target, nullptr))
    return target > 0 ? int32_t(div_round(int64_t(v) * half, target)) : v;
  const int64_t den = int64_t(ws_cfg_num) * 3;
  if (den <= 0) return v;
  // The inverse of the factor in psx_ws_depth_bound: shrinking the X part of a side plane's normal
  // opens the view sideways. For 16:9, 4096 becomes 4096 * 36 / 48 = 3072.
  return int32_t(div_round(int64_t(v) * ws_cfg_den * 4, den));
}

int32_t psx_ws_activation_margin() {
  const int32_t m = ws_margin();
  // The guard pixels are added only on top of a real margin, so 4:3 activation distances do not
  // change.
  return m > 0 ? m + ws_activation_guard_pixels : 0;
}

int32_t psx_ws_angle_widen(int32_t angle) { return widen_angle_counted(angle, ws_margin()); }

void gpu_ws_get_angle_stats(uint64_t* calls, uint64_t* identity, uint32_t* max_vanilla, uint32_t* max_widened) {
  if (calls) *calls = ws_angle_calls;
  if (identity) *identity = ws_angle_43_identity;
  if (max_vanilla) *max_vanilla = ws_angle_max_vanilla;
  if (max_widened) *max_widened = ws_angle_max_widened;
}

// ---- interpreter forms -------------------------------------------------------------------------

int psx_ws_masked_reject_site(uint32_t pc, uint32_t instruction, uint32_t v, int taken) {
  const uint32_t p = pc & PHYS;
  for (int i = 0; i < ws_masked_reject_n; ++i) {
    const MaskedRejectSite& s = ws_masked_reject_sites[i];
    if (s.address != p || s.expected != instruction) continue;
    // On a match the outcome is worked out afresh from v; the caller's taken is used only when no
    // record fits.
    return psx_ws_x_margin() <= 0 ? v != 0 : (v & s.mask) != 0;
  }
  return taken;
}

// Returns 1 if the site was recognised, with the outcome in *out. On 0, *out is untouched and the
// caller has to use its own result.
int psx_ws_cull_keep_site(uint32_t pc, uint32_t instruction, int plain, int* out) {
  const uint32_t p = pc & PHYS;
  for (int i = 0; i < ws_cull_keep_n; ++i) {
    const KeepSite& s = ws_cull_keep_sites[i];
    if (s.address != p || s.expected != instruction) continue;
    if (out) *out = ws_margin() <= 0 ? plain : s.result;
    return 1;
  }
  return 0;
}

int psx_ws_cull_scale_site(uint32_t pc, uint32_t instruction, uint32_t rs, uint32_t rt, int* out) {
  const uint32_t p = pc & PHYS;
  for (int i = 0; i < ws_cull_scale_n; ++i) {
    const ScaleSite& s = ws_cull_scale_sites[i];
    if (s.address != p || s.expected != instruction) continue;
    const int32_t m = ws_margin();
    if (m > 0 && s.half_extent > 0) {
      // rs and rt are copies of the register values, so scaling through this reference changes the
      // comparison and not the guest's registers.
      uint32_t& bound = s.operand ? rt : rs;
      bound = uint32_t(scale_by(int32_t(bound), m, s.half_extent));
    }
    // Function code 0x2A is SLT and compares signed; other words compare unsigned. With rs = 200,
    // rt = 160, operand 1, half_extent 160 and M = 53, rt becomes 213 and the result changes from
    // 0 to 1.
    if (out) *out = (instruction & 63u) == 0x2Au ? int32_t(rs) < int32_t(rt) : rs < rt;
    return 1;
  }
  return 0;
}

int psx_ws_angle_site(uint32_t pc, uint32_t instruction, int32_t* out) {
  const uint32_t p = pc & PHYS;
  for (int i = 0; i < ws_angle_n; ++i) {
    const AngleSite& s = ws_angle_sites[i];
    if (s.address != p || s.expected != instruction) continue;
    // The angle is the instruction's own 16-bit immediate, so no register value is needed: a word
    // ending in 0x0200 widens an angle of 512.
    if (out) *out = widen_angle_counted(sext16(instruction), ws_margin());
    return 1;
  }
  return 0;
}

int psx_ws_nclip_branch(uint32_t pc, uint32_t instruction, int32_t value, int taken) {
  if (!ws_precise_nclip_cfg || ws_margin() <= 0) return taken;
  const uint32_t p = pc & PHYS;
  for (int i = 0; i < ws_nclip_n; ++i) {
    if (ws_nclip_sites[i].address != p || ws_nclip_sites[i].instruction != instruction) continue;
    int32_t n = 0;
    const int have = ws_nclip_previous[i] ? gte_nclip_native_wide_previous_sign(value, &n)
                                          : gte_nclip_native_wide_sign(value, &n);
    // Without a native-wide sign for this value the guest's own decision stands.
    if (!have) return taken;
    // Repeats the branch's own condition on n. The word equals one checked at registration, so an
    // opcode other than 6 or 7 can only be 1, where the lowest rt bit tells BGEZ from BLTZ.
    const uint32_t op = instruction >> 26;
    int decision;
    if (op == 6) decision = n <= 0;                                     // BLEZ
    else if (op == 7) decision = n > 0;                                 // BGTZ
    else if ((instruction >> 16) & 1u) decision = n >= 0;               // BGEZ
    else decision = n < 0;                                              // BLTZ
    // Counts each branch whose outcome changed, in either direction.
    if (decision != (taken != 0)) ++ws_nclip_rescues;
    return decision;
  }
  return taken;
}

// ---- automatic screen-cull detection ---------------------------------------------------------------

static int width_compare(uint32_t w) {
  // Opcodes 10 and 11 are SLTI and SLTIU, the comparisons that carry their limit as an immediate.
  const uint32_t op = w >> 26;
  return (op == 10 || op == 11) && psx_ws_is_cull_w_imm(w & 0xFFFFu);
}

// Calls for both a width and a height immediate among the function's SLTI and SLTIU words, in
// either order and at any distance. A lone comparison with 320 is not enough, since that number
// can occur for other reasons; 320 together with 224 is.
int psx_ws_func_has_screen_cull(const uint32_t* words, int count) {
  if (!words || count <= 0) return 0;
  int have_w = 0, have_h = 0;
  for (int i = 0; i < count; ++i) {
    const uint32_t op = words[i] >> 26;
    if (op != 10 && op != 11) continue;
    const int32_t imm = int32_t(words[i] & 0xFFFFu);
    for (int k = 0; k < ws_cull_w_n; ++k) have_w |= imm == ws_cull_w_imms[k];
    for (int k = 0; k < ws_cull_h_n; ++k) have_h |= imm == ws_cull_h_imms[k];
    if (have_w && have_h) return 1;
  }
  return 0;
}

int psx_ws_cull_bltz_at(const uint32_t* words, int count, int index) {
  if (!words || index < 0 || index >= count) return 0;
  const uint32_t b = words[index];
  // Accepts only BLTZ, opcode 1 with rt 0, on whichever register.
  if ((b & 0xFC1F0000u) != 0x04000000u) return 0;
  // First pattern: the width comparison sits directly behind the branch, in its delay slot.
  if (index + 1 < count && width_compare(words[index + 1])) return 1;
  if (index == 0) return 0;
  const uint32_t add = words[index - 1];
  // Second pattern: the ADDU just before must write the register the branch tests, so the branch
  // asks whether a sum, such as centre plus half width, lies left of 0.
  if ((add & 0xFC00003Fu) != 0x21u || ((add >> 11) & 31u) != ((b >> 21) & 31u)) return 0;
  const uint32_t rs = (add >> 21) & 31u, rt = (add >> 16) & 31u;
  // Looks up to four words ahead for the SUBU of the same two registers in the same order, then up
  // to two words further for the width comparison. The run "addu v0,a0,a1; bltz v0; nop; subu
  // v0,a0,a1; slti v0,v0,320" matches with k two past the branch and j just after it.
  for (int k = index + 1; k <= index + 4 && k < count; ++k) {
    const uint32_t w = words[k];
    if ((w & 0xFC00003Fu) != 0x23u || ((w >> 21) & 31u) != rs || ((w >> 16) & 31u) != rt) continue;
    for (int j = k + 1; j <= k + 2 && j < count; ++j)
      if (width_compare(words[j])) return 1;
  }
  return 0;
}
