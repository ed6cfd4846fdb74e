// STAND-INS. The rendering enhancements that live in this renderer (dynamic
// resolution, seam snapping and its preparation thread, render passes,
// frame-generation capture, stereo and the native floating screen) are not
// in the tree yet: none is on, none holds GL objects. Their strong
// definitions replace these at link time; delete each when it lands.
#include "render/gl/gl_internal.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN int s_dyn_on = 0;
KV_STANDIN int dyn_resources() { return 0; }
KV_STANDIN void dyn_reset_for_context() {}
KV_STANDIN void seam_prep_note_area_change() {}
KV_STANDIN void seam_snapshot_reset() {}
KV_STANDIN void seam_prep_stop() {}
KV_STANDIN void native_surface_clear() {}
KV_STANDIN void stereo_gl_free() {}
KV_STANDIN void fg_capture_free() {}
KV_STANDIN void pass_gl_free() {}
KV_STANDIN void gl_enhance_reset_statics() {}
