#include "tests/diag/debug_client.h"

#include <fstream>

#include "diag/debug_server/debug_server.h"
#include "platform/plat_net.h"
#include "platform/plat_time.h"

std::string debug_exchange(int port, const std::string& bytes) {
  int err = 0;
  PlatSocket s = plat_tcp_connect_loopback(port, &err);
  if (s == PLAT_SOCKET_INVALID) return "<connect failed>";
  size_t off = 0;
  while (off < bytes.size()) {
    long k = plat_net_send(s, bytes.data() + off, bytes.size() - off);
    if (k <= 0) break;
    off += size_t(k);
  }
  std::string reply;
  char buf[65536];
  for (;;) {
    if (plat_net_wait_readable(s, 20000) <= 0) break;
    long k = plat_net_recv(s, buf, sizeof buf);
    if (k <= 0) break;
    reply.append(buf, size_t(k));
  }
  plat_net_close(s);
  return reply;
}

std::string debug_token() {
  std::ifstream f(debug_server_token_path());
  std::string t;
  std::getline(f, t);
  return t;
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
        debug_server_poll();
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
