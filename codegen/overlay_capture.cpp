// Overlay capture (see overlay_capture.h). The evidence bitmaps belong to the
// dirty-RAM interpreter (one bit per RAM word executed or entered, three
// planes of entries by segment, one bit per 4 KiB page with executed code);
// capture copies them with the RAM into a snapshot and clears them, so each
// snapshot holds what ran since the one before.
//
// Snapshots are written as the captures file's text to "<path>.<pid>.<seq>
// .tmp", committed to disk, and under s_commit_mutex copied into the
// snapshot folder (named by content signature) and moved over the captures
// file unless a newer sequence is already there. The history step runs
// after that lock, under a lock of its own that both writers share.
//
// Units: frames are autocapture ticks (one per vblank), times host ms.
#include "codegen/overlay_capture.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "codegen/autocompile.h"
#include "codegen/overlay_cache.h"
#include "codegen/overlay_loader.h"
#include "diag/host_span_ring.h"
#include "diag/psx_diag.h"
#include "platform/plat_file.h"
#include "platform/plat_process.h"
#include "platform/plat_sync.h"
#include "platform/plat_thread.h"
#include "platform/plat_time.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/memory.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/psx_hash.h"

namespace {

enum : uint32_t {
  kWindowCap = 4096,
  kPathMax = 767,
  kPersistMax = 599,
  kIdMax = 63,
  kWordBits = DIRTY_RAM_WORD_BITMAP_WORDS,  // u32 words of one word bitmap
  kPreserveCap = 8,                         // queued snapshots; more take the synchronous path
  // This limit counts failed writes of one snapshot and applies only once a stop was asked for.
  // While the game runs, a failing snapshot goes back into the queue without limit.
  kStopAttempts = 5,
};

// One DMA destination and a heap copy of the bytes last seen there. The table owns bytes: a
// replacement frees the old copy and window_free_all frees the rest.
struct OverlayCaptureWindow {
  uint32_t addr, len;
  uint8_t* bytes;
};

// What a write reads: a snapshot's copies or the live arrays.
struct CaptureView {
  const uint8_t* ram;
  uint32_t ram_size;
  const uint32_t* dispatch;  // kWordBits words
  const uint32_t* seg;       // 3 * kWordBits
  const uint32_t* exec;      // kWordBits
  uint32_t pages[DIRTY_RAM_PAGE_WORDS];
  unsigned page_words;
};

// One malloc block with this record at its front, so v's pointers lead into the same block and a
// single free releases everything. Whoever holds the pointer owns it: main thread, preservation
// queue, autocapture job or s_spare. result stays 0 until a commit succeeds, and
// next_attempt_frame counts autocapture ticks.
struct OverlayCaptureSnapshot {
  CaptureView v;
  uint64_t result, seq, next_attempt_frame;
  uint32_t attempts;
  OverlayCaptureSnapshot* next;
  size_t bytes;  // of the whole allocation
  // RAM copy and the bitmaps follow the record.
};

// ---- capture state -----------------------------------------------------------------------
OverlayCaptureWindow s_entries[kWindowCap];
uint32_t s_count = 0;
int s_enabled = 0;
// Latched on the first DMA after the game has started, and from then on before_dma, the manual
// write and periodic sampling may work. It stays set until the reset, unlike s_enabled, which is
// the caller's switch.
std::atomic<int> s_active{0};
char s_capture_path[kPathMax + 1] = "overlay_captures.json";
bool s_locks = false;
PlatMutex s_commit_mutex, s_history_mutex;
// Guarded by s_commit_mutex. It holds the highest sequence moved over the captures file; sequences
// start at 1, so 0 lets the first commit through.
uint64_t s_latest_commit_seq = 0;
std::atomic<uint64_t> s_snapshot_seq{0};
// One freed snapshot kept for the next one: the main thread's copy then
// writes into pages that are already mapped.
std::atomic<OverlayCaptureSnapshot*> s_spare{nullptr};

// ---- preservation writer -------------------------------------------------------------------
PlatMutex s_preserve_mutex;
PlatCond s_preserve_cond;
OverlayCaptureSnapshot *s_preserve_head = nullptr, *s_preserve_tail = nullptr;
int s_preserve_count = 0;
PlatThread* s_preserve_thread = nullptr;
bool s_preserve_stop = false;
bool s_preserve_held = false;

// ---- autocapture ------------------------------------------------------------------------------
int s_autocap_enabled = 0;
// Set before the writer thread starts and left alone by the tick while s_autocap_write_state is 1.
// After a failed write it stays here with result 0 and is retried, which also keeps new periodic
// snapshots from being taken.
OverlayCaptureSnapshot* s_autocap_write_job = nullptr;
PlatThread* s_autocap_write_thread = nullptr;
std::atomic<int> s_autocap_write_state{0};  // 0 idle, 1 writing, 2 written
int s_autocap_gate_hit = 0;
uint64_t s_frame = 0;
uint64_t s_autocap_last_check = 0, s_autocap_last_check_ms = 0, s_autocap_last_sample_ms = 0;
uint64_t s_autocap_last_disp = 0, s_autocap_last_delta = 0, s_autocap_last_insns = 0, s_autocap_last_insns_delta = 0;
uint64_t s_autocap_next_ok = 0, s_autocap_next_ok_ms = 0;
uint64_t s_autocap_provider_sig_pending = 0, s_autocap_provider_retry_frame = 0;
uint32_t s_autocap_provider_attempts = 0;
// The evidence signature and the registered function count as they stood when the provider last
// accepted a request. If both are unchanged for the next request, that run brought nothing; -1
// stands for no request so far.
uint64_t s_autocap_sig_at_req = 0;
int s_autocap_reg_at_req = -1;
uint32_t s_autocap_backoff = 1, s_autocap_futile = 0, s_autocap_triggers = 0;

// ---- history -------------------------------------------------------------------------------------
int s_history_enabled = 0;
char s_history_persist_dir[kPersistMax + 1] = "";
char s_history_game_id[kIdMax + 1] = "UNKNOWN";
char s_history_session[kIdMax + 1] = "";
char s_history_addendum[kPathMax + 64] = "overlay_captures.addendum.jsonl";
uint32_t s_history_sequence = 0;
uint64_t s_history_last_sig = 0;
// Tells whether s_history_last_sig holds a real signature yet, so that the first line is never
// taken for a duplicate.
int s_history_written = 0;

uint64_t (*s_clock)() = nullptr;
uint64_t now_ms() { return s_clock ? s_clock() : plat_mono_ms(); }

// The flag itself has no lock, so the first call must finish before a second thread can reach any
// of these mutexes. The entry points that may run first call it themselves.
void ensure_locks() {
  if (s_locks) return;
  plat_mutex_init(&s_commit_mutex);
  plat_mutex_init(&s_history_mutex);
  plat_mutex_init(&s_preserve_mutex);
  plat_cond_init(&s_preserve_cond);
  s_locks = true;
}

// ---- snapshots -----------------------------------------------------------------------------------

// Pages with any executed word among those of [from, to) (byte offsets,
// `to` clipped to the RAM), with a margin one page more on each side.
void capture_executed_pages(uint32_t* out, unsigned words, const uint32_t* executed, uint32_t from, uint32_t to,
                            int margin) {
  // Clearing comes before the range checks, so an empty range or one wholly past the RAM yields no
  // pages instead of leaving stale bits from a reused snapshot.
  std::memset(out, 0, words * sizeof(uint32_t));
  const uint32_t ram = g_psx_ram_size;
  if (to > ram) to = ram;
  if (from >= to) return;
  // last is inclusive. For from 0x3000 and to 0x3800 both are page 3, and the margin widens that
  // to pages 2 to 4, clipped at page 0 and at the end of RAM. A margin page is still marked only
  // if something ran in it.
  uint32_t first = from >> 12, last = (to - 1) >> 12;
  if (margin) {
    if (from >= 4096) first--;
    if ((last + 1) * 4096u < ram) last++;
  }
  for (uint32_t p = first; p <= last && p / 32 < words; p++) {
    // One u32 covers 32 RAM words, or 128 bytes, so a 4 KiB page owns 32 consecutive u32s of a
    // word bitmap.
    const uint32_t* w = executed + p * 32;
    for (int i = 0; i < 32; i++)
      if (w[i]) {
        out[p / 32] |= 1u << (p & 31);
        break;
      }
  }
}

// Runs on the main thread and on the preservation writer. The compare-exchange fills the spare
// slot only if it is empty; a snapshot that finds it taken is really freed. Null is accepted.
void snapshot_free(OverlayCaptureSnapshot* s) {
  if (!s) return;
  OverlayCaptureSnapshot* none = nullptr;
  if (s_spare.compare_exchange_strong(none, s)) return;
  std::free(s);
}

// Fills in pointers to the live arrays and copies nothing, so the view is usable only while the
// emulated CPU stands still. pages is left unset and must be filled by capture_executed_pages
// before the view is written.
void live_view(CaptureView* v) {
  v->ram = memory_get_ram_ptr();
  v->ram_size = g_psx_ram_size;
  v->dispatch = g_dirty_ram_dispatch_pc_bitmap;
  v->seg = g_dirty_ram_dispatch_seg_bitmap;
  v->exec = g_dirty_ram_exec_pc_bitmap;
  v->page_words = dirty_ram_get_bitmap_word_count();
}

// A copy of RAM and the bitmaps with the page bits of [from, to); null when
// it cannot be allocated.
OverlayCaptureSnapshot* snapshot_take(uint32_t from, uint32_t to, int margin) {
  const size_t ram = g_psx_ram_size, bits = size_t(kWordBits) * 4;
  const size_t need = sizeof(OverlayCaptureSnapshot) + ram + 5 * bits;
  // The exchange takes the spare out of its slot, so no other thread can hand out or free the same
  // block. A spare made for another RAM size has the wrong length and is dropped.
  OverlayCaptureSnapshot* s = s_spare.exchange(nullptr);
  if (s && s->bytes != need) {
    std::free(s);
    s = nullptr;
  }
  if (!s) s = static_cast<OverlayCaptureSnapshot*>(std::malloc(need));
  if (!s) return nullptr;
  uint8_t* p = reinterpret_cast<uint8_t*>(s + 1);
  std::memcpy(p, memory_get_ram_ptr(), ram);
  // The order after the RAM copy is dispatch, three segment planes, exec: five bitmaps, which is
  // where the 5 in need comes from. Changing the layout means changing need and
  // overlay_capture_snapshot_bytes too.
  uint32_t* dispatch = reinterpret_cast<uint32_t*>(p + ram);
  uint32_t* seg = dispatch + kWordBits;
  uint32_t* exec = seg + 3 * kWordBits;
  std::memcpy(dispatch, g_dirty_ram_dispatch_pc_bitmap, bits);
  std::memcpy(seg, g_dirty_ram_dispatch_seg_bitmap, 3 * bits);
  std::memcpy(exec, g_dirty_ram_exec_pc_bitmap, bits);
  s->v.ram = p;
  s->v.ram_size = uint32_t(ram);
  s->v.dispatch = dispatch;
  s->v.seg = seg;
  s->v.exec = exec;
  s->v.page_words = dirty_ram_get_bitmap_word_count();
  capture_executed_pages(s->v.pages, s->v.page_words, exec, from, to, margin);
  s->result = 0;
  // The number is drawn when the copy is made, not when it is written. write_commit relies on this
  // to tell which of two snapshots is older even if they reach the disk in the opposite order.
  s->seq = s_snapshot_seq.fetch_add(1) + 1;
  s->next_attempt_frame = 0;
  s->attempts = 0;
  s->next = nullptr;
  s->bytes = need;
  return s;
}

// Clears the evidence of pages [first, last].
void clear_evidence(uint32_t first, uint32_t last) {
  // All three segment planes and the page bit must go together with the word bits, or the next
  // snapshot would list entries of code that is no longer there. Call it after the evidence has
  // been copied, since nothing here can be recovered.
  for (uint32_t p = first; p <= last && p < DIRTY_RAM_PAGE_WORDS * 32u; p++) {
    const size_t w = size_t(p) * 32, n = 32 * sizeof(uint32_t);
    std::memset(g_dirty_ram_exec_pc_bitmap + w, 0, n);
    std::memset(g_dirty_ram_dispatch_pc_bitmap + w, 0, n);
    for (int k = 0; k < 3; k++) std::memset(g_dirty_ram_dispatch_seg_bitmap + k * size_t(kWordBits) + w, 0, n);
    g_dirty_ram_exec_page_bitmap[p / 32] &= ~(1u << (p & 31));
  }
}

// ---- the captures file's text ---------------------------------------------------------------------

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes become four characters, and a short last group is padded with '='. The bytes 01 02
// give b = 0x010200, whose 6-bit groups 0, 16 and 8 make "AQI=".
void base64(std::string& o, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; i += 3) {
    const uint32_t b = uint32_t(p[i]) << 16 | (i + 1 < n ? uint32_t(p[i + 1]) << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
    o += kB64[b >> 18];
    o += kB64[(b >> 12) & 63];
    o += i + 1 < n ? kB64[(b >> 6) & 63] : '=';
    o += i + 2 < n ? kB64[b & 63] : '=';
  }
}

// off is a byte offset into RAM. For 0x1234 the u32 is 0x1234 >> 7 = 36 and the bit is (0x1234 >>
// 2) & 31 = 13, which is 36 * 128 + 13 * 4 = 0x1234 again.
int bit(const uint32_t* bm, uint32_t off) { return (bm[off >> 7] >> ((off >> 2) & 31)) & 1; }

// The bitmaps are indexed by physical offset, so the segment has to be put back through or_bits:
// offset 0x10000 is printed as 0x80010000 for kseg0 and as 0xA0010000 for kseg1.
void addr_array(std::string& o, const uint32_t* bm, uint32_t start, uint32_t len, uint32_t or_bits) {
  o += '[';
  bool first = true;
  char buf[16];
  for (uint32_t off = start; off < start + len; off += 4) {
    if (!bit(bm, off)) continue;
    std::snprintf(buf, sizeof buf, "\"0x%08X\"", off | or_bits);
    if (!first) o += ", ";
    o += buf;
    first = false;
  }
  o += ']';
}

// Compares whole u32s, so start and len must be multiples of 128 bytes; the page-sized windows of
// captures_text always are.
bool window_has_evidence(const CaptureView& v, uint32_t start, uint32_t len) {
  for (uint32_t w = start >> 7; w < (start + len) >> 7; w++)
    if (v.exec[w] | v.dispatch[w]) return true;
  return false;
}

void window_object(std::string& o, const CaptureView& v, uint32_t start, uint32_t len) {
  const uint32_t kseg0 = 0x80000000u | (start & g_psx_ram_mask & 0x7FFFFFu);
  // One more instruction word follows the window's bytes when the RAM has one. A window at 0x10000
  // of 0x2000 bytes is written with size 8196 and guard_bytes 4, while a window that ends with the
  // RAM gets 8192 and 0. The address lists cover len alone and never name the guard word.
  const uint32_t guard = start + len + 4 <= v.ram_size ? 4 : 0;
  char buf[96];
  o += "  {\n    \"schema\": \"kelvane overlay capture v3\",\n";
  std::snprintf(buf, sizeof buf, "    \"load_addr\": \"0x%08X\",\n    \"size\": %u,\n    \"guard_bytes\": %u,\n", kseg0,
                len + guard, guard);
  o += buf;
  o += "    \"bytes_b64\": \"";
  base64(o, v.ram + start, len + guard);
  o += "\",\n    \"executed_pcs\": ";
  addr_array(o, v.exec, start, len, 0x80000000u);
  o += ",\n    \"dispatch_entry_pcs\": ";
  addr_array(o, v.dispatch, start, len, 0x80000000u);
  o += ",\n    \"dispatch_entry_segments\": {\"kuseg\": ";
  addr_array(o, v.seg, start, len, 0);
  o += ", \"kseg0\": ";
  addr_array(o, v.seg + kWordBits, start, len, 0x80000000u);
  o += ", \"kseg1\": ";
  addr_array(o, v.seg + 2 * kWordBits, start, len, 0xA0000000u);
  o += "},\n    \"function_entry_pcs\": [],\n    \"seeds\": ";
  addr_array(o, v.dispatch, start, len, 0x80000000u);
  o += "\n  }";
}

// The whole captures file: each run of marked pages inside the kernel area,
// the pages up to the overlay floor and the rest is one window.
std::string captures_text(const CaptureView& v) {
  std::string o = "[\n";
  // Takes the smaller of what the page bitmap can describe and what the RAM holds, so neither the
  // bitmap nor the RAM is read past its end.
  const uint32_t npages = v.page_words * 32 < v.ram_size / 4096 ? v.page_words * 32 : v.ram_size / 4096;
  uint32_t floor_page = g_overlay_region_floor >> 12;
  // Clamping keeps the three spans in order and free of overlap. With fewer than 16 pages the
  // floor becomes npages, and the second and third spans are empty.
  if (floor_page < 16) floor_page = 16;
  if (floor_page > npages) floor_page = npages;
  // A run of pages is cut at these borders even when it continues across them. With the floor at
  // page 152, marked pages 150 to 153 give one window for 150 and 151 and another for 152 and 153.
  const uint32_t spans[3][2] = {{0, npages < 16 ? npages : 16}, {16, floor_page}, {floor_page, npages}};
  bool first = true;
  for (const auto& span : spans) {
    uint32_t p = span[0];
    while (p < span[1]) {
      if (!((v.pages[p / 32] >> (p & 31)) & 1)) {
        p++;
        continue;
      }
      uint32_t e = p;
      while (e < span[1] && ((v.pages[e / 32] >> (e & 31)) & 1)) e++;
      const uint32_t start = p * 4096, len = (e - p) * 4096;
      if (window_has_evidence(v, start, len)) {
        if (!first) o += ",\n";
        window_object(o, v, start, len);
        first = false;
      }
      p = e;
    }
  }
  o += "\n]\n";
  return o;
}

// The result names files in the snapshot folder and is compared with files from earlier runs. A
// change to the seed or the step would make content already stored there look new.
uint64_t fnv64(const void* data, size_t n) {
  uint64_t h = 0x14650FB0739D0383ull;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

// The content signature of a file; 0 when it cannot be read.
uint64_t capture_file_sig(const char* path) {
  // Callers use 0 as failure, so a file whose hash happened to be 0 would be treated as
  // unreadable. An empty file hashes to the seed and is not confused with that.
  void* data = nullptr;
  size_t len = 0;
  if (plat_file_read_all(path, &data, &len, 0, nullptr, 0) != 0) return 0;
  const uint64_t h = fnv64(data, len);
  plat_file_free(data);
  return h;
}

bool file_exists(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

// ---- history ---------------------------------------------------------------------------------------

// The JSON without white space outside strings.
std::string compact_json(const std::string& s) {
  std::string o;
  o.reserve(s.size());
  // esc marks the character after a backslash, so an escaped quote does not end the string and
  // blanks after it survive. Dropping the line breaks is what lets a whole captures file fit on
  // one line of the history.
  bool in_str = false, esc = false;
  for (char c : s) {
    if (in_str) {
      o += c;
      if (esc)
        esc = false;
      else if (c == '\\')
        esc = true;
      else if (c == '"')
        in_str = false;
    } else if (c == '"') {
      in_str = true;
      o += c;
    } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
      o += c;
    }
  }
  return o;
}

std::string json_string(const char* s) {
  std::string o = "\"";
  char buf[8];
  for (; *s; s++) {
    // The cast keeps bytes from 0x80 up out of the control range where char is signed; they are
    // copied through unchanged.
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c == '"' || c == '\\') {
      o += '\\';
      o += char(c);
    } else if (c < 32) {
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      o += buf;
    } else {
      o += char(c);
    }
  }
  return o + "\"";
}

// One history line: the v2 form names the persisted copy, the v1 form
// holds the whole snapshot.
std::string history_line(int version, uint32_t seq, const char* reason, uint64_t sig, const std::string& tail) {
  // Game id, session and reason go in without escaping. That works because configure_history
  // reduces the id to letters, digits, '-' and '_', the session is built from a time stamp and a
  // process id, and the reasons are literals without quotes. tail must be one complete key and
  // value.
  char head[512];
  std::snprintf(head, sizeof head,
                "{\"schema\":\"kelvane overlay capture addendum v%d\",\"game\":\"%s\",\"session\":\"%s\","
                "\"sequence\":%u,\"reason\":\"%s\",\"fnv64\":\"%016llX\",",
                version, s_history_game_id, s_history_session, seq, reason, (unsigned long long)sig);
  return head + tail + "}\n";
}

void history_write(const std::string& text, uint64_t sig, const char* reason) {
  // Held across the disk writes, so lines are appended in the order of their sequence numbers even
  // when both writer threads arrive together. Only the immediately preceding signature is
  // compared: contents A, A, B, A leave three lines.
  plat_mutex_lock(&s_history_mutex);
  if (!s_history_enabled || (s_history_written && sig == s_history_last_sig)) {
    plat_mutex_unlock(&s_history_mutex);
    return;
  }
  // The number is used up even if the writes below fail, so the history may show gaps.
  const uint32_t seq = ++s_history_sequence;
  char err[512];
  std::string line;
  bool persist_failed = false;
  if (s_history_persist_dir[0]) {
    char target[kPathMax + kPersistMax + 160], tmp[sizeof target + 32];
    std::snprintf(target, sizeof target, "%s/%s_%s_%04u_%016llX.json", s_history_persist_dir, s_history_game_id,
                  s_history_session, seq, (unsigned long long)sig);
    std::snprintf(tmp, sizeof tmp, "%s.tmp-p%ld", target, plat_process_self_id());
    if (plat_make_folders(s_history_persist_dir, err, sizeof err) == 0 &&
        plat_file_write_durable(tmp, text.data(), text.size(), err, sizeof err) == 0 &&
        plat_file_rename_durable(tmp, target, err, sizeof err) == 0) {
      line = history_line(2, seq, reason, sig, "\"snapshot\":" + json_string(target));
    } else {
      std::remove(tmp);
      std::printf("kelvane: failed to persist overlay capture snapshot %s\n", target);
      std::fflush(stdout);
      persist_failed = true;
    }
  }
  // Reached with an empty line when no persist folder is set or when storing the copy failed. The
  // full text then goes into the history line itself, so the evidence does not depend on that
  // folder.
  if (line.empty()) line = history_line(1, seq, reason, sig, "\"captures\":" + compact_json(text));
  if (plat_file_append_line_durable(s_history_addendum, line.data(), line.size(), err, sizeof err) != 0) {
    std::fprintf(stderr, "kelvane: failed to append overlay capture history %s\n", s_history_addendum);
  } else if (!persist_failed) {
    // After a failed copy the signature is not remembered, so the same content coming again is not
    // skipped as a duplicate and gets another try at the persist folder.
    s_history_last_sig = sig;
    s_history_written = 1;
  }
  plat_mutex_unlock(&s_history_mutex);
}

// ---- writing and committing --------------------------------------------------------------------------

// Writes and commits one snapshot; its content signature, or 0 when nothing
// was committed to the snapshot folder.
uint64_t write_commit(const CaptureView& v, uint64_t seq, const char* reason) {
  std::string text;
  // Building the text can run out of memory, since it holds the windows in base64 and again as
  // address lists. The exception must not leave a writer thread, so it becomes the same 0 as a
  // failed write and the caller decides about a retry.
  try {
    text = captures_text(v);
  } catch (...) {
    return 0;
  }
  const long pid = plat_process_self_id();
  char tmp[kPathMax + 64], err[1024];
  // Process id and sequence make the name unique, so the two writer threads and a second process
  // on the same path never write the same temporary file.
  std::snprintf(tmp, sizeof tmp, "%s.%lu.%llu.tmp", s_capture_path, (unsigned long)pid, (unsigned long long)seq);
  if (plat_file_write_durable(tmp, text.data(), text.size(), err, sizeof err) != 0) {
    std::fprintf(stderr, "kelvane: overlay capture not written: %s\n", err);
    return 0;
  }
  // Hashes the file as read back, not the text in memory, so the signature belongs to what is
  // really on disk.
  const uint64_t sig = capture_file_sig(tmp);
  if (!sig) {
    std::remove(tmp);
    return 0;
  }
  char folder[kPathMax + 8], snap[kPathMax + 64];
  bool have_snapshot = false;
  plat_mutex_lock(&s_commit_mutex);
  std::snprintf(folder, sizeof folder, "%s.d", s_capture_path);
  if (plat_make_folders(folder, err, sizeof err) == 0) {
    bool identical = false;
    // The first name is the plain signature, then "-1", "-2" and so on. A file that is already
    // there is hashed again instead of being trusted by its name: matching content is reused and
    // nothing is written, while a damaged or edited file is left alone and the next name is tried.
    for (unsigned n = 0; n < 10000; n++) {
      if (n == 0)
        std::snprintf(snap, sizeof snap, "%s/%016llX.json", folder, (unsigned long long)sig);
      else
        std::snprintf(snap, sizeof snap, "%s/%016llX-%u.json", folder, (unsigned long long)sig, n);
      if (!file_exists(snap)) break;
      if (capture_file_sig(snap) == sig) {
        identical = true;
        break;
      }
    }
    if (identical) {
      have_snapshot = true;
    } else {
      char copy[sizeof snap + 48];
      std::snprintf(copy, sizeof copy, "%s.%lu.%llu.tmp", snap, (unsigned long)pid, (unsigned long long)seq);
      if (plat_file_write_durable(copy, text.data(), text.size(), err, sizeof err) == 0 &&
          plat_file_rename_durable(copy, snap, err, sizeof err) == 0) {
        have_snapshot = true;
      } else {
        std::remove(copy);
        std::fprintf(stderr, "kelvane: ERROR: additive capture history write failed: %s\n", err);
      }
    }
  } else {
    std::fprintf(stderr, "kelvane: ERROR: additive capture history write failed: %s\n", err);
  }
  // If sequence 8 is already in place when 7 finishes, 7 stays in the snapshot folder but must not
  // replace the newer captures file. The test is strict, so a retry of 8 itself may move its file
  // again.
  if (seq < s_latest_commit_seq) {
    std::remove(tmp);
  } else if (plat_file_rename_durable(tmp, s_capture_path, err, sizeof err) == 0) {
    s_latest_commit_seq = seq;
  } else {
    std::remove(tmp);
    std::fprintf(stderr, "kelvane: ERROR: latest capture write failed: %s\n", err);
  }
  plat_mutex_unlock(&s_commit_mutex);
  // The snapshot folder decides success, not the captures file. A caller that sees 0 keeps the
  // snapshot and retries, even if the captures file was updated meanwhile.
  if (!have_snapshot) return 0;
  history_write(text, sig, reason);
  return sig;
}

// ---- the writer threads ------------------------------------------------------------------------------

void preserve_main(void*) {
  // Takes snapshots from the head of the queue and writes them with the mutex released, so the
  // main thread can go on queueing. A stop overrides the hold and does not end the loop at once:
  // what is queued is written first.
  plat_thread_lower_priority();
  plat_mutex_lock(&s_preserve_mutex);
  for (;;) {
    while ((!s_preserve_head || s_preserve_held) && !s_preserve_stop)
      plat_cond_wait(&s_preserve_cond, &s_preserve_mutex);
    OverlayCaptureSnapshot* s = s_preserve_head;
    // The wait above ends with an empty queue only after a stop, so this is the thread's normal
    // exit.
    if (!s) break;
    s_preserve_head = s->next;
    if (!s_preserve_head) s_preserve_tail = nullptr;
    s_preserve_count--;
    s->next = nullptr;
    plat_mutex_unlock(&s_preserve_mutex);
    const uint64_t sig = write_commit(s->v, s->seq, "preserve-outgoing");
    plat_mutex_lock(&s_preserve_mutex);
    if (sig) {
      snapshot_free(s);
      continue;
    }
    s->attempts++;
    if (s_preserve_stop && s->attempts >= kStopAttempts) {
      std::fprintf(stderr, "kelvane: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n");
      snapshot_free(s);
      continue;
    }
    // A failed snapshot goes to the tail, so one that keeps failing does not block those behind
    // it. Its next pointer was cleared when it was taken out, which keeps the list properly ended.
    // This path ignores kPreserveCap.
    if (s_preserve_tail)
      s_preserve_tail->next = s;
    else
      s_preserve_head = s;
    s_preserve_tail = s;
    s_preserve_count++;
    // The pauses are 100, 200 and 300 ms, then 1000 ms from the fourth failure on. The mutex is
    // released while sleeping, so queueing goes on; a stop asked for meanwhile is noticed when the
    // sleep ends.
    const uint32_t wait = s->attempts >= 4 ? 1000 : s->attempts * 100;
    plat_mutex_unlock(&s_preserve_mutex);
    plat_sleep_ns(uint64_t(wait) * 1000000ull);
    plat_mutex_lock(&s_preserve_mutex);
  }
  plat_mutex_unlock(&s_preserve_mutex);
}

bool preserve_start() {
  ensure_locks();
  if (s_preserve_thread) return true;
  // Cleared before the thread starts, or a writer started again after overlay_capture_wait_pending
  // would see the old stop and leave as soon as its queue was empty.
  s_preserve_stop = false;
  s_preserve_thread = plat_thread_start("ovl-preserve-wr", 0, preserve_main, nullptr);
  return s_preserve_thread != nullptr;
}

// Queues a snapshot for the writer; false when the queue is full (the
// caller writes it itself) or the writer is gone.
bool preserve_queue(OverlayCaptureSnapshot* s, bool over_cap) {
  plat_mutex_lock(&s_preserve_mutex);
  // Ownership passes to the queue only when this is true; otherwise the caller still has to write
  // or free the snapshot. over_cap is for shutdown, where the last periodic snapshot must get in
  // even behind eight others.
  const bool ok = s_preserve_thread && (over_cap || s_preserve_count < int(kPreserveCap));
  if (ok) {
    if (s_preserve_tail)
      s_preserve_tail->next = s;
    else
      s_preserve_head = s;
    s_preserve_tail = s;
    s_preserve_count++;
    plat_cond_signal(&s_preserve_cond);
  }
  plat_mutex_unlock(&s_preserve_mutex);
  return ok;
}

void autocap_write_main(void*) {
  plat_thread_lower_priority();
  OverlayCaptureSnapshot* s = s_autocap_write_job;
  // result must be written before the state becomes 2: the atomic store is what makes it visible
  // to the tick that reads 2.
  s->result = write_commit(s->v, s->seq, "autocap");
  s_autocap_write_state.store(2);
}

bool autocap_start_writer() {
  // The state has to be 1 before the thread exists. Set afterwards, it could overwrite the 2 of a
  // writer that finished quickly, and the tick would never collect the job. s_autocap_write_job
  // must be set before the call as well.
  s_autocap_write_state.store(1);
  s_autocap_write_thread = plat_thread_start("ovl-capture-wr", 0, autocap_write_main, nullptr);
  if (s_autocap_write_thread) return true;
  s_autocap_write_state.store(0);
  return false;
}

// Blocks until the writer is done, and puts the state back to 0 without looking at the outcome.
// Callers judge success by the job's result.
void autocap_join() {
  if (!s_autocap_write_thread) return;
  plat_thread_join(s_autocap_write_thread);
  s_autocap_write_thread = nullptr;
  s_autocap_write_state.store(0);
}

// In ticks: 6, 12, 18 and so on for n = 0, 1, 2, reaching the limit of 60 at n = 9.
uint64_t retry_delay(uint32_t n) { return 6ull * (n + 1) < 60 ? 6ull * (n + 1) : 60; }

// Hands the pending signature to the active code provider.
void provider_request(uint64_t now) {
  if (!s_autocap_provider_sig_pending || now < s_autocap_provider_retry_frame) return;
  const KelvaneCodeProvider* p = code_provider_active();
  // A busy provider is not counted as an attempt. The signature stays pending and is offered again
  // on the next tick.
  if (p->busy && p->busy()) return;
  const int registered = overlay_loader_registered_count();
  if (s_autocap_provider_sig_pending == s_autocap_sig_at_req && registered == s_autocap_reg_at_req) {
    // The last run compiled this very evidence and gained nothing.
    s_autocap_futile++;
    // Doubles up to 64. The first futile round gives a factor of 2, so the next sample may come
    // after 600 ticks or 10 s; at 64 it is 19200 ticks or 320 s. An accepted request sets the
    // factor back to 1.
    if (s_autocap_backoff < 64) s_autocap_backoff *= 2;
    s_autocap_next_ok = now + uint64_t(s_autocap_backoff) * 300;
    s_autocap_next_ok_ms = now_ms() + uint64_t(s_autocap_backoff) * 5000;
    s_autocap_provider_sig_pending = 0;
    return;
  }
  if (p->request && p->request()) {
    s_autocap_triggers++;
    s_autocap_backoff = 1;
    s_autocap_sig_at_req = s_autocap_provider_sig_pending;
    s_autocap_reg_at_req = registered;
    s_autocap_provider_sig_pending = 0;
  } else {
    s_autocap_provider_retry_frame = now + retry_delay(s_autocap_provider_attempts);
    s_autocap_provider_attempts++;
  }
}

void window_free_all() {
  for (uint32_t i = 0; i < s_count; i++) std::free(s_entries[i].bytes);
  s_count = 0;
}

}  // namespace

// ---- configuration -----------------------------------------------------------------------------------

int overlay_capture_set_path(const char* path) {
  if (!path || !*path) path = "overlay_captures.json";
  const size_t n = std::strlen(path);
  // The limit leaves room for the terminator in s_capture_path. A longer path is refused and the
  // earlier one stays in force.
  if (n > kPathMax) {
    std::fprintf(stderr, "kelvane: overlay capture path is too long (%zu bytes)\n", n);
    return 0;
  }
  ensure_locks();
  plat_mutex_lock(&s_commit_mutex);
  std::memcpy(s_capture_path, path, n + 1);
  plat_mutex_unlock(&s_commit_mutex);
  preserve_start();
  return 1;
}

void overlay_capture_init(const char* dir) {
  // The buffer is larger than the limit of overlay_capture_set_path, so an overlong folder that
  // gets cut off here is still too long there and is refused instead of being used in shortened
  // form.
  char path[kPathMax + 64];
  std::snprintf(path, sizeof path, "%s/overlay_captures.json", dir ? dir : ".");
  overlay_capture_set_path(path);
}

void overlay_capture_set_out_dir(const char* dir) { overlay_capture_init(dir); }
void overlay_capture_set_enabled(int on) { s_enabled = on != 0; }
void overlay_autocapture_set_enabled(int on) { s_autocap_enabled = on != 0; }
const char* overlay_capture_path() { return s_capture_path; }

void overlay_capture_configure_history(int enabled, const char* persist_dir, const char* game_id) {
  ensure_locks();
  plat_mutex_lock(&s_history_mutex);
  s_history_sequence = 0;
  s_history_last_sig = 0;
  s_history_written = 0;
  s_history_enabled = enabled != 0;
  std::snprintf(s_history_persist_dir, sizeof s_history_persist_dir, "%s", persist_dir ? persist_dir : "");
  size_t k = 0;
  // The id becomes part of file names and of unescaped JSON, so other characters turn into '_':
  // "ABCD_123.45" becomes "ABCD_123_45". It is cut after 63 characters, and an empty one becomes
  // "UNKNOWN".
  for (const char* g = game_id ? game_id : ""; *g && k < kIdMax; g++, k++) {
    const char c = *g;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    s_history_game_id[k] = keep ? c : '_';
  }
  s_history_game_id[k] = 0;
  if (!k) std::snprintf(s_history_game_id, sizeof s_history_game_id, "UNKNOWN");
  // The history file lies beside the captures file as its path stands now. A later change of the
  // capture path does not move it, so set the path first.
  const char* slash = std::strrchr(s_capture_path, '/');
  if (slash)
    std::snprintf(s_history_addendum, sizeof s_history_addendum, "%.*s/overlay_captures.addendum.jsonl",
                  int(slash - s_capture_path), s_capture_path);
  else
    std::snprintf(s_history_addendum, sizeof s_history_addendum, "./overlay_captures.addendum.jsonl");
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  // Sequence numbers start again at 1 here; the UTC time and process id keep this run's lines and
  // file names apart from those of earlier runs.
  std::snprintf(s_history_session, sizeof s_history_session, "%s-p%d", stamp, int(plat_process_self_id()));
  plat_mutex_unlock(&s_history_mutex);
  if (s_history_enabled) {
    std::printf("kelvane: durable overlay capture history enabled (%s%s%s)\n", s_history_addendum,
                s_history_persist_dir[0] ? "; immutable dir=" : "", s_history_persist_dir);
    std::fflush(stdout);
  }
}

// ---- the DMA hooks ---------------------------------------------------------------------------------------

void overlay_capture_on_dma(uint32_t addr, uint32_t len, const uint8_t* bytes) {
  if (!s_enabled || !len || !bytes) return;
  if (!s_active.load()) {
    if (!fntrace_is_game_started()) return;
    s_active.store(1);
  }
  const uint64_t t = host_span_begin();
  uint32_t i = 0;
  while (i < s_count && s_entries[i].addr != addr) i++;
  if (i < s_count) {
    OverlayCaptureWindow& w = s_entries[i];
    // Windows are matched by start address alone, so a transfer of another length to the same
    // address replaces the old one. Unchanged bytes end here, which spares the cache check when a
    // game loads the same overlay again.
    if (w.len != len || std::memcmp(w.bytes, bytes, len) != 0) {
      // The new copy is allocated before the old one is freed, so when memory runs out the earlier
      // window stays whole.
      if (uint8_t* copy = static_cast<uint8_t*>(std::malloc(len))) {
        std::memcpy(copy, bytes, len);
        std::free(w.bytes);
        w.bytes = copy;
        w.len = len;
        overlay_loader_check_cache(addr, len, bytes);
      }
    }
  } else if (s_count < kWindowCap) {
    if (uint8_t* copy = static_cast<uint8_t*>(std::malloc(len))) {
      std::memcpy(copy, bytes, len);
      s_entries[s_count++] = {addr, len, copy};
      overlay_loader_check_cache(addr, len, bytes);
    }
  }
  host_span_end(HOST_SPAN_CAPTURE_ON_DMA, t, addr);
}

void overlay_capture_before_dma(uint32_t addr, uint32_t len) {
  if (!s_enabled || !s_active.load() || !len) return;
  const uint32_t ram = g_psx_ram_size;
  const uint32_t start = addr & g_psx_ram_mask & 0x7FFFFFu;
  if (start >= ram) return;
  // Compared this way round because start + len could overflow for a large len. With 2 MiB of RAM,
  // start 0x1FF000 and len 0x2000 the end is clipped to 0x200000.
  const uint32_t end = len > ram - start ? ram : start + len;
  const uint32_t first = start >> 12, last = (end - 1) >> 12;
  bool executed = false;
  // Tests the whole pages the transfer touches, not just its bytes. Most transfers hit pages where
  // nothing ran and leave here without the cost of a RAM copy.
  for (uint32_t w = first * 32; w < (last + 1) * 32 && !executed; w++) executed = g_dirty_ram_exec_pc_bitmap[w] != 0;
  if (!executed) return;
  const uint64_t t = host_span_begin();
  // Must happen before the transfer writes, as RAM still holds the code that the evidence
  // describes. The margin adds executed neighbour pages, so code that crosses the edge of the
  // transfer is captured in one piece.
  OverlayCaptureSnapshot* s = preserve_start() ? snapshot_take(start, end, 1) : nullptr;
  // With a full queue or no writer thread, the snapshot is written right here and the caller waits
  // for the disk. If there was no memory for a copy, the live arrays are written directly, which
  // is sound because the caller stands still meanwhile.
  if (!s || !preserve_queue(s, false)) {
    uint64_t sig = 0;
    if (s) {
      sig = write_commit(s->v, s->seq, "preserve-sync-fallback");
      snapshot_free(s);
    } else {
      CaptureView v;
      live_view(&v);
      capture_executed_pages(v.pages, v.page_words, v.exec, start, end, 1);
      sig = write_commit(v, s_snapshot_seq.fetch_add(1) + 1, "preserve-sync-fallback");
    }
    if (!sig)
      std::fprintf(stderr, "kelvane: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n");
  }
  // Done even if nothing could be saved, since the old evidence would otherwise be attached to the
  // bytes about to arrive. The margin pages are not cleared: their code stays in RAM and will be
  // captured again later.
  clear_evidence(first, last);
  host_span_end(HOST_SPAN_CAPTURE_BEFORE_DMA, t, addr);
}

// ---- writing -------------------------------------------------------------------------------------------------

void overlay_capture_write_json() {
  // Writes from the live arrays on the calling thread and leaves the evidence as it is, so the
  // next snapshot contains it again.
  if (!s_active.load()) return;
  ensure_locks();
  CaptureView v;
  live_view(&v);
  capture_executed_pages(v.pages, v.page_words, v.exec, 0, v.ram_size, 0);
  write_commit(v, s_snapshot_seq.fetch_add(1) + 1, "shutdown-or-manual");
}

void overlay_autocapture_tick() {
  const uint64_t t = host_span_begin();
  // The branches below run at most one step per tick, and their order matters: a finished write is
  // collected first, then a failed one retried, then the provider served, and only with all of
  // that settled is a new sample considered. As the enable switch is tested after those, turning
  // autocapture off still lets a snapshot already taken reach the disk and the provider.
  const uint64_t now = ++s_frame;
  const int state = s_autocap_write_state.load();
  if (state == 2) {
    s_autocap_gate_hit = 1;
    autocap_join();
    OverlayCaptureSnapshot* job = s_autocap_write_job;
    if (job && !job->result) {
      // The job is kept. The join has set the state to 0, so later ticks take the write-retry
      // branch until a new writer can be started.
      job->next_attempt_frame = now + retry_delay(job->attempts);
      job->attempts++;
    } else if (job) {
      s_autocap_provider_retry_frame = now;
      s_autocap_provider_sig_pending = job->result;
      s_autocap_provider_attempts = 0;
      s_autocap_write_job = nullptr;
      snapshot_free(job);
      provider_request(now);
    }
  } else if (s_autocap_write_job && state == 0) {
    s_autocap_gate_hit = 2;
    OverlayCaptureSnapshot* job = s_autocap_write_job;
    if (now >= job->next_attempt_frame && !autocap_start_writer()) {
      job->next_attempt_frame = now + retry_delay(job->attempts);
      job->attempts++;
    }
  } else if (s_autocap_provider_sig_pending) {
    s_autocap_gate_hit = 3;
    provider_request(now);
  } else if (!s_autocap_enabled || !s_active.load()) {
    s_autocap_gate_hit = 4;
  } else if (state == 1) {
    s_autocap_gate_hit = 5;
  } else if (now - s_autocap_last_check < 120 && now_ms() - s_autocap_last_check_ms < 2000) {
    // Waiting requires both limits to be unmet, so whichever is reached first opens the gate: 120
    // ticks when emulation runs fast, 2000 ms when it runs slowly.
    s_autocap_gate_hit = 6;
  } else {
    const uint64_t ms = now_ms();
    s_autocap_gate_hit = 0;
    s_autocap_last_check = now;
    s_autocap_last_check_ms = ms;
    s_autocap_last_sample_ms = ms;
    s_autocap_last_delta = g_dirty_window_dispatches - s_autocap_last_disp;
    s_autocap_last_insns_delta = g_dirty_ram_insns_run - s_autocap_last_insns;
    s_autocap_last_disp = g_dirty_window_dispatches;
    s_autocap_last_insns = g_dirty_ram_insns_run;
    const KelvaneCodeProvider* p = code_provider_active();
    // Either figure is enough to count as activity: 128 window dispatches or 100000 interpreted
    // instructions since the last sample. The baselines above move on with each sample, whether or
    // not a snapshot follows.
    const bool quiet = s_autocap_last_delta < 128 && s_autocap_last_insns_delta < 100000;
    const bool limited = now < s_autocap_next_ok && ms < s_autocap_next_ok_ms;
    if (!quiet && !cdrom_load_in_progress() && !(p->busy && p->busy()) && !limited) {
      // Set before the copy is attempted, so a failed allocation also waits 300 ticks or 5 s,
      // whichever comes first, before the next try.
      s_autocap_next_ok = now + 300;
      s_autocap_next_ok_ms = ms + 5000;
      OverlayCaptureSnapshot* s = snapshot_take(0, g_psx_ram_size, 1);
      if (s) {
        s_autocap_write_job = s;
        if (autocap_start_writer()) {
          // Cleared only once the writer has the copy. If the thread could not be started, the
          // snapshot is dropped and the live evidence remains for a later sample.
          clear_evidence(0, g_psx_ram_size / 4096 - 1);
        } else {
          s_autocap_write_job = nullptr;
          snapshot_free(s);
        }
      }
    }
  }
  host_span_end(HOST_SPAN_AUTOCAPTURE_TICK, t, s_autocap_gate_hit);
}

void overlay_capture_wait_pending() {
  // Without the locks no writer was ever started, and there is no mutex to take.
  if (!s_locks) return;
  autocap_join();
  if (OverlayCaptureSnapshot* job = s_autocap_write_job) {
    s_autocap_write_job = nullptr;
    if (job->result) {
      snapshot_free(job);
    } else {
      // The count starts afresh, so earlier failures do not use up the tries left to the
      // preservation writer after the stop. The job goes through that queue because it retries
      // without needing ticks, which no longer come.
      job->attempts = 0;
      if (!preserve_start() || !preserve_queue(job, true)) {
        std::fprintf(stderr, "kelvane: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n");
        snapshot_free(job);
      }
    }
  }
  plat_mutex_lock(&s_preserve_mutex);
  // Set after the last job is queued, so the writer finds it before it may leave. The join then
  // waits until the queue is empty, by success or by giving up.
  s_preserve_stop = true;
  plat_cond_broadcast(&s_preserve_cond);
  plat_mutex_unlock(&s_preserve_mutex);
  if (s_preserve_thread) {
    plat_thread_join(s_preserve_thread);
    s_preserve_thread = nullptr;
  }
}

void overlay_autocapture_shutdown() {
  autocap_join();
  // Drops an uncommitted job without writing it. Call overlay_capture_wait_pending first if its
  // evidence is to be kept.
  snapshot_free(s_autocap_write_job);
  s_autocap_write_job = nullptr;
  s_autocap_write_state.store(0);
}

// ---- status ------------------------------------------------------------------------------------------------

uint32_t overlay_capture_count() { return s_count; }

void overlay_autocapture_get_status(uint32_t* enabled, uint32_t* triggers, uint64_t* last_dispatch_delta) {
  if (enabled) *enabled = uint32_t(s_autocap_enabled);
  if (triggers) *triggers = s_autocap_triggers;
  if (last_dispatch_delta) *last_dispatch_delta = s_autocap_last_delta;
}

uint64_t overlay_autocapture_last_insns_delta() { return s_autocap_last_insns_delta; }

void overlay_autocapture_get_futility(uint32_t* backoff, uint32_t* futile) {
  if (backoff) *backoff = s_autocap_backoff;
  if (futile) *futile = s_autocap_futile;
}

const char* overlay_autocapture_gate_name() {
  // Indexed by the numbers that overlay_autocapture_tick stores in s_autocap_gate_hit, so the
  // order must follow the tick. 0 means the last tick got as far as sampling.
  static const char* const names[] = {"none",     "write-join", "write-retry", "provider-pending",
                                      "disabled", "write-busy", "interval"};
  return s_autocap_gate_hit >= 1 && s_autocap_gate_hit <= 6 ? names[s_autocap_gate_hit] : "none";
}

uint64_t overlay_autocapture_ms_since_sample() {
  const uint64_t now = now_ms();
  // Gives 0 before the first sample, and also when the clock reads earlier than that sample, as
  // after a change through overlay_capture_set_clock; the unsigned difference would otherwise be
  // huge.
  return s_autocap_last_sample_ms && now >= s_autocap_last_sample_ms ? now - s_autocap_last_sample_ms : 0;
}

void overlay_autocapture_get_gates(int* capture_active, int* write_state, int* job_pending, int* job_attempts,
                                   int* provider_pending, int* provider_attempts) {
  if (capture_active) *capture_active = s_active.load();
  if (write_state) *write_state = s_autocap_write_state.load();
  if (job_pending) *job_pending = s_autocap_write_job != nullptr;
  if (job_attempts) *job_attempts = s_autocap_write_job ? int(s_autocap_write_job->attempts) : 0;
  if (provider_pending) *provider_pending = s_autocap_provider_sig_pending != 0;
  if (provider_attempts) *provider_attempts = int(s_autocap_provider_attempts);
}

uint32_t overlay_capture_get_region_crc(uint32_t addr, uint32_t size) {
  // Zero-filled, so gaps between windows count as zero bytes in the CRC. For size 0 one byte is
  // allocated, to tell success from failure, and the CRC covers nothing.
  uint8_t* buf = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
  if (!buf) return 0;
  for (uint32_t i = 0; i < s_count; i++) {
    const OverlayCaptureWindow& w = s_entries[i];
    // A window that begins before addr is left out entirely even if it reaches into the region;
    // one that runs past the end is cut. For addr 0x1000 and size 0x100, a window at 0x10F0 of
    // 0x40 bytes supplies 0x10 bytes at offset 0xF0. Where windows overlap, the later table slot
    // wins.
    if (w.addr < addr || w.addr - addr >= size) continue;
    const uint32_t off = w.addr - addr, n = w.len < size - off ? w.len : size - off;
    std::memcpy(buf + off, w.bytes, n);
  }
  const uint32_t crc = crc32_compute(buf, size);
  std::free(buf);
  return crc;
}

// ---- test seams ----------------------------------------------------------------------------------------------

void overlay_capture_reset() {
  // The writers must be finished before the path, counters and sequences below change under them.
  // The spare is freed after that because releasing a job may put it into the spare slot.
  overlay_capture_wait_pending();
  overlay_autocapture_shutdown();
  window_free_all();
  std::free(s_spare.exchange(nullptr));
  s_enabled = 0;
  s_active.store(0);
  s_autocap_enabled = 0;
  std::snprintf(s_capture_path, sizeof s_capture_path, "overlay_captures.json");
  s_latest_commit_seq = 0;
  s_snapshot_seq.store(0);
  s_preserve_stop = false;
  s_preserve_held = false;
  s_preserve_count = 0;
  s_autocap_gate_hit = 0;
  s_frame = 0;
  s_autocap_last_check = s_autocap_last_check_ms = s_autocap_last_sample_ms = 0;
  s_autocap_last_disp = s_autocap_last_delta = s_autocap_last_insns = s_autocap_last_insns_delta = 0;
  s_autocap_next_ok = s_autocap_next_ok_ms = 0;
  s_autocap_provider_sig_pending = s_autocap_provider_retry_frame = 0;
  s_autocap_provider_attempts = 0;
  s_autocap_sig_at_req = 0;
  s_autocap_reg_at_req = -1;
  s_autocap_backoff = 1;
  s_autocap_futile = s_autocap_triggers = 0;
  s_history_enabled = 0;
  s_history_persist_dir[0] = 0;
  s_history_sequence = 0;
  s_history_last_sig = 0;
  s_history_written = 0;
  s_clock = nullptr;
}

// Null goes back to the platform's monotonic clock.
void overlay_capture_set_clock(uint64_t (*clock)()) { s_clock = clock; }
void overlay_capture_force_active() { s_active.store(1); }

// The snapshot being written at the moment is not counted, since the writer takes it off the queue
// first.
int overlay_capture_preserve_queued() {
  if (!s_locks) return 0;
  plat_mutex_lock(&s_preserve_mutex);
  const int n = s_preserve_count;
  plat_mutex_unlock(&s_preserve_mutex);
  return n;
}

void overlay_capture_hold_preserve(int on) {
  ensure_locks();
  plat_mutex_lock(&s_preserve_mutex);
  s_preserve_held = on != 0;
  // Releasing the hold has to wake the writer, which may be waiting with snapshots already queued;
  // without this they would lie there until the next one arrives.
  plat_cond_broadcast(&s_preserve_cond);
  plat_mutex_unlock(&s_preserve_mutex);
}

void* overlay_capture_snapshot_take() { return snapshot_take(0, g_psx_ram_size, 1); }
void overlay_capture_snapshot_release(void* s) { snapshot_free(static_cast<OverlayCaptureSnapshot*>(s)); }
// Payload alone: RAM and five bitmaps, without the record in front that the real allocation also
// includes.
size_t overlay_capture_snapshot_bytes() { return size_t(g_psx_ram_size) + 5 * size_t(kWordBits) * 4; }
