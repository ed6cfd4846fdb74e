// The context benchmark: a list of guest calls run in execution contexts
// from one snapshot, once on the calling thread and once on each of
// several threads at the same time, with a check that every run captured
// exactly the same GPU words, reported as JSON members for the debug
// server's draw-context command.
//
// The comparison with the live machine is never run: running guest code
// on the main machine from a diagnostic would change the game (only RAM,
// the scratchpad and the CPU record could be put back, not the devices,
// the GTE or the precision tables), so its members carry fixed values.
#include "runtime/gte/psx_exec_ctx_bench.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/plat_file.h"
#include "platform/plat_paths.h"
#include "platform/plat_thread.h"
#include "platform/plat_time.h"
#include "runtime/gte/psx_exec_ctx.h"

namespace {

// Caps the calls and, separately, the writes a spec may hold; a 65th entry makes its parser fail
// rather than drop the rest.
constexpr int kMaxEntries = 64;
// Starting value of the capture hash, so it is also the hash reported for a capture of zero words.
constexpr uint64_t kHashSeed = 0x14650FB0739D0383ull;

// One guest call parsed from the calls spec. nargs counts the filled entries of args, and the
// parser keeps it at 4 or below.
struct BenchCall {
  uint32_t entry;
  uint32_t args[4];
  uint32_t nargs;
};
struct BenchWrite {
  uint32_t address, value;
};

// Work order and result of one run. The caller fills the inputs before the run starts; run_job
// then writes the results. The calls, writes and snapshot are shared by pointer between jobs
// running at once, so a run must only read them, while ctx belongs to this job alone.
struct BenchJob {
  PsxCtx* ctx = nullptr;
  const PsxCtxSnapshot* snap = nullptr;
  const std::vector<BenchCall>* calls = nullptr;
  const std::vector<BenchWrite>* writes = nullptr;
  int reps = 1;
  uint32_t sp = 0, ra = 0;

  PsxCtxStatus status = PSX_CTX_OK;
  const char* message = nullptr;
  // Index into calls of the call that failed. It stays -1 on success and also when the begin
  // itself failed, which tells the two kinds of failure apart.
  int failed_call = -1;
  uint32_t fault_value = 0;
  uint32_t trail[PSX_CTX_TRAIL] = {};
  int trail_len = 0;
  uint32_t fault_ra = 0;
  uint32_t gpr[32] = {};
  uint64_t words = 0;
  uint64_t hash = kHashSeed;
  double ms = 0;
  PsxCtxStats stats = {};
  PlatThread* thread = nullptr;
};

// Accepts decimal, 0x hexadecimal and, because the base is 0, octal with a leading zero: "010"
// gives 8. Spaces and tabs around the number are trimmed; anything left after the digits makes it
// fail, and out is then untouched.
bool parse_number(const std::string& text, uint32_t* out) {
  size_t a = text.find_first_not_of(" \t"), b = text.find_last_not_of(" \t");
  if (a == std::string::npos) return false;
  const std::string t = text.substr(a, b - a + 1);
  // strtoull accepts a minus sign and wraps the result, so "-18446744073709551615" would otherwise
  // pass as 1.
  if (t[0] == '-' || t[0] == '+') return false;
  // Overflow is reported through errno, which a successful strtoull does not clear, so a stale
  // value would reject a good number.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(t.c_str(), &end, 0);
  if (errno || !end || *end || v > 0xFFFFFFFFull) return false;
  *out = uint32_t(v);
  return true;
}

// Keeps empty pieces: "a;;b" gives "a", "" and "b", and an empty string gives one empty piece. The
// callers decide whether an empty piece is allowed.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// Reads "entry:arg,arg;entry". For example "0x80010000:1,2;0x80020000" gives two calls, with nargs
// 2 and 0. Null text is an empty list, and blank pieces are skipped, so a trailing semicolon is
// fine. A colon with nothing after it fails, because the empty argument is not a number.
bool parse_calls(const char* text, std::vector<BenchCall>* out) {
  if (!text) return true;
  for (const std::string& e : split(text, ';')) {
    if (blank(e)) continue;
    if (out->size() == size_t(kMaxEntries)) return false;
    BenchCall c{};
    const size_t colon = e.find(':');
    if (!parse_number(e.substr(0, colon), &c.entry)) return false;
    if (colon != std::string::npos) {
      const std::vector<std::string> args = split(e.substr(colon + 1), ',');
      // Must come before the loop below, which indexes the four-element args by nargs without a
      // check of its own.
      if (args.size() > 4) return false;
      for (const std::string& a : args)
        if (!parse_number(a, &c.args[c.nargs++])) return false;
    }
    out->push_back(c);
  }
  return true;
}

// Reads "address=value;address=value" under the same rules for null text and blank pieces. The
// first equals sign splits the piece, so a second one ends up in the value and makes it fail.
bool parse_writes(const char* text, std::vector<BenchWrite>* out) {
  if (!text) return true;
  for (const std::string& e : split(text, ';')) {
    if (blank(e)) continue;
    if (out->size() == size_t(kMaxEntries)) return false;
    const size_t eq = e.find('=');
    BenchWrite w{};
    if (eq == std::string::npos || !parse_number(e.substr(0, eq), &w.address) ||
        !parse_number(e.substr(eq + 1), &w.value))
      return false;
    out->push_back(w);
  }
  return true;
}

// Hashes the records byte by byte, source and precise vertex included, so two captures with the
// same GPU words but different vertices normally hash differently.
uint64_t capture_hash(const PsxCtxGpuWord* words, uint64_t n) {
  uint64_t h = kHashSeed;
  const auto* p = reinterpret_cast<const uint8_t*>(words);
  for (uint64_t i = 0; i < n * sizeof(PsxCtxGpuWord); ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

// Runs the whole call list reps times and stops at the first failure. Because a begin resets the
// capture, the words and hash kept at the end describe the last begun repetition, not the sum of
// them all.
void run_job(BenchJob* j) {
  const uint64_t t0 = plat_mono_ns();
  for (int rep = 0; rep < j->reps && j->status == PSX_CTX_OK; ++rep) {
    if (!psx_ctx_begin(j->ctx, j->snap)) {
      j->status = PSX_CTX_BAD_ARG;
      j->message = "context snapshot import failed";
      break;
    }
    // The writes have to follow the begin, which loads the context from the snapshot, and are
    // therefore repeated in each repetition.
    for (const BenchWrite& w : *j->writes) psx_ctx_write32(j->ctx, w.address, w.value);
    for (size_t i = 0; i < j->calls->size(); ++i) {
      const BenchCall& c = (*j->calls)[i];
      CPUState* cpu = psx_ctx_cpu(j->ctx);
      // Register 29 is the guest stack pointer. It is set again before each call so that a call
      // does not inherit the stack position left by the one before.
      cpu->gpr[29] = j->sp;
      uint32_t result = 0;
      const PsxCtxStatus st = psx_ctx_call(j->ctx, c.entry, c.args, c.nargs, j->ra, &result);
      if (st != PSX_CTX_OK) {
        j->status = st;
        j->failed_call = int(i);
        psx_ctx_status(j->ctx, &j->fault_value, &j->message);
        j->trail_len = psx_ctx_trail(j->ctx, j->trail, PSX_CTX_TRAIL, &j->fault_ra);
        std::memcpy(j->gpr, cpu->gpr, sizeof j->gpr);
        // Leaves only the call loop; the status test in the outer loop then ends the repetitions,
        // keeping the context as the fault left it.
        break;
      }
    }
  }
  // Taken before hashing, so the time covers begins, writes and calls only.
  j->ms = double(plat_mono_ns() - t0) / 1e6;
  const PsxCtxGpuWord* words = psx_ctx_gpu_words(j->ctx, &j->words);
  j->hash = capture_hash(words, j->words);
  if (const PsxCtxStats* s = psx_ctx_stats(j->ctx)) j->stats = *s;
}

void job_thread(void* arg) { run_job(static_cast<BenchJob*>(arg)); }

// Appends to the caller's buffer; once it is full the rest is dropped.
struct Out {
  char* buf;
  size_t size;
  size_t len = 0;

  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    // Keeps len at most size - 1, the place of the terminator, so size - len below cannot wrap.
    if (len + 1 >= size) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + len, size - len, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, not what it stored. With size 16, len 10 and a
    // 9-character piece, 19 does not fit, so len becomes 15 and later calls add nothing.
    if (n > 0) len = len + size_t(n) < size ? len + size_t(n) : size - 1;
  }
  // Writes a quoted JSON string; a null pointer gives an empty one. The unsigned char matters:
  // bytes from 0x80 up would otherwise be negative where char is signed and be taken for control
  // characters.
  void text(const char* s) {
    add("\"");
    for (; s && *s; ++s) {
      const unsigned char c = static_cast<unsigned char>(*s);
      if (c == '"' || c == '\\')
        add("\\%c", c);
      else if (c < 0x20)
        add("\\u%04x", c);
      else
        add("%c", c);
    }
    add("\"");
  }
  size_t left() const { return size > len ? size - len : 0; }
};

// Returns 0 so that a caller can report and fail in one statement. Like the success path it writes
// members without enclosing braces, which are left to the caller.
int error(Out& o, const char* message) {
  o.add("\"error\":");
  o.text(message);
  return 0;
}

void job_object(Out& o, const BenchJob& j) {
  o.add("{\"trail\":[");
  for (int i = 0; i < j.trail_len; ++i) o.add("%s\"0x%08X\"", i ? "," : "", j.trail[i]);
  o.add("],\"fault_ra\":\"0x%08X\",", j.fault_ra);
  if (j.status != PSX_CTX_OK) {
    o.add("\"fault_gpr\":[");
    for (int r = 0; r < 32; ++r) o.add("%s\"0x%08X\"", r ? "," : "", j.gpr[r]);
    o.add("],");
  }
  o.add("\"status\":\"%s\",\"failed_call\":%d,\"fault_pc\":\"0x%08X\",\"fault\":", psx_ctx_status_name(j.status),
        j.failed_call, j.fault_value);
  o.text(j.message ? j.message : "");
  // The hash goes out as a string because many JSON readers hold numbers as doubles, which lose
  // exactness above 2^53.
  o.add(",\"words\":%u,\"hash\":\"%016" PRIx64 "\",\"ms\":%.3f", unsigned(j.words), j.hash, j.ms);
  o.add(",\"dispatches\":%llu,\"dma_gpu\":%llu,\"dma_otc\":%llu,\"gp0_port\":%llu,\"gp1\":%llu,"
        "\"dropped_writes\":%llu,\"hooks_stripped\":%llu,\"bios_kernel\":%llu,\"bios_rom\":%llu,"
        "\"syscalls\":%llu}",
        (unsigned long long)j.stats.dispatches, (unsigned long long)j.stats.dma_gpu,
        (unsigned long long)j.stats.dma_otc, (unsigned long long)j.stats.gp0_port, (unsigned long long)j.stats.gp1,
        (unsigned long long)j.stats.dropped_writes, (unsigned long long)j.stats.hooks_stripped,
        (unsigned long long)j.stats.bios_kernel, (unsigned long long)j.stats.bios_rom,
        (unsigned long long)j.stats.syscalls);
}

// The word dump goes only into the diagnostics folder, under a plain name.
bool plain_file_name(const char* name) {
  if (!name || !*name || !std::strcmp(name, ".") || !std::strcmp(name, "..")) return false;
  for (const char* p = name; *p; ++p)
    if (*p == '/' || *p == '\\' || static_cast<unsigned char>(*p) < 0x20) return false;
  return true;
}

// Writes one text line per word of the context's current capture, so it must run before the
// context is destroyed.
bool write_dump(const char* name, const BenchJob& serial) {
  uint64_t n = 0;
  const PsxCtxGpuWord* words = psx_ctx_gpu_words(serial.ctx, &n);
  std::string text;
  text.reserve(size_t(n) * 24);
  char line[64];
  // A word that carries a precise vertex also gives it (16.16 x and y, and
  // where it came from), for comparison with the main machine's triangles.
  for (uint64_t i = 0; i < n; ++i) {
    const PgxpCapturedVertex& v = words[i].vertex;
    if (v.source)
      std::snprintf(line, sizeof line, "%08X %08X %d %d %u\n", words[i].word, words[i].source, v.x, v.y,
                    unsigned(v.source));
    else
      std::snprintf(line, sizeof line, "%08X %08X\n", words[i].word, words[i].source);
    text += line;
  }
  char err[256];
  return plat_file_replace_atomic(plat_diag_path(name).c_str(), text.data(), text.size(), err, sizeof err) == 0;
}

}  // namespace

// Must run on the guest thread, since it captures a snapshot. The order is: validate, allocate,
// capture, create contexts, run serially, run in parallel, compare, report, release. Returns 1
// only if the serial run succeeded, the parallel captures match it and full was not asked for.
int psx_ctx_bench_json(const CPUState* cpu, const char* calls_text, const char* writes_text, int threads, int reps,
                       int full, uint32_t sp, uint32_t ra, const char* dump_path, char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  Out o{out, size};
  std::vector<BenchCall> calls;
  std::vector<BenchWrite> writes;
  if (!parse_calls(calls_text, &calls) || !parse_writes(writes_text, &writes)) return error(o, "bad calls/writes spec");
  // Has to be tested before ra gets its default below, after which a missing address could no
  // longer be noticed.
  if (full && ra == 0) return error(o, "full reference requires a valid guest ra");
  if (dump_path && *dump_path && !plain_file_name(dump_path))
    return error(o, "dump file must be a plain name in the diagnostics folder");
  if (!psx_ctx_available()) return error(o, "no draw clones in this build");
  // One more context is needed for the serial run, so 15 threads use all 16 slots.
  threads = threads < 1 ? 1 : threads > 15 ? 15 : threads;
  reps = reps < 1 ? 1 : reps;
  sp = sp ? sp : 0x801FFF00u;
  ra = ra ? ra : PSX_CTX_STOP_PC;

  // Sized once, before the snapshot exists, so a failed allocation has nothing to release. It must
  // not grow later, because the threads hold pointers to its elements.
  std::vector<BenchJob> jobs;
  try {
    jobs.resize(size_t(threads) + 1);
  } catch (...) {
    return error(o, "alloc");
  }
  const uint64_t s0 = plat_mono_ns();
  PsxCtxSnapshot* snap = psx_ctx_snapshot_capture(cpu, PSX_CTX_SNAPSHOT_PGXP);
  const double snapshot_ms = double(plat_mono_ns() - s0) / 1e6;
  if (!snap) return error(o, "snapshot");
  bool created = true;
  for (BenchJob& j : jobs) {
    j.ctx = psx_ctx_create();
    created = created && j.ctx;
    j.snap = snap;
    j.calls = &calls;
    j.writes = &writes;
    j.reps = reps;
    j.sp = sp;
    j.ra = ra;
  }
  // Contexts go first because they keep a pointer to the snapshot they began from.
  auto cleanup = [&] {
    for (BenchJob& j : jobs) psx_ctx_destroy(j.ctx);
    psx_ctx_snapshot_release(snap);
  };
  if (!created) {
    cleanup();
    return error(o, "context create");
  }

  // Finishes before a thread is started, so its time is measured without the other jobs competing.
  run_job(&jobs[0]);
  const uint64_t p0 = plat_mono_ns();
  for (size_t i = 1; i < jobs.size(); ++i) {
    jobs[i].thread = plat_thread_start("ctx-bench", 4u << 20, job_thread, &jobs[i]);
    // If a thread cannot start, its job runs here instead, so there is still a result to compare;
    // the parallel time then includes that run.
    if (!jobs[i].thread) run_job(&jobs[i]);
  }
  for (size_t i = 1; i < jobs.size(); ++i)
    if (jobs[i].thread) plat_thread_join(jobs[i].thread);
  const double parallel_ms = double(plat_mono_ns() - p0) / 1e6;

  const BenchJob& serial = jobs[0];
  uint64_t n0 = 0;
  const PsxCtxGpuWord* w0 = psx_ctx_gpu_words(serial.ctx, &n0);
  bool identical = true;
  for (size_t i = 1; i < jobs.size(); ++i) {
    uint64_t n = 0;
    const PsxCtxGpuWord* w = psx_ctx_gpu_words(jobs[i].ctx, &n);
    // Testing n first keeps memcmp away from the pointers of an empty capture. Jobs that fail
    // alike count as identical, which is why the final result also checks the serial status.
    if (jobs[i].status != serial.status || n != n0 || (n && std::memcmp(w, w0, size_t(n) * sizeof *w) != 0))
      identical = false;
  }
  if (dump_path && *dump_path) write_dump(dump_path, serial);

  if (full)
    o.add("\"full_reference_identical\":false,\"full_reference_failed\":true,\"full_words\":0,"
          "\"full_hash\":\"%016" PRIx64 "\",\"full_first_difference\":0,",
          kHashSeed);
  o.add("\"threads\":%d,\"reps\":%d,\"calls\":%d,\"sp\":\"0x%08X\",\"snapshot_ms\":%.3f,\"identical\":%s,"
        "\"parallel_wall_ms\":%.3f,\"lean_ms_per_rep\":%.4f,\"full_ms_per_rep\":%.4f,\"serial\":",
        threads, reps, int(calls.size()), sp, snapshot_ms, identical ? "true" : "false", parallel_ms,
        serial.ms / reps, -1.0);
  job_object(o, serial);
  o.add(",\"parallel\":[");
  for (size_t i = 1; i < jobs.size(); ++i) {
    // Drops the remaining jobs when room runs short. Stopping before the comma leaves a
    // well-formed list for the closing bracket.
    if (o.left() < 1200) break;
    if (i > 1) o.add(",");
    job_object(o, jobs[i]);
  }
  o.add("]");
  const int ok = serial.status == PSX_CTX_OK && identical && !full ? 1 : 0;
  cleanup();
  return ok;
}

