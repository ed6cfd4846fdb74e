// How the game loader learns an executable's image layout when game.toml
// leaves it out: the guest machine core's PS-X EXE parser reads it. Tests may
// install another reader through config_set_exe_layout_reader.
#pragma once
#include <cstdint>
#include <filesystem>

struct ConfigExeLayout {
  uint32_t initial_pc = 0;  // header word 0x10
  uint32_t dest_addr = 0;   // header word 0x18
  uint32_t text_size = 0;   // header word 0x1C, as written
  uint32_t stack_word = 0;  // header word 0x38
};

// Returns true and fills `out` for a readable, valid executable; false for
// anything else (the reason is not needed: the layout is then undetected).
typedef bool (*ConfigExeLayoutReader)(const std::filesystem::path& path, ConfigExeLayout* out);

void config_set_exe_layout_reader(ConfigExeLayoutReader reader);  // null restores the parser
bool config_read_exe_layout(const std::filesystem::path& path, ConfigExeLayout* out);
