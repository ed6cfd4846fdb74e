// Raw DEFLATE (RFC 1951) for the entries of mod archives: a small decoder of
// our own, bit-serial by design (at most 15 steps per symbol, no lookup
// tables), which keeps it easy to check against the RFC; mod archives are
// bounded to 256 MiB, so speed matters little. No state; any thread.
#pragma once
#include <cstdint>
#include <vector>

namespace KelvaneV4 {

// The input cursor: bits are taken least significant first, a byte fetched
// only when the buffer has run dry.
struct DeflateBits {
  const uint8_t* next = nullptr;
  const uint8_t* end = nullptr;
  uint64_t buffer = 0;
  uint32_t count = 0;
};

// One canonical Huffman code: how many codes of each length (0..15) and the
// coded symbols by length, then by value.
struct DeflateHuffman {
  uint16_t count[16] = {};
  std::vector<uint16_t> symbols;
};

// False for a length above 15, an empty code or an over-subscribed one; an
// incomplete code is accepted (its holes fail in decode_symbol).
bool build_huffman(const std::vector<uint8_t>& lengths, DeflateHuffman& code);
// False when the input ends or the bits fall into a hole of the code.
bool decode_symbol(DeflateBits& bits, const DeflateHuffman& code, uint16_t& symbol);
// Exactly `expected_size` bytes into `out` (reserved once), or false with
// `out` emptied: a truncated stream, block type 3, a bad stored length, a
// bad code or repeat, a distance reaching before the output, or a result
// longer or shorter than declared.
bool inflate_deflate(const uint8_t* data, uint64_t size, uint64_t expected_size, std::vector<uint8_t>& out);

}  // namespace KelvaneV4
