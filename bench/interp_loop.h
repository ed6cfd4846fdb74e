// The interpreter benches' CPU-bound loop, loaded at 0x80100000: t0 = data
// page, t1 = counter, t2 = limit; the loop at 0x80100010 adds, xors and
// shifts, stores a word to RAM and loads it back, counts and branches.
// Every bench that compares an interpreter mode against the plain engine
// runs these same words.
#pragma once
#include <cstdint>

inline constexpr uint32_t kInterpCpuLoop[] = {
    0x3C088011u,  // lui   t0, 0x8011
    0x24090000u,  // addiu t1, zero, 0
    0x3C0A7FFFu,  // lui   t2, 0x7FFF
    0x00000000u,  // nop
    0x01695821u,  // loop: addu t3, t3, t1
    0x01696026u,  //       xor  t4, t3, t1
    0x000C68C0u,  //       sll  t5, t4, 3
    0xAD0D0800u,  //       sw   t5, 0x800(t0)
    0x8D0E0800u,  //       lw   t6, 0x800(t0)
    0x25290001u,  //       addiu t1, t1, 1
    0x01CB782Bu,  //       sltu t7, t6, t3
    0x152AFFF8u,  //       bne  t1, t2, loop
    0x016F5821u,  //       addu t3, t3, t7
};
