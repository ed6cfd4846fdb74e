// The debug server in the running program, as a tool meets it: started only
// by --debug-port or [runtime] debug_port, answering ping without and frame
// with the session's token while the demo runs, still answering after a
// guest program of ours has halted the runtime, and gone (with its token
// file) when the program ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/plat_net.h"
#include "platform/plat_time.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

const char* const kGame = kHostTestGame;

std::string pong(int id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"pong\":true,\"io_thread\":true}\n"; }

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

long frame_of(const std::string& reply) {
  size_t at = reply.find("\"frame\":");
  return at == std::string::npos ? -1 : std::stol(reply.substr(at + 8));
}

struct Served {
  fs::path dir, token_file;
  int port = 0;
};

Served prepare(const char* name) {
  Served s;
  s.dir = host_test_scratch(name);
  s.port = plat_tcp_free_loopback_port();
  s.token_file = s.dir / "runtime" / "kelvane" / ("debug-" + std::to_string(s.port) + ".token");
  return s;
}

TEST(DebugServerRun, TheDemoAnswersPingAndFrameWithItsToken) {
  Served s = prepare("debug_server_demo");
  auto run = host_start_program({"--demo", "--debug-port", std::to_string(s.port), "--memcard-dir",
                                 (s.dir / "cards").string()},
                                s.dir, {"XDG_RUNTIME_DIR=" + (s.dir / "runtime").string(),
                                        "KELVANE_EXIT_AFTER_FRAMES=1000000"});
  std::string token = host_debug_token(s.token_file, 120000);
  ASSERT_EQ(token.size(), 32u) << host_wait_program(run, SIGTERM).output;
  EXPECT_EQ(host_debug_request(s.port, "{\"cmd\":\"ping\",\"id\":1}\n"), pong(1)) << "ping needs no token";
  std::string line = "{\"cmd\":\"frame\",\"id\":2,\"token\":\"" + token + "\"}\n";
  std::string first = host_debug_request(s.port, line), second = first;
  // The frames go on between two requests (however slowly a loaded machine
  // runs them).
  for (uint64_t end = plat_mono_ms() + 60000; plat_mono_ms() < end && frame_of(second) <= frame_of(first);)
    plat_sleep_ns(50000000), second = host_debug_request(s.port, line);
  EXPECT_EQ(first.rfind("{\"id\":2,\"ok\":true,\"frame\":", 0), 0u) << first;
  EXPECT_GT(frame_of(second), frame_of(first)) << first << second;
  EXPECT_EQ(host_debug_request(s.port, "{\"cmd\":\"frame\",\"id\":3}\n"), "{\"id\":3,\"ok\":false,\"error\":\"bad token\"}\n");
  // A line that is not one JSON object runs nothing, though it holds the token.
  EXPECT_EQ(host_debug_request(s.port, "frame " + line), "{\"id\":0,\"ok\":false,\"error\":\"malformed request\"}\n");
  // A client that connects and says nothing holds up nobody.
  int err = 0;
  PlatSocket idle = plat_tcp_connect_loopback(s.port, &err);
  ASSERT_NE(idle, PLAT_SOCKET_INVALID);
  plat_sleep_ns(50000000);
  const uint64_t t0 = plat_mono_ms();
  const std::string beside = host_debug_request(s.port, line);
  // Below the idle client's line deadline (5 s), which a server that
  // waited for its line would have to reach first.
  EXPECT_LT(plat_mono_ms() - t0, 4000u) << "served while the idle client waits";
  EXPECT_EQ(beside.rfind("{\"id\":2,\"ok\":true,\"frame\":", 0), 0u) << beside;
  plat_net_close(idle);

  HostRun r = host_wait_program(run, SIGTERM);
  EXPECT_EQ(r.exit_code, 128 + SIGTERM) << r.output;
  EXPECT_NE(r.output.find("kelvane: debug server LISTENING on 127.0.0.1:" + std::to_string(s.port)),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(s.token_file.string()), std::string::npos) << "the log names the token file";
  EXPECT_EQ(r.output.find(token), std::string::npos) << "but never the token";
  EXPECT_FALSE(fs::exists(s.token_file)) << "the token file goes with the run";
  EXPECT_EQ(host_debug_request(s.port, "{\"cmd\":\"ping\"}\n"), "<connect failed>");
}

TEST(DebugServerRun, AHaltedRuntimeStillAnswers) {
  Served s = prepare("debug_server_halt");
  const std::string disc = std::string(KELVANE_GP0_HALT_DISC_DIR) + "/gp0_halt.cue";
  auto run = host_start_program({"--disc", disc, "--debug-port", std::to_string(s.port)}, s.dir,
                                {"XDG_RUNTIME_DIR=" + (s.dir / "runtime").string()});
  std::string token = host_debug_token(s.token_file, 120000);
  ASSERT_EQ(token.size(), 32u) << host_wait_program(run, SIGTERM).output;
  const fs::path report = s.dir / "state" / "kelvane" / "psx_last_run_report.json";
  for (uint64_t end = plat_mono_ms() + 120000; plat_mono_ms() < end; plat_sleep_ns(50000000))
    if (slurp(report).find("GP0 unknown command") != std::string::npos) break;
  ASSERT_NE(slurp(report).find("GPU GP0 unknown command 0xF5"), std::string::npos);

  // Halted: the frame stands still, and the emulation thread's own ping
  // (the bare line) is answered from the halt's loop.
  EXPECT_EQ(host_debug_request(s.port, "{\"cmd\":\"ping\"}\n"), pong(0));
  std::string line = "{\"cmd\":\"frame\",\"id\":4,\"token\":\"" + token + "\"}\n";
  long f1 = frame_of(host_debug_request(s.port, line));
  plat_sleep_ns(200000000);
  long f2 = frame_of(host_debug_request(s.port, line));
  EXPECT_GE(f1, 5);
  EXPECT_EQ(f1, f2);
  std::string bare = host_debug_request(s.port, "ping\n");
  EXPECT_EQ(bare.rfind("{\"id\":0,\"ok\":true,\"frame\":" + std::to_string(f1) + ",", 0), 0u) << bare;

  HostRun r = host_wait_program(run, SIGTERM);
  EXPECT_EQ(r.exit_code, 128 + SIGTERM) << r.output;
  EXPECT_NE(r.output.find("TCP debug server stays live on port " + std::to_string(s.port)), std::string::npos)
      << r.output;
  EXPECT_FALSE(fs::exists(s.token_file));
}

TEST(DebugServerRun, OnlyWhenAskedFor) {
  // [runtime] debug_port starts it as --debug-port does; 0 there, or
  // neither, leaves it off.
  Served s = prepare("debug_server_config");
  const std::string demo = std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue";
  const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + (s.dir / "runtime").string(),
                                        "KELVANE_EXIT_AFTER_FRAMES=30"};
  fs::path game = s.dir / "game.toml";
  std::ofstream(game) << kGame << "[runtime]\ndebug_port = " << s.port << "\n";
  HostRun on = host_run_program({"--game", game.string(), "--disc", demo}, s.dir, env);
  EXPECT_EQ(on.exit_code, 0) << on.output;
  EXPECT_NE(on.output.find("debug server LISTENING on 127.0.0.1:" + std::to_string(s.port)), std::string::npos)
      << on.output;
  EXPECT_FALSE(fs::exists(s.token_file));

  std::ofstream(game) << kGame << "[runtime]\ndebug_port = 0\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--game", game.string(), "--disc", demo}, std::vector<std::string>{"--disc", demo}}) {
    HostRun off = host_run_program(args, s.dir, env);
    EXPECT_EQ(off.exit_code, 0) << off.output;
    EXPECT_EQ(off.output.find("debug server"), std::string::npos) << off.output;
  }
  EXPECT_TRUE(!fs::exists(s.dir / "runtime" / "kelvane") || fs::is_empty(s.dir / "runtime" / "kelvane"));
}

// The traces that only the server reads record from the first boot when it
// listens: a client that connects a few hundred frames in still finds the
// serial port's first bytes (its pad polls of the first frames).
TEST(DebugServerRun, AClientConnectingLaterFindsTheTracesFromTheStart) {
  Served s = prepare("debug_server_late_client");
  auto run = host_start_program({"--demo", "--headless", "--debug-port", std::to_string(s.port), "--memcard-dir",
                                 (s.dir / "cards").string()},
                                s.dir, {"XDG_RUNTIME_DIR=" + (s.dir / "runtime").string(),
                                        "KELVANE_EXIT_AFTER_FRAMES=1000000"});
  std::string token = host_debug_token(s.token_file, 120000);
  ASSERT_EQ(token.size(), 32u) << host_wait_program(run, SIGTERM).output;
  const std::string frame = "{\"cmd\":\"frame\",\"id\":1,\"token\":\"" + token + "\"}\n";
  long at = -1;
  for (int i = 0; i < 600 && (at = frame_of(host_debug_request(s.port, frame))) < 300; ++i) plat_sleep_ns(50000000);
  ASSERT_GE(at, 300) << "the demo ran 300 frames";
  // Slot 1 of the byte ring holds byte 1 only when it was recorded (an
  // unwritten slot reads as byte 0).
  const std::string reply = host_debug_request(
      s.port, "{\"cmd\":\"sio_trace_window\",\"id\":2,\"seq\":1,\"before\":0,\"after\":1,\"token\":\"" + token +
                  "\"}\n");
  EXPECT_NE(reply.find("\"oldest\":0,"), std::string::npos) << reply;
  EXPECT_NE(reply.find("\"entries\":[{\"seq\":1,"), std::string::npos) << reply;
  EXPECT_NE(reply.find("{\"seq\":2,"), std::string::npos) << reply;
  HostRun r = host_wait_program(run, SIGTERM);
  EXPECT_EQ(r.exit_code, 128 + SIGTERM) << r.output;
}

}  // namespace
