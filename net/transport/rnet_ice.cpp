// The ICE agent over libnice (see rnet_ice.h). One process-wide GLib main
// loop runs on its own thread and context while any agent exists; every
// libnice agent is created and torn down there (the owner waits), its
// receive callback is attached to that context (to one the owner runs, once
// it reads a completed direct path itself), and its signals only copy
// into this agent's rings under `lock`. The owner thread calls libnice's
// thread-safe operations directly but never while holding `lock`, because
// libnice may emit a signal (and so take `lock`) from inside such a call.
//
// The local description carries only the credentials: every candidate is
// trickled as its own signal, so a machine with many interfaces never makes
// a description that does not fit the signal text. Remote candidates are
// parsed here, strictly (UDP, IPv4 literal, known type); at most 64 are
// applied per connection and the rest are counted and ignored.
#include "net/transport/rnet_ice.h"

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>
#include <nice/agent.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "net/transport/rnet_addr.h"
#include "net/transport/rnet_os.h"
#include "platform/plat_net.h"

struct RnetIceRecvSlot {
  uint8_t bytes[RNET_ICE_RECV_BYTES];
  uint64_t length;
  uint64_t arrival_ms;
};

struct RnetIceAgent {
  NiceAgent* nice;  // null while being recreated
  guint stream;
  std::mutex lock;  // the rings, the flags the callbacks write, the selection
  std::atomic<uint32_t> state;
  RnetIceEmitFn emit;
  void* emit_user;
  uint8_t gathering_done;  // locked: set by libnice, cleared when reported
  uint8_t frozen, remote_desc;
  uint32_t recv_drops;  // locked
  RnetIceRecvSlot recv[RNET_ICE_RECV_SLOTS];
  uint32_t recv_read, recv_write, recv_count;
  // The count as the owner may read it without the lock: an empty ring is
  // answered without touching the lock the GLib thread needs to fill it.
  std::atomic<uint32_t> recv_ready;
  char cand[RNET_ICE_CAND_SLOTS][RNET_ICE_CAND_BYTES];
  uint32_t cand_read, cand_write, cand_count;
  // STUN and TURN as IPv4 literals, resolved at creation.
  char stun_host[128], turn_host[128], turn_user[192], turn_pass[128], bind[64];
  uint16_t stun_port, turn_port, local_port;
  int turn_count;
  uint8_t controlling, gathering_started, gathering_pending, pair_logged, force_relay, fallback_done;
  // The owner's own reading of a completed direct path (rnet_ice_agent_recv_at):
  // 0 not yet looked at, 1 reading the socket, 2 left to libnice (a relay).
  uint8_t owner_reads;
  // While the owner reads, the component's sockets are watched here, by no
  // thread: the GLib thread's context would wake (and spin) on every
  // datagram until the owner has read it. The owner runs it itself for
  // what is libnice's.
  GMainContext* owner_ctx;
  GSocket* owner_socket;  // a reference, dropped before libnice's agent goes
  int owner_fd;
  PlatInetAddr owner_peer;
  // Hand-overs from the GLib thread's reading to the owner's: asked (by the
  // owner), and passed by that thread (once it has run everything it was
  // running when asked).
  uint32_t let_go_asked;
  std::atomic<uint32_t> let_go;
  std::atomic<uint32_t> pair_changes;  // new selected pairs reported by libnice
  uint32_t owner_pair;                 // the count the owner's reading is for
  int remote_count, public_count, remote_ignored;
  // The selected pair as libnice last reported it (locked).
  char sel_local[RNET_ICE_CAND_BYTES], sel_remote[RNET_ICE_CAND_BYTES];
  char sel_local_addr[64], sel_remote_addr[64];
};

// ---- the GLib thread ----------------------------------------------------------

namespace {

std::mutex s_loop_mu;
int s_loop_users = 0;
GMainContext* s_ctx = nullptr;
GMainLoop* s_loop = nullptr;
// Never destroyed: a program that exits with agents alive leaves the thread
// running rather than ending in std::terminate.
std::thread* s_thread = nullptr;

// One piece of work for the GLib thread. `run` returns true when it is done;
// false when a later callback on that thread finishes it (finish_call).
struct LoopCall {
  bool (*run)(LoopCall* call);
  void* arg;
  bool ok;
  std::mutex mu;
  std::condition_variable cv;
  bool done;
};

void finish_call(LoopCall* call) {
  std::lock_guard<std::mutex> lk(call->mu);
  call->done = true;
  call->cv.notify_all();
}

// Calls reach the GLib thread through this queue under a lock of ours, not
// as the idle source's data: GLib's own locks are not ones every checker
// can see, and what the owner wrote before a call must be seen by it.
std::mutex s_calls_mu;
std::deque<LoopCall*> s_calls;

gboolean loop_trampoline(gpointer) {
  LoopCall* call = nullptr;
  {
    std::lock_guard<std::mutex> lk(s_calls_mu);
    if (s_calls.empty()) return G_SOURCE_REMOVE;
    call = s_calls.front();
    s_calls.pop_front();
  }
  if (call->run(call)) finish_call(call);
  return G_SOURCE_REMOVE;
}

// Runs the call on the GLib thread and waits until it is finished.
void run_on_loop(LoopCall* call) {
  call->done = false;
  {
    std::lock_guard<std::mutex> lk(s_calls_mu);
    s_calls.push_back(call);
  }
  GSource* src = g_idle_source_new();
  g_source_set_priority(src, G_PRIORITY_HIGH);
  g_source_set_callback(src, loop_trampoline, nullptr, nullptr);
  g_source_attach(src, s_ctx);
  g_source_unref(src);
  std::unique_lock<std::mutex> lk(call->mu);
  call->cv.wait(lk, [call] { return call->done; });
}

bool quit_loop(LoopCall* call) {
  g_main_loop_quit(static_cast<GMainLoop*>(call->arg));
  return true;
}

void loop_acquire() {
  std::lock_guard<std::mutex> lk(s_loop_mu);
  if (s_loop_users++ > 0) return;
  s_ctx = g_main_context_new();
  s_loop = g_main_loop_new(s_ctx, FALSE);
  GMainContext* ctx = s_ctx;
  GMainLoop* loop = s_loop;
  s_thread = new std::thread([ctx, loop] {
    g_main_context_push_thread_default(ctx);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(ctx);
  });
}

// The last agent gone stops the thread; the quit goes through the loop
// itself so that it cannot come before the loop runs.
void loop_release() {
  std::lock_guard<std::mutex> lk(s_loop_mu);
  if (--s_loop_users > 0) return;
  LoopCall call{quit_loop, s_loop, true, {}, {}, false};
  run_on_loop(&call);
  s_thread->join();
  delete s_thread;
  s_thread = nullptr;
  g_main_loop_unref(s_loop);
  g_main_context_unref(s_ctx);
  s_loop = nullptr;
  s_ctx = nullptr;
}

void copy_text(char* dst, size_t cap, const char* src) {
  std::snprintf(dst, cap, "%s", src ? src : "");
}

bool has_relay(const char* line) { return std::strstr(line, " typ relay") != nullptr; }

}  // namespace

// ---- candidate lines ----------------------------------------------------------

const char* rnet_ice_candidate_kind(const char* line) {
  if (!line) return "unknown";
  static const char* const kKinds[][2] = {
      {" typ relay", "relay"}, {" typ srflx", "srflx"}, {" typ prflx", "prflx"}, {" typ host", "host"}};
  for (const auto& k : kKinds)
    if (std::strstr(line, k[0])) return k[1];
  return "unknown";
}

int rnet_ice_address_is_public(const char* addr) {
  uint32_t a = 0;
  if (!addr || !rnet_ipv4_parse(addr, &a)) return -1;
  const uint32_t o1 = a >> 24, o2 = (a >> 16) & 0xFF;
  if (o1 == 10 || o1 == 127) return 0;
  if (o1 == 169 && o2 == 254) return 0;
  if (o1 == 172 && o2 >= 16 && o2 <= 31) return 0;
  if (o1 == 192 && o2 == 168) return 0;
  return 1;
}

int rnet_ice_strip_non_relay(const char* sdp, char* out, size_t cap) {
  if (!sdp || !out || cap == 0) return -1;
  size_t n = 0;
  const char* p = sdp;
  while (*p) {
    const char* end = std::strchr(p, '\n');
    const size_t len = end ? size_t(end - p) : std::strlen(p);
    const char* s = p;
    while (s < p + len && (*s == ' ' || *s == '\t')) ++s;
    bool keep = true;
    const size_t rest = size_t(p + len - s);
    if ((rest >= 12 && std::strncmp(s, "a=candidate:", 12) == 0) || (rest >= 10 && std::strncmp(s, "candidate:", 10) == 0)) {
      keep = false;
      for (const char* q = s; q + 10 <= p + len; ++q)
        if (std::strncmp(q, " typ relay", 10) == 0) keep = true;
    }
    if (keep) {
      size_t copy = 0;
      for (size_t i = 0; i < len; ++i)
        if (p[i] != '\r') ++copy;
      if (n + copy + 1 >= cap) {
        out[0] = 0;
        return -1;
      }
      for (size_t i = 0; i < len; ++i)
        if (p[i] != '\r') out[n++] = p[i];
      out[n++] = '\n';
    }
    p = end ? end + 1 : p + len;
  }
  out[n] = 0;
  return 0;
}

namespace {

const char* nice_type_name(NiceCandidateType t) {
  switch (t) {
    case NICE_CANDIDATE_TYPE_HOST: return "host";
    case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE: return "srflx";
    case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE: return "prflx";
    case NICE_CANDIDATE_TYPE_RELAYED: return "relay";
  }
  return "host";
}

void format_address(const NiceAddress* addr, char* out, size_t cap) {
  char ip[NICE_ADDRESS_STRING_LEN];
  nice_address_to_string(addr, ip);
  std::snprintf(out, cap, "%s:%u", ip, nice_address_get_port(addr));
}

// "a=candidate:<foundation> <component> UDP <priority> <ip> <port> typ <type>".
// The related address is left out: it would tell the peer this machine's
// private address even on a relay-only connection, and ICE does not need it.
void format_candidate(const NiceCandidate* c, char* out, size_t cap) {
  char ip[NICE_ADDRESS_STRING_LEN];
  nice_address_to_string(&c->addr, ip);
  std::snprintf(out, cap, "a=candidate:%s %u UDP %u %s %u typ %s", c->foundation, c->component_id, c->priority, ip,
                nice_address_get_port(&c->addr), nice_type_name(c->type));
}

// A remote candidate line, with or without "a=": the fields libnice needs.
struct ParsedCandidate {
  char foundation[NICE_CANDIDATE_MAX_FOUNDATION];
  unsigned component;
  uint32_t priority;
  char addr[128];
  unsigned port;
  NiceCandidateType type;
  bool ip_literal;
};

bool next_field(const char*& p, char* out, size_t cap) {
  while (*p == ' ' || *p == '\t') ++p;
  size_t n = 0;
  while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') {
    if (n + 1 >= cap) return false;
    out[n++] = *p++;
  }
  out[n] = 0;
  return n > 0;
}

bool parse_unsigned(const char* text, uint64_t max, uint64_t* out) {
  if (!*text) return false;
  uint64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + uint64_t(*p - '0');
    if (v > max) return false;
  }
  *out = v;
  return true;
}

// The candidate's address field (the fifth after "candidate:"), or false.
bool candidate_body(const char* line, const char** body) {
  while (*line == ' ' || *line == '\t') ++line;
  if (std::strncmp(line, "a=", 2) == 0) line += 2;
  if (std::strncmp(line, "candidate:", 10) != 0) return false;
  *body = line + 10;
  return true;
}

bool parse_candidate(const char* line, ParsedCandidate* out) {
  const char* p = nullptr;
  if (!candidate_body(line, &p)) return false;
  char f[128];
  uint64_t v = 0;
  if (!next_field(p, out->foundation, sizeof out->foundation)) return false;
  if (!next_field(p, f, sizeof f) || !parse_unsigned(f, 256, &v)) return false;
  out->component = unsigned(v);
  if (!next_field(p, f, sizeof f) || g_ascii_strcasecmp(f, "UDP") != 0) return false;
  if (!next_field(p, f, sizeof f) || !parse_unsigned(f, 0xFFFFFFFFu, &v)) return false;
  out->priority = uint32_t(v);
  if (!next_field(p, out->addr, sizeof out->addr)) return false;
  uint32_t ip = 0;
  out->ip_literal = rnet_ipv4_parse(out->addr, &ip) == 1;
  if (!next_field(p, f, sizeof f) || !parse_unsigned(f, 65535, &v) || v == 0) return false;
  out->port = unsigned(v);
  if (!next_field(p, f, sizeof f) || std::strcmp(f, "typ") != 0) return false;
  if (!next_field(p, f, sizeof f)) return false;
  if (std::strcmp(f, "host") == 0) out->type = NICE_CANDIDATE_TYPE_HOST;
  else if (std::strcmp(f, "srflx") == 0) out->type = NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE;
  else if (std::strcmp(f, "prflx") == 0) out->type = NICE_CANDIDATE_TYPE_PEER_REFLEXIVE;
  else if (std::strcmp(f, "relay") == 0) out->type = NICE_CANDIDATE_TYPE_RELAYED;
  else return false;
  return true;
}

// ---- libnice callbacks (GLib thread, or inside a libnice call) -----------------

void on_recv(NiceAgent*, guint, guint, guint len, gchar* buf, gpointer data) {
  RnetIceAgent* a = static_cast<RnetIceAgent*>(data);
  if (len == 0 || len > RNET_ICE_RECV_BYTES) return;
  const uint64_t now = rnet_os_monotonic_ms();
  std::lock_guard<std::mutex> lk(a->lock);
  if (a->recv_count == RNET_ICE_RECV_SLOTS) {
    a->recv_read = (a->recv_read + 1) % RNET_ICE_RECV_SLOTS;
    --a->recv_count;
    ++a->recv_drops;
  }
  RnetIceRecvSlot& s = a->recv[a->recv_write];
  std::memcpy(s.bytes, buf, len);
  s.length = len;
  s.arrival_ms = now;
  a->recv_write = (a->recv_write + 1) % RNET_ICE_RECV_SLOTS;
  ++a->recv_count;
  a->recv_ready.store(a->recv_count, std::memory_order_release);
}

void on_candidate(NiceAgent*, NiceCandidate* c, gpointer data) {
  RnetIceAgent* a = static_cast<RnetIceAgent*>(data);
  // Only IPv4 exists in this library; the peer could not use the others.
  if (!c || c->transport != NICE_CANDIDATE_TRANSPORT_UDP || nice_address_ip_version(&c->addr) != 4) return;
  char line[RNET_ICE_CAND_BYTES];
  format_candidate(c, line, sizeof line);
  std::lock_guard<std::mutex> lk(a->lock);
  if (a->force_relay && !has_relay(line)) return;
  if (a->cand_count == RNET_ICE_CAND_SLOTS) {
    a->cand_read = (a->cand_read + 1) % RNET_ICE_CAND_SLOTS;
    --a->cand_count;
  }
  copy_text(a->cand[a->cand_write], RNET_ICE_CAND_BYTES, line);
  a->cand_write = (a->cand_write + 1) % RNET_ICE_CAND_SLOTS;
  ++a->cand_count;
}

void on_gathering_done(NiceAgent*, guint, gpointer data) {
  RnetIceAgent* a = static_cast<RnetIceAgent*>(data);
  std::lock_guard<std::mutex> lk(a->lock);
  a->gathering_done = 1;
}

void on_state(NiceAgent*, guint, guint, guint state, gpointer data) {
  RnetIceAgent* a = static_cast<RnetIceAgent*>(data);
  a->state.store(state >= 1 && state <= 5 ? state : 0);
  if (state == RNET_ICE_FAILED) std::fprintf(stderr, "rnet_ice: state=FAILED (check STUN/TURN / NAT path)\n");
}

void on_selected(NiceAgent*, guint, guint, NiceCandidate* l, NiceCandidate* r, gpointer data) {
  RnetIceAgent* a = static_cast<RnetIceAgent*>(data);
  char ll[RNET_ICE_CAND_BYTES] = "", rl[RNET_ICE_CAND_BYTES] = "", la[64] = "", ra[64] = "";
  if (l) {
    format_candidate(l, ll, sizeof ll);
    format_address(&l->addr, la, sizeof la);
  }
  if (r) {
    format_candidate(r, rl, sizeof rl);
    format_address(&r->addr, ra, sizeof ra);
  }
  a->pair_changes.fetch_add(1);
  std::lock_guard<std::mutex> lk(a->lock);
  copy_text(a->sel_local, sizeof a->sel_local, ll);
  copy_text(a->sel_remote, sizeof a->sel_remote, rl);
  copy_text(a->sel_local_addr, sizeof a->sel_local_addr, la);
  copy_text(a->sel_remote_addr, sizeof a->sel_remote_addr, ra);
}

// ---- creating and tearing down the libnice agent (GLib thread) ---------------

void set_bool_if_present(NiceAgent* n, const char* prop, gboolean v) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(n), prop)) g_object_set(n, prop, v, nullptr);
}

bool create_nice(LoopCall* call) {
  RnetIceAgent* a = static_cast<RnetIceAgent*>(call->arg);
  NiceAgent* n = nice_agent_new_full(s_ctx, NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_ICE_TRICKLE);
  call->ok = false;
  if (!n) return true;
  // Ports are mapped by the host relay, never by the ICE library; only UDP.
  set_bool_if_present(n, "upnp", FALSE);
  set_bool_if_present(n, "ice-tcp", FALSE);
  set_bool_if_present(n, "ice-udp", TRUE);
  g_object_set(n, "controlling-mode", a->controlling ? TRUE : FALSE, "force-relay", a->force_relay ? TRUE : FALSE,
               nullptr);
  if (a->stun_host[0] && !a->force_relay)
    g_object_set(n, "stun-server", a->stun_host, "stun-server-port", guint(a->stun_port), nullptr);
  if (a->bind[0]) {
    NiceAddress addr;
    nice_address_init(&addr);
    if (nice_address_set_from_string(&addr, a->bind)) nice_agent_add_local_address(n, &addr);
  }
  const guint stream = nice_agent_add_stream(n, 1);
  bool ok = stream != 0;
  if (ok && a->local_port) nice_agent_set_port_range(n, stream, 1, a->local_port, a->local_port);
  if (ok && a->turn_count)
    ok = nice_agent_set_relay_info(n, stream, 1, a->turn_host, a->turn_port, a->turn_user, a->turn_pass,
                                   NICE_RELAY_TYPE_TURN_UDP);
  if (ok) ok = nice_agent_attach_recv(n, stream, 1, s_ctx, on_recv, a);
  if (!ok) {
    g_object_unref(n);
    return true;
  }
  g_signal_connect(n, "new-candidate-full", G_CALLBACK(on_candidate), a);
  g_signal_connect(n, "candidate-gathering-done", G_CALLBACK(on_gathering_done), a);
  g_signal_connect(n, "component-state-changed", G_CALLBACK(on_state), a);
  g_signal_connect(n, "new-selected-pair-full", G_CALLBACK(on_selected), a);
  a->nice = n;
  a->stream = stream;
  call->ok = true;
  return true;
}

void on_closed(GObject* source, GAsyncResult*, gpointer data) {
  g_object_unref(source);
  finish_call(static_cast<LoopCall*>(data));
}

// Detaches every callback first, then lets libnice release its TURN
// allocations; the call finishes once the agent is gone.
bool destroy_nice(LoopCall* call) {
  RnetIceAgent* a = static_cast<RnetIceAgent*>(call->arg);
  NiceAgent* n = a->nice;
  nice_agent_attach_recv(n, a->stream, 1, s_ctx, nullptr, nullptr);
  g_signal_handlers_disconnect_by_data(n, a);
  nice_agent_close_async(n, on_closed, call);
  return false;
}

void owner_reads_reset(RnetIceAgent* a) {
  if (a->owner_socket) g_object_unref(a->owner_socket);
  a->owner_socket = nullptr;
  a->owner_fd = -1;
  a->owner_reads = 0;
}

void drop_nice(RnetIceAgent* a) {
  if (!a->nice) return;
  owner_reads_reset(a);
  LoopCall call{destroy_nice, a, true, {}, {}, false};
  run_on_loop(&call);
  a->nice = nullptr;
  a->stream = 0;
}

bool make_nice(RnetIceAgent* a) {
  LoopCall call{create_nice, a, false, {}, {}, false};
  run_on_loop(&call);
  return call.ok;
}

// Forgets everything about the current connection (a restart begins anew).
void clear_connection(RnetIceAgent* a) {
  std::lock_guard<std::mutex> lk(a->lock);
  a->recv_read = a->recv_write = a->recv_count = 0;
  a->recv_ready.store(0);
  a->cand_read = a->cand_write = a->cand_count = 0;
  a->gathering_done = 0;
  a->remote_desc = a->gathering_started = a->gathering_pending = a->pair_logged = 0;
  a->remote_count = a->public_count = a->remote_ignored = 0;
  a->sel_local[0] = a->sel_remote[0] = a->sel_local_addr[0] = a->sel_remote_addr[0] = 0;
  a->state.store(RNET_ICE_IDLE);
}

bool recreate(RnetIceAgent* a) {
  drop_nice(a);
  clear_connection(a);
  return make_nice(a);
}

void emit(RnetIceAgent* a, uint32_t kind, const char* text) {
  if (!a->emit) return;
  RnetSignal s;
  s.kind = kind;
  s.flag = 0;
  s.seat = 255;
  copy_text(s.text, RNET_SIGNAL_TEXT_MAX + 1, text);
  a->emit(&s, a->emit_user);
}

// The resolved IPv4 literal of a server, or an empty text.
void resolve_server(const char* host, uint16_t port, char* out, size_t cap) {
  out[0] = 0;
  if (!host || !*host) return;
  RnetSockaddrIn sa;
  if (rnet_os_resolve_sockaddr(host, port, &sa) != 0 || sa.addr == 0) {
    std::fprintf(stderr, "rnet_ice: server \"%.127s\" does not resolve; left out\n", host);
    return;
  }
  rnet_ipv4_format(rnet_os_order32(sa.addr), 0, out, cap);
}

int gather(RnetIceAgent* a) {
  if (!a->nice) return -1;
  if (!a->controlling && !a->remote_desc) {
    a->gathering_pending = 1;
    return 0;
  }
  if (a->gathering_started) return 0;
  if (!nice_agent_gather_candidates(a->nice, a->stream)) return -1;
  a->gathering_started = 1;
  a->gathering_pending = 0;
  gchar* ufrag = nullptr;
  gchar* pwd = nullptr;
  if (!nice_agent_get_local_credentials(a->nice, a->stream, &ufrag, &pwd)) return -1;
  char desc[RNET_SIGNAL_TEXT];
  const int n = std::snprintf(desc, sizeof desc, "a=ice-ufrag:%s\na=ice-pwd:%s\na=ice-options:trickle\n", ufrag, pwd);
  g_free(ufrag);
  g_free(pwd);
  // A description that does not fit the signal is refused, never cut.
  if (n < 0 || n > int(RNET_SIGNAL_TEXT_MAX)) {
    std::fprintf(stderr, "rnet_ice: local description of %d bytes does not fit a signal; refused\n", n);
    return -1;
  }
  emit(a, RNET_SIG_LOCAL_DESC, desc);
  return 0;
}

void apply_remote_candidate(RnetIceAgent* a, const char* line) {
  if (a->frozen || !line[0] || !a->nice) return;
  if (a->force_relay && !has_relay(line)) return;
  ParsedCandidate pc;
  // Host names are neither resolved nor applied; past the limit, nothing
  // more costs libnice memory.
  if (!parse_candidate(line, &pc) || !pc.ip_literal || a->remote_count >= int(RNET_ICE_REMOTE_CAND_MAX) ||
      pc.component != 1) {
    ++a->remote_ignored;
    return;
  }
  NiceCandidate* c = nice_candidate_new(pc.type);
  c->stream_id = a->stream;
  c->component_id = 1;
  c->transport = NICE_CANDIDATE_TRANSPORT_UDP;
  c->priority = pc.priority;
  copy_text(c->foundation, sizeof c->foundation, pc.foundation);
  if (!nice_address_set_from_string(&c->addr, pc.addr)) {
    nice_candidate_free(c);
    ++a->remote_ignored;
    return;
  }
  nice_address_set_port(&c->addr, pc.port);
  ++a->remote_count;
  if (rnet_ice_address_is_public(pc.addr) == 1) ++a->public_count;
  GSList* list = g_slist_append(nullptr, c);
  nice_agent_set_remote_candidates(a->nice, a->stream, 1, list);
  g_slist_free(list);
  nice_candidate_free(c);
}

// The credentials of a remote description (lines with or without "a=");
// candidate lines it carries are applied as trickled ones.
void apply_remote_description(RnetIceAgent* a, const char* text) {
  char ufrag[257] = "", pwd[257] = "";
  const char* p = text;
  char line[RNET_SIGNAL_TEXT];
  while (*p) {
    const char* end = std::strchr(p, '\n');
    const size_t len = end ? size_t(end - p) : std::strlen(p);
    std::snprintf(line, sizeof line, "%.*s", int(len), p);
    char* cr = std::strchr(line, '\r');
    if (cr) *cr = 0;
    const char* s = line;
    while (*s == ' ' || *s == '\t') ++s;
    const char* body = std::strncmp(s, "a=", 2) == 0 ? s + 2 : s;
    if (std::strncmp(body, "ice-ufrag:", 10) == 0) copy_text(ufrag, sizeof ufrag, body + 10);
    else if (std::strncmp(body, "ice-pwd:", 8) == 0) copy_text(pwd, sizeof pwd, body + 8);
    p = end ? end + 1 : p + len;
  }
  if (!ufrag[0] || !pwd[0] || !nice_agent_set_remote_credentials(a->nice, a->stream, ufrag, pwd)) return;
  a->remote_desc = 1;
  if (!a->gathering_started) gather(a);
  p = text;
  while (*p) {
    const char* end = std::strchr(p, '\n');
    const size_t len = end ? size_t(end - p) : std::strlen(p);
    std::snprintf(line, sizeof line, "%.*s", int(len), p);
    const char* body = nullptr;
    if (candidate_body(line, &body)) apply_remote_candidate(a, line);
    p = end ? end + 1 : p + len;
  }
}

}  // namespace

// ---- operations -------------------------------------------------------------------

RnetIceAgent* rnet_ice_agent_create(const RNetIceConfig* cfg, RnetIceEmitFn emit_fn, void* user) {
  if (!cfg) return nullptr;
  RnetIceAgent* a = new (std::nothrow) RnetIceAgent();
  if (!a) return nullptr;
  a->emit = emit_fn;
  a->emit_user = user;
  a->stun_port = cfg->stun_port ? cfg->stun_port : 3478;
  a->turn_port = cfg->turn_port ? cfg->turn_port : 3478;
  a->local_port = cfg->local_port;
  a->controlling = cfg->controlling ? 1 : 0;
  a->force_relay = cfg->force_relay ? 1 : 0;
  resolve_server(cfg->stun_host, a->stun_port, a->stun_host, sizeof a->stun_host);
  if (cfg->turn_host && cfg->turn_host[0] && cfg->turn_user && cfg->turn_pass) {
    resolve_server(cfg->turn_host, a->turn_port, a->turn_host, sizeof a->turn_host);
    copy_text(a->turn_user, sizeof a->turn_user, cfg->turn_user);
    copy_text(a->turn_pass, sizeof a->turn_pass, cfg->turn_pass);
    a->turn_count = a->turn_host[0] ? 1 : 0;
  }
  const char* bind = cfg->bind_addr && std::strcmp(cfg->bind_addr, "0.0.0.0") != 0 ? cfg->bind_addr : "";
  copy_text(a->bind, sizeof a->bind, bind);
  loop_acquire();
  if (!make_nice(a)) {
    loop_release();
    delete a;
    return nullptr;
  }
  if (a->force_relay) {
    std::fprintf(stderr, a->turn_count ? "rnet_ice: force_relay — strip non-relay from SDP/trickle (no STUN/srflx)\n"
                                       : "rnet_ice: force_relay set but no TURN server in RNetIceConfig — agent "
                                         "created without relay\n");
  }
  return a;
}

void rnet_ice_agent_destroy(RnetIceAgent* a) {
  if (!a) return;
  drop_nice(a);
  if (a->owner_ctx) g_main_context_unref(a->owner_ctx);
  loop_release();
  delete a;
}

int rnet_ice_agent_start_gathering(RnetIceAgent* a) { return a ? gather(a) : -1; }

void rnet_ice_agent_poll(RnetIceAgent* a) {
  if (!a) return;
  char lines[RNET_ICE_CAND_SLOTS][RNET_ICE_CAND_BYTES];
  uint32_t n = 0;
  bool done = false;
  char sl[RNET_ICE_CAND_BYTES], sr[RNET_ICE_CAND_BYTES], sla[64], sra[64];
  bool log_pair = false;
  const uint32_t st = a->state.load();
  {
    std::lock_guard<std::mutex> lk(a->lock);
    while (a->cand_count) {
      std::memcpy(lines[n++], a->cand[a->cand_read], RNET_ICE_CAND_BYTES);
      a->cand_read = (a->cand_read + 1) % RNET_ICE_CAND_SLOTS;
      --a->cand_count;
    }
    done = a->gathering_done;
    a->gathering_done = 0;
    if ((st == RNET_ICE_CONNECTED || st == RNET_ICE_COMPLETED) && !a->pair_logged && a->sel_local[0]) {
      a->pair_logged = 1;
      log_pair = true;
      std::memcpy(sl, a->sel_local, sizeof sl);
      std::memcpy(sr, a->sel_remote, sizeof sr);
      std::memcpy(sla, a->sel_local_addr, sizeof sla);
      std::memcpy(sra, a->sel_remote_addr, sizeof sra);
    }
  }
  if (log_pair) {
    std::fprintf(stderr, "rnet_ice: selected candidates\n  local:  %s\n  remote: %s\n", sl[0] ? sl : "(none)",
                 sr[0] ? sr : "(none)");
    const char* lk = rnet_ice_candidate_kind(sl);
    const char* rk = rnet_ice_candidate_kind(sr);
    if (a->force_relay && (std::strcmp(lk, "relay") != 0 || std::strcmp(rk, "relay") != 0))
      std::fprintf(stderr, "rnet_ice: force_relay but pair is local=%s remote=%s (non-relay was stripped from signals)\n",
                   lk, rk);
    std::fprintf(stderr, "rnet_ice: selected addresses local=%s remote=%s\n", sla, sra);
  }
  for (uint32_t i = 0; i < n; ++i) emit(a, RNET_SIG_LOCAL_CAND, lines[i]);
  if (done) emit(a, RNET_SIG_END_OF_CANDS, "");
}

void rnet_ice_agent_push_signal(RnetIceAgent* a, const RnetSignal* sig) {
  if (!a || !sig) return;
  char text[RNET_SIGNAL_TEXT];
  std::memcpy(text, sig->text, RNET_SIGNAL_TEXT_MAX);
  text[RNET_SIGNAL_TEXT_MAX] = 0;
  switch (sig->kind) {
    case RNET_SIG_REMOTE_DESC: {
      if (a->frozen || !text[0] || !a->nice) return;
      if (a->remote_desc) {
        // The peer restarted ICE: a peer that gave up on direct paths goes
        // relay-only, and so does this side when it can.
        if (a->turn_count && !a->force_relay) {
          a->force_relay = 1;
          a->fallback_done = 1;
          std::fprintf(stderr, "rnet_ice: peer ICE restart — adopting force_relay\n");
        }
        if (!recreate(a)) return;
      }
      apply_remote_description(a, text);
      return;
    }
    case RNET_SIG_REMOTE_CAND: apply_remote_candidate(a, text); return;
    case RNET_SIG_END_OF_CANDS:
      if (a->nice) nice_agent_peer_candidate_gathering_done(a->nice, a->stream);
      return;
    case RNET_SIG_PERMISSION:
      a->controlling = sig->flag ? 1 : 0;
      if (a->controlling && a->gathering_pending && !a->gathering_started) gather(a);
      return;
    default: return;
  }
}

void rnet_ice_agent_set_emit(RnetIceAgent* a, RnetIceEmitFn emit_fn, void* user) {
  if (!a) return;
  a->emit = emit_fn;
  a->emit_user = user;
}

void rnet_ice_agent_freeze(RnetIceAgent* a) {
  if (a) a->frozen = 1;
}
int rnet_ice_agent_is_frozen(const RnetIceAgent* a) { return a && a->frozen ? 1 : 0; }
uint32_t rnet_ice_agent_state(const RnetIceAgent* a) { return a ? a->state.load() : 0; }

int rnet_ice_agent_send(RnetIceAgent* a, const void* bytes, int length) {
  if (!a || !a->nice || !bytes || length <= 0) return -1;
  const uint32_t st = a->state.load();
  if (st != RNET_ICE_CONNECTED && st != RNET_ICE_COMPLETED) return -1;
  const gint n = nice_agent_send(a->nice, a->stream, 1, guint(length), static_cast<const gchar*>(bytes));
  return n < 0 ? -1 : length;
}

namespace {

bool ring_take(RnetIceAgent* a, void* buf, size_t cap, size_t* length, uint64_t* arrival_ms) {
  std::lock_guard<std::mutex> lk(a->lock);
  if (a->recv_count == 0) return false;
  const RnetIceRecvSlot& s = a->recv[a->recv_read];
  const size_t n = s.length < cap ? size_t(s.length) : cap;
  if (buf && n) std::memcpy(buf, s.bytes, n);
  if (length) *length = n;
  if (arrival_ms) *arrival_ms = s.arrival_ms;
  a->recv_read = (a->recv_read + 1) % RNET_ICE_RECV_SLOTS;
  --a->recv_count;
  a->recv_ready.store(a->recv_count, std::memory_order_release);
  return true;
}

// A STUN message (RFC 5389: two zero bits, then the magic cookie at 4).
bool looks_stun(const uint8_t* p, size_t n) {
  return n >= 20 && (p[0] & 0xC0) == 0 && p[4] == 0x21 && p[5] == 0x12 && p[6] == 0xA4 && p[7] == 0x42;
}

// The owner reads the selected socket itself, and the GLib thread has let
// go of it.
bool owner_has_socket(const RnetIceAgent* a) {
  return a->owner_reads == 1 && a->let_go.load(std::memory_order_acquire) == a->let_go_asked;
}

gboolean on_let_go(gpointer data) {
  static_cast<RnetIceAgent*>(data)->let_go.fetch_add(1, std::memory_order_release);
  return G_SOURCE_REMOVE;
}

// Takes the completed agent's selected direct socket over from the GLib
// thread. A relayed path stays with libnice, which unwraps TURN framing.
void owner_take_socket(RnetIceAgent* a) {
  const bool was_reading = a->owner_reads == 1;
  owner_reads_reset(a);
  a->owner_pair = a->pair_changes.load();
  a->owner_reads = 2;
  GSocket* sock = nice_agent_get_selected_socket(a->nice, a->stream, 1);
  NiceCandidate* local = nullptr;
  NiceCandidate* remote = nullptr;
  if (!sock || !nice_agent_get_selected_pair(a->nice, a->stream, 1, &local, &remote) || !remote ||
      nice_address_ip_version(&remote->addr) != 4 || g_socket_get_fd(sock) < 0) {
    if (sock) g_object_unref(sock);
    // A new pair that is relayed goes back to libnice's reading.
    if (was_reading) nice_agent_attach_recv(a->nice, a->stream, 1, s_ctx, on_recv, a);
    return;
  }
  std::memset(&a->owner_peer, 0, sizeof a->owner_peer);
  nice_address_copy_to_sockaddr(&remote->addr, reinterpret_cast<struct sockaddr*>(&a->owner_peer));
  a->owner_socket = sock;
  a->owner_fd = g_socket_get_fd(sock);
  if (!a->owner_ctx) a->owner_ctx = g_main_context_new();
  nice_agent_attach_recv(a->nice, a->stream, 1, a->owner_ctx, nullptr, nullptr);
  a->owner_reads = 1;
  if (was_reading) return;
  // libnice calls the GLib thread's callback outside its lock, after it
  // has read the datagram: one read just before the callback went may
  // still be on its way to the ring. The owner reads the socket once that
  // thread has run what it was running (the source goes ahead of any
  // later call, the agent's teardown among them: one priority, in order).
  ++a->let_go_asked;
  GSource* src = g_idle_source_new();
  g_source_set_priority(src, G_PRIORITY_HIGH);
  g_source_set_callback(src, on_let_go, a, nullptr);
  g_source_attach(src, s_ctx);
  g_source_unref(src);
}

enum OwnerHead { kHeadNone = -1, kHeadLibnice = 0, kHeadOurs = 1, kHeadKeepalive = 2 };

// The datagram at the head of the owner's socket: the peer's data; a STUN
// Binding indication (a keepalive: nothing answers one, and nothing needs
// to see it); or something for libnice (other STUN, another sender).
OwnerHead owner_head(RnetIceAgent* a, uint8_t* tmp, size_t cap, size_t* n) {
  PlatInetAddr from{};
  const long got = plat_udp_peekfrom(a->owner_fd, tmp, cap, &from);
  if (got < 0) return kHeadNone;
  *n = size_t(got);
  if (looks_stun(tmp, *n)) return tmp[0] == 0x00 && tmp[1] == 0x11 ? kHeadKeepalive : kHeadLibnice;
  const bool peer = from.family == PLAT_AF_INET && from.addr == a->owner_peer.addr && from.port == a->owner_peer.port;
  return peer ? kHeadOurs : kHeadLibnice;
}

// What is not ours is libnice's to read (it answers STUN and hands data to
// the ring): its callback is attached for as long as the owner runs the
// sockets' context, until the head of the socket is ours again or it is
// empty. libnice's non-blocking receive cannot do it: it read nothing here
// (its reading goes by the context's callback), and a keepalive stayed at
// the head of the socket with all of the peer's datagrams behind it.
void owner_let_libnice_read(RnetIceAgent* a) {
  nice_agent_attach_recv(a->nice, a->stream, 1, a->owner_ctx, on_recv, a);
  uint8_t tmp[RNET_ICE_RECV_BYTES + 1];
  size_t n = 0;
  // Bounded: a flood of what is not ours waits for the next read.
  for (int i = 0; i < 16; ++i) {
    g_main_context_iteration(a->owner_ctx, FALSE);
    if (owner_head(a, tmp, sizeof tmp, &n) != kHeadLibnice) break;
  }
  nice_agent_attach_recv(a->nice, a->stream, 1, a->owner_ctx, nullptr, nullptr);
}

bool owner_take(RnetIceAgent* a, void* buf, size_t cap, size_t* length, uint64_t* arrival_ms) {
  uint8_t tmp[RNET_ICE_RECV_BYTES + 1];
  // Bounded: a run of keepalives, empty or oversized datagrams cannot hold
  // the owner here.
  for (int i = 0; i < 16; ++i) {
    size_t n = 0;
    const OwnerHead head = owner_head(a, tmp, sizeof tmp, &n);
    if (head == kHeadNone) return false;
    if (head == kHeadLibnice) {
      owner_let_libnice_read(a);
      // What it took comes before what is still in the socket.
      if (ring_take(a, buf, cap, length, arrival_ms)) return true;
      continue;
    }
    if (plat_net_recv_nowait(a->owner_fd, tmp, sizeof tmp) < 0) return false;
    if (head == kHeadKeepalive || n == 0 || n > RNET_ICE_RECV_BYTES) continue;  // as the ring refuses them
    const size_t c = n < cap ? n : cap;
    if (buf && c) std::memcpy(buf, tmp, c);
    if (length) *length = c;
    if (arrival_ms) *arrival_ms = rnet_os_monotonic_ms();
    return true;
  }
  return false;
}

}  // namespace

// While the agent connects, libnice's receive callback fills the ring on
// the GLib thread: connectivity checks need a reader at all times. Once it
// has completed on a direct path, the owner reads that socket itself: a
// datagram then waits for no wake-up of the GLib thread and no hand-over
// between threads, which was most of its way's cost. Data from the selected
// peer is taken as it is (libnice adds nothing to it on a direct path) and
// keepalives are dropped; other STUN and anything from elsewhere libnice
// reads, on this thread, until the socket's head is ours again. What the
// callback queued is always read first.
int rnet_ice_agent_recv_at(RnetIceAgent* a, void* buf, size_t cap, size_t* length, uint64_t* arrival_ms) {
  if (!a) return -1;
  if (a->recv_ready.load(std::memory_order_acquire) != 0 && ring_take(a, buf, cap, length, arrival_ms)) return 0;
  if (!a->nice) return -1;
  if (a->owner_reads == 0 || a->pair_changes.load() != a->owner_pair) {
    if (a->state.load() != RNET_ICE_COMPLETED) return -1;
    owner_take_socket(a);
    // A callback that ran while the reading was taken over left its datagram.
    if (ring_take(a, buf, cap, length, arrival_ms)) return 0;
  }
  if (!owner_has_socket(a)) return -1;
  return owner_take(a, buf, cap, length, arrival_ms) ? 0 : -1;
}

int rnet_ice_agent_owner_reads(const RnetIceAgent* a) {
  return a && owner_has_socket(a) ? 1 : 0;
}

int rnet_ice_agent_recv(RnetIceAgent* a, void* buf, size_t cap, size_t* length) {
  return rnet_ice_agent_recv_at(a, buf, cap, length, nullptr);
}

uint32_t rnet_ice_agent_recv_drops(const RnetIceAgent* a) {
  if (!a) return 0;
  std::lock_guard<std::mutex> lk(const_cast<RnetIceAgent*>(a)->lock);
  return a->recv_drops;
}

void rnet_ice_agent_selected_info(RnetIceAgent* a, char* kind, size_t kind_cap, char* local, size_t local_cap,
                                  char* remote, size_t remote_cap) {
  char sl[RNET_ICE_CAND_BYTES] = "", sr[RNET_ICE_CAND_BYTES] = "", la[64] = "", ra[64] = "";
  if (a) {
    std::lock_guard<std::mutex> lk(a->lock);
    std::memcpy(sl, a->sel_local, sizeof sl);
    std::memcpy(sr, a->sel_remote, sizeof sr);
    std::memcpy(la, a->sel_local_addr, sizeof la);
    std::memcpy(ra, a->sel_remote_addr, sizeof ra);
  }
  if (kind && kind_cap) copy_text(kind, kind_cap, rnet_ice_path_kind(sl[0] ? sl : nullptr, sr[0] ? sr : nullptr));
  if (local && local_cap) copy_text(local, local_cap, la);
  if (remote && remote_cap) copy_text(remote, remote_cap, ra);
}

const char* rnet_ice_path_kind(const char* local_line, const char* remote_line) {
  if (!local_line && !remote_line) return "unknown";
  const char* lk = rnet_ice_candidate_kind(local_line);
  const char* rk = rnet_ice_candidate_kind(remote_line);
  if (std::strcmp(lk, "relay") == 0 || std::strcmp(rk, "relay") == 0) return "relay";
  return std::strcmp(rk, "unknown") != 0 ? rk : lk;
}

int rnet_ice_agent_has_turn(const RnetIceAgent* a) { return a && a->turn_count ? 1 : 0; }
int rnet_ice_agent_is_force_relay(const RnetIceAgent* a) { return a && a->force_relay ? 1 : 0; }
int rnet_ice_agent_remote_only_private(const RnetIceAgent* a) {
  return a && a->remote_count > 0 && a->public_count == 0 ? 1 : 0;
}
int rnet_ice_agent_relay_fallback_done(const RnetIceAgent* a) { return a && a->fallback_done ? 1 : 0; }
void rnet_ice_agent_mark_relay_fallback_done(RnetIceAgent* a) {
  if (a) a->fallback_done = 1;
}
int rnet_ice_agent_remote_candidates(const RnetIceAgent* a) { return a ? a->remote_count : 0; }
int rnet_ice_agent_remote_ignored(const RnetIceAgent* a) { return a ? a->remote_ignored : 0; }

int rnet_ice_agent_restart_force_relay(RnetIceAgent* a) {
  if (!a || !a->turn_count || a->fallback_done) return -1;
  a->force_relay = 1;
  a->fallback_done = 1;
  std::fprintf(stderr, "rnet_ice: auto TURN fallback — restarting ICE with force_relay (STUN/host path failed or stalled)\n");
  a->frozen = 0;
  if (!recreate(a)) return -1;
  if (a->controlling) return gather(a);
  a->gathering_pending = 1;
  return 0;
}

// Holds the GLib thread as a machine that does not schedule it would.
void rnet_ice_hold_loop_for_test(uint32_t ms) {
  static std::atomic<uint32_t> s_holds_begun{0};
  const uint32_t before = s_holds_begun.load();
  {
    std::lock_guard<std::mutex> lk(s_loop_mu);
    if (!s_ctx) return;
    GSource* src = g_idle_source_new();
    g_source_set_priority(src, G_PRIORITY_HIGH);
    g_source_set_callback(
        src,
        [](gpointer data) -> gboolean {
          s_holds_begun.fetch_add(1);
          rnet_os_sleep_micros(uint32_t(reinterpret_cast<uintptr_t>(data)) * 1000u);
          return G_SOURCE_REMOVE;
        },
        reinterpret_cast<gpointer>(uintptr_t(ms)), nullptr);
    g_source_attach(src, s_ctx);
    g_source_unref(src);
  }
  // Bounded: returns once the thread is held, or after 5 s.
  for (int i = 0; i < 5000 && s_holds_begun.load() == before; ++i) rnet_os_sleep_micros(1000);
}

const char* rnet_ice_state_name(uint32_t state) {
  static const char* const kNames[] = {"idle", "gathering", "connecting", "connected", "completed", "failed"};
  return state < 6 ? kNames[state] : "unknown";
}
