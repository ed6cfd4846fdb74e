// Fuzz target: a "pfx 1" preset of any shape parses into a chain within its
// limits, or fails with one message and an empty chain; nothing it names is
// read (the loader only checks the argument).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "render/enhance/postfx_preset.h"

namespace {

// Built-in names load; anything else is refused, as a missing file is.
char* checking_loader(const char* arg, const char* base, char* msg, size_t size) {
  if (std::strlen(arg) > 511) std::abort();
  if (std::strncmp(arg, "builtin:", 8) == 0) return pfx_builtin_only(arg, base, msg, size);
  std::snprintf(msg, size, "cannot open '%s'", arg);
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  PfxChain chain;
  char err[256] = "";
  const int ok = pfx_chain_parse(text.c_str(), "fuzz", checking_loader, "", &chain, err, sizeof err);
  if (!ok) {
    if (!err[0] || chain.pass_count != 0) std::abort();
    return 0;
  }
  if (chain.pass_count < 1 || chain.pass_count > PFX_MAX_PASSES) std::abort();
  for (int i = 0; i < chain.pass_count; ++i) {
    const PfxPass& p = chain.passes[i];
    if (!p.shader || p.input_count > PFX_MAX_INPUTS || p.uniform_count > PFX_MAX_UNIFORMS) std::abort();
    if (!(p.scale > 0.0f && p.scale <= 4.0f) || std::strlen(p.name) > 31) std::abort();
    if (p.blend && i != chain.pass_count - 1) std::abort();
    for (int k = 0; k < p.input_count; ++k)
      if (p.inputs[k].source >= i || p.inputs[k].source < PFX_SRC_HISTORY) std::abort();
    for (int k = 0; k < p.uniform_count; ++k)
      if (p.uniforms[k].components < 1 || p.uniforms[k].components > 4) std::abort();
  }
  pfx_chain_free(&chain);
  return 0;
}
