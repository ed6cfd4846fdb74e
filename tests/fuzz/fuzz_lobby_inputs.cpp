// Fuzz target: what the lobby reads from outside. The first byte picks the
// reader: a WebSocket frame stream (read until it refuses or runs dry: no
// read past the bytes, a text always NUL-terminated within its length), a
// chat line through the filter (the result never longer than the input and
// always ending inside the buffer), a server reply's values, or an account
// file (loaded without a crash; nothing is sent, no job starts).
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/transport/rnet_account.h"
#include "net/transport/rnet_chat.h"
#include "net/transport/rnet_ws.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

struct Bytes {
  std::vector<uint8_t> in;
  size_t at = 0;
  size_t sent = 0;
};

long s_send(void* u, const void*, size_t n) {
  static_cast<Bytes*>(u)->sent += n;
  return long(n);
}
long s_recv(void* u, void* b, size_t n, int peek) {
  Bytes* m = static_cast<Bytes*>(u);
  if (m->at >= m->in.size()) return -EAGAIN;
  const size_t k = std::min(n, m->in.size() - m->at);
  std::memcpy(b, m->in.data() + m->at, k);
  if (!peek) m->at += k;
  return long(k);
}
int s_wait(void* u, int) {
  Bytes* m = static_cast<Bytes*>(u);
  return m->at < m->in.size() ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t pick = data[0] % 4;
  ++data;
  --size;
  if (pick == 0) {
    Bytes m;
    m.in.assign(data, data + size);
    RnetByteStream s = {s_send, s_recv, s_wait, &m};
    for (int i = 0; i < 64; ++i) {
      const size_t cap = 1 + (i * 97) % 3000;
      std::vector<char> buf(cap);
      const size_t before = m.at;
      const int r = rnet_ws_read_text(&s, buf.data(), cap, nullptr);
      if (r > 0 && (size_t(r) >= cap || buf[size_t(r)] != 0)) std::abort();
      if (r == -1 && m.at == before) break;  // refused and left in place: nothing more to read
      if (r == 0 && m.at == before) break;
    }
  } else if (pick == 1) {
    std::vector<char> buf(data, data + size);
    buf.push_back(0);
    const size_t before = std::strlen(buf.data());
    rnet_chat_filter_apply(buf.data(), buf.size());
    if (std::memchr(buf.data(), 0, buf.size()) == nullptr || std::strlen(buf.data()) > before) std::abort();
    // A buffer without room for a NUL after the text.
    std::vector<char> tight(data, data + size);
    if (!tight.empty()) {
      rnet_chat_filter_apply(tight.data(), tight.size());
    }
  } else if (pick == 2) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    for (const char* key : {"session", "nonce", "url", "code", "handle"}) {
      const std::string v = rnet_account_reply_value(reply, key, 64);
      if (v.size() > 63) std::abort();
    }
  } else {
    const auto path = fuzz::put("netplay_secret", data, size);
    rnet_account_reset_for_test();
    rnet_account_set_secret_path(path.c_str());
    rnet_account_init(nullptr);
    if (rnet_account_busy() || rnet_account_state() != RNET_ACCOUNT_SIGNED_OUT) std::abort();
    rnet_account_set_secret_path(nullptr);
  }
  return 0;
}
