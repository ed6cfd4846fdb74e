// Small fixtures for the configuration tests: a scratch project folder with a
// root marker, files written into it, and loaders that return the record or
// the first line of the refusal.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/config_loader.h"
#include "tests/scratch_dir.h"

inline std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

// MIPS instruction words for the site tables' form checks.
constexpr uint32_t itype(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
  return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFFu);
}
constexpr uint32_t special(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn) {
  return rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn;
}
// A word as game.toml writes it: "0x%08X", quotes included.
inline std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "\"0x%08X\"", v);
  return b;
}

// A game.toml that loads: [game] with the whole image layout, [recompiler]
// with its seeds. `game_keys` go into [game]; `rest` follows the two tables.
inline std::string game_doc(const std::string& rest = "", const std::string& game_keys = "") {
  return "[game]\nname = \"Zephrun\"\nexe = \"GAME.EXE\"\nload_address = \"0x80010000\"\n"
         "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n" +
         game_keys + "\n[recompiler]\nseeds = \"seeds.txt\"\n" + rest;
}

// A project folder (marked by .git) holding game.toml.
struct GameProject {
  ScratchDir dir;
  GameProject() { dir.mkdir(".git"); }
  fs::path path() const { return dir.root() / "game.toml"; }
  std::string path_text() const { return path().string(); }
  KelvaneV4::GameConfig load(const std::string& text) const {
    dir.write("game.toml", text);
    return KelvaneV4::load_game_config(path());
  }
  // First line of the refusal; empty when the file loads.
  std::string error(const std::string& text) const {
    dir.write("game.toml", text);
    std::string err;
    auto cfg = KelvaneV4::try_load_game_config(path(), &err);
    return cfg ? std::string() : first_line(err);
  }
  std::string full_error(const std::string& text) const {
    dir.write("game.toml", text);
    std::string err;
    auto cfg = KelvaneV4::try_load_game_config(path(), &err);
    return cfg ? std::string() : err;
  }
};
