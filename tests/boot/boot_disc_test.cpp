// The disc boot as the console does it: SYSTEM.CNF and the EXE read through
// the CD-ROM controller's commands, sectors and DMA, in every image form;
// discs that cannot boot say why, naming the real cause.
#include <fstream>
#include <set>

#include "config/config_types.h"
#include "diag/fntrace.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/psx_kernel.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/iso_reader.h"
#include "runtime/devices/iso_service.h"
#include "tests/boot/boot_machine.h"

namespace {

std::vector<uint8_t> file_bytes(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

std::string demo(const char* form) { return std::string(KELVANE_DEMO_DISC_DIR) + "/demo." + form; }

// Where the demo's EXE sits on its disc, as a reader of our own sees it.
PS1::ISOFileEntry demo_exe_entry() {
  PS1::ISOReader reader;
  PS1::ISOFileEntry entry{};
  EXPECT_TRUE(reader.Open(demo("iso"))) << reader.LastError();
  EXPECT_TRUE(reader.FindFile("DEMO.EXE;1", &entry) || reader.FindFile("DEMO.EXE", &entry));
  return entry;
}

class BootDisc : public BootMachine {};

TEST_F(BootDisc, TheDemoDiscLoadsThroughTheCdRomInEveryForm) {
  const std::vector<uint8_t> exe = file_bytes(std::string(KELVANE_GUEST_DIR) + "/demo.exe");
  ASSERT_GT(exe.size(), 2048u);
  const PS1::ISOFileEntry entry = demo_exe_entry();
  ASSERT_GT(entry.lba, 16u);
  for (const char* form : {"iso", "cue", "chd"}) {
    SCOPED_TRACE(form);
    ASSERT_TRUE(boot_disc(demo(form))) << boot_error;
    EXPECT_EQ(boot.loaded.boot_path, "DEMO.EXE;1");
    EXPECT_EQ(g_boot_cpu.pc, 0x80010000u);
    EXPECT_EQ(g_boot_cpu.gpr[29], 0x801FFF00u);
    EXPECT_NE(g_boot_cpu.gpr[28], 0u);
    EXPECT_EQ(g_boot_cpu.cop0[12] & 0x40000001u, 0x40000000u) << "COP2 usable, interrupts off";
    EXPECT_EQ(std::memcmp(ram() + 0x10000, exe.data() + 2048, exe.size() - 2048), 0) << "the payload as on the disc";
    EXPECT_EQ(boot.loaded.load_lo, 0x10000u);
    EXPECT_EQ(boot.loaded.load_hi, 0x10000u + (uint32_t)(exe.size() - 2048));

    // The controller served it: Setloc/ReadN commands, one delivered sector
    // per sector of the EXE (and of SYSTEM.CNF and the directory).
    const CdromCommandHistoryEntry* cmds = nullptr;
    const uint64_t ncmd = cdrom_debug_get_command_history(&cmds);
    int readn = 0, setloc = 0;
    for (uint64_t i = 0; i < ncmd && i < CDROM_COMMAND_HISTORY_SIZE; ++i) {
      if (cmds[i].kind != 'C') continue;
      readn += cmds[i].cmd == 0x06;
      setloc += cmds[i].cmd == 0x02;
    }
    EXPECT_GE(readn, 4) << "volume descriptor, directory, SYSTEM.CNF, EXE";
    EXPECT_EQ(readn, setloc);
    const CdromSectorHistoryEntry* secs = nullptr;
    const uint64_t nsec = cdrom_debug_get_sector_history(&secs);
    std::set<int32_t> read;
    for (uint64_t i = 0; i < nsec && i < CDROM_SECTOR_HISTORY_SIZE; ++i)
      if (secs[i].delivered) read.insert(secs[i].lba);
    const uint32_t exe_sectors = (uint32_t)((exe.size() + 2047) / 2048);
    for (uint32_t s = 0; s < exe_sectors; ++s) EXPECT_TRUE(read.count((int32_t)(entry.lba + s))) << s;
    EXPECT_TRUE(read.count(16)) << "the volume descriptor";
    PsxKernelStats ks;
    psx_kernel_stats(&ks);
    EXPECT_GE(ks.cd_sectors, exe_sectors + 3);
    // No reader but the controller's: every image read was one of its sectors.
    if (iso_prefetch_enabled_for_test()) {
      uint64_t hits = 0, misses = 0;
      cdrom_prefetch_stats(&hits, &misses);
      EXPECT_EQ(hits + misses, nsec);
    }
  }
}

TEST_F(BootDisc, TheKernelIsInPlaceAndTheEntryConfigured) {
  ASSERT_TRUE(boot_disc(demo("cue"))) << boot_error;
  EXPECT_EQ(ram32(0x80), 0x3C1A8000u) << "the exception vector: lui k0, 0x8000";
  EXPECT_EQ(ram32(0x84), 0x275A0C80u) << "addiu k0, k0, 0x0C80";
  EXPECT_EQ(ram32(0xA0) >> 16, 0x2408u) << "the call vectors jump to the table dispatchers";
  EXPECT_EQ(ram32(0x108), 0x80003000u) << "the process control block";
  EXPECT_EQ(ram32(0x114), 4u * 192u) << "TCB = 4 from SYSTEM.CNF";
  EXPECT_EQ(ram32(0x124), 16u * 28u) << "EVENT = 10 (hexadecimal)";
  EXPECT_EQ(ram32(ram32(0x80003000u)), 0x4000u) << "thread 0 in use and current";
  EXPECT_EQ(ram32(ram32(0x80003000u) + 0x88), 0x80010000u) << "it starts at the entry";
  EXPECT_EQ(boot.game_entry, 0x80010000u);
  EXPECT_EQ(fntrace_is_game_started(), 0);
  EXPECT_EQ(g_text_image_lo, 0x10000u);
  EXPECT_EQ(g_overlay_region_floor, boot.loaded.load_hi);
  EXPECT_EQ(dirty_ram_is_dirty(0x80010000u), 1) << "the loaded program is run-time code";
}

TEST_F(BootDisc, DiscsThatCannotBootSayWhy) {
  std::string big_exe(2048 + 0x1F8000, '\0');  // a header and a payload that fills RAM past its end
  std::memcpy(&big_exe[0], "PS-X EXE", 8);
  const uint32_t words[] = {0x80010000u, 0, 0x80010000u, 0x1F8000u};
  std::memcpy(&big_exe[0x10], words, sizeof words);
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> files;
    const char* says;
  } cases[] = {
      {"nocnf", {{"README.TXT", "hello"}}, "has no SYSTEM.CNF"},
      {"noboot", {{"SYSTEM.CNF", "TCB = 4\r\n"}}, "SYSTEM.CNF has no BOOT line"},
      {"badtcb", {{"SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\r\nTCB = 4x\r\n"}}, "TCB line is not a hexadecimal"},
      {"hugetcb", {{"SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\r\nTCB = 100\r\n"}}, "asks for 256 threads"},
      {"missing", {{"SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\r\n"}}, "boots MAIN.EXE;1, which the disc does not hold"},
      {"notexe", {{"SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\r\n"}, {"MAIN.EXE", std::string(4096, 'x')}},
       "is not a PS-X EXE: Invalid magic"},
      {"tiny", {{"SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\r\n"}, {"MAIN.EXE", "PS-X EXE"}}, "too few for a PS-X EXE"},
      {"toobig", {{"SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\r\n"}, {"MAIN.EXE", big_exe}}, "is larger than RAM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string iso = boot_make_iso(dir / c.label, c.files);
    EXPECT_FALSE(boot_disc(iso));
    EXPECT_NE(boot_error.find(c.says), std::string::npos) << boot_error;
  }
}

// (A truncated image is refused when it is mounted: the controller reads
// what an image cannot supply as zeros, see tests/host.)
TEST_F(BootDisc, AnEmptyDriveNamesTheSectorItCouldNotRead) {
  EXPECT_FALSE(boot_disc(""));
  EXPECT_NE(boot_error.find("reading sector 16 failed: the drive refused to read"), std::string::npos) << boot_error;
}

}  // namespace

namespace {

// The game entry and the image bounds after a boot: from the loaded EXE,
// game.toml's entry_pc and overlay floor first when they are given; bounds
// only above 0x10000 and the start only below the end.
TEST(BootConfigureGame, EntryAndImageBoundsFollowTheExeAndTheConfiguration) {
  struct Case {
    uint32_t load_lo, load_hi, cfg_entry, cfg_floor;
    uint32_t entry, text_lo, floor;
  } cases[] = {
      {0x10000, 0x24000, 0, 0, 0x80010000u, 0x10000, 0x24000},                 // the usual EXE
      {0x20000, 0x60000, 0, 0, 0x80010000u, 0x20000, 0x60000},                 // loaded higher
      {0x10000, 0x24000, 0x80012345u, 0x90000, 0x80012345u, 0x10000, 0x90000},  // game.toml wins
      {0x8000, 0x0C000, 0, 0, 0x80010000u, 0x10000, 0x98000},                  // below 0x10000: defaults stay
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.load_lo);
    PsxBootResult loaded;
    loaded.entry = 0x80010000u;
    loaded.load_lo = c.load_lo;
    loaded.load_hi = c.load_hi;
    KelvaneV4::GameConfig game;
    game.entry_pc = c.cfg_entry;
    KelvaneV4::RuntimeConfig rt;
    rt.has_overlay_region_floor = c.cfg_floor != 0;
    rt.overlay_region_floor = c.cfg_floor;
    HostBoot hb;
    host_boot_configure_game(loaded, &game, &rt, &hb);
    EXPECT_EQ(hb.game_entry, c.entry);
    EXPECT_EQ(g_text_image_lo, c.text_lo);
    EXPECT_EQ(g_overlay_region_floor, c.floor);
    EXPECT_EQ(fntrace_is_game_started(), 0);
  }
}

}  // namespace
