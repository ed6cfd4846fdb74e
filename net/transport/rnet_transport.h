// RnetTransport: how one session's datagrams reach its peers. Mode 1 is a
// LAN UDP socket, either straight to one peer (given, or learned from the
// first datagram the session accepts) or as the host's hub that relays
// among up to seven guests; mode 2 moves datagrams through a pair of
// functions on one agent (an ICE agent, or a test's fake link); mode 3 is
// the host's ICE hub, one agent per guest seat, that fans each send out to
// every guest and forwards each guest's datagram to the others. Receiving
// never blocks. The link simulator (rnet_netsim.h) is created at the first
// receive of modes 1 and 2 when the environment asks for it and delays what
// this side receives; the ICE hub forwards undelayed and bypasses it.
//
// The hub relays only what belongs to its session: a datagram must decode
// with the session's magic and id, a guest's address is learned only from
// its own HELLO or READY (a seat below the slot count), and a seat's
// address is replaced only after that seat was silent for the rebind time;
// everything else is dropped unseen by the session and never forwarded.
//
// With a guard set, a transport that learns its guests (the hub, or a
// direct link started without a peer) binds a seat only to a sender that
// proves it reads what is sent to its address: an unknown sender's HELLO
// or READY is answered with a challenge for that address (a HELLO of the
// host's seat in the longer form), and the first sender that echoes it
// takes the seat. Another sender for a taken seat is refused with a line
// that names both addresses (once per address). A stranger on the LAN that
// only repeats a match's datagrams can therefore never take a seat.
// Main thread only.
#pragma once
#include <cstdint>

#include "net/transport/rnet_netsim.h"
#include "net/transport/rnet_os.h"
#include "net/transport/rnet_seal.h"

enum RnetTransportMode : uint32_t {
  RNET_TRANSPORT_NONE = 0,
  RNET_TRANSPORT_LAN = 1,
  RNET_TRANSPORT_AGENT = 2,
  RNET_TRANSPORT_ICE_HUB = 3,
};

enum : uint32_t { RNET_MAX_SEATS = 8, RNET_LAN_RECV_BUFFER = 1048576, RNET_HUB_REBIND_MS = 1500 };

// Mode 2's link: send answers the bytes sent or -1; receive answers the
// length of one datagram, 0 when none waits, or -1.
typedef int (*RnetTransportSendFn)(void* agent, const void* bytes, int length);
typedef int (*RnetTransportRecvFn)(void* agent, void* buf, int cap);
// A clock in milliseconds; the transport reads the library's monotonic
// clock when none is set.
typedef uint64_t (*RnetClockFn)(void* user);

// What a LAN hub checks before it learns or forwards a datagram.
struct RnetHubGuard {
  uint32_t magic;
  uint32_t session_id;
  uint8_t slot_count;
  uint32_t rebind_ms;  // silence after which a seat's address may change
};

struct RnetTransport {
  uint32_t mode;
  RnetSocket socket;
  RnetSockaddrIn peer;     // direct: where datagrams go
  RnetSockaddrIn pending;  // direct, learning: source of the last datagram
  uint32_t peer_known;     // direct: peer valid; hub: some guest heard
  uint32_t pending_valid;
  uint32_t learn_peer;
  uint32_t hub;
  uint32_t slot_known[RNET_MAX_SEATS];
  RnetSockaddrIn slot_addr[RNET_MAX_SEATS];
  uint64_t slot_heard_ms[RNET_MAX_SEATS];  // hub: last valid datagram of the seat
  RnetTransportSendFn send_fn;
  RnetTransportRecvFn recv_fn;
  void* agent;
  void* hub_agents[RNET_MAX_SEATS];  // mode 3, by seat; seat 0 stays empty
  uint32_t rotation;                 // mode 3: the seat asked first next time
  RnetNetsim* sim;
  uint32_t sim_tried;
  RnetHubGuard guard;
  uint32_t guard_set;
  RnetClockFn clock;
  void* clock_user;
  // Raw reads left before rnet_transport_recv reports nothing: the session
  // sets it per pump so a flood cannot hold the frame.
  uint32_t read_budget;
  uint64_t raw_reads;    // datagrams taken from the socket or the agent
  uint64_t hub_refused;  // hub: datagrams dropped without learning or forwarding
  // Seat binding (a guard set, learning): the secret the challenges are
  // made from, the last challenge per seat, and the second senders refused.
  uint8_t bind_secret[16];
  RnetSockaddrIn challenged[RNET_MAX_SEATS];
  uint64_t challenged_ms[RNET_MAX_SEATS];
  RnetSockaddrIn refused[4];
  uint32_t refused_count;
  uint64_t second_senders;  // datagrams of a taken seat from another address
  // The peers' seals (rnet_seal.h): opened as datagrams come, made for each
  // keyed peer as they go; a new start makes a new key pair.
  RnetSeal seal;
};

// Clears the record: mode 0, no socket, no clock, an unlimited read budget.
void rnet_transport_init(RnetTransport* t);
// Closes the socket, forgets peers, seats and the agent, destroys the
// simulator (the next receive reads the environment again); the clock and
// the hub guard stay.
void rnet_transport_shutdown(RnetTransport* t);
void rnet_transport_set_clock(RnetTransport* t, RnetClockFn clock, void* user);
void rnet_transport_set_hub_guard(RnetTransport* t, const RnetHubGuard* guard);
void rnet_transport_set_read_budget(RnetTransport* t, uint32_t reads);

// Binds a LAN socket to the "host:port" text `bind`. Without `peer` (null or
// empty) the transport learns its peer; else "host:port" (port 1..65535)
// names it. 0, or -1 with the socket closed and mode 0.
int rnet_transport_start_lan(RnetTransport* t, const char* bind, const char* peer);
// Binds like the above as the host's hub: no peer, guests learned.
int rnet_transport_start_lan_hub(RnetTransport* t, const char* bind);
// Mode 2 over an agent's pair of functions (both required); 0 or -1.
int rnet_transport_start_agent(RnetTransport* t, RnetTransportSendFn send, RnetTransportRecvFn recv, void* agent);

// Mode 3 over the agents of seats 1..7 (index 0 is ignored), all moved by
// the same pair of functions; -1 when a function is missing or no seat has
// an agent. With a hub guard set, a guest's datagram must belong to the
// session and name the agent's own seat, or it is neither seen nor
// forwarded.
int rnet_transport_start_ice_hub(RnetTransport* t, RnetTransportSendFn send, RnetTransportRecvFn recv,
                                 void* const agents[RNET_MAX_SEATS]);

// Offers this transport's key to every peer that has not proven it holds it
// yet (rnet_seal.h), making the key pair first; the session calls it from
// every pump with its magic, id and wire id.
void rnet_transport_seal_pump(RnetTransport* t, uint32_t magic, uint32_t session_id, uint8_t wire_id);

// `length` once sent (a seal tag is not counted); 0 when a hub reached
// nobody; -1 without data, transport, socket or (direct) a known peer.
// Sealed for each keyed peer, whose KEY goes first while it is due.
int rnet_transport_send(RnetTransport* t, const void* bytes, int length);
// One datagram's length, 0 when nothing is waiting, -1 on an error.
int rnet_transport_recv(RnetTransport* t, void* buf, int cap);
// Direct and learning without a peer yet: the pending source becomes the
// peer. The session calls it for each datagram that passed its checks; with
// a guard set the peer is bound by its challenge instead, and this does
// nothing.
void rnet_transport_accept_pending_peer(RnetTransport* t);
// The bound local port of mode 1, 0 otherwise.
int rnet_transport_local_port(const RnetTransport* t);
// Family, port and address equal.
int rnet_transport_same_addr(const RnetSockaddrIn* a, const RnetSockaddrIn* b);
// The challenge the transport sends for `seat` at `from` (tests).
uint32_t rnet_transport_bind_challenge(const RnetTransport* t, int seat, const RnetSockaddrIn* from);
