// Loadable modules over dlopen. Symbols are resolved at load (RTLD_NOW) so a
// module with a missing dependency fails at open, with the loader's reason,
// instead of at its first call; RTLD_LOCAL keeps one module's symbols from
// satisfying another's by accident.
#include "platform/plat_module.h"

#include <dlfcn.h>

#include <cstdio>

struct PlatModule {
  void* handle;
};

PlatModule* plat_module_open(const char* path, char* err, size_t err_len) {
  if (!path || !*path) {
    if (err && err_len) std::snprintf(err, err_len, "cannot load module: no path given");
    return nullptr;
  }
  dlerror();
  void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = dlerror();
    if (err && err_len) std::snprintf(err, err_len, "cannot load %s: %s", path, why ? why : "unknown error");
    return nullptr;
  }
  return new PlatModule{h};
}

PlatModule* plat_module_open_reason(const char* path, char* reason, size_t reason_len) {
  if (!path || !*path) {
    if (reason && reason_len) std::snprintf(reason, reason_len, "no path given");
    return nullptr;
  }
  dlerror();
  void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = dlerror();
    if (reason && reason_len) std::snprintf(reason, reason_len, "%s", why ? why : "unknown error");
    return nullptr;
  }
  return new PlatModule{h};
}

int plat_module_is_loaded(const char* path) {
  if (!path || !*path) return 0;
  void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!h) return 0;
  dlclose(h);  // drops the reference RTLD_NOLOAD took
  return 1;
}

void* plat_module_symbol(PlatModule* m, const char* name) {
  if (!m || !name) return nullptr;
  return dlsym(m->handle, name);
}

void* plat_module_symbol_err(PlatModule* m, const char* name, char* err, size_t err_len) {
  if (!m || !name) {
    if (err && err_len) std::snprintf(err, err_len, "no module or symbol name given");
    return nullptr;
  }
  dlerror();
  void* p = dlsym(m->handle, name);
  if (!p && err && err_len) {
    const char* why = dlerror();
    std::snprintf(err, err_len, "symbol %s not found: %s", name, why ? why : "null address");
  }
  return p;
}

void plat_module_close(PlatModule* m) {
  if (!m) return;
  dlclose(m->handle);
  delete m;
}
