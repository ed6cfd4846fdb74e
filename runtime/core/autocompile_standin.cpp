// STAND-IN: the native-code compiler's toolchain check until that module
// lands; weak, so its definition replaces this one. Delete this file then.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// 1 when gcc, cc or clang is an executable file in an absolute folder of
// PATH (folders of 479 characters or more are skipped). Computed once.
__attribute__((weak)) int autocompile_toolchain_available() {
  static int s_found = -1;
  if (s_found >= 0) return s_found;
  s_found = 0;
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "";
  size_t start = 0;
  while (!s_found && start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string dir = list.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/' && dir.size() <= 478) {
      for (const char* cc : {"gcc", "cc", "clang"}) {
        const std::string p = dir + "/" + cc;
        struct stat st;
        if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0) s_found = 1;
      }
    }
    start = end + 1;
  }
  return s_found;
}
