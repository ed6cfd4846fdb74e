// The TOML side of the configuration: game.toml (identity, image layout,
// discs, netplay, recompiler, auxiliary tables, the runtime block and the
// quality presets), BIOS profiles and, through the file included at its end,
// settings.toml. It also holds the one front every reader of a TOML file
// goes through (toml_read_file: size, UTF-8, nesting, then the library's
// parse, see config_toml.h); everything it builds is a plain record of
// config_types.h or user_settings.h.
//
// Order matters: each loader reads its tables in one fixed sequence and stops
// at the first refusal, so a file with several faults always reports the same
// one. Our messages keep their exact wording on the first line; a second line
// points at the file and line of the offending value when it has one. Library
// errors (missing required key, wrong TOML type) keep the library's own text,
// which already carries the file and line. Nothing here keeps state between
// calls; runs on whichever thread loads (the main thread at start-up).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <toml.hpp>

#include "config/code_sites.h"
#include "config/config_exe_layout.h"
#include "config/config_loader.h"
#include "config/config_toml.h"
#include "config/game_options.h"
#include "config/user_settings.h"
#include "platform/plat_file.h"
#include "platform/plat_text.h"

namespace fs = std::filesystem;

namespace KelvaneV4 {

namespace {

using toml::value;

// Largest configuration file we read; anything bigger is not a hand-written
// configuration and is refused before parsing.
constexpr size_t k_max_config_bytes = 16u << 20;
// Deepest nesting of inline arrays and tables accepted; the TOML parser
// recurses on them.
constexpr int k_max_nesting = 64;

// Gives the second line that fail_at appends, such as a line break followed by "  -->
// game.toml:12". The result is empty when the library has no file to name, as for a value built in
// code and not parsed, so the message then stays on one line.
std::string where(const value& v) {
  toml::source_location loc = v.location();
  if (loc.file_name().empty() || loc.file_name() == "unknown file") return {};
  return fmt::format("\n  --> {}:{}", loc.file_name(), loc.line());
}

// For refusals with no offending value to point at, such as a missing block. Being noreturn, it
// can end a branch of a value-returning function without a dummy return.
[[noreturn]] void fail(std::string msg) { throw std::runtime_error(std::move(msg)); }
// Adds the position after the message, never before it, so the first line keeps its exact wording
// whether or not a location is known.
[[noreturn]] void fail_at(const value& v, const std::string& msg) { throw std::runtime_error(msg + where(v)); }

// While a reader wants to know which keys it looked for (settings.toml's
// unknown keys), every look-up is noted here: the table asked and the key.
thread_local std::vector<std::pair<const value*, std::string>>* t_asked = nullptr;

// Returns null for an absent key, which lets callers keep their defaults. A `tbl` that is not a
// table raises the library's type error here, so most callers do not test for it themselves. The
// pointer leads into the parsed document and lives only as long as that document stays alive and
// unchanged. The look-up is noted before the search, so keys that turn out to be absent count as
// asked too.
const value* get(const value& tbl, const char* key) {
  if (t_asked) t_asked->emplace_back(&tbl, key);
  const toml::table& t = tbl.as_table();
  auto it = t.find(key);
  return it == t.end() ? nullptr : &it->second;
}
// For required keys: toml::find throws std::out_of_range with the library's text when the key is
// missing, and guarded turns that into the loader's exception type. It does not go through get, so
// nothing is noted in t_asked; a reader that collects asked keys has to use get.
const value& need(const value& tbl, const char* key) { return toml::find(tbl, key); }

// A value of another TOML type raises the library's type error, which carries the location. The
// returned reference points into the document, so copy the text if it has to outlive the document.
const std::string& str(const value& v) { return v.as_string().str; }
bool boolean(const value& v) { return v.as_boolean(); }
int64_t integer(const value& v) { return v.as_integer(); }

// Folds ASCII letters only and ignores the locale. The bytes of multi-byte UTF-8 characters lie
// outside 'A'..'Z' and pass through unchanged.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The value must be a quoted string: a bare TOML integer is the library's type error, even when
// written in hexadecimal. parse_hex knows only the label, so its exception is caught and thrown
// again with the file and line added.
uint32_t hex_at(const value& v, std::string_view label) {
  const std::string& s = str(v);
  try {
    return parse_hex(s, label);
  } catch (const std::runtime_error& e) {
    fail_at(v, e.what());
  }
}

// Keeps the order and the duplicates of the file; callers that need distinct addresses check for
// that themselves. One bad element refuses the whole list, and the message points at that element.
std::vector<uint32_t> hex_list(const value& v, std::string_view label) {
  std::vector<uint32_t> out;
  for (const value& e : v.as_array()) out.push_back(hex_at(e, label));
  return out;
}
// A present key replaces the whole list, so an empty array clears it; an absent key leaves `out`
// as it was.
void hex_list_opt(const value& tbl, const char* key, std::string_view label, std::vector<uint32_t>& out) {
  if (const value* v = get(tbl, key)) out = hex_list(*v, label);
}
void hex_opt(const value& tbl, const char* key, std::string_view label, uint32_t& out) {
  if (const value* v = get(tbl, key)) out = hex_at(*v, label);
}
void bool_opt(const value& tbl, const char* key, bool& out) {
  if (const value* v = get(tbl, key)) out = boolean(*v);
}
// `has` is set when the key is present and is not cleared otherwise, so an explicit false can be
// told apart from a default of false.
void bool_opt(const value& tbl, const char* key, bool& out, bool& has) {
  if (const value* v = get(tbl, key)) {
    out = boolean(*v);
    has = true;
  }
}
void str_opt(const value& tbl, const char* key, std::string& out) {
  if (const value* v = get(tbl, key)) out = str(*v);
}

// Integers are always read as 64 bits and range-checked against what the
// member can hold: a value that would only fit by wrapping is refused.
int32_t int32_at(const value& v, const std::string& label) {
  // The comparison is made in 64 bits before the cast: 2147483648 is refused here instead of
  // turning into -2147483648.
  int64_t n = integer(v);
  if (n < INT32_MIN || n > INT32_MAX) fail_at(v, fmt::format("{} out of range (-2147483648..2147483647): {}", label, n));
  return static_cast<int32_t>(n);
}
uint32_t uint32_at(const value& v, const std::string& label) {
  int64_t n = integer(v);
  if (n < 0 || n > 0xFFFFFFFFll) fail_at(v, fmt::format("{} out of range (0..0xFFFFFFFF): {}", label, n));
  return static_cast<uint32_t>(n);
}

// A ranged integer key with its own message; `msg` takes the value as {}.
template <typename T>
bool ranged(const value& tbl, const char* key, int64_t lo, int64_t hi, T& out, const char* msg) {
  // Returns whether the key was present, which callers use to set their has_ flags. Both bounds
  // are inclusive. The cast is unchecked, so lo..hi must fit in T. fmt::runtime is needed because
  // `msg` is a parameter and not a compile-time constant; a message without {} is also valid,
  // since fmt ignores the unused argument.
  const value* v = get(tbl, key);
  if (!v) return false;
  int64_t n = integer(*v);
  if (n < lo || n > hi) fail_at(*v, fmt::format(fmt::runtime(msg), n));
  out = static_cast<T>(n);
  return true;
}

// One accepted word and the number stored for it. Several words may share a code, as "on" and
// "vsync" do for vsync.
struct Code {
  const char* word;
  int32_t code;
};
template <size_t N>
void coded(const value& tbl, const char* key, const Code (&codes)[N], int32_t& out, const char* msg) {
  // The match is exact and case-sensitive, so "FXAA" is refused where "fxaa" is accepted. An
  // absent key keeps the default already in `out`; an unknown word is an error and does not fall
  // back to it.
  const value* v = get(tbl, key);
  if (!v) return;
  const std::string& w = str(*v);
  for (const Code& c : codes)
    if (w == c.word) {
      out = c.code;
      return;
    }
  fail_at(*v, fmt::format(fmt::runtime(msg), w));
}

std::string path_text(const fs::path& p) { return p.string(); }

// Integer or float as a double; anything else is the library's type error.
double toml_number_of(const value& v) {
  // Lets a file write bloom = 1 as well as bloom = 1.0, which TOML treats as two different types.
  if (v.is_integer()) return static_cast<double>(v.as_integer());
  return v.as_floating();
}

}  // namespace

size_t utf8_first_bad_line(std::string_view s) {
  size_t bad = 0;
  if (plat_utf8_valid(s.data(), s.size(), &bad)) return 0;
  return size_t(std::count(s.begin(), s.begin() + ptrdiff_t(bad), '\n')) + 1;
}

// Bracket depth outside strings and comments. Strings are followed the way
// the TOML grammar delimits them (basic strings with their escapes, literal
// strings, and both multi-line forms), so that brackets hidden behind a
// quote the scan misread cannot slip past it.
bool toml_nesting_ok(std::string_view s) {
  // This counts brackets and does not check that they match. A stray closing bracket at depth 0 is
  // ignored and a missing one goes unnoticed; both are left to the parser. Table headers count
  // too, but they close on their own line and so do not add up from one header to the next.
  int depth = 0;
  const size_t n = s.size();
  // The bound i + 2 < n keeps the test inside the text, so a quote among the last two characters
  // can never count as the start of a triple.
  auto triple = [&](size_t i, char q) { return i + 2 < n && s[i] == q && s[i + 1] == q && s[i + 2] == q; };
  for (size_t i = 0; i < n; i++) {
    char c = s[i];
    if (c == '#') {
      while (i < n && s[i] != '\n') i++;
    } else if (c == '"' || c == '\'') {
      // The triple form has to be tested first, otherwise three quotes would read as an empty
      // string followed by a new one. A plain empty string takes the other branch, where the inner
      // loop stops at once on its closing quote.
      if (triple(i, c)) {
        // Multi-line: ends at the next unescaped triple quote, which may be
        // followed by up to two more quotes that belong to the text.
        i += 3;
        while (i < n && !triple(i, c)) i += (c == '"' && s[i] == '\\') ? 2 : 1;
        // Here i stands on the first of the three closing quotes. Adding 2 puts it on the third,
        // and the i++ of the outer loop then steps past it. For an unterminated string i ends up
        // beyond n, and both loops stop.
        i += 2;
        // Takes up to two further quotes as text. Five quotes in a row at the end are two
        // characters of content and the closing three; without this step the last two would be
        // scanned as a new string and could hide the brackets after them.
        for (int extra = 0; extra < 2 && i + 1 < n && s[i + 1] == c; extra++) i++;
      } else {
        // One line: a line break ends it (the parser refuses the text there).
        i++;
        while (i < n && s[i] != c && s[i] != '\n') i += (c == '"' && s[i] == '\\') ? 2 : 1;
      }
    } else if (c == '[' || c == '{') {
      // The test follows the increment, so 64 open levels pass and the 65th is refused.
      if (++depth > k_max_nesting) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      depth--;
    }
  }
  // True means just that the depth limit was kept; the text may still be malformed TOML.
  return true;
}

// The checks run in this order for a reason: the nesting scan has to come before toml::parse,
// because the library recurses on nested arrays and tables and a very deep text could exhaust the
// stack. `doc` is assigned on success alone, and on failure `why` holds the reason. `name` is not
// opened; the library stores it as the file name of each location, which is what where prints
// later.
TomlRead toml_read_text(const std::string& name, std::string_view text, toml::value& doc, std::string& why) {
  if (const size_t line = utf8_first_bad_line(text)) {
    why = fmt::format("line {} is not valid UTF-8 text", line);
    return TomlRead::syntax;
  }
  if (!toml_nesting_ok(text)) {
    why = fmt::format("arrays or tables nested deeper than {} levels", k_max_nesting);
    return TomlRead::syntax;
  }
  // Failures of the parse come back as a result code and a text, so callers of this function need
  // no handler for the library's exceptions. bad_alloc has its own branch to give a plainer text
  // than its what().
  try {
    std::istringstream in{std::string(text)};
    doc = toml::parse(in, name);
    return TomlRead::ok;
  } catch (const std::bad_alloc&) {
    why = "out of memory while parsing";
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "the parser failed";
  }
  return TomlRead::syntax;
}

// Sorts out what the path is before opening it. A folder or a special file, such as a pipe, is
// refused with `syntax`, while `unreadable` stands for a failed read. The difference matters to
// callers: a syntax reason gets a prefix and an unreadable one is shown as it is. On `ok` the
// document is in `doc`, otherwise `why` is filled.
TomlRead toml_read_file(const fs::path& path, size_t max_bytes, toml::value& doc, std::string& why) {
  std::error_code ec;
  // Errors are not examined here. A missing file, or one whose status cannot be read, passes both
  // tests below and is reported by the read itself, which supplies the text for `why`.
  const fs::file_status st = fs::status(path, ec);
  if (fs::is_directory(st)) {
    why = "it is a folder, not a TOML file";
    return TomlRead::syntax;
  }
  if (fs::exists(st) && !fs::is_regular_file(st)) {
    why = "not a regular file";
    return TomlRead::syntax;
  }
  const std::string name = path_text(path);
  void* data = nullptr;
  size_t len = 0;
  char err[768];
  // On success the buffer belongs to this function and has to go back through plat_file_free on
  // each way out. `max_bytes` is handed to the read, so the size limit is applied there and not
  // after parsing.
  if (plat_file_read_all(name.c_str(), &data, &len, max_bytes, err, sizeof err) != 0) {
    why = err;
    return TomlRead::unreadable;
  }
  std::string text;
  // The copy can run out of memory. The exception is caught so that the buffer is released before
  // returning; letting it escape would leak the buffer.
  try {
    text.assign(static_cast<const char*>(data), len);
  } catch (const std::bad_alloc&) {
    plat_file_free(data);
    why = "cannot read " + name + ": out of memory";
    return TomlRead::unreadable;
  }
  plat_file_free(data);
  return toml_read_text(name, text, doc, why);
}

// Only syntax reasons get the prefix; the text for an unreadable file already stands as a full
// message.
std::string toml_read_message(TomlRead result, const std::string& why) {
  return result == TomlRead::syntax ? "TOML syntax error: " + why : why;
}

namespace {

// The throwing counterpart of toml_read_message. It also names the file for syntax errors, where
// the reason alone may not, as with the UTF-8 and nesting refusals.
[[noreturn]] void fail_read(const fs::path& config_path, TomlRead result, const std::string& why) {
  if (result == TomlRead::unreadable) fail(why);
  fail(fmt::format("TOML syntax error in {}: {}", path_text(config_path), why));
}

// For text already in memory. The path serves only as the name in messages and locations, and
// k_max_config_bytes is not applied on this route.
value parse_document(const fs::path& config_path, std::string_view text) {
  value root;
  std::string why;
  const TomlRead result = toml_read_text(path_text(config_path), text, root, why);
  if (result != TomlRead::ok) fail_read(config_path, result, why);
  return root;
}

// The same as parse_document, but for a file on disk and with the size limit. The returned value
// owns the whole document, and pointers from get stay valid while the caller keeps it.
value read_document(const fs::path& config_path) {
  value root;
  std::string why;
  const TomlRead result = toml_read_file(config_path, k_max_config_bytes, root, why);
  if (result != TomlRead::ok) fail_read(config_path, result, why);
  return root;
}

// Runs a loader body and turns every exception into std::runtime_error with a
// message: the library's own texts already name file and line.
template <typename F>
auto guarded(F&& body) -> decltype(body()) {
  try {
    // Handlers are tried in order, so a runtime_error, which fail and fail_at throw, leaves
    // unchanged with its position line. The others are rethrown through fail with their text kept,
    // except bad_alloc, whose own text would tell the user little.
    return body();
  } catch (const std::runtime_error&) {
    throw;
  } catch (const toml::exception& e) {
    fail(e.what());
  } catch (const std::out_of_range& e) {
    fail(e.what());
  } catch (const std::bad_alloc&) {
    fail("out of memory while reading the configuration");
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

// ---------------------------------------------------------------- runtime block

void parse_warm_route(const value& t, const std::string& ctx, RuntimeConfig& rc) {
  // Reads one route into a local record and appends it at the very end, so a refused route leaves
  // nothing behind in `rc`. `ctx` is the prefix that tells the old single table from an entry of
  // the array in messages. A missing arm_lba or lbas is reported at the table, since there is no
  // value to point at.
  const value* arm = get(t, "arm_lba");
  const value* lbas = get(t, "lbas");
  if (!arm || !lbas) fail_at(t, ctx + " arm_lba and lbas are required");
  RuntimeConfig::WarmCdRoute r;
  int64_t a = integer(*arm);
  if (a < 0 || a > 0x7FFFFFFF) fail_at(*arm, fmt::format("{} arm_lba out of range: {}", ctx, a));
  r.arm_lba = static_cast<uint32_t>(a);
  const toml::array& arr = lbas->as_array();
  // The list must not be empty for a second reason: the duplicate test below reads lbas.front() of
  // this route and of the stored ones.
  if (arr.empty() || arr.size() > 64) fail_at(*lbas, ctx + " lbas must contain 1..64 entries");
  for (const value& e : arr) {
    int64_t l = integer(e);
    if (l < 0 || l > 0x7FFFFFFF) fail_at(e, fmt::format("{} LBA out of range: {}", ctx, l));
    r.lbas.push_back(static_cast<uint32_t>(l));
  }
  if (const value* v = get(t, "instant_max_per_frame")) {
    int64_t n = integer(*v);
    if (n < 1 || n > 4096) fail_at(*v, fmt::format("{} instant_max_per_frame out of range (1..4096): {}", ctx, n));
    r.instant_max_per_frame = static_cast<uint32_t>(n);
  }
  // A route is identified by its arm LBA together with its first LBA. Two routes armed at 1000
  // that start at 2000 and 3000 may coexist, while a second one with 1000 and 2000 is refused even
  // if the rest of its list differs. Routes from the single-table form are in the list already, so
  // they are compared as well.
  for (const RuntimeConfig::WarmCdRoute& old : rc.warm_cd_routes)
    if (old.arm_lba == r.arm_lba && old.lbas.front() == r.lbas.front())
      fail_at(t, fmt::format("{} duplicates route arm {} / first LBA {}", ctx, r.arm_lba, r.lbas.front()));
  rc.warm_cd_routes.push_back(std::move(r));
}

// Works on the text alone and does not touch the disk. An empty string passes. Both kinds of slash
// count as separators on every platform, so a file gets the same verdict everywhere.
void check_persist_dir(const value& v, const std::string& s) {
  const char* k = "runtime.overlay_capture_persist_dir";
  if (s.find('\0') != std::string::npos) fail_at(v, fmt::format("{} must not contain a NUL byte", k));
  // A letter followed by a colon is enough, so "C:data" is refused just as "C:\data" is.
  bool drive = s.size() >= 2 && s[1] == ':' &&
               ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'));
  if (!s.empty() && (s[0] == '/' || s[0] == '\\' || drive)) fail_at(v, fmt::format("{} must be project-relative", k));
  size_t start = 0;
  // The loop runs one step past the last character so that the final component is checked without
  // a trailing slash. For "a/../b" the slash at index 1 sets start to 2, and at index 4 the two
  // characters from there are "..", which is refused. A name such as "..b" is longer than two
  // characters and passes.
  for (size_t i = 0; i <= s.size(); i++) {
    if (i == s.size() || s[i] == '/' || s[i] == '\\') {
      if (s.compare(start, i - start, "..") == 0 && i - start == 2)
        fail_at(v, fmt::format("{} must stay inside the project", k));
      start = i + 1;
    }
  }
}

void parse_localization(const value& t, RuntimeConfig& rc) {
  str_opt(t, "language", rc.language);
  // Read after "language" into the same field, so "default" wins when both are given. The
  // [runtime] table is read later still, and its "language" overrides both.
  str_opt(t, "default", rc.language);
  const value* langs = get(t, "languages");
  // The list is lenient in its shape: a value that is not an array is ignored, and entries with a
  // missing or empty code are skipped. A code or label that is not a string is still a type error.
  if (!langs || !langs->is_array()) return;
  for (const value& e : langs->as_array()) {
    const value* code = get(e, "code");
    if (!code) continue;
    RuntimeConfig::LanguageOption opt;
    opt.code = str(*code);
    const value* label = get(e, "label");
    // An entry without a label shows its code, so {code = "fr"} gets the label "fr".
    opt.label = label ? str(*label) : opt.code;
    if (opt.code.empty()) continue;
    rc.languages.push_back(std::move(opt));
  }
}

void parse_runtime_table(const value& t, const fs::path& project_root, RuntimeConfig& rc) {
  str_opt(t, "language", rc.language);
  // ranged is called whatever the flag held before, because |= does not short-circuit;
  // `has_debug_port` becomes true when the key is present and in range.
  rc.has_debug_port |= ranged(t, "debug_port", 0, 65535, rc.debug_port, "[runtime] debug_port out of range (0..65535): {}");
  if (const value* v = get(t, "window_title")) {
    rc.window_title = str(*v);
    rc.has_window_title = true;
  }
  if (const value* v = get(t, "controller")) {
    // Lower-cased before the comparison, so "DualShock" is accepted and stored as "dualshock".
    rc.controller = lower(str(*v));
    rc.has_controller = true;
    if (rc.controller != "digital" && rc.controller != "dualshock")
      fail_at(*v, fmt::format("[runtime] controller must be 'digital' or 'dualshock', got '{}'", rc.controller));
  }
  if (const value* v = get(t, "memcard_dir")) {
    // Relative paths in the file are resolved against the project root and not against the
    // process's working directory.
    rc.memcard_dir = host_resolve(project_root, fs::path(str(*v)));
    rc.has_memcard_dir = true;
  }
  if (const value* v = get(t, "disc_speed")) {
    rc.disc_speed = str(*v);
    rc.has_disc_speed = true;
  }
  rc.has_instant_max_per_frame |= ranged(t, "instant_max_per_frame", 1, 4096, rc.instant_max_per_frame,
                                         "[runtime] instant_max_per_frame out of range (1..4096): {}");
  // The older single-table form is still read, and it is read first, so its route comes before
  // those of the array. It does not count towards the array's limit of 16. The bare as_table call
  // raises the library's type error before any key is looked up.
  if (const value* v = get(t, "warm_cd_route")) {
    std::fputs("kelvane: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n", stderr);
    v->as_table();
    parse_warm_route(*v, "[runtime.warm_cd_route]", rc);
  }
  if (const value* v = get(t, "warm_cd_routes")) {
    // An empty array is refused; a file that wants no routes leaves the key out.
    if (!v->is_array() || v->as_array().empty() || v->as_array().size() > 16)
      fail_at(*v, "[[runtime.warm_cd_routes]] must contain 1..16 routes");
    size_t index = 0;
    for (const value& e : v->as_array()) {
      if (!e.is_table()) fail_at(e, "[[runtime.warm_cd_routes]] entries must be tables");
      // Entries are numbered from 0 in messages, so "entry 1" is the second one.
      parse_warm_route(e, fmt::format("[[runtime.warm_cd_routes]] entry {}", index++), rc);
    }
  }
  bool_opt(t, "fast_boot", rc.fast_boot);
  bool_opt(t, "openbios", rc.openbios);
  bool_opt(t, "bios_hle", rc.bios_hle);
  bool_opt(t, "bios_hle_keep_intro", rc.bios_hle_keep_intro);
  bool_opt(t, "hide_hidden_mod_features", rc.hide_hidden_mod_features);
  bool_opt(t, "hle_scheduler", rc.hle_scheduler);
  bool_opt(t, "overlay_cache", rc.overlay_cache);
  bool_opt(t, "overlay_capture_history", rc.overlay_capture_history);
  if (const value* v = get(t, "overlay_capture_persist_dir")) {
    rc.overlay_capture_persist_dir = str(*v);
    check_persist_dir(*v, rc.overlay_capture_persist_dir);
  }
  bool_opt(t, "turbo_loads", rc.turbo_loads, rc.has_turbo_loads);
  bool_opt(t, "offer_turbo_loads", rc.offer_turbo_loads, rc.has_offer_turbo_loads);
  bool_opt(t, "turbo_audio_sink", rc.turbo_audio_sink);
  bool_opt(t, "idle_skip_store_counters", rc.idle_skip_store_counters);
  if (const value* v = get(t, "idle_skip_store_counter_sites")) {
    for (const value& e : v->as_array())
      rc.idle_skip_store_counter_sites.push_back(hex_at(e, "runtime.idle_skip_store_counter_sites"));
  }
  bool_opt(t, "idle_skip", rc.idle_skip);
  if (const value* v = get(t, "overlay_autocompile_cmd")) {
    rc.overlay_autocompile_cmd = str(*v);
    // An empty command counts as not given: the field is then empty and the flag stays false. The
    // tcc variant below follows the same rule.
    rc.has_overlay_autocompile_cmd = !rc.overlay_autocompile_cmd.empty();
  }
  if (const value* v = get(t, "overlay_autocompile_cmd_tcc")) {
    rc.overlay_autocompile_cmd_tcc = str(*v);
    rc.has_overlay_autocompile_cmd_tcc = !rc.overlay_autocompile_cmd_tcc.empty();
  }
  str_opt(t, "overlay_backend", rc.overlay_backend);
  if (const value* v = get(t, "overlay_region_floor")) {
    static const char* const msg =
        "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): ";
    uint32_t floor = 0;
    // Two spellings are accepted, a quoted hex string or a TOML integer. Both end up in `floor` as
    // a 32-bit word and share the range check that follows.
    if (v->is_string()) {
      floor = hex_at(*v, "runtime.overlay_region_floor");
    } else {
      int64_t n = integer(*v);
      if (n < 0 || n > 0xFFFFFFFFll) fail_at(*v, fmt::format("{}{}", msg, n));
      floor = static_cast<uint32_t>(n);
    }
    // The range is checked on the physical address, with the top three segment bits removed.
    // 0x80098000 becomes 0x00098000 and passes, while 0x80008000 becomes 0x8000 and is refused as
    // below 0x10000.
    uint32_t phys = floor & 0x1FFFFFFFu;
    if (phys < 0x10000 || phys > 0x7FFFFF) fail_at(*v, fmt::format("{}0x{:08X}", msg, floor));
    // Stores the address as written, segment prefix included. Code that compares it with physical
    // addresses has to mask it first.
    rc.overlay_region_floor = floor;
    rc.has_overlay_region_floor = true;
  }
  if (const value* v = get(t, "overlay_native_block")) {
    for (const value& e : v->as_array()) rc.overlay_native_block.push_back(hex_at(e, "runtime.overlay_native_block"));
  }
}

// The table's mere presence sets the flag, even if it is empty. `mode` is lower-cased but not
// checked against a list here.
void parse_lorvitz(const value& t, RuntimeConfig& rc) {
  t.as_table();
  rc.has_lorvitz_timing = true;
  if (const value* v = get(t, "mode")) rc.lorvitz_mode = lower(str(*v));
  ranged(t, "extra_early", 0, 60, rc.lorvitz_extra_early, "[lorvitz_timing] extra_early out of range (0..60): {}");
  ranged(t, "extra_late", 0, 60, rc.lorvitz_extra_late, "[lorvitz_timing] extra_late out of range (0..60): {}");
}

// Takes a TOML integer, which may be written as 0x80012340 without quotes; a quoted string is a
// type error, unlike the keys read through hex_at.
uint32_t gate_word(const value& v, const char* key) {
  int64_t n = integer(v);
  if (n < 0 || n > 0xFFFFFFFFll)
    fail_at(v, fmt::format("[timing] guest_cycle_scale_gate: {} must be 0..0xFFFFFFFF", key));
  return static_cast<uint32_t>(n);
}

// Reads one predicate. addr and value are required; size and mask keep the defaults of
// CycleScaleGate when absent.
void parse_gate(const value& p, RuntimeConfig& rc) {
  RuntimeConfig::CycleScaleGate g;
  g.addr = gate_word(need(p, "addr"), "addr");
  g.value = gate_word(need(p, "value"), "value");
  if (const value* v = get(p, "size")) g.size = gate_word(*v, "size");
  if (const value* v = get(p, "mask")) g.mask = gate_word(*v, "mask");
  uint32_t phys = g.addr & 0x1FFFFFFFu;
  // The size is tested first because || stops at the first true part: a size of 0 is refused
  // before it could be used as a divisor. At 0x80100002 the physical address is 0x100002, which
  // passes with size 2 and fails with size 4. The upper bound keeps the address within the first 8
  // MB.
  if ((g.size != 1 && g.size != 2 && g.size != 4) || phys % g.size != 0 || phys >= 0x800000)
    fail_at(p, "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4");
  rc.guest_cycle_scale_gate.push_back(g);
}

void parse_timing(const value& t, RuntimeConfig& rc) {
  if (const value* v = get(t, "guest_cycle_scale")) {
    int64_t n = integer(*v);
    if (n < 1 || n > 64) fail_at(*v, "[timing] guest_cycle_scale must be 1..64");
    rc.guest_cycle_scale = static_cast<int32_t>(n);
  }
  bool_opt(t, "guest_cycle_scale_gated", rc.guest_cycle_scale_gated);
  bool_opt(t, "guest_cycle_scale_batch", rc.guest_cycle_scale_batch);
  if (const value* v = get(t, "guest_cycle_scale_gate")) {
    // A single predicate may be written as a table, several as an array of up to 8. An empty array
    // is valid and adds none.
    if (v->is_table()) {
      parse_gate(*v, rc);
    } else {
      const toml::array& arr = v->as_array();
      if (arr.size() > 8) fail_at(*v, "[timing] guest_cycle_scale_gate: at most 8 predicates");
      for (const value& p : arr) parse_gate(p, rc);
    }
  }
}

// Accepts a word or a number of lines. Words go through psx_ir_parse, so "4K" gives 2160 and the
// quoted digits "1080" give 1080. Plain integers must be 2..8640, which means the special codes 1
// (native) and -1 (display) can be reached by their words alone. `out` is written after all checks
// have passed.
void resolution_key(const value& t, const char* key, int32_t& out, const char* msg) {
  const value* v = get(t, key);
  if (!v) return;
  int32_t code = 0;
  if (v->is_string()) {
    if (!psx_ir_parse(str(*v).c_str(), &code)) fail_at(*v, msg);
  } else if (v->is_integer()) {
    int64_t n = v->as_integer();
    if (n < 2 || n > 8640) fail_at(*v, msg);
    code = static_cast<int32_t>(n);
  } else {
    fail_at(*v, msg);
  }
  out = code;
}

// Zero is a value of its own here, not a small count: 0 is accepted, 1..239 are refused, and
// 240..8640 are taken as lines.
void zero_or_lines(const value& t, const char* key, uint32_t& out, const char* msg) {
  const value* v = get(t, key);
  if (!v) return;
  int64_t n = integer(*v);
  if (n != 0 && (n < 240 || n > 8640)) fail_at(*v, fmt::format(fmt::runtime(msg), n));
  out = static_cast<uint32_t>(n);
}

// Each key is optional and leaves the default of RuntimeConfig when absent. It reads whichever
// document it is given: the file itself, or the copy that parse_quality_presets builds with a
// preset's keys laid over [video], so preset values meet the same checks and messages.
void parse_video(const value& t, const fs::path& project_root, RuntimeConfig& rc) {
  ranged(t, "supersampling", 1, 32, rc.supersampling, "[video] supersampling out of range (1..32): {}");
  ranged(t, "depth24_trailing_margin", 0, 64, rc.depth24_trailing_margin,
         "[video] depth24_trailing_margin out of range (0..64): {}");
  resolution_key(t, "internal_resolution", rc.internal_resolution,
                 "[video] internal_resolution must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines");
  bool_opt(t, "dynamic_resolution", rc.dynamic_resolution);
  bool_opt(t, "dynamic_resolution_start_min", rc.dynamic_resolution_start_min);
  resolution_key(t, "dynamic_resolution_min", rc.dynamic_resolution_min,
                 "[video] dynamic_resolution_min must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines");
  ranged(t, "resolution_reference_lines", 120, 1024, rc.resolution_reference_lines,
         "[video] resolution_reference_lines out of range (120..1024): {}");
  zero_or_lines(t, "match_display_max_lines", rc.match_display_max_lines,
                "[video] match_display_max_lines must be 0 (no cap) or 240..8640: {}");
  zero_or_lines(t, "supersample_disable_at_lines", rc.supersample_disable_at_lines,
                "[video] supersample_disable_at_lines must be 0 or 240..8640: {}");
  ranged(t, "window_width", 640, 7680, rc.window_width, "[video] window_width out of range (640..7680): {}");
  bool_opt(t, "antialiasing", rc.antialiasing);
  static const Code aa[] = {{"off", 0}, {"fxaa", 1}, {"fxaa_hq", 2}};
  coded(t, "antialiasing_mode", aa, rc.antialiasing_mode,
        "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": {}");
  if (const value* v = get(t, "bloom")) {
    double d = toml_number_of(*v);
    // Written as "not inside the range" on purpose: TOML allows nan, for which every comparison is
    // false, so this form refuses it, whereas d < 0.0 || d > 2.0 would let it through.
    if (!(d >= 0.0 && d <= 2.0)) fail_at(*v, fmt::format("[video] bloom out of range (0.0..2.0): {}", d));
    rc.bloom = static_cast<float>(d);
  }
  if (const value* v = get(t, "post_shader")) {
    const std::string& s = str(*v);
    // An empty string leaves the field at its default, so it is not resolved into the project
    // folder itself.
    if (!s.empty()) rc.post_shader = host_resolve(project_root, fs::path(s));
  }
  if (const value* v = get(t, "supersample")) {
    double d = toml_number_of(*v);
    if (!(d >= 1.0 && d <= 4.0)) fail_at(*v, fmt::format("[video] supersample out of range (1.0..4.0): {}", d));
    // Stored in thousandths, rounded to the nearest: 1.2346 gives 1234.6, plus 0.5 is 1235.1, and
    // the cast cuts that to 1235. Adding 0.5 is enough because the range check has ruled out
    // negative numbers.
    rc.supersample_milli = static_cast<int32_t>(d * 1000.0 + 0.5);
  }
  // The codes are not consecutive: "xbr" is 3, and no word in this table gives 2.
  static const Code tf[] = {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}};
  coded(t, "texture_filtering", tf, rc.texture_filtering,
        "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": {}");
  static const Code ff[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
  coded(t, "fmv_filter", ff, rc.fmv_filter,
        "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}");
  static const Code rd[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
  coded(t, "renderer", rd, rc.renderer, "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}");
  bool_opt(t, "offer_vulkan", rc.offer_vulkan);
  bool_opt(t, "geometry_correction", rc.geometry_correction);
  bool_opt(t, "perspective_texturing", rc.perspective_texturing);
  bool_opt(t, "pgxp_cpu_mode", rc.pgxp_cpu_mode);
  if (const value* v = get(t, "pgxp_tolerance")) {
    rc.pgxp_tolerance = toml_number_of(*v);
    rc.has_pgxp_tolerance = true;
  }
  bool_opt(t, "pgxp_position_fallback", rc.pgxp_position_fallback, rc.has_pgxp_position_fallback);
  bool_opt(t, "pgxp_preserve_projection", rc.pgxp_preserve_projection);
  bool_opt(t, "fmv_chroma_smoothing", rc.fmv_chroma_smoothing);
  static const Code lod[] = {{"off", 0}, {"mipmap", 1}};
  coded(t, "texture_lod", lod, rc.texture_lod, "[video] texture_lod must be \"off\" or \"mipmap\": {}");
  ranged(t, "anisotropic_filtering", 1, 16, rc.anisotropic_filtering, "[video] anisotropic_filtering must be 1..16: {}");
  bool_opt(t, "accurate_blending", rc.accurate_blending);
  // "scaled" is accepted as another word for "on"; both store 1.
  static const Code dith[] = {{"off", 0}, {"on", 1}, {"scaled", 1}, {"fine", 2}};
  coded(t, "dithering", dith, rc.dithering, "[video] dithering must be \"on\", \"fine\" or \"off\": {}");
  bool_opt(t, "pgxp_depth_buffer", rc.pgxp_depth_buffer);
  bool_opt(t, "pgxp_color_correction", rc.pgxp_color_correction);
  if (const value* v = get(t, "pgxp_depth_threshold")) rc.pgxp_depth_threshold = toml_number_of(*v);
  static const Code seam[] = {{"off", 0}, {"fine", 1}, {"wide", 2}};
  coded(t, "pgxp_seam", seam, rc.pgxp_seam, "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\"");
  bool_opt(t, "pgxp_mod_only", rc.pgxp_mod_only);
  static const Code crt[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
  coded(t, "crt_filter", crt, rc.crt_filter,
        "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}");
  bool_opt(t, "scanlines", rc.scanlines);
  if (const value* v = get(t, "scanline_strength")) {
    double d = toml_number_of(*v);
    // Values outside 0..1 are clamped and not refused, unlike the other ranges of this table: 1.7
    // becomes 1.0 and -0.2 becomes 0.0.
    rc.scanline_strength = d < 0.0 ? 0.0 : d > 1.0 ? 1.0 : d;
  }
  bool_opt(t, "auto_skip_fmv", rc.auto_skip_fmv);
  bool_opt(t, "offer_skip_fmv", rc.offer_skip_fmv);
  for (auto [key, member] : {std::pair<const char*, uint32_t*>{"fmv_skip_total_table", &rc.fmv_skip_total_table},
                             {"fmv_skip_movie_id", &rc.fmv_skip_movie_id},
                             {"fmv_skip_end_total", &rc.fmv_skip_end_total}})
    if (const value* v = get(t, key)) *member = uint32_at(*v, fmt::format("[video] {}", key));
  bool_opt(t, "fmv_skip_no_xa", rc.fmv_skip_no_xa);
  ranged(t, "fmv_skip_no_xa_hold", 4, 3600, rc.fmv_skip_no_xa_hold,
         "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
  bool_opt(t, "low_latency_input", rc.low_latency_input);
  bool_opt(t, "texture_window_batching", rc.texture_window_batching);
  bool_opt(t, "render_thread", rc.render_thread);
  bool_opt(t, "present_thread", rc.present_thread);
  ranged(t, "present_thread_slots", 2, 8, rc.present_thread_slots, "[video] present_thread_slots must be 2..8");
  bool_opt(t, "frame_generation", rc.frame_generation);
  static const Code fgm[] = {{"redraw", 0}, {"reprojection", 1}};
  coded(t, "frame_generation_method", fgm, rc.frame_generation_method,
        "[video] frame_generation_method must be \"redraw\"|\"reprojection\": {}");
  // Synonyms share a code: "on" and "vsync" are 1, "off" and "immediate" are 0. "adaptive" is
  // negative, so the result must not be tested as a plain on/off flag.
  static const Code vs[] = {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}, {"vrr", 2}};
  coded(t, "vsync", vs, rc.vsync, "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": {}");
  bool_opt(t, "frame_interpolation", rc.frame_interpolation);
  if (const value* v = get(t, "frame_interpolation_fps")) {
    int64_t n = integer(*v);
    // 0 stands for the display's own rate. Values from 1 to 89 are refused, 60 included, and the
    // upper bound keeps the cast to 32 bits exact.
    if (n != 0 && (n < 90 || n > INT32_MAX)) fail_at(*v, "[video] frame_interpolation_fps must be 0 (display) or >= 90");
    rc.frame_interpolation_fps = static_cast<int32_t>(n);
  }
  bool_opt(t, "offer_frame_interpolation", rc.offer_frame_interpolation);
  if (const value* v = get(t, "aspect_ratio")) {
    const std::string& s = str(*v);
    // parse_aspect_ratio writes both numbers only when the whole text is accepted. The limits are
    // compared by cross-multiplication: 16:9 passes, since 16*3 = 48 is not below 9*4 = 36 and
    // 16*9 = 144 is not above 9*32 = 288; 5:4 fails, since 15 is below 16.
    if (!parse_aspect_ratio(s, rc.aspect_num, rc.aspect_den))
      fail_at(*v, fmt::format("[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 "
                              "(e.g. \"4:3\", \"16:9\"): {}",
                              s));
  }
}

void parse_audio(const value& t, RuntimeConfig& rc) {
  ranged(t, "buffer_ms", 30, 500, rc.buffer_ms, "[audio] buffer_ms out of range (30..500): {}");
  bool_opt(t, "spu_hq", rc.spu_hq);
}

void parse_controller(const value& t, RuntimeConfig& rc) {
  // The mode keys are applied in order and the later one wins: default_analog, p1_analog and
  // p2_analog, then default_mode, p1_mode and p2_mode. With p1_analog = false and default_mode =
  // "analog", player 1 ends up analog. Moving these blocks changes what existing files mean. The
  // stored codes are 1 for analog and 2 for digital.
  if (const value* v = get(t, "default_analog")) {
    rc.p1_mode = rc.p2_mode = boolean(*v) ? 1 : 2;
    rc.has_pad_modes = true;
  }
  if (const value* v = get(t, "p1_analog")) {
    rc.p1_mode = boolean(*v) ? 1 : 2;
    rc.has_pad_modes = true;
  }
  if (const value* v = get(t, "p2_analog")) {
    rc.p2_mode = boolean(*v) ? 1 : 2;
    rc.has_pad_modes = true;
  }
  // Any word that pad_mode_from_string does not know yields the fallback 1, analog. "hybrid" is
  // the exception: it throws, and the handler adds the file and line to that message.
  auto mode = [](const value& v) {
    try {
      return pad_mode_from_string(str(v), 1);
    } catch (const std::runtime_error& e) {
      fail_at(v, e.what());
    }
  };
  if (const value* v = get(t, "default_mode")) {
    rc.p1_mode = rc.p2_mode = mode(*v);
    rc.has_pad_modes = true;
  }
  if (const value* v = get(t, "p1_mode")) {
    rc.p1_mode = mode(*v);
    rc.has_pad_modes = true;
  }
  if (const value* v = get(t, "p2_mode")) {
    rc.p2_mode = mode(*v);
    rc.has_pad_modes = true;
  }
  if (const value* v = get(t, "p1_device")) {
    rc.p1_device = str(*v);
    // An empty device name counts as not given, the same as leaving the key out.
    rc.has_p1_device = !rc.p1_device.empty();
  }
  if (const value* v = get(t, "p2_device")) {
    rc.p2_device = str(*v);
    rc.has_p2_device = !rc.p2_device.empty();
  }
  bool_opt(t, "lock_mode", rc.lock_mode);
  bool_opt(t, "lock_device", rc.lock_device);
  rc.has_deadzone |= ranged(t, "deadzone", 0, 32767, rc.deadzone, "[controller] deadzone out of range (0..32767): {}");
  rc.has_multitap_port |=
      ranged(t, "multitap_port", 1, 2, rc.multitap_port, "[controller] multitap_port must be 1 or 2, got {}");
  bool_opt(t, "multitap", rc.multitap, rc.has_multitap);
  bool_opt(t, "multitap_analog", rc.multitap_analog, rc.has_multitap_analog);
  bool_opt(t, "legacy_pad_config", rc.legacy_pad_config);
  if (const value* v = get(t, "direct_shortcut")) {
    rc.direct_shortcut = str(*v);
    const std::string& s = rc.direct_shortcut;
    // Compared exactly as written, so the case matters here, unlike the mode words above.
    if (s != "rewind" && s != "save_state_menu" && s != "fast_forward" && s != "fast_forward_toggle")
      fail_at(*v, fmt::format("[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or "
                              "fast_forward_toggle, got '{}'",
                              s));
    // The button is looked up only when a shortcut is given, and it is then required. Its name is
    // stored without any check at this point.
    const value* b = get(t, "direct_shortcut_button");
    if (!b) fail_at(*v, "[controller] direct_shortcut needs direct_shortcut_button");
    rc.direct_shortcut_button = str(*b);
  }
  bool_opt(t, "experimental_dialux_force_feedback", rc.experimental_dialux_force_feedback);
  bool_opt(t, "experimental_dialux_force_feedback_invert", rc.experimental_dialux_force_feedback_invert);
  rc.has_anti_deadzone |=
      ranged(t, "anti_deadzone", 0, 32767, rc.anti_deadzone, "[controller] anti_deadzone out of range (0..32767): {}");
}

// Starts from the defaults of RuntimeConfig and lets each table that is present override them. The
// order carries meaning: [localization] comes before [runtime] so that the language of [runtime]
// wins, and the first faulty table in this sequence is the one reported. It is called once for the
// file itself and once more for each quality preset.
RuntimeConfig parse_runtime_block(const value& root, const fs::path& project_root) {
  RuntimeConfig rc;
  if (const value* t = get(root, "localization")) parse_localization(*t, rc);
  if (const value* t = get(root, "runtime")) parse_runtime_table(*t, project_root, rc);
  if (const value* t = get(root, "lorvitz_timing")) parse_lorvitz(*t, rc);
  if (const value* t = get(root, "timing")) parse_timing(*t, rc);
  if (const value* t = get(root, "video")) parse_video(*t, project_root, rc);
  if (const value* t = get(root, "audio")) parse_audio(*t, rc);
  if (const value* t = get(root, "controller")) parse_controller(*t, rc);
  return rc;
}

// ---------------------------------------------------------------- quality presets

const char* const kNames[] = {"low", "medium", "high", "ultra"};

// Builds each preset as a full RuntimeConfig: the document is copied, the preset's keys are laid
// over its [video] table, and the copy goes through parse_runtime_block. With [video] vsync =
// "off" and [quality.low] bloom = 0, the preset "low" has vsync off and bloom 0. `keys` keeps what
// the preset named itself, which the merged result no longer shows.
std::vector<QualityPreset> parse_quality_presets(const value& root, const fs::path& project_root,
                                                 const fs::path& config_path) {
  std::vector<QualityPreset> list;
  const value* q = get(root, "quality");
  if (!q) return list;
  const std::string path = path_text(config_path);
  if (!q->is_table()) fail_at(*q, fmt::format("{}: [quality] must be a table", path));
  // All names are checked before any preset is built. The loop below looks up the four known names
  // only, so without this pass a misspelt one would be dropped silently.
  for (const auto& [name, v] : q->as_table()) {
    bool known = false;
    for (const char* n : kNames) known |= name == n;
    if (!known) fail_at(v, fmt::format("{}: [quality.{}] is not a preset (low, medium, high, ultra)", path, name));
    if (!v.is_table()) fail_at(v, fmt::format("{}: [quality.{}] must be a table of [video] keys", path, name));
  }
  // Walks the fixed name list, not the file, so the result runs from low to ultra whatever order
  // the file uses. Presets the file leaves out are skipped.
  for (const char* name : kNames) {
    const value* preset = get(*q, name);
    if (!preset) continue;
    // A fresh copy for each preset: the overlay must change neither `root`, which later readers
    // use, nor the starting point of the next preset.
    value merged = root;
    toml::table& mt = merged.as_table();
    auto vit = mt.find("video");
    // Gives the overlay a table to write into when the file has no [video]. Only the copy is
    // changed.
    if (vit == mt.end() || !vit->second.is_table()) mt["video"] = toml::table{};
    toml::table& video = mt["video"].as_table();
    QualityPreset qp;
    qp.name = name;
    for (const auto& [key, val] : preset->as_table()) {
      // Tables are refused before the key is looked up, so a nested table gets the message about
      // its shape even if its name is unknown.
      if (val.is_table())
        fail_at(val, fmt::format("{}: [quality.{}] {} must be a [video] value, not a table", path, name, key));
      if (!quality_key_supported(key))
        fail_at(val, fmt::format("{}: [quality.{}] {} is not a preset key (docs/QUALITY_PRESETS.md lists the "
                                 "supported set)",
                                 path, name, key));
      // The copied value keeps its source location, so a range error found later points at the
      // line inside [quality.*] and not at the [video] line it replaces.
      video[key] = val;
      qp.keys.push_back(key);
    }
    try {
      qp.runtime = parse_runtime_block(merged, project_root);
    } catch (const std::exception& e) {
      // The preset's name is put in front because the messages of parse_video speak of [video]
      // only. The position line of the inner message stays in the text.
      fail(fmt::format("[quality.{}]: {}", name, e.what()));
    }
    list.push_back(std::move(qp));
  }
  return list;
}

// ---------------------------------------------------------------- game.toml

constexpr uint32_t k_main_ram_mask = 0x1F800003u;

// Fills the [game] part: names, executable, image layout and discs. c.project_root has to be set
// before the call, since the paths here are resolved against it. "exe" is preferred over "rom"
// when both are present.
void read_game_table(const value& g, const std::string& path, GameConfig& c) {
  c.name = str(need(g, "name"));
  str_opt(g, "id", c.id);
  str_opt(g, "region", c.region);
  if (const value* v = get(g, "players")) c.players = int32_at(*v, "game.players");
  const value* exe = get(g, "exe");
  if (!exe) exe = get(g, "rom");
  if (!exe) fail_at(g, fmt::format("{}: [game] missing 'exe' or 'rom' field", path));
  const std::string exe_text = str(*exe);
  c.exe_path = host_resolve(c.project_root, fs::path(exe_text));

  const value* la = get(g, "load_address");
  const value* pc = get(g, "entry_pc");
  const value* ts = get(g, "text_size");
  const value* sb = get(g, "stack_base");
  ConfigExeLayout layout;
  bool detected = false;
  // The executable is read only if at least one of the four layout keys is missing, so a file that
  // gives all four loads without it. Keys that are given still win over the header, one by one.
  if (!(la && pc && ts && sb)) detected = config_read_exe_layout(c.exe_path, &layout);
  if (la) c.load_address = hex_at(*la, "game.load_address");
  else if (detected) c.load_address = layout.dest_addr;
  else fail_at(g, "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
  // Without a key or a header the entry point is the load address, so unlike load_address and
  // text_size this field cannot cause a refusal for being absent.
  if (pc) c.entry_pc = hex_at(*pc, "game.entry_pc");
  else c.entry_pc = detected ? layout.initial_pc : c.load_address;
  // An explicit size is kept as written. A size from the header is rounded up to a whole multiple
  // of 4096: 0x12801 becomes 0x13000, and 0x13000 stays as it is. The sum is formed in 64 bits, so
  // adding 4095 cannot wrap.
  if (ts) c.text_size = hex_at(*ts, "game.text_size");
  else if (detected) c.text_size = static_cast<uint32_t>((uint64_t(layout.text_size) + 4095) & ~uint64_t(4095));
  else fail_at(g, "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
  // A stack word of 0 in the header is taken as "not given" and leads to the fixed default, as
  // does a header that could not be read.
  if (sb) c.stack_base = hex_at(*sb, "game.stack_base");
  else c.stack_base = detected && layout.stack_word != 0 ? layout.stack_word : 0x801FFFF0u;

  // The list wins over the single key: once "discs" is present, "disc" is not looked at, even if
  // the list is empty.
  if (const value* v = get(g, "discs")) {
    for (const value& e : v->as_array()) c.discs.push_back(host_resolve(c.project_root, fs::path(str(e))));
  } else if (const value* d = get(g, "disc")) {
    c.discs.push_back(host_resolve(c.project_root, fs::path(str(*d))));
  }
  if (const value* v = get(g, "disc_serials"))
    for (const value& e : v->as_array()) c.disc_serials.push_back(str(e));
  if (const value* v = get(g, "disc_crc")) {
    c.disc_crc = hex_at(*v, "game.disc_crc");
    c.has_disc_crc = true;
  }
  if (const value* v = get(g, "disc_sha1")) c.disc_sha1 = lower(str(*v));
}

// A fold pair is two word-aligned main-RAM addresses (KUSEG, KSEG0 or
// KSEG1 view) above the first page: only the game's own code resumes there.
void read_resume_pc_folds(const value& v, GameConfig& c) {
  if (!v.is_array()) fail_at(v, "[netplay] resume_pc_folds must be an array of [from, to] address pairs");
  for (const value& pair : v.as_array()) {
    if (!pair.is_array() || pair.as_array().size() != 2)
      fail_at(pair, "[netplay] resume_pc_folds: each entry must be a pair [from, to]");
    std::array<uint32_t, 2> p{};
    for (int i = 0; i < 2; ++i) {
      const value& e = pair.as_array()[size_t(i)];
      p[size_t(i)] = hex_at(e, "netplay.resume_pc_folds");
      // The top three bits select the segment: 0 is KUSEG, 4 is KSEG0 (0x8...), 5 is KSEG1
      // (0xA...). 0x80012340 passes: segment 4, physical 0x12340, below 8 MB and with page bits
      // set. 0x80000100 is refused because its bits from 12 upwards are zero, which places it in
      // the first page.
      const uint32_t a = p[size_t(i)], seg = a >> 29;
      const bool ram = (seg == 0 || seg == 4 || seg == 5) && (a & 0x1FFFFFFFu) < 0x800000u && (a & 0x1FFFF000u);
      if ((a & 3) || !ram)
        fail_at(e, fmt::format("[netplay] resume_pc_folds: 0x{:08X} is not a word-aligned guest RAM address", a));
    }
    // Tested after the pair itself, so a ninth pair with a bad address reports the address and not
    // the limit.
    if (c.resume_pc_folds.size() >= 8) fail_at(pair, "[netplay] resume_pc_folds supports at most 8 pairs");
    c.resume_pc_folds.push_back(p);
  }
}

// Reads the keys in an order that the cross-checks rely on: local_viewport comes before everything
// that requires it, and the width sites are judged only after the renderer is known. An empty
// local_viewport means none is wanted and counts as absent in those checks.
void read_netplay(const value& n, GameConfig& c) {
  bool_opt(n, "content_negotiation", c.content_negotiation);
  bool_opt(n, "require_cue", c.require_cue);
  if (const value* v = get(n, "required_tracks")) c.required_tracks = int32_at(*v, "netplay.required_tracks");
  if (const value* v = get(n, "required_leadout_lba")) {
    c.required_leadout_lba = int32_at(*v, "netplay.required_leadout_lba");
    c.has_required_leadout_lba = true;
  }
  if (const value* v = get(n, "required_disc_fp")) c.required_disc_fp = lower(str(*v));
  if (const value* v = get(n, "required_disc_fps"))
    for (const value& e : v->as_array()) c.required_disc_fps.push_back(lower(str(e)));
  const value* viewport = get(n, "local_viewport");
  if (viewport) {
    c.local_viewport = lower(str(*viewport));
    if (!c.local_viewport.empty() && c.local_viewport != "vertical_split")
      fail_at(*viewport, fmt::format("[netplay] local_viewport must be \"vertical_split\", got '{}'", c.local_viewport));
  }
  if (const value* v = get(n, "local_viewport_aspect")) {
    c.local_viewport_aspect = lower(str(*v));
    const std::string& a = c.local_viewport_aspect;
    // An empty aspect is accepted even without local_viewport; the word list and the dependency
    // apply to a non-empty one.
    if (!a.empty()) {
      if (a != "16:9" && a != "21:9" && a != "fixed" && a != "adaptive")
        fail_at(*v, fmt::format("[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or "
                                "\"adaptive\", got '{}'",
                                a));
      if (c.local_viewport.empty()) fail_at(*v, "[netplay] local_viewport_aspect requires local_viewport");
    }
  }
  const value* sites = get(n, "local_viewport_width_sites");
  if (sites) c.local_viewport_width_sites = hex_list(*sites, "netplay.local_viewport_width_sites");
  if (const value* v = get(n, "local_viewport_renderer")) {
    c.local_viewport_renderer = lower(str(*v));
    const std::string& r = c.local_viewport_renderer;
    if (r != "native_wide" && r != "projection")
      fail_at(*v, fmt::format("[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got '{}'", r));
    if (c.local_viewport.empty()) fail_at(*v, "[netplay] local_viewport_renderer requires local_viewport");
  }
  const std::vector<uint32_t>& ws = c.local_viewport_width_sites;
  // With an empty list nothing below applies, and `sites` may then be null. A non-empty list can
  // only have come from the key, so `sites` may be dereferenced inside this block.
  if (!ws.empty()) {
    if (c.local_viewport_renderer != "projection")
      fail_at(*sites, "[netplay] local_viewport_width_sites requires projection renderer");
    if (ws.size() > 16) fail_at(*sites, "[netplay] local_viewport_width_sites supports at most 16 sites");
    // One mask checks two things: its low two bits demand word alignment, and 0x1F800000 demands a
    // physical address below 8 MB. The three segment bits are not part of it. 0x80012344 passes,
    // while 0x80012346 and 0x80800000 fail.
    for (uint32_t a : ws)
      if ((a & k_main_ram_mask) != 0)
        fail_at(*sites, "[netplay] local_viewport_width_sites requires aligned main RAM addresses");
    // Compared as physical addresses, so 0x80012340 and 0xA0012340 are one site. The pairwise loop
    // stays small because the list holds at most 16 entries by now.
    for (size_t i = 0; i < ws.size(); i++)
      for (size_t j = 0; j < i; j++)
        if ((ws[i] & 0x1FFFFFFFu) == (ws[j] & 0x1FFFFFFFu))
          fail_at(*sites, "[netplay] duplicate local_viewport_width_sites address");
  }
  if (const value* v = get(n, "resume_pc_folds")) read_resume_pc_folds(*v, c);
  const value* sa = get(n, "local_viewport_state_addr");
  const value* sv = get(n, "local_viewport_state_values");
  // True when exactly one of the two is present; the message then points at the one that was
  // given.
  if (!sa != !sv)
    fail_at(sa ? *sa : *sv,
            "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together");
  if (sa) {
    if (c.local_viewport.empty()) fail_at(*sa, "[netplay] local_viewport_state_addr requires local_viewport");
    c.local_viewport_state_addr = hex_at(*sa, "netplay.local_viewport_state_addr");
    c.local_viewport_state_values = hex_list(*sv, "netplay.local_viewport_state_values");
    if (c.local_viewport_state_values.empty())
      fail_at(*sv, "[netplay] local_viewport_state_values must not be empty");
  }
}

// Needs c.project_root for the paths and `exe_text` as written in the file for the default stem.
// "seeds" is the one required key here. The patch list comes last, after all scalar keys.
void read_recompiler_paths(const value& r, const std::string& path, const std::string& exe_text, GameConfig& c) {
  const value* seeds = get(r, "seeds");
  if (!seeds) fail_at(r, fmt::format("{}: [recompiler] missing 'seeds' field", path));
  c.seeds_path = host_resolve(c.project_root, fs::path(str(*seeds)));
  if (const value* v = get(r, "bios_thunks")) c.bios_thunks_path = host_resolve(c.project_root, fs::path(str(*v)));
  if (const value* v = get(r, "bios_config")) c.bios_config_path = host_resolve(c.project_root, fs::path(str(*v)));
  std::string out_dir = "generated";
  str_opt(r, "out_dir", out_dir);
  c.out_dir = host_resolve(c.project_root, fs::path(out_dir));
  bool_opt(r, "strict", c.strict);
  if (const value* v = get(r, "discovery")) {
    c.discovery = str(*v);
    if (c.discovery != "whole-image" && c.discovery != "reachable")
      fail_at(*v, fmt::format("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", path));
  }
  // A given stem is used as it is. Otherwise it is derived from the file name part of the
  // executable, without its folders.
  if (const value* v = get(r, "out_stem")) c.out_stem = str(*v);
  else c.out_stem = derive_out_stem(fs::path(exe_text).filename().string());

  const value* patches = get(r, "patch");
  if (!patches) return;
  // Patches keep the order of the file. Each one is checked against those already accepted, so the
  // second of two clashing entries is the one reported.
  for (const value& e : patches->as_array()) {
    e.as_table();
    RecompilerPatch p;
    // The id and address values are kept beside the parsed results so that later refusals can
    // point at their exact lines.
    const value& idv = need(e, "id");
    p.id = str(idv);
    const value& av = need(e, "address");
    p.address = hex_at(av, "recompiler.patch.address");
    p.expected = hex_at(need(e, "expected"), "recompiler.patch.expected");
    p.replacement = hex_at(need(e, "replacement"), "recompiler.patch.replacement");
    str_opt(e, "note", p.note);
    if (p.id.empty()) fail_at(idv, "recompiler.patch.id must not be empty");
    if (p.address % 4 != 0)
      fail_at(av, fmt::format("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned", path, p.id,
                              p.address));
    for (const RecompilerPatch& old : c.patches)
      if (old.id == p.id) fail_at(idv, fmt::format("{}: duplicate [[recompiler.patch]] id '{}'", path, p.id));
    // Uniqueness is decided on the physical address: 0x80010000 and 0xA0010000 name the same
    // instruction and are refused as a pair. The stored address keeps its segment bits.
    uint32_t phys = p.address & 0x1FFFFFFFu;
    for (const RecompilerPatch& old : c.patches)
      if ((old.address & 0x1FFFFFFFu) == phys)
        fail_at(av, fmt::format("{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are "
                                "one site)",
                                path, phys));
    c.patches.push_back(std::move(p));
  }
}

void read_recompiler_lists(const value& r, GameConfig& c) {
  if (const value* v = get(r, "mod_instruction_sites")) {
    for (const value& e : v->as_array()) {
      uint32_t a = hex_at(e, "recompiler.mod_instruction_sites");
      // The mask ignores the segment bits, so the first test is needed to refuse addresses from
      // 0xC0000000 upwards: 0xC0010000 would pass the mask alone.
      if (a > 0xBFFFFFFFu || (a & k_main_ram_mask) != 0) fail_at(e, "mod instruction site must be aligned main RAM");
      c.mod_instruction_sites.push_back(a);
    }
  }
  hex_list_opt(r, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs", c.mod_function_entry_funcs);
  hex_list_opt(r, "hot_funcs", "recompiler.hot_funcs", c.hot_funcs);
  bool_opt(r, "load_charge_batch", c.load_charge_batch);
  hex_list_opt(r, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs", c.load_charge_batch_funcs);
  // With batching switched on and no list of its own, the hot functions are used. This is why
  // hot_funcs has to be read before this line.
  if (c.load_charge_batch && c.load_charge_batch_funcs.empty()) c.load_charge_batch_funcs = c.hot_funcs;
}

// The five addresses form one unit: none of them means the feature is not configured, and one to
// four is an error. With none set the function returns before the event_horizon keys, which are
// then not read.
void read_vsync_query(const value& root, const std::string& path, GameConfig& c) {
  const value* la = get(root, "load_accel");
  if (!la) return;
  const value* q = get(*la, "vsync_query");
  if (!q) return;
  static const char* const keys[] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr",
                                     "timer1_cache_addr"};
  int count = 0;
  for (const char* k : keys) count += get(*q, k) != nullptr;
  if (count == 0) return;
  if (count != 5)
    fail_at(*q, fmt::format("{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
                            "timer1_cache_addr must be set together",
                            path));
  uint32_t* out[] = {&c.vsync_query_func, &c.vsync_query_counter_addr, &c.vsync_query_gpustat_ptr_addr,
                     &c.vsync_query_timer1_ptr_addr, &c.vsync_query_timer1_cache_addr};
  // `out` runs parallel to `keys`, so a new or moved entry has to change in both arrays. The
  // look-up cannot return null here because all five keys were counted above.
  for (int i = 0; i < 5; i++) *out[i] = hex_at(*get(*q, keys[i]), fmt::format("load_accel.vsync_query.{}", keys[i]));
  hex_list_opt(*q, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites", c.event_horizon_sites);
  hex_list_opt(*q, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites",
               c.event_horizon_extra_sites);
  bool_opt(*q, "event_horizon_any", c.event_horizon_any);
}

void read_threaded_draw(const value& root, const std::string& path, GameConfig& c) {
  const value* t = get(root, "threaded_draw");
  if (!t) return;
  for (auto [key, list] : {std::pair<const char*, std::vector<uint32_t>*>{"roots", &c.threaded_draw_roots},
                           {"exclude", &c.threaded_draw_exclude}}) {
    const value* v = get(*t, key);
    if (!v) continue;
    const std::string label = fmt::format("threaded_draw.{}", key);
    for (const value& e : v->as_array()) {
      // Each entry may be a quoted hex string or a plain integer, and one list may mix the two.
      // Both forms share the alignment check.
      uint32_t a = e.is_string() ? hex_at(e, label) : uint32_at(e, label);
      if (a % 4 != 0)
        fail_at(e, fmt::format("{}: threaded_draw.{} 0x{:08X} is not instruction-aligned", path, key, a));
      list->push_back(a);
    }
  }
  if (const value* v = get(*t, "max_functions"))
    c.threaded_draw_max_functions = uint32_at(*v, "threaded_draw.max_functions");
}

// [mod_labels]: name = "0x8001ABCD", each a word-aligned guest address.
void read_mod_labels(const value& t, GameConfig& c) {
  // Refuses a wrong type with its own message, naming what the table should contain, before the
  // walk below would raise the library's.
  if (!t.is_table()) fail_at(t, "[mod_labels] must be a table of names and guest addresses");
  for (const auto& [name, v] : t.as_table()) {
    const uint32_t a = hex_at(v, "mod_labels." + name);
    if (a & 3u) fail_at(v, fmt::format("[mod_labels] {}: 0x{:08X} is not word-aligned", name, a));
    c.mod_labels.emplace_back(name, a);
  }
  // Sorted by name, so the result does not depend on the order in which the library's table is
  // walked.
  std::sort(c.mod_labels.begin(), c.mod_labels.end());
}

// The [widescreen] tables (config_widescreen_reader.inc, at the end of this file).
void read_widescreen(const value& root, const std::string& path, GameConfig& c);

// The sequence of calls is part of the behaviour, since the first refusal ends the load. `root` is
// only read; the record returned holds its own copies. The parts that depend on others come later:
// the recompiler paths need the project root and the executable's text from [game].
GameConfig game_config_from_document(const fs::path& config_path, const fs::path& project_root, const value& root) {
  const std::string path = path_text(config_path);
  GameConfig c;
  c.config_path = config_path;
  c.project_root = project_root;

  const value* g = get(root, "game");
  if (!g) g = get(root, "program");
  if (!g) fail(fmt::format("{}: missing [game] (or [program]) block", path));
  read_game_table(*g, path, c);
  // Looked up a second time for its text as written, since c.exe_path holds the resolved path.
  // read_game_table has already refused a table with neither key, so `exe` is not null here.
  const value* exe = get(*g, "exe");
  if (!exe) exe = get(*g, "rom");
  const std::string exe_text = str(*exe);

  if (const value* n = get(root, "netplay")) read_netplay(*n, c);

  const value* r = get(root, "recompiler");
  if (!r) fail(fmt::format("{}: missing [recompiler] block", path));
  read_recompiler_paths(*r, path, exe_text, c);

  if (const value* v = get(root, "video")) bool_opt(*v, "offer_vulkan", c.offer_vulkan);
  if (const value* d = get(root, "data_shards")) hex_list_opt(*d, "funcs", "data_shards.funcs", c.data_shard_funcs);

  read_recompiler_lists(*r, c);
  read_vsync_query(root, path, c);
  read_widescreen(root, path, c);
  c.runtime = parse_runtime_block(root, project_root);
  c.draw_distance_clamps = parse_draw_distance_clamps(root, config_path);
  read_threaded_draw(root, path, c);
  // Runs after parse_runtime_block has accepted the file itself. A fault in the base [video] table
  // is therefore reported as such and not under the name of the first preset.
  c.quality_presets = parse_quality_presets(root, project_root, config_path);
  c.mod_immediate_sites = parse_mod_immediate_sites(root, config_path);
  if (const value* l = get(root, "mod_labels")) read_mod_labels(*l, c);
  return c;
}

// ---------------------------------------------------------------- BIOS profile

BiosConfig bios_config_from_document(const fs::path& config_path, const fs::path& project_root, const value& root) {
  // The counterpart of game_config_from_document for a BIOS image. It prefers [program] over
  // [game] and "rom" over "exe", the reverse of the game reader, and takes no layout from a file
  // header: load_address and text_size are required.
  const std::string path = path_text(config_path);
  BiosConfig b;
  b.config_path = config_path;
  b.project_root = project_root;
  // Refused outright and before anything else is read, so that runtime options put in the wrong
  // file are not silently ignored.
  if (const value* rt = get(root, "runtime"))
    fail_at(*rt, fmt::format("{}: a BIOS profile has no [runtime] block — it describes an image, not a preference. "
                             "Runtime options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is "
                             "expressed by [recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, "
                             "deliver_event_ret enables the kernel-call HLE tier.)",
                             path));
  const value* p = get(root, "program");
  if (!p) p = get(root, "game");
  if (!p) fail(fmt::format("{}: missing [program] (or [game]) block", path));
  b.name = str(need(*p, "name"));
  str_opt(*p, "id", b.id);
  const value* img = get(*p, "rom");
  if (!img) img = get(*p, "exe");
  if (!img) fail_at(*p, fmt::format("{}: [program] missing 'rom' or 'exe' field", path));
  const std::string image_text = str(*img);
  // A missing image is looked for by its model token beside it and in bios/.
  b.rom_path = image_text.empty() ? fs::path() : resolve_bios_rom(host_resolve(project_root, fs::path(image_text)));
  b.load_address = hex_at(need(*p, "load_address"), "program.load_address");
  // Set first as the default; hex_opt then overwrites it only if the key is present.
  b.entry_pc = b.load_address;
  hex_opt(*p, "entry_pc", "program.entry_pc", b.entry_pc);
  b.text_size = hex_at(need(*p, "text_size"), "program.text_size");
  if (const value* im = get(*p, "image")) {
    str_opt(*im, "sha256", b.image_sha256);
    bool_opt(*im, "redistributable", b.redistributable);
  }
  const value* r = get(root, "recompiler");
  if (!r) fail(fmt::format("{}: missing [recompiler] block", path));
  const value* seeds = get(*r, "seeds");
  if (!seeds) fail_at(*r, fmt::format("{}: [recompiler] missing 'seeds' field", path));
  b.seeds_path = host_resolve(project_root, fs::path(str(*seeds)));
  std::string out_dir = "generated";
  str_opt(*r, "out_dir", out_dir);
  b.out_dir = host_resolve(project_root, fs::path(out_dir));
  bool_opt(*r, "strict", b.strict);
  if (const value* v = get(*r, "out_stem")) b.out_stem = str(*v);
  else b.out_stem = derive_out_stem(fs::path(image_text).filename().string());

  // All keys of a vector are required except table_ram_addr, which keeps the default of
  // BiosVector.
  if (const value* v = get(*r, "bios_vectors")) {
    for (const value& e : v->as_array()) {
      BiosVector bv;
      bv.ram_addr = hex_at(need(e, "ram_addr"), "bios_vectors.ram_addr");
      bv.index_reg = int32_at(need(e, "index_reg"), "bios_vectors.index_reg");
      bv.table_rom_addr = hex_at(need(e, "table_rom_addr"), "bios_vectors.table_rom_addr");
      bv.table_count = int32_at(need(e, "table_count"), "bios_vectors.table_count");
      hex_opt(e, "table_ram_addr", "bios_vectors.table_ram_addr", bv.table_ram_addr);
      b.vectors.push_back(bv);
    }
  }
  if (const value* v = get(*r, "bios_aliases")) {
    for (const value& e : v->as_array()) {
      BiosAlias a;
      a.ram_addr = hex_at(need(e, "ram_addr"), "bios_aliases.ram_addr");
      a.target_key = hex_at(need(e, "target_key"), "bios_aliases.target_key");
      b.aliases.push_back(a);
    }
  }
  if (const value* am = get(*r, "address_model")) {
    // The mask is not stored: the one value accepted is 0x1FFFFFFF, so the key merely confirms the
    // address model in use.
    if (const value* m = get(*am, "normalize_mask"))
      if (hex_at(*m, "address_model.normalize_mask") != 0x1FFFFFFFu)
        fail_at(*m, fmt::format("{}: address_model.normalize_mask must be 0x1FFFFFFF", path));
    if (const value* copies = get(*am, "copy")) {
      for (const value& e : copies->as_array()) {
        CopyRange cr;
        cr.name = str(need(e, "name"));
        cr.rom_lo = hex_at(need(e, "rom_lo"), "address_model.copy.rom_lo");
        cr.rom_hi = hex_at(need(e, "rom_hi"), "address_model.copy.rom_hi");
        cr.ram_lo = hex_at(need(e, "ram_lo"), "address_model.copy.ram_lo");
        cr.runtime_base = hex_at(need(e, "runtime_base"), "address_model.copy.runtime_base");
        const value& dk = need(e, "dispatch_key");
        const std::string& k = str(dk);
        if (k != "ram" && k != "rom")
          fail_at(dk, fmt::format("{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'",
                                  path, cr.name, k));
        // After the check above only two words are left, so one flag holds the choice: true for
        // "ram", false for "rom".
        cr.dispatch_ram = k == "ram";
        bool_opt(e, "kernel_bless", cr.kernel_bless);
        b.copies.push_back(std::move(cr));
      }
    }
  }
  if (const value* v = get(*r, "install_slots")) {
    for (const value& e : v->as_array()) {
      InstallSlot s;
      s.ram_addr = hex_at(need(e, "ram_addr"), "install_slots.ram_addr");
      hex_opt(e, "len", "install_slots.len", s.len);
      // Without this key the default of InstallSlot applies. The three words become the codes 0, 1
      // and 2.
      if (const value* rv = get(e, "resume")) {
        const std::string& w = str(*rv);
        if (w == "jalr") s.resume = 0;
        else if (w == "fallthrough") s.resume = 1;
        else if (w == "none") s.resume = 2;
        else
          fail_at(*rv, fmt::format("{}: install_slots 0x{:08X}: resume must be \"jalr\", \"fallthrough\" or \"none\", "
                                   "got '{}'",
                                   path, s.ram_addr, w));
      }
      b.install_slots.push_back(s);
    }
  }
  if (const value* ex = get(*r, "runtime_exports")) {
    hex_opt(*ex, "shell_entry_phys", "runtime_exports.shell_entry_phys", b.shell_entry_phys);
    hex_opt(*ex, "deliver_event_ret", "runtime_exports.deliver_event_ret", b.deliver_event_ret);
  }
  return b;
}

template <typename T, typename F>
std::optional<T> try_load(F&& load, std::string* err) {
  // Turns the throwing loaders into an optional. `err` may be null and is written on failure
  // alone, so a caller must not read an error out of it after a success.
  try {
    return load();
  } catch (const std::exception& e) {
    if (err) *err = e.what();
  }
  return std::nullopt;
}

// The common front of both file loaders: absolute path, existence, project
// root, whole-file parse; then the document reader of the file's kind.
template <typename Build>
auto load_file(const fs::path& path, const char* not_found, Build build) {
  // Existence is tested before the read so that a missing file gets the caller's own wording.
  // `root` is destroyed when this body returns, so what `build` returns must not hold pointers or
  // references into the document.
  return guarded([&] {
    fs::path config_path = config_make_absolute(path);
    if (!fs::exists(config_path)) fail(fmt::format(fmt::runtime(not_found), path_text(config_path)));
    fs::path project_root = find_project_root(config_path);
    value root = read_document(config_path);
    return build(config_path, project_root, root);
  });
}

}  // namespace

// Throws std::out_of_range for a missing key and the library's type error for a value that is not
// a number. Neither is translated here, so callers outside a guarded body see those types.
double toml_number(const toml::value& table, const std::string& key) { return toml_number_of(toml::find(table, key)); }

// Reads the given text as if it stood at `path`. The path still matters, since the project root is
// found from it and messages name it, but this body neither requires the file to exist nor reads
// it.
GameConfig load_game_config_text(const fs::path& path, std::string_view text) {
  return guarded([&] {
    fs::path config_path = config_make_absolute(path);
    fs::path project_root = find_project_root(config_path);
    value root = parse_document(config_path, text);
    return game_config_from_document(config_path, project_root, root);
  });
}

GameConfig load_game_config(const fs::path& path) {
  return load_file(path, "game config not found: {}", game_config_from_document);
}

// The type is named explicitly because try_load cannot deduce T from a lambda.
std::optional<GameConfig> try_load_game_config(const fs::path& path, std::string* err) {
  return try_load<GameConfig>([&] { return load_game_config(path); }, err);
}

BiosConfig load_bios_config(const fs::path& path) {
  return load_file(path, "config file not found: {}", bios_config_from_document);
}

std::optional<BiosConfig> try_load_bios_config(const fs::path& path, std::string* err) {
  return try_load<BiosConfig>([&] { return load_bios_config(path); }, err);
}

// Checks the UTF-8, the nesting and the syntax, not whether the keys make sense to a loader. The
// parsed document is thrown away, and `name` only serves the messages.
bool toml_text_parses(const fs::path& name, std::string_view text, std::string* why) {
  try {
    parse_document(name, text);
    return true;
  } catch (const std::exception& e) {
    if (why) *why = e.what();
  }
  return false;
}

// Returns 1 with *out set, 0 when the table or the key is absent, and -1 on an error with its text
// in `err`. A missing file is an error, not a 0. `out` is written in the first case only, so a
// caller can preset its default there.
int read_toml_number(const fs::path& file, const char* table, const char* key, double* out, std::string* err) {
  try {
    return guarded([&] {
      const fs::path path = config_make_absolute(file);
      std::error_code ec;
      if (!fs::exists(path, ec)) fail(fmt::format("{} not found", path_text(path)));
      const value root = read_document(path);
      if (!root.is_table()) fail(fmt::format("{}: the document is not a table", path_text(path)));
      const value* t = get(root, table);
      if (!t) return 0;
      if (!t->is_table()) fail(fmt::format("[{}] must be a table", table));
      const value* v = get(*t, key);
      if (!v) return 0;
      // Tested here to give a short message of its own; toml_number_of would raise the library's
      // type error instead.
      if (!v->is_integer() && !v->is_floating()) fail("must be a number");
      *out = toml_number_of(*v);
      return 1;
    });
  } catch (const std::exception& e) {
    if (err) *err = e.what();
  }
  return -1;
}

}  // namespace KelvaneV4

// The widescreen and code-site tables, game_options.toml and the
// settings.toml reader share this file's parse and helpers.
#include "config/config_widescreen_reader.inc"
#include "config/config_sites_reader.inc"
#include "config/config_game_options_reader.inc"
#include "config/user_settings_reader.inc"
