// WebSocket text frames (RFC 6455) for the lobby connection, over a byte
// stream: a plain TCP socket or the TLS stream of a wss:// connection. The
// opening handshake is the caller's. Nothing here keeps state between calls
// or logs; a stream is used by one thread at a time.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/plat_net.h"

struct RnetByteStream {
  // Up to n bytes sent: the count, or a negative errno (-EINTR is retried
  // by the caller).
  long (*send)(void* user, const void* data, size_t n);
  // Up to n bytes received: the count, 0 when the peer has closed, or a
  // negative errno (-EAGAIN: nothing yet). With peek set the bytes stay in
  // the stream.
  long (*recv)(void* user, void* buf, size_t n, int peek);
  // 1 when bytes (or the end) can be read, 0 after timeout_ms, or -errno.
  int (*wait_readable)(void* user, int timeout_ms);
  void* user;
};

// A stream over a connected socket (the socket's descriptor must outlive it).
RnetByteStream rnet_ws_socket_stream(PlatSocket* socket);

// The longest text one frame carries: the 16-bit length form only.
enum : size_t { RNET_WS_TEXT_MAX = 65535 };

// Sends the text (up to its NUL) as one final text frame, masked with a fresh
// random key when `masked` (a client always masks). 0 when all of it went,
// -1 otherwise (a null or over-long text sends nothing; after a failed send
// the stream may hold part of a frame).
int rnet_ws_write_text(const RnetByteStream* stream, const char* text, int masked);

// Reads one frame: the text's length with the text and a NUL in buf; 0 also
// when no whole header has arrived yet or a ping came (answered with its
// pong); -1 for an error, an unusable frame or a close (which sets *closed
// when given). A text frame that does not fit buf (its length and a NUL)
// is refused with -1 and left whole in the stream, so no byte is lost.
int rnet_ws_read_text(const RnetByteStream* stream, char* buf, size_t cap, int* closed);

// The Sec-WebSocket-Accept value for a client key: 28 characters and a NUL
// into out (at least 29 bytes). 0, or -1 for a null argument or a key longer
// than 91 characters.
int rnet_ws_accept_key(const char* client_key, char* out);
