// Folder listings and file facts over POSIX (see plat_dir.h).
#include "platform/plat_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// Wraps POSIX directory and stat calls in plain values, so callers see names, flags and integers
// instead of system structures. Listings come either whole into a vector or one name at a time
// through a heap-allocated reader, which must go through open, next and close in that order. The
// three fact lookups differ only in how they reach the file and share one conversion, and a failed
// lookup yields a default record whose exists is false. Nothing is kept between calls except what
// a reader holds.
bool plat_dir_list(const char* dir, std::vector<std::string>* names) {
  if (!dir || !names) return false;
  names->clear();
  DIR* d = opendir(dir);
  if (!d) return errno == ENOENT;
  while (const dirent* e = readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    names->emplace_back(e->d_name);
  }
  closedir(d);
  return true;
}

struct PlatDirReader {
  DIR* d;
};

PlatDirReader* plat_dir_open(const char* dir) {
  DIR* d = dir ? opendir(dir) : nullptr;
  return d ? new PlatDirReader{d} : nullptr;
}

const char* plat_dir_next(PlatDirReader* reader) {
  if (!reader) return nullptr;
  const dirent* e = readdir(reader->d);
  return e ? e->d_name : nullptr;
}

void plat_dir_close(PlatDirReader* reader) {
  if (!reader) return;
  closedir(reader->d);
  delete reader;
}

namespace {

PlatFileInfo info_of(const struct stat& st) {
  PlatFileInfo fi;
  fi.exists = true;
  fi.link = S_ISLNK(st.st_mode);
  fi.regular = S_ISREG(st.st_mode);
  fi.folder = S_ISDIR(st.st_mode);
  fi.own = st.st_uid == geteuid();
  fi.shared_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  // Seconds and nanoseconds fold into one integer, so 2 s and 5 ns become 2000000005, directly
  // comparable with plat_file_clock_ns.
  fi.mtime_ns = uint64_t(st.st_mtim.tv_sec) * 1000000000ull + uint64_t(st.st_mtim.tv_nsec);
  fi.size = uint64_t(st.st_size);
  fi.device = uint64_t(st.st_dev);
  fi.inode = uint64_t(st.st_ino);
  return fi;
}

}  // namespace

PlatFileInfo plat_file_info(const char* path) {
  struct stat st;
  if (!path || lstat(path, &st) != 0) return PlatFileInfo{};
  return info_of(st);
}

PlatFileInfo plat_file_info_followed(const char* path) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return PlatFileInfo{};
  return info_of(st);
}

PlatFileInfo plat_file_info_of(std::FILE* f) {
  struct stat st;
  if (!f || fstat(fileno(f), &st) != 0) return PlatFileInfo{};
  return info_of(st);
}

bool plat_file_stamp_now(const char* path) { return path && utimensat(AT_FDCWD, path, nullptr, 0) == 0; }

bool plat_path_writable(const char* path) { return path && access(path, W_OK) == 0; }

uint64_t plat_file_clock_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

bool plat_file_touch(const char* path) {
  if (!path || !*path) return false;
  // Without O_TRUNC an existing file keeps its contents, and O_NOFOLLOW makes a link as the last
  // path component fail.
  const int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST;
  close(fd);
  return true;
}

int plat_file_read_nofollow(const char* path, size_t max_len, std::string* out, char* err, size_t err_len) {
  auto fail = [&](const char* why) {
    if (err && err_len) std::snprintf(err, err_len, "%s: %s", path ? path : "(null)", why);
    return -1;
  };
  if (!path || !*path || !out) return fail("no path");
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the regular-file check
  // below then rejects it.
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(errno == ELOOP ? "is a symbolic link" : std::strerror(errno));
  struct stat st;
  // Asking the descriptor, not the path, ties the checks to the very file that is read, even if
  // the name is replaced meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return fail("not a regular file");
  }
  if (uint64_t(st.st_size) > max_len) {
    close(fd);
    return fail("too large");
  }
  out->assign(size_t(st.st_size), '\0');
  size_t got = 0;
  while (got < out->size()) {
    const ssize_t n = read(fd, &(*out)[got], out->size() - got);
    if (n < 0 && errno == EINTR) continue;
    // An early end means the file shrank; the resize below trims the unread zero bytes.
    if (n <= 0) break;
    got += size_t(n);
  }
  // A file that grew meanwhile is read only as far as it was.
  char extra;
  // One byte past the measured size reveals growth: at 100 bytes measured, a 101st fails the call
  // even when max_len is larger, and out still holds the first 100.
  const bool longer = read(fd, &extra, 1) > 0;
  close(fd);
  out->resize(got);
  if (longer) return fail("too large");
  return 0;
}
