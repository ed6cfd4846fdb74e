// PS-X EXE parser. Address rule used throughout: an address is in main RAM
// when its segment (top three bits) is KUSEG (000), KSEG0 (100) or KSEG1 (101)
// and bits 28..23 are zero, i.e. its physical address (AND 0x1FFFFFFF) lies
// below 8 MiB. The payload is copied only after the byte count has been
// checked against the header, so no input makes the parser read past what it
// was given.
#include "config/ps1_exe_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>

#include "platform/plat_file.h"

namespace Kelvane {
namespace {

constexpr uint32_t kRam = PS1ExeParser::kRamWindow;
constexpr char kMagic[8] = {'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'};
constexpr char kGuardTag[8] = {'K', 'E', 'L', 'V', 'G', 'R', 'D', '1'};
constexpr uint32_t kGuardMax = 4096;
constexpr uint32_t kPage = 4096;

uint32_t physical(uint32_t addr) { return addr & 0x1FFFFFFFu; }
uint32_t segment(uint32_t addr) { return addr >> 29; }

bool in_main_ram(uint32_t addr) {
  uint32_t seg = segment(addr);
  return (seg == 0 || seg == 4 || seg == 5) && (addr & 0x1F800000u) == 0;
}

const char* segment_name(uint32_t addr) {
  switch (segment(addr)) {
    case 0: return "KUSEG";
    case 4: return "KSEG0";
    case 5: return "KSEG1";
    default: return "?";
  }
}

bool check_magic(const PS1ExeHeader& h, std::string& error) {
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) == 0) return true;
  // Like "%.8s": the first eight characters, stopping at a terminator.
  std::string_view got(h.magic, strnlen(h.magic, sizeof h.magic));
  error = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{:.8s}'", got);
  return false;
}

// Every header check after the magic; the overlay warning is not a failure.
bool check_header_body(const PS1ExeHeader& h, std::string& error) {
  const uint32_t load = h.load_address, size = h.file_size, entry = h.entry_pc;
  if (!in_main_ram(load)) {
    error = fmt::format(
        "Invalid load address 0x{:08X}. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, "
        "KSEG0 0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF",
        load);
    return false;
  }
  if (size == 0) {
    error = "Invalid file size: 0 bytes";
    return false;
  }
  if (size > kRam) {
    error = fmt::format("Suspicious file size: {} bytes (> 8 MiB main-RAM window)", size);
    return false;
  }
  if (uint64_t(physical(load)) + size > kRam) {
    error = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x{:08X})", load, load + size,
                        (load & 0xE0000000u) | kRam);
    return false;
  }
  if (!in_main_ram(entry)) {
    error = fmt::format("Invalid entry point 0x{:08X}. Must be in main RAM (KUSEG, KSEG0 or KSEG1)", entry);
    return false;
  }
  if (segment(entry) != segment(load)) {
    error = fmt::format(
        "Entry point 0x{:08X} ({}) and load address 0x{:08X} ({}) are in different segments; "
        "an image has one link segment",
        entry, segment_name(entry), load, segment_name(load));
    return false;
  }
  // load + size cannot wrap: both lie inside one segment's 8 MiB window.
  if (entry < load || entry >= load + size)
    error = fmt::format(
        "Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). "
        "This may indicate overlay-based loading.",
        entry, load, load + size);
  return true;
}

}  // namespace

bool PS1ExeParser::validate_header(const PS1ExeHeader& header, std::string& error) {
  return check_magic(header, error) && check_header_body(header, error);
}

bool PS1Executable::validate(std::string& error) const {
  if (!PS1ExeParser::validate_header(header, error)) return false;
  const uint32_t size = header.file_size;
  if (code.size() != size) {
    error = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", size, code.size());
    return false;
  }
  if (header.bss_size == 0) return true;

  const uint32_t load = header.load_address, bss = header.bss_start, bss_end = bss + header.bss_size;
  // A loader clears the BSS in guest RAM, so it must lie wholly inside it.
  if (!in_main_ram(bss) || uint64_t(physical(bss)) + header.bss_size > kRam) {
    error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) lies outside main RAM", bss, bss_end);
    return false;
  }
  const uint32_t b = physical(bss), t = physical(load), e = physical(load + size);
  if (b >= e) return true;
  if (b < t) {
    error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})", bss, bss_end,
                        load, load + size);
    return false;
  }
  if (std::any_of(code.begin() + (b - t), code.end(), [](uint8_t v) { return v != 0; })) {
    error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})", bss,
                        bss_end, load, load + size);
    return false;
  }
  return true;
}

uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t payload_size) {
  if (std::memcmp(header.guard_tag, kGuardTag, sizeof kGuardTag) != 0) return 0;
  const uint32_t g = header.guard_bytes;
  if (g == 0 || g > kGuardMax || g % 4 != 0) return 0;
  if (uint64_t(payload_size) < uint64_t(g) + 4) return 0;
  return g;
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(const uint8_t* bytes, size_t count, std::string& error) {
  if (count < kMinimumSize) {
    error = fmt::format("Buffer too small: {} bytes (minimum {} bytes)", count, kMinimumSize);
    return std::nullopt;
  }
  PS1Executable exe;
  std::memcpy(&exe.header, bytes, kHeaderSize);
  if (!check_magic(exe.header, error) || !check_header_body(exe.header, error)) return std::nullopt;
  const uint32_t size = exe.header.file_size;
  if (count != kHeaderSize + size) {
    error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}",
                        kHeaderSize + size, size, count);
    return std::nullopt;
  }
  exe.code.assign(bytes + kHeaderSize, bytes + count);
  exe.analysis_guard_bytes = decode_analysis_guard_bytes(exe.header, size);
  if (!exe.validate(error)) return std::nullopt;
  return exe;
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<uint8_t>& bytes, std::string& error) {
  return parse_buffer(bytes.data(), bytes.size(), error);
}

std::optional<PS1Executable> PS1ExeParser::parse_file(const std::filesystem::path& path, std::string& error) {
  // Only a regular file is read: a FIFO would block the open, a device
  // never ends.
  char why[512] = "";
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(plat_file_open_regular(path.string().c_str(), why, sizeof why),
                                                       std::fclose);
  if (!file) {
    std::error_code ec;
    auto type = std::filesystem::status(path, ec).type();
    bool plain = type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::directory;
    const std::string prefix = path.string() + ": ";
    std::string what = why;
    if (what.compare(0, prefix.size(), prefix) == 0) what.erase(0, prefix.size());
    error = plain ? fmt::format("Failed to open file: {}", path.string())
                  : fmt::format("Failed to open file: {} ({})", path.string(), what);
    return std::nullopt;
  }
  std::FILE* in = file.get();
  const long size = std::fseek(in, 0, SEEK_END) == 0 ? std::ftell(in) : -1;
  if (size < 0 || std::fseek(in, 0, SEEK_SET) != 0) {
    error = "Failed to read file";
    return std::nullopt;
  }
  if (uint64_t(size) < kMinimumSize) {
    error = fmt::format("File too small: {} bytes (minimum {} bytes)", size, kMinimumSize);
    return std::nullopt;
  }
  // Anything larger cannot be valid; refuse it before allocating for it.
  if (uint64_t(size) > kMaximumFileSize) {
    error = fmt::format("File too large: {} bytes (maximum {} bytes)", size, kMaximumFileSize);
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size()) {
    error = "Failed to read file";
    return std::nullopt;
  }
  return parse_buffer(bytes, error);
}

bool apply_static_analysis_bound(PS1Executable& executable, uint32_t text_size, std::string& error) {
  const uint32_t s = executable.header.file_size, load = executable.header.load_address,
                 entry = executable.header.entry_pc;
  if (text_size == 0) {
    error = "game.text_size must be nonzero";
    return false;
  }
  if (text_size % 4 != 0) {
    error = fmt::format("game.text_size 0x{:X} is not instruction-aligned", text_size);
    return false;
  }
  if (uint64_t(physical(load)) + text_size > kRam) {
    error = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", text_size);
    return false;
  }
  if (entry < load || uint64_t(entry) >= uint64_t(load) + std::min(text_size, s)) {
    error = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", text_size, entry);
    return false;
  }
  if (text_size > s) {
    // The page-rounded reservation of the image is the one larger size allowed.
    if (uint64_t(text_size) == (uint64_t(s) + kPage - 1) / kPage * kPage) return true;
    error = fmt::format(
        "game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical page-rounded reservation",
        text_size, s);
    return false;
  }
  if (text_size == s) return true;
  if (text_size % kPage != 0) {
    error = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", text_size);
    return false;
  }
  if (executable.code.size() != s) {
    error = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}", executable.code.size(), s);
    return false;
  }
  executable.header.file_size = text_size;
  executable.code.resize(text_size);
  executable.analysis_guard_bytes = 0;
  return true;
}

}  // namespace Kelvane
