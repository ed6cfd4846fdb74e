// Starting external programs from an argument vector, never through a shell;
// and what this process holds in memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct PlatProcessOptions {
  const char* cwd = nullptr;         // working directory, null = ours
  unsigned timeout_ms = 0;           // 0 = wait for ever; on expiry the child is killed
  bool capture_output = true;        // stdout and stderr through one pipe
  int nice_delta = 0;                // > 0 lowers the child's priority
  const char* const* envp = nullptr; // null = inherit our environment
  size_t output_limit = 64u << 20;   // bytes kept; the rest is read and dropped
  // Called once the child runs, with its process id (also its process
  // group's), from the thread waiting for it: a caller that talks to the
  // child meanwhile can signal it when done.
  void (*on_started)(int pid, void* ctx) = nullptr;
  void* on_started_ctx = nullptr;
  // Called with each piece of output as it arrives (before it is kept in
  // the result), from the waiting thread: progress from a long-running
  // child without waiting for its end.
  void (*on_output)(const char* data, size_t len, void* ctx) = nullptr;
  void* on_output_ctx = nullptr;
};

struct PlatProcessResult {
  int exit_code = -1;      // exit status, or -1 when killed or not started
  int term_signal = 0;     // signal that ended it, 0 if none
  bool timed_out = false;
  std::string output;      // captured stdout+stderr
  bool output_truncated = false;  // more than output_limit came
};

// argv[0] is looked up on our PATH when it holds no '/' (empty and relative
// PATH entries are skipped). The child reads /dev/null as stdin, starts with default signal
// dispositions and runs in its own process group; on time-out the group gets
// SIGTERM, then SIGKILL half a second later. Returns 0 when the child ran
// (whatever its exit code), negative when it could not be started (message in
// err: "cannot run <prog>: <reason>").
int plat_process_run(const char* const* argv, const PlatProcessOptions& opt, PlatProcessResult& res,
                     char* err, size_t err_len);

// The first executable file named `name` (no '/') in the ':'-separated
// folder list, empty and relative entries skipped as above; empty when none.
std::string plat_find_program(const char* name, const char* search_list);

// Counters of this process for the diagnostics rings; cheap enough to read
// once a host frame and safe from any thread. Page faults so far (minor and
// major); bytes read so far through read-type calls (the kernel's rchar, so
// disc images, settings and memory cards alike). 0 when the system does not
// say.
uint64_t plat_process_page_faults();
uint64_t plat_process_read_bytes();

// The memory of this process that is resident now, in bytes; 0 when the
// system does not say.
size_t plat_process_resident_bytes();

// Lets the C heap keep up to `bytes` of freed memory instead of handing it
// back to the system, and serve blocks up to that size (at most 32 MiB)
// from the heap rather than fresh mappings. For a caller whose libraries
// allocate and free large blocks many times a frame (a software OpenGL
// driver does for every draw): each such pair otherwise costs page faults
// on fresh zeroed pages. Raises the limits only, never lowers them; false
// when the C library has no such settings.
bool plat_process_heap_keep_freed(size_t bytes);

// The bytes a block from the C heap (malloc/realloc) can hold, which may be
// more than was asked for; 0 for null.
size_t plat_process_heap_block_size(void* block);
// Asks the system to back [p, p + n) with huge pages; advice only, so a
// refusal changes nothing.
void plat_process_prefer_huge_pages(void* p, size_t n);

// Replaces this process with the program at `path` given `argv` (null
// ended, argv[0] first). Returns only when that failed, errno saying why.
void plat_process_replace(const char* path, char* const* argv);

// The id of this process (for names that must differ between processes).
long plat_process_self_id();
// Whether a process of that id runs (also one we may not signal); false for
// ids of 0 or below.
bool plat_process_running(long pid);

// ---- a program left running after we exit ---------------------------------------------
// Starts `exe` (an absolute path) with argv and envp (null: ours) in the
// folder cwd (null: ours) as a session of its own, so it outlives this
// process and no terminal signal reaches it: stdin is /dev/null, stdout and
// stderr go to `log_path` (created or truncated, mode 0600) or stay ours
// when it is null, no other descriptor of ours is inherited, and nothing
// waits for it. 0 with its pid once the program runs; negative with
// "cannot run <exe>: <reason>" in err (the exec's own failure included).
int plat_process_start_detached(const char* exe, const char* const* argv, const char* const* envp, const char* cwd,
                                const char* log_path, int* pid, char* err, size_t err_len);

// ---- a long-running child read as it writes ----------------------------------------------
// For a background job whose output is parsed while it runs. The child runs
// `exe` (an absolute path) with argv and envp (null: ours), in the folder
// cwd (null: ours), in a process group of its own, `nice_delta` lower in
// priority, with /dev/null as stdin and stdout and stderr on one pipe, and
// is sent SIGKILL should the thread that started it end first (the
// parent-death signal belongs to that thread: start children from a thread
// that lives as long as the job). 0 with the pid (also the group id) and
// the pipe's read end; negative with "cannot run <exe>: <reason>" in err.
int plat_child_spawn(const char* exe, const char* const* argv, const char* const* envp, const char* cwd,
                     int nice_delta, int* pid, int* out_fd, char* err, size_t err_len);
// Up to `len` bytes of the child's output, waiting at most timeout_ms (-1:
// for ever): the count, 0 at the end of the output, -1 on a read error, -2
// when the time ran out first.
long plat_child_read(int fd, void* buf, size_t len, int timeout_ms);
void plat_child_close_output(int fd);
// Waits for the child to end: its exit code, -1 when a signal ended it or
// the status cannot be had.
int plat_child_wait(int pid);
// Sends every process of the child's group SIGTERM (kill = 0) or SIGKILL.
void plat_child_signal_group(int pid, int kill);
// Ends this process at once with SIGKILL, as a crash or a kill from outside
// would: nothing runs after it (the match tests' killed peer).
[[noreturn]] void plat_process_kill_self();
