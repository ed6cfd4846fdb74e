// Where debug commands run, on a real run: a program of ours booted
// in-process on the program's machine spins on the pad port's status
// register, so the debug server is polled from inside that register's
// reads all the time. A command that changes the machine waits for a safe
// point (the host frame, the interrupt check where save states are taken);
// one that only reads is served from whichever poll comes first, the
// serial port's included. The test's own command records where it ran: at
// a safe point or not, and whether a serial-port access was on the stack.
#include <dlfcn.h>
#include <execinfo.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_server/debug_server.h"
#include "diag/debug_server/debug_server_state.h"
#include "host/host_frame.h"
#include "platform/plat_time.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "tests/host/debug_run.h"
#include "tests/host/host_run.h"

namespace {

CPUState s_cpu;
std::atomic<bool> s_in_frame{false}, s_done{false};
std::atomic<uint64_t> s_frames{0};

struct Where {
  int safe_point, in_frame, in_serial;
};
std::vector<Where> s_where;  // written by the emulation thread, read after the run

// Whether a serial-port access is on the calling thread's stack.
bool serial_access_on_stack() {
  void* frames[64];
  const int n = backtrace(frames, 64);
  for (int i = 0; i < n; ++i) {
    Dl_info info;
    if (!dladdr(frames[i], &info) || !info.dli_sname) continue;
    const char* s = info.dli_sname;
    if (std::strstr(s, "sio_read") || std::strstr(s, "sio_write") || std::strstr(s, "sio_count_reads")) return true;
  }
  return false;
}

void where_command(int id, const char*) {
  s_where.push_back({debug_server_at_safe_point(), s_in_frame.load() ? 1 : 0, serial_access_on_stack() ? 1 : 0});
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void on_vblank() {
  s_in_frame = true;
  sdl_vblank_present();
  s_in_frame = false;
  s_frames.store(s_frame_count);
  if (s_done.load()) host_frame_set_exit(s_frame_count + 1, nullptr);
}

constexpr int kPlain = 40;

TEST(DebugSafePointRun, ChangesWaitForASafePointReadsDoNot) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
  const auto dir = host_test_scratch("debug_safe_point_run");
  // Every pass of the spin is a real register read (no skipping of polls).
  setenv("PSX_POLL_SKIP", "0", 1);
  const std::string disc = host_make_program_iso(dir, "sio_spin", "SPIN.EXE");
  const int port = debug_run_server(dir);
  ASSERT_GT(port, 0);

  int flagged = 0, plain = 0;
  std::string ended;
  std::thread client([&] {
    for (uint64_t end = plat_mono_ms() + 120000; s_frames.load() < 10 && plat_mono_ms() < end;) plat_sleep_ns(20000000);
    debug_server_set_test_command("where", where_command, DEBUG_CMD_SAFE_POINT);
    for (int i = 0; i < 5; ++i)
      flagged += host_debug_request(port, debug_run_line(R"({"cmd":"where","id":1})")) == "{\"id\":1,\"ok\":true}\n";
    debug_server_set_test_command("where", where_command, 0);
    // Whichever poll sees a read-only request first serves it; on a busy
    // machine the host frame's can win most of them, so ask often enough
    // for the serial port's to win some.
    for (int i = 0; i < kPlain; ++i)
      plain += host_debug_request(port, debug_run_line(R"({"cmd":"where","id":2})")) == "{\"id\":2,\"ok\":true}\n";
    // The guest leaves its spin when the word is set (a command that
    // waits for a safe point too).
    ended = host_debug_request(port, debug_run_line(R"({"cmd":"write_ram","id":3,"addr":"0x80000FF0","val":1})"));
    s_done = true;
  });

  const std::string failed = debug_run_disc(&s_cpu, disc, on_vblank);
  if (!failed.empty()) s_frames = 1000, s_done = true;
  client.join();
  debug_server_shutdown();
  ASSERT_EQ(failed, "");
  debug_server_set_test_command(nullptr, nullptr);
  unsetenv("PSX_POLL_SKIP");

  EXPECT_EQ(flagged, 5);
  EXPECT_EQ(plain, kPlain);
  EXPECT_EQ(ended, "{\"id\":3,\"ok\":true}\n");
  ASSERT_EQ(s_where.size(), size_t(5 + kPlain));
  int from_serial = 0;
  for (size_t i = 0; i < s_where.size(); ++i) {
    const Where& w = s_where[i];
    if (i < 5) {
      EXPECT_EQ(w.safe_point, 1) << i;
      EXPECT_EQ(w.in_serial, 0) << i << ": never inside the serial access";
    } else {
      from_serial += w.in_serial && !w.safe_point;
    }
  }
  EXPECT_GE(from_serial, 1) << "a read-only command is served from the serial port's poll";
  std::printf("kelvane: read-only commands served from the serial poll: %d of %d\n", from_serial, kPlain);
  const uint8_t* ram = memory_get_ram_ptr();
  EXPECT_EQ(ram[0xFF0], 1) << "the write reached the guest";
  EXPECT_EQ(ram[0xFF4], 1) << "and the guest left its spin";
}

}  // namespace
