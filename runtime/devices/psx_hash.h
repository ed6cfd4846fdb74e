// CRC-32 (IEEE 802.3, reflected 0xEDB88320) and SHA-256 (FIPS 180-4), shared
// by the whole program: disc checksums, state digests, fingerprints.
#pragma once
#include <cstddef>
#include <cstdint>

// Advances a CRC register: no initial value, no final complement, so calls
// chain over consecutive pieces. Start at 0xFFFFFFFF, complement at the end.
uint32_t crc32_update(uint32_t crc, const void* data, size_t length);
// out[j] = crc32_update(0, blocks[j], 128) for four 128-byte blocks, worked
// out side by side.
void crc32_update_128x4(const void* const blocks[4], uint32_t out[4]);
// The complete CRC-32 of one buffer (the one zlib and PNG use).
uint32_t crc32_compute(const void* data, size_t length);
// Test seam: use the table code even where the CPU offers the folding path
// (the register must be identical either way).
void crc32_force_tables(bool forced);
// Test seam: the 128-bit folding even where the CPU folds 512-bit registers.
void crc32_force_narrow_fold(bool forced);

struct PsxSha256Ctx {
  uint32_t state[8];
  uint64_t total;     // bytes hashed so far
  uint8_t block[64];  // bytes of the incomplete block
  uint64_t buffered;  // 0..63
};

void psx_sha256_init(PsxSha256Ctx* ctx);
void psx_sha256_update(PsxSha256Ctx* ctx, const void* data, size_t length);
void psx_sha256_final(PsxSha256Ctx* ctx, uint8_t out[32]);
void psx_sha256_compute(const void* data, size_t length, uint8_t out[32]);
// A digest as 64 lower-case hexadecimal digits and a NUL.
void psx_sha256_hex(const uint8_t digest[32], char out[65]);
// Test and bench seam: the scalar rounds even where the CPU has SHA
// instructions (the digest must be identical either way).
void psx_sha256_force_scalar(bool forced);
bool psx_sha256_uses_cpu_extensions();

enum PsxFileHashResult {
  PSX_FILE_HASH_OK = 0,
  PSX_FILE_HASH_OPEN_FAILED = 1,
  PSX_FILE_HASH_READ_FAILED = 2,
  PSX_FILE_HASH_CANCELED = 3,
};
// SHA-256 of a whole file; `out` is written only on PSX_FILE_HASH_OK.
PsxFileHashResult psx_sha256_file(const char* path, uint8_t out[32]);
// The same, telling `go_on` how far it is (bytes done of the file's size)
// before each 16 MiB; a go_on that returns 0 stops it (CANCELED).
PsxFileHashResult psx_sha256_file_watched(const char* path, uint8_t out[32],
                                          int (*go_on)(void* ctx, uint64_t done, uint64_t total), void* ctx);

// Test seam: force the platform provider to be unavailable so the built-in
// fallback pass runs (the digest must be identical either way).
void psx_sha256_file_disable_platform(bool disabled);
