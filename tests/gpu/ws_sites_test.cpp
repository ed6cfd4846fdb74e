// Widescreen site tables and culling predicates: every predicate at M = 53
// (16:9), M = -9 (5:4) and without a margin; the sorted lists with their
// cap; the record tables matched on address and instruction word; the
// interpreter's forms, automatic cull detection and the back-face rescue.
#include <functional>

#include "runtime/gpu/gpu_ws_internal.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/gte_ctx.h"
#include "tests/gpu/gpu_fixture.h"

namespace {

// The GTE's NCLIP record for MAC0 value: the last NCLIP with exact sign
// sign, the one before with -sign, both natively wide (or none known).
void nclip_record(int32_t value, int8_t sign, bool known) {
  GteNclipRecord r{};
  // Both entries get the same value, so a test can tell which one was consulted only by the sign:
  // with sign 1 the last reads as positive and the one before as negative.
  r.value = r.prev_value = value;
  r.sign = sign;
  r.prev_sign = int8_t(-sign);
  // Clearing both valid flags leaves the signs filled in, so a caller that skips the flag would
  // still find a plausible sign.
  r.valid = r.prev_valid = known ? 1 : 0;
  r.native_wide = r.prev_native_wide = 1;
  r.generation = r.prev_generation = gte_geometry_generation();
  gte_nclip_test_set_record(&r);
}

// Fixture that starts each test in gameplay at margin 0, so a test states the aspect it needs by
// calling margin(). Site tables are not set here; a test registers those it relies on.
class WsSites : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    gpu_write_gp1(0x08000001u);
    gpu_ws_set_full_2d(1);  // every frame is gameplay: widened, never native 4:3
    margin(0);
  }
  // The margin goes back to 0 before the base class tears down. margin() also clears both guards
  // and the override, so guard pixels set by one test do not reach the next.
  void TearDown() override {
    margin(0);
    gpu_ws_set_full_2d(0);
    gpu_ws_set_precise_nclip(0);
    GpuTest::TearDown();
  }
  // 53 at 16:9, -9 at 5:4, 0 at 4:3 (all in projection widening).
  static void margin(int m) {
    // The override and the guards are reset before the aspect is chosen, so that the margin
    // asserted below comes from the aspect alone.
    gpu_ws_set_margin_override(-1);
    gpu_ws_set_cull_guard_pixels(0);
    gpu_ws_set_activation_guard_pixels(0);
    // Values other than 53 and -9 fall through to 4:3 with widening off, so asking for an
    // unsupported margin such as 120 fails the assertion instead of testing at the wrong one.
    if (m == 53) gpu_ws_configure(16, 9, 0, 0, WS_MODE_PROJECTION);
    else if (m == -9) gpu_ws_configure(5, 4, 0, 0, WS_MODE_PROJECTION);
    else gpu_ws_configure(4, 3, 0, 0, WS_MODE_OFF);
    // A fatal assertion returns from this helper only. The calling test goes on, so look at this
    // failure first when many expectations fail together.
    ASSERT_EQ(psx_ws_x_margin(), m);
  }
};

// Encodes a register-form MIPS word. The primary opcode is 0 and so has no term, and the shift
// field stays 0. special(2, 3, 1, 0x2A) gives 0x0043082A, slt at, v0, v1. Register numbers are not
// masked, so one above 31 would spill into the next field.
constexpr uint32_t special(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t fn) {
  return rs << 21 | rt << 16 | rd << 11 | fn;
}
// Encodes an immediate-form MIPS word. Masking the immediate keeps a negative one from overwriting
// the register fields. itype(10, 2, 1, 320) gives 0x28410140, slti at, v0, 320.
constexpr uint32_t itype(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
  return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFFu);
}

// Edge compares move by M: 370 passes "less than 320" at M = 53 because the limit is 373, and 312
// fails it at M = -9 because the limit is 311. Ratio predicates scale by about 4/3 instead, as
// 1000 becomes 1333, or by 3/4, as 4096 becomes 3072. Several predicates, such as the ratio ones,
// treat a negative margin as plain.
TEST_F(WsSites, PredicatesAtEachMargin) {
  // Results are held as int64_t so that signed and unsigned predicates share one table. A 32-bit
  // unsigned result such as that of lui_hi must therefore be expected as its zero-extended value:
  // -20 widened to -73 is written through uint32_t.
  struct Case {
    const char* what;
    std::function<int64_t()> f;
    int64_t at53, at_minus9, plain;
  } cases[] = {
      {"slti 370<320", [] { return psx_ws_cull_slti(370, 320); }, 1, 0, 0},
      {"slti 373<320", [] { return psx_ws_cull_slti(373, 320); }, 0, 0, 0},
      {"slti 312<320", [] { return psx_ws_cull_slti(312, 320); }, 1, 0, 1},
      {"slti_lower -54<0", [] { return psx_ws_cull_slti_lower(-54, 0); }, 1, 1, 1},
      {"slti_lower -52<0", [] { return psx_ws_cull_slti_lower(-52, 0); }, 0, 1, 1},
      {"slti_lower 5<0", [] { return psx_ws_cull_slti_lower(5, 0); }, 0, 1, 0},
      {"slti_lower sext16", [] { return psx_ws_cull_slti_lower(-60, 0xFFF6); }, 0, 1, 1},
      {"bltz -53", [] { return psx_ws_cull_bltz(-53); }, 0, 1, 1},
      {"bltz -54", [] { return psx_ws_cull_bltz(-54); }, 1, 1, 1},
      {"bltz 5", [] { return psx_ws_cull_bltz(5); }, 0, 1, 0},
      {"bgez -53", [] { return psx_ws_cull_bgez(-53); }, 1, 0, 0},
      {"bgez -1", [] { return psx_ws_cull_bgez(-1); }, 1, 0, 0},
      {"bgez -54", [] { return psx_ws_cull_bgez(-54); }, 0, 0, 0},
      {"bltz_hi", [] { return psx_ws_cull_bltz_hi(-(53 << 16)); }, 0, 1, 1},
      {"bltz_hi below", [] { return psx_ws_cull_bltz_hi(-(53 << 16) - 1); }, 1, 1, 1},
      {"sltiu -16", [] { return psx_ws_cull_sltiu(0xFFF0u, 320); }, 1, 0, 0},
      {"sltiu 370", [] { return psx_ws_cull_sltiu(370, 320); }, 1, 0, 0},
      {"vxrange -16", [] { return psx_ws_cull_vxrange(0xFFF0u, 320); }, 1, 0, 0},
      {"vxrange 300", [] { return psx_ws_cull_vxrange(300, 320); }, 1, 1, 1},
      {"sltu_band -200", [] { return psx_ws_cull_sltu_band(0xFF38u, 320); }, 1, 0, 0},
      {"sltu_band -213", [] { return psx_ws_cull_sltu_band(uint32_t(-213), 320); }, 0, 0, 0},
      {"sltu_band 330", [] { return psx_ws_cull_sltu_band(330, 320); }, 0, 0, 0},
      {"lui_hi 320", [] { return int64_t(psx_ws_cull_lui_hi(320)); }, int64_t(373) << 16, int64_t(320) << 16,
       int64_t(320) << 16},
      {"lui_hi -20", [] { return int64_t(psx_ws_cull_lui_hi(0xFFEC)); }, int64_t(uint32_t(-73 * 65536)),
       int64_t(0xFFECu) << 16, int64_t(0xFFECu) << 16},
      {"lui_hi 0", [] { return int64_t(psx_ws_cull_lui_hi(0)); }, 0, 0, 0},
      {"screen_x_bound 320", [] { return psx_ws_screen_x_bound(320); }, 373, 311, 320},
      {"screen_x_bound -64", [] { return psx_ws_screen_x_bound(-64); }, -117, -55, -64},
      {"screen_x_bound 0", [] { return psx_ws_screen_x_bound(0); }, 0, 0, 0},
      {"player_x_bound", [] { return psx_ws_player_x_bound(320); }, 426, 320, 320},
      {"player_x_bound neg", [] { return psx_ws_player_x_bound(-100); }, -133, -100, -100},
      {"clip_edge 0", [] { return psx_ws_clip_edge_x(0, 320); }, -53, 0, 0},
      {"clip_edge 320", [] { return psx_ws_clip_edge_x(320, 320); }, 373, 320, 320},
      {"clip_edge 160", [] { return psx_ws_clip_edge_x(160, 320); }, 160, 160, 160},
      {"xclip", [] { return psx_ws_xclip_bound(200); }, 0x7FFFFFFF, 200, 200},
      {"masked_reject 2&1", [] { return psx_ws_masked_reject(2, 1); }, 0, 1, 1},
      {"masked_reject 3&1", [] { return psx_ws_masked_reject(3, 1); }, 1, 1, 1},
      {"keep_result", [] { return psx_ws_cull_keep_result(0, 1); }, 1, 0, 0},
      {"scale 160/160", [] { return psx_ws_cull_scale(160, 160); }, 213, 160, 160},
      {"scale D 0", [] { return psx_ws_cull_scale(160, 0); }, 160, 160, 160},
      {"scale clamp", [] { return psx_ws_cull_scale(0x7FFFFFFF, 1); }, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
      {"depth 1000", [] { return psx_ws_depth_bound(1000); }, 1333, 1000, 1000},
      {"depth -1000", [] { return psx_ws_depth_bound(-1000); }, -1333, -1000, -1000},
      {"plane_nx 4096", [] { return psx_ws_plane_nx(4096); }, 3072, 4096, 4096},
      {"plane_nx -3", [] { return psx_ws_plane_nx(-3); }, -2, -3, -3},
      {"activation", [] { return psx_ws_activation_margin(); }, 53, 0, 0},
      {"angle 256", [] { return psx_ws_angle_widen(256); }, 329, 256, 256},
  };
  // The order must match the three expected columns, which are picked by index below. Plain comes
  // last, so the guard checks after the loop have to set 53 again.
  const int margins[3] = {53, -9, 0};
  for (int k = 0; k < 3; ++k) {
    margin(margins[k]);
    for (const Case& c : cases) {
      const int64_t want = k == 0 ? c.at53 : k == 1 ? c.at_minus9 : c.plain;
      EXPECT_EQ(c.f(), want) << c.what << " at M = " << margins[k];
    }
  }
  // Guard pixels widen M; the activation guard only the activation margin.
  margin(53);
  // 53 + 7 = 60 for activation. The cull limit must stay at 373: had the 7 leaked into it, 379
  // would be below 380 and pass.
  gpu_ws_set_activation_guard_pixels(7);
  EXPECT_EQ(psx_ws_activation_margin(), 60);
  EXPECT_EQ(psx_ws_cull_slti(379, 320), 0);
  // The cull limit becomes 320 + 53 + 10 = 383, so 382 now passes.
  gpu_ws_set_cull_guard_pixels(10);
  EXPECT_EQ(psx_ws_cull_slti(382, 320), 1);
}

// The expected angles fit atan(tan(angle) * (160 + M) / 160) with 4096 units to a turn. 512 is 45
// degrees; times 213/160 that gives about 53.1 degrees, or 604. A quarter turn or a negative angle
// ends at 1023, while zero angles and margins of zero or less leave the angle as it is.
TEST_F(WsSites, AngleWidening) {
  struct Case {
    int32_t angle, m, want;
  } cases[] = {{256, 53, 329}, {512, 53, 604}, {1000, 53, 1006}, {100, 120, 172}, {0, 53, 0},
               {1024, 53, 1023}, {-5, 53, 1023}, {256, 0, 256}, {256, -9, 256}, {1, 53, 1}};
  // M is passed in, so these cases do not depend on the configured margin, which is still 0 from
  // SetUp.
  for (const Case& c : cases) EXPECT_EQ(psx_ws_widen_angle_q12(c.angle, c.m), c.want) << c.angle << " " << c.m;

  // The counters: calls, unchanged returns, the largest angles seen.
  const uint32_t addr[] = {0x80014000u}, word[] = {itype(9, 0, 4, 512)};
  EXPECT_EQ(gpu_ws_set_angle_sites(addr, word, 1), 1);
  margin(53);
  int32_t out = 0;
  // The site was registered through KSEG0 and is asked for through KSEG1: the segment bits do not
  // take part in the match.
  EXPECT_EQ(psx_ws_angle_site(0xA0014000u, word[0], &out), 1);
  EXPECT_EQ(out, 604);
  EXPECT_EQ(psx_ws_angle_site(0x80014000u, itype(9, 0, 4, 511), &out), 0);  // another word: no site
  // A null output pointer is allowed and still reports the match, but such a query is left out of
  // the call count checked below.
  EXPECT_EQ(psx_ws_angle_site(0x80014000u, word[0], nullptr), 1);
  margin(0);
  EXPECT_EQ(psx_ws_angle_site(0x80014000u, word[0], &out), 1);
  EXPECT_EQ(out, 512);
  uint64_t calls, identity;
  uint32_t vanilla, widened;
  // Two calls count, the widened one at 53 and the one at margin 0. The second returned 512
  // unchanged and is the single identity.
  gpu_ws_get_angle_stats(&calls, &identity, &vanilla, &widened);
  EXPECT_EQ(calls, 2u);
  EXPECT_EQ(identity, 1u);
  EXPECT_EQ(vanilla, 512u);
  EXPECT_EQ(widened, 604u);
}

TEST_F(WsSites, SortedListsMaskSortDedupeAndCap) {
  std::vector<uint32_t> many;
  // Addresses run downwards, so configuration order is the reverse of sorted order and the test
  // can tell whether the cap is applied before or after sorting.
  for (uint32_t i = 0; i < 300; ++i) many.push_back(0x80020000u + 4 * (299 - i));
  many[1] = many[0];  // a duplicate within the first 256
  testing::internal::CaptureStderr();
  // The cap cuts to 256 entries first and the duplicate is dropped afterwards, leaving 255.
  // Removing duplicates first would have left 256.
  EXPECT_EQ(gpu_ws_set_cull_screen_x_sites(many.data(), int(many.size())), 255);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[widescreen] screen_x_sites: 300 sites exceed the interpreter cap of 256; sites past the cap stay "
            "vanilla in interpreted code\n");
  // The first 256 in configuration order are kept: the highest addresses.
  EXPECT_TRUE(psx_ws_is_cull_screen_x_site(0x80020000u + 4 * 299));
  EXPECT_TRUE(psx_ws_is_cull_screen_x_site(0x00020000u + 4 * 44));  // KUSEG alias
  // Entry 255 is the last one kept and has offset 4 * (299 - 255) = 4 * 44, so 4 * 43 is the first
  // one dropped. The next line shows that the low address bits are compared too: 4 * 100 is
  // listed, but two bytes past it is no site.
  EXPECT_FALSE(psx_ws_is_cull_screen_x_site(0x80020000u + 4 * 43));
  EXPECT_FALSE(psx_ws_is_cull_screen_x_site(0x80020002u + 4 * 100));

  // Every list answers its own lookup, named in its cap line.
  const uint32_t a[] = {0x80030010u, 0xA0030000u};
  // Pairs a setter with its lookup. The explicit and branch setters take three lists and are
  // expected to return the count of the third, so rows that fill the first or second list add 2 to
  // a return of 0.
  struct List {
    std::function<int()> set;
    int (*is)(uint32_t);
  } lists[] = {
      {[&] { return gpu_ws_set_slti_lower_cull_sites(a, 2); }, psx_ws_is_cull_slti_lower_site},
      {[&] { return gpu_ws_set_negsub_cull_sites(a, 2); }, psx_ws_is_cull_negsub_site},
      {[&] { return gpu_ws_set_vxrange_cull_sites(a, 2); }, psx_ws_is_cull_vxrange_site},
      {[&] { return gpu_ws_set_depth_cull_sites(a, 2); }, psx_ws_is_cull_depth_site},
      {[&] { return gpu_ws_set_plane_nx_sites(a, 2); }, psx_ws_is_cull_plane_nx_site},
      {[&] { return gpu_ws_set_xclip_load_sites(a, 2); }, psx_ws_is_cull_xclip_load_site},
      {[&] { return gpu_ws_set_explicit_cull_sites(a, 2, nullptr, 0, nullptr, 0) + 2; }, psx_ws_is_cull_bias_site},
      {[&] { return gpu_ws_set_explicit_cull_sites(nullptr, 0, a, 2, nullptr, 0) + 2; }, psx_ws_is_cull_slti_site},
      {[&] { return gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, a, 2); }, psx_ws_is_cull_range_site},
      {[&] { return gpu_ws_set_branch_cull_sites(a, 2, nullptr, 0, nullptr, 0) + 2; }, psx_ws_is_cull_bltz_site},
      {[&] { return gpu_ws_set_branch_cull_sites(nullptr, 0, a, 2, nullptr, 0) + 2; }, psx_ws_is_cull_bgez_site},
      {[&] { return gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, a, 2); }, psx_ws_is_cull_branch_keep_site},
      {[&] {
         // The third argument is the clip width. Passing 0 selects 320, as the check after the
         // loop shows.
         gpu_ws_set_clip_edge_x_load_sites(a, 2, 0);
         return 2;
       },
       psx_ws_is_cull_clip_edge_x_load_site},
      {[&] {
         gpu_ws_set_bias_lower_cull_sites(a, 2);
         return 2;
       },
       psx_ws_is_cull_bias_lower_site},
  };
  // Each lookup is checked right after its own setter, because a later row that shares the setter
  // passes null for this list and so empties it.
  for (const List& l : lists) {
    EXPECT_EQ(l.set(), 2);
    // The two addresses were given out of order and through different segments, and both are asked
    // for through another alias, so masking and sorting both have to work.
    EXPECT_TRUE(l.is(0x00030010u) && l.is(0x80030000u));
    EXPECT_FALSE(l.is(0x80030004u));
  }
  EXPECT_EQ(psx_ws_clip_edge_width(), 320u);
  gpu_ws_set_clip_edge_x_load_sites(a, 2, 512);
  EXPECT_EQ(psx_ws_clip_edge_width(), 512u);
  // A null list or a negative count empties the list.
  EXPECT_EQ(gpu_ws_set_depth_cull_sites(nullptr, 5), 0);
  // The loop above had filled this list, so a miss here shows that the null call really emptied
  // it.
  EXPECT_FALSE(psx_ws_is_cull_depth_site(0x80030000u));
  EXPECT_EQ(gpu_ws_set_depth_cull_sites(a, -1), 0);
}

TEST_F(WsSites, RecordTablesMatchAddressAndWord) {
  // The two words differ only in the register tested. Matching the word as well as the address
  // keeps a site from acting on other code loaded at the same place.
  const uint32_t bne = itype(5, 2, 0, 4), other = itype(5, 3, 0, 4);
  const uint32_t addr[] = {0x80040000u}, words[] = {bne}, masks[] = {0x1};
  EXPECT_EQ(gpu_ws_set_masked_reject_sites(addr, words, masks, 1), 1);
  margin(53);
  // The last argument is the plain branch outcome, returned when no site matches. At a matching
  // site it is ignored, so the calls here pass the opposite of the answer they want: 2 & 1 is 0
  // although the plain outcome is 1.
  EXPECT_EQ(psx_ws_masked_reject_site(0x00040000u, bne, 2, 1), 0);      // only bit 0 rejects now
  EXPECT_EQ(psx_ws_masked_reject_site(0x80040000u, bne, 3, 0), 1);
  EXPECT_EQ(psx_ws_masked_reject_site(0x80040000u, other, 2, 1), 1);    // another word: not a site
  margin(0);
  EXPECT_EQ(psx_ws_masked_reject_site(0x80040000u, bne, 2, 0), 1);      // plain: any bit

  // Keep: the configured answer while widened, the plain one otherwise.
  const uint32_t slti = itype(10, 2, 1, 320);
  const int32_t results[] = {7};  // nonzero is stored as 1
  EXPECT_EQ(gpu_ws_set_cull_keep_sites(addr, &slti, results, 1), 1);
  int out = -1;
  // The return value says whether a site matched and the answer itself goes to out. At margin 0
  // that is the plain result passed in, here 0.
  EXPECT_EQ(psx_ws_cull_keep_site(0x80040000u, slti, 0, &out), 1);
  EXPECT_EQ(out, 0);
  margin(53);
  EXPECT_EQ(psx_ws_cull_keep_site(0x80040000u, slti, 0, &out), 1);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(psx_ws_cull_keep_site(0x80040004u, slti, 0, &out), 0);

  // Scale: the chosen operand widened, then the word's own compare.
  const uint32_t slt = special(2, 3, 1, 0x2A), sltu = special(2, 3, 1, 0x2B);
  const uint32_t saddr[] = {0x80040000u, 0x80040004u}, swords[] = {slt, sltu};
  // Operand 1 widens rt and operand 0 widens rs, by (half + M) / half. With half 160 at M = 53, an
  // rt of 160 becomes 213.
  const int32_t ops[] = {1, 0}, halves[] = {160, 160};
  EXPECT_EQ(gpu_ws_set_cull_scale_sites(saddr, swords, ops, halves, 2), 2);
  EXPECT_EQ(psx_ws_cull_scale_site(0x80040000u, slt, 200, 160, &out), 1);
  EXPECT_EQ(out, 1);  // 200 < 213
  EXPECT_EQ(psx_ws_cull_scale_site(0x80040000u, slt, uint32_t(-5), 160, &out), 1);
  EXPECT_EQ(out, 1);  // signed
  // Here rs is the operand widened. -5 stays negative, and as an unsigned number it is far above
  // 10, so the compare gives 0 where a signed one would give 1.
  EXPECT_EQ(psx_ws_cull_scale_site(0x80040004u, sltu, uint32_t(-5), 10, &out), 1);
  EXPECT_EQ(out, 0);  // unsigned, rs widened
  margin(0);
  EXPECT_EQ(psx_ws_cull_scale_site(0x80040000u, slt, 200, 160, &out), 1);
  EXPECT_EQ(out, 0);

  // Signed X bounds: linear, on address and word, at most 64.
  std::vector<uint32_t> xa(70), xw(70, itype(15, 0, 8, 1));
  for (size_t i = 0; i < xa.size(); ++i) xa[i] = 0x80050000u + 4 * uint32_t(i);
  // This table keeps the first 64 entries of a list that is too long, unlike the masked reject
  // table, which refuses such a list. Index 63 is the last site and index 64 is none.
  EXPECT_EQ(gpu_ws_set_signed_x_bound_sites(xa.data(), xw.data(), 70), 64);
  EXPECT_TRUE(psx_ws_is_signed_x_bound_site(0x00050000u + 4 * 63, xw[0]));
  EXPECT_FALSE(psx_ws_is_signed_x_bound_site(0x80050000u + 4 * 64, xw[0]));
  EXPECT_FALSE(psx_ws_is_signed_x_bound_site(0x80050000u, xw[0] + 1));
}

TEST_F(WsSites, OversizedMaskedRejectTableIsRefusedWhole) {
  const uint32_t addr[] = {0x80040000u}, words[] = {itype(5, 2, 0, 4)}, masks[] = {0x1};
  ASSERT_EQ(gpu_ws_set_masked_reject_sites(addr, words, masks, 1), 1);
  // 257 is one past the accepted size. One vector serves as addresses, words and masks, since the
  // count alone decides the refusal.
  std::vector<uint32_t> many(257, 0x80060000u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(gpu_ws_set_masked_reject_sites(many.data(), many.data(), many.data(), 257), -1);
  EXPECT_EQ(gpu_ws_set_masked_reject_sites(many.data(), many.data(), many.data(), -1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kelvane: invalid masked reject site count 257\nkelvane: invalid masked reject site count -1\n");
  // With value 2 and mask 1 the surviving site answers 0. An emptied table would return the plain
  // outcome, 1.
  margin(53);
  EXPECT_EQ(psx_ws_masked_reject_site(0x80040000u, words[0], 2, 1), 0);  // the earlier table stands
}

TEST_F(WsSites, CullImmediatesAndAutomaticDetection) {
  EXPECT_TRUE(psx_ws_is_cull_w_imm(320) && psx_ws_is_cull_w_imm(321));
  const uint32_t w[] = {0x200}, h[] = {0x100};
  // Null leaves that set of immediates unchanged here, whereas for the site lists it empties the
  // list.
  gpu_ws_set_cull_imms(w, 1, nullptr, 0);  // heights stay
  EXPECT_FALSE(psx_ws_is_cull_w_imm(320));
  EXPECT_TRUE(psx_ws_is_cull_w_imm(0x200));
  const uint32_t fn[] = {itype(10, 2, 1, 0x200), 0, itype(11, 3, 1, 241)};
  // Detection needs a width compare and a height compare in the same function: 0x200 is a
  // configured width and 241 is still a height. With a count of 2 the height compare lies outside
  // the function.
  EXPECT_EQ(psx_ws_func_has_screen_cull(fn, 3), 1);
  EXPECT_EQ(psx_ws_func_has_screen_cull(fn, 2), 0);  // a width compare alone
  // The widths stay at 0x200 while the heights become 0x100 alone, so 241 no longer counts and the
  // pair is broken.
  gpu_ws_set_cull_imms(nullptr, 0, h, 1);
  EXPECT_EQ(psx_ws_func_has_screen_cull(fn, 3), 0);
  const uint32_t w2[] = {320, 321}, h2[] = {224, 241};
  // Puts 320 and 321 back as widths and 241 as a height, which the BLTZ patterns below and later
  // tests depend on.
  gpu_ws_set_cull_imms(w2, 2, h2, 2);
  gpu_ws_set_auto_hooks(5, 0);
  EXPECT_EQ(psx_ws_auto_cull_on(), 1);

  const uint32_t bltz = 0x04400000u | 3;                       // bltz v0
  const uint32_t direct[] = {bltz, itype(10, 2, 1, 320)};     // next word compares with the width
  EXPECT_EQ(psx_ws_cull_bltz_at(direct, 2, 0), 1);
  EXPECT_EQ(psx_ws_cull_bltz_at(direct, 1, 0), 0);            // reads stay below count
  EXPECT_EQ(psx_ws_cull_bltz_at(direct, 2, 1), 0);            // not a BLTZ
  // addu v0, a0, a1; bltz v0; ...; subu t0, a0, a1; slti with a width.
  const uint32_t addu = special(4, 5, 2, 0x21), subu = special(4, 5, 8, 0x23);
  // The branch tests a0 + a1 against zero, and the later compare tests a0 - a1 against the width,
  // so the two check both ends of one span. The words between them are skipped. A count of 6 hides
  // the compare at index 6, and the match fails.
  const uint32_t pattern[] = {addu, bltz, 0, 0, subu, 0, itype(10, 8, 1, 321)};
  EXPECT_EQ(psx_ws_cull_bltz_at(pattern, 7, 1), 1);
  EXPECT_EQ(psx_ws_cull_bltz_at(pattern, 6, 1), 0);
  // The sum goes to v1 while the branch tests v0, so the branch has nothing to do with the span
  // even though the rest of the pattern fits.
  const uint32_t wrong_rd[] = {special(4, 5, 3, 0x21), bltz, subu, itype(10, 8, 1, 321)};
  EXPECT_EQ(psx_ws_cull_bltz_at(wrong_rd, 4, 1), 0);
}

// The third argument is the value the branch tests and the fourth is the outcome the game would
// get. A rescue replaces that outcome with the one the recorded exact sign gives, and needs a
// registered site, precise NCLIP switched on, a widened picture and a known sign.
TEST_F(WsSites, NativeWideBackFaceRescue) {
  const uint32_t bltz = 0x04400005u, blez = itype(6, 2, 0, 5), bgez = 0x04410005u, beq = itype(4, 2, 0, 5);
  const uint32_t addr[] = {0x80070000u, 0x80070004u, 0x80070008u}, words[] = {bltz, blez, bgez};
  ASSERT_EQ(psx_mod_set_native_wide_nclip_sites(addr, words, 3), 1);
  margin(53);
  nclip_record(-3, 1, true);
  EXPECT_EQ(psx_ws_nclip_branch(0x80070000u, bltz, -3, 1), 1);  // precise NCLIP off: the game's branch
  gpu_ws_set_precise_nclip(1);
  EXPECT_EQ(psx_ws_nclip_branch(0x80070000u, bltz, -3, 1), 0);  // the exact sign says front-facing
  EXPECT_EQ(psx_ws_nclip_branch(0x80070004u, blez, -3, 1), 0);
  EXPECT_EQ(psx_ws_nclip_branch(0x80070008u, bgez, -3, 0), 1);
  // The three calls just above are counted. The earlier one, made with precise NCLIP off, is not.
  EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 3u);
  // Switches this site to the record before the last, whose sign is -1. The game's outcome passed
  // next is 0, so an answer of 1 can only come from that record.
  ASSERT_EQ(psx_mod_set_native_wide_nclip_previous_site(0x80070000u, bltz), 1);
  EXPECT_EQ(psx_ws_nclip_branch(0x80070000u, bltz, -3, 0), 1);  // the one before: back-facing
  nclip_record(-3, 1, false);
  EXPECT_EQ(psx_ws_nclip_branch(0x80070004u, blez, -3, 1), 1);  // no sign known
  EXPECT_EQ(psx_ws_nclip_branch(0x80070010u, blez, -3, 1), 1);  // no site
  margin(0);
  nclip_record(-3, 1, true);
  EXPECT_EQ(psx_ws_nclip_branch(0x80070000u, bltz, -3, 1), 1);

  // Bad registrations are refused and change nothing.
  testing::internal::CaptureStderr();
  // The first word is valid and the second is an equality branch, which does not test a sign. One
  // bad entry must refuse the whole list, not just itself.
  const uint32_t bad[] = {bltz, beq};
  EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(addr, bad, 2), 0);
  std::vector<uint32_t> many(257, bltz);
  EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(many.data(), many.data(), 257), 0);
  // The previous-record setting applies to a site already in the table, and 0x80070010 was not
  // registered.
  EXPECT_EQ(psx_mod_set_native_wide_nclip_previous_site(0x80070010u, bltz), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("0x80070004: 0x10400005 is not BLTZ, BGEZ, BLEZ or BGTZ"), std::string::npos) << err;
  EXPECT_NE(err.find("invalid native-wide NCLIP site count 257"), std::string::npos) << err;
  EXPECT_NE(err.find("0x80070010"), std::string::npos) << err;
  margin(53);
  // The last record again has a known sign of 1, so BLEZ is not taken. Had a refused call cleared
  // the table, the game's outcome of 1 would come back.
  EXPECT_EQ(psx_ws_nclip_branch(0x80070004u, blez, -3, 1), 0);  // the first table stands
}

}  // namespace
