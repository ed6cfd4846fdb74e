// XA-ADPCM decoding and resampling for the CD-ROM controller's audio path.
// The integer rules here are exact: the prediction filters, rounding and
// clamps decide the samples the player hears, and savestates carry the
// histories, so every build must produce the same bits.
#include "runtime/devices/xa_adpcm.h"

static const int32_t kXaK0[4] = {0, 60, 115, 98};
static const int32_t kXaK1[4] = {0, 0, -52, -55};

static inline int32_t clamp16(int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

// One 28-sample block of a sound group into dst (every `stride` samples).
static void decode_block(const uint8_t* group, int b, int32_t hist[2], int16_t* dst, int stride) {
  const uint8_t hdr = group[4 + b];
  const int filter = (hdr >> 4) & 3;
  const int range = hdr & 0x0F;
  const int shift = range <= 12 ? 12 - range : 0;
  int32_t s1 = hist[0], s2 = hist[1];
  for (int w = 0; w < 28; ++w) {
    const uint8_t byte = group[16 + 4 * w + (b >> 1)];
    int32_t nib = (b & 1) ? (byte >> 4) : (byte & 0x0F);
    if (nib & 8) nib -= 16;
    int32_t s = nib * (1 << shift) + ((s1 * kXaK0[filter] + s2 * kXaK1[filter] + 32) >> 6);
    s = clamp16(s);
    dst[w * stride] = int16_t(s);
    s2 = s1;
    s1 = s;
  }
  hist[0] = s1;
  hist[1] = s2;
}

int xa_decode_sector(const uint8_t* raw, bool stereo, int32_t hist_l[2], int32_t hist_r[2], int16_t* out) {
  int frames = 0;
  for (int g = 0; g < 18; ++g) {
    const uint8_t* group = raw + 24 + g * 128;
    if (stereo) {
      for (int pair = 0; pair < 4; ++pair) {
        decode_block(group, pair * 2, hist_l, out + frames * 2, 2);
        decode_block(group, pair * 2 + 1, hist_r, out + frames * 2 + 1, 2);
        frames += 28;
      }
    } else {
      for (int b = 0; b < 8; ++b) {
        decode_block(group, b, hist_l, out + frames * 2, 2);
        for (int w = 0; w < 28; ++w) out[(frames + w) * 2 + 1] = out[(frames + w) * 2];
        frames += 28;
      }
    }
  }
  if (!stereo) {
    hist_r[0] = hist_l[0];
    hist_r[1] = hist_l[1];
  }
  return frames;
}

int xa_resample_44100(const int16_t* in, int in_frames, int src_rate, int16_t* out, int max_out) {
  int n = 0, j = 0, p = 0;
  while (j < in_frames && n < max_out) {
    const int k = j + 1 < in_frames ? j + 1 : j;
    for (int c = 0; c < 2; ++c) {
      const int32_t a = in[j * 2 + c], d = in[k * 2 + c] - a;
      out[n * 2 + c] = int16_t(a + (int32_t)((int64_t)d * p / 44100));
    }
    ++n;
    p += src_rate;
    if (p >= 44100) {
      ++j;
      p -= 44100;
    }
  }
  return n;
}

void cd_audio_apply_volume(int16_t* frames, int count, const uint8_t vol[4]) {
  if (vol[0] == 0x80 && vol[1] == 0 && vol[2] == 0 && vol[3] == 0x80) return;
  const int32_t ll = vol[0], lr = vol[1], rl = vol[2], rr = vol[3];
  for (int i = 0; i < count; ++i) {
    const int32_t l = frames[i * 2], r = frames[i * 2 + 1];
    frames[i * 2] = int16_t(clamp16(((ll * l) >> 7) + ((rl * r) >> 7)));
    frames[i * 2 + 1] = int16_t(clamp16(((rr * r) >> 7) + ((lr * l) >> 7)));
  }
}
