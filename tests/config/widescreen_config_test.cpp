// game.toml's [widescreen] tables: the defaults, every key into its member,
// the instruction forms each kind of site accepts, the checks with their exact
// messages, and which refusal a file with several faults reports.
#include <cstdio>

#include "config_test_util.h"

using namespace KelvaneV4;

namespace {

// Primary opcodes of the MIPS instructions the tests build, in decimal, as they stand in the top
// six bits of a word. The calls below show itype taking opcode, rs, rt and immediate, and special
// taking rs, rt, rd, shift amount and function code, where 42 is SLT and 43 is SLTU.
constexpr uint32_t LUI = 15, ADDIU = 9, ADDI = 8, ORI = 13, SLTI = 10, SLTIU = 11, BNE = 5, LW = 35;

// A game.toml with `body` after the two required tables.
std::string doc(const std::string& body) { return game_doc(body); }

// Replaces every "{path}" in a wanted message by the file's path.
std::string with_path(std::string msg, const std::string& path) {
  // The search starts from the beginning after each replacement, so several placeholders in one
  // message are all filled. It ends only because the path put in does not itself contain the
  // placeholder. The 6 is the length of "{path}" and must change with it.
  for (size_t at; (at = msg.find("{path}")) != std::string::npos;) msg.replace(at, 6, path);
  return msg;
}

// One faulty document and the refusal it must give. The body holds only the text after the
// required tables, since expect_refusals passes it through doc() first. The path is known only
// when the project runs, hence the placeholder in the wanted line.
struct ErrorCase {
  std::string body;
  std::string want;  // first line of the refusal; "{path}" stands for the file
};

// Each refusal: its exact first line, then the file and line of the value.
void expect_refusals(const GameProject& p, const std::vector<ErrorCase>& cases) {
  // The cases share one project, so each must be complete in itself and may not lean on the case
  // before. The checks are EXPECTs, which let the loop go on after a mismatch, and the body
  // printed with the failure tells which case it was.
  for (const ErrorCase& c : cases) {
    const std::string full = p.full_error(doc(c.body));
    // The whole first line is compared, not a part of it, so any change to the wording of a
    // message in the reader fails here. Messages that carry no path are simply given without the
    // placeholder.
    EXPECT_EQ(first_line(full), with_path(c.want, p.path_text())) << c.body;
    // The location is looked for separately because it follows the first line. Only the path and
    // the colon after it are checked; the line number itself is left open, so a wrong number would
    // not fail the test.
    EXPECT_NE(full.find("\n  --> " + p.path_text() + ":"), std::string::npos) << "no file and line:\n" << full;
  }
}

// States the full set of values that a load without widescreen keys must give. A new member needs
// its default added here, or the three documents of the first test say nothing about it. Where
// several members share one check, a failure tells that one of them is off but not which.
void expect_all_defaults(const GameConfig& c) {
  EXPECT_TRUE(c.ws_sprite_tag_funcs.empty());
  EXPECT_EQ(c.ws_sprite_anchor_addr, 0u);
  // Joined with "or", so a single flag that is on fails the line.
  EXPECT_FALSE(c.ws_hud_sprt_squash || c.ws_auto_ui_squash || c.ws_auto_ui_in_place || c.ws_auto_ui_proportional);
  for (const auto* l : {&c.ws_cull_bias_sites, &c.ws_cull_bias_lower_sites, &c.ws_cull_range_sites, &c.ws_cull_a1_sites,
                        &c.ws_cull_screen_x_sites, &c.ws_cull_slti_sites, &c.ws_cull_slti_lower_sites,
                        &c.ws_cull_bltz_sites, &c.ws_cull_negsub_sites, &c.ws_cull_vxrange_sites,
                        &c.ws_cull_depth_sites, &c.ws_cull_plane_nx_sites, &c.ws_cull_xclip_load_sites,
                        &c.ws_cull_nclip_keep_sites, &c.ws_cull_nclip_exact_sites, &c.ws_cull_branch_keep_sites,
                        &c.ws_cull_bgez_sites, &c.ws_cull_clip_edge_x_load_sites, &c.ws_backdrop_x_sites,
                        &c.ws_backdrop_unsquash_funcs, &c.ws_dome_call_sites, &c.ws_gameplay_state_values})
    EXPECT_TRUE(l->empty());
  EXPECT_TRUE(c.ws_cull_keep.empty() && c.ws_cull_scale.empty() && c.ws_cull_angle.empty() &&
              c.ws_cone_sites.empty() && c.ws_signed_x_bound.empty() && c.ws_cull_masked_reject.empty());
  EXPECT_EQ(c.ws_cone_forward_addr, 0u);
  EXPECT_EQ(c.ws_cone_object_type_offset, 0u);
  // An OR of integers is zero only if each of them is zero, so one comparison covers all four
  // registers. The same trick is used below for the queue values, the packet range and the
  // background sites.
  EXPECT_EQ(c.ws_cone_object_reg | c.ws_cone_x_reg | c.ws_cone_z_reg | c.ws_cone_y_reg, 0);
  EXPECT_EQ(c.ws_cone_hysteresis_pixels | c.ws_cone_queue_reserve, 0);
  // The three queue arrays run in parallel: index q picks the count address, the capacity and the
  // type mask of the same queue.
  for (int q = 0; q < 3; q++)
    EXPECT_EQ(c.ws_cone_queue_count_addrs[q] | c.ws_cone_queue_capacities[q] | c.ws_cone_queue_type_masks[q], 0u);
  EXPECT_EQ(c.ws_cull_guard_pixels, 0);
  EXPECT_EQ(c.ws_activation_guard_pixels, 0);
  // Unlike the site lists above, the two immediate lists are not empty by default. A document that
  // gives the key replaces these values, and an empty list in the document removes them, which the
  // cull test shows for both.
  EXPECT_EQ(c.ws_screen_w_imms, (std::vector<uint32_t>{320, 321}));
  EXPECT_EQ(c.ws_screen_h_imms, (std::vector<uint32_t>{224, 241}));
  EXPECT_FALSE(c.ws_auto_screen_x || c.ws_auto_backdrop || c.ws_full_2d || c.ws_gte_game_mode || c.ws_precise_nclip);
  EXPECT_EQ(c.ws_gameplay_state_addr, 0u);
  // This flag and ws_offer further down start out true. A test that wants to see their keys take
  // effect therefore has to write false, not true.
  EXPECT_TRUE(c.ws_native_wide);
  EXPECT_FALSE(c.ws_nw_hud_corners || c.ws_nw_backdrop || c.ws_clear_reveal || c.ws_nw_flat_backdrop ||
               c.ws_nw_phase_backdrop || c.ws_nw_textured_edges || c.ws_nw_full_mirror);
  EXPECT_EQ(c.ws_nw_left_hud_packet_lo | c.ws_nw_left_hud_packet_hi, 0u);
  EXPECT_EQ(c.ws_nw_textured_edge_scale, 0);
  EXPECT_TRUE(c.ws_offer);
  EXPECT_FALSE(c.ws_adaptive_view || c.ws_offer_ultrawide);
  // The sites and the init function default to zero, while the addresses and sizes checked next
  // have defaults of their own. A load must not mix up the two groups: a table with no keys leaves
  // the first at zero and the second at these numbers.
  const uint32_t sites = c.ws_bg2d_count_site | c.ws_bg2d_startcol_site | c.ws_bg2d_startx_site |
                         c.ws_bg2d_stream_left_site | c.ws_bg2d_stream_right_site | c.ws_bg2d_bufbase_site |
                         c.ws_bg2d_cap_site | c.ws_bg2d_init_func;
  EXPECT_EQ(sites, 0u);
  EXPECT_EQ(c.ws_bg2d_layer_base, 0x800971F8u);
  EXPECT_EQ(c.ws_bg2d_ring_base, 0x800A21B8u);
  EXPECT_EQ(c.ws_bg2d_map_size_addr, 0x800CD338u);
  EXPECT_EQ(c.ws_bg2d_layer_stride_addr, 0x8008EC10u);
  // The default keeps the rule for the key, which must be a power of two: 64 is 2 to the 6th.
  EXPECT_EQ(c.ws_bg2d_ring_cols, 64u);
  EXPECT_EQ(c.ws_bg2d_layer_count, 3u);
  EXPECT_EQ(c.ws_bg2d_layer_struct_stride, 84u);
  EXPECT_EQ(c.ws_bg2d_packet_cap, 1000u);
  // Zero is what an absent key leaves behind. It cannot be written in a document, because the key
  // accepts only 1 to 1024, so a zero here means that no width was given.
  EXPECT_EQ(c.ws_cull_clip_edge_width, 0u);
}

// A cone table that loads; `extra` goes into the table, `sites` after it.
std::string cone(const std::string& extra = "", const std::string& sites = "") {
  // The order of the pieces matters. In TOML a key belongs to the last header before it, so extra
  // has to come before the sites header or it would land in the site. With an empty sites argument
  // one SLTI site with immediate 0x200 is added; a caller that wants a cone without sites passes a
  // bare newline, which is not empty and so suppresses it.
  return "[widescreen.cull.aspect_cone]\nforward_addr = \"0x800A0000\"\nobject_type_offset = 12\nobject_reg = 4\n"
         "x_reg = 8\nz_reg = 9\ny_reg = 10\nqueue_count_addrs = [\"0x800B0000\", \"0x800B0002\", \"0x800B0004\"]\n"
         "queue_capacities = [32, 64, 16]\nqueue_type_masks = [\"0x1\", \"0x2\", \"0x4\"]\n" +
         extra +
         (sites.empty() ? "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80012000\"\nexpected = " +
                              hex(itype(SLTI, 2, 1, 0x200)) + "\n"
                        : sites);
}

}  // namespace

// Three documents that name no key must load alike: no table, an empty one, and empty sub-tables.
// One project serves all three loads, so the result of a load must depend on its own document
// only.
TEST(WidescreenConfig, NoTableAndAnEmptyTableGiveEveryDefault) {
  GameProject p;
  expect_all_defaults(p.load(doc("")));
  expect_all_defaults(p.load(doc("[widescreen]\n")));
  // Sub-tables that are there but empty change nothing either.
  expect_all_defaults(p.load(doc("[widescreen]\n[widescreen.cull]\n[widescreen.bg2d]\n[widescreen.backdrop]\n"
                                 "[widescreen.dome]\n")));
}

// The first document gives each key a value other than its default, so a key that is ignored or
// goes to the wrong member shows up. That is why native_wide and offer are false there while the
// other switches are true. The second document takes the remaining words and the limits.
TEST(WidescreenConfig, KeysOfTheWidescreenTable) {
  GameProject p;
  GameConfig c = p.load(doc(
      "[widescreen]\nsprite_tag_funcs = [\"80020000\", \"0x80020100\"]\nsprite_anchor_addr = \"0x8009F000\"\n"
      "hud_sprt_squash = true\nauto_ui_squash = true\nauto_ui_anchor = \"in_place\"\nauto_ui_size = \"proportional\"\n"
      "full_2d = true\ngte_game_mode = true\nprecise_nclip = true\ngameplay_state_addr = \"0x800D0000\"\n"
      "gameplay_state_values = [\"3\", \"4\"]\nnative_wide = false\nnw_hud_corners = true\n"
      "nw_left_hud_packet_lo = \"0x80100000\"\nnw_left_hud_packet_hi = \"0x80100400\"\nnw_backdrop = true\n"
      "clear_reveal = true\nnw_flat_backdrop = true\nnw_phase_backdrop = true\nnw_textured_edges = true\n"
      "nw_textured_edge_scale = 150\nnw_full_mirror = true\noffer = false\noffer_ultrawide = true\n"
      "adaptive_view = true\n"));
  // The two entries are written once without and once with the 0x prefix. Both are read in base
  // 16, and the order of the file is kept.
  EXPECT_EQ(c.ws_sprite_tag_funcs, (std::vector<uint32_t>{0x80020000u, 0x80020100u}));
  EXPECT_EQ(c.ws_sprite_anchor_addr, 0x8009F000u);
  EXPECT_TRUE(c.ws_hud_sprt_squash && c.ws_auto_ui_squash && c.ws_auto_ui_in_place && c.ws_auto_ui_proportional);
  EXPECT_TRUE(c.ws_full_2d && c.ws_gte_game_mode && c.ws_precise_nclip);
  EXPECT_EQ(c.ws_gameplay_state_addr, 0x800D0000u);
  EXPECT_EQ(c.ws_gameplay_state_values, (std::vector<uint32_t>{3, 4}));
  EXPECT_FALSE(c.ws_native_wide);
  EXPECT_TRUE(c.ws_nw_hud_corners && c.ws_nw_backdrop && c.ws_clear_reveal && c.ws_nw_flat_backdrop &&
              c.ws_nw_phase_backdrop && c.ws_nw_textured_edges && c.ws_nw_full_mirror);
  EXPECT_EQ(c.ws_nw_left_hud_packet_lo, 0x80100000u);
  // The range needs its low end below its high end, compared as unsigned numbers, so these two
  // values must be changed together. Equal ends are refused as an empty range in the next test.
  EXPECT_EQ(c.ws_nw_left_hud_packet_hi, 0x80100400u);
  EXPECT_EQ(c.ws_nw_textured_edge_scale, 150);
  EXPECT_FALSE(c.ws_offer);
  EXPECT_TRUE(c.ws_offer_ultrawide && c.ws_adaptive_view);

  // The other words of the two choices, the edges of the edge scale, an empty
  // tag list that needs no anchor, and seventeen gameplay values (all kept here).
  c = p.load(doc("[widescreen]\nsprite_tag_funcs = []\nauto_ui_anchor = \"edges\"\nauto_ui_size = \"original\"\n"
                 "nw_textured_edge_scale = 400\ngameplay_state_addr = \"1\"\ngameplay_state_values = "
                 "[\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\",\"9\",\"a\",\"b\",\"c\",\"d\",\"e\",\"f\",\"10\","
                 "\"11\"]\n"));
  // "edges" and "original" are the words that leave the two flags false, the same state as when
  // the keys are absent. The load therefore proves mainly that these words are accepted.
  EXPECT_FALSE(c.ws_auto_ui_in_place || c.ws_auto_ui_proportional);
  EXPECT_EQ(c.ws_nw_textured_edge_scale, 400);
  // The values are hex text: "1" to "9", "a" to "f", then "10" and "11", which are 16 and 17. That
  // makes seventeen entries, and none may be dropped or cut off by the reader.
  EXPECT_EQ(c.ws_gameplay_state_values.size(), 17u);
  // The other two accepted borders: 0 stands apart from the range, and 100 is its lower end. The
  // values from 1 to 99 between them are refused, so the check is not a plain upper and lower
  // limit. An empty error text means that the document loaded.
  for (int scale : {0, 100})
    EXPECT_EQ(p.error(doc("[widescreen]\nnw_textured_edge_scale = " + std::to_string(scale) + "\n")), "");
}

// Covers keys that need a partner, words outside a choice, numbers outside their range, text that
// is no hex number and values of a wrong TOML type.
TEST(WidescreenConfig, RefusalsOfTheWidescreenTable) {
  GameProject p;
  // An anchor written as "0" counts as not given. A state address without its list gets a
  // different message from one whose list is there but empty. The scale 4294967396 is 2 to the
  // 32nd plus 100: cut to 32 bits it would become 100 and pass, so the range has to be checked on
  // the full TOML integer.
  expect_refusals(
      p, {
             {"[widescreen]\nsprite_tag_funcs = [\"80020000\"]\n",
              "{path}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
             {"[widescreen]\nsprite_tag_funcs = [\"80020000\"]\nsprite_anchor_addr = \"0\"\n",
              "{path}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
             {"[widescreen]\nauto_ui_anchor = \"In_Place\"\n",
              "{path}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"In_Place\""},
             {"[widescreen]\nauto_ui_size = \"big\"\n",
              "{path}: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"big\""},
             {"[widescreen]\ngameplay_state_addr = \"0x800D0000\"\n",
              "{path}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
             {"[widescreen]\ngameplay_state_values = [\"1\"]\n",
              "{path}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
             {"[widescreen]\ngameplay_state_addr = \"0x800D0000\"\ngameplay_state_values = []\n",
              "{path}: [widescreen] gameplay_state_values must not be empty"},
             {"[widescreen]\nnw_left_hud_packet_hi = \"10\"\n",
              "{path}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
             {"[widescreen]\nnw_left_hud_packet_lo = \"10\"\nnw_left_hud_packet_hi = \"10\"\n",
              "{path}: [widescreen] nw_left_hud_packet range is empty or reversed"},
             // Unsigned: 0x80010000 is above 0x00010000.
             {"[widescreen]\nnw_left_hud_packet_lo = \"80010000\"\nnw_left_hud_packet_hi = \"00010000\"\n",
              "{path}: [widescreen] nw_left_hud_packet range is empty or reversed"},
             {"[widescreen]\nnw_textured_edge_scale = 99\n",
              "{path}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
             {"[widescreen]\nnw_textured_edge_scale = 401\n",
              "{path}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
             {"[widescreen]\nnw_textured_edge_scale = -1\n",
              "{path}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
             {"[widescreen]\nnw_textured_edge_scale = 4294967396\n",
              "{path}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
             {"[widescreen]\nsprite_anchor_addr = \"zz\"\n",
              "config field 'widescreen.sprite_anchor_addr': expected hex string, got 'zz' (stoul)"},
             {"[widescreen]\ngameplay_state_addr = \"1\"\ngameplay_state_values = [\"1\", \"x\"]\n",
              "config field 'widescreen.gameplay_state_values': expected hex string, got 'x' (stoul)"},
         });
  // A wrong TOML type is the library's own error, with the file named.
  for (const char* body : {"[widescreen]\nfull_2d = \"yes\"\n", "[widescreen]\nsprite_anchor_addr = 5\n",
                           "[widescreen]\nsprite_tag_funcs = \"80010000\"\n", "[widescreen]\ncull = 3\n"}) {
    const std::string e = p.full_error(doc(body));
    // This check must stay with the next one. If the document loaded by mistake, the error text
    // would be empty, and the search for "config field" in it would find nothing and pass.
    EXPECT_NE(e, "") << body;
    // The "config field" wording belongs to text that was read as a string but is not hex. A value
    // that is no string at all, such as the integer 5 for an address, must not be reported in that
    // form.
    EXPECT_EQ(e.find("config field"), std::string::npos) << e;
    EXPECT_NE(e.find(p.path_text()), std::string::npos) << e;
  }
  // The key is put in front of the document because it has to be at the top level. After doc("")
  // it would follow a table header and become a key of that table, and the reader would never see
  // a widescreen value of the wrong type.
  EXPECT_NE(p.full_error("widescreen = 3\n" + doc("")).find(p.path_text()), std::string::npos);
}

// Checks that each cull list goes to its own member, then the scalars next to the lists, and last
// the refusals of both.
TEST(WidescreenConfig, CullListsAndScalars) {
  GameProject p;
  // The names here and the member pointers in lists below are matched by index alone. A new list
  // has to be added at the same position in both, or the loop compares a key with the wrong
  // member.
  static const char* const keys[] = {"bias_sites",        "bias_lower_sites",  "range_sites",      "a1_sites",
                                     "screen_x_sites",    "slti_sites",        "slti_lower_sites", "bltz_sites",
                                     "negsub_sites",      "vxrange_sites",     "depth_sites",      "plane_nx_sites",
                                     "xclip_load_sites",  "nclip_keep_sites",  "nclip_exact_sites", "branch_keep_sites",
                                     "bgez_sites",        "clip_edge_x_load_sites"};
  // The cull header comes last, so that the lines appended below become keys of that table.
  std::string body = "[widescreen]\n[widescreen.cull]\n";
  // Each list gets an address of its own: 0x80010000 for index 0, 0x80010010 for index 1, and so
  // on in steps of 16. With equal contents two swapped members would go unnoticed. The second
  // entry, "3", is not a multiple of four and tests that the address is stored as given.
  for (size_t i = 0; i < std::size(keys); i++)
    body += std::string(keys[i]) + " = [" + hex(uint32_t(0x80010000 + 16 * i)) + ", \"3\"]\n";
  // The width 1024 and the guard 256 are the highest values their checks accept. The immediate
  // lists are given here to show that a key replaces the default list and does not add to it.
  body += "clip_edge_width = 1024\nguard_pixels = 256\nactivation_guard_pixels = 7\nscreen_w_imms = [\"0x200\"]\n"
          "screen_h_imms = []\nauto_screen_x = true\nauto_backdrop = true\n";
  GameConfig c = p.load(doc(body));
  // Pointers into c, in the order of keys. They are used before c is loaded again further down;
  // the lists would then hold that document's values.
  const std::vector<uint32_t>* lists[] = {
      &c.ws_cull_bias_sites,       &c.ws_cull_bias_lower_sites, &c.ws_cull_range_sites,      &c.ws_cull_a1_sites,
      &c.ws_cull_screen_x_sites,   &c.ws_cull_slti_sites,       &c.ws_cull_slti_lower_sites, &c.ws_cull_bltz_sites,
      &c.ws_cull_negsub_sites,     &c.ws_cull_vxrange_sites,    &c.ws_cull_depth_sites,      &c.ws_cull_plane_nx_sites,
      &c.ws_cull_xclip_load_sites, &c.ws_cull_nclip_keep_sites, &c.ws_cull_nclip_exact_sites, &c.ws_cull_branch_keep_sites,
      &c.ws_cull_bgez_sites,       &c.ws_cull_clip_edge_x_load_sites};
  for (size_t i = 0; i < std::size(keys); i++) {
    // File order, misaligned addresses kept: the list reader checks nothing more.
    EXPECT_EQ(*lists[i], (std::vector<uint32_t>{uint32_t(0x80010000 + 16 * i), 3})) << keys[i];
  }
  EXPECT_EQ(c.ws_cull_clip_edge_width, 1024u);
  EXPECT_EQ(c.ws_cull_guard_pixels, 256);
  EXPECT_EQ(c.ws_activation_guard_pixels, 7);
  EXPECT_EQ(c.ws_screen_w_imms, std::vector<uint32_t>{0x200});
  // An empty list in the file is a value of its own and clears the default of 224 and 241. An
  // absent key keeps the default, as the shorter document below shows for the width list.
  EXPECT_TRUE(c.ws_screen_h_imms.empty());
  EXPECT_TRUE(c.ws_auto_screen_x && c.ws_auto_backdrop);

  // The same address twice is stored twice.
  c = p.load(doc("[widescreen.cull]\nbias_sites = [\"80010000\", \"80010000\"]\n"));
  EXPECT_EQ(c.ws_cull_bias_sites.size(), 2u);
  EXPECT_EQ(c.ws_screen_w_imms, (std::vector<uint32_t>{320, 321}));

  // The width -4294967295 is the negative twin of the large scale above: its low 32 bits are 1,
  // which lies in range, so a check made after narrowing would let it through. For the hex lists
  // one bad entry refuses the whole document, even when the entry before it is good.
  expect_refusals(p, {
                         {"[widescreen.cull]\nclip_edge_width = 0\n",
                          "{path}: [widescreen.cull] clip_edge_width must be 1..1024"},
                         {"[widescreen.cull]\nclip_edge_width = 1025\n",
                          "{path}: [widescreen.cull] clip_edge_width must be 1..1024"},
                         {"[widescreen.cull]\nclip_edge_width = -4294967295\n",
                          "{path}: [widescreen.cull] clip_edge_width must be 1..1024"},
                         {"[widescreen.cull]\nguard_pixels = -1\n",
                          "{path}: [widescreen.cull] guard_pixels must be in [0, 256]"},
                         {"[widescreen.cull]\nactivation_guard_pixels = 257\n",
                          "{path}: [widescreen.cull] activation_guard_pixels must be in [0, 256]"},
                         {"[widescreen.cull]\ndepth_sites = [\"80010000\", \"zz\"]\n",
                          "config field 'widescreen.cull.depth_sites': expected hex string, got 'zz' (stoul)"},
                         {"[widescreen.cull]\nscreen_h_imms = [\"q\"]\n",
                          "config field 'widescreen.cull.screen_h_imms': expected hex string, got 'q' (stoul)"},
                     });
}

// Each word of the table differs from an accepted one in a single point, so the message can be
// tied to one check. For a load, the address and the word must also come back unchanged.
TEST(WidescreenConfig, SignedXBoundForms) {
  GameProject p;
  // A word and its outcome. The immediates stand for signed screen edges: 0xFFC0 is -64 as a
  // signed 16-bit number, and 0x0140 is 320. An edge of zero is refused for ADDIU, while LUI is
  // taken even with a zero immediate and $zero as its target.
  struct Form {
    uint32_t word;
    const char* want;  // empty: loads
  } forms[] = {
      {itype(LUI, 0, 8, 0x0140), ""},
      {itype(LUI, 9, 0, 0), ""},  // LUI loads without further tests
      {itype(ADDIU, 0, 8, 0xFFC0), ""},
      {itype(ORI, 0, 3, 0x0140), ""},
      {itype(ADDIU, 9, 8, 0xFFC0), "{path}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero"},
      {itype(ADDIU, 0, 0, 0xFFC0), "{path}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero"},
      {itype(ADDIU, 0, 8, 0),
       "{path}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge"},
      {itype(ORI, 8, 3, 0x0140), "{path}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero"},
      {itype(LW, 0, 8, 0x0140), "{path}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI"},
  };
  for (const Form& f : forms) {
    const std::string body = "[[widescreen.signed_x_bound]]\naddress = \"0x80011000\"\nexpected = " + hex(f.word) + "\n";
    // True when the wanted text is empty, since its first character is then the terminating zero.
    if (!*f.want) {
      GameConfig c = p.load(doc(body));
      // An ASSERT, unlike an EXPECT, leaves the test at once. It has to come before the entry is
      // indexed, because reading element 0 of an empty vector is undefined.
      ASSERT_EQ(c.ws_signed_x_bound.size(), 1u);
      EXPECT_EQ(c.ws_signed_x_bound[0].address, 0x80011000u);
      EXPECT_EQ(c.ws_signed_x_bound[0].expected, f.word);
    } else {
      expect_refusals(p, {{body, f.want}});
    }
  }
  // KSEG0 and KUSEG forms of one address are one site; the message shows the
  // second as written.
  const std::string e = itype(LUI, 0, 8, 1) == 0 ? "" : hex(itype(LUI, 0, 8, 1));
  // Both entries carry the same valid word, so nothing but the address can cause the refusal. The
  // two addresses differ only in their top bits, which the comparison has to leave out.
  expect_refusals(p, {{"[[widescreen.signed_x_bound]]\naddress = \"0x80011000\"\nexpected = " + e +
                           "\n[[widescreen.signed_x_bound]]\naddress = \"0x00011000\"\nexpected = " + e + "\n",
                       "{path}: duplicate [[widescreen.signed_x_bound]] address 0x00011000"}});
}

// Covers the one accepted form, each way to miss it, and the limit on the number of sites.
TEST(WidescreenConfig, MaskedRejectForms) {
  GameProject p;
  // Builds one table entry. The address is formatted with its quotes because the reader wants hex
  // text, and the mask is quoted for the same reason.
  auto entry = [](uint32_t address, uint32_t word, const char* mask) {
    char a[16];
    // The text is two quotes, "0x" and eight digits, which is 12 characters. With the terminating
    // zero it takes 13 of the 16 bytes.
    std::snprintf(a, sizeof a, "\"0x%08X\"", address);
    return "[[widescreen.cull.masked_reject]]\naddress = " + std::string(a) + "\nexpected = " + hex(word) +
           "\nreject_mask = \"" + mask + "\"\n";
  };
  // The accepted form compares a register with $zero: rs is 2 and rt is 0. The 5 is the branch
  // offset, which is stored within the word.
  GameConfig c = p.load(doc(entry(0x80012000, itype(BNE, 2, 0, 5), "1")));
  ASSERT_EQ(c.ws_cull_masked_reject.size(), 1u);
  EXPECT_EQ(c.ws_cull_masked_reject[0].reject_mask, 1u);
  EXPECT_EQ(c.ws_cull_masked_reject[0].expected, itype(BNE, 2, 0, 5));
  // One message covers four rules, so it cannot tell which of them was broken. Each case below
  // therefore breaks just one: rt is not zero, the address ends in 2, rs is zero, the mask is
  // zero, or the opcode is another. The duplicate has a different word and mask and is still
  // refused, as only the address counts.
  const char* combined = "masked_reject needs aligned BNE reg,zero and nonzero reject_mask";
  expect_refusals(p, {
                         {entry(0x80012000, itype(BNE, 2, 3, 5), "1"), combined},
                         {entry(0x80012002, itype(BNE, 2, 0, 5), "1"), combined},
                         {entry(0x80012000, itype(BNE, 0, 0, 5), "1"), combined},
                         {entry(0x80012000, itype(BNE, 2, 0, 5), "0"), combined},
                         {entry(0x80012000, itype(4, 2, 0, 5), "1"), combined},  // BEQ
                         {entry(0x80012000, itype(BNE, 2, 0, 5), "1") + entry(0xA0012000, itype(BNE, 3, 0, 5), "2"),
                          "duplicate masked_reject address"},
                     });
  // 256 sites load, the 257th is refused.
  std::string many;
  // The addresses go up by 4, from 0x80020000 to 0x800203FC, so they are aligned and none repeats.
  // Otherwise the alignment or duplicate check would refuse the document before the limit could be
  // tested.
  for (uint32_t i = 0; i < 256; i++) many += entry(0x80020000 + 4 * i, itype(BNE, 2, 0, 1), "1");
  EXPECT_EQ(p.load(doc(many)).ws_cull_masked_reject.size(), 256u);
  // The extra entry is valid by itself and its address is new, which leaves the number of sites as
  // the only reason to refuse it.
  expect_refusals(p, {{many + entry(0x80030000, itype(BNE, 2, 0, 1), "1"), "masked_reject supports at most 256 sites"}});
}

// The three tables share the shape of an address and an expected word, but each accepts other
// instructions and keeps its own list of addresses.
TEST(WidescreenConfig, KeepScaleAndAngleForms) {
  GameProject p;
  // The result is passed as text and written without quotes, so it is a TOML integer and -1 can be
  // tried as well. The default address lets a case with two entries collide without naming it.
  auto keep = [](uint32_t word, const char* result, const char* address = "0x80013000") {
    return "[[widescreen.cull.keep]]\naddress = \"" + std::string(address) + "\"\nexpected = " + hex(word) +
           "\nresult = " + result + "\n";
  };
  // SLT is given with a shift amount of 5 here, and keep accepts it. The cone sites are stricter:
  // there an SLT with a non-zero shift amount is refused.
  for (uint32_t word : {itype(SLTI, 2, 1, 320), itype(SLTIU, 2, 1, 320), special(2, 3, 1, 5, 42), special(2, 3, 1, 0, 43)})
    EXPECT_EQ(p.load(doc(keep(word, "1"))).ws_cull_keep.at(0).result, 1) << std::hex << word;
  // The operand is quoted and the half extent is not, since one is read as a string and the other
  // as an integer.
  auto scale = [](uint32_t word, const char* operand, int half, const char* address = "0x80013000") {
    return "[[widescreen.cull.scale]]\naddress = \"" + std::string(address) + "\"\nexpected = " + hex(word) +
           "\noperand = \"" + operand + "\"\nhalf_extent = " + std::to_string(half) + "\n";
  };
  // Both ends of the half extent are used, 1 and 1024, each with a different operand and a
  // different comparison. The second address only has to differ from the first.
  GameConfig c = p.load(doc(scale(special(2, 3, 1, 0, 42), "rt", 1) + scale(special(2, 3, 1, 0, 43), "rs", 1024, "4")));
  ASSERT_EQ(c.ws_cull_scale.size(), 2u);
  // The operand is stored as a number: "rt" becomes 1 and "rs" becomes 0.
  EXPECT_EQ(c.ws_cull_scale[0].operand, 1);
  EXPECT_EQ(c.ws_cull_scale[0].half_extent, 1);
  EXPECT_EQ(c.ws_cull_scale[1].operand, 0);
  EXPECT_EQ(c.ws_cull_scale[1].half_extent, 1024);
  auto angle = [](uint32_t word, const char* address = "0x80014000") {
    return "[[widescreen.cull.angle]]\naddress = \"" + std::string(address) + "\"\nexpected = " + hex(word) + "\n";
  };
  // The three words pass because rs is $zero and the immediates 512, 1023 and 7 lie in 1 to 1023.
  // The second is the upper border; 1024 is refused below.
  c = p.load(doc(angle(itype(ADDIU, 0, 4, 512)) + angle(itype(ADDIU, 0, 4, 1023), "0x80014004") +
                 angle(itype(ADDI, 0, 0, 7), "0x80014008")));  // rt is not checked
  EXPECT_EQ(c.ws_cull_angle.size(), 3u);
  // One address may be a keep site and a scale site at once.
  c = p.load(doc(keep(special(2, 3, 1, 0, 42), "0") + scale(special(2, 3, 1, 0, 42), "rs", 8)));
  // Duplicates are looked for within one table only. Both entries use address 0x80013000 and the
  // same SLT word, and each list ends up with its own entry.
  EXPECT_EQ(c.ws_cull_keep.size() + c.ws_cull_scale.size(), 2u);

  // Operand names are matched exactly, so "RS" is refused. Two entries for one address are refused
  // even if they ask for different results or operands, as no entry overrides an earlier one. The
  // alignment and duplicate messages for angles name the site by words and address, not by its
  // table, and so differ in form from the range messages.
  expect_refusals(
      p, {
             {keep(special(2, 3, 1, 0, 44), "1"), "{path}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
             {keep(itype(SLTI, 2, 1, 320), "2"), "{path}: [[widescreen.cull.keep]] result must be 0 or 1"},
             {keep(itype(SLTI, 2, 1, 320), "-1"), "{path}: [[widescreen.cull.keep]] result must be 0 or 1"},
             {keep(itype(SLTI, 2, 1, 320), "0") + keep(itype(SLTI, 2, 1, 320), "1", "0xA0013000"),
              "{path}: duplicate [[widescreen.cull.keep]] address 0xA0013000"},
             {scale(special(2, 3, 1, 0, 42), "RS", 8), "{path}: [[widescreen.cull.scale]] operand must be rs or rt"},
             {scale(special(2, 3, 1, 0, 42), "rs", 0), "{path}: [[widescreen.cull.scale]] half_extent must be 1..1024"},
             {scale(special(2, 3, 1, 0, 42), "rs", 1025), "{path}: [[widescreen.cull.scale]] half_extent must be 1..1024"},
             // The form is checked only after operand and half extent passed.
             {scale(itype(SLTI, 2, 1, 1), "rs", 8), "{path}: [[widescreen.cull.scale]] expected must be SLT/SLTU"},
             {scale(itype(SLTI, 2, 1, 1), "xx", 8), "{path}: [[widescreen.cull.scale]] operand must be rs or rt"},
             {scale(special(2, 3, 1, 0, 42), "rs", 8) + scale(special(2, 3, 1, 0, 43), "rt", 8),
              "{path}: duplicate [[widescreen.cull.scale]] address 0x80013000"},
             {angle(itype(ADDIU, 0, 4, 1024)),
              "{path}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
             {angle(itype(ADDIU, 0, 4, 0)),
              "{path}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
             {angle(itype(ADDIU, 3, 4, 5)),
              "{path}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
             {angle(itype(ADDIU, 0, 4, 5), "0x80014002"),
              "{path}: cull-angle address 0x80014002 is not instruction-aligned"},
             // The form comes before the alignment.
             {angle(itype(ADDIU, 0, 4, 0), "0x80014002"),
              "{path}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
             {angle(itype(ADDIU, 0, 4, 5)) + angle(itype(ADDIU, 0, 4, 6), "0x00014000"),
              "{path}: duplicate cull-angle address 0x00014000"},
         });
}

// Begins with a table that loads, then varies it: table values, site values that override them,
// and at last one refusal for each rule.
TEST(WidescreenConfig, AspectCone) {
  GameProject p;
  GameConfig c = p.load(doc(cone()));
  EXPECT_EQ(c.ws_cone_forward_addr, 0x800A0000u);
  EXPECT_EQ(c.ws_cone_object_type_offset, 12u);
  EXPECT_EQ(c.ws_cone_object_reg, 4);
  EXPECT_EQ(c.ws_cone_x_reg, 8);
  EXPECT_EQ(c.ws_cone_z_reg, 9);
  EXPECT_EQ(c.ws_cone_y_reg, 10);
  EXPECT_EQ(c.ws_cone_hysteresis_pixels, 0);  // lenient keys absent: 0
  EXPECT_EQ(c.ws_cone_queue_reserve, 0);
  // The queue counts need halfword alignment only, so steps of 2 are accepted. Addresses,
  // capacities and masks must each have exactly three values.
  EXPECT_EQ(c.ws_cone_queue_count_addrs, (std::array<uint32_t, 3>{0x800B0000u, 0x800B0002u, 0x800B0004u}));
  EXPECT_EQ(c.ws_cone_queue_capacities, (std::array<uint32_t, 3>{32, 64, 16}));
  EXPECT_EQ(c.ws_cone_queue_type_masks, (std::array<uint32_t, 3>{1, 2, 4}));
  ASSERT_EQ(c.ws_cone_sites.size(), 1u);
  // This reference points into the vector held by c. It is used only up to the next load, which
  // assigns to c and may release the element behind it.
  const WidescreenAspectConeSite& s = c.ws_cone_sites[0];
  EXPECT_EQ(s.cosine_threshold, 512);  // the SLTI's immediate
  // The site names no registers of its own, so it takes the four given in the cone table: 4, 8, 9
  // and 10.
  EXPECT_EQ(s.object_reg, 4);
  EXPECT_EQ(s.x_reg, 8);
  EXPECT_EQ(s.z_reg, 9);
  EXPECT_EQ(s.y_reg, 10);
  // A site that does not mention the queue guard has it switched on.
  EXPECT_TRUE(s.queue_guard);

  // Lenient keys of another type count as absent; given ones are taken.
  c = p.load(doc(cone("hysteresis_pixels = \"12\"\nqueue_reserve = 4\n")));
  // The text "12" is neither converted nor refused: the key counts as absent and its value stays
  // 0. An integer out of range, such as 257, is still refused.
  EXPECT_EQ(c.ws_cone_hysteresis_pixels, 0);
  EXPECT_EQ(c.ws_cone_queue_reserve, 4);
  // Variations of the loading table, made by substitution.
  auto variant = [](std::string text, const std::string& from, const std::string& to) {
    // Replaces only the first match. The text to replace must occur: if it does not, find returns
    // npos and replace throws out_of_range, so a change to the wording in cone() stops the test
    // here and does not quietly test the unchanged table.
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // 65535 is the highest type offset. The address 0x800A0002 is a multiple of 2 but not of 4,
  // which shows that halfword alignment is enough for forward_addr.
  c = p.load(doc(variant(variant(cone(), "object_type_offset = 12", "object_type_offset = 65535"),
                         "forward_addr = \"0x800A0000\"", "forward_addr = \"0x800A0002\"")));
  EXPECT_EQ(c.ws_cone_object_type_offset, 65535u);
  // A mask may have more than one bit as long as no two masks share one. 0x3 holds bits 0 and 1,
  // 0x4 bit 2 and 0x8 bit 3. In the refusal below, 0x3 stands beside 0x1 and 0x2 and shares a bit
  // with both.
  EXPECT_EQ(p.error(doc(variant(cone(), "[\"0x1\", \"0x2\", \"0x4\"]", "[\"0x3\", \"0x4\", \"0x8\"]"))), "");

  // Sites: SLTI threshold given over the immediate, per-site registers,
  // the queue guard (an integer counts as absent), an SLT with its threshold.
  const std::string slti = hex(itype(SLTI, 2, 1, 0x200));
  // An SLT compares two registers and has no immediate to take a threshold from, so its site has
  // to give the key.
  const std::string slt = hex(special(2, 3, 1, 0, 42));
  c = p.load(doc(cone("", "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80012000\"\nexpected = " + slti +
                              "\ncosine_threshold = 700\nx_reg = 7\nqueue_guard = false\n"
                              "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80012004\"\nexpected = " +
                              slt + "\ncosine_threshold = 1023\nqueue_guard = 1\n")));
  ASSERT_EQ(c.ws_cone_sites.size(), 2u);
  // The key wins over the immediate: 700 is stored although the SLTI carries 0x200, which is 512.
  EXPECT_EQ(c.ws_cone_sites[0].cosine_threshold, 700);
  // Registers are overridden one at a time. This site sets only x_reg to 7, and the object and z
  // registers checked next still come from the table.
  EXPECT_EQ(c.ws_cone_sites[0].x_reg, 7);
  EXPECT_EQ(c.ws_cone_sites[0].object_reg, 4);
  EXPECT_EQ(c.ws_cone_sites[0].z_reg, 9);
  EXPECT_FALSE(c.ws_cone_sites[0].queue_guard);
  EXPECT_EQ(c.ws_cone_sites[1].cosine_threshold, 1023);
  // The document gives the integer 1, which is not a TOML boolean. It counts as absent, and the
  // guard keeps its default of true.
  EXPECT_TRUE(c.ws_cone_sites[1].queue_guard);

  const std::string at = "{path}: [widescreen.cull.aspect_cone] ";
  const std::string site_at = "{path}: [[widescreen.cull.aspect_cone.sites]] ";
  // The lines in more follow the header of the entry, so they become keys of this site and not of
  // the cone table.
  auto site = [](const std::string& word, const std::string& more = "", const char* address = "0x80012000") {
    return "[[widescreen.cull.aspect_cone.sites]]\naddress = \"" + std::string(address) + "\"\nexpected = " + word +
           "\n" + more;
  };
  // Most cases change one value of a table that loads. The reserve of 16 is refused because it has
  // to be smaller than the smallest capacity, which is also 16. A capacity of -1 and one of 0 get
  // different messages. For an SLTI without the key, the immediate itself must be 1 to 1023, so 0
  // and 1024 fail with the threshold message.
  expect_refusals(
      p,
      {
          {variant(cone(), "object_type_offset = 12", "object_type_offset = 65536"),
           at + "object_type_offset must be in [0, 65535]"},
          {variant(cone(), "y_reg = 10", "y_reg = 32"), at + "register indices must be in [0, 31]"},
          {cone("hysteresis_pixels = 257\n"), at + "hysteresis_pixels and queue_reserve must be in [0, 256]"},
          {cone("queue_reserve = -1\n"), at + "hysteresis_pixels and queue_reserve must be in [0, 256]"},
          {variant(cone(), "forward_addr = \"0x800A0000\"", "forward_addr = \"0x800A0001\""),
           at + "forward_addr must be halfword-aligned"},
          // The range checks come before the alignment.
          {variant(variant(cone(), "forward_addr = \"0x800A0000\"", "forward_addr = \"0x800A0001\""), "x_reg = 8",
                   "x_reg = 99"),
           at + "register indices must be in [0, 31]"},
          {variant(cone(), "[32, 64, 16]", "[32, 64]"), at + "queue_capacities must contain exactly three values"},
          {variant(cone(), "[32, 64, 16]", "[32, -1, 16]"), at + "queue_capacities values must be non-negative"},
          {variant(cone(), "[32, 64, 16]", "[32, 0, 16]"), at + "queue_capacities values must be in [1, 32767]"},
          {variant(cone(), "[32, 64, 16]", "[32, 32768, 16]"), at + "queue_capacities values must be in [1, 32767]"},
          {variant(cone(), "[\"0x1\", \"0x2\", \"0x4\"]", "[\"0x1\", \"0x2\"]"),
           at + "queue_type_masks must contain exactly three values"},
          {variant(cone(), "\"0x800B0002\"", "\"0x800B0003\""), at + "queue_count_addrs values must be halfword-aligned"},
          {cone("queue_reserve = 16\n"), at + "queue_reserve must be smaller than every queue capacity"},
          {variant(cone(), "[\"0x1\", \"0x2\", \"0x4\"]", "[\"0x1\", \"0x2\", \"0x3\"]"),
           at + "queue_type_masks must not overlap"},
          {cone("sites = []\n", "\n"), at + "requires at least one [[...sites]] entry"},
          {cone("", "\n"), at + "requires at least one [[...sites]] entry"},
          {cone("", site(slt)), site_at + "cosine_threshold must be in [1, 1023] (and is required for SLT)"},
          {cone("", site(hex(special(2, 3, 1, 4, 42)), "cosine_threshold = 5\n")),
           site_at + "expected must be signed SLTI or SLT"},
          {cone("", site(hex(itype(SLTIU, 2, 1, 5)))), site_at + "expected must be signed SLTI or SLT"},
          {cone("", site(hex(itype(SLTI, 2, 1, 0)))),
           site_at + "cosine_threshold must be in [1, 1023] (and is required for SLT)"},
          {cone("", site(hex(itype(SLTI, 2, 1, 1024)))),
           site_at + "cosine_threshold must be in [1, 1023] (and is required for SLT)"},
          {cone("", site(slti, "x_reg = 40\n")), site_at + "x_reg must be in [0, 31]"},
          {cone("", site(slti, "", "0x80012002")), "{path}: aspect-cone address 0x80012002 is not instruction-aligned"},
          {cone("", site(slti) + site(slti, "", "0xA0012000")), "{path}: duplicate aspect-cone address 0xA0012000"},
          {cone("", site(slti, "", "zz")),
           "config field 'widescreen.cull.aspect_cone.sites.address': expected hex string, got 'zz' (stoul)"},
      });
  // An SLTI whose immediate is out of range loads with the key given.
  EXPECT_EQ(p.error(doc(cone("", site(hex(itype(SLTI, 2, 1, 0)), "cosine_threshold = 9\n")))), "");
}

// The three tables do little checking of addresses: repeated and misaligned ones are kept. The
// refusals are mainly about the four integers of the background table.
TEST(WidescreenConfig, BackgroundBackdropAndDome) {
  GameProject p;
  GameConfig c = p.load(doc(
      "[widescreen.bg2d]\ncount_site = \"1\"\nstartcol_site = \"2\"\nstartx_site = \"3\"\nstream_left_site = \"4\"\n"
      "stream_right_site = \"5\"\nbufbase_site = \"6\"\ncap_site = \"7\"\nlayer_base = \"8\"\nring_base = \"9\"\n"
      "map_size_addr = \"a\"\nlayer_stride_addr = \"b\"\nring_cols = 128\nlayer_count = 4294967295\n"
      "layer_struct_stride = 1\npacket_cap = 2000\ninit_func = \"0x80030000\"\n"
      "[widescreen.backdrop]\nx_sites = [\"0x80040000\", \"0x80040000\"]\nunsquash_funcs = [\"0x80050000\"]\n"
      "[widescreen.dome]\ncall_sites = [\"0x80060003\"]\n"));
  // The members stand in the order in which the document numbers them. The document gives them the
  // hex values 1 to b, so the member at index i must hold i + 1; the last, at index 10, holds 0xb,
  // which is 11.
  const uint32_t got[] = {c.ws_bg2d_count_site,       c.ws_bg2d_startcol_site, c.ws_bg2d_startx_site,
                          c.ws_bg2d_stream_left_site, c.ws_bg2d_stream_right_site, c.ws_bg2d_bufbase_site,
                          c.ws_bg2d_cap_site,         c.ws_bg2d_layer_base,     c.ws_bg2d_ring_base,
                          c.ws_bg2d_map_size_addr,    c.ws_bg2d_layer_stride_addr};
  for (uint32_t i = 0; i < std::size(got); i++) EXPECT_EQ(got[i], i + 1);
  EXPECT_EQ(c.ws_bg2d_ring_cols, 128u);
  // The highest value an unsigned 32-bit number can hold is accepted. It has to be read without
  // passing through a signed 32-bit integer, where it would become -1 and look negative.
  EXPECT_EQ(c.ws_bg2d_layer_count, 0xFFFFFFFFu);
  EXPECT_EQ(c.ws_bg2d_layer_struct_stride, 1u);
  EXPECT_EQ(c.ws_bg2d_packet_cap, 2000u);
  EXPECT_EQ(c.ws_bg2d_init_func, 0x80030000u);
  EXPECT_EQ(c.ws_backdrop_x_sites, (std::vector<uint32_t>{0x80040000u, 0x80040000u}));
  EXPECT_EQ(c.ws_backdrop_unsquash_funcs, std::vector<uint32_t>{0x80050000u});
  EXPECT_EQ(c.ws_dome_call_sites, std::vector<uint32_t>{0x80060003u});
  // 1 is 2 to the power 0 and so the smallest accepted number of columns.
  EXPECT_EQ(p.load(doc("[widescreen.bg2d]\nring_cols = 1\n")).ws_bg2d_ring_cols, 1u);
  std::string forty = "[widescreen.dome]\ncall_sites = [";
  // The comma comes before each entry but the first. The numbers are written in decimal but read
  // as hex, so the entry "10" is stored as 16; this does no harm, as only the number of entries is
  // checked.
  for (int i = 0; i < 40; i++) forty += (i ? ", \"" : "\"") + std::to_string(i) + "\"";
  EXPECT_EQ(p.load(doc(forty + "]\n")).ws_dome_call_sites.size(), 40u);

  // These messages carry no path of their own; the file and line follow.
  expect_refusals(
      p, {
             {"[widescreen.bg2d]\nring_cols = 0\n", "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
             {"[widescreen.bg2d]\nring_cols = 96\n", "widescreen.bg2d.ring_cols must be a power of two"},
             {"[widescreen.bg2d]\nring_cols = 4294967296\n", "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
             // The four integers are read before the power-of-two test.
             {"[widescreen.bg2d]\nring_cols = 96\nlayer_count = 0\n",
              "widescreen.bg2d.layer_count must be a positive 32-bit integer"},
             {"[widescreen.bg2d]\npacket_cap = -5\n", "widescreen.bg2d.packet_cap must be a positive 32-bit integer"},
             // init_func is converted only after the integer checks.
             {"[widescreen.bg2d]\ninit_func = \"zz\"\nlayer_struct_stride = 0\n",
              "widescreen.bg2d.layer_struct_stride must be a positive 32-bit integer"},
             {"[widescreen.bg2d]\ninit_func = \"zz\"\n",
              "config field 'widescreen.bg2d.init_func': expected hex string, got 'zz' (stoul)"},
             {"[widescreen.bg2d]\nring_base = \"\"\n",
              "config field 'widescreen.bg2d.ring_base': expected hex string, got '' (stoul)"},
             {"[widescreen.backdrop]\nunsquash_funcs = [\"g\"]\n",
              "config field 'widescreen.backdrop.unsquash_funcs': expected hex string, got 'g' (stoul)"},
             {"[widescreen.dome]\ncall_sites = [\"1\", \"-\"]\n",
              "config field 'widescreen.dome.call_sites': expected hex string, got '-' (stoul)"},
         });
}

// Each document holds more than one fault, and the message that comes back shows which was read
// first. Moving a check in the reader can break these cases although every single refusal still
// works.
TEST(WidescreenConfig, FirstFailureInReadOrderWins) {
  GameProject p;
  // 999 is above the limit of 256 for the guard. This text and the next are each refused when used
  // alone, as a pair of faults proves an order only if both would be reported.
  const std::string bad_cull = "[widescreen.cull]\nguard_pixels = 999\n";
  // 96 is 64 + 32, so it passes the check for a positive integer and fails the one for a power of
  // two.
  const std::string bad_bg2d = "[widescreen.bg2d]\nring_cols = 96\n";
  // The order is that of the reader, not of the file: one case writes its angle entry before its
  // keep entry, and the keep entry is reported. In the case with offer = 3, a value of the wrong
  // type, the bound is reported instead, so offer has not been read by then.
  expect_refusals(
      p,
      {
          // Keys directly in [widescreen] before its sub-tables.
          {"[widescreen]\nnw_textured_edge_scale = 1\n" + bad_cull + bad_bg2d,
           "{path}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
          // signed_x_bound sits between nw_full_mirror and offer.
          {"[widescreen]\nnw_full_mirror = true\noffer = 3\n[[widescreen.signed_x_bound]]\naddress = \"0\"\n"
           "expected = \"0\"\n",
           "{path}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI"},
          // The cull lists, then clip_edge_width, then the pattern tables, the cone, the scalars.
          {"[widescreen.cull]\nguard_pixels = 999\nclip_edge_width = 0\nbias_sites = [\"zz\"]\n",
           "config field 'widescreen.cull.bias_sites': expected hex string, got 'zz' (stoul)"},
          {"[widescreen.cull]\nguard_pixels = 999\nclip_edge_width = 0\n",
           "{path}: [widescreen.cull] clip_edge_width must be 1..1024"},
          {"[widescreen.cull]\nguard_pixels = 999\n[[widescreen.cull.angle]]\naddress = \"1\"\nexpected = \"0\"\n"
           "[[widescreen.cull.keep]]\naddress = \"1\"\nexpected = \"0\"\nresult = 0\n",
           "{path}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
          {bad_cull + bad_bg2d, "{path}: [widescreen.cull] guard_pixels must be in [0, 256]"},
          // bg2d, then backdrop, then dome.
          {bad_bg2d + "[widescreen.dome]\ncall_sites = [\"q\"]\n", "widescreen.bg2d.ring_cols must be a power of two"},
          {"[widescreen.cull]\nguard_pixels = 999\n" + cone("hysteresis_pixels = 300\n"),
           "{path}: [widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]"},
          // The widescreen tables come before the runtime block.
          {bad_bg2d + "[video]\nsupersampling = 0\n", "widescreen.bg2d.ring_cols must be a power of two"},
      });
}
