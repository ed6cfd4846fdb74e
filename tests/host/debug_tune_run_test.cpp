// The tuning commands in the running program: our precision program
// (guest/programs/pgxp) drawn with geometry correction and CPU mode at a
// 16:9 display aspect, asked over the loopback with the session's token.
// The PGXP counters and rings fill from its triangles, the GTE registers
// hold what its last transform left, the widescreen settings read back what
// a client set, and the census lands in diag_out.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/plat_net.h"
#include "platform/plat_time.h"
#include "tests/diag/mini_json.h"
#include "tests/host/host_run.h"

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
  EXPECT_EQ(header, "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged");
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

}  // namespace
