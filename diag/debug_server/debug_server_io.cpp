// The debug server's transport: the listening socket, the session token, the
// network thread "psx-dbg-io", the handoff of each request to the emulation
// thread, the reply buffer and the send path.
//
// Threads. The network thread takes every connection as it comes and keeps
// each waiting for its line with a deadline of its own, serving whichever
// completes its line first: silent clients hold up nobody, however many
// they are (up to 128 connections from one address and 512 in all wait at
// once; one more is refused with a line saying so, and a silent one is
// closed at its line deadline). It answers what needs no emulation (the
// {"cmd":"ping"} liveness ping, refusals) itself and posts the rest into the
// one handoff slot. The emulation thread runs a posted request
// at its next debug_server_poll and marks the slot done; the network thread
// then sends the reply buffer without holding the lock, so a slow client
// never stalls the emulation.
//
// Handoff slot, under s_io_mutex: IDLE -> POSTED (network thread) -> RUNNING
// (emulation thread took it) -> DONE (reply in the buffer) -> IDLE (sent).
// Every post carries a new sequence number and the command's safe-point
// flag: a flagged request stays POSTED through the polls made inside a
// guest access and is taken up by the next safe-point poll. When the client's wait runs out,
// a request still POSTED is withdrawn (it never runs) and one RUNNING is
// marked abandoned (its reply is thrown away when it finishes); the next post
// waits until the slot is IDLE again, so no client ever gets another's reply.
//
// The reply buffer belongs to the emulation thread while a command runs and
// to the network thread from DONE until it has sent it; the lock's hand-over
// orders the two.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_server/debug_server.h"
#include "diag/debug_server/debug_server_state.h"
#include "diag/debug_wire.h"
#include "platform/plat_file.h"
#include "platform/plat_net.h"
#include "platform/plat_random.h"
#include "platform/plat_thread.h"
#include "platform/plat_time.h"
#include "runtime/core/precise_slice.h"

namespace {

enum : int { IO_IDLE = 0, IO_POSTED = 1, IO_RUNNING = 2, IO_DONE = 3 };

constexpr int kBacklog = 16;
constexpr int kWaitSliceMs = 200;  // the network thread looks at s_io_running this often
constexpr size_t kSendPiece = 1u << 20;
constexpr int kSendCallTimeoutMs = 2000;
constexpr uint64_t kSendLimitMs = 15000;
constexpr int kDrainMs = 200;  // reading what a client sent beyond its line before closing
constexpr DebugServerLimits kDefaultLimits = {30000, 5000, 500, 100};

// Connections waiting for their lines: from one address, and in all (what
// the poll set and the line buffers may cost).
constexpr size_t kMaxPerAddress = 128;
constexpr size_t kMaxWaiting = 512;
// New connections taken per turn of the network thread, so a flood of them
// cannot keep the lines that came from being read.
constexpr int kAcceptsPerTurn = 64;

// ---- server state ------------------------------------------------------------
int s_port = DEBUG_SERVER_DEFAULT_PORT;
PlatSocket s_listen = PLAT_SOCKET_INVALID;
std::atomic<int> s_client{PLAT_SOCKET_INVALID};
int s_listen_err = 0;
PlatThread* s_io_thread = nullptr;
std::atomic<int> s_io_running{0};
DebugServerLimits s_limits = kDefaultLimits;
DebugServerLimits s_next_limits = kDefaultLimits;
std::atomic<uint64_t> s_tcp_send_stall_ms{0};
char s_token[DEBUG_TOKEN_HEX_LEN + 1];
char s_token_path[4096];  // plain storage: read by the exit handler

// ---- handoff (under s_io_mutex) ------------------------------------------------
std::mutex s_io_mutex;
std::condition_variable s_io_cv;  // every change of the slot is announced here
int s_io_state = IO_IDLE;
uint64_t s_io_seq = 0;       // the request in the slot
uint64_t s_io_next_seq = 0;
uint64_t s_io_sent_seq = 0;  // the last reply handed to its socket
bool s_io_abandoned = false;
char s_io_req[DEBUG_REQUEST_MAX + 1];
// The idle poll's one load: what waits in the slot.
enum : int { POSTED_NONE = 0, POSTED_ANY_POLL = 1, POSTED_SAFE_POINT = 2 };
std::atomic<int> s_posted{POSTED_NONE};

// ---- the command being run (emulation thread only) ------------------------------
int s_in_command = 0;
int s_cmd_at_safe_point = 0;
int s_cmd_id = 0;
uint64_t s_cmd_seq = 0;
bool s_resp_closed = false;  // handed over early (a shut-down from the command)
bool s_resp_too_large = false, s_resp_oom = false;
char* s_resp_buf = nullptr;
size_t s_resp_cap = 0, s_resp_len = 0;

// ---- network thread only --------------------------------------------------------
double s_rate_tokens = 0;
uint64_t s_rate_last_ns = 0;

// ---- counts (written by the network thread, read anywhere) ----------------------
std::atomic<uint64_t> s_io_posted{0}, s_io_taken_in_frame{0}, s_io_most_frames_waited{0};
std::atomic<uint64_t> s_io_refused{0};
std::atomic<uint32_t> s_io_waiting{0}, s_io_waiting_most{0};
// The frame a posted request was read in, and the frame the emulation took
// it up in (under s_io_mutex).
uint64_t s_io_read_frame = 0, s_io_taken_frame = 0;

const char* s_test_name = nullptr;
DebugCommandFn s_test_fn = nullptr;
unsigned s_test_flags = 0;


void remove_token_file() {
  if (s_token_path[0]) std::remove(s_token_path);
  s_token_path[0] = 0;
  std::memset(s_token, 0, sizeof s_token);
}

void shutdown_at_exit();

// 128 random bits as hex, written where only the user can read them. The
// log names the file, never the token.
bool make_token(char* err, size_t err_len) {
  unsigned char raw[DEBUG_TOKEN_HEX_LEN / 2];
  if (!plat_random_bytes(raw, sizeof raw)) {
    std::snprintf(err, err_len, "no random bytes for the session token");
    return false;
  }
  static const char hex[] = "0123456789abcdef";
  for (size_t i = 0; i < sizeof raw; ++i) {
    s_token[2 * i] = hex[raw[i] >> 4];
    s_token[2 * i + 1] = hex[raw[i] & 15];
  }
  s_token[DEBUG_TOKEN_HEX_LEN] = 0;
  std::memset(raw, 0, sizeof raw);
  const std::string path = debug_wire_token_path(s_port);
  if (path.size() >= sizeof s_token_path) {
    std::snprintf(err, err_len, "the token file's path is too long: %s", path.c_str());
    std::memset(s_token, 0, sizeof s_token);
    return false;
  }
  char line[DEBUG_TOKEN_HEX_LEN + 2];
  std::snprintf(line, sizeof line, "%s\n", s_token);
  if (plat_file_write_private(path.c_str(), line, DEBUG_TOKEN_HEX_LEN + 1, err, err_len) != 0) {
    std::memset(s_token, 0, sizeof s_token);
    return false;
  }
  std::memcpy(s_token_path, path.c_str(), path.size() + 1);
  static bool s_atexit = false;
  if (!s_atexit) s_atexit = std::atexit(shutdown_at_exit) == 0;
  return true;
}

// Compares in time that depends only on the token's length.
bool token_matches(const char* request) {
  char got[DEBUG_TOKEN_HEX_LEN + 8];
  size_t len = 0;
  if (!json_get_str_n(request, "token", got, sizeof got, &len) || !s_token[0]) return false;
  unsigned diff = len != DEBUG_TOKEN_HEX_LEN;
  for (size_t i = 0; i < DEBUG_TOKEN_HEX_LEN; ++i)
    diff |= unsigned(uint8_t(i < len && i < sizeof got - 1 ? got[i] : 0) ^ uint8_t(s_token[i]));
  return diff == 0;
}

// A token bucket: on average rate_per_s requests a second, up to rate_burst
// at once. Host time decides it: this guards the host, not the guest.
bool rate_take() {
  uint64_t now = plat_mono_ns();
  double burst = s_limits.rate_burst > 0 ? s_limits.rate_burst : 1;
  s_rate_tokens += double(now - s_rate_last_ns) * s_limits.rate_per_s / 1e9;
  if (s_rate_tokens > burst) s_rate_tokens = burst;
  s_rate_last_ns = now;
  if (s_rate_tokens < 1) return false;
  s_rate_tokens -= 1;
  return true;
}

// The command name: the "cmd" key, or for a line without one its first 63
// characters with trailing blanks and carriage returns removed (so the bare
// line ping names a command).
void command_name(const char* request, char* name, size_t size, bool* has_cmd) {
  *has_cmd = json_get_str(request, "cmd", name, size) != nullptr;
  if (*has_cmd) return;
  std::snprintf(name, size, "%s", request);
  size_t n = std::strlen(name);
  while (n && (name[n - 1] == ' ' || name[n - 1] == '\t' || name[n - 1] == '\r')) name[--n] = 0;
}

// ---- reply buffer -----------------------------------------------------------------

// Room for `extra` more bytes (the terminating NUL counted); false, with the
// reason remembered, when the reply would pass 64 MiB or memory ran out.
bool resp_reserve(size_t extra) {
  size_t need = s_resp_len + extra;
  if (need > DEBUG_RESPONSE_MAX) {
    s_resp_too_large = true;
    return false;
  }
  if (need <= s_resp_cap) return true;
  size_t cap = s_resp_cap ? s_resp_cap : size_t(DEBUG_RESPONSE_INITIAL);
  while (cap < need) cap *= 2;
  if (cap > DEBUG_RESPONSE_MAX) cap = DEBUG_RESPONSE_MAX;
  char* grown = static_cast<char*>(std::realloc(s_resp_buf, cap));
  if (!grown) {
    s_resp_oom = true;
    return false;
  }
  s_resp_buf = grown;
  s_resp_cap = cap;
  return true;
}

bool resp_open() { return s_in_command && !s_resp_closed && !s_resp_too_large && !s_resp_oom; }

// The command's own words give way to one error line when its reply could
// not be kept whole.
void resp_settle() {
  if (!s_resp_too_large && !s_resp_oom) return;
  const char* why = s_resp_too_large ? "response too large" : "oom";
  s_resp_len = 0;
  s_resp_too_large = s_resp_oom = false;
  if (s_resp_cap >= 128) {
    int n = std::snprintf(s_resp_buf, s_resp_cap, "{\"id\":%d,\"ok\":false,\"error\":\"%s\"}\n", s_cmd_id, why);
    s_resp_len = n > 0 ? size_t(n) : 0;
  }
}

// ---- emulation thread --------------------------------------------------------------

// The test's own command first, then the table; false when neither has the
// name. Read by both threads (the table and the test command are fixed
// while the server runs).
bool find_command(const char* name, DebugCommandFn* fn, unsigned* flags) {
  if (s_test_name && std::strcmp(name, s_test_name) == 0) {
    *fn = s_test_fn;
    *flags = s_test_flags;
    return true;
  }
  const DebugCommand* c = debug_command_find(name);
  if (!c) return false;
  *fn = c->handler;
  *flags = c->flags;
  return true;
}

// Whether the request's command waits for a safe point (an unknown command
// does not: its refusal changes nothing).
bool needs_safe_point(const char* request) {
  char name[64];
  bool has_cmd = false;
  command_name(request, name, sizeof name, &has_cmd);
  DebugCommandFn fn = nullptr;
  unsigned flags = 0;
  return find_command(name, &fn, &flags) && (flags & DEBUG_CMD_SAFE_POINT);
}

void run_request(const char* request) {
  if (!request[0]) return;
  char name[64];
  bool has_cmd = false;
  command_name(request, name, sizeof name, &has_cmd);
  s_cmd_id = json_get_int(request, "id", 0);
  DebugCommandFn fn = nullptr;
  unsigned flags = 0;
  if (!find_command(name, &fn, &flags)) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", s_cmd_id, "unknown command");
    return;
  }
  // The handler's own guest memory reads are not the guest's.
  ls_suppress_begin();
  fn(s_cmd_id, request);
  ls_suppress_end();
}

// Runs one request as the emulation thread does; the reply is left in the
// reply buffer (s_resp_buf, s_resp_len).
void run_as_command(const char* request, uint64_t seq, int at_safe_point) {
  s_resp_len = 0;
  if (s_resp_buf) s_resp_buf[0] = 0;
  s_resp_closed = s_resp_too_large = s_resp_oom = false;
  s_cmd_seq = seq;
  s_cmd_at_safe_point = at_safe_point;
  s_in_command = 1;
  // The watchpoints are compared here, before each command, so their lines
  // go out with a reply (a change seen between commands would have no
  // client to go to, and would be forgotten).
  if (debug_server_watchpoints_active()) debug_server_check_watchpoints();
  run_request(request);
  s_in_command = 0;
  s_cmd_at_safe_point = 0;
  if (!s_resp_closed) resp_settle();  // (a reply handed over early is sent already)
}

void serve_posted(int at_safe_point) {
  starvation_watchdog_heartbeat();
  // A handler that lets the emulation run may come back here; the nested
  // call does nothing.
  if (s_in_command) return;
  char request[DEBUG_REQUEST_MAX + 1];
  uint64_t seq;
  {
    std::lock_guard<std::mutex> lk(s_io_mutex);
    if (s_io_state != IO_POSTED) return;
    if (!at_safe_point && s_posted.load(std::memory_order_relaxed) == POSTED_SAFE_POINT) return;
    std::memcpy(request, s_io_req, sizeof request);
    seq = s_io_seq;
    s_io_taken_frame = __atomic_load_n(&s_frame_count, __ATOMIC_RELAXED);
    s_io_state = IO_RUNNING;
    s_posted.store(POSTED_NONE, std::memory_order_relaxed);
  }
  run_as_command(request, seq, at_safe_point);
  std::lock_guard<std::mutex> lk(s_io_mutex);
  if (s_io_state == IO_RUNNING && s_io_seq == seq)
    s_io_state = s_io_abandoned || s_resp_closed ? IO_IDLE : IO_DONE;
  s_io_abandoned = false;
  s_io_cv.notify_all();
}

// ---- network thread ----------------------------------------------------------------

void send_all(PlatSocket fd, const char* data, size_t len) {
  uint64_t start = plat_mono_ms();
  plat_net_set_send_timeout(fd, kSendCallTimeoutMs);
  size_t off = 0;
  while (off < len && plat_mono_ms() - start < kSendLimitMs && s_io_running.load()) {
    size_t piece = len - off < kSendPiece ? len - off : kSendPiece;
    long k = plat_net_send(fd, data + off, piece);
    if (k <= 0) break;  // gone, or no room for 2 s: the rest is not sent
    off += size_t(k);
  }
  s_tcp_send_stall_ms.fetch_add(plat_mono_ms() - start, std::memory_order_relaxed);
}

enum HandoffResult { HANDOFF_DONE, HANDOFF_BUSY };

// Posts the request and waits for its own reply. On DONE the reply buffer is
// this thread's until hand_back().
HandoffResult handoff(const char* request, size_t len, bool safe_point, uint64_t read_frame, uint64_t* seq_out) {
  std::unique_lock<std::mutex> lk(s_io_mutex);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s_limits.handoff_wait_ms);
  auto wait_slice = [&] {
    auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitSliceMs);
    return s_io_cv.wait_until(lk, slice < deadline ? slice : deadline) == std::cv_status::no_timeout ||
           std::chrono::steady_clock::now() < deadline;
  };
  // An abandoned request still running keeps the buffer until it ends.
  while (s_io_state != IO_IDLE && s_io_running.load())
    if (!wait_slice()) break;
  if (s_io_state != IO_IDLE || !s_io_running.load()) return HANDOFF_BUSY;
  uint64_t seq = ++s_io_next_seq;
  s_io_seq = seq;
  s_io_read_frame = read_frame;
  std::memcpy(s_io_req, request, len);
  s_io_req[len] = 0;
  s_io_abandoned = false;
  s_io_state = IO_POSTED;
  s_posted.store(safe_point ? POSTED_SAFE_POINT : POSTED_ANY_POLL, std::memory_order_release);
  while (!(s_io_state == IO_DONE && s_io_seq == seq) && s_io_running.load())
    if (!wait_slice()) break;
  if (s_io_state == IO_DONE && s_io_seq == seq) {
    *seq_out = seq;
    const uint64_t waited = s_io_taken_frame - s_io_read_frame;
    s_io_posted.fetch_add(1, std::memory_order_relaxed);
    if (waited == 0) s_io_taken_in_frame.fetch_add(1, std::memory_order_relaxed);
    if (waited > s_io_most_frames_waited.load(std::memory_order_relaxed))
      s_io_most_frames_waited.store(waited, std::memory_order_relaxed);
    return HANDOFF_DONE;
  }
  if (s_io_seq == seq && s_io_state == IO_POSTED) {
    s_io_state = IO_IDLE;  // withdrawn: it never runs
    s_posted.store(POSTED_NONE, std::memory_order_relaxed);
  } else if (s_io_seq == seq && s_io_state == IO_RUNNING) {
    s_io_abandoned = true;  // its reply goes nowhere
  }
  return HANDOFF_BUSY;
}

void hand_back(uint64_t seq) {
  std::lock_guard<std::mutex> lk(s_io_mutex);
  if (s_io_seq == seq && s_io_state == IO_DONE) s_io_state = IO_IDLE;
  s_io_sent_seq = seq;
  s_io_cv.notify_all();
}

enum LineResult { LINE_WAITING, LINE_OK, LINE_TOO_LONG, LINE_GONE };

// A connection waiting for its request line.
struct Waiting {
  PlatSocket fd = PLAT_SOCKET_INVALID;
  uint32_t peer = 0;  // its IPv4 address, for the per-address cap
  std::string buf;    // what came so far (DEBUG_REQUEST_MAX + 2 bytes of room)
  size_t n = 0;
  uint64_t deadline = 0;  // host ms: closed without an answer after it
};

// Takes what the (readable) connection sent. On LINE_OK the line sits
// terminated in w->buf with its length in *len; *more is set when the
// client sent bytes the request does not use.
LineResult read_more(Waiting* w, size_t* len, bool* more) {
  char* buf = w->buf.data();
  long k = plat_net_recv(w->fd, buf + w->n, DEBUG_REQUEST_MAX + 1 - w->n);
  if (k <= 0) return LINE_GONE;  // closed (or failed) before its line feed
  const char* lf = static_cast<const char*>(std::memchr(buf + w->n, '\n', size_t(k)));
  w->n += size_t(k);
  *more = false;
  if (lf) {
    size_t end = size_t(lf - buf);
    *more = end + 1 < w->n;
    if (end && buf[end - 1] == '\r') --end;
    buf[end] = 0;
    *len = end;
    return LINE_OK;
  }
  if (w->n > DEBUG_REQUEST_MAX) {
    buf[DEBUG_REQUEST_MAX] = 0;
    *len = DEBUG_REQUEST_MAX;
    *more = true;
    return LINE_TOO_LONG;
  }
  return LINE_WAITING;
}

// Closing with unread bytes would reset the connection and could cost the
// client its answer; read what it still sends (briefly) first.
void finish_connection(PlatSocket fd, bool unread) {
  if (unread) {
    plat_net_shutdown_write(fd);
    char sink[4096];
    const uint64_t deadline = plat_mono_ms() + kDrainMs;
    size_t total = 0;
    for (uint64_t now; (now = plat_mono_ms()) < deadline && total < (1u << 20);) {
      if (plat_net_wait_readable(fd, int(deadline - now)) <= 0) break;
      long k = plat_net_recv(fd, sink, sizeof sink);
      if (k <= 0) break;
      total += size_t(k);
    }
  }
  plat_net_close(fd);
}

// What the network thread does with a line before the emulation sees it:
// answer it itself (true, with the reply; `own` holds it when it is not a
// fixed text) or post it (false). Only the liveness pings go without the
// token: {"cmd":"ping"} is answered here, a bare ping line is posted.
bool screen(const char* line, size_t len, bool too_long, bool rate_ok, char* own, size_t own_size,
            const char** reply, size_t* reply_len) {
  int id = json_get_int(line, "id", 0);
  const char* error = nullptr;
  char name[64];
  bool has_cmd = false;
  command_name(line, name, sizeof name, &has_cmd);
  bool ping = std::strcmp(name, "ping") == 0;
  if (too_long) {
    error = "request too long";
  } else if (!rate_ok) {
    error = "rate limited";
  } else if (std::memchr(line, 0, len) || (!json_is_object(line) && !(ping && !has_cmd))) {
    // Nothing of a line that is not one object runs, whatever it holds; a
    // NUL would end the text the parser sees and run what came before it.
    error = "malformed request";
  } else if (ping && has_cmd) {
    // Answered here: the emulation may be stuck.
    int n = std::snprintf(own, own_size, "{\"id\":%d,\"ok\":true,\"pong\":true,\"io_thread\":true}\n", id);
    *reply = own;
    *reply_len = n > 0 ? size_t(n) : 0;
    return true;
  } else if (!ping && !token_matches(line)) {
    error = "bad token";
  }
  if (!error) return false;
  int n = std::snprintf(own, own_size, "{\"id\":%d,\"ok\":false,\"error\":\"%s\"}\n", id, error);
  *reply = own;
  *reply_len = n > 0 ? size_t(n) : 0;
  return true;
}

void serve_line(PlatSocket fd, const char* line, size_t len, bool too_long, bool more) {
  char own[160];
  const char* reply = nullptr;
  size_t reply_len = 0;
  uint64_t seq = 0;
  bool rate_ok = rate_take();
  const uint64_t read_frame = __atomic_load_n(&s_frame_count, __ATOMIC_RELAXED);
  s_client.store(fd);
  if (screen(line, len, too_long, rate_ok, own, sizeof own, &reply, &reply_len)) {
    send_all(fd, reply, reply_len);
  } else if (handoff(line, len, needs_safe_point(line), read_frame, &seq) == HANDOFF_DONE) {
    send_all(fd, s_resp_buf, s_resp_len);
    hand_back(seq);
  } else {
    int n = std::snprintf(own, sizeof own, "{\"id\":%d,\"ok\":false,\"err\":\"emu busy or frozen\"}\n",
                          json_get_int(line, "id", 0));
    send_all(fd, own, n > 0 ? size_t(n) : 0);
  }
  s_client.store(PLAT_SOCKET_INVALID);
  finish_connection(fd, more);
}

// Refused connections still draining: one line saying why went out and the
// write side is shut; what the client still sends is read (so closing does
// not reset the connection before it read the line) until it closes or the
// deadline passes. At most kMaxClosing; past that one is closed at once.
struct Closing {
  PlatSocket fd;
  uint64_t deadline;
};
constexpr size_t kMaxClosing = 64;

void refuse_connection(std::vector<Closing>& closing, PlatSocket fd, bool per_address) {
  // Counted before the client can read why.
  const bool first = s_io_refused.fetch_add(1, std::memory_order_relaxed) == 0;
  char line[160];
  const int n = std::snprintf(line, sizeof line,
                              "{\"id\":0,\"ok\":false,\"error\":\"too many connections %s (at most %zu wait at once)\"}\n",
                              per_address ? "from this address" : "to the debug server",
                              per_address ? kMaxPerAddress : kMaxWaiting);
  // A fresh connection's send buffer is empty: this never blocks.
  plat_net_set_send_timeout(fd, 100);
  (void)plat_net_send(fd, line, size_t(n));
  plat_net_shutdown_write(fd);
  if (closing.size() < kMaxClosing) closing.push_back({fd, plat_mono_ms() + kDrainMs});
  else plat_net_close(fd);
  if (first)
    std::fprintf(stderr, "kelvane: debug server refused a connection: %s\n",
                 per_address ? "too many from one address" : "too many in all");
}

// Takes the connections the listen queue holds (a bounded number a turn).
void accept_waiting(std::vector<Waiting>& waiting, std::vector<Closing>& closing) {
  for (int turn = 0; turn < kAcceptsPerTurn; ++turn) {
    int err = 0;
    uint32_t peer = 0;
    PlatSocket fd = plat_net_accept_from(s_listen, &err, &peer);
    if (fd == PLAT_SOCKET_INVALID) {
      if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR && err != ECONNABORTED) plat_sleep_ns(5000000);
      return;
    }
    size_t same = 0;
    for (const Waiting& w : waiting) same += w.peer == peer;
    if (same >= kMaxPerAddress || waiting.size() >= kMaxWaiting) {
      refuse_connection(closing, fd, same >= kMaxPerAddress);
      continue;
    }
    Waiting w;
    w.fd = fd;
    w.peer = peer;
    w.buf.assign(DEBUG_REQUEST_MAX + 2, '\0');
    w.deadline = plat_mono_ms() + uint64_t(s_limits.line_deadline_ms);
    waiting.push_back(std::move(w));
  }
}

// Reads what refused connections still send; closes those that are done.
void drain_closing(std::vector<Closing>& closing, const bool* ready, uint64_t now) {
  size_t kept = 0;
  for (size_t i = 0; i < closing.size(); ++i) {
    bool done = now >= closing[i].deadline;
    if (!done && ready[i]) {
      char sink[4096];
      done = plat_net_recv(closing[i].fd, sink, sizeof sink) <= 0;
    }
    if (done) plat_net_close(closing[i].fd);
    else closing[kept++] = closing[i];
  }
  closing.resize(kept);
}

void io_thread_main(void*) {
  std::vector<Waiting> waiting;
  std::vector<Closing> closing;
  std::vector<PlatSocket> fds;
  std::unique_ptr<bool[]> ready(new bool[1 + kMaxWaiting + kMaxClosing]);
  while (s_io_running.load()) {
    fds.assign(1, s_listen);
    for (const Waiting& w : waiting) fds.push_back(w.fd);
    for (const Closing& c : closing) fds.push_back(c.fd);
    int r = plat_net_wait_any_readable(fds.data(), ready.get(), int(fds.size()), kWaitSliceMs);
    if (r < 0) {
      plat_sleep_ns(5000000);
      continue;
    }
    const size_t known = waiting.size();
    drain_closing(closing, ready.get() + 1 + known, plat_mono_ms());
    // New connections first: each line is then read in the turn it came,
    // whatever the others hold.
    if (ready[0]) accept_waiting(waiting, closing);
    const uint64_t now = plat_mono_ms();
    // Lines that came, in the order the connections were made. A connection
    // taken just now is read when it has something (asked without waiting).
    size_t kept = 0;
    for (size_t i = 0; i < waiting.size(); ++i) {
      Waiting& w = waiting[i];
      LineResult got = LINE_WAITING;
      size_t len = 0;
      bool more = false;
      const bool readable = i < known ? ready[i + 1] : plat_net_wait_readable(w.fd, 0) == 1;
      if (readable) got = read_more(&w, &len, &more);
      if (got == LINE_WAITING && now >= w.deadline) got = LINE_GONE;  // too slow: closed without an answer
      if (got == LINE_WAITING) {
        if (kept != i) waiting[kept] = std::move(w);
        ++kept;
      } else if (got == LINE_GONE) {
        plat_net_close(w.fd);
      } else {
        serve_line(w.fd, w.buf.data(), len, got == LINE_TOO_LONG, more);
      }
    }
    waiting.resize(kept);
    s_io_waiting.store(uint32_t(kept), std::memory_order_relaxed);
    if (kept > s_io_waiting_most.load(std::memory_order_relaxed))
      s_io_waiting_most.store(uint32_t(kept), std::memory_order_relaxed);
  }
  for (const Waiting& w : waiting) plat_net_close(w.fd);
  for (const Closing& c : closing) plat_net_close(c.fd);
  s_io_waiting.store(0, std::memory_order_relaxed);
}

void close_listener() {
  plat_net_close(s_listen);
  s_listen = PLAT_SOCKET_INVALID;
}

// A command that shuts the server down (quit) still gets its reply out:
// the reply is handed to the network thread now and sent before it stops.
void hand_over_early() {
  resp_settle();
  s_resp_closed = true;
  std::unique_lock<std::mutex> lk(s_io_mutex);
  if (s_io_state != IO_RUNNING || s_io_seq != s_cmd_seq || s_io_abandoned) return;
  s_io_state = IO_DONE;
  s_io_cv.notify_all();
  s_io_cv.wait_for(lk, std::chrono::milliseconds(kSendLimitMs + 1000),
                   [] { return s_io_sent_seq >= s_cmd_seq || !s_io_running.load(); });
}

// A token file outlives only a run that crashed: an exit through exit()
// elsewhere stops the server (and removes the file) as the host's own end
// does.
void shutdown_at_exit() { debug_server_shutdown(); }

}  // namespace

void debug_server_log(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
  std::fflush(stdout);
}

int debug_server_init(int port) {
  if (s_listen != PLAT_SOCKET_INVALID || s_io_thread) {
    debug_server_log("kelvane: debug server already running on 127.0.0.1:%d\n", s_port);
    return -1;
  }
  if (port > 0) s_port = port;
  if (port == DEBUG_SERVER_ANY_PORT) s_port = 0;
  s_limits = s_next_limits;
  s_listen_err = 0;
  debug_server_read_start_env();

  const char* step = "";
  int err = 0;
  s_listen = plat_tcp_listen_loopback(s_port, kBacklog, &err, &step);
  if (s_listen == PLAT_SOCKET_INVALID) {
    s_listen_err = err;
    // An error, not progress: on stderr, with the step and the system's reason.
    std::fprintf(stderr, "kelvane: the debug server cannot listen on 127.0.0.1:%d: %s failed: %s\n", s_port,
                 step && *step ? step : "listen", err ? std::strerror(err) : "unknown error");
    return -1;
  }
  if (s_port == 0) s_port = plat_net_local_port(s_listen);

  char why[512] = "";
  if (!make_token(why, sizeof why)) {
    std::fprintf(stderr, "kelvane: debug server not started: %s\n", why);
    s_listen_err = EACCES;
    close_listener();
    return -1;
  }
  if (!resp_reserve(1)) {
    std::fprintf(stderr, "kelvane: debug server not started: no memory for its replies\n");
    s_listen_err = ENOMEM;
    remove_token_file();
    close_listener();
    return -1;
  }
  {
    std::lock_guard<std::mutex> lk(s_io_mutex);
    s_io_state = IO_IDLE;
    s_io_abandoned = false;
    s_posted.store(POSTED_NONE);
  }
  s_rate_tokens = s_limits.rate_burst;
  s_rate_last_ns = plat_mono_ns();
  for (std::atomic<uint64_t>* c : {&s_io_posted, &s_io_taken_in_frame, &s_io_most_frames_waited, &s_io_refused})
    c->store(0, std::memory_order_relaxed);
  s_io_waiting.store(0, std::memory_order_relaxed);
  s_io_waiting_most.store(0, std::memory_order_relaxed);
  s_io_running.store(1);
  s_io_thread = plat_thread_start("psx-dbg-io", 0, io_thread_main, nullptr, why, sizeof why);
  if (!s_io_thread) {
    s_io_running.store(0);
    std::fprintf(stderr, "kelvane: debug server not started: %s\n", why);
    s_listen_err = EAGAIN;
    remove_token_file();
    close_listener();
    return -1;
  }
  debug_server_log("kelvane: debug server LISTENING on 127.0.0.1:%d\n", s_port);
  debug_server_log("kelvane: debug server token in %s (send it as \"token\" with every request)\n", s_token_path);
  phase_sampler_start();
  debug_server_reset_storage();
  // The first frame's record then writes into pages the sampler backed
  // with memory meanwhile (start-up takes a while yet).
  debug_display_ring_prepare();
  phase_sampler_ask_populate();
  debug_trace_set_live(1);
  return 0;
}

void debug_server_shutdown() {
  if (s_in_command && s_io_thread) hand_over_early();
  debug_trace_set_live(0);
  s_io_running.store(0);
  if (s_io_thread) {
    {
      std::lock_guard<std::mutex> lk(s_io_mutex);
      s_io_cv.notify_all();
    }
    plat_thread_join(s_io_thread);
    s_io_thread = nullptr;
  }
  if (s_listen != PLAT_SOCKET_INVALID) close_listener();
  s_posted.store(POSTED_NONE);
  remove_token_file();
}

void debug_server_poll() {
  const int posted = s_posted.load(std::memory_order_acquire);
  if (__builtin_expect(posted == POSTED_NONE, 1)) return;
  if (posted == POSTED_SAFE_POINT) return;  // the next safe point takes it up
  serve_posted(0);
}

void debug_server_poll_safe_point() {
  if (__builtin_expect(s_posted.load(std::memory_order_acquire) == POSTED_NONE, 1)) return;
  serve_posted(1);
}

int debug_server_at_safe_point() { return s_in_command && s_cmd_at_safe_point; }

void debug_server_reply_now() {
  if (s_in_command && !s_resp_closed) hand_over_early();
}

void debug_server_get_status(int* listening, int* port, int* err) {
  if (listening) *listening = s_listen != PLAT_SOCKET_INVALID;
  if (port) *port = s_port;
  if (err) *err = s_listen_err;
}

int debug_server_listening() { return s_io_running.load(std::memory_order_relaxed); }
int debug_server_is_connected() { return s_client.load() != PLAT_SOCKET_INVALID; }
const char* debug_server_token_path() { return s_token_path; }
uint64_t debug_server_get_tcp_stall_ms() { return s_tcp_send_stall_ms.load(std::memory_order_relaxed); }
int debug_server_get_tcp_drops() { return int(s_io_refused.load(std::memory_order_relaxed)); }

void debug_server_get_io_stats(DebugServerIoStats* out) {
  if (!out) return;
  out->posted = s_io_posted.load(std::memory_order_relaxed);
  out->taken_in_read_frame = s_io_taken_in_frame.load(std::memory_order_relaxed);
  out->most_frames_waited = s_io_most_frames_waited.load(std::memory_order_relaxed);
  out->refused_connections = s_io_refused.load(std::memory_order_relaxed);
  out->waiting = s_io_waiting.load(std::memory_order_relaxed);
  out->waiting_most = s_io_waiting_most.load(std::memory_order_relaxed);
}

void debug_server_send_line(const char* line) {
  if (!resp_open() || !line) return;
  size_t n = std::strlen(line);
  if (!resp_reserve(n + 2)) return;
  std::memcpy(s_resp_buf + s_resp_len, line, n);
  s_resp_buf[s_resp_len + n] = '\n';
  s_resp_buf[s_resp_len + n + 1] = 0;
  s_resp_len += n + 1;
}

int debug_server_send_fmt(const char* fmt, ...) {
  if (!resp_open() || !fmt || !resp_reserve(2)) return 0;
  // Straight into the buffer's free room (one byte kept for the line feed);
  // when the text needs more, the buffer grows and it is formatted again.
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  size_t room = s_resp_cap - s_resp_len - 1;
  int n = std::vsnprintf(s_resp_buf + s_resp_len, room, fmt, ap);
  va_end(ap);
  if (n >= 0 && size_t(n) >= room) {
    if (resp_reserve(size_t(n) + 2))
      n = std::vsnprintf(s_resp_buf + s_resp_len, s_resp_cap - s_resp_len - 1, fmt, again);
    else
      n = -1;
  }
  va_end(again);
  if (n < 0) {
    s_resp_buf[s_resp_len] = 0;
    return 0;
  }
  s_resp_buf[s_resp_len + size_t(n)] = '\n';
  s_resp_buf[s_resp_len + size_t(n) + 1] = 0;
  s_resp_len += size_t(n) + 1;
  return n;
}

void debug_server_set_limits(const DebugServerLimits* limits) { s_next_limits = limits ? *limits : kDefaultLimits; }

const char* debug_server_serve_line(const char* line, size_t len, size_t* reply_len) {
  static char s_own[128];
  static char s_line[DEBUG_REQUEST_MAX + 1];
  size_t n = len < size_t(DEBUG_REQUEST_MAX) ? len : size_t(DEBUG_REQUEST_MAX);
  std::memcpy(s_line, line, n);
  s_line[n] = 0;
  const char* reply = nullptr;
  if (screen(s_line, n, len > DEBUG_REQUEST_MAX, true, s_own, sizeof s_own, &reply, reply_len)) return reply;
  if (!resp_reserve(1)) {
    *reply_len = 0;
    return "";
  }
  run_as_command(s_line, 0, 1);
  *reply_len = s_resp_len;
  return s_resp_buf;
}

const char* debug_server_run_command(const char* line, size_t* reply_len) {
  static char s_line[DEBUG_REQUEST_MAX + 1];
  std::snprintf(s_line, sizeof s_line, "%s", line ? line : "");
  if (!resp_reserve(1)) {
    *reply_len = 0;
    return "";
  }
  run_as_command(s_line, 0, 1);
  *reply_len = s_resp_len;
  return s_resp_buf;
}

void debug_server_set_test_command(const char* name, DebugCommandFn fn, unsigned flags) {
  s_test_name = name;
  s_test_fn = fn;
  s_test_flags = flags;
}
