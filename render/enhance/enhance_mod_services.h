// What the render passes and motion blending use of the mod runtime, a layer
// above them: the plugin hook context a pass keeps across the guest code it
// runs, a package's option (a pass's rate), and guest memory as a plugin
// sees it. The host fills the table once at start-up. Until then a pass
// keeps no hook context, every option is unset, and guest memory reads 0
// and takes no writes.
#pragma once
#include <cstdint>

#include "render/enhance/render_pass_neighbours.h"

struct EnhanceModServices {
  void (*entry_context_save)(ModFunctionEntryContext* ctx);
  void (*entry_context_restore)(const ModFunctionEntryContext* ctx);
  int (*option_value)(const char* package, const char* feature, const char* option, char* out, uint32_t size);
  uint16_t (*read_half)(uint32_t address);
  uint32_t (*read_word)(uint32_t address);
  void (*write_half)(uint32_t address, uint16_t value);
  void (*write_word)(uint32_t address, uint32_t value);
};

extern EnhanceModServices g_enhance_mod;

// Copies the table (null entries: nothing there); null clears it.
void enhance_mod_services_set(const EnhanceModServices* services);

// The calls themselves, each answering as above when its entry is missing.
void enhance_mod_context_save(ModFunctionEntryContext* ctx);
void enhance_mod_context_restore(const ModFunctionEntryContext* ctx);
int enhance_mod_option_value(const char* package, const char* feature, const char* option, char* out, uint32_t size);
inline uint16_t enhance_mod_read_half(uint32_t a) { return g_enhance_mod.read_half ? g_enhance_mod.read_half(a) : 0; }
inline uint32_t enhance_mod_read_word(uint32_t a) { return g_enhance_mod.read_word ? g_enhance_mod.read_word(a) : 0; }
inline void enhance_mod_write_half(uint32_t a, uint16_t v) {
  if (g_enhance_mod.write_half) g_enhance_mod.write_half(a, v);
}
inline void enhance_mod_write_word(uint32_t a, uint32_t v) {
  if (g_enhance_mod.write_word) g_enhance_mod.write_word(a, v);
}
