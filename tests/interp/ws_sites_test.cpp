// Widescreen decisions in interpreted code: each substitution of the site
// table at its site and in its order, the keep rule's margin, the PGXP hook
// seeing the substituted value, the backdrop classifier over the game's
// backdrop-scroll pattern (its cache, its tracing across a join), and the
// backdrop rewrite itself.
#include <vector>

#include "runtime/core/interp_ws.h"
#include "runtime/core/psx_unusual.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gte/pgxp.h"
#include "tests/interp/interp_fixture.h"

// The backdrop widening is scripted here (its owner is not built yet):
// kind 1 moves the value left by the parameter, kind 2 right.
namespace {
struct BackdropNote {
  uint32_t pc;
  int kind;
  int32_t param, source;
  uint32_t result;
  int32_t slots, camera;
  uint32_t byte, base, r16;
};
std::vector<BackdropNote> g_notes;
int g_from_interp_seen = -1;
}  // namespace

uint32_t psx_ws_backdrop_value(int32_t source, int signed_kind, int32_t param) {
  g_from_interp_seen = g_ws_bd_from_interp;
  g_ws_bd_from_interp = 0;
  return uint32_t(signed_kind ? source + param : source - param);
}
void psx_ws_backdrop_ring_note(uint32_t pc, int kind, int32_t param, int32_t source, uint32_t result, int32_t slots,
                               int32_t camera, uint32_t byte, uint32_t base, uint32_t r16) {
  g_notes.push_back({pc, kind, param, source, result, slots, camera, byte, base, r16});
}

namespace {

using namespace mips;

constexpr uint32_t slti(uint32_t rt, uint32_t rs, uint32_t v) { return i(0x0A, rs, rt, v); }
constexpr uint32_t sltiu(uint32_t rt, uint32_t rs, uint32_t v) { return i(0x0B, rs, rt, v); }
constexpr uint32_t sltu(uint32_t rd, uint32_t rs, uint32_t rt) { return r(0x2B, rs, rt, rd); }
constexpr uint32_t subu(uint32_t rd, uint32_t rs, uint32_t rt) { return r(0x23, rs, rt, rd); }
constexpr uint32_t bltz(uint32_t rs, int32_t w) { return i(0x01, rs, 0, (uint32_t)w); }
constexpr uint32_t bgez(uint32_t rs, int32_t w) { return i(0x01, rs, 1, (uint32_t)w); }
constexpr uint32_t lh(uint32_t rt, int32_t off, uint32_t base) { return i(0x21, base, rt, (uint32_t)off); }
constexpr uint32_t mult(uint32_t rs, uint32_t rt) { return r(0x18, rs, rt, 0); }
constexpr uint32_t mfhi(uint32_t rd) { return r(0x10, 0, 0, rd); }
constexpr uint32_t sra(uint32_t rd, uint32_t rt, uint32_t sa) { return r(0x03, 0, rt, rd, sa); }

constexpr uint32_t kSites = 0x80100000u;  // one site per row, 0x10 apart
constexpr uint32_t kData = 0x80110000u;

class WsInterp : public InterpMachine {
 protected:
  void SetUp() override {
    InterpMachine::SetUp();
    gpu_ws_set_full_2d(1);  // every frame widened, never native 4:3
    gpu_ws_set_cull_guard_pixels(0);
    gpu_ws_set_activation_guard_pixels(0);
    margin(40);
    g_notes.clear();
  }
  void TearDown() override {
    clear_sites();
    gpu_ws_set_margin_override(-1);
    gpu_ws_set_auto_hooks(0, 0);
    gpu_ws_configure(4, 3, 0, 0, WS_MODE_OFF);
    gpu_ws_set_full_2d(0);
    InterpMachine::TearDown();
  }
  static void margin(int32_t m) {
    gpu_ws_configure(16, 9, 0, 0, WS_MODE_PROJECTION);
    gpu_ws_set_margin_override(m);
    ASSERT_EQ(psx_ws_x_margin(), m);
  }
  static void clear_sites() {
    gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
    gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
    gpu_ws_set_depth_cull_sites(nullptr, 0);
    gpu_ws_set_negsub_cull_sites(nullptr, 0);
    gpu_ws_set_cull_screen_x_sites(nullptr, 0);
    gpu_ws_set_xclip_load_sites(nullptr, 0);
    gpu_ws_set_clip_edge_x_load_sites(nullptr, 0, 0);
    gpu_ws_set_bias_lower_cull_sites(nullptr, 0);
  }
  // Executes one instruction at pc; returns whether a branch there was taken.
  bool run_one(uint32_t pc, uint32_t w) {
    put(pc, {w, nop});
    uint32_t next;
    int t = exec_one_fetched(&cpu, pc, w, &next);
    return t && cpu.pc == pc + 4 + ((uint32_t)(int32_t)(int16_t)(w & 0xFFFFu) << 2) && (w >> 26) != 0;
  }
};

uint32_t site(int row) { return kSites + 0x10u * uint32_t(row); }

TEST_F(WsInterp, EachRowSubstitutesAtItsSiteInOrder) {
  // Row k runs at site(k); the lists below make each address the site the
  // row names (and row 1 also a plain SLTI site, which depth outranks).
  const uint32_t slti_sites[] = {site(0), site(1)};
  const uint32_t bias[] = {site(9)};
  const uint32_t range[] = {site(2)};
  gpu_ws_set_explicit_cull_sites(bias, 1, slti_sites, 2, range, 1);
  const uint32_t depth[] = {site(1)};
  gpu_ws_set_depth_cull_sites(depth, 1);
  const uint32_t bltz_s[] = {site(3)}, bgez_s[] = {site(4)}, keep[] = {site(5)};
  gpu_ws_set_branch_cull_sites(bltz_s, 1, bgez_s, 1, keep, 1);
  const uint32_t negsub[] = {site(6)};
  gpu_ws_set_negsub_cull_sites(negsub, 1);
  const uint32_t screen_x[] = {site(7), site(8)};
  gpu_ws_set_cull_screen_x_sites(screen_x, 2);
  const uint32_t lower[] = {site(10)};
  gpu_ws_set_bias_lower_cull_sites(lower, 1);
  const uint32_t xclip[] = {site(11)};
  gpu_ws_set_xclip_load_sites(xclip, 1);
  const uint32_t edge[] = {site(12)};
  gpu_ws_set_clip_edge_x_load_sites(edge, 1, 320);
  psx_host_write_word(kData, 300);
  psx_host_write_word(kData + 4, 320);  // the right screen edge

  struct Row {
    const char* what;
    uint32_t word, a, b;  // the instruction; r8 and r9 before it
    uint32_t want;        // r10 after it (branches: 1 taken, 0 not)
    bool branch = false;
  };
  const int32_t am = psx_ws_activation_margin();
  const Row rows[] = {
      {"SLTI cull", slti(10, 8, 320), 330, 0, uint32_t(psx_ws_cull_slti(330, 320))},
      // 1200 passes the depth bound (1000 widened to 16:9) but not the cull's.
      {"SLTI depth before cull", slti(10, 8, 1000), 1200, 0, 1200 < psx_ws_depth_bound(1000) ? 1u : 0u},
      {"SLTIU range", sltiu(10, 8, 100), 100 + uint32_t(am), 0, uint32_t(am) < uint32_t(am) * 2 ? 1u : 0u},
      {"BLTZ cull", bltz(8, 2), uint32_t(-10), 0, uint32_t(psx_ws_cull_bltz(-10)), true},
      {"BGEZ cull", bgez(8, 2), uint32_t(-10), 0, uint32_t(psx_ws_cull_bgez(-10)), true},
      {"BEQ keep", beq(8, 9, 2), 5, 5, 0, true},
      {"SUBU negsub", subu(10, 0, 9), 0, 7, uint32_t(-(40 + 7))},
      {"LUI screen x", lui(10, 0x0140), 0, 0, psx_ws_cull_lui_hi(0x0140)},
      {"SLTU band", sltu(10, 8, 9), 0xFFF0u, 50, uint32_t(psx_ws_cull_sltu_band(0xFFF0u, 50))},
      {"ADDIU bias", addiu(10, 8, 16), 100, 0, 116u + uint32_t(am)},
      {"ADDIU bias lower", addiu(10, 8, 16), 100, 0, 116u - uint32_t(am)},
      {"LW xclip", lw(10, 0, 8), kData, 0, uint32_t(psx_ws_xclip_bound(300))},
      {"LH clip edge", lh(10, 4, 8), kData, 0, uint32_t(psx_ws_clip_edge_x(320, 320))},
  };
  for (int k = 0; k < int(sizeof rows / sizeof rows[0]); ++k) {
    const Row& row = rows[k];
    SCOPED_TRACE(row.what);
    // The plain answer (widescreen off) and the site's, which differ.
    uint32_t got[2];
    for (int ws : {0, 1}) {
      if (ws)
        margin(40);
      else
        gpu_ws_configure(4, 3, 0, 0, WS_MODE_OFF);
      cpu.gpr[8] = row.a;
      cpu.gpr[9] = row.b;
      cpu.gpr[10] = 0xAAAAAAAAu;
      const bool taken = run_one(site(k), row.word);
      got[ws] = row.branch ? uint32_t(taken) : cpu.gpr[10];
    }
    EXPECT_EQ(got[1], row.want);
    EXPECT_NE(got[0], got[1]) << "the plain answer";
  }
}

// One SLTU at one address, run after each change of the tables that can
// list it: every answer is the one the tables give as they stand then.
TEST_F(WsInterp, ASetOnLessThanSiteAnswersAsItsTablesStandEachTime) {
  const uint32_t pc = site(0), word = sltu(10, 8, 9), a = 0xFFF0u, b = 50;
  auto answer = [&] {
    cpu.gpr[8] = a;
    cpu.gpr[9] = b;
    cpu.gpr[10] = 0xAAAAAAAAu;
    run_one(pc, word);
    return cpu.gpr[10];
  };
  const uint32_t plain = a < b ? 1u : 0u, band = uint32_t(psx_ws_cull_sltu_band(a, b));
  ASSERT_NE(plain, band);
  const uint32_t expected[] = {word};
  const int32_t kept[] = {int32_t(plain)};
  EXPECT_EQ(answer(), plain) << "listed nowhere";
  gpu_ws_set_cull_screen_x_sites(&pc, 1);
  EXPECT_EQ(answer(), band) << "a screen-x site";
  gpu_ws_set_cull_keep_sites(&pc, expected, kept, 1);
  EXPECT_EQ(answer(), plain) << "a kept result outranks the band";
  gpu_ws_set_cull_keep_sites(nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(answer(), band) << "the kept result gone";
  gpu_ws_set_cull_screen_x_sites(nullptr, 0);
  EXPECT_EQ(answer(), plain) << "the band gone";
}

TEST_F(WsInterp, KeepSiteBranchesNormallyWithoutMargin) {
  const uint32_t keep[] = {site(0)};
  gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, keep, 1);
  cpu.gpr[8] = cpu.gpr[9] = 3;
  for (int32_t m : {0, 1, 40}) {
    margin(m);
    EXPECT_EQ(run_one(site(0), beq(8, 9, 4)), m == 0) << "margin " << m;
    EXPECT_TRUE(run_one(site(1), beq(8, 9, 4))) << "not a keep site";
  }
}

TEST_F(WsInterp, ModeOffLeavesSitesPlainAndLetsTheBlocksIn) {
  const uint32_t slti_sites[] = {site(0)};
  gpu_ws_set_explicit_cull_sites(nullptr, 0, slti_sites, 1, nullptr, 0);
  EXPECT_TRUE(g_psx_unusual & PSX_UNUSUAL_WIDESCREEN) << "the block engine leaves widescreen code to the executor";
  gpu_ws_configure(4, 3, 0, 0, WS_MODE_OFF);
  EXPECT_FALSE(g_psx_unusual & PSX_UNUSUAL_WIDESCREEN);
  cpu.gpr[8] = 330;
  run_one(site(0), slti(10, 8, 320));
  EXPECT_EQ(cpu.gpr[10], 0u);
}

// Only widescreen work at interpreted instructions keeps the interpreter's
// blocks out: each site table, filled with one site, sets the bit, emptied
// clears it; so do the automatic classifiers' switches. Widescreen on with
// none of them leaves the blocks running.
TEST_F(WsInterp, OnlyWorkAtInterpretedInstructionsKeepsTheBlocksOut) {
  const uint32_t a[] = {site(0)}, e[] = {slti(10, 8, 320)}, branch[] = {bltz(8, 2)}, mask[] = {1};
  const int32_t v[] = {1}, half[] = {160};
  struct Work {
    const char* what;
    void (*set)(int n, const uint32_t* a, const uint32_t* e);
  };
  const Work work[] = {
      {"bias", [](int n, const uint32_t* a, const uint32_t*) { gpu_ws_set_explicit_cull_sites(a, n, nullptr, 0, nullptr, 0); }},
      {"slti", [](int n, const uint32_t* a, const uint32_t*) { gpu_ws_set_explicit_cull_sites(nullptr, 0, a, n, nullptr, 0); }},
      {"range", [](int n, const uint32_t* a, const uint32_t*) { gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, a, n); }},
      {"slti lower", [](int n, const uint32_t* a, const uint32_t*) { gpu_ws_set_slti_lower_cull_sites(a, n); }},
      {"bias lower", [](int n, const uint32_t* a, const uint32_t*) { gpu_ws_set_bias_lower_cull_sites(a, n); }},
      {"negsub", [](int n, const uint32_t* a, const uint32_t*) { gpu_ws_set_negsub_cull_sites(a, n); }},
      {"vxrange", [](int n, const uint32_t* a, const uint32_t*) { gpu_ws_set_vxrange_cull_sites(a, n); }},
      {"depth", [](int n, const uint32_t* a, const uint32_t*) { gpu_ws_set_depth_cull_sites(a, n); }},
      {"plane nx", [](int n, const uint32_t* a, const uint32_t*) { gpu_ws_set_plane_nx_sites(a, n); }},
      {"xclip load", [](int n, const uint32_t* a, const uint32_t*) { gpu_ws_set_xclip_load_sites(a, n); }},
      {"bltz", [](int n, const uint32_t* a, const uint32_t*) { gpu_ws_set_branch_cull_sites(a, n, nullptr, 0, nullptr, 0); }},
      {"bgez", [](int n, const uint32_t* a, const uint32_t*) { gpu_ws_set_branch_cull_sites(nullptr, 0, a, n, nullptr, 0); }},
      {"branch keep", [](int n, const uint32_t* a, const uint32_t*) { gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, a, n); }},
      {"clip edge", [](int n, const uint32_t* a, const uint32_t*) { gpu_ws_set_clip_edge_x_load_sites(a, n, 320); }},
      {"screen x", [](int n, const uint32_t* a, const uint32_t*) { gpu_ws_set_cull_screen_x_sites(a, n); }},
      {"signed x bound", [](int n, const uint32_t* a, const uint32_t* e) { gpu_ws_set_signed_x_bound_sites(a, e, n); }},
      {"angle", [](int n, const uint32_t* a, const uint32_t* e) { gpu_ws_set_angle_sites(a, e, n); }},
      {"local viewport width", [](int n, const uint32_t* a, const uint32_t*) { gpu_ws_set_local_viewport_width_sites(a, n); }},
      {"backdrop store", [](int n, const uint32_t* a, const uint32_t*) { psx_ws_set_backdrop_sites(a, n); }},
      {"aspect cone", [](int n, const uint32_t* a, const uint32_t* e) {
         gpu_ws_set_aspect_cone(a, e, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, n, 0, 0, 0, 0, nullptr,
                                nullptr, nullptr);
       }},
      {"automatic culling", [](int n, const uint32_t*, const uint32_t*) { gpu_ws_set_auto_hooks(n, 0); }},
  };
  auto live = [] { return (g_psx_unusual & PSX_UNUSUAL_WIDESCREEN) != 0; };
  ASSERT_EQ(gpu_ws_mode(), WS_MODE_PROJECTION);
  EXPECT_FALSE(live()) << "widescreen without work";
  for (const Work& w : work) {
    SCOPED_TRACE(w.what);
    w.set(1, a, e);
    EXPECT_TRUE(live());
    w.set(0, a, e);
    EXPECT_FALSE(live());
  }
  // Record tables of three and four columns.
  EXPECT_EQ(gpu_ws_set_cull_keep_sites(a, e, v, 1), 1);
  EXPECT_TRUE(live());
  gpu_ws_set_cull_keep_sites(nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(gpu_ws_set_masked_reject_sites(a, e, mask, 1), 1);
  EXPECT_TRUE(live());
  gpu_ws_set_masked_reject_sites(nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(gpu_ws_set_cull_scale_sites(a, e, v, half, 1), 1);
  EXPECT_TRUE(live());
  gpu_ws_set_cull_scale_sites(nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_FALSE(live());

  // NCLIP sites decide only with the precise NCLIP switch on.
  ASSERT_EQ(psx_mod_set_native_wide_nclip_sites(a, branch, 1), 1);
  EXPECT_FALSE(live());
  gpu_ws_set_precise_nclip(1);
  EXPECT_TRUE(live());
  gpu_ws_set_precise_nclip(0);
  psx_mod_set_native_wide_nclip_sites(nullptr, nullptr, 0);
  // The automatic backdrop rewrites only in native-wide mode.
  gpu_ws_set_auto_hooks(0, 1);
  EXPECT_FALSE(live());
  gpu_ws_configure(16, 9, 0, 0, WS_MODE_NATIVE_WIDE);
  EXPECT_TRUE(live());
  gpu_ws_set_auto_hooks(0, 0);
  EXPECT_FALSE(live());
  // And with the mode off, a filled table keeps nothing out.
  gpu_ws_set_cull_screen_x_sites(a, 1);
  gpu_ws_configure(4, 3, 0, 0, WS_MODE_OFF);
  EXPECT_FALSE(live());
  gpu_ws_configure(16, 9, 0, 0, WS_MODE_PROJECTION);
  EXPECT_TRUE(live());
}

TEST_F(WsInterp, PrecisionHookSeesTheSubstitutedValue) {
  const uint32_t xclip[] = {site(0)};
  gpu_ws_set_xclip_load_sites(xclip, 1);
  psx_host_write_word(kData, 300);
  pgxp_set_enabled(1);
  cpu.gpr[8] = kData;
  run_one(site(0), lw(10, 0, 8));
  const uint32_t want = uint32_t(psx_ws_xclip_bound(300));
  ASSERT_NE(want, 300u) << "the site must change the value";
  int live = 0, raw = 0, flags = 0, x = 0, y = 0;
  short z = 0;
  EXPECT_EQ(cpu.gpr[10], want);
  ASSERT_EQ(pgxp_debug_shadow(1, 10, &live, &raw, &flags, &x, &y, &z), 1);
  EXPECT_EQ(uint32_t(raw), want);
  pgxp_set_enabled(0);
}

// ---- the backdrop classifier ----------------------------------------------------------------

// t = 8, b = 9, x = 10, q = 11, u = 12, v = 13.
std::vector<uint32_t> backdrop_code(int16_t camera_offset) {
  return {lui(8, 0x6666),       ori(8, 8, 0x6667),   lui(9, 0x1F80),       lh(10, camera_offset, 9), mult(8, 10),
          mfhi(11),             sra(11, 11, 5),      addiu(12, 11, -100),  addiu(13, 11, 60),        jr(31),
          nop};
}
constexpr uint32_t kBd = 0x80104000u;
constexpr uint32_t kU = kBd + 7 * 4, kV = kBd + 8 * 4;

void put_code(InterpMachine* m, uint32_t at, const std::vector<uint32_t>& code) {
  for (size_t n = 0; n < code.size(); ++n) psx_host_write_word(at + 4u * uint32_t(n), code[n]);
  (void)m;
}

TEST_F(WsInterp, BackdropPatternGivesBothKindsWithTheirDistance) {
  put_code(this, kBd, backdrop_code(0x0176));
  int32_t pu = 0, pv = 0;
  EXPECT_EQ(ws_backdrop_kind(kU, &pu), 1);
  EXPECT_EQ(ws_backdrop_kind(kV, &pv), 2);
  EXPECT_EQ(pu, 160);
  EXPECT_EQ(pv, 160);
  EXPECT_EQ(ws_backdrop_kind(kBd + 4 * 4, &pu), 0) << "the multiply itself is no site";

  put_code(this, kBd, backdrop_code(0x0174));
  g_dirty_ram_code_gen++;
  EXPECT_EQ(ws_backdrop_kind(kU, &pu), 0) << "not the camera halfword";
  EXPECT_EQ(ws_backdrop_kind(kV, &pv), 0);
}

TEST_F(WsInterp, BackdropClassificationFollowsCodeChanges) {
  put_code(this, kBd, backdrop_code(0x0176));
  int32_t p = 0;
  ASSERT_EQ(ws_backdrop_kind(kU, &p), 1);
  // Another word at the site itself: reclassified at once.
  psx_host_write_word(kU, addiu(12, 11, 100));
  EXPECT_EQ(ws_backdrop_kind(kU, &p), 2);
  EXPECT_EQ(p, 40);
  // A change elsewhere in the window counts once the code generation moves.
  psx_host_write_word(kBd + 3 * 4, lh(10, 0x0174, 9));
  EXPECT_EQ(ws_backdrop_kind(kU, &p), 2) << "still served from the cache";
  g_dirty_ram_code_gen++;
  EXPECT_EQ(ws_backdrop_kind(kU, &p), 0);
}

TEST_F(WsInterp, SitesOutsideRamAreNeverClassified) {
  int32_t p = 7;
  for (uint32_t pc : {0x1F800010u, 0xBFC00100u, 0x1F000000u}) {
    EXPECT_EQ(ws_backdrop_kind(pc, &p), 0) << std::hex << pc;
    EXPECT_EQ(p, 0);
    EXPECT_EQ(ws_cull_site(pc), 0);
    EXPECT_EQ(ws_bltz_auto_cull_site(pc), 0);
  }
  // A site at the very start of RAM: the window is clamped, not read below 0.
  psx_host_write_word(0x80000000u, addiu(12, 11, 1));
  EXPECT_EQ(ws_backdrop_kind(0x80000000u, &p), 0);
}

TEST_F(WsInterp, ConstantTracingCrossesOneJoinWithinItsBudget) {
  // 0 lui t; 1 beq a0, zero, +3 (to 5); 2 ori t, t (its slot); 3 j; 4 nop; 5 <query>
  const uint32_t at = 0x80105000u;
  put_code(this, at, {lui(8, 0x6666), beq(4, 0, 3), ori(8, 8, 0x6667), j(at + 0x40), nop, nop});
  int32_t unused;
  psx_ws_backdrop_kind_at(6, at & 0x1FFFFFu, 0, &unused);  // the words become the window
  uint32_t v = 0;
  EXPECT_EQ(psx_ws_bd_constant(5, 0, 8, 3, &v), 1);
  EXPECT_EQ(v, 0x66666667u);
  EXPECT_EQ(psx_ws_bd_constant(5, 0, 8, 1, &v), 0) << "the join uses up a budget of 1";
  EXPECT_EQ(psx_ws_bd_constant(3, 0, 8, 3, &v), 1) << "before the J: the ORI directly";
  EXPECT_EQ(psx_ws_bd_constant(5, 2, 8, 3, &v), 0) << "the branch lies below the bound";
}

TEST_F(WsInterp, BackdropRewriteWidensBothSitesAndNotesTheRing) {
  gpu_ws_set_auto_hooks(0, 1);
  gpu_ws_configure(16, 9, 0, 0, WS_MODE_NATIVE_WIDE);
  ASSERT_EQ(psx_ws_backdrop_preload(), 1);
  put_code(this, kBd, backdrop_code(0x0176));
  memory_get_scratchpad_ptr()[0x176] = 0x40;  // camera = 0x0140 = 320
  memory_get_scratchpad_ptr()[0x177] = 0x01;
  cpu.gpr[23] = 2;           // slots
  cpu.gpr[20] = kData;       // the backdrop table
  cpu.gpr[16] = kData + 0x40;
  psx_host_write_word(kData + 4 + 4, 0x200);  // the table word of the last slot
  psx_host_write_word(kData + 0x40, 0x5A000000u);
  uint32_t pc = kBd;
  for (int n = 0; n < 9; ++n) {
    uint32_t w, next;
    interp_fetch(pc, &w);
    exec_one_fetched(&cpu, pc, w, &next);
    pc = next;
  }
  const int32_t q = int32_t((int64_t(0x66666667) * 320) >> 32) >> 5;  // 320 / 80 = 4
  EXPECT_EQ(cpu.gpr[11], uint32_t(q));
  EXPECT_EQ(cpu.gpr[12], uint32_t(q - 100 - 160)) << "kind 1 moves left";
  EXPECT_EQ(cpu.gpr[13], uint32_t(q + 60 + 160)) << "kind 2 moves right";
  EXPECT_EQ(g_from_interp_seen, 1);
  ASSERT_EQ(g_notes.size(), 2u);
  EXPECT_EQ(g_notes[0].pc, kU);
  EXPECT_EQ(g_notes[0].kind, 1);
  EXPECT_EQ(g_notes[0].source, q - 100);
  EXPECT_EQ(g_notes[1].kind, 2);
  EXPECT_EQ(g_notes[1].slots, 2);
  EXPECT_EQ(g_notes[1].camera, 320) << "the high half of the word at 0x1F800174";
  EXPECT_EQ(g_notes[1].byte, 0x5Au);
  EXPECT_EQ(g_ws_backdrop_lo, kData);
  EXPECT_EQ(g_ws_backdrop_hi, 0x200u + kData + 0x400u);
}

}  // namespace
