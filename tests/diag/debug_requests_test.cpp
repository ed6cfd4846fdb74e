// What a request can say and how it is read: the JSON readers every command
// uses, the reply escaper, and the command table (371 names in their
// families).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_server/debug_server.h"

namespace {

// What counts as one request object: the shapes tools send (hexadecimal
// and quoted numbers included) pass; a second object, trailing text, a
// missing bracket, quote, colon or value, a bare key, or nesting past 64
// levels do not.
TEST(DebugRequests, OneObjectAndNothingElseIsARequest) {
  const std::string deep_ok = R"({"a":)" + std::string(63, '[') + std::string(63, ']') + "}";
  const std::string too_deep = R"({"a":)" + std::string(64, '[') + std::string(64, ']') + "}";
  const struct {
    std::string text;
    bool object;
  } cases[] = {
      {R"({"cmd":"frame","id":7})", true},
      {R"(  {"cmd":"peek","addr":0x80010000,"n":-4,"f":1.5e3,"t":true,"z":null} )", true},
      {R"({"a":[1,"two",{"b":[]},[]],"c":{},"d":"\"}\\"})", true},
      {"{}", true},
      {deep_ok, true},
      {"", false},
      {"ping", false},
      {R"({"cmd":"frame"}{})", false},
      {R"({"cmd":"frame"} x)", false},
      {R"({"cmd":"frame")", false},
      {R"({"cmd":"frame})", false},
      {R"({"cmd" "frame"})", false},
      {R"({"cmd":})", false},
      {R"({"cmd":"frame",})", false},
      {R"({cmd:"frame"})", false},
      {R"({"a":[1,2})", false},
      {R"({"a":{"b":1]})", false},
      {R"(["cmd"])", false},
      {too_deep, false},
  };
  for (const auto& c : cases) EXPECT_EQ(json_is_object(c.text.c_str()), c.object) << c.text;
  EXPECT_FALSE(json_is_object(nullptr));
}

TEST(DebugRequests, IntegersAreReadFromTheObjectsOwnKeys) {
  struct Case {
    const char* request;
    int value;
  } cases[] = {
      {R"({"id":7})", 7},
      {R"({ "id" : 7 })", 7},
      {R"({"id":"0x1F"})", 31},
      {R"({"id":0x10})", 16},
      {R"({"id":010})", 8},
      {R"({"id":"12"})", 12},
      {R"({"id":-4})", -4},
      {R"({"id":1.5})", 1},
      {R"({"id":99999999999})", INT_MAX},
      {R"({"id":-99999999999})", INT_MIN},
      {R"({"id":0xFFFFFFFFFFFFFFFFFFFF})", INT_MAX},
      {R"({"i\u0064":6})", 6},
      // Only the object's own keys count: not text inside strings or nested values.
      {R"({"x":"\"id\":9","id":2})", 2},
      {R"({"x":{"id":9},"id":3})", 3},
      {R"({"x":[{"id":9},"]"],"id":4})", 4},
      {R"({"id":5,"id":6})", 5},
      // No number there, or no such key: the default.
      {R"({"id":true})", -1},
      {R"({"id":"-"})", -1},
      {R"({"id":null})", -1},
      {R"({})", -1},
      {R"({"x":"id"})", -1},
      {R"({"x":{"id":9}})", -1},
      {R"(id 5)", -1},
      {R"({"a":"x)", -1},
      {R"({"a" 1,"id":2})", -1},
      {"", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(json_get_int(c.request, "id", -1), c.value) << c.request;
  EXPECT_EQ(json_get_int(nullptr, "id", -1), -1);
}

TEST(DebugRequests, TextsDecodeEscapesAndNumbersComeBackAsHex) {
  struct Case {
    const char* request;
    const char* text;  // null: the key is absent
    size_t full;
  } cases[] = {
      {R"({"cmd":"ping"})", "ping", 4},
      {R"({"cmd":"a\"b\\c\/d"})", "a\"b\\c/d", 7},
      {R"({"cmd":"\n\t\r\b\f"})", "\n\t\r\b\f", 5},
      {R"({"cmd":"\u00e9"})", "\xC3\xA9", 2},
      {R"({"cmd":"\u20AC"})", "\xE2\x82\xAC", 3},
      {R"({"cmd":"\ud83d\ude00"})", "\xF0\x9F\x98\x80", 4},
      {R"({"cmd":"\ud83d"})", "\xEF\xBF\xBD", 3},
      {R"({"cmd":"\uZZZZ"})", "uZZZZ", 5},
      {"{\"cmd\":\"\xC3\xA9\"}", "\xC3\xA9", 2},
      {R"({"addr":2147483648})", "0x80000000", 10},
      {R"({"addr":"2147483648"})", "2147483648", 10},
      {R"({"addr":99999999999999999999999})", "0xFFFFFFFFFFFFFFFF", 18},
      {R"({"addr":-5})", "-5", 2},
      {R"({"addr":1.5})", "1.5", 3},
      {R"({"addr":0x80})", "0x80", 4},
      {R"({"cmd":ping})", "ping", 4},
      {R"({"cmd":})", "", 0},
      {R"({"cmd":"open)", "open", 4},
      {R"({"x":"\"cmd\":\"y\"","cmd":"z"})", "z", 1},
      {R"({"x":"y"})", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const char* key = std::strstr(c.request, "\"addr\"") ? "addr" : "cmd";
    char out[64];
    size_t full = 99;
    const char* r = json_get_str_n(c.request, key, out, sizeof out, &full);
    if (!c.text) {
      EXPECT_EQ(r, nullptr);
      continue;
    }
    ASSERT_EQ(r, out);
    EXPECT_STREQ(out, c.text);
    EXPECT_EQ(full, c.full);
  }
  // A value cut to the buffer, and an embedded NUL, are told apart by the
  // whole length.
  char small[4];
  size_t full = 0;
  ASSERT_NE(json_get_str_n(R"({"p":"abcdef"})", "p", small, sizeof small, &full), nullptr);
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(full, 6u);
  ASSERT_NE(json_get_str_n(R"({"p":"a\u00e9"})", "p", small, 3, &full), nullptr);
  EXPECT_STREQ(small, "a") << "an escape goes in whole or not at all";
  char out[16];
  ASSERT_NE(json_get_str_n(R"({"p":"a\u0000b"})", "p", out, sizeof out, &full), nullptr);
  EXPECT_EQ(std::strlen(out), 1u);
  EXPECT_EQ(full, 3u);
}

TEST(DebugRequests, HexAndEscapes) {
  struct Hex {
    const char* text;
    uint32_t value;
  } hex[] = {{"0x1F", 31}, {"1f", 31}, {"0X80000000", 0x80000000u}, {"800A0000", 0x800A0000u},
             {"123456789", 0xFFFFFFFFu}, {"", 0}, {"zz", 0}, {"0x", 0}, {"12zz", 0x12}};
  for (const Hex& h : hex) EXPECT_EQ(hex_to_u32(h.text), h.value) << h.text;
  EXPECT_EQ(hex_to_u32(nullptr), 0u);

  struct Esc {
    const char* text;
    size_t size;
    const char* out;
  } esc[] = {
      {"a\"b\\c", 64, "a\\\"b\\\\c"}, {"\x01\x1F", 64, "\\u0001\\u001F"}, {"\xC3\xA9\x7F", 64, "\xC3\xA9\x7F"},
      {"ab\x01", 8, "ab"},             {"ab\x01", 9, "ab\\u0001"},           {"abc", 3, "ab"},
      {"a\"", 3, "a"},                 {"", 4, ""},
  };
  for (const Esc& e : esc) {
    char out[64];
    std::memset(out, '#', sizeof out);
    json_escape_string(out, e.size, e.text);
    EXPECT_STREQ(out, e.out) << e.text;
  }
  char out[4] = "xyz";
  json_escape_string(out, sizeof out, nullptr);
  EXPECT_STREQ(out, "");
}

TEST(DebugCommands, TheTableHolds371NamesInTheirFamilies) {
  // Families in table order, with their sizes and first and last names.
  struct Family {
    const char* name;
    int count;
    const char *first, *last;
  } families[] = {
      {"rings", 7, "parity_dump", "event_ring_clear"},
      {"execution", 21, "ping", "quit"},
      {"widescreen", 15, "ws_aspect_cone_site", "ws_census"},
      {"mods", 8, "xlate", "resident_events"},
      {"input", 16, "debug_key", "runtime_menu"},
      {"overlays", 23, "data_shards", "overlay_rescan"},
      {"cdrom", 26, "vsync_query_hle", "load_transitions"},
      {"dirty_ram", 19, "kernel_bless", "ra_load_watch"},
      {"fn_stats", 11, "dispatch_stats", "fn_exit_dump"},
      {"bios", 15, "fntrace_arm", "c0_history"},
      {"threads", 9, "restore_trace", "call_focus_reset"},
      {"probe_traces", 11, "lockstep", "probe_clear"},
      {"memory", 6, "record_reads_dump", "mem_words"},
      {"write_traces", 23, "watch", "wtrace_clear"},
      {"read_traces", 7, "mmio_dump", "rtrace_stats"},
      {"pc_probes", 9, "xprobe", "pc_probe_clear"},
      {"phase", 3, "phase_profile", "idle_skip"},
      {"sio", 14, "sio_state", "sio_irq_window"},
      {"cards", 11, "mc_status", "card_mgr_clear"},
      {"audio", 13, "fmv_chroma", "mdec_trace_clear"},
      {"irq_dma", 16, "irq_state", "capture_freeze"},
      {"gpu", 16, "gpu_state", "gpu_frame_dump"},
      {"present", 9, "present_image_ring_stats", "batch_sites"},
      {"render", 22, "render_thread", "dynres_check"},
      {"screenshots", 10, "screenshot", "wide_shot"},
      {"pgxp", 14, "geom_correction", "gte_latch_dump"},
      {"stereo", 8, "openxr_stats", "stereo_dump"},
      {"host_profile", 9, "starv_ring", "capture_mark"},
  };
  std::set<std::string> names;
  int at = 0;
  for (const Family& f : families) {
    SCOPED_TRACE(f.name);
    ASSERT_LE(at + f.count, int(DEBUG_COMMAND_COUNT));
    EXPECT_STREQ(s_commands[at].name, f.first);
    EXPECT_STREQ(s_commands[at + f.count - 1].name, f.last);
    for (int i = at; i < at + f.count; ++i) {
      EXPECT_STREQ(s_commands[i].family, f.name) << s_commands[i].name;
      EXPECT_NE(s_commands[i].handler, nullptr);
      EXPECT_TRUE(names.insert(s_commands[i].name).second) << "twice: " << s_commands[i].name;
      EXPECT_EQ(debug_command_find(s_commands[i].name), &s_commands[i]);
    }
    at += f.count;
  }
  EXPECT_EQ(at, 371);
  EXPECT_EQ(s_commands[371].name, nullptr);
  EXPECT_EQ(debug_command_find("PING"), nullptr) << "names match exactly";
  EXPECT_EQ(debug_command_find("pin"), nullptr);
  EXPECT_EQ(debug_command_find(nullptr), nullptr);
  // Built so far: the execution, memory, ring, function-entry and BIOS
  // families whole (60 rows), the game options, the translation report,
  // the phase sampler's three, the exact back-face statistics, the
  // draw-context benchmark, the render thread's status, dynamic
  // resolution's three, the HD texture session, the post effects' three
  // switches and interpolation's status, the netplay match's status, the
  // launch timings, 19 of the overlay family (the loader's switches, dumps,
  // probe and status, the capture dump and the background compiler's status
  // and run), the mod console command and the mod counters, the resident packs' status
  // and events, and the five
  // watching families whole (threads, saved-register and probe traces, write
  // traces, read traces, PC probes: 59 rows), and 15 of the pad family (all
  // but the runtime disc menu), the serial port and memory-card families
  // whole (14 and 11), 15 of
  // the GPU family (its state, VRAM, GP0/GP1 records, the display ring, the
  // video settings and the window), the GPU timeline, the three present
  // rings, thumbnails, frame timings and batching sites (8), the dirty-RAM interpreter's family whole
  // (19), the overlay family's four that need no loader (page dump, data
  // shards, event granularity, static entries), the device families
  // whole, with the runtime disc menu (disc, sound and movie, interrupts,
  // DMA and timers: 56 rows, served by the host), the render passes' three
  // (statistics, dump, forced refusal), the widescreen family whole (15),
  // the PGXP and GTE family's other 13, nine renderer switches (the
  // scanlines, the fresh-fix and seven of the renderer's own), and the
  // frame trace's export, the stereo family but the frame trace (7), the
  // screenshot family whole (10) and the host-profiling family whole (9).
  // The host binds 68 of them at start-up (the device families, dynamic
  // resolution, the video family's and the host input's rows; the host's
  // tests check them bound): here, linked without the host, they are not.
  int built = 0;
  for (const DebugCommand* c = s_commands; c->name; ++c) built += c->handler != handle_not_implemented;
  EXPECT_EQ(built, 20 + 60 + 19 + 59 + 15 + 14 + 11 + 15 + 8 + 19 + 4 + 56 + 2 + 3 + 15 + 13 + 9 + 1 + 2 + 7 + 10 + 9 - 68);
  for (const char* family : {"rings", "execution", "fn_stats", "bios", "memory", "threads", "probe_traces",
                             "write_traces", "read_traces", "pc_probes", "dirty_ram", "pgxp", "sio", "cards",
                             "screenshots", "host_profile", "present"})
    for (const DebugCommand* c = s_commands; c->name; ++c)
      if (std::string(c->family) == family) {
        EXPECT_NE(c->handler, handle_not_implemented) << c->name;
      }
  EXPECT_EQ(debug_command_find("ctx_draw")->handler, handle_ctx_draw);
  EXPECT_EQ(debug_command_find("frame_trace")->handler, handle_frame_trace);
  EXPECT_EQ(debug_command_find("render_thread")->handler, handle_render_thread);
  EXPECT_EQ(debug_command_find("frame_gen")->handler, handle_frame_gen);
  EXPECT_EQ(debug_command_find("gl_vram_diff")->handler, handle_gl_vram_diff);
  EXPECT_EQ(debug_command_find("hd_textures")->handler, handle_hd_textures);
  EXPECT_EQ(debug_command_find("post_aa")->handler, handle_post_aa);
  EXPECT_EQ(debug_command_find("post_shader")->handler, handle_post_shader);
  EXPECT_EQ(debug_command_find("bloom")->handler, handle_bloom);
  EXPECT_EQ(debug_command_find("gl_interp")->handler, handle_gl_interp);
  EXPECT_EQ(debug_command_find("render_pass_stats")->handler, handle_render_pass_stats);
  EXPECT_EQ(debug_command_find("phase_profile")->handler, handle_phase_profile);
  EXPECT_EQ(debug_command_find("game_options")->handler, handle_game_options);
  EXPECT_EQ(debug_command_find("xlate")->handler, handle_xlate);
  EXPECT_EQ(debug_command_find("nclip_stats")->handler, handle_nclip_stats);
  EXPECT_EQ(debug_command_find("dump_ram")->handler, debug_command_find("read_ram")->handler);
  for (auto [alias, name] : {std::pair{"wtrace_arm", "wtrace_add"}, std::pair{"wtrace_disarm", "wtrace_del"},
                             std::pair{"wtrace_reset", "wtrace_clear"}})
    EXPECT_EQ(debug_command_find(alias)->handler, debug_command_find(name)->handler) << alias;
  // The commands that change the machine or host, or run guest code, wait
  // for a safe point; nothing else does.
  std::set<std::string> flagged;
  for (const DebugCommand* c = s_commands; c->name; ++c)
    if (c->flags & DEBUG_CMD_SAFE_POINT) flagged.insert(c->name);
  EXPECT_EQ(flagged,
            (std::set<std::string>{"quit", "write_ram", "savestate", "video_set", "window_size", "display_aspect", "ctx_draw", "dynres_force", "dynres_check",
                                   "hd_textures", "xlate", "overlay_rescan", "overlay_native_off",
                                   "overlay_native_on", "overlay_diff_off", "overlay_diff_on",
                                   "overlay_irq_suppress_on", "overlay_irq_suppress_off", "overlay_irq_ratelimit",
                                   "overlay_native_block", "overlay_cps_probe", "overlay_capture_dump", "data_shards",
                                   "overlay_native_event_granularity",
                                   "autocompile_run", "mod_cmd", "post_aa", "post_shader", "bloom", "set_input",
                                   "press", "clear_input", "input_route_clear", "input_route_append",
                                   "input_route_start", "input_route_stop", "host_key", "host_button",
                                   "host_mouse", "host_pause", "disc_select", "cd_reinsert", "runtime_menu",
                                   "turbo", "turbo_loads", "turbo_audio_sink", "cdrom_instant_rate",
                                   "warm_cd_route", "vsync_query_hle", "fmv_chroma", "render_pass_refuse",
                                   "ws_margin", "ws_hud_mode", "ws_aspect", "ws_nw", "ws_backdrop_margin",
                                   "ws_backdrop_stretch", "ws_dbg_stretch", "ws_far_threshold", "ws_dome",
                                   "ws_dome_probe", "ws_census", "pgxp", "capture_quads", "get_quads",
                                   "scanline", "quib_freshfix", "texture_lod", "accurate_blending",
                                   "texture_filter", "dithering", "gl_ws_ablate", "gl_wide_fast",
                                   "gl_texwin_batch", "openxr_control"}));
}

}  // namespace
