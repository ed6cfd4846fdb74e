// Input the match tests give a windowed program, compiled in only with
// KELVANE_TEST_HOOKS (the sanitizer test build); elsewhere it does nothing.
//   KELVANE_TEST_VIRTUAL_PAD_AT=<tick>  attaches a virtual game controller
//                                       while the match waits on its peer
//                                       at that tick or a later one, and
//                                       holds its D-pad down from then on,
//                                       as a player who plugs a pad in
//                                       mid-match would.
#pragma once
#include <cstdint>

void host_test_virtual_pad_step(uint32_t tick);
