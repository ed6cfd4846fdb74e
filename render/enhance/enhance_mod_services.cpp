// The mod runtime's services to the enhancements (see enhance_mod_services.h).
#include "render/enhance/enhance_mod_services.h"

#include <cstring>

// Keeps one table of the mod runtime's callbacks and forwards each call through it, testing the
// entry for null first so that callers need no test of their own.
EnhanceModServices g_enhance_mod = {};

void enhance_mod_services_set(const EnhanceModServices* services) {
  g_enhance_mod = services ? *services : EnhanceModServices{};
}

void enhance_mod_context_save(ModFunctionEntryContext* ctx) {
  if (g_enhance_mod.entry_context_save) g_enhance_mod.entry_context_save(ctx);
  else std::memset(ctx, 0, sizeof *ctx);
}

void enhance_mod_context_restore(const ModFunctionEntryContext* ctx) {
  if (g_enhance_mod.entry_context_restore) g_enhance_mod.entry_context_restore(ctx);
}

int enhance_mod_option_value(const char* package, const char* feature, const char* option, char* out, uint32_t size) {
  if (g_enhance_mod.option_value) return g_enhance_mod.option_value(package, feature, option, out, size);
  // An unset option also empties the buffer, so no stale text is left for the caller to read.
  if (out && size) out[0] = 0;
  return 0;
}
