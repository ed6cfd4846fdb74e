/*
 * Starts the debug server, completes its request lines and runs a disc on the calling thread, so a
 * test sends its requests from a second thread while debug_run_disc blocks.
 */
#include "tests/host/debug_run.h"

#include <cstdlib>

#include "diag/debug_server/debug_server.h"
#include "host/host_boot.h"
#include "host/host_frame.h"
#include "host/host_startup.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/gpu/gpu.h"
#include "tests/host/host_run.h"

int debug_run_server(const std::filesystem::path& dir) {
  // Set before the server starts, because its token file goes under this folder; the 1 replaces an
  // inherited value.
  setenv("XDG_RUNTIME_DIR", (dir / "runtime").string().c_str(), 1);
  std::filesystem::create_directories(dir / "runtime");
  if (debug_server_init(DEBUG_SERVER_ANY_PORT) != 0) return 0;
  int port = 0;
  debug_server_get_status(nullptr, &port, nullptr);
  return port;
}

std::string debug_run_line(const std::string& json) {
  // The last character must be the closing brace, after at least one member: {"id":1} becomes
  // {"id":1,"token":"..."} plus the line feed.
  return json.substr(0, json.size() - 1) + ",\"token\":\"" + host_debug_token(debug_server_token_path(), 1000) +
         "\"}\n";
}

std::string debug_run_disc(CPUState* cpu, const std::string& disc, void (*on_vblank)()) {
  HostFrameConfig fc;
  fc.headless = true;
  char err[512] = "";
  if (host_frame_open(fc, err, sizeof err) != 0) return err;
  host_machine_init(cpu, disc.c_str());
  debug_server_set_cpu(cpu);
  gpu_set_vblank_callback(on_vblank);
  host_frame_reset_for_boot();
  host_frame_set_exit(200000, nullptr);  // the test's callback ends it earlier
  HostBoot hb;
  const bool booted = host_boot_disc(cpu, nullptr, nullptr, &hb, err, sizeof err) == 0;
  // A failed boot skips the run but still reaches host_frame_close, since the frame is already
  // open.
  if (booted) psx_scheduler_run(cpu);
  psx_clear_return_to_lobby();
  host_frame_close();
  return booted ? "" : err;
}
