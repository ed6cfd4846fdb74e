// The movie disc's content tools against the runtime's own decoders: MDEC
// frames and XA sectors round trip with bounded loss, a cut stream ends
// cleanly, and the two-track disc reads back (subheaders, Form 2 payloads,
// CD-DA samples) the same from its CUE sheet and from the CHD the build's
// CUE-to-CHD step makes of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "host/disc_tool/disc_sectors.h"
#include "host/disc_tool/movie_encode.h"
#include "host/disc_tool/movie_stream.h"
#include "runtime/devices/iso_reader.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/xa_adpcm.h"
#include "tests/disc/disc_test_util.h"

namespace {

using fixture::Bytes;

void send_words(const std::vector<uint32_t>& w) {
  ASSERT_EQ(w.size(), mdec_dma_write_words(reinterpret_cast<const uint8_t*>(w.data()), uint32_t(w.size())));
}

std::vector<uint32_t> as_words(const std::vector<uint16_t>& h) {
  std::vector<uint32_t> w((h.size() + 1) / 2, 0xFE00FE00u);
  std::memcpy(w.data(), h.data(), h.size() * 2);
  return w;
}

// Runs one stream through the MDEC by its DMA entry points; returns the
// output bytes.
Bytes mdec_run(const std::vector<uint16_t>& stream, int depth24) {
  MovieMdecTables t;
  movie_mdec_default_tables(&t);
  send_words(movie_mdec_table_words(t));
  std::vector<uint32_t> w = as_words(stream);
  w.insert(w.begin(), movie_mdec_decode_command(w.size() * 2, depth24));
  std::vector<uint32_t> buf(w.size() * 24);  // at most 768 bytes out for every 12 halfwords in
  uint32_t n = mdec_run_words(w.data(), uint32_t(w.size()), buf.data(), uint32_t(buf.size()));
  EXPECT_LE(n, buf.size());
  const uint8_t* b = reinterpret_cast<const uint8_t*>(buf.data());
  return Bytes(b, b + 4 * std::min<size_t>(n, buf.size()));
}

double psnr(const Bytes& a, const Bytes& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += double(a[i] - b[i]) * (a[i] - b[i]);
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

TEST(MovieEncode, FramesRoundTripThroughTheMdecAbove35Db) {
  mdec_init();
  const MovieSpec spec;
  MovieMdecTables t;
  movie_mdec_default_tables(&t);
  for (int frame : {0, 7, spec.frames - 1}) {
    const Bytes src = movie_stream_frame(spec, frame);
    const std::vector<uint16_t> s = movie_mdec_encode_frame(src.data(), spec.width, spec.height, t, spec.qscale);
    const Bytes out = mdec_run(s, 1);
    MdecDebugState st;
    mdec_debug_get_state(&st);
    EXPECT_EQ(uint32_t(spec.width / 16 * spec.height / 16), st.macroblocks);
    ASSERT_EQ(src.size(), out.size()) << "frame " << frame;
    Bytes pic(src.size());
    movie_mdec_place_macroblocks(out.data(), spec.width, spec.height, 3, pic.data());
    const double db = psnr(src, pic);
    EXPECT_GE(db, 35.0) << "frame " << frame;
    // The frame must fit the disc's budget at 15 frames/s at double speed:
    // seven data sectors of every eight, ten sectors a frame.
    EXPECT_LE(s.size() * 2, size_t(8) * MOVIE_VIDEO_PAYLOAD) << "frame " << frame << " at " << db << " dB";
  }
  // The 15-bit depth gives the same picture to within its five bits.
  const Bytes src = movie_stream_frame(spec, 3);
  const Bytes out = mdec_run(movie_mdec_encode_frame(src.data(), spec.width, spec.height, t, spec.qscale), 0);
  ASSERT_EQ(src.size() / 3 * 2, out.size());
  Bytes pic15(src.size() / 3 * 2), pic(src.size());
  movie_mdec_place_macroblocks(out.data(), spec.width, spec.height, 2, pic15.data());
  for (size_t i = 0; i < pic15.size() / 2; ++i) {
    const uint32_t v = pic15[2 * i] | pic15[2 * i + 1] << 8;
    for (int c = 0; c < 3; ++c) pic[3 * i + c] = uint8_t((v >> (5 * c) & 31) * 255 / 31);
  }
  EXPECT_GE(psnr(src, pic), 30.0);
}

// A stream cut inside or after block b of the second macroblock stops with
// end state b + 3 and gives only the whole first macroblock.
TEST(MovieEncode, ACutStreamEndsWithoutAPartialMacroblock) {
  mdec_init();
  const MovieSpec spec;
  MovieMdecTables t;
  movie_mdec_default_tables(&t);
  const Bytes src = movie_stream_frame(spec, 1);
  const std::vector<uint16_t> s = movie_mdec_encode_frame(src.data(), spec.width, spec.height, t, spec.qscale);
  std::vector<size_t> block_end;  // halfword index just past each block's 0xFE00
  for (size_t i = 0; i < s.size() && block_end.size() < 12; ++i)
    if (s[i] == 0xFE00) block_end.push_back(i + 1);
  ASSERT_EQ(12u, block_end.size());
  for (int b = 0; b < 5; ++b)
    for (bool inside : {false, true}) {
      // After block b, or in the middle of block b + 1 once it has a code.
      size_t cut = block_end[6 + b];
      if (inside) cut = (block_end[6 + b] + block_end[7 + b]) / 2;
      cut &= ~size_t(1);
      if (cut <= block_end[6 + b - 1] || cut >= block_end[7 + b]) continue;
      const Bytes out = mdec_run(std::vector<uint16_t>(s.begin(), s.begin() + cut), 1);
      MdecDebugState st;
      mdec_debug_get_state(&st);
      SCOPED_TRACE(testing::Message() << "cut at " << cut << " in block " << b << (inside ? " (inside)" : ""));
      EXPECT_EQ(1u, st.macroblocks);
      EXPECT_EQ(768u, out.size());
      EXPECT_GE(st.end_state, 3u);
      EXPECT_LE(st.end_state, 7u);
    }
  // Reads before any data are counted as empty.
  mdec_init();
  const uint32_t before = [] { MdecDebugState st; mdec_debug_get_state(&st); return st.empty_reads; }();
  EXPECT_EQ(0u, mdec_dma_read_word());
  MdecDebugState st;
  mdec_debug_get_state(&st);
  EXPECT_EQ(before + 1, st.empty_reads);
}

TEST(MovieEncode, XaSectorsRoundTripAbove30Db) {
  for (double hz : {250.0, 1000.0, 5000.0}) {
    MovieXaEncoder e;
    movie_xa_encoder_init(&e);
    int32_t hl[2] = {0, 0}, hr[2] = {0, 0};
    double sig = 0, noise = 0;
    for (int sector = 0; sector < 6; ++sector) {
      int16_t pcm[MOVIE_XA_FRAMES_PER_SECTOR * 2], back[XA_MAX_DECODED_FRAMES * 2];
      movie_tone(hz, MOVIE_XA_RATE, int64_t(sector) * MOVIE_XA_FRAMES_PER_SECTOR, MOVIE_XA_FRAMES_PER_SECTOR, 12000,
                 pcm);
      // The right channel at half level, so the channels are told apart.
      for (int i = 0; i < MOVIE_XA_FRAMES_PER_SECTOR; ++i) pcm[2 * i + 1] = int16_t(pcm[2 * i + 1] / 2);
      uint8_t raw[2352] = {};
      movie_xa_encode_sector(&e, pcm, raw + 24);
      ASSERT_EQ(MOVIE_XA_FRAMES_PER_SECTOR, xa_decode_sector(raw, true, hl, hr, back));
      for (int i = 0; i < MOVIE_XA_FRAMES_PER_SECTOR * 2; ++i) {
        sig += double(pcm[i]) * pcm[i];
        noise += double(pcm[i] - back[i]) * (pcm[i] - back[i]);
      }
    }
    EXPECT_GE(10 * std::log10(sig / noise), 30.0) << hz << " Hz";
  }
}

// The movie disc's two tracks as a test folder: an ISO with the movie's
// placeholder, turned into track 1 by the tool's own code.
struct MovieDisc {
  fixture::TempDir dir;
  std::vector<fixture::Track> tracks;
  std::vector<uint8_t> movie;  // the movie file's raw sectors
  uint32_t movie_lba = 0;
  std::string cue;
};

void make_movie_disc(MovieDisc* d, const MovieSpec& spec) {
  fixture::IsoLayout iso = fixture::standard_iso(40);
  const size_t movie_sectors = movie_stream_build(spec, 0).size() / DISC_RAW;
  iso.root.push_back({"MOVIE.STR", Bytes(movie_sectors * DISC_FORM1_DATA, 0)});
  std::vector<uint8_t> track1;
  std::string error;
  ASSERT_TRUE(movie_disc_track1(fixture::build_iso(iso), spec, &track1, &error)) << error;
  fixture::Track t1;
  t1.sectors = track1;
  fixture::Track t2;
  t2.audio = true;
  t2.mode = "AUDIO";
  t2.sectors = movie_cdda_track(spec, MOVIE_CDDA_PREGAP);
  t2.index00 = MOVIE_CDDA_PREGAP;
  d->tracks = {t1, t2};
  d->cue = fixture::write_bin_cue(d->dir, "movie1", d->tracks).string();
  PS1::ISOReader r;
  ASSERT_TRUE(r.Open(d->cue)) << r.LastError();
  PS1::ISOFileEntry e;
  ASSERT_TRUE(r.FindFile("MOVIE.STR", &e));
  d->movie_lba = e.lba;
  d->movie = movie_stream_build(spec, e.lba);
}

TEST(MovieDisc, TheImageReturnsSubheadersPayloadsAndSamples) {
  MovieSpec spec;
  spec.frames = 4;
  MovieDisc d;
  make_movie_disc(&d, spec);
  PS1::ISOReader r;
  ASSERT_TRUE(r.Open(d.cue)) << r.LastError();
  ASSERT_EQ(2, r.TrackCount());
  EXPECT_TRUE(r.TrackIsAudio(2));
  // The file system still reads through the rewritten track.
  EXPECT_EQ(std::string(fixture::kSystemCnf).size(), r.GetFileSize("SYSTEM.CNF"));
  const uint32_t n = uint32_t(d.movie.size() / DISC_RAW);
  int audio = 0, video = 0;
  uint8_t raw[DISC_RAW];
  for (uint32_t i = 0; i < n; ++i) {
    ASSERT_TRUE(r.ReadRawSector(d.movie_lba + i, raw));
    const uint8_t* want = d.movie.data() + size_t(i) * DISC_RAW;
    ASSERT_EQ(0, std::memcmp(raw, want, DISC_RAW)) << "sector " << i;
    EXPECT_EQ(0, std::memcmp(raw + 16, raw + 20, 4)) << "subheader copies, sector " << i;
    EXPECT_EQ(spec.file, raw[16]);
    EXPECT_EQ(spec.channel, raw[17]);
    if (raw[18] & DISC_SUB_AUDIO) {
      ++audio;
      EXPECT_EQ(i % MOVIE_GROUP, MOVIE_GROUP - 1);
      EXPECT_EQ(DISC_SUB_REALTIME | DISC_SUB_FORM2 | DISC_SUB_AUDIO, raw[18] & ~(DISC_SUB_EOR | DISC_SUB_EOF));
      EXPECT_EQ(0x01, raw[19]);  // stereo, 37,800 Hz, 4-bit
    } else if (i > 0) {
      // A frame's chunk, or the filler that completes the last group.
      const bool chunk = !std::memcmp(raw + 24, "KVMF", 4);
      video += chunk;
      EXPECT_TRUE(chunk || Bytes(raw + 24, raw + 24 + DISC_FORM1_DATA) == Bytes(DISC_FORM1_DATA, 0)) << "sector " << i;
    }
  }
  EXPECT_EQ(0, std::memcmp(d.movie.data() + 24, "KVMOVIE1", 8));
  EXPECT_EQ(DISC_SUB_EOR | DISC_SUB_EOF, d.movie[d.movie.size() - DISC_RAW + 18] & (DISC_SUB_EOR | DISC_SUB_EOF));
  EXPECT_EQ(n / MOVIE_GROUP, uint32_t(audio));
  EXPECT_GT(video, spec.frames);
  // Track 2: silence through the stored pregap, then the tone's samples.
  const std::vector<uint8_t> cdda = movie_cdda_track(spec, 0);
  const uint32_t start = r.TrackStartLBA(2);
  EXPECT_EQ(start - MOVIE_CDDA_PREGAP, r.TrackPregapLBA(2));
  ASSERT_TRUE(r.ReadRawSector(start - 1, raw));
  EXPECT_EQ(Bytes(DISC_RAW, 0), Bytes(raw, raw + DISC_RAW));
  for (uint32_t i : {0u, 1u, 149u}) {
    ASSERT_TRUE(r.ReadRawSector(start + i, raw));
    EXPECT_EQ(0, std::memcmp(raw, cdda.data() + size_t(i) * DISC_RAW, DISC_RAW)) << "audio sector " << i;
  }
}

// The disc whose audio claims 8-bit samples is the same movie in the same
// sectors (it fits the same file extent): only the audio sectors' coding
// bytes, and the EDC over them, change.
TEST(MovieDisc, TheEightBitVariantChangesOnlyTheAudioCoding) {
  MovieSpec plain, eight;
  plain.frames = eight.frames = 4;
  eight.xa_coding = 0x11;
  const std::vector<uint8_t> a = movie_stream_build(plain, 300), b = movie_stream_build(eight, 300);
  ASSERT_EQ(a.size(), b.size());
  int audio = 0;
  for (size_t at = 0; at < a.size(); at += DISC_RAW) {
    const uint8_t *x = a.data() + at, *y = b.data() + at;
    if (!(x[18] & DISC_SUB_AUDIO)) {
      EXPECT_EQ(0, std::memcmp(x, y, DISC_RAW)) << "sector " << at / DISC_RAW;
      continue;
    }
    ++audio;
    EXPECT_EQ(0x11, y[19]);
    EXPECT_EQ(0x11, y[23]);
    EXPECT_EQ(0, std::memcmp(x, y, 19));
    EXPECT_EQ(0, std::memcmp(x + 24, y + 24, DISC_FORM2_DATA)) << "sector " << at / DISC_RAW;
  }
  EXPECT_GT(audio, 0);
}

TEST(MovieDisc, ChdConvertedFromTheCueReadsTheSameSectors) {
  MovieSpec spec;
  spec.frames = 2;
  MovieDisc d;
  make_movie_disc(&d, spec);
  const std::string chd = (d.dir / "movie1.chd").string();
  std::vector<ChdWriteTrack> tracks;
  std::string why;
  ASSERT_TRUE(chdw_tracks_from_cue(d.cue, &tracks, &why)) << why;
  ASSERT_TRUE(chdw_write(chd, tracks, ChdWriteOptions{}, &why)) << why;
  PS1::ISOReader a, b;
  ASSERT_TRUE(a.Open(d.cue)) << a.LastError();
  ASSERT_TRUE(b.Open(chd)) << b.LastError();
  ASSERT_EQ(a.TrackCount(), b.TrackCount());
  EXPECT_TRUE(b.TrackIsAudio(2));
  EXPECT_EQ(a.TrackStartLBA(2), b.TrackStartLBA(2));
  uint8_t ra[DISC_RAW], rb[DISC_RAW];
  for (uint32_t lba = 0; lba < a.GetSectorCount(); ++lba) {
    ASSERT_TRUE(a.ReadRawSector(lba, ra));
    ASSERT_TRUE(b.ReadRawSector(lba, rb)) << b.LastError();
    ASSERT_EQ(0, std::memcmp(ra, rb, DISC_RAW)) << "sector " << lba;
  }
}

// A BIN of the pair cut inside a sector is refused, naming the file: the
// tracks after it would otherwise start at the wrong sectors.
TEST(MovieDisc, ACutBinIsRefusedNamingTheFile) {
  MovieSpec spec;
  spec.frames = 2;
  MovieDisc d;
  make_movie_disc(&d, spec);
  for (const char* bin : {"movie1_01.bin", "movie1_02.bin"}) {
    SCOPED_TRACE(bin);
    const fixture::fs::path p = d.dir / bin;
    const Bytes whole = fixture::read_file(p);
    ASSERT_FALSE(whole.empty());
    fixture::write_file(p, Bytes(whole.begin(), whole.end() - 1000));
    PS1::ISOReader r;
    EXPECT_FALSE(r.Open(d.cue));
    EXPECT_NE(std::string::npos, r.LastError().find(bin)) << r.LastError();
    EXPECT_NE(std::string::npos, r.LastError().find("truncated image")) << r.LastError();
    fixture::write_file(p, whole);
    PS1::ISOReader again;
    EXPECT_TRUE(again.Open(d.cue)) << again.LastError();
  }
}

TEST(MovieDisc, AnImageWithoutTheMovieOrWithTheWrongExtentIsRefused) {
  const MovieSpec spec;
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_FALSE(movie_disc_track1(fixture::build_iso(fixture::standard_iso(40)), spec, &out, &error));
  EXPECT_NE(std::string::npos, error.find("has no MOVIE.STR")) << error;
  fixture::IsoLayout iso = fixture::standard_iso(40);
  iso.root.push_back({"MOVIE.STR", Bytes(4 * DISC_FORM1_DATA, 0)});
  EXPECT_FALSE(movie_disc_track1(fixture::build_iso(iso), spec, &out, &error));
  EXPECT_NE(std::string::npos, error.find("does not span")) << error;
  Bytes cut = fixture::build_iso(iso);
  cut.pop_back();
  EXPECT_FALSE(movie_disc_track1(cut, spec, &out, &error));
  EXPECT_NE(std::string::npos, error.find("2,048-byte")) << error;
}

}  // namespace
