// Sealed datagrams (see rnet_seal.h): the key pair and the exchange by
// OpenSSL's X25519, the tag by our HMAC-SHA256.
#include "net/transport/rnet_seal.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "net/transport/rnet_os.h"
#include "net/transport/rnet_proto.h"

namespace {

constexpr int kHeaderBytes = 14;  // magic, type, session id, sender, three bytes
constexpr char kLabel[] = "kelvane-datagram-seal-1";

uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// HMAC-SHA256 (RFC 2104) key blocks taken in once: each tag then costs the
// message and two short finishes.
void hmac_key(const uint8_t key[32], PsxSha256Ctx* inner, PsxSha256Ctx* outer) {
  uint8_t pad[64];
  for (int i = 0; i < 64; ++i) pad[i] = uint8_t((i < 32 ? key[i] : 0) ^ 0x36);
  psx_sha256_init(inner);
  psx_sha256_update(inner, pad, sizeof pad);
  for (int i = 0; i < 64; ++i) pad[i] = uint8_t((i < 32 ? key[i] : 0) ^ 0x5C);
  psx_sha256_init(outer);
  psx_sha256_update(outer, pad, sizeof pad);
}

void hmac(const PsxSha256Ctx& inner, const PsxSha256Ctx& outer, const void* data, size_t n, uint8_t out[32]) {
  PsxSha256Ctx c = inner;
  uint8_t mid[32];
  psx_sha256_update(&c, data, n);
  psx_sha256_final(&c, mid);
  c = outer;
  psx_sha256_update(&c, mid, sizeof mid);
  psx_sha256_final(&c, out);
}

// The X25519 secret shared with `peer_pub`; false for a point that gives
// none (the library refuses the small-order ones).
bool shared_secret(const uint8_t priv[32], const uint8_t peer_pub[32], uint8_t out[32]) {
  EVP_PKEY* mine = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv, 32);
  EVP_PKEY* theirs = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_pub, 32);
  EVP_PKEY_CTX* ctx = mine ? EVP_PKEY_CTX_new(mine, nullptr) : nullptr;
  size_t len = 32;
  const bool ok = ctx && theirs && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, theirs) == 1 &&
                  EVP_PKEY_derive(ctx, out, &len) == 1 && len == 32;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(theirs);
  EVP_PKEY_free(mine);
  return ok;
}

bool checksum_ok(const uint8_t* buf, int length) {
  return length >= kHeaderBytes + 4 && rnet_proto_checksum(buf, size_t(length - 4)) == get32(buf + length - 4);
}

bool tag_ok(const RnetSealPeer& p, const uint8_t* buf, int length) {
  if (!p.keyed || length < kHeaderBytes + 4 + int(RNET_SEAL_TAG)) return false;
  uint8_t mac[32];
  hmac(p.inner, p.outer, buf, size_t(length) - RNET_SEAL_TAG, mac);
  uint8_t diff = 0;
  for (uint32_t i = 0; i < RNET_SEAL_TAG; ++i) diff |= uint8_t(mac[i] ^ buf[size_t(length) - RNET_SEAL_TAG + i]);
  return diff == 0;
}

bool same_addr(const RnetSockaddrIn& a, const RnetSockaddrIn& b) {
  return a.family == b.family && a.port == b.port && a.addr == b.addr;
}

// HELLO, READY, START and BYE: what links (and unlinks) a match.
bool handshake(const uint8_t* buf) {
  const int type = buf[4] | buf[5] << 8;
  return type == RNET_MSG_HELLO || type == RNET_MSG_READY || type == RNET_MSG_START || type == RNET_MSG_BYE;
}

// "the peer" (the direct link's) or "seat N", for the log.
const char* peer_name(int peer, char* out, size_t n) {
  if (peer == int(RNET_SEAL_DIRECT))
    std::snprintf(out, n, "the peer");
  else
    std::snprintf(out, n, "seat %d", peer);
  return out;
}

// The length of a sealed datagram's body: the counted layout when its
// trailer stands before a counter, else the tag right after the trailer.
int sealed_body(const uint8_t* buf, int length) {
  const int counted = length - int(RNET_SEAL_MAX), plain = length - int(RNET_SEAL_TAG);
  return counted >= kHeaderBytes + 4 && checksum_ok(buf, counted) ? counted : plain;
}

// Takes a counted datagram's counter unless it was taken before or lies
// below the window: false for a replay.
bool take_counter(RnetSealPeer& p, uint32_t n) {
  if (n == 0) return false;  // counters start at 1
  if (n > p.top) {
    const uint32_t shift = n - p.top;
    p.window = shift >= 64 ? 0 : p.window << shift;
    p.window |= 1;
    p.top = n;
    return true;
  }
  const uint32_t back = p.top - n;
  if (back >= RNET_SEAL_WINDOW || (p.window >> back & 1)) return false;
  p.window |= uint64_t(1) << back;
  return true;
}

// A KEY of this session: exactly its length, its checksum right.
bool is_key(const RnetSeal* s, const uint8_t* buf, int length) {
  return length == int(RNET_SEAL_KEY_BYTES) && get32(buf) == s->magic && get32(buf + 6) == s->session_id &&
         (buf[4] | buf[5] << 8) == int(RNET_SEAL_KEY_TYPE) && checksum_ok(buf, length);
}

// A peer's offered key. Until it is proven, the newest key stands (a first
// one may have been damaged or forged); after that it never changes. A key
// that says the peer counts makes it counted for good.
void take_key(RnetSeal* s, RnetSealPeer& p, const uint8_t* pub, bool counted) {
  if (p.keyed && std::memcmp(p.pub, pub, 32) == 0) {
    if (counted) p.counted = 1;
    return;
  }
  uint8_t secret[32];
  if (p.proven || !shared_secret(s->priv, pub, secret)) {
    ++s->keys_refused;
    return;
  }
  // Both ends derive the same key: the label and the session's words under
  // the shared secret.
  uint8_t msg[sizeof kLabel + 8];
  std::memcpy(msg, kLabel, sizeof kLabel);
  put32(msg + sizeof kLabel, s->magic);
  put32(msg + sizeof kLabel + 4, s->session_id);
  PsxSha256Ctx inner, outer;
  hmac_key(secret, &inner, &outer);
  uint8_t key[32];
  hmac(inner, outer, msg, sizeof msg, key);
  hmac_key(key, &p.inner, &p.outer);
  std::memcpy(p.pub, pub, 32);
  p.keyed = 1;
  // A new sealing key: no seal of the old one opens, the counters start over.
  p.counted = counted;
  p.sent = p.top = 0;
  p.window = 0;
  // The code both ends compute alike: the two keys in byte order.
  const bool ours_first = std::memcmp(s->pub, pub, 32) < 0;
  PsxSha256Ctx h;
  uint8_t digest[32];
  psx_sha256_init(&h);
  psx_sha256_update(&h, ours_first ? s->pub : pub, 32);
  psx_sha256_update(&h, ours_first ? pub : s->pub, 32);
  psx_sha256_final(&h, digest);
  std::snprintf(p.code, sizeof p.code, "%02X%02X-%02X%02X-%02X%02X", digest[0], digest[1], digest[2], digest[3],
                digest[4], digest[5]);
  std::memset(secret, 0, sizeof secret);
  std::memset(key, 0, sizeof key);
}

}  // namespace

const char* rnet_seal_code(const RnetSeal* s, int peer) {
  if (!s || peer < 0 || peer >= int(RNET_SEAL_PEERS) || !s->peers[peer].keyed) return "";
  return s->peers[peer].code;
}

void rnet_seal_reset(RnetSeal* s) {
  if (!s) return;
  std::memset(s, 0, sizeof *s);
}

int rnet_seal_start(RnetSeal* s, uint32_t magic, uint32_t session_id, uint8_t wire_id) {
  if (!s) return -1;
  s->magic = magic;
  s->session_id = session_id;
  s->wire_id = wire_id;
  if (s->ready) return 0;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
  EVP_PKEY* key = nullptr;
  size_t priv_len = 32, pub_len = 32;
  const bool ok = ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &key) == 1 &&
                  EVP_PKEY_get_raw_private_key(key, s->priv, &priv_len) == 1 &&
                  EVP_PKEY_get_raw_public_key(key, s->pub, &pub_len) == 1 && priv_len == 32 && pub_len == 32;
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(ctx);
  if (!ok) {
    std::memset(s->priv, 0, sizeof s->priv);
    return -1;
  }
  s->ready = 1;
  return 0;
}

int rnet_seal_open(RnetSeal* s, int peer, uint8_t* buf, int length, uint64_t now_ms) {
  if (!s || !s->ready || peer < 0 || peer >= int(RNET_SEAL_PEERS) || length <= 0) return length;
  RnetSealPeer& p = s->peers[peer];
  if (is_key(s, buf, length)) {
    take_key(s, p, buf + kHeaderBytes, buf[11] & RNET_SEAL_KEY_COUNTED);
    return 0;
  }
  if (tag_ok(p, buf, length)) {
    const int body = sealed_body(buf, length);
    const bool counted = body == length - int(RNET_SEAL_MAX);
    if (counted ? !take_counter(p, get32(buf + body)) : p.counted) {
      // Sent before (or, from a peer that counts, without its counter).
      ++s->replays;
      if (!s->replays_logged) {
        s->replays_logged = 1;
        char whose[32];
        std::fprintf(stderr, "vantro-net: a sealed datagram of %s came again (a replay): dropped\n",
                     peer_name(peer, whose, sizeof whose));
      }
      return 0;
    }
    if (counted) p.counted = 1;
    if (!p.proven) {
      char whose[32];
      std::fprintf(stderr,
                   "vantro-net: sealed with %s; seal code %s (the same on both players' screens unless someone sits "
                   "between them)\n",
                   peer_name(peer, whose, sizeof whose), p.code);
    }
    p.proven = 1;
    return body;
  }
  if (p.proven) {
    // Only the peer's program holds the key: this came from someone else.
    ++s->refused;
    if (!s->refused_logged) {
      s->refused_logged = 1;
      char whose[32];
      std::fprintf(stderr, "vantro-net: a datagram from %s's address did not carry its seal: dropped (forged or damaged)\n",
                   peer_name(peer, whose, sizeof whose));
    }
    return 0;
  }
  // Not proven yet. A peer that never offered a key is read as before. One
  // that did seals everything as soon as it holds ours, so only its
  // handshake passes unchecked: plain, or sealed without its tag while our
  // key for it is missing or still the wrong one. The match's own traffic
  // waits for the seal (the peer offers its key again meanwhile).
  if (checksum_ok(buf, length)) {
    // A keyed peer that still sends plain lacks our key: it is offered
    // again at once (at most every 20 ms).
    if (p.keyed && (!p.plain_ms || now_ms < p.plain_ms || now_ms - p.plain_ms >= 20)) {
      p.plain_ms = now_ms ? now_ms : 1;
      p.key_sent_ms = 0;
    }
    return !p.keyed || handshake(buf) ? length : 0;
  }
  for (int seal : {int(RNET_SEAL_TAG), int(RNET_SEAL_MAX)})
    if (checksum_ok(buf, length - seal)) return handshake(buf) ? length - seal : 0;
  return p.keyed ? 0 : length;
}

int rnet_seal_opens(const RnetSeal* s, int peer, const uint8_t* buf, int length) {
  if (!s || !s->ready || !buf || peer < 0 || peer >= int(RNET_SEAL_PEERS) || !tag_ok(s->peers[peer], buf, length))
    return 0;
  return sealed_body(buf, length);
}

bool rnet_seal_hold_key(RnetSeal* s, const RnetSockaddrIn* from, const uint8_t* buf, int length) {
  if (!s || !s->ready || !from || !is_key(s, buf, length)) return false;
  RnetSealHeld* slot = nullptr;
  for (RnetSealHeld& h : s->held)
    if (h.valid && same_addr(h.from, *from)) slot = &h;
  if (!slot) slot = &s->held[s->held_next++ % (sizeof s->held / sizeof s->held[0])];
  slot->from = *from;
  std::memcpy(slot->pub, buf + kHeaderBytes, 32);
  slot->valid = 1;
  slot->counted = buf[11] & RNET_SEAL_KEY_COUNTED;
  return true;
}

void rnet_seal_take_held(RnetSeal* s, int peer, const RnetSockaddrIn* from) {
  if (!s || !s->ready || !from || peer < 0 || peer >= int(RNET_SEAL_PEERS)) return;
  for (RnetSealHeld& h : s->held) {
    if (!h.valid || !same_addr(h.from, *from)) continue;
    h.valid = 0;
    if (!s->peers[peer].keyed) take_key(s, s->peers[peer], h.pub, h.counted);
  }
}

int rnet_seal_close(RnetSeal* s, int peer, uint8_t* buf, int length, int cap) {
  if (!s || !s->ready || peer < 0 || peer >= int(RNET_SEAL_PEERS) || length <= 0) return length;
  RnetSealPeer& p = s->peers[peer];
  if (!p.keyed || length + int(RNET_SEAL_MAX) > cap) return length;
  if (p.counted) {
    // After 2^32 - 1 datagrams to one peer nothing more is sealed for it
    // (the peer drops what is not): no counter is ever used twice.
    if (p.sent == 0xFFFFFFFFu) return length;
    put32(buf + length, ++p.sent);
    length += int(RNET_SEAL_COUNT);
  }
  uint8_t mac[32];
  hmac(p.inner, p.outer, buf, size_t(length), mac);
  std::memcpy(buf + length, mac, RNET_SEAL_TAG);
  return length + int(RNET_SEAL_TAG);
}

bool rnet_seal_key_due(RnetSeal* s, int peer, uint64_t now_ms, uint8_t out[RNET_SEAL_KEY_BYTES]) {
  if (!s || !s->ready || peer < 0 || peer >= int(RNET_SEAL_PEERS)) return false;
  RnetSealPeer& p = s->peers[peer];
  if (p.proven || (p.key_sent_ms && now_ms >= p.key_sent_ms && now_ms - p.key_sent_ms < RNET_SEAL_KEY_EVERY_MS))
    return false;
  p.key_sent_ms = now_ms ? now_ms : 1;
  std::memset(out, 0, RNET_SEAL_KEY_BYTES);
  put32(out, s->magic);
  out[4] = uint8_t(RNET_SEAL_KEY_TYPE);
  out[5] = 0;
  put32(out + 6, s->session_id);
  out[10] = s->wire_id;
  out[11] = uint8_t(RNET_SEAL_KEY_COUNTED);
  std::memcpy(out + kHeaderBytes, s->pub, 32);
  put32(out + RNET_SEAL_KEY_BYTES - 4, rnet_proto_checksum(out, RNET_SEAL_KEY_BYTES - 4));
  return true;
}
