// XA-ADPCM sector decoding, the per-sector linear resampler to 44,100 Hz and
// the CD audio volume matrix. Pure functions over caller buffers; the CD-ROM
// controller keeps the channel histories between sectors of one stream.
// Samples are signed 16-bit; frames are interleaved left, right.
#pragma once
#include <cstdint>

constexpr int XA_MAX_DECODED_FRAMES = 4032;  // 18 groups x 8 blocks x 28 samples, mono
constexpr int XA_MAX_OUTPUT_FRAMES = 9408;

// Decodes the 18 sound groups at raw sector byte 24 into stereo frames.
// hist_l/hist_r hold the newest and the older previous sample of each
// channel and are updated; mono streams keep one history, stored into both.
// Returns the frame count (2,016 stereo, 4,032 mono).
int xa_decode_sector(const uint8_t* raw, bool stereo, int32_t hist_l[2], int32_t hist_r[2], int16_t* out);

// Linear resampling of one sector from src_rate to 44,100 Hz, starting at
// phase 0; at most max_out frames. Returns the output frame count.
int xa_resample_44100(const int16_t* in, int in_frames, int src_rate, int16_t* out, int max_out);

// Applies the volume matrix (left-to-left, left-to-right, right-to-left,
// right-to-right; 0x80 is unity) unless it is exactly the identity.
void cd_audio_apply_volume(int16_t* frames, int count, const uint8_t vol[4]);
