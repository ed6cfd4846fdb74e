// STAND-INS for the widescreen parts that are not in the tree yet: the HUD
// prepass of the linked list, the automatic UI transforms of projection
// widening, and 2D background streaming with its host packets and view
// layers. Weak definitions; each owner's strong definition replaces them at
// link time, and whoever builds an owner deletes its entries here. They
// answer "no prepass, nothing transformed, no streaming".
#include "runtime/gpu/gpu_ws_internal.h"

#define KV_STANDIN __attribute__((weak))

// 2D background streaming.
KV_STANDIN int ws_bg2d_streaming_active() { return 0; }
KV_STANDIN int ws_bg2d_host_arena() { return 0; }
KV_STANDIN int ws_bg2d_host_packet() { return 0; }
KV_STANDIN int ws_view_layer_for_source(uint32_t, int32_t*) { return 0; }
KV_STANDIN uint32_t ws_bg2d_generation() { return 0; }
