// BIOS modules from our own ROM (guest/bios_rom): acquiring with every
// refusal, the builder's failures and progress, the cache with its checks,
// and the module's backend running a program of ours that calls the ROM.
// A loaded module stays loaded and registered for the process, so each case
// counts on running in a process of its own, as CTest runs them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "guest/guest_result.h"
#include "platform/plat_process.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_bios_module.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_exe_loader.h"
#include "diag/psx_diag.h"
#include "runtime/devices/psx_hash.h"
#include "tests/diag/mini_json.h"
#include "tests/host/host_run.h"
#include "platform/plat_net.h"
#include "platform/plat_time.h"

namespace {

namespace fs = std::filesystem;

// Gives the whole file byte for byte; a file that cannot be opened yields an empty string and no
// error.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
// Replaces the file's former content. The temporary stream closes at the end of the statement, so
// the bytes are written out before the next line can read the file or hand it to a child process.
void spit(const fs::path& p, const std::string& s) {
  std::ofstream(p, std::ios::binary).write(s.data(), std::streamsize(s.size()));
}

// Keeps every progress call in order. The callback is a plain function, so the recorder travels as
// its context pointer and has to stay alive while an acquire may still report to it.
struct Progress {
  std::vector<std::pair<float, std::string>> calls;
  static void fn(void* ctx, float f, const char* text) { static_cast<Progress*>(ctx)->calls.emplace_back(f, text); }
  // Compares the fraction exactly, which holds because both sides come from the same float
  // literals (0.15f equals 0.15f). The order and number of calls are not looked at.
  bool saw(float f, const std::string& text) const {
    for (const auto& c : calls)
      if (c.first == f && c.second == text) return true;
    return false;
  }
};

// Gives each test a scratch root named after it, with the toolchain and the image where acquire
// looks for them. The image is a copy, so a test may overwrite it without touching the ROM the
// other tests start from.
class BiosModule : public ::testing::Test {
 protected:
  fs::path root, image;
  char err[256] = "";

  void SetUp() override {
    root = host_test_scratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A link, not a copy: removing it in a test takes away the link and leaves the shared
    // toolchain alone.
    fs::create_directory_symlink(KELVANE_OVERLAY_TOOLCHAIN, root / "overlay_toolchain");
    image = root / "scph1001.bin";
    fs::copy_file(KELVANE_TEST_BIOS_ROM, image);
    // The limit is a setting of the module code, not of one acquire call, so it is set again here;
    // the "hang" case below lowers it to 2,000 ms.
    psx_bios_module_set_build_timeout_ms(120000);
  }
  void TearDown() override {
    // A fatal assertion leaves a test body early, past its own unsetenv. Clearing the variable
    // here keeps the variant from reaching a builder started later in the same process.
    unsetenv("KELVANE_BIOS_BUILD_TEST");
    psx_bios_module_set_progress(nullptr, nullptr);
  }
  // The CRC is the one the test ROM is made to have, so this is the very file acquire builds and
  // loads. The check is an EXPECT because a fatal assertion cannot be used in a function that
  // returns a value.
  std::string cache_path() {
    char p[1400];
    EXPECT_EQ(psx_bios_module_cache_path(root.c_str(), "SCPH1001", 0x37157331u, p, sizeof p), 1);
    return p;
  }
  // With allow_build 0 a module that is not in the cache is reported, not built. The message is
  // emptied first, so what a test reads in err afterwards belongs to this call.
  const PsxBiosBackend* acquire(int allow_build = 1) {
    err[0] = 0;
    return psx_bios_module_acquire(image.c_str(), root.c_str(), allow_build, err, sizeof err);
  }
  // Runs the builder of the toolchain straight, as acquire would, into `out`.
  void build_directly(const std::string& out) {
    const std::string tc = root / "overlay_toolchain";
    const std::string script = tc + "/bios_module_build.py";
    // The array borrows its pointers from script, tc, out and image, so those strings must outlive
    // the run; the null at the end marks where the arguments stop.
    const char* argv[] = {"python3", script.c_str(), "--dump", image.c_str(), "--toolchain", tc.c_str(), "--stem",
                          "SCPH1001", "--out", out.c_str(), "--flavor", "2", "--arch-abi", "linux-x64",
                          "--compiler", "gcc", nullptr};
    PlatProcessResult res;
    char e[256];
    ASSERT_EQ(plat_process_run(argv, PlatProcessOptions{}, res, e, sizeof e), 0) << e;
    ASSERT_EQ(res.exit_code, 0) << res.output;
  }
  // Writes the digest file that belongs beside a module: 64 lowercase hex digits and a newline.
  // With it in place a module put there by hand agrees with its digest, and a refusal has to come
  // from something else.
  static void record_digest_of(const std::string& module) {
    uint8_t d[32];
    ASSERT_EQ(psx_sha256_file(module.c_str(), d), PSX_FILE_HASH_OK);
    char hex[65];
    // Each call writes two digits and a terminator, which the next call overwrites. The last one
    // (i = 31) writes to hex[62] to hex[64], hence 65 bytes.
    for (int i = 0; i < 32; i++) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    spit(module + ".sha256", std::string(hex) + "\n");
  }
  // Places a module as the builder's test variant makes it, then acquires
  // the backend; the start-up's output.
  std::string acquire_over_variant(const char* variant, const PsxBiosBackend** b) {
    // The builder is a child process and inherits the variable, which is how the variant is
    // chosen.
    setenv("KELVANE_BIOS_BUILD_TEST", variant, 1);
    build_directly(cache_path());
    // Must go before acquire: the rebuild it starts would otherwise produce the same variant
    // again.
    unsetenv("KELVANE_BIOS_BUILD_TEST");
    record_digest_of(cache_path());
    // Capturing starts after the direct build, so the returned text holds what acquire printed and
    // nothing from placing the variant.
    testing::internal::CaptureStdout();
    *b = acquire();
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(BiosModule, CachePathAndKnownModels) {
  char p[1400];
  ASSERT_EQ(psx_bios_module_cache_path("/r", "SCPH1001", 0x37157331u, p, sizeof p), 1);
  EXPECT_STREQ(p, "/r/cache/bios/linux-x64/bm2_01c54024_f2/SCPH1001_37157331.so");
  EXPECT_EQ(psx_bios_module_cache_path("/r", "SCPH1001", 1, p, 20), 0) << "does not fit";
  // The tail after the root is 58 characters in the path above, so a root of 1,380 comes to about
  // 1,438 and cannot fit the 1,400-byte buffer.
  EXPECT_EQ(psx_bios_module_cache_path(std::string(1380, 'r').c_str(), "SCPH1001", 1, p, sizeof p), 0)
      << "1400 bytes or more";
  EXPECT_EQ(psx_bios_module_cache_path(nullptr, "SCPH1001", 1, p, sizeof p), 0);
  EXPECT_STREQ(psx_bios_module_known_id(0xFF3EEB8Cu, 0x80000u), "SCPH-5500");
  // The size is part of the match: the same CRC with one byte more names no model.
  EXPECT_EQ(psx_bios_module_known_id(0xFF3EEB8Cu, 0x80001u), nullptr);
  PsxBiosModuleHostTable t;
  psx_bios_module_fill_callbacks(&t);
  EXPECT_EQ(t.size, 192u);
  EXPECT_EQ(t.reserved, 0u);
  // The slots begin at byte 8, behind size and reserved. 8 + 23 x 8 = 192, the size checked above,
  // so the loop covers the table to its end; this counts on 8-byte pointers.
  void* const* slots = reinterpret_cast<void* const*>(reinterpret_cast<const char*>(&t) + 8);
  for (int i = 0; i < 23; i++) EXPECT_NE(slots[i], nullptr) << "slot " << i + 1;
  EXPECT_EQ(t.ram_mask, &g_psx_ram_mask);
}

TEST_F(BiosModule, ImagesThatAreNotAKnownModelAreRefusedBeforeAnyBuild) {
  std::string rom = slurp(image);
  // The first case flips one bit and keeps the length, so the CRC alone is wrong. The other two
  // miss the accepted sizes, 0 bytes and 8,388,609 bytes, and are reported as unreadable, not as
  // unknown.
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"unknown CRC", [&] { std::string s = rom; s[0x10] ^= 1; return s; }(),
       "no shipped profile matches this image (size/CRC)"},
      {"empty", std::string(), "cannot read the BIOS file"},
      {"over 8 MiB", std::string((8u << 20) + 1, '\0'), "cannot read the BIOS file"},
  };
  for (const Case& c : cases) {
    spit(image, c.bytes);
    EXPECT_EQ(acquire(), nullptr) << c.what;
    EXPECT_STREQ(err, c.error) << c.what;
  }
  // The model's CRC at another size (the same forging as the ROM's).
  const std::string small = root / "small.bin", code = root / "small.rom";
  spit(code, std::string(1000, '\x5A'));
  // Wraps 1,000 bytes of filler into a 4,096-byte image whose CRC is forged to 37157331. The CRC
  // then matches the model, which leaves the size as the reason for the refusal.
  const char* argv[] = {"python3", KELVANE_MAKE_ROM_IMAGE, code.c_str(), small.c_str(), "37157331", "4096", nullptr};
  PlatProcessResult res;
  char e[256];
  ASSERT_EQ(plat_process_run(argv, PlatProcessOptions{}, res, e, sizeof e), 0) << e;
  ASSERT_EQ(res.exit_code, 0) << res.output;
  EXPECT_EQ(psx_bios_module_acquire(small.c_str(), root.c_str(), 1, err, sizeof err), nullptr);
  EXPECT_STREQ(err, "no shipped profile matches this image (size/CRC)");
  // Each acquire above was allowed to build, so a missing cache folder shows that the refusal came
  // before any building.
  EXPECT_FALSE(fs::exists(root / "cache")) << "nothing was built";
}

TEST_F(BiosModule, BuildsOnceThenLoadsAndRunsOurProgramOnTheBackend) {
  // Has to run while the cache is still empty: the acquire further down fills it, and from then on
  // the module counts as cached.
  EXPECT_EQ(acquire(0), nullptr);
  EXPECT_STREQ(err, "not built yet");
  EXPECT_EQ(psx_bios_module_is_cached(image.c_str(), root.c_str()), 0);
  EXPECT_EQ(psx_bios_module_supported(root.c_str()), 1);

  Progress p;
  psx_bios_module_set_progress(Progress::fn, &p);
  const PsxBiosBackend* b = acquire();
  ASSERT_NE(b, nullptr) << err;
  // The three bytes at the end are the UTF-8 ellipsis; the texts are compared byte for byte.
  EXPECT_TRUE(p.saw(0.02f, "Starting the BIOS build\xE2\x80\xA6"));
  EXPECT_TRUE(p.saw(0.15f, "Recompiling your BIOS image\xE2\x80\xA6"));
  EXPECT_TRUE(p.saw(0.3f, "Compiling the BIOS backend (this is the long step)\xE2\x80\xA6"));
  EXPECT_TRUE(p.saw(0.9f, "Checking the built backend\xE2\x80\xA6"));
  EXPECT_TRUE(p.saw(1.0f, "BIOS backend ready."));
  EXPECT_EQ(b->image->crc32, 0x37157331u);
  EXPECT_STREQ(b->image->image_id, "SCPH-1001");
  EXPECT_EQ(b->image->bundled, 0);
  EXPECT_EQ(psx_bios_module_is_cached(image.c_str(), root.c_str()), 1);
  // Searching backwards from position 0 can match at the start alone, so this tests that the
  // message begins with the text.
  EXPECT_EQ(std::string(psx_bios_module_last_message()).rfind("loaded " + cache_path(), 0), 0u)
      << psx_bios_module_last_message();
  struct stat st;
  ASSERT_EQ(stat((root / "cache" / "bios").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "cache folders are the owner's";
  EXPECT_TRUE(fs::exists(cache_path() + ".sha256"));

  // The same image again: the module loaded earlier, nothing rebuilt or loaded.
  const auto mtime = fs::last_write_time(cache_path());
  EXPECT_EQ(acquire(), b);
  EXPECT_EQ(fs::last_write_time(cache_path()), mtime);

  // Our program calling the ROM's functions, on the module's backend.
  ASSERT_EQ(memory_init(image.c_str()), 0);
  static CPUState cpu;
  psx_machine_cpu_init(&cpu);
  psx_cycles_reset_for_boot();
  ASSERT_EQ(psx_bios_activate(b), 1);
  char e[256] = "";
  ASSERT_EQ(psx_exe_load_file(&cpu, (std::string(KELVANE_GUEST_DIR) + "/bios_calls.exe").c_str(), e, sizeof e), 0)
      << e;
  // The counter runs on across the process, so its value before the run is subtracted afterwards.
  const uint64_t hits = g_dispatch_static_hits;
  // The program has to end at its break within the limit; the limit keeps a program that never
  // gets there from hanging the test.
  ASSERT_EQ(psx_interp_run_until(&cpu, 10000000), PSX_RUN_BREAK) << std::hex << cpu.pc;
  guest_result::Block r{};
  ASSERT_TRUE(guest_result::read(memory_get_ram_ptr(), g_psx_ram_size, &r));
  EXPECT_TRUE(guest_result::passed(r)) << "pass " << r.pass << " fail " << r.fail << " first " << r.first_fail;
  // The exact count matters as well: a program that ended early with fewer checks and no failure
  // would otherwise pass.
  EXPECT_EQ(r.pass, 5u);
  EXPECT_GE(g_dispatch_static_hits - hits, 7u) << "the ROM's translations ran";
}

TEST_F(BiosModule, ACachedModuleOfAnOlderAbiIsDeletedAndRebuilt) {
  // In a fresh root no acquire has made the cache folder yet, and the builder is about to be told
  // to write into it.
  fs::create_directories(fs::path(cache_path()).parent_path());
  setenv("KELVANE_BIOS_BUILD_TEST", "abi20001", 1);
  build_directly(cache_path());
  unsetenv("KELVANE_BIOS_BUILD_TEST");
  record_digest_of(cache_path());

  // The module is thrown out even though building is not allowed here, so the second half has to
  // place the variant again before it can watch the rebuild.
  EXPECT_EQ(acquire(0), nullptr);
  EXPECT_STREQ(err, "not built yet");
  EXPECT_FALSE(fs::exists(cache_path())) << "the rejected module is deleted";

  const PsxBiosBackend* b = nullptr;
  const std::string log = acquire_over_variant("abi20001", &b);
  ASSERT_NE(b, nullptr) << err << log;
  EXPECT_NE(log.find("psx_bios_module: cached module " + cache_path() +
                     " rejected: ABI tag 00020001 != host 00020002 (rebuilding)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("building SCPH1001 backend from "), std::string::npos) << log;
  EXPECT_EQ(psx_bios_module_is_cached(image.c_str(), root.c_str()), 1);
}

// A module built against the former 10-slot host callback table reads the
// new table's first words as its size and version and refuses it.
TEST_F(BiosModule, AModuleForTheFormerCallbackTableIsRefusedAtInitAndRebuilt) {
  fs::create_directories(fs::path(cache_path()).parent_path());
  const PsxBiosBackend* b = nullptr;
  const std::string log = acquire_over_variant("oldtable", &b);
  ASSERT_NE(b, nullptr) << err << log;
  // The wording tells the refusals apart: this one comes from the module's own init, not from the
  // digest or the ABI tag.
  EXPECT_NE(log.find("psx_bios_module: cached module " + cache_path() +
                     " rejected: module init refused the callback tables (rebuilding)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("building SCPH1001 backend from "), std::string::npos) << log;
}

TEST_F(BiosModule, AModuleThatNoLongerMatchesItsDigestIsRebuilt) {
  fs::create_directories(fs::path(cache_path()).parent_path());
  build_directly(cache_path());
  // 64 zeros have the length and form of a digest, so it is the value that fails to match. The
  // module itself is an ordinary build.
  spit(cache_path() + ".sha256", std::string(64, '0') + "\n");
  testing::internal::CaptureStdout();
  const PsxBiosBackend* b = acquire();
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_NE(b, nullptr) << err << log;
  EXPECT_NE(log.find("rejected: SHA-256 "), std::string::npos) << log;
  EXPECT_NE(log.find("building SCPH1001"), std::string::npos) << log;
}

TEST_F(BiosModule, BuilderFailuresAreReportedAndNothingIsLoaded) {
  struct Case {
    const char* mode;
    unsigned timeout_ms;
    const char* error;
  } cases[] = {
      {"fail", 120000, "bios_module_build.py exited 3 (see log above)"},
      {"nowrite", 120000, "builder reported success but wrote no module"},
      {"hang", 2000, "bios_module_build.py did not finish within 2 s and was stopped"},
  };
  for (const Case& c : cases) {
    // The limit comes from the case: 2,000 ms for the hanging builder, which the message then
    // gives as 2 s.
    psx_bios_module_set_build_timeout_ms(c.timeout_ms);
    setenv("KELVANE_BIOS_BUILD_TEST", c.mode, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(acquire(), nullptr) << c.mode;
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(err, c.error) << c.mode;
  }
  // The registry still holds just what it was seeded with, so none of the three failed builds left
  // a backend registered.
  EXPECT_EQ(psx_bios_registry_count, psx_bios_registry_seeded_count());

  // A toolchain without its translator.
  unsetenv("KELVANE_BIOS_BUILD_TEST");
  // Removes the link and puts a real folder in its place, so the copies below do not land in the
  // shared toolchain.
  fs::remove(root / "overlay_toolchain");
  fs::create_directories(root / "overlay_toolchain" / "python");
  // With just these two files present the toolchain counts as unsupported, and acquire refuses
  // before it runs a builder.
  for (const char* f : {"bios_module_build.py", "python/python3"})
    fs::copy(fs::path(KELVANE_OVERLAY_TOOLCHAIN) / f, root / "overlay_toolchain" / f);
  EXPECT_EQ(psx_bios_module_supported(root.c_str()), 0);
  EXPECT_EQ(acquire(), nullptr);
  EXPECT_STREQ(err, "no overlay toolchain beside the executable (or no compiler)");
}

TEST_F(BiosModule, BuilderOutputBecomesProgressLines) {
  setenv("KELVANE_BIOS_BUILD_TEST", "progress", 1);
  Progress p;
  psx_bios_module_set_progress(Progress::fn, &p);
  testing::internal::CaptureStdout();
  EXPECT_EQ(acquire(), nullptr);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find(std::string(3000, 'x')), std::string::npos) << "the builder's output is echoed whole";
  // Fatal, because the lines below index into calls. The pieces carry 3 x 199 = 597 of the 3,000
  // characters: progress gets part of a long line, the log gets it whole.
  ASSERT_EQ(p.calls.size(), 1u + 1 + 3) << "start, compile, three pieces of the long line";
  EXPECT_EQ(p.calls[1].first, 0.3f);
  EXPECT_EQ(p.calls[1].second, "Compiling the BIOS backend (this is the long step)\xE2\x80\xA6");
  for (int i = 2; i < 5; i++) {
    // Echoed output says nothing about how far the build is, so it comes with -1 in place of a
    // fraction from 0 to 1.
    EXPECT_EQ(p.calls[i].first, -1.0f);
    EXPECT_EQ(p.calls[i].second, std::string(199, 'x'));
  }
}

TEST_F(BiosModule, LoadRefusesWhatIsNotAModule) {
  EXPECT_EQ(psx_bios_module_load((root / "none.so").c_str(), err, sizeof err), nullptr);
  EXPECT_STREQ(err, "module file missing");
  spit(root / "text.so", "not a library");
  EXPECT_EQ(psx_bios_module_load((root / "text.so").c_str(), err, sizeof err), nullptr);
  // What follows the prefix is the system loader's own wording, so the start alone is compared.
  EXPECT_EQ(std::string(err).rfind("dlopen failed: ", 0), 0u) << err;
  // A real library without the exports.
  const std::string other = root / "other.so";
  const std::string src = root / "other.c";
  // This library loads without trouble, so the refusal has to come from looking up the exports.
  spit(src, "int other(void) { return 1; }\n");
  const char* argv[] = {"gcc", "-shared", "-fPIC", "-o", other.c_str(), src.c_str(), nullptr};
  PlatProcessResult res;
  char e[256];
  ASSERT_EQ(plat_process_run(argv, PlatProcessOptions{}, res, e, sizeof e), 0) << e;
  EXPECT_EQ(psx_bios_module_load(other.c_str(), err, sizeof err), nullptr);
  EXPECT_STREQ(err, "not a BIOS module (exports missing)");
}

// The program itself, copied beside the toolchain, with --bios on our image
// whose path holds characters a shell would take apart: the first start
// builds the module, the second loads it from the cache.
TEST_F(BiosModule, TheProgramBuildsAtFirstStartAndLoadsFromTheCacheAfter) {
  const fs::path odd = root / "my \"bios\" $HOME `id`";
  fs::create_directories(odd);
  fs::copy_file(image, odd / "scph 1001.bin");
  const std::string program = (root / "kelvane").string();
  // The copy stands beside the toolchain link, and its cache goes under the same root, where the
  // second start finds the module.
  fs::copy_file(KELVANE_BIN, program);
  const std::string exe = std::string(KELVANE_GUEST_DIR) + "/bios_calls.exe";
  const std::vector<std::string> args = {"--exe", exe, "--bios", (odd / "scph 1001.bin").string()};

  HostRun first = host_run_program_at(program, args, root);
  EXPECT_EQ(first.exit_code, 0) << first.output;
  // The path has to show up unchanged: a shell would have split it at the spaces, replaced $HOME
  // and run the part in backticks.
  EXPECT_NE(first.output.find("building SCPH1001 backend from " + (odd / "scph 1001.bin").string()),
            std::string::npos)
      << first.output;
  EXPECT_NE(first.output.find("5 passed, 0 failed"), std::string::npos) << first.output;

  HostRun second = host_run_program_at(program, args, root);
  EXPECT_EQ(second.exit_code, 0) << second.output;
  EXPECT_EQ(second.output.find("building"), std::string::npos) << second.output;
  EXPECT_NE(second.output.find("psx_bios_module: loaded " + (root / "cache").string()), std::string::npos)
      << second.output;
  EXPECT_NE(second.output.find("5 passed, 0 failed"), std::string::npos) << second.output;
}

// The ROM boots the program the host loaded as a console does: reset, its
// kernel copied into low RAM, the 3-second intro, then the program, which
// prints through the kernel's calls. The image record the translator wrote
// has the shell, the DeliverEvent return, the kernel window with its bodies
// and its patch range: the boot skip returns from the intro at once (the
// first console text some 180 frames sooner than with the intro kept), the
// kernel's translated bodies run natively while blessed, and after the
// program rewrote a word of putchar that body runs interpreted with the
// same output.
TEST_F(BiosModule, TheRomBootsTheProgramThroughItsKernel) {
  const std::string program = (root / "kelvane").string();
  fs::copy_file(KELVANE_BIN, program);
  const std::string exe = std::string(KELVANE_GUEST_DIR) + "/romk.exe";
  struct Run {
    // -1 means not measured, for the skips and the cycle alike, so a run that never got an answer
    // cannot pass for one with zero skips.
    int skips = -1;
    double first_puts = -1;  // guest cycle of the first puts call
    JVal bless;
    std::string output;
  };
  // Runs the program once in a folder of its own, waits until its last character is out, collects
  // the counters over the debug port and then stops it.
  auto boot = [&](const char* name, bool keep_intro) {
    Run out;
    const fs::path dir = root / name;
    fs::create_directories(dir);
    const int port = plat_tcp_free_loopback_port();
    // The high frame count keeps the program from exiting by itself while it is being questioned;
    // SIGTERM ends it below. A runtime folder per run keeps the two token files apart.
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
                                    "KELVANE_EXIT_AFTER_FRAMES=1000000"};
    if (keep_intro) env.push_back("PSX_BIOS_HLE_KEEP_INTRO=1");
    auto run = host_start_program_at(program, {"--exe", exe, "--bios", image.string(), "--debug-port",
                                               std::to_string(port)},
                                     dir, env);
    // The long wait, 240 seconds, leaves room for building the module, which the first of the two
    // runs has to do.
    const std::string token =
        host_debug_token(dir / "runtime" / "kelvane" / ("debug-" + std::to_string(port) + ".token"), 240000);
    // Takes the members of a request without the braces and adds the id and the token. A reply
    // that is not JSON is recorded as a failure, and the run goes on.
    auto ask = [&](const std::string& body) {
      JVal v;
      std::string e;
      const std::string reply = host_debug_request(port, "{" + body + ",\"id\":1,\"token\":\"" + token + "\"}\n");
      EXPECT_TRUE(json_parse(reply, &v, &e)) << reply;
      return v;
    };
    // Until the program printed its last line (putchar's '!', B0 0x3D with a0 33).
    const uint64_t until = plat_mono_ms() + 120000;
    bool printed = false;
    // Without a token no question can be answered, so the loop is skipped and not left to run for
    // its two minutes.
    while (!token.empty() && !printed && plat_mono_ms() < until) {
      const JVal calls = ask("\"cmd\":\"hle_dump\",\"tail\":16384,\"fn\":61");
      for (const JVal& e : calls["entries"].arr) printed = printed || e["a0"].str == "0x00000021";
      // 20,000,000 ns is a pause of 20 ms between two questions.
      if (!printed) plat_sleep_ns(20000000);
    }
    EXPECT_TRUE(printed);
    out.skips = int(ask("\"cmd\":\"hle_dump\",\"tail\":16384,\"route\":2")["entries"].arr.size());
    // 63 is 0x3F, the puts call, as 61 above is 0x3D, putchar.
    const JVal puts = ask("\"cmd\":\"hle_dump\",\"tail\":16384,\"fn\":63");
    if (!puts["entries"].arr.empty()) out.first_puts = puts["entries"].arr[0]["cycle"].num;
    // Has to be asked while the program still runs; the next line stops it, and its debug port
    // goes with it.
    out.bless = ask("\"cmd\":\"kernel_bless\"");
    out.output = host_wait_program(run, SIGTERM).output;
    return out;
  };
  // The two runs happen in this order. The first builds the module, so the builder's emit line is
  // looked for in its output; the second finds the module in the shared cache.
  const Run fast = boot("fast", false), intro = boot("intro", true);
  EXPECT_NE(fast.output.find("emit: kernel [0x500,0x900) from 0x1000, 2 bodies, 1 patch ranges, shell 0x1FC00400, "
                             "DeliverEvent return 0x800006E4"),
            std::string::npos)
      << fast.output;
  for (const Run* r : {&fast, &intro}) {
    size_t oks = 0;
    // Counts every occurrence by searching again one character after the last hit.
    for (size_t at = r->output.find("tty: ok\n"); at != std::string::npos; at = r->output.find("tty: ok\n", at + 1))
      ++oks;
    EXPECT_NE(r->output.find("tty: romk: hello from the kernel\n"), std::string::npos) << r->output;
    EXPECT_EQ(oks, 2u) << "the rewritten putchar prints as before\n" << r->output;
    EXPECT_NE(r->output.find("tty: !\n"), std::string::npos) << r->output;
    EXPECT_NE(r->output.find("result        6 passed, 0 failed"), std::string::npos) << r->output;
    // The same 2 bodies and 1 patch range that the emit line names, now as the running program
    // reports them.
    EXPECT_EQ(r->bless["entries"].num, 2);
    EXPECT_GT(r->bless["native_hits"].num, 0) << "the blessed bodies ran natively";
    EXPECT_GT(r->bless["invalidations"].num, 0) << "stores into the bodies withdrew them";
    EXPECT_EQ(r->bless["patch_ranges"].num, 1);
    EXPECT_GT(r->bless["patch_skips"].num, 0) << "the kernel's own count is left out of the comparison";
  }
  EXPECT_EQ(fast.skips, 1) << "one boot skip";
  EXPECT_EQ(intro.skips, 0);
  // Fatal, because a first_puts left at -1 would spoil the difference. The other run needs no such
  // check: its -1 would make the frame count negative, which fails the lower bound.
  ASSERT_GT(fast.first_puts, 0);
  // 33,868,800 cycles a second, about 59.94 frames.
  const double frames = (intro.first_puts - fast.first_puts) / (33868800.0 / 59.94);
  // One frame is about 565,045 cycles, so 3 seconds (101,606,400 cycles) come to some 180 frames;
  // the bounds allow 10 frames either way.
  EXPECT_GT(frames, 170) << frames;
  EXPECT_LT(frames, 190) << frames;
}

}  // namespace
