// Faults the netplay tests inject into one peer of a match, compiled in
// only with KELVANE_TEST_HOOKS (the sanitizer test build); elsewhere they do
// nothing. Our machine is deterministic, so a divergence never happens by
// itself: these make one.
//   KELVANE_TEST_VRAM_POKE=<tick>  flips one VRAM byte (x 512, y 300, outside
//                                  any picture our programs show) at the
//                                  live end of that tick;
//   KELVANE_TEST_RAM_POKE=<tick>   flips one main-RAM byte (0x1C0000, which
//                                  none of our programs uses) there too;
//   KELVANE_TEST_KILL_AT=<tick>    ends this process there at once, with no
//                                  goodbye, as a kill would;
//   KELVANE_TEST_SLOW_AT=<tick>    makes this peer slow from there: each of
//                                  the next 120 live ticks takes 40 ms more,
//                                  so it falls behind the others;
//   KELVANE_TEST_SLOW_FRAME=<tick>:<ms>[:quiet]  makes that tick's frame
//                                  take <ms> more, pumping the session
//                                  every 20 ms as a slow guest frame does
//                                  (quiet: not at all, a stalled process);
//   KELVANE_TEST_LOAD_HOLD_MS=<ms> holds the host's load transfer back that
//                                  long once the peers said they need it;
//   KELVANE_TEST_LOAD_LIMIT_MS=<ms> shortens the barrier's 90 s wait on a
//                                  shared load (0: the real limit);
//   KELVANE_TEST_KF_DAMAGE=1       spoils the header of every media keyframe
//                                  this peer sends (after its own check);
//   KELVANE_TEST_STATE_DAMAGE=1    flips one byte in the middle of every
//                                  save or load state this host sends.
#pragma once
#include <cstddef>
#include <cstdint>

void np_test_vram_poke(uint32_t tick);
void np_test_ram_poke(uint32_t tick);
void np_test_kill_at(uint32_t tick);
void np_test_slow_at(uint32_t tick);
void np_test_slow_frame(uint32_t tick);
uint32_t np_test_load_hold_ms();
uint32_t np_test_load_limit_ms();
// The bytes to send for a keyframe: `blob` itself, or a spoiled copy.
const void* np_test_keyframe_bytes(const void* blob, size_t size);
const void* np_test_state_bytes(const void* blob, size_t size);
