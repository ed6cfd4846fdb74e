// Guest text translation in the running program: our xlate disc with a
// translations folder beside its game.toml, in French. The exit shot shows
// the translated record, the in-place message, the glyph label, the
// separator and the patched texture; the debug server's xlate report counts
// the replacements and, with capture on, lists the record left untranslated.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>

#include "platform/plat_net.h"
#include "platform/plat_time.h"
#include "tests/host/demo_expect.h"
#include "tests/host/host_run.h"
#include "tests/widescreen/guest_symbols.h"

namespace {

namespace fs = std::filesystem;

std::string hex32(uint32_t v) { return std::to_string(v); }

// The red level of the cell for byte `i` of text row `row`.
int cell_red(const DemoPicture& p, int i, int row) { return int(p.at(16 * i + 8, row * 10 + 4) >> 16); }

TEST(XlateRun, TheDiscShowsTheFrenchTables) {
  const std::map<std::string, uint32_t> sym = guest_symbols("xlate");
  ASSERT_TRUE(sym.count("xl_msg") && sym.count("xl_label") && sym.count("xl_sep"));
  const fs::path dir = host_test_scratch("xlate_run");
  host_write_file(dir / "game.toml", kHostTestGame);
  host_write_file(dir / "translations" / "fr.toml",
                  "[[entry]]\nsrc_hex = \"8341834383458347\"\nfr = \"AB\"\n"
                  "[[entry]]\nsrc_hex = \"834183438345\"\nfr = \"Z\"\nram_addr = " + hex32(sym.at("xl_msg")) + "\n"
                  "[[glyph_label]]\naddr = " + hex32(sym.at("xl_label")) + "\nsrc_hex = \"0102030405060708\"\nfr = \"OK\"\n"
                  "[[msg_sep]]\naddr = " + hex32(sym.at("xl_sep")) + "\n"
                  "[[vram_patch]]\nx = 256\ny = 200\nw = 4\nh = 2\nsrc_hex = \"01000200030004000500060007000800\"\n"
                  "fr_hex = \"1f001f001f001f001f001f001f001f00\"\n");
  host_write_file(dir / "translations" / "broken.toml", "[[entry\n");
  const std::vector<std::string> args = {"--game", (dir / "game.toml").string(), "--disc",
                                         std::string(KELVANE_XLATE_DISC_DIR) + "/xlate.cue"};
  const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + (dir / "runtime").string(), "PSX_LANG=fr",
                                        "PSX_XLATE_CAPTURE=1"};

  // The report while it runs.
  const int port = plat_tcp_free_loopback_port();
  const fs::path token_file = dir / "runtime" / "kelvane" / ("debug-" + std::to_string(port) + ".token");
  std::vector<std::string> served = args, served_env = env;
  served.insert(served.end(), {"--debug-port", std::to_string(port)});
  served_env.push_back("KELVANE_EXIT_AFTER_FRAMES=100000000");
  auto run = host_start_program(served, dir, served_env);
  const std::string token = host_debug_token(token_file, 120000);
  ASSERT_EQ(token.size(), 32u) << host_wait_program(run, SIGTERM).output;
  auto ask = [&](const char* sub) {
    return host_debug_request(port, std::string("{\"cmd\":\"xlate\",\"id\":7,\"token\":\"") + token +
                                        "\",\"sub\":\"" + sub + "\"}\n");
  };
  std::string stats;
  for (uint64_t end = plat_mono_ms() + 60000; plat_mono_ms() < end; plat_sleep_ns(50000000)) {
    stats = ask("stats");
    if (stats.find("\"hits\":0,") == std::string::npos && stats.find("\"hits\":") != std::string::npos) break;
  }
  EXPECT_EQ(stats.rfind("{\"id\":7,\"ok\":true,\"xlate\":{\"lang\":\"fr\",\"apply\":true,\"capture\":true,"
                        "\"table_entries\":1,", 0),
            0u)
      << stats;
  EXPECT_EQ(stats.find("\"hits\":0,"), std::string::npos) << stats;
  EXPECT_NE(stats.find("\"glyph_patched\":1,\"glyph_pending\":0"), std::string::npos) << stats;
  EXPECT_NE(stats.find("\"msg_inplace_patched\":1,\"msg_inplace_pending\":0"), std::string::npos) << stats;
  const std::string todo = ask("todo");
  EXPECT_NE(todo.find("\"hex\":\"834a834c834e8350\""), std::string::npos) << todo;
  EXPECT_EQ(todo.find("8341834383458347"), std::string::npos) << todo;
  const HostRun served_run = host_wait_program(run, SIGTERM);
  EXPECT_NE(served_run.output.find(
                "[xlate] loaded 1 entries + 1 glyph-labels + 1 vram-patches + 1 msg-inplace from 1 file(s)"),
            std::string::npos)
      << served_run.output;

  // What the player sees.
  const fs::path shot = dir / "shot.png";
  std::vector<std::string> shot_env = env;
  shot_env.insert(shot_env.end(), {"KELVANE_EXIT_AFTER_FRAMES=240", "KELVANE_EXIT_SHOT=" + shot.string()});
  const HostRun r = host_run_program(args, dir, shot_env);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const DemoPicture p = demo_load_png(shot);
  ASSERT_GE(p.w, 320);
  ASSERT_GE(p.h, 240);
  // Byte levels as 15-bit colour keeps them: the top five bits.
  const struct {
    int i, row, byte;
  } cells[] = {
      {0, 0, 0x82}, {1, 0, 0x60}, {3, 0, 0x61}, {4, 0, 0x00},  // "AB", lead first, then the end
      {0, 1, 0x83}, {1, 1, 0x4A},                              // untranslated
      {0, 2, 0x79}, {1, 2, 0x82}, {2, 2, 0x40}, {3, 2, 0x81},  // "Z" padded with a full-width space
      {0, 3, 0x6E}, {2, 3, 0x6A}, {4, 3, 0x40},                // "OK" and padding
      {0, 4, 0xFF}, {1, 4, 0xFF},                              // the separator
  };
  for (const auto& c : cells)
    EXPECT_NEAR(cell_red(p, c.i, c.row), c.byte & 0xF8, 8) << "cell " << c.i << " row " << c.row;
  EXPECT_NEAR(int(p.at(257, 200) >> 16), 0xF8, 8) << "patched texture";
}

}  // namespace
