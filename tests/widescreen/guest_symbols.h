// The labels of one of our guest programs, from the symbol file the build
// writes beside it (kelvane_guest_exe(... SYMBOLS)): name to guest address.
#pragma once
#include <cstdint>
#include <fstream>
#include <map>
#include <string>

inline std::map<std::string, uint32_t> guest_symbols(const std::string& name) {
  std::map<std::string, uint32_t> out;
  std::ifstream in(std::string(KELVANE_GUEST_DIR) + "/" + name + ".sym");
  std::string addr, type, sym;
  while (in >> addr >> type >> sym) out[sym] = uint32_t(std::stoull(addr, nullptr, 16));
  return out;
}
