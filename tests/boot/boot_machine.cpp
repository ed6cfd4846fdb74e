/*
 * Runs an emulated console inside the test process and stops it from the vblank callback.
 * boot_disc installs count_frame as that callback and clears the counters it shares with run; run
 * then sets the frame limit and the condition and enters the scheduler, which count_frame asks to
 * return. These counters are file-wide, so they serve one machine at a time, and boot_disc comes
 * before run. The free functions prepare scratch folders and disc images for it.
 */
#include "tests/boot/boot_machine.h"

#include <unistd.h>

#include <fstream>

#include "host/host_startup.h"
#include "host/host_wiring.h"
#include "platform/plat_process.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/gpu/gpu.h"
#include "runtime/input/memcard.h"
#include "state/boot_state.h"

CPUState g_boot_cpu;

namespace {

uint64_t s_frames = 0, s_limit = 0;
std::function<bool()> s_done;

// A limit of 0 leaves only the condition to end the run, and once the limit is reached the
// condition is no longer asked.
void count_frame() {
  ++s_frames;
  if ((s_limit && s_frames >= s_limit) || (s_done && s_done())) psx_request_return_to_lobby();
}

}  // namespace

std::filesystem::path boot_scratch(const char* name) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The process id keeps test processes that run side by side out of each other's folders.
  std::filesystem::path p = std::filesystem::temp_directory_path() /
                            ("kelvane_boot_" + std::string(name) + "_" + info->name() + "_" + std::to_string(getpid()));
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p;
}

std::string boot_make_iso(const std::filesystem::path& dir,
                          const std::vector<std::pair<std::string, std::string>>& files) {
  std::filesystem::path stage = dir / "fs";
  std::filesystem::remove_all(stage);
  std::filesystem::create_directories(stage);
  // The temporary stream closes at the end of the statement, so the bytes are on disk before
  // genisoimage reads them.
  for (auto& [n, text] : files) std::ofstream(stage / n, std::ios::binary) << text;
  std::string out = (dir / "disc.iso").string();
  // Named strings, because argv keeps pointers into them until the process has run.
  std::string stage_s = stage.string();
  const char* argv[] = {"genisoimage", "-quiet", "-iso-level", "1", "-o", out.c_str(), stage_s.c_str(), nullptr};
  PlatProcessOptions opt;
  PlatProcessResult res;
  char err[256];
  EXPECT_EQ(plat_process_run(argv, opt, res, err, sizeof err), 0) << err;
  EXPECT_EQ(res.exit_code, 0) << res.output;
  return out;
}

std::string boot_file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

const uint8_t* BootMachine::ram() { return memory_get_ram_ptr(); }

void BootMachine::SetUp() {
  host_wire_layers();  // as the program's start-up does
  dir = boot_scratch("machine");
  // The game-started side effects include the one-shot machine capture:
  // armed here, so a test sees whether it ran.
  boot_state_set_capture((dir / "start.state").string().c_str(), 0, 0);
  psx_clear_return_to_lobby();
}

void BootMachine::TearDown() {
  if (HasFailure()) return;
  // With an error code, a failed removal does not throw out of the teardown.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

bool BootMachine::boot_disc(const std::string& path) {
  host_machine_init(&g_boot_cpu, path.c_str());  // "" ejects: no image opens
  memcard_init((dir / "cards").string().c_str());
  gpu_set_vblank_callback(count_frame);
  s_frames = 0;
  s_limit = 0;
  s_done = nullptr;
  char err[512] = "";
  if (host_boot_disc(&g_boot_cpu, nullptr, nullptr, &boot, err, sizeof err) != 0) {
    boot_error = err;
    return false;
  }
  return true;
}

void BootMachine::run(uint64_t max_frames, std::function<bool()> done) {
  // The count carries on between runs, so the limit is absolute: after 120 frames, a maximum of
  // 3000 stops at 3120.
  s_limit = s_frames + max_frames;
  s_done = std::move(done);
  psx_scheduler_run(&g_boot_cpu);
  psx_clear_return_to_lobby();
  // The condition may capture the test's locals, and the callback stays installed after the run.
  s_done = nullptr;
  frames = s_frames;
  memcard_flush_all();
}
