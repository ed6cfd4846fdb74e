// Backend choice and cache path helpers (see overlay_backend.h).
#include "codegen/overlay_backend.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codegen/overlay_loader.h"
#include "platform/plat_file.h"

namespace {

// Turns a configured wish, an environment override and the presence of a gcc toolchain into one of
// two working backends, and answers path questions by comparing text. The resolver leaves its
// result and a message in two static variables that the getters read back, so before the first
// resolve they give 0 and an empty string. The path helpers keep no state here; making a path
// canonical is left to the platform layer.
int s_active = 0;
char s_last_msg[256];

// Null and unknown words both come out as AUTO, so the result alone cannot tell a stray word from
// "auto".
int kind_of(const char* w) {
  if (!w) return OVERLAY_BACKEND_AUTO;
  if (!std::strcmp(w, "gcc")) return OVERLAY_BACKEND_GCC;
  if (!std::strcmp(w, "tcc")) return OVERLAY_BACKEND_TCC;
  if (!std::strcmp(w, "auto-no-gcc")) return OVERLAY_BACKEND_AUTO_NO_GCC;
  return OVERLAY_BACKEND_AUTO;
}

inline int sep(char c) { return c == '/' || c == '\\'; }

}  // namespace

int overlay_backend_resolve(const char* want, int gcc_toolchain) {
  int wish = kind_of(want);
  // The override counts only when it names a backend; a stray word leaves
  // the configured wish standing.
  if (const char* env = std::getenv("PSX_OVERLAY_BACKEND"); env && *env) {
    // Compared separately because kind_of answers AUTO for stray words too: with want "tcc", an
    // override of "auto" returns to the toolchain choice, while "gccc" leaves tcc in place.
    if (!std::strcmp(env, "auto"))
      wish = OVERLAY_BACKEND_AUTO;
    else if (kind_of(env) != OVERLAY_BACKEND_AUTO)
      wish = kind_of(env);
  }
  // A gcc wish stands even when gcc_toolchain is 0, and auto-no-gcc gives tcc even when it is 1.
  const int effective = wish == OVERLAY_BACKEND_GCC   ? OVERLAY_BACKEND_GCC
                        : wish == OVERLAY_BACKEND_AUTO ? (gcc_toolchain ? OVERLAY_BACKEND_GCC : OVERLAY_BACKEND_TCC)
                                                       : OVERLAY_BACKEND_TCC;
  s_active = effective;
  std::snprintf(s_last_msg, sizeof s_last_msg, "backend resolved: want=%s effective=%s (gcc_toolchain=%d)",
                overlay_backend_name(wish), overlay_backend_name(effective), gcc_toolchain);
  return effective;
}

const char* overlay_backend_name(int kind) {
  switch (kind) {
    case OVERLAY_BACKEND_GCC: return "gcc";
    case OVERLAY_BACKEND_TCC: return "tcc";
    case OVERLAY_BACKEND_AUTO_NO_GCC: return "auto-no-gcc";
    default: return "auto";
  }
}

int overlay_backend_active() { return s_active; }
const char* overlay_backend_last_msg() { return s_last_msg; }

int overlay_path_canonicalize(const char* path, char* out, size_t size) {
  if (!out || size < 2) return 0;
  return plat_path_final(path, out, size);
}

int overlay_path_canonicalize_handle(int fd, char* out, size_t size) { return plat_fd_final_path(fd, out, size); }

int cache_path_equal(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

int path_component_eq(const char* path, const char* name) {
  if (!path || !name || !*name) return 0;
  const size_t n = std::strlen(name);
  for (const char* p = path; *p;) {
    while (sep(*p)) p++;
    const char* e = p;
    while (*e && !sep(*e)) e++;
    // Only whole components match: "gcc" is found in "/a/GCC/b" but not in "/a/gcc2/b".
    if ((size_t)(e - p) == n) {
      size_t i = 0;
      while (i < n && std::tolower((unsigned char)p[i]) == std::tolower((unsigned char)name[i])) i++;
      if (i == n) return 1;
    }
    p = e;
  }
  return 0;
}

int cache_path_under(const char* path, const char* root) {
  if (!path || !root || !*root) return 0;
  size_t n = std::strlen(root);
  while (n > 0 && sep(root[n - 1])) n--;
  if (n == 0) return sep(path[0]);
  // Root "/c/cache/" admits "/c/cache/a" but neither "/c/cachex" nor "/c/cache" itself. path[n] is
  // read only after n bytes matched, so it is at worst the terminator.
  return std::strncmp(path, root, n) == 0 && sep(path[n]);
}

int cache_path_has_root(const char* path) {
  const char* root = overlay_loader_canonical_root();
  return root && cache_path_under(path, root);
}

int psx_overlay_posix_scan_cache_dir(const char*) { return 0; }
int psx_overlay_posix_find_other_cache_tag(const char*, char*, size_t) { return 0; }
void* psx_overlay_posix_library_open(const char*) { return nullptr; }
void* psx_overlay_posix_library_symbol(void*, const char*) { return nullptr; }
void* psx_overlay_posix_library_entry(void*, unsigned) { return nullptr; }
void psx_overlay_posix_library_close(void*) {}
