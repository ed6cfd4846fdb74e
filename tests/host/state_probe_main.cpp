// kelvane_state_probe: the probes of state_probe.h for test scripts.
//   kelvane_state_probe ram-word <state> <address, hex>   prints the word in decimal
//   kelvane_state_probe xwd-count <dump> <rrggbb>          prints the pixel count
//   kelvane_state_probe xwd-vivid <dump> <percent> [rrggbb...]
//                       prints the vivid pixels from that far down, but those colours
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/host/state_probe.h"

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "ram-word") == 0) {
    uint32_t v = 0;
    if (!state_ram_word(probe_read(argv[2]), uint32_t(std::strtoul(argv[3], nullptr, 16)), &v)) {
      std::fprintf(stderr, "%s: no RAM word there\n", argv[2]);
      return 1;
    }
    std::printf("%u\n", v);
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "xwd-count") == 0) {
    const long n = xwd_count_colour(probe_read(argv[2]), uint32_t(std::strtoul(argv[3], nullptr, 16)));
    if (n < 0) {
      std::fprintf(stderr, "%s: not a 24-bit xwd dump\n", argv[2]);
      return 1;
    }
    std::printf("%ld\n", n);
    return 0;
  }
  if (argc >= 4 && std::strcmp(argv[1], "xwd-vivid") == 0) {
    std::vector<uint32_t> except;
    for (int i = 4; i < argc; ++i) except.push_back(uint32_t(std::strtoul(argv[i], nullptr, 16)));
    const long n = xwd_count_vivid(probe_read(argv[2]), std::atoi(argv[3]), except);
    if (n < 0) {
      std::fprintf(stderr, "%s: not a 24-bit xwd dump\n", argv[2]);
      return 1;
    }
    std::printf("%ld\n", n);
    return 0;
  }
  std::fprintf(stderr,
               "usage: %s ram-word <state> <hex address> | xwd-count <dump> <rrggbb> | "
               "xwd-vivid <dump> <percent> [rrggbb...]\n",
               argv[0]);
  return 2;
}
