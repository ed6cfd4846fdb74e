// BIOS modules (see psx_bios_module.h).
//
// On this platform a module is a shared object loaded through the platform
// layer. The builder runs from an argument vector under the platform's
// process runner (never through a shell; the command-line text is only
// logged), at lower priority, its standard output and error read from one
// pipe as they come, with a time-out so that a hung builder cannot block
// start-up for ever. Cache folders are created for their owner only, and
// the SHA-256 of every module is recorded beside it when it is built: a
// module that no longer matches is rebuilt, not run. A rejected library is
// unloaded for real (modules are built without unique symbols), so that a
// rebuilt file at the same path is the one that gets loaded.
#include "runtime/core/psx_bios_module.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/plat_dir.h"
#include "platform/plat_file.h"
#include "platform/plat_module.h"
#include "platform/plat_process.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/kernel_patch_ranges.h"
#include "runtime/core/memory.h"
#include "runtime/core/native_code.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_codegen_ids.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_env.h"
#include "runtime/core/psx_loop_neighbours.h"
#include "runtime/core/psx_syscall_neighbours.h"
#include "runtime/core/traps.h"
#include "diag/psx_diag.h"
#include "diag/psx_segment_miss.h"
#include "runtime/devices/psx_hash.h"

// A module's guest-function replacement asks the mod runtime's table as it
// stands at the call (the host may fill it after the module loaded).
static int mod_dispatch_guest_function(CPUState* cpu, uint32_t address) {
  return g_psx_guest_hooks.dispatch_guest_function(cpu, address);
}

// What the module calls of the debug server: the dispatch trace through the
// probe table, and a probe logger slot the table keeps but nothing fills.
static void module_trace_dispatch(uint32_t pc) { diag_trace_dispatch(pc); }
static void module_log_probe() {}

// The module's descriptors are read as the runtime's own.
static_assert(sizeof(PsxModuleBiosImage) == sizeof(PsxBiosImage));
// The builder compiles the module against its own C copies of these structs, and load casts the
// module's descriptors to the runtime's types without converting them. A field added, removed or
// resized on one side moves the ones behind it, so comparing a few offsets along each struct, late
// ones included, stops the build before a module could read the wrong field.
static_assert(offsetof(PsxModuleBiosImage, crc32) == offsetof(PsxBiosImage, crc32));
static_assert(offsetof(PsxModuleBiosImage, image_id) == offsetof(PsxBiosImage, image_id));
static_assert(offsetof(PsxModuleBiosImage, bundled) == offsetof(PsxBiosImage, bundled));
static_assert(sizeof(PsxModuleBiosBackend) == sizeof(PsxBiosBackend));
static_assert(offsetof(PsxModuleBiosBackend, dispatch_call) == offsetof(PsxBiosBackend, dispatch_call));
static_assert(offsetof(PsxModuleBiosBackend, kernel_patch_range_count) ==
              offsetof(PsxBiosBackend, kernel_patch_range_count));
// The module gets a CPUState pointer and works on it through its own PsxModuleCpu layout, so
// registers, memory callbacks and load-delay fields must sit at equal offsets in both.
static_assert(offsetof(PsxModuleCpu, pc) == offsetof(CPUState, pc));
static_assert(offsetof(PsxModuleCpu, cop2c) == offsetof(CPUState, cop2c));
static_assert(offsetof(PsxModuleCpu, read_word) == offsetof(CPUState, read_word));
static_assert(offsetof(PsxModuleCpu, write_byte) == offsetof(CPUState, write_byte));
static_assert(offsetof(PsxModuleCpu, muldiv_ready) == offsetof(CPUState, muldiv_ready));
static_assert(offsetof(PsxModuleCpu, load_countdown) == offsetof(CPUState, load_countdown));
static_assert(offsetof(PsxModuleCpu, load_pending) == offsetof(CPUState, load_pending));
static_assert(offsetof(PsxModuleCpu, load_latency) == offsetof(CPUState, load_latency));
// Two 32-bit fields and 23 pointers: 8 + 23 * 8 = 192 bytes, which holds for 8-byte pointers. A
// new entry changes the sum, so the constant and the ABI tag have to change with it.
static_assert(sizeof(PsxBiosModuleHostTable) == PSX_BIOS_MODULE_HOST_TABLE_BYTES);
// The header shared with the module is plain C and spells the hash out as a number; this ties that
// number to the runtime's own. It also names the cache folder, so changing it makes modules built
// under the former hash go unfound instead of being loaded and rejected.
static_assert(PSX_BIOS_MODULE_CODEGEN_HASH == PSX_CODEGEN_HASH);

// An image must match both CRC and size. Each size here is 0x80000 (512 KiB), and registered_for
// tests for that same number, so an entry of another size would need a change there too.
const PsxKnownBiosImage psx_known_bios_images[4] = {
    {"SCPH1001", "SCPH-1001", 0x37157331u, 0x80000u},
    {"SCPH5500", "SCPH-5500", 0xFF3EEB8Cu, 0x80000u},
    {"SCPH5501", "SCPH-5501", 0x8D8CB7E4u, 0x80000u},
    {"SCPH5552", "SCPH-5552", 0xD786F0B9u, 0x80000u},
};

namespace {

PsxBiosModuleProgressFn s_progress_fn = nullptr;
void* s_progress_ctx = nullptr;
// Holds the latest logf text, cut to 511 characters. psx_bios_module_last_message hands out this
// very buffer, so a caller that wants to keep a message must copy it before the next log line.
char s_last_msg[512];
// Wider than unsigned so that each value the setter can pass, 0 included, stays distinct from the
// -1 marker.
int64_t s_build_timeout_ms = -1;  // -1: not read yet

// Upper bound on a module path including its terminator; psx_bios_module_cache_path applies it
// even when the caller's buffer is larger.
constexpr size_t kPathMax = 1400;
constexpr size_t kCommandMax = 6143;
constexpr size_t kLineMax = 1023;
constexpr size_t kShownMax = 199;

// The format attribute lets the compiler check the arguments against the format string, which
// matters because the messages carry paths and hex values of differing types.
void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(s_last_msg, sizeof s_last_msg, fmt, ap);
  va_end(ap);
  std::printf("psx_bios_module: %s\n", s_last_msg);
  std::fflush(stdout);
}

// Formats the reason and returns a typed null, so that a failing path is a single return
// statement. A null or zero-length error buffer is accepted, and the reason is then dropped.
template <class T>
T* fail(char* error, size_t error_len, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
template <class T>
T* fail(char* error, size_t error_len, const char* fmt, ...) {
  if (error && error_len) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(error, error_len, fmt, ap);
    va_end(ap);
  }
  return nullptr;
}

bool is_regular(const std::string& p) { return !p.empty() && plat_file_info_followed(p.c_str()).regular; }

void progress(float fraction, const char* text) {
  if (s_progress_fn) s_progress_fn(s_progress_ctx, fraction, text);
}

// dir and the four tool paths follow from the root; gcc is the path named in compiler.txt, or
// empty. use_gcc can be true while gcc is empty: the native-code side then reports a compiler, and
// the builder is started without --gcc.
struct Toolchain {
  std::string dir, python, script, translator, tcc, gcc;
  bool use_gcc = false;
};

// The files the builder needs beside the root; false when one is missing
// or no compiler is there.
bool probe_toolchain(const char* root, Toolchain* t) {
  if (!root || !*root) return false;
  t->dir = std::string(root) + "/overlay_toolchain";
  t->python = t->dir + "/python/python3";
  t->script = t->dir + "/bios_module_build.py";
  t->translator = t->dir + "/kelvane-bios";
  t->tcc = t->dir + "/tcc/tcc";
  // The interpreter, script and translator are needed whichever compiler is used, so this comes
  // before the compiler choice.
  if (!is_regular(t->python) || !is_regular(t->script) || !is_regular(t->translator)) return false;
  const bool tcc = is_regular(t->tcc);
  t->gcc.clear();
  // compiler.txt is optional. Its first line, stripped of trailing spaces and line ends, is taken
  // when it names a regular file; otherwise gcc stays empty and the choice falls to the checks
  // below.
  if (std::FILE* f = std::fopen((t->dir + "/compiler.txt").c_str(), "rb")) {
    char line[1024] = "";
    if (std::fgets(line, sizeof line, f)) {
      size_t n = std::strlen(line);
      while (n && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ')) line[--n] = 0;
      if (is_regular(line)) t->gcc = line;
    }
    std::fclose(f);
  }
  // gcc wins over the bundled tcc when both are there; tcc alone is enough to succeed.
  t->use_gcc = !t->gcc.empty() || g_psx_native.toolchain_available();
  return t->use_gcc || tcc;
}

// Finds the table entry by CRC and size together; null means the image is not one of the accepted
// ones.
const PsxKnownBiosImage* known(uint32_t crc, uint32_t size) {
  for (const PsxKnownBiosImage& k : psx_known_bios_images)
    if (k.crc32 == crc && k.size == size) return &k;
  return nullptr;
}

// The whole image (1 byte to 8 MiB).
bool read_image(const char* path, std::vector<uint8_t>* out) {
  if (!path || !*path) return false;
  void* data = nullptr;
  size_t len = 0;
  char err[512];
  // The limit goes to the reader, so an oversized file is meant to fail there; the length test
  // after the copy also turns away an empty file.
  if (plat_file_read_all(path, &data, &len, PSX_BIOS_MODULE_MAX_IMAGE, err, sizeof err) != 0) return false;
  out->assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + len);
  // The buffer belongs to the platform layer, so it is copied into the vector and given back
  // through that layer's own release call.
  plat_file_free(data);
  return len >= 1 && len <= PSX_BIOS_MODULE_MAX_IMAGE;
}

// Returns 64 lowercase digits, or an empty string when the file cannot be hashed. Callers must
// test for empty, since two failures would otherwise compare as equal.
std::string sha256_hex_of_file(const std::string& path) {
  uint8_t d[32];
  if (psx_sha256_file(path.c_str(), d) != PSX_FILE_HASH_OK) return std::string();
  char hex[65];
  // Each call writes two digits and a terminator, which the next call overwrites; the last one
  // lands in hex[64], hence 65 bytes.
  for (int i = 0; i < 32; i++) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return std::string(hex, 64);
}

std::string digest_path(const std::string& module) { return module + ".sha256"; }

// The digest recorded when the module was built; empty when there is none.
std::string recorded_digest(const std::string& module) {
  std::FILE* f = plat_file_open_regular(digest_path(module).c_str(), nullptr, 0);
  if (!f) return std::string();
  char buf[80] = "";
  // Just the 64 digits are read, leaving the newline that record_digest adds. A shorter file gives
  // an empty string, which acquire treats as no record and answers with a rebuild.
  size_t n = std::fread(buf, 1, 64, f);
  std::fclose(f);
  return n == 64 ? std::string(buf, 64) : std::string();
}

// Hashes the module as it lies on disk and replaces the digest file atomically, so that an
// interrupted write does not leave half a digest beside a good module.
bool record_digest(const std::string& module) {
  const std::string hex = sha256_hex_of_file(module);
  if (hex.empty()) return false;
  const std::string text = hex + "\n";
  char err[512];
  return plat_file_replace_atomic(digest_path(module).c_str(), text.data(), text.size(), err, sizeof err) == 0;
}

// Creates the missing folders of the module path for their owner only.
void make_folders(const std::string& path) {
  if (path.size() >= 1200) return;  // left to the builder
  // Starts at 1 to skip the empty prefix before a leading slash. For "/a/b/m.so" it makes "/a" and
  // then "/a/b"; the file name has no separator after it and is left alone. The first failure ends
  // the walk, since deeper folders could not be made either.
  for (size_t i = 1; i < path.size(); i++) {
    if (path[i] != '/' && path[i] != '\\') continue;
    const std::string prefix = path.substr(0, i);
    if (plat_make_one_folder(prefix.c_str(), 0700) != 0) return;
  }
}

// Looks for a backend already in the registry, whether built in or loaded from a module earlier,
// so that one image is not loaded twice.
const PsxBiosBackend* registered_for(uint32_t crc) {
  for (uint32_t i = 0; i < psx_bios_registry_count; i++) {
    const PsxBiosBackend* b = psx_bios_registry[i];
    if (b && b->image && b->image->crc32 == crc && b->image->size == 0x80000u) return b;
  }
  return nullptr;
}

// ---- builder output ------------------------------------------------------------------

void report_line(const char* line, size_t len) {
  // Turns one line of builder output into a progress call. Leading spaces and line ends go first,
  // so that the step prefixes match at the start: "  emit: x\n" becomes "emit: x" and reports 0.15
  // with the fixed text.
  size_t i = 0;
  while (i < len && line[i] == ' ') i++;
  std::string s(line + i, len - i);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  // Dropped from the progress display alone; LineCutter has already written the raw bytes to the
  // log.
  if (s.empty() || s.find("opcode 0x2F") != std::string::npos) return;
  struct Step {
    const char* prefix;
    float fraction;
    const char* text;  // null: the line itself
  } static const steps[] = {
      {"dump:", 0.05f, nullptr},
      {"emit:", 0.15f, "Recompiling your BIOS image\xE2\x80\xA6"},
      {"compile:", 0.3f, "Compiling the BIOS backend (this is the long step)\xE2\x80\xA6"},
      {"self-check:", 0.9f, "Checking the built backend\xE2\x80\xA6"},
      {"PSX_BIOS_MODULE_PUBLISHED", 1.0f, "BIOS backend ready."},
  };
  // -1 means the line belongs to no known step: the text is passed on and the fraction says that
  // progress is unknown.
  float fraction = -1.0f;
  const char* text = nullptr;
  for (const Step& st : steps) {
    // A line shorter than the prefix compares unequal, so this needs no length test of its own.
    if (s.compare(0, std::strlen(st.prefix), st.prefix) == 0) {
      fraction = st.fraction;
      text = st.text;
      break;
    }
  }
  if (!s_progress_fn) return;
  if (s.size() > kShownMax) s.resize(kShownMax);
  progress(fraction, text ? text : s.c_str());
}

// Output arrives in pieces that may end in the middle of a line. feed echoes each piece at once
// and keeps the unfinished line for the next call; finish must run after the process ends, or a
// last line without a newline would not be reported.
struct LineCutter {
  std::string line;
  void feed(const char* data, size_t n) {
    std::fwrite(data, 1, n, stdout);
    std::fflush(stdout);
    for (size_t i = 0; i < n; i++) {
      line.push_back(data[i]);
      // Bounds the memory taken by output without newlines: after 1023 bytes the piece is reported
      // as a line of its own and collecting starts anew.
      if (data[i] == '\n' || line.size() >= kLineMax) {
        report_line(line.data(), line.size());
        line.clear();
      }
    }
  }
  void finish() {
    if (!line.empty()) report_line(line.data(), line.size());
    line.clear();
  }
};

void on_output(const char* data, size_t n, void* ctx) { static_cast<LineCutter*>(ctx)->feed(data, n); }

unsigned build_timeout_ms() {
  // The environment is read on first use and the result kept. A value set through
  // psx_bios_module_set_build_timeout_ms is not negative, so it wins over the variable. The
  // default of 1200 s gives 1,200,000 ms.
  if (s_build_timeout_ms < 0)
    s_build_timeout_ms = psx_env_int("PSX_BIOS_MODULE_BUILD_TIMEOUT", 1200, 0, 86400, PSX_ENV_REFUSE) * 1000;
  return unsigned(s_build_timeout_ms);
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

void psx_bios_module_set_build_timeout_ms(unsigned ms) { s_build_timeout_ms = ms; }

void psx_bios_module_set_progress(PsxBiosModuleProgressFn fn, void* ctx) {
  s_progress_fn = fn;
  // Removing the callback also forgets the context, so no pointer to an object the caller may
  // destroy is kept.
  s_progress_ctx = fn ? ctx : nullptr;
}

const char* psx_bios_module_last_message() { return s_last_msg; }

int psx_bios_module_supported(const char* root) {
  Toolchain t;
  // Answers whether a build could be started; it reads no image and does not look into the cache.
  return psx_bios_bundled() && root && *root && probe_toolchain(root, &t) ? 1 : 0;
}

const char* psx_bios_module_known_id(uint32_t crc32, uint32_t size) {
  const PsxKnownBiosImage* k = known(crc32, size);
  return k ? k->label : nullptr;
}

int psx_bios_module_cache_path(const char* root, const char* stem, uint32_t crc32, char* buf, size_t size) {
  if (!root || !stem || !buf || size == 0) return 0;
  // The smaller of the caller's buffer and kPathMax decides. snprintf returns the length without
  // the terminator, so n must be below cap: with a 100-byte buffer, 99 characters fit and 100 are
  // refused. The buffer may hold a cut path when 0 is returned.
  const size_t cap = size < kPathMax ? size : kPathMax;
  const int n = std::snprintf(buf, size, "%s/cache/bios/%s/bm%d_%08x_f%d/%s_%08X.so", root, g_psx_native.arch_abi(),
                              int(PSX_BIOS_MODULE_FORMAT), unsigned(PSX_BIOS_MODULE_CODEGEN_HASH),
                              int(PSX_BIOS_MODULE_FLAVOUR), stem, unsigned(crc32));
  return n > 0 && size_t(n) < cap ? 1 : 0;
}

int psx_bios_module_is_cached(const char* bios_path, const char* root) {
  std::vector<uint8_t> img;
  if (!read_image(bios_path, &img)) return 0;
  // The cache is keyed by CRC, so the image has to be read and recognised before its module path
  // can be formed.
  const PsxKnownBiosImage* k = known(crc32_compute(img.data(), img.size()), uint32_t(img.size()));
  char path[kPathMax];
  // Looks at the presence of the file alone. The digest and ABI checks happen in acquire, so a
  // module reported here can still be rejected and rebuilt.
  return k && psx_bios_module_cache_path(root, k->stem, k->crc32, path, sizeof path) && is_regular(path) ? 1 : 0;
}

void psx_bios_module_fill_callbacks(PsxBiosModuleHostTable* t) {
  if (!t) return;
  *t = PsxBiosModuleHostTable{};
  // The size tells the module how large a table it was given; the table is cleared first, so no
  // slot holds leftover data.
  t->size = PSX_BIOS_MODULE_HOST_TABLE_BYTES;
  t->reserved = 0;
  t->arith_overflow = psx_arith_overflow;
  t->brk = psx_break;
  t->unaligned_access = psx_unaligned_access;
  t->rfe_escape_check = psx_rfe_escape_check;
  t->dirty_ram_dispatch = dirty_ram_dispatch;
  t->dirty_ram_is_dirty = dirty_ram_is_dirty;
  t->dirty_ram_text_native_ok = dirty_ram_text_native_ok;
  t->kernel_bless_dispatchable = psx_kernel_bless_dispatchable;
  t->game_address_in_text = psx_game_address_in_text;
  t->fntrace_is_game_started = fntrace_is_game_started;
  t->fntrace_record = psx_dispatch_note;
  t->debug_server_trace_dispatch = module_trace_dispatch;
  t->debug_server_log_probe = module_log_probe;
  t->segment_miss_record_kind = psx_segment_miss_record_kind;
  // From here on most slots hold addresses of runtime variables, not their values. The module thus
  // sees later changes, such as a hook installed after loading, and its counter updates land in
  // the runtime's own variables.
  t->bios_hle_hook = &g_psx_bios_hle_hook;
  t->dispatch_depth = &g_psx_dispatch_depth;
  t->dispatch_static_hits = &g_dispatch_static_hits;
  t->debug_current_func_addr = &g_debug_current_func_addr;
  t->bail_flattened = &g_psx_bail_flattened;
  t->ram_mask = &g_psx_ram_mask;
  t->frame_count = &s_frame_count;
  t->mod_guest_functions = &g_psx_mod_guest_functions;
  t->mod_dispatch_guest_function = mod_dispatch_guest_function;
}

const PsxBiosBackend* psx_bios_module_load(const char* module_path, char* error, size_t error_len) {
  if (!module_path || !*module_path || !is_regular(module_path))
    return fail<const PsxBiosBackend>(error, error_len, "module file missing");
  char reason[512] = "";
  PlatModule* m = plat_module_open_reason(module_path, reason, sizeof reason);
  if (!m) return fail<const PsxBiosBackend>(error, error_len, "dlopen failed: %s", reason);
  // Every refusal after opening goes through here, so the library is closed exactly once. It must
  // not be used after registration, when the registry points into the module's memory.
  auto reject = [&](const char* fmt, uint32_t a = 0, uint32_t b = 0) -> const PsxBiosBackend* {
    plat_module_close(m);
    if (plat_module_is_loaded(module_path)) logf("%s stays loaded after its rejection", module_path);
    return fail<const PsxBiosBackend>(error, error_len, fmt, a, b);
  };
  auto abi = reinterpret_cast<PsxBiosModuleAbiFn>(plat_module_symbol(m, "psx_bios_module_abi"));
  auto hash = reinterpret_cast<PsxBiosModuleCodegenHashFn>(plat_module_symbol(m, "psx_bios_module_codegen_hash"));
  auto init = reinterpret_cast<PsxBiosModuleInitFn>(plat_module_symbol(m, "psx_bios_module_init"));
  auto backend = reinterpret_cast<PsxBiosModuleBackendFn>(plat_module_symbol(m, "psx_bios_module_backend"));
  // All four exports are needed before any is called; a shared object of another kind stops here.
  if (!abi || !hash || !init || !backend) return reject("not a BIOS module (exports missing)");
  // The tag is compared before init runs, because the layout of the tables passed to init depends
  // on it. abi() in the message is evaluated before reject closes the library, so it still calls
  // loaded code.
  if (abi() != PSX_BIOS_MODULE_ABI_TAG) return reject("ABI tag %08x != host %08x", abi(), PSX_BIOS_MODULE_ABI_TAG);
  if (hash() != PSX_BIOS_MODULE_CODEGEN_HASH)
    return reject("codegen hash %08x != host %08x", hash(), PSX_BIOS_MODULE_CODEGEN_HASH);
  // The table must outlive the call: the module keeps a pointer to it.
  static PsxBiosModuleHostTable s_tables[PSX_BIOS_REGISTRY_MAX];
  static PlatModule* s_modules[PSX_BIOS_REGISTRY_MAX];  // loaded for good
  static uint32_t s_tables_used = 0;
  PsxBiosModuleHostTable scratch;
  // With all slots taken, the stack copy lets the remaining checks run and give their own reasons.
  // It dies with this call, so a module that received it is rejected below even if it passes.
  PsxBiosModuleHostTable* table = s_tables_used < PSX_BIOS_REGISTRY_MAX ? &s_tables[s_tables_used] : &scratch;
  psx_bios_module_fill_callbacks(table);
  if (!init(g_psx_native.callbacks(), table)) return reject("module init refused the callback tables");
  const PsxModuleBiosBackend* d = backend();
  // The image record and both dispatch functions are required; the kernel body and patch range
  // tables are not looked at here.
  if (!d || !d->image || !d->dispatch || !d->dispatch_call) return reject("module descriptor incomplete");
  // Valid because of the layout assertions at the top; nothing is copied, so the backend lives in
  // the module's own memory.
  const PsxBiosBackend* b = reinterpret_cast<const PsxBiosBackend*>(d);
  if (table == &scratch || !psx_bios_register(b)) return reject("backend registry full");
  // The slot is counted as used after success alone, so one filled for a rejected module is
  // written again for the next.
  s_modules[s_tables_used++] = m;
  logf("loaded %s (%s, CRC %08X)", module_path, b->image->image_id ? b->image->image_id : "?", b->image->crc32);
  return b;  // stays loaded for the rest of the process
}

const PsxBiosBackend* psx_bios_module_acquire(const char* bios_path, const char* root, int allow_build, char* error,
                                              size_t error_len) {
  using R = const PsxBiosBackend;
  // The steps run from cheap to costly: identify the image, use a registered backend, try the
  // cached module, then build. Each failure returns null with its reason.
  if (!psx_bios_bundled()) return fail<R>(error, error_len, "no bundled backend (setup host)");
  std::vector<uint8_t> img;
  if (!read_image(bios_path, &img)) return fail<R>(error, error_len, "cannot read the BIOS file");
  const uint32_t crc = crc32_compute(img.data(), img.size());
  const PsxKnownBiosImage* k = known(crc, uint32_t(img.size()));
  if (!k) return fail<R>(error, error_len, "no shipped profile matches this image (size/CRC)");
  // Comes before root is looked at, so an image whose backend is registered needs neither cache
  // nor toolchain.
  if (const PsxBiosBackend* b = registered_for(crc)) return b;

  char path_buf[kPathMax];
  if (!root || !psx_bios_module_cache_path(root, k->stem, crc, path_buf, sizeof path_buf))
    return fail<R>(error, error_len, "cache path too long");
  const std::string path = path_buf;

  if (is_regular(path)) {
    char why[512] = "";
    const std::string want = recorded_digest(path);
    const std::string have = sha256_hex_of_file(path);
    const PsxBiosBackend* b = nullptr;
    // Compared before loading, since opening a shared object can already run code from it. A
    // missing record counts as a mismatch, as does a module that cannot be hashed, because want is
    // then non-empty and have is empty.
    if (want.empty() || want != have)
      std::snprintf(why, sizeof why, "SHA-256 %s does not match the one recorded at build (%s)",
                    have.empty() ? "unreadable" : have.c_str(), want.empty() ? "none" : want.c_str());
    else
      b = psx_bios_module_load(path.c_str(), why, sizeof why);
    if (b) return b;
    logf("cached module %s rejected: %s (rebuilding)", path.c_str(), why);
    // The module and its digest go together, so that an old record is not left beside a new file.
    // This comes before allow_build is tested: without permission to build, a rejected module is
    // removed and the call ends with "not built yet".
    std::remove(path.c_str());
    std::remove(digest_path(path).c_str());
  }
  if (!allow_build) return fail<R>(error, error_len, "not built yet");
  Toolchain t;
  if (!*root || !probe_toolchain(root, &t))
    return fail<R>(error, error_len, "no overlay toolchain beside the executable (or no compiler)");
  make_folders(path);

  // The argument vector runs; the command line is what the log shows.
  std::vector<std::string> args = {t.python, t.script, "--dump", bios_path, "--toolchain", t.dir, "--stem", k->stem,
                                   "--out", path, "--flavor", std::to_string(PSX_BIOS_MODULE_FLAVOUR), "--arch-abi",
                                   g_psx_native.arch_abi(), "--compiler", t.use_gcc ? "gcc" : "tcc"};
  // The compiler path is appended as the final pair, which the quoting below relies on to
  // recognise it as the last argument.
  if (!t.use_gcc) args.insert(args.end(), {"--tcc", t.tcc});
  if (t.use_gcc && !t.gcc.empty()) args.insert(args.end(), {"--gcc", t.gcc});
  std::string cmd;
  // Marks which of the first ten arguments are paths, by position: 0 and 1 are the interpreter and
  // script, 3 the image, 5 the toolchain folder, 9 the output. Adding or moving an argument among
  // these needs the same change here. The marks affect the logged text, not what runs.
  const bool is_path[] = {true, true, false, true, false, true, false, false, false, true};
  for (size_t i = 0; i < args.size(); i++) {
    if (i) cmd += ' ';
    const bool q = (i < sizeof is_path && is_path[i]) || (i + 1 == args.size() && (args[i - 1] == "--tcc" || args[i - 1] == "--gcc"));
    cmd += q ? quoted(args[i]) : args[i];
  }
  // The length is measured on the logged text, quotes and spaces included, so it bounds the
  // arguments as well.
  if (cmd.size() > kCommandMax) return fail<R>(error, error_len, "build command too long");

  logf("building %s backend from %s with %s (one-time; this can take a while)", k->stem, bios_path,
       t.use_gcc ? "gcc" : "tcc");
  progress(0.02f, "Starting the BIOS build\xE2\x80\xA6");
  std::printf("psx_bios_module: %s\n", cmd.c_str());
  std::fflush(stdout);

  std::vector<const char*> argv;
  // These pointers refer to the strings in args, which must therefore stay unchanged until the
  // process has ended.
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  LineCutter cutter;
  PlatProcessOptions opt;
  // 0 means no limit.
  opt.timeout_ms = build_timeout_ms();
  opt.capture_output = true;
  opt.nice_delta = 10;
  opt.output_limit = 0;  // everything went to the log as it came
  opt.on_output = on_output;
  opt.on_output_ctx = &cutter;
  PlatProcessResult res;
  char err[512] = "";
  const int rc = plat_process_run(argv.data(), opt, res, err, sizeof err);
  // Run before any result is examined, so that the builder's last words reach the progress display
  // on failure as well.
  cutter.finish();
  if (rc < 0) logf("%s", err);
  // Tested before the exit code, so that a stopped builder is reported as a time-out and not as a
  // plain failure.
  if (res.timed_out)
    return fail<R>(error, error_len, "bios_module_build.py did not finish within %u s and was stopped",
                   opt.timeout_ms / 1000);
  // A negative rc means that the runner itself failed, so the result's exit code is not used and
  // -1 stands in for it.
  const int code = rc < 0 ? -1 : res.exit_code;
  if (code != 0) return fail<R>(error, error_len, "bios_module_build.py exited %d (see log above)", code);
  if (!is_regular(path)) return fail<R>(error, error_len, "builder reported success but wrote no module");
  char why[512] = "";
  // Loaded before its digest is recorded: a fresh module that fails the checks gets no record, and
  // the next acquisition rejects and rebuilds it.
  const PsxBiosBackend* b = psx_bios_module_load(path.c_str(), why, sizeof why);
  if (!b) return fail<R>(error, error_len, "freshly built module rejected: %s", why);
  // Not a failure of this call, since the backend is already registered and usable; the lost
  // record costs a rebuild on a later run.
  if (!record_digest(path)) logf("cannot record the SHA-256 of %s; it will be rebuilt next time", path.c_str());
  return b;
}
