// Client TLS over a connected TCP socket, for wss:// lobby connections: the
// server's chain is checked against the system's trusted authorities (plus
// an optional extra authority file) and its certificate must name the host
// the player asked for (a DNS name, or an IP address for a numeric host).
// A stream is used by one thread at a time; the handshake may run on a
// worker and the stream then be handed to the main thread.
#pragma once
#include <cstddef>

#include "net/transport/rnet_ws.h"

struct RnetTls;

// Runs the handshake on `fd` (blocking; the socket's own send and receive
// time limits bound it). `ca_file` (null or empty: none) is trusted beside
// the system's authorities. The stream, or null with the reason in `error`.
// The socket stays the caller's: rnet_tls_free never closes it.
RnetTls* rnet_tls_connect(int fd, const char* host, const char* ca_file, char* error, size_t error_size);

// Up to n bytes: the count, or a negative errno. Works on blocking and
// non-blocking sockets: a send that has to wait for the socket waits at
// most two seconds; a receive with nothing there answers -EAGAIN.
long rnet_tls_send(RnetTls* tls, const void* data, size_t n);
long rnet_tls_recv(RnetTls* tls, void* buf, size_t n);

// The frame reader's and writer's view of the stream.
RnetByteStream rnet_tls_stream(RnetTls* tls);

// Ends the TLS state (no close alert: the socket goes right after).
void rnet_tls_free(RnetTls* tls);
