// Stand-in executable-layout reader for the game loader, used until start-up
// installs the guest machine core's PS-X EXE parser. It accepts what that
// parser accepts in outline: at least 2052 bytes, the "PS-X EXE" magic, and a
// file large enough for the text size the header declares.
#include <cstring>
#include <fstream>
#include <system_error>

#include "config/config_exe_layout.h"

static ConfigExeLayoutReader s_reader;

static uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

static bool stub_read_layout(const std::filesystem::path& path, ConfigExeLayout* out) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || ec) return false;
  uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size < 2052) return false;
  std::ifstream f(path, std::ios::binary);
  unsigned char h[2048];
  if (!f.read(reinterpret_cast<char*>(h), sizeof h)) return false;
  if (std::memcmp(h, "PS-X EXE", 8) != 0) return false;
  uint32_t text = le32(h + 0x1C);
  if (uint64_t(text) + 2048 > size) return false;
  out->initial_pc = le32(h + 0x10);
  out->dest_addr = le32(h + 0x18);
  out->text_size = text;
  out->stack_word = le32(h + 0x38);
  return true;
}

void config_set_exe_layout_reader(ConfigExeLayoutReader reader) { s_reader = reader; }

bool config_read_exe_layout(const std::filesystem::path& path, ConfigExeLayout* out) {
  return (s_reader ? s_reader : stub_read_layout)(path, out);
}
