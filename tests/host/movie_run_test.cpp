// The movie disc in the real program: the picture it ends on, long after
// the last frame was shown, is the runtime's own MDEC decode of that frame
// as the 24-bit display path stages it (its black trailing margin
// included), byte for byte, from the CUE and from the CHD.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/disc_tool/movie_encode.h"
#include "host/disc_tool/movie_stream.h"
#include "runtime/devices/mdec.h"
#include "tests/host/host_run.h"

namespace {

std::vector<uint8_t> decode_frame_24(int frame) {
  const MovieSpec spec;
  MovieMdecTables t;
  movie_mdec_default_tables(&t);
  mdec_init();
  const std::vector<uint32_t> tw = movie_mdec_table_words(t);
  mdec_dma_write_words(reinterpret_cast<const uint8_t*>(tw.data()), uint32_t(tw.size()));
  const std::vector<uint8_t> rgb = movie_stream_frame(spec, frame);
  const std::vector<uint16_t> s = movie_mdec_encode_frame(rgb.data(), spec.width, spec.height, t, spec.qscale);
  std::vector<uint32_t> w(1 + s.size() / 2);
  w[0] = movie_mdec_decode_command(s.size(), 1);
  for (size_t i = 0; i < s.size() / 2; ++i) w[1 + i] = s[2 * i] | uint32_t(s[2 * i + 1]) << 16;
  std::vector<uint32_t> out(size_t(spec.width) * spec.height * 3 / 4);
  EXPECT_EQ(out.size(), mdec_run_words(w.data(), uint32_t(w.size()), out.data(), uint32_t(out.size())));
  std::vector<uint8_t> pic(rgb.size());
  movie_mdec_place_macroblocks(reinterpret_cast<const uint8_t*>(out.data()), spec.width, spec.height, 3, pic.data());
  return pic;
}

TEST(MovieDiscRun, TheLastPictureIsTheRuntimesDecodeOfTheLastFrameIn24Bit) {
  const MovieSpec spec;
  std::vector<uint8_t> want = decode_frame_24(spec.frames - 1);
  // The host stages a 24-bit display with its trailing margin (8 columns by
  // default) black at the right edge.
  for (int y = 0; y < spec.height; ++y)
    for (int x = spec.width - 8; x < spec.width; ++x)
      for (int c = 0; c < 3; ++c) want[(size_t(y) * spec.width + x) * 3 + c] = 0;
  for (const char* form : {"cue", "chd"}) {
    SCOPED_TRACE(form);
    const std::filesystem::path dir = host_test_scratch(form);
    std::string toml = host_read_file(std::string(KELVANE_MOVIE_DISC_DIR) + "/game.toml");
    const size_t at = toml.find("movie1.cue");
    ASSERT_NE(std::string::npos, at);
    toml.replace(at, 10, std::string("movie1.") + form);
    host_write_file(dir / "game.toml", toml);
    const HostRun r = host_run_program({"--game", (dir / "game.toml").string()}, dir,
                                       {"KELVANE_EXIT_AFTER_FRAMES=420", "KELVANE_EXIT_SHOT=" + (dir / "f.png").string()});
    ASSERT_EQ(0, r.exit_code) << r.output;
    ASSERT_NE(std::string::npos, r.output.find("tty: MOVIE: shown 30 frames")) << r.output;
    const HostPicture p = host_load_png(dir / "f.png");
    ASSERT_EQ(spec.width, p.w);
    ASSERT_EQ(spec.height, p.h);
    size_t differ = 0;
    int x0 = spec.width, y0 = spec.height, x1 = -1, y1 = -1;
    for (size_t i = 0; i < want.size(); ++i) {
      if (p.px[i] == want[i]) continue;
      ++differ;
      const int x = int(i / 3 % size_t(spec.width)), y = int(i / 3 / size_t(spec.width));
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
    EXPECT_EQ(0u, differ) << "bytes of the picture unlike the decode, within (" << x0 << "," << y0 << ")-(" << x1 << ","
                          << y1 << ")";
  }
}

}  // namespace
