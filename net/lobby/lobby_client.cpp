// The lobby connection: server address, the connect worker, the upgrade,
// frames in and out, the send queue, the pump and disconnecting.
#include "net/lobby/lobby_client.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/lobby/lobby_automatch.h"
#include "net/lobby/lobby_steps.h"
#include "net/transport/rnet_account.h"
#include "net/transport/rnet_tls.h"
#include "net/transport/rnet_ws.h"
#include "platform/plat_net.h"
#include "platform/plat_random.h"
#include "platform/plat_text.h"
#include "platform/plat_thread.h"

// Zero-initialized, with the few non-zero defaults set in place: building
// the whole record (300 KiB of buffers) and copying it in would make all of
// it resident in every run, online or not.
PsxLobbyClient g_lc;
// The same three defaults are set again wherever the record is zeroed, in reset_keep_identity and
// psx_lobby_reset_for_tests, so a new non-zero default belongs in all three places.
[[maybe_unused]] static const bool s_lc_defaults = [] {
  g_lc.ws_socket = -1;
  std::snprintf(g_lc.game_version, sizeof g_lc.game_version, "0.2.0");
  for (int& l : g_lc.latency) l = -1;
  return true;
}();

namespace {

// Non-null until joined, which can be well after the attempt was given up: disconnecting does not
// wait for the worker.
PlatThread* g_connect_thread = nullptr;
// Numbers the attempts. Connecting and disconnecting both move it on, so a worker that finishes
// late carries an old number and its socket is closed instead of adopted.
std::atomic<uint32_t> g_connect_gen{0};
std::atomic<int> g_connect_cancel{0};
int g_lc_tcp_connecting = 0;
// The worker's result, in plain variables. They are written before g_connect_worker_done is set
// and read only after it is seen set, which is what makes them visible to the main thread without
// a lock.
int g_connect_worker_fd = -1;
int g_connect_worker_rc = -1;
uint32_t g_connect_worker_gen = 0;
RnetTls* g_connect_worker_tls = nullptr;
char g_connect_worker_error[240];
// The TLS state of a wss:// connection (null for ws://), owned with ws_socket.
RnetTls* g_tls = nullptr;
char g_ca_file[256];
std::atomic<int> g_connect_worker_done{0};
char g_lobby_url[256];
char g_last_error[192];
int g_failures = 0;  // attempts that failed after they started

// What the worker reads; written only before it starts.
struct WorkerJob {
  char host[128];
  int port;
  char request[512];
  uint32_t gen;
  int tls;
  char ca_file[256];
};
// The worker gets a pointer to this, so it may be refilled only after the previous thread was
// joined.
WorkerJob g_job;

void set_error(const char* text) { std::snprintf(g_last_error, sizeof g_last_error, "%s", text ? text : ""); }
// A started attempt that failed: the reason is told to whoever shows it.
void attempt_failed(const char* text) {
  set_error(text);
  ++g_failures;
}

void copy(char* dst, size_t size, const char* s) { std::snprintf(dst, size, "%s", s ? s : ""); }

// Skips 0 when the counter wraps, so no attempt is numbered 0. Load and store are separate steps,
// which is enough because the worker only reads the counter.
uint32_t next_gen() {
  uint32_t g = g_connect_gen.load() + 1;
  if (g == 0) g = 1;
  g_connect_gen.store(g);
  return g;
}

void close_fd(int fd) { plat_net_close(fd); }

bool connect_cancelled() { return g_connect_cancel.load() != 0; }

// Passes ownership of the socket and the TLS state to the main thread. The release store has to
// stay last: it publishes everything written before it, the error text included.
void hand_back(int fd, int rc, uint32_t gen, RnetTls* tls = nullptr) {
  g_connect_worker_tls = tls;
  g_connect_worker_fd = fd;
  g_connect_worker_rc = rc;
  g_connect_worker_gen = gen;
  g_connect_worker_done.store(1, std::memory_order_release);
}

// Asked again after each step that can take long, so an abandoned attempt ends early and is not
// reported as a failure of the server.
bool superseded(uint32_t gen) { return g_connect_cancel.load() || g_connect_gen.load() != gen; }

// Each path ends in exactly one hand_back. The codes are 0 for a usable connection, -1 abandoned,
// -2 name not resolved, -3 not reached, -4 request not sent whole, -5 TLS refused.
void lobby_connect_worker(void* arg) {
  const WorkerJob job = *static_cast<WorkerJob*>(arg);
  // Every address the name gives, each for up to 3 s.
  int why = 0;
  const int fd = plat_tcp_connect_name(job.host, job.port, 3000, connect_cancelled, &why);
  if (fd < 0) {
    // Being abandoned is tested first, since a cancelled connect also comes back without a socket.
    hand_back(-1, superseded(job.gen) ? -1 : why == PLAT_NET_UNRESOLVED ? -2 : -3, job.gen);
    return;
  }
  if (superseded(job.gen)) {
    plat_net_close(fd);
    hand_back(-1, -1, job.gen);
    return;
  }
  // Blocking with a send limit (reads use MSG_DONTWAIT): the main thread
  // writes small frames and must never hang on a stalled server.
  plat_net_set_nodelay(fd);
  plat_net_set_send_timeout(fd, 2000);
  plat_net_set_blocking(fd);
  RnetTls* tls = nullptr;
  if (job.tls) {
    // The handshake blocks here, bounded by the socket's time limits, so
    // the main thread never waits on a slow server.
    plat_net_set_recv_timeout(fd, 2000);
    tls = rnet_tls_connect(fd, job.host, job.ca_file, g_connect_worker_error, sizeof g_connect_worker_error);
    if (!tls) {
      plat_net_close(fd);
      hand_back(-1, superseded(job.gen) ? -1 : -5, job.gen);
      return;
    }
  }
  const size_t len = std::strlen(job.request);
  // The upgrade request goes out here, so the main thread begins by reading the answer. A partly
  // sent request counts as a failure, as the rest is not sent later.
  const long sent = tls ? rnet_tls_send(tls, job.request, len) : plat_net_send(fd, job.request, len);
  if (superseded(job.gen) || sent != long(len)) {
    rnet_tls_free(tls);
    plat_net_close(fd);
    hand_back(-1, superseded(job.gen) ? -1 : -4, job.gen);
    return;
  }
  hand_back(fd, 0, job.gen, tls);
}

// Turns the worker's result into the client's connection, or closes it. Does nothing until the
// worker is done, so it can be called at any time.
void lobby_finish_connect_worker() {
  if (!g_connect_worker_done.load(std::memory_order_acquire)) return;
  if (g_connect_thread) plat_thread_join(g_connect_thread);
  g_connect_thread = nullptr;
  // The result is moved into locals and the shared variables cleared before anything else happens,
  // so one result is handled only once.
  const int fd = g_connect_worker_fd, rc = g_connect_worker_rc;
  const uint32_t gen = g_connect_worker_gen;
  RnetTls* tls = g_connect_worker_tls;
  g_lc_tcp_connecting = 0;
  g_connect_worker_done.store(0);
  g_connect_worker_fd = -1;
  g_connect_worker_tls = nullptr;
  // A result from an older attempt is closed without a message or a counted failure; only the
  // current attempt reports why it failed.
  if (gen != g_connect_gen.load() || rc != 0) {
    rnet_tls_free(tls);
    close_fd(fd);
    if (gen == g_connect_gen.load() && rc == -5) {
      char text[sizeof g_last_error];
      // The fixed text is 51 bytes with its full stop, so with 130 from TLS the message is at most
      // 181 and fits the 192 with its ending intact.
      std::snprintf(text, sizeof text, "The secure connection to the lobby server failed: %.130s.", g_connect_worker_error);
      attempt_failed(text);
      std::fprintf(stderr, "psx_lobby: wss://%s:%d refused: %s\n", g_lc.host, g_lc.port, g_connect_worker_error);
    } else if (gen == g_connect_gen.load()) {
      attempt_failed(rc == -2 ? "The lobby server's name could not be resolved."
                         : rc == -4 ? "The lobby server did not take the connection."
                                    : "The lobby server could not be reached.");
      std::fprintf(stderr, "psx_lobby: connecting to %s:%d failed (%d)\n", g_lc.host, g_lc.port, rc);
    }
    return;
  }
  g_lc.ws_socket = fd;
  g_tls = tls;
  // TLS reads must never block the pump: the stream waits only to send.
  if (tls) plat_net_set_nonblocking(fd);
  plat_net_peer_text(fd, g_lc.peer_ip, sizeof g_lc.peer_ip);
  if (g_lc.peer_ip[0] && std::strcmp(g_lc.peer_ip, g_lc.host) != 0)
    std::fprintf(stderr, "psx_lobby: WS connected peer %s (url host %s)\n", g_lc.peer_ip, g_lc.host);
  // Connected means that the transport is up. Until ws_open is set too, the pump reads only the
  // upgrade answer and queued messages wait.
  g_lc.connected = 1;
  g_lc.ws_open = 0;
  g_lc.handshake_len = 0;
  g_lc.handshake[0] = 0;
}

// Zeroes the record for the next connection but carries over the name, disc fingerprint, game,
// version and block list. Everything else goes, including unsent messages, the player id and the
// URL parts. The socket number is dropped without closing it, so close_connection has to run
// first.
void reset_keep_identity() {
  char name[64], fp[65], game[64], version[64];
  copy(name, sizeof name, g_lc.display_name);
  copy(fp, sizeof fp, g_lc.disc_fp);
  copy(game, sizeof game, g_lc.game_name);
  copy(version, sizeof version, g_lc.game_version);
  const int blocks = g_lc.block_count;
  char block_list[PSX_LOBBY_BLOCKS_MAX][40];
  std::memcpy(block_list, g_lc.blocks, sizeof block_list);
  std::memset(&g_lc, 0, sizeof g_lc);
  g_lc.ws_socket = -1;
  copy(g_lc.display_name, sizeof g_lc.display_name, name);
  copy(g_lc.disc_fp, sizeof g_lc.disc_fp, fp);
  copy(g_lc.game_name, sizeof g_lc.game_name, game);
  copy(g_lc.game_version, sizeof g_lc.game_version, version[0] ? version : "0.2.0");
  // The player's blocks are theirs, not the connection's.
  g_lc.block_count = blocks;
  std::memcpy(g_lc.blocks, block_list, sizeof block_list);
  for (int& l : g_lc.latency) l = -1;
  psx_lobby_reset_room();
}

bool is_loopback_host(const char* h) {
  return std::strncmp(h, "127.", 4) == 0 || std::strcmp(h, "::1") == 0 || plat_text_icase_compare(h, "localhost") == 0;
}

RnetByteStream stream_of(PlatSocket* s) { return g_tls ? rnet_tls_stream(g_tls) : rnet_ws_socket_stream(s); }

// The TLS state was made on this socket, so it is freed before the socket closes. Clearing g_tls
// also sends later reads and writes back to the plain socket path.
void close_connection() {
  rnet_tls_free(g_tls);
  g_tls = nullptr;
  close_fd(g_lc.ws_socket);
  g_lc.ws_socket = -1;
}

// Bytes from the server: the count, 0 when it closed, or a negative errno
// (-EAGAIN: nothing yet).
long conn_recv(void* buf, size_t n) {
  if (g_tls) return rnet_tls_recv(g_tls, buf, n);
  return plat_net_recv_nowait(g_lc.ws_socket, buf, n);
}

long conn_send(const void* data, size_t n) {
  if (g_tls) return rnet_tls_send(g_tls, data, n);
  return plat_net_send(g_lc.ws_socket, data, n);
}

// These mean "try again at the next pump". A count of 0 is not among them: that is the server
// closing.
bool would_block(long k) { return k == -EAGAIN || k == -EWOULDBLOCK || k == -EINTR; }

// A pong (or any control frame) with the payload, masked as a client must.
void send_control(int opcode, const unsigned char* payload, size_t n) {
  // The protocol limits a control payload to 125 bytes, so the length always fits the seven bits
  // of the second byte and the frame fits the buffer.
  if (n > 125 || g_lc.ws_socket < 0) return;
  unsigned char f[2 + 4 + 125];
  unsigned char mask[4];
  if (!plat_random_bytes(mask, 4)) return;
  // The high bit marks a final frame, and in the next byte it marks a masked one: a pong with 5
  // bytes starts 8A 85.
  f[0] = uint8_t(0x80 | opcode);
  f[1] = uint8_t(0x80 | n);
  std::memcpy(f + 2, mask, 4);
  for (size_t i = 0; i < n; ++i) f[6 + i] = payload[i] ^ mask[i & 3];
  (void)conn_send(f, 6 + n);
}

// Ends the connection and wipes most of the client's record, so callers return at once and use
// nothing they held from it. The text from attempt_failed survives, because it lives outside that
// record.
void lost(const char* why) {
  if (why) std::fprintf(stderr, "psx_lobby: %s\n", why);
  psx_lobby_disconnect();
}

// A data frame's payload into the message it belongs to; the message, once
// whole, to the handler. False when the connection ended.
bool take_data_frame(int opcode, bool fin, const unsigned char* payload, size_t len) {
  // message_kind is non-zero while a fragmented message is open. Opcode 0 continues it and a
  // non-zero one begins a new message, so each is valid in just one of the two cases.
  if (opcode != 0 && g_lc.message_kind) {
    lost("the server began a message inside another - disconnecting");
    return false;
  }
  if (opcode == 0 && !g_lc.message_kind) {
    lost("the server continued a message it never began - disconnecting");
    return false;
  }
  // A continuation does not repeat the type; it is the one the first fragment had.
  const int kind = opcode == 0 ? g_lc.message_kind : opcode;
  if (kind == 1) {
    // Subtracts instead of adding: message_len never exceeds the limit, so the difference cannot
    // wrap. The limit holds for the whole message, not for each fragment.
    if (len > PSX_LOBBY_FRAME_MAX - g_lc.message_len) {
      lost("server message larger than 64 KiB - disconnecting");
      return false;
    }
    std::memcpy(g_lc.message + g_lc.message_len, payload, len);
    g_lc.message_len += len;
  }
  g_lc.message_kind = fin ? 0 : kind;
  if (!fin || kind != 1) return true;  // binary messages mean nothing to us
  const size_t n = g_lc.message_len;
  // Cleared before the handler runs and also when the text is refused, so the next message starts
  // empty.
  g_lc.message_len = 0;
  size_t bad = 0;
  if (!plat_utf8_valid(g_lc.message, n, &bad)) {
    // Refused like any other message we cannot read; the connection stays.
    std::fprintf(stderr, "psx_lobby: server message refused: not valid UTF-8 at byte %zu of %zu\n", bad, n);
    return true;
  }
  // The handler may end the connection, which clears the client's record:
  // it reads a copy of its own.
  static char text[PSX_LOBBY_FRAME_MAX + 1];
  std::memcpy(text, g_lc.message, n);
  text[n] = 0;
  psx_lobby_handle_server_json(text, n);
  return g_lc.connected != 0;
}

// Parses what rx holds; false when the connection ended. A text message may
// come in fragments, with control frames between them.
bool drain_ws_pending() {
  // Stops when rx holds less than a whole frame; the partial bytes stay at the front for the next
  // read to complete.
  while (g_lc.rx_len >= 2 && g_lc.connected) {
    const unsigned char* b = g_lc.rx;
    if (b[1] & 0x80) {
      // A server never masks; such bytes cannot be trusted to frame anything.
      std::fprintf(stderr, "psx_lobby: masked frame from the server dropped\n");
      g_lc.rx_len = 0;
      return true;
    }
    const bool fin = (b[0] & 0x80) != 0;
    const int opcode = b[0] & 15;
    uint64_t len = b[1] & 127;
    size_t head = 2;
    // Lengths up to 125 sit in the second byte. 126 means two more bytes follow, high byte first,
    // so 01 00 is 256; 127 means eight.
    if (len == 126) {
      if (g_lc.rx_len < 4) return true;
      len = (uint64_t(b[2]) << 8) | b[3];
      head = 4;
    } else if (len == 127) {
      if (g_lc.rx_len < 10) return true;
      len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | b[2 + i];
      head = 10;
    }
    // Tested before the length is added to the header size: an eight-byte length near its maximum
    // would wrap that sum and look as if it had arrived.
    if (len > PSX_LOBBY_FRAME_MAX) {
      lost("server frame larger than 64 KiB - disconnecting");
      return false;
    }
    if (g_lc.rx_len < head + len) return true;
    const size_t total = head + size_t(len);
    // Taken out of rx first: the frame is done with whatever its handling
    // does to the connection.
    static unsigned char frame[PSX_LOBBY_FRAME_MAX];
    std::memcpy(frame, b + head, size_t(len));
    std::memmove(g_lc.rx, g_lc.rx + total, g_lc.rx_len - total);
    g_lc.rx_len -= total;
    // 0 continues a message, 1 is text and 2 is binary. A ping (9) is answered with its own
    // payload, a close (8) ends the connection without a log line, and other opcodes are skipped.
    if (opcode <= 2) {
      if (!take_data_frame(opcode, fin, frame, size_t(len))) return false;
    } else if (opcode == 9) {
      send_control(10, frame, size_t(len));
    } else if (opcode == 8) {
      lost(nullptr);
      return false;
    }
  }
  return true;
}

// Finds a header's value in the response (case-insensitive name).
bool header_value(const char* resp, const char* name, char* out, size_t cap) {
  const size_t nlen = std::strlen(name);
  // Starts at the first line end, so the status line is never taken for a header.
  for (const char* line = std::strstr(resp, "\r\n"); line && line[2]; line = std::strstr(line + 2, "\r\n")) {
    const char* h = line + 2;
    if (plat_text_icase_compare_prefix(h, name, nlen) == 0 && h[nlen] == ':') {
      const char* v = h + nlen + 1;
      while (*v == ' ' || *v == '\t') ++v;
      size_t k = 0;
      while (v[k] && v[k] != '\r' && k + 1 < cap) ++k;
      // Blanks on both sides are dropped, so ":  abc " gives "abc". A value too long for `out` is
      // cut to leave room for the terminator.
      std::memcpy(out, v, k);
      while (k && (out[k - 1] == ' ' || out[k - 1] == '\t')) --k;
      out[k] = 0;
      return true;
    }
  }
  return false;
}

// Runs at each pump until the whole answer is there, collecting it in the handshake buffer piece
// by piece.
void read_upgrade() {
  // Only as much as the answer's buffer holds: frames that follow the blank
  // line in the same packet stay in the socket for the frame reader.
  const size_t room = sizeof g_lc.handshake - 1 - g_lc.handshake_len;
  const long n = conn_recv(g_lc.handshake + g_lc.handshake_len, room);
  if (would_block(n)) return;
  if (n <= 0) return lost("the lobby server closed the connection during the upgrade");
  g_lc.handshake_len += size_t(n);
  // Terminated after each read because the search below works on a C string; the size limit above
  // keeps one byte free for this.
  g_lc.handshake[g_lc.handshake_len] = 0;
  const char* end = std::strstr(g_lc.handshake, "\r\n\r\n");
  if (!end) {
    // A full buffer without a blank line can never complete, so waiting longer would be pointless.
    if (g_lc.handshake_len == sizeof g_lc.handshake - 1) lost("the lobby server's upgrade answer is too long");
    return;
  }
  char accept[64] = "", want[32] = "";
  // The byte after the status code is checked as well, or a code such as 1010 would pass for 101.
  const bool status = std::strncmp(g_lc.handshake, "HTTP/1.1 101", 12) == 0 &&
                      (g_lc.handshake[12] == ' ' || g_lc.handshake[12] == '\r');
  if (!status) {
    attempt_failed("The lobby server refused the connection.");
    return lost("the server did not switch protocols");
  }
  // The expected value is computed from the key sent with this attempt, so only an answer to this
  // very request matches.
  if (rnet_ws_accept_key(g_lc.upgrade_key, want) != 0 ||
      !header_value(g_lc.handshake, "Sec-WebSocket-Accept", accept, sizeof accept) || std::strcmp(accept, want) != 0) {
    attempt_failed("The lobby server answered with a wrong handshake.");
    return lost("the server's Sec-WebSocket-Accept does not match the key - refused");
  }
  // Set before the flush below, which sends nothing while it is 0. That flush delivers what was
  // queued during the connecting.
  g_lc.ws_open = 1;
  // What follows the blank line is already frame data. If 200 bytes have come and the blank line
  // ends at 180, the last 20 move to rx and are parsed at once.
  const size_t body = size_t(end + 4 - g_lc.handshake);
  const size_t rest = g_lc.handshake_len - body;
  std::memcpy(g_lc.rx, g_lc.handshake + body, rest);
  g_lc.rx_len = rest;
  g_lc.handshake_len = 0;
  g_lc.handshake[0] = 0;
  psx_lobby_flush();
  drain_ws_pending();
}

// Appends what came to rx and handles every frame it completes; false when
// the connection ended.
bool take_bytes(const void* bytes, size_t n) {
  // Fed in portions as large as the free space, with the complete frames taken out after each one,
  // so `n` may be larger than rx.
  while (n && g_lc.connected) {
    const size_t room = sizeof g_lc.rx - g_lc.rx_len;
    if (room == 0) {
      lost("receive buffer full - disconnecting");
      return false;
    }
    const size_t k = n < room ? n : room;
    std::memcpy(g_lc.rx + g_lc.rx_len, bytes, k);
    g_lc.rx_len += k;
    bytes = static_cast<const uint8_t*>(bytes) + k;
    n -= k;
    if (!drain_ws_pending()) return false;
  }
  return g_lc.connected != 0;
}

// Sends first, then handles frames still waiting in rx, then reads until the socket has nothing
// more. Each step may end the connection, so each result is checked before rx is used again.
void receive_open() {
  psx_lobby_flush();
  if (!drain_ws_pending()) return;
  while (g_lc.connected) {
    const size_t room = sizeof g_lc.rx - g_lc.rx_len;
    if (room == 0) return lost("receive buffer full - disconnecting");
    const long n = conn_recv(g_lc.rx + g_lc.rx_len, room);
    if (would_block(n)) return;
    if (n <= 0) return lost("the lobby server closed the connection");
    g_lc.rx_len += size_t(n);
    if (!drain_ws_pending()) return;
  }
}

}  // namespace

// Puts bytes through the same parsing as the socket's own. Returns 0 for a null pointer or when
// the connection is not or no longer up.
int psx_lobby_take_server_bytes(const void* bytes, size_t n) { return bytes && take_bytes(bytes, n) ? 1 : 0; }

// ---- the server URL ------------------------------------------------------------

int psx_lobby_parse_url(const char* url, PsxLobbyUrl* out) {
  if (!url || !out) return -1;
  *out = PsxLobbyUrl{};
  out->port = 8765;
  if (std::strncmp(url, "ws://", 5) == 0) {
    url += 5;
  } else if (std::strncmp(url, "wss://", 6) == 0) {
    url += 6;
    out->tls = 1;
  }
  const char* slash = std::strchr(url, '/');
  const size_t alen = slash ? size_t(slash - url) : std::strlen(url);
  if (alen == 0 || alen > 191) return -1;
  char auth[192];
  std::memcpy(auth, url, alen);
  auth[alen] = 0;
  copy(out->path, sizeof out->path, slash ? slash : "/");
  char* port = nullptr;
  // An IPv6 address has colons of its own, so it comes in brackets, which are removed:
  // "[::1]:9000" gives host "::1" and port 9000. After the bracket only a port or the end is
  // accepted.
  if (auth[0] == '[') {
    char* close = std::strchr(auth, ']');
    if (!close) return -1;
    *close = 0;
    if (close[1] == ':') port = close + 2;
    else if (close[1]) return -1;
    copy(out->host, sizeof out->host, auth + 1);
  } else {
    char* colon = std::strrchr(auth, ':');
    if (colon) {
      *colon = 0;
      port = colon + 1;
    }
    copy(out->host, sizeof out->host, auth);
  }
  if (port) {
    char* end = nullptr;
    const long p = std::strtol(port, &end, 10);
    // Refuses an empty port ("host:"), trailing characters ("80x") and anything outside 1..65535.
    if (!*port || *end || p < 1 || p > 65535) return -1;
    out->port = int(p);
  }
  return out->host[0] ? 0 : -1;
}

const char* psx_lobby_default_url() {
  // The environment variable wins over the address set by the program.
  const char* env = std::getenv("PSX_NET_LOBBY_URL");
  if (env && *env) return env;
  return g_lobby_url;
}
void psx_lobby_set_lobby_url(const char* url) { copy(g_lobby_url, sizeof g_lobby_url, url); }
const char* psx_lobby_last_error() { return g_last_error; }
int psx_lobby_failure_count() { return g_failures; }

// ---- connecting ------------------------------------------------------------------

int psx_lobby_connect(const char* url) {
  // Returns 0 at once when a connection exists or is being made. Otherwise 0 means only that the
  // worker has started; success or failure shows up in later pumps.
  if ((g_lc.connected && g_lc.ws_socket >= 0) || g_lc_tcp_connecting) return 0;
  // A thread left behind by a disconnect is cancelled and waited for, as it shares g_job and the
  // result variables with the next one. Its attempt number is already out of date, so the finish
  // call closes any socket it made.
  if (g_connect_thread) {
    g_connect_cancel.store(1);
    plat_thread_join(g_connect_thread);
    g_connect_thread = nullptr;
    lobby_finish_connect_worker();
  }
  close_connection();
  reset_keep_identity();
  if (!url) url = psx_lobby_default_url();
  if (!url || !*url) {
    // An address that cannot be used sets the text but is not counted in g_failures, since no
    // attempt was started.
    set_error("No lobby server is set.");
    return -1;
  }
  PsxLobbyUrl u;
  if (psx_lobby_parse_url(url, &u) != 0) {
    set_error("The lobby server address is not a usable ws:// URL.");
    return -1;
  }
  // These come after reset_keep_identity, which would have cleared them.
  g_lc.tls = u.tls;
  copy(g_lc.host, sizeof g_lc.host, u.host);
  g_lc.port = u.port;
  copy(g_lc.path, sizeof g_lc.path, u.path);
  // The key comes from the kernel: a guessable one lets a cache or a
  // middlebox fake the upgrade.
  unsigned char raw[16];
  if (!plat_random_bytes(raw, sizeof raw)) {
    set_error("No random bytes for the connection key.");
    return -1;
  }
  static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  char* k = g_lc.upgrade_key;
  // Base64 of 16 bytes: five groups of three give 20 characters, and the last byte gives two more
  // and "==", 24 in all. The bytes 0, 0, 1 make v = 1 and the text "AAAB".
  for (int i = 0; i < 15; i += 3) {
    const uint32_t v = (raw[i] << 16) | (raw[i + 1] << 8) | raw[i + 2];
    *k++ = b64[v >> 18];
    *k++ = b64[(v >> 12) & 63];
    *k++ = b64[(v >> 6) & 63];
    *k++ = b64[v & 63];
  }
  *k++ = b64[raw[15] >> 2];
  *k++ = b64[(raw[15] & 3) << 4];
  *k++ = '=';
  *k++ = '=';
  *k = 0;
  // The parser took the brackets off; the Host header needs them back, or the address would run
  // into the port.
  const bool v6 = std::strchr(u.host, ':') != nullptr;
  copy(g_job.host, sizeof g_job.host, u.host);
  g_job.port = u.port;
  g_job.tls = u.tls;
  const char* ca = std::getenv("PSX_NET_LOBBY_CA_FILE");
  copy(g_job.ca_file, sizeof g_job.ca_file, ca && *ca ? ca : g_ca_file);
  std::snprintf(g_job.request, sizeof g_job.request,
                "GET %s HTTP/1.1\r\nHost: %s%s%s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n",
                u.path, v6 ? "[" : "", u.host, v6 ? "]" : "", u.port, g_lc.upgrade_key);
  g_connect_cancel.store(0);
  g_connect_worker_done.store(0);
  g_connect_worker_fd = -1;
  g_connect_worker_rc = -1;
  // The number is taken and the flags cleared before the thread starts, because the worker reads
  // them without a lock.
  g_job.gen = next_gen();
  g_lc_tcp_connecting = 1;
  set_error("");
  g_connect_thread = plat_thread_start("lobby-connect", 0, lobby_connect_worker, &g_job);
  if (!g_connect_thread) {
    g_lc_tcp_connecting = 0;
    set_error("The connection thread could not be started.");
    return -3;
  }
  return 0;
}

int psx_lobby_connected() { return g_lc.connected && g_lc.ws_socket >= 0; }
int psx_lobby_connecting() {
  // Stays true after a disconnect until the abandoned worker has been joined.
  return g_lc_tcp_connecting || g_connect_thread || g_connect_worker_done.load(std::memory_order_acquire);
}

void psx_lobby_disconnect() {
  // Moving the number on first makes any result of the running attempt stale. The worker is told
  // to stop but not waited for, so this call does not hang on a slow connect.
  next_gen();
  g_connect_cancel.store(1);
  g_lc_tcp_connecting = 0;
  // A result that is already there is collected now, so its socket is closed; with the new number
  // it cannot become the connection.
  if (g_connect_worker_done.load(std::memory_order_acquire)) lobby_finish_connect_worker();
  close_connection();
  reset_keep_identity();
}

// Takes effect at the next connect, and only when PSX_NET_LOBBY_CA_FILE is not set.
void psx_lobby_set_ca_file(const char* path) { copy(g_ca_file, sizeof g_ca_file, path); }

int psx_lobby_token_allowed() { return g_lc.tls || is_loopback_host(g_lc.host); }

// ---- the send queue --------------------------------------------------------------

int psx_lobby_queue_send(const char* text) {
  if (!text) return -1;
  const size_t n = std::strlen(text);
  // Leaves room for the terminator in the slot. The text is copied, so the caller may reuse its
  // buffer at once.
  if (n >= PSX_LOBBY_SEND_MAX) return -1;
  if (g_lc.send_count >= PSX_LOBBY_SEND_SLOTS) {
    std::fprintf(stderr, "psx_lobby: send queue full\n");
    return -1;
  }
  std::memcpy(g_lc.send_queue[g_lc.send_count++], text, n + 1);
  return 0;
}

void psx_lobby_flush() {
  // Before the upgrade is done the messages stay queued in order; read_upgrade calls this again
  // once it is.
  if (!g_lc.ws_open || g_lc.ws_socket < 0) return;
  PlatSocket s = g_lc.ws_socket;
  const RnetByteStream st = stream_of(&s);
  for (int i = 0; i < g_lc.send_count; ++i) rnet_ws_write_text(&st, g_lc.send_queue[i], 1);
  g_lc.send_count = 0;
}

// ---- identity --------------------------------------------------------------------

const char* psx_lobby_display_name() { return g_lc.display_name; }
const char* psx_lobby_player_id() { return g_lc.player_id; }
void psx_lobby_set_display_name(const char* name) {
  if (!name) return;
  char next[64];
  // Cut to the stored size before comparing, so a long name that is cut to the same text does not
  // cause another hello.
  copy(next, sizeof next, name);
  if (std::strcmp(next, g_lc.display_name) == 0) return;
  copy(g_lc.display_name, sizeof g_lc.display_name, next);
  // Without a player id, the new name is only stored here and no hello is sent.
  if (psx_lobby_connected() && g_lc.player_id[0]) psx_lobby_send_hello();
}
void psx_lobby_set_game_identity(const char* game_name, const char* version) {
  copy(g_lc.game_name, sizeof g_lc.game_name, game_name);
  copy(g_lc.game_version, sizeof g_lc.game_version, version && *version ? version : "0.2.0");
}
const char* psx_lobby_game_version() { return g_lc.game_version[0] ? g_lc.game_version : "0.2.0"; }
void psx_lobby_set_disc_fp(const char* fp) {
  // Cleared first, so input that is not exactly 64 hex digits leaves no fingerprint instead of the
  // old one. Capitals are stored as small letters: 'A' (65) plus 32 is 'a' (97).
  g_lc.disc_fp[0] = 0;
  if (!fp || std::strlen(fp) != 64) return;
  char low[65];
  for (int i = 0; i < 64; ++i) {
    const char c = fp[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return;
    low[i] = char(c >= 'A' && c <= 'F' ? c + 32 : c);
  }
  low[64] = 0;
  copy(g_lc.disc_fp, sizeof g_lc.disc_fp, low);
}
const char* psx_lobby_disc_fp() { return g_lc.disc_fp; }

// ---- the pump --------------------------------------------------------------------

void psx_lobby_pump() {
  // The path steps come first, then the connection's own work, then what
  // needs an open connection (lobby_steps.h).
  lobby_steps_before_ws();
  // Taken before the test below, so a new connection can start reading its upgrade answer in the
  // same pump.
  if (g_connect_worker_done.load(std::memory_order_acquire)) lobby_finish_connect_worker();
  if (!psx_lobby_connected()) return;
  if (!g_lc.ws_open) {
    read_upgrade();
    return;
  }
  receive_open();
  lobby_steps_after_ws();
}

void psx_lobby_reset_for_tests() {
  psx_lobby_disconnect();
  // Disconnecting does not wait for the worker, so it is joined here and its result collected
  // before the record is wiped; otherwise it could report into the next test.
  if (g_connect_thread) {
    plat_thread_join(g_connect_thread);
    g_connect_thread = nullptr;
    lobby_finish_connect_worker();
  }
  // Unlike reset_keep_identity, this also forgets the name, the game, the fingerprint and the
  // blocks.
  std::memset(&g_lc, 0, sizeof g_lc);
  g_lc.ws_socket = -1;
  copy(g_lc.game_version, sizeof g_lc.game_version, "0.2.0");
  for (int& l : g_lc.latency) l = -1;
  psx_lobby_reset_room();
  psx_lobby_set_memcard_offer(nullptr);
  g_last_error[0] = 0;
  lobby_relay_reset_for_tests();
  lobby_rtt_reset_for_tests();
  lobby_automatch_reset_for_tests();
}
