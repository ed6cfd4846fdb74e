// The freeze heartbeat in the running program: a disc whose program wedges
// in its own vblank handler with interrupts off (guest/programs/diag/
// vblank_wedge.S) stops the frame counter for good. Within seconds the
// heartbeat, started by start-up at the first boot, writes a hard-freeze dump
// whose ring shows the frame standing inside the handler, and whose stack
// sample of the emulation thread resolves offline (module and rva through
// addr2line) to the interpreter running the handler.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "platform/plat_process.h"
#include "tests/diag/mini_json.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

bool parse(const fs::path& p, JVal* out) {
  std::string err;
  return json_parse(host_read_file(p), out, &err);
}

// The first whole dump of that kind in the folder (dumps are renamed into
// place, so a listed one is complete).
bool find_dump(const fs::path& dir, const std::string& kind, JVal* out) {
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("psx_freeze_dump_", 0) != 0 || e.path().extension() != ".json") continue;
    JVal d;  // fresh: the reader adds to what it is given
    if (parse(e.path(), &d) && d["wedge_kind_name"].str == kind) {
      *out = d;
      return true;
    }
  }
  return false;
}

// addr2line's function names for the rvas of one module, in order.
std::vector<std::string> resolve(const std::string& module, const std::vector<std::string>& rvas) {
  std::vector<std::string> argv_s = {"addr2line", "-f", "-C", "-e", module};
  argv_s.insert(argv_s.end(), rvas.begin(), rvas.end());
  std::vector<const char*> argv;
  for (auto& a : argv_s) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  PlatProcessOptions opt;
  PlatProcessResult res;
  char err[256] = "";
  EXPECT_EQ(plat_process_run(argv.data(), opt, res, err, sizeof err), 0) << err;
  std::vector<std::string> lines, names;
  std::istringstream in(res.output);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // Pairs of lines: the function, then file:line.
  for (size_t i = 0; i + 1 < lines.size(); i += 2) names.push_back(lines[i] + " @ " + lines[i + 1]);
  return names;
}

TEST(FreezeRun, GuestWedgedInItsVblankHandlerGivesAHardFreezeDump) {
  const fs::path dir = host_test_scratch("freeze_wedge");
  const fs::path diag = dir / "diag";
  fs::create_directories(diag);
  const std::string disc = host_make_program_iso(dir, "vblank_wedge", "WEDGE.EXE");
  auto run = host_start_program({"--disc", disc, "--diag-dir", diag.string(), "--memcard-dir", (dir / "cards").string()},
                                dir);
  JVal dump;
  bool found = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!(found = find_dump(diag, "hard_freeze", &dump)) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The heartbeat goes on every 100 ms; read it while the program still runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  JVal hb;
  const bool hb_ok = parse(diag / "psx_freeze_heartbeat.json", &hb);
  // Nothing is left to end the run in order: no vblank comes to take a
  // termination signal.
  HostRun out = host_wait_program(run, SIGKILL);
  ASSERT_TRUE(found) << out.output;

  EXPECT_EQ(dump["wedge_kind"].num, 1);
  EXPECT_EQ(dump["backend"].str, "psx-runtime");
  EXPECT_EQ(dump["in_exception"].num, 1);
  const auto& ring = dump["heartbeat_ring"].arr;
  ASSERT_GE(ring.size(), 20u);
  const double frame = ring.back()["frame"].num;
  EXPECT_GT(frame, 0) << "the program ran frames before it wedged";
  for (size_t i = ring.size() - 20; i < ring.size(); ++i) {
    EXPECT_EQ(ring[i]["frame"].num, frame) << "sample " << i;
    EXPECT_EQ(ring[i]["in_exc"].num, 1) << "sample " << i;
  }
  EXPECT_EQ(dump["frame_count"].num, frame);
  EXPECT_EQ(dump["main_stack_samples"].arr.size(), 0u);

  // The sample's own frames, resolved offline as a developer would.
  const auto& stack = dump["main_stack"].arr;
  ASSERT_GT(stack.size(), 3u) << host_read_file(diag / "psx_freeze_heartbeat.json").substr(0, 2000);
  std::string program;
  std::vector<std::string> rvas;
  for (const JVal& f : stack) {
    ASSERT_TRUE(f.has("module")) << f["addr"].str;
    ASSERT_EQ(f["rva"].str.rfind("0x", 0), 0u);
    if (fs::path(f["module"].str).filename() == "kelvane") {
      program = f["module"].str;
      rvas.push_back(f["rva"].str);
    }
  }
  ASSERT_FALSE(program.empty()) << "no frame in the program itself";
  EXPECT_TRUE(fs::path(program).is_absolute()) << program;
  const std::vector<std::string> names = resolve(program, rvas);
  std::string all;
  bool interp = false, delivery = false;
  for (const std::string& n : names) {
    all += n + "\n";
    interp |= n.find("interp") != std::string::npos;
    delivery |= n.rfind("psx_irq_deliver", 0) == 0;
  }
  EXPECT_TRUE(interp) << "the interpreter runs the handler:\n" << all;
  EXPECT_TRUE(delivery) << "inside the interrupt's delivery:\n" << all;
  // The program exports its symbols: the dump names them itself too.
  bool named = false;
  for (const JVal& f : stack) named |= f["symbol"].str.find("psx_irq_deliver") != std::string::npos;
  EXPECT_TRUE(named) << all;

  ASSERT_TRUE(hb_ok);
  EXPECT_EQ(hb["frame_count"].num, frame);
  EXPECT_EQ(hb["in_exception"].num, 1);
  EXPECT_GE(hb["automatic_freeze_dumps"].num, 1);
  EXPECT_EQ(hb["fatal"].type, JVal::NUL);
  ASSERT_FALSE(hb["ring"].arr.empty());
  EXPECT_EQ(hb["ring"].arr.back()["frame"].num, frame);
}

}  // namespace
