#include "tests/diag/debug_client.h"

#include "diag/debug_server/debug_server.h"
#include "diag/debug_wire.h"
#include "diag/psx_diag.h"
#include "platform/plat_time.h"

std::string debug_exchange(int port, const std::string& bytes) {
  std::string reply, err;
  if (debug_wire_exchange(port, bytes, 20000, &reply, &err) != 0) return "<connect failed>";
  return reply;
}

std::string debug_token() {
  std::string token, err;
  debug_wire_read_token(debug_server_token_path(), &token, &err);
  return token;
}

std::string with_token(const std::string& json) {
  std::string t = ",\"token\":\"" + debug_token() + "\"}";
  size_t close = json.rfind('}');
  return json.substr(0, close) + t;
}

std::string debug_line(const std::string& json) { return with_token(json) + "\n"; }

std::string debug_serve(const std::string& json) {
  const std::string line = with_token(json);
  size_t n = 0;
  const char* r = debug_server_serve_line(line.data(), line.size(), &n);
  return r ? std::string(r, n) : std::string();
}

int debug_port() {
  int port = 0;
  debug_server_get_status(nullptr, &port, nullptr);
  return port;
}

void FakeEmulation::start() {
  thread = std::thread([this] {
    while (running.load()) {
      if (polling.load()) {
        debug_server_poll_safe_point();
        polls.fetch_add(1);
      }
      plat_sleep_ns(100000);
    }
  });
}

void FakeEmulation::stop() {
  running.store(false);
  if (thread.joinable()) thread.join();
}
