// Fuzz target: PS-X EXE bytes of any content parse or are refused with a
// message, never crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/ps1_exe_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  auto exe = Kelvane::PS1ExeParser::parse_buffer(data, size, error);
  if (exe) (void)exe->code.size();
  return 0;
}
