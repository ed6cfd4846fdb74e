// kelvane-debug: one request to a running program's debug server, from a
// shell.
//
//   kelvane-debug [--port P] [--token-file F] CMD [key=value ...]
//   kelvane-debug [--port P] [--token-file F] --raw JSON
//
// The token comes from the server's token file (the one its start-up log
// names; by default the runtime folder's "debug-<port>.token"). key=value
// pairs become the request's keys: integers go bare, anything else as an
// escaped string. Every reply line is printed as it came. Exit status: 0
// when the server answered ok, 1 when it answered ok false, 2 when nothing
// answered (or the request could not be made).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/debug_server/debug_server.h"
#include "diag/debug_wire.h"

namespace {

constexpr int kReplyWaitMs = 60000;  // the server itself gives up on a busy emulation after 30 s

int usage(const char* why) {
  if (why) std::fprintf(stderr, "kelvane-debug: %s\n", why);
  std::fprintf(stderr,
               "usage: kelvane-debug [--port P] [--token-file F] CMD [key=value ...]\n"
               "       kelvane-debug [--port P] [--token-file F] --raw JSON\n"
               "  --port P        the server's port (default %d)\n"
               "  --token-file F  the server's token file (default: the one for that port)\n",
               int(DEBUG_SERVER_DEFAULT_PORT));
  return 2;
}

bool parse_port(const char* text, int* port) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < 1 || v > 65535) return false;
  *port = int(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int port = DEBUG_SERVER_DEFAULT_PORT;
  std::string token_file, raw, cmd;
  DebugWireArgs args;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") return usage(nullptr), 0;
    if (a == "--port" || a == "--token-file" || a == "--raw") {
      if (i + 1 >= argc) return usage((a + " needs a value").c_str());
      const char* v = argv[++i];
      if (a == "--port" && !parse_port(v, &port)) return usage((std::string("--port ") + v + " is not a port").c_str());
      if (a == "--token-file") token_file = v;
      if (a == "--raw") raw = v;
      continue;
    }
    if (a.rfind("--", 0) == 0) return usage(("unknown option " + a).c_str());
    break;
  }
  if (raw.empty()) {
    if (i >= argc) return usage("no command given");
    cmd = argv[i++];
    for (; i < argc; ++i) {
      const char* eq = std::strchr(argv[i], '=');
      if (!eq || eq == argv[i]) return usage((std::string("expected key=value, got ") + argv[i]).c_str());
      args.emplace_back(std::string(argv[i], size_t(eq - argv[i])), std::string(eq + 1));
    }
  } else if (i < argc) {
    return usage("--raw takes the whole request; nothing may follow it");
  }

  if (token_file.empty()) token_file = debug_wire_token_path(port);
  std::string token, err;
  if (debug_wire_read_token(token_file, &token, &err) != 0) {
    std::fprintf(stderr, "kelvane-debug: %s\n", err.c_str());
    return 2;
  }
  const std::string line = raw.empty() ? debug_wire_request(cmd, 1, args, token) : debug_wire_raw(raw, token);
  if (line.empty()) return usage("--raw needs one JSON object on one line");
  if (line.size() > DEBUG_REQUEST_MAX + 1) return usage("the request is longer than the server reads (8191 bytes)");
  std::string reply;
  if (debug_wire_exchange(port, line, kReplyWaitMs, &reply, &err) != 0) {
    std::fprintf(stderr, "kelvane-debug: %s\n", err.c_str());
    return 2;
  }
  std::fwrite(reply.data(), 1, reply.size(), stdout);
  if (!reply.empty() && reply.back() != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
  const int ok = debug_wire_reply_ok(reply);
  return ok == 1 ? 0 : ok == 0 ? 1 : 2;
}
