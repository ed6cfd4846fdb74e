// Packs a linked guest ELF (32-bit, little-endian MIPS) into a PS-X EXE: a
// 2048-byte header followed by the flat image of the loadable segments from
// the lowest load address, zero-padded to a multiple of 2048 bytes.
//   psxexe_pack [--stack ADDR] [--guard BYTES] input.elf output.exe
// Header words: entry 0x10, gp 0x14 (the `_gp` symbol, 0 when absent), load
// address 0x18, payload size 0x1C, BSS start/size 0x28/0x2C (the
// `__bss_start`/`__bss_end` symbols, else the segments' zero-filled tails),
// stack base 0x30. A marker text sits in the header's free area; --guard
// writes the analysis guard record ("KELVGRD1" and a byte count at 0x7E0).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

// Also the unit the payload is rounded up to, so header and payload together are always a whole
// number of 2048-byte blocks.
constexpr uint32_t kHeaderSize = 2048;
constexpr uint32_t kRamWindow = 0x800000;
constexpr char kMarker[] = "Kelvane test program";
// The text is copied with its terminating zero, 21 bytes in all, so it ends before 0x61, well
// below the guard record at 0x7E0.
constexpr uint32_t kMarkerOffset = 0x4C;

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "psxexe_pack: %s\n", msg.c_str());
  std::exit(1);
}

struct Elf {
  std::vector<uint8_t> bytes;

  // Builds the value byte by byte, so neither the host's byte order nor the alignment of `off`
  // matters. Header and table fields are read through here or `u16`, so a table that runs past the
  // end of the file stops the program with a message.
  uint32_t u32(size_t off) const {
    if (off + 4 > bytes.size()) die("truncated ELF file");
    return uint32_t(bytes[off]) | uint32_t(bytes[off + 1]) << 8 | uint32_t(bytes[off + 2]) << 16 |
           uint32_t(bytes[off + 3]) << 24;
  }
  uint16_t u16(size_t off) const {
    if (off + 2 > bytes.size()) die("truncated ELF file");
    return uint16_t(bytes[off] | bytes[off + 1] << 8);
  }
};

struct Segment {
  uint32_t offset, vaddr, filesz, memsz;
};

// Walks the section headers and returns the value of the first symbol with this name, whatever its
// binding or section. An ELF with no symbol table gives nullopt, and `main` then falls back to its
// defaults.
std::optional<uint32_t> find_symbol(const Elf& elf, const char* name) {
  uint32_t shoff = elf.u32(0x20);
  uint16_t shentsize = elf.u16(0x2E), shnum = elf.u16(0x30);
  for (uint32_t i = 0; i < shnum; ++i) {
    size_t sh = size_t(shoff) + size_t(i) * shentsize;
    if (elf.u32(sh + 4) != 2) continue;  // SHT_SYMTAB
    uint32_t symoff = elf.u32(sh + 16), symsize = elf.u32(sh + 20), entsize = elf.u32(sh + 36);
    // The symbol table's link field is the index of the section that holds its names.
    size_t strsh = size_t(shoff) + size_t(elf.u32(sh + 24)) * shentsize;
    uint32_t stroff = elf.u32(strsh + 16), strsize = elf.u32(strsh + 20);
    // The fields used lie in a 16-byte entry, and a zero size would keep the loop below from
    // advancing.
    if (entsize < 16) die("bad symbol table");
    for (uint32_t s = 0; s + entsize <= symsize; s += entsize) {
      uint32_t nameoff = elf.u32(size_t(symoff) + s);
      if (nameoff >= strsize) continue;
      const char* str = reinterpret_cast<const char*>(elf.bytes.data()) + stroff + nameoff;
      size_t room = strsize - nameoff;
      // `strnlen` stopping short of `room` shows that the name ends inside the string table, so
      // `strcmp` can't run past it.
      if (strnlen(str, room) < room && std::strcmp(str, name) == 0) return elf.u32(size_t(symoff) + s + 4);
    }
  }
  return std::nullopt;
}

void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}

// Base 0 lets the prefix choose: "0x10" is 16, "010" is 8, "10" is 10. Empty text and trailing
// characters are rejected.
uint32_t parse_number(const char* s) {
  char* end = nullptr;
  unsigned long v = std::strtoul(s, &end, 0);
  if (!*s || *end || v > 0xFFFFFFFFul) die(std::string("bad number: ") + s);
  return uint32_t(v);
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t stack = 0x801FFF00u;
  std::optional<uint32_t> guard;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    // An option in last place has no value and counts as a file name; after two real files that
    // makes three, and the usage message is shown.
    if (std::strcmp(argv[i], "--stack") == 0 && i + 1 < argc) stack = parse_number(argv[++i]);
    else if (std::strcmp(argv[i], "--guard") == 0 && i + 1 < argc) guard = parse_number(argv[++i]);
    else files.push_back(argv[i]);
  }
  if (files.size() != 2) die("usage: psxexe_pack [--stack ADDR] [--guard BYTES] input.elf output.exe");

  Elf elf;
  {
    std::ifstream in(files[0], std::ios::binary);
    if (!in) die(std::string("cannot open ") + files[0]);
    elf.bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto& b = elf.bytes;
  // 52 bytes is the full 32-bit ELF header, so the fixed header fields read below are present.
  if (b.size() < 52 || std::memcmp(b.data(), "\x7f" "ELF", 4) != 0) die("not an ELF file");
  if (b[4] != 1 || b[5] != 1) die("not a 32-bit little-endian ELF file");
  if (elf.u16(0x12) != 8) die("not a MIPS ELF file");

  std::vector<Segment> segs;
  uint32_t phoff = elf.u32(0x1C);
  uint16_t phentsize = elf.u16(0x2A), phnum = elf.u16(0x2C);
  for (uint32_t i = 0; i < phnum; ++i) {
    size_t ph = size_t(phoff) + size_t(i) * phentsize;
    if (elf.u32(ph) != 1) continue;  // PT_LOAD
    Segment s{elf.u32(ph + 4), elf.u32(ph + 8), elf.u32(ph + 16), elf.u32(ph + 20)};
    if (size_t(s.offset) + s.filesz > b.size()) die("segment beyond end of file");
    // An empty segment is dropped so that its address can't move the load address.
    if (s.memsz) segs.push_back(s);
  }
  if (segs.empty()) die("no loadable segment");

  // `hi` follows file bytes, not memory size, which keeps a trailing zero-filled part out of the
  // payload. One segment at 0x80010000 with filesz 0x1234 and memsz 0x2000 gives a payload of
  // 0x1800 and a BSS of 0xDCC bytes at 0x80011234.
  uint32_t lo = 0xFFFFFFFFu, hi = 0, bss_lo = 0xFFFFFFFFu, bss_hi = 0;
  for (const auto& s : segs) {
    lo = std::min(lo, s.vaddr);
    hi = std::max(hi, s.vaddr + s.filesz);
    if (s.memsz > s.filesz) {
      bss_lo = std::min(bss_lo, s.vaddr + s.filesz);
      bss_hi = std::max(bss_hi, s.vaddr + s.memsz);
    }
  }
  if (hi <= lo) die("no file bytes to load");
  if (hi - lo > kRamWindow) die("image larger than main RAM");

  uint32_t payload = (hi - lo + kHeaderSize - 1) / kHeaderSize * kHeaderSize;
  // The zero fill supplies the gaps between segments, the final padding and each header word not
  // set below.
  std::vector<uint8_t> out(kHeaderSize + payload, 0);
  for (const auto& s : segs)
    if (s.filesz) std::memcpy(&out[kHeaderSize + (s.vaddr - lo)], &b[s.offset], s.filesz);

  auto bss_start = find_symbol(elf, "__bss_start"), bss_end = find_symbol(elf, "__bss_end");
  uint32_t bss_addr = 0, bss_size = 0;
  // The symbols count only as a pair with the end above the start; otherwise the range comes from
  // the segments.
  if (bss_start && bss_end && *bss_end > *bss_start) {
    bss_addr = *bss_start;
    bss_size = *bss_end - *bss_start;
  } else if (bss_hi > bss_lo) {
    bss_addr = bss_lo;
    bss_size = bss_hi - bss_lo;
  }

  std::memcpy(out.data(), "PS-X EXE", 8);
  put32(out, 0x10, elf.u32(0x18));
  put32(out, 0x14, find_symbol(elf, "_gp").value_or(0));
  put32(out, 0x18, lo);
  put32(out, 0x1C, payload);
  put32(out, 0x28, bss_addr);
  put32(out, 0x2C, bss_size);
  put32(out, 0x30, stack);
  std::memcpy(&out[kMarkerOffset], kMarker, sizeof kMarker);
  // `--guard 0` still writes a record, with a count of 0; only leaving the option out omits it.
  if (guard) {
    std::memcpy(&out[0x7E0], "KELVGRD1", 8);
    put32(out, 0x7E8, *guard);
  }

  std::ofstream o(files[1], std::ios::binary | std::ios::trunc);
  o.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
  // Closing first flushes the buffer, so the test below catches a late write error as well as a
  // failed open.
  o.close();
  if (!o) die(std::string("cannot write ") + files[1]);
  return 0;
}
