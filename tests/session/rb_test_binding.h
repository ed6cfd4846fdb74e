// What the rollback host binds to in a test: the session it runs on, the
// machine, an input history, a hash confirmation, the two integrity words
// of the run (checksum and entry) and the seat numbers. A fixture derives
// from it, sets `session` and calls bind_host().
#pragma once
#include <cstdint>

#include "net/session/hash_confirm.h"
#include "net/session/rollback.h"
#include "net/session/rollback_engine.h"
#include "runtime/core/cpu_state.h"

struct RbTestBinding {
  RnetSession* session = nullptr;
  CPUState cpu{};
  CPUState* cpu_ptr = &cpu;
  RnetInputHist hist{};
  RnetHashConfirm hc{};
  uint32_t words[2] = {0x0B105ADEu, 0x80010000u};
  int seats = 2, local = 0, delay = 5;
  RbHostBinding b{};

  // A two-seat history and a clear confirmation, handed to the host.
  void bind_host() {
    rnet_ih_reset(&hist, 2);
    rnet_hc_reset(&hc);
    b.session = &session;
    b.cpu = &cpu_ptr;
    b.hist = &hist;
    b.hc = &hc;
    b.bios_word = &words[0];
    b.entry_word = &words[1];
    b.seat_count = &seats;
    b.local_seat = &local;
    b.input_delay = &delay;
    psx_netplay_rb_bind(&b);
  }
};
