// Host services for the crash report (see plat_crash.h). The stack walk and the
// symbol lookup use the C library's unwinder and the dynamic loader's address
// lookup; both are warmed up by plat_crash_prepare so that a crash does not
// load anything.
#include "platform/plat_crash.h"

#include "platform/plat_memory.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// The program's own image: the loader names it as it was started (often a
// relative path), so its full path is settled here for offline lookups.
static const void* s_exe_base = nullptr;
static char s_exe_path[1024];

void plat_crash_prepare() {
  void* pcs[4];
  backtrace(pcs, 4);
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&plat_crash_prepare), &info) != 0 && !s_exe_base) {
    const ssize_t n = readlink("/proc/self/exe", s_exe_path, sizeof s_exe_path - 1);
    if (n > 0) {
      s_exe_path[n] = 0;
      s_exe_base = info.dli_fbase;
    }
  }
}

int plat_crash_backtrace(void** pcs, int max) { return max > 0 ? backtrace(pcs, max) : 0; }

bool plat_crash_symbolize(const void* pc, PlatCrashSymbol* out) {
  out->module = "";
  out->base = 0;
  out->name = nullptr;
  out->sym_addr = 0;
  Dl_info info;
  if (!pc || dladdr(pc, &info) == 0) return false;
  out->module = info.dli_fbase == s_exe_base && s_exe_base ? s_exe_path : info.dli_fname ? info.dli_fname : "";
  out->base = reinterpret_cast<uintptr_t>(info.dli_fbase);
  out->name = info.dli_sname;
  out->sym_addr = reinterpret_cast<uintptr_t>(info.dli_saddr);
  return true;
}

int plat_crash_write_file_raw(const char* path, const char* tmp_path, const void* data, size_t len) {
  int fd = open(tmp_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  const char* p = static_cast<const char*>(data);
  size_t left = len;
  bool ok = true;
  while (left) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= size_t(n);
  }
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && rename(tmp_path, path) != 0) ok = false;
  if (!ok) unlink(tmp_path);
  return ok ? 0 : -1;
}

int plat_crash_stream_open(const char* tmp_path) {
  return open(tmp_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

int plat_crash_stream_write(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len) {
    ssize_t n = write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    p += n;
    len -= size_t(n);
  }
  return 0;
}

int plat_crash_stream_close(int fd, const char* tmp_path, const char* path, bool ok, bool sync) {
  if (fd < 0) return -1;
  if (ok && sync && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && rename(tmp_path, path) != 0) ok = false;
  if (!ok) unlink(tmp_path);
  return ok ? 0 : -1;
}

void plat_crash_release(void* p, size_t n) {
  if (!p || !n) return;
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096);
  uintptr_t lo = reinterpret_cast<uintptr_t>(p), hi = lo + n;
  uintptr_t alo = (lo + page - 1) & ~(page - 1), ahi = hi & ~(page - 1);
  if (alo >= ahi) {
    std::memset(p, 0, n);
    return;
  }
  std::memset(p, 0, alo - lo);
  std::memset(reinterpret_cast<void*>(ahi), 0, hi - ahi);
  // Private anonymous pages read back as zero after this; should the kernel
  // refuse, fall back to writing the zeros.
  if (madvise(reinterpret_cast<void*>(alo), ahi - alo, MADV_DONTNEED) != 0)
    std::memset(reinterpret_cast<void*>(alo), 0, ahi - alo);
}

void* plat_crash_reserve(size_t n) { return plat_mem_map_zeroed(n); }

void plat_crash_unreserve(void* p, size_t n) { plat_mem_unmap(p, n); }

void plat_crash_arm_backstop(unsigned seconds) { alarm(seconds); }

void plat_crash_stderr(const char* text) {
  size_t left = std::strlen(text);
  while (left) {
    ssize_t n = write(2, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= size_t(n);
  }
}
