// Fuzz target: what arrives from a peer's address once its seal is in use,
// of any content: each datagram goes to a transport whose peer is keyed and
// proven, and to one whose peer is neither, in an exact-size block (a read
// past its end trips the sanitizer). From the proven peer only the sealed
// datagram the peer made opens, once, never a changed one; what opens is
// never longer than what came.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/transport/rnet_proto.h"
#include "net/transport/rnet_seal.h"

namespace {

constexpr uint32_t kMagic = 0x524E4554u, kSid = 0x5E551011u;

struct Pair {
  RnetSeal a, b, fresh;
  Pair() {
    rnet_seal_reset(&a);
    rnet_seal_reset(&b);
    rnet_seal_reset(&fresh);
    if (rnet_seal_start(&a, kMagic, kSid, 0) || rnet_seal_start(&b, kMagic, kSid, 1) ||
        rnet_seal_start(&fresh, kMagic, kSid, 1))
      std::abort();
    uint8_t key[RNET_SEAL_KEY_BYTES];
    rnet_seal_key_due(&a, RNET_SEAL_DIRECT, 1, key);
    if (rnet_seal_open(&b, RNET_SEAL_DIRECT, key, sizeof key, 1) != 0) std::abort();
    rnet_seal_key_due(&b, RNET_SEAL_DIRECT, 1, key);
    if (rnet_seal_open(&a, RNET_SEAL_DIRECT, key, sizeof key, 1) != 0) std::abort();
    // One sealed datagram proves A to B.
    uint8_t d[64];
    const int n = rnet_proto_encode_ready(d, sizeof d, kMagic, kSid, 0);
    const int sealed = rnet_seal_close(&a, RNET_SEAL_DIRECT, d, n, sizeof d);
    if (rnet_seal_open(&b, RNET_SEAL_DIRECT, d, sealed, 1) != n || !b.peers[RNET_SEAL_DIRECT].proven) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Pair p;
  if (size > RNET_DATAGRAM_MAX) return 0;
  std::vector<uint8_t> got(data, data + size);
  const int opened = rnet_seal_open(&p.b, RNET_SEAL_DIRECT, got.data(), int(got.size()), 1);
  if (opened < 0 || opened > int(size)) std::abort();
  if (opened > 0 && opened != int(size) - int(RNET_SEAL_MAX)) std::abort();  // a proven peer's: sealed or nothing
  std::vector<uint8_t> again(data, data + size);
  const int loose = rnet_seal_open(&p.fresh, RNET_SEAL_DIRECT, again.data(), int(again.size()), 1);
  if (loose < 0 || loose > int(size)) std::abort();
  // The same bytes sealed by A open at B once (when they carry a trailer),
  // again never, and with one byte changed never do.
  if (size >= 18 && size + RNET_SEAL_MAX <= RNET_DATAGRAM_MAX) {
    std::vector<uint8_t> s(data, data + size);
    s.resize(size + RNET_SEAL_MAX);
    const int n = rnet_seal_close(&p.a, RNET_SEAL_DIRECT, s.data(), int(size), int(s.size()));
    if (n != int(s.size())) std::abort();
    std::vector<uint8_t> copy = s;
    // The counted layout is told by the checksum trailer before the counter,
    // which every datagram the codec writes carries: bytes without it do not
    // open from a peer that counts.
    uint32_t trailer = 0;
    std::memcpy(&trailer, data + size - 4, 4);
    const bool has_trailer = rnet_proto_checksum(data, size - 4) == trailer;
    const int first = rnet_seal_open(&p.b, RNET_SEAL_DIRECT, copy.data(), n, 1);
    if (first != (has_trailer ? int(size) : 0)) std::abort();
    copy = s;
    if (rnet_seal_open(&p.b, RNET_SEAL_DIRECT, copy.data(), n, 1) > 0) std::abort();
    s[data[0] % size] ^= uint8_t(1 + data[size - 1] % 255);
    if (rnet_seal_open(&p.b, RNET_SEAL_DIRECT, s.data(), n, 1) > 0) std::abort();
  }
  return 0;
}
