// The overlay configuration hash: the pinned value of a configuration
// without tables (with the byte stream it was worked out from), what changes
// it and what must not (order, repeats in address lists, segment aliases
// where the site is physical, a patch's id and note, members it does not
// read), the clip-edge width rule, and the same number from a build without
// and one with optimisation.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "config_test_util.h"
#include "platform/plat_process.h"
#include "tests/config/hash_fixture.h"

using namespace KelvaneV4;

namespace {

// The stream of a configuration without tables, spelled out item by item:
// labels with their zero byte, words least significant byte first.
std::string empty_configuration_stream() {
  std::string s;
  // Copying strlen + 1 bytes takes the terminating zero along, which keeps a label from running
  // into the bytes after it.
  auto label = [&](const char* t) { s.append(t, std::strlen(t) + 1); };
  // The cast keeps the low eight bits of each shift, so 320 (0x140) is written as 40 01 00 00 in
  // hex whatever the host's byte order.
  auto word = [&](uint32_t w) {
    for (int i = 0; i < 4; ++i) s.push_back(char(w >> (8 * i)));
  };
  label("kelvane-overlay-config-v1");
  label("sprite_tag_funcs"), word(0);
  label("mod_function_entry_funcs"), word(0);
  label("cull_bias"), word(0);
  // An empty list still contributes its label and a zero count. The comma joins both calls into
  // one statement, so both run for each name without braces.
  for (const char* l : {"cull_range", "cull_a1", "cull_screen_x", "cull_slti", "cull_slti_lower", "cull_bltz",
                        "cull_negsub", "cull_vxrange", "cull_depth", "cull_plane_nx", "cull_xclip_load",
                        "cull_nclip_keep", "cull_nclip_exact", "cull_branch_keep"})
    label(l), word(0);
  // The count comes first, then the elements: two widths, 320 and 321.
  label("cull_w_imms"), word(2), word(320), word(321);  // the game's own screen size tests
  label("cull_h_imms"), word(2), word(224), word(241);
  label("backdrop_x"), word(0);
  label("backdrop_unsquash"), word(0);
  label("flags");
  for (int i = 0; i < 5; ++i) word(0);
  for (const char* l : {"signed_x_bounds", "cull_keep", "cull_angle", "aspect_cone"}) label(l), word(0);
  // These words follow the last label without labels of their own, so their number and position
  // are all that identifies them.
  for (int i = 0; i < 17; ++i) word(0);
  label("instruction_patches"), word(0);
  label("load_charge_batch"), word(0), word(0);
  return s;
}

// FNV-1a over 32 bits: XOR the byte in, then multiply, with overflow wrapping. The loop variable
// must be unsigned char: the stream contains bytes such as 0xE0 (224) and 0xF1 (241), which a
// signed char would extend with ones and so change the result.
uint32_t fnv1a(const std::string& bytes) {
  uint32_t h = 0x811C9DC5u;
  for (unsigned char b : bytes) h = (h ^ b) * 0x01000193u;
  return h;
}

// Written as a literal instead of being computed, so a change made alike to the stream above and
// to the hash function still shows up as a difference.
constexpr uint32_t kEmptyConfigurationHash = 0x2BDD062Du;

// Reverses a whole list in place. A list with fewer than two elements stays as it is, so an order
// check built on this says something just where the fixture has at least two different entries.
template <typename T>
void reverse(std::vector<T>& v) {
  std::reverse(v.begin(), v.end());
}

// Runs a program without arguments and returns its output; argv ends with a null pointer in place
// of a length. The checks are EXPECT because the fatal ASSERT forms cannot be used in a function
// that returns a value.
std::string run_tool(const char* program) {
  const char* argv[] = {program, nullptr};
  PlatProcessOptions opt;
  PlatProcessResult res;
  char err[256] = "";
  EXPECT_EQ(plat_process_run(argv, opt, res, err, sizeof err), 0) << err;
  EXPECT_EQ(res.exit_code, 0);
  return res.output;
}

}  // namespace

TEST(ConfigHash, AConfigurationWithoutTablesHasItsPinnedValue) {
  const std::string stream = empty_configuration_stream();
  // Checked before the hash because a lost or extra label shows up here as a difference in length,
  // which is easier to trace than a wrong hash.
  EXPECT_EQ(stream.size(), 625u);
  EXPECT_EQ(fnv1a(stream), kEmptyConfigurationHash);
  // The previous check ties the literal to the spelled-out stream; this one ties the real function
  // to the literal.
  EXPECT_EQ(overlay_codegen_config_hash(GameConfig{}), kEmptyConfigurationHash);
  // As loaded from a file without tables, empty tables included.
  GameProject p;
  // The defaults the loader fills in must hash like those of a plain GameConfig.
  EXPECT_EQ(overlay_codegen_config_hash(p.load(game_doc())), kEmptyConfigurationHash);
  EXPECT_EQ(overlay_codegen_config_hash(p.load(game_doc("[widescreen]\n[widescreen.cull]\nrange_sites = []\n"
                                                        "bias_lower_sites = []\nbgez_sites = []\n"))),
            kEmptyConfigurationHash);
}

TEST(ConfigHash, OrderDoesNotCount) {
  const GameConfig base = hash_rich_config();
  GameConfig c = base;
  // A braced list of pointers needs one common type, so the plain address and number lists are
  // reversed here and the lists of records one at a time below.
  for (auto* l : {&c.ws_sprite_tag_funcs, &c.mod_function_entry_funcs, &c.mod_instruction_sites, &c.ws_cull_bias_sites,
                  &c.ws_cull_slti_sites, &c.ws_screen_w_imms, &c.ws_screen_h_imms, &c.ws_cull_clip_edge_x_load_sites,
                  &c.load_charge_batch_funcs})
    reverse(*l);
  reverse(c.ws_cull_masked_reject);
  reverse(c.mod_immediate_sites);
  reverse(c.ws_signed_x_bound);
  reverse(c.ws_cull_keep);
  reverse(c.ws_cull_scale);
  reverse(c.ws_cull_angle);
  reverse(c.ws_cone_sites);
  reverse(c.patches);
  // w_imms' first element names the clip-edge width when none is given;
  // here the width is given.
  EXPECT_EQ(overlay_codegen_config_hash(c), overlay_codegen_config_hash(base));
  // Guards the comparison above: a hash that ignored the tables would also be equal after
  // reversal, but would then match the empty value.
  EXPECT_NE(overlay_codegen_config_hash(base), kEmptyConfigurationHash);

  // Through the loader: entries written in another order.
  GameProject p;
  // Swaps the patches, the bias addresses and the immediate sites together. The values inside a
  // site keep their order, since that order does count.
  auto doc = [](bool swapped) {
    const std::string a = "[[recompiler.patch]]\nid = \"a\"\naddress = \"0x80010000\"\nexpected = \"0\"\nreplacement = \"1\"\n";
    const std::string b = "[[recompiler.patch]]\nid = \"b\"\naddress = \"0x80010004\"\nexpected = \"0\"\nreplacement = \"2\"\n";
    const std::string ia = "[[mod_immediate.sites]]\naddress = \"0x80012340\"\nexpected = \"0x24020005\"\ngroup = 1\nvalues = [3]\n";
    const std::string ib = "[[mod_immediate.sites]]\naddress = \"0x80012344\"\nexpected = \"0x24020005\"\ngroup = 2\nvalues = [4, 5]\n";
    return game_doc((swapped ? b + a : a + b) + "[widescreen.cull]\nbias_sites = " +
                    (swapped ? "[\"80020004\", \"80020000\"]\n" : "[\"80020000\", \"80020004\"]\n") +
                    (swapped ? ib + ia : ia + ib));
  };
  EXPECT_EQ(overlay_codegen_config_hash(p.load(doc(false))), overlay_codegen_config_hash(p.load(doc(true))));
}

// Each case makes one edit to the rich fixture and states whether the hash must move. A missed
// change would leave two different configurations with the same number; a needless one would tell
// equal ones apart.
TEST(ConfigHash, WhatChangesItAndWhatDoesNot) {
  const GameConfig base = hash_rich_config();
  const uint32_t h = overlay_codegen_config_hash(base);
  struct Case {
    const char* what;
    std::function<void(GameConfig&)> change;
    bool changes;
  };
  // Edits index straight into the fixture, so it must keep at least two immediate sites, scales,
  // angles, cone sites and patches. Where the site is physical, 0xA008D004 and 0x0008D004 both
  // reduce to 0x0008D004 and nothing moves; a signed bound is hashed as written, so its KSEG1 form
  // does count. Repeats differ too: a repeated bias site drops out, while a repeated batch
  // function counts.
  const Case cases[] = {
      {"a sprite tag function", [](GameConfig& c) { c.ws_sprite_tag_funcs.push_back(4); }, true},
      {"a mod entry function", [](GameConfig& c) { c.mod_function_entry_funcs[0]++; }, true},
      {"a masked-reject mask", [](GameConfig& c) { c.ws_cull_masked_reject[0].reject_mask++; }, true},
      {"masked reject as KSEG1", [](GameConfig& c) { c.ws_cull_masked_reject[0].address ^= 0x20000000; }, false},
      {"a mod instruction site", [](GameConfig& c) { c.mod_instruction_sites.pop_back(); }, true},
      {"an immediate value", [](GameConfig& c) { c.mod_immediate_sites[0].values[1] = 2; }, true},
      {"immediate values reordered", [](GameConfig& c) { reverse(c.mod_immediate_sites[0].values); }, true},
      {"an immediate group", [](GameConfig& c) { c.mod_immediate_sites[1].group = 5; }, true},
      {"an immediate site as KSEG1", [](GameConfig& c) { c.mod_immediate_sites[0].address = 0xA0070000; }, false},
      {"a repeated bias site", [](GameConfig& c) { c.ws_cull_bias_sites.push_back(0x80080000); }, false},
      {"another bias site", [](GameConfig& c) { c.ws_cull_bias_sites.push_back(0x80080010); }, true},
      {"no bias-lower sites", [](GameConfig& c) { c.ws_cull_bias_lower_sites.clear(); }, true},
      {"a range site", [](GameConfig& c) { c.ws_cull_range_sites.clear(); }, true},
      {"a nclip-exact site", [](GameConfig& c) { c.ws_cull_nclip_exact_sites[0] += 4; }, true},
      {"a height immediate", [](GameConfig& c) { c.ws_screen_h_imms.push_back(256); }, true},
      {"a backdrop unsquash function", [](GameConfig& c) { c.ws_backdrop_unsquash_funcs.clear(); }, true},
      {"a bgez site", [](GameConfig& c) { c.ws_cull_bgez_sites.clear(); }, true},
      {"the clip-edge width", [](GameConfig& c) { c.ws_cull_clip_edge_width = 401; }, true},
      {"a local viewport width site", [](GameConfig& c) { c.local_viewport_width_sites[0] += 4; }, true},
      {"auto backdrop", [](GameConfig& c) { c.ws_auto_backdrop = true; }, true},
      {"the activation guard", [](GameConfig& c) { c.ws_activation_guard_pixels = 17; }, true},
      {"the background init function", [](GameConfig& c) { c.ws_bg2d_init_func = 0; }, true},
      {"a signed bound as KSEG1", [](GameConfig& c) { c.ws_signed_x_bound[0].address |= 0x20000000; }, true},
      {"a keep result", [](GameConfig& c) { c.ws_cull_keep[0].result = 0; }, true},
      {"a scale half extent", [](GameConfig& c) { c.ws_cull_scale[1].half_extent = 17; }, true},
      {"an angle word", [](GameConfig& c) { c.ws_cull_angle[1].expected++; }, true},
      {"a cone queue guard", [](GameConfig& c) { c.ws_cone_sites[1].queue_guard = true; }, true},
      {"a cone register", [](GameConfig& c) { c.ws_cone_sites[0].y_reg = 11; }, true},
      {"the cone hysteresis", [](GameConfig& c) { c.ws_cone_hysteresis_pixels = 4; }, true},
      {"a cone queue mask", [](GameConfig& c) { c.ws_cone_queue_type_masks[2] = 8; }, true},
      {"a patch replacement", [](GameConfig& c) { c.patches[1].replacement++; }, true},
      {"a patch as KSEG1", [](GameConfig& c) { c.patches[0].address = 0xA008D004; }, false},
      {"a patch in KUSEG", [](GameConfig& c) { c.patches[0].address = 0x0008D004; }, false},
      {"a patch's id and note", [](GameConfig& c) { c.patches[0].id = "z", c.patches[0].note = "n"; }, false},
      {"load-charge batching off", [](GameConfig& c) { c.load_charge_batch = false; }, true},
      {"a repeated batch function", [](GameConfig& c) { c.load_charge_batch_funcs.push_back(0x8008E000); }, true},
      // Members that change nothing the overlay compiler generates.
      {"draw-distance clamps", [](GameConfig& c) { c.draw_distance_clamps.push_back({0x80010000, 0, 2, 1}); }, false},
      {"dome call sites", [](GameConfig& c) { c.ws_dome_call_sites.push_back(0x80010000); }, false},
      {"full 2D", [](GameConfig& c) { c.ws_full_2d = true; }, false},
      {"hot functions", [](GameConfig& c) { c.hot_funcs.push_back(0x80010000); }, false},
      {"threaded draw roots", [](GameConfig& c) { c.threaded_draw_roots.push_back(0x80010000); }, false},
  };
  for (const Case& k : cases) {
    // A fresh copy for each case keeps the edits from adding up.
    GameConfig c = base;
    k.change(c);
    EXPECT_EQ(overlay_codegen_config_hash(c) != h, k.changes) << k.what;
  }
  // The first bias-lower site changes an empty configuration too.
  GameConfig c;
  // The empty stream has no label for this list, so its first entry has to add something to the
  // stream.
  c.ws_cull_bias_lower_sites = {0x80010000};
  EXPECT_NE(overlay_codegen_config_hash(c), kEmptyConfigurationHash);
}

TEST(ConfigHash, ClipEdgeWidth) {
  // Builds a configuration from nothing but the three inputs of the width rule; a width of 0
  // stands for one that was not given.
  auto with = [](std::vector<uint32_t> sites, std::vector<uint32_t> w_imms, uint32_t width) {
    GameConfig c;
    c.ws_cull_clip_edge_x_load_sites = std::move(sites);
    c.ws_screen_w_imms = std::move(w_imms);
    c.ws_cull_clip_edge_width = width;
    return overlay_codegen_config_hash(c);
  };
  const std::vector<uint32_t> sites = {0x80010000};
  // Not given: the first width immediate as written, else 320.
  EXPECT_EQ(with(sites, {}, 0), with(sites, {}, 320));
  EXPECT_EQ(with(sites, {320, 400}, 0), with(sites, {320, 400}, 320));
  // The first element counts, not the smallest: {400, 320} gives 400.
  EXPECT_EQ(with(sites, {400, 320}, 0), with(sites, {400, 320}, 400));
  // The lists are the same on both sides, so the difference can come from the width alone. This
  // proves that the width is really fed when there are sites.
  EXPECT_NE(with(sites, {400, 320}, 0), with(sites, {400, 320}, 320));
  // Without clip-edge sites the width is not fed at all.
  EXPECT_EQ(with({}, {320, 321}, 0), with({}, {320, 321}, 999));
  // Listing 320 and 321 gives the same hash as listing nothing, because the empty stream already
  // contains these two widths.
  EXPECT_EQ(with({}, {320, 321}, 0), kEmptyConfigurationHash);
}

TEST(ConfigHash, TheSameNumberWithAndWithoutOptimisation) {
  // Two builds of the hash tool, their paths supplied by the build. A result that depended on
  // undefined behaviour or uninitialised memory could differ between them.
  const std::string o0 = run_tool(KELVANE_HASH_TOOL_O0), o2 = run_tool(KELVANE_HASH_TOOL_O2);
  EXPECT_EQ(o0, o2);
  char want[32];
  // The tool must print the empty hash and then the rich one, each as eight lowercase hex digits
  // and a newline. That is 18 characters and the closing zero, within the 32 bytes. Computing the
  // second number here also compares this test's own build with the tool's.
  std::snprintf(want, sizeof want, "%08x\n%08x\n", kEmptyConfigurationHash,
                overlay_codegen_config_hash(hash_rich_config()));
  EXPECT_EQ(o2, want);
}
