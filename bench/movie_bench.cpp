// The movie disc's content decoded as the player meets it: every frame of
// the movie through the MDEC's DMA entry points in 24-bit (vector against
// scalar IDCT), and its XA sectors decoded and resampled to 44,100 Hz
// (against decoding alone), each as a multiple of real time.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_figures.h"
#include "host/disc_tool/movie_encode.h"
#include "host/disc_tool/movie_stream.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/xa_adpcm.h"

namespace {

struct MovieFrames {
  std::vector<uint32_t> tables;
  std::vector<std::vector<uint32_t>> frames;  // decode command and stream
};

const MovieFrames& movie_frames() {
  // Encoded once and kept, so drawing and encoding the movie stay out of the decode timing.
  static MovieFrames m = [] {
    MovieFrames r;
    const MovieSpec spec;
    MovieMdecTables t;
    movie_mdec_default_tables(&t);
    r.tables = movie_mdec_table_words(t);
    for (int f = 0; f < spec.frames; ++f) {
      const std::vector<uint8_t> rgb = movie_stream_frame(spec, f);
      const std::vector<uint16_t> s = movie_mdec_encode_frame(rgb.data(), spec.width, spec.height, t, spec.qscale);
      // One word for the command, then two halfwords to a word. The halfword count has to be even,
      // or the division would drop the last one.
      std::vector<uint32_t> w(1 + s.size() / 2);
      w[0] = movie_mdec_decode_command(s.size(), 1);
      // The earlier halfword goes in the low half: 0x1234 then 0xABCD gives 0xABCD1234. The cast
      // comes before the shift because a promoted int would overflow.
      for (size_t i = 0; i < s.size() / 2; ++i) w[1 + i] = s[2 * i] | uint32_t(s[2 * i + 1]) << 16;
      r.frames.push_back(std::move(w));
    }
    return r;
  }();
  return m;
}

void BM_MovieMdecDecode(benchmark::State& state) {
  const MovieFrames& m = movie_frames();
  // The previous setting is kept and put back at the end, so the choice of IDCT does not leak into
  // later benchmarks.
  const int old = mdec_set_simd(int(state.range(0)));
  mdec_init();
  // The tables are sent once, after mdec_init and before the first frame; the frames hold only a
  // command and its stream.
  mdec_dma_write_words(reinterpret_cast<const uint8_t*>(m.tables.data()), uint32_t(m.tables.size()));
  // 24-bit pixels take 3 bytes, so 320 x 240 needs 230,400 bytes, or 57,600 words.
  std::vector<uint32_t> out(320 * 240 * 3 / 4);
  int64_t frames = 0;
  for (auto _ : state) {
    for (const std::vector<uint32_t>& f : m.frames) {
      benchmark::DoNotOptimize(mdec_run_words(f.data(), uint32_t(f.size()), out.data(), uint32_t(out.size())));
    }
    frames += int64_t(m.frames.size());
  }
  // Dividing by 15 frames/s turns frames into seconds of movie: 300 frames decoded in one second
  // count as 20 times real time.
  state.counters["x_real_time"] = benchmark::Counter(double(frames) / 15.0, benchmark::Counter::kIsRate);
  state.SetLabel(state.range(0) ? "vector IDCT" : "scalar IDCT");
  mdec_set_simd(old);
}
BENCHMARK(BM_MovieMdecDecode)->Arg(1)->Arg(0)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_MovieXaDecode(benchmark::State& state) {
  enum { kSectors = 32 };
  // The sound data is written from byte 24 of each 2,352-byte sector, past the sync, header and
  // subheader, which stay zero.
  std::vector<uint8_t> raw(size_t(kSectors) * 2352, 0);
  MovieXaEncoder e;
  movie_xa_encoder_init(&e);
  std::vector<int16_t> pcm(MOVIE_XA_FRAMES_PER_SECTOR * 2);
  for (int s = 0; s < kSectors; ++s) {
    // The start position advances with the sector, so the tone runs on without a jump at sector
    // boundaries.
    movie_tone(1000.0, MOVIE_XA_RATE, int64_t(s) * MOVIE_XA_FRAMES_PER_SECTOR, MOVIE_XA_FRAMES_PER_SECTOR, 8000,
               pcm.data());
    movie_xa_encode_sector(&e, pcm.data(), raw.data() + size_t(s) * 2352 + 24);
  }
  const bool resample = state.range(0);
  std::vector<int16_t> decoded(XA_MAX_DECODED_FRAMES * 2), out(XA_MAX_OUTPUT_FRAMES * 2);
  int64_t sectors = 0;
  for (auto _ : state) {
    // The decoder's history carries over from sector to sector within a pass and is cleared for
    // the next, so each pass repeats the same work from sector 0.
    int32_t hl[2] = {0, 0}, hr[2] = {0, 0};
    for (int s = 0; s < kSectors; ++s) {
      const int n = xa_decode_sector(raw.data() + size_t(s) * 2352, true, hl, hr, decoded.data());
      if (resample) benchmark::DoNotOptimize(xa_resample_44100(decoded.data(), n, MOVIE_XA_RATE, out.data(), XA_MAX_OUTPUT_FRAMES));
      benchmark::DoNotOptimize(decoded[0]);
    }
    sectors += kSectors;
  }
  // Sectors times this length give seconds of sound, which the rate counter divides by the time
  // taken.
  const double seconds_per_sector = double(MOVIE_XA_FRAMES_PER_SECTOR) / MOVIE_XA_RATE;
  state.counters["x_real_time"] = benchmark::Counter(double(sectors) * seconds_per_sector, benchmark::Counter::kIsRate);
  state.SetLabel(resample ? "decode and resample" : "decode only");
}
BENCHMARK(BM_MovieXaDecode)->Arg(1)->Arg(0)->Repetitions(5)->ReportAggregatesOnly(true);

// The /1 and /0 in the names are the Arg values, so each figure sets the full path against its
// scalar or decode-only run.
const int k_figures =
    bench_figure({"MDEC, the movie disc's frames in 24-bit at 15 frames/s", "x real time",
                  "BM_MovieMdecDecode/1/repeats:5_median", "BM_MovieMdecDecode/0/repeats:5_median", "scalar IDCT",
                  "x_real_time", nullptr, 20}) +
    bench_figure({"XA, the movie disc's sectors decoded and resampled", "x real time",
                  "BM_MovieXaDecode/1/repeats:5_median", "BM_MovieXaDecode/0/repeats:5_median", "decode only",
                  "x_real_time", nullptr, 200});

}  // namespace
