// Loadable modules over dlopen. Symbols are resolved at load (RTLD_NOW) so a
// module with a missing dependency fails at open, with the loader's reason,
// instead of at its first call; RTLD_LOCAL keeps one module's symbols from
// satisfying another's by accident.
#include "platform/plat_module.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

struct PlatModule {
  void* handle;
  int fd;  // the descriptor a checked module was loaded through, or -1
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
  return new PlatModule{h, -1};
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
  return new PlatModule{h, -1};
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
  if (m->fd >= 0) close(m->fd);
  delete m;
}

namespace {

// The ownership rules for one name: not a link, the user's own, written by
// no one else. Empty when it passes.
std::string owner_problem(const struct stat& st, const char* what) {
  if (st.st_uid != geteuid()) return std::string(what) + " is not owned by this user";
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return std::string(what) + " is writable by group or others";
  return std::string();
}

}  // namespace

PlatModule* plat_module_open_checked(const char* path, char* reason, size_t reason_len, int* unsafe) {
  auto refuse = [&](const std::string& why, int checks) -> PlatModule* {
    if (reason && reason_len) std::snprintf(reason, reason_len, "%s", why.c_str());
    if (unsafe) *unsafe = checks;
    return nullptr;
  };
  if (unsafe) *unsafe = 0;
  if (!path || !*path) return refuse("no path given", 0);
  std::string dir = path;
  const size_t slash = dir.find_last_of('/');
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  struct stat ds;
  if (lstat(dir.c_str(), &ds) != 0) return refuse("its folder cannot be read: " + std::string(std::strerror(errno)), 1);
  if (S_ISLNK(ds.st_mode)) return refuse("its folder is a symbolic link", 1);
  if (!S_ISDIR(ds.st_mode)) return refuse("its folder is not a folder", 1);
  if (std::string p = owner_problem(ds, "its folder"); !p.empty()) return refuse(p, 1);
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return refuse(errno == ELOOP ? "it is a symbolic link" : std::string(std::strerror(errno)), errno == ELOOP);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return refuse("it is not a regular file", 1);
  }
  if (std::string p = owner_problem(st, "it"); !p.empty()) {
    close(fd);
    return refuse(p, 1);
  }
  // The loader knows a module by the name it was opened with: the
  // descriptor stays open while the module is loaded, so that no later
  // module is opened through the same name and taken for this one.
  char via[64];
  std::snprintf(via, sizeof via, "/proc/self/fd/%d", fd);
  dlerror();
  void* h = dlopen(via, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    close(fd);
    const char* why = dlerror();
    return refuse(why ? why : "unknown error", 0);
  }
  return new PlatModule{h, fd};
}

namespace {

struct PhdrFind {
  ElfW(Addr) base;
  const ElfW(Dyn)* dyn;
};

int find_dynamic(struct dl_phdr_info* info, size_t, void* data) {
  PhdrFind* f = static_cast<PhdrFind*>(data);
  if (info->dlpi_addr != f->base) return 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; i++) {
    if (info->dlpi_phdr[i].p_type == PT_DYNAMIC) {
      f->dyn = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
      return 1;
    }
  }
  return 0;
}

// Dynamic-section pointers: the loader relocates them in place on this
// platform; an entry still holding an offset gets the base added.
template <class T>
const T* dyn_ptr(ElfW(Addr) base, ElfW(Addr) v) {
  return reinterpret_cast<const T*>(v < base ? v + base : v);
}

// Symbols in the table: from the classic hash table's chain count, or from
// the GNU hash table's highest chain.
uint32_t symbol_count(const uint32_t* hash, const uint32_t* gnu) {
  if (hash) return hash[1];
  if (!gnu) return 0;
  const uint32_t nbuckets = gnu[0], symoffset = gnu[1], bloom = gnu[2];
  const uint32_t* buckets = gnu + 4 + bloom * (sizeof(ElfW(Addr)) / 4);
  const uint32_t* chains = buckets + nbuckets;
  uint32_t last = 0;
  for (uint32_t b = 0; b < nbuckets; b++)
    if (buckets[b] > last) last = buckets[b];
  if (last < symoffset) return symoffset;
  while (!(chains[last - symoffset] & 1u)) last++;
  return last + 1;
}

}  // namespace

int plat_module_exports(PlatModule* m, PlatModuleExportFn fn, void* ctx) {
  if (!m || !fn) return -1;
  struct link_map* lm = nullptr;
  if (dlinfo(m->handle, RTLD_DI_LINKMAP, &lm) != 0 || !lm) return -1;
  PhdrFind f{lm->l_addr, nullptr};
  dl_iterate_phdr(find_dynamic, &f);
  if (!f.dyn) return -1;
  const ElfW(Sym)* symtab = nullptr;
  const char* strtab = nullptr;
  const uint32_t *hash = nullptr, *gnu = nullptr;
  for (const ElfW(Dyn)* d = f.dyn; d->d_tag != DT_NULL; d++) {
    switch (d->d_tag) {
      case DT_SYMTAB: symtab = dyn_ptr<ElfW(Sym)>(f.base, d->d_un.d_ptr); break;
      case DT_STRTAB: strtab = dyn_ptr<char>(f.base, d->d_un.d_ptr); break;
      case DT_HASH: hash = dyn_ptr<uint32_t>(f.base, d->d_un.d_ptr); break;
      case DT_GNU_HASH: gnu = dyn_ptr<uint32_t>(f.base, d->d_un.d_ptr); break;
      default: break;
    }
  }
  if (!symtab || !strtab) return -1;
  const uint32_t n = symbol_count(hash, gnu);
  int walked = 0;
  for (uint32_t i = 1; i < n; i++) {
    const ElfW(Sym)& s = symtab[i];
    const int bind = ELF64_ST_BIND(s.st_info), type = ELF64_ST_TYPE(s.st_info);
    if (s.st_shndx == SHN_UNDEF || type != STT_FUNC || (bind != STB_GLOBAL && bind != STB_WEAK) ||
        ELF64_ST_VISIBILITY(s.st_other) != STV_DEFAULT)
      continue;
    fn(strtab + s.st_name, reinterpret_cast<void*>(f.base + s.st_value), ctx);
    walked++;
  }
  return walked;
}

namespace {
struct CodeRangeFind {
  uintptr_t address, lo, hi;
};
}  // namespace

int plat_module_code_range(const void* address, uintptr_t* lo, uintptr_t* hi) {
  CodeRangeFind f = {uintptr_t(address), 0, 0};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* arg) {
        CodeRangeFind& f = *static_cast<CodeRangeFind*>(arg);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
          const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
          if (f.address >= start && f.address < start + ph.p_memsz) {
            f.lo = start;
            f.hi = start + ph.p_memsz;
            return 1;
          }
        }
        return 0;
      },
      &f);
  if (!f.hi) return 0;
  *lo = f.lo;
  *hi = f.hi;
  return 1;
}

const void* plat_module_unwind_index(const void* pc) {
  dl_find_object found;
  if (_dl_find_object(const_cast<void*>(pc), &found) != 0) return nullptr;
  return found.dlfo_eh_frame;
}
