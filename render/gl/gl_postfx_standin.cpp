// STAND-INS. Post effects are not in the tree yet: no bloom, no preset of
// the player's, no post anti-aliasing, no depth image, no bloom-source
// marking; presentation's chain does nothing and notes no source. Their
// strong definitions replace these at link time; delete them when they land.
#include "render/gl/gl_internal.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN float s_bloom = 0.0f;
KV_STANDIN char s_pfx_user_path[1024] = "";
KV_STANDIN int s_post_aa = 0;
KV_STANDIN int s_pfx_depth_on = 0;
KV_STANDIN int s_bcls_on = 0;
KV_STANDIN void postfx_present(int, int, int, int, int, int) {}
KV_STANDIN void postfx_note_source(GLuint, GLuint, float, float, float, float, float, float) {}
KV_STANDIN void postfx_note_center(GLuint, GLuint, float, float, float, float, float, float, float, float) {}
KV_STANDIN void postfx_capture_temporal_source(int, int, int, int) {}
KV_STANDIN void postfx_reset_statics() {}
