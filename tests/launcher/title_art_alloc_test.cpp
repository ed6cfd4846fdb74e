// Hostile title discs are refused before anything large is allocated or
// read: a KX.BIN record of 4 GiB, a TIM whose colour table claims 8 MiB,
// a 65535 x 65535 picture header. The counting operator new of this binary
// keeps the largest request.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher/kxl_title.h"
#include "tests/launcher/alloc_count.h"
#include "tests/launcher/title_disc_fixture.h"
#include "tests/scratch_dir.h"

namespace {

using namespace title_disc_fixture;

std::vector<uint8_t> header(uint32_t flags, uint32_t block, uint16_t w, uint16_t h) {
  std::vector<uint8_t> v;
  put32(&v, 16);
  put32(&v, flags);
  put32(&v, block);
  put32(&v, 0);
  put16(&v, w);
  put16(&v, h);
  return v;
}

TEST(TitleArtAllocations, HostileDiscsAreRefusedWithoutLargeAllocations) {
  ScratchDir dir;
  const fs::path out = dir.mkdir("out");
  Iso huge;
  huge.add({"KX.BIN;1", 20, 0xFFFFFFFFu});
  huge.write(dir.root() / "huge.iso", 2048, 0);
  // The colour table's length matches its 2048 x 2048 size, and KX.BIN is
  // long enough to hold it: only the header's size says it is not the art.
  title_disc(dir.root() / "clut.iso", header(8 | 1, 12 + 2u * 2048 * 2048, 2048, 2048), 9u << 20);
  title_disc(dir.root() / "side.iso", header(2, 12 + 2u * 65535 * 65535, 65535, 65535), 1u << 20);
  const struct {
    const char* disc;
    const char* reason;
  } cases[] = {
      {"huge.iso", "KX.BIN runs past the end of the disc image"},
      {"clut.iso", "logo image not found (not SLUS-09999?)"},
      {"side.iso", "logo image not found (not SLUS-09999?)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disc);
    char err[256] = "";
    g_largest_allocation = 0;
    EXPECT_FALSE(kxl::extract_kx_assets((dir.root() / c.disc).c_str(), out.c_str(), err, sizeof err));
    EXPECT_STREQ(err, c.reason);
    EXPECT_LT(g_largest_allocation.load(), size_t(1) << 20);
    EXPECT_TRUE(fs::is_empty(out));
  }
}

}  // namespace
