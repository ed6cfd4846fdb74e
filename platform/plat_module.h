// Loadable modules (BIOS modules, native overlay modules, plugins).
#pragma once
#include <cstddef>

struct PlatModule;
// Loads the module at `path` with all its symbols bound now. Null on failure,
// with "cannot load <path>: <loader's reason>" in err.
PlatModule* plat_module_open(const char* path, char* err, size_t err_len);
// Address of `name` in the module, null when absent (or null m).
void* plat_module_symbol(PlatModule* m, const char* name);
// Same, with the reason in err when it is absent.
void* plat_module_symbol_err(PlatModule* m, const char* name, char* err, size_t err_len);
// Unloads the module and frees the handle (null is fine).
void plat_module_close(PlatModule* m);
