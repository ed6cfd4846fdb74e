// Where debug commands run, on a real run: a program of ours booted
// in-process on the program's machine spins on the pad port's status
// register, so the debug server is polled from inside that register's
// reads all the time. A command that changes the machine waits for a safe
// point (the host frame, the interrupt check where save states are taken);
// one that only reads is served from whichever poll comes first, the
// serial port's included. The test's own command records where it ran: at
// a safe point or not, and whether a serial-port access was on the stack.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_server/debug_server.h"
#include "diag/debug_server/debug_server_state.h"
#include "host/host_boot.h"
#include "host/host_frame.h"
#include "host/host_startup.h"
#include "platform/plat_time.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/gpu/gpu.h"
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

std::string line(const std::string& json) {
  return json.substr(0, json.size() - 1) + ",\"token\":\"" + host_debug_token(debug_server_token_path(), 1000) +
         "\"}\n";
}

TEST(DebugSafePointRun, ChangesWaitForASafePointReadsDoNot) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
  const auto dir = host_test_scratch("debug_safe_point_run");
  setenv("XDG_RUNTIME_DIR", (dir / "runtime").string().c_str(), 1);
  // Every pass of the spin is a real register read (no skipping of polls).
  setenv("PSX_POLL_SKIP", "0", 1);
  std::filesystem::create_directories(dir / "runtime");
  const std::string disc = host_make_program_iso(dir, "sio_spin", "SPIN.EXE");
  ASSERT_EQ(debug_server_init(DEBUG_SERVER_ANY_PORT), 0);
  int port = 0;
  debug_server_get_status(nullptr, &port, nullptr);

  int flagged = 0, plain = 0;
  std::string ended;
  std::thread client([&] {
    for (uint64_t end = plat_mono_ms() + 120000; s_frames.load() < 10 && plat_mono_ms() < end;) plat_sleep_ns(20000000);
    debug_server_set_test_command("where", where_command, DEBUG_CMD_SAFE_POINT);
    for (int i = 0; i < 5; ++i) flagged += host_debug_request(port, line(R"({"cmd":"where","id":1})")) == "{\"id\":1,\"ok\":true}\n";
    debug_server_set_test_command("where", where_command, 0);
    for (int i = 0; i < 10; ++i) plain += host_debug_request(port, line(R"({"cmd":"where","id":2})")) == "{\"id\":2,\"ok\":true}\n";
    // The guest leaves its spin when the word is set (a command that
    // waits for a safe point too).
    ended = host_debug_request(port, line(R"({"cmd":"write_ram","id":3,"addr":"0x80000FF0","val":1})"));
    s_done = true;
  });

  HostFrameConfig fc;
  fc.headless = true;
  char err[512] = "";
  ASSERT_EQ(host_frame_open(fc, err, sizeof err), 0) << err;
  host_machine_init(&s_cpu, disc.c_str());
  debug_server_set_cpu(&s_cpu);
  gpu_set_vblank_callback(on_vblank);
  host_frame_reset_for_boot();
  host_frame_set_exit(200000, nullptr);  // the client ends it earlier
  HostBoot hb;
  ASSERT_EQ(host_boot_disc(&s_cpu, nullptr, nullptr, &hb, err, sizeof err), 0) << err;
  psx_scheduler_run(&s_cpu);
  client.join();
  psx_clear_return_to_lobby();
  host_frame_close();
  debug_server_shutdown();
  debug_server_set_test_command(nullptr, nullptr);
  unsetenv("PSX_POLL_SKIP");

  EXPECT_EQ(flagged, 5);
  EXPECT_EQ(plain, 10);
  EXPECT_EQ(ended, "{\"id\":3,\"ok\":true}\n");
  ASSERT_EQ(s_where.size(), 15u);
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
  std::printf("kelvane: read-only commands served from the serial poll: %d of 10\n", from_serial);
  const uint8_t* ram = memory_get_ram_ptr();
  EXPECT_EQ(ram[0xFF0], 1) << "the write reached the guest";
  EXPECT_EQ(ram[0xFF4], 1) << "and the guest left its spin";
}

}  // namespace
