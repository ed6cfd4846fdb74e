// Whole-folder operations for the toolchain installer. Removal works
// through descriptors (openat/unlinkat with O_NOFOLLOW) so a link found
// inside a folder being removed is unlinked, never descended into: removing
// a "latest" link or a pack that holds links never reaches outside it.
#include "platform/plat_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/plat_file.h"

// Removes and copies whole folder trees by depth-first recursion, and wraps a few path checks,
// renames and link creation. Errors travel up the recursion as negative errno values, and the
// public remove and copy calls turn them into text through fail. Both walks carry on past a failed
// entry, so one bad file does not stop its siblings, and both refuse to go deeper than 64 levels
// below the top, which also bounds the descriptors held open at once.
extern char** environ;

// The result is negative even when e is 0, so a failure cannot read as success.
static int fail(char* err, size_t err_len, const char* what, const char* path, int e) {
  if (err && err_len) std::snprintf(err, err_len, "cannot %s %s: %s", what, path, std::strerror(e));
  return -(e ? e : EIO);
}

bool plat_path_is_folder(const char* path) {
  struct stat st;
  return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool plat_path_is_file(const char* path) {
  struct stat st;
  return path && *path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool plat_path_is_executable(const char* path) {
  return plat_path_is_file(path) && access(path, X_OK) == 0;
}

// Empties the folder open as `fd` (closed here), depth first.
static int empty_folder_fd(int fd, int depth) {
  if (depth > 64) {
    close(fd);
    return -ELOOP;
  }
  // On success the DIR owns fd and closedir closes it; on failure fd is still ours to close.
  DIR* d = fdopendir(fd);
  if (!d) {
    int e = errno;
    close(fd);
    return -e;
  }
  int rc = 0;
  while (struct dirent* ent = readdir(d)) {
    const char* n = ent->d_name;
    if (!std::strcmp(n, ".") || !std::strcmp(n, "..")) continue;
    struct stat st;
    // Looks at the entry itself, not a link's target, so a link to a folder takes the plain unlink
    // branch.
    if (fstatat(dirfd(d), n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW covers an entry swapped for a link after the fstatat: the open fails instead of
      // leaving the tree.
      int sub = openat(dirfd(d), n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        rc = -errno;
        continue;
      }
      int r = empty_folder_fd(sub, depth + 1);
      if (r < 0) rc = r;
      if (unlinkat(dirfd(d), n, AT_REMOVEDIR) != 0) rc = -errno;
    } else if (unlinkat(dirfd(d), n, 0) != 0) {
      rc = -errno;
    }
  }
  closedir(d);
  return rc;
}

int plat_tree_remove(const char* path, char* err, size_t err_len) {
  if (!path || !*path) return fail(err, err_len, "remove", "(empty path)", EINVAL);
  struct stat st;
  // A path that is already gone counts as removed. lstat keeps a link from being taken for the
  // folder it names, so the next line unlinks just the link.
  if (lstat(path, &st) != 0) return errno == ENOENT ? 0 : fail(err, err_len, "remove", path, errno);
  if (!S_ISDIR(st.st_mode)) return unlink(path) == 0 ? 0 : fail(err, err_len, "remove", path, errno);
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(err, err_len, "remove", path, errno);
  int r = empty_folder_fd(fd, 0);
  if (r < 0) return fail(err, err_len, "remove", path, -r);
  return rmdir(path) == 0 ? 0 : fail(err, err_len, "remove", path, errno);
}

static int copy_file(const std::string& from, const std::string& to, mode_t mode) {
  int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return -errno;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
  if (out < 0) {
    int e = errno;
    close(in);
    return -e;
  }
  char buf[65536];
  int rc = 0;
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      rc = -errno;
      break;
    }
    for (ssize_t off = 0; off < n;) {
      ssize_t w = write(out, buf + off, size_t(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        rc = -errno;
        break;
      }
      off += w;
    }
    if (rc) break;
  }
  close(in);
  // Some file systems report a write error only at close; an earlier error is kept.
  if (close(out) != 0 && !rc) rc = -errno;
  // The mode given to open is cut by the umask and ignored for an existing file, so it is set
  // again: 0775 under umask 022 is created as 0755 and ends as 0775.
  fchmodat(AT_FDCWD, to.c_str(), mode & 07777, 0);
  return rc;
}

static int copy_tree(const std::string& from, const std::string& to, int depth, std::string* bad) {
  if (depth > 64) return -ELOOP;
  // An existing folder is accepted, so a copy merges into it and leaves unrelated entries in
  // place.
  if (mkdir(to.c_str(), 0755) != 0 && errno != EEXIST) {
    *bad = to;
    return -errno;
  }
  DIR* d = opendir(from.c_str());
  if (!d) {
    *bad = from;
    return -errno;
  }
  int rc = 0;
  while (struct dirent* ent = readdir(d)) {
    const char* n = ent->d_name;
    if (!std::strcmp(n, ".") || !std::strcmp(n, "..")) continue;
    std::string s = from + "/" + n, t = to + "/" + n;
    struct stat st;
    if (lstat(s.c_str(), &st) != 0) continue;
    int r = 0;
    if (S_ISDIR(st.st_mode)) {
      r = copy_tree(s, t, depth + 1, bad);
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      // readlink adds no terminator, hence the byte held back for it.
      ssize_t len = readlink(s.c_str(), target, sizeof target - 1);
      if (len < 0) r = -errno;
      else {
        target[len] = 0;
        // symlink fails with EEXIST rather than replacing, so an old entry goes first.
        unlink(t.c_str());
        if (symlink(target, t.c_str()) != 0) r = -errno;
      }
    } else if (S_ISREG(st.st_mode)) {
      r = copy_file(s, t, st.st_mode);
    }  // devices, FIFOs and sockets are not part of a pack: skipped
    // The first error is the one returned; bad may already name a deeper path, which is more exact
    // than s.
    if (r < 0 && !rc) {
      rc = r;
      if (bad->empty()) *bad = s;
    }
  }
  closedir(d);
  return rc;
}

int plat_tree_copy(const char* from, const char* to, char* err, size_t err_len) {
  char mk[512];
  if (plat_make_folders(to, mk, sizeof mk) != 0) return fail(err, err_len, "create", to, EIO);
  std::string bad;
  int r = copy_tree(from, to, 0, &bad);
  if (r < 0) return fail(err, err_len, "copy", bad.empty() ? from : bad.c_str(), -r);
  return 0;
}

int plat_path_rename(const char* from, const char* to, char* err, size_t err_len) {
  if (rename(from, to) == 0) return 0;
  int e = errno;
  if (err && err_len) std::snprintf(err, err_len, "cannot rename %s to %s: %s", from, to, std::strerror(e));
  return -(e ? e : EIO);
}

int plat_symlink_make(const char* link, const char* target, char* err, size_t err_len) {
  return symlink(target, link) == 0 ? 0 : fail(err, err_len, "link", link, errno);
}

std::vector<std::string> plat_environment_copy() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}
