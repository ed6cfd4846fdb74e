// The built-in boot: reading SYSTEM.CNF, and booting a disc image into guest
// RAM (the built demo disc, and small discs made here that a console could
// not boot either).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "host/host_boot.h"
#include "platform/plat_process.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_contract.h"
#include "runtime/devices/iso_reader.h"
#include "tests/core/core_fixture.h"
#include "tests/host/host_run.h"

namespace {

// Checks both halves of booting: finding the program's path and stack address in SYSTEM.CNF text,
// and loading a disc image into guest RAM and the CPU record. The text test passes strings
// straight to the two parsing functions. The disc tests open an image with ISOReader, give it to
// host_boot_disc with the fixture's cpu, then look at the registers, the RAM and the error text
// left behind.
TEST(HostSystemCnf, BootLine) {
  struct Case {
    // The expected path uses forward slashes and drops the device and any argument:
    // "cdrom0:\GAME\MAIN.EXE;1 arg" gives "GAME/MAIN.EXE;1". A name without a version gains ";1".
    const char* cnf;
    const char* path;  // "" when refused
    const char* why;
  } cases[] = {
      {"BOOT = cdrom:\\DEMO.EXE;1\r\nTCB = 4\r\n", "DEMO.EXE;1", ""},
      {"boot=cdrom:\\SLUS_000.01;1", "SLUS_000.01;1", ""},
      {"BOOT = cdrom0:\\GAME\\MAIN.EXE;1 arg", "GAME/MAIN.EXE;1", ""},
      {"BOOT = cdrom:MAIN.EXE", "MAIN.EXE;1", ""},
      {"TCB = 4\nEVENT = 10\n", "", "no BOOT line"},
      {"BOOT = host:\\MAIN.EXE;1", "", "does not name a file on the disc"},
      {"BOOT = cdrom:\\", "", "names no file"},
      {"BOOT = cdrom:\\..\\..\\etc\\passwd", "", "names no file"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(host_system_cnf_boot_path(c.cnf, &why), c.path) << c.cnf;
    if (!*c.path) {
      EXPECT_NE(why.find(c.why), std::string::npos) << c.cnf << " -> " << why;
    }
  }
  // STACK is read as hexadecimal without a prefix; a malformed value and a missing line both give
  // 0.
  EXPECT_EQ(host_system_cnf_stack("BOOT = cdrom:\\A.EXE;1\nSTACK = 801FFF00\n"), 0x801FFF00u);
  EXPECT_EQ(host_system_cnf_stack("STACK = 80zz\n"), 0u);
  EXPECT_EQ(host_system_cnf_stack("BOOT = x\n"), 0u);
}

class HostBoot : public CoreMachine {
 protected:
  // The mask keeps an offset within 2 MiB of RAM: 0x80010000 reads at 0x10000.
  uint32_t ram_word(uint32_t addr) {
    uint32_t v;
    std::memcpy(&v, memory_get_ram_ptr() + (addr & 0x1FFFFF), 4);
    return v;
  }
};

TEST_F(HostBoot, DemoDiscLoadsItsProgramInEveryForm) {
  for (const char* name : {"demo.iso", "demo.cue", "demo.chd"}) {
    SCOPED_TRACE(name);
    SetUp();
    // Fills offsets 0 to 0xFFFF, right below the load address, so the word at 0x100 would still
    // read 0xABABABAB if the boot did not clear it.
    std::memset(memory_get_ram_ptr(), 0xAB, 0x10000);  // what a previous run left
    // A non-zero value here lets the later check for 0 show that the boot resets the registers.
    cpu.gpr[5] = 123;
    PS1::ISOReader disc;
    ASSERT_TRUE(disc.Open(std::string(KELVANE_DEMO_DISC_DIR) + "/" + name)) << disc.LastError();
    char err[256] = "";
    ASSERT_EQ(host_boot_disc(&cpu, disc, err, sizeof err), 0) << err;
    EXPECT_EQ(cpu.pc, 0x80010000u);
    EXPECT_EQ(cpu.gpr[29], 0x801FFF00u);
    EXPECT_EQ(cpu.gpr[5], 0u);
    EXPECT_NE(cpu.gpr[28], 0u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR] & 0x40000001u, 0x40000000u) << "COP2 usable, interrupts off";
    EXPECT_EQ(ram_word(0x80000100), 0u) << "kernel area cleared";
    // The program's first instructions are in RAM: crt0 starts with LUI sp.
    EXPECT_EQ(ram_word(0x80010000) >> 16, 0x3C1Du);
  }
}

TEST_F(HostBoot, DiscsThatCannotBootSayWhy) {
  struct Case {
    const char* label;
    // Both "notexe" and "huge" hold only 'x' bytes, yet "huge" must be refused for its size (3 <<
    // 20 = 3145728), so the size has to be checked before the magic.
    std::vector<std::pair<std::string, std::string>> files;
    const char* says;
  } cases[] = {
      {"nocnf", {{"README.TXT", "hello"}}, "has no SYSTEM.CNF"},
      {"noboot", {{"SYSTEM.CNF", "TCB = 4\r\n"}}, "SYSTEM.CNF has no BOOT line"},
      {"missing", {{"SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\r\n"}}, "boots MAIN.EXE;1, which the disc does not hold"},
      {"notexe", {{"SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\r\n"}, {"MAIN.EXE", std::string(4096, 'x')}},
       "is not a PS-X EXE: Invalid magic"},
      {"huge", {{"SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\r\n"}, {"MAIN.EXE", std::string(3 << 20, 'x')}},
       "which is 3145728 bytes: larger than the console's 2 MiB of RAM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto dir = host_test_scratch((std::string("boot_") + c.label).c_str());
    std::string iso = host_make_iso(dir, c.files);
    PS1::ISOReader disc;
    ASSERT_TRUE(disc.Open(iso)) << disc.LastError();
    // Read before the attempt so that the last check can show a refused boot left the load address
    // alone.
    uint32_t before = ram_word(0x80010000);
    char err[256] = "";
    EXPECT_EQ(host_boot_disc(&cpu, disc, err, sizeof err), -1);
    EXPECT_NE(std::string(err).find(c.says), std::string::npos) << err;
    EXPECT_NE(std::string(err).find("disc.iso"), std::string::npos) << "names the disc: " << err;
    EXPECT_EQ(ram_word(0x80010000), before);
  }
}

// A disc cut short names the cut, not a missing SYSTEM.CNF.
TEST_F(HostBoot, ACutImageIsReportedAsTruncated) {
  auto dir = host_test_scratch("boot_cut");
  std::string iso = host_make_iso(dir, {{"SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\r\n"}});
  // Keeps sectors 0 to 9. An ISO 9660 volume descriptor sits at sector 16, so it is gone, yet Open
  // must still succeed and leave the report to the boot.
  std::filesystem::resize_file(iso, 10 * 2048);
  PS1::ISOReader disc;
  ASSERT_TRUE(disc.Open(iso)) << disc.LastError();
  char err[256] = "";
  EXPECT_EQ(host_boot_disc(&cpu, disc, err, sizeof err), -1);
  EXPECT_NE(std::string(err).find("truncated image"), std::string::npos) << err;
  EXPECT_EQ(std::string(err).find("no SYSTEM.CNF"), std::string::npos) << err;
}

}  // namespace
