// The kernel test disc (guest/programs/kernel): a program of ours written
// against the console kernel's calls, booted through the CD-ROM in every
// image form, checks itself and reports in its result block; the host side
// checks what the program cannot see (the console text, the card file, the
// pad it read, the game-started marker, the kernel's statistics).
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "diag/fntrace.h"
#include "diag/psx_segment_miss.h"
#include "guest/guest_result.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/guest_tty.h"
#include "runtime/core/psx_bios_threads.h"
#include "runtime/core/psx_kernel.h"
#include "runtime/input/sio.h"
#include "state/boot_state.h"
#include "tests/boot/boot_machine.h"

namespace {

enum : uint32_t { ST_MAGIC, ST_PAD_ID, ST_PAD_BUTTONS, ST_VBLANKS, ST_HOOKS, ST_CHAIN, ST_DONE, ST_CARD_FD };
constexpr uint32_t kStatus = 0x80000F80u;

std::string disc(const char* form) { return std::string(KELVANE_KERNEL_DISC_DIR) + "/kernel_disc." + form; }

std::string tty_text() {
  static uint8_t buf[PSX_GUEST_TTY_RING];
  size_t n = psx_guest_tty_snapshot(buf, sizeof buf, nullptr);
  return std::string(reinterpret_cast<char*>(buf), n);
}

class KernelDisc : public BootMachine {
 protected:
  uint32_t status(uint32_t i) { return ram32(kStatus + 4 * i); }
  bool finished() { return ram32(kStatus + 4 * ST_DONE) == 1; }

  // Boots the disc, holds a pad in port 1 and runs until the program is done.
  void run_disc(const std::string& path) {
    psx_guest_tty_reset();
    ASSERT_TRUE(boot_disc(path)) << boot_error;
    sio_set_pad_connected(0, 1);
    sio_set_pad_state_slot(0, 0xBFF7);  // cross and start held (active low)
    run(3000, [this] { return finished(); });
    ASSERT_TRUE(finished()) << "after " << frames << " frames:\n" << tty_text();
  }
  void expect_passed() {
    guest_result::Block b;
    ASSERT_TRUE(guest_result::read(ram(), 0x200000, &b));
    EXPECT_TRUE(guest_result::passed(b)) << "pass " << b.pass << " fail " << b.fail << " first " << b.first_fail
                                         << "\n" << tty_text();
    EXPECT_EQ(b.pass, 40u);
  }
};

TEST_F(KernelDisc, BootsAndPassesInEveryForm) {
  for (const char* form : {"cue", "iso", "chd"}) {
    SCOPED_TRACE(form);
    run_disc(disc(form));
    expect_passed();
    EXPECT_NE(tty_text().find("kelvane kernel disc: printf -42 00007 beef k%\n"), std::string::npos) << tty_text();
    EXPECT_NE(tty_text().find("KTR1 pass=40 fail=0 first=0\n"), std::string::npos);
    EXPECT_EQ(status(ST_PAD_ID), 0x41u) << "a digital pad";
    EXPECT_EQ(status(ST_PAD_BUTTONS), 0xBFF7u) << "the buttons the host holds";
    EXPECT_GE(status(ST_HOOKS), 2u);
    PsxKernelStats ks;
    psx_kernel_stats(&ks);
    EXPECT_GT(ks.interrupts, 5u) << "interrupts went through the kernel's vector";
    EXPECT_GT(ks.pad_polls, 2u);
    EXPECT_GT(ks.card_sectors, 20u);
    EXPECT_EQ(ks.patched_calls, 2u) << "the program's own putchar, twice";
  }
}

TEST_F(KernelDisc, TheSaveFileIsOnTheCardFileAfterwards) {
  run_disc(disc("cue"));
  expect_passed();
  const std::string card = boot_file_text(dir / "cards" / "card1.mcd");
  ASSERT_EQ(card.size(), 131072u);
  int block = 0;
  for (int n = 1; n <= 15 && !block; ++n)
    if ((uint8_t)card[n * 128] == 0x51 && card.compare(n * 128 + 10, 9, std::string("KELVTEST\0", 9)) == 0) block = n;
  ASSERT_NE(block, 0) << "a directory frame names the file";
  uint8_t x = 0;
  for (int i = 0; i < 127; ++i) x ^= (uint8_t)card[block * 128 + i];
  EXPECT_EQ((uint8_t)card[block * 128 + 127], x) << "the frame's checksum";
  for (int i = 0; i < 256; ++i) ASSERT_EQ((uint8_t)card[block * 8192 + i], (uint8_t)(i * 7 + 1)) << i;
  EXPECT_EQ(card.compare(0, 2, "MC"), 0);

  // A second boot finds the file of the first, erases it and writes it again.
  run_disc(disc("cue"));
  expect_passed();
}

TEST_F(KernelDisc, TheGameStartedMarkerFlipsOnceAtTheEntry) {
  run_disc(disc("iso"));
  expect_passed();
  EXPECT_EQ(boot.game_entry, 0x80010000u);
  EXPECT_EQ(fntrace_is_game_started(), 1);
  // The side effects ran: the armed one-shot capture was taken and disarmed.
  EXPECT_EQ(boot_state_capture_armed(), 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "start.state"));
  // The program's pages stayed interpretable after the baseline clear.
  EXPECT_EQ(ram32(0x0), 0u) << "the low boot scratch was cleared";
}

TEST_F(KernelDisc, KernelCallsGiveTheSameResultsWithAndWithoutTheEventShortcuts) {
  for (int hle : {0, 1}) {
    SCOPED_TRACE(hle);
    psx_guest_tty_reset();
    ASSERT_TRUE(boot_disc(disc("cue"))) << boot_error;
    psx_bios_hle_configure(hle, 0);
    const uint64_t ring_before = psx_hle_ring_seq();
    sio_set_pad_connected(0, 1);
    run(3000, [this] { return finished(); });
    ASSERT_TRUE(finished());
    expect_passed();
    bool native = false;
    for (uint64_t s = ring_before; s < psx_hle_ring_seq(); ++s)
      if (const PsxHleCallRecord* r = psx_hle_ring_entry(s)) native |= r->route == PSX_HLE_ROUTE_NATIVE;
    EXPECT_EQ(native, hle == 1) << "event calls answered by the shortcut tier only when it is on";
  }
}

TEST_F(KernelDisc, UnderTheFiberScheduler) {
  setenv("PSX_HLE_SCHEDULER", "0", 1);
  psx_hle_scheduler_reset();
  run_disc(disc("cue"));
  expect_passed();
  unsetenv("PSX_HLE_SCHEDULER");
  psx_hle_scheduler_reset();
}

TEST_F(KernelDisc, AnUnknownCallIsOneLineNamingTableAndNumberAndTheProgramGoesOn) {
  const uint64_t before = crash_trace_unknown_seq_get();
  ::testing::internal::CaptureStderr();
  run_disc(disc("cue"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  expect_passed();
  EXPECT_NE(err.find("kelvane: unknown kernel call B0:5A"), std::string::npos) << err;
  EXPECT_EQ(err.find("unknown kernel call", err.find("unknown kernel call") + 1), std::string::npos) << "one line";
  EXPECT_EQ(crash_trace_unknown_seq_get(), before + 1) << "counted with the unknown dispatches";
  EXPECT_NE(err.find("tty: KTR1 pass=40 fail=0"), std::string::npos) << "the console text on the terminal";
}

}  // namespace
