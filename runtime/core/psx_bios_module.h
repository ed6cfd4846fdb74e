// BIOS modules: a player's own retail BIOS image turned once, on the
// player's machine, into a shared library (by the builder script of the
// overlay toolchain beside the program) that exports a BIOS backend; kept in
// a cache folder keyed by the image's CRC-32, the host's code-generation
// hash and the build flavour, so that later runs only load it. Only the
// four known retail images are accepted; anything else is refused before
// anything is built.
//
// Log lines go to standard output as "psx_bios_module: <text>". Runs on the
// caller's thread, which waits for the builder; the progress callback is
// called on it. No locks; one acquisition at a time.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/core/psx_bios_module_abi.h"

struct PsxBiosBackend;

struct PsxKnownBiosImage {
  const char* stem;   // names module files ("SCPH1001")
  const char* label;  // the console model the player sees ("SCPH-1001")
  uint32_t crc32;
  uint32_t size;
};
extern const PsxKnownBiosImage psx_known_bios_images[4];

enum : uint32_t {
  PSX_BIOS_MODULE_FORMAT = 2,
  PSX_BIOS_MODULE_FLAVOUR = 2,
  PSX_BIOS_MODULE_MAX_IMAGE = 8u << 20,
};

// 1 when a module can be built here: a built-in backend exists, root is
// non-empty and the toolchain beside it is complete.
int psx_bios_module_supported(const char* root);
const char* psx_bios_module_known_id(uint32_t crc32, uint32_t size);
// 1 when the file is a known image whose module file is in the cache.
int psx_bios_module_is_cached(const char* bios_path, const char* root);
// "<root>/cache/bios/<abi>/bm2_01c54024_f2/<stem>_<CRC>.so"; 1 when it fits.
int psx_bios_module_cache_path(const char* root, const char* stem, uint32_t crc32, char* buf, size_t size);
// A registered backend for the image, building its module first when
// allowed; null with the reason in error.
const PsxBiosBackend* psx_bios_module_acquire(const char* bios_path, const char* root, int allow_build, char* error,
                                              size_t error_len);
// Loads, checks and registers one module file.
const PsxBiosBackend* psx_bios_module_load(const char* module_path, char* error, size_t error_len);
void psx_bios_module_fill_callbacks(PsxBiosModuleHostTable* table);
// fn(ctx, fraction 0..1 or -1, text); null removes it.
typedef void (*PsxBiosModuleProgressFn)(void* ctx, float fraction, const char* text);
void psx_bios_module_set_progress(PsxBiosModuleProgressFn fn, void* ctx);
const char* psx_bios_module_last_message();
// The builder is stopped after this long (0 = never). Default 20 minutes,
// or PSX_BIOS_MODULE_BUILD_TIMEOUT seconds.
void psx_bios_module_set_build_timeout_ms(unsigned ms);
