#include "net/transport/rnet_ws.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/transport/rnet_hash.h"
#include "platform/plat_random.h"

namespace {

// How long a frame whose first bytes arrived may take to arrive whole.
constexpr int kFrameWaitMs = 5000;

long socket_send(void* user, const void* data, size_t n) { return plat_net_send(*static_cast<PlatSocket*>(user), data, n); }

long socket_recv(void* user, void* buf, size_t n, int peek) {
  return peek ? plat_net_peek(*static_cast<PlatSocket*>(user), buf, n)
              : plat_net_recv(*static_cast<PlatSocket*>(user), buf, n);
}

int socket_wait(void* user, int ms) { return plat_net_wait_readable(*static_cast<PlatSocket*>(user), ms); }

int send_all(const RnetByteStream* s, const uint8_t* p, size_t n) {
  while (n) {
    const long k = s->send(s->user, p, n);
    if (k == -EINTR) continue;
    if (k <= 0) return -1;
    p += k;
    n -= size_t(k);
  }
  return 0;
}

// Exactly n bytes, waiting for each piece: 0, or -1 (closed, an error, or
// nothing for kFrameWaitMs).
int read_exact(const RnetByteStream* s, uint8_t* p, size_t n) {
  while (n) {
    const long k = s->recv(s->user, p, n, 0);
    if (k == -EAGAIN || k == -EWOULDBLOCK || k == -EINTR) {
      if (s->wait_readable(s->user, kFrameWaitMs) <= 0) return -1;
      continue;
    }
    if (k <= 0) return -1;
    p += k;
    n -= size_t(k);
  }
  return 0;
}

// A frame's header as far as it has arrived: its size once known (2 to 14
// bytes), 0 while incomplete, -1 for the 64-bit length form.
int header_size(const uint8_t* h, long have) {
  if (have < 2) return 0;
  const int len7 = h[1] & 0x7F;
  if (len7 == 127) return -1;
  const int need = 2 + (len7 == 126 ? 2 : 0) + ((h[1] & 0x80) ? 4 : 0);
  return have >= need ? need : 0;
}

int write_frame(const RnetByteStream* s, uint8_t opcode, const uint8_t* payload, size_t n, int masked) {
  uint8_t head[8];
  size_t h = 0;
  head[h++] = uint8_t(0x80 | opcode);
  const uint8_t mask_bit = masked ? 0x80 : 0;
  if (n <= 125) {
    head[h++] = uint8_t(mask_bit | n);
  } else {
    head[h++] = uint8_t(mask_bit | 126);
    head[h++] = uint8_t(n >> 8);
    head[h++] = uint8_t(n);
  }
  std::vector<uint8_t> body;
  if (masked) {
    uint8_t key[4];
    if (!plat_random_bytes(key, sizeof key)) return -1;  // a guessable key is no key
    std::memcpy(head + h, key, 4);
    h += 4;
    try {
      body.resize(n);
    } catch (...) {
      return -1;
    }
    for (size_t i = 0; i < n; ++i) body[i] = payload[i] ^ key[i & 3];
    payload = body.data();
  }
  if (send_all(s, head, h) != 0) return -1;
  return send_all(s, payload, n);
}

}  // namespace

RnetByteStream rnet_ws_socket_stream(PlatSocket* socket) { return {socket_send, socket_recv, socket_wait, socket}; }

int rnet_ws_write_text(const RnetByteStream* stream, const char* text, int masked) {
  if (!stream || !text) return -1;
  const size_t n = std::strlen(text);
  if (n > RNET_WS_TEXT_MAX) return -1;
  return write_frame(stream, 0x1, reinterpret_cast<const uint8_t*>(text), n, masked);
}

int rnet_ws_read_text(const RnetByteStream* stream, char* buf, size_t cap, int* closed) {
  if (closed) *closed = 0;
  if (!stream) return -1;
  // The header is looked at in place and taken only once whole and usable:
  // a header still arriving or a frame too long for buf stays in the stream.
  uint8_t h[14];
  long have = stream->recv(stream->user, h, sizeof h, 1);
  if (have == -EAGAIN || have == -EWOULDBLOCK || have == -EINTR) return 0;
  if (have == 0) {
    if (closed) *closed = 1;
    return -1;
  }
  if (have < 0) return -1;
  const int size = header_size(h, have);
  if (size < 0) return -1;
  if (size == 0) return 0;
  const int opcode = h[0] & 0x0F;
  const bool masked = (h[1] & 0x80) != 0;
  size_t len = h[1] & 0x7F;
  if (len == 126) len = size_t(h[2]) << 8 | h[3];
  if (opcode == 0x8) {
    if (closed) *closed = 1;
    return -1;
  }
  if (opcode != 0x1 && opcode != 0x9) return -1;
  if (opcode == 0x1 && (!buf || cap < len + 1)) return -1;
  if (opcode == 0x9 && len > 125) return -1;  // a control frame's payload is at most 125 bytes
  uint8_t key[4] = {};
  if (masked) std::memcpy(key, h + size - 4, 4);
  uint8_t taken[14];
  if (read_exact(stream, taken, size_t(size)) != 0) return -1;
  if (opcode == 0x9) {
    // A ping is answered with its own payload; a client's pong is masked,
    // a server's not (the side that sent the ping masks the other way).
    uint8_t payload[125];
    if (read_exact(stream, payload, len) != 0) return -1;
    for (size_t i = 0; i < len; ++i) payload[i] ^= key[i & 3];
    if (write_frame(stream, 0xA, payload, len, masked ? 0 : 1) != 0) return -1;
    return 0;
  }
  uint8_t* out = reinterpret_cast<uint8_t*>(buf);
  if (read_exact(stream, out, len) != 0) return -1;
  if (masked)
    for (size_t i = 0; i < len; ++i) out[i] ^= key[i & 3];
  buf[len] = 0;
  return int(len);
}

int rnet_ws_accept_key(const char* client_key, char* out) {
  if (!client_key || !out) return -1;
  static const char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  char joined[128];
  const size_t k = std::strlen(client_key);
  if (k + sizeof kGuid - 1 > 127) return -1;
  std::memcpy(joined, client_key, k);
  std::memcpy(joined + k, kGuid, sizeof kGuid);
  uint8_t d[20];
  rnet_sha1(joined, k + sizeof kGuid - 1, d);
  static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t o = 0;
  for (int i = 0; i < 18; i += 3) {
    const uint32_t v = uint32_t(d[i]) << 16 | uint32_t(d[i + 1]) << 8 | d[i + 2];
    for (int j = 3; j >= 0; --j) out[o++] = kB64[(v >> (6 * j)) & 63];
  }
  const uint32_t v = uint32_t(d[18]) << 16 | uint32_t(d[19]) << 8;
  out[o++] = kB64[(v >> 18) & 63];
  out[o++] = kB64[(v >> 12) & 63];
  out[o++] = kB64[(v >> 6) & 63];
  out[o++] = '=';
  out[o] = 0;
  return 0;
}
