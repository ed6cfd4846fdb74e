// STAND-INS for the widescreen parts that are not in the tree yet: local
// viewports and split screen, native-wide presentation, and the HUD prepass
// of the linked list. Weak definitions; each owner's strong definition
// replaces them at link time, and whoever builds an owner deletes its entries
// here. They answer "not split, not native 4:3, no prepass".
#include "runtime/gpu/gpu_ws_internal.h"

#define KV_STANDIN __attribute__((weak))

// Local viewports and split screen.
KV_STANDIN int32_t ws_local_view_only = 0;
KV_STANDIN int32_t ws_local_view_scope = 0;
KV_STANDIN int ws_local_viewport_layout(int32_t*, int32_t*, int32_t*, int32_t*) { return 0; }
KV_STANDIN int ws_local_viewports_configured() { return 0; }
KV_STANDIN int ws_local_viewport_draw_target(int32_t*) { return 0; }
KV_STANDIN int ws_display_viewport_draw_target(int32_t*) { return 0; }

// Native-wide presentation: every frame is widened.
KV_STANDIN int gpu_ws_present_native_43() { return 0; }

// Linked-list prepass.
KV_STANDIN void ws_ui_prepass_reset() {}
