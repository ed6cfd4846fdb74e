// The host probes on this machine. The GL probe's outcome depends on where
// the binary runs, so CTest runs it twice: under Xvfb (KELVANE_PROBE_EXPECT
// "gl": Mesa's software renderer answers) and with SDL's dummy video driver
// ("none": no GL at all). Either way no window may be left behind.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "config/user_settings.h"
#include "render/enhance/quality_presets.h"
#include "render/enhance/quality_tier.h"

namespace {

std::string first_model_name() {
  std::FILE* f = std::fopen("/proc/cpuinfo", "r");
  if (!f) return "";
  char line[512];
  std::string out;
  while (std::fgets(line, sizeof line, f)) {
    std::string l = line;
    if (l.rfind("model name", 0) != 0) continue;
    l = l.substr(l.find(':') + 1);
    l.erase(0, l.find_first_not_of(" \t"));
    l.erase(l.find_last_not_of(" \r\n") + 1);
    out = l;
    break;
  }
  std::fclose(f);
  return out;
}

int windows_left() {
  int n = 0;
  for (Uint32 id = 1; id < 256; id++) n += SDL_GetWindowFromID(id) != nullptr;
  return n;
}

TEST(QualityProbe, HostProbeAgreesWithTheSystem) {
  PsxHostInfo info;
  std::memset(&info, 0x5A, sizeof info);
  psx_quality_probe_host(&info);
  EXPECT_EQ(std::string(info.cpu_name), first_model_name().substr(0, 127));
  EXPECT_EQ(info.logical_cpus, int(std::thread::hardware_concurrency()));
  EXPECT_GT(info.memory_mib, 0u);
  EXPECT_STREQ(info.gpu_name, "") << "no adapter name without a GL context";
  unsigned vendor = 0, device = 0;
  if (info.pci_id[0]) {
    EXPECT_EQ(std::sscanf(info.pci_id, "%x:%x", &vendor, &device), 2) << info.pci_id;
  }
  const char* deck = std::getenv("SteamDeck");
  EXPECT_EQ(info.steam_deck, deck && std::strcmp(deck, "1") == 0 ? 1 : 0);
}

TEST(QualityProbe, GlRendererProbe) {
  char buf[128];
  // Without SDL video there is nothing to probe with.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(psx_quality_probe_gl_renderer(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");

  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  // A zero size leaves the buffer untouched.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(psx_quality_probe_gl_renderer(buf, 0), 0);
  EXPECT_EQ(buf[0], 'x');

  const char* expect = std::getenv("KELVANE_PROBE_EXPECT");
  const bool gl = expect && std::strcmp(expect, "gl") == 0;
  std::memset(buf, 'x', sizeof buf);
  const int ok = psx_quality_probe_gl_renderer(buf, sizeof buf);
  EXPECT_EQ(windows_left(), 0);
  if (gl) {
    EXPECT_EQ(ok, 1);
    EXPECT_NE(std::strstr(buf, "llvmpipe"), nullptr) << buf;
    PsxHostInfo info{};
    std::snprintf(info.gpu_name, sizeof info.gpu_name, "%s", buf);
    info.logical_cpus = 16;
    info.memory_mib = 32768;
    char reason[128];
    EXPECT_EQ(psx_quality_classify(&info, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "software rendering: Low");
    // A short buffer gets a cut, terminated string.
    char small[5];
    EXPECT_EQ(psx_quality_probe_gl_renderer(small, sizeof small), 1);
    EXPECT_EQ(std::strlen(small), 4u);
    EXPECT_EQ(std::string(buf, 4), small);
  } else {
    EXPECT_EQ(ok, 0);
    EXPECT_STREQ(buf, "");
  }
  EXPECT_EQ(windows_left(), 0);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// The decision on this machine's own facts: Mesa's software renderer is Low
// wherever the GL probe reaches it; without GL the processor decides.
TEST(QualityProbe, DecideWithTheRealProbes) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  PsxHostInfo info;
  psx_quality_probe_host(&info);
  psxq::Decision d = psxq::decide(0xF, KelvaneV4::UserSettings{}, info, "", false, psx_quality_probe_gl_renderer,
                                  false);
  const char* expect = std::getenv("KELVANE_PROBE_EXPECT");
  EXPECT_TRUE(d.probed);
  if (expect && std::strcmp(expect, "gl") == 0) {
    EXPECT_TRUE(d.gl_probed);
    EXPECT_TRUE(d.notice);
    EXPECT_EQ(d.detected, 0);
    EXPECT_EQ(d.reason, "software rendering: Low");
  } else {
    EXPECT_FALSE(d.gl_probed);
    EXPECT_FALSE(d.notice) << "without the GL probe the detection is not saved";
    char reason[160];
    EXPECT_EQ(d.detected, psx_quality_classify(&info, reason, sizeof reason));
    EXPECT_EQ(d.reason, reason);
  }
  EXPECT_EQ(d.preset, d.detected);
  EXPECT_EQ(windows_left(), 0);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
