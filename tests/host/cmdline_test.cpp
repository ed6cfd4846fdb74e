// Command-line reading: what is accepted, what each option fills, and the
// sentences for options the player cannot use yet.
#include <gtest/gtest.h>

#include <vector>

#include "host/host_cmdline.h"

namespace {

// Runs argument lists through the command-line parser and checks the return code, the filled
// HostOptions and the error sentence. This helper puts the program name in front, calls
// host_cmdline_parse and copies its message out, so the tests list just the options. An accepted
// line returns 0 and a refused one returns 2 with a reason. The audit test at the end calls
// host_cmdline_audit_folders directly, since that function reads the line separately from the full
// parse.
int parse(std::vector<const char*> args, HostOptions* o, std::string* err) {
  args.insert(args.begin(), "kelvane");
  // The buffer starts unset and is copied out whatever the result, so the parser must leave a
  // terminated string in it on success too.
  char buf[256];
  int rc = host_cmdline_parse((int)args.size(), args.data(), o, buf, sizeof buf);
  *err = buf;
  return rc;
}

TEST(HostCmdline, AcceptedOptionsFillTheRecord) {
  HostOptions o;
  std::string err;
  // Values are given in both forms, as the next argument ("--disc" "a.cue") and after an equals
  // sign ("--bios=b.bin").
  ASSERT_EQ(parse({"--disc", "a.cue", "--bios=b.bin", "--game", "g.toml", "--memcard-dir", "cards",
                   "--renderer", "software", "--window-title", "My Title", "--no-launcher", "--headless",
                   "--hidden-window", "--debug-port", "4800"},
                  &o, &err),
            0)
      << err;
  EXPECT_EQ(o.disc, "a.cue");
  EXPECT_EQ(o.bios, "b.bin");
  EXPECT_EQ(o.game, "g.toml");
  EXPECT_EQ(o.memcard_dir, "cards");
  EXPECT_EQ(o.renderer, "software");
  EXPECT_EQ(o.window_title, "My Title");
  EXPECT_TRUE(o.no_launcher && o.headless && o.hidden_window);
  EXPECT_FALSE(o.demo);
  EXPECT_EQ(o.debug_port, 4800);
  for (const char* name : {"opengl", "vulkan"}) {
    HostOptions r;
    ASSERT_EQ(parse({"--renderer", name}, &r, &err), 0) << err;
    EXPECT_EQ(r.renderer, name);
  }
  HostOptions h;
  ASSERT_EQ(parse({"--renderer=opengl", "--headless-opengl"}, &h, &err), 0) << err;
  EXPECT_TRUE(h.headless_opengl);

  // game_mode has three states: -1 when neither option is given, 1 for --game-mode and 0 for
  // --no-game-mode.
  EXPECT_EQ(o.game_mode, -1) << "the launcher detects unless told";

  HostOptions g;
  ASSERT_EQ(parse({"--launcher", "--game-mode"}, &g, &err), 0) << err;
  EXPECT_TRUE(g.launcher);
  EXPECT_EQ(g.game_mode, 1);
  // Reuses g, which still holds 1 from the parse above, so a 0 can come only from this line.
  // Unlike --launcher with --no-launcher, this pair is not refused.
  ASSERT_EQ(parse({"--game-mode", "--no-game-mode"}, &g, &err), 0) << err;
  EXPECT_EQ(g.game_mode, 0) << "the last of the two counts";

  HostOptions d;
  ASSERT_EQ(parse({}, &d, &err), 0);
  EXPECT_EQ(d.renderer, "") << "not given: the settings choose";
  EXPECT_FALSE(d.headless_opengl);
  EXPECT_EQ(d.window_title, "Kelvane");
  EXPECT_FALSE(d.headless);
  EXPECT_EQ(d.debug_port, 0) << "no debug server unless asked for";
}

TEST(HostCmdline, NetplayOptionsKeepTheirOrder) {
  HostOptions o;
  std::string err;
  ASSERT_EQ(parse({"--demo", "--netplay", "--net-slot", "1", "--net-peer=127.0.0.1:7001", "--net-delay"}, &o, &err), 0)
      << err;
  // Four entries from seven arguments: the values are stored with their options, and --demo goes
  // to its own field. The assert also guards the indexing below.
  ASSERT_EQ(o.netplay_options.size(), 4u);
  EXPECT_EQ(o.netplay_options[0].name, "--netplay");
  EXPECT_TRUE(o.netplay_options[0].given);
  EXPECT_EQ(o.netplay_options[1].value, "1");
  EXPECT_EQ(o.netplay_options[2].value, "127.0.0.1:7001");
  EXPECT_EQ(o.netplay_options[3].name, "--net-delay");
  // A netplay option without its value still parses with 0 and is only marked as not given,
  // whereas --netplay-query without one is refused.
  EXPECT_FALSE(o.netplay_options[3].given) << "the value missing at the end of the line";
  EXPECT_TRUE(o.demo);
}

TEST(HostCmdline, RefusalsSayWhy) {
  struct Case {
    std::vector<const char*> args;
    // Matched as a part of the message. The port rows sit on both sides of the range, with 0 and
    // 65536 refused, and "-5" is taken as the value of --debug-port although it starts with a
    // dash.
    const char* says;
  } cases[] = {
      {{"--disc"}, "--disc needs a value"},
      {{"--disc="}, "--disc needs a value"},
      {{"--headless=1"}, "--headless takes no value"},
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"disc.cue"}, "unknown option disc.cue"},
      {{"--renderer", "paint"}, "--renderer paint is not a renderer"},
      {{"--netplay-query"}, "--netplay-query needs a value"},
      {{"--netplay=1"}, "--netplay takes no value"},
      {{"--launcher", "--no-launcher"}, "choose one of --launcher and --no-launcher"},
      {{"--game-mode=1"}, "--game-mode takes no value"},
      {{"--debug-port"}, "--debug-port needs a value"},
      {{"--debug-port", "0"}, "--debug-port 0 is not a port (1..65535)"},
      {{"--debug-port=65536"}, "--debug-port 65536 is not a port"},
      {{"--debug-port", "-5"}, "--debug-port -5 is not a port"},
      {{"--debug-port", "12ab"}, "--debug-port 12ab is not a port"},
      {{"--headless-opengl", "--renderer", "software"}, "--headless-opengl draws with OpenGL"},
      {{"--disc", "a.cue", "--demo"}, "choose one of --disc, --exe and --demo"},
      {{"--exe", "a.exe", "--disc", "b.cue"}, "choose one of"},
  };
  for (const Case& c : cases) {
    HostOptions o;
    // A marker for partial writes: in "--disc a.cue --demo" the conflict shows only at the last
    // argument, after a disc name has been read.
    o.disc = "untouched";
    std::string err;
    EXPECT_EQ(parse(c.args, &o, &err), 2) << c.says;
    EXPECT_NE(err.find(c.says), std::string::npos) << "got: " << err;
    EXPECT_EQ(o.disc, "untouched") << "a refused command line leaves the record alone";
  }
}

}  // namespace

TEST(HostCmdline, TheAuditModeTakesTheFoldersUpToTheNextOption) {
  struct Case {
    std::vector<const char*> args;
    bool audit;
    // Only a double dash ends the list: "a", "-b", "--x", "c" gives "a" and "-b", and "c" is not
    // picked up again.
    std::vector<std::string> folders;
  } cases[] = {
      {{"--disc", "a.cue"}, false, {}},
      {{"--audit-mod-plugins"}, true, {}},
      {{"--audit-mod-plugins", "a", "-b", "--x", "c"}, true, {"a", "-b"}},
      // Anywhere on the line; the first one counts.
      {{"--headless", "--audit-mod-plugins", "a", "--audit-mod-plugins", "b"}, true, {"a"}},
      {{"--audit-mod-plugins=a"}, false, {}},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = c.args;
    argv.insert(argv.begin(), "kelvane");
    // The old entry must be gone whenever the audit mode is found, so the function has to replace
    // the list, not append to it. When the mode is absent the list is not checked.
    std::vector<std::string> folders = {"stale"};
    EXPECT_EQ(host_cmdline_audit_folders(int(argv.size()), argv.data(), &folders), c.audit) << c.args.size();
    if (c.audit) EXPECT_EQ(folders, c.folders);
  }
}
