// The input format of the netplay datagram fuzz target, shared with the
// seed maker: one flag byte (bit 0: rewrite each datagram's trailer so a
// mutated field reaches the decoder's per-type rules instead of failing the
// checksum; bit 1: a three-seat session; bit 2: the session is seat 1, a
// guest, so that the host's transfers and probes reach it), then datagrams, each as a u16
// little-endian length and that many bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rnet_fuzz {

enum : uint8_t { kReseal = 1, kThreeSeats = 2, kGuest = 4 };
constexpr uint32_t kSessionId = 0x5E551011u;

inline void append(std::vector<uint8_t>& out, const uint8_t* bytes, int n) {
  if (n < 0) return;
  out.push_back(uint8_t(n));
  out.push_back(uint8_t(n >> 8));
  out.insert(out.end(), bytes, bytes + n);
}

}  // namespace rnet_fuzz
