// Hashes for the lobby: SHA-1 for the WebSocket accept key, SHA-256 and
// HMAC-SHA256 for the account's challenge proof. SHA-256 is the program's
// one implementation (the disc and state digests use it too) under the
// names this library's callers know.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/devices/psx_hash.h"

// One-shot SHA-1 (FIPS 180-4): 20 bytes, big-endian words.
void rnet_sha1(const void* data, size_t length, uint8_t out[20]);

typedef PsxSha256Ctx RnetSha256Ctx;
void rnet_sha256_init(RnetSha256Ctx* ctx);
void rnet_sha256_update(RnetSha256Ctx* ctx, const void* data, size_t length);
void rnet_sha256_final(RnetSha256Ctx* ctx, uint8_t out[32]);
void rnet_sha256_compute(const void* data, size_t length, uint8_t out[32]);

// HMAC-SHA256 (RFC 2104, 64-byte block) of the message's bytes under the
// key's bytes, both up to their NUL: 64 lowercase hexadecimal digits and a
// NUL in out. A null key or message counts as empty.
void hmac_sha256_hex(const char* key, const char* message, char out[65]);
