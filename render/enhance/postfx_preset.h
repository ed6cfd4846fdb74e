// Post-effect presets in the "pfx 1" text format: a short list of
// full-screen fragment-shader passes that the renderer runs over the
// presented picture. This module parses a preset into a PfxChain, loads its
// shader bodies (built-in only, or files beside the preset) and holds the
// built-in shaders and presets. It makes no GL calls; any thread that owns
// the chain may call it.
#pragma once
#include <cstddef>

enum : int {
  PFX_MAX_PASSES = 16,
  PFX_MAX_INPUTS = 4,
  PFX_MAX_UNIFORMS = 8,
  PFX_NAME_LEN = 32,
  PFX_PATH_MAX = 1024,  // paths of 1024 characters or more are refused
  PFX_FILE_MAX = 1048576,
  PFX_LOADER_MSG = 160,
};

// What an input's sampler shows (a value >= 0 is an earlier pass's index).
enum : int {
  PFX_SRC_SOURCE = -1,       // full-size copy of the window's picture
  PFX_SRC_MASK = -2,         // the bloom mask (1 where marked)
  PFX_SRC_SOURCE_DOWN = -3,  // the picture scaled to the pass's target
  PFX_SRC_DEPTH = -4,        // screen depth of 3D pixels, 0 elsewhere
  PFX_SRC_HISTORY = -5,      // this pass's output on the previous real frame
};

struct PfxInput {
  char sampler[PFX_NAME_LEN];
  int source;
};

struct PfxUniform {
  char name[PFX_NAME_LEN];
  int components;  // 1..4: float, vec2, vec3, vec4
  float values[4];
};

struct PfxPass {
  char name[PFX_NAME_LEN];
  char* shader;     // the fragment body, owned by the chain; null until loaded
  float scale;      // target size relative to the presented rectangle
  int format;       // 0 rgba8, 1 rgba16f
  int filter;       // 0 linear, 1 nearest
  int generated;    // 0 run, 1 reuse on generated frames
  int blend;        // 0 replace, 1 screen
  int input_count;  // 0..4
  int uniform_count;  // 0..8
  PfxInput inputs[PFX_MAX_INPUTS];
  PfxUniform uniforms[PFX_MAX_UNIFORMS];
};

struct PfxChain {
  char name[PFX_NAME_LEN];
  int pass_count;
  int uses_mask, uses_depth;
  PfxPass passes[PFX_MAX_PASSES];
};

// Turns a `shader` argument into a heap text the chain then owns, or null
// with a message (at most msg_size - 1 characters) written.
typedef char* (*PfxShaderLoader)(const char* arg, const char* base_dir, char* msg, size_t msg_size);

// 1 on success; 0 with one message in err and the chain left empty (no
// passes, every loaded text freed). name and base_dir may be null; a null
// loader takes built-in shaders only.
int pfx_chain_parse(const char* text, const char* name, PfxShaderLoader loader, const char* base_dir,
                    PfxChain* chain, char* err, size_t err_size);
// Reads the preset file and parses it with pfx_file_loader, relative shader
// paths resolved against the preset's folder.
int pfx_chain_load_file(const char* path, PfxChain* chain, char* err, size_t err_size);
// One of the built-in presets "bloom", "fxaa", "fxaa_hq".
int pfx_chain_builtin(const char* preset, PfxChain* chain, char* err, size_t err_size);
void pfx_chain_free(PfxChain* chain);
// Every uniform of that name in every pass takes n (at most 4) values; the
// number of uniforms that matched.
int pfx_chain_set_uniform(PfxChain* chain, const char* name, int n, const float* values);

// The body of a built-in shader ("fxaa", "bloom_bright", "blur",
// "bloom_composite"), or null.
const char* pfx_builtin_shader(const char* name);
char* pfx_builtin_only(const char* arg, const char* base_dir, char* msg, size_t msg_size);
char* pfx_file_loader(const char* arg, const char* base_dir, char* msg, size_t msg_size);
// The whole file as bytes plus a NUL, or null with a message.
char* pfx_read_file(const char* path, char* err, size_t err_size);
// "line %d: %s" into err; always 0.
int pfx_fail(char* err, size_t err_size, int line, const char* format, ...) __attribute__((format(printf, 4, 5)));

// The built-in preset texts.
extern const char* const FXAA_PFX;
extern const char* const FXAA_HQ_PFX;
extern const char* const BLOOM_PFX;
