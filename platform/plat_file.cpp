// Atomic file replacement: temporary file in the same folder, fsync, rename,
// fsync the folder. Until the rename, any failure leaves the old file as it
// was and removes the temporary file. A symbolic link is followed, so the
// file it points at is replaced and the link stays a link. The private and
// the folder-confined writes (at the end) never follow a link instead.
#include "platform/plat_file.h"

#include "platform/plat_process.h"
#include "platform/plat_time.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

static std::atomic<int> s_fault{PLAT_FAULT_NONE};
static std::atomic<int> s_fault_skip{0};
static thread_local bool s_call_spared = false;
static std::atomic<unsigned> s_tmp_counter{0};

void plat_file_inject_fault(PlatFileFault step, int after) {
  s_fault_skip.store(after > 0 ? after : 0);
  s_fault.store(step);
}

// Whether an armed fault passes over this replacement (one of the `after`
// it was told to spare).
static bool spare_this_call() {
  if (s_fault.load() == PLAT_FAULT_NONE) return false;
  int n = s_fault_skip.load();
  while (n > 0)
    if (s_fault_skip.compare_exchange_weak(n, n - 1)) return true;
  return false;
}

// True when the armed fault is `step` (and disarms it), so each call site
// reads like the real failure it stands for.
static bool fault_at(PlatFileFault step) {
  if (s_call_spared) return false;
  int want = step;
  return s_fault.compare_exchange_strong(want, PLAT_FAULT_NONE);
}

static int fail(char* err, size_t err_len, const char* path, const char* what, int e) {
  if (e == 0) e = EIO;
  if (err && err_len) std::snprintf(err, err_len, "cannot write %s: %s: %s", path, what, std::strerror(e));
  return -e;
}

// Creates "<name>.tmp<unique>" exclusively in the folder `dir` (AT_FDCWD:
// `name` is a path). Mode 0666 lets the umask decide a new file's
// permissions, as for any file the user's programs create; O_EXCL never
// opens through a link.
static int create_temp_at(int dir, const std::string& name, mode_t mode, std::string& tmp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".tmp%d.%u.%llx", int(getpid()), s_tmp_counter.fetch_add(1),
                  (unsigned long long)(plat_mono_ns() & 0xffffff));
    tmp = name + suffix;
    int fd = openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

static int create_temp(const std::string& target, std::string& tmp) {
  return create_temp_at(AT_FDCWD, target, 0666, tmp);
}

// 0, or the errno of the write that failed.
static int write_all(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len) {
    ssize_t n = write(fd, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    len -= size_t(n);
  }
  return 0;
}

// A replacement being written: the temporary file beside the target, a
// buffer in front of it, and the first write error (later writes are
// dropped and the commit reports it).
struct PlatAtomicFile {
  std::string path;    // as the caller named it, for messages
  std::string target;  // the file that is replaced (a link's target)
  std::string tmp;
  int fd = -1;
  int write_errno = 0;
  bool spared = false;  // an armed test fault passes over this file
  size_t used = 0;
  char buf[65536];
};

static bool fault_for(const PlatAtomicFile* f, PlatFileFault step) {
  s_call_spared = f->spared;
  const bool hit = fault_at(step);
  s_call_spared = false;
  return hit;
}

static int flush_buffer(PlatAtomicFile* f) {
  if (!f->write_errno) {
    if (fault_for(f, PLAT_FAULT_WRITE)) f->write_errno = ENOSPC;
    else if (f->used) f->write_errno = write_all(f->fd, f->buf, f->used);
  }
  f->used = 0;
  return f->write_errno;
}

// Ends a replacement that will not be committed: the temporary file goes.
static int abandon(PlatAtomicFile* f, char* err, size_t err_len, const char* what, int e) {
  if (f->fd >= 0) close(f->fd);
  unlink(f->tmp.c_str());
  int rc = fail(err, err_len, f->path.c_str(), what, e);
  delete f;
  return rc;
}

// Null with the failure's code in *rc.
static PlatAtomicFile* open_file(const char* path, char* err, size_t err_len, int* rc) {
  if (!path || !*path) {
    *rc = fail(err, err_len, "(no path)", "empty path", EINVAL);
    return nullptr;
  }
  auto* f = new PlatAtomicFile;
  f->spared = spare_this_call();
  f->path = path;
  f->target = path;
  struct stat lst;
  if (lstat(path, &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char* real = realpath(path, nullptr);
    if (!real) {
      *rc = fail(err, err_len, path, "follow link", errno);
      delete f;
      return nullptr;
    }
    f->target = real;
    std::free(real);
  }
  f->fd = fault_for(f, PLAT_FAULT_CREATE) ? (errno = EACCES, -1) : create_temp(f->target, f->tmp);
  if (f->fd < 0) {
    *rc = fail(err, err_len, path, "create temporary file", errno);
    delete f;
    return nullptr;
  }
  return f;
}

PlatAtomicFile* plat_atomic_file_open(const char* path, char* err, size_t err_len) {
  int rc = 0;
  return open_file(path, err, err_len, &rc);
}

int plat_atomic_file_write(PlatAtomicFile* f, const void* data, size_t len) {
  if (!f) return -EINVAL;
  if (f->write_errno) return -f->write_errno;
  if (f->used + len > sizeof f->buf) {
    if (flush_buffer(f)) return -f->write_errno;
    if (len >= sizeof f->buf) {
      f->write_errno = write_all(f->fd, data, len);
      return f->write_errno ? -f->write_errno : 0;
    }
  }
  std::memcpy(f->buf + f->used, data, len);
  f->used += len;
  return 0;
}

const char* plat_atomic_file_temp_path(const PlatAtomicFile* f) { return f ? f->tmp.c_str() : ""; }

void plat_atomic_file_abort(PlatAtomicFile* f) {
  if (f) abandon(f, nullptr, 0, "abandoned", ECANCELED);
}

int plat_atomic_file_commit(PlatAtomicFile* f, char* err, size_t err_len) {
  if (!f) return fail(err, err_len, "(no file)", "commit", EINVAL);
  if (int we = flush_buffer(f)) return abandon(f, err, err_len, "write", we);
  // Keep the old file's permissions when there is one.
  struct stat st;
  if (stat(f->target.c_str(), &st) == 0 && fchmod(f->fd, st.st_mode & 07777) != 0)
    return abandon(f, err, err_len, "set permissions", errno);
  if (fault_for(f, PLAT_FAULT_FSYNC)) return abandon(f, err, err_len, "flush", EIO);
  if (fsync(f->fd) != 0) return abandon(f, err, err_len, "flush", errno);
  const int fd = f->fd;
  f->fd = -1;
  if (close(fd) != 0) return abandon(f, err, err_len, "close", errno);
  int e = fault_for(f, PLAT_FAULT_RENAME) ? EXDEV : (rename(f->tmp.c_str(), f->target.c_str()) != 0 ? errno : 0);
  if (e) return abandon(f, err, err_len, "rename", e);
  // The new content is in place now; a failure here means only that the
  // rename may not survive a power loss. It is still reported, so no caller
  // takes an unflushed save for a durable one.
  const std::string path = f->path, target = f->target;
  const bool dirsync_fault = fault_for(f, PLAT_FAULT_DIRSYNC);
  delete f;
  if (dirsync_fault) return fail(err, err_len, path.c_str(), "flush folder", EIO);
  size_t slash = target.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return fail(err, err_len, path.c_str(), "open folder", errno);
  // Some file systems cannot flush a folder at all (EINVAL); nothing to do there.
  e = fsync(dfd) != 0 && errno != EINVAL ? errno : 0;
  close(dfd);
  return e ? fail(err, err_len, path.c_str(), "flush folder", e) : 0;
}

int plat_file_replace_atomic(const char* path, const void* data, size_t len, char* err, size_t err_len) {
  int rc = 0;
  PlatAtomicFile* f = open_file(path, err, err_len, &rc);
  if (!f) return rc;
  plat_atomic_file_write(f, data, len);
  return plat_atomic_file_commit(f, err, err_len);
}

int plat_file_move_noreplace(const char* from, const char* to, char* err, size_t err_len) {
  auto failm = [&](int e) {
    if (err && err_len) std::snprintf(err, err_len, "cannot move %s to %s: %s", from, to, std::strerror(e));
    return -e;
  };
  if (!from || !*from || !to || !*to) return failm(EINVAL);
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno == EEXIST) return 1;
  if (errno != EINVAL && errno != ENOSYS) return failm(errno);
  // A file system without the no-replace rename: a hard link cannot
  // replace either, and the old name goes once the new one holds the file.
  if (link(from, to) != 0) return errno == EEXIST ? 1 : failm(errno);
  if (unlink(from) != 0) {
    int e = errno;
    unlink(to);
    return failm(e);
  }
  return 0;
}

int plat_file_write_new(const char* path, const void* data, size_t len, char* err, size_t err_len) {
  if (!path || !*path) return fail(err, err_len, "(empty)", "create", EINVAL);
  const int fd = fault_at(PLAT_FAULT_CREATE) ? (errno = EACCES, -1)
                                              : open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return 1;
    fail(err, err_len, path, "create", errno);
    return -1;
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  int e = fault_at(PLAT_FAULT_WRITE) ? ENOSPC : 0;
  for (size_t done = 0; !e && done < len;) {
    const ssize_t n = write(fd, p + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) e = n < 0 ? errno : EIO;
    else done += size_t(n);
  }
  if (close(fd) != 0 && !e) e = errno;
  if (!e) return 0;
  unlink(path);
  fail(err, err_len, path, "write", e);
  return -2;
}

static int sync_parent(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const std::string dir = !slash ? "." : (slash == path ? "/" : std::string(path, size_t(slash - path)));
  const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return errno;
  const int e = fsync(dfd) != 0 && errno != EINVAL ? errno : 0;
  close(dfd);
  return e;
}

int plat_file_write_durable(const char* path, const void* data, size_t len, char* err, size_t err_len) {
  if (!path || !*path) return fail(err, err_len, "(empty)", "create", EINVAL);
  const int fd = fault_at(PLAT_FAULT_CREATE) ? (errno = EACCES, -1)
                                              : open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return fail(err, err_len, path, "create", errno);
  const char* what = "write";
  int e = fault_at(PLAT_FAULT_WRITE) ? ENOSPC : write_all(fd, data, len);
  if (!e) {
    what = "flush";
    e = fault_at(PLAT_FAULT_FSYNC) ? EIO : (fsync(fd) != 0 ? errno : 0);
  }
  if (close(fd) != 0 && !e) {
    what = "close";
    e = errno;
  }
  if (!e) return 0;
  unlink(path);
  return fail(err, err_len, path, what, e);
}

int plat_file_rename_durable(const char* from, const char* to, char* err, size_t err_len) {
  if (!from || !*from || !to || !*to) return fail(err, err_len, "(empty)", "rename", EINVAL);
  const int e = fault_at(PLAT_FAULT_RENAME) ? EXDEV : (rename(from, to) != 0 ? errno : 0);
  if (e) return fail(err, err_len, to, "rename", e);
  if (const int d = sync_parent(to)) return fail(err, err_len, to, "flush folder", d);
  return 0;
}

int plat_file_append_line_durable(const char* path, const void* data, size_t len, char* err, size_t err_len) {
  if (!path || !*path) return fail(err, err_len, "(empty)", "open", EINVAL);
  const int fd = fault_at(PLAT_FAULT_CREATE) ? (errno = EACCES, -1)
                                              : open(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return fail(err, err_len, path, "open", errno);
  int e = 0;
  const off_t end = lseek(fd, 0, SEEK_END);
  char last = '\n';
  if (end > 0 && pread(fd, &last, 1, end - 1) != 1) e = errno ? errno : EIO;
  if (!e && last != '\n') e = write_all(fd, "\n", 1);
  if (!e) e = fault_at(PLAT_FAULT_WRITE) ? ENOSPC : write_all(fd, data, len);
  if (!e) e = fault_at(PLAT_FAULT_FSYNC) ? EIO : (fsync(fd) != 0 ? errno : 0);
  if (close(fd) != 0 && !e) e = errno;
  return e ? fail(err, err_len, path, "append", e) : 0;
}

int plat_make_folders(const char* path, char* err, size_t err_len) {
  auto failm = [&](const std::string& where, int e) {
    if (err && err_len) std::snprintf(err, err_len, "cannot create folder %s: %s", where.c_str(), std::strerror(e));
    return -e;
  };
  if (!path || !*path) return failm("(empty)", EINVAL);
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i < p.size() && p[i] != '/') continue;
    std::string part = p.substr(0, i);
    if (mkdir(part.c_str(), 0777) == 0 || errno == EEXIST) continue;
    return failm(part, errno);
  }
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return failm(p, errno);
  if (!S_ISDIR(st.st_mode)) return failm(p, ENOTDIR);
  return 0;
}

int plat_file_set_mode(const char* path, unsigned mode, char* err, size_t err_len) {
  if (path && chmod(path, mode_t(mode & 07777)) == 0) return 0;
  const int e = path ? errno : EINVAL;
  if (err && err_len) std::snprintf(err, err_len, "cannot change the mode of %s: %s", path ? path : "(null)", std::strerror(e));
  return -(e ? e : EIO);
}

int plat_file_remove(const char* path, char* err, size_t err_len) {
  if (path && (unlink(path) == 0 || errno == ENOENT)) return 0;
  const int e = path ? errno : EINVAL;
  if (err && err_len) std::snprintf(err, err_len, "cannot remove %s: %s", path ? path : "(null)", std::strerror(e));
  return -(e ? e : EIO);
}

int plat_make_folder_private(const char* path, char* err, size_t err_len) {
  if (!path || !*path) return plat_make_folders(path, err, err_len);
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.find_last_of('/');
  if (slash != std::string::npos && slash > 0)
    if (int rc = plat_make_folders(p.substr(0, slash).c_str(), err, err_len)) return rc;
  if (mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) {
    const int e = errno;
    if (err && err_len) std::snprintf(err, err_len, "cannot create folder %s: %s", p.c_str(), std::strerror(e));
    return -e;
  }
  struct stat st;
  if (lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (err && err_len) std::snprintf(err, err_len, "cannot create folder %s: %s", p.c_str(), std::strerror(ENOTDIR));
    return -ENOTDIR;
  }
  return 0;
}

int plat_make_one_folder(const char* path, unsigned mode) {
  if (!path) return -EINVAL;
  if (mkdir(path, mode_t(mode & 07777)) == 0 || errno == EEXIST) return 0;
  return -(errno ? errno : EIO);
}

int plat_fs_free_bytes(const char* path, uint64_t* out) {
  struct statvfs st;
  if (!path || !out) return -EINVAL;
  if (statvfs(path, &st) != 0) return -errno;
  *out = uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
  return 0;
}

int plat_file_read_all(const char* path, void** out_data, size_t* out_len, size_t max_len, char* err, size_t err_len) {
  *out_data = nullptr;
  *out_len = 0;
  auto failr = [&](const char* what, int e) {
    if (e == 0) e = EIO;
    if (err && err_len) std::snprintf(err, err_len, "cannot read %s: %s: %s", path, what, std::strerror(e));
    return -e;
  };
  // O_NONBLOCK so a FIFO at `path` cannot hang the open; it has no effect on
  // regular files.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return failr("open", errno);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    return failr("stat", e);
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return failr("not a regular file", S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  if (max_len && size_t(st.st_size) > max_len) {
    close(fd);
    return failr("file too large", EFBIG);
  }
  // Read to the end rather than trusting the size: files under /proc report
  // 0, and a file may change while we read it.
  size_t cap = size_t(st.st_size) + 1;
  char* buf = static_cast<char*>(std::malloc(cap));
  size_t got = 0;
  for (;;) {
    if (!buf) {
      close(fd);
      return failr("out of memory", ENOMEM);
    }
    if (got == cap) {
      size_t want = cap * 2;
      if (max_len && want > max_len + 1) want = max_len + 1;
      char* nb = want > cap ? static_cast<char*>(std::realloc(buf, want)) : nullptr;
      if (!nb) {
        std::free(buf);
        close(fd);
        return want > cap ? failr("out of memory", ENOMEM) : failr("file too large", EFBIG);
      }
      buf = nb;
      cap = want;
    }
    ssize_t n = read(fd, buf + got, cap - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      std::free(buf);
      close(fd);
      return failr("read", e);
    }
    if (n == 0) break;
    got += size_t(n);
  }
  close(fd);
  *out_data = buf;
  *out_len = got;
  return 0;
}

void plat_file_free(void* data) { std::free(data); }

std::FILE* plat_file_open_regular(const char* path, char* err, size_t err_len) {
  auto failr = [&](const char* what) -> std::FILE* {
    if (err && err_len) std::snprintf(err, err_len, "%s: %s", path && *path ? path : "(no path)", what);
    return nullptr;
  };
  if (!path || !*path) return failr("no file named");
  // O_NONBLOCK keeps the open itself from waiting on a FIFO's writer; the
  // descriptor goes back to blocking reads once it is known to be a file.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return failr(std::strerror(errno));
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    return failr(std::strerror(e));
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return failr(S_ISDIR(st.st_mode)    ? "is a folder, not a file"
                 : S_ISFIFO(st.st_mode) ? "is a FIFO (named pipe), not a regular file"
                 : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "is a device, not a regular file"
                                                              : "is not a regular file");
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    int e = errno;
    close(fd);
    return failr(std::strerror(e));
  }
  std::FILE* f = fdopen(fd, "rb");
  if (!f) {
    int e = errno;
    close(fd);
    return failr(std::strerror(e));
  }
  return f;
}

int plat_file_check_replaceable(const char* path, char* err, size_t err_len) {
  auto failr = [&](const char* what, const std::string& where) {
    if (err && err_len) std::snprintf(err, err_len, "%s %s", where.c_str(), what);
    return -1;
  };
  if (!path || !*path) return failr("is no path", "(empty)");
  std::string target(path);
  struct stat st;
  if (stat(path, &st) == 0) {
    if ((st.st_mode & 0222) == 0 || access(path, W_OK) != 0) return failr("is read-only", target);
    char* real = realpath(path, nullptr);
    if (real) {
      target = real;
      std::free(real);
    }
  } else if (errno != ENOENT) {
    return failr(std::strerror(errno), target);
  }
  size_t slash = target.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  if (access(dir.c_str(), W_OK | X_OK) != 0) return failr("is a folder we may not write", dir);
  return 0;
}

// "<pid>.<n>.<hex>" as create_temp writes it; the pid, or -1.
static long temp_owner(const char* rest) {
  const char* p = rest;
  long pid = 0;
  if (*p < '0' || *p > '9') return -1;
  for (; *p >= '0' && *p <= '9'; ++p) {
    pid = pid * 10 + (*p - '0');
    if (pid > 0x7FFFFFFF) return -1;
  }
  if (*p++ != '.' || *p < '0' || *p > '9') return -1;
  while (*p >= '0' && *p <= '9') ++p;
  if (*p++ != '.' || !*p) return -1;
  for (; *p; ++p)
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return -1;
  return pid;
}

// Removes the stale temporaries in `dir` whose names start with `prefix`
// followed by ".tmp<pid>.<n>.<hex>"; with no prefix, every such name (the
// last ".tmp" of the name starts the suffix).
static int sweep_stale_temps(const std::string& dir, const std::string& prefix) {
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  int removed = 0;
  while (dirent* e = readdir(d)) {
    const char* rest = nullptr;
    if (!prefix.empty()) {
      if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) rest = e->d_name + prefix.size();
    } else {
      const std::string_view name(e->d_name);
      const size_t at = name.rfind(".tmp");
      if (at != std::string_view::npos) rest = e->d_name + at + 4;
    }
    if (!rest) continue;
    long pid = temp_owner(rest);
    if (pid <= 0 || pid == long(getpid())) continue;
    if (plat_process_running(pid)) continue;
    std::string full = (dir == "/" ? "" : dir) + "/" + e->d_name;
    struct stat st;
    if (lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(full.c_str()) == 0) ++removed;
  }
  closedir(d);
  return removed;
}

int plat_file_remove_stale_temps(const char* target) {
  if (!target || !*target) return 0;
  std::string t(target);
  size_t slash = t.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : t.substr(0, slash));
  return sweep_stale_temps(dir, (slash == std::string::npos ? t : t.substr(slash + 1)) + ".tmp");
}

int plat_file_remove_stale_temps_in(const char* dir, int sub_levels) {
  if (!dir || !*dir) return 0;
  int removed = sweep_stale_temps(dir, std::string());
  if (sub_levels <= 0) return removed;
  if (DIR* d = opendir(dir)) {
    std::vector<std::string> subs;
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      std::string full = std::string(dir) + "/" + e->d_name;
      struct stat st;
      if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) subs.push_back(std::move(full));
    }
    closedir(d);
    for (const std::string& sub : subs) removed += plat_file_remove_stale_temps_in(sub.c_str(), sub_levels - 1);
  }
  return removed;
}

// ---- files where a link cannot redirect the write ------------------------
// Both go through an exclusively created temporary file and a rename, so a
// reader never sees half a file and a name that is a link is replaced, never
// written through.

// Writes, flushes and renames the temporary file into place inside `dir`.
static int write_and_rename(int dir, const std::string& name, mode_t mode, bool force_mode, const void* data, size_t len,
                     const std::string& shown, char* err, size_t err_len) {
  std::string tmp;
  int fd = create_temp_at(dir, name, mode, tmp);
  if (fd < 0) return fail(err, err_len, shown.c_str(), "create temporary file", errno);
  auto abandon = [&](const char* step, int e) {
    close(fd);
    unlinkat(dir, tmp.c_str(), 0);
    return fail(err, err_len, shown.c_str(), step, e);
  };
  // The umask can only take permissions away; a secret must not have more.
  if (force_mode && fchmod(fd, mode) != 0) return abandon("set permissions", errno);
  if (int we = write_all(fd, data, len)) return abandon("write", we);
  if (fsync(fd) != 0) return abandon("flush", errno);
  if (close(fd) != 0) {
    int e = errno;
    unlinkat(dir, tmp.c_str(), 0);
    return fail(err, err_len, shown.c_str(), "close", e);
  }
  if (renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
    int e = errno;
    unlinkat(dir, tmp.c_str(), 0);
    return fail(err, err_len, shown.c_str(), "rename", e);
  }
  int e = fsync(dir) != 0 && errno != EINVAL ? errno : 0;
  return e ? fail(err, err_len, shown.c_str(), "flush folder", e) : 0;
}

int plat_file_restrict_private(const char* path) {
  if (!path) return -EINVAL;
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -errno;
  const int r = fchmod(fd, 0600) == 0 ? 0 : -errno;
  close(fd);
  return r;
}

int plat_file_write_private(const char* path, const void* data, size_t len, char* err, size_t err_len) {
  std::string p = path ? path : "";
  if (p.empty() || p.back() == '/') return fail(err, err_len, p.empty() ? "(no path)" : p.c_str(), "name", EINVAL);
  size_t slash = p.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return fail(err, err_len, p.c_str(), "open folder", errno);
  int r = write_and_rename(dfd, name, 0600, true, data, len, p, err, err_len);
  close(dfd);
  return r;
}

int plat_file_replace_beneath(const char* base, const char* rel, const void* data, size_t len, char* err,
                              size_t err_len) {
  std::string b = base ? base : "", r = rel ? rel : "";
  std::string shown = (b.empty() || b.back() == '/' ? b : b + "/") + r;
  std::vector<std::string> parts;
  for (size_t start = 0; start <= r.size();) {
    size_t end = r.find('/', start);
    if (end == std::string::npos) end = r.size();
    parts.push_back(r.substr(start, end - start));
    start = end + 1;
  }
  if (b.empty() || r.empty() || r[0] == '/') return fail(err, err_len, shown.c_str(), "name", EINVAL);
  for (const std::string& part : parts)
    if (part.empty() || part == "." || part == "..") return fail(err, err_len, shown.c_str(), "name", EINVAL);

  int dfd = open(b.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return fail(err, err_len, shown.c_str(), "open folder", errno);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (mkdirat(dfd, parts[i].c_str(), 0700) != 0 && errno != EEXIST) {
      int e = errno;
      close(dfd);
      return fail(err, err_len, shown.c_str(), "create folder", e);
    }
    int next = openat(dfd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int e = errno;
    close(dfd);
    // A link there fails with ELOOP or ENOTDIR (O_NOFOLLOW with
    // O_DIRECTORY): either way the path would leave `base`.
    if (next < 0)
      return fail(err, err_len, shown.c_str(),
                  e == ELOOP || e == ENOTDIR ? "a folder on the way is a link or no folder" : "open folder", e);
    dfd = next;
  }
  int result = write_and_rename(dfd, parts.back(), 0666, false, data, len, shown, err, err_len);
  close(dfd);
  return result;
}

// ---- final paths ------------------------------------------------------------

int plat_fd_final_path(int fd, char* out, size_t size) {
  if (fd < 0 || !out || size < 2) return 0;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buf[1024];
  const ssize_t n = readlink(link, buf, sizeof buf);
  // Pipes and sockets have names that are no path ("pipe:[…]").
  if (n <= 0 || (size_t)n >= sizeof buf || (size_t)n >= size || buf[0] != '/') return 0;
  std::memcpy(out, buf, (size_t)n);
  out[n] = 0;
  return 1;
}

int plat_path_final(const char* path, char* out, size_t size) {
  if (!path || !*path) return 0;
  const int fd = open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) return 0;
  const int ok = plat_fd_final_path(fd, out, size);
  close(fd);
  return ok;
}

int plat_file_lock(const char* path, char* err, size_t err_len) {
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    const int e = errno;
    if (err && err_len) std::snprintf(err, err_len, "%s: %s", path, std::strerror(e));
    return -e;
  }
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int e = errno;
    if (err && err_len) std::snprintf(err, err_len, "%s: %s", path, std::strerror(e));
    close(fd);
    return -e;
  }
  return fd;
}

void plat_file_unlock(int handle) {
  if (handle < 0) return;
  flock(handle, LOCK_UN);
  close(handle);
}
