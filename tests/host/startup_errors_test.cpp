// Start-up problems as a new player meets them: the program exits with
// status 1 and says, with the title a message box would carry, what is wrong
// and with which file. Run as the real program, headless.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "host/host_launcher.h"
#include "host/host_report.h"
#include "platform/plat_net.h"
#include "tests/host/host_run.h"

namespace {

// Binary mode keeps the bytes exactly as given, so sizes and the later byte comparison hold on
// every platform. The temporary stream closes at the end of the statement, so the file is complete
// before a test starts the program. The parent folder must already exist, which is why
// settings_file creates it first.
void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Each row runs the whole program once and wants status 1 plus every listed fragment somewhere in
// its output. The fixtures differ from a good set-up in one thing at a time: where the disc isn't
// the subject, the row passes the intact demo disc, so that a disc error can't stand in for the
// expected one.
TEST(HostStartupErrors, PlayerFacingProblems) {
  auto dir = host_test_scratch("startup_errors");
  write(dir / "broken.cue", "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  // The length is spelled out because the text starts with a NUL byte: without it the string would
  // end up empty. It counts 3 leading bytes, 15 characters of text and the closing 0xFF, 19 in
  // all.
  write(dir / "garbage.cue", std::string("\x00\x01\x02not a cue sheet\xff", 19));
  write(dir / "short_bios.bin", std::string(1000, '\0'));
  write(dir / "bad_game.toml", "[runtime\nplayers = \n");
  std::string demo = std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue";
  {  // the demo's ISO cut to its first 40 sectors
    std::ifstream in(std::string(KELVANE_DEMO_DISC_DIR) + "/demo.iso", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // 40 sectors of 2048 bytes are 81920 bytes; the "holds 40" wanted from the program below is
    // this count.
    write(dir / "cut.iso", bytes.substr(0, 40 * 2048));
  }

  // A debug port someone else holds.
  int err = 0;
  const char* step = "";
  // Port 0 leaves the choice to the system, so parallel test runs don't collide; the number it
  // picked is read back for --debug-port. The socket has to stay open until the last case has run,
  // or the port would be free again and the bind would succeed.
  PlatSocket taken = plat_tcp_listen_loopback(0, 1, &err, &step);
  ASSERT_NE(taken, PLAT_SOCKET_INVALID) << step << " " << err;
  const std::string taken_port = std::to_string(plat_net_local_port(taken));

  struct Case {
    std::vector<std::string> args;
    std::vector<const char*> says;
  } cases[] = {
      {{"--debug-port", taken_port, "--disc", demo},
       {"the debug server cannot listen on 127.0.0.1:", "bind failed: Address already in use"}},
      {{"--disc", (dir / "nowhere.cue").string()},
       {"Disc Could Not Be Mounted", "nowhere.cue does not exist"}},
      {{"--disc", (dir / "broken.cue").string()}, {"Disc Could Not Be Mounted"}},
      {{"--disc", (dir / "garbage.cue").string()}, {"Disc Could Not Be Mounted"}},
      {{"--disc", (dir / "cut.iso").string()},
       {"Disc Could Not Be Mounted", "cut.iso: the disc image is truncated: its file system spans", "holds 40"}},
      {{"--bios", (dir / "short_bios.bin").string(), "--disc", demo},
       {"BIOS Could Not Be Used", "short_bios.bin holds 1000 bytes", "524288"}},
      {{"--bios", (dir / "no_bios.bin").string(), "--disc", demo},
       {"BIOS Could Not Be Used", "no_bios.bin is not a file"}},
      {{"--game", (dir / "bad_game.toml").string(), "--disc", demo},
       {"kelvane: failed to load --game", "bad_game.toml"}},
      {{"--memcard-dir", "/proc/nope", "--disc", demo},
       {"Folder Could Not Be Used: /proc/nope cannot hold the memory cards and save states"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    HostRun r = host_run_program(c.args, dir);
    EXPECT_EQ(r.exit_code, 1) << r.output;
    for (const char* s : c.says) EXPECT_NE(r.output.find(s), std::string::npos) << s << "\n" << r.output;
  }
  plat_net_close(taken);
  // The program touched none of the player's files.
  std::ifstream in(dir / "broken.cue");
  // The cue sheet is the one fixture read back: its first line must still be what the test wrote.
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "FILE \"gone.bin\" BINARY");
}

// Damaged images, each with its own reason: the disc's problem comes first,
// before anything the mods would make of the image, both at start-up
// (status 1, the reason, no word of mods) and in the launcher's Disc setup
// verdict, which the window shows.
// A message box keeps a line whole, however wide: the long explanations
// (a folder that cannot be used, a damaged image) reach it in lines.
TEST(HostStartupErrors, MessageBoxTextComesInLines) {
  // All rows wrap at 10. "aaaa bbbb" is 9 characters and " cccc" would make 14, so the break
  // replaces the space before "cccc". "tenletters" fills the width exactly and stays on its line,
  // while the 14 letters of "muchlongerword" overrun it uncut. A newline already in the text stays
  // and starts the count afresh.
  const struct {
    const char *text, *want;
  } cases[] = {
      {"short one", "short one"},
      {"aaaa bbbb cccc", "aaaa bbbb\ncccc"},
      {"aaaa bb cccc", "aaaa bb\ncccc"},
      {"exactly ten", "exactly\nten"},
      {"tenletters x", "tenletters\nx"},
      {"a muchlongerword b", "a\nmuchlongerword\nb"},
      {"kept\nbreaks here too", "kept\nbreaks\nhere too"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(host_wrap_lines(c.text, 10), c.want) << c.text;
  EXPECT_EQ(host_wrap_lines(nullptr, 10), "");
  // The memory card folder's explanation: no line past 72 characters.
  const std::string long_text = host_wrap_lines(
      "/home/player/cards cannot hold the memory cards and save states: cannot create folder /home/player: "
      "Permission denied. Choose a folder you can write to with --memcard-dir.",
      72);
  // Measures each piece between newlines, start moving just past the newline found. The last piece
  // has no newline after it, so the loop doesn't see it and it gets its own check.
  size_t start = 0;
  for (size_t end; (end = long_text.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 72u);
  EXPECT_LE(long_text.size() - start, 72u);
  // An empty or shortened result would pass the width checks too. The text is 171 characters, and
  // two lines of 72 with the break between them cover only 145, so a complete result needs at
  // least two newlines.
  EXPECT_GE(std::count(long_text.begin(), long_text.end(), '\n'), 2);
}

// Each image is checked twice for the same reason text: in the output of the real program, and in
// the verdict of ae_disc_verify called directly from the test. A reworded message therefore has to
// change for both, and the table here with it.
TEST(HostStartupErrors, EachDamagedImageSaysWhatIsWrongWithIt) {
  const auto dir = host_test_scratch("startup_bad_discs");
  const std::string demo = KELVANE_DEMO_DISC_DIR;
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  // A folder with a disc image's extension: the path exists and its name looks right, so only a
  // check of what kind of entry it is can tell.
  std::filesystem::create_directories(dir / "a folder.cue");
  write(dir / "cut.chd", bytes(demo + "/demo.chd").substr(0, 4000));
  write(dir / "text.chd", "not an image\n");
  write(dir / "lost.cue", "FILE \"lost.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  // 19 sectors still include sector 16, where ISO 9660 puts its first volume descriptor. The image
  // can thus state how large its file system is, and the complaint is about the missing rest.
  write(dir / "cut.iso", bytes(demo + "/demo.iso").substr(0, 19 * 2048));
  // A raw sector has 2352 bytes, so this ends 1000 bytes into the 26th: 25 * 2352 + 1000 = 59800.
  // Cutting at a multiple of 2352 would not give the "ends inside a sector" message.
  write(dir / "cut.bin", bytes(demo + "/demo.bin").substr(0, 25 * 2352 + 1000));
  write(dir / "cut.cue", "FILE \"cut.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  write(dir / "empty.iso", "");
  const struct {
    const char* image;
    const char* says;
  } cases[] = {
      {"a folder.cue", "a folder.cue is a folder, not a disc image"},
      {"cut.chd", "cut.chd: hunk map header lies outside the file"},
      {"text.chd", "text.chd: not a CHD image"},
      {"lost.cue", "lost.bin: cannot open track file"},
      {"cut.iso", "cut.iso: the disc image is truncated: its file system spans"},
      {"cut.cue", "cut.bin: track file ends inside a sector (truncated image)"},
      {"empty.iso", "empty.iso: track file is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    const std::string image = (dir / c.image).string();
    HostRun r = host_run_program({"--disc", image}, dir);
    EXPECT_EQ(r.exit_code, 1) << r.output;
    // The title is followed by the path of the image given on the command line, while the reason
    // may name another file: cut.cue is mounted, cut.bin is blamed.
    EXPECT_NE(r.output.find("Disc Could Not Be Mounted: " + dir.string()), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    // The output contains the scratch path, so the scratch folder's name must not contain "mods"
    // either.
    EXPECT_EQ(r.output.find("mods"), std::string::npos) << "nothing about mods\n" << r.output;
    VantroCDiscVerify v{};
    ASSERT_EQ(ae_disc_verify(image.c_str(), &v), 1);
    EXPECT_EQ(v.level, 3);
    EXPECT_NE(std::string(v.message).find(c.says), std::string::npos) << v.message;
  }
}

// Status 2 marks a command line that can't be used, as against status 1 for a start-up that
// failed. Running with no arguments counts as the former, since no disc is named.
TEST(HostStartupErrors, CommandLineProblemsExitWithUsageStatus) {
  auto dir = host_test_scratch("startup_cmdline");
  HostRun r = host_run_program({"--netplay-query"}, dir);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.output.find("--netplay-query needs a value"), std::string::npos) << r.output;
  r = host_run_program({}, dir);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.output.find("no disc given"), std::string::npos) << r.output;
  // -h is --help; --version names the build. Neither starts anything.
  for (const char* help : {"-h", "--help"}) {
    r = host_run_program({help}, dir);
    EXPECT_EQ(r.exit_code, 0) << help << "\n" << r.output;
    EXPECT_NE(r.output.find("usage: kelvane [options]"), std::string::npos) << r.output;
  }
  r = host_run_program({"--version"}, dir);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // Only the leading "0." is pinned, so a new minor version doesn't break the test.
  EXPECT_NE(r.output.find("kelvane 0."), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("(build "), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("configuration in"), std::string::npos) << "nothing started\n" << r.output;
}

}  // namespace

namespace {

// settings.toml sits in the configuration folder; the test's run puts that
// inside its scratch folder.
std::filesystem::path settings_file(const std::filesystem::path& dir) {
  // The stream in write doesn't create folders. Calling this again after a run is harmless, as an
  // existing folder is left as it is.
  std::filesystem::create_directories(dir / "config");
  return dir / "config" / "settings.toml";
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(HostStartupSettings, DamagedFileIsLeftAloneAndTheDefaultsAreUsed) {
  auto dir = host_test_scratch("settings_damaged");
  // Broken in several ways at once: the table header and the string are both left unclosed, and
  // the last line is no key at all.
  const std::string damaged = "[video\nrenderer = \"software\nthis is not toml\n";
  write(settings_file(dir), damaged);
  std::string demo = std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue";
  {  // the demo's ISO cut to its first 40 sectors
    std::ifstream in(std::string(KELVANE_DEMO_DISC_DIR) + "/demo.iso", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    write(dir / "cut.iso", bytes.substr(0, 40 * 2048));
  }
  HostRun r = host_run_program({"--disc", demo, "--memcard-dir", (dir / "cards").string()}, dir,
                               {"KELVANE_EXIT_AFTER_FRAMES=2", "KELVANE_EXIT_SHOT="});
  if (KELVANE_HAVE_INTERPRETER) {  // else the boot stops at its first dispatch
    EXPECT_EQ(r.exit_code, 0) << r.output;
  }
  EXPECT_NE(r.output.find("Settings file ignored"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("settings.toml"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("mounted"), std::string::npos) << "the run went on: " << r.output;
  // Compared byte for byte: replacing the player's file with defaults would lose whatever could
  // still be repaired by hand.
  EXPECT_EQ(slurp(settings_file(dir)), damaged);
}

TEST(HostStartupSettings, CommandLineOverridesTheFile) {
  auto dir = host_test_scratch("settings_layers");
  write(dir / "short.bin", std::string(4096, '\0'));
  // 512 * 1024 is the 524288 bytes the BIOS check asks for, so this image passes on size. Being
  // all zeros, it is expected to match no shipped profile, which gives the run below a message
  // naming it.
  write(dir / "full.bin", std::string(512 * 1024, '\0'));
  write(settings_file(dir), "[bios]\npath = \"" + (dir / "short.bin").string() + "\"\n");
  std::string demo = std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue";
  {  // the demo's ISO cut to its first 40 sectors
    std::ifstream in(std::string(KELVANE_DEMO_DISC_DIR) + "/demo.iso", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    write(dir / "cut.iso", bytes.substr(0, 40 * 2048));
  }
  std::vector<std::string> env = {"KELVANE_EXIT_AFTER_FRAMES=2", "KELVANE_EXIT_SHOT="};

  // No --bios here, so the complaint about short.bin can only come from the path in settings.toml.
  // This shows the file is read at all; without it, the override below would prove nothing.
  HostRun from_file = host_run_program({"--disc", demo, "--memcard-dir", (dir / "cards").string()}, dir, env);
  EXPECT_EQ(from_file.exit_code, 1) << from_file.output;
  EXPECT_NE(from_file.output.find("short.bin holds 4096 bytes"), std::string::npos) << from_file.output;

  // The same settings file is still in place and only --bios is added. Had the file's path won,
  // short.bin would be refused again under the title checked last.
  HostRun overridden = host_run_program(
      {"--disc", demo, "--bios", (dir / "full.bin").string(), "--memcard-dir", (dir / "cards").string()}, dir, env);
  if (KELVANE_HAVE_INTERPRETER) {
    EXPECT_EQ(overridden.exit_code, 0) << overridden.output;
  }
  EXPECT_NE(overridden.output.find("full.bin: no shipped profile matches this image (size/CRC); booting with the "
                                    "built-in boot"),
            std::string::npos)
      << overridden.output;
  EXPECT_EQ(overridden.output.find("BIOS Could Not Be Used"), std::string::npos) << overridden.output;
}

}  // namespace
