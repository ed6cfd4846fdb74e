// TCP on the loopback interface for the program's local services (the debug
// server) and their test clients. Sockets are plain descriptors; every call
// reports failure as a negative errno (or PLAT_SOCKET_INVALID with the errno
// beside it), never by raising a signal: SIGPIPE is ignored process-wide once
// a listener exists, and every send asks the kernel not to raise it.
#pragma once
#include <cstddef>

typedef int PlatSocket;
enum : int { PLAT_SOCKET_INVALID = -1 };

// A listening socket on 127.0.0.1:port (0: the system picks a free port):
// close-on-exec, SO_REUSEADDR, non-blocking, with the given backlog. On
// failure PLAT_SOCKET_INVALID, errno in *err and the step that failed
// ("socket", "bind" or "listen") in *step.
PlatSocket plat_tcp_listen_loopback(int port, int backlog, int* err, const char** step);
// The local port a socket is bound to; 0 when unknown.
int plat_net_local_port(PlatSocket s);
// Waits up to timeout_ms for the socket to have data, an end of stream or
// (listening) a connection: 1 ready, 0 not yet (also when interrupted), or
// -errno.
int plat_net_wait_readable(PlatSocket s, int timeout_ms);
// One waiting connection, close-on-exec and blocking; PLAT_SOCKET_INVALID with
// errno in *err (EAGAIN when none waits).
PlatSocket plat_net_accept(PlatSocket listener, int* err);
// Up to n bytes: the count, 0 when the peer has closed, or -errno (EINTR is
// retried).
long plat_net_recv(PlatSocket s, void* buf, size_t n);
// Sends what one call can: the count or -errno (EINTR is retried). A peer
// that is gone gives -EPIPE or -ECONNRESET.
long plat_net_send(PlatSocket s, const void* buf, size_t n);
// Bounds how long one blocking send may wait for room (SO_SNDTIMEO); 0 or
// -errno. A send that waited that long gives -EAGAIN.
int plat_net_set_send_timeout(PlatSocket s, int ms);
// Ends our direction of the stream (the peer reads an end of stream).
void plat_net_shutdown_write(PlatSocket s);
void plat_net_close(PlatSocket s);

// A loopback port nobody listens on at this moment (the system's pick), for
// a caller that must name a port before someone else listens on it; 0 when
// none could be had.
int plat_tcp_free_loopback_port();

// Client side: a blocking connection to 127.0.0.1:port, close-on-exec, or
// PLAT_SOCKET_INVALID with errno in *err.
PlatSocket plat_tcp_connect_loopback(int port, int* err);
