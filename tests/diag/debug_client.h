// A debug-server client for the tests: one exchange per connection, as real
// tools speak to the server, plus a stand-in for the emulation thread that
// polls the server the way the runtime does.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

// Connects to 127.0.0.1:port, sends `bytes` as they are and reads until the
// server closes the connection. "<connect failed>" when nobody listens.
std::string debug_exchange(int port, const std::string& bytes);
// The token of the running server, read from its token file.
std::string debug_token();
// {"cmd":...} with "token" added: `json` is an object without it.
std::string with_token(const std::string& json);
// A request line (with its line feed) carrying the token.
std::string debug_line(const std::string& json);
// The reply to `json` (with the token added) served on the calling thread,
// as the emulation thread serves a request; no socket involved.
std::string debug_serve(const std::string& json);
int debug_port();

// The emulation thread of the tests: polls the server as a safe point does
// (any command may run) about every 100 us while `polling` is set.
struct FakeEmulation {
  std::atomic<bool> running{true};
  std::atomic<bool> polling{true};
  std::atomic<uint64_t> polls{0};
  std::thread thread;

  void start();
  void stop();
  ~FakeEmulation() { stop(); }
};
