// The program links every subsystem whole, so no weak stand-in survives in
// it while a library of ours holds the real definition: were a library
// linked the ordinary way, a real function nobody else references would be
// left out and the stand-in would quietly run in its place.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "platform/plat_process.h"

namespace {

// nm's defined symbols of a file, split into weak and strong.
void symbols(const std::string& file, std::set<std::string>* weak, std::set<std::string>* strong) {
  const char* argv[] = {"nm", "--defined-only", file.c_str(), nullptr};
  PlatProcessOptions opt;
  PlatProcessResult res;
  char err[256];
  ASSERT_EQ(plat_process_run(argv, opt, res, err, sizeof err), 0) << err;
  ASSERT_EQ(res.exit_code, 0) << res.output;
  std::istringstream in(res.output);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string addr, type, name;
    if (!(f >> addr >> type >> name)) continue;
    if (type == "W" || type == "V") {
      if (weak) weak->insert(name);
    } else if (strong && (type == "T" || type == "D" || type == "B" || type == "R")) {
      strong->insert(name);
    }
  }
}

TEST(HostLink, NoStandInShadowsARealDefinition) {
  std::set<std::string> weak_in_program, strong_in_libs;
  symbols(KELVANE_BIN, &weak_in_program, nullptr);
  std::istringstream libs(KELVANE_SUBSYSTEM_ARCHIVES);
  std::string lib;
  while (std::getline(libs, lib, ',')) symbols(lib, nullptr, &strong_in_libs);
  ASSERT_FALSE(weak_in_program.empty());
  ASSERT_FALSE(strong_in_libs.empty());
  std::string shadowed;
  for (const std::string& s : weak_in_program)
    if (strong_in_libs.count(s)) shadowed += s + "\n";
  EXPECT_TRUE(shadowed.empty()) << "weak stand-ins in the program although a library defines them:\n" << shadowed;
}

}  // namespace
