// Draw contexts in the running program on the built-in kernel: the
// draw-context scene's disc (DCTX.EXE) gets the draw copy the program
// carries for it, and the draw-context command runs its drawing pass in
// contexts, serially and on threads at once, with the kernel's A0 memcpy,
// memset and rand and both critical-section calls answered inside the
// context. What the contexts capture is what the main machine sends by
// DMA2: every list word is the word the main machine's RAM holds there,
// and with geometry correction every precise vertex is the one the main
// machine drew. A copy of the disc with one word changed gets no copy.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/plat_net.h"
#include "platform/plat_time.h"
#include "tests/diag/mini_json.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

uint32_t symbol(const char* name) {
  std::ifstream in(std::string(KELVANE_GUEST_DIR) + "/dctx_scene_disc.sym");
  std::string addr, type, n;
  while (in >> addr >> type >> n)
    if (n == name) return uint32_t(std::stoull(addr, nullptr, 16));
  return 0;
}

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

struct Scene {
  fs::path dir;
  int port = 0;
  std::string token;
  std::shared_ptr<HostRunning> run;

  Scene(const char* name, const std::string& disc, const std::string& settings = "",
        const std::vector<std::string>& env = {}) {
    dir = host_test_scratch(name);
    if (!settings.empty()) {
      fs::create_directories(dir / "config");
      std::ofstream(dir / "config" / "settings.toml") << settings;
    }
    port = plat_tcp_free_loopback_port();
    std::vector<std::string> e = {"XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
                                  "KELVANE_EXIT_AFTER_FRAMES=1000000"};
    e.insert(e.end(), env.begin(), env.end());
    run = host_start_program({"--disc", disc, "--debug-port", std::to_string(port), "--memcard-dir",
                              (dir / "cards").string()},
                             dir, e);
    token = host_debug_token(dir / "runtime" / "kelvane" / ("debug-" + std::to_string(port) + ".token"), 120000);
  }
  JVal ask(const std::string& body) {
    const std::string reply = host_debug_request(port, "{" + body + ",\"id\":1,\"token\":\"" + token + "\"}\n");
    JVal v;
    std::string err;
    EXPECT_TRUE(json_parse(reply, &v, &err)) << err << ": " << reply;
    return v;
  }
  // Waits until the program has drawn a few frames of its own.
  void settle() {
    const uint64_t until = plat_mono_ms() + 120000;
    while (ask("\"cmd\":\"frame\"")["frame"].num < 30 && plat_mono_ms() < until) plat_sleep_ns(50000000);
  }
  HostRun end() { return host_wait_program(run, SIGTERM); }
};

std::string scene_cue() { return std::string(KELVANE_DCTX_DISC_DIR) + "/dctx_scene.cue"; }

// The dump's lines: word, source, and for a precise vertex x, y (16.16).
struct DumpWord {
  uint32_t word = 0, source = 0;
  bool precise = false;
  int32_t x = 0, y = 0;
};
std::vector<DumpWord> read_dump(const fs::path& file) {
  std::vector<DumpWord> out;
  std::istringstream in(slurp(file));
  std::string line;
  while (std::getline(in, line)) {
    DumpWord w;
    unsigned src = 0;
    const int n = std::sscanf(line.c_str(), "%x %x %d %d %u", &w.word, &w.source, &w.x, &w.y, &src);
    if (n < 2) continue;
    w.precise = n == 5;
    out.push_back(w);
  }
  return out;
}

fs::path find_file(const fs::path& root, const std::string& name) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
    if (it->path().filename() == name) return it->path();
  return {};
}

}  // namespace

TEST(DctxRun, TheScenesDrawCopyRunsInContextsOnTheBuiltInKernel) {
  const uint32_t frame = symbol("dc_frame");
  ASSERT_NE(frame, 0u);
  Scene s("dctx_run_kernel", scene_cue(), "[video]\ngeometry_correction = true\n", {"PSX_PGXP_CPU_MODE=1"});
  ASSERT_EQ(s.token.size(), 32u) << s.end().output;
  s.settle();
  const JVal r = s.ask("\"cmd\":\"ctx_draw\",\"calls\":\"" + hex(frame) + ":3\",\"threads\":3,\"dump\":\"scene.txt\"");
  ASSERT_TRUE(r["ok"].b) << r["error"].str;
  EXPECT_TRUE(r["identical"].b);
  const JVal& serial = r["serial"];
  EXPECT_EQ(serial["status"].str, "ok") << serial["fault"].str;
  EXPECT_GT(serial["dma_otc"].num, 0);
  EXPECT_GT(serial["dma_gpu"].num, 0);
  EXPECT_EQ(serial["bios_kernel"].num, 3) << "memcpy, memset and rand through the kernel's path";
  EXPECT_EQ(serial["bios_rom"].num, 0);
  EXPECT_EQ(serial["syscalls"].num, 2) << "SYSCALL 1 and 2 inside the context";
  ASSERT_EQ(r["parallel"].arr.size(), 3u);
  for (const JVal& p : r["parallel"].arr) EXPECT_EQ(p["hash"].str, serial["hash"].str);

  // Every word the list sent from RAM is the word the main machine holds
  // there (the scene stands still, so each frame sends the same list).
  const fs::path dump = find_file(s.dir, "scene.txt");
  ASSERT_FALSE(dump.empty());
  const std::vector<DumpWord> words = read_dump(dump);
  ASSERT_EQ(words.size(), size_t(serial["words"].num));
  int from_ram = 0;
  for (const DumpWord& w : words) {
    if (w.source >= 0xFFFFFFFEu) continue;  // the GP0 and GP1 port words
    const JVal m = s.ask("\"cmd\":\"mem_words\",\"addr\":\"" + hex(0x80000000u | w.source) + "\",\"count\":1");
    ASSERT_EQ(m["words"].arr.size(), 1u);
    EXPECT_EQ(m["words"].arr[0].str, hex(w.word)) << "at RAM " << hex(w.source);
    ++from_ram;
  }
  EXPECT_GE(from_ram, 8) << "two triangles of four words";

  // With geometry correction the contexts' precise vertices are the main
  // machine's: each vertex word of the newest drawn triangles.
  const JVal tris = s.ask("\"cmd\":\"pgxp_tri_ring\",\"count\":2");
  std::map<uint32_t, std::pair<int32_t, int32_t>> main_vertex;  // RAM offset of the vertex word -> 16.16 x, y
  for (const JVal& t : tris["tris"].arr) {
    const uint32_t packet = uint32_t(std::stoul(t["a"].str, nullptr, 16)) & 0x1FFFFFu;
    for (const JVal& v : t["v"].arr)
      if (v.arr[6].num == 1) main_vertex[packet + 4 * uint32_t(v.arr[0].num)] = {int32_t(v.arr[4].num), int32_t(v.arr[5].num)};
  }
  int compared = 0;
  for (const DumpWord& w : words) {
    auto it = main_vertex.find(w.source);
    if (it == main_vertex.end()) continue;
    ASSERT_TRUE(w.precise) << "RAM " << hex(w.source);
    EXPECT_EQ(w.x, it->second.first) << "RAM " << hex(w.source);
    EXPECT_EQ(w.y, it->second.second) << "RAM " << hex(w.source);
    ++compared;
  }
  HostRun end = s.end();
  EXPECT_NE(end.output.find("kelvane: draw copy for DCTX.EXE: "), std::string::npos) << end.output;
  EXPECT_EQ(main_vertex.size(), 6u) << "two drawn triangles, every vertex precise";
  EXPECT_EQ(compared, 6);
}

TEST(DctxRun, ADiscWithOneWordChangedGetsNoCopy) {
  const fs::path dir = host_test_scratch("dctx_run_changed_disc");
  // DCTX.EXE's `li t1, 1024` (the translation's depth) becomes 1023.
  std::string iso = slurp(std::string(KELVANE_DCTX_DISC_DIR) + "/dctx_scene.iso");
  const std::string exe = slurp(std::string(KELVANE_GUEST_DIR) + "/dctx_scene_disc.exe");
  ASSERT_GT(exe.size(), 0x900u);
  const size_t at = iso.find(exe.substr(0x800, 0x400));
  ASSERT_NE(at, std::string::npos);
  const std::string li = std::string("\x00\x04\x09\x24", 4);
  const size_t word = iso.find(li, at);
  ASSERT_NE(word, std::string::npos);
  iso[word] = '\xFF';
  iso[word + 1] = '\x03';
  fs::create_directories(dir / "disc");
  std::ofstream(dir / "disc" / "changed.iso", std::ios::binary) << iso;
  Scene s("dctx_run_changed", (dir / "disc" / "changed.iso").string());
  ASSERT_EQ(s.token.size(), 32u) << s.end().output;
  s.settle();
  const JVal r = s.ask("\"cmd\":\"ctx_draw\",\"calls\":\"" + hex(symbol("dc_frame")) + ":3\"");
  EXPECT_EQ(r["error"].str, "no draw clones in this build");
  HostRun end = s.end();
  EXPECT_EQ(end.output.find("kelvane: draw copy for"), std::string::npos) << end.output;
}
