// Fuzz target: any request line is screened, read and run (or refused) the
// way the debug server serves it, and every reply is whole lines; the
// readers never read past the text. "@T" in an input stands for the session
// token, so inputs get past the token check to the commands.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/debug_server/debug_server.h"

namespace {

// A quit found by the fuzzer asks this stand-in host to end, and the run
// goes on.
void ignore_quit(const char*) {}

bool start() {
  std::string dir = std::string(KELVANE_TEST_HOME) + "/fuzz-runtime";
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  debug_server_set_quit_hook(ignore_quit);
  return debug_server_init(DEBUG_SERVER_ANY_PORT) == 0;
}

std::string token() {
  static std::string t;
  if (t.empty()) {
    std::FILE* f = std::fopen(debug_server_token_path(), "r");
    char buf[64] = "";
    if (f && std::fgets(buf, sizeof buf, f)) t.assign(buf, std::strcspn(buf, "\n"));
    if (f) std::fclose(f);
  }
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = start();
  if (!started) std::abort();
  std::string line(reinterpret_cast<const char*>(data), size);
  for (size_t at; (at = line.find("@T")) != std::string::npos;) line.replace(at, 2, token());
  size_t n = 0;
  const char* reply = debug_server_serve_line(line.data(), line.size(), &n);
  if (n && reply[n - 1] != '\n') std::abort();
  if (std::strlen(reply) != n) std::abort();

  // The readers on their own, with small buffers.
  char small[8];
  size_t full = 0;
  json_get_str_n(line.c_str(), "cmd", small, sizeof small, &full);
  json_is_object(line.c_str());
  json_get_int(line.c_str(), "id", 0);
  hex_to_u32(line.c_str());
  char esc[16];
  json_escape_string(esc, sizeof esc, line.c_str());
  if (std::strlen(esc) >= sizeof esc) std::abort();
  char rel[64], err[128];
  debug_client_path(line.c_str(), "path", rel, sizeof rel, err, sizeof err);
  return 0;
}
