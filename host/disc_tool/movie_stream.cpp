// Movie file writer (see movie_stream.h).
#include "host/disc_tool/movie_stream.h"

#include <cstring>
#include <string>

#include "host/disc_tool/disc_sectors.h"
#include "host/disc_tool/movie_encode.h"

// Stores the low 16 bits, low byte first on any host. Higher bits are dropped, which lets put32
// pass its whole value for the lower half.
static void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
static void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

std::vector<uint8_t> movie_stream_frame(const MovieSpec& spec, int frame) {
  std::vector<uint8_t> rgb(size_t(spec.width) * spec.height * 3);
  movie_test_frame(frame, spec.width, spec.height, rgb.data());
  return rgb;
}

namespace {
// Appends sectors to `out` while keeping the LBA, the ADPCM history and the tone position running
// from one sector to the next. It holds `spec` by reference, so the spec must outlive it.
struct Writer {
  const MovieSpec& spec;
  uint32_t lba;
  std::vector<uint8_t> out;
  MovieXaEncoder xa;
  // Stereo frames of tone written so far. Each audio sector starts here, so the sine keeps its
  // phase across the video sectors in between.
  int64_t xa_frame = 0;

  void sector(const DiscSubheader& sub, const uint8_t* data, size_t n) {
    // Growing comes first because it may move the buffer; the pointer to the new sector is taken
    // only afterwards. `lba` then stands one past the last sector written.
    out.resize(out.size() + DISC_RAW);
    disc_sector_mode2(out.data() + out.size() - DISC_RAW, lba++, sub, data, n);
  }
  // Keeps every eighth sector for audio.
  void video(const uint8_t* data, size_t n) {
    // The file header takes slot 0 of the first group, so audio falls at indexes 7, 15, 23 and so
    // on, and the first group has room for six video sectors.
    if (sector_index() % MOVIE_GROUP == MOVIE_GROUP - 1) audio();
    sector({spec.file, spec.channel, DISC_SUB_REALTIME | DISC_SUB_DATA, 0}, data, n);
  }
  void audio() {
    int16_t pcm[MOVIE_XA_FRAMES_PER_SECTOR * 2];
    // The encoder fills 2,304 bytes; the other 20 of the Form 2 data stay zero.
    uint8_t groups[DISC_FORM2_DATA] = {};
    // 2,016 frames at 37,800 Hz last 1/18.75 second. Double speed reads 150 sectors a second, and
    // one in eight is 18.75, so audio arrives as fast as it plays.
    movie_tone(spec.xa_hz, MOVIE_XA_RATE, xa_frame, MOVIE_XA_FRAMES_PER_SECTOR, 8000, pcm);
    xa_frame += MOVIE_XA_FRAMES_PER_SECTOR;
    movie_xa_encode_sector(&xa, pcm, groups);
    sector({spec.file, spec.channel, DISC_SUB_REALTIME | DISC_SUB_FORM2 | DISC_SUB_AUDIO, spec.xa_coding}, groups,
           sizeof groups);
  }
  uint32_t sector_index() const { return uint32_t(out.size() / DISC_RAW); }
};
}  // namespace

std::vector<uint8_t> movie_stream_build(const MovieSpec& spec, uint32_t first_lba) {
  Writer w{spec, first_lba, {}, {}, 0};
  movie_xa_encoder_init(&w.xa);
  MovieMdecTables tables;
  movie_mdec_default_tables(&tables);
  const std::vector<uint32_t> tw = movie_mdec_table_words(tables);
  uint8_t head[DISC_FORM1_DATA] = {};
  std::memcpy(head, "KVMOVIE1", 8);
  put32(head + 8, uint32_t(spec.frames));
  put16(head + 12, uint32_t(spec.width));
  put16(head + 14, uint32_t(spec.height));
  put16(head + 16, uint32_t(spec.fps));
  put16(head + 18, uint32_t(tw.size()));
  // The tables make 66 words (two commands, 32 words of quantisers, 32 of scale), so they end at
  // byte 284 of the header sector.
  for (size_t i = 0; i < tw.size(); ++i) put32(head + 20 + 4 * i, tw[i]);
  w.sector({spec.file, spec.channel, DISC_SUB_DATA, 0}, head, sizeof head);
  for (int f = 0; f < spec.frames; ++f) {
    const std::vector<uint8_t> rgb = movie_stream_frame(spec, f);
    const std::vector<uint16_t> s = movie_mdec_encode_frame(rgb.data(), spec.width, spec.height, tables, spec.qscale);
    const size_t bytes = s.size() * 2;
    // Rounds up: a 5,000-byte stream takes three chunks, the last holding 968 bytes with zeros
    // after it. An empty stream gives no chunk at all.
    const uint32_t chunks = uint32_t((bytes + MOVIE_VIDEO_PAYLOAD - 1) / MOVIE_VIDEO_PAYLOAD);
    for (uint32_t c = 0; c < chunks; ++c) {
      uint8_t sec[DISC_FORM1_DATA] = {};
      std::memcpy(sec, "KVMF", 4);
      put32(sec + 4, uint32_t(f));
      put16(sec + 8, c);
      put16(sec + 10, chunks);
      put32(sec + 12, uint32_t(s.size()));
      const size_t at = size_t(c) * MOVIE_VIDEO_PAYLOAD;
      const size_t n = bytes - at < size_t(MOVIE_VIDEO_PAYLOAD) ? bytes - at : size_t(MOVIE_VIDEO_PAYLOAD);
      std::memcpy(sec + MOVIE_VIDEO_HEADER, reinterpret_cast<const uint8_t*>(s.data()) + at, n);
      w.video(sec, sizeof sec);
    }
  }
  // Audio to the end of the last group, so the tone outlasts the pictures.
  while (w.sector_index() % MOVIE_GROUP != 0) {
    // With 12 sectors written, indexes 12 to 14 become zero padding and 15 audio. Video never
    // fills a group's last slot, so this loop runs at least once and the file ends on an audio
    // sector.
    if (w.sector_index() % MOVIE_GROUP == MOVIE_GROUP - 1) {
      w.audio();
    } else {
      uint8_t pad[DISC_FORM1_DATA] = {};
      w.sector({spec.file, spec.channel, DISC_SUB_REALTIME | DISC_SUB_DATA, 0}, pad, sizeof pad);
    }
  }
  // The last sector closes the record and the file.
  uint8_t* last = w.out.data() + w.out.size() - DISC_RAW;
  // Bytes 16 to 19 are the first copy of the subheader. The sector is rebuilt rather than patched,
  // since the flags also stand in the second copy and the EDC must match them.
  const DiscSubheader sub{last[16], last[17], uint8_t(last[18] | DISC_SUB_EOR | DISC_SUB_EOF), last[19]};
  uint8_t data[DISC_FORM2_DATA];
  // Copied out first, because the rebuild writes over the sector this data comes from.
  std::memcpy(data, last + 24, sizeof data);
  // `lba` has already moved past this sector, hence the minus one.
  disc_sector_mode2(last, w.lba - 1, sub, data, (sub.submode & DISC_SUB_FORM2) ? DISC_FORM2_DATA : DISC_FORM1_DATA);
  return w.out;
}

std::vector<uint8_t> movie_cdda_track(const MovieSpec& spec, uint32_t pregap) {
  // A CD-DA sector is 2,352 bytes of samples without sync or header, or 588 stereo frames of 4
  // bytes; the default 150 sectors give 88,200 frames, two seconds at 44,100 Hz.
  const int frames = spec.cdda_sectors * 588;
  std::vector<uint8_t> out(size_t(pregap + spec.cdda_sectors) * DISC_RAW, 0);
  std::vector<int16_t> pcm(size_t(frames) * 2);
  movie_tone(spec.cdda_hz, 44100, 0, frames, 8000, pcm.data());
  uint8_t* p = out.data() + size_t(pregap) * DISC_RAW;
  for (size_t i = 0; i < pcm.size(); ++i) put16(p + 2 * i, uint16_t(pcm[i]));
  return out;
}

// ---- the data track --------------------------------------------------------------

static const char kMovieName[] = "MOVIE.STR;1";

static uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// The movie file's extent in the root directory: false when absent.
static bool find_movie(const std::vector<uint8_t>& iso, uint32_t* lba, uint32_t* size) {
  if (iso.size() < 17 * 2048) return false;
  // The primary volume descriptor is in sector 16, with the root directory's record at byte 156.
  // In a record, the extent's LBA is at byte 2 and its size at byte 10, each low byte first.
  const uint8_t* root = iso.data() + 16 * 2048 + 156;
  const uint32_t dir = le32(root + 2), dir_size = le32(root + 10);
  // Widened to 64 bits so that a large LBA cannot wrap and pass the test.
  if (uint64_t(dir) * 2048 + dir_size > iso.size()) return false;
  for (uint32_t at = 0; at < dir_size;) {
    const uint8_t* r = iso.data() + size_t(dir) * 2048 + at;
    // A zero length means the rest of this sector is unused: from offset 1,900 the scan goes on at
    // 2,048.
    if (r[0] == 0) {  // records never straddle a sector
      at = (at / 2048 + 1) * 2048;
      continue;
    }
    const size_t name_len = r[32];
    // The name must match exactly, version suffix and case included.
    if (33 + name_len <= r[0] && name_len == std::strlen(kMovieName) && !std::memcmp(r + 33, kMovieName, name_len)) {
      *lba = le32(r + 2);
      *size = le32(r + 10);
      return true;
    }
    at += r[0];
  }
  return false;
}

bool movie_disc_track1(const std::vector<uint8_t>& iso, const MovieSpec& spec, std::vector<uint8_t>* track1,
                       std::string* error) {
  if (iso.size() % DISC_FORM1_DATA) {
    *error = "is not an image of 2,048-byte sectors";
    return false;
  }
  uint32_t movie_lba = 0, movie_size = 0;
  if (!find_movie(iso, &movie_lba, &movie_size)) {
    *error = std::string("has no ") + kMovieName + " in its root folder";
    return false;
  }
  // Built for the extent's own LBA, because every raw sector header carries its absolute position.
  // The sector count does not depend on that LBA, so a placeholder sized from a build at LBA 0
  // fits.
  const std::vector<uint8_t> movie = movie_stream_build(spec, movie_lba);
  const uint32_t movie_sectors = uint32_t(movie.size() / DISC_RAW);
  const uint32_t sectors = uint32_t(iso.size() / DISC_FORM1_DATA);
  // The ISO counts 2,048 bytes for each sector, even the Form 2 ones, so the directory size is
  // compared with sectors times 2,048 and not with the payload.
  if (movie_size != movie_sectors * DISC_FORM1_DATA || movie_lba + movie_sectors > sectors) {
    *error = std::string("has a ") + kMovieName + " that does not span the movie's " + std::to_string(movie_sectors) +
             " sectors";
    return false;
  }
  track1->assign(size_t(sectors) * DISC_RAW, 0);
  for (uint32_t lba = 0; lba < sectors; ++lba) {
    uint8_t* raw = track1->data() + size_t(lba) * DISC_RAW;
    if (lba >= movie_lba && lba < movie_lba + movie_sectors)
      std::memcpy(raw, movie.data() + size_t(lba - movie_lba) * DISC_RAW, DISC_RAW);
    else
      disc_sector_mode2(raw, lba, {0, 0, DISC_SUB_DATA, 0}, iso.data() + size_t(lba) * DISC_FORM1_DATA,
                        DISC_FORM1_DATA);
  }
  return true;
}
