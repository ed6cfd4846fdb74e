// Build tool: the movie disc. `placeholder OUT` writes a file of zeros as
// long as the movie file's sectors, for the ISO9660 image to give it an
// extent; `build IN.iso OUT.bin OUT_02.bin OUT.cue` turns that image into a
// two-track disc: track 1 the image in raw Mode 2 sectors with the movie's
// interleaved Form 1 video and Form 2 XA audio sectors written over its
// extent, track 2 CD-DA (a tone after a stored two-second pregap). With
// `--xa-8bit` last, the audio sectors claim 8-bit samples: a disc to show
// how the drive treats a coding it cannot play.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/disc_tool/disc_sectors.h"
#include "host/disc_tool/movie_stream.h"

static bool read_all(const char* path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

static bool write_all(const std::string& path, const void* data, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, n, f) == n;
  return std::fclose(f) == 0 && ok;
}

static std::string base_name(const std::string& p) {
  const size_t s = p.find_last_of('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

int main(int argc, char** argv) {
  MovieSpec spec;
  if (argc == 3 && !std::strcmp(argv[1], "placeholder")) {
    const size_t sectors = movie_stream_build(spec, 0).size() / DISC_RAW;
    const std::vector<uint8_t> zeros(sectors * DISC_FORM1_DATA, 0);
    if (!write_all(argv[2], zeros.data(), zeros.size())) {
      std::fprintf(stderr, "movie_disc: writing %s failed\n", argv[2]);
      return 1;
    }
    return 0;
  }
  if (argc == 7 && !std::strcmp(argv[6], "--xa-8bit")) {
    spec.xa_coding = 0x11;
    --argc;
  }
  if (argc != 6 || std::strcmp(argv[1], "build")) {
    std::fprintf(stderr,
                 "usage: movie_disc placeholder OUT | movie_disc build IN.iso OUT.bin OUT_02.bin OUT.cue [--xa-8bit]\n");
    return 2;
  }
  std::vector<uint8_t> iso;
  if (!read_all(argv[2], &iso) || iso.size() % DISC_FORM1_DATA) {
    std::fprintf(stderr, "movie_disc: %s is not a readable image of 2,048-byte sectors\n", argv[2]);
    return 1;
  }
  std::vector<uint8_t> track1;
  std::string error;
  if (!movie_disc_track1(iso, spec, &track1, &error)) {
    std::fprintf(stderr, "movie_disc: %s %s\n", argv[2], error.c_str());
    return 1;
  }
  const uint32_t pregap = MOVIE_CDDA_PREGAP;
  const std::vector<uint8_t> track2 = movie_cdda_track(spec, pregap);
  const std::string cue = disc_cue_text({{base_name(argv[3]), false, 0}, {base_name(argv[4]), true, pregap}});
  const struct {
    const char* path;
    const void* data;
    size_t size;
  } outs[] = {{argv[3], track1.data(), track1.size()}, {argv[4], track2.data(), track2.size()},
              {argv[5], cue.data(), cue.size()}};
  for (const auto& o : outs)
    if (!write_all(o.path, o.data, o.size)) {
      std::fprintf(stderr, "movie_disc: writing %s failed\n", o.path);
      return 1;
    }
  return 0;
}
