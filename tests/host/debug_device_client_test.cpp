// The interrupt commands from a client of the running program: a guest of
// ours (guest/programs/diag/vblank_wedge.S) takes the vblank interrupt in
// its own handler and never leaves it. freeze_check shows the machine
// inside the exception; the interrupt-context ring, the exception counts
// (a delivery, no exit) and the vblank rate show the delivery that wedged it.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "platform/plat_net.h"
#include "platform/plat_time.h"
#include "tests/diag/mini_json.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

JVal parse(const std::string& reply) {
  JVal v;
  std::string err;
  EXPECT_TRUE(json_parse(reply, &v, &err)) << reply.substr(0, 400) << ": " << err;
  return v;
}

TEST(DebugDeviceClient, FreezeCheckShowsAGuestWedgedInItsVblankHandler) {
  const fs::path dir = host_test_scratch("debug_device_wedge");
  const int port = plat_tcp_free_loopback_port();
  const std::string disc = host_make_program_iso(dir, "vblank_wedge", "WEDGE.EXE");
  auto run = host_start_program({"--disc", disc, "--debug-port", std::to_string(port), "--memcard-dir",
                                 (dir / "cards").string()},
                                dir, {"XDG_RUNTIME_DIR=" + (dir / "runtime").string()});
  const std::string token =
      host_debug_token(dir / "runtime" / "kelvane" / ("debug-" + std::to_string(port) + ".token"), 120000);
  ASSERT_EQ(token.size(), 32u) << host_wait_program(run, SIGKILL).output;
  auto ask = [&](const std::string& cmd) {
    return parse(host_debug_request(port, "{\"cmd\":\"" + cmd + "\",\"id\":1,\"token\":\"" + token + "\"}\n"));
  };
  JVal check;
  for (uint64_t end = plat_mono_ms() + 90000; plat_mono_ms() < end; plat_sleep_ns(100000000)) {
    check = ask("freeze_check");
    if (check["in_exception"].num == 1) break;
  }
  const JVal ring = ask("irqctx_ring");
  const JVal exc = ask("irq_exc_stats");
  const JVal rate = ask("vblank_rate");
  const JVal state = ask("irq_state");
  HostRun out = host_wait_program(run, SIGKILL);  // wedged: nothing ends it in order

  ASSERT_EQ(check["in_exception"].num, 1) << out.output;
  EXPECT_GE(check["exception_entries"].num, 1);
  EXPECT_EQ(check["i_mask"].str, "0x00000001") << "vblank only";
  EXPECT_EQ(check["paused"].num, 0) << "wedged, not paused";
  EXPECT_GT(check["frame_count"].num, 0);
  ASSERT_GE(ring["entries"].arr.size(), 1u);
  const JVal& first = ring["entries"].arr[0];
  EXPECT_EQ(first["imask"].str, "0x00000001");
  EXPECT_EQ(std::stoul(first["istat"].str, nullptr, 16) & 1u, 1u) << "a vblank delivery";
  // The per-source counts are taken when a handler leaves: this one never does.
  EXPECT_EQ(exc["deliveries"].num, ring["total"].num);
  EXPECT_EQ(exc["exits"].num, 0);
  EXPECT_EQ(exc["src"]["vblank"]["n"].num, 0);
  EXPECT_GE(rate["delivered"].num, 1);
  EXPECT_GE(rate["cycle_paced_raise"].num, rate["delivered"].num);
  EXPECT_EQ(state["IEc"].num, 0) << "interrupts are off inside the handler";
}

}  // namespace
