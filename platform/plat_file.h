// Files that must not be left half-written (cards, settings, caches) are
// written to a temporary file in the same folder, flushed, and renamed over
// the old one; the folder is flushed afterwards so the rename survives a crash.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Steps at which a test can make the replacement fail.
enum PlatFileFault {
  PLAT_FAULT_NONE = 0,
  PLAT_FAULT_CREATE,  // creating the temporary file
  PLAT_FAULT_WRITE,   // writing its bytes
  PLAT_FAULT_FSYNC,   // flushing it
  PLAT_FAULT_RENAME,  // renaming it into place
  PLAT_FAULT_DIRSYNC, // flushing the folder
};

// Replaces `path` with exactly `len` bytes (through a symbolic link, the file
// it points at). The old file's permissions are kept; a new file gets 0666
// less the umask. Returns 0 on success; on failure a negative code and the
// message in err ("cannot write <path>: <step>: <reason>"), and no temporary
// file left behind. A failure before the rename leaves the old file untouched;
// a failure to flush the folder after it (PLAT_FAULT_DIRSYNC) leaves the new
// content in place but still reports the write as not durable.
int plat_file_replace_atomic(const char* path, const void* data, size_t len, char* err, size_t err_len);

// The same replacement written piece by piece, for files too large to build
// in memory first: open creates the temporary file beside `path` (null with
// the message in err); writes are buffered and the first failure sticks
// (later writes are dropped; each returns 0 or that negative code); commit
// flushes, closes and renames into place exactly as above and frees the
// handle, leaving no temporary file on failure; abort removes the
// temporary file and frees the handle, leaving `path` as it was.
struct PlatAtomicFile;
PlatAtomicFile* plat_atomic_file_open(const char* path, char* err, size_t err_len);
int plat_atomic_file_write(PlatAtomicFile* file, const void* data, size_t len);
int plat_atomic_file_commit(PlatAtomicFile* file, char* err, size_t err_len);
void plat_atomic_file_abort(PlatAtomicFile* file);
// The temporary file an open replacement writes (for messages).
const char* plat_atomic_file_temp_path(const PlatAtomicFile* file);

// Test seam: a replacement fails at `step` (one shot): the next one, or
// the one after `after` replacements have gone through unharmed.
void plat_file_inject_fault(PlatFileFault step, int after = 0);

// Moves `from` to `to` unless `to` exists, never replacing it (also when a
// file of that name appears meanwhile): 0 moved, 1 left alone because `to`
// exists, negative with the message in err otherwise.
int plat_file_move_noreplace(const char* from, const char* to, char* err, size_t err_len);

// Creates `path` exclusively (never an existing file, nor through a link)
// and writes exactly `len` bytes to it: 0 written; 1 when something of that
// name already exists (nothing touched); -1 when it could not be created,
// -2 when writing or closing it failed (the half-written file is removed),
// each with "cannot write <path>: <step>: <reason>" in err. The test seam's
// PLAT_FAULT_CREATE and PLAT_FAULT_WRITE apply.
int plat_file_write_new(const char* path, const void* data, size_t len, char* err, size_t err_len);

// Named temporary files for a caller that chooses the names itself (a
// capture written aside and moved into place under its own lock). Each
// returns 0, or negative with "cannot write <path>: <step>: <reason>" in err;
// the seam's faults apply (CREATE, WRITE, FSYNC for the first and the
// append, RENAME for the move).
// Writes exactly `len` bytes to `path` (created or truncated, never through
// a link) and flushes them to disk; a failure removes the file.
int plat_file_write_durable(const char* path, const void* data, size_t len, char* err, size_t err_len);
// Renames `from` over `to` and flushes the folder that holds `to`.
int plat_file_rename_durable(const char* from, const char* to, char* err, size_t err_len);
// Appends `len` bytes to `path` (created when missing) and flushes them;
// when the file does not end with a newline, one is written first.
int plat_file_append_line_durable(const char* path, const void* data, size_t len, char* err, size_t err_len);

// Sets the permission bits of `path` (a link is followed), e.g. 0700 for a
// script only its owner may run. 0, or negative with "cannot change the
// mode of <path>: <reason>" in err.
int plat_file_set_mode(const char* path, unsigned mode, char* err, size_t err_len);
// Removes the file (or link) `path`; a missing one is no error. 0, or -errno
// with "cannot remove <path>: <reason>" in err.
int plat_file_remove(const char* path, char* err, size_t err_len);

// Creates a folder and every folder above it that is missing; existing
// folders are no error. 0, or negative with the message in err.
int plat_make_folders(const char* path, char* err, size_t err_len);

// The same for a folder only its owner may enter (0700; the folders above
// it as plat_make_folders makes them). An existing folder is kept as it is.
int plat_make_folder_private(const char* path, char* err, size_t err_len);
// Creates the one folder `path` with `mode` (the folder above must exist);
// an existing name is no error. 0, or -errno.
int plat_make_one_folder(const char* path, unsigned mode);

// Whole-file read helper: 0 on success, negative with a message otherwise.
// max_len guards against reading unbounded files (0 = no limit).
// The bytes a normal user may still write on the file system that holds
// `path` (an existing file or folder): 0 and *out set, or a negative errno.
int plat_fs_free_bytes(const char* path, uint64_t* out);

int plat_file_read_all(const char* path, void** out_data, size_t* out_len, size_t max_len, char* err, size_t err_len);
void plat_file_free(void* data);

// Opens `path` for reading only when it is a regular file (links followed):
// a FIFO, device, socket or folder is refused at once instead of blocking the
// open or feeding a parser. Null with "<path>: <problem>" in err.
std::FILE* plat_file_open_regular(const char* path, char* err, size_t err_len);

// Whether plat_file_replace_atomic may replace `path`: 0, or -1 with the
// reason in err when the file exists without any write permission (for
// anyone, so that running as root does not overrule it) or when we may not
// write it or the folder that holds it.
int plat_file_check_replaceable(const char* path, char* err, size_t err_len);

// Removes the temporary files a replacement of `target` left behind when its
// process died (named "<target>.tmp<pid>.<n>.<x>", for a pid no longer
// running). Files of running processes and every other name stay. Returns how
// many were removed.
int plat_file_remove_stale_temps(const char* target);
// The same for every file of the folder `dir` named "<any name>.tmp<pid>.<n>.<x>"
// (the writers' temporaries of whatever file), and in its folders down to
// `sub_levels` below it (links not followed): for folders only our writers
// write, swept whole at start-up.
int plat_file_remove_stale_temps_in(const char* dir, int sub_levels);

// ---- files where a link cannot redirect the write ------------------------
// Writes a secret (a session token): `path` gets exactly `len` bytes that only
// the user may read (0600), through a temporary file created exclusively
// beside it and a rename. No link is followed: a link at `path` is replaced
// by the new file, not written through. 0, or a negative code with
// "cannot write <path>: <step>: <reason>" in err.
int plat_file_write_private(const char* path, const void* data, size_t len, char* err, size_t err_len);
// Makes an existing file readable and writable by its owner only (0600),
// without following a link at `path`: 0, or -errno.
int plat_file_restrict_private(const char* path);

// Replaces `rel` inside the folder `base` with exactly `len` bytes, as
// plat_file_replace_atomic does, but never leaves `base`: every folder on the
// way is opened without following links (a link there is refused; missing
// folders are created, 0700), and the file itself is written through a
// temporary file and renamed into place, so a link with its name is replaced,
// not followed. `rel` is relative, its parts neither empty, "." nor "..".
// 0, or a negative code with "cannot write <base>/<rel>: <step>: <reason>".
int plat_file_replace_beneath(const char* base, const char* rel, const void* data, size_t len, char* err,
                              size_t err_len);

// ---- advisory locks ---------------------------------------------------------
// An exclusive advisory lock (flock) on `path`, created (0644 less the umask)
// when missing, waiting until another holder lets go. Processes that share a
// file through read, change and rename take it on a lock file of its own
// beside the data, since a rename gives the data file a new inode. Returns
// the lock's handle (>= 0), or -errno with "<path>: <reason>" in err.
int plat_file_lock(const char* path, char* err, size_t err_len);
// Lets go of a lock plat_file_lock returned (a negative handle is ignored).
void plat_file_unlock(int handle);

// ---- final paths -----------------------------------------------------------
// The path the system gives an open descriptor (every link resolved, "." and
// ".." gone): 1 with it in out, 0 for a descriptor below 0, a null buffer, a
// size below 2, a name the system cannot give, or one that does not fit.
int plat_fd_final_path(int fd, char* out, size_t size);
// The same for a path, opened without access (folders too, links followed)
// for the question and closed after it; 0 also for a null or empty path or
// one that cannot be opened.
int plat_path_final(const char* path, char* out, size_t size);
