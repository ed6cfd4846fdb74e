// The layer checks (see layer_check.h). Sources are read as text: includes
// by their #include lines, declarations by a small scanner of top-level
// statements that knows namespaces and extern "C" blocks and skips every
// other braced body. Objects are read with nm (defined and undefined
// symbols) and objdump (the section of each weak symbol: a weak symbol in a
// section of its own name is an inline function or template the compiler
// emits in every object that uses it; one in a plain .text, .data or .bss
// was asked for).
#include "tests/layers/layer_check.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/plat_process.h"
#include "tests/diag/mini_json.h"

namespace fs = std::filesystem;

namespace {

// A file that can't be opened reads as an empty string and no error is raised. The callers see the
// result of that: layers_load reports a layout without rows, and the source checks find no lines
// in the file.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// std::unique drops a duplicate only when it stands next to its twin, so the sort has to come
// first. It also gives the reports a stable order from run to run.
std::vector<std::string> sorted_unique(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// The size test comes first because s.size() - tail.size() would wrap around for a string shorter
// than the tail.
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool is_source(const std::string& path) {
  for (const char* ext : {".cpp", ".c", ".cc", ".h", ".hpp", ".inc"})
    if (ends_with(path, ext)) return true;
  return false;
}

bool is_header(const std::string& path) { return ends_with(path, ".h") || ends_with(path, ".hpp"); }

// A path without a slash has an empty folder. The join in layers_check_includes then begins with
// "/", which normal() drops again.
std::string folder_of(const std::string& path) {
  size_t at = path.rfind('/');
  return at == std::string::npos ? std::string() : path.substr(0, at);
}

// "a/b/../c" -> "a/c"; "./" parts go.
std::string normal(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(path);
  while (std::getline(in, part, '/')) {
    // Empty parts go too, so "a//b" becomes "a/b" and a leading slash is lost: the result is
    // relative even for an absolute path. That suits the callers, which add the root themselves.
    if (part.empty() || part == ".") continue;
    if (part == ".." && !parts.empty()) parts.pop_back();
    else parts.push_back(part);
  }
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// The #include lines of a file: (quoted, target) pairs.
std::vector<std::pair<bool, std::string>> includes_of(const std::string& text) {
  // Works line by line on the raw text, without evaluating conditions: an include inside an #if
  // branch counts whether or not that branch is compiled.
  std::vector<std::pair<bool, std::string>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '#') continue;
    // Blanks are allowed after the hash as well, so "#  include" inside nested conditionals is
    // still found.
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line.compare(i, 7, "include") != 0) continue;
    i = line.find_first_not_of(" \t", i + 7);
    // This also turns away "#include_next", where an underscore follows the word, and an include
    // whose target is a macro.
    if (i == std::string::npos || (line[i] != '"' && line[i] != '<')) continue;
    const char close = line[i] == '"' ? '"' : '>';
    size_t end = line.find(close, i + 1);
    if (end == std::string::npos) continue;
    out.push_back({close == '"', line.substr(i + 1, end - i - 1)});
  }
  return out;
}

// *output is written only on success and *err only on failure. The argv pointers lead into the
// strings of args, which therefore must not change until the process has run.
bool run_tool(std::vector<std::string> args, std::string* output, std::string* err) {
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  PlatProcessOptions opt;
  // The limit is 1 GiB, as symbol listings for a batch of objects can be long.
  opt.output_limit = size_t(1) << 30;
  PlatProcessResult res;
  char why[256] = "";
  if (plat_process_run(argv.data(), opt, res, why, sizeof why) != 0) {
    *err = why;
    return false;
  }
  // Cut-off output counts as a failure like a bad exit code: a check that read half a listing
  // would miss symbols and pass without having seen them.
  if (res.exit_code != 0 || res.output_truncated) {
    *err = args[0] + " failed: " + res.output.substr(0, 400);
    return false;
  }
  *output = std::move(res.output);
  return true;
}

// Runs `tool args... objects...` a batch of objects at a time.
bool run_batched(const std::vector<std::string>& head, const std::vector<std::string>& objects,
                 std::vector<std::string>* outputs, std::string* err) {
  // Keeps each command line short. With 130 objects the tool runs three times, on 64, 64 and 2 of
  // them, and outputs gets one text per run. With no objects nothing runs and the result is true.
  const size_t kBatch = 64;
  for (size_t at = 0; at < objects.size(); at += kBatch) {
    std::vector<std::string> args = head;
    for (size_t i = at; i < objects.size() && i < at + kBatch; ++i) args.push_back(objects[i]);
    std::string out;
    if (!run_tool(args, &out, err)) return false;
    outputs->push_back(std::move(out));
  }
  return true;
}

// Symbols that belong to the compiler, the sanitizers or the C++ library
// and so to no layer.
bool toolchain_symbol(const std::string& name) {
  // rfind(text, 0) == 0 asks whether the name starts with the text. Forms such as "vtable for"
  // exist only in demangled names, so this needs the output of nm -C and would miss them in
  // mangled names.
  return name.rfind("__", 0) == 0 || name.rfind("std::", 0) == 0 || name.rfind("DW.ref", 0) == 0 ||
         name.rfind("_GLOBAL_", 0) == 0 || name.rfind("typeinfo", 0) == 0 || name.rfind("vtable for", 0) == 0 ||
         name.rfind("VTT for", 0) == 0 || name.rfind("guard variable", 0) == 0 ||
         name.rfind("construction vtable", 0) == 0 || name.rfind(".", 0) == 0;
}

// ---- the declaration scanner -------------------------------------------------------

// Comments and the contents of string and character literals removed
// (quotes kept), preprocessor lines (with their continuations) blanked.
std::string code_only(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // True while only blanks have been seen on the current line, since a hash opens a preprocessor
  // line only there.
  bool line_start = true;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (line_start && (c == ' ' || c == '\t')) {
      out += c;
      ++i;
      continue;
    }
    // Stops on the newline without taking it, so the next pass copies it and the following line
    // starts afresh. A backslash before a newline skips both characters, which carries the
    // directive on to its continuation line.
    if (line_start && c == '#') {
      while (i < text.size() && text[i] != '\n') {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        ++i;
      }
      continue;
    }
    line_start = false;
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      // A comment that isn't closed takes the rest of the text with it.
      size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 2;
      out += ' ';
      continue;
    }
    if (c == '"' || c == '\'') {
      // A raw string literal's body can hold anything.
      if (c == '"' && i > 0 && text[i - 1] == 'R') {
        // The text between the quote and the parenthesis is the delimiter, and the literal ends
        // only where it comes back: for R"ab(x)ab" the search is for )ab". Quotes and braces in
        // the body are passed over that way.
        size_t open = text.find('(', i);
        std::string close = ")" + text.substr(i + 1, open - i - 1) + "\"";
        size_t end = text.find(close, open);
        i = end == std::string::npos ? text.size() : end + close.size();
        out += "\"\"";
        continue;
      }
      out += c;
      // A backslash skips the character after it, so an escaped quote doesn't end the literal.
      // Emptying literals turns extern "C" into extern "", the form that header_declarations and
      // declared_names look for.
      for (++i; i < text.size() && text[i] != c && text[i] != '\n'; ++i)
        if (text[i] == '\\') ++i;
      out += c;
      ++i;
      continue;
    }
    if (c == '\n') line_start = true;
    out += c;
    ++i;
  }
  return out;
}

// Runs of white space, newlines included, become one blank, and both ends are trimmed. The scanner
// compares statement heads with exact strings, so it relies on this form.
std::string squeeze(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The cast matters: std::isalnum is undefined for a negative value, which a plain char can hold
// for bytes above 127.
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The character after the word must not continue an identifier, so "static_assert" doesn't match
// "static", nor "externally" match "extern".
bool starts_with_word(const std::string& s, const char* word) {
  size_t n = std::char_traits<char>::length(word);
  return s.compare(0, n, word) == 0 && (s.size() == n || !ident_char(s[n]));
}

// `__attribute__((...))`, `[[...]]`, `alignas(...)` and `noexcept(...)` removed.
std::string without_attributes(std::string s) {
  // Each hit is erased and the search begins again from the front, so the inner loop ends when the
  // word is gone.
  for (const char* word : {"__attribute__", "alignas", "__declspec", "noexcept"}) {
    for (size_t at; (at = s.find(word)) != std::string::npos;) {
      size_t i = at + std::char_traits<char>::length(word);
      while (i < s.size() && s[i] == ' ') ++i;
      // The word stands without arguments, as in a plain "noexcept": only the word and the blanks
      // after it go.
      if (i >= s.size() || s[i] != '(') {
        s.erase(at, i - at);
        continue;
      }
      // Counting depth removes nested arguments whole, as in __attribute__((format(printf, 1,
      // 2))), where the first closing parenthesis is not the last. This must happen before
      // declared_names looks for the first parenthesis, or it would find the attribute's.
      int depth = 0;
      size_t j = i;
      for (; j < s.size(); ++j) {
        if (s[j] == '(') ++depth;
        if (s[j] == ')' && --depth == 0) break;
      }
      s.erase(at, j + 1 - at);
    }
  }
  for (size_t at; (at = s.find("[[")) != std::string::npos;) {
    size_t end = s.find("]]", at);
    s.erase(at, end == std::string::npos ? std::string::npos : end + 2 - at);
  }
  return squeeze(s);
}

// The identifier that ends at `end` (exclusive), with a `::` qualification.
std::string ident_before(const std::string& s, size_t end) {
  while (end > 0 && s[end - 1] == ' ') --end;
  // Walks back over identifier characters and colons: for "int ns::f (" with the end at the
  // parenthesis it gives "ns::f". The result is empty when something else, such as an operator
  // sign, stands there.
  size_t begin = end;
  while (begin > 0 && (ident_char(s[begin - 1]) || s[begin - 1] == ':')) --begin;
  return s.substr(begin, end - begin);
}

// Compared as whole words with the start of a statement, after a leading extern has been taken
// off. A match means the statement adds no name to the check.
const char* const kNotDeclarations[] = {"typedef", "using", "template", "static_assert", "friend", "enum",
                                        "namespace", "static", "constexpr", "inline", "return", "struct",
                                        "class", "union", "public", "private", "protected", "consteval"};

// The names a top-level statement declares (functions, and variables
// declared extern); none for types, definitions and everything else.
std::vector<std::string> declared_names(std::string stmt) {
  stmt = without_attributes(stmt);
  // The one-line form, extern "C" int f(int);, arrives with its literal emptied. Ten characters
  // cover extern, the two quotes and both blanks; what remains is "extern int f(int)", so both
  // spellings take the same path below.
  if (starts_with_word(stmt, "extern") && stmt.compare(0, 10, "extern \"\" ") == 0) stmt = "extern " + stmt.substr(10);
  bool is_extern = starts_with_word(stmt, "extern");
  if (is_extern) {
    stmt = stmt.substr(6);
    while (!stmt.empty() && stmt[0] == ' ') stmt.erase(0, 1);
    // An "extern template" line names an instantiation of a template, not a new function or
    // variable.
    if (starts_with_word(stmt, "template")) return {};
  }
  for (const char* word : kNotDeclarations)
    if (starts_with_word(stmt, word)) return {};
  // The brace is the "{}" that header_declarations leaves in place of a skipped body, so a type
  // with its members ends here.
  if (stmt.empty() || stmt.find('{') != std::string::npos) return {};
  // An initialiser makes it a definition.
  int depth = 0;
  for (char c : stmt) {
    if (c == '(' || c == '[' || c == '<') ++depth;
    if (c == ')' || c == ']' || c == '>') --depth;
    // Depth tells an initialiser from a default argument: in "int f(int a = 1)" the sign is at
    // depth 1 and the function is kept, while "extern int x = 1" gives no name.
    if (c == '=' && depth == 0) return {};
  }
  std::vector<std::string> names;
  size_t paren = stmt.find('(');
  if (paren != std::string::npos) {
    // A pointer to a function: "void (*name)(...)", a variable.
    size_t star = stmt.find_first_not_of(' ', paren + 1);
    if (star != std::string::npos && stmt[star] == '*') {
      // Without extern, such a statement defines the pointer instead of declaring it.
      if (!is_extern) return {};
      // Skips the stars and blanks before the name: "extern void (*hook)(int)" gives "hook".
      size_t i = stmt.find_first_not_of(" *", star);
      size_t j = i;
      while (j < stmt.size() && ident_char(stmt[j])) ++j;
      if (i != std::string::npos && j > i) names.push_back(stmt.substr(i, j - i));
      return names;
    }
    std::string name = ident_before(stmt, paren);
    // "MACRO(...)" alone: no return type before the name.
    if (name.empty() || name.size() == paren || stmt.find_first_not_of(' ') >= paren - name.size()) return {};
    // A qualified name refers to something already declared in a class or another namespace, so it
    // isn't counted as a new declaration.
    if (name.find("::") != std::string::npos || name.rfind("operator", 0) == 0) return {};
    // Here the first parenthesis belongs to the type, as in "const decltype(x) f()", and the word
    // before it is not the function's name.
    if (name == "decltype" || name == "sizeof" || name == "alignof") return {};
    names.push_back(name);
    return names;
  }
  // No parenthesis is left, so this can be a variable, and without extern it would be a
  // definition.
  if (!is_extern) return {};
  // "type a, *b, c[4]": every declarator's own name.
  std::vector<std::string> parts;
  std::string part;
  depth = 0;
  // Commas inside angle or square brackets don't separate declarators: "std::map<int, int> a, b"
  // splits into "std::map<int, int> a" and " b".
  for (char c : stmt) {
    if (c == '[' || c == '<') ++depth;
    if (c == ']' || c == '>') --depth;
    if (c == ',' && depth == 0) {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  for (std::string p : parts) {
    size_t bracket = p.find('[');
    // With the array bounds cut off, the name is the last identifier of the part: "int c[4]" gives
    // "c".
    if (bracket != std::string::npos) p = p.substr(0, bracket);
    std::string name = ident_before(p, p.size());
    if (!name.empty() && name.find("::") == std::string::npos) names.push_back(name);
  }
  return names;
}

// Every name a header declares at namespace scope, qualified by its namespaces.
std::set<std::string> header_declarations(const std::string& text) {
  // Literals, comments and directives must be gone before braces and semicolons are counted, since
  // any of them could hold one. Both sides of an #if stay in the text and are scanned one after
  // the other.
  const std::string code = code_only(text);
  std::set<std::string> out;
  std::vector<std::string> scopes;  // "" for extern "C", else the namespace's name
  std::string stmt;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '{') {
      // The text collected since the last statement or brace decides what the brace opens: a scope
      // to enter or a body to skip.
      const std::string head = squeeze(stmt);
      if (head == "extern \"\"" || starts_with_word(head, "namespace")) {
        // Nine is the length of "namespace". "namespace a::b" is pushed as the single scope
        // "a::b", and an unnamed namespace as an empty one, which adds nothing to the prefix.
        std::string name = head == "extern \"\"" ? "" : squeeze(head.substr(9));
        scopes.push_back(name);
        stmt.clear();
        continue;
      }
      // Any other body is skipped whole.
      int depth = 0;
      // Leaves i on the matching closing brace, and the outer loop steps past it. The branch for
      // '}' must not see that brace, or it would pop a scope that is still open.
      for (; i < code.size(); ++i) {
        if (code[i] == '{') ++depth;
        if (code[i] == '}' && --depth == 0) break;
      }
      const std::string before = head;
      // No semicolon follows a function body, so its head has to be dropped here or it would run
      // into the next declaration. Types and braced initialisers do end in one; they keep a "{}"
      // mark until then, which makes declared_names turn them down.
      const bool function_body = !before.empty() && (before.back() == ')' || ends_with(before, " const") ||
                                                     ends_with(before, " override"));
      if (function_body) stmt.clear();
      else stmt += "{}";
      continue;
    }
    if (c == '}') {
      if (!scopes.empty()) scopes.pop_back();
      stmt.clear();
      continue;
    }
    if (c == ';') {
      // Scopes are joined from the outside in, and the empty ones of extern "C" blocks are left
      // out: f inside extern "C" inside namespace a is recorded as "a::f".
      std::string prefix;
      for (const std::string& s : scopes)
        if (!s.empty()) prefix += s + "::";
      for (const std::string& name : declared_names(squeeze(stmt))) out.insert(prefix + name);
      stmt.clear();
      continue;
    }
    stmt += c;
  }
  return out;
}

// These names are compared whole, while the folders below are compared as prefixes, so "sys/"
// covers <sys/stat.h> and whatever else lies under it.
const char* const kPosixHeaders[] = {"unistd.h", "fcntl.h",  "dlfcn.h",    "pthread.h", "sched.h",  "semaphore.h",
                                     "dirent.h", "poll.h",   "netdb.h",    "ifaddrs.h", "termios.h", "pwd.h",
                                     "grp.h",    "spawn.h",  "ucontext.h", "execinfo.h", "strings.h", "malloc.h",
                                     "link.h",   "libgen.h", "signal.h",   "syslog.h",  "glob.h",   "fnmatch.h"};
const char* const kPosixFolders[] = {"sys/", "netinet/", "arpa/", "net/", "linux/", "bits/"};

// What the compiler emits in every object that needs it (inline functions,
// templates, their statics) goes into a COMDAT section named after the
// group; a weak definition that was asked for stays in the plain section.
bool plain_section(const std::string& section) {
  // The section name must match in full. ".text._Z1fv" is the section of a single function and
  // must not pass for ".text".
  for (const char* plain : {".text", ".text.unlikely", ".text.hot", ".text.startup", ".data", ".bss", ".rodata",
                            ".data.rel", ".data.rel.local", ".data.rel.ro", ".data.rel.ro.local", ".tdata", ".tbss"})
    if (section == plain) return true;
  return false;
}

bool posix_header(const std::string& name) {
  for (const char* h : kPosixHeaders)
    if (name == h) return true;
  for (const char* f : kPosixFolders)
    if (name.rfind(f, 0) == 0) return true;
  return false;
}

}  // namespace

// ---- layout -------------------------------------------------------------------------

std::vector<LayerRow> layers_parse(const std::string& layout_text) {
  std::vector<LayerRow> rows;
  std::istringstream in(layout_text);
  std::string line;
  while (std::getline(in, line)) {
    // "| 5 | `runtime/core/` | ..."
    if (line.size() < 2 || line[0] != '|') continue;
    size_t i = line.find_first_not_of(' ', 1);
    // Heading and separator rows of the table have no digit in their first cell and drop out here.
    if (i == std::string::npos || !std::isdigit(static_cast<unsigned char>(line[i]))) continue;
    const int layer = std::atoi(line.c_str() + i);
    // The folder is the second cell's backticked text.
    const size_t cell = line.find('|', i), next = cell == std::string::npos ? cell : line.find('|', cell + 1);
    // A search that finds nothing passes npos on to the next one, so the single test of close
    // covers a missing bar, a missing first backtick and a missing second one.
    const size_t open = cell == std::string::npos ? cell : line.find('`', cell);
    const size_t close = open == std::string::npos ? open : line.find('`', open + 1);
    // The closing backtick has to come before the bar that ends the cell; otherwise the text
    // belongs to a later column.
    if (close == std::string::npos || close > next) continue;
    std::string folder = line.substr(open + 1, close - open - 1);
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    if (!folder.empty()) rows.push_back({layer, folder});
  }
  return rows;
}

// The longest matching folder wins: with rows for "runtime" and "runtime/core", the file
// runtime/core/a.cpp gets the layer of the second. The added slash keeps "runtime" from claiming
// "runtime2/a.cpp". The result is -1 for a path under no row, which is lower than any layer a row
// can have.
int layers_of(const std::vector<LayerRow>& rows, const std::string& path) {
  int layer = -1;
  size_t best = 0;
  for (const LayerRow& r : rows)
    if ((path == r.folder || path.rfind(r.folder + "/", 0) == 0) && r.folder.size() >= best) {
      best = r.folder.size();
      layer = r.layer;
    }
  return layer;
}

bool layers_load(const std::string& root, const std::string& layout, LayerTree* tree, std::string* err) {
  tree->root = root;
  tree->rows = layers_parse(read_file(root + "/" + layout));
  if (tree->rows.empty()) {
    *err = root + "/" + layout + ": no layer rows";
    return false;
  }
  // Folders of the layout can lie inside one another, so a file may be met more than once. The set
  // keeps one copy and puts the list in order.
  std::set<std::string> files;
  for (const LayerRow& r : tree->rows) {
    std::error_code ec;
    const fs::path dir = fs::path(root) / r.folder;
    // A row whose folder doesn't exist on disk is passed over without an error.
    if (!fs::is_directory(dir, ec)) continue;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      // Paths are kept relative to the root and with forward slashes, since layers_of compares
      // them with the layout's folders as text.
      const std::string rel = fs::relative(it->path(), root).generic_string();
      if (is_source(rel) && layers_of(tree->rows, rel) >= 0) files.insert(rel);
    }
  }
  tree->files.assign(files.begin(), files.end());
  return true;
}

// ---- the source checks ----------------------------------------------------------------

std::vector<std::string> layers_check_includes(const LayerTree& tree) {
  // Reports each quoted include that leads from a file to a higher layer number; the same layer
  // and lower ones are allowed.
  std::vector<std::string> out;
  for (const std::string& file : tree.files) {
    const int own = layers_of(tree.rows, file);
    for (const auto& [quoted, target] : includes_of(read_file(tree.root + "/" + file))) {
      if (!quoted) continue;
      std::string path = normal(target);
      // A target is first tried from the root and then taken as relative to the including file:
      // "b.h" in tests/layers/a.cpp becomes "tests/layers/b.h".
      if (!fs::exists(tree.root + "/" + path)) path = normal(folder_of(file) + "/" + target);
      const int theirs = layers_of(tree.rows, path);
      // A target under no layer has -1 and so can't be reported.
      if (theirs > own) out.push_back("include: " + file + " -> " + path);
    }
  }
  return sorted_unique(out);
}

std::vector<std::string> layers_check_posix(const LayerTree& tree) {
  // The layer that "platform" stands on. Other folders on that layer are exempt too. Without such
  // a row this is -1, which matches no file, since layers_load keeps only files that have a layer.
  const int ground = layers_of(tree.rows, "platform");
  std::vector<std::string> out;
  for (const std::string& file : tree.files) {
    const std::string top = file.substr(0, file.find('/'));
    if (top == "tools" || top == "bench" || top == "platform" || layers_of(tree.rows, file) == ground) continue;
    for (const auto& [quoted, target] : includes_of(read_file(tree.root + "/" + file)))
      if (!quoted && posix_header(target)) out.push_back("posix: " + file + ": <" + target + ">");
  }
  return sorted_unique(out);
}

// Collects for each qualified name the headers that declare it and reports names with two or more.
// Parameters are not part of the name, so overloads of one function spread over two headers are
// reported as well. The map and the sets are already ordered, so the result needs no sort.
std::vector<std::string> layers_check_declarations(const LayerTree& tree) {
  std::map<std::string, std::set<std::string>> where;
  for (const std::string& file : tree.files) {
    if (!is_header(file)) continue;
    for (const std::string& name : header_declarations(read_file(tree.root + "/" + file))) where[name].insert(file);
  }
  std::vector<std::string> out;
  for (const auto& [name, headers] : where) {
    if (headers.size() < 2) continue;
    std::string line = "declared twice: " + name + ":";
    const char* sep = " ";
    for (const std::string& h : headers) {
      line += sep + h;
      sep = ", ";
    }
    out.push_back(line);
  }
  return out;
}

// ---- objects --------------------------------------------------------------------------

bool layers_objects(const LayerTree& tree, const std::string& compile_commands, std::vector<LayerObject>* out,
                    std::string* err) {
  JVal doc;
  std::string why;
  // When the text parses but isn't an array, why stays empty and the message says "not a list".
  if (!json_parse(read_file(compile_commands), &doc, &why) || doc.type != JVal::ARR) {
    *err = compile_commands + ": " + (why.empty() ? "not a list" : why);
    return false;
  }
  const std::string prefix = tree.root + "/";
  for (const JVal& e : doc.arr) {
    const std::string file = e["file"].str;
    // Compared as text, so the root must be spelled as it is in the compile commands. Sources
    // outside it are left out.
    if (file.rfind(prefix, 0) != 0) continue;
    const std::string rel = normal(file.substr(prefix.size()));
    if (layers_of(tree.rows, rel) < 0) continue;
    std::string command = e["command"].str;
    size_t at = command.find(" -o ");
    if (at == std::string::npos) continue;
    // Four is the length of " -o ". In "c++ -c a.cpp -o x/a.o -g" the object is "x/a.o"; without a
    // following blank it runs to the end of the command.
    size_t begin = at + 4, end = command.find(' ', begin);
    std::string object = command.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    // A relative object path counts from the folder in which the command runs.
    if (object.empty() || object[0] != '/') object = e["directory"].str + "/" + object;
    // Objects that haven't been built are left out, so the symbol checks cover what is on disk at
    // the time.
    if (fs::exists(object)) out->push_back({rel, object});
  }
  return true;
}

namespace {

// Each object's source file by object path, and the object paths in order.
void object_paths(const std::vector<LayerObject>& objects, std::map<std::string, std::string>* source_of,
                  std::vector<std::string>* paths) {
  for (const LayerObject& o : objects) {
    (*source_of)[o.object] = o.source;
    paths->push_back(o.object);
  }
}

// What the objects define and use, read with nm: name -> sources defining it
// (strong and weak apart), and every (source, name) an object leaves undefined.
struct SymbolTable {
  // A source appears once for every object that defines the name, so it can stand in a list twice
  // when it is compiled for two targets.
  std::map<std::string, std::vector<std::string>> strong, weak;
  std::vector<std::pair<std::string, std::string>> uses;
};

bool read_symbols(const std::vector<LayerObject>& objects, SymbolTable* table, std::string* err) {
  std::map<std::string, std::string> source_of;
  std::vector<std::string> paths;
  object_paths(objects, &source_of, &paths);
  std::vector<std::string> outputs;
  // "-A": each line "object:address type name".
  if (!run_batched({"nm", "-C", "-A"}, paths, &outputs, err)) return false;
  for (const std::string& text : outputs) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      auto it = source_of.find(line.substr(0, colon));
      if (it == source_of.end()) continue;
      // The address is 16 hexadecimal digits or as many blanks.
      const std::string rest = line.substr(colon + 1);
      // After the colon come 16 columns of address, a blank, the type at 17, a blank and the name
      // from 19 on. Twenty characters is the shortest line with a name: "0000000000000010 T f()"
      // gives type T and name "f()".
      if (rest.size() < 20) continue;
      const char type = rest[17];
      const std::string name = rest.substr(19);
      if (toolchain_symbol(name)) continue;
      // U and w are names the object needs from elsewhere. Capital letters below are definitions
      // other objects can link to; local ones, such as t or d, fall through because they serve
      // only their own object.
      if (type == 'U' || type == 'w') table->uses.push_back({it->second, name});
      else if (std::strchr("TDBRG", type)) table->strong[name].push_back(it->second);
      else if (type == 'W' || type == 'V') table->weak[name].push_back(it->second);
    }
  }
  return true;
}

}  // namespace

// Finds uses that can be met only from a higher layer. Strong definitions are looked at first and
// weak ones only when there are none. The finished list is sorted together with whatever *out held
// before.
bool layers_check_symbols(const LayerTree& tree, const std::vector<LayerObject>& objects,
                          std::vector<std::string>* out, std::string* err) {
  SymbolTable table;
  if (!read_symbols(objects, &table, err)) return false;
  const auto& strong = table.strong;
  const auto& weak = table.weak;
  const auto& uses = table.uses;
  for (const auto& [source, name] : uses) {
    const int own = layers_of(tree.rows, source);
    auto it = strong.find(name);
    const std::vector<std::string>* definers = it != strong.end() ? &it->second : nullptr;
    if (!definers) {
      auto w = weak.find(name);
      // No object in the list defines it, as with functions of the C library, so there is no layer
      // to compare.
      if (w == weak.end()) continue;
      definers = &w->second;
    }
    // Defined on this layer or below too: a lower copy serves it.
    std::string higher;
    // One definer on the user's layer or below is enough. For a user on layer 3, definers on 2 and
    // 5 are accepted, while definers on 5 and 6 give one line, naming the first of them in
    // alphabetical order.
    bool low_enough = false;
    for (const std::string& d : *definers) {
      if (layers_of(tree.rows, d) <= own) low_enough = true;
      else if (higher.empty() || d < higher) higher = d;
    }
    if (!low_enough && !higher.empty()) out->push_back("symbol: " + source + " -> " + higher + ": " + name);
  }
  *out = sorted_unique(*out);
  return true;
}

bool layers_call_cycles(const LayerTree& tree, const std::vector<LayerObject>& objects,
                        std::vector<std::vector<std::string>>* out, std::string* err) {
  SymbolTable table;
  if (!read_symbols(objects, &table, err)) return false;
  // A file uses another when it leaves undefined what the other defines
  // (strongly; a weak copy elsewhere serves only when no strong one exists);
  // of several definitions the lowest layer's serve, as the symbol check
  // reads them.
  std::map<std::string, int> index;
  std::vector<std::string> files;
  // Gives a file the next free number when it is first seen and the same number after that, so
  // files[id(f)] is f.
  auto id = [&](const std::string& f) {
    auto [it, fresh] = index.emplace(f, (int)files.size());
    if (fresh) files.push_back(f);
    return it->second;
  };
  // All sources must be numbered before edges is sized. The table's sources come from these same
  // objects, so the later calls of id() add none and every index stays within edges.
  for (const LayerObject& o : objects) id(o.source);
  std::vector<std::set<int>> edges(files.size());
  for (const auto& [source, name] : table.uses) {
    auto it = table.strong.find(name);
    const std::vector<std::string>* definers = it != table.strong.end() ? &it->second : nullptr;
    if (!definers) {
      auto w = table.weak.find(name);
      if (w == table.weak.end()) continue;
      definers = &w->second;
    }
    // -1 means that no definer has been looked at yet.
    int lowest = -1;
    for (const std::string& d : *definers) {
      const int layer = layers_of(tree.rows, d);
      if (lowest < 0 || layer < lowest) lowest = layer;
    }
    const int from = id(source);
    for (const std::string& d : *definers)
      if (d != source && layers_of(tree.rows, d) == lowest) edges[from].insert(id(d));
  }
  // Tarjan's strongly connected components, iterative: the graph has
  // thousands of files and call chains deeper than a test's stack likes.
  const int n = (int)files.size();
  // order is the number a file got when it was entered, or -1 before that. low is the smallest
  // such number known to be reachable within its component. stack holds entered files whose
  // component isn't closed yet.
  std::vector<int> order(n, -1), low(n, 0), stack;
  std::vector<bool> on_stack(n, false);
  int counter = 0;
  for (int root = 0; root < n; ++root) {
    if (order[root] >= 0) continue;
    // Takes the place of the call stack: each element is a file and the next of its edges to
    // follow. The iterators stay valid because the edge sets don't change any more.
    std::vector<std::pair<int, std::set<int>::const_iterator>> walk;
    auto enter = [&](int v) {
      order[v] = low[v] = counter++;
      stack.push_back(v);
      on_stack[v] = true;
      walk.push_back({v, edges[v].begin()});
    };
    enter(root);
    while (!walk.empty()) {
      // These are references into walk, and enter() may move its storage. So the iterator is
      // advanced and w copied before the call, and neither v nor next is used after it.
      auto& [v, next] = walk.back();
      if (next != edges[v].end()) {
        const int w = *next++;
        if (order[w] < 0) enter(w);
        else if (on_stack[w]) low[v] = std::min(low[v], order[w]);
        continue;
      }
      // Copied because v refers to the element that pop_back removes.
      const int done = v;
      walk.pop_back();
      if (!walk.empty()) low[walk.back().first] = std::min(low[walk.back().first], low[done]);
      // A smaller low means the file can reach one entered earlier, and it stays on the stack for
      // that one to collect. With a using b and b using a, order is 0 and 1 and low[b] is 0, so b
      // waits; a then has low 0, equal to its order, and takes both.
      if (low[done] != order[done]) continue;
      std::vector<std::string> component;
      int w;
      do {
        w = stack.back();
        stack.pop_back();
        on_stack[w] = false;
        component.push_back(files[w]);
      } while (w != done);
      // A file alone is no cycle, and a file's use of its own symbols was never made an edge.
      if (component.size() > 1) {
        std::sort(component.begin(), component.end());
        out->push_back(std::move(component));
      }
    }
  }
  // The largest cycles come first, and equal sizes go in alphabetical order.
  std::sort(out->begin(), out->end(), [](const auto& a, const auto& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  return true;
}

// Lists weak definitions that stand in a plain section. objdump gives mangled names, so they are
// collected first and then turned into readable ones by c++filt in batches.
bool layers_check_weak(const LayerTree& tree, const std::vector<LayerObject>& objects, std::vector<std::string>* out,
                       std::string* err) {
  (void)tree;
  std::map<std::string, std::string> source_of;
  std::vector<std::string> paths;
  object_paths(objects, &source_of, &paths);
  std::vector<std::string> outputs;
  if (!run_batched({"objdump", "-t"}, paths, &outputs, err)) return false;
  std::vector<std::pair<std::string, std::string>> found;  // (source, mangled)
  for (const std::string& text : outputs) {
    std::istringstream in(text);
    // source is set by an object's heading line and holds for the symbol lines after it. It is
    // emptied for an object that isn't in the list, and its symbols are then skipped.
    std::string line, source;
    while (std::getline(in, line)) {
      // "<object>:     file format elf64-x86-64" opens each object's table.
      size_t fmt = line.find(":     file format ");
      if (fmt != std::string::npos) {
        auto it = source_of.find(line.substr(0, fmt));
        source = it == source_of.end() ? std::string() : it->second;
        continue;
      }
      // "0000000000000000  w    F .text\t0000000000000010 name": the
      // flags are seven characters after the address and a blank.
      if (source.empty() || line.size() < 26 || line[16] != ' ' || line[18] != 'w') continue;
      // The address takes columns 0 to 15 and the flags 17 to 23, with a blank after each, so the
      // section name starts at 25 and runs to the tab.
      size_t tab = line.find('\t', 25);
      if (tab == std::string::npos) continue;
      const std::string section = line.substr(25, tab - 25);
      // The size stands between the tab and this blank, and the name follows.
      size_t name_at = line.find(' ', tab + 1);
      if (name_at == std::string::npos) continue;
      std::string name = line.substr(name_at + 1);
      // objdump prints the visibility in front of the name; the text with its blank is eight
      // characters long.
      if (name.rfind(".hidden ", 0) == 0) name = name.substr(8);
      // Mangled C++ names start with "_Z", a single underscore, and so are not caught by the test
      // for two.
      if (!plain_section(section) || name.rfind("__", 0) == 0) continue;
      found.push_back({source, name});
    }
  }
  // Names as C++ reads them.
  std::vector<std::string> mangled;
  for (const auto& f : found) mangled.push_back(f.second);
  std::vector<std::string> plain;
  // c++filt prints one line for each name it is given, which keeps plain in step with found:
  // plain[i] belongs to found[i]. Without any names the tool isn't run.
  for (size_t at = 0; at < mangled.size(); at += 256) {
    std::vector<std::string> args = {"c++filt"};
    for (size_t i = at; i < mangled.size() && i < at + 256; ++i) args.push_back(mangled[i]);
    std::string text;
    if (!run_tool(args, &text, err)) return false;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) plain.push_back(line);
  }
  for (size_t i = 0; i < found.size(); ++i)
    out->push_back("weak: " + found[i].first + ": " + (i < plain.size() ? plain[i] : found[i].second));
  *out = sorted_unique(*out);
  return true;
}

// Reports zero-initialised variables larger than limit bytes; one of exactly that size passes.
bool layers_check_large_data(const std::vector<LayerObject>& objects, uint64_t limit, std::vector<std::string>* out,
                             std::string* err) {
  std::map<std::string, std::string> source_of;
  std::vector<std::string> paths;
  object_paths(objects, &source_of, &paths);
  std::vector<std::string> outputs;
  // "-S": each line "object:address size type name", both numbers 16
  // hexadecimal digits.
  if (!run_batched({"nm", "-C", "-A", "-S"}, paths, &outputs, err)) return false;
  for (const std::string& text : outputs) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      auto it = source_of.find(line.substr(0, colon));
      const std::string rest = line.substr(colon + 1);
      // The size fills columns 17 to 32, the type is at 34 and the name starts at 36, so a line
      // with a name has at least 37 characters.
      if (it == source_of.end() || rest.size() < 37 || rest[16] != ' ' || rest[33] != ' ') continue;
      const char type = rest[34];
      // The small letter marks a local symbol, so a static array inside one source is seen as well
      // as a global one.
      if (type != 'b' && type != 'B') continue;
      // The digits are hexadecimal: "0000000000100000" is 1048576 bytes, and the report gives it
      // in decimal.
      const uint64_t size = std::strtoull(rest.substr(17, 16).c_str(), nullptr, 16);
      if (size > limit)
        out->push_back("data: " + it->second + ": " + rest.substr(36) + " (" + std::to_string(size) + " bytes)");
    }
  }
  *out = sorted_unique(*out);
  return true;
}
