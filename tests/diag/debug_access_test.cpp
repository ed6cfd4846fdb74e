// The two doors of every debug command: guest memory reads (no side
// effects; device registers only when asked for) and files a client names
// (only inside the diagnostics folder's diag_out, never through a link).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "diag/debug_server/debug_server.h"
#include "platform/plat_paths.h"

namespace {

namespace fs = std::filesystem;

// The memory map as these tests see it: RAM whose word at a is a's physical
// address, and device registers that count their reads.
int g_device_reads = 0;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

int psx_peek_word(uint32_t addr, uint32_t* out) {
  uint32_t p = addr & 0x1FFFFFFFu;
  if (p >= 0x200000u || (addr & 3)) return 0;
  *out = p;
  return 1;
}

uint8_t psx_read_byte(uint32_t addr) {
  ++g_device_reads;
  return uint8_t(0xA0 | (addr & 3));
}

namespace {

TEST(DebugAccess, GuestReadsGoThroughTheMemoryMap) {
  struct Case {
    uint32_t addr, len;
    int device_reads;
    bool ok;
    int reads;  // device register reads made
    std::vector<uint8_t> bytes;
  } cases[] = {
      {0x80000010, 4, 0, true, 0, {0x10, 0, 0, 0}},
      {0x80000011, 6, 0, true, 0, {0, 0, 0, 0x14, 0, 0}},
      {0x00000020, 2, 0, true, 0, {0x20, 0}},
      {0x1F803000, 4, 0, true, 0, {0, 0, 0, 0}},  // what the peek does not serve reads as zero
      {0x1F801070, 4, 0, false, 0, {}},
      {0x1F800FFC, 8, 0, false, 0, {}},   // runs into the device window
      {0x1F802FFF, 1, 0, false, 0, {}},
      {0x9F801810, 4, 0, false, 0, {}},   // KSEG0 mirror
      {0xBF801814, 4, 0, false, 0, {}},   // KSEG1 mirror
      {0x3F801000, 4, 0, false, 0, {}},   // KUSEG mirror
      {0x1F801070, 4, 1, true, 4, {0xA0, 0xA1, 0xA2, 0xA3}},
      {0x1F800FFE, 4, 1, true, 2, {0, 0, 0xA0, 0xA1}},
      {0xFFFFFFFE, 4, 1, false, 0, {}},  // wraps past the top
      {0x80000000, 0, 0, true, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.addr << " len " << c.len << " device " << c.device_reads);
    g_device_reads = 0;
    std::vector<uint8_t> got(c.len + 1, 0xEE);
    char err[256] = "";
    int rc = debug_guest_read(c.addr, got.data(), c.len, c.device_reads, err, sizeof err);
    EXPECT_EQ(rc == 0, c.ok) << err;
    EXPECT_EQ(g_device_reads, c.reads);
    if (!c.ok) {
      EXPECT_NE(err[0], 0);
      EXPECT_EQ(std::strchr(err, '"'), nullptr) << "ready for a reply's error text";
      continue;
    }
    got.resize(c.len);
    EXPECT_EQ(got, c.bytes);
  }
  char err[256];
  EXPECT_EQ(debug_guest_read(0x1F801070, nullptr, 4, 0, err, sizeof err), -1);
}

TEST(DebugAccess, ClientPathsStayInsideTheDiagnosticsFolder) {
  struct Case {
    std::string request;
    const char* error;  // null: accepted
  } cases[] = {
      {R"({"path":"shot.png"})", nullptr},
      {R"({"path":"shots/run 2/a.png"})", nullptr},
      {R"({"path":"../x"})", "parts may not be"},
      {R"({"path":"a/../../x"})", "parts may not be"},
      {R"({"path":"a/.."})", "parts may not be"},
      {R"({"path":"./a"})", "parts may not be"},
      {R"({"path":"a//b"})", "parts may not be"},
      {R"({"path":"a/"})", "parts may not be"},
      {R"({"path":"/etc/passwd"})", "must be relative"},
      {R"({"path":""})", "is empty"},
      {R"({"path":"a\u0000.png"})", "NUL"},
      {R"({"path":"a\nb"})", "control byte"},
      {R"({"path":"a\u007fb"})", "control byte"},
      {R"({"file":"a"})", "missing path"},
      {"{\"path\":\"" + std::string(300, 'a') + "\"}", "too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    char rel[256], err[256] = "";
    int rc = debug_client_path(c.request.c_str(), "path", rel, sizeof rel, err, sizeof err);
    if (!c.error) {
      EXPECT_EQ(rc, 0) << err;
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_NE(std::strstr(err, c.error), nullptr) << err;
      EXPECT_EQ(std::strchr(err, '"'), nullptr) << err;
    }
  }
}

TEST(DebugAccess, ClientFilesAreWrittenBeneathWithoutFollowingLinks) {
  fs::path diag = plat_diag_dir();
  fs::path out = diag / "diag_out";
  fs::path outside = fs::path(KELVANE_TEST_HOME) / "debug_access_outside";
  fs::remove_all(out);
  fs::remove_all(outside);
  fs::create_directories(outside);

  char written[4096], err[512] = "";
  ASSERT_EQ(debug_client_file_write("shots/a.txt", "hello", 5, written, sizeof written, err, sizeof err), 0) << err;
  EXPECT_EQ(fs::path(written), out / "shots" / "a.txt");
  EXPECT_EQ(slurp(out / "shots" / "a.txt"), "hello");
  ASSERT_EQ(debug_client_file_write("shots/a.txt", "again", 5, nullptr, 0, err, sizeof err), 0) << err;
  EXPECT_EQ(slurp(out / "shots" / "a.txt"), "again");

  // A folder on the way that is a link out of diag_out is refused.
  fs::create_directory_symlink(outside, out / "away");
  EXPECT_EQ(debug_client_file_write("away/x.txt", "no", 2, nullptr, 0, err, sizeof err), -1);
  EXPECT_NE(std::strstr(err, "link"), nullptr) << err;
  EXPECT_TRUE(fs::is_empty(outside));

  // A link in the file's place is replaced, its target left alone.
  std::ofstream(outside / "victim.txt") << "keep";
  fs::create_symlink(outside / "victim.txt", out / "victim.txt");
  ASSERT_EQ(debug_client_file_write("victim.txt", "mine", 4, nullptr, 0, err, sizeof err), 0) << err;
  EXPECT_FALSE(fs::is_symlink(out / "victim.txt"));
  EXPECT_EQ(slurp(out / "victim.txt"), "mine");
  EXPECT_EQ(slurp(outside / "victim.txt"), "keep");

  // diag_out itself being a link is refused too.
  fs::remove_all(out);
  fs::create_directory_symlink(outside, out);
  EXPECT_EQ(debug_client_file_write("y.txt", "no", 2, nullptr, 0, err, sizeof err), -1);
  EXPECT_FALSE(fs::exists(outside / "y.txt"));
  fs::remove(out);

  // Nothing but the file is left behind (no temporary files).
  ASSERT_EQ(debug_client_file_write("z.txt", "z", 1, nullptr, 0, err, sizeof err), 0) << err;
  int entries = 0;
  for (auto& e : fs::directory_iterator(out)) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);
}

}  // namespace
