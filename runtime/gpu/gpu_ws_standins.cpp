// STAND-INS for the widescreen parts that are not in the tree yet: the HUD
// prepass of the linked list, the automatic UI transforms of projection
// widening, and 2D background streaming with its host packets and view
// layers. Weak definitions; each owner's strong definition replaces them at
// link time, and whoever builds an owner deletes its entries here. They
// answer "no prepass, nothing transformed, no streaming".
#include "runtime/gpu/gpu_ws_internal.h"

#define KV_STANDIN __attribute__((weak))

// Linked-list prepass.
KV_STANDIN void ws_ui_prepass_reset() {}
KV_STANDIN void ws_ui_prepass_debug(int32_t* dense, int32_t* rank, uint64_t* candidates, uint64_t* transforms) {
  *dense = 0;
  *rank = 0xFFFF;
  *candidates = *transforms = 0;
}

// Automatic UI transforms.
KV_STANDIN void ws_auto_ui_transform_part(int*, int*) {}
KV_STANDIN void ws_auto_ui_transform_quad(int*, int*) {}
KV_STANDIN int ws_auto_ui_transform_rect(int*, int*, int*, int*) { return 0; }
KV_STANDIN int ws_sprt_fixed_transform(int*, int*, int, int*) { return 0; }
KV_STANDIN void ws_screen_transform_quad(int*, int) {}
KV_STANDIN void ws_repeat_textured_rect_reveal(int, int, int, int, int, int, uint16_t, uint16_t) {}

// 2D background streaming.
KV_STANDIN int ws_bg2d_streaming_active() { return 0; }
KV_STANDIN int ws_bg2d_host_arena() { return 0; }
KV_STANDIN int ws_bg2d_host_packet() { return 0; }
KV_STANDIN int ws_view_layer_for_source(uint32_t, int32_t*) { return 0; }
KV_STANDIN uint32_t ws_bg2d_generation() { return 0; }
