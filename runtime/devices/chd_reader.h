// Read-only CHD v5 container: header, metadata chain, hunk map and the hunk
// codecs that CD images use (cdlz, cdzl, cdzs, cdfl, zlib, lzma, zstd, stored
// and self references). Every offset and length read from the file is checked
// against the file and the hunk size, the map's CRC-16 and each hunk's CRC-16
// are verified, so a damaged image fails with a message instead of yielding
// garbage. Images that need a parent are refused. Not thread-safe: one
// ChdFile per thread.
#pragma once
#include <cstddef>
#include <cstdint>

enum ChdError {
  CHD_OK = 0,
  CHD_ERR_OPEN = 1,          // file cannot be opened or read
  CHD_ERR_FORMAT = 2,        // not a CHD, wrong version, bad header field
  CHD_ERR_MAP = 3,           // hunk map damaged or inconsistent
  CHD_ERR_PARENT = 4,        // image needs a parent
  CHD_ERR_CODEC = 5,         // codec not supported
  CHD_ERR_DECOMPRESS = 6,    // hunk data damaged
  CHD_ERR_CRC = 7,           // hunk CRC mismatch
  CHD_ERR_ARGUMENT = 8,      // hunk index out of range, null buffer
  CHD_ERR_METADATA = 9,      // metadata chain damaged
  CHD_ERR_METADATA_NOT_FOUND = 19,
};

struct ChdHeader {
  uint32_t version;
  uint32_t compressors[4];  // FourCC, 0 = none
  uint64_t logical_bytes;
  uint64_t map_offset;
  uint64_t meta_offset;
  uint32_t hunk_bytes;
  uint32_t unit_bytes;
  uint32_t hunk_count;
  bool has_parent;
};

struct ChdFile;

// Opens `path` read-only. On failure returns a code, *out stays null and
// err (when given) holds "<path>: <problem>".
int chd_file_open(const char* path, ChdFile** out, char* err, size_t err_len);
// A second handle on the image `chd` has open, for another thread: its own
// file, codec state and message, the same header and map. CHD_ERR_OPEN when
// the file cannot be opened again or no longer has the size it had.
int chd_file_twin(const ChdFile* chd, ChdFile** out);
void chd_file_close(ChdFile* chd);
const ChdHeader* chd_file_header(const ChdFile* chd);
// Copies metadata entry `index` with `tag` into out (at most out_len bytes);
// *result_len receives the entry's full length. CHD_ERR_METADATA_NOT_FOUND
// when there is no such entry.
int chd_file_metadata(ChdFile* chd, uint32_t tag, uint32_t index, void* out, uint32_t out_len,
                      uint32_t* result_len);
// Decodes hunk `hunk` into buf (hunk_bytes long).
int chd_file_read_hunk(ChdFile* chd, uint32_t hunk, void* buf);
// The message of the last failure on this file ("<path>: <problem>").
const char* chd_file_last_error(const ChdFile* chd);

static inline uint32_t chd_fourcc(const char s[4]) {
  return ((uint32_t)(uint8_t)s[0] << 24) | ((uint32_t)(uint8_t)s[1] << 16) | ((uint32_t)(uint8_t)s[2] << 8) |
         (uint32_t)(uint8_t)s[3];
}

// CRC-16/CCITT-FALSE (poly 0x1021, init 0xFFFF), as the map and hunks use.
uint16_t chd_crc16(const void* data, size_t len);
// Rebuilds the sync pattern and the P/Q parity of a 2,352-byte sector whose
// ECC the codecs dropped (the EDC stays as stored).
void chd_cd_ecc_generate(uint8_t* sector);
