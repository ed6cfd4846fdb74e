// Executable layout for the game loader: the guest machine core's PS-X EXE
// parser reads the header, so game.toml and the loader agree on what a valid
// executable is. A test may install another reader.
#include "config/config_exe_layout.h"

#include <string>

#include "config/ps1_exe_parser.h"

static ConfigExeLayoutReader s_reader;

static bool parser_read_layout(const std::filesystem::path& path, ConfigExeLayout* out) {
  std::string error;
  auto exe = Kelvane::PS1ExeParser::parse_file(path, error);
  if (!exe) return false;
  out->initial_pc = exe->header.word(0x10);
  out->dest_addr = exe->header.word(0x18);
  out->text_size = exe->header.word(0x1C);
  out->stack_word = exe->header.word(0x38);
  return true;
}

void config_set_exe_layout_reader(ConfigExeLayoutReader reader) { s_reader = reader; }

bool config_read_exe_layout(const std::filesystem::path& path, ConfigExeLayout* out) {
  return (s_reader ? s_reader : parser_read_layout)(path, out);
}
