// The tuning commands in the running program: our precision program
// (guest/programs/pgxp) drawn with geometry correction and CPU mode at a
// 16:9 display aspect, asked over the loopback with the session's token.
// The PGXP counters and rings fill from its triangles, the GTE registers
// hold what its last transform left, the widescreen settings read back what
// a client set, and the census lands in diag_out. Under the OpenGL
// renderer the demo's picture answers the scanline and filter switches.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/plat_net.h"
#include "platform/plat_time.h"
#include "tests/diag/mini_json.h"
#include "tests/host/host_run.h"
#include "guest/programs/raster/dither_scene.h"
#include "guest/programs/ws/bg2d.h"

namespace {

namespace fs = std::filesystem;

TEST(DebugTuneRun, PgxpWidescreenAndSwitchesAnswerFromTheRunningProgram) {
  const fs::path dir = host_test_scratch("debug_tune_run");
  const std::string disc = host_make_program_iso(dir, "pgxp_tris", "PGXP.EXE");
  fs::create_directories(dir / "config");
  std::ofstream(dir / "config" / "settings.toml") << "[video]\ngeometry_correction = true\naspect_ratio = \"16:9\"\n";
  const int port = plat_tcp_free_loopback_port();
  auto run = host_start_program({"--disc", disc, "--debug-port", std::to_string(port), "--memcard-dir",
                                 (dir / "cards").string()},
                                dir,
                                {"XDG_RUNTIME_DIR=" + (dir / "runtime").string(), "PSX_PGXP_CPU_MODE=1",
                                 "KELVANE_EXIT_AFTER_FRAMES=1000000"});
  const std::string token =
      host_debug_token(dir / "runtime" / "kelvane" / ("debug-" + std::to_string(port) + ".token"), 120000);
  ASSERT_EQ(token.size(), 32u) << host_wait_program(run, SIGKILL).output;
  auto ask = [&](const std::string& cmd, const std::string& keys = "") {
    const std::string reply = host_debug_request(
        port, "{\"cmd\":\"" + cmd + "\",\"id\":1" + keys + ",\"token\":\"" + token + "\"}\n");
    JVal v;
    std::string err;
    EXPECT_TRUE(json_parse(reply, &v, &err)) << cmd << ": " << reply.substr(0, 300);
    return v;
  };

  // The program's triangles have been drawn with precise vertices.
  JVal tris;
  for (uint64_t end = plat_mono_ms() + 90000; plat_mono_ms() < end; plat_sleep_ns(100000000)) {
    tris = ask("pgxp_tri_ring", ",\"count\":64");
    if (!tris["tris"].arr.empty()) break;
  }
  ASSERT_FALSE(tris["tris"].arr.empty()) << host_wait_program(run, SIGKILL).output;
  bool any_precise = false;
  for (const JVal& t : tris["tris"].arr)
    for (const JVal& v : t["v"].arr) any_precise = any_precise || v.arr.at(6).num == 1;
  EXPECT_TRUE(any_precise);
  const JVal g = ask("geom_correction");
  EXPECT_EQ(g["geometry_correction"].num, 1);
  EXPECT_GT(g["pgxp"]["tri_precise"].num, 0);
  const JVal p1 = ask("pgxp"), p2 = ask("pgxp");
  EXPECT_EQ(p1["cpu_mode"].num, 1);
  EXPECT_EQ(p2["enabled"].num, 1);
  // The registers hold what the program's last transform left: a screen
  // position in SXY2 and a depth in SZ3.
  const JVal gte = ask("gte_state");
  ASSERT_EQ(gte["gte_data"].arr.size(), 32u);
  EXPECT_NE(gte["gte_data"].arr[14].str, "0x00000000");
  EXPECT_NE(gte["gte_data"].arr[19].str, "0x00000000");
  EXPECT_NE(gte["gte_ctrl"].arr[26].str, "0x00000000") << "the projection distance H";
  const JVal shadows = ask("pgxp_shadow", ",\"space\":\"gpr\",\"index\":0,\"count\":34");
  EXPECT_EQ(shadows["slots"].arr.size(), 34u);
  // Geometry correction off and on again: the counters stop, then move.
  EXPECT_EQ(ask("pgxp", ",\"geometry\":0")["ok"].b, true);
  EXPECT_EQ(ask("geom_correction")["geometry_correction"].num, 0);
  ask("pgxp", ",\"geometry\":1");
  EXPECT_EQ(ask("geom_correction")["geometry_correction"].num, 1);
  EXPECT_TRUE(ask("capture_quads")["ok"].b);
  EXPECT_TRUE(ask("get_quads")["ok"].b);
  EXPECT_EQ(ask("gte_ring_dump")["total"].num, 0);

  // Widescreen settings read back what was set.
  const JVal dome = ask("ws_dome");
  EXPECT_EQ(dome["num"].num, 16);
  EXPECT_EQ(ask("ws_margin", ",\"value\":24")["override"].num, 24);
  EXPECT_EQ(ask("ws_margin", ",\"value\":-1")["override"].num, -1);
  EXPECT_TRUE(ask("ws_tag_stats")["hud"].has("tag_calls"));
  EXPECT_TRUE(ask("ws_ui_groups")["ok"].b);
  EXPECT_TRUE(ask("ws_backdrop_ring")["ok"].b);
  const JVal on = ask("ws_census", ",\"action\":\"on\"");
  EXPECT_EQ(on["on"].num, 1);
  plat_sleep_ns(300000000);
  const JVal dump = ask("ws_census", ",\"start\":0,\"end\":1000000,\"out\":\"census_run.csv\"");
  ASSERT_TRUE(dump["ok"].b) << dump["error"].str;
  std::ifstream csv(dump["path"].str);
  std::string header;
  std::getline(csv, header);
  EXPECT_EQ(header, "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged,view_layer");
  ask("ws_census", ",\"action\":\"off\"");
  const JVal nw = ask("ws_nw", ",\"on\":1,\"projection_correction\":1");
  EXPECT_EQ(nw["native_wide"].num, 1);
  EXPECT_EQ(nw["projection_correction"].num, 1);

  // The software presentation draws no scanlines and says so; the switches
  // answer what they read back.
  EXPECT_EQ(ask("scanline", ",\"on\":1,\"pct\":50")["scanlines"].num, 0);
  EXPECT_EQ(ask("dithering", ",\"mode\":0")["mode"].num, 0);
  EXPECT_EQ(ask("texture_lod", ",\"aniso\":4")["aniso"].num, 4);
  EXPECT_EQ(ask("frame_trace", ",\"format\":\"csv\"")["format"].str, "json");
  ask("quit");
  HostRun out = host_wait_program(run, 0);
  EXPECT_EQ(out.exit_code, 0) << out.output;
}

// The demo disc under the OpenGL renderer: each switch a client turns reads
// back what was set, the scanlines included (drawn by the GL presenter).
TEST(DebugTuneRun, OpenGlSwitchesReadBackWhatWasSet) {
  const fs::path dir = host_test_scratch("tune_gl_switches");
  const std::string disc = std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue";
  const int port = plat_tcp_free_loopback_port();
  auto run = host_start_program({"--disc", disc, "--renderer", "opengl", "--headless-opengl", "--no-launcher",
                                 "--debug-port", std::to_string(port), "--memcard-dir", (dir / "cards").string()},
                                dir,
                                {"XDG_RUNTIME_DIR=" + (dir / "runtime").string(), "SDL_VIDEODRIVER=offscreen",
                                 "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0",
                                 "KELVANE_EXIT_AFTER_FRAMES=1000000"});
  const std::string token =
      host_debug_token(dir / "runtime" / "kelvane" / ("debug-" + std::to_string(port) + ".token"), 120000);
  ASSERT_EQ(token.size(), 32u) << host_wait_program(run, SIGKILL).output;
  auto ask = [&](const std::string& c, const std::string& k) {
    JVal v;
    std::string err;
    const std::string reply =
        host_debug_request(port, "{\"cmd\":\"" + c + "\",\"id\":1" + k + ",\"token\":\"" + token + "\"}\n");
    EXPECT_TRUE(json_parse(reply, &v, &err)) << c << ": " << reply.substr(0, 300);
    return v;
  };
  struct Case {
    const char *cmd, *keys, *key;
    int want;
  } cases[] = {
      {"dithering", ",\"mode\":0", "mode", 0},        {"dithering", ",\"mode\":2", "mode", 2},
      {"texture_filter", ",\"mode\":1", "mode", 1},   {"accurate_blending", ",\"on\":0", "on", 0},
      {"texture_lod", ",\"aniso\":8", "aniso", 8},    {"gl_wide_fast", ",\"on\":1", "on", 1},
      {"gl_texwin_batch", ",\"on\":1", "on", 1},      {"gl_ws_ablate", ",\"mode\":0", "mode", 0},
      {"scanline", ",\"on\":1,\"pct\":50", "scanlines", 1}, {"scanline", "", "strength_pct", 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + c.keys);
    const JVal r = ask(c.cmd, c.keys);
    EXPECT_TRUE(r["ok"].b);
    EXPECT_EQ(r[c.key].num, c.want);
  }
  EXPECT_EQ(ask("scanline", ",\"on\":0")["scanlines"].num, 0);
  ask("quit", "");
  HostRun out = host_wait_program(run, 0);
  EXPECT_EQ(out.exit_code, 0) << out.output;
}

// A disc under the OpenGL renderer (the demo's unless one is given), its
// picture at the run's end after a client sent the requests (held while
// they apply).
HostPicture gl_demo_shot(const char* name, const std::vector<std::pair<std::string, std::string>>& asks,
                         const char* settings = "", const std::string& program = "") {
  const fs::path dir = host_test_scratch(name);
  fs::create_directories(dir / "config");
  std::ofstream(dir / "config" / "settings.toml") << settings;
  const std::string disc = program.empty() ? std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue"
                                           : host_make_program_iso(dir, program, "SCENE.EXE");
  const int port = plat_tcp_free_loopback_port();
  const fs::path shot = dir / "end.png";
  auto run = host_start_program({"--disc", disc, "--renderer", "opengl",
                                 "--headless-opengl", "--no-launcher", "--debug-port", std::to_string(port),
                                 "--memcard-dir", (dir / "cards").string()},
                                dir,
                                {"XDG_RUNTIME_DIR=" + (dir / "runtime").string(), "SDL_VIDEODRIVER=offscreen",
                                 "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0",
                                 "KELVANE_EXIT_AFTER_FRAMES=240", "KELVANE_EXIT_SHOT=" + shot.string()});
  const std::string token =
      host_debug_token(dir / "runtime" / "kelvane" / ("debug-" + std::to_string(port) + ".token"), 120000);
  EXPECT_EQ(token.size(), 32u);
  auto ask = [&](const std::string& c, const std::string& k) {
    return host_debug_request(port, "{\"cmd\":\"" + c + "\",\"id\":1" + k + ",\"token\":\"" + token + "\"}\n");
  };
  ask("pause", "");
  for (const auto& [cmd, keys] : asks) EXPECT_NE(ask(cmd, keys).find("\"ok\":true"), std::string::npos) << cmd;
  ask("continue", "");
  HostRun out = host_wait_program(run, 0);
  EXPECT_EQ(out.exit_code, 0) << out.output;
  return host_load_png(shot);
}

double row_mean(const HostPicture& p, int y) {
  double sum = 0;
  for (int x = 0; x < p.w; ++x)
    for (int c = 0; c < 3; ++c) sum += p.at(x, y)[c];
  return sum / (p.w * 3.0);
}

TEST(DebugTuneRun, ScanlinesDarkenEveryOtherOutputRow) {
  const std::pair<std::string, std::string> window{"window_size", ",\"w\":640,\"h\":480"};
  const HostPicture plain = gl_demo_shot("tune_gl_plain", {window});
  const HostPicture lined = gl_demo_shot("tune_gl_lines", {window, {"scanline", ",\"on\":1,\"pct\":50"}});
  ASSERT_GT(plain.w, 0);
  ASSERT_EQ(lined.w, plain.w);
  ASSERT_EQ(lined.h, plain.h);
  // The lined picture's brightness against the plain one, by row parity.
  double ratio[2] = {0, 0};
  int rows[2] = {0, 0};
  for (int y = 0; y < plain.h; ++y) {
    if (row_mean(plain, y) < 8) continue;  // black rows show nothing
    ratio[y & 1] += row_mean(lined, y) / row_mean(plain, y);
    ++rows[y & 1];
  }
  ASSERT_GT(rows[0], 0);
  ASSERT_GT(rows[1], 0);
  const double even = ratio[0] / rows[0], odd = ratio[1] / rows[1];
  EXPECT_GT(std::max(even, odd), 0.95) << "one row of each pair keeps its brightness";
  EXPECT_LT(std::min(even, odd), 0.85) << "the other is darkened (even " << even << ", odd " << odd << ")";
}


TEST(DebugTuneRun, TextureFilterChangesThePicture) {
  // At internal scale 4 the drawing differs from VRAM's own pixels.
  const char* kScaled = "[video]\nsupersampling = 4\n";
  const std::pair<std::string, std::string> window{"window_size", ",\"w\":640,\"h\":480"};
  const HostPicture nearest = gl_demo_shot("tune_gl_filter0", {window, {"texture_filter", ",\"mode\":0"}}, kScaled);
  const HostPicture smooth = gl_demo_shot("tune_gl_filter1", {window, {"texture_filter", ",\"mode\":1"}}, kScaled);
  ASSERT_GT(nearest.w, 0);
  ASSERT_EQ(smooth.w, nearest.w);
  EXPECT_FALSE(nearest.px == smooth.px) << "bilinear filtering changes the textured picture";
}

// Dithering changes the picture where the scene asks for it and nowhere
// else: only the Gouraud quad drawn with the dither bit differs between
// the switch on and off; its undithered twin, the flat quad with the bit
// set and the background come out the same.
TEST(DebugTuneRun, DitheringChangesOnlyTheDitheredShadedQuad) {
  const std::pair<std::string, std::string> window{"window_size", ",\"w\":640,\"h\":480"};
  const HostPicture off = gl_demo_shot("tune_gl_dither0", {window, {"dithering", ",\"mode\":0"}}, "", "dither_scene");
  const HostPicture on = gl_demo_shot("tune_gl_dither1", {window, {"dithering", ",\"mode\":1"}}, "", "dither_scene");
  ASSERT_EQ(off.w, 640);
  ASSERT_EQ(off.h, 480);
  ASSERT_EQ(on.w, off.w);
  ASSERT_EQ(on.h, off.h);
  // Pixels that differ inside a scene rectangle (VRAM units, two window
  // pixels each), kept two window pixels clear of its edges.
  auto differing = [&](int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = 2 * y0 + 2; y < 2 * y1 - 2; ++y)
      for (int x = 2 * x0 + 2; x < 2 * x1 - 2; ++x) n += !std::equal(off.at(x, y), off.at(x, y) + 3, on.at(x, y));
    return n;
  };
  const int dithered = differing(DS_DITHERED_X0, DS_QUAD_Y0, DS_DITHERED_X1, DS_QUAD_Y1);
  const int area = 2 * (DS_DITHERED_X1 - DS_DITHERED_X0 - 2) * 2 * (DS_QUAD_Y1 - DS_QUAD_Y0 - 2);
  EXPECT_GT(dithered, area / 10) << "the dithered quad looks the same with dithering off";
  EXPECT_EQ(differing(DS_PLAIN_X0, DS_QUAD_Y0, DS_PLAIN_X1, DS_QUAD_Y1), 0) << "the quad without the dither bit";
  EXPECT_EQ(differing(DS_FLAT_X0, DS_FLAT_Y0, DS_FLAT_X1, DS_FLAT_Y1), 0) << "a flat quad is never dithered";
  EXPECT_EQ(differing(0, 0, 320, DS_QUAD_Y0 - 1), 0) << "the background above";
}

// A program of ours at 16:9 as a client meets it: the widescreen commands
// over a running disc, asked with the session's token.
struct WsRun {
  std::shared_ptr<HostRunning> run;
  int port = 0;
  std::string token;
  JVal ask(const std::string& cmd, const std::string& keys = "") {
    const std::string reply =
        host_debug_request(port, "{\"cmd\":\"" + cmd + "\",\"id\":1" + keys + ",\"token\":\"" + token + "\"}\n");
    JVal v;
    std::string err;
    EXPECT_TRUE(json_parse(reply, &v, &err)) << cmd << ": " << reply.substr(0, 300);
    return v;
  }
};

WsRun start_ws_run(const fs::path& dir, const std::vector<std::string>& disc_args, const char* settings,
                   const std::vector<std::string>& env = {}) {
  fs::create_directories(dir / "config");
  std::ofstream(dir / "config" / "settings.toml") << settings;
  WsRun w;
  w.port = plat_tcp_free_loopback_port();
  std::vector<std::string> args = disc_args;
  for (const std::string& a : {std::string("--debug-port"), std::to_string(w.port), std::string("--memcard-dir"),
                               (dir / "cards").string()})
    args.push_back(a);
  std::vector<std::string> vars = {"XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
                                   "KELVANE_EXIT_AFTER_FRAMES=1000000"};
  vars.insert(vars.end(), env.begin(), env.end());
  w.run = host_start_program(args, dir, vars);
  w.token = host_debug_token(dir / "runtime" / "kelvane" / ("debug-" + std::to_string(w.port) + ".token"), 120000);
  return w;
}

// Native-wide projection correction: the vertex the projection clamped at
// X 1023 takes its precise X, and the correction counts it.
TEST(DebugTuneRun, NativeWideCorrectionRestoresClampedVerticesOfTheRunningProgram) {
  const fs::path dir = host_test_scratch("tune_ws_far");
  const std::string disc = host_make_program_iso(dir, "ws_far_tri", "FAR.EXE");
  // Its game configuration counts frames the GTE drew as gameplay, which
  // native-wide widens.
  std::ofstream(dir / "game.toml")
      << "[game]\nname = \"Far triangles\"\nid = \"FAR\"\nexe = \"FAR.EXE\"\nload_address = \"0x80010000\"\n"
         "entry_pc = \"0x80010000\"\ntext_size = \"0x800\"\nstack_base = \"0x801FFF00\"\n"
         "[recompiler]\nseeds = \"seeds.txt\"\n"
         "[widescreen]\ngte_game_mode = true\n";
  WsRun w = start_ws_run(dir, {"--game", (dir / "game.toml").string(), "--disc", disc},
                         "[video]\naspect_ratio = \"16:9\"\n", {"PSX_PGXP_CPU_MODE=1"});
  ASSERT_EQ(w.token.size(), 32u) << host_wait_program(w.run, SIGKILL).output;
  JVal nw = w.ask("ws_nw", ",\"on\":1,\"projection_correction\":1");
  ASSERT_TRUE(nw["ok"].b);
  EXPECT_EQ(nw["native_wide"].num, 1);
  EXPECT_EQ(nw["projection_correction"].num, 1);
  for (uint64_t end = plat_mono_ms() + 60000; plat_mono_ms() < end && nw["projection_vertices"].num == 0;
       plat_sleep_ns(100000000))
    nw = w.ask("ws_nw");
  EXPECT_EQ(nw["mode"].num, 2) << "native-wide";
  EXPECT_GT(nw["nw_extra"].num, 0);
  EXPECT_GT(nw["projection_vertices"].num, 0) << "no clamped vertex was restored";
  // Off again: the count starts over and stays there.
  JVal off = w.ask("ws_nw", ",\"projection_correction\":0");
  EXPECT_EQ(off["projection_correction"].num, 0);
  plat_sleep_ns(200000000);
  EXPECT_EQ(w.ask("ws_nw")["projection_vertices"].num, 0);

  // The other widescreen views of the same run: the dome at the display's
  // aspect, a margin override the debug record shows, the tag and group
  // views, and the census of two frames only.
  const JVal dome = w.ask("ws_dome");
  EXPECT_EQ(dome["num"].num, 16);
  EXPECT_EQ(dome["den"].num, 9);
  EXPECT_EQ(w.ask("ws_margin", ",\"value\":24")["override"].num, 24);
  EXPECT_EQ(w.ask("gpu_state")["ws"]["x_margin"].num, 24);
  EXPECT_EQ(w.ask("ws_margin", ",\"value\":-1")["override"].num, -1);
  EXPECT_TRUE(w.ask("ws_tag_stats")["ok"].b);
  EXPECT_TRUE(w.ask("ws_ui_groups")["ok"].b);
  ASSERT_EQ(w.ask("ws_census", ",\"action\":\"on\"")["on"].num, 1);
  const int f0 = int(w.ask("gpu_state")["ws"]["cur_frame"].num) + 2;
  for (uint64_t end = plat_mono_ms() + 30000;
       plat_mono_ms() < end && int(w.ask("gpu_state")["ws"]["cur_frame"].num) < f0 + 4; plat_sleep_ns(50000000)) {
  }
  const JVal dump = w.ask("ws_census", ",\"start\":" + std::to_string(f0) + ",\"end\":" + std::to_string(f0 + 1));
  ASSERT_TRUE(dump["ok"].b) << dump["error"].str;
  EXPECT_EQ(fs::path(dump["path"].str).filename(), "psx_census.csv");
  EXPECT_EQ(fs::path(dump["path"].str).parent_path().filename(), "diag_out");
  std::ifstream csv(dump["path"].str);
  std::string line;
  std::getline(csv, line);
  EXPECT_EQ(line, "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged,view_layer");
  int rows = 0;
  while (std::getline(csv, line)) {
    const int frame = std::stoi(line.substr(0, line.find(',')));
    EXPECT_TRUE(frame == f0 || frame == f0 + 1) << line;
    ++rows;
  }
  EXPECT_EQ(rows, int(dump["rows"].num));
  EXPECT_EQ(rows, 4) << "two triangles in each of the two frames";
  w.ask("ws_census", ",\"action\":\"off\"");
  w.ask("quit");
  HostRun out = host_wait_program(w.run, 0);
  EXPECT_EQ(out.exit_code, 0) << out.output;
}

// The streamed-background programs' game configuration: the layer's and the
// map's addresses, and any further [widescreen.bg2d] keys.
void write_bg2d_game(const fs::path& path, const std::string& more = "") {
  char keys[256];
  std::snprintf(keys, sizeof keys, "map_size_addr = \"0x%08X\"\nlayer_stride_addr = \"0x%08X\"\n", BG_MAP_SIZE_ADDR,
                BG_MAP_STRIDE_ADDR);
  std::ofstream(path)
      << "[game]\nname = \"Streamed background\"\nid = \"BG2D\"\nexe = \"BG2D.EXE\"\n"
         "load_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n"
         "stack_base = \"0x801FFF00\"\n[recompiler]\nseeds = \"seeds.txt\"\n[widescreen]\nfull_2d = true\n"
         "[widescreen.bg2d]\nlayer_base = \"0x800F0000\"\nring_base = \"0x800F0100\"\nring_cols = 64\n"
         "layer_count = 1\nlayer_struct_stride = 84\npacket_cap = 1000\n"
      << keys << more;
}

// One of the streamed-background discs at 16:9 under the debug server.
WsRun start_bg2d_run(const fs::path& dir, const std::string& cue, const std::string& more = "") {
  write_bg2d_game(dir / "game.toml", more);
  return start_ws_run(dir, {"--game", (dir / "game.toml").string(), "--disc", cue},
                      "[video]\naspect_ratio = \"16:9\"\n");
}

// The streamed background at 16:9 with its engine's keys and its map: a
// validation compares every ring cell of the columns a 4:3 screen shows with
// the map (none differs while the engine streams them), finds a cell broken
// behind the engine's back, and the fresh-fix's refill mends it; read without
// validating, the query says it did not validate.
TEST(DebugTuneRun, FreshFixSwitchAndValidationAnswerFromTheStreamedBackground) {
  const fs::path dir = host_test_scratch("tune_ws_bg2d");
  WsRun w = start_bg2d_run(dir, std::string(KELVANE_BG2D_DISC_DIR) + "/ws_bg2d.cue",
                           "startcol_site = \"0x8001006C\"\ncount_site = \"0x80010070\"\ncap_site = \"0x80010104\"\n");
  ASSERT_EQ(w.token.size(), 32u) << host_wait_program(w.run, SIGKILL).output;
  // Once the engine streams at the wide aspect.
  for (uint64_t end = plat_mono_ms() + 60000; plat_mono_ms() < end && w.ask("ws_nw")["nw_extra"].num == 0;
       plat_sleep_ns(100000000)) {
  }
  const JVal plain = w.ask("quib_freshfix");
  EXPECT_EQ(plain["validate_total"].num, 0) << "not validated";
  EXPECT_EQ(plain["validate_bad"].num, -1);
  // Scroll Y 0: 17 rows a column (the layer's 15 and two empty ones).
  const JVal v = w.ask("quib_freshfix", ",\"validate\":1");
  ASSERT_TRUE(v["ok"].b) << v["error"].str;
  EXPECT_EQ(v["validate_total"].num, BG_COLS * 17);
  EXPECT_EQ(v["validate_bad"].num, 0);
  // Row 16 of the first column on screen: the engine never streams it, so
  // the broken entry stays until a refill.
  char addr[32];
  std::snprintf(addr, sizeof addr, ",\"addr\":\"0x%08X\",\"val\":\"5A\"", BG_RING_CELL(BG_SCROLL_X / 16, 16));
  ASSERT_TRUE(w.ask("write_ram", addr)["ok"].b);
  const JVal broken = w.ask("quib_freshfix", ",\"validate\":1");
  EXPECT_EQ(broken["validate_total"].num, BG_COLS * 17);
  EXPECT_EQ(broken["validate_bad"].num, 1);
  EXPECT_EQ(w.ask("quib_freshfix", ",\"on\":1")["freshfix"].num, 1);
  JVal mended;
  for (uint64_t end = plat_mono_ms() + 30000; plat_mono_ms() < end; plat_sleep_ns(50000000)) {
    mended = w.ask("quib_freshfix", ",\"validate\":1");
    if (mended["validate_bad"].num == 0) break;
  }
  EXPECT_EQ(mended["validate_bad"].num, 0) << "the refill rewrites the cell from the map";
  // The refill covers the native columns and the revealed ones at both sides.
  EXPECT_GT(mended["last_refill_cols"].num, BG_COLS);
  EXPECT_EQ(w.ask("quib_freshfix", ",\"on\":0")["freshfix"].num, 0);
  w.ask("quit");
  HostRun out = host_wait_program(w.run, 0);
  EXPECT_EQ(out.exit_code, 0) << out.output;
}

// The panning background's second engine style: while the camera rests
// after a move its refresh streams again the first ring column on screen,
// which at 16:9 is the wide picture's (map column 42 at X 736, not the 4:3
// screen's 46); while it moves only the edges stream, so with the fresh-fix
// on, the frame's refill step alone mends a cell no edge writes again.
TEST(DebugTuneRun, ThePanningBackgroundsRefreshAndRefillStepsMendItsRing) {
  const fs::path dir = host_test_scratch("tune_ws_bg2d_pan_refill");
  WsRun w = start_bg2d_run(dir, std::string(KELVANE_BG2D_PAN_DISC_DIR) + "/ws_bg2d_pan.cue");
  ASSERT_EQ(w.token.size(), 32u) << host_wait_program(w.run, SIGKILL).output;
  auto half = [&](uint32_t addr) {
    char keys[64];
    std::snprintf(keys, sizeof keys, ",\"addr\":\"0x%08X\",\"len\":2", addr);
    const std::string hex = w.ask("read_ram", keys)["hex"].str;
    return hex.size() == 4 ? int(std::stoul(hex.substr(2, 2) + hex.substr(0, 2), nullptr, 16)) : -1;
  };
  auto spoil = [&](uint32_t addr) {
    char keys[64];
    std::snprintf(keys, sizeof keys, ",\"addr\":\"0x%08X\",\"val\":\"5A\"", addr);
    return w.ask("write_ram", keys)["ok"].b;
  };
  const uint32_t scroll = BG_LAYER_ADDR + 10;
  for (uint64_t end = plat_mono_ms() + 60000; plat_mono_ms() < end && half(scroll) != 736; plat_sleep_ns(20000000)) {
  }
  ASSERT_EQ(half(scroll), 736) << "the camera never rested at X 736";
  const uint32_t rest_cell = BG_RING_CELL(42, 3);
  ASSERT_TRUE(spoil(rest_cell));
  int v = -1;
  for (uint64_t end = plat_mono_ms() + 10000; plat_mono_ms() < end && half(scroll) == 736; plat_sleep_ns(20000000))
    if ((v = half(rest_cell)) == int(bg_tile(42, 3))) break;
  EXPECT_EQ(v, int(bg_tile(42, 3))) << "the refresh at rest streams the wide picture's first column";

  EXPECT_EQ(w.ask("quib_freshfix", ",\"on\":1")["freshfix"].num, 1);
  int x = 0;
  for (uint64_t end = plat_mono_ms() + 30000; plat_mono_ms() < end && ((x = half(scroll)) <= 760 || x >= 1200);
       plat_sleep_ns(20000000)) {
  }
  ASSERT_GT(x, 760);
  ASSERT_LT(x, 1200);
  const int col = x / 16 + 10;
  const uint32_t moving_cell = BG_RING_CELL(col, 16);
  ASSERT_TRUE(spoil(moving_cell));
  v = -1;
  for (uint64_t end = plat_mono_ms() + 10000; plat_mono_ms() < end && half(scroll) < 1400; plat_sleep_ns(20000000))
    if ((v = half(moving_cell)) == 0) break;
  EXPECT_EQ(v, 0) << "the refill step writes the map's empty row 16 of column " << col;
  w.ask("quit");
  HostRun out = host_wait_program(w.run, 0);
  EXPECT_EQ(out.exit_code, 0) << out.output;
}

// The panning background's engine draws its layer from a linked packet list
// bracketed as view layer 0: at 16:9 the census names that layer on every
// quad it drew, each from the list.
TEST(DebugTuneRun, TheCensusNamesTheViewLayerOfThePanningBackgroundsQuads) {
  const fs::path dir = host_test_scratch("tune_ws_bg2d_pan");
  WsRun w = start_bg2d_run(dir, std::string(KELVANE_BG2D_PAN_DISC_DIR) + "/ws_bg2d_pan.cue");
  ASSERT_EQ(w.token.size(), 32u) << host_wait_program(w.run, SIGKILL).output;
  ASSERT_EQ(w.ask("ws_census", ",\"action\":\"on\"")["on"].num, 1);
  // Two frames well after the program's first (whose draw has no view of
  // the frame before to ask).
  auto frame_now = [&] { return int(w.ask("gpu_state")["ws"]["cur_frame"].num); };
  for (uint64_t end = plat_mono_ms() + 60000; plat_mono_ms() < end && frame_now() < 30; plat_sleep_ns(50000000)) {
  }
  const int f0 = frame_now() + 1;
  for (uint64_t end = plat_mono_ms() + 30000; plat_mono_ms() < end && frame_now() < f0 + 3; plat_sleep_ns(50000000)) {
  }
  const JVal dump = w.ask("ws_census", ",\"start\":" + std::to_string(f0) + ",\"end\":" + std::to_string(f0 + 1));
  ASSERT_TRUE(dump["ok"].b) << dump["error"].str;
  std::ifstream csv(dump["path"].str);
  std::string line;
  std::getline(csv, line);
  ASSERT_EQ(line, "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged,view_layer");
  int quads = 0, outside = 0;
  while (std::getline(csv, line)) {
    std::vector<std::string> f;
    for (size_t at = 0, next; at <= line.size(); at = next + 1) {
      next = line.find(',', at);
      if (next == std::string::npos) next = line.size();
      f.push_back(line.substr(at, next - at));
    }
    ASSERT_EQ(f.size(), 12u) << line;
    const uint32_t src = uint32_t(std::stoul(f[1], nullptr, 16)) & 0x1FFFFFFFu;
    const uint32_t list = BG_LIST_ADDR & 0x1FFFFFFFu;
    if (f[9] != "0x28" || f[11] != "0" || src < list || src >= list + 24u * BG_LIST_QUADS) {
      ++outside;
      ADD_FAILURE() << line;
    }
    ++quads;
  }
  EXPECT_GT(quads, 2 * BG_COLS * BG_ROWS) << "both frames' quads, wider than a 4:3 screen's";
  EXPECT_EQ(outside, 0);
  w.ask("ws_census", ",\"action\":\"off\"");
  w.ask("quit");
  HostRun out = host_wait_program(w.run, 0);
  EXPECT_EQ(out.exit_code, 0) << out.output;
}

}  // namespace
