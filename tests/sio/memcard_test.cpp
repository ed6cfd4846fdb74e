// Card image files: creation, loading, extension bytes, publishing and its
// failures, re-binding and import.
#include "tests/sio/sio_fixture.h"

#include "platform/plat_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

using namespace siotest;
namespace fs = std::filesystem;

namespace {
using Memcard = SioCardTest;

// Builds in memory the image that the tests compare card files with, byte for byte, so they rely
// on memcard_format giving the same bytes at each call.
std::string formatted() {
  std::string s(MEMCARD_SIZE, '\0');
  memcard_format(reinterpret_cast<uint8_t*>(s.data()));
  return s;
}

// Byte i of the sector becomes seed + i modulo 256, so the first byte, at file offset sector *
// 128, is the seed itself. This goes straight to the card in memory, without the port protocol
// that card_write uses. A failing ASSERT_EQ leaves this helper only; the calling test runs on.
void write_sector_pattern(int slot, uint32_t sector, uint8_t seed) {
  uint8_t data[128];
  for (int i = 0; i < 128; ++i) data[i] = uint8_t(seed + i);
  ASSERT_EQ(memcard_write_sector(slot, sector, data), 0);
}
}  // namespace

TEST_F(Memcard, EmptyFolderGetsTwoFormattedCards) {
  std::string img = formatted();
  const auto* f = reinterpret_cast<const uint8_t*>(img.data());
  auto frame = [&](int n) { return f + n * 128; };
  EXPECT_EQ(frame(0)[0], 0x4D);
  EXPECT_EQ(frame(0)[1], 0x43);
  // The last byte of a frame is the XOR of the 127 before it: 0x4D ^ 0x43 = 0x0E, with the rest of
  // the header frame zero.
  EXPECT_EQ(frame(0)[127], 0x0E);
  EXPECT_EQ(frame(1)[0], 0xA0);
  EXPECT_EQ(frame(1)[8], 0xFF);
  EXPECT_EQ(frame(15)[127], 0xA0);
  EXPECT_EQ(frame(16)[3], 0xFF);
  EXPECT_EQ(frame(16)[4], 0x00);
  EXPECT_EQ(frame(35)[127], 0x00);
  EXPECT_EQ(frame(36)[0], 0x00);
  EXPECT_EQ(std::memcmp(frame(63), frame(0), 128), 0);
  EXPECT_EQ(frame(64)[0], 0xFF);
  EXPECT_EQ(f[MEMCARD_SIZE - 1], 0xFF);
  for (int n = 0; n <= 35; ++n) {
    // XOR over all 128 bytes, checksum included, must cancel to 0. For frame 0 that is 0x4D ^ 0x43
    // ^ 0x0E = 0.
    uint8_t x = 0;
    for (int i = 0; i < 128; ++i) x ^= frame(n)[i];
    EXPECT_EQ(x, 0) << "frame " << n << " checksum";
  }
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole card images, which
  // EXPECT_EQ would do.
  for (const char* name : {"card1.mcd", "card2.mcd"}) EXPECT_TRUE(slurp(path(name)) == img) << name;
  EXPECT_EQ(memcard_is_present(0), 1);
  EXPECT_EQ(memcard_is_present(1), 1);
}

TEST_F(Memcard, FilesThatExistButCannotBeUsedAreNeverWritten) {
  std::string img = formatted();
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      {"short file", [](const std::string& p) { put(p, std::string(100, 'x')); }},
      {"folder", [](const std::string& p) { fs::create_directory(p); }},
      {"empty file", [](const std::string& p) { put(p, ""); }},
      {"named pipe", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0) << std::strerror(errno); }},
      {"unreadable file", [](const std::string& p) {
         // The content is a valid card, so the file mode is the one thing that can make the slot
         // refuse it.
         put(p, formatted());
         chmod(p.c_str(), 0);
       }},
  };
  for (const Case& c : cases) {
    if (std::string(c.what) == "unreadable file" && geteuid() == 0) continue;  // root opens anything
    // The previous case may have left a folder, a pipe or a file with mode 0. Removing the entry
    // depends on the parent folder's permissions, not on the file's own.
    fs::remove_all(path("card1.mcd"));
    c.make(path("card1.mcd"));
    bool unreadable = std::string(c.what) == "unreadable file";
    // Only a regular, readable file is read here. Opening the pipe could block with no writer at
    // the other end, and the mode 0 file cannot be opened, so its known content is used instead.
    std::string before = unreadable ? formatted() : fs::is_regular_file(path("card1.mcd")) ? slurp(path("card1.mcd")) : "";
    memcard_init_slots(dir.c_str(), nullptr);
    EXPECT_EQ(memcard_is_present(0), 0) << c.what;
    EXPECT_STRNE(memcard_last_error(0), "") << c.what;
    // With no card in the slot the write must fail at once, so there is no accepted data that a
    // later flush could put into the file.
    EXPECT_EQ(memcard_write_sector(0, 1, reinterpret_cast<const uint8_t*>(img.data())), -1) << c.what;
    // These calls go through flushing, the per-frame service and reloading, and the file has to
    // survive them all. A blocking open of the pipe would hang the test here.
    memcard_flush_all();
    memcard_service_frame();
    memcard_reload_bound();
    memcard_flush_all();
    // Looks at the entry's type without opening it, which matters for the pipe.
    auto type = fs::symlink_status(path("card1.mcd")).type();
    if (type == fs::file_type::regular) {
      // The unreadable file needs its read permission back before its bytes can be compared.
      chmod(path("card1.mcd").c_str(), 0600);
      EXPECT_TRUE(slurp(path("card1.mcd")) == before) << c.what;
    } else {
      EXPECT_TRUE(type == fs::file_type::directory || type == fs::file_type::fifo) << c.what;
    }
    // One unusable file must not cost the other slot its card.
    EXPECT_EQ(memcard_is_present(1), 1) << c.what;
  }
}

TEST_F(Memcard, PathsThatDoNotFitAreRefused) {
  // Each name stays under the usual limit of 255 bytes, so the total is what is too long: 200 +
  // 200 + 150 plus three slashes is 553 characters, before the length of dir.
  std::string deep = dir + "/" + std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(150, 'c');
  memcard_init_slots(deep.c_str(), nullptr);
  EXPECT_EQ(memcard_is_present(0), 0);
  EXPECT_NE(std::string(memcard_last_error(0)).find("too long"), std::string::npos);
  EXPECT_FALSE(fs::exists(deep + "/card1.mcd"));
  // Catches a card written under a shortened path, which the exact check above would miss. The
  // iterator throws when its folder is absent, so the loop relies on the first long folder being
  // there after the refused binding.
  for (const auto& e : fs::recursive_directory_iterator(dir + "/" + std::string(200, 'a')))
    EXPECT_FALSE(e.is_regular_file()) << e.path();

  // Binds usable cards again, so that the two refused rebinds can be shown to leave the old
  // binding in place.
  memcard_init_slots(dir.c_str(), nullptr);
  std::string long_path = dir + "/" + std::string(600, 'x') + ".mcd";
  EXPECT_EQ(memcard_rebind_path(0, long_path.c_str()), -1);
  EXPECT_EQ(memcard_rebind_dir(deep.c_str()), -1);
  const char* bound = nullptr;
  memcard_debug_info(0, &bound, nullptr, nullptr, nullptr);
  EXPECT_EQ(std::string(bound), path("card1.mcd"));
}

TEST_F(Memcard, ExtensionBytesAreKeptOrBlockPublishing) {
  std::string img = formatted();
  std::string ext = "0123456789";
  put(path("card1.mcd"), img + ext);
  // The extension is one byte longer than a card, which makes the file 2 * MEMCARD_SIZE + 1 bytes.
  // The card still loads and takes writes, but its flush is refused.
  put(path("card2.mcd"), img + std::string(MEMCARD_SIZE + 1, 'e'));
  memcard_init_slots(dir.c_str(), nullptr);
  ASSERT_EQ(memcard_is_present(0), 1);
  ASSERT_EQ(memcard_is_present(1), 1);
  write_sector_pattern(0, 70, 1);
  write_sector_pattern(1, 70, 1);
  memcard_flush_all();
  std::string c1 = slurp(path("card1.mcd"));
  EXPECT_EQ(c1.size(), MEMCARD_SIZE + ext.size());
  EXPECT_EQ(c1.substr(MEMCARD_SIZE), ext);
  // Seed 1 plus index 5 gives 6.
  EXPECT_EQ(uint8_t(c1[70 * 128 + 5]), 6);
  // In these tests -2 means that the extension bytes block publishing, while -1 stands for a file
  // that could not be written.
  EXPECT_EQ(memcard_last_flush_result(1), -2);
  EXPECT_EQ(slurp(path("card2.mcd")).size(), 2 * size_t(MEMCARD_SIZE) + 1) << "never rewritten";
  EXPECT_EQ(memcard_write_reportable(1), 0) << "the game is told the save did not take";
}

TEST_F(Memcard, FailedPublishKeepsOldFileAndCardDirty) {
  std::string original = slurp(path("card1.mcd"));
  for (PlatFileFault f : {PLAT_FAULT_CREATE, PLAT_FAULT_WRITE, PLAT_FAULT_FSYNC, PLAT_FAULT_RENAME}) {
    // The fault's value is the seed, so byte 0 of sector 80 ties the file's content to the round
    // that wrote it.
    write_sector_pattern(0, 80, uint8_t(f));
    // The fault is used up by one failed flush: nothing clears it, yet the second flush below must
    // succeed.
    plat_file_inject_fault(f);
    EXPECT_EQ(memcard_flush(0), -1) << f;
    // The old bytes must survive even a failure in the middle of writing, so new data cannot go
    // straight into the card file.
    EXPECT_TRUE(slurp(path("card1.mcd")) == original) << f;
    EXPECT_EQ(memcard_is_dirty(0), 1) << f;
    EXPECT_EQ(memcard_write_reportable(0), 0) << f;
    EXPECT_STRNE(memcard_last_error(0), "") << f;
    // A later flush publishes what the game wrote.
    EXPECT_EQ(memcard_flush(0), 0) << f;
    EXPECT_EQ(memcard_is_dirty(0), 0) << f;
    EXPECT_EQ(memcard_write_reportable(0), 1) << f;
    std::string now = slurp(path("card1.mcd"));
    EXPECT_EQ(uint8_t(now[80 * 128]), uint8_t(f)) << f;
    // The file now holds this round's sector, so the next round needs a fresh copy to compare
    // with.
    memcard_init_slots(dir.c_str(), nullptr);
    original = slurp(path("card1.mcd"));
  }
}

TEST_F(Memcard, UnwritableTargetsReportAndKeepOldFiles) {
  // The card path's parent is a file; the card path is a folder.
  put(path("blocker"), "not a folder");
  fs::create_directory(path("folder.mcd"));
  for (std::string target : {path("blocker") + "/card1.mcd", path("folder.mcd")}) {
    memcard_init_slots(dir.c_str(), nullptr);
    // The rebind is expected to succeed for both targets; the trouble is reported by the flush. In
    // the second round the slot comes from a target that could not be written, and that must not
    // stop the rebind.
    ASSERT_EQ(memcard_rebind_path(0, target.c_str()), 0);
    write_sector_pattern(0, 90, 7);
    EXPECT_EQ(memcard_flush(0), -1) << target;
    EXPECT_EQ(memcard_is_dirty(0), 1) << target;
    EXPECT_STRNE(memcard_last_error(0), "") << target;
  }
  EXPECT_EQ(slurp(path("blocker")), "not a folder");
  EXPECT_TRUE(fs::is_directory(path("folder.mcd")));
  // The failed flush must leave no partial file inside the folder either.
  EXPECT_TRUE(fs::is_empty(path("folder.mcd")));
}

TEST_F(Memcard, FailingDiskTurnsGameWritesToN) {
  // The guest hears about a failing file at its next write, not silently never.
  uint8_t data[128] = {1, 2, 3};
  // A card write takes 138 bytes: 6 before the data, 128 of data, a checksum, two acknowledge
  // bytes and the status. The status is therefore at index 137, 'G' for good.
  EXPECT_EQ(card_write(0, 100, data)[137].rx, 'G');
  plat_file_inject_fault(PLAT_FAULT_WRITE);
  memcard_flush_all();
  // The back-off counts from the failure, and the next card_write moves the clock, so the time is
  // taken before it.
  uint64_t failed_at = g_cycles;
  EXPECT_EQ(card_write(0, 101, data)[137].rx, 'N');
  EXPECT_EQ(memcard_read_sector(0, 101, data), 0) << "still held in memory";
  // Retried after the back-off, the publish succeeds and writes are good again.
  g_cycles = failed_at + MEMCARD_RETRY_CYCLES - 1;
  // One cycle before the back-off ends the card must stay dirty; on the exact cycle, below, it is
  // published.
  memcard_service_frame();
  EXPECT_EQ(memcard_is_dirty(0), 1);
  g_cycles = failed_at + MEMCARD_RETRY_CYCLES;
  memcard_service_frame();
  EXPECT_EQ(memcard_is_dirty(0), 0);
  EXPECT_EQ(card_write(0, 102, data)[137].rx, 'G');
}

TEST_F(Memcard, PublishingWaitsForQuietOrMaximumDelay) {
  std::string original = slurp(path("card1.mcd"));
  uint8_t data[128] = {0x5A};
  EXPECT_EQ(card_write(0, 64, data)[137].rx, 'G');
  EXPECT_TRUE(slurp(path("card1.mcd")) == original) << "the guest's write does not wait for the disk";
  // No quiet time has passed since the write, so this call must leave the card dirty.
  memcard_service_frame();
  EXPECT_EQ(memcard_is_dirty(0), 1) << "still writing";
  g_cycles += MEMCARD_QUIET_CYCLES;
  memcard_service_frame();
  EXPECT_EQ(memcard_is_dirty(0), 0);
  EXPECT_EQ(uint8_t(slurp(path("card1.mcd"))[64 * 128]), 0x5A);

  // A long save that never pauses is still published within the maximum delay.
  uint64_t start = g_cycles;
  int publishes = 0;
  // Each write restarts the quiet time, so only the maximum delay can trigger a publish here,
  // provided the quiet time is longer than one write takes.
  while (g_cycles - start < 2 * MEMCARD_MAX_DELAY_CYCLES) {
    card_write(0, 65, data);  // about 174,000 cycles each
    bool was = memcard_is_dirty(0);
    memcard_service_frame();
    // Counts a publish when a single service call turns the card from dirty to clean.
    publishes += was && !memcard_is_dirty(0);
  }
  EXPECT_GE(publishes, 1);
  EXPECT_LE(publishes, 3);
  // Exit flush publishes whatever is left.
  card_write(0, 66, data);
  // No time is added after the last write, so the flush must publish without waiting for quiet.
  memcard_flush_all();
  EXPECT_EQ(memcard_is_dirty(0), 0);
  EXPECT_EQ(uint8_t(slurp(path("card1.mcd"))[66 * 128]), 0x5A);
}

// A rollback puts a snapshot's image back as the guest's writes would: the
// player's own card too, published later like any write; an image the card
// already holds changes nothing, an empty slot takes none.
TEST_F(Memcard, ARestoredImageIsWrittenLikeTheGuestsSectors) {
  std::string original = slurp(path("card1.mcd"));
  std::vector<uint8_t> image(original.begin(), original.end());
  // The result is 0 when the image matches the card, 1 when it changed something and -1 when it
  // was refused. The first case must not make the card dirty, or an unchanged restore would cause
  // a publish.
  EXPECT_EQ(memcard_restore_image(0, image.data()), 0);
  EXPECT_EQ(memcard_is_dirty(0), 0);
  image[64 * 128] = 0x5A;
  EXPECT_EQ(memcard_restore_image(0, image.data()), 1);
  EXPECT_EQ(memcard_is_dirty(0), 1);
  uint8_t s[128];
  memcard_read_sector(0, 64, s);
  EXPECT_EQ(s[0], 0x5A);
  EXPECT_TRUE(slurp(path("card1.mcd")) == original) << "published by the deferred publishing, not at once";
  g_cycles += MEMCARD_QUIET_CYCLES;
  memcard_service_frame();
  EXPECT_EQ(uint8_t(slurp(path("card1.mcd"))[64 * 128]), 0x5A);
  memcard_rebind_path(1, "");
  EXPECT_EQ(memcard_restore_image(1, image.data()), -1);
  EXPECT_EQ(memcard_restore_image(0, nullptr), -1);
}

TEST_F(Memcard, ImportOnlyIntoSessionBoundSlots) {
  std::string home = slurp(path("card1.mcd"));
  // The image lacks the header of a formatted card, and the import is still expected to take it as
  // it is.
  std::vector<uint8_t> host(MEMCARD_SIZE, 0x11);
  EXPECT_EQ(memcard_import_raw(0, host.data()), -1) << "the player's own card";
  EXPECT_TRUE(slurp(path("card1.mcd")) == home);
  uint8_t s0[128];
  memcard_read_sector(0, 0, s0);
  EXPECT_EQ(s0[0], 0x4D) << "in-memory card untouched";

  // Session: cards move to a session folder; the host's card lands there.
  std::string session = path("session");
  write_sector_pattern(0, 120, 9);  // pending save goes to the player's file first
  // The switch must publish to the old file before loading from the new folder, otherwise sector
  // 120 would be lost or land in the session's card.
  ASSERT_EQ(memcard_rebind_dir(session.c_str()), 0);
  EXPECT_EQ(uint8_t(slurp(path("card1.mcd"))[120 * 128]), 9);
  EXPECT_EQ(slurp(session + "/card1.mcd").size(), size_t(MEMCARD_SIZE));
  // No flush follows, so the import itself must write the session file.
  EXPECT_EQ(memcard_import_raw(0, host.data()), 0);
  EXPECT_TRUE(slurp(session + "/card1.mcd") == std::string(MEMCARD_SIZE, 0x11));
  EXPECT_EQ(uint8_t(slurp(path("card1.mcd"))[120 * 128]), 9);

  // Back home: the session's last sector goes to the session file, and the
  // player's card is read again, not overwritten.
  write_sector_pattern(0, 122, 0x77);
  // Binding the player's own path also ends the permission to import, as the refused import
  // further down shows.
  ASSERT_EQ(memcard_rebind_path(0, path("card1.mcd").c_str()), 0);
  EXPECT_EQ(uint8_t(slurp(session + "/card1.mcd")[122 * 128]), 0x77);
  memcard_read_sector(0, 120, s0);
  EXPECT_EQ(s0[0], 9);
  write_sector_pattern(0, 121, 3);
  memcard_flush_all();
  std::string after = slurp(path("card1.mcd"));
  // 0x4D instead of 0x11 shows that the host's image left memory with the rebind. Had it stayed,
  // this flush would have put it over the player's card.
  EXPECT_EQ(uint8_t(after[0]), 0x4D);
  EXPECT_EQ(uint8_t(after[121 * 128]), 3);
  EXPECT_EQ(memcard_import_raw(0, host.data()), -1);

  // Unbound slot: refused and unchanged.
  memcard_rebind_path(1, "");
  EXPECT_EQ(memcard_import_raw(1, host.data()), -1);
  EXPECT_EQ(memcard_is_present(1), 0);
  EXPECT_EQ(memcard_import_raw(0, nullptr), -1);
}

TEST_F(Memcard, RebindAndReload) {
  EXPECT_EQ(memcard_rebind_path(0, ""), 0);
  EXPECT_EQ(memcard_is_present(0), 0);
  std::string nested = path("a/b/card2.mcd");
  EXPECT_EQ(memcard_rebind_path(1, nested.c_str()), 0);
  EXPECT_TRUE(fs::is_directory(path("a/b")));
  // Slots are numbered 0 and 1, so 2 is out of range.
  EXPECT_EQ(memcard_rebind_path(2, nested.c_str()), -1);

  // Reload: a dirty card is published before its file is read back.
  memcard_init_slots(dir.c_str(), nullptr);
  write_sector_pattern(0, 200, 4);
  // Reading the file first would bring back the old sector 200 and lose the write.
  EXPECT_EQ(memcard_reload_bound(), 0);
  uint8_t s[128];
  ASSERT_EQ(memcard_read_sector(0, 200, s), 0);
  EXPECT_EQ(s[0], 4);
  // When that publish fails, the card and its unsaved sector stay.
  write_sector_pattern(0, 202, 5);
  plat_file_inject_fault(PLAT_FAULT_RENAME);
  memcard_reload_bound();
  ASSERT_EQ(memcard_read_sector(0, 202, s), 0);
  EXPECT_EQ(s[0], 5);
  EXPECT_EQ(memcard_is_dirty(0), 1);
  // The injected fault is spent, so this flush gets sector 202 out and leaves the slot clean for
  // the next step.
  memcard_flush_all();
  // A slot whose file vanished loses its card.
  fs::remove(path("card2.mcd"));
  // Unlike memcard_init_slots, which puts formatted cards into an empty folder, a reload must not
  // create the missing file again.
  memcard_reload_bound();
  EXPECT_EQ(memcard_is_present(1), 0);
  EXPECT_FALSE(fs::exists(path("card2.mcd")));
  // A new boot publishes what the last one left unpublished before binding.
  memcard_init_slots(dir.c_str(), nullptr);
  write_sector_pattern(0, 201, 8);
  memcard_init_slots(dir.c_str(), nullptr);
  ASSERT_EQ(memcard_read_sector(0, 201, s), 0);
  EXPECT_EQ(s[0], 8);
  // Disabled slots and configured paths.
  std::string custom = path("custom/mine.mcd");
  // The second member switches the slot on or off. Slot 1 has a path of its own, whose folder and
  // card file are created by the binding.
  MemcardSlotConfig cfg[2] = {{nullptr, 0}, {custom.c_str(), 1}};
  memcard_init_slots(dir.c_str(), cfg);
  EXPECT_EQ(memcard_is_present(0), 0);
  EXPECT_EQ(memcard_is_present(1), 1);
  EXPECT_EQ(fs::file_size(custom), size_t(MEMCARD_SIZE));
}

TEST_F(Memcard, SummaryAndDebugViews) {
  MemcardSummary s;
  EXPECT_EQ(memcard_summary_path(path("card1.mcd").c_str(), &s), 0);
  EXPECT_EQ(s.present, 1);
  EXPECT_EQ(s.formatted, 1);
  EXPECT_EQ(s.used, 0);
  EXPECT_EQ(s.total, 15);
  EXPECT_EQ(s.size, int64_t(MEMCARD_SIZE));
  EXPECT_GT(s.mtime, 1000000000);

  std::string img = formatted();
  // Frame 0 is the header, so directory frame 3 belongs to the third block and shows up as
  // used_flags[2]. The frame's checksum is left as it was, so the entry must count by its first
  // byte alone.
  img[3 * 128] = char(0x51);
  put(path("used.mcd"), img);
  memcard_summary_path(path("used.mcd").c_str(), &s);
  EXPECT_EQ(s.used, 1);
  EXPECT_EQ(s.used_flags[2], 1);
  // The structure still holds the values of used.mcd, so present has to be reset for the missing
  // file.
  memcard_summary_path(path("missing.mcd").c_str(), &s);
  EXPECT_EQ(s.present, 0);
  EXPECT_EQ(memcard_summary_path(nullptr, nullptr), -1);

  uint8_t buf[16];
  // Only 4 bytes remain before the end of the card, so the request for 16 is cut to 4; starting at
  // the end gives 0.
  EXPECT_EQ(memcard_debug_read_buffer(0, MEMCARD_SIZE - 4, 16, buf), 4u);
  EXPECT_EQ(memcard_debug_read_buffer(0, MEMCARD_SIZE, 16, buf), 0u);
  EXPECT_EQ(memcard_debug_read_buffer(2, 0, 16, buf), 0u);
  uint8_t magic[2];
  int present = 0;
  EXPECT_EQ(memcard_debug_info(1, nullptr, magic, &present, nullptr), 0);
  EXPECT_EQ(magic[0], 'M');
  EXPECT_EQ(present, 1);
  EXPECT_EQ(memcard_debug_info(2, nullptr, nullptr, nullptr, nullptr), -1);
  std::vector<uint8_t> raw(MEMCARD_SIZE);
  EXPECT_EQ(memcard_export_raw(0, raw.data()), 0);
  EXPECT_EQ(std::string(raw.begin(), raw.end()), formatted());
}

namespace {
// The length that codec_save reports. It is global, so the test that changes it sets it back to 3
// at its end.
int g_save_len = 3;
// Accepts no extension at all, as on a freshly formatted card, or exactly XYZ. Anything else gives
// -1, which blocks later flushes of that card.
int codec_load(int, const uint8_t*, const uint8_t* bytes, int length) {
  return length == 0 || (length == 3 && std::memcmp(bytes, "XYZ", 3) == 0) ? 0 : -1;
}
// Reports the full length even when it exceeds the capacity, and copies nothing then, so the
// caller has to compare the result with the capacity before using the buffer.
int codec_save(int, const uint8_t*, uint8_t* out, int capacity) {
  if (g_save_len <= capacity) std::memcpy(out, "XYZ", size_t(g_save_len < 3 ? g_save_len : 3));
  return g_save_len;
}
}  // namespace

TEST_F(Memcard, ExtensionCodecOwnsTheTrailingBytes) {
  // Installing the codec blocks cards loaded without it until they are read again.
  memcard_set_extension_codec(codec_load, codec_save);
  EXPECT_EQ(memcard_extension_codec_active(), 1);
  write_sector_pattern(0, 300, 1);
  EXPECT_EQ(memcard_flush(0), -2);
  memcard_reload_bound();
  // Written once more so that the flush has something to publish, whichever image the reload left
  // in memory.
  write_sector_pattern(0, 300, 1);
  g_save_len = 3;
  EXPECT_EQ(memcard_flush(0), 0);
  std::string f = slurp(path("card1.mcd"));
  EXPECT_EQ(f.size(), size_t(MEMCARD_SIZE) + 3);
  EXPECT_EQ(f.substr(MEMCARD_SIZE), "XYZ");
  // A codec that overruns its buffer publishes nothing.
  g_save_len = int(MEMCARD_SIZE) + 1;
  write_sector_pattern(0, 301, 2);
  EXPECT_EQ(memcard_flush(0), -2);
  // f is the last good publish, so neither sector 301 nor a changed extension may have reached the
  // file.
  EXPECT_TRUE(slurp(path("card1.mcd")) == f);
  // A file whose extension the codec rejects loads but is never flushed.
  put(path("card2.mcd"), formatted() + "bad");
  memcard_reload_bound();
  EXPECT_EQ(memcard_is_present(1), 1);
  write_sector_pattern(1, 300, 3);
  EXPECT_EQ(memcard_flush(1), -2);
  EXPECT_EQ(slurp(path("card2.mcd")).substr(MEMCARD_SIZE), "bad");
  // The codec is shared by all slots and would outlast this test, so it is taken out again.
  memcard_set_extension_codec(nullptr, nullptr);
  EXPECT_EQ(memcard_extension_codec_active(), 0);
  g_save_len = 3;
}

// A card file without write permission is loaded and readable, but the
// slot cannot publish: the game's writes answer 'N' and the file is never
// replaced. At the end of the run the unsaved card goes to a rescue copy.
TEST_F(Memcard, ReadOnlyCardIsNeverReplacedAndItsWritesFail) {
  const std::string state = path("state");
  // Rescue copies go below this folder; pointing it into the test folder keeps them out of the
  // user's real state folder.
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  ASSERT_EQ(chmod(path("card1.mcd").c_str(), 0444), 0);
  memcard_init_slots(dir.c_str(), nullptr);
  EXPECT_EQ(memcard_is_present(0), 1);
  EXPECT_EQ(memcard_write_reportable(0), 0);
  EXPECT_EQ(memcard_write_reportable(1), 1);
  EXPECT_NE(std::string(memcard_last_error(0)).find("is read-only"), std::string::npos) << memcard_last_error(0);
  uint8_t data[128] = {7, 7, 7};
  EXPECT_EQ(card_write(0, 64, data)[137].rx, 'N');
  EXPECT_EQ(card_write(1, 64, data)[137].rx, 'G');
  // Replacing a file by rename needs write permission on the folder, not on the file, so the
  // system would not stop it. The slot has to respect the file's own mode.
  EXPECT_EQ(memcard_flush(0), -1);
  EXPECT_TRUE(slurp(path("card1.mcd")) == formatted()) << "a read-only card was replaced";

  // Slot 0 stays unsaved, which gives 1, although slot 1 is published in the same call.
  EXPECT_EQ(memcard_exit_flush(), 1);
  EXPECT_EQ(memcard_is_dirty(1), 0) << "slot 2 saved as usual";
  std::vector<fs::path> copies;
  for (const auto& e : fs::directory_iterator(state + "/kelvane/rescue")) copies.push_back(e.path());
  ASSERT_EQ(copies.size(), 1u);
  // rfind with position 0 is a prefix test; the rest of the name is left open.
  EXPECT_EQ(copies[0].filename().string().rfind("card1-", 0), 0u) << copies[0];
  std::string copy = slurp(copies[0].string());
  ASSERT_EQ(copy.size(), MEMCARD_SIZE);
  EXPECT_EQ(std::memcmp(copy.data() + 64 * 128, data, 128), 0) << "the copy holds what the game wrote";
  // Still unsaved, but said (and copied) once.
  EXPECT_EQ(memcard_exit_flush(), 1);
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(state + "/kelvane/rescue")) (void)e, ++n;
  EXPECT_EQ(n, 1u);
  chmod(path("card1.mcd").c_str(), 0644);
  // The environment belongs to the whole process, so later tests would otherwise inherit a path
  // into this test's folder.
  unsetenv("XDG_STATE_HOME");
}

TEST_F(Memcard, AFailingDiskAtTheEndLeavesTheOldFileAndARescueCopy) {
  const std::string state = path("state");
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  write_sector_pattern(0, 200, 9);
  // The fault hits the publish of the card; the rescue copy, written afterwards, must still
  // succeed.
  plat_file_inject_fault(PLAT_FAULT_RENAME);
  EXPECT_EQ(memcard_exit_flush(), 1);
  EXPECT_TRUE(slurp(path("card1.mcd")) == formatted());
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(state + "/kelvane/rescue")) {
    ++n;
    std::string copy = slurp(e.path().string());
    EXPECT_EQ(uint8_t(copy[200 * 128]), 9);
  }
  EXPECT_EQ(n, 1u);
  unsetenv("XDG_STATE_HOME");
}

TEST_F(Memcard, StaleTemporaryFilesGoAtBinding) {
  const std::string stale = path("card1.mcd") + ".tmp2147483646.7.ff";
  // The content is no usable card, so the leftover has to be deleted and must not be taken for a
  // newer version of card1.mcd.
  put(stale, "half a card");
  memcard_init_slots(dir.c_str(), nullptr);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(slurp(path("card1.mcd")) == formatted());
}
