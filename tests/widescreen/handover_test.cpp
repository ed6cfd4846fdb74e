// Start-up's widescreen hand-over: the receivers are called once each, in
// the hand-over table's order, with the members as the file gave them; and
// after a loaded game.toml is handed over the GPU, GTE and host answer what
// the file said, within the bounds the receivers keep.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host_widescreen.h"
#include "runtime/core/memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_ws_internal.h"
#include "tests/config/config_test_util.h"

namespace {

// The receivers below are lambdas at namespace scope and cannot capture, so they share this log.
// It only grows: a test clears it before each hand-over it wants to look at.
std::vector<std::string> g_calls;

// One call becomes one string, the row number and then, after a space, its arguments. Tests
// compare whole strings, so the spacing is part of what they expect; with no arguments only the
// number is logged.
void note(int row, const std::string& what = "") {
  g_calls.push_back(std::to_string(row) + (what.empty() ? "" : " " + what));
}
// Taking int64_t lets one helper print both kinds of argument unchanged: 0x3C080140 gives
// 1007157568, and a negative int32_t keeps its sign.
std::string n(int64_t v) { return std::to_string(v); }
// Prints a list in decimal without spaces, so 3 and 4 give "[3,4]". A count of 0 gives "[]" and
// never reads the pointer, so an empty list may come with any pointer.
std::string words(const uint32_t* a, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += (i ? "," : "") + n(a[i]);
  return "[" + s + "]";
}
// The same format as words() for signed lists: an entry of -1 prints as -1, where words() would
// show 4294967295.
std::string ints(const int32_t* a, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += (i ? "," : "") + n(a[i]);
  return "[" + s + "]";
}

// Every receiver notes its row and what it was given.
const HostWsReceivers kRecorder = {
    [](uint32_t a, int sq) { note(1, n(a) + " " + n(sq)); },
    [](int on) { note(2, n(on)); },
    [](int on) { note(3, n(on)); },
    [](int on) { note(4, "keep " + n(on)); },
    [](int on) { note(4, n(on)); },
    [](int on) { note(5, n(on)); },
    [](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f, uint32_t g, uint32_t h) {
      // The four addresses come first, then the four sizes. 0x600, 0x700, 0x800 and 0x900 are
      // logged as 1536, 1792, 2048 and 2304, followed by 32 columns, 2 layers, stride 80 and cap
      // 500.
      note(6, n(a) + " " + n(b) + " " + n(c) + " " + n(d) + " " + n(e) + " " + n(f) + " " + n(g) + " " + n(h));
    },
    [](int on) { note(7, n(on)); },
    [](int on) { note(8, n(on)); },
    [](uint32_t a, const uint32_t* v, int c) {
      // Receivers that return a number here give back the full count, as if every entry had been
      // accepted; the recorder has no cap of its own.
      note(9, n(a) + " " + words(v, c));
      return c;
    },
    [](int on) { note(10, n(on)); },
    [](int on) { note(11, n(on)); },
    [](uint32_t lo, uint32_t hi) { note(12, n(lo) + " " + n(hi)); },
    [](int on) { note(13, n(on)); },
    [](int on) { note(14, n(on)); },
    [](int on) { note(15, n(on)); },
    [](int on, int32_t s) { note(16, n(on) + " " + n(s)); },
    [](int on) { note(17, n(on)); },
    [](const uint32_t* a, const uint32_t* e, int c) {
      note(18, words(a, c) + " " + words(e, c));
      return c;
    },
    [](int on) { note(19, n(on)); },
    [](int32_t p) { note(20, n(p)); },
    [](int32_t p) { note(21, n(p)); },
    [](const uint32_t* b, int nb, const uint32_t* s, int ns, const uint32_t* r, int nr) {
      // The lists arrive as bias, slti and range sites, which is not their order in the file:
      // 0x1000, 0x1014 and 0x1008 are logged as [4096] [4116] [4104]. The count returned is that
      // of the last list.
      note(22, words(b, nb) + " " + words(s, ns) + " " + words(r, nr));
      return nr;
    },
    [](const uint32_t* a, int c) {
      note(23, words(a, c));
      return c;
    },
    [](const uint32_t* a, int c) { note(24, words(a, c)); },
    [](const uint32_t* a, int c) {
      note(25, words(a, c));
      return c;
    },
    [](const uint32_t* a, int c) {
      note(26, words(a, c));
      return c;
    },
    [](const uint32_t* a, int c) {
      note(27, words(a, c));
      return c;
    },
    [](const uint32_t* a, int c) {
      note(28, words(a, c));
      return c;
    },
    [](const uint32_t* a, int c) {
      note(29, words(a, c));
      return c;
    },
    [](const uint32_t* l, int nl, const uint32_t* g, int ng, const uint32_t* k, int nk) {
      // Here the order is bltz, bgez and branch-keep sites: 0x101C, 0x1040 and 0x103C become
      // [4124] [4160] [4156]. A mix-up between the three lists would show as swapped brackets.
      note(30, words(l, nl) + " " + words(g, ng) + " " + words(k, nk));
      return nk;
    },
    [](const uint32_t* a, int c, uint32_t w) { note(31, words(a, c) + " " + n(w)); },
    [](const uint32_t* a, const uint32_t* e, const int32_t* r, int c) {
      note(32, words(a, c) + " " + words(e, c) + " " + ints(r, c));
      return c;
    },
    [](const uint32_t* a, const uint32_t* e, const uint32_t* m, int c) {
      note(33, words(a, c) + " " + words(e, c) + " " + words(m, c));
      return c;
    },
    [](const uint32_t* a, const uint32_t* e, const int32_t* op, const int32_t* h, int c) {
      // The operand reaches the receiver as a number: "rt" in the file is logged as 1, next to the
      // half extent of 160.
      note(34, words(a, c) + " " + words(e, c) + " " + ints(op, c) + " " + ints(h, c));
      return c;
    },
    [](const uint32_t* a, const uint32_t* e, int c) {
      note(35, words(a, c) + " " + words(e, c));
      return c;
    },
    [](const uint32_t* a, const uint32_t* e, const int32_t* t, const int32_t* o, const int32_t* x, const int32_t* z,
       const int32_t* y, const int32_t* g, int c, uint32_t f, int32_t off, int32_t hys, int32_t res,
       const uint32_t* qa, const int32_t* qc, const uint32_t* qm) {
      // The first eight arrays run parallel with c entries, one for each site, while the three
      // queue arrays have a fixed length of 3. In kFull the site's own x_reg of 11 replaces the
      // table's 8, z, y and object registers come from the table as 9, 10 and 4, and queue_guard =
      // false is logged as 0.
      note(36, words(a, c) + " " + words(e, c) + " " + ints(t, c) + " " + ints(o, c) + " " + ints(x, c) + " " +
                   ints(z, c) + " " + ints(y, c) + " " + ints(g, c) + " " + n(f) + " " + n(off) + " " + n(hys) + " " +
                   n(res) + " " + words(qa, 3) + " " + ints(qc, 3) + " " + words(qm, 3));
    },
    [](const uint32_t* a, int c) { note(37, words(a, c)); },
    [](int s, int b) { note(38, n(s) + " " + n(b)); },
    [](const uint32_t* a, int c) {
      note(39, words(a, c));
      return c;
    },
    [](const uint32_t* w, int nw, const uint32_t* h, int nh) { note(40, words(w, nw) + " " + words(h, nh)); },
    [](const uint32_t* a, int c) {
      note(41, words(a, c));
      return c;
    },
};

// Every table of [widescreen], with a distinct value in each place.
const char* const kFull =
    "[widescreen]\nsprite_tag_funcs = [\"9\"]\nsprite_anchor_addr = \"0x100\"\nhud_sprt_squash = true\n"
    "auto_ui_squash = true\nauto_ui_anchor = \"in_place\"\nauto_ui_size = \"proportional\"\nfull_2d = true\n"
    "gte_game_mode = true\nprecise_nclip = true\ngameplay_state_addr = \"0x200\"\n"
    "gameplay_state_values = [\"3\", \"4\"]\nnative_wide = false\nnw_hud_corners = true\n"
    "nw_left_hud_packet_lo = \"0x10\"\nnw_left_hud_packet_hi = \"0x20\"\nnw_backdrop = true\nclear_reveal = true\n"
    "nw_flat_backdrop = true\nnw_phase_backdrop = true\nnw_textured_edges = true\nnw_textured_edge_scale = 150\n"
    "nw_full_mirror = true\n"
    "[[widescreen.signed_x_bound]]\naddress = \"0x300\"\nexpected = \"0x3C080140\"\n"
    "[widescreen.cull]\nbias_sites = [\"0x1000\"]\nbias_lower_sites = [\"0x1004\"]\nrange_sites = [\"0x1008\"]\n"
    "a1_sites = [\"0x100C\"]\nscreen_x_sites = [\"0x1010\"]\nslti_sites = [\"0x1014\"]\n"
    "slti_lower_sites = [\"0x1018\"]\nbltz_sites = [\"0x101C\"]\nnegsub_sites = [\"0x1020\"]\n"
    "vxrange_sites = [\"0x1024\"]\ndepth_sites = [\"0x1028\"]\nplane_nx_sites = [\"0x102C\"]\n"
    "xclip_load_sites = [\"0x1030\"]\nnclip_keep_sites = [\"0x1034\"]\nnclip_exact_sites = [\"0x1038\"]\n"
    "branch_keep_sites = [\"0x103C\"]\nbgez_sites = [\"0x1040\"]\nclip_edge_x_load_sites = [\"0x1044\"]\n"
    "guard_pixels = 5\nactivation_guard_pixels = 6\nscreen_w_imms = [\"0x200\"]\nscreen_h_imms = [\"0xF0\"]\n"
    "auto_screen_x = true\nauto_backdrop = true\n"
    "[[widescreen.cull.masked_reject]]\naddress = \"0x2000\"\nexpected = \"0x14400005\"\nreject_mask = \"0x1\"\n"
    "[[widescreen.cull.keep]]\naddress = \"0x2004\"\nexpected = \"0x28410140\"\nresult = 1\n"
    "[[widescreen.cull.scale]]\naddress = \"0x2008\"\nexpected = \"0x0043082A\"\noperand = \"rt\"\nhalf_extent = 160\n"
    "[[widescreen.cull.angle]]\naddress = \"0x200C\"\nexpected = \"0x24040200\"\n"
    "[widescreen.cull.aspect_cone]\nforward_addr = \"0x400\"\nobject_type_offset = 12\nobject_reg = 4\nx_reg = 8\n"
    "z_reg = 9\ny_reg = 10\nhysteresis_pixels = 7\nqueue_reserve = 2\n"
    "queue_count_addrs = [\"0x500\", \"0x502\", \"0x504\"]\nqueue_capacities = [32, 64, 16]\n"
    "queue_type_masks = [\"0x1\", \"0x2\", \"0x4\"]\n"
    "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x2010\"\nexpected = \"0x28410200\"\nx_reg = 11\n"
    "queue_guard = false\n"
    "[widescreen.bg2d]\nlayer_base = \"0x600\"\nring_base = \"0x700\"\nmap_size_addr = \"0x800\"\n"
    "layer_stride_addr = \"0x900\"\nring_cols = 32\nlayer_count = 2\nlayer_struct_stride = 80\npacket_cap = 500\n"
    "[widescreen.backdrop]\nx_sites = [\"0x3000\"]\n[widescreen.dome]\ncall_sites = [\"0x3100\"]\n";

// Checks the hand-over by itself: the recorder stands in for the real receivers, so no GPU or GTE
// setting is touched and only the order, number and arguments of the calls count.
TEST(WidescreenHandover, EveryRowInOrderWithTheFilesValues) {
  GameProject p;
  KelvaneV4::GameConfig c = p.load(game_doc(kFull));
  g_calls.clear();
  host_ws_handover(c, &kRecorder);
  // Expected values are decimal although the file writes addresses in hexadecimal: 0x100 is 256
  // here. Row 4 makes two calls, the "keep" one first, so the 41 rows give 42 entries.
  const std::vector<std::string> want = {
      "1 256 1", "2 1", "3 1", "4 keep 1", "4 1", "5 1", "6 1536 1792 2048 2304 32 2 80 500", "7 1", "8 1",
      "9 512 [3,4]", "10 0", "11 1", "12 16 32", "13 1", "14 1", "15 1", "16 1 150",
      "17 0",  // full mirroring turns the fast path off
      "18 [768] [1007157568]", "19 1", "20 5", "21 6", "22 [4096] [4116] [4104]", "23 [4120]", "24 [4100]",
      "25 [4128]", "26 [4132]", "27 [4136]", "28 [4140]", "29 [4144]", "30 [4124] [4160] [4156]",
      "31 [4164] 512",  // the clip-edge width comes from the first width immediate
      "32 [8196] [675348800] [1]", "33 [8192] [339738629] [1]", "34 [8200] [4393002] [1] [160]",
      "35 [8204] [604242432]",
      "36 [8208] [675348992] [512] [4] [11] [9] [10] [0] 1024 12 7 2 [1280,1282,1284] [32,64,16] [1,2,4]",
      "37 [12544]", "38 1 1", "39 [4112]", "40 [512] [240]", "41 [12288]"};
  // Comparing the whole vector catches a missing, repeated or misplaced call as well as a wrong
  // argument.
  EXPECT_EQ(g_calls, want);

  // Without immediates or backdrop sites, rows 40 and 41 are not called; a
  // clip-edge width of its own wins.
  c = p.load(game_doc("[widescreen.cull]\nscreen_w_imms = []\nscreen_h_imms = []\nclip_edge_width = 100\n"));
  g_calls.clear();
  host_ws_handover(c, &kRecorder);
  // 42 entries less rows 40 and 41 leave 40. Being an ASSERT, it ends the test before the indexing
  // below could run past a shorter log. Since row 4 has two entries, row r sits at index r from
  // row 4 on, which is why index 31 is row 31.
  ASSERT_EQ(g_calls.size(), 40u);
  EXPECT_EQ(g_calls[31], "31 [] 100");
  EXPECT_EQ(g_calls.back(), "39 []");
  EXPECT_EQ(g_calls[17], "17 1");
  c = p.load(game_doc("[widescreen.cull]\nscreen_w_imms = []\n"));
  g_calls.clear();
  host_ws_handover(c, &kRecorder);
  // With neither a first width immediate nor a clip-edge width to use, the width falls back to
  // 320.
  EXPECT_EQ(g_calls[31], "31 [] 320");
  // The file does not mention the height immediates, so they keep their default of 224 and 241.
  // One non-empty list is enough for row 40 to be called, with the empty width list passed along.
  EXPECT_EQ(g_calls.back(), "40 [] [224,241]");
}

// For tests that use the real receivers. These write to globals that outlive a test, so whatever
// one test hands over would otherwise be seen by the next.
class HandedOver : public ::testing::Test {
 protected:
  // Handing over a default configuration puts its values back, even after a failed ASSERT has left
  // the test body early. It goes through host_ws_handover alone; aspect, netplay and seat settings
  // are put back by the tests that change them.
  void TearDown() override { host_ws_handover(KelvaneV4::GameConfig{}, &k_host_ws_receivers); }
};

TEST_F(HandedOver, ReceiversHoldWhatTheFileSaid) {
  GameProject p;
  KelvaneV4::GameConfig c = p.load(game_doc(kFull));
  host_ws_handover(c, &k_host_ws_receivers);
  const HostWsState& h = host_ws_state();
  EXPECT_EQ(h.sprite_anchor_addr, 0x100u);
  EXPECT_EQ(h.hud_sprt_squash, 1);
  EXPECT_EQ(h.auto_ui_proportional, 1);
  EXPECT_EQ(h.native_wide, 0);
  // Twelve switches, each expected to be 1, are checked by their sum. A total of 11 says that one
  // was lost but not which, so look at them singly when this fails.
  EXPECT_EQ(ws_auto_ui_squash + ws_auto_ui_in_place + ws_auto_ui_proportional + ws_full_2d + ws_gte_game_mode_cfg +
                ws_precise_nclip_cfg + ws_clear_reveal + ws_nw_hud_corners + ws_nw_backdrop + ws_nw_flat_backdrop +
                ws_nw_phase_backdrop + ws_nw_textured_edges,
            12);
  EXPECT_EQ(g_ws_tex_edge_pct, 150);
  EXPECT_EQ(ws_nw_left_hud_packet_lo, 0x10u);
  EXPECT_EQ(ws_nw_left_hud_packet_hi, 0x20u);
  EXPECT_EQ(g_bg2d_ring_cols, 32);
  EXPECT_EQ(g_bg2d_packet_cap, 500);
  EXPECT_EQ(ws_gameplay_state_addr, 0x200u);
  EXPECT_EQ(ws_gameplay_state_value_count, 2);
  EXPECT_EQ(ws_cull_guard_pixels, 5);
  EXPECT_EQ(ws_activation_guard_pixels, 6);
  EXPECT_EQ(ws_auto_cull_on_cfg + ws_auto_backdrop_on_cfg, 2);
  EXPECT_EQ(ws_backdrop_site_n, 1);
  // kFull sets no clip-edge width, so the first width immediate, 0x200, supplies it.
  EXPECT_EQ(psx_ws_clip_edge_width(), 0x200u);
  EXPECT_TRUE(psx_ws_is_cull_w_imm(0x200));
  // 320 is refused because the file's list holds 0x200 alone.
  EXPECT_FALSE(psx_ws_is_cull_w_imm(320));

  // The lookups answer the listed addresses, in any segment.
  struct Site {
    // Pairs each lookup with the one address its own list holds in kFull, so a list stored under
    // the wrong lookup fails on both names.
    int (*is)(uint32_t);
    uint32_t at;
  } sites[] = {{psx_ws_is_cull_bias_site, 0x1000},       {psx_ws_is_cull_bias_lower_site, 0x1004},
               {psx_ws_is_cull_range_site, 0x1008},      {psx_ws_is_cull_screen_x_site, 0x1010},
               {psx_ws_is_cull_slti_site, 0x1014},       {psx_ws_is_cull_slti_lower_site, 0x1018},
               {psx_ws_is_cull_bltz_site, 0x101C},       {psx_ws_is_cull_negsub_site, 0x1020},
               {psx_ws_is_cull_vxrange_site, 0x1024},    {psx_ws_is_cull_depth_site, 0x1028},
               {psx_ws_is_cull_plane_nx_site, 0x102C},   {psx_ws_is_cull_xclip_load_site, 0x1030},
               {psx_ws_is_cull_branch_keep_site, 0x103C}, {psx_ws_is_cull_bgez_site, 0x1040},
               {psx_ws_is_cull_clip_edge_x_load_site, 0x1044}};
  for (const Site& s : sites) {
    // The file gives bare addresses such as 0x1000, while the question is asked with the segment
    // bit set, 0x80001000.
    EXPECT_TRUE(s.is(0x80000000u | s.at)) << std::hex << s.at;
    // Adding 0x100 gives 0x1100 to 0x1144, where kFull lists nothing, so a lookup that answers yes
    // to everything fails here.
    EXPECT_FALSE(s.is(0x80000000u | (s.at + 0x100))) << std::hex << s.at;
  }
  // The same segment rule for 0xA0000000, and the instruction word is passed along with the
  // address, equal to the record's expected one.
  EXPECT_TRUE(psx_ws_is_signed_x_bound_site(0xA0000300u, 0x3C080140u));
  // The record tables: the margin of the configured aspect decides, in a
  // frame the gameplay-state word (0x200, one of 3 and 4) says is gameplay.
  ASSERT_EQ(memory_init(nullptr), 0);
  const uint32_t in_play = 3;
  // Needs memory_init first, which sets up the RAM that is written here.
  std::memcpy(memory_get_ram_ptr() + 0x200, &in_play, 4);
  gpu_ws_configure(16, 9, 0, 0, WS_MODE_PROJECTION);
  // Starts at a value the record cannot produce, so finding 1 afterwards proves that the lookup
  // wrote the configured result.
  int out = -1;
  EXPECT_EQ(psx_ws_cull_keep_site(0x80002004u, 0x28410140u, 0, &out), 1);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(psx_ws_masked_reject_site(0x80002000u, 0x14400005u, 2, 1), 0);
  int32_t angle = 0;
  EXPECT_EQ(psx_ws_angle_site(0x8000200Cu, 0x24040200u, &angle), 1);
  // The low half of 0x24040200 is 0x200, or 512, the angle the instruction loads. At 16:9 it has
  // to come out wider; the test leaves the exact amount open.
  EXPECT_GT(angle, 512);
  GpuWsAspectConeSiteDebug d{};
  EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(0x2010, &d), 1);
  // The aspect was set directly on the GPU, not through the hand-over, so it is put back here.
  gpu_ws_configure(4, 3, 0, 0, WS_MODE_OFF);
}

// Feeds each of two bounded lists more than it can hold and checks what is kept, what is dropped
// and what is reported.
TEST_F(HandedOver, ReceiversKeepTheirBounds) {
  GameProject p;
  std::string values = "\"1\"", sites;
  // With the "1" above this makes 17 values, one more than the 16 the receiver keeps.
  for (int i = 2; i <= 17; ++i) values += ", \"" + std::to_string(i) + "\"";
  for (int i = 0; i < 300; ++i) {
    char b[24];
    // Addresses 4 bytes apart, from 0x80020000 to 0x800204AC. The longest piece, with its comma,
    // is 14 characters and a terminator, within the 24 bytes of b.
    std::snprintf(b, sizeof b, "%s\"0x%08X\"", i ? ", " : "", 0x80020000u + 4 * i);
    sites += b;
  }
  KelvaneV4::GameConfig c = p.load(game_doc("[widescreen]\ngameplay_state_addr = \"0x200\"\ngameplay_state_values = [" +
                                            values + "]\n[widescreen.cull]\nscreen_x_sites = [" + sites + "]\n"));
  // Shows that loading does not shorten the list, so the 16 found below come from the hand-over.
  ASSERT_EQ(c.ws_gameplay_state_values.size(), 17u);  // the file keeps all 17
  // Capture starts after loading, so err holds only what the hand-over prints.
  testing::internal::CaptureStderr();
  host_ws_handover(c, &k_host_ws_receivers);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line =
      "[widescreen] screen_x_sites: 300 sites exceed the interpreter cap of 256; sites past the cap stay vanilla in "
      "interpreted code\n";
  EXPECT_EQ(err, line);  // once, and nothing else
  EXPECT_EQ(ws_gameplay_state_value_count, 16);
  EXPECT_EQ(ws_gameplay_state_values[15], 0x16);  // the sixteenth, "16" in hexadecimal
  // The first 256 sites in file order are kept: index 255, at 0x800203FC, is the last one found,
  // and index 256, at 0x80020400, is the first one lost.
  EXPECT_TRUE(psx_ws_is_cull_screen_x_site(0x80020000u + 4 * 255));
  EXPECT_FALSE(psx_ws_is_cull_screen_x_site(0x80020000u + 4 * 256));
}

}  // namespace

namespace {

// [netplay]'s local-viewport members reach the GPU: the width sites, the
// native-wide choice (a vertical split not rendered by projection) and the
// split's state gate.
TEST_F(HandedOver, NetplayLocalViewportMembersReachTheGpu) {
  GameProject p;
  KelvaneV4::GameConfig wide = p.load(game_doc(
      "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"native_wide\"\n"
      "local_viewport_state_addr = \"0x800F0000\"\nlocal_viewport_state_values = [\"3\", \"4\"]\n"));
  host_ws_netplay_handover(wide);
  EXPECT_EQ(ws_local_viewport_native, 1);
  // The gate: both halves drawn, but the game's word says otherwise.
  ASSERT_EQ(memory_init(nullptr), 0);
  gpu_init();
  const uint32_t state = 5;
  // The file names the word as 0x800F0000; without its segment bit that is offset 0xF0000 in RAM.
  // The value 5 is not among the listed 3 and 4.
  std::memcpy(memory_get_ram_ptr() + 0xF0000, &state, 4);
  // GP1 set-up: a 320-pixel-wide mode, display start at 0,0 and display on.
  for (uint32_t w : {0x08000001u, 0x05000000u, 0x03000000u}) gpu_write_gp1(w);
  // Two drawing areas in turn, X 0 to 159 and then 160 to 319, both over rows 0 to 239. No
  // primitive is sent; setting the areas is enough for the frame to count as split.
  for (uint32_t w : {0xE3000000u, 0xE4000000u | 239u << 10 | 159u, 0xE3000000u | 160u, 0xE4000000u | 239u << 10 | 319u})
    gpu_write_gp0(w);
  // Ends the frame, so that the areas just set are judged as the last frame.
  gpu_vblank_tick();
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);
  const uint32_t in_split = 4;
  std::memcpy(memory_get_ram_ptr() + 0xF0000, &in_split, 4);
  // Only the word in RAM has changed and no new frame was drawn, so the gate is read when the
  // question is asked, not stored at vblank.
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);

  KelvaneV4::GameConfig squeezed = p.load(game_doc(
      "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n"
      "local_viewport_width_sites = [\"0x80012340\"]\n"));
  host_ws_netplay_handover(squeezed);
  EXPECT_EQ(ws_local_viewport_native, 0);
  // The file's 0x80012340 is found without its segment bit too.
  EXPECT_EQ(psx_ws_is_local_viewport_width_site(0x00012340u), 1);
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1) << "no gate any more";
  // A default configuration empties the list of width sites, which the next line checks, and
  // leaves no netplay settings to later tests.
  host_ws_netplay_handover(KelvaneV4::GameConfig{});
  EXPECT_EQ(psx_ws_is_local_viewport_width_site(0x00012340u), 0);
}

// A match's seat picks its half of a vertical split: seat 1 the right, any
// other the left (every peer has the split on, its guest widened alike);
// the match's end (-1) turns it off. A game without the split keeps local
// viewports off whatever the seat.
TEST_F(HandedOver, AMatchsSeatPicksItsHalfOfAVerticalSplit) {
  GameProject p;
  const KelvaneV4::GameConfig split = p.load(game_doc("[netplay]\nlocal_viewport = \"vertical_split\"\n"));
  struct Case {
    bool split;
    int seat, cfg, slot;
  };
  // Seat 2 shares the left half with seat 0, so slot alone cannot tell the two apart. In the rows
  // without a split, seat 1 must not leave slot at 1.
  const Case cases[] = {{true, 0, 1, 0}, {true, 1, 1, 1}, {true, 2, 1, 0}, {true, -1, 0, 0},
                        {false, 0, 0, 0}, {false, 1, 0, 0}};
  for (const Case& c : cases) {
    // The configuration goes first because the seat's effect depends on whether the game has a
    // split.
    host_ws_netplay_handover(c.split ? split : KelvaneV4::GameConfig{});
    // Clears what the case before left behind: after seat 1 the slot is 1, and seat 2 has to
    // arrive at 0 by its own call.
    gpu_ws_set_netplay_local_viewport(0, 0);
    host_ws_local_viewport_seat(c.seat);
    EXPECT_EQ(ws_local_viewport_cfg, c.cfg) << c.split << " seat " << c.seat;
    EXPECT_EQ(ws_local_viewport_slot, c.slot) << c.split << " seat " << c.seat;
  }
  // The fixture's TearDown does not reach the seat or the netplay settings, so both are put back
  // here.
  host_ws_local_viewport_seat(-1);
  host_ws_netplay_handover(KelvaneV4::GameConfig{});
}

}  // namespace
