// game.toml: the record, the game, netplay and recompiler tables, the small
// auxiliary tables, and the order in which refusals are reported.
#include <cstring>

#include "config/config_exe_layout.h"
#include "config_test_util.h"

using namespace KelvaneV4;

// game_doc() gives both load_address and text_size, so this document loads although no GAME.EXE is
// written to the folder. The expected paths show relative names resolving against the folder that
// holds .git, and out_stem is the executable's name without its extension.
TEST(GameConfig, MinimalFileGivesTheDefaults) {
  GameProject p;
  GameConfig c = p.load(game_doc());
  EXPECT_EQ(c.config_path, p.path());
  EXPECT_EQ(c.project_root, p.dir.root());
  EXPECT_EQ(c.name, "Zephrun");
  EXPECT_EQ(c.players, 1);
  EXPECT_EQ(c.exe_path, p.dir.root() / "GAME.EXE");
  EXPECT_EQ(c.seeds_path, p.dir.root() / "seeds.txt");
  EXPECT_EQ(c.out_dir, p.dir.root() / "generated");
  EXPECT_TRUE(c.strict);
  EXPECT_EQ(c.discovery, "whole-image");
  EXPECT_EQ(c.out_stem, "GAME");
  EXPECT_TRUE(c.bios_thunks_path.empty());
  EXPECT_TRUE(c.bios_config_path.empty());
  EXPECT_TRUE(c.discs.empty());
  // A separate flag tells an absent value from a written zero: disc_crc = "0" elsewhere in these
  // tests sets has_disc_crc and leaves disc_crc at 0.
  EXPECT_FALSE(c.has_disc_crc);
  EXPECT_FALSE(c.has_required_leadout_lba);
  EXPECT_EQ(c.threaded_draw_max_functions, 4096u);
  EXPECT_TRUE(c.threaded_draw_roots.empty());
  EXPECT_EQ(c.vsync_query_func, 0u);
  EXPECT_FALSE(c.offer_vulkan);
  EXPECT_TRUE(c.quality_presets.empty());

  // The runtime block of a document without runtime tables is the defaults.
  const RuntimeConfig& r = c.runtime;
  EXPECT_EQ(r.language, "en");
  EXPECT_EQ(r.lorvitz_mode, "stock");
  EXPECT_EQ(r.supersampling, 1u);
  EXPECT_EQ(r.depth24_trailing_margin, 8u);
  EXPECT_EQ(r.dynamic_resolution_min, 720);
  EXPECT_EQ(r.resolution_reference_lines, 240u);
  EXPECT_EQ(r.supersample_milli, 1000);
  EXPECT_EQ(r.renderer, 1);
  // Exact comparison is fine for these floating-point settings, because 0.5 and 4096.0 have exact
  // binary representations.
  EXPECT_EQ(r.pgxp_tolerance, 0.5);
  EXPECT_EQ(r.pgxp_depth_threshold, 4096.0);
  EXPECT_EQ(r.anisotropic_filtering, 1);
  EXPECT_EQ(r.dithering, 1);
  EXPECT_EQ(r.present_thread_slots, 3);
  EXPECT_EQ(r.vsync, 1);
  EXPECT_EQ(r.scanline_strength, 0.5);
  EXPECT_EQ(r.fmv_skip_no_xa_hold, 4u);
  EXPECT_EQ(r.aspect_num, 4);
  EXPECT_EQ(r.aspect_den, 3);
  EXPECT_EQ(r.buffer_ms, 180u);
  EXPECT_EQ(r.p1_mode, 1);
  EXPECT_EQ(r.p2_mode, 1);
  EXPECT_EQ(r.multitap_port, 1u);
  EXPECT_TRUE(r.openbios && r.bios_hle && r.hle_scheduler && r.antialiasing && r.accurate_blending);
  // A setting can hold a usable default while its flag stays false: pgxp_tolerance is 0.5 and
  // multitap_port is 1 above, yet neither counts as set. The loop reports a failure under the name
  // `has`, so the flag at fault has to be found from the list.
  for (bool has : {r.has_debug_port, r.has_window_title, r.has_controller, r.has_memcard_dir, r.has_disc_speed,
                   r.has_instant_max_per_frame, r.has_turbo_loads, r.has_offer_turbo_loads,
                   r.has_overlay_autocompile_cmd, r.has_overlay_autocompile_cmd_tcc, r.has_overlay_region_floor,
                   r.has_lorvitz_timing, r.has_pgxp_tolerance, r.has_pgxp_position_fallback, r.has_pad_modes,
                   r.has_p1_device, r.has_p2_device, r.has_deadzone, r.has_multitap_port, r.has_multitap_analog,
                   r.has_multitap, r.has_anti_deadzone})
    EXPECT_FALSE(has);
}

// The missing file and the folder are passed to try_load_game_config directly, because the
// GameProject helpers write game.toml and load that path.
TEST(GameConfig, FileLevelFailures) {
  GameProject p;
  std::string err;
  // The whole message is compared, not its first line, so a missing file must be reported without
  // a trailing location.
  EXPECT_FALSE(try_load_game_config(p.dir.root() / "nope.toml", &err));
  EXPECT_EQ(err, "game config not found: " + (p.dir.root() / "nope.toml").string());

  // A folder exists but is no file: a clear parse error, not a crash.
  p.dir.mkdir("folder.toml");
  EXPECT_FALSE(try_load_game_config(p.dir.root() / "folder.toml", &err));
  EXPECT_EQ(err.rfind("TOML syntax error in " + (p.dir.root() / "folder.toml").string() + ": ", 0), 0u) << err;

  std::string latin1 = game_doc("note = \"caf\xE9\"\n");
  // rfind(text, 0) can match at position 0 alone, so it tests for a prefix. The wording after the
  // prefix is left open.
  EXPECT_EQ(p.error(latin1).rfind("TOML syntax error in " + p.path_text() + ": line 11 ", 0), 0u) << p.error(latin1);
  std::string e = p.error("[game\nname = 1\n");
  EXPECT_EQ(e.rfind("TOML syntax error in " + p.path_text() + ": ", 0), 0u) << e;

  // The 200 brackets are balanced, so the text is well-formed TOML and the refusal comes from the
  // nesting depth alone.
  std::string deep = "x = " + std::string(200, '[') + std::string(200, ']') + "\n";
  EXPECT_EQ(p.error(deep).rfind("TOML syntax error in ", 0), 0u);

  // A relative argument is made absolute against the working folder.
  fs::path old = fs::current_path();
  // The working folder belongs to the whole process. It is put back before ASSERT_TRUE, which
  // leaves the test on failure and would otherwise strand later tests in the scratch folder.
  p.dir.write("game.toml", game_doc());
  fs::current_path(p.dir.root());
  auto rel = try_load_game_config("game.toml", &err);
  fs::current_path(old);
  ASSERT_TRUE(rel) << err;
  EXPECT_EQ(rel->config_path, p.path());
}

// Most documents here hold several faults, and the expected text is the one the loader reaches
// first. That order is the loader's own and not the file's: in the netplay case the bad patch
// stands above [netplay], yet the netplay fault is reported. A change that moves one loading step
// before another shows up here even if every message stays the same.
TEST(GameConfig, FirstFailureInLoadOrderWins) {
  GameProject p;
  const std::string path = p.path_text();
  // The cases fix this sequence: [game] block, [recompiler] block, seeds, exe, the [game] values,
  // netplay, patches, runtime tables, threaded_draw, quality presets. The vsync query group is
  // also checked before the runtime tables. The fourth document lacks text_size as well, so a
  // missing exe is reported ahead of the image layout.
  struct Case {
    std::string doc;
    std::string want;
  } cases[] = {
      {"[other]\nx = 1\n", path + ": missing [game] (or [program]) block"},
      {"[game]\nname = \"Z\"\nexe = \"G.EXE\"\nload_address = \"0\"\ntext_size = \"0\"\n",
       path + ": missing [recompiler] block"},
      {"[game]\nname = \"Z\"\nexe = \"G.EXE\"\nload_address = \"0\"\ntext_size = \"0\"\n[recompiler]\nstrict = true\n",
       path + ": [recompiler] missing 'seeds' field"},
      {"[game]\nname = \"Z\"\nload_address = \"0\"\n[recompiler]\nseeds = \"s\"\n",
       path + ": [game] missing 'exe' or 'rom' field"},
      // [game] problems come before a broken runtime block.
      {game_doc("[video]\nsupersampling = 0\n", "disc_crc = \"zz\"\n"),
       "config field 'game.disc_crc': expected hex string, got 'zz' (stoul)"},
      // Netplay before recompiler patches.
      {game_doc("[[recompiler.patch]]\nid = \"\"\naddress = \"0\"\nexpected = \"0\"\nreplacement = \"0\"\n"
                "[netplay]\nlocal_viewport = \"x\"\n"),
       "[netplay] local_viewport must be \"vertical_split\", got 'x'"},
      // The runtime block before the threaded-draw table and the presets.
      {game_doc("[video]\nsupersampling = 0\n[threaded_draw]\nroots = [2]\n[quality.bad]\n"),
       "[video] supersampling out of range (1..32): 0"},
      {game_doc("[threaded_draw]\nroots = [2]\n[quality.bad]\n"),
       path + ": threaded_draw.roots 0x00000002 is not instruction-aligned"},
      {game_doc("[load_accel.vsync_query]\nfunc = \"1\"\n[video]\nsupersampling = 0\n"),
       path + ": [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
              "timer1_cache_addr must be set together"},
  };
  for (const Case& c : cases) EXPECT_EQ(p.error(c.doc), c.want) << c.doc;

  // The last refusal names the file and line of the offending key.
  std::string full = p.full_error(game_doc("[video]\nsupersampling = 0\n"));
  EXPECT_NE(full.find("\n  --> " + path + ":12"), std::string::npos) << full;
}

// These refusals are worded by the TOML library, so the checks look for the path and key instead
// of a full sentence.
TEST(GameConfig, LibraryErrorsForMissingKeysAndWrongTypes) {
  GameProject p;
  // A TOML integer where a hexadecimal string belongs is a type error.
  std::string e = p.full_error(
      "[game]\nname = \"Z\"\nexe = \"G.EXE\"\nload_address = 0x80010000\ntext_size = \"0\"\n[recompiler]\nseeds = "
      "\"s\"\n");
  // "config field" opens the loader's own message for a string that is not hexadecimal. Its
  // absence shows that the integer was refused for its type before hex parsing began.
  EXPECT_EQ(e.find("config field"), std::string::npos) << e;
  EXPECT_NE(e.find(p.path_text()), std::string::npos) << e;
  EXPECT_NE(e.find("4"), std::string::npos);
  // A missing required key names the key and the file.
  e = p.full_error("[game]\nexe = \"G.EXE\"\n[recompiler]\nseeds = \"s\"\n");
  EXPECT_NE(e.find("name"), std::string::npos) << e;
  EXPECT_NE(e.find(p.path_text()), std::string::npos) << e;
  // A wrong kind inside a runtime table, and a runtime table that is no table.
  e = p.full_error(game_doc("[video]\nrenderer = 1\n"));
  // The number 1 is also the default of the record's renderer field, but the file may not write it
  // that way. The loader's list of accepted names must not appear, since the type fails first.
  EXPECT_EQ(e.find("[video] renderer must be"), std::string::npos) << e;
  EXPECT_NE(e.find(p.path_text()), std::string::npos) << e;
  // The audio key goes in front of the document because a bare key after a table header would
  // belong to that table and be ignored as unknown.
  EXPECT_NE(p.error("audio = 3\n" + game_doc()), "");
  // Unknown keys and tables are ignored.
  EXPECT_EQ(p.error(game_doc("colour = \"red\"\n[mystery]\nx = 1\n", "unknown = 5\n")), "");
}

TEST(GameConfig, GameTableOverProgramAndDiscs) {
  GameProject p;
  // When [game] exists, [program] is not read: its name = 1 has the wrong type and would make
  // load() throw. In the same way discs hides disc. The upper-case SHA-1 is stored in lower case.
  GameConfig c = p.load(game_doc("[program]\nname = 1\n",
                                 "id = \"ZR\"\nregion = \"E\"\nplayers = 2\ndiscs = [\"a.cue\", \"/abs/b.chd\"]\n"
                                 "disc = \"ignored.cue\"\ndisc_serials = [\"SLES-00001\"]\ndisc_crc = \"0\"\n"
                                 "disc_sha1 = \"ABCDEF\"\n"));
  EXPECT_EQ(c.id, "ZR");
  EXPECT_EQ(c.region, "E");
  EXPECT_EQ(c.players, 2);
  ASSERT_EQ(c.discs.size(), 2u);
  EXPECT_EQ(c.discs[0], p.dir.root() / "a.cue");
  EXPECT_EQ(c.discs[1], fs::path("/abs/b.chd"));
  EXPECT_EQ(c.disc_serials, std::vector<std::string>{"SLES-00001"});
  EXPECT_TRUE(c.has_disc_crc);
  EXPECT_EQ(c.disc_crc, 0u);
  EXPECT_EQ(c.disc_sha1, "abcdef");

  // The presence of discs decides, not its length: an empty list still hides disc and leaves no
  // discs.
  EXPECT_TRUE(p.load(game_doc("", "discs = []\ndisc = \"x.cue\"\n")).discs.empty());
  c = p.load(game_doc("", "disc = \"x.cue\"\n"));
  ASSERT_EQ(c.discs.size(), 1u);
  EXPECT_EQ(c.discs[0], p.dir.root() / "x.cue");

  // [program] alone works the same, `rom` standing in for `exe`.
  c = p.load("[program]\nname = \"Old\"\nrom = \"bin/GAME.BIN\"\nload_address = \"80010000\"\ntext_size = \"800\"\n"
             "[recompiler]\nseeds = \"s\"\n");
  EXPECT_EQ(c.name, "Old");
  EXPECT_EQ(c.exe_path, p.dir.root() / "bin/GAME.BIN");
  EXPECT_EQ(c.out_stem, "GAME");
  // Without entry_pc the load address serves as entry point, and without stack_base the record
  // gets 0x801FFFF0. The addresses in this document have no 0x prefix, so "800" is read as
  // hexadecimal 0x800.
  EXPECT_EQ(c.entry_pc, 0x80010000u);
  EXPECT_EQ(c.stack_base, 0x801FFFF0u);

  // Player counts that only fit by wrapping are refused.
  EXPECT_EQ(p.error(game_doc("", "players = 4294967297\n")),
            "game.players out of range (-2147483648..2147483647): 4294967297");
}

// Builds a PS-X EXE in memory: a 2048-byte header followed by `size` zero bytes, so the file
// length agrees with the size the header declares. `put` stores words in little-endian order byte
// by byte, whatever the host: 0x80012345 becomes 45 23 01 80.
static std::string exe_image(uint32_t pc, uint32_t dest, uint32_t size, uint32_t stack) {
  std::string h(2048 + size, '\0');
  std::memcpy(h.data(), "PS-X EXE", 8);
  auto put = [&](size_t off, uint32_t v) {
    for (int i = 0; i < 4; i++) h[off + i] = static_cast<char>(v >> (8 * i));
  };
  put(0x10, pc);
  put(0x18, dest);
  put(0x1C, size);
  put(0x30, 0x801FFF00u);  // the other stack word is not used
  put(0x38, stack);
  return h;
}

TEST(GameConfig, ImageLayoutFromKeysOrExeHeader) {
  GameProject p;
  // Leaves out the four layout keys, so whatever a case does not add must come from the
  // executable's header or from a default.
  const std::string no_layout = "[game]\nname = \"Z\"\nexe = \"GAME.EXE\"\n";
  const std::string rec = "[recompiler]\nseeds = \"s\"\n";

  // No executable on disk: the two required words are reported in order.
  EXPECT_EQ(p.error(no_layout + rec),
            "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
  EXPECT_EQ(p.error(no_layout + "load_address = \"80010000\"\n" + rec),
            "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
  EXPECT_EQ(p.error("[program]\nname = \"Z\"\nexe = \"GAME.EXE\"\n" + rec),
            "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
  // A stack_base written as "0" is kept as 0. A zero stack word in the header, tested below, is
  // instead taken as unset and gives 0x801FFFF0.
  GameConfig c = p.load(no_layout + "load_address = \"80010000\"\ntext_size = \"800\"\nstack_base = \"0\"\n" + rec);
  EXPECT_EQ(c.entry_pc, 0x80010000u);
  EXPECT_EQ(c.stack_base, 0u);

  // The header gives what the keys leave out; the size rounds up to 4 KiB.
  p.dir.write("GAME.EXE", exe_image(0x80012345u, 0x80010000u, 0x1F800u, 0));
  c = p.load(no_layout + rec);
  EXPECT_EQ(c.load_address, 0x80010000u);
  // 0x1F800 is not a multiple of 0x1000, so it rounds up to 0x20000. The 0x2000 in the next image
  // is already a multiple and stays as it is.
  EXPECT_EQ(c.text_size, 0x20000u);
  EXPECT_EQ(c.entry_pc, 0x80012345u);
  EXPECT_EQ(c.stack_base, 0x801FFFF0u);
  p.dir.write("GAME.EXE", exe_image(0x80012345u, 0x80010000u, 0x2000u, 0x801FFF80u));
  // The header fills gaps key by key: the load address written here wins over the header's
  // 0x80010000, while the size and stack still come from the file.
  c = p.load(no_layout + "load_address = \"0x80020000\"\n" + rec);
  EXPECT_EQ(c.load_address, 0x80020000u);
  EXPECT_EQ(c.text_size, 0x2000u);
  EXPECT_EQ(c.stack_base, 0x801FFF80u);

  // A damaged executable only leaves the layout undetected.
  std::string bad = exe_image(0, 0x80010000u, 0x1000u, 0);
  // One wrong byte in the magic makes the header count for nothing, so the message is the same as
  // when no executable exists.
  bad[0] = 'X';
  p.dir.write("GAME.EXE", bad);
  EXPECT_EQ(p.error(no_layout + rec),
            "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
  // The first 3000 bytes keep the 2048-byte header whole but leave 952 of the 4096 body bytes it
  // declares. An intact header is therefore not enough for detection.
  p.dir.write("GAME.EXE", exe_image(0, 0x80010000u, 0x1000u, 0).substr(0, 3000));
  EXPECT_NE(p.error(no_layout + rec), "");

  // Start-up can put its own reader in place of the stand-in.
  config_set_exe_layout_reader([](const fs::path&, ConfigExeLayout* out) {
    // The path is ignored, so the truncated GAME.EXE still on disk plays no part and the values
    // below can come from this reader alone.
    out->dest_addr = 0x80030000u;
    // A size of 1 ends up as 0x1000, which shows that rounding to 4 KiB happens in the loader,
    // after the reader returns. A replacement reader can report the raw size.
    out->text_size = 1;
    out->initial_pc = 0x80030010u;
    out->stack_word = 0;
    return true;
  });
  c = p.load(no_layout + rec);
  // The reader is installed for the process and not for this GameProject. Left in place, it would
  // supply the layout for later tests that load a file without the layout keys.
  config_set_exe_layout_reader(nullptr);
  EXPECT_EQ(c.load_address, 0x80030000u);
  EXPECT_EQ(c.text_size, 0x1000u);
  EXPECT_EQ(c.entry_pc, 0x80030010u);
}

TEST(GameConfig, NetplayTable) {
  GameProject p;
  auto doc = [](const std::string& body) { return game_doc("[netplay]\n" + body); };
  std::string sixteen, seventeen;
  // Gives 17 different addresses: 0x80010000, 0x80011000 and so on to 0x8001F000, then 0x80010004
  // for i = 16, where the digit wraps back to 0. Being distinct, they can trip the limit of 16 but
  // not the duplicate check. The trailing commas are legal in a TOML array.
  for (int i = 0; i < 17; i++) {
    std::string site = "\"0x8001" + std::string(1, "0123456789ABCDEF"[i % 16]) + (i < 16 ? "000" : "004") + "\",";
    if (i < 16) sixteen += site;
    seventeen += site;
  }
  const std::string vp = "local_viewport = \"vertical_split\"\n";
  const std::string proj = "local_viewport_renderer = \"projection\"\n";
  // Names are matched without regard to case. An empty local_viewport or aspect counts as unset,
  // but an empty renderer is refused. Hex parsing comes before the count limit, so 17 good sites
  // plus "zz" report "zz". 0x80010000 and 0x00010000 are the same physical word and so collide,
  // while 0x80800000 is the first address past the accepted 8 MiB.
  struct Case {
    std::string body;
    std::string want;  // empty: loads
  } cases[] = {
      {"local_viewport = \"VERTICAL_SPLIT\"\n", ""},
      {"local_viewport = \"horizontal\"\n", "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'"},
      {"local_viewport = \"\"\nlocal_viewport_aspect = \"\"\n", ""},
      {"local_viewport_aspect = \"16:9\"\n", "[netplay] local_viewport_aspect requires local_viewport"},
      {vp + "local_viewport_aspect = \"4:3\"\n",
       "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '4:3'"},
      {vp + "local_viewport_aspect = \"ADAPTIVE\"\n", ""},
      {"local_viewport_renderer = \"\"\n",
       "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got ''"},
      {"local_viewport_renderer = \"projection\"\n", "[netplay] local_viewport_renderer requires local_viewport"},
      {vp + "local_viewport_width_sites = [\"0x80010000\"]\n",
       "[netplay] local_viewport_width_sites requires projection renderer"},
      {vp + "local_viewport_renderer = \"native_wide\"\nlocal_viewport_width_sites = [\"0x80010000\"]\n",
       "[netplay] local_viewport_width_sites requires projection renderer"},
      {vp + proj + "local_viewport_width_sites = [" + sixteen + "]\n", ""},
      {vp + proj + "local_viewport_width_sites = [" + seventeen + "\"zz\"]\n",
       "config field 'netplay.local_viewport_width_sites': expected hex string, got 'zz' (stoul)"},
      {vp + proj + "local_viewport_width_sites = [" + seventeen + "]\n",
       "[netplay] local_viewport_width_sites supports at most 16 sites"},
      {vp + proj + "local_viewport_width_sites = [\"0x80010002\"]\n",
       "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
      {vp + proj + "local_viewport_width_sites = [\"0x80800000\"]\n",
       "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
      {vp + proj + "local_viewport_width_sites = [\"0x80010000\", \"0x00010000\"]\n",
       "[netplay] duplicate local_viewport_width_sites address"},
      {"local_viewport_state_addr = \"0x80010000\"\n",
       "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
      {"local_viewport_state_values = [\"1\"]\n",
       "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
      {"local_viewport_state_addr = \"0x80010000\"\nlocal_viewport_state_values = [\"1\"]\n",
       "[netplay] local_viewport_state_addr requires local_viewport"},
      {vp + "local_viewport_state_addr = \"0x80010000\"\nlocal_viewport_state_values = []\n",
       "[netplay] local_viewport_state_values must not be empty"},
      {"required_tracks = 3000000000\n", "netplay.required_tracks out of range (-2147483648..2147483647): 3000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(p.error(doc(c.body)), c.want) << c.body;

  // Loads the accepted forms together. A leadout of 0 is a real value and sets its flag,
  // fingerprints are lowered to lower case, and an empty entry in required_disc_fps is kept, not
  // dropped.
  GameConfig c = p.load(doc("content_negotiation = true\nrequire_cue = true\nrequired_tracks = 2\n"
                            "required_leadout_lba = 0\nrequired_disc_fp = \"ABC\"\nrequired_disc_fps = [\"D1\", \"\"]\n" +
                            vp + "local_viewport_aspect = \"21:9\"\n" + proj +
                            "local_viewport_width_sites = [\"0x80010000\", \"0x00010004\"]\n"
                            "local_viewport_state_addr = \"0x800F0000\"\nlocal_viewport_state_values = [\"2\", \"3\"]\n"));
  EXPECT_TRUE(c.content_negotiation);
  EXPECT_TRUE(c.require_cue);
  EXPECT_EQ(c.required_tracks, 2);
  EXPECT_TRUE(c.has_required_leadout_lba);
  EXPECT_EQ(c.required_leadout_lba, 0);
  EXPECT_EQ(c.required_disc_fp, "abc");
  EXPECT_EQ(c.required_disc_fps, (std::vector<std::string>{"d1", ""}));
  EXPECT_EQ(c.local_viewport, "vertical_split");
  EXPECT_EQ(c.local_viewport_aspect, "21:9");
  // Addresses are stored as written: 0x00010004 does not gain a KSEG prefix, even though
  // duplicates are judged on the physical address.
  EXPECT_EQ(c.local_viewport_width_sites, (std::vector<uint32_t>{0x80010000u, 0x00010004u}));
  EXPECT_EQ(c.local_viewport_state_addr, 0x800F0000u);
  EXPECT_EQ(c.local_viewport_state_values, (std::vector<uint32_t>{2, 3}));
}

// Each call yields one complete [[recompiler.patch]] element, so joined calls form a list of
// patches. The instruction words are the same in all of them, leaving id and address as the
// varying parts.
static std::string patch(const char* id, const char* addr) {
  return std::string("[[recompiler.patch]]\nid = \"") + id + "\"\naddress = \"" + addr +
         "\"\nexpected = \"0x24020001\"\nreplacement = \"0x24020000\"\n";
}

TEST(GameConfig, ResumePcFoldsArePairsOfTheGamesRamAddresses) {
  GameProject p;
  auto doc = [](const std::string& v) { return game_doc("[netplay]\nresume_pc_folds = " + v + "\n"); };
  const std::string bad = "[netplay] resume_pc_folds: ";
  // The two addresses of a pair may use different segments, as in 0x0006CD54 with 0xA006CDA0.
  // 0x80000080 is aligned but still refused, so the bottom of memory is outside the accepted range
  // here, although mod_instruction_sites takes 0x00000004.
  struct Case {
    std::string value, want;  // empty: loads
  } cases[] = {
      {"[]", ""},
      {"[[\"0x8006CD54\", \"0x8006CDA0\"], [\"0x800768C8\", \"0x80076880\"]]", ""},
      {"[[\"0x0006CD54\", \"0xA006CDA0\"]]", ""},
      {"\"0x8006CD54\"", "[netplay] resume_pc_folds must be an array of [from, to] address pairs"},
      {"[[\"0x8006CD54\"]]", bad + "each entry must be a pair [from, to]"},
      {"[\"0x8006CD54\"]", bad + "each entry must be a pair [from, to]"},
      {"[[\"0x8006CD56\", \"0x8006CDA0\"]]", bad + "0x8006CD56 is not a word-aligned guest RAM address"},
      {"[[\"0x8006CD54\", \"0xBFC00000\"]]", bad + "0xBFC00000 is not a word-aligned guest RAM address"},
      {"[[\"0x80800000\", \"0x8006CDA0\"]]", bad + "0x80800000 is not a word-aligned guest RAM address"},
      {"[[\"0x80000080\", \"0x8006CDA0\"]]", bad + "0x80000080 is not a word-aligned guest RAM address"},
  };
  for (const Case& c : cases) EXPECT_EQ(p.error(doc(c.value)), c.want) << c.value;
  // The file is named with the line of the bad address.
  const std::string full = p.full_error(doc("[[\"0x8006CD54\", \"0x1F800000\"]]"));
  EXPECT_NE(full.find("game.toml"), std::string::npos) << full;
  std::string nine = "[";
  // Nine copies of one pair exceed the limit of 8, and the limit is what gets reported, not the
  // repetition.
  for (int i = 0; i < 9; ++i) nine += "[\"0x80010000\", \"0x80010004\"],";
  EXPECT_EQ(p.error(doc(nine + "]")), "[netplay] resume_pc_folds supports at most 8 pairs");

  GameConfig c = p.load(doc("[[\"0x8006CD54\", \"0x8006CDA0\"], [\"0x800768C8\", \"0x80076880\"]]"));
  // ASSERT stops the test here on a wrong size, so the indexing below cannot run past the end. The
  // second pair runs from a higher address to a lower one, and that order must survive loading.
  ASSERT_EQ(c.resume_pc_folds.size(), 2u);
  EXPECT_EQ(c.resume_pc_folds[1][0], 0x800768C8u);
  EXPECT_EQ(c.resume_pc_folds[1][1], 0x80076880u);
  EXPECT_TRUE(p.load(game_doc("")).resume_pc_folds.empty()) << "none by default";
}

TEST(GameConfig, RecompilerTableAndPatches) {
  GameProject p;
  const std::string path = p.path_text();
  // The collision cases rest on physical addresses: 0x80012340 and 0xA0012340 both reduce to
  // 0x00012340. Alignment is checked before duplicate ids, since the second patch 'a' at
  // 0x80012342 is reported for its address. For mod_instruction_sites, 0x807FFFFC is the last
  // accepted word of the 8 MiB and repeats are allowed.
  struct Case {
    std::string rest;
    std::string want;
  } cases[] = {
      {"discovery = \"Reachable\"\n", path + ": [recompiler].discovery must be 'whole-image' or 'reachable'"},
      {patch("a", "0x80012340") + patch("b", "0x00012340"),
       path + ": duplicate [[recompiler.patch]] physical address 0x00012340 (KUSEG/KSEG aliases are one site)"},
      {patch("a", "0x80012340") + patch("b", "0xA0012340"),
       path + ": duplicate [[recompiler.patch]] physical address 0x00012340 (KUSEG/KSEG aliases are one site)"},
      {patch("a", "0x80012340") + patch("a", "0x80012344"), path + ": duplicate [[recompiler.patch]] id 'a'"},
      {patch("a", "0x80012340") + patch("a", "0x80012342"),
       path + ": recompiler patch 'a' address 0x80012342 is not instruction-aligned"},
      {patch("", "0x80012340"), "recompiler.patch.id must not be empty"},
      {patch("a", "nothex"), "config field 'recompiler.patch.address': expected hex string, got 'nothex' (stoul)"},
      {"mod_instruction_sites = [\"0xC0000000\"]\n", "mod instruction site must be aligned main RAM"},
      {"mod_instruction_sites = [\"0x80800000\"]\n", "mod instruction site must be aligned main RAM"},
      {"mod_instruction_sites = [\"0x80000002\"]\n", "mod instruction site must be aligned main RAM"},
      {"mod_instruction_sites = [\"0x807FFFFC\", \"0x00000004\", \"0xA0000008\", \"0x00000004\"]\n", ""},
      {"hot_funcs = [\"0x80010001\", \"zz\"]\n",
       "config field 'recompiler.hot_funcs': expected hex string, got 'zz' (stoul)"},
  };
  for (const Case& c : cases) {
    // Patch tables follow the [recompiler] keys; plain keys go inside it.
    bool is_patch = c.rest.rfind("[[", 0) == 0;
    // replace() with length 0 inserts the keys just before seeds, which keeps them inside
    // [recompiler]. Patch tables have to come after seeds instead, because a [[...]] header placed
    // earlier would claim the seeds key for the patch.
    std::string doc = is_patch ? game_doc(c.rest) : game_doc().replace(game_doc().find("seeds"), 0, c.rest);
    EXPECT_EQ(p.error(doc), c.want) << c.rest;
  }
  EXPECT_NE(p.error(game_doc("[recompiler.patch]\nid = \"a\"\n")), "");  // not an array of tables
  EXPECT_NE(p.full_error(game_doc("[[recompiler.patch]]\nid = \"a\"\n")).find("address"), std::string::npos);

  // The ids are out of alphabetical order on purpose of the checks below: patches keep the order
  // of the file, and their addresses keep the segment they were written with. The note key is
  // optional.
  GameConfig c = p.load(game_doc(patch("b", "0x80012340") + patch("a", "0x00012344") +
                                 "[[recompiler.patch]]\nid = \"n\"\naddress = \"0x80012348\"\nexpected = \"1\"\n"
                                 "replacement = \"2\"\nnote = \"why\"\n"));
  ASSERT_EQ(c.patches.size(), 3u);
  EXPECT_EQ(c.patches[0].id, "b");
  EXPECT_EQ(c.patches[0].address, 0x80012340u);
  EXPECT_EQ(c.patches[0].expected, 0x24020001u);
  EXPECT_EQ(c.patches[1].address, 0x00012344u);
  EXPECT_EQ(c.patches[2].note, "why");

  // Puts extra keys into [recompiler] ahead of seeds and loads the result, for settings that are
  // expected to be accepted.
  auto with = [&](const std::string& keys) {
    std::string d = game_doc();
    return p.load(d.replace(d.find("seeds"), 0, keys));
  };
  // Relative paths are joined to the project root, while absolute ones such as /out pass through
  // unchanged.
  c = with("bios_thunks = \"t.json\"\nbios_config = \"/etc/bios.toml\"\nout_dir = \"/out\"\nstrict = false\n"
           "discovery = \"reachable\"\nout_stem = \"custom\"\n");
  EXPECT_EQ(c.bios_thunks_path, p.dir.root() / "t.json");
  EXPECT_EQ(c.bios_config_path, fs::path("/etc/bios.toml"));
  EXPECT_EQ(c.out_dir, fs::path("/out"));
  EXPECT_FALSE(c.strict);
  EXPECT_EQ(c.discovery, "reachable");
  EXPECT_EQ(c.out_stem, "custom");

  // With load_charge_batch on, a missing or empty load_charge_batch_funcs falls back to hot_funcs,
  // and a list with entries replaces it. With the switch off and no list given, the result is
  // empty even though hot_funcs has entries.
  c = with("hot_funcs = [\"0x80010000\", \"0x80020000\"]\nload_charge_batch = true\n");
  EXPECT_EQ(c.load_charge_batch_funcs, c.hot_funcs);
  c = with("hot_funcs = [\"0x80010000\"]\nload_charge_batch = true\nload_charge_batch_funcs = []\n");
  EXPECT_EQ(c.load_charge_batch_funcs, c.hot_funcs);
  c = with("hot_funcs = [\"0x80010000\", \"0x80020000\"]\nload_charge_batch = false\n");
  EXPECT_TRUE(c.load_charge_batch_funcs.empty());
  // Function addresses in these lists are not checked for alignment: "1" and "3" load, unlike
  // patch addresses and mod sites.
  c = with("hot_funcs = [\"1\"]\nload_charge_batch = true\nload_charge_batch_funcs = [\"0x80030000\"]\n"
           "mod_function_entry_funcs = [\"3\"]\n");
  EXPECT_EQ(c.load_charge_batch_funcs, std::vector<uint32_t>{0x80030000u});
  EXPECT_EQ(c.mod_function_entry_funcs, std::vector<uint32_t>{3});

  // Output stems come from the executable's text as written.
  for (auto [exe, stem] : {std::pair<const char*, const char*>{"bin/GAME.BIN", "GAME"}, {"GAME.EXE", "GAME"},
                           {"SLUS_099.99", "SLUS_099.99"}}) {
    std::string d = game_doc();
    // The 8 is the length of "GAME.EXE". A folder and the endings .BIN and .EXE are dropped from
    // the stem, but .99 in SLUS_099.99 is part of the name and stays.
    d.replace(d.find("GAME.EXE"), 8, exe);
    EXPECT_EQ(p.load(d).out_stem, stem) << exe;
  }
}

TEST(GameConfig, VideoOfferShardsVsyncQueryAndThreadedDraw) {
  GameProject p;
  const std::string path = p.path_text();
  const std::vector<std::string> lines = {"func = \"0x80011000\"\n", "counter_addr = \"0x800A0000\"\n",
                                         "gpustat_ptr_addr = \"0x800A0004\"\n", "timer1_ptr_addr = \"0x800A0008\"\n",
                                         "timer1_cache_addr = \"0x800A000C\"\n"};
  std::string five;
  for (const std::string& l : lines) five += l;
  // With none of the five address keys present, the rest of the table is not read: the bad hex
  // "zz" and the integer given for a boolean would otherwise be refused.
  GameConfig c = p.load(game_doc("[load_accel.vsync_query]\nevent_horizon_sites = [\"zz\"]\nevent_horizon_any = 1\n"));
  EXPECT_TRUE(c.event_horizon_sites.empty());
  EXPECT_EQ(c.vsync_query_func, 0u);

  const std::string together = path +
                               ": [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, "
                               "and timer1_cache_addr must be set together";
  // Leaves out one key at a time, so the group is shown to be required as a whole whichever member
  // is missing.
  for (size_t drop = 0; drop < lines.size(); drop++) {
    std::string four;
    for (size_t i = 0; i < lines.size(); i++)
      if (i != drop) four += lines[i];
    EXPECT_EQ(p.error(game_doc("[load_accel.vsync_query]\n" + four)), together) << lines[drop];
  }
  c = p.load(game_doc("[load_accel.vsync_query]\n" + five));
  EXPECT_EQ(c.vsync_query_func, 0x80011000u);
  EXPECT_EQ(c.vsync_query_timer1_cache_addr, 0x800A000Cu);
  EXPECT_TRUE(c.event_horizon_sites.empty());
  EXPECT_TRUE(c.event_horizon_extra_sites.empty());
  EXPECT_FALSE(c.event_horizon_any);
  c = p.load(game_doc("[load_accel.vsync_query]\n" + five +
                      "event_horizon_sites = [\"0x80011100\"]\nevent_horizon_extra_sites = [\"1\", \"2\"]\n"
                      "event_horizon_any = true\n"));
  EXPECT_EQ(c.event_horizon_sites, std::vector<uint32_t>{0x80011100u});
  EXPECT_EQ(c.event_horizon_extra_sites, (std::vector<uint32_t>{1, 2}));
  EXPECT_TRUE(c.event_horizon_any);

  // A root may be a hex string or an integer: 2147549188 is 0x80010004. A repeated data shard
  // address is kept twice, and offer_vulkan reaches both the top-level record and its runtime
  // block.
  c = p.load(game_doc("[threaded_draw]\nroots = [\"0x80010000\", 2147549188]\nexclude = [8]\n"
                      "[video]\noffer_vulkan = true\n[data_shards]\nfuncs = [\"0x80001234\", \"0x80001234\"]\n"));
  EXPECT_EQ(c.threaded_draw_roots, (std::vector<uint32_t>{0x80010000u, 0x80010004u}));
  EXPECT_EQ(c.threaded_draw_exclude, std::vector<uint32_t>{8});
  EXPECT_EQ(c.threaded_draw_max_functions, 4096u);
  EXPECT_TRUE(c.offer_vulkan);
  EXPECT_TRUE(c.runtime.offer_vulkan);
  EXPECT_EQ(c.data_shard_funcs, (std::vector<uint32_t>{0x80001234u, 0x80001234u}));
  EXPECT_FALSE(p.load(game_doc("[video]\nsupersampling = 2\n")).offer_vulkan);
  EXPECT_EQ(p.load(game_doc("[threaded_draw]\nmax_functions = 100\n")).threaded_draw_max_functions, 100u);

  // The out-of-range values are chosen to look valid after wrapping to 32 bits: -4 would become
  // 0xFFFFFFFC and 4294967300 would become 4, both aligned. The range check must therefore run
  // before the narrowing and the alignment check.
  struct Case {
    std::string rest;
    std::string want;
  } cases[] = {
      {"[threaded_draw]\nroots = [2]\n", path + ": threaded_draw.roots 0x00000002 is not instruction-aligned"},
      {"[threaded_draw]\nexclude = [\"0x80010001\"]\n",
       path + ": threaded_draw.exclude 0x80010001 is not instruction-aligned"},
      {"[threaded_draw]\nroots = [\"q\"]\n", "config field 'threaded_draw.roots': expected hex string, got 'q' (stoul)"},
      {"[threaded_draw]\nroots = [-4]\n", "threaded_draw.roots out of range (0..0xFFFFFFFF): -4"},
      {"[threaded_draw]\nroots = [4294967300]\n", "threaded_draw.roots out of range (0..0xFFFFFFFF): 4294967300"},
      {"[threaded_draw]\nmax_functions = -1\n", "threaded_draw.max_functions out of range (0..0xFFFFFFFF): -1"},
      {"[data_shards]\nfuncs = [\"\"]\n", "config field 'data_shards.funcs': expected hex string, got '' (stoul)"},
  };
  for (const Case& k : cases) EXPECT_EQ(p.error(game_doc(k.rest)), k.want) << k.rest;
  // 4.0 is a whole number and would be aligned, but a TOML float is not accepted as an address.
  EXPECT_NE(p.error(game_doc("[threaded_draw]\nroots = [4.0]\n")), "");
  EXPECT_NE(p.error(game_doc("[threaded_draw]\nmax_functions = \"4\"\n")), "");
  EXPECT_NE(p.error(game_doc("[video]\noffer_vulkan = \"yes\"\n")), "");
}

// [mod_labels]: names and guest addresses for plugins, by name; each must
// be a word-aligned address written as a hex string.
TEST(GameConfig, ModLabelsAreNamedWordAlignedAddresses) {
  GameProject p;
  const GameConfig c = p.load(game_doc("[mod_labels]\nzeta = \"0x80010010\"\nalpha = \"0x80020000\"\n"));
  ASSERT_EQ(c.mod_labels.size(), 2u);
  // Labels come out sorted by name, not in file order: zeta is written first but alpha has index
  // 0.
  EXPECT_EQ(c.mod_labels[0], (std::pair<std::string, uint32_t>{"alpha", 0x80020000u}));
  EXPECT_EQ(c.mod_labels[1], (std::pair<std::string, uint32_t>{"zeta", 0x80010010u}));
  EXPECT_TRUE(p.load(game_doc()).mod_labels.empty());
  EXPECT_NE(p.error(game_doc("[mod_labels]\nodd = \"0x80010002\"\n")).find("odd: 0x80010002 is not word-aligned"),
            std::string::npos);
  // 12 is a multiple of 4, so alignment is not the reason for refusal. Unlike threaded_draw.roots,
  // a label does not accept an integer.
  EXPECT_FALSE(p.error(game_doc("[mod_labels]\nnumber = 12\n")).empty());
}
