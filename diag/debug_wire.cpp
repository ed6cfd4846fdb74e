// The client's side of the debug server's wire (see debug_wire.h).
#include "diag/debug_wire.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "diag/debug_json.h"
#include "platform/plat_net.h"
#include "platform/plat_paths.h"

namespace {

// Empty text is handled: v[0] is then the terminating zero, i equals the size and the result is
// false. A lone "-" fails the same way, while "-12" passes.
bool is_integer(const std::string& v) {
  size_t i = v[0] == '-' ? 1 : 0;
  if (i == v.size() || v.size() - i > 18) return false;  // longer ones would not fit a reader's int
  for (; i < v.size(); ++i)
    if (v[i] < '0' || v[i] > '9') return false;
  return true;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  static const char hex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string debug_wire_token_path(int port) {
  const std::string dir = plat_runtime_dir();
  // A root folder is dropped so that the path does not start with two slashes.
  return (dir == "/" ? "" : dir) + "/debug-" + std::to_string(port) + ".token";
}

int debug_wire_read_token(const std::string& path, std::string* token, std::string* err) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) {
    *err =
        "cannot read the token file " + path + ": " + std::strerror(errno) + " (is the server running on that port?)";
    return -1;
  }
  char line[80] = "";
  const bool got = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  // Cuts the line ending, LF or CRLF. An empty file gives an empty string, which the length test
  // then rejects.
  std::string t = got ? std::string(line, std::strcspn(line, "\r\n")) : std::string();
  bool hex = t.size() == DEBUG_TOKEN_HEX_LEN;
  // Lower-case digits only; "A" to "F" make the token invalid.
  for (char c : t) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (!hex) {
    *err = "the token file " + path + " holds no token";
    return -1;
  }
  *token = t;
  return 0;
}

std::string debug_wire_request(const std::string& cmd, int id, const DebugWireArgs& args, const std::string& token) {
  bool has_id = false;
  for (const auto& a : args) has_id = has_id || a.first == "id";
  std::string line = "{\"cmd\":" + quoted(cmd);
  if (!has_id) line += ",\"id\":" + std::to_string(id);
  // "-5" goes out as -5, but "0x10" goes out as "0x10" in quotes.
  for (const auto& a : args) line += "," + quoted(a.first) + ":" + (is_integer(a.second) ? a.second : quoted(a.second));
  return line + ",\"token\":" + quoted(token) + "}\n";
}

std::string debug_wire_raw(const std::string& json, const std::string& token) {
  size_t first = json.find_first_not_of(" \t\r\n"), last = json.find_last_not_of(" \t\r\n");
  // Only the outer braces are checked here, the JSON between them is not parsed.
  if (first == std::string::npos || json[first] != '{' || json[last] != '}') return "";
  std::string body = json.substr(first, last - first + 1);
  if (body.find('\n') != std::string::npos) return "";  // one line is one request
  char probe[4];
  // Only whether the key is found matters; the probed value is never used.
  if (json_get_str(body.c_str(), "token", probe, sizeof probe)) return body + "\n";
  const size_t close = body.size() - 1;
  // Finds the last character before the closing brace to decide on a comma: "{}" finds the opening
  // brace and needs none, {"a":1} finds the 1 and gets one.
  const size_t before = body.find_last_not_of(" \t", close - 1);
  const std::string sep = body[before] == '{' ? "" : ",";
  return body.substr(0, close) + sep + "\"token\":" + quoted(token) + "}\n";
}

int debug_wire_exchange(int port, const std::string& line, int timeout_ms, std::string* reply, std::string* err) {
  int e = 0;
  PlatSocket s = plat_tcp_connect_loopback(port, &e);
  if (s == PLAT_SOCKET_INVALID) {
    *err = "no debug server on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(e);
    return -1;
  }
  for (size_t off = 0; off < line.size();) {
    const long k = plat_net_send(s, line.data() + off, line.size() - off);
    // A failed send does not return an error; the loop below still collects whatever the server
    // answered.
    if (k <= 0) break;
    off += size_t(k);
  }
  reply->clear();
  char buf[65536];
  for (;;) {
    // The timeout starts again for each chunk, so it limits silence and not the whole exchange.
    const int r = plat_net_wait_readable(s, timeout_ms);
    if (r <= 0) break;
    const long k = plat_net_recv(s, buf, sizeof buf);
    if (k <= 0) break;
    reply->append(buf, size_t(k));
  }
  plat_net_close(s);
  // Success means only that the connection was made. The reply may be empty, which
  // debug_wire_reply_ok reports as -1.
  return 0;
}

int debug_wire_reply_ok(const std::string& reply) {
  int verdict = -1;
  size_t at = 0;
  while (at < reply.size()) {
    size_t end = reply.find('\n', at);
    if (end == std::string::npos) end = reply.size();
    const std::string line = reply.substr(at, end - at);
    char ok[8];
    if (json_get_str(line.c_str(), "ok", ok, sizeof ok)) {
      // One false decides at once, even after an earlier true; a true only counts if no later line
      // says false.
      if (std::strcmp(ok, "false") == 0) return 0;
      if (std::strcmp(ok, "true") == 0) verdict = 1;
    }
    at = end + 1;
  }
  return verdict;
}
