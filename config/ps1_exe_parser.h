// PS-X EXE reading: a 2048-byte header followed by the program bytes that go
// to the load address in main RAM. The parser is strict (one link segment,
// everything inside the 8 MiB main-RAM window, the file size matching the
// header) and explains every refusal in one line written into the caller's
// string; nothing here throws for bad input. The configuration loader uses it
// to learn a game executable's entry, load address and size.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Kelvane {

// The header exactly as stored in the file (little-endian, like the host).
// Words the parser does not check are kept so other readers can use them.
struct PS1ExeHeader {
  char magic[8];          // "PS-X EXE", no terminator
  uint32_t reserved_08[2];
  uint32_t entry_pc;      // first instruction
  uint32_t initial_gp;
  uint32_t load_address;  // where the payload goes
  uint32_t file_size;     // payload bytes after the header
  uint32_t reserved_20[2];
  uint32_t bss_start;     // zero-initialised area
  uint32_t bss_size;      // 0 = none
  uint32_t stack_base;
  uint32_t stack_offset;
  uint8_t reserved_38[0x7E0 - 0x38];  // holds the region/marker text at 0x4C
  char guard_tag[8];      // "KELVGRD1" when an analysis guard is recorded
  uint32_t guard_bytes;
  uint8_t reserved_7ec[20];

  // Any little-endian word of the header by its file offset (0 past the end).
  uint32_t word(size_t offset) const {
    uint32_t v = 0;
    if (offset + 4 <= sizeof(*this)) std::memcpy(&v, reinterpret_cast<const uint8_t*>(this) + offset, 4);
    return v;
  }
};
static_assert(std::endian::native == std::endian::little, "the header is read in place");
static_assert(sizeof(PS1ExeHeader) == 2048);
static_assert(offsetof(PS1ExeHeader, entry_pc) == 0x10);
static_assert(offsetof(PS1ExeHeader, load_address) == 0x18);
static_assert(offsetof(PS1ExeHeader, bss_start) == 0x28);
static_assert(offsetof(PS1ExeHeader, stack_base) == 0x30);
static_assert(offsetof(PS1ExeHeader, guard_tag) == 0x7E0);
static_assert(offsetof(PS1ExeHeader, guard_bytes) == 0x7E8);

struct PS1Executable {
  PS1ExeHeader header{};
  std::vector<uint8_t> code;          // exactly header.file_size bytes once parsed
  uint32_t analysis_guard_bytes = 0;  // decoded guard, 0 when absent or invalid

  // Magic, header, payload size and BSS checks; on failure the message is in
  // `error`. A success may still leave the overlay warning there.
  bool validate(std::string& error) const;
};

class PS1ExeParser {
 public:
  static constexpr size_t kHeaderSize = 2048;
  static constexpr size_t kMinimumSize = kHeaderSize + 4;  // a header and one instruction
  static constexpr uint32_t kRamWindow = 0x800000;
  // The largest file worth reading: a header and a payload filling main RAM.
  static constexpr uint64_t kMaximumFileSize = kHeaderSize + kRamWindow;

  static std::optional<PS1Executable> parse_file(const std::filesystem::path& path, std::string& error);
  static std::optional<PS1Executable> parse_buffer(const std::vector<uint8_t>& bytes, std::string& error);
  static std::optional<PS1Executable> parse_buffer(const uint8_t* bytes, size_t count, std::string& error);
  static bool validate_header(const PS1ExeHeader& header, std::string& error);
};

// The guard byte count recorded in the header, or 0 when the tag is missing,
// the count is 0, above 4096 or unaligned, or the payload cannot hold it.
uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t payload_size);

// Checks a configured text size against the executable; a page-aligned
// smaller size truncates the executable to it.
bool apply_static_analysis_bound(PS1Executable& executable, uint32_t text_size, std::string& error);

}  // namespace Kelvane
