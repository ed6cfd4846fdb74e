/*
 * Checks the CRC-32 and SHA-256 routines against fixed vectors, against zlib and OpenSSL, and
 * against themselves over their alternative code paths. The path is chosen by global switches
 * (tables, narrow folding, scalar rounds, platform file hasher), so a test that flips one sets it
 * back at its end, because later tests run in the same process. In-memory tests cut one buffer
 * into pieces and expect the one-shot result. File tests write temporary files, hash them by path
 * and compare with a digest of the same bytes in memory.
 */
#include "runtime/devices/psx_hash.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// Two lowercase digits per byte, high nibble first, which is the form the expected digests are
// written in.
static std::string hex(const uint8_t* d, size_t n) {
  static const char* k = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) { s += k[d[i] >> 4]; s += k[d[i] & 15]; }
  return s;
}

TEST(Crc32, KnownVectorsAndEmpty) {
  EXPECT_EQ(crc32_compute("", 0), 0u);
  EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
  // An update over no bytes must hand the register back as it came, with no inversion applied.
  EXPECT_EQ(crc32_update(0x12345678u, "x", 0), 0x12345678u);
}

TEST(Crc32, ChainingAtEverySplitMatchesZlib) {
  std::vector<uint8_t> buf(97);
  // 37 is odd, so the 97 values are all different modulo 256 and a skipped or swapped byte changes
  // the data.
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = uint8_t(i * 37 + 11);
  uint32_t whole = crc32_compute(buf.data(), buf.size());
  EXPECT_EQ(whole, uint32_t(crc32(0, buf.data(), uint32_t(buf.size()))));
  for (size_t cut = 0; cut <= buf.size(); ++cut) {
    // crc32_update works on the raw register: the caller starts it at all ones and inverts it
    // after the last piece, both of which crc32_compute does itself. Cuts 0 and 97 make one piece
    // empty.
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
  for (bool scalar : {false, true}) {
    psx_sha256_force_scalar(scalar);
    for (const auto& c : cases) {
      uint8_t out[32];
      psx_sha256_compute(c.msg.data(), c.msg.size(), out);
      EXPECT_EQ(hex(out, 32), c.digest) << c.msg << (scalar ? " (scalar)" : "");
    }
  }
  psx_sha256_force_scalar(false);
}

#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace {

// The standard fixes the mt19937 sequence, so a seed gives the same bytes on every run and a
// failing length or offset can be reproduced. Each byte is the low eight bits of one draw.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

std::string openssl_sha256(const void* data, size_t n) {
  uint8_t out[32];
  SHA256(static_cast<const uint8_t*>(data), n, out);
  return hex(out, 32);
}

// The token is drawn once per process, so asking for the same name again gives the same path.
std::filesystem::path temp_file(const char* name) {
  // A per-process token keeps parallel runs (other build trees) apart.
  static const std::string token = std::to_string(std::random_device{}());
  return std::filesystem::temp_directory_path() / ("kelvane_hash_test_" + token + "_" + name);
}

// The stream closes on return, so the bytes have left its buffer before a test hashes the file by
// path.
void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& data) {
  std::ofstream o(p, std::ios::binary | std::ios::trunc);
  o.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

}  // namespace

// Every path: the widest folding the CPU has, the 128-bit folding, the tables.
TEST(Crc32, MatchesZlibOnRandomBuffersAtAnyAlignment) {
  auto data = random_bytes(1 << 16, 1);
  for (const char* path : {"default", "narrow", "tables"}) {
    // The first letter picks the path: 't' sets the table switch, 'n' the narrow one, and 'd'
    // leaves both off.
    const bool tables = path[0] == 't';
    crc32_force_tables(tables);
    crc32_force_narrow_fold(path[0] == 'n');
    // Seeding again for each path makes all three see the same offsets and lengths.
    std::mt19937 rng(7);
    for (int i = 0; i < 700; ++i) {
      // The length is bounded by what remains after the offset. Rounds 0 to 599 replace it with
      // the round number, which fits too (63 + 599 is far below 65536); the last 100 keep the
      // random one.
      size_t off = rng() % 64, len = rng() % (data.size() - off);
      // every length around the 8-, 16-, 64- and 256-byte steps
      if (i < 600) len = size_t(i);
      SCOPED_TRACE(testing::Message() << path << " offset " << off << " length " << len);
      uint32_t want = uint32_t(crc32(0, data.data() + off, uInt(len)));
      ASSERT_EQ(crc32_compute(data.data() + off, len), want);
      // A register carried in from an earlier piece must fold in too.
      uint32_t head = crc32_update(0xFFFFFFFFu, data.data() + off, len / 3);
      // A length of 10 is cut into 3 and 7 bytes. Below 3 the head is empty and the second call
      // starts from all ones.
      ASSERT_EQ(~crc32_update(head, data.data() + off + len / 3, len - len / 3), want);
    }
  }
  crc32_force_tables(false);
  crc32_force_narrow_fold(false);
}

// Four 128-byte blocks at once give each block's own register, wherever
// the blocks lie (unaligned, overlapping, the same block twice), on the
// folding path and the tables.
TEST(Crc32, FourBlocksAtOnceGiveEachBlocksRegister) {
  auto data = random_bytes(1 << 14, 3);
  for (bool tables : {false, true}) {
    crc32_force_tables(tables);
    std::mt19937 rng(11);
    for (int i = 0; i < 200; ++i) {
      const void* blocks[4];
      // The largest offset is 16384 - 128 - 1 = 16255, so the 128 bytes read from there end inside
      // the buffer.
      for (auto& b : blocks) b = data.data() + rng() % (data.size() - 128);
      // Every seventh round, from round 0, passes one pointer in two positions.
      if (i % 7 == 0) blocks[3] = blocks[1];
      uint32_t out[4];
      // These registers start at 0 and are not inverted, hence the comparison with crc32_update(0,
      // ...) and not crc32_compute.
      crc32_update_128x4(blocks, out);
      for (int j = 0; j < 4; ++j)
        ASSERT_EQ(out[j], crc32_update(0, blocks[j], 128)) << (tables ? "tables" : "default") << " round " << i
                                                            << " block " << j;
    }
  }
  crc32_force_tables(false);
}

TEST(Sha256, PiecesOfAnySizeChainToTheOneShotDigest) {
  auto msg = random_bytes(20000, 2);
  uint8_t whole[32];
  psx_sha256_compute(msg.data(), msg.size(), whole);
  EXPECT_EQ(hex(whole, 32), openssl_sha256(msg.data(), msg.size()));

  // The sizes sit around the 64-byte block and the 56-byte padding limit: 1 then 63 fills a block
  // exactly, and the zeros put empty updates in between. One pass takes 5791 bytes, so the list
  // repeats, and in the fourth pass the 4096 is cut to the 932 bytes left.
  const size_t sizes[] = {0, 1, 63, 64, 65, 127, 128, 129, 0, 55, 56, 7, 1000, 4096};
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  size_t pos = 0;
  for (size_t i = 0; pos < msg.size(); ++i) {
    size_t n = std::min(sizes[i % std::size(sizes)], msg.size() - pos);
    psx_sha256_update(&ctx, msg.data() + pos, n);
    pos += n;
  }
  uint8_t pieces[32];
  psx_sha256_final(&ctx, pieces);
  EXPECT_EQ(hex(pieces, 32), hex(whole, 32));
}

// The CPU-instruction path (where the CPU has it) and the scalar rounds must
// give the same digest for every length, alignment and chaining.
TEST(Sha256, InstructionAndScalarPathsAgree) {
  auto data = random_bytes(1 << 15, 3);
  std::mt19937 rng(11);
  for (int i = 0; i < 400; ++i) {
    // The first 300 rounds take each length from 0 to 299, the rest a random one that fits after
    // the offset.
    size_t off = rng() % 64, len = i < 300 ? size_t(i) : rng() % (data.size() - off);
    // The test for zero avoids a modulo by zero. The cut stays below the length, so the second
    // piece is empty only when the whole message is.
    size_t cut = len ? rng() % len : 0;
    std::string digests[2];
    for (bool scalar : {false, true}) {
      psx_sha256_force_scalar(scalar);
      PsxSha256Ctx ctx;
      psx_sha256_init(&ctx);
      psx_sha256_update(&ctx, data.data() + off, cut);
      psx_sha256_update(&ctx, data.data() + off + cut, len - cut);
      uint8_t out[32];
      psx_sha256_final(&ctx, out);
      // The bool is the index: 0 holds the digest with the switch off, 1 the scalar one.
      digests[scalar] = hex(out, 32);
    }
    ASSERT_EQ(digests[0], digests[1]) << "offset " << off << " length " << len << " cut " << cut;
    // Agreement alone would miss a mistake both paths share, so one of them is also held against
    // OpenSSL.
    ASSERT_EQ(digests[1], openssl_sha256(data.data() + off, len));
  }
  psx_sha256_force_scalar(false);
}

// The limit returns one block later: 119 = 64 + 55 still ends in the second block, while 120 needs
// a third.
TEST(Sha256, PaddingAroundTheBlockBoundary) {
  // 55 bytes leave room for the length in one block; 56 need a second one.
  for (size_t n : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u}) {
    std::string msg(n, 'a');
    uint8_t out[32];
    psx_sha256_compute(msg.data(), n, out);
    EXPECT_EQ(hex(out, 32), openssl_sha256(msg.data(), n)) << n << " bytes";
  }
  // 1000000 is 15625 * 64, so the message ends on a block boundary and the padding takes a block
  // of its own.
  std::string million(1000000, 'a');
  uint8_t out[32];
  psx_sha256_compute(million.data(), million.size(), out);
  EXPECT_EQ(hex(out, 32), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256File, EmptyMissingAndUnreadableFiles) {
  auto empty = temp_file("empty");
  write_file(empty, {});
  for (bool disabled : {false, true}) {
    psx_sha256_file_disable_platform(disabled);
    uint8_t out[32];
    EXPECT_EQ(psx_sha256_file(empty.string().c_str(), out), PSX_FILE_HASH_OK);
    EXPECT_EQ(hex(out, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // The 0xAB pattern shows whether a failed call wrote to the digest buffer; all 32 bytes must
    // survive both failures below.
    uint8_t untouched[32];
    std::memset(untouched, 0xAB, sizeof untouched);
    auto missing = temp_file("missing");
    // Removing a file that does not exist is no error here, so this holds whether or not one was
    // left behind.
    std::filesystem::remove(missing);
    EXPECT_EQ(psx_sha256_file(missing.string().c_str(), untouched), PSX_FILE_HASH_OPEN_FAILED);
    // A folder opens but cannot be read.
    EXPECT_EQ(psx_sha256_file(std::filesystem::temp_directory_path().string().c_str(), untouched),
              PSX_FILE_HASH_READ_FAILED);
    for (uint8_t b : untouched) ASSERT_EQ(b, 0xAB);
  }
  psx_sha256_file_disable_platform(false);
  std::filesystem::remove(empty);
}

TEST(Sha256File, MultiMegabyteFileSameWithAndWithoutThePlatformHasher) {
  // Not a multiple of the 1 MiB read block, so the last read is partial.
  auto data = random_bytes((3 << 20) + 17, 3);
  auto path = temp_file("big");
  write_file(path, data);
  uint8_t platform[32], builtin[32];
  psx_sha256_file_disable_platform(false);
  ASSERT_EQ(psx_sha256_file(path.string().c_str(), platform), PSX_FILE_HASH_OK);
  psx_sha256_file_disable_platform(true);
  ASSERT_EQ(psx_sha256_file(path.string().c_str(), builtin), PSX_FILE_HASH_OK);
  psx_sha256_file_disable_platform(false);
  // The two hashers are compared with each other and then with OpenSSL over the bytes in memory,
  // which also catches an error common to both.
  EXPECT_EQ(hex(platform, 32), hex(builtin, 32));
  EXPECT_EQ(hex(platform, 32), openssl_sha256(data.data(), data.size()));
  std::filesystem::remove(path);
}

// A watched hash tells how far it is before each 16 MiB of the file, gives
// the plain digest, and stops (leaving the digest unwritten) when told to;
// the same with our own code as with the platform's.
TEST(Sha256File, AWatchedHashReportsItsShareAndStopsWhenTold) {
  auto big = temp_file("watched");
  // 40 MiB is 16 + 16 + 8, which gives three reports, at 0, 16 and 32 MiB, and none at the end.
  std::vector<uint8_t> data(40u << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 >> 7);
  write_file(big, data);
  struct Seen {
    std::vector<std::pair<uint64_t, uint64_t>> reports;
    size_t stop_at = 0;  // 0: never
  };
  // The lambda captures nothing so that it converts to a plain function pointer; its state comes
  // in through ctx. Returning 0 stops the hash. The size is at least 1 after the push, so a
  // stop_at of 0 never matches.
  auto go_on = [](void* ctx, uint64_t done, uint64_t total) {
    Seen& s = *static_cast<Seen*>(ctx);
    s.reports.push_back({done, total});
    return s.reports.size() == s.stop_at ? 0 : 1;
  };
  for (bool disabled : {false, true}) {
    psx_sha256_file_disable_platform(disabled);
    Seen seen;
    uint8_t out[32];
    ASSERT_EQ(psx_sha256_file_watched(big.string().c_str(), out, go_on, &seen), PSX_FILE_HASH_OK);
    EXPECT_EQ(hex(out, 32), openssl_sha256(data.data(), data.size()));
    const uint64_t total = data.size();
    EXPECT_EQ(seen.reports, (std::vector<std::pair<uint64_t, uint64_t>>{{0, total}, {16u << 20, total},
                                                                        {32u << 20, total}}));
    Seen stopping;
    // The second report, at 16 MiB, is answered with 0. The count of 2 checked below proves that
    // the callback is not called again after that.
    stopping.stop_at = 2;
    uint8_t untouched[32];
    std::memset(untouched, 0xAB, sizeof untouched);
    EXPECT_EQ(psx_sha256_file_watched(big.string().c_str(), untouched, go_on, &stopping), PSX_FILE_HASH_CANCELED);
    EXPECT_EQ(stopping.reports.size(), 2u);
    for (uint8_t b : untouched) ASSERT_EQ(b, 0xAB);
  }
  psx_sha256_file_disable_platform(false);
  std::filesystem::remove(big);
}
