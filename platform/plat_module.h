// Loadable modules (BIOS modules, native overlay modules, plugins).
#pragma once
#include <cstddef>

struct PlatModule;
PlatModule* plat_module_open(const char* path, char* err, size_t err_len);
void* plat_module_symbol(PlatModule* m, const char* name);
void plat_module_close(PlatModule* m);
