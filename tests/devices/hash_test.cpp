#include "runtime/devices/psx_hash.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

static std::string hex(const uint8_t* d, size_t n) {
  static const char* k = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) { s += k[d[i] >> 4]; s += k[d[i] & 15]; }
  return s;
}

TEST(Crc32, KnownVectorsAndEmpty) {
  EXPECT_EQ(crc32_compute("", 0), 0u);
  EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32_update(0x12345678u, "x", 0), 0x12345678u);
}

TEST(Crc32, ChainingAtEverySplitMatchesZlib) {
  std::vector<uint8_t> buf(97);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = uint8_t(i * 37 + 11);
  uint32_t whole = crc32_compute(buf.data(), buf.size());
  EXPECT_EQ(whole, uint32_t(crc32(0, buf.data(), uint32_t(buf.size()))));
  for (size_t cut = 0; cut <= buf.size(); ++cut) {
    uint32_t r = crc32_update(0xFFFFFFFFu, buf.data(), cut);
    r = crc32_update(r, buf.data() + cut, buf.size() - cut);
    EXPECT_EQ(~r, whole) << "split at " << cut;
  }
}

TEST(Sha256, FipsVectors) {
  struct Case { std::string msg, digest; } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    uint8_t out[32];
    psx_sha256_compute(c.msg.data(), c.msg.size(), out);
    EXPECT_EQ(hex(out, 32), c.digest) << c.msg;
  }
}
