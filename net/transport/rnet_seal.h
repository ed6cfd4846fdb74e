// Sealed datagrams: what a peer sends carries a tag only the peers of the
// match can make, so datagrams that someone else sends from a peer's
// address (replays changed and given a valid checksum, or sent again as
// they were) are dropped before anything reads them.
//
// Each transport makes an X25519 key pair when it starts and offers its
// public key to every peer in a KEY datagram (type 28: the common header,
// the 32-byte key, the checksum trailer; 50 bytes) until that peer proves
// it holds it. A peer's key gives both ends the same sealing key (HMAC-SHA256
// over the shared secret, the session's magic and id). A sealed datagram is
// the datagram as the codec wrote it (checksum trailer included), then a
// 32-bit counter (little-endian; 1, 2, ... for each peer it is sealed for),
// then the first four bytes of HMAC-SHA256 under the sealing key of
// everything before them. A counter the receiver took already, or one more
// than 64 below the highest it took, is a replay and dropped.
//
// The KEY's byte 11 says the sender counts (1). Programs before the counter
// left it 0 and seal without one (the tag right after the trailer); such a
// peer is sealed for and read that way, without the replay window. A peer
// whose KEY or first counted datagram showed it counts is never read
// without the counter again.
//
// The key exchange itself is not authenticated: someone who sees the
// first datagrams and answers each end's KEY with a key of his own before
// the peer's arrives sits between them, and both ends seal to him. Each end
// therefore names the exchange by a seal code (the first six bytes of
// SHA-256 over the two public keys in byte order, "XXXX-XXXX-XXXX"), said
// once the peer is proven: both players see the same code unless someone
// sits between them.
//
// Per peer (the direct link's one, or a hub's seat): plain datagrams of a
// peer that never offered a key are read as before. A peer that did seals
// everything as soon as it holds our key; until a sealed datagram of its
// opens, only its handshake (HELLO, READY, START, BYE) passes unchecked (a
// sealed one without its tag while our key for it is missing or wrong), and
// a new KEY replaces the last.
// From the first sealed datagram that opens on, the peer is proven: only
// sealed datagrams that open pass, its key stays, and what else comes from
// its address is dropped and counted. The transport seals
// for every keyed peer, re-sealing what a hub forwards for each guest.
// Main thread only, as the transport.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/transport/rnet_os.h"
#include "runtime/devices/psx_hash.h"

enum : uint32_t {
  RNET_SEAL_TAG = 4,
  RNET_SEAL_COUNT = 4,  // the counter before the tag
  RNET_SEAL_MAX = RNET_SEAL_COUNT + RNET_SEAL_TAG,  // the most a seal adds
  RNET_SEAL_WINDOW = 64,  // counters below the highest taken that may still come
  RNET_SEAL_KEY_COUNTED = 1,  // byte 11 of a KEY: the sender's seals carry the counter
  RNET_SEAL_KEY_TYPE = 28,
  RNET_SEAL_KEY_BYTES = 50,
  RNET_SEAL_KEY_EVERY_MS = 200,  // a KEY to each peer not yet proven, this often
  RNET_SEAL_PEERS = 9,           // the direct link's peer, then the hub's seats 1..7
  RNET_SEAL_DIRECT = 0,
};

struct RnetSealPeer {
  uint8_t pub[32];       // the peer's public key, once offered
  PsxSha256Ctx inner, outer;  // HMAC-SHA256 under the sealing key, past its key blocks
  uint8_t keyed;         // a key is known
  uint8_t proven;        // a sealed datagram of its opened
  uint64_t key_sent_ms;  // our last KEY to it
  uint64_t plain_ms;     // when a plain datagram of its last made our KEY due
  uint8_t counted;       // its seals carry the counter, and ours to it do
  uint32_t sent;         // the counter of our last seal for it
  uint32_t top;          // the highest counter of its taken
  uint64_t window;       // bit n: counter top - n was taken
  char code[16];         // the seal code of our key and its (rnet_seal_code)
};

// A KEY from an address no peer holds yet (a learning host hears its guest
// before it takes it for its peer), kept until a peer at that address is.
struct RnetSealHeld {
  RnetSockaddrIn from;
  uint8_t pub[32];
  uint8_t valid, counted;
};

struct RnetSeal {
  uint8_t priv[32], pub[32];
  uint8_t ready;  // the key pair is made
  uint32_t magic, session_id;
  uint8_t wire_id;
  RnetSealPeer peers[RNET_SEAL_PEERS];
  RnetSealHeld held[8];
  uint32_t held_next;
  uint64_t refused;        // datagrams from a proven peer's address that did not open
  uint64_t keys_refused;   // KEYs that did not give a key (a proven peer's other key, a bad point)
  uint64_t replays;        // sealed datagrams that opened but came before (their counter taken or too old)
  uint32_t refused_logged, replays_logged;
};

// The seal code of our key and `peer`'s, "XXXX-XXXX-XXXX"; "" until keyed.
const char* rnet_seal_code(const RnetSeal* s, int peer);

// Forgets the key pair and every peer: the next start makes new ones.
void rnet_seal_reset(RnetSeal* s);
// Makes the key pair once (the session's magic, id and wire id name the KEYs
// it sends); 0, or -1 without randomness or X25519.
int rnet_seal_start(RnetSeal* s, uint32_t magic, uint32_t session_id, uint8_t wire_id);

// A received datagram of `peer` (RNET_SEAL_DIRECT or a seat; -1 for an
// address no peer holds yet, which passes untouched): its new length with
// the seal taken off, 0 when it is dropped (also a replay) or was a KEY
// (taken here), or the length unchanged. `buf` holds `length` bytes. A plain datagram from a
// keyed peer that is not proven yet makes our KEY due again (it lacks it).
int rnet_seal_open(RnetSeal* s, int peer, uint8_t* buf, int length, uint64_t now_ms);
// When `buf` (`length` bytes) carries `peer`'s tag, its length without the
// seal, else 0: a datagram from an address no peer holds that only that
// peer's program could have sealed (a guest that moved to another address).
// Its counter is not taken.
int rnet_seal_opens(const RnetSeal* s, int peer, const uint8_t* buf, int length);
// From an address no peer holds: true when `buf` is a KEY, kept for the
// peer that address becomes.
bool rnet_seal_hold_key(RnetSeal* s, const RnetSockaddrIn* from, const uint8_t* buf, int length);
// `peer` is at `from`: a key held for that address becomes its own.
void rnet_seal_take_held(RnetSeal* s, int peer, const RnetSockaddrIn* from);
// Seals in place for `peer` when it is keyed, with its next counter when it
// counts: the new length (`cap` must leave RNET_SEAL_MAX bytes of room),
// else the length unchanged.
int rnet_seal_close(RnetSeal* s, int peer, uint8_t* buf, int length, int cap);
// Whether our KEY is due to `peer` at `now_ms` (not yet proven, none sent in
// the last RNET_SEAL_KEY_EVERY_MS); marks it sent. `out` receives the KEY
// datagram (RNET_SEAL_KEY_BYTES).
bool rnet_seal_key_due(RnetSeal* s, int peer, uint64_t now_ms, uint8_t out[RNET_SEAL_KEY_BYTES]);
