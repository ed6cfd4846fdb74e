// Atomic file replacement: temporary file in the same folder, fsync, rename,
// fsync the folder. On any failure the old file stays and the temporary file
// is removed.
#include "platform/plat_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static PlatFileFault s_fault = PLAT_FAULT_NONE;

void plat_file_inject_fault(PlatFileFault step) { s_fault = step; }

// True when the armed fault is `step` (and disarms it), so each call site
// reads like the real failure it stands for.
static bool fault_at(PlatFileFault step) {
  if (s_fault != step) return false;
  s_fault = PLAT_FAULT_NONE;
  return true;
}

static int fail(char* err, size_t err_len, const char* path, const char* what, int e) {
  if (err && err_len) std::snprintf(err, err_len, "cannot write %s: %s: %s", path, what, std::strerror(e));
  return -(e ? e : EIO);
}

int plat_file_replace_atomic(const char* path, const void* data, size_t len, char* err, size_t err_len) {
  std::string p(path);
  size_t slash = p.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  std::string tmpl = p + ".tmpXXXXXX";

  int fd = fault_at(PLAT_FAULT_CREATE) ? (errno = EACCES, -1) : mkstemp(tmpl.data());
  if (fd < 0) return fail(err, err_len, path, "create temporary file", errno);

  auto abandon = [&](const char* what, int e) {
    close(fd);
    unlink(tmpl.c_str());
    return fail(err, err_len, path, what, e);
  };

  const char* p8 = static_cast<const char*>(data);
  size_t left = len;
  if (fault_at(PLAT_FAULT_WRITE)) return abandon("write", ENOSPC);
  while (left) {
    ssize_t n = write(fd, p8, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("write", errno);
    }
    p8 += n;
    left -= size_t(n);
  }
  // Keep the old file's permissions when there is one.
  struct stat st;
  if (stat(path, &st) == 0) fchmod(fd, st.st_mode & 07777);
  else fchmod(fd, 0644);

  if (fault_at(PLAT_FAULT_FSYNC) || fsync(fd) != 0) return abandon("flush", errno ? errno : EIO);
  if (close(fd) != 0) {
    unlink(tmpl.c_str());
    return fail(err, err_len, path, "close", errno);
  }
  if (fault_at(PLAT_FAULT_RENAME) || rename(tmpl.c_str(), path) != 0) {
    int e = errno ? errno : EXDEV;
    unlink(tmpl.c_str());
    return fail(err, err_len, path, "rename", e);
  }
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fault_at(PLAT_FAULT_DIRSYNC)) {
    if (dfd >= 0) close(dfd);
    // The new content is in place; only its durability across a power loss
    // is in doubt, so report it without undoing the rename.
    return fail(err, err_len, path, "flush folder", EIO);
  }
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return 0;
}

int plat_file_read_all(const char* path, void** out_data, size_t* out_len, size_t max_len, char* err, size_t err_len) {
  *out_data = nullptr;
  *out_len = 0;
  auto failr = [&](const char* what, int e) {
    if (err && err_len) std::snprintf(err, err_len, "cannot read %s: %s: %s", path, what, std::strerror(e));
    return -(e ? e : EIO);
  };
  int fd = open(path, O_RDONLY);
  if (fd < 0) return failr("open", errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int e = errno ? errno : EISDIR;
    close(fd);
    return failr("not a regular file", e);
  }
  size_t size = size_t(st.st_size);
  if (max_len && size > max_len) {
    close(fd);
    return failr("file too large", EFBIG);
  }
  char* buf = static_cast<char*>(std::malloc(size ? size : 1));
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, buf + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = n < 0 ? errno : EIO;
      std::free(buf);
      close(fd);
      return failr("read", e);
    }
    got += size_t(n);
  }
  close(fd);
  *out_data = buf;
  *out_len = size;
  return 0;
}

void plat_file_free(void* data) { std::free(data); }
