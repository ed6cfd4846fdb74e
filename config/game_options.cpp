// The game-options runtime table, its persisted file and the store hook (see
// game_options.h). game_options.toml itself is read by the configuration
// loader (config_game_options_reader.inc), which holds the TOML library.
//
// The persisted file: a comment line, "format_version=1", then one
// "<name>=<value>" line per option, the value unsigned decimal. Reading it
// back takes lines of up to 255 characters (a longer one is dropped whole),
// skips empty lines, comments and lines without "=", takes the key exactly
// as written before the first "=", converts the value as the C library
// converts a long with automatic base, and compares it with the option's
// bounds as a 64-bit number. A newer format version discards the whole file.
#include "config/game_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/plat_file.h"

namespace {

constexpr int k_format_version = 1;
constexpr size_t k_max_line = 255;

struct Option {
  uint32_t addr;
  uint8_t size;
  char name[GAME_OPTIONS_NAME_MAX + 1];
  int32_t lo, hi;
  bool loaded;
  int32_t value;
};

char s_path[GAME_OPTIONS_PATH_MAX + 1];
Option s_opts[GAME_OPTIONS_MAX];
int s_count = 0;
bool s_have_file = false;
// Diagnostics.
int s_fopen = 0, s_matched = 0, s_rejected = 0, s_version_rejected = 0;
bool s_save_failure_reported = false;

uint8_t no_guest(uint32_t) { return 0; }
GameOptionsByteReader s_read_byte = no_guest;

uint32_t current_value(const Option& o) {
  uint32_t v = s_read_byte(o.addr);
  if (o.size == 2) v |= uint32_t(s_read_byte(o.addr + 1)) << 8;
  return v;
}

// One line into `line`; false at the end of the file. `too_long` says the
// line had more than k_max_line characters before its line feed.
bool read_line(std::FILE* f, std::string& line, bool& too_long) {
  line.clear();
  too_long = false;
  int c = std::getc(f);
  if (c == EOF) return false;
  for (; c != EOF; c = std::getc(f)) {
    if (line.size() < k_max_line) line.push_back(char(c));
    else if (c != '\n') too_long = true;
    if (c == '\n') break;
  }
  return true;
}

void apply_line(const std::string& line) {
  if (line.empty() || line[0] == '\n' || line[0] == '\r' || line[0] == '#') return;
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return;
  const std::string key = line.substr(0, eq);
  const long long v = std::strtoll(line.c_str() + eq + 1, nullptr, 0);
  for (int i = 0; i < s_count; ++i) {
    Option& o = s_opts[i];
    if (key != o.name) continue;
    if (v >= o.lo && v <= o.hi) {
      o.loaded = true;
      o.value = int32_t(v);
      ++s_matched;
    } else {
      ++s_rejected;
    }
    return;
  }
}

void read_file() {
  char err[512];
  std::FILE* f = plat_file_open_regular(s_path, err, sizeof err);
  if (!f) return;
  s_fopen = 1;
  std::string line;
  bool too_long = false;
  while (read_line(f, line, too_long)) {
    if (too_long) continue;
    if (line.rfind("format_version=", 0) == 0) {
      if (std::strtoll(line.c_str() + 15, nullptr, 0) > k_format_version) {
        // Written by a newer program: none of it is ours to apply.
        s_version_rejected = 1;
        s_matched = 0;
        for (int i = 0; i < s_count; ++i) s_opts[i].loaded = false;
        break;
      }
      continue;
    }
    apply_line(line);
  }
  std::fclose(f);
  s_have_file = s_matched > 0;
}

// Bounded JSON text: appends never pass `cap`, and a failed append leaves
// the text as it was.
struct JsonOut {
  char* buf;
  size_t cap;  // bytes usable, the terminating zero not counted
  size_t len = 0;
  bool add(const char* s, size_t n) {
    if (n > cap - len) return false;
    std::memcpy(buf + len, s, n);
    len += n;
    return true;
  }
  bool add(const std::string& s) { return add(s.data(), s.size()); }
};

std::string json_escaped(const char* s) {
  std::string out;
  for (; *s; ++s) {
    const unsigned char c = (unsigned char)*s;
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(char(c));
    } else if (c < 0x20) {
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", c);
      out += u;
    } else {
      out.push_back(char(c));
    }
  }
  return out;
}

}  // namespace

namespace KelvaneV4 {

std::string game_options_file_name(std::string_view id) {
  bool plain = !id.empty() && id[0] != '.';
  for (char c : id)
    plain &= (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
             c == '-';
  return (plain ? std::string(id) : std::string("game")) + ".options";
}

}  // namespace KelvaneV4

int game_options_configure(const char* path, const uint32_t* addrs, const uint32_t* sizes, const char* const* names,
                           const int32_t* mins, const int32_t* maxs, int count) {
  s_count = 0;
  s_have_file = false;
  s_fopen = s_matched = s_rejected = s_version_rejected = 0;
  if (!path || count <= 0 || !addrs) return 0;
  // A cut path would name another file.
  if (std::strlen(path) > size_t(GAME_OPTIONS_PATH_MAX)) return -1;
  if (count > GAME_OPTIONS_MAX) count = GAME_OPTIONS_MAX;
  std::strcpy(s_path, path);
  for (int i = 0; i < count; ++i) {
    Option& o = s_opts[i];
    o.addr = addrs[i];
    o.size = sizes && sizes[i] == 2 ? 2 : 1;
    std::snprintf(o.name, sizeof o.name, "%s", names && names[i] ? names[i] : "f");
    o.lo = mins ? mins[i] : INT32_MIN;
    o.hi = maxs ? maxs[i] : INT32_MAX;
    o.loaded = false;
    o.value = 0;
  }
  s_count = count;
  read_file();
  return count;
}

extern "C" uint32_t psx_game_option_store(uint32_t addr, uint32_t value) {
  if (!s_have_file) return value;
  const uint32_t p = addr & 0x1FFFFFFFu;
  for (int i = 0; i < s_count; ++i) {
    const Option& o = s_opts[i];
    if ((o.addr & 0x1FFFFFFFu) != p) continue;
    return o.loaded ? uint32_t(o.value) : value;
  }
  return value;
}

void game_options_set_reader(GameOptionsByteReader read_byte) { s_read_byte = read_byte ? read_byte : no_guest; }

int game_options_save_now() {
  if (s_count == 0) return 0;
  uint32_t values[GAME_OPTIONS_MAX];
  bool any = false;
  for (int i = 0; i < s_count; ++i) {
    values[i] = current_value(s_opts[i]);
    any |= values[i] != 0;
  }
  // A game whose options were never touched gets no file.
  if (!any && !s_have_file) return 0;
  std::string text = "# Persistent game options (issue #5). Written by the runtime on exit.\n";
  text += "format_version=" + std::to_string(k_format_version) + "\n";
  for (int i = 0; i < s_count; ++i) text += std::string(s_opts[i].name) + "=" + std::to_string(values[i]) + "\n";
  char err[1536];
  if (plat_file_replace_atomic(s_path, text.data(), text.size(), err, sizeof err) == 0) return 0;
  if (!s_save_failure_reported) {
    s_save_failure_reported = true;
    std::fprintf(stderr, "kelvane: the game options were NOT saved (%s); the previous file is kept\n", err);
  }
  return -1;
}

int game_options_debug_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  buf[0] = 0;
  const size_t usable = size_t(size) - 1;  // the terminating zero
  if (usable < 2) return 0;
  // Room for the closing "]}" is kept back until the end.
  JsonOut out{buf, usable - 2};
  char head[256];
  std::snprintf(head, sizeof head,
                "{\"count\":%d,\"have_file\":%d,\"fopen\":%d,\"matched\":%d,\"rejected\":%d,\"version_rejected\":%d,"
                "\"format_version\":%d,\"path\":\"",
                s_count, s_have_file ? 1 : 0, s_fopen, s_matched, s_rejected, s_version_rejected, k_format_version);
  if (!out.add(std::string(head) + json_escaped(s_path) + "\",\"fields\":[")) return 0;
  for (int i = 0; i < s_count; ++i) {
    const Option& o = s_opts[i];
    char tail[192];
    std::snprintf(tail, sizeof tail, "\",\"addr\":\"0x%08X\",\"size\":%d,\"min\":%d,\"max\":%d,\"loaded\":%u,"
                  "\"valid\":%d,\"cur\":%u}",
                  o.addr, o.size, o.lo, o.hi, uint32_t(o.value), o.loaded ? 1 : 0, current_value(o));
    if (!out.add((i ? ",{\"name\":\"" : "{\"name\":\"") + json_escaped(o.name) + tail)) break;
  }
  out.cap = usable;
  out.add("]}", 2);
  buf[out.len] = 0;
  return int(out.len);
}
