// Guest text translation: the tables and their loading, the language, and
// the dispatch hook (see text_xlate.h). Table files load in file-name order,
// so which of two duplicate definitions wins is the same on every machine.
// A file that does not parse is refused with a line naming it and the reason
// (and listed in the report), and not counted; invalid entries are skipped
// silently; the one summary line counts what was stored.
#include "mods/text_xlate.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "config/config_toml.h"
#include "diag/diag_marks.h"
#include "mods/text_xlate_codec.h"
#include "mods/text_xlate_internal.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/devices/psx_hash.h"


namespace fs = std::filesystem;

XlateState g_xl;

namespace {

constexpr size_t k_table_file_limit = 16u << 20;

// PSX_XLATE_ALLOW_NUL, read the first time a source check needs it.
std::atomic<int> s_allow_nul{-1};

bool no_apply_lang(const std::string& l) { return l.empty() || l == "jp" || l == "off"; }

const toml::value* find_key(const toml::value& table, const std::string& key) {
  const toml::table& t = table.as_table();
  auto it = t.find(key);
  return it == t.end() ? nullptr : &it->second;
}

std::string str_or(const toml::value& t, const std::string& key, const char* def) {
  const toml::value* v = find_key(t, key);
  return v && v->is_string() ? v->as_string().str : def;
}

int64_t int_or(const toml::value& t, const char* key, int64_t def) {
  const toml::value* v = find_key(t, key);
  return v && v->is_integer() ? v->as_integer() : def;
}

// The text for the active language; `en` only when that key is absent.
std::string chosen_text(const toml::value& t, const std::string& lang, const char* suffix) {
  if (find_key(t, lang + suffix)) return str_or(t, lang + suffix, "");
  return str_or(t, std::string("en") + suffix, "");
}

const toml::array* array_of(const toml::value& root, const char* key) {
  const toml::value* v = find_key(root, key);
  return v && v->is_array() ? &v->as_array() : nullptr;
}

// The table file's document, or false with the reason it is refused.
bool parse_file(const fs::path& path, toml::value& root, std::string& why) {
  const KelvaneV4::TomlRead result = KelvaneV4::toml_read_file(path, k_table_file_limit, root, why);
  if (result != KelvaneV4::TomlRead::ok) {
    why = KelvaneV4::toml_read_message(result, why);
    return false;
  }
  if (!root.is_table()) {
    why = "the document is not a table";
    return false;
  }
  return true;
}

struct LoadCounts {
  size_t entries = 0, glyphs = 0, vpatches = 0, files = 0;
};

void load_file(const toml::value& root, bool no_apply, LoadCounts& n) {
  const std::string& lang = g_xl.lang;
  if (const toml::array* a = array_of(root, "entry")) {
    for (const toml::value& e : *a) {
      if (!e.is_table() || !find_key(e, "src_hex")) continue;
      std::vector<uint8_t> src = hex_to_bytes(str_or(e, "src_hex", ""));
      std::string text = chosen_text(e, lang, "");
      if (src.empty() || text.empty()) continue;
      const std::string t = str_or(e, "term", "nul");
      const int32_t term = (t == "ffff" || t == "FFFF") ? XLATE_TERM_FFFF : t == "none" ? XLATE_TERM_NONE : XLATE_TERM_NUL;
      const uint32_t ram_addr = uint32_t(int_or(e, "ram_addr", 0));
      if (ram_addr) {
        g_xl.msg_inplace.push_back({ram_addr, std::move(src), std::move(text), term, false});
        continue;
      }
      const uint32_t hb = sj_head_bit(sj_text_head(src.data(), uint32_t(src.size())));
      g_xl.head[hb >> 6].fetch_or(1ull << (hb & 63));
      g_xl.table[record_hash(src.data(), uint32_t(src.size()))] = {std::move(text), term};
      ++n.entries;
    }
  }
  if (no_apply) return;
  if (const toml::array* a = array_of(root, "glyph_label")) {
    for (const toml::value& g : *a) {
      if (!g.is_table() || !find_key(g, "src_hex")) continue;
      const uint32_t addr = uint32_t(int_or(g, "addr", 0));
      std::vector<uint8_t> src = hex_to_bytes(str_or(g, "src_hex", ""));
      std::string text = chosen_text(g, lang, "");
      const uint32_t width = uint32_t(int_or(g, "width", int64_t(src.size())));
      if (!addr || src.empty() || text.empty() || width == 0 || width < src.size()) continue;
      g_xl.glyph_labels.push_back({addr, width, std::move(src), std::move(text), false});
      ++n.glyphs;
    }
  }
  if (const toml::array* a = array_of(root, "vram_patch")) {
    for (const toml::value& p : *a) {
      if (!p.is_table() || !find_key(p, "src_hex")) continue;
      const int64_t x = int_or(p, "x", -1), y = int_or(p, "y", -1), w = int_or(p, "w", 0), h = int_or(p, "h", 0);
      if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > 1024 || y + h > 512) continue;
      std::vector<uint16_t> src = hex_to_halfwords(str_or(p, "src_hex", ""));
      std::vector<uint16_t> dst = hex_to_halfwords(chosen_text(p, lang, "_hex"));
      if (src.size() != size_t(w * h) || dst.size() != size_t(w * h)) continue;
      g_xl.vram_patches.push_back({int32_t(x), int32_t(y), int32_t(w), int32_t(h), std::move(src), std::move(dst), 0});
      ++n.vpatches;
    }
  }
  if (const toml::array* a = array_of(root, "msg_sep")) {
    for (const toml::value& s : *a) {
      if (!s.is_table()) continue;
      if (const uint32_t addr = uint32_t(int_or(s, "addr", 0))) g_xl.msg_seps.push_back({addr, false});
    }
  }
}

// Regular files (links followed) ending exactly in ".toml", by name.
std::vector<fs::path> table_files(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (it->path().extension() == ".toml" && fs::is_regular_file(it->path(), fec)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });
  return files;
}

// The record at a passes a source check: no control byte but line feed and
// 0x10 outside double-byte characters.
bool source_ok(const uint8_t* b, uint32_t len) {
  for (uint32_t i = 0; i < len; ++i) {
    const uint8_t c = b[i];
    if (sj_lead(c)) {
      if (i + 1 == len) return true;
      if (sj_trail(b[i + 1])) ++i;
      continue;
    }
    if (c < 0x20 && c != 0x0A && c != 0x10) return false;
  }
  return true;
}

bool allow_nul() {
  int v = s_allow_nul.load(std::memory_order_relaxed);
  if (v < 0) {
    const char* e = std::getenv("PSX_XLATE_ALLOW_NUL");
    v = e && e[0] == '1';
    s_allow_nul.store(v);
  }
  return v != 0;
}

uint8_t ram_at(const uint8_t* ram, uint32_t a) { return xlate_in_ram(a) ? ram[xlate_ram_off(a)] : 0; }

bool at_text_boundary(const uint8_t* ram, uint32_t a) {
  if (!xlate_in_ram(a - 1) || ram_at(ram, a - 1) == 0) return true;
  return ram_at(ram, a - 1) == 0xFF && xlate_in_ram(a - 2) && ram_at(ram, a - 2) == 0xFF;
}

void capture(CPUState* cpu, uint32_t pc, uint32_t a, const uint8_t* rec, uint32_t len, int32_t t, uint64_t k) {
  std::lock_guard<std::mutex> lock(g_xl.mtx);
  auto it = g_xl.inv.find(k);
  if (it != g_xl.inv.end()) {
    CaptureRecord& r = it->second;
    ++r.count;
    r.addr = a, r.pc = pc, r.ra = cpu->gpr[31];
    return;
  }
  if (g_xl.inv.size() >= XLATE_CAPTURE_MAX) return;
  CaptureRecord r{};
  r.kept_len = uint8_t(std::min<uint32_t>(len, sizeof r.bytes));
  std::memcpy(r.bytes, rec, r.kept_len);
  r.len = uint16_t(len);
  r.addr = a, r.pc = pc, r.ra = cpu->gpr[31];
  r.first_frame = uint32_t(s_frame_count);
  r.count = 1;
  r.term = t;
  r.xl = g_xl.table.count(k) != 0;
  g_xl.inv.emplace(k, r);
}

void replace(CPUState* cpu, uint8_t* ram, int reg, const uint8_t* rec, uint32_t len, int32_t t, uint64_t k) {
  XlateEntry e;
  {
    std::lock_guard<std::mutex> lock(g_xl.mtx);
    auto it = g_xl.table.find(k);
    if (it == g_xl.table.end()) return;
    e = it->second;
  }
  if (t != XLATE_TERM_FFFF && !allow_nul() && !source_ok(rec, len)) return;
  std::vector<uint8_t> enc;
  sj_transcode(e.text, enc);
  if (enc.empty()) return;
  const int32_t m = e.term == XLATE_TERM_NUL ? t : e.term;
  std::vector<uint8_t> out;
  out.reserve(enc.size() + 8);
  for (uint8_t b : enc) {
    if (b == 0x0C) out.push_back(0x30), out.push_back(0xFC);
    else if (b == 0x0D) out.push_back(0x10), out.push_back(0xFC);
    else if (b == 0x0A) {
      if (m == XLATE_TERM_FFFF) out.push_back(0xFE), out.push_back(0xFF);
    } else out.push_back(b);
  }
  const uint32_t sp = cpu->gpr[29];
  if (out.empty() || out.size() > SJ_RECORD_MAX || sp < 0x80001000u) return;
  const uint32_t w = (sp - 0x900u) & ~7u;
  if (!xlate_in_ram(sp - 0x900u) || !xlate_in_ram(w + uint32_t(out.size()) + 2)) return;
  // Each byte goes through the RAM test: the window may wrap the mask.
  uint32_t a = w;
  for (uint8_t b : out) ram[xlate_ram_off(a++)] = b;
  ram[xlate_ram_off(a++)] = m == XLATE_TERM_FFFF ? 0xFF : 0x00;
  if (m == XLATE_TERM_FFFF) ram[xlate_ram_off(a++)] = 0xFF;
  memory_note_ram_written(xlate_ram_off(w), a - w);
  g_xl.scratch_ring[g_xl.scratch_pos.fetch_add(1) % XLATE_RING].store(w, std::memory_order_relaxed);
  cpu->gpr[reg] = w;
  g_xl.hits.fetch_add(1, std::memory_order_relaxed);
}

// The language both entry points take: PSX_LANG when set and not empty.
const char* env_lang() {
  const char* v = std::getenv("PSX_LANG");
  return v && *v ? v : nullptr;
}

// Empties the tables and patches (the inventory stays).
void clear_tables_locked() {
  for (auto& w : g_xl.filter) w.store(0, std::memory_order_relaxed);
  for (auto& w : g_xl.head) w.store(0, std::memory_order_relaxed);
  g_xl.table.clear();
  g_xl.glyph_labels.clear();
  g_xl.vram_patches.clear();
  g_xl.msg_inplace.clear();
  g_xl.msg_seps.clear();
  g_xl.glyph_pending = g_xl.msg_inplace_pending = g_xl.msg_sep_pending = g_xl.vram_patch_n = 0;
}

// Hashes what the loaded tables write and where, each field framed by its
// length, so two peers agree exactly when their guests would be changed
// alike: file names, comments and entries of other languages do not count.
class TableDigest {
 public:
  TableDigest() { psx_sha256_init(&ctx_); }
  void bytes(const void* p, size_t n) {
    const uint64_t len = n;
    psx_sha256_update(&ctx_, &len, sizeof len);
    psx_sha256_update(&ctx_, p, n);
  }
  void text(const std::string& s) { bytes(s.data(), s.size()); }
  void word(uint64_t v) { psx_sha256_update(&ctx_, &v, sizeof v); }
  template <class T>
  void list(const std::vector<T>& v) { bytes(v.data(), v.size() * sizeof(T)); }
  std::string hex() {
    uint8_t d[32];
    char out[65];
    psx_sha256_final(&ctx_, d);
    psx_sha256_hex(d, out);
    return out;
  }

 private:
  PsxSha256Ctx ctx_;
};

bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] == '1';
}

std::string digest_tables_locked() {
  if (!g_xl.apply_armed.load()) return "none";
  TableDigest d;
  d.text("kelvane-text-translation-1");
  d.text(g_xl.lang);
  d.word(env_on("PSX_XLATE_LE"));
  d.word(allow_nul());
  std::vector<uint64_t> keys;
  keys.reserve(g_xl.table.size());
  for (const auto& [k, e] : g_xl.table) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  d.word(keys.size());
  for (uint64_t k : keys) {
    const XlateEntry& e = g_xl.table.at(k);
    d.word(k);
    d.word(uint64_t(int64_t(e.term)));
    d.text(e.text);
  }
  d.word(g_xl.msg_inplace.size());
  for (const MsgInplace& m : g_xl.msg_inplace) {
    d.word(m.addr);
    d.word(uint64_t(int64_t(m.term)));
    d.list(m.src);
    d.text(m.text);
  }
  d.word(g_xl.glyph_labels.size());
  for (const GlyphLabel& g : g_xl.glyph_labels) {
    d.word(g.addr);
    d.word(g.width);
    d.list(g.src);
    d.text(g.text);
  }
  d.word(g_xl.vram_patches.size());
  for (const VramPatch& v : g_xl.vram_patches) {
    d.word(uint64_t(v.x) << 48 | uint64_t(v.y) << 32 | uint64_t(v.w) << 16 | uint64_t(v.h));
    d.list(v.src);
    d.list(v.dst);
  }
  d.word(g_xl.msg_seps.size());
  for (const MsgSep& m : g_xl.msg_seps) d.word(m.addr);
  return d.hex();
}

}  // namespace

namespace {

std::atomic<TextXlateHookPublisher> s_publish{nullptr};

// The hook only where it has work: the tables apply or capture is on.
void republish() {
  if (TextXlateHookPublisher publish = s_publish.load()) {
    const bool busy = g_xl.apply_armed.load() || g_xl.capture_on.load();
    publish(busy ? text_xlate_on_dispatch : nullptr);
  }
}

}  // namespace

void text_xlate_set_hook_publisher(TextXlateHookPublisher publish) {
  s_publish.store(publish);
  republish();
}

void xlate_load_tables_locked() {
  clear_tables_locked();
  for (auto& [k, r] : g_xl.inv) r.xl = false;
  std::error_code ec;
  if (g_xl.dir.empty() || !fs::exists(g_xl.dir, ec)) {
    g_xl.apply_armed.exchange(false);
    g_xl.digest = "none";
    republish();
    return;
  }
  const bool no_apply = no_apply_lang(g_xl.lang);
  LoadCounts n;
  g_xl.refused.clear();
  for (const fs::path& f : table_files(g_xl.dir)) {
    toml::value root;
    std::string why;
    bool loaded = parse_file(f, root, why);
    if (loaded) {
      try {
        load_file(root, no_apply, n);
      } catch (const std::exception& e) {
        // What the file added before the fault stays; the file is named.
        why = e.what();
        loaded = false;
      }
    }
    if (!loaded) {
      std::fprintf(stderr, "[xlate] table %s refused: %s\n", f.c_str(), why.c_str());
      g_xl.refused.push_back({f.string(), std::move(why)});
      continue;
    }
    ++n.files;
  }
  g_xl.glyph_pending = int32_t(g_xl.glyph_labels.size());
  g_xl.msg_inplace_pending = int32_t(g_xl.msg_inplace.size());
  g_xl.msg_sep_pending = int32_t(g_xl.msg_seps.size());
  g_xl.vram_patch_n = int32_t(g_xl.vram_patches.size());
  const bool any = !g_xl.table.empty() || !g_xl.glyph_labels.empty() || !g_xl.vram_patches.empty() ||
                   !g_xl.msg_inplace.empty() || !g_xl.msg_seps.empty();
  for (const auto& [k, e] : g_xl.table) g_xl.filter[(k >> 6) % XLATE_FILTER_WORDS].fetch_or(1ull << (k & 63));
  g_xl.apply_armed.exchange(!no_apply && any);
  for (auto& [k, r] : g_xl.inv) r.xl = g_xl.table.count(k) != 0;
  g_xl.digest = digest_tables_locked();
  republish();
  std::fprintf(stderr,
               "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) "
               "in %s (lang=%s apply=%s)\n",
               n.entries, n.glyphs, n.vpatches, g_xl.msg_inplace.size(), n.files, g_xl.dir.c_str(), g_xl.lang.c_str(),
               g_xl.apply_armed.load() ? "on" : "off");
}

void text_xlate_init(const char* base_dir, const char* default_lang) {
  if (const char* l = env_lang()) g_xl.lang = l;
  else if (default_lang && *default_lang) g_xl.lang = default_lang;
  if (base_dir && *base_dir) g_xl.dir = (fs::path(base_dir) / "translations").string();
  if (const char* c = std::getenv("PSX_XLATE_CAPTURE")) {
    if (c[0] == '0') g_xl.capture_on.exchange(false);
    else if (c[0] == '1') g_xl.capture_on.exchange(true);
  }
  std::lock_guard<std::mutex> lock(g_xl.mtx);
  xlate_load_tables_locked();
}

void text_xlate_set_language(const char* lang) {
  const char* l = env_lang();
  const std::string next = l ? l : lang ? lang : "";
  std::lock_guard<std::mutex> lock(g_xl.mtx);
  if (next == g_xl.lang) return;
  g_xl.lang = next;
  xlate_load_tables_locked();
}

namespace {

// One argument register whose record got past the head filter (or any, while
// capturing): the walk, the key filter, the scratch check, then capture and
// replacement. Out of line, so the hook's common path stays a leaf with a
// small frame.
__attribute__((noinline)) void look_at_record(CPUState* cpu, uint32_t pc, uint8_t* ram, int reg, bool cap,
                                              bool maybe) {
  const uint32_t a = cpu->gpr[reg];
  uint32_t len = 0;
  int32_t t = 0;
  uint64_t k = 0;
  if (!sj_scan_record(ram, a, &len, &t, &k)) return;
  const bool known = maybe && (g_xl.filter[(k >> 6) % XLATE_FILTER_WORDS].load(std::memory_order_relaxed) >> (k & 63)) & 1;
  if (!known && !cap) return;
  for (const auto& slot : g_xl.scratch_ring) {
    const uint32_t s = slot.load(std::memory_order_relaxed);
    if (s - 1 < a && a < s + XLATE_SCRATCH_SPAN) return;  // our own replacement text
  }
  uint8_t rec[SJ_RECORD_MAX];
  if (!sj_read_record(ram, a, rec, &len, &t)) return;
  if (cap && at_text_boundary(ram, a) && sj_capture_worthy(rec, len)) capture(cpu, pc, a, rec, len, t, k);
  if (known) replace(cpu, ram, reg, rec, len, t, k);
}

// Whether a record may begin with byte c (sj_first_byte_textish), by table.
struct TextishTable {
  bool at[256] = {};
  constexpr TextishTable() {
    for (int c = 0; c < 256; ++c) at[c] = sj_first_byte_textish(uint8_t(c));
  }
};
constexpr TextishTable k_textish;

inline bool textish_at(const uint8_t* ram, uint32_t a) { return k_textish.at[ram[xlate_ram_off(a)]]; }

// The head filter: whether a table record may start as one with this head.
inline bool head_maybe(uint64_t head) {
  const uint32_t hb = sj_head_bit(head);
  return (g_xl.head[hb >> 6].load(std::memory_order_relaxed) >> (hb & 63)) & 1;
}

// The argument registers from `reg` on, the first of them known to need a
// look: a look may write RAM and the register, so the later ones are tested
// only after it, as they always were.
__attribute__((noinline)) void look_from(CPUState* cpu, uint32_t pc, uint8_t* ram, int reg, bool apply, bool cap) {
  for (; reg <= 7; ++reg) {
    const uint32_t a = cpu->gpr[reg];
    if (!xlate_in_ram(a) || !textish_at(ram, a)) continue;
    const bool maybe = apply && head_maybe(sj_ram_record_head(ram, a));
    if (maybe || cap) look_at_record(cpu, pc, ram, reg, cap, maybe);
  }
}

// Every 512th call while tables apply: the in-place passes still waiting,
// then every argument register.
__attribute__((noinline)) void passes_then_look(CPUState* cpu, uint32_t pc, uint8_t* ram, bool cap) {
  if (g_xl.glyph_pending.load(std::memory_order_relaxed) > 0) xlate_glyph_pass();
  if (g_xl.msg_inplace_pending.load(std::memory_order_relaxed) > 0) xlate_message_pass();
  if (g_xl.msg_sep_pending.load(std::memory_order_relaxed) > 0) xlate_separator_pass();
  look_from(cpu, pc, ram, 4, true, cap);
}

// Whether the argument at `a` needs more than this: in RAM, a first byte a
// record may begin with, and then (unless capturing) a head some table
// record has, or eight bytes that cross the end of RAM. Most records the
// game passes have no translation: without capture they cost a head and a
// bit test, no walk, no lock.
[[gnu::always_inline]] inline bool needs_look(const uint8_t* ram, uint32_t a, bool cap) {
  if (!xlate_in_ram(a) || !textish_at(ram, a)) return false;
  uint64_t w;
  if (cap || !sj_ram_word_inside(ram, a, &w)) return true;
  // Eight bytes with no 00 and no FF are their own head (nothing cuts
  // them); the loose test sends a few others the exact way too.
  constexpr uint64_t k01 = 0x0101010101010101ull, k80 = 0x8080808080808080ull;
  const bool may_cut = (((w - k01) & ~w) | ((~w - k01) & w)) & k80;
  return head_maybe(may_cut ? sj_record_head(w) : w);
}

}  // namespace

// Called on every dispatch while tables apply: this path stays a leaf that
// hands over to the out-of-line parts only by tail calls.
void text_xlate_on_dispatch(CPUState* cpu, uint32_t pc) {
  const bool apply = g_xl.apply_armed.load(std::memory_order_relaxed);
  const bool cap = g_xl.capture_on.load(std::memory_order_relaxed);
  if (!apply && !cap) return;
  uint8_t* ram = g_psx_ram;
  if (!ram) return;
  // Only the dispatching thread counts calls: no locked increment needed.
  const uint64_t n = g_xl.calls.load(std::memory_order_relaxed);
  g_xl.calls.store(n + 1, std::memory_order_relaxed);
  if (apply && n % 512 == 0) [[unlikely]]
    return passes_then_look(cpu, pc, ram, cap);
  if (needs_look(ram, cpu->gpr[4], cap)) return look_from(cpu, pc, ram, 4, apply, cap);
  if (needs_look(ram, cpu->gpr[5], cap)) return look_from(cpu, pc, ram, 5, apply, cap);
  if (needs_look(ram, cpu->gpr[6], cap)) return look_from(cpu, pc, ram, 6, apply, cap);
  if (needs_look(ram, cpu->gpr[7], cap)) return look_from(cpu, pc, ram, 7, apply, cap);
}

void text_xlate_vram_upload(int x, int y, int w, int h) {
  if (g_xl.vram_patch_n.load(std::memory_order_relaxed) <= 0 || !g_xl.apply_armed.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(g_xl.mtx);
  vram_patches_apply_locked(x, y, w, h, false);
}

std::string text_xlate_digest() {
  std::lock_guard<std::mutex> lock(g_xl.mtx);
  return g_xl.digest;
}

void text_xlate_reset() {
  std::lock_guard<std::mutex> lock(g_xl.mtx);
  g_xl.dir.clear();
  g_xl.digest = "none";
  g_xl.lang = "en";
  clear_tables_locked();
  g_xl.inv.clear();
  g_xl.capture_on = false;
  g_xl.apply_armed = false;
  g_xl.calls = 0;
  g_xl.hits = 0;
  for (auto& s : g_xl.scratch_ring) s = 0;
  g_xl.scratch_pos = 0;
  s_allow_nul = -1;
  sj_transcode_reset_switch();
  republish();
}
