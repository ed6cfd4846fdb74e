// The widescreen commands against a geometry engine and GPU of the test's
// own: which setter each key reaches (and which values count as absent),
// the errors, the reply keys, and the census dump confined to diag_out and
// written whole or not at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/host_renderer.h"
#include "host/host_widescreen.h"
#include "runtime/gpu/gpu_sw.h"
#include "runtime/gpu/gpu_ws_internal.h"
#include "platform/plat_paths.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_settings.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gte/gte.h"
#include "tests/diag/command_machine.h"

namespace fs = std::filesystem;

namespace {

// Setters append to calls and store their value, and getters hand back what is stored. A test can
// therefore check both that a command reached the right setter and that its reply reports the
// resulting state.
struct FakeWidescreen {
  std::string calls;  // the setters reached, in order
  int far_threshold = 0;
  // A margin of -1 means that no override is in force.
  int32_t margin = -1;
  uint64_t census_seq = 0;
  std::vector<std::string> census_rows;  // what the census holds
  bool census_write_fails = false;
  int probe_n = 0;
  int probe_ra[4] = {}, probe_count[4] = {}, probe_max[4] = {};
  // Renderer switches: one value per switch, the scanlines and their
  // strength.
  int texwin = 0, wide_fast = 0, ablate = 0, dither = 1, filter = 0, blend = 1, lod = 0, aniso = 1;
  int scanlines = 0, freshfix = 0;
  float strength = 0.25f;
};
FakeWidescreen s_ws;

// Calls are appended without a separator, so two in a row read as "freshfix(1)validate". Arguments
// the format does not use are ignored, which lets one helper serve setters with one, two or three
// values.
void note(const char* fmt, int a, int b = 0, int c = 0) {
  char text[96];
  std::snprintf(text, sizeof text, fmt, a, b, c);
  s_ws.calls += text;
}

}  // namespace

// These definitions stand outside the unnamed namespace because the command code must link against
// them; inside it they would have internal linkage and its calls would not resolve to them.
int gte_ws_set_dome_expand(int on, int num, int den) {
  note("dome(%d,%d,%d)", on, num, den);
  return on;
}
void gte_ws_set_far_threshold(int threshold) {
  note("far(%d)", threshold);
  s_ws.far_threshold = threshold;
}
int gte_ws_get_far_threshold() { return s_ws.far_threshold; }
void gte_set_display_aspect(int w, int h) { note("aspect(%d,%d)", w, h); }
void gte_dome_probe(int on, int thr) { note("probe(%d,%d)", on, thr); }
// Copies no more than the n rows the caller has room for.
int gte_dome_probe_dump(int* ra, int* count, int* max_sz, int n) {
  for (int i = 0; i < s_ws.probe_n && i < n; ++i) {
    ra[i] = s_ws.probe_ra[i], count[i] = s_ws.probe_count[i], max_sz[i] = s_ws.probe_max[i];
  }
  return s_ws.probe_n;
}
void gpu_ws_set_margin_override(int32_t margin) {
  note("margin(%d)", margin);
  s_ws.margin = margin;
}
int32_t gpu_ws_margin_override() { return s_ws.margin; }
void gpu_ws_census_set(int on) { note("census(%d)", on); }
uint64_t gpu_ws_census_seq() { return s_ws.census_seq; }
// The frame range is ignored, so a test gets exactly the rows it put in. Header and rows are
// written before the failure is reported, so a failing call leaves partial output that the command
// must keep away from the finished file.
int64_t gpu_ws_census_write(uint32_t, uint32_t, std::FILE* f) {
  std::fputs("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", f);
  for (const std::string& row : s_ws.census_rows) std::fprintf(f, "%s\n", row.c_str());
  return s_ws.census_write_fails ? -1 : int64_t(s_ws.census_rows.size());
}

int gl_renderer_set_texture_window_batching(int on) {
  note("texwin(%d)", on);
  return s_ws.texwin = on;
}
int gl_renderer_get_texture_window_batching() { return s_ws.texwin; }
// The assignment inside the argument stores the value and logs it in one step; several fakes below
// do the same.
void gl_renderer_set_wide_fast(int on) { note("wide_fast(%d)", s_ws.wide_fast = on); }
int gl_renderer_get_wide_fast() { return s_ws.wide_fast; }
int gl_renderer_set_ws_ablate(unsigned mask) {
  note("ablate(%d)", s_ws.ablate = int(mask));
  return 0;
}
int gl_renderer_get_ws_ablate() { return s_ws.ablate; }
void gl_renderer_set_dithering(int mode) { note("dither(%d)", s_ws.dither = mode); }
int gl_renderer_dithering() { return s_ws.dither; }
int gr_set_texture_filter(int mode) {
  note("filter(%d)", s_ws.filter = mode);
  return 0;
}
int gr_texture_filter() { return s_ws.filter; }
void gl_renderer_set_accurate_blending(int on) { note("blend(%d)", s_ws.blend = on); }
int gl_renderer_accurate_blending() { return s_ws.blend; }
void gl_renderer_set_texture_lod(int enabled, int anisotropy) {
  // Both values are stored while the arguments are evaluated. Their order does not matter, since
  // they go to different fields.
  note("lod(%d,%d)", s_ws.lod = enabled, s_ws.aniso = anisotropy);
}
int gl_renderer_texture_lod() { return s_ws.lod; }
int gl_renderer_anisotropy() { return s_ws.aniso; }
int psx_video_get_scanlines(float* strength) {
  *strength = s_ws.strength;
  return s_ws.scanlines;
}
void psx_video_set_scanlines(int on, float strength) {
  // The log takes integers, so the strength is noted in thousandths: 0.25 appears as 250.
  note("scanlines(%d,%d)", on, int(strength * 1000));
  s_ws.scanlines = on, s_ws.strength = strength;
}
int gpu_ws_nemb_set_freshfix(int flag) {
  note("freshfix(%d)", flag);
  return s_ws.freshfix = flag;
}
int gpu_ws_nemb_freshfix_get() { return s_ws.freshfix; }
// Reports 96 items checked, with 2 bad ones through the pointer, so the two numbers in the reply
// cannot be confused.
int gpu_ws_nemb_validate(int* out) {
  note("validate", 0);
  *out = 2;
  return 96;
}

// This producer returns bare members and the next one a complete object with a newline. The
// command has to join either form to its own reply.
int psx_ws_backdrop_ring_json(char* buf, int size) { return std::snprintf(buf, size_t(size), "\"seq\":3,\"ents\":[]"); }
int psx_ws_ui_groups_json(char* buf, int size) { return std::snprintf(buf, size_t(size), "{\"active\":1}\n"); }

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class WidescreenCommands : public ::testing::Test {
 protected:
  // The table tests also call this before each row, so that no row sees what the one before it
  // stored.
  void SetUp() override {
    machine_reset();
    s_ws = FakeWidescreen{};
    g_ws_bd_margin = 0;
    g_dbg_mode = g_dbg_lo = g_dbg_hi = 0;
    g_dbg_clut = 0;
  }
};

// The calls must match exactly, so an empty string proves that no setter was reached; the reply is
// only searched for the expected part. Missing keys of ws_dome become 1, 16 and 9, and a far
// threshold without t only reports.
TEST_F(WidescreenCommands, SettersSeeTheKeysAndTheirDefaults) {
  struct Case {
    const char* request;
    const char* calls;  // setters reached
    const char* reply;  // the reply's members after id and ok (or its error)
  } cases[] = {
      {R"({"cmd":"ws_dome","id":1})", "dome(1,16,9)", R"("on":1,"num":16,"den":9)"},
      {R"({"cmd":"ws_dome","id":1,"on":0,"num":4,"den":3})", "dome(0,4,3)", R"("on":0,"num":4,"den":3)"},
      {R"({"cmd":"ws_aspect","id":1,"num":0,"den":9})", "", R"j("error":"need num>0 den>0 (4 3 = squash off)")j"},
      {R"({"cmd":"ws_aspect","id":1,"num":16,"den":9})", "aspect(16,9)", R"("num":16,"den":9)"},
      {R"({"cmd":"ws_far_threshold","id":1})", "", R"("threshold":0,)"},
      {R"({"cmd":"ws_far_threshold","id":1,"t":-5})", "far(-5)", R"("threshold":-5,)"},
      // The absent-key sentinel reads as absent; -1 is the client's value.
      {R"({"cmd":"ws_far_threshold","id":1,"t":-123456789})", "", R"("threshold":0,)"},
      {R"({"cmd":"ws_far_threshold","id":1,"t":-1})", "far(-1)", R"("threshold":-1,)"},
      {R"({"cmd":"ws_margin","id":1,"value":24})", "margin(24)", R"("override":24,)"},
      {R"({"cmd":"ws_margin","id":1,"value":-1})", "margin(-1)", R"("override":-1,)"},
      {R"({"cmd":"ws_margin","id":1,"value":-3})", "", R"j("error":"missing value (>=0 to force, -1 to clear)")j"},
      {R"({"cmd":"ws_margin","id":1})", "", R"j("error":"missing value (>=0 to force, -1 to clear)")j"},
      {R"({"cmd":"ws_hud_mode","id":1})", "", R"j("error":"missing tag_rects (0|1)")j"},
      {R"({"cmd":"ws_hud_mode","id":1,"tag_rects":2})", "", R"j("error":"missing tag_rects (0|1)")j"},
      {R"({"cmd":"ws_backdrop_margin","id":1,"m":-7})", "", R"("margin":-7,"mode":"whole-row")"},
      {R"({"cmd":"ws_backdrop_margin","id":1,"m":-2})", "", R"("margin":-2,"mode":"adaptive")"},
      {R"({"cmd":"ws_backdrop_margin","id":1,"m":0})", "", R"("margin":0,"mode":"off")"},
      {R"({"cmd":"ws_backdrop_margin","id":1,"m":6})", "", R"("margin":6,"mode":"widen-cols")"},
      {R"({"cmd":"ws_backdrop_margin","id":1,"m":-123456789})", "", R"("margin":0,"mode":"off")"},
      {R"({"cmd":"ws_aspect_cone_site","id":1})", "", R"("error":"missing address")"},
      {R"({"cmd":"ws_aspect_cone_site","id":1,"address":"0x80012345"})", "",
       R"("error":"aspect-cone site not configured")"},
      {R"({"cmd":"ws_census","id":1,"action":"on"})", "census(1)", R"("on":1,"seq":0)"},
      {R"({"cmd":"ws_census","id":1,"action":"sideways"})", "", R"j("error":"missing start/end (or action on|off)")j"},
      {R"({"cmd":"ws_census","id":1,"start":3})", "", R"j("error":"missing start/end (or action on|off)")j"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // Without the reset the threshold of -5 set by one row would show up in the next, which
    // expects 0 for the absent-key value.
    SetUp();
    const std::string reply = run(c.request);
    EXPECT_EQ(s_ws.calls, c.calls);
    EXPECT_NE(reply.find(c.reply), std::string::npos) << reply;
    // Both sides are booleans: the reply must say that it failed exactly when the expected text
    // starts with an error member.
    EXPECT_EQ(reply.find("\"ok\":false") != std::string::npos, std::string(c.reply).rfind("\"error\"", 0) == 0);
  }
}

TEST_F(WidescreenCommands, DebugStretchStoresPhysicalAddressesAndSwitchesTheStretchOn) {
  // Both switches start at 0, so the ones found afterwards must come from the command.
  g_ws_bd_stretch_on = 0;
  g_ws_bd_phase_mode = 0;
  // The two addresses use different segments, 0x80 and 0xA0, and both lose their segment bits:
  // 0xA0101FFF is stored as 0x00101FFF.
  const JVal r = run_json(R"({"cmd":"ws_dbg_stretch","id":2,"mode":1,"lo":"0x80100000","hi":"0xA0101FFF","clut":""})");
  EXPECT_EQ(g_dbg_lo, 0x00100000);
  EXPECT_EQ(g_dbg_hi, 0x00101FFF);
  EXPECT_EQ(g_ws_bd_stretch_on, 1);
  EXPECT_EQ(g_ws_bd_phase_mode, 1);
  // The reply prints the stored physical address as eight digits without 0x.
  EXPECT_EQ(r["lo"].str, "00100000");
  EXPECT_EQ(r["clut"].str, "0000");
  EXPECT_EQ(r["mode"].num, 1);
  // Without keys nothing moves.
  run(R"({"cmd":"ws_dbg_stretch","id":3})");
  EXPECT_EQ(g_dbg_lo, 0x00100000);
  EXPECT_EQ(g_dbg_mode, 1);
}

TEST_F(WidescreenCommands, BackdropStretchKeepsWhatANegativeKeyLeaves) {
  // A known percentage to recognise: pct of -1 must leave the 40 alone, while on of 0 is a real
  // value and is applied.
  g_ws_bd_stretch_pct = 40;
  const JVal r = run_json(R"({"cmd":"ws_backdrop_stretch","id":4,"on":0,"pct":-1,"thresh":8})");
  EXPECT_EQ(r["on"].num, 0);
  EXPECT_EQ(r["pct"].num, 40);
  EXPECT_EQ(r["thresh"].num, 8);
  EXPECT_EQ(r["dbg"]["bd_lo"].str.size(), 8u) << "eight hexadecimal digits without 0x";
  // SetUp does not assign this global, so the test switches the stretch back on itself.
  g_ws_bd_stretch_on = 1;
}

TEST_F(WidescreenCommands, DomeProbeListsTheLargestCountsFirstKeepingTies) {
  s_ws.probe_n = 4;
  // Kept unsigned because these addresses do not fit a positive int; they are cast for the probe's
  // int array and must still print as 0x80010000 and so on.
  const uint32_t ra[] = {0x80010000, 0x80020000, 0x80030000, 0x80040000};
  const int count[] = {3, 9, 3, 5};
  for (int i = 0; i < 4; ++i) s_ws.probe_ra[i] = int(ra[i]), s_ws.probe_count[i] = count[i], s_ws.probe_max[i] = i;
  const JVal r = run_json(R"({"cmd":"ws_dome_probe","id":5,"on":1,"thr":300})");
  EXPECT_EQ(s_ws.calls, "probe(1,300)");
  ASSERT_EQ(r["funcs"].arr.size(), 4u);
  // The counts 9 and 5 come first. The two functions with count 3 keep the order in which the
  // probe listed them, so 0x80010000 precedes 0x80030000, which needs a stable order for equal
  // counts.
  const char* order[] = {"0x80020000", "0x80040000", "0x80010000", "0x80030000"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r["funcs"].arr[i]["ra"].str, order[i]) << i;
  // A request without on must leave the log as it was, so the single probe call from before is
  // still all it holds.
  run(R"({"cmd":"ws_dome_probe","id":6})");
  EXPECT_EQ(s_ws.calls, "probe(1,300)") << "without on the probe is only read";
}

// One good dump comes first, because the failing requests are judged by whether its file survives
// unchanged.
TEST_F(WidescreenCommands, CensusDumpIsConfinedAndWrittenWholeOrNotAtAll) {
  const fs::path out = fs::path(plat_diag_dir()) / "diag_out";
  // Removes a file left by an earlier run, so the contents compared below come from this dump.
  fs::remove(out / "census_test.csv");
  s_ws.census_seq = 2;
  s_ws.census_rows = {"7,0x80010000,0,0,1,2,0,10,0,0x2C,1", "8,0x80010010,0,0,3,4,0,10,0,0x64,0"};
  const JVal r = run_json(R"({"cmd":"ws_census","id":7,"start":7,"end":8,"out":"census_test.csv"})");
  ASSERT_TRUE(r["ok"].b) << r["error"].str;
  // Only the data rows are counted; the header line is in the file but not in this number.
  EXPECT_EQ(r["rows"].num, 2);
  EXPECT_EQ(r["seq"].num, 2);
  EXPECT_EQ(slurp(out / "census_test.csv"),
            "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n"
            "7,0x80010000,0,0,1,2,0,10,0,0x2C,1\n8,0x80010010,0,0,3,4,0,10,0,0x64,0\n");
  // A failed write leaves the earlier file as it was; a path outside
  // diag_out is refused before anything is written.
  s_ws.census_write_fails = true;
  // Different rows from the first dump, so an overwritten file could not pass for the earlier one.
  s_ws.census_rows = {"9,0,0,0,0,0,0,0,0,0x2C,0"};
  const std::string before = slurp(out / "census_test.csv");
  // The first request fails in the writer, the other two because of their path. All three answer
  // with the same opening words.
  for (const char* request : {R"({"cmd":"ws_census","id":8,"start":0,"end":9,"out":"census_test.csv"})",
                              R"({"cmd":"ws_census","id":8,"start":0,"end":9,"out":"../escape.csv"})",
                              R"({"cmd":"ws_census","id":8,"start":0,"end":9,"out":"/tmp/escape.csv"})"}) {
    SCOPED_TRACE(request);
    const JVal bad = run_json(request);
    EXPECT_FALSE(bad["ok"].b);
    EXPECT_EQ(bad["error"].str.rfind("census dump: cannot open file", 0), 0u) << bad["error"].str;
  }
  EXPECT_EQ(slurp(out / "census_test.csv"), before);
  EXPECT_FALSE(fs::exists(out.parent_path() / "escape.csv"));
  fs::remove(out / "census_test.csv");
}

// These settings are not part of FakeWidescreen, so the replies are the only evidence here: the
// first request changes two values and the second, with no keys, must find native_wide still 0.
TEST_F(WidescreenCommands, NativeWideSetsWhatTheRequestGives) {
  const JVal r = run_json(R"({"cmd":"ws_nw","id":9,"on":0,"projection_correction":1})");
  EXPECT_EQ(r["native_wide"].num, 0);
  EXPECT_EQ(r["projection_correction"].num, 1);
  const JVal again = run_json(R"({"cmd":"ws_nw","id":10})");
  EXPECT_EQ(again["native_wide"].num, 0) << "a report changes nothing";
  EXPECT_TRUE(again.has("oversize_triangles"));
  // Puts native wide on and the projection correction off, so that the values tried here do not
  // carry over to later tests.
  run(R"({"cmd":"ws_nw","id":11,"on":1,"projection_correction":0})");
}

TEST_F(WidescreenCommands, ObjectTextsJoinTheReply) {
  // Parsing alone is a check here: a doubled brace or a missing comma where the texts meet would
  // spoil the JSON.
  for (const char* cmd : {"ws_ui_groups", "ws_backdrop_ring", "ws_tag_stats"}) {
    SCOPED_TRACE(cmd);
    const JVal r = run_json(std::string("{\"cmd\":\"") + cmd + "\",\"id\":12}");
    EXPECT_TRUE(r["ok"].b);
  }
  // The producers' texts come as bare members or as an object: either way
  // the reply is one object.
  EXPECT_EQ(run(R"({"cmd":"ws_backdrop_ring","id":14})"), "{\"id\":14,\"ok\":true,\"seq\":3,\"ents\":[]}\n");
  // The producer's text had its own braces and newline, yet the reply has a single pair of braces
  // and a single newline, with the member placed after ok.
  EXPECT_EQ(run(R"({"cmd":"ws_ui_groups","id":15})"), "{\"id\":15,\"ok\":true,\"active\":1}\n");
  // The tag statistics are nested, with one object for the HUD and one for the background.
  const JVal t = run_json(R"({"cmd":"ws_tag_stats","id":13})");
  EXPECT_TRUE(t["hud"].has("guard_mismatch"));
  EXPECT_TRUE(t["background"].has("last_hit_frame"));
}

// A switch that is not given keeps its stored value: aniso alone passes the current mode 0 along,
// and mode alone passes the current aniso 1. Out-of-range values count as not given, so dithering
// mode -3 reaches no setter and a scanline pct of 150 keeps the strength at 250 thousandths, while
// pct 0 is valid and sets 0.
TEST_F(WidescreenCommands, RendererSwitchesChangeOnlyWhatTheRequestGives) {
  struct Case {
    const char* request;
    const char* calls;
    const char* reply;
  } cases[] = {
      // An empty request only reports (the scanline switch sets what it read).
      {R"({"cmd":"gl_texwin_batch","id":1})", "", R"("on":0})"},
      {R"({"cmd":"gl_wide_fast","id":1})", "", R"("on":0})"},
      {R"({"cmd":"gl_ws_ablate","id":1})", "", R"("mode":0})"},
      {R"({"cmd":"dithering","id":1})", "", R"("mode":1})"},
      {R"({"cmd":"texture_filter","id":1})", "", R"("mode":0})"},
      {R"({"cmd":"accurate_blending","id":1})", "", R"("on":1})"},
      {R"({"cmd":"texture_lod","id":1})", "", R"("mode":0,"aniso":1})"},
      {R"({"cmd":"quib_freshfix","id":1})", "", R"("freshfix":0,"last_refill_cols":0,"validate_total":0,"validate_bad":-1})"},
      {R"({"cmd":"scanline","id":1})", "scanlines(0,250)", R"("scanlines":0,"strength_pct":25})"},
      {R"({"cmd":"gl_texwin_batch","id":1,"on":1})", "texwin(1)", R"("on":1})"},
      {R"({"cmd":"dithering","id":1,"mode":0})", "dither(0)", R"("mode":0})"},
      {R"({"cmd":"dithering","id":1,"mode":-3})", "", R"("mode":1})"},
      {R"({"cmd":"texture_filter","id":1,"mode":1})", "filter(1)", R"("mode":1})"},
      {R"({"cmd":"gl_ws_ablate","id":1,"mode":2})", "ablate(2)", R"("mode":2})"},
      {R"({"cmd":"texture_lod","id":1,"aniso":8})", "lod(0,8)", R"("mode":0,"aniso":8})"},
      {R"({"cmd":"texture_lod","id":1,"mode":1})", "lod(1,1)", R"("mode":1,"aniso":1})"},
      {R"({"cmd":"scanline","id":1,"on":1,"pct":150})", "scanlines(1,250)", R"("scanlines":1,"strength_pct":25})"},
      {R"({"cmd":"scanline","id":1,"pct":0})", "scanlines(0,0)", R"("scanlines":0,"strength_pct":0})"},
      {R"({"cmd":"scanline","id":1,"on":1,"pct":50})", "scanlines(1,500)", R"("scanlines":1,"strength_pct":50})"},
      {R"({"cmd":"quib_freshfix","id":1,"on":1,"validate":1})", "freshfix(1)validate",
       R"("freshfix":1,"last_refill_cols":0,"validate_total":96,"validate_bad":2})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // Needed because one row sets aniso to 8 and the next expects the initial 1.
    SetUp();
    const std::string reply = run(c.request);
    EXPECT_EQ(s_ws.calls, c.calls);
    // The expected members must follow ok directly, and those texts end with the closing brace, so
    // an extra member before or after them fails the row.
    EXPECT_NE(reply.find(std::string("\"ok\":true,") + c.reply), std::string::npos) << reply;
  }
}

}  // namespace
