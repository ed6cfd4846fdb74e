// Movie content encoder of ours: the inverse of the runtime's MDEC and
// XA-ADPCM decoders, so a disc of our own can carry a real movie stream.
// Video: RGB frames (width and height multiples of 16) become run-length
// MDEC streams, macroblocks in columns of 16 pixels top to bottom, each
// macroblock Cr, Cb, Y1..Y4, every block ended by 0xFE00; the stream is
// padded with 0xFE00 to whole 32-bit words. The quantisation and scale
// tables travel as the MDEC's own set-table commands. Audio: stereo
// 37,800 Hz frames become the 18 sound groups of one Form 2 sector, each
// 28-sample block with the filter and range of least squared error against
// what the decoder will rebuild. Pure functions over caller buffers; used at
// build time by the movie disc tool and by tests and benchmarks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct MovieMdecTables {
  uint8_t quant_y[64], quant_c[64];  // zig-zag order
  int16_t scale[64];                 // IDCT matrix as sent: frequency rows
};

enum : int {
  MOVIE_XA_FRAMES_PER_SECTOR = 2016,  // stereo frames of one 37,800 Hz sector
  MOVIE_XA_SECTOR_BYTES = 2304,       // 18 sound groups of 128 bytes
  MOVIE_XA_RATE = 37800,
};

void movie_mdec_default_tables(MovieMdecTables* t);
// The set-quant (luma and chroma) and set-scale commands with their
// parameters, as words for DMA channel 0.
std::vector<uint32_t> movie_mdec_table_words(const MovieMdecTables& t);
// Encodes one frame of packed RGB888 rows. qscale 1..63.
std::vector<uint16_t> movie_mdec_encode_frame(const uint8_t* rgb, int width, int height, const MovieMdecTables& t,
                                              int qscale);
// The decode command word for a stream of `halfwords` (whole words),
// 24-bit (depth24 != 0) or 15-bit output.
uint32_t movie_mdec_decode_command(size_t halfwords, int depth24);

// Puts decoded macroblocks (16x16, bpp 2 or 3 bytes, in stream order) back
// into a frame of `width` x `height` pixels of bpp bytes.
void movie_mdec_place_macroblocks(const uint8_t* blocks, int width, int height, int bpp, uint8_t* frame);

struct MovieXaEncoder {
  int32_t hist[2][2];  // per channel: newest and older previous sample
};
void movie_xa_encoder_init(MovieXaEncoder* e);
// 2,016 interleaved stereo frames into the 2,304 sound-group bytes.
void movie_xa_encode_sector(MovieXaEncoder* e, const int16_t* frames, uint8_t* out);

// Test content: a moving pattern of colour bars, a sliding square and the
// frame number in large digits; and a sine tone.
void movie_test_frame(int frame, int width, int height, uint8_t* rgb);
void movie_tone(double hz, int rate, int64_t first_frame, int frames, int amplitude, int16_t* stereo);
