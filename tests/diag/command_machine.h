// A machine for the debug commands' tests: 2 MiB of RAM and a scratchpad
// that the side-effect-free peek serves, device registers that count their
// reads, the host write path, and the neighbours the commands report on
// (natively handled BIOS calls, the TTY, the BIOS image, the GPU's transfer
// records, save states and netplay), each set by the test. Commands run as
// the emulation thread runs them (debug_server_run_command).
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/core/bios_hle.h"
#include "tests/diag/mini_json.h"

struct CommandMachine {
  int device_reads = 0;                              // device register reads made
  std::vector<std::pair<uint32_t, uint8_t>> writes;  // host writes, in order
  std::vector<PsxHleCallRecord> hle;                 // records 0..size-1 of the ring
  uint64_t hle_total = 0;                            // records ever written
  std::string tty;                                   // the TTY's newest bytes
  uint64_t tty_total = 0;
  int savestate_accepts = 1, saves = 0, loads = 0, last_slot = -1;
  int netplay_active = 0, netplay_host = 0, netplay_saves = 0, netplay_loads = 0;
  struct Upload {
    int x, y, w, h, words;
    uint32_t fw0, fw1, func, sp, ra, s1, s2, a0, a1, frame, stk[10];
  };
  std::vector<Upload> uploads;
};
extern CommandMachine g_machine;

// RAM and scratchpad cleared, the neighbours emptied, the debug server's
// rings and tables reset.
void machine_reset();
void machine_ram_write32(uint32_t phys, uint32_t value);
void machine_ram_fill(uint32_t phys, const void* bytes, uint32_t len);

// The reply to one request, and the same parsed (a failed parse fails the test).
std::string run(const std::string& request);
JVal run_json(const std::string& request);
