// What the two halves of the maximum detail plugin share: the record in
// use (a draw context's copy while a worker runs a hook, else s_main), the
// guest accessors over it and the margin it sees.
#pragma once
#include <cstdint>

#include "plugins/kx/kx_max_detail_plugin.h"

enum : uint32_t { KX_MD_DRAW_COUNT = 0x8010e3c0, KX_MD_DRAW_LIST = 0x8010e3c4 };

namespace kxmd {

extern MaxDetailState s_main;
extern thread_local MaxDetailState* s_private;

inline MaxDetailState& state() { return s_private ? *s_private : s_main; }

uint32_t rd32(uint32_t a);
uint32_t rd16(uint32_t a);
void wr32(uint32_t a, uint32_t v);
void wr16(uint32_t a, uint16_t v);
// Captured in a draw context, else the GPU's current widescreen margin.
int margin();
// The random guard off: the saved generator state goes back.
void rand_disarm(MaxDetailState& s);
// The level statistics start over (trace).
void diag_reset_levels(MaxDetailState& s);

}  // namespace kxmd
