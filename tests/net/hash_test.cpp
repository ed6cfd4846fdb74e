// The lobby's hashes against the published vectors and against OpenSSL.
#include <gtest/gtest.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <random>
#include <string>
#include <vector>

#include "net/transport/rnet_hash.h"

namespace {

// Lower-case digits, high half of each byte first, which is the form of the expected strings
// below.
std::string hex(const uint8_t* d, size_t n) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += k[d[i] >> 4];
    s += k[d[i] & 15];
  }
  return s;
}

std::string sha1_hex(const std::string& m) {
  uint8_t d[20];
  rnet_sha1(m.data(), m.size(), d);
  return hex(d, 20);
}

// Feeds the message in updates of at most `piece` bytes, the last one cut to what is left. An
// empty message gets no update at all, just init and final. `piece` must not be 0, or the loop
// would never advance.
std::string sha256_pieces(const std::string& m, size_t piece) {
  RnetSha256Ctx c;
  rnet_sha256_init(&c);
  for (size_t at = 0; at < m.size(); at += piece)
    rnet_sha256_update(&c, m.data() + at, std::min(piece, m.size() - at));
  uint8_t d[32];
  rnet_sha256_final(&c, d);
  return hex(d, 32);
}

TEST(LobbyHash, PublishedVectors) {
  EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(sha256_pieces("", 1), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_pieces("abc", 1), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  // The text is 56 bytes, so its padding spills into a second block. A piece of 1 takes 56
  // updates; the larger sizes hand it over in one.
  for (size_t piece : {1, 63, 64, 65, 1000})
    EXPECT_EQ(sha256_pieces(two_blocks, piece), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1")
        << piece;
}

TEST(LobbyHash, PaddingAtFiftyFiveAndFiftySixBytes) {
  // 55 bytes leave room for the 0x80 and the length in one block; 56 do not.
  for (size_t n : {55u, 56u, 63u, 64u, 119u, 120u}) {
    const std::string m(n, 'q');
    uint8_t want[32], w1[20];
    SHA256(reinterpret_cast<const uint8_t*>(m.data()), n, want);
    SHA1(reinterpret_cast<const uint8_t*>(m.data()), n, w1);
    // Pieces of 7 do not divide the 64-byte block, so with 119 and 120 bytes the tenth update
    // straddles the first block's end.
    EXPECT_EQ(sha256_pieces(m, 7), hex(want, 32)) << n;
    EXPECT_EQ(sha1_hex(m), hex(w1, 20)) << n;
  }
}

TEST(LobbyHash, HmacRfc4231) {
  // Room for 64 hex digits and the NUL.
  char out[65];
  // Case 1: a 20-byte key of 0x0b.
  hmac_sha256_hex(std::string(20, '\x0b').c_str(), "Hi There", out);
  EXPECT_STREQ(out, "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  // Case 2.
  hmac_sha256_hex("Jefe", "what do ya want for nothing?", out);
  EXPECT_STREQ(out, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // Case 6: a 131-byte key, hashed first.
  hmac_sha256_hex(std::string(131, '\xaa').c_str(), "Test Using Larger Than Block-Size Key - Hash Key First", out);
  EXPECT_STREQ(out, "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(LobbyHash, RandomInputsEqualOpenSsl) {
  // The fixed seed makes a failing index repeatable.
  std::mt19937 rng(5);
  for (int i = 0; i < 10000; ++i) {
    // Messages run from 0 to 299 bytes and keys from 1 to 140, so keys fall on both sides of the
    // 64-byte block, past which HMAC hashes the key first.
    const size_t n = rng() % 300, kn = 1 + rng() % 140;
    std::string m(n, 0), key(kn, 0);
    for (char& c : m) c = char(1 + rng() % 255);  // the HMAC takes texts: no NUL inside
    for (char& c : key) c = char(1 + rng() % 255);
    uint8_t d[32], d1[20];
    SHA256(reinterpret_cast<const uint8_t*>(m.data()), n, d);
    SHA1(reinterpret_cast<const uint8_t*>(m.data()), n, d1);
    ASSERT_EQ(sha256_pieces(m, 1 + rng() % 70), hex(d, 32)) << i;
    ASSERT_EQ(sha1_hex(m), hex(d1, 20)) << i;
    unsigned len = 0;
    // This overwrites the SHA-256 digest in `d`, so it has to come after the comparison that uses
    // it.
    HMAC(EVP_sha256(), key.data(), int(kn), reinterpret_cast<const uint8_t*>(m.data()), n, d, &len);
    char out[65];
    hmac_sha256_hex(key.c_str(), m.c_str(), out);
    ASSERT_EQ(std::string(out), hex(d, 32)) << i;
  }
}

}  // namespace
