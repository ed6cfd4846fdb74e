// Data shards (see data_shards.h).
//
// Shard space addresses RAM by its physical offset (0..0x7FFFFF) and the
// scratchpad as 0x800000 + offset. Marks are byte maps indexed by that
// offset, so noting an access is a few array stores; clearing after a
// capture touches only the pages the capture listed.
#include "runtime/core/data_shards.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/plat_dir.h"
#include "platform/plat_file.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_unusual.h"
#include "runtime/devices/psx_hash.h"

int g_ds_recording = 0;

namespace {

constexpr uint32_t kSpace = 0x800400u;  // RAM array + scratchpad
constexpr uint32_t kScratch = 0x800000u;
constexpr uint32_t kPage = 4096;
constexpr uint32_t kPages = (kSpace + kPage - 1) / kPage;
constexpr uint32_t kBudget = 0x400000u;
constexpr uint32_t kMagic = 0x31534450u;  // "PDS1"
constexpr uint32_t kHeader = 124;
constexpr uint32_t kMaxLoadedKeys = 256;
constexpr uint32_t kReplayStep = 2048;
// What one call may cost on replay: a minute of guest time at the CPU's
// 33.8688 MHz. A capture that took longer is not stored, and a file that
// claims more is refused rather than holding the guest for hours.
constexpr uint64_t kMaxCallCycles = 33868800ull * 60;
// Registers a callee may change, in file order: at, v0, v1, a0..a3, t0..t7,
// t8, t9, then hi and lo.
constexpr int kRegs = 19;
constexpr uint8_t kGprOfReg[17] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25};

struct Range {
  uint32_t off, len;
};

struct Shard {
  Shard* next;
  uint32_t key;
  uint32_t args[4];
  uint32_t read_crc;
  std::vector<Range> read_ranges;
  std::vector<uint8_t> read_bytes;
  std::vector<Range> write_ranges;
  std::vector<uint8_t> write_bytes;
  uint32_t regs[kRegs];
  uint64_t cycles;
  uint32_t replays;
};

enum Poison { kPoisonMmio, kPoisonDma, kPoisonThread, kPoisonBudget, kPoisonStale, kPoisonReasons };

struct Stats {
  uint64_t enters, replays, captures_armed, captures_ok, captures_poisoned, verify_fail, shards, bytes_replayed,
      cyc_credited;
  uint32_t last_key, last_poison_key;
  uint64_t poison[kPoisonReasons];
};

int s_enabled = 0;
Shard* s_chains[64];
uint32_t s_loaded_keys[kMaxLoadedKeys];
uint32_t s_loaded_n = 0;
char s_folder[1024];  // empty: no files
Stats s_st;

// The armed capture.
uint32_t s_key;
CPUState* s_cpu;
uint32_t s_sp, s_ra, s_args[4];
uint64_t s_start_cycle;
int s_poisoned = 0;
uint8_t* s_read_mark = nullptr;
uint8_t* s_write_mark = nullptr;
uint8_t* s_before = nullptr;
uint8_t s_page_touched[kPages];
uint32_t s_pages[kPages];
uint32_t s_page_n = 0;
uint32_t s_bytes_touched = 0;

uint32_t chain_of(uint32_t key) { return (key >> 2) & 63u; }

// Shard-space offset of a guest address: 1 with the offset, 0 to ignore
// (the BIOS ROM and above), -1 for device space.
int to_space(uint32_t address, uint32_t* off) {
  if ((address & 0x1F800000u) == 0) {
    *off = (address & 0x1FFFFFFFu) & g_psx_ram_mask;
    return 1;
  }
  const uint32_t phys = address & 0x1FFFFFFFu;
  if (phys >= 0x1F800000u && phys < 0x1F800400u) {
    *off = kScratch + (phys - 0x1F800000u);
    return 1;
  }
  return phys < 0x1FC00000u ? -1 : 0;
}

uint8_t* space_ptr(uint32_t off) {
  return off >= kScratch ? memory_get_scratchpad_ptr() + (off - kScratch) : memory_get_ram_ptr() + off;
}

void poison(Poison why) {
  if (!g_ds_recording || s_poisoned) return;
  s_poisoned = 1;
  s_st.captures_poisoned++;
  s_st.poison[why]++;
  s_st.last_poison_key = s_key;
}

void touch_page(uint32_t off) {
  const uint32_t p = off / kPage;
  if (!s_page_touched[p]) {
    s_page_touched[p] = 1;
    s_pages[s_page_n++] = p;
  }
}

void clear_capture_marks() {
  for (uint32_t i = 0; i < s_page_n; i++) {
    const uint32_t p = s_pages[i], base = p * kPage, n = std::min(kPage, kSpace - base);
    std::memset(s_read_mark + base, 0, n);
    std::memset(s_write_mark + base, 0, n);
    s_page_touched[p] = 0;
  }
  s_page_n = 0;
  s_bytes_touched = 0;
  s_poisoned = 0;
}

void set_recording(int on) {
  g_ds_recording = on;
  psx_unusual_refresh();
}

// Maximal runs of marked bytes over the sorted page list; a run crosses
// into the next listed page only when that page follows directly.
void collect_runs(const uint8_t* mark, std::vector<Range>* out) {
  uint32_t run_start = 0, run_len = 0;
  uint32_t prev_page = UINT32_MAX;
  for (uint32_t i = 0; i < s_page_n; i++) {
    const uint32_t p = s_pages[i], base = p * kPage, n = std::min(kPage, kSpace - base);
    if (run_len && prev_page + 1 != p) {
      out->push_back({run_start, run_len});
      run_len = 0;
    }
    for (uint32_t j = 0; j < n; j++) {
      if (mark[base + j]) {
        if (!run_len) run_start = base + j;
        run_len++;
      } else if (run_len) {
        out->push_back({run_start, run_len});
        run_len = 0;
      }
    }
    prev_page = p;
  }
  if (run_len) out->push_back({run_start, run_len});
}

void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void write_file(const Shard& s) {
  if (!s_folder[0]) return;
  std::vector<uint8_t> b;
  b.reserve(kHeader + 8 * (s.read_ranges.size() + s.write_ranges.size()) + s.read_bytes.size() + s.write_bytes.size());
  put32(b, kMagic);
  put32(b, s.key);
  put32(b, uint32_t(s.cycles));
  put32(b, uint32_t(s.cycles >> 32));
  put32(b, uint32_t(s.read_ranges.size()));
  put32(b, uint32_t(s.write_ranges.size()));
  put32(b, uint32_t(s.read_bytes.size()));
  put32(b, uint32_t(s.write_bytes.size()));
  for (uint32_t a : s.args) put32(b, a);
  for (uint32_t r : s.regs) put32(b, r);
  for (const Range& r : s.read_ranges) put32(b, r.off), put32(b, r.len);
  b.insert(b.end(), s.read_bytes.begin(), s.read_bytes.end());
  for (const Range& r : s.write_ranges) put32(b, r.off), put32(b, r.len);
  b.insert(b.end(), s.write_bytes.begin(), s.write_bytes.end());
  char path[1200];
  std::snprintf(path, sizeof path, "%s/%08X_%08X.dss", s_folder, s.key, s.read_crc);
  char err[256];
  // A half-written shard would replay wrong bytes; an unwritable folder only
  // loses the shard.
  plat_file_replace_atomic(path, b.data(), b.size(), err, sizeof err);
}

// Ranges of a file section: each inside RAM or inside the scratchpad,
// non-empty, and their lengths adding up to the byte count.
bool ranges_ok(const uint8_t* p, uint32_t n, uint32_t bytes, std::vector<Range>* out) {
  uint64_t sum = 0;
  out->resize(n);
  for (uint32_t i = 0; i < n; i++) {
    const uint32_t off = get32(p + 8 * i), len = get32(p + 8 * i + 4);
    const uint64_t end = uint64_t(off) + len;
    const bool in_ram = off < g_psx_ram_size && end <= g_psx_ram_size;
    const bool in_scratch = off >= kScratch && end <= kSpace;
    if (len == 0 || !(in_ram || in_scratch)) return false;
    (*out)[i] = {off, len};
    sum += len;
  }
  return sum == bytes;
}

// A count beyond what one capture can produce: the file is refused, named
// with the field, before any of it is used.
bool refuse_count(const char* path, const char* field, uint64_t value, uint64_t limit) {
  if (value <= limit) return false;
  std::fprintf(stderr, "kelvane: data shard %s refused: %s %llu is beyond %llu\n", path, field,
               (unsigned long long)value, (unsigned long long)limit);
  return true;
}

// One shard file, checked whole before anything of it is used.
Shard* parse_file(const std::vector<uint8_t>& f, uint32_t key, const char* path) {
  if (f.size() < kHeader) return nullptr;
  const uint8_t* p = f.data();
  if (get32(p) != kMagic || get32(p + 4) != key) return nullptr;
  const uint64_t cycles = uint64_t(get32(p + 8)) | uint64_t(get32(p + 12)) << 32;
  const uint32_t R = get32(p + 16), W = get32(p + 20), RB = get32(p + 24), WB = get32(p + 28);
  // A capture marks at most kBudget bytes (reads and writes together), and
  // every range holds at least one of them.
  if (refuse_count(path, "cycles", cycles, kMaxCallCycles) || refuse_count(path, "read bytes", RB, kBudget) ||
      refuse_count(path, "write bytes", WB, kBudget) ||
      refuse_count(path, "read and write bytes", uint64_t(RB) + WB, kBudget) ||
      refuse_count(path, "read ranges", R, RB) || refuse_count(path, "write ranges", W, WB))
    return nullptr;
  const uint64_t want = uint64_t(kHeader) + 8ull * R + RB + 8ull * W + WB;
  if (want != f.size()) return nullptr;
  auto s = new Shard();
  s->key = key;
  s->cycles = cycles;
  for (int i = 0; i < 4; i++) s->args[i] = get32(p + 32 + 4 * i);
  for (int i = 0; i < kRegs; i++) s->regs[i] = get32(p + 48 + 4 * i);
  const uint8_t* q = p + kHeader;
  bool ok = ranges_ok(q, R, RB, &s->read_ranges);
  q += 8ull * R;
  if (ok) s->read_bytes.assign(q, q + RB);
  q += RB;
  ok = ok && ranges_ok(q, W, WB, &s->write_ranges);
  q += 8ull * W;
  if (ok) s->write_bytes.assign(q, q + WB);
  if (!ok) {
    delete s;
    return nullptr;
  }
  s->read_crc = crc32_compute(s->read_bytes.data(), s->read_bytes.size());
  return s;
}

void add_shard(Shard* s) {
  Shard** chain = &s_chains[chain_of(s->key)];
  s->next = *chain;
  *chain = s;
  s_st.shards++;
}

void ds_load_key(uint32_t key) {
  for (uint32_t i = 0; i < s_loaded_n; i++)
    if (s_loaded_keys[i] == key) return;
  // Beyond the list's room no further key is loaded: a key never loads twice.
  if (s_loaded_n == kMaxLoadedKeys) return;
  s_loaded_keys[s_loaded_n++] = key;
  if (!s_folder[0]) return;
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%08X_", key);
  std::vector<std::string> listed;
  if (!plat_dir_list(s_folder, &listed)) return;
  struct Name {
    char text[22];
  };
  std::vector<Name> names;
  for (const std::string& e : listed) {
    if (e.size() != 21 || std::strncmp(e.c_str(), prefix, 9) != 0 || std::strcmp(e.c_str() + 17, ".dss") != 0)
      continue;
    Name n;
    std::memcpy(n.text, e.c_str(), 22);
    names.push_back(n);
  }
  // In name order, so the newest-first chain order is the same run to run.
  std::sort(names.begin(), names.end(), [](const Name& a, const Name& b) { return std::strcmp(a.text, b.text) < 0; });
  for (const Name& n : names) {
    char path[1100];
    std::snprintf(path, sizeof path, "%s/%s", s_folder, n.text);
    char err[256];
    void* data = nullptr;
    size_t len = 0;
    if (plat_file_read_all(path, &data, &len, 3u * kSpace, err, sizeof err) != 0) continue;
    std::vector<uint8_t> f(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + len);
    plat_file_free(data);
    if (Shard* s = parse_file(f, key, path)) add_shard(s);
  }
}

bool inputs_match(const Shard& s) {
  const uint8_t* want = s.read_bytes.data();
  for (const Range& r : s.read_ranges) {
    if (r.off >= kScratch ? r.off + r.len > kSpace : r.off + r.len > g_psx_ram_size) return false;
    if (std::memcmp(space_ptr(r.off), want, r.len) != 0) return false;
    want += r.len;
  }
  return true;
}

void replay(CPUState* cpu, Shard& s) {
  s.replays++;
  s_st.replays++;
  const uint8_t* src = s.write_bytes.data();
  for (const Range& r : s.write_ranges) {
    const bool scratch = r.off >= kScratch;
    const uint32_t base = scratch ? 0x1F000000u + r.off : 0x80000000u + r.off;
    for (uint32_t i = 0; i < r.len; i++) psx_write_byte(base + i, src[i]);
    if (!scratch) dirty_ram_mark_executable_range(r.off, r.len);
    src += r.len;
  }
  for (int i = 0; i < 17; i++) cpu->gpr[kGprOfReg[i]] = s.regs[i];
  cpu->hi = s.regs[17];
  cpu->lo = s.regs[18];
  s_st.bytes_replayed += s.write_bytes.size();
  const uint32_t ra = cpu->gpr[31];
  for (uint64_t left = s.cycles; left;) {
    const uint32_t step = uint32_t(std::min<uint64_t>(left, kReplayStep));
    psx_advance_cycles(step);
    psx_check_interrupts_at(cpu, ra);
    left -= step;
  }
  s_st.cyc_credited += s.cycles;
  cpu->pc = ra;
}

bool maps_ready() {
  if (s_read_mark) return true;
  s_read_mark = static_cast<uint8_t*>(std::calloc(kSpace, 1));
  s_write_mark = static_cast<uint8_t*>(std::calloc(kSpace, 1));
  s_before = static_cast<uint8_t*>(std::calloc(kSpace, 1));
  if (s_read_mark && s_write_mark && s_before) return true;
  std::free(s_read_mark), std::free(s_write_mark), std::free(s_before);
  s_read_mark = s_write_mark = s_before = nullptr;
  return false;
}

// The game's name as one folder level: anything but letters, digits, '.',
// '-', '_' and spaces becomes '_', and a name of dots only ("..") is all
// '_'. Cut to fit out.
void folder_safe(const char* game, char* out, size_t size) {
  size_t n = 0;
  bool dots_only = true;
  for (const char* c = game; *c && n + 1 < size; c++, n++) {
    const unsigned char u = static_cast<unsigned char>(*c);
    out[n] = (std::isalnum(u) || u == '.' || u == '-' || u == '_' || u == ' ') ? char(u) : '_';
    dots_only = dots_only && out[n] == '.';
  }
  if (n == 0) out[n++] = '_';
  if (dots_only)
    for (size_t i = 0; i < n; i++) out[i] = '_';
  out[n] = 0;
}

}  // namespace

void ds_init(const char* cache_root, const char* game) {
  if (!cache_root || !game) return;
  char safe[256], folder[sizeof s_folder];
  folder_safe(game, safe, sizeof safe);
  const int n = std::snprintf(folder, sizeof folder, "%s/%s/datashards", cache_root, safe);
  if (n <= 0 || n >= int(sizeof folder)) return;
  std::memcpy(s_folder, folder, size_t(n) + 1);
  char err[256];
  plat_make_folders(folder, err, sizeof err);
}

void ds_set_enabled(int on) { s_enabled = on != 0; }
int ds_enabled() { return s_enabled; }

int psx_datashard_enter(CPUState* cpu, uint32_t key) {
  if (!s_enabled) return 0;
  s_st.enters++;
  s_st.last_key = key;
  if (g_ds_recording) {
    if (cpu == s_cpu && key != s_key) return 0;  // a nested call runs inside the capture
    poison(kPoisonStale);
    return 0;
  }
  ds_load_key(key);
  for (Shard* s = s_chains[chain_of(key)]; s; s = s->next) {
    if (s->key != key || std::memcmp(s->args, &cpu->gpr[4], sizeof s->args) != 0) continue;
    if (!inputs_match(*s)) {
      s_st.verify_fail++;
      continue;
    }
    replay(cpu, *s);
    return 1;
  }
  if (!maps_ready()) return 0;
  clear_capture_marks();
  s_key = key;
  s_cpu = cpu;
  s_sp = cpu->gpr[29];
  s_ra = cpu->gpr[31];
  std::memcpy(s_args, &cpu->gpr[4], sizeof s_args);
  s_start_cycle = psx_get_cycle_count();
  s_st.captures_armed++;
  set_recording(1);
  return 0;
}

void psx_datashard_ret(CPUState* cpu) {
  if (!g_ds_recording || cpu != s_cpu || cpu->gpr[29] != s_sp || cpu->gpr[31] != s_ra) return;
  set_recording(0);
  if (s_poisoned) {
    clear_capture_marks();
    return;
  }
  // A call too long to replay in one go is not kept (no file could load it).
  if (psx_get_cycle_count() - s_start_cycle > kMaxCallCycles) {
    clear_capture_marks();
    return;
  }
  std::sort(s_pages, s_pages + s_page_n);
  auto s = new Shard();
  collect_runs(s_read_mark, &s->read_ranges);
  for (const Range& r : s->read_ranges) s->read_bytes.insert(s->read_bytes.end(), s_before + r.off, s_before + r.off + r.len);
  collect_runs(s_write_mark, &s->write_ranges);
  for (const Range& r : s->write_ranges) {
    const uint8_t* p = space_ptr(r.off);
    s->write_bytes.insert(s->write_bytes.end(), p, p + r.len);
  }
  s->key = s_key;
  std::memcpy(s->args, s_args, sizeof s->args);
  s->read_crc = crc32_compute(s->read_bytes.data(), s->read_bytes.size());
  for (int i = 0; i < 17; i++) s->regs[i] = cpu->gpr[kGprOfReg[i]];
  s->regs[17] = cpu->hi;
  s->regs[18] = cpu->lo;
  s->cycles = psx_get_cycle_count() - s_start_cycle;
  s->replays = 0;
  s_st.captures_ok++;
  add_shard(s);
  write_file(*s);
  clear_capture_marks();
}

namespace {

// Marks the access's bytes: reads only those not yet read or written
// (keeping their value before the call), writes those not yet written.
template <bool kWrite>
void note_access(uint32_t address, uint32_t count) {
  if (!g_ds_recording || s_poisoned) return;
  uint32_t off;
  const int kind = to_space(address, &off);
  if (kind < 0) return poison(kPoisonMmio);
  if (kind == 0) return;
  for (uint32_t i = 0; i < count && off + i < kSpace; i++) {
    const uint32_t o = off + i;
    if (s_write_mark[o] || (!kWrite && s_read_mark[o])) continue;
    if (kWrite) {
      s_write_mark[o] = 1;
    } else {
      s_read_mark[o] = 1;
      s_before[o] = *space_ptr(o);
    }
    touch_page(o);
    if (++s_bytes_touched > kBudget) return poison(kPoisonBudget);
  }
}

}  // namespace

void ds_note_read(uint32_t address, uint32_t count) { note_access<false>(address, count); }
void ds_note_write(uint32_t address, uint32_t count) { note_access<true>(address, count); }

void ds_note_dma_write() { poison(kPoisonDma); }
void ds_note_thread_switch(uint32_t, uint32_t) { poison(kPoisonThread); }
void ds_note_mmio() { poison(kPoisonMmio); }

int ds_stats_json(char* buf, int size) {
  return std::snprintf(
      buf, size_t(size > 0 ? size : 0),
      "\"enabled\":%d,\"enters\":%" PRIu64 ",\"replays\":%" PRIu64 ",\"captures_armed\":%" PRIu64
      ",\"captures_ok\":%" PRIu64 ",\"captures_poisoned\":%" PRIu64 ",\"verify_fail\":%" PRIu64 ",\"shards\":%" PRIu64
      ",\"bytes_replayed\":%" PRIu64 ",\"cyc_credited\":%" PRIu64
      ",\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\",\"poison_mmio\":%" PRIu64
      ",\"poison_dma\":%" PRIu64 ",\"poison_thread\":%" PRIu64 ",\"poison_budget\":%" PRIu64 ",\"poison_stale\":%" PRIu64,
      s_enabled, s_st.enters, s_st.replays, s_st.captures_armed, s_st.captures_ok, s_st.captures_poisoned,
      s_st.verify_fail, s_st.shards, s_st.bytes_replayed, s_st.cyc_credited, g_ds_recording, s_st.last_key,
      s_st.last_poison_key, s_st.poison[kPoisonMmio], s_st.poison[kPoisonDma], s_st.poison[kPoisonThread],
      s_st.poison[kPoisonBudget], s_st.poison[kPoisonStale]);
}

void ds_reset_for_tests() {
  for (Shard*& head : s_chains) {
    while (head) {
      Shard* n = head->next;
      delete head;
      head = n;
    }
  }
  s_loaded_n = 0;
  if (s_read_mark) clear_capture_marks();
  set_recording(0);
  s_st = Stats{};
}
