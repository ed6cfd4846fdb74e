// Autocompile, the native code provider (see autocompile.h).
//
// A run: the request starts the child and two threads. The watcher reads the
// child's output in chunks, assembles lines (1,023 characters at most; a
// longer one is unusable), keeps a tail of the last 8,192 bytes, queues
// every publication line's path as a raw record and, at the end of the
// output, reaps the child. The preparer takes raw records one at a time and
// has the loader prepare each module off the main thread; at most one
// prepared record waits in the ready queue, and it prepares the next only
// when that queue is empty and no commit runs. When the output has ended and
// every record is prepared or given up, the state becomes `done`; the main
// thread commits the ready record (one per poll), then collects the run:
// joins both threads, ends whatever is left of the child's process group,
// reads the result line from the tail if none was seen while streaming, has
// the loader rescan and decides success or back-off.
//
// The child gets an environment block of its own (the PSX_OVERLAY_* values,
// TMPDIR, TEMP and TMP naming "<cache>/tmp"); the program's environment is
// never written, since other threads read it meanwhile.
//
// s_out_lock guards the line state, the tail, both queues, their counts and
// flags and the per-run counters; s_publish_cv is waited on by the preparer.
// Times are host ms on the monotonic clock (or the test clock).
#include "codegen/autocompile.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codegen/overlay_backend.h"
#include "codegen/overlay_cache.h"
#include "diag/host_span_ring.h"
#include "platform/plat_file.h"
#include "platform/plat_process.h"
#include "platform/plat_sync.h"
#include "platform/plat_thread.h"
#include "platform/plat_time.h"

// Runs a configured shell command as a child process and turns the module paths it prints into
// loaded native code while the program goes on. The caller configures the command and cache paths,
// asks for a run, then polls from the main thread until the state is idle again; a request starts
// nothing while an earlier run is uncollected or a back-off is pending. Child lines pass from the
// watcher through the raw queue to the preparer, and from the one-place ready queue to the poll
// that commits them. Shutdown can cut a run short at any stage, and failure counts and the
// degraded reason outlive the runs so that the status report can show them.
extern char** environ;

namespace {

// The text limits leave out the terminating NUL, so their buffers are declared one larger.
// kTailBytes is a plain byte count, since the tail is never terminated.
enum : uint32_t {
  kCmdMax = 8191,
  kPathBytes = 512,
  kLineMax = 1023,
  kTailBytes = 8192,
  kPublishPathMax = 767,
  kReasonMax = 599,
  // Raw publication records waiting for the preparer; a child that floods
  // publication lines cannot make this grow without bound.
  kRawQueueCap = 4096,
};

// A record has one owner at a time: the raw queue, the preparer, the ready queue or the committing
// poll. It is allocated with calloc and released with free; module stays null until the preparer
// succeeds, and from then on it must be committed or discarded before the record is freed.
struct PublishRecord {
  PublishRecord* next;
  OverlayPreparedModule* module;
  char path[kPublishPathMax + 1];
};

// ---- configuration ---------------------------------------------------------------------
char s_cmd[kCmdMax + 1] = "";
// Empty means the child keeps the program's own working directory. Relative paths in the startup
// checks are resolved against this folder as well, so that they look where the child will.
char s_cwd[kPathBytes] = "";
char s_cache_dir[kPathBytes] = "";
char s_captures[kPathBytes] = "";

// ---- run state and statistics -------------------------------------------------------------
std::atomic<int> s_state{0};  // 0 idle, 1 running, 2 done
uint32_t s_runs = 0, s_fails = 0, s_rescans = 0, s_consecutive_fails = 0;
// The earliest time on the now_ms clock at which a new run may start; 0 means no back-off. It is
// written by the main thread when a run fails or succeeds.
uint64_t s_retry_not_before_ms = 0;
// Written by the watcher after it has reaped the child and read by the main thread; -1 until a run
// has ended.
std::atomic<int> s_exit_code{-1};
uint32_t s_shard_ok = 0, s_shard_fail = 0, s_shard_skipped = 0, s_shard_result_seen = 0, s_shard_fail_total = 0;
int s_reported_broken = 0;
// A nonzero value in any of these makes the whole run count as failed, even if the child exits
// with 0 and reports no failures.
uint32_t s_publish_parse_fail_run = 0, s_publish_load_fail_run = 0, s_publish_drops_run = 0;

// ---- publication pipeline --------------------------------------------------------------------
PublishRecord *s_publish_raw_head = nullptr, *s_publish_raw_tail = nullptr;
uint32_t s_publish_raw_count = 0;
PublishRecord *s_publish_ready_head = nullptr, *s_publish_ready_tail = nullptr;
uint32_t s_publish_ready_count = 0;
// Preparing and commit_active mark a record that is in neither queue because a thread is working
// on it. Discarding and the final collection must look at them too, or they would take a busy
// pipeline for an empty one.
uint32_t s_publish_preparing = 0, s_publish_commit_active = 0, s_publish_input_done = 0, s_publish_stop = 0;
uint32_t s_publish_ready_highwater = 0;
uint32_t s_publish_prepare_count = 0, s_publish_prepare_fail = 0, s_publish_prepare_retry = 0,
         s_publish_prepare_giveup = 0;
uint64_t s_publish_prepare_total_us = 0, s_publish_prepare_max_us = 0, s_publish_prepare_last_us = 0;

// ---- child output ------------------------------------------------------------------------------
char s_child_line[kLineMax + 1];
uint32_t s_child_line_len = 0, s_child_line_overflow = 0;
char s_out[kTailBytes];
uint32_t s_out_len = 0;

char s_degraded[kReasonMax + 1] = "";

// ---- handles -------------------------------------------------------------------------------------
int s_proc = 0;  // the running child's pid, 0 none
int s_job = 0;   // the run's process group, 0 none (kept until the run is collected)
int s_out_fd = -1;
PlatThread *s_watch_thread = nullptr, *s_prepare_thread = nullptr;
PlatMutex s_out_lock;
PlatCond s_publish_cv;
bool s_out_lock_init = false;
std::atomic<int> s_watch_done{0};
std::atomic<int> s_watch_killed{0};  // shutdown has sent the group SIGKILL

// A test clock moves only the back-off and the retry time in the status. The watcher measures the
// run limit with plat_mono_ms directly, so a faked time cannot end a run.
uint64_t (*s_clock)() = nullptr;
uint64_t s_run_limit_ms = 600000;
// Result of the compiler search: -1 not searched yet, 0 none found, 1 found.
int s_cached = -1;

uint64_t now_ms() { return s_clock ? s_clock() : plat_mono_ms(); }

void lock() { plat_mutex_lock(&s_out_lock); }
void unlock() { plat_mutex_unlock(&s_out_lock); }

void set_degraded(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Keeps the first reason and ignores later ones, so a cause found at startup is not replaced by
// the repeated failures that follow from it. Only autocompile_reset clears it; a later successful
// run does not.
void set_degraded(const char* fmt, ...) {
  if (s_degraded[0]) return;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(s_degraded, sizeof s_degraded, fmt, ap);
  va_end(ap);
}

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
  std::fflush(stdout);
}

// ---- result lines -----------------------------------------------------------------------------------

// Digits at *p as a u32 (at least one, no sign, no blank before them).
bool read_u32(const char** p, uint32_t* out) {
  // The sum is 64 bits wide and the loop stops once it passes 32 bits, so it cannot wrap.
  // 4294967295 is accepted; 4294967296 ends the loop one too high and is refused, and *p and *out
  // are then left as they were.
  uint64_t v = 0;
  const char* q = *p;
  while (*q >= '0' && *q <= '9' && v <= 0xFFFFFFFFull) v = v * 10 + uint64_t(*q++ - '0');
  if (q == *p || v > 0xFFFFFFFFull || (*q >= '0' && *q <= '9')) return false;
  *out = uint32_t(v);
  *p = q;
  return true;
}

// The three values of a result line; false for anything else. The fields
// stand exactly as written, their values plain digits; after them only
// key=digits tokens separated by blanks may follow.
bool shard_result_values(const char* line, uint32_t* ok, uint32_t* failed, uint32_t* skipped) {
  // Parsed into locals and handed out only at the end, so a rejected line leaves the caller's
  // values alone. "PSX_SHARD_RESULT ok=3 failed=0 skipped=2 ms=41" gives 3, 0 and 2; with "ms=41s"
  // at the end the whole line is refused.
  uint32_t a = 0, b = 0, c = 0;
  const char* p = line;
  auto field = [&p](const char* name, uint32_t* v) {
    const size_t n = std::strlen(name);
    if (std::strncmp(p, name, n) != 0) return false;
    p += n;
    return read_u32(&p, v);
  };
  if (!field("PSX_SHARD_RESULT ok=", &a) || !field(" failed=", &b) || !field(" skipped=", &c)) return false;
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == '\r') p++;
    if (!*p) break;
    const char* k = p;
    while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_') p++;
    if (p == k || *p != '=') return false;
    const char* v = ++p;
    while (*p >= '0' && *p <= '9') p++;
    if (p == v || (*p && *p != ' ' && *p != '\t' && *p != '\r')) return false;
  }
  *ok = a;
  *failed = b;
  *skipped = c;
  return true;
}

// The last result line in the tail, cut at its newline and 255 characters.
bool parse_shard_result(const char* tail, uint32_t len, uint32_t* ok, uint32_t* failed, uint32_t* skipped) {
  const std::string t(tail, len);
  // Searching for the marker anywhere also finds a result that follows other text on its line,
  // which line_end does not accept because it compares from the line's start. The last marker
  // wins, so an earlier result in the tail is not used.
  const size_t at = t.rfind("PSX_SHARD_RESULT");
  if (at == std::string::npos) return false;
  std::string line = t.substr(at, t.find('\n', at) == std::string::npos ? std::string::npos : t.find('\n', at) - at);
  if (line.size() > 255) line.resize(255);
  return shard_result_values(line.c_str(), ok, failed, skipped);
}

// ---- the watcher --------------------------------------------------------------------------------------

// One finished line (under the lock).
void line_end() {
  // The length never exceeds 1023, so the terminator always fits in the 1024-byte buffer.
  s_child_line[s_child_line_len] = 0;
  static const char kPub[] = "PSX_SHARD_PUBLISHED ";
  uint32_t ok, failed, skipped;
  if (s_child_line_overflow) {
    s_publish_parse_fail_run++;
  } else if (shard_result_values(s_child_line, &ok, &failed, &skipped)) {
    s_shard_result_seen = 1;
    s_shard_ok = ok;
    s_shard_fail = failed;
    s_shard_skipped = skipped;
  } else if (std::strncmp(s_child_line, kPub, 20) == 0 && s_child_line[20]) {
    const char* path = s_child_line + 20;
    // The prefix is 20 characters, so a full line of 1023 can carry a path of 1003, more than a
    // record holds. Such a path is counted as a parse failure instead of being cut, since a cut
    // path would name another file.
    if (std::strlen(path) > kPublishPathMax) {
      s_publish_parse_fail_run++;
    } else if (s_publish_raw_count >= kRawQueueCap) {
      s_publish_drops_run++;
    } else if (PublishRecord* r = static_cast<PublishRecord*>(std::calloc(1, sizeof(PublishRecord)))) {
      std::snprintf(r->path, sizeof r->path, "%s", path);
      if (s_publish_raw_tail)
        s_publish_raw_tail->next = r;
      else
        s_publish_raw_head = r;
      s_publish_raw_tail = r;
      s_publish_raw_count++;
      // The lock is still held here, so the preparer wakes only once the record is fully linked
      // and counted.
      plat_cond_signal(&s_publish_cv);
    } else {
      s_publish_drops_run++;
    }
  }
  s_child_line_len = 0;
  s_child_line_overflow = 0;
}

void take_output(const char* buf, size_t n) {
  lock();
  for (size_t i = 0; i < n; i++) {
    const char c = buf[i];
    // Carriage returns are dropped from the assembled line, so CRLF output parses like LF output;
    // the tail below keeps them.
    if (c == '\r') continue;
    if (c == '\n') {
      line_end();
    } else if (s_child_line_len < kLineMax) {
      s_child_line[s_child_line_len++] = c;
    } else {
      s_child_line_overflow = 1;
    }
  }
  // The tail slides: new bytes go to the end and only as many old ones stay as still fit. With
  // 8000 bytes held and 1000 arriving, keep is 7192, the oldest 808 are dropped and the tail is
  // full at 8192. A chunk as large as the tail replaces it outright.
  if (n >= kTailBytes) {
    std::memcpy(s_out, buf + n - kTailBytes, kTailBytes);
    s_out_len = kTailBytes;
  } else {
    const size_t keep = std::min<size_t>(s_out_len, kTailBytes - n);
    std::memmove(s_out, s_out + s_out_len - keep, keep);
    std::memcpy(s_out + keep, buf, n);
    s_out_len = uint32_t(keep + n);
  }
  unlock();
}

// Allocated by the request and deleted by the watcher once it runs. If the watcher cannot be
// started, the request deletes it.
struct WatchArg {
  int fd, pid;
};

void watch_thread(void* p) {
  WatchArg* a = static_cast<WatchArg*>(p);
  const uint64_t t = host_span_begin();
  const uint64_t started = plat_mono_ms();
  uint64_t term_at = 0;
  char buf[1024];
  for (;;) {
    // The read waits at most 250 ms and returns -2 when nothing came, which is the watcher's
    // chance to look at the time and at a shutdown. Zero or another negative value ends the loop.
    const long n = plat_child_read(a->fd, buf, sizeof buf, 250);
    if (n == -2) {
      // A child that never ends would hold the run for ever: past the limit
      // its group is asked to stop, then made to. Whatever still holds the
      // output open after that (a process that left the group) is not
      // waited for, nor after a shutdown has ended the group.
      const uint64_t now = plat_mono_ms();
      lock();
      const bool stop = s_publish_stop != 0;
      unlock();
      if ((stop && s_watch_killed.load()) || (term_at && now - term_at > 4000)) break;
      // With the default limit of 600000 ms, the group gets the mild signal at the first idle
      // check past ten minutes, the hard one at each idle check more than 2 s after that, and past
      // 4 s the loop gives up on the output. A limit of 0 turns this off.
      if (s_run_limit_ms && !term_at && now - started > s_run_limit_ms) {
        std::fprintf(stderr, "kelvane: overlay autocompile run exceeded %llu ms; stopping it\n",
                     (unsigned long long)s_run_limit_ms);
        plat_child_signal_group(a->pid, 0);
        term_at = now;
      } else if (term_at && now - term_at > 2000) {
        plat_child_signal_group(a->pid, 1);
      }
      continue;
    }
    if (n <= 0) break;
    take_output(buf, size_t(n));
  }
  plat_child_close_output(a->fd);
  const int code = plat_child_wait(a->pid);
  host_span_end(HOST_SPAN_AC_CHILD, t, uint32_t(code));
  lock();
  // Output that ends without a newline leaves a partial line here. It may be a cut-off path, so it
  // is counted as a parse failure and not queued.
  if (s_child_line_len || s_child_line_overflow) {
    s_publish_parse_fail_run++;
    s_child_line_len = 0;
    s_child_line_overflow = 0;
  }
  // The child has been reaped, so its pid may soon belong to another process; clearing it under
  // the lock keeps shutdown from signalling that one. The comparison leaves the field alone if it
  // names a different child.
  if (s_proc == a->pid) s_proc = 0;
  unlock();
  delete a;
  // Stored before the input is marked as done: that mark lets the preparer finish the run, and the
  // main thread then reads the exit code to judge it.
  s_exit_code.exchange(code);
  lock();
  s_publish_input_done = 1;
  s_watch_done.store(1);
  plat_cond_broadcast(&s_publish_cv);
  unlock();
}

// ---- the preparer ----------------------------------------------------------------------------------------

void publish_prepare_thread_main(void*) {
  // Preparing modules is background work, so it gives way to the threads that keep the program
  // running.
  plat_thread_lower_priority();
  lock();
  for (;;) {
    while (!s_publish_stop && !s_publish_raw_head && !s_publish_input_done) plat_cond_wait(&s_publish_cv, &s_out_lock);
    if (s_publish_stop) break;
    if (!s_publish_raw_head) break;  // input done, nothing left
    // Waits before taking the record, not after, so the next module is not prepared until the main
    // thread has taken and committed the previous one. A record left in the raw queue meanwhile
    // can still be freed by publish_discard_all.
    while (!s_publish_stop && (s_publish_ready_head || s_publish_commit_active))
      plat_cond_wait(&s_publish_cv, &s_out_lock);
    if (s_publish_stop) break;
    PublishRecord* r = s_publish_raw_head;
    if (!r) continue;
    s_publish_raw_head = r->next;
    if (!s_publish_raw_head) s_publish_raw_tail = nullptr;
    s_publish_raw_count--;
    r->next = nullptr;
    s_publish_preparing++;
    // Preparing a module can be slow, so the lock is released; otherwise the watcher could not
    // take output and the main thread's poll would block. The raised preparing count stands in for
    // the record while it is in no queue.
    unlock();
    OverlayPreparedModule* m = nullptr;
    uint64_t us = 0;
    // Up to three tries with 100 ms between them, so a file that cannot be loaded at first gets a
    // second and third chance. A stop is noticed after each failed try, which bounds how long a
    // shutdown waits in join.
    for (int attempt = 1; attempt <= 3; attempt++) {
      const uint64_t t0 = plat_mono_us();
      const uint64_t span = host_span_begin();
      m = overlay_loader_prepare_published(r->path);
      host_span_end(HOST_SPAN_AC_PREPARE_IMAGE, span, m ? 1 : 0);
      us = plat_mono_us() - t0;
      if (m || attempt == 3) break;
      lock();
      s_publish_prepare_retry++;
      const bool stop = s_publish_stop;
      unlock();
      if (stop) break;
      plat_sleep_ns(100ull * 1000000ull);
    }
    lock();
    s_publish_preparing--;
    s_publish_prepare_count++;
    // Only the last attempt's time is added, without the earlier tries or the sleeps. Two failures
    // followed by a 40 ms success count as 40 ms and one preparation, with two retries counted
    // apart.
    s_publish_prepare_total_us += us;
    s_publish_prepare_last_us = us;
    s_publish_prepare_max_us = std::max(s_publish_prepare_max_us, us);
    if (!m) {
      s_publish_prepare_fail++;
      s_publish_prepare_giveup++;
      s_publish_load_fail_run++;
      std::free(r);
      continue;
    }
    r->module = m;
    while (!s_publish_stop && s_publish_ready_head) plat_cond_wait(&s_publish_cv, &s_out_lock);
    // On a stop the module is in no queue, so publish_discard_all would not find it; this thread
    // has to discard it and free the record itself.
    if (s_publish_stop) {
      unlock();
      overlay_loader_discard_prepared(m);
      std::free(r);
      lock();
      break;
    }
    s_publish_ready_head = s_publish_ready_tail = r;
    s_publish_ready_count = 1;
    s_publish_ready_highwater = std::max<uint32_t>(s_publish_ready_highwater, 1);
  }
  const bool stopped = s_publish_stop != 0;
  unlock();
  // The state may become done while the last prepared record is still in the ready queue, which is
  // why the poll commits first and checks for an empty pipeline afterwards. After a stop the state
  // is left to the side that asked for it, which sets it to idle after the join.
  if (!stopped) s_state.exchange(2);
}

// ---- runs -------------------------------------------------------------------------------------------------

void back_off() {
  // The delay doubles from one second: the first failure waits 1000 ms, the second 2000, the ninth
  // 256000, and from the tenth on it is 300000. The count stops rising at 31.
  const uint32_t n = s_consecutive_fails;
  uint64_t delay = 300000;
  if (n <= 30) {
    s_consecutive_fails = n + 1;
    delay = n >= 9 ? 300000 : std::min<uint64_t>(1000ull << n, 300000);
  }
  s_retry_not_before_ms = now_ms() + delay;
}

void autocompile_report_broken_once() {
  // start_failed and the poll call back_off first, so the third failure in a row is the one that
  // reports. The flag holds until autocompile_reset, so later failures stay quiet even after a
  // success in between.
  if (s_reported_broken || s_consecutive_fails < 3) return;
  s_reported_broken = 1;
  const int code = s_exit_code.load();
  set_degraded(
      "overlay autocompile failed %u consecutive runs (last exit %d); nothing is being compiled to native "
      "code, so overlay execution stays in the interpreter. Check [runtime] overlay_autocompile_cmd in "
      "game.toml: every path in it must resolve from the process working directory.",
      s_consecutive_fails, code);
  std::string tail, nl;
  if (s_out_lock_init) {
    lock();
    const uint32_t keep = std::min<uint32_t>(s_out_len, 8191);
    tail.assign(s_out + s_out_len - keep, keep);
    unlock();
  }
  if (tail.empty())
    tail = "    (no output captured)\n";
  else if (tail.back() != '\n')
    nl = "\n";
  say("kelvane: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
      "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
      "  frame times will be far worse than this build is capable of.\n"
      "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
      "  process working directory, and the recompiler and tools/compile_overlays.py it names must exist.\n"
      "  Last compiler output:\n%s%s",
      s_consecutive_fails, code, tail.c_str(), nl.c_str());
}

void start_failed() {
  s_fails++;
  back_off();
  autocompile_report_broken_once();
}

// Frees every queued record; 0 while one is being prepared or committed.
int publish_discard_all() {
  // Without the lock nothing can have been queued, so there is nothing to free and the caller may
  // go on.
  if (!s_out_lock_init) return 1;
  lock();
  if (s_publish_preparing || s_publish_commit_active) {
    unlock();
    return 0;
  }
  // Both lists are detached under the lock and freed outside it, so the loader's discard call
  // never runs while s_out_lock is held. The broadcast lets a waiting preparer look at the emptied
  // queues again.
  PublishRecord* raw = s_publish_raw_head;
  PublishRecord* ready = s_publish_ready_head;
  s_publish_raw_head = s_publish_raw_tail = nullptr;
  s_publish_ready_head = s_publish_ready_tail = nullptr;
  s_publish_raw_count = 0;
  s_publish_ready_count = 0;
  plat_cond_broadcast(&s_publish_cv);
  unlock();
  while (raw) {
    PublishRecord* n = raw->next;
    std::free(raw);
    raw = n;
  }
  while (ready) {
    PublishRecord* n = ready->next;
    overlay_loader_discard_prepared(ready->module);
    std::free(ready);
    ready = n;
  }
  return 1;
}

bool starts_with_ci(const char* s, const char* prefix) {
  for (; *prefix; s++, prefix++)
    if (std::tolower(static_cast<unsigned char>(*s)) != std::tolower(static_cast<unsigned char>(*prefix))) return false;
  return true;
}

// Orders environment entries without regard to case. Equal strings reach the shared NUL and
// compare as not less, which the strict ordering of std::sort requires.
bool ac_env_compare(const char* a, const char* b) {
  for (;; a++, b++) {
    const int x = std::tolower(static_cast<unsigned char>(*a)), y = std::tolower(static_cast<unsigned char>(*b));
    if (x != y || !x) return x < y;
  }
}

// The child's environment: ours without the names it gets its own values
// for, plus those values (the caller sorts the block).
std::vector<std::string> child_environment(const std::string& tmp) {
  static const char* const kOwn[] = {"PSX_OVERLAY_CACHE_DIR=", "PSX_OVERLAY_CAPTURES=", "PSX_OVERLAY_LIVE_AUTOCOMPILE=",
                                     "PSX_OVERLAY_FLAVOR=", "PSX_OVERLAY_ARCH_ABI="};
  static const char* const kTemp[] = {"TEMP=", "TMP=", "TMPDIR="};
  std::vector<std::string> env;
  // The overlay names are dropped even when no value replaces them, so the child never inherits a
  // cache folder this program is not using. The temp names are dropped only when there is a folder
  // to put in their place. The "=" in each prefix keeps "TMP=" from matching "TMPDIR=".
  for (char** e = environ; e && *e; e++) {
    bool skip = false;
    for (const char* k : kOwn) skip = skip || std::strncmp(*e, k, std::strlen(k)) == 0;
    if (!tmp.empty())
      for (const char* k : kTemp) skip = skip || starts_with_ci(*e, k);
    if (!skip) env.emplace_back(*e);
  }
  if (s_cache_dir[0]) env.push_back(std::string("PSX_OVERLAY_CACHE_DIR=") + s_cache_dir);
  if (s_captures[0]) env.push_back(std::string("PSX_OVERLAY_CAPTURES=") + s_captures);
  env.emplace_back("PSX_OVERLAY_LIVE_AUTOCOMPILE=1");
  env.emplace_back("PSX_OVERLAY_FLAVOR=2");
  env.push_back(std::string("PSX_OVERLAY_ARCH_ABI=") + overlay_loader_arch_abi());
  if (!tmp.empty())
    for (const char* k : kTemp) env.push_back(k + tmp);
  return env;
}

// Ends a child that was started but whose run cannot go on.
void abandon_child(int pid, int fd) {
  // The kill comes before the wait; otherwise the wait could last as long as the command runs. The
  // wait then reaps the child so that no zombie stays behind.
  plat_child_signal_group(pid, 1);
  plat_child_close_output(fd);
  plat_child_wait(pid);
}

int autocompile_request_impl() {
  // A nonempty command also guarantees that the lock exists, since autocompile_configure stores
  // the one and creates the other in the same call. The state must be idle, so a run that is done
  // but not collected blocks a new one too.
  if (!s_cmd[0] || s_state.load() != 0) return 0;
  if (s_retry_not_before_ms && now_ms() < s_retry_not_before_ms) return 0;
  if (!publish_discard_all()) return 0;
  // The counters and line state start fresh while no run thread exists. Clearing stop and
  // input_done matters most: left at 1 from an earlier run, either would end the new preparer at
  // once.
  lock();
  s_publish_parse_fail_run = s_publish_load_fail_run = s_publish_drops_run = 0;
  s_publish_ready_highwater = 0;
  s_publish_prepare_count = s_publish_prepare_fail = s_publish_prepare_retry = s_publish_prepare_giveup = 0;
  s_publish_prepare_total_us = s_publish_prepare_max_us = s_publish_prepare_last_us = 0;
  s_publish_commit_active = s_publish_input_done = s_publish_stop = 0;
  s_child_line_len = s_child_line_overflow = 0;
  s_out_len = 0;
  s_exit_code.store(-1);
  s_shard_ok = s_shard_fail = s_shard_skipped = s_shard_result_seen = 0;
  unlock();

  std::string tmp;
  if (s_cache_dir[0]) {
    tmp = std::string(s_cache_dir) + "/tmp";
    char err[512];
    if (plat_make_folder_private(tmp.c_str(), err, sizeof err) != 0) {
      std::fprintf(stderr, "kelvane: overlay autocompile not started: %s\n", err);
      start_failed();
      return 0;
    }
  }
  std::vector<std::string> env;
  std::vector<const char*> envp;
  try {
    env = child_environment(tmp);
    // The pointers refer to the strings in env, so they are taken only after env is complete, and
    // env must stay unchanged until the child is spawned. The null entry goes in after sorting
    // because the comparison reads through every pointer.
    for (const std::string& e : env) envp.push_back(e.c_str());
    std::sort(envp.begin(), envp.end(), ac_env_compare);
    envp.push_back(nullptr);
  } catch (...) {
    start_failed();
    return 0;
  }
  const char* argv[] = {"sh", "-c", s_cmd, nullptr};
  int pid = 0, fd = -1;
  char err[512];
  if (plat_child_spawn("/bin/sh", argv, envp.data(), s_cwd[0] ? s_cwd : nullptr, 10, &pid, &fd, err, sizeof err) != 0) {
    std::fprintf(stderr, "kelvane: overlay autocompile not started: %s\n", err);
    start_failed();
    return 0;
  }
  WatchArg* arg = new (std::nothrow) WatchArg{fd, pid};
  if (!arg) {
    abandon_child(pid, fd);
    start_failed();
    return 0;
  }
  s_job = pid;
  s_proc = pid;
  s_out_fd = fd;
  s_watch_done.store(0);
  s_watch_killed.store(0);
  // Set to running before the threads start, because the preparer sets it to done at its end; set
  // later, it could overwrite that and the run would never be collected.
  s_state.exchange(1);
  s_runs++;
  s_prepare_thread = plat_thread_start("ovl-ac-prepare", 0, publish_prepare_thread_main, nullptr);
  if (!s_prepare_thread) {
    delete arg;
    abandon_child(pid, fd);
    s_proc = s_job = 0;
    s_state.exchange(0);
    start_failed();
    return 0;
  }
  s_watch_thread = plat_thread_start("ovl-ac-watch", 0, watch_thread, arg);
  // The preparer is already waiting for input that no watcher will bring, so it is stopped and
  // joined before the state returns to idle.
  if (!s_watch_thread) {
    delete arg;
    abandon_child(pid, fd);
    lock();
    s_publish_stop = 1;
    plat_cond_broadcast(&s_publish_cv);
    unlock();
    plat_thread_join(s_prepare_thread);
    s_prepare_thread = nullptr;
    s_proc = s_job = 0;
    s_state.exchange(0);
    start_failed();
    return 0;
  }
  return 1;
}

void join_run_threads() {
  // Callers must make sure that both threads can end, or this blocks: the poll calls it only in
  // state done, shutdown only after setting the stop flag and signalling the child.
  if (s_prepare_thread) plat_thread_join(s_prepare_thread);
  if (s_watch_thread) plat_thread_join(s_watch_thread);
  s_prepare_thread = s_watch_thread = nullptr;
  // What the run left behind in its group ends with it.
  if (s_job) plat_child_signal_group(s_job, 1);
  s_job = 0;
}

void json_escape_into(std::string& o, const char* s, size_t n, size_t cap) {
  char buf[8];
  for (size_t i = 0; i < n && o.size() + 8 < cap; i++) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      o += '\\';
      o += char(c);
    } else if (c == '\n') {
      o += "\\n";
    } else if (c == '\t') {
      o += "\\t";
    } else if (c == '\r') {
      continue;
    } else if (c < 0x20 || c >= 0x80) {
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      o += buf;
    } else {
      o += char(c);
    }
  }
}

// The first token of the command (inside leading quotes, or up to a blank).
std::string first_token(const char* cmd) {
  while (*cmd == ' ') cmd++;
  std::string t;
  if (*cmd == '"') {
    for (cmd++; *cmd && *cmd != '"'; cmd++) t += *cmd;
  } else {
    for (; *cmd && *cmd != ' ' && *cmd != '\t'; cmd++) t += *cmd;
  }
  if (t.size() > 259) t.resize(259);
  return t;
}

// Only reports whether the command's first word can be found; the run is attempted either way. A
// name with a slash is looked up as a path, relative to the configured folder if there is one, any
// other name on PATH.
void autocompile_report_interpreter() {
  const std::string name = first_token(s_cmd);
  std::string found;
  if (name.find('/') != std::string::npos) {
    const std::string p = name[0] == '/' || !s_cwd[0] ? name : std::string(s_cwd) + "/" + name;
    if (std::FILE* f = plat_file_open_regular(p.c_str(), nullptr, 0)) {
      std::fclose(f);
      found = p;
    }
  } else {
    const char* path = std::getenv("PATH");
    found = plat_find_program(name.c_str(), path ? path : "");
  }
  if (found.empty()) {
    set_degraded(
        "overlay autocompile interpreter \"%s\" does not resolve on PATH; every compile run will fail and "
        "overlay execution will stay in the interpreter.",
        name.c_str());
    say("kelvane: overlay autocompile interpreter '%s' does not resolve on PATH \xE2\x80\x94 every compile run will "
        "fail.\n",
        name.c_str());
  } else {
    say("kelvane: overlay autocompile interpreter: %s\n", found.c_str());
  }
}

void autocompile_check_path_args() {
  for (const char* flag : {"--recompiler", "--runtime-include"}) {
    const char* at = std::strstr(s_cmd, flag);
    if (!at) continue;
    const char* p = at + std::strlen(flag);
    while (*p == ' ' || *p == '=') p++;
    std::string value;
    if (*p == '"') {
      for (p++; *p && *p != '"'; p++) value += *p;
    } else {
      for (; *p && *p != ' '; p++) value += *p;
    }
    if (value.size() > 259) value.resize(259);
    if (value.empty()) continue;
    // Backslash and drive forms such as "C:/tools" count as absolute too, so the working directory
    // is not put in front of them.
    const bool absolute = value[0] == '/' || value[0] == '\\' ||
                          (value.size() >= 3 && std::isalpha(static_cast<unsigned char>(value[0])) && value[1] == ':' &&
                           (value[2] == '\\' || value[2] == '/'));
    const std::string path = absolute || !s_cwd[0] ? value : std::string(s_cwd) + "/" + value;
    char final_path[1024];
    if (plat_path_final(path.c_str(), final_path, sizeof final_path)) continue;
    set_degraded(
        "overlay autocompile cannot start: %s \"%s\" does not exist (resolved to \"%s\"). Every compile will "
        "fail and overlay execution will stay in the interpreter. Fix the path in [runtime] "
        "overlay_autocompile_cmd, or build the recompiler where it points.",
        flag, value.c_str(), path.c_str());
    say("kelvane: WARNING: overlay autocompile %s \"%s\" does not exist (resolved to \"%s\").\n"
        "  Every overlay compile will fail and execution will stay in the interpreter.\n"
        "  Query the debug server's autocompile_status (\"degraded_reason\") to see this without a console.\n",
        flag, value.c_str(), path.c_str());
  }
}

const KelvaneCodeProvider s_gcc = {"gcc", autocompile_configured, autocompile_request, autocompile_busy,
                                   autocompile_poll_main};
const KelvaneCodeProvider* s_active = &s_gcc;

}  // namespace

// ---- configuration -------------------------------------------------------------------------------------------

void autocompile_configure(const char* cmd, const char* cwd) {
  if (!cmd) cmd = "";
  std::snprintf(s_cwd, sizeof s_cwd, "%s", cwd ? cwd : "");
  const size_t n = std::strlen(cmd);
  // A command of up to 8191 characters is taken whole, with its NUL in the last byte. A longer one
  // switches the feature off, since a shortened shell command could do something else than was
  // asked.
  if (n > kCmdMax) {
    s_cmd[0] = 0;
    std::fprintf(stderr,
                 "kelvane: overlay autocompile command is %zu chars, over the %zu-char limit; autocompile DISABLED. "
                 "Shorten the command (an @file for long --force-interior lists) instead of relying on "
                 "truncation.\n",
                 n, size_t(kCmdMax));
    return;
  }
  std::memcpy(s_cmd, cmd, n + 1);
  if (!s_out_lock_init) {
    plat_mutex_init(&s_out_lock);
    plat_cond_init(&s_publish_cv);
    s_out_lock_init = true;
  }
  if (s_cmd[0]) {
    autocompile_report_interpreter();
    autocompile_check_path_args();
  }
}

void autocompile_set_cache_paths(const char* cache_dir, const char* captures) {
  std::snprintf(s_cache_dir, sizeof s_cache_dir, "%s", cache_dir ? cache_dir : "");
  std::snprintf(s_captures, sizeof s_captures, "%s", captures ? captures : "");
}

// Returns 0 only for a proven mismatch. No folder, no expected hash, no readable header or no
// number after the name all give 1, so a check that cannot be made does not block anything.
int autocompile_check_toolchain_hash(const char* dir, unsigned expected) {
  if (!dir || !*dir || !expected) return 1;
  char path[1024];
  std::snprintf(path, sizeof path, "%s/overlay_codegen_hash.h", dir);
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return 1;
  char text[1024];
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = 0;
  const char* at = std::strstr(text, "PSX_OVERLAY_CODEGEN_HASH");
  if (!at) return 1;
  const char* num = at + std::strlen("PSX_OVERLAY_CODEGEN_HASH");
  char* end = nullptr;
  // Base 0 accepts decimal and 0x notation alike, and parsing stops at a suffix, so "0x12ABu"
  // reads as 0x12AB.
  const unsigned long found = std::strtoul(num, &end, 0);
  if (end == num || found == expected) return 1;
  set_degraded(
      "stale overlay toolchain: %s names codegen hash 0x%08lx but this runtime was built with 0x%08x, so "
      "compiled shards would land in a cache directory the runtime never reads and every overlay would stay "
      "interpreted. Restage overlay_toolchain/ from the framework this runtime was built against "
      "(kelvane_cli.py rebuild, or tools/release_stage.py).",
      path, found, expected);
  return 0;
}

int autocompile_toolchain_available() {
  if (s_cached >= 0) return s_cached;
  s_cached = 0;
  const char* path = std::getenv("PATH");
  const std::string list = path ? path : "";
  size_t start = 0;
  // Walks the PATH entries one by one and skips empty and relative ones. For "/usr/bin:" the
  // second entry starts at the string's end and is empty; the next start lies past the end and
  // stops the loop. The answer is kept for later calls.
  while (!s_cached && start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const size_t len = end - start;
    if (len >= 1 && len <= 478 && list[start] == '/') {
      const std::string dir = list.substr(start, len);
      for (const char* cc : {"gcc", "cc", "clang"})
        if (!plat_find_program(cc, dir.c_str()).empty()) s_cached = 1;
    }
    start = end + 1;
  }
  return s_cached;
}

int autocompile_configured() { return s_cmd[0] != 0; }

int autocompile_busy() {
  int idle = 0;
  // Exchanging 0 for 0 changes nothing and fails when the state is not idle, so this is an atomic
  // test. It stays true in state done until the poll has collected the run.
  return !s_state.compare_exchange_strong(idle, 0);
}

int autocompile_request() {
  const uint64_t t = host_span_begin();
  const int started = autocompile_request_impl();
  if (started) host_span_end(HOST_SPAN_AC_REQUEST, t, 1);
  return started;
}

void autocompile_poll_main() {
  if (!s_out_lock_init) return;
  lock();
  if (PublishRecord* r = s_publish_ready_head) {
    s_publish_ready_head = s_publish_ready_tail = nullptr;
    s_publish_ready_count = 0;
    // The raised count keeps the preparer from starting another module and publish_discard_all
    // from running while the record is out of its queue. The commit itself runs without the lock,
    // so the watcher can go on taking output.
    s_publish_commit_active++;
    unlock();
    if (overlay_loader_commit_published(r->module) <= 0) {
      lock();
      s_publish_load_fail_run++;
      unlock();
    }
    std::free(r);
    lock();
    s_publish_commit_active--;
    plat_cond_broadcast(&s_publish_cv);
    unlock();
    // Counts each commit attempt, also a failed one, together with the full rescan at the end of a
    // run.
    s_rescans++;
  } else {
    unlock();
  }
  if (s_state.load() != 2) return;
  lock();
  // Checked under one lock, so that a record moving between the stages cannot be missed. If
  // something is left, the state stays done and a later poll tries again.
  const bool drained = !s_publish_raw_head && !s_publish_ready_head && !s_publish_preparing && !s_publish_commit_active;
  unlock();
  if (!drained) return;
  const uint64_t t = host_span_begin();
  join_run_threads();
  host_span_end(HOST_SPAN_AC_DONE_JOIN, t, 0);
  lock();
  if (!s_shard_result_seen) {
    uint32_t ok, failed, skipped;
    if (parse_shard_result(s_out, s_out_len, &ok, &failed, &skipped)) {
      s_shard_ok = ok;
      s_shard_fail = failed;
      s_shard_skipped = skipped;
      s_shard_result_seen = 1;
    }
  }
  // Success needs a result line with no failures, no lost or unusable publication and exit code 0.
  // A child that exits with 0 without a result line therefore counts as failed and starts a
  // back-off.
  const bool success = s_shard_result_seen && !s_shard_fail && !s_publish_parse_fail_run && !s_publish_load_fail_run &&
                       !s_publish_drops_run && s_exit_code.load() == 0;
  if (s_shard_result_seen) s_shard_fail_total += s_shard_fail;
  unlock();
  s_state.exchange(0);
  overlay_loader_rescan();
  s_rescans++;
  if (success) {
    s_consecutive_fails = 0;
    s_retry_not_before_ms = 0;
  } else {
    s_fails++;
    back_off();
    autocompile_report_broken_once();
  }
}

int autocompile_shutdown() {
  if (!s_out_lock_init) return s_state.load();
  lock();
  // The flag goes up before the child is signalled, so the preparer takes no further records while
  // the run is being ended.
  s_publish_stop = 1;
  plat_cond_broadcast(&s_publish_cv);
  const int pid = s_proc;
  unlock();
  const int group = s_job;
  if (group) {
    plat_child_signal_group(group, 0);
    // After the mild signal the child gets up to 50 waits of 10 ms, about half a second, to end by
    // itself. The hard signal follows in either case, for members of the group that outlive it.
    for (int i = 0; i < 50 && !s_watch_done.load(); i++) plat_sleep_ns(10ull * 1000000ull);
    plat_child_signal_group(group, 1);
  } else if (pid) {
    plat_child_signal_group(pid, 1);
  }
  // Set only after the group was signalled: the watcher takes it as leave to give up on output
  // that a process outside the group still holds open, and without it the join below could hang.
  s_watch_killed.store(1);
  join_run_threads();
  // Comes after the join, when no thread is preparing a record any longer; earlier it could refuse
  // and leave the queues filled.
  publish_discard_all();
  return s_state.exchange(0);
}

int autocompile_status_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  static const char* const kStates[] = {"idle", "running", "done"};
  const int st = s_state.load();
  const uint64_t now = now_ms();
  // The subtraction is done only if the retry time lies ahead; otherwise the unsigned difference
  // would wrap to a huge wait.
  const uint64_t retry = s_retry_not_before_ms > now ? s_retry_not_before_ms - now : 0;
  std::string reason;
  json_escape_into(reason, s_degraded, std::strlen(s_degraded), 720);
  uint32_t ready = 0, high = 0, preparing = 0, count = 0, fail = 0, retries = 0, giveup = 0;
  uint64_t total = 0, mx = 0, last = 0;
  std::string tail;
  if (s_out_lock_init) {
    lock();
    ready = s_publish_ready_count;
    high = s_publish_ready_highwater;
    preparing = s_publish_preparing;
    count = s_publish_prepare_count;
    fail = s_publish_prepare_fail;
    retries = s_publish_prepare_retry;
    giveup = s_publish_prepare_giveup;
    total = s_publish_prepare_total_us;
    mx = s_publish_prepare_max_us;
    last = s_publish_prepare_last_us;
    // The last 900 raw bytes are taken, but escaping can make them longer than the 2048 limit, and
    // then the newest end of the tail is what is cut.
    const uint32_t keep = std::min<uint32_t>(s_out_len, 900);
    json_escape_into(tail, s_out + s_out_len - keep, keep, 2048);
    unlock();
  }
  // Returns what snprintf returns: the full length wanted, which is size or more when the text was
  // cut to fit buf.
  return std::snprintf(
      buf, size_t(size),
      "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,"
      "\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%llu,\"shard_ok\":%u,\"shard_fail\":%u,"
      "\"shard_skipped\":%u,\"shard_fail_total\":%u,\"shard_result_seen\":%u,\"publish_ready\":%u,"
      "\"publish_ready_highwater\":%u,\"publish_preparing\":%u,\"publish_prepare_count\":%u,"
      "\"publish_prepare_fail\":%u,\"publish_prepare_retry\":%u,\"publish_prepare_giveup\":%u,"
      "\"publish_prepare_total_us\":%llu,\"publish_prepare_max_us\":%llu,\"publish_prepare_last_us\":%llu,"
      "\"output_tail\":\"%s\"}",
      s_degraded[0] ? 1 : 0, reason.c_str(), autocompile_configured(), kStates[st >= 0 && st <= 2 ? st : 0], s_runs,
      s_fails, s_rescans, s_exit_code.load(), s_consecutive_fails, (unsigned long long)retry, s_shard_ok, s_shard_fail,
      s_shard_skipped, s_shard_fail_total, s_shard_result_seen, ready, high, preparing, count, fail, retries, giveup,
      (unsigned long long)total, (unsigned long long)mx, (unsigned long long)last, tail.c_str());
}

const char* autocompile_degraded_reason() { return s_degraded[0] ? s_degraded : nullptr; }

void code_provider_init(const char* wanted_backend, int gcc_toolchain) {
  overlay_backend_resolve(wanted_backend, gcc_toolchain);
  say("kelvane: overlay code provider %s, %s\n", s_gcc.name, overlay_backend_last_msg());
  s_active = &s_gcc;
}

const KelvaneCodeProvider* code_provider_active() { return s_active; }

// ---- test seams --------------------------------------------------------------------------------------------------

void autocompile_set_clock(uint64_t (*clock)()) { s_clock = clock; }
void autocompile_set_run_limit_ms(uint64_t ms) { s_run_limit_ms = ms; }

void autocompile_reset() {
  // Shutdown comes first because the run's threads still use the fields cleared below. It also
  // leaves the stop flag set, which is why that flag is lowered again here.
  autocompile_shutdown();
  s_cmd[0] = s_cwd[0] = s_cache_dir[0] = s_captures[0] = 0;
  s_runs = s_fails = s_rescans = s_consecutive_fails = 0;
  s_retry_not_before_ms = 0;
  s_exit_code.store(-1);
  s_shard_ok = s_shard_fail = s_shard_skipped = s_shard_result_seen = s_shard_fail_total = 0;
  s_reported_broken = 0;
  s_degraded[0] = 0;
  s_out_len = 0;
  s_publish_stop = 0;
  s_clock = nullptr;
  s_run_limit_ms = 600000;
}

// Null puts the built-in provider back, so the active provider is never null.
void code_provider_override(const KelvaneCodeProvider* p) { s_active = p ? p : &s_gcc; }

// Feeds bytes through the same path as the watcher, so lines may be split over several calls.
// Nothing happens before the first configure, as the lock does not exist yet.
void autocompile_feed_output(const char* data, size_t len) {
  if (s_out_lock_init && data) take_output(data, len);
}

int autocompile_result_line(const char* line, uint32_t* ok, uint32_t* failed, uint32_t* skipped) {
  return line && shard_result_values(line, ok, failed, skipped) ? 1 : 0;
}
