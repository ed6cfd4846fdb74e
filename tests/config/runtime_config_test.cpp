// The runtime block: every table's keys, their ranges and words, and what
// each accepted value is stored as.
#include <functional>

#include "config_test_util.h"

using namespace KelvaneV4;

namespace {

// Drives the configuration loader with small game.toml fragments and checks either the exact
// refusal text or the values stored in RuntimeConfig. The tests list their cases as RuleCase
// entries, and run_cases turns each one into a complete document, asks for its error, and loads it
// again when a stored value has to be inspected. Behaviour that one exact message or one predicate
// cannot express, such as library errors, resolved paths and warnings on stderr, is checked after
// the list with a separate GameProject.
struct RuleCase {
  std::string tables;  // appended to a loadable game.toml
  // Compared for exact equality, so a change to punctuation or to the echoed value in a message
  // breaks the case.
  std::string want;    // first line of the refusal; empty when it loads
  // Left null when acceptance alone is the point, as for an unknown key. It is not called for a
  // case that expects a refusal.
  std::function<bool(const RuntimeConfig&)> check = nullptr;
};

// Expectations here do not stop the loop, so one bad rule does not hide the results of the cases
// behind it. The TOML fragment is printed on failure because the reported source line is the same
// for every case.
void run_cases(const std::vector<RuleCase>& cases) {
  GameProject p;
  for (const RuleCase& c : cases) {
    std::string err = p.error(game_doc(c.tables));
    EXPECT_EQ(err, c.want) << c.tables;
    // An unexpected refusal has already been reported by the comparison above, so loading is
    // skipped. An unexpected acceptance is skipped as well, since its case has no stored value to
    // verify.
    if (err.empty() && c.want.empty() && c.check) {
      // The document is parsed a second time because error() yields text and no configuration.
      GameConfig g = p.load(game_doc(c.tables));
      EXPECT_TRUE(c.check(g.runtime)) << c.tables;
    }
  }
}

}  // namespace

// Covers inclusive limits from both sides where it matters, the number each word maps to, and
// which keys clamp and which refuse.
TEST(RuntimeVideo, RangesWordsAndStoredValues) {
  using R = const RuntimeConfig&;
  // Shared by the four bad internal_resolution values: integer 1, string "1", 8641 and the float
  // 2.0. Words ignore case here, so "4K" stores 2160, while "display" stores -1. The word "native"
  // stores 1 for dynamic_resolution_min, yet a plain 1 is refused as a line count.
  const std::string res_msg =
      "[video] internal_resolution must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines";
  // Several keys can go into one case by separating them with newlines, since everything after the
  // header belongs to [video].
  auto v = [](const std::string& kv) { return "[video]\n" + kv + "\n"; };
  // The ten-digit numbers guard against narrowing before the range check: 4294967298 is 2^32 + 2,
  // which would become a legal supersampling of 2 in 32 bits, and 4294967386 would likewise become
  // 90 fps. NaN needs its own cases because every ordered comparison with it is false, so a test
  // written as "below low or above high" would let it through. scanline_strength differs from its
  // neighbours by clamping: 7 becomes 1.0 and -0.5 becomes 0.0. supersample is stored in
  // thousandths, so 2.25 becomes 2250.
  run_cases({
      {v("supersampling = 0"), "[video] supersampling out of range (1..32): 0"},
      {v("supersampling = 33"), "[video] supersampling out of range (1..32): 33"},
      {v("supersampling = -3"), "[video] supersampling out of range (1..32): -3"},
      {v("supersampling = 4294967298"), "[video] supersampling out of range (1..32): 4294967298"},
      {v("supersampling = 32"), "", [](R r) { return r.supersampling == 32; }},
      {v("depth24_trailing_margin = 65"), "[video] depth24_trailing_margin out of range (0..64): 65"},
      {v("depth24_trailing_margin = 0"), "", [](R r) { return r.depth24_trailing_margin == 0; }},
      {v("internal_resolution = 1"), res_msg},
      {v("internal_resolution = \"1\""), res_msg},
      {v("internal_resolution = 8641"), res_msg},
      {v("internal_resolution = 2.0"), res_msg},
      {v("internal_resolution = \"4K\""), "", [](R r) { return r.internal_resolution == 2160; }},
      {v("internal_resolution = 8640"), "", [](R r) { return r.internal_resolution == 8640; }},
      {v("internal_resolution = \"display\""), "", [](R r) { return r.internal_resolution == -1; }},
      {v("dynamic_resolution_min = true"),
       "[video] dynamic_resolution_min must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines"},
      {v("dynamic_resolution_min = \"native\"\ndynamic_resolution = true\ndynamic_resolution_start_min = true"), "",
       [](R r) { return r.dynamic_resolution_min == 1 && r.dynamic_resolution && r.dynamic_resolution_start_min; }},
      {v("resolution_reference_lines = 119"), "[video] resolution_reference_lines out of range (120..1024): 119"},
      {v("match_display_max_lines = 239"), "[video] match_display_max_lines must be 0 (no cap) or 240..8640: 239"},
      {v("match_display_max_lines = 240"), "", [](R r) { return r.match_display_max_lines == 240; }},
      {v("match_display_max_lines = 0"), "", [](R r) { return r.match_display_max_lines == 0; }},
      {v("supersample_disable_at_lines = 8641"), "[video] supersample_disable_at_lines must be 0 or 240..8640: 8641"},
      {v("window_width = 639"), "[video] window_width out of range (640..7680): 639"},
      {v("antialiasing_mode = \"msaa\""), "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": msaa"},
      {v("antialiasing_mode = \"fxaa_hq\"\nantialiasing = false"), "",
       [](R r) { return r.antialiasing_mode == 2 && !r.antialiasing; }},
      {v("bloom = 2"), "", [](R r) { return r.bloom == 2.0f; }},
      {v("bloom = 2.01"), "[video] bloom out of range (0.0..2.0): 2.01"},
      {v("bloom = nan"), "[video] bloom out of range (0.0..2.0): nan"},
      {v("supersample = 4"), "", [](R r) { return r.supersample_milli == 4000; }},
      {v("supersample = 1.5"), "", [](R r) { return r.supersample_milli == 1500; }},
      {v("supersample = 2.25"), "", [](R r) { return r.supersample_milli == 2250; }},
      {v("supersample = 0.99"), "[video] supersample out of range (1.0..4.0): 0.99"},
      {v("supersample = nan"), "[video] supersample out of range (1.0..4.0): nan"},
      {v("texture_filtering = \"xbr\""), "", [](R r) { return r.texture_filtering == 3; }},
      {v("texture_filtering = \"XBR\""),
       "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": XBR"},
      {v("fmv_filter = \"bicubic\""), "", [](R r) { return r.fmv_filter == 3; }},
      {v("fmv_filter = \"x\""), "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": x"},
      {v("renderer = \"software\""), "", [](R r) { return r.renderer == 0; }},
      {v("renderer = \"d3d\""), "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": d3d"},
      {v("pgxp_tolerance = 2\npgxp_position_fallback = false\npgxp_depth_threshold = 10.5"), "",
       [](R r) {
         // The has_ flags record that a key was present, separately from its value, so an explicit
         // false still sets has_pgxp_position_fallback. Exact comparison works because 2.0 and
         // 10.5 have exact binary representations.
         return r.pgxp_tolerance == 2.0 && r.has_pgxp_tolerance && !r.pgxp_position_fallback &&
                r.has_pgxp_position_fallback && r.pgxp_depth_threshold == 10.5;
       }},
      {v("texture_lod = \"mipmap\""), "", [](R r) { return r.texture_lod == 1; }},
      {v("texture_lod = \"on\""), "[video] texture_lod must be \"off\" or \"mipmap\": on"},
      {v("anisotropic_filtering = 17"), "[video] anisotropic_filtering must be 1..16: 17"},
      {v("anisotropic_filtering = 4294967297"), "[video] anisotropic_filtering must be 1..16: 4294967297"},
      {v("dithering = \"scaled\""), "", [](R r) { return r.dithering == 1; }},
      {v("dithering = \"fine\""), "", [](R r) { return r.dithering == 2; }},
      {v("dithering = \"yes\""), "[video] dithering must be \"on\", \"fine\" or \"off\": yes"},
      {v("pgxp_seam = \"narrow\""), "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\""},
      {v("pgxp_seam = \"wide\""), "", [](R r) { return r.pgxp_seam == 2; }},
      {v("crt_filter = \"pal\""), "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": pal"},
      {v("crt_filter = \"trinitron\""), "", [](R r) { return r.crt_filter == 3; }},
      {v("scanline_strength = 7"), "", [](R r) { return r.scanline_strength == 1.0; }},
      {v("scanline_strength = -0.5"), "", [](R r) { return r.scanline_strength == 0.0; }},
      {v("fmv_skip_total_table = 2148466688\nfmv_skip_movie_id = 3\nfmv_skip_end_total = 9"), "",
       [](R r) { return r.fmv_skip_total_table == 0x800F0000u && r.fmv_skip_movie_id == 3 && r.fmv_skip_end_total == 9; }},
      {v("fmv_skip_total_table = -1"), "[video] fmv_skip_total_table out of range (0..0xFFFFFFFF): -1"},
      {v("fmv_skip_no_xa_hold = 3"), "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
      {v("fmv_skip_no_xa_hold = 4294967300"), "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
      {v("present_thread_slots = 9"), "[video] present_thread_slots must be 2..8"},
      {v("frame_generation_method = \"reprojection\""), "", [](R r) { return r.frame_generation_method == 1; }},
      {v("frame_generation_method = \"blend\""),
       "[video] frame_generation_method must be \"redraw\"|\"reprojection\": blend"},
      {v("vsync = \"adaptive\""), "", [](R r) { return r.vsync == -1; }},
      {v("vsync = \"vrr\""), "", [](R r) { return r.vsync == 2; }},
      {v("vsync = \"immediate\""), "", [](R r) { return r.vsync == 0; }},
      {v("vsync = \"On\""), "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": On"},
      {v("frame_interpolation_fps = 60"), "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
      {v("frame_interpolation_fps = -90"), "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
      {v("frame_interpolation_fps = 4294967386"), "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
      {v("frame_interpolation_fps = 90"), "", [](R r) { return r.frame_interpolation_fps == 90; }},
      {v("aspect_ratio = \"21:9\""), "", [](R r) { return r.aspect_num == 21 && r.aspect_den == 9; }},
      {v("aspect_ratio = \"3:4\""),
       "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): "
       "3:4"},
      {v("aspect_ratio = \"33:9\""),
       "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): "
       "33:9"},
      {v("post_shader = \"\""), "", [](R r) { return r.post_shader.empty(); }},
      {v("mystery_key = 5"), ""},
  });
  // Wrong TOML kinds are the library's errors, not a rule's message.
  GameProject p;
  // Integers are accepted for the floating-point keys, as bloom = 2 shows above, but strings and
  // booleans are not. Keys that take both words and numbers behave differently: a boolean
  // dynamic_resolution_min gets the rule's own message.
  for (const char* kv : {"renderer = 1", "bloom = \"2\"", "antialiasing = 1", "pgxp_tolerance = true",
                         "supersample = \"2\"", "scanline_strength = \"x\""}) {
    // The explicit std::string is required, because a literal plus a const char* would be an
    // addition of two pointers and would not compile.
    std::string e = p.error(game_doc(std::string("[video]\n") + kv + "\n"));
    // Only the presence of an error is required, which keeps the test independent of the library's
    // wording.
    EXPECT_NE(e, "") << kv;
    // The rule messages for this table begin with its bracketed name, so its absence shows that
    // the type conversion failed before a rule ran.
    EXPECT_EQ(e.find("[video]"), std::string::npos) << kv << ": " << e;
  }
  // A non-empty shader path is joined to the project root. The empty string in the list above
  // stays empty instead of turning into the root directory.
  EXPECT_EQ(p.load(game_doc("[video]\npost_shader = \"fx/crt.glsl\"\n")).runtime.post_shader,
            p.dir.root() / "fx/crt.glsl");
}

// Language settings have a precedence order: [localization] default beats its language key, and
// [runtime] language beats both. With "de", "fr" and "es" given in that order, "es" is stored.
TEST(RuntimeTables, LocalizationRuntimeAndLorvitz) {
  using R = const RuntimeConfig&;
  // These messages use a dotted key without brackets, unlike most range messages in the same
  // table.
  const std::string persist = "runtime.overlay_capture_persist_dir";
  // The offending value is appended, and its form depends on the input: a large integer is shown
  // in hex, -1 stays decimal, and a string is echoed as written.
  const std::string floor_msg =
      "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): ";
  auto rt = [](const std::string& kv) { return "[runtime]\n" + kv + "\n"; };
  // The floor is checked without its segment prefix but stored with it: 2147549183 is 0x8000FFFF,
  // one below the physical minimum 0x10000, while 2147549184 is stored as 0x80010000. For the
  // persist directory, backslash counts as a separator and a drive prefix makes the path
  // non-relative. "a\.." is refused although it climbs no higher than the project root, whereas
  // "..a/b.." passes because its dots are part of names. controller is lower-cased before the
  // check, so the refusal of "Analog" quotes 'analog'. An empty overlay_autocompile_cmd counts as
  // absent, but an empty memcard_dir counts as present.
  run_cases({
      {"[localization]\nlanguage = \"de\"\ndefault = \"fr\"\n", "", [](R r) { return r.language == "fr"; }},
      {"[localization]\nlanguage = \"de\"\ndefault = \"fr\"\n[runtime]\nlanguage = \"es\"\n", "",
       [](R r) { return r.language == "es"; }},
      {"[localization]\nlanguages = [{code = \"ja\"}, {label = \"x\"}, {code = \"\", label = \"e\"}, "
       "{code = \"en\", label = \"English\"}]\n",
       "",
       [](R r) {
         // Four entries go in and two come out: those with a missing or empty code are dropped,
         // and the rest keep their order. A missing label falls back to the code, so "ja" labels
         // itself.
         return r.languages.size() == 2 && r.languages[0].code == "ja" && r.languages[0].label == "ja" &&
                r.languages[1].label == "English";
       }},
      {"[localization]\nlanguages = \"ja\"\n", "", [](R r) { return r.languages.empty(); }},
      {rt("debug_port = 65536"), "[runtime] debug_port out of range (0..65535): 65536"},
      {rt("debug_port = 0"), "", [](R r) { return r.has_debug_port && r.debug_port == 0; }},
      {rt("controller = \"DualShock\""), "", [](R r) { return r.has_controller && r.controller == "dualshock"; }},
      {rt("controller = \"Analog\""), "[runtime] controller must be 'digital' or 'dualshock', got 'analog'"},
      {rt("instant_max_per_frame = 0"), "[runtime] instant_max_per_frame out of range (1..4096): 0"},
      {rt("overlay_capture_persist_dir = \"caps/./x//y\""), "",
       [](R r) { return r.overlay_capture_persist_dir == "caps/./x//y"; }},
      {rt("overlay_capture_persist_dir = \"\""), ""},
      {rt("overlay_capture_persist_dir = \"/abs\""), persist + " must be project-relative"},
      {rt("overlay_capture_persist_dir = \"\\\\abs\""), persist + " must be project-relative"},
      {rt("overlay_capture_persist_dir = \"C:caps\""), persist + " must be project-relative"},
      {rt("overlay_capture_persist_dir = \"caps/../..\""), persist + " must stay inside the project"},
      {rt("overlay_capture_persist_dir = \"a\\\\..\""), persist + " must stay inside the project"},
      {rt("overlay_capture_persist_dir = \"a\\u0000b\""), persist + " must not contain a NUL byte"},
      {rt("overlay_capture_persist_dir = \"..a/b..\""), ""},
      {rt("overlay_region_floor = 2147549183"), floor_msg + "0x8000FFFF"},
      {rt("overlay_region_floor = -1"), floor_msg + "-1"},
      {rt("overlay_region_floor = 2147549184"), "",
       [](R r) { return r.has_overlay_region_floor && r.overlay_region_floor == 0x80010000u; }},
      {rt("overlay_region_floor = \"0x80010000\""), "", [](R r) { return r.overlay_region_floor == 0x80010000u; }},
      {rt("overlay_region_floor = \"0x00800000\""), floor_msg + "0x00800000"},
      {rt("overlay_native_block = [\"0x80100000\", \"oops\"]"),
       "config field 'runtime.overlay_native_block': expected hex string, got 'oops' (stoul)"},
      {rt("idle_skip_store_counter_sites = [\"0x8001\"]\nidle_skip = true\nidle_skip_store_counters = true"), "",
       [](R r) { return r.idle_skip && r.idle_skip_store_counters && r.idle_skip_store_counter_sites.size() == 1; }},
      {rt("overlay_autocompile_cmd = \"\"\noverlay_autocompile_cmd_tcc = \"cc\""), "",
       [](R r) { return !r.has_overlay_autocompile_cmd && r.has_overlay_autocompile_cmd_tcc; }},
      {rt("turbo_loads = true\noffer_turbo_loads = false\nmemcard_dir = \"\""), "",
       [](R r) { return r.has_turbo_loads && r.has_offer_turbo_loads && r.has_memcard_dir; }},
      {"[lorvitz_timing]\n", "", [](R r) { return r.has_lorvitz_timing && r.lorvitz_mode == "stock"; }},
      {"[lorvitz_timing]\nmode = \"LATE\"\nextra_early = 60\n", "",
       [](R r) { return r.lorvitz_mode == "late" && r.lorvitz_extra_early == 60; }},
      {"[lorvitz_timing]\nextra_late = 61\n", "[lorvitz_timing] extra_late out of range (0..60): 61"},
      {"[lorvitz_timing]\nextra_early = -1\n", "[lorvitz_timing] extra_early out of range (0..60): -1"},
  });
  GameProject p;
  // This directory is resolved against the project root, while overlay_capture_persist_dir above
  // keeps its relative form.
  EXPECT_EQ(p.load(game_doc("[runtime]\nmemcard_dir = \"cards\"\n")).runtime.memcard_dir, p.dir.root() / "cards");
}

// A route is identified by its arm LBA together with the first entry of lbas. Two routes may share
// an arm if their first LBAs differ, and later entries do not make a route distinct.
TEST(RuntimeTables, WarmCdRoutes) {
  using R = const RuntimeConfig&;
  // Builds one array element, so joining results gives several routes. The extra text must consist
  // of key lines, because it lands inside the same table. arm is a long long so that values beyond
  // 32 bits signed, such as 2147483648, can be written out.
  auto route = [](long long arm, const std::string& lbas, const std::string& extra = "") {
    return "[[runtime.warm_cd_routes]]\narm_lba = " + std::to_string(arm) + "\nlbas = " + lbas + "\n" + extra;
  };
  // Both inputs are exactly one over their limits, 16 routes and 64 LBAs.
  std::string seventeen, lbas65 = "[";
  // Each route gets a different arm, which leaves the count as the only broken rule and keeps the
  // duplicate check out of it.
  for (int i = 0; i < 17; i++) seventeen += route(i, "[1]");
  // This leaves a comma before the closing bracket, which TOML permits in arrays.
  for (int i = 0; i < 65; i++) lbas65 += std::to_string(i) + ",";
  lbas65 += "]";
  // Also expected for an empty array and for a plain integer, so a value that is not an array is
  // reported as a wrong count.
  const std::string count_msg = "[[runtime.warm_cd_routes]] must contain 1..16 routes";
  // Entry numbers in the messages start at 0, so "entry 1" is the second route. The duplicate case
  // uses [100] and [100, 5], which share arm 16 and first LBA 100. The old single table feeds the
  // same list as the array: a route given in both forms is a duplicate, and the refusal names the
  // array entry.
  run_cases({
      {route(16, "[100, 101]") + route(16, "[200]", "instant_max_per_frame = 8\n"), "",
       [](R r) {
         // The first route leaves out instant_max_per_frame and receives 32; the second keeps its
         // own 8.
         return r.warm_cd_routes.size() == 2 && r.warm_cd_routes[0].instant_max_per_frame == 32 &&
                r.warm_cd_routes[0].lbas == std::vector<uint32_t>{100, 101} &&
                r.warm_cd_routes[1].instant_max_per_frame == 8;
       }},
      {route(16, "[100]") + route(16, "[100, 5]"), "[[runtime.warm_cd_routes]] entry 1 duplicates route arm 16 / first LBA 100"},
      {seventeen, count_msg},
      {"[runtime]\nwarm_cd_routes = []\n", count_msg},
      {"[runtime]\nwarm_cd_routes = 5\n", count_msg},
      {"[runtime]\nwarm_cd_routes = [1]\n", "[[runtime.warm_cd_routes]] entries must be tables"},
      {route(1, lbas65), "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
      {route(1, "[]"), "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
      {route(1, "[-1]"), "[[runtime.warm_cd_routes]] entry 0 LBA out of range: -1"},
      {route(-1, "[1]"), "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: -1"},
      {route(2147483648, "[1]"), "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: 2147483648"},
      {route(1, "[1]", "instant_max_per_frame = 4097\n"),
       "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 4097"},
      {"[[runtime.warm_cd_routes]]\nlbas = [1]\n", "[[runtime.warm_cd_routes]] entry 0 arm_lba and lbas are required"},
      {"[runtime]\ninstant_max_per_frame = 4\n[runtime.warm_cd_route]\narm_lba = 7\nlbas = [9]\n", "",
       [](R r) {
         // The route's limit is not inherited from [runtime]. The table sets 4 for itself, yet the
         // route still gets its own default of 32.
         return r.warm_cd_routes.size() == 1 && r.warm_cd_routes[0].instant_max_per_frame == 32 &&
                r.instant_max_per_frame == 4;
       }},
      {"[runtime.warm_cd_route]\narm_lba = 7\nlbas = [9]\n[[runtime.warm_cd_routes]]\narm_lba = 7\nlbas = [9]\n",
       "[[runtime.warm_cd_routes]] entry 0 duplicates route arm 7 / first LBA 9"},
      {"[runtime.warm_cd_route]\nlbas = [9]\n", "[runtime.warm_cd_route] arm_lba and lbas are required"},
  });
  GameProject p;
  EXPECT_NE(p.error(game_doc(route(1, "[\"x\"]"))), "");  // not an array of integers

  // The deprecation warning comes out once per parse, before a later refusal,
  // and once more for each quality preset.
  testing::internal::CaptureStderr();
  // buffer_ms = 1 is below the minimum of 30, which provides the later refusal. The capture has to
  // be running before this call, as the warning is written during the parse.
  EXPECT_NE(p.error(game_doc("[runtime.warm_cd_route]\narm_lba = 7\nlbas = [9]\n[audio]\nbuffer_ms = 1\n")), "");
  // Fetching the text also ends the capture, which must happen before another one can begin.
  std::string out = testing::internal::GetCapturedStderr();
  // Equality on the whole output rules out a repeated warning and also shows that the refusal
  // itself is not printed to stderr.
  EXPECT_EQ(out, "kelvane: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n");
  testing::internal::CaptureStderr();
  // Three warnings are expected: one for the base document and one each for the low and high
  // presets. Empty preset tables are enough to trigger the extra ones.
  p.load(game_doc("[runtime.warm_cd_route]\narm_lba = 7\nlbas = [9]\n[quality.low]\n[quality.high]\n"));
  out = testing::internal::GetCapturedStderr();
  size_t count = 0;
  // Restarting one character past each match moves the search forward and counts every occurrence.
  // The word appears once per warning, so the total equals the number of warnings.
  for (size_t at = out.find("deprecated"); at != std::string::npos; at = out.find("deprecated", at + 1)) count++;
  EXPECT_EQ(count, 3u) << out;
}

// Pad modes are stored as 1 for analog and 2 for digital, and the cases pin down how the older
// boolean keys, the shared default and the per-port keys combine.
TEST(RuntimeTables, TimingAudioController) {
  using R = const RuntimeConfig&;
  // Alignment, address range and size share one message, so a case using it must break just one of
  // them to show which check fired.
  const std::string gate_msg =
      "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4";
  // The double brackets append an array element, so repeated calls add predicates instead of
  // redefining a table.
  auto gate = [](const std::string& kv) { return "[[timing.guest_cycle_scale_gate]]\n" + kv + "\n"; };
  // Nine valid predicates exceed the limit of eight. They are identical, and the expected message
  // is still about the count.
  std::string nine;
  for (int i = 0; i < 9; i++) nine += gate("addr = 0\nvalue = 0");
  auto ctl = [](const std::string& kv) { return "[controller]\n" + kv + "\n"; };
  // A gate without size is held to four-byte alignment, so addr = 2 fails, while 2147483650
  // (0x80000002) passes with size 2. 2155872256 is 0x80800000, refused even at size 1, where
  // alignment cannot be the cause. default_mode overrides p1_analog = false, and p2_mode in turn
  // overrides default_mode for its port. Pad mode words ignore case, but direct_shortcut does not,
  // so "Rewind" is refused. A direct_shortcut needs its button, whereas a button alone is accepted
  // and dropped.
  run_cases({
      {"[timing]\nguest_cycle_scale = 65\n", "[timing] guest_cycle_scale must be 1..64"},
      {"[timing]\nguest_cycle_scale = 64\nguest_cycle_scale_gated = true\nguest_cycle_scale_batch = true\n", "",
       [](R r) { return r.guest_cycle_scale == 64 && r.guest_cycle_scale_gated && r.guest_cycle_scale_batch; }},
      {gate("addr = 2147483650\nvalue = 1\nsize = 2"), "",
       [](R r) {
         // The default mask is all 32 bits even for a two-byte predicate, and the address is
         // stored with its segment prefix intact.
         return r.guest_cycle_scale_gate.size() == 1 && r.guest_cycle_scale_gate[0].size == 2 &&
                r.guest_cycle_scale_gate[0].mask == 0xFFFFFFFFu && r.guest_cycle_scale_gate[0].addr == 0x80000002u;
       }},
      {gate("addr = 0\nvalue = 0\nsize = 3"), gate_msg},
      {gate("addr = 2\nvalue = 0"), gate_msg},
      {gate("addr = 2155872256\nvalue = 0\nsize = 1"), gate_msg},
      {gate("addr = 0\nvalue = 0\nmask = 4294967296"), "[timing] guest_cycle_scale_gate: mask must be 0..0xFFFFFFFF"},
      {gate("addr = -4\nvalue = 0"), "[timing] guest_cycle_scale_gate: addr must be 0..0xFFFFFFFF"},
      {nine, "[timing] guest_cycle_scale_gate: at most 8 predicates"},
      {"[timing]\nguest_cycle_scale_gate = []\n", "", [](R r) { return r.guest_cycle_scale_gate.empty(); }},
      {"[timing.guest_cycle_scale_gate]\naddr = 4\nvalue = 7\nmask = 255\n", "",
       [](R r) { return r.guest_cycle_scale_gate.size() == 1 && r.guest_cycle_scale_gate[0].mask == 255; }},
      {"[audio]\nbuffer_ms = 29\n", "[audio] buffer_ms out of range (30..500): 29"},
      {"[audio]\nbuffer_ms = 500\nspu_hq = true\n", "", [](R r) { return r.buffer_ms == 500 && r.spu_hq; }},
      {ctl("p1_analog = false\ndefault_mode = \"analog\""), "", [](R r) { return r.p1_mode == 1 && r.has_pad_modes; }},
      {ctl("default_mode = \"digital\"\np2_mode = \"Analog\""), "", [](R r) { return r.p1_mode == 2 && r.p2_mode == 1; }},
      {ctl("default_analog = false"), "", [](R r) { return r.p1_mode == 2 && r.p2_mode == 2; }},
      {ctl("default_mode = \"auto\""), "", [](R r) { return r.p1_mode == 1 && r.has_pad_modes; }},
      {ctl("p2_mode = \"Hybrid\""),
       "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml "
       "value. Use \"analog\" or \"digital\" here."},
      {ctl("p1_device = \"\"\np2_device = \"pad\""), "",
       [](R r) { return !r.has_p1_device && r.has_p2_device && r.p2_device == "pad"; }},
      {ctl("deadzone = 32768"), "[controller] deadzone out of range (0..32767): 32768"},
      {ctl("anti_deadzone = -1"), "[controller] anti_deadzone out of range (0..32767): -1"},
      {ctl("multitap_port = 0"), "[controller] multitap_port must be 1 or 2, got 0"},
      {ctl("multitap_port = 2\nmultitap = false\nmultitap_analog = false"), "",
       [](R r) { return r.multitap_port == 2 && r.has_multitap && !r.multitap && r.has_multitap_analog; }},
      {ctl("direct_shortcut = \"rewind\""), "[controller] direct_shortcut needs direct_shortcut_button"},
      {ctl("direct_shortcut = \"Rewind\"\ndirect_shortcut_button = \"l3\""),
       "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, got "
       "'Rewind'"},
      {ctl("direct_shortcut = \"fast_forward_toggle\"\ndirect_shortcut_button = \"r3\""), "",
       [](R r) { return r.direct_shortcut == "fast_forward_toggle" && r.direct_shortcut_button == "r3"; }},
      {ctl("direct_shortcut_button = \"r3\""), "", [](R r) { return r.direct_shortcut_button.empty(); }},
  });
  GameProject p;
  // value is a required key with no default. full_error is used because error() gives just the
  // first line, and the check needs the missing key's name somewhere in the complete text.
  std::string e = p.full_error(game_doc(gate("addr = 0")));
  EXPECT_NE(e.find("value"), std::string::npos) << e;
}
