// The interleaved movie file of our movie disc and its CD-DA track.
// File layout, one sector after another from the file's first LBA:
//   sector 0       Form 1 header: "KVMOVIE1", frame count, width, height,
//                  frames per second, then the MDEC table commands (words);
//   then groups of eight sectors, seven Form 1 video sectors and one Form 2
//   audio sector (37,800 Hz stereo XA), all on one file and channel number,
//   so at double speed the audio plays at its own rate. A video sector holds
//   a 32-byte header ("KVMF", frame, chunk, chunk count, stream halfwords)
//   and 2,016 bytes of that frame's MDEC stream; each frame starts a new
//   sector. The last sector carries end-of-record and end-of-file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct MovieSpec {
  int frames = 30;
  int width = 320, height = 240;
  int fps = 15;
  int qscale = 1;
  double xa_hz = 1000.0;    // the tone under the movie
  double cdda_hz = 441.0;   // the tone of track 2
  int cdda_sectors = 150;   // two seconds
  uint8_t file = 1, channel = 1;
  // The audio sectors' coding byte: stereo at 37,800 Hz, 4-bit samples.
  // A disc that claims 8-bit samples (0x11) keeps the same payload, which a
  // drive that cannot play 8-bit XA must skip.
  uint8_t xa_coding = 0x01;
};

enum : uint32_t {
  MOVIE_VIDEO_HEADER = 32,
  MOVIE_VIDEO_PAYLOAD = 2016,
  MOVIE_GROUP = 8,  // sectors per group; the last one is audio
  MOVIE_CDDA_PREGAP = 150,  // stored INDEX 00 sectors before track 2
};

// Raw 2,352-byte sectors of the movie file placed at first_lba.
std::vector<uint8_t> movie_stream_build(const MovieSpec& spec, uint32_t first_lba);
// The source frame of the movie (RGB888) and the tone samples, for checks.
std::vector<uint8_t> movie_stream_frame(const MovieSpec& spec, int frame);
// Track 2: `pregap` sectors of silence then the tone, little-endian stereo.
std::vector<uint8_t> movie_cdda_track(const MovieSpec& spec, uint32_t pregap);
// Track 1 of the movie disc from an ISO9660 image (2,048-byte sectors)
// whose root folder holds MOVIE.STR spanning exactly the movie's sectors:
// the image in raw Mode 2 Form 1 sectors with the movie written over that
// extent. False with *error (to follow the image's name) otherwise.
bool movie_disc_track1(const std::vector<uint8_t>& iso, const MovieSpec& spec, std::vector<uint8_t>* track1,
                       std::string* error);
