/*
 * Runs the client side of TLS through OpenSSL on a descriptor the caller has already connected.
 * rnet_tls_connect hands out a session only after the handshake and the certificate check succeed.
 * Sending and receiving then turn OpenSSL's results into byte counts or negative errno values, and
 * rnet_tls_stream wraps the same calls for code that works on an RnetByteStream. A stream borrows
 * the session, so it must not be used after rnet_tls_free.
 */
#include "net/transport/rnet_tls.h"
#include "platform/plat_net.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

struct RnetTls {
  SSL_CTX* ctx;
  SSL* ssl;
  // Kept for polling; rnet_tls_free leaves it open, and closing it is the caller's task.
  int fd;
};

namespace {

// Limits each wait, not the whole send: a write that makes OpenSSL ask twice may take twice as
// long.
constexpr int kSendWaitMs = 2000;

void say(char* error, size_t size, const char* text) {
  if (error && size) std::snprintf(error, size, "%s", text);
}

bool is_ip_literal(const char* host) {
  return plat_inet_is_literal(host);
}

// Waits for the direction OpenSSL asked for: true when it may go on.
bool wait_for(RnetTls* t, int ssl_error, int ms) {
  int r;
  // An interrupted poll starts again with the full ms.
  do r = plat_net_poll(t->fd, ssl_error != SSL_ERROR_WANT_READ, ms);
  while (r == -EINTR);
  return r > 0;
}

long tls_send(void* user, const void* data, size_t n) { return rnet_tls_send(static_cast<RnetTls*>(user), data, n); }

long tls_recv(void* user, void* buf, size_t n, int peek) {
  RnetTls* t = static_cast<RnetTls*>(user);
  if (!peek) return rnet_tls_recv(t, buf, n);
  // SSL_get_error also looks at the thread's error queue, so a stale entry could make a plain "try
  // again" look like a failure.
  ERR_clear_error();
  // Peeked bytes stay in OpenSSL's buffer for the next read. The length is an int there, hence the
  // cap at 1 << 30.
  const int k = SSL_peek(t->ssl, buf, int(n > 1 << 30 ? 1 << 30 : n));
  if (k > 0) return k;
  const int e = SSL_get_error(t->ssl, k);
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return -EAGAIN;
  return e == SSL_ERROR_ZERO_RETURN ? 0 : -EIO;
}

int tls_wait(void* user, int ms) {
  RnetTls* t = static_cast<RnetTls*>(user);
  // Decrypted bytes no longer show on the socket: after reading 400 bytes of a 1000-byte record,
  // poll could wait while 600 are ready.
  if (SSL_pending(t->ssl) > 0) return 1;
  return plat_net_poll(t->fd, false, ms);
}

}  // namespace

RnetTls* rnet_tls_connect(int fd, const char* host, const char* ca_file, char* error, size_t error_size) {
  if (fd < 0 || !host || !*host) {
    say(error, error_size, "no server to check the certificate against");
    return nullptr;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) {
    say(error, error_size, "TLS could not be set up");
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Lets a caller repeat an unfinished write from a buffer at another address; the bytes must
  // still be the same.
  SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_default_verify_paths(ctx);
  // Adds to the system's authorities rather than replacing them.
  if (ca_file && *ca_file && SSL_CTX_load_verify_locations(ctx, ca_file, nullptr) != 1) {
    char text[300];
    std::snprintf(text, sizeof text, "the certificate authority file %s could not be read", ca_file);
    say(error, error_size, text);
    SSL_CTX_free(ctx);
    return nullptr;
  }
  SSL* ssl = SSL_new(ctx);
  bool named = ssl && SSL_set_fd(ssl, fd) == 1;
  if (named && is_ip_literal(host)) {
    // Matches the certificate's IP entries. No server name is sent, as that extension carries only
    // DNS names.
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host) == 1;
  } else if (named) {
    // Host-name check and the name the server picks its certificate by.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    named = SSL_set1_host(ssl, host) == 1 && SSL_set_tlsext_host_name(ssl, host) == 1;
  }
  if (!named) {
    say(error, error_size, "TLS could not be set up for this server name");
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    return nullptr;
  }
  ERR_clear_error();
  const int rc = SSL_connect(ssl);
  if (rc != 1) {
    const int e = SSL_get_error(ssl, rc);
    const long v = SSL_get_verify_result(ssl);
    char text[300];
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      // The socket's time limit ran out.
      std::snprintf(text, sizeof text, "the TLS handshake failed: the server did not answer in time");
    } else if (v != X509_V_OK) {
      std::snprintf(text, sizeof text, "the server's certificate was refused: %s", X509_verify_cert_error_string(v));
    } else {
      char why[200] = "the connection closed";
      // This is the queue's own code, not the SSL_get_error result above; 0 means nothing was
      // queued and the default text stays.
      const unsigned long e = ERR_peek_last_error();
      if (e) ERR_error_string_n(e, why, sizeof why);
      std::snprintf(text, sizeof text, "the TLS handshake failed: %s", why);
    }
    say(error, error_size, text);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    return nullptr;
  }
  // From here the session owns ctx and ssl; the failure paths above free both themselves.
  return new RnetTls{ctx, ssl, fd};
}

long rnet_tls_send(RnetTls* t, const void* data, size_t n) {
  if (!t) return -EBADF;
  if (n == 0) return 0;
  const int len = int(n > 1 << 30 ? 1 << 30 : n);
  for (;;) {
    ERR_clear_error();
    const int k = SSL_write(t->ssl, data, len);
    if (k > 0) return k;
    const int e = SSL_get_error(t->ssl, k);
    // OpenSSL requires a retry with the same data, so the loop repeats the call with data and len
    // unchanged.
    if ((e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) && wait_for(t, e, kSendWaitMs)) continue;
    if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) return -ETIMEDOUT;
    // With errno 0 the result is -EIO, since -errno would read as zero bytes sent.
    return e == SSL_ERROR_SYSCALL && errno ? -errno : -EIO;
  }
}

long rnet_tls_recv(RnetTls* t, void* buf, size_t n) {
  if (!t) return -EBADF;
  ERR_clear_error();
  const int k = SSL_read(t->ssl, buf, int(n > 1 << 30 ? 1 << 30 : n));
  if (k > 0) return k;
  const int e = SSL_get_error(t->ssl, k);
  // Unlike rnet_tls_send this does not wait; the caller waits, through tls_wait on a stream, and
  // calls again.
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return -EAGAIN;
  // The peer's close alert is an orderly end, reported as 0 like the end of a plain socket.
  if (e == SSL_ERROR_ZERO_RETURN) return 0;
  // A peer that drops the TCP connection without a close alert.
  if (e == SSL_ERROR_SYSCALL && errno == 0) return 0;
  return e == SSL_ERROR_SYSCALL ? -errno : -EIO;
}

RnetByteStream rnet_tls_stream(RnetTls* tls) { return RnetByteStream{tls_send, tls_recv, tls_wait, tls}; }

void rnet_tls_free(RnetTls* t) {
  if (!t) return;
  SSL_free(t->ssl);
  SSL_CTX_free(t->ctx);
  delete t;
}
