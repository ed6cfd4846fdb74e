// The DEFLATE decoder of mod archives. The tables are RFC 1951's.
#include "mods/mod_inflate.h"

#include <cstddef>

namespace KelvaneV4 {

namespace {

// Decodes a raw DEFLATE stream into a byte vector whose final size must be known in advance.
// inflate_deflate sets up an Inflater, whose run loop reads block headers and passes each block to
// the stored, fixed or dynamic decoder. The two Huffman kinds differ only in where their code
// lengths come from; both build a literal and a distance table and then share codes(). All input
// goes through one DeflateBits, so every step must leave it exactly at the next unread bit. A
// false from any step ends the decoding, and the output is emptied.
constexpr uint8_t k_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
constexpr uint16_t k_length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t k_length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t k_distance_base[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                          33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                          1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t k_distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                          6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

bool bit(DeflateBits& in, uint32_t& out) {
  if (in.count == 0) {
    if (in.next >= in.end) return false;
    // Only one byte is loaded at a time, so in.next points just past the byte being used. stored()
    // relies on this to find the next byte boundary.
    in.buffer = *in.next++;
    in.count = 8;
  }
  out = uint32_t(in.buffer & 1u);
  in.buffer >>= 1;
  --in.count;
  return true;
}

// `n` bits (up to 16), the first read the least significant.
bool bits(DeflateBits& in, uint32_t n, uint32_t& out) {
  // With n = 0 nothing is read and the result is 0, as codes() needs for lengths and distances
  // without extra bits.
  out = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t b = 0;
    if (!bit(in, b)) return false;
    out |= b << i;
  }
  return true;
}

class Inflater {
 public:
  Inflater(const uint8_t* data, uint64_t size, uint64_t expected, std::vector<uint8_t>& out)
      : expected_(expected), out_(out) {
    in_.next = data;
    in_.end = data + size;
  }

  bool run() {
    uint32_t last = 0;
    do {
      uint32_t type = 0;
      if (!bit(in_, last) || !bits(in_, 2, type)) return false;
      // Block type 3 matches no branch and leaves ok false, which rejects the stream.
      bool ok = false;
      if (type == 0)
        ok = stored();
      else if (type == 1)
        ok = fixed();
      else if (type == 2)
        ok = dynamic();
      if (!ok) return false;
    } while (!last);
    // Each block decoder stops output from passing expected_; this catches a stream that ends
    // short of it.
    return out_.size() == expected_;
  }

 private:
  bool stored() {
    in_.buffer = 0;  // the rest of the current byte
    in_.count = 0;
    if (in_.end - in_.next < 4) return false;
    const uint32_t len = uint32_t(in_.next[0]) | uint32_t(in_.next[1]) << 8;
    const uint32_t nlen = uint32_t(in_.next[2]) | uint32_t(in_.next[3]) << 8;
    in_.next += 4;
    // The second field must be the complement of the first: a length of 5 comes with 0xFFFA.
    if ((len ^ 0xFFFFu) != nlen) return false;
    if (uint64_t(in_.end - in_.next) < len || out_.size() + len > expected_) return false;
    out_.insert(out_.end(), in_.next, in_.next + len);
    in_.next += len;
    return true;
  }

  bool fixed() {
    std::vector<uint8_t> lit(288), dist(32, 5);
    // All 288 lengths are needed to assign the right codes, although codes() refuses symbols 286
    // and 287 if they turn up; the same goes for distance symbols 30 and 31.
    for (size_t i = 0; i < 288; ++i) lit[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    DeflateHuffman l, d;
    return build_huffman(lit, l) && build_huffman(dist, d) && codes(l, d);
  }

  bool dynamic() {
    uint32_t hlit = 0, hdist = 0, hclen = 0;
    if (!bits(in_, 5, hlit) || !bits(in_, 5, hdist) || !bits(in_, 4, hclen)) return false;
    hlit += 257;
    hdist += 1;
    hclen += 4;
    std::vector<uint8_t> cl(19, 0);
    for (uint32_t i = 0; i < hclen; ++i) {
      uint32_t v = 0;
      if (!bits(in_, 3, v)) return false;
      // Lengths arrive in k_order, not in symbol order. Symbols past hclen keep length 0 and get
      // no code.
      cl[k_order[i]] = uint8_t(v);
    }
    DeflateHuffman clcode;
    if (!build_huffman(cl, clcode)) return false;
    std::vector<uint8_t> lengths;
    lengths.reserve(hlit + hdist);
    // Literal and distance lengths form one sequence, so a repeat may run from the first list into
    // the second. They are split only once all hlit + hdist are there.
    while (lengths.size() < hlit + hdist) {
      uint16_t sym = 0;
      if (!decode_symbol(in_, clcode, sym)) return false;
      if (sym < 16) {
        lengths.push_back(uint8_t(sym));
        continue;
      }
      uint32_t repeat = 0;
      uint8_t value = 0;
      if (sym == 16) {
        // Symbol 16 repeats the previous length 3 to 6 times, so it cannot come first.
        if (lengths.empty() || !bits(in_, 2, repeat)) return false;
        value = lengths.back();
        repeat += 3;
      } else if (sym == 17) {
        if (!bits(in_, 3, repeat)) return false;
        repeat += 3;
      } else {
        if (!bits(in_, 7, repeat)) return false;
        repeat += 11;
      }
      if (lengths.size() + repeat > hlit + hdist) return false;
      lengths.insert(lengths.end(), repeat, value);
    }
    DeflateHuffman l, d;
    const std::vector<uint8_t> lit(lengths.begin(), lengths.begin() + hlit);
    const std::vector<uint8_t> dist(lengths.begin() + hlit, lengths.end());
    return build_huffman(lit, l) && build_huffman(dist, d) && codes(l, d);
  }

  bool codes(const DeflateHuffman& lit, const DeflateHuffman& dist) {
    for (;;) {
      uint16_t sym = 0;
      if (!decode_symbol(in_, lit, sym)) return false;
      if (sym < 256) {
        if (out_.size() >= expected_) return false;
        out_.push_back(uint8_t(sym));
        continue;
      }
      if (sym == 256) return true;
      if (sym > 285) return false;
      uint32_t extra = 0;
      if (!bits(in_, k_length_extra[sym - 257], extra)) return false;
      // For example, symbol 266 has index 9: base 13 and one extra bit, giving length 13 or 14.
      const uint64_t length = k_length_base[sym - 257] + extra;
      uint16_t dsym = 0;
      if (!decode_symbol(in_, dist, dsym) || dsym > 29) return false;
      if (!bits(in_, k_distance_extra[dsym], extra)) return false;
      const uint64_t distance = k_distance_base[dsym] + extra;
      // A match may not reach back before the start of the output. Both checks must precede the
      // copy, which indexes out_ unchecked.
      if (distance > out_.size() || out_.size() + length > expected_) return false;
      // Byte by byte: an overlapping match repeats what it has just written.
      size_t from = out_.size() - size_t(distance);
      for (uint64_t i = 0; i < length; ++i) out_.push_back(out_[from++]);
    }
  }

  DeflateBits in_;
  uint64_t expected_;
  // The caller's vector, which also serves as the history that matches copy from, so it must start
  // empty.
  std::vector<uint8_t>& out_;
};

}  // namespace

// Builds a canonical code: the number of codes of each length, and the symbols ordered by length
// and then by value. decode_symbol needs nothing else. Fails on a length above 15, on a list
// without any code and on an oversubscribed one.
bool build_huffman(const std::vector<uint8_t>& lengths, DeflateHuffman& code) {
  code = DeflateHuffman{};
  for (uint8_t len : lengths) {
    if (len > 15) return false;
    ++code.count[len];
  }
  if (code.count[0] == lengths.size()) return false;
  int64_t left = 1;
  for (int len = 1; len <= 15; ++len) {
    // left is the number of codes still free at this length. Three codes of length 1 give 2 - 3 =
    // -1 and are refused; a positive rest at the end is accepted.
    left = left * 2 - code.count[len];
    if (left < 0) return false;
  }
  // offset[len] is where the symbols of that length start. Lengths {2, 1, 2} give offset[1] = 0
  // and offset[2] = 1, so symbols becomes {1, 0, 2}.
  uint16_t offset[16] = {};
  for (int len = 1; len < 15; ++len) offset[len + 1] = uint16_t(offset[len] + code.count[len]);
  code.symbols.assign(lengths.size() - code.count[0], 0);
  for (size_t sym = 0; sym < lengths.size(); ++sym)
    if (lengths[sym]) code.symbols[offset[lengths[sym]]++] = uint16_t(sym);
  // Cleared only now, because the size of symbols was derived from it.
  code.count[0] = 0;
  return true;
}

// Reads a code bit by bit, most significant first; first is the lowest code of the current length
// and index the position of its symbol. With symbols {1, 0, 2} from lengths {2, 1, 2}, the bits 1,
// 0 miss at length 1, then give value 2, first 2, index 1, hence symbol 0.
bool decode_symbol(DeflateBits& in, const DeflateHuffman& code, uint16_t& symbol) {
  int64_t value = 0, first = 0, index = 0;
  for (int len = 1; len <= 15; ++len) {
    uint32_t b = 0;
    if (!bit(in, b)) return false;
    value |= b;
    const int64_t n = code.count[len];
    if (value - first < n) {
      const int64_t at = index + value - first;
      if (at < 0 || size_t(at) >= code.symbols.size()) return false;
      symbol = code.symbols[size_t(at)];
      return true;
    }
    index += n;
    first = (first + n) * 2;
    value *= 2;
  }
  // Fifteen bits matched no code, which can happen when the lengths left some codes unassigned.
  return false;
}

bool inflate_deflate(const uint8_t* data, uint64_t size, uint64_t expected_size, std::vector<uint8_t>& out) {
  out.clear();
  out.reserve(size_t(expected_size));
  Inflater inflater(data, size, expected_size, out);
  if (inflater.run()) return true;
  // Output decoded before the failure is dropped, so a caller never sees a partial result.
  out.clear();
  return false;
}

}  // namespace KelvaneV4
