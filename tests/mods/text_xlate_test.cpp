// Guest text translation on scratch translations folders and a RAM image:
// table loading and the language rules, dispatch-time replacement with its
// scratch copies and capture, the in-place passes, VRAM patches on uploads
// and the debug report (parsed back as JSON).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mods/text_xlate.h"
#include "mods/text_xlate_codec.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using nlohmann::json;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Hiragana "a i u e" (two pairs are enough to read; four make it capturable).
const Bytes k_jp = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x82, 0xA6};
const char* k_jp_hex = "82a082a282a482a6";
constexpr uint32_t k_rec = 0x80100000u, k_sp = 0x801FF000u, k_scratch = (k_sp - 0x900u) & ~7u;

uint8_t* ram() { return memory_get_ram_ptr(); }
uint32_t off(uint32_t a) { return a & g_psx_ram_mask & 0x1FFFFFFFu; }
void put(uint32_t a, const Bytes& b) { std::memcpy(ram() + off(a), b.data(), b.size()); }
Bytes get(uint32_t a, size_t n) { return Bytes(ram() + off(a), ram() + off(a) + n); }

class TextXlate : public testing::Test {
 protected:
  fs::path base;
  void SetUp() override {
    for (const char* v : {"PSX_LANG", "PSX_XLATE_CAPTURE", "PSX_XLATE_ALLOW_NUL", "PSX_XLATE_LE"}) unsetenv(v);
    text_xlate_reset();
    base = fs::temp_directory_path() / ("xlate_" + std::to_string(::getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base);
    fs::create_directories(base / "translations");
    std::memset(ram() + off(0x80100000u), 0, 0x100000);
  }
  void TearDown() override {
    text_xlate_reset();
    fs::remove_all(base);
    for (const char* v : {"PSX_LANG", "PSX_XLATE_CAPTURE", "PSX_XLATE_ALLOW_NUL"}) unsetenv(v);
  }
  void file(const std::string& name, const std::string& text) { std::ofstream(base / "translations" / name) << text; }
  // Loads and returns the summary line.
  std::string init(const char* lang = "fr") {
    CaptureStderr();
    text_xlate_init(base.c_str(), lang);
    return GetCapturedStderr();
  }
  json report(const char* sub, int size = 1 << 20) {
    std::vector<char> buf(static_cast<size_t>(size));
    const int n = text_xlate_debug_json(sub, buf.data(), size);
    EXPECT_LT(n, size);
    return json::parse(std::string(buf.data(), size_t(n)));
  }
  // One dispatch with a0 at the record; a0 afterwards.
  uint32_t dispatch(uint32_t a0 = k_rec, uint32_t sp = k_sp) {
    CPUState cpu{};
    cpu.gpr[4] = a0;
    cpu.gpr[29] = sp;
    cpu.gpr[31] = 0x80012344u;
    text_xlate_on_dispatch(&cpu, 0x80012000u);
    return cpu.gpr[4];
  }
};

std::string entry(const std::string& src_hex, const std::string& keys) {
  return "[[entry]]\nsrc_hex = \"" + src_hex + "\"\n" + keys + "\n";
}

TEST_F(TextXlate, LanguageChoice) {
  const struct {
    const char* lang;
    const char* keys;
    bool hit;
    Bytes text;
  } cases[] = {
      {"fr", "fr = \"AB\"\nen = \"CD\"", true, {0x82, 0x60, 0x82, 0x61}},
      {"de", "fr = \"AB\"\nen = \"CD\"", true, {0x82, 0x62, 0x82, 0x63}},
      {"de", "fr = \"AB\"", false, {}},
      {"fr", "fr = 5\nen = \"CD\"", false, {}},  // the language's key decides even when unusable
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.keys);
    text_xlate_reset();
    file("a.toml", entry(k_jp_hex, c.keys));
    put(k_rec, k_jp);
    init(c.lang);
    const uint32_t a0 = dispatch();
    EXPECT_EQ(a0 == k_scratch, c.hit);
    if (c.hit) EXPECT_EQ(get(k_scratch, c.text.size() + 1), [&] { Bytes b = c.text; b.push_back(0); return b; }());
  }
}

TEST_F(TextXlate, NoApplyLanguageStillMarksCaptures) {
  file("a.toml", entry(k_jp_hex, "en = \"Hi\"") + "[[glyph_label]]\naddr = 0x80110000\nsrc_hex = \"8140\"\nen = \"A\"\n");
  setenv("PSX_LANG", "jp", 1);
  setenv("PSX_XLATE_CAPTURE", "1", 1);
  put(k_rec, k_jp);
  const std::string line = init("fr");
  EXPECT_NE(line.find("1 entries + 0 glyph-labels"), std::string::npos) << line;
  EXPECT_NE(line.find("lang=jp apply=off"), std::string::npos) << line;
  EXPECT_EQ(dispatch(), k_rec);
  const json caps = report("all");
  ASSERT_EQ(caps.size(), 1u);
  EXPECT_EQ(caps[0]["xl"], true);
  EXPECT_EQ(caps[0]["hex"], k_jp_hex);
  EXPECT_EQ(report("todo"), json::array());
}

TEST_F(TextXlate, TermKeysAndRamAddr) {
  const struct {
    const char* keys;
    Bytes after;  // bytes written after the two encoded characters
    bool table;
  } cases[] = {
      {"term = \"FFFF\"", {0xFF, 0xFF}, true},
      {"term = \"ffff\"", {0xFF, 0xFF}, true},
      {"term = \"Ffff\"", {0x00, 0xAA}, true},  // nul: as the record (ended by 00)
      {"ram_addr = 0", {0x00, 0xAA}, true},
      {"ram_addr = 0x80110000", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    text_xlate_reset();
    file("a.toml", entry(k_jp_hex, std::string("fr = \"AB\"\n") + c.keys));
    put(k_rec, k_jp);
    put(k_scratch, Bytes(8, 0xAA));
    init();
    const uint32_t a0 = dispatch();
    EXPECT_EQ(a0 == k_scratch, c.table);
    if (c.table) EXPECT_EQ(get(k_scratch + 4, 2), c.after);
    EXPECT_EQ(report("stats")["msg_inplace"], c.table ? 0 : 1);
  }
}

TEST_F(TextXlate, LaterFileWinsAndBothCount) {
  file("b.toml", entry(k_jp_hex, "fr = \"B\""));
  file("a.toml", entry(k_jp_hex, "fr = \"A\""));
  file("broken.toml", "[[entry]\nsrc_hex = ");
  file("c.toml.bak", entry(k_jp_hex, "fr = \"C\""));
  fs::create_directories(base / "translations" / "sub.toml");
  put(k_rec, k_jp);
  const std::string line = init();
  EXPECT_NE(line.find("[xlate] loaded 2 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 2 file(s)"),
            std::string::npos)
      << line;
  ASSERT_EQ(dispatch(), k_scratch);
  EXPECT_EQ(get(k_scratch, 3), (Bytes{0x82, 0x61, 0x00}));  // "B": b.toml sorts after a.toml
}

// A table that is no valid TOML (or not UTF-8) is refused with a line naming
// it and why, listed in the report, and the others still load.
TEST_F(TextXlate, RefusedTablesAreNamedWithTheirReason) {
  file("a.toml", entry(k_jp_hex, "fr = \"A\""));
  file("broken.toml", "[[entry]\nsrc_hex = ");
  file("cut.toml", "\x27\xE8\x26\x27");
  const std::string line = init();
  const std::string dir = (base / "translations").string();
  EXPECT_NE(line.find("[xlate] table " + dir + "/broken.toml refused: TOML syntax error: [error]"), std::string::npos)
      << line;
  EXPECT_NE(line.find("[xlate] table " + dir + "/cut.toml refused: TOML syntax error: line 1 is not valid UTF-8 text\n"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("from 1 file(s)"), std::string::npos) << line;
  const json refused = report("stats")["refused"];
  ASSERT_EQ(refused.size(), 2u) << refused;
  EXPECT_EQ(refused[1]["file"], dir + "/cut.toml");
  EXPECT_EQ(refused[1]["why"], "TOML syntax error: line 1 is not valid UTF-8 text");
  // A reload that finds the files mended lists nothing.
  file("cut.toml", entry("82a0", "fr = \"B\""));
  fs::remove(base / "translations" / "broken.toml");
  EXPECT_EQ(report("reload")["entries"], 2);
  EXPECT_TRUE(report("stats")["refused"].empty());
}

TEST_F(TextXlate, LanguageSwitches) {
  file("a.toml", entry(k_jp_hex, "fr = \"AB\"\nde = \"CD\""));
  put(k_rec, k_jp);
  init("fr");
  CaptureStderr();
  text_xlate_set_language("fr");  // unchanged: no reload
  EXPECT_EQ(GetCapturedStderr(), "");
  CaptureStderr();
  text_xlate_set_language("de");
  EXPECT_NE(GetCapturedStderr().find("lang=de apply=on"), std::string::npos);
  ASSERT_EQ(dispatch(), k_scratch);
  EXPECT_EQ(get(k_scratch, 2), (Bytes{0x82, 0x62}));
  CaptureStderr();
  text_xlate_set_language(nullptr);  // off
  EXPECT_NE(GetCapturedStderr().find("lang= apply=off"), std::string::npos);
  // PSX_LANG wins over the caller; "reload" keeps the language it has.
  setenv("PSX_LANG", "fr", 1);
  CaptureStderr();
  text_xlate_set_language("de");
  EXPECT_NE(GetCapturedStderr().find("lang=fr apply=on"), std::string::npos);
  setenv("PSX_LANG", "de", 1);
  CaptureStderr();
  EXPECT_EQ(report("reload")["entries"], 1);
  EXPECT_NE(GetCapturedStderr().find("lang=fr"), std::string::npos);
}

// The digest a netplay match compares: equal exactly when two guests would
// be changed alike, "none" while nothing applies.
TEST_F(TextXlate, DigestFollowsWhatTheTablesDo) {
  const std::string base_table = entry(k_jp_hex, "fr = \"AB\"\nen = \"CD\"");
  const auto digest_of = [&](const std::vector<std::pair<std::string, std::string>>& files, const char* lang,
                             bool le = false) {
    text_xlate_reset();
    fs::remove_all(base / "translations");
    fs::create_directories(base / "translations");
    for (const auto& [name, text] : files) file(name, text);
    if (le) setenv("PSX_XLATE_LE", "1", 1);
    init(lang);
    unsetenv("PSX_XLATE_LE");
    return text_xlate_digest();
  };
  const std::string ref = digest_of({{"a.toml", base_table}}, "fr");
  ASSERT_EQ(ref.size(), 64u) << ref;
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    const char* lang;
    bool le;
    bool same;
  } cases[] = {
      {"another file name and a comment", {{"z.toml", "# notes\n" + base_table}}, "fr", false, true},
      {"a broken file beside it", {{"a.toml", base_table}, {"b.toml", "[[entry"}}, "fr", false, true},
      {"another text", {{"a.toml", entry(k_jp_hex, "fr = \"AX\"")}}, "fr", false, false},
      {"another terminator", {{"a.toml", base_table + "term = \"ffff\"\n"}}, "fr", false, false},
      {"the other language", {{"a.toml", base_table}}, "en", false, false},
      {"little-endian encoding", {{"a.toml", base_table}}, "fr", true, false},
      {"a VRAM patch more",
       {{"a.toml", base_table + "[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0100\"\nfr_hex = \"0200\"\n"}},
       "fr", false, false},
  };
  for (const auto& c : cases) {
    const std::string d = digest_of(c.files, c.lang, c.le);
    EXPECT_EQ(d == ref, c.same) << c.what << ": " << d;
    EXPECT_EQ(d.size(), 64u) << c.what;
  }
  EXPECT_EQ(digest_of({{"a.toml", base_table}}, "jp"), "none");  // loaded, but nothing applies
  EXPECT_EQ(digest_of({}, "fr"), "none");
  text_xlate_reset();
  EXPECT_EQ(text_xlate_digest(), "none");
}

TEST_F(TextXlate, NoFolderNoLine) {
  fs::remove_all(base / "translations");
  EXPECT_EQ(init(), "");
  EXPECT_EQ(report(nullptr)["apply"], false);
  CaptureStderr();
  text_xlate_init(nullptr, "fr");
  EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(TextXlate, ReplacementRules) {
  const std::string long_text(300, 'A');  // 600 bytes encoded
  const struct {
    const char* name;
    Bytes rec;
    const char* text;
    const char* extra;
    bool allow_nul;
    Bytes out;  // empty: not replaced
  } cases[] = {
      {"line feed dropped for nul", {'a', 'b', 'c', 0}, "A\\nB", "", false, {0x82, 0x60, 0x82, 0x61, 0x00}},
      {"line feed FE FF for ffff", {'a', 'b', 'c', 0xFF, 0xFF}, "A\\nB", "", false,
       {0x82, 0x60, 0xFE, 0xFF, 0x82, 0x61, 0xFF, 0xFF}},
      {"form feed and return", {'a', 'b', 'c', 0}, "\\f\\r", "", false, {0x30, 0xFC, 0x10, 0xFC, 0x00}},
      {"0x05 refused", {'a', 0x05, 'b', 'c', 0}, "A", "", false, {}},
      {"0x05 allowed by switch", {'a', 0x05, 'b', 'c', 0}, "A", "", true, {0x82, 0x60, 0x00}},
      {"0x0A and 0x10 pass", {'a', 0x0A, 'b', 0x10, 'c', 0}, "A", "", false, {0x82, 0x60, 0x00}},
      {"0x05 in an ffff record", {'a', 0x05, 'b', 'c', 0xFF, 0xFF}, "A", "", false, {0x82, 0x60, 0xFF, 0xFF}},
      {"over 512 bytes", {'a', 'b', 'c', 0}, long_text.c_str(), "", false, {}},
      {"term none", {'a', 'b', 'c', 0xFF, 0xFF}, "A", "term = \"none\"", false, {0x82, 0x60, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    text_xlate_reset();
    if (c.allow_nul) setenv("PSX_XLATE_ALLOW_NUL", "1", 1);
    else unsetenv("PSX_XLATE_ALLOW_NUL");
    Bytes src(c.rec.begin(), c.rec.end() - (c.rec.back() == 0xFF ? 2 : 1));
    std::string hex;
    for (uint8_t b : src) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    file("a.toml", entry(hex, std::string("fr = \"") + c.text + "\"\n" + c.extra));
    put(k_rec, c.rec);
    put(k_scratch, Bytes(16, 0xAA));
    init();
    const uint32_t a0 = dispatch();
    if (c.out.empty()) {
      EXPECT_EQ(a0, k_rec);
      EXPECT_EQ(get(k_scratch, 4), Bytes(4, 0xAA));
    } else {
      EXPECT_EQ(a0, k_scratch);
      EXPECT_EQ(get(k_scratch, c.out.size()), c.out);
    }
  }
}

// The hook walks only records whose first eight bytes (cut at the end)
// begin some table text; the look-up still decides. A record that shares
// the table text's first eight bytes but goes on otherwise is not replaced;
// short texts match whatever lies after their end; a text of seven bytes
// ended by FF FF matches although the pair crosses the eighth byte.
TEST_F(TextXlate, TheHeadFilterKeepsEveryMatch) {
  const struct {
    const char* name;
    const char* src_hex;
    const char* extra;
    Bytes ram;
    bool replaced;
  } cases[] = {
      {"ten bytes, equal", "82a082a282a482a66162", "", {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x82, 0xA6, 'a', 'b', 0}, true},
      {"same eight bytes, another end", "82a082a282a482a66162", "",
       {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x82, 0xA6, 'a', 'c', 0}, false},
      {"same start, shorter", "82a082a282a482a66162", "", {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x82, 0xA6, 0}, false},
      {"four bytes, garbage after", "82a082a2", "", {0x82, 0xA0, 0x82, 0xA2, 0, 0x82, 0xA4, 0x77}, true},
      {"seven bytes, ff ff across the eighth", "61626364656667", "term = \"ffff\"",
       {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0xFF, 0xFF, 0x12}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    text_xlate_reset();
    file("a.toml", entry(c.src_hex, std::string("fr = \"AB\"\n") + c.extra));
    put(k_rec, Bytes(32, 0x55));
    put(k_rec, c.ram);
    put(k_scratch, Bytes(8, 0xAA));
    init();
    // The first call after a load looks at the in-place passes too; the
    // ones after it take the hook's short way.
    EXPECT_EQ(dispatch() == k_scratch, c.replaced) << "first call";
    EXPECT_EQ(dispatch() == k_scratch, c.replaced) << "a later call";
  }
}

// Any argument register may hold the record, also one whose eight head
// bytes cross the end of RAM; a record in a later register is still found
// after an earlier one was replaced.
TEST_F(TextXlate, EveryArgumentRegisterIsLookedAt) {
  const Bytes k_short = {0x82, 0xA0, 0x82, 0xA2};
  constexpr uint32_t k_end = 0x801FFFFCu;  // the record ends with RAM
  file("a.toml", entry("82a082a2", "fr = \"AB\""));
  put(k_rec, k_short);
  put(k_rec + 4, {0});
  put(k_end, k_short);
  init();
  const struct {
    const char* name;
    uint32_t a[4];
    bool replaced[4];
  } cases[] = {
      {"a0", {k_rec, 0, 0, 0}, {true, false, false, false}},
      {"a1", {0, k_rec, 0, 0}, {false, true, false, false}},
      {"a3, at the end of RAM", {0, 0, 0, k_end}, {false, false, false, true}},
      {"a0 and a2", {k_rec, 1, k_end, 0}, {true, false, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int call = 0; call < 2; ++call) {
      CPUState cpu{};
      for (int r = 0; r < 4; ++r) cpu.gpr[4 + r] = c.a[r];
      cpu.gpr[29] = k_sp;
      cpu.gpr[31] = 0x80012344u;
      text_xlate_on_dispatch(&cpu, 0x80012000u);
      for (int r = 0; r < 4; ++r)
        EXPECT_EQ(cpu.gpr[4 + r] != c.a[r], c.replaced[r]) << "register a" << r << ", call " << call;
    }
  }
}

// The hook is published only while it has work: tables that apply, or the
// capture switch; a folder without tables, a language that applies nothing
// and a reset take it back.
namespace {
void (*g_published)(CPUState*, uint32_t) = nullptr;
int g_publications = 0;
void publish(void (*hook)(CPUState*, uint32_t)) { g_published = hook, ++g_publications; }
}  // namespace

TEST_F(TextXlate, TheHookIsPublishedOnlyWhileItHasWork) {
  text_xlate_reset();
  g_publications = 0;
  text_xlate_set_hook_publisher(publish);
  EXPECT_EQ(g_publications, 1) << "the state at once";
  EXPECT_EQ(g_published, nullptr);
  file("a.toml", entry(k_jp_hex, "fr = \"AB\"\n"));
  init();
  EXPECT_EQ(g_published, &text_xlate_on_dispatch);
  text_xlate_set_language("jp");  // a language that applies nothing
  EXPECT_EQ(g_published, nullptr);
  text_xlate_set_language("fr");
  EXPECT_EQ(g_published, &text_xlate_on_dispatch);
  text_xlate_reset();
  EXPECT_EQ(g_published, nullptr);
  setenv("PSX_XLATE_CAPTURE", "1", 1);
  init();
  unsetenv("PSX_XLATE_CAPTURE");
  text_xlate_set_language("jp");
  EXPECT_EQ(g_published, &text_xlate_on_dispatch) << "capture needs the hook without tables";
  text_xlate_set_hook_publisher(nullptr);
  text_xlate_reset();
  EXPECT_EQ(g_published, &text_xlate_on_dispatch) << "no longer published to";
}

TEST_F(TextXlate, ScratchRingAndStack) {
  file("a.toml", entry(k_jp_hex, "fr = \"AB\""));
  put(k_rec, k_jp);
  init();
  ASSERT_EQ(dispatch(), k_scratch);
  // The hook's own copy, 100 bytes in, is left alone; 516 bytes past its
  // start it is examined again.
  put(k_scratch + 100, k_jp);
  EXPECT_EQ(dispatch(k_scratch + 100, k_sp - 0x1000), k_scratch + 100);
  put(k_scratch + 516, k_jp);
  EXPECT_EQ(dispatch(k_scratch + 516, k_sp - 0x1000), ((k_sp - 0x1000 - 0x900) & ~7u));
  // A stack pointer below 0x80001000 writes nothing.
  put(0x80000000u, Bytes(16, 0xAA));
  EXPECT_EQ(dispatch(k_rec, 0x80000F00u), k_rec);
  EXPECT_EQ(report("stats")["hits"], 2);
  // A scratch area outside RAM: nothing written.
  EXPECT_EQ(dispatch(k_rec, 0x1F800900u + 0x900u), k_rec);
}

TEST_F(TextXlate, CaptureInventoryIsBounded) {
  setenv("PSX_XLATE_CAPTURE", "1", 1);
  init();
  // 60,001 distinct records: two katakana and three kanji whose trail
  // bytes count in base 188 (the valid trail bytes).
  auto trail = [](uint32_t k) { return uint8_t(k < 63 ? 0x40 + k : 0x41 + k); };
  for (uint32_t i = 0; i < 60001; ++i) {
    put(k_rec, {0x83, 0x41, 0x83, 0x43, 0x88, trail(i % 188), 0x89, trail(i / 188 % 188), 0x8A, trail(i / 35344), 0});
    dispatch();
  }
  json s = report("stats");
  EXPECT_EQ(s["distinct_captured"], 60000);
  put(k_rec, {0x83, 0x41, 0x83, 0x43, 0x88, 0x40, 0x89, 0x40, 0x8A, 0x40, 0});
  dispatch();
  dispatch();
  const json caps = report("todo", 1 << 25);  // room for the whole inventory
  EXPECT_EQ(caps.size(), 60000u);
  bool seen = false;
  for (const json& c : caps)
    if (c["hex"] == "83418343884089408a40") {
      seen = true;
      EXPECT_EQ(c["count"], 3);
    }
  EXPECT_TRUE(seen);
  EXPECT_EQ(report("stats")["calls"], 60003);
}

TEST_F(TextXlate, CaptureNeedsATextBoundary) {
  setenv("PSX_XLATE_CAPTURE", "1", 1);
  init();
  put(k_rec - 1, {'x'});
  put(k_rec, k_jp);
  dispatch();
  EXPECT_EQ(report("stats")["distinct_captured"], 0);
  put(k_rec - 2, {0xFF, 0xFF});
  dispatch();
  EXPECT_EQ(report("stats")["distinct_captured"], 1);
}

// The message pass: cut at whole halfwords, padding, terminators (a mended
// rule: the terminator never lands past src over bytes that do not already
// hold it).
TEST_F(TextXlate, InPlaceMessages) {
  const uint32_t at = 0x80120000u;
  const struct {
    const char* name;
    Bytes ram;  // src then what follows
    size_t src_len;
    const char* text;
    const char* term;
    Bytes want;
  } cases[] = {
      {"cut at a halfword", {1, 2, 3, 4, 5, 0, 0xAA}, 5, "ABCD", "nul", {0x60, 0x82, 0x61, 0x82, 0x00, 0x00, 0xAA}},
      {"padded, nul follows", {1, 2, 3, 4, 5, 6, 0, 0xAA}, 6, "A", "nul", {0x60, 0x82, 0x40, 0x81, 0x40, 0x81, 0, 0xAA}},
      {"padded, ffff follows", {1, 2, 3, 4, 0xFF, 0xFF, 0xAA}, 4, "A", "ffff", {0x60, 0x82, 0x40, 0x81, 0xFF, 0xFF, 0xAA}},
      {"none: no padding or terminator", {1, 2, 3, 4, 5, 6, 0xAA}, 6, "A", "none", {0x60, 0x82, 3, 4, 5, 6, 0xAA}},
      {"terminator kept inside src", {1, 2, 3, 4, 5, 6, 0xAA, 0xAA}, 6, "ABC", "ffff",
       {0x60, 0x82, 0x61, 0x82, 0xFF, 0xFF, 0xAA, 0xAA}},
      {"ffff on an odd src", {1, 2, 3, 4, 5, 0xAA, 0xAA}, 5, "ABCD", "ffff", {0x60, 0x82, 0xFF, 0xFF, 5, 0xAA, 0xAA}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    text_xlate_reset();
    std::string hex;
    for (size_t i = 0; i < c.src_len; ++i) hex += "0123456789abcdef"[c.ram[i] >> 4], hex += "0123456789abcdef"[c.ram[i] & 15];
    file("a.toml", entry(hex, std::string("fr = \"") + c.text + "\"\nterm = \"" + c.term + "\"\nram_addr = " +
                                  std::to_string(at)));
    put(at, c.ram);
    init();
    dispatch(0);
    EXPECT_EQ(get(at, c.want.size()), c.want);
    const json s = report("stats");
    EXPECT_EQ(s["msg_inplace_patched"], 1);
    EXPECT_EQ(s["msg_inplace_pending"], 0);
  }
}

TEST_F(TextXlate, GlyphLabelsAndSeparators) {
  file("a.toml",
       "[[glyph_label]]\naddr = 0x80130000\nsrc_hex = \"0102\"\nwidth = 7\nfr = \"A \\\"q\\\" \\\\\"\n"
       "[[glyph_label]]\naddr = 0x80130010\nsrc_hex = \"0102\"\nwidth = 1\nfr = \"A\"\n"
       "[[glyph_label]]\naddr = 0x80130020\nsrc_hex = \"0102\"\nfr = \"AB\"\n"
       "[[msg_sep]]\naddr = 0x80130040\n[[msg_sep]]\naddr = 0\n");
  put(0x80130000u, {1, 2, 3, 4, 5, 6, 7, 0xAA});
  put(0x80130020u, {9, 9});
  put(0x80130040u, {0x41, 0x81});
  const std::string line = init();
  EXPECT_NE(line.find("2 glyph-labels"), std::string::npos) << line;  // width 1 < src: skipped
  dispatch(0);
  EXPECT_EQ(get(0x80130000u, 8), (Bytes{0x60, 0x82, 0x40, 0x81, 0x68, 0x81, 7, 0xAA}));
  json s = report("stats");
  EXPECT_EQ(s["glyph_patched"], 1);
  EXPECT_EQ(s["glyph_pending"], 1);
  const json g = report("glyph");
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0]["en"], "A \"q\" \\");
  EXPECT_EQ(g[0]["addr"], "80130000");
  EXPECT_EQ(get(0x80130040u, 2), (Bytes{0x41, 0x81}));  // separator pending
  // The next passes run at call 512: the expected bytes arrive first.
  put(0x80130040u, {0x40, 0x81});
  put(0x80130020u, {1, 2});
  for (int i = 0; i < 512; ++i) dispatch(0);
  EXPECT_EQ(get(0x80130040u, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(get(0x80130020u, 2), (Bytes{0x60, 0x82}));
  EXPECT_EQ(report("stats")["glyph_pending"], 0);
}

struct VramCase {
  int ux, uy, uw, uh;
  bool applied;
};

TEST_F(TextXlate, VramPatches) {
  gpu_init();
  file("a.toml",
       "[[vram_patch]]\nx = 10\ny = 20\nw = 2\nh = 1\nsrc_hex = \"01000200\"\nfr_hex = \"0a000b00\"\n"
       "[[vram_patch]]\nx = 1023\ny = 0\nw = 2\nh = 1\nsrc_hex = \"01000200\"\nen_hex = \"0a000b00\"\n"
       "[[vram_patch]]\nx = 0\ny = 0\nw = 2\nh = 1\nsrc_hex = \"010002\"\nen_hex = \"0a000b00\"\n"
       "[[vram_patch]]\nx = 0\ny = 0\nw = 2\nh = 1\nsrc_hex = \"0100zz00\"\nen_hex = \"0a000b00\"\n");
  const std::string line = init();
  EXPECT_NE(line.find("1 vram-patches"), std::string::npos) << line;
  const VramCase cases[] = {
      {0, 0, 11, 21, false},  // partly outside the upload
      {10, 20, 2, 1, true},
      {0, 0, 64, 64, false},  // already translated: no match, no count
  };
  gr_vram_write(10, 20, 1);
  gr_vram_write(11, 20, 2);
  for (const VramCase& c : cases) {
    text_xlate_vram_upload(c.ux, c.uy, c.uw, c.uh);
    EXPECT_EQ(gr_vram_read(10, 20), c.applied || gr_vram_read(10, 20) == 0x0A ? 0x0A : 1);
  }
  EXPECT_EQ(gr_vram_read(11, 20), 0x0B);
  EXPECT_EQ(report("stats")["vram_applied"], 1);
  gr_vram_write(10, 20, 1);
  gr_vram_write(11, 20, 2);
  const json v = report("vpatch");
  EXPECT_EQ(v["applied_now"], 1);
  EXPECT_EQ(v["patches"][0]["applied"], 2);
}

TEST_F(TextXlate, VpatchWhileNotApplying) {
  gpu_init();
  file("a.toml", "[[vram_patch]]\nx = 10\ny = 20\nw = 1\nh = 1\nsrc_hex = \"0100\"\nen_hex = \"0a00\"\n");
  setenv("PSX_LANG", "off", 1);
  init();
  gr_vram_write(10, 20, 1);
  const json v = report("vpatch");
  EXPECT_EQ(v["applied_now"], 0);
  EXPECT_EQ(v["patches"], json::array());  // not loaded in no-apply mode
  EXPECT_EQ(gr_vram_read(10, 20), 1);
}

TEST_F(TextXlate, ReportRoomRules) {
  setenv("PSX_XLATE_CAPTURE", "1", 1);
  file("a.toml", entry("8341", "fr = \"x\""));
  init();
  for (uint8_t i = 0; i < 3; ++i) {
    put(k_rec, {0x83, 0x41, 0x83, 0x43, 0x88, uint8_t(0x40 + i), 0});
    dispatch();
  }
  // 10 bytes: the start of the stats object, the whole length returned.
  char small[10];
  const int n = text_xlate_debug_json(nullptr, small, sizeof small);
  std::vector<char> big(1 << 20);
  const int full = text_xlate_debug_json("stats", big.data(), int(big.size()));
  EXPECT_EQ(n, full);
  EXPECT_EQ(std::string(small), std::string(big.data(), 9));
  EXPECT_EQ(report("stats", 600)["distinct_captured"], 3);
  EXPECT_EQ(report("all", 600).size(), 1u);
  EXPECT_EQ(report("all").size(), 3u);
  EXPECT_EQ(report("reload")["reloaded"], true);
  EXPECT_EQ(text_xlate_debug_json("stats", nullptr, 10), 0);
  EXPECT_EQ(text_xlate_debug_json("stats", small, 0), 0);
}

}  // namespace
