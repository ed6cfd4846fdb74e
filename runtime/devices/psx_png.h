// The program's one PNG writer, for every picture it saves: renderer
// screenshots and dumps, the launcher's screenshots, font pages and title
// art. It needs no compression library: the image goes into one IDAT chunk
// as a zlib stream of stored (uncompressed) deflate blocks, every row with
// filter type 0, so a file is about the size of its pixels and writing it
// is a straight copy. Rows go into the file in the order given (the first
// row is the image's top); callers flip GL read-backs themselves.
//
// Sizes are computed in 64 bits. An empty image, or one whose IDAT would
// pass the 2^31 - 1 bytes a PNG chunk may hold, is refused instead of being
// written corrupt. Cold path: allocates freely, any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// The most data one PNG chunk may hold.
constexpr uint64_t kPngMaxChunkBytes = 0x7FFFFFFFu;

// Bytes of the PNG file for such an image, or 0 when it would be refused:
// a side of 0 or above 2^31 - 1, `channels` not 3 (RGB) or 4 (RGBA), or an
// IDAT over kPngMaxChunkBytes.
uint64_t png_file_size(uint32_t width, uint32_t height, int channels);

// Writes one chunk at `at`: the length, the type, the `length` data bytes
// (copied from `data`, which may already be at at + 8), and the CRC-32 of
// type and data. Needs 12 + length bytes; returns the end.
uint8_t* png_chunk(uint8_t* at, const char type[4], const uint8_t* data, uint32_t length);

// Encodes `height` rows of `width` pixels of `channels` bytes each (8-bit
// RGB or RGBA, rows packed without padding) into *out, replacing what it
// held (a buffer already of the file's size is overwritten in place). 1 on
// success; 0 when the image is refused or memory ran out, with
// the reason in err (cut to err_len; err may be null) and *out emptied.
int png_encode_channels(const uint8_t* pixels, uint32_t width, uint32_t height, int channels,
                        std::vector<uint8_t>* out, char* err, size_t err_len);

// Test seam: the rows copied, then summed and checked in passes of their
// own, even where the CPU does all three in one (the bytes are the same).
void png_force_separate_passes(bool forced);

// Encodes the image and replaces the file at `path` with it atomically
// (a temporary file beside it, renamed into place), so a failure never
// leaves a partial PNG and keeps an older file as it was. 1 on success; 0
// with "cannot write <path>: <reason>" in err.
int png_write_channels(const char* path, const uint8_t* pixels, uint32_t width, uint32_t height, int channels,
                       char* err, size_t err_len);

// The player's screenshots: the same image compressed (each row filtered by
// its left neighbour, or to zeros when it repeats the row above, deflated
// at zlib's fastest level, a large picture in up to four bands of rows at
// once that together form one deflate stream: a console picture's flat
// areas and scaled-up pixels shrink to a small part of its bytes, at a cost
// well inside a frame on the thread that writes it) and written as a new
// file: a temporary file beside it (not flushed to the disk: a power cut can
// lose only this new picture), moved to `path` only when no file of that
// name exists, so an older picture is never replaced. 1 on success; 0 with "cannot write <path>: <reason>" in
// err ("already exists" when the name is taken).
int png_encode_compressed(const uint8_t* pixels, uint32_t width, uint32_t height, int channels,
                          std::vector<uint8_t>* out, char* err, size_t err_len);
int png_write_new(const char* path, const uint8_t* pixels, uint32_t width, uint32_t height, int channels, char* err,
                  size_t err_len);
