// Which overlay compiler backend the system uses ("gcc", cache tier 2, or
// "tcc", tier 1) from a configured wish, PSX_OVERLAY_BACKEND and whether a
// gcc toolchain is present; and the cache path helpers: canonical final
// paths (so that a published module can be proven to lie inside the cache
// root) and path comparisons. Canonical paths compare byte for byte, as the
// file system names them; only folder names the loader recognises (the tier
// folders, "seg-kuseg") ignore case.
//
// Callers: host start-up's overlay set-up and the code provider resolve the
// backend; the loader uses the path helpers. Any thread for the pure
// helpers; the resolution's record is written by whoever resolves.
#pragma once
#include <cstddef>

enum : int { OVERLAY_BACKEND_AUTO = 0, OVERLAY_BACKEND_GCC = 1, OVERLAY_BACKEND_TCC = 3, OVERLAY_BACKEND_AUTO_NO_GCC = 4 };

// Resolves, stores and notes (overlay_backend_last_msg) the backend: 1 gcc or 3 tcc.
int overlay_backend_resolve(const char* want, int gcc_toolchain);
const char* overlay_backend_name(int kind);
int overlay_backend_active();
const char* overlay_backend_last_msg();

// 1 with the canonical path in out; 0 for a null or empty path, one that
// cannot be opened, or a result that does not fit.
int overlay_path_canonicalize(const char* path, char* out, size_t size);
// The same for an open descriptor; 0 for one below 0, a null buffer or a
// size below 2.
int overlay_path_canonicalize_handle(int fd, char* out, size_t size);
// Canonical paths: equal byte for byte.
int cache_path_equal(const char* a, const char* b);
// One of the path's components ('/' or '\\' separated, empty ones skipped)
// equals name, ignoring ASCII case.
int path_component_eq(const char* path, const char* name);
// The path lies inside root (trailing separators of the root ignored): it
// begins with the root and continues with a separator; a root of separators
// only admits every path that begins with one.
int cache_path_under(const char* path, const char* root);
// cache_path_under the loader's canonical cache root (computed once).
int cache_path_has_root(const char* path);

// The entry points of a loader for another platform's module format: they
// answer 0 (close does nothing), and nothing calls them.
int psx_overlay_posix_scan_cache_dir(const char* dir);
int psx_overlay_posix_find_other_cache_tag(const char* dir, char* out, size_t size);
void* psx_overlay_posix_library_open(const char* path);
void* psx_overlay_posix_library_symbol(void* library, const char* name);
void* psx_overlay_posix_library_entry(void* library, unsigned entry);
void psx_overlay_posix_library_close(void* library);
