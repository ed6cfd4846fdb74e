/*
 * Feeds bytes to the guest TTY one at a time and checks its two outputs: the readable echo written
 * to a host stream, and the raw bytes a snapshot returns. The fixture sends the echo to a
 * temporary file and detaches it before closing it. The TTY's state outlives a test, so SetUp
 * resets it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/core/guest_tty.h"

namespace {

class Tty : public ::testing::Test {
 protected:
  std::FILE* echo = nullptr;
  void SetUp() override {
    echo = std::tmpfile();
    ASSERT_NE(echo, nullptr);
    psx_guest_tty_set_echo(echo);
    psx_guest_tty_reset();
  }
  void TearDown() override {
    psx_guest_tty_set_echo(nullptr);
    std::fclose(echo);
  }
  void feed(const std::string& s) {
    for (unsigned char c : s) psx_guest_tty_putchar(c);
  }
  // Returns everything echoed to the file so far, not just the newest part. Reading through to EOF
  // also lets the stream go back to writing without another seek.
  std::string echoed() {
    std::fflush(echo);
    std::rewind(echo);
    std::string out;
    int c;
    while ((c = std::fgetc(echo)) != EOF) out.push_back((char)c);
    return out;
  }
};

TEST_F(Tty, LinesAreEchoedAndEveryByteIsKept) {
  feed("AB\r\nC\n");
  EXPECT_EQ(echoed(), "tty: AB\ntty: C\n");
  uint8_t buf[16];
  uint64_t total = 0;
  ASSERT_EQ(psx_guest_tty_snapshot(buf, sizeof buf, &total), 6u);
  EXPECT_EQ(total, 6u);
  EXPECT_EQ(std::string((char*)buf, 6), "AB\r\nC\n");
}

TEST_F(Tty, LongLinesArePrintedInPiecesOf256) {
  feed(std::string(300, 'x'));
  EXPECT_EQ(echoed(), "tty: " + std::string(256, 'x') + "\n");
  feed("\n");
  EXPECT_EQ(echoed(), "tty: " + std::string(256, 'x') + "\ntty: " + std::string(44, 'x') + "\n");
  // A carriage return at a full line ends it and starts an empty one.
  feed(std::string(256, 'y') + "\rz\n");
  EXPECT_NE(echoed().find("tty: " + std::string(256, 'y') + "\ntty: z\n"), std::string::npos);
}

TEST_F(Tty, EchoEscapesControlBytesButTheRingKeepsThem) {
  const std::string raw = "\x1b[2J\x07ok\\\xff\t!\n";
  feed(raw);
  // The backslash is doubled, so a literal one cannot be mistaken for the start of an escape.
  EXPECT_EQ(echoed(), "tty: \\x1b[2J\\x07ok\\\\\\xff\\x09!\n");
  std::vector<uint8_t> buf(64);
  size_t n = psx_guest_tty_snapshot(buf.data(), buf.size(), nullptr);
  EXPECT_EQ(std::string((char*)buf.data(), n), raw);
}

TEST_F(Tty, SnapshotHoldsTheLast64KiB) {
  std::fclose(echo);
  // The member takes over the new stream, so TearDown closes this one.
  echo = std::fopen("/dev/null", "w");
  psx_guest_tty_set_echo(echo);
  for (uint32_t i = 0; i < 70000; i++) psx_guest_tty_putchar((uint8_t)('a' + i % 26));
  std::vector<uint8_t> buf(100000);
  uint64_t total = 0;
  ASSERT_EQ(psx_guest_tty_snapshot(buf.data(), buf.size(), &total), 65536u);
  EXPECT_EQ(total, 70000u);
  // The first 70000 - 65536 = 4464 bytes are gone; 4464 % 26 = 18, so the oldest byte left is 's'.
  EXPECT_EQ(buf[0], (uint8_t)('a' + (70000 - 65536) % 26)) << "oldest first";
  EXPECT_EQ(buf[65535], (uint8_t)('a' + 69999 % 26));
  EXPECT_EQ(psx_guest_tty_snapshot(buf.data(), 10, nullptr), 10u);
  EXPECT_EQ(buf[9], (uint8_t)('a' + 69999 % 26)) << "a small buffer gets the newest";
  // With no buffer the call still returns the count.
  EXPECT_EQ(psx_guest_tty_snapshot(nullptr, 100, &total), 100u);
  psx_guest_tty_reset();
  EXPECT_EQ(psx_guest_tty_snapshot(buf.data(), buf.size(), &total), 0u);
  EXPECT_EQ(total, 0u);
}

}  // namespace

