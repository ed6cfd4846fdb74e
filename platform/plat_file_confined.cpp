// Writes that no link can redirect (see plat_file.h): the private file (a
// secret beside other people's links in a shared folder) and the write
// confined beneath a folder (paths named by a client of a local service).
// Both go through an exclusively created temporary file and a rename, so a
// reader never sees half a file and a name that is a link is replaced, never
// written through.
#include "platform/plat_file.h"

#include "platform/plat_time.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::atomic<unsigned> s_counter{0};

int fail(char* err, size_t err_len, const std::string& path, const char* step, int e) {
  if (e == 0) e = EIO;
  if (err && err_len) std::snprintf(err, err_len, "cannot write %s: %s: %s", path.c_str(), step, std::strerror(e));
  return -e;
}

// "<name>.tmp<pid>.<n>.<hex>" created exclusively in the folder `dir`
// (never through a link), as plat_file_remove_stale_temps recognises.
int create_temp_at(int dir, const std::string& name, mode_t mode, std::string* tmp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".tmp%d.%u.%llx", int(getpid()), s_counter.fetch_add(1),
                  (unsigned long long)(plat_mono_ns() & 0xffffff));
    *tmp = name + suffix;
    int fd = openat(dir, tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Writes, flushes and renames the temporary file into place inside `dir`.
int write_and_rename(int dir, const std::string& name, mode_t mode, bool force_mode, const void* data, size_t len,
                     const std::string& shown, char* err, size_t err_len) {
  std::string tmp;
  int fd = create_temp_at(dir, name, mode, &tmp);
  if (fd < 0) return fail(err, err_len, shown, "create temporary file", errno);
  auto abandon = [&](const char* step, int e) {
    close(fd);
    unlinkat(dir, tmp.c_str(), 0);
    return fail(err, err_len, shown, step, e);
  };
  // The umask can only take permissions away; a secret must not have more.
  if (force_mode && fchmod(fd, mode) != 0) return abandon("set permissions", errno);
  const char* p = static_cast<const char*>(data);
  size_t left = len;
  while (left) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("write", errno);
    }
    p += n;
    left -= size_t(n);
  }
  if (fsync(fd) != 0) return abandon("flush", errno);
  if (close(fd) != 0) {
    int e = errno;
    unlinkat(dir, tmp.c_str(), 0);
    return fail(err, err_len, shown, "close", e);
  }
  if (renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
    int e = errno;
    unlinkat(dir, tmp.c_str(), 0);
    return fail(err, err_len, shown, "rename", e);
  }
  int e = fsync(dir) != 0 && errno != EINVAL ? errno : 0;
  return e ? fail(err, err_len, shown, "flush folder", e) : 0;
}

}  // namespace

int plat_file_write_private(const char* path, const void* data, size_t len, char* err, size_t err_len) {
  std::string p = path ? path : "";
  if (p.empty() || p.back() == '/') return fail(err, err_len, p.empty() ? "(no path)" : p, "name", EINVAL);
  size_t slash = p.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return fail(err, err_len, p, "open folder", errno);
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
  if (b.empty() || r.empty() || r[0] == '/') return fail(err, err_len, shown, "name", EINVAL);
  for (const std::string& part : parts)
    if (part.empty() || part == "." || part == "..") return fail(err, err_len, shown, "name", EINVAL);

  int dfd = open(b.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return fail(err, err_len, shown, "open folder", errno);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (mkdirat(dfd, parts[i].c_str(), 0700) != 0 && errno != EEXIST) {
      int e = errno;
      close(dfd);
      return fail(err, err_len, shown, "create folder", e);
    }
    int next = openat(dfd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int e = errno;
    close(dfd);
    // A link there fails with ELOOP or ENOTDIR (O_NOFOLLOW with
    // O_DIRECTORY): either way the path would leave `base`.
    if (next < 0)
      return fail(err, err_len, shown,
                  e == ELOOP || e == ENOTDIR ? "a folder on the way is a link or no folder" : "open folder", e);
    dfd = next;
  }
  int result = write_and_rename(dfd, parts.back(), 0666, false, data, len, shown, err, err_len);
  close(dfd);
  return result;
}
