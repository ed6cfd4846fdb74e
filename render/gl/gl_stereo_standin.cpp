// STAND-INS. Stereo pairs and the native floating screen are not in the
// tree yet: no pair is ever published, the native picture is never copied
// into a headset's image, and nothing is held. Their strong definitions
// replace these at link time; delete them when they land.
#include "render/gl/gl_internal.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN int s_stereo_valid = 0;
KV_STANDIN uint64_t s_stereo_presents = 0;
KV_STANDIN int stereo_present_source(int, int, GlStereoEyes*) { return 0; }
KV_STANDIN int openxr_copy_native(unsigned, int, int) { return 0; }
KV_STANDIN void stereo_gl_free() {}
KV_STANDIN void native_surface_clear() {}
KV_STANDIN void stereo_reset_statics() {}
