// The in-process demo machine (see demo_machine.h).
#include "tests/translations/demo_machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "config/config_loader.h"
#include "guest/demo/demo_frame.h"
#include "host/host_boot.h"
#include "host/host_frame.h"
#include "host/host_startup.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/gpu/gpu.h"
#include "runtime/input/memcard.h"
#include "state/boot_state.h"
#include "tests/diag/fresh_process.h"

namespace {

CPUState s_cpu;
// The options of the run under way, for the vblank callback, which takes no arguments. Set only
// while the machine runs; run_here clears it before returning, as it does not own them.
const DemoRunOptions* s_run = nullptr;

void on_vblank() {
  sdl_vblank_present();
  if (s_run && s_run->each_frame) s_run->each_frame(s_frame_count);
}

}  // namespace

std::filesystem::path demo_machine_dir(const char* test) {
  const std::filesystem::path p = std::filesystem::path(KELVANE_TEST_HOME) / "translations" / test;
  std::filesystem::create_directories(p);
  return p;
}

// Loaded on the first call and kept for the life of the process, so the reference and its address
// stay valid.
const KelvaneV4::GameConfig& demo_game_config() {
  static const KelvaneV4::GameConfig cfg = KelvaneV4::load_game_config(KELVANE_DEMO_GAME_TOML);
  return cfg;
}

namespace {

// Runs inside the fresh process. The folder is emptied first, so no result of an earlier run can
// be read as this one's.
void run_here(const std::filesystem::path& dir, const DemoRunOptions& o) {
  std::filesystem::remove_all(dir);
  // Split at the first '=', so a value may contain others: A=b=c sets A to b=c. This comes before
  // the machine starts, in time for switches that are read once.
  for (const std::string& e : o.env) {
    const size_t eq = e.find('=');
    setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }
  if (o.before) o.before();
  std::filesystem::create_directories(dir / "cards");
  HostFrameConfig fc;
  fc.headless = true;
  char err[512] = "";
  EXPECT_EQ(host_frame_open(fc, err, sizeof err), 0) << err;
  host_machine_init(&s_cpu, (std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue").c_str());
  memcard_init((dir / "cards").string().c_str());
  s_run = &o;
  gpu_set_vblank_callback(on_vblank);
  host_frame_reset_for_boot();
  host_frame_set_exit(o.frames, nullptr);
  HostBoot hb;
  EXPECT_EQ(host_boot_disc(&s_cpu, &demo_game_config(), nullptr, &hb, err, sizeof err), 0) << err;
  std::map<std::string, double> seen;
  const PsxGameTables* t = psx_game_tables();
  // Counts the records whose resume is 0; each comparison adds 1 or 0.
  for (uint32_t i = 0; i < t->record_count; ++i) seen["attached"] += t->records[i].resume == 0;
  psx_scheduler_run(&s_cpu);
  psx_clear_return_to_lobby();
  gpu_set_vblank_callback(nullptr);
  s_run = nullptr;
  uint32_t frames = 0;
  // The mask keeps the offset within 2 MiB of RAM: an address such as 0x80010000 becomes 0x10000.
  // The demo's frame count lies 12 bytes into its status block.
  std::memcpy(&frames, memory_get_ram_ptr() + (DEMO_STATUS_ADDR & 0x1FFFFFu) + 12, 4);
  seen["frames"] = frames;
  if (o.after) o.after(seen);
  std::ofstream notes(dir / "seen.txt");
  // One name and value per line. demo_machine_result reads them back by whitespace, so a name must
  // not contain any.
  for (const auto& [k, v] : seen) notes << k << " " << v << "\n";

  uint8_t* data = nullptr;
  size_t size = 0;
  EXPECT_TRUE(boot_state_save_buffer_raw(&s_cpu, 0, 0, &data, &size));
  // Copied into a vector so that the C buffer can be freed at once.
  std::vector<uint8_t> state(data, data + size);
  std::free(data);
  demo_state_clear_resume_label(&state);
  std::ofstream(dir / "state.raw", std::ios::binary).write(reinterpret_cast<const char*>(state.data()),
                                                           std::streamsize(state.size()));
  host_frame_close();
}

}  // namespace

void demo_machine_run(const std::filesystem::path& dir, const DemoRunOptions& o) {
  // Nothing comes back in memory from the other process; the results travel through the files in
  // dir.
  in_fresh_process([&] { run_here(dir, o); });
}

// Files that are not there give an empty state and no values, for which at() returns -1.
DemoRunResult demo_machine_result(const std::filesystem::path& dir) {
  std::ifstream f(dir / "state.raw", std::ios::binary);
  DemoRunResult r;
  r.state.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  std::ifstream notes(dir / "seen.txt");
  std::string k;
  double v = 0;
  while (notes >> k >> v) r.seen[k] = v;
  return r;
}
