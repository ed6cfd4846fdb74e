// Dumping drawn textures: how draws become usage records, how records
// become named PNG files (thresholds, palette ranges, alpha, the name
// history), page dumping, the checkpoint cadence, and what a writer failure
// does to every later call. Files are read back with libpng, names parsed
// back, and a dump moved into "replacements" must replace the same draw.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/plat_file.h"
#include "tests/scratch_dir.h"
#include "tests/textures/image_codecs.h"
#include "tests/textures/kind2_fixture.h"

namespace {

// Palettes sit in row 480, below the texture rows these tests fill (0 to 255), so writing a
// palette never changes a texture's words or its hash.
constexpr uint16_t kClutY = 480;

// Wraps the pack's two dump calls so that a test can read their result as a value and their
// message from `last_error`. Each call starts with an empty buffer and overwrites `last_error`, so
// the text belongs to the latest call alone and must be checked before the next one.
struct DumpFixture : Kind2Fixture {
  ScratchDir dir;
  // The base fixture builds the pack directly, without kind2_pack_create, so the dump directory
  // has to be set here before the first draw.
  DumpFixture() { pack->dumps_dir = dir.root() / "dumps"; }

  // A P4 upload at (x, y) of w x h words whose texel at column c of row r
  // is index(c, r).
  template <typename Index>
  void p4_upload(const Kind2Rect& r, Index index) {
    for (uint32_t y = 0; y < r.height; ++y)
      for (uint32_t x = 0; x < r.width; ++x) {
        uint16_t word = 0;
        // Four texels share a word, the leftmost in the lowest four bits: indices 1, 2, 3, 4 give
        // 0x4321. The mask keeps a larger index from spilling into its neighbour.
        for (uint32_t k = 0; k < 4; ++k) word |= uint16_t((index(x * 4 + k, y) & 15) << (k * 4));
        at(r.x + x, r.y + y) = word;
      }
    // A fatal assertion in a helper returns from the helper alone; the calling test carries on and
    // reports its own failures after this one.
    ASSERT_EQ(kind2_pack_track_upload(pack.get(), r.x, r.y, r.width, r.height, vram.data(), vram.size()), 1);
  }
  // 16 palette words at (x, kClutY), entry i = base + i (never 0).
  void palette(uint16_t x, uint16_t base) {
    // The added 1 keeps every entry non-zero, since a zero word can read back with alpha 0.
    // palette(0, 100) writes 101 to 116. Nothing is tracked here: the draw query points at the
    // same array.
    for (uint16_t i = 0; i < 16; ++i) at(x + i, kClutY) = uint16_t(base + i + 1);
  }
  // Returns 1 when the draw added something to the records, 0 when it did not, and -1 on failure.
  int draw(const HdTextureDrawQuery& q, int semi = 0) {
    char err[256] = "";
    int r = kind2_pack_dump_draw(pack.get(), &q, semi, err, sizeof err);
    last_error = err;
    return r;
  }
  int flush() {
    char err[256] = "";
    int r = kind2_pack_flush_dumps(pack.get(), err, sizeof err);
    last_error = err;
    return r;
  }
  std::vector<std::string> dumps() const {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code, a directory that was never created gives an empty list instead of an
    // exception, which the tests that expect no dumps rely on.
    for (auto& e : fs::directory_iterator(dir.root() / "dumps", ec)) out.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted to make whole lists comparable.
    std::sort(out.begin(), out.end());
    return out;
  }
  codecs::Bytes read_dump(const std::string& name, uint32_t* w, uint32_t* h) const {
    std::ifstream in(dir.root() / "dumps" / name, std::ios::binary);
    codecs::Bytes file((std::istreambuf_iterator<char>(in)), {});
    return codecs::png_decode(file, w, h);
  }
  std::string last_error;
};

// Scales a 5-bit channel to 8 bits, rounding to the nearest value: 0 stays 0, 31 gives 7920 / 31 =
// 255, and 16 gives 4095 / 31 = 132. The dumps must use the same rounding, as the tests compare
// exact bytes.
uint8_t widen(uint32_t c) { return uint8_t((c * 255 + 15) / 31); }

TEST(Kind2Dump, DrawsOfOnePaletteMergeIntoOneRecord) {
  DumpFixture f;
  f.palette(0, 100);
  f.p4_upload({512, 0, 16, 64}, [](uint32_t c, uint32_t r) { return (c + r) % 16; });
  // Texels 0 to 31 are words 0 to 7, and the next draw adds words 8 to 15 in rows 32 to 63. The
  // record keeps the box around both, 16 words by 64 rows, including the two corners neither draw
  // touched.
  EXPECT_EQ(f.draw(f.query(512, 0, 0, 0, 31, 0, 31, 0, kClutY)), 1);
  EXPECT_EQ(f.draw(f.query(512, 0, 0, 32, 63, 32, 63, 0, kClutY)), 1);
  EXPECT_EQ(f.draw(f.query(512, 0, 0, 32, 63, 32, 63, 0, kClutY)), 0) << "nothing new";
  // The same box and palette again, but the semi-transparency flag alone is news: it is set on the
  // existing record, and no second one is made.
  EXPECT_EQ(f.draw(f.query(512, 0, 0, 32, 63, 32, 63, 0, kClutY), 1), 1) << "now semi-transparent";
  ASSERT_EQ(f.p().sources.size(), 1u);
  // A reference into the live source, so the later checks see the second record arrive and the
  // flush empty the list.
  const auto& recs = f.p().sources[0]->palette_records;
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].x, 0);
  EXPECT_EQ(recs[0].y, 0);
  EXPECT_EQ(recs[0].width, 16);
  EXPECT_EQ(recs[0].height, 64);
  EXPECT_EQ(recs[0].semi_transparent, 1);
  EXPECT_EQ(recs[0].palette_count, 16);
  Kind2TexturePackInfo info;
  kind2_pack_get_info(f.pack.get(), &info);
  EXPECT_EQ(info.pending_sources, 1u);
  EXPECT_EQ(info.pending_records, 1u);

  // A second palette: a second record and a second file.
  f.palette(16, 200);
  EXPECT_EQ(f.draw(f.query(512, 0, 0, 0, 63, 0, 63, 16, kClutY)), 1);
  EXPECT_EQ(recs.size(), 2u);
  EXPECT_EQ(f.flush(), 1) << f.last_error;
  {
    // The worker thread shares the queue and the busy flag, so they are read under its lock.
    std::lock_guard<std::mutex> held(f.p().worker.lock);
    EXPECT_TRUE(f.p().worker.dump_queue.empty());
    EXPECT_FALSE(f.p().worker.dump_busy);
  }
  EXPECT_EQ(f.dumps().size(), 2u) << "both on disk when the flush returns";
  EXPECT_TRUE(recs.empty()) << "a flush forgets the records";
  EXPECT_EQ(f.p().palette_records, 0u);
}

// The index function leaves one index per row, because c * 7 vanishes modulo 7: row 0 holds 3, row
// 6 holds 9. Over 64 rows exactly the indices 3 to 9 occur, which gives the reduced range its
// bounds.
TEST(Kind2Dump, PaletteRangeThresholdsAndFormats) {
  // Indices 3 to 9 only.
  auto index = [](uint32_t c, uint32_t r) { return 3 + (c * 7 + r) % 7; };
  for (bool reduce : {true, false}) {
    DumpFixture f;
    f.p().config.reduce_palette_range = reduce;
    f.palette(0, 40);
    f.p4_upload({512, 0, 16, 64}, index);
    EXPECT_EQ(f.draw(f.query(512, 0, 0, 0, 63, 0, 63, 0, kClutY)), 1);
    ASSERT_EQ(f.flush(), 1) << f.last_error;
    Kind2TextureKey key = f.whole_upload({512, 0, 16, 64}, KIND2_P4);
    key.palette_min = reduce ? 3 : 0;
    key.palette_max = reduce ? 9 : 15;
    // The hash starts at the first CLUT word even when the range starts at 3. The range decides
    // just the count: 9 - 3 + 1 = 7 words, entries 0 to 6 and not 3 to 9.
    key.palette_hash = kind2_hash_words_le(&f.at(0, kClutY), reduce ? 7 : 16);
    EXPECT_EQ(f.dumps(), std::vector<std::string>{kind2_stem(key) + ".png"}) << "reduce " << reduce;
  }
  // 12 texels wide is below the width threshold; C16 needs its option.
  // Each switch is named once, the first time it keeps a texture out.
  DumpFixture f;
  f.palette(0, 40);
  f.p4_upload({512, 0, 16, 64}, index);
  testing::internal::CaptureStderr();
  // The draw answers 1 because the size threshold is applied when the record is finalised, not
  // when it is made; the flush below then succeeds without writing a file. The C16 option, in
  // contrast, already stops the draw itself.
  EXPECT_EQ(f.draw(f.query(512, 0, 0, 0, 11, 0, 63, 0, kClutY)), 1);
  f.fill({640, 0, 32, 32}, 5);
  ASSERT_EQ(kind2_pack_track_upload(f.pack.get(), 640, 0, 32, 32, f.vram.data(), f.vram.size()), 1);
  // Page dumping does not get a C16 draw past its option. The draw is refused with page dumping on
  // and again with it off, which also gives the message two chances to appear.
  f.p().config.dump_texture_pages = true;
  EXPECT_EQ(f.draw(f.query(640, 0, 2, 0, 31, 0, 31)), 0) << "C16 without DumpC16Textures";
  f.p().config.dump_texture_pages = false;
  EXPECT_EQ(f.draw(f.query(640, 0, 2, 0, 31, 0, 31)), 0);
  EXPECT_EQ(f.flush(), 1);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(f.dumps().empty());
  const std::string c16 = "15-bit textures are not dumped; set DumpC16Textures: true in " + f.p().root + "/config.yaml\n";
  const std::string size = "textures narrower than 16 or lower than 16 pixels are not dumped; DumpTextureWidthThreshold";
  for (const std::string& line : {c16, size}) {
    const size_t at = said.find(line);
    EXPECT_NE(at, std::string::npos) << said;
    // If the line is missing, `at` is npos and at + 1 wraps to 0. The second search then finds
    // nothing either, so a missing message fails the first check alone.
    EXPECT_EQ(said.find(line, at + 1), std::string::npos) << "once\n" << said;
  }
  f.p().config.dump_c16_textures = true;
  EXPECT_EQ(f.draw(f.query(640, 0, 2, 0, 31, 0, 31)), 1);
  EXPECT_EQ(f.flush(), 1);
  EXPECT_EQ(f.dumps(), std::vector<std::string>{kind2_stem(f.whole_upload({640, 0, 32, 32})) + ".png"});
}

TEST(Kind2Dump, TexelsAlphaAndNamesReadBack) {
  // The three cases separate the draw's flag from the forced alpha: bit 15 gives 143 in a
  // semi-transparent draw and 255 in an opaque one, and forcing makes even the zero word opaque.
  struct Case {
    int semi;
    bool force;
    uint8_t alpha[3];  // for the words 0, bit 15 set, plain
  } cases[] = {{1, false, {0, 143, 255}}, {0, false, {0, 255, 255}}, {1, true, {255, 255, 255}}};
  for (const Case& c : cases) {
    DumpFixture f;
    f.p().config.dump_c16_textures = true;
    f.p().config.dump_texture_force_alpha_channel = c.force;
    const Kind2Rect r{640, 0, 16, 16};
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 0; x < 16; ++x) {
        // Diagonals alternate the three kinds of word. The plain kind always has red 31, so it
        // can't be zero by accident and be taken for the transparent kind.
        const uint32_t k = (x + y) % 3;
        f.at(r.x + x, r.y + y) = k == 0 ? 0 : k == 1 ? uint16_t(0x8000 | (x << 10) | y) : uint16_t(x << 5 | 31);
      }
    ASSERT_EQ(kind2_pack_track_upload(f.pack.get(), r.x, r.y, r.width, r.height, f.vram.data(), f.vram.size()), 1);
    EXPECT_EQ(f.draw(f.query(640, 0, 2, 0, 15, 0, 15), c.semi), 1);
    ASSERT_EQ(f.flush(), 1) << f.last_error;
    ASSERT_EQ(f.dumps().size(), 1u);
    const std::string file = f.dumps()[0];
    EXPECT_EQ(file.rfind("texupload-", 0), 0u);
    // A forced alpha channel also drops the ST mark from the name, even though the draw was
    // semi-transparent.
    EXPECT_EQ(file.find("-STC16-") != std::string::npos, c.semi && !c.force) << file;
    Kind2TextureKey key;
    ASSERT_EQ(kind2_parse_name(file.c_str(), &key), 1) << file;
    // Parsing and printing must be inverse, or a dumped file would not be recognised under its own
    // name.
    EXPECT_EQ(kind2_stem(key) + ".png", file);
    uint32_t w = 0, h = 0;
    codecs::Bytes px = f.read_dump(file, &w, &h);
    ASSERT_EQ(w, 16u);
    ASSERT_EQ(h, 16u);
    for (uint32_t i = 0; i < 256; ++i) {
      const uint16_t word = f.at(r.x + i % 16, r.y + i / 16);
      // The alpha index repeats the diagonal rule of the fill. At (2, 2) the word is 0x8802: red
      // and blue 2 widen to 16, green is 0, and alpha is 143 in the semi-transparent case.
      const uint8_t want[4] = {widen(word & 31), widen(word >> 5 & 31), widen(word >> 10 & 31),
                               c.alpha[(i % 16 + i / 16) % 3]};
      ASSERT_EQ(0, std::memcmp(&px[i * 4], want, 4)) << "texel " << i << " semi " << c.semi << " force " << c.force;
    }
  }
}

// Rows convert sixteen texels at a time (where the CPU has AVX2), then
// eight, the rest one by one: every 15-bit word but a few, in rows of 250
// (15 x 16 + 8 + 2), reads back as the one-texel formula makes it.
TEST(Kind2Dump, WideRowsOfEveryWordReadBackTexelByTexel) {
  DumpFixture f;
  f.p().config.dump_c16_textures = true;
  const Kind2Rect r{640, 0, 250, 256};
  // The row is the high byte and the column the low byte, so no word repeats. Low bytes 250 to 255
  // are the ones left out, and rows from 128 on have bit 15 set.
  for (uint32_t y = 0; y < r.height; ++y)
    for (uint32_t x = 0; x < r.width; ++x) f.at(r.x + x, r.y + y) = uint16_t(y << 8 | x);
  ASSERT_EQ(kind2_pack_track_upload(f.pack.get(), r.x, r.y, r.width, r.height, f.vram.data(), f.vram.size()), 1);
  EXPECT_EQ(f.draw(f.query(640, 0, 2, 0, 249, 0, 255), 1), 1);
  ASSERT_EQ(f.flush(), 1) << f.last_error;
  ASSERT_EQ(f.dumps().size(), 1u);
  uint32_t w = 0, h = 0;
  codecs::Bytes px = f.read_dump(f.dumps()[0], &w, &h);
  ASSERT_EQ(w, r.width);
  ASSERT_EQ(h, r.height);
  for (uint32_t i = 0; i < w * h; ++i) {
    const uint16_t word = f.at(r.x + i % w, r.y + i / w);
    // Zero is tested before bit 15, and on the whole word: 0x8000 is black too, but it gets alpha
    // 143, not 0.
    const uint8_t want[4] = {widen(word & 31), widen(word >> 5 & 31), widen(word >> 10 & 31),
                             uint8_t(word == 0 ? 0 : word & 0x8000 ? 143 : 255)};
    // Stops at the first wrong texel; an EXPECT could print up to 64,000 messages.
    ASSERT_EQ(0, std::memcmp(&px[i * 4], want, 4)) << "texel " << i << " word " << word;
  }
}

// The worker converts a job's texels from its source: an upload written
// over (its source retired from tracking) right after its record was handed
// over still dumps the words the draw sampled. A large dump queued first
// keeps the worker busy while the upload is written over.
TEST(Kind2Dump, AJobKeepsItsSourceWhenTrackingDropsIt) {
  DumpFixture f;
  f.p().config.dump_c16_textures = true;
  ASSERT_EQ(kind2_pack_track_upload(f.pack.get(), 0, 0, 512, 256, f.vram.data(), f.vram.size()), 1);
  EXPECT_EQ(f.draw(f.query(0, 0, 2, 0, 255, 0, 255)), 1);
  const Kind2Rect r{640, 0, 64, 32};
  // The two fills share no value: base 1 writes 1 to 2048 and base 5000 writes 5000 to 7047. A
  // texel converted from the wrong upload therefore can't pass for the right one.
  auto fill = [&](uint16_t base) {
    for (uint32_t y = 0; y < r.height; ++y)
      for (uint32_t x = 0; x < r.width; ++x) f.at(r.x + x, r.y + y) = uint16_t(base + y * r.width + x);
    ASSERT_EQ(kind2_pack_track_upload(f.pack.get(), r.x, r.y, r.width, r.height, f.vram.data(), f.vram.size()), 1);
  };
  fill(1);
  EXPECT_EQ(f.draw(f.query(640, 0, 2, 0, 63, 0, 31)), 1);
  char err[256] = "";
  // The checkpoint hands the records to the worker before the words change; without it the second
  // fill would come before any job existed.
  ASSERT_EQ(kind2_pack_checkpoint_dumps(f.pack.get(), err, sizeof err), 1) << err;
  fill(5000);
  kind2_retire_unused(f.p());
  ASSERT_EQ(f.flush(), 1) << f.last_error;
  ASSERT_EQ(f.dumps().size(), 2u);
  uint32_t w = 0, h = 0;
  std::string small;
  for (const std::string& name : f.dumps())
    if (name.find("-64x32") != std::string::npos) small = name;
  codecs::Bytes px = f.read_dump(small, &w, &h);
  ASSERT_EQ(w, r.width);
  ASSERT_EQ(h, r.height);
  for (uint32_t i = 0; i < w * h; ++i) {
    const uint16_t word = uint16_t(1 + i);
    // Alpha is left out of the comparison. The expected word is 1 + i because the fill numbers the
    // texels row by row, just as the decoded image does.
    const uint8_t want[3] = {widen(word & 31), widen(word >> 5 & 31), widen(word >> 10 & 31)};
    ASSERT_EQ(0, std::memcmp(&px[i * 4], want, 3)) << "texel " << i;
  }
}

TEST(Kind2Dump, ADumpMovedIntoReplacementsReplacesTheSameDraw) {
  DumpFixture f;
  f.palette(0, 7);
  const Kind2Rect r{512, 0, 16, 64};
  f.p4_upload(r, [](uint32_t c, uint32_t) { return c % 16; });
  // The query is kept for the second pack below. It points at the fixture's VRAM, which must
  // therefore stay unchanged until that pack has matched.
  const HdTextureDrawQuery q = f.query(512, 0, 0, 0, 63, 0, 63, 0, kClutY);
  EXPECT_EQ(f.draw(q), 1);
  ASSERT_EQ(f.flush(), 1);
  ASSERT_EQ(f.dumps().size(), 1u);
  const std::string name = f.dumps()[0];
  // P4 texels through the palette: index i is word i + 8.
  uint32_t w = 0, h = 0;
  codecs::Bytes px = f.read_dump(name, &w, &h);
  ASSERT_EQ(w, 64u);
  for (uint32_t c = 0; c < 64; ++c) {
    // The palette words 8 to 23 fit in the five red bits, so checking red is enough to tell all
    // sixteen entries apart.
    const uint16_t word = uint16_t(7 + c % 16 + 1);
    EXPECT_EQ(px[c * 4], widen(word & 31));
    EXPECT_EQ(px[c * 4 + 3], 255);
  }

  fs::create_directories(f.dir.root() / "pack/replacements");
  // The file is in place before the second pack is created, since no later call in this test asks
  // the pack to look for new files.
  fs::rename(f.dir.root() / "dumps" / name, f.dir.root() / "pack/replacements" / name);
  Kind2TexturePack* other = nullptr;
  char err[256] = "";
  ASSERT_EQ(kind2_pack_create((f.dir.root() / "pack").c_str(), &other, err, sizeof err), 1) << err;
  ASSERT_EQ(kind2_pack_track_upload(other, r.x, r.y, r.width, r.height, f.vram.data(), f.vram.size()), 1);
  Kind2TextureMatch m;
  EXPECT_EQ(kind2_pack_match(other, &q, &m), 1);
  EXPECT_EQ(fs::path(m.image_path).filename().string(), name);
  kind2_pack_destroy(other);
}

TEST(Kind2Dump, ANameIsForgottenAfter8192Others) {
  DumpFixture f;
  f.p().config.dump_c16_textures = true;
  const Kind2Rect r{640, 0, 16, 16};
  f.fill(r, 3);
  ASSERT_EQ(kind2_pack_track_upload(f.pack.get(), r.x, r.y, r.width, r.height, f.vram.data(), f.vram.size()), 1);
  const HdTextureDrawQuery q = f.query(640, 0, 2, 0, 15, 0, 15);
  EXPECT_EQ(f.draw(q), 1);
  ASSERT_EQ(kind2_pack_checkpoint_dumps(f.pack.get(), nullptr, 0), 1);
  ASSERT_EQ(f.flush(), 1);
  const std::string name = f.dumps().at(0);
  const auto written = fs::last_write_time(f.dir.root() / "dumps" / name);
  EXPECT_EQ(f.p().dumps_queued, 1u) << "the flush after the checkpoint queued it no second time";

  // The draw counts as new because the flush forgot the records. It is the name history, kept
  // across flushes, that stops a second job for the same file.
  EXPECT_EQ(f.draw(q), 1);
  ASSERT_EQ(f.flush(), 1);
  EXPECT_EQ(f.p().dumps_queued, 1u) << "still remembered";
  Kind2DumpHistory& history = *f.p().dump_history;
  // Each name goes into both the ordered list and the lookup set, which have to agree. With the
  // real name first, 8,191 others fill the history to exactly 8,192 without pushing anything out.
  for (int i = 0; i < 8192 - 1; ++i) history.names.insert(history.order.emplace_back("other" + std::to_string(i)));
  // One more name pushes the first one out.
  f.fill({700, 0, 16, 16}, 4);
  ASSERT_EQ(kind2_pack_track_upload(f.pack.get(), 700, 0, 16, 16, f.vram.data(), f.vram.size()), 1);
  // Texels 60 to 75 of the page at 640 are words 700 to 715, the upload just tracked.
  EXPECT_EQ(f.draw(f.query(640, 0, 2, 60, 75, 0, 15)), 1);
  ASSERT_EQ(f.flush(), 1);
  EXPECT_EQ(f.p().dumps_queued, 2u);
  EXPECT_EQ(history.order.size(), 8192u);
  EXPECT_EQ(f.draw(q), 1);
  ASSERT_EQ(f.flush(), 1);
  EXPECT_EQ(f.p().dumps_queued, 3u) << "queued again";
  // The job was queued again, but the writer left the existing file alone, so three queued jobs
  // make two files.
  EXPECT_EQ(fs::last_write_time(f.dir.root() / "dumps" / name), written) << "the writer found it there";
  EXPECT_EQ(f.dumps().size(), 2u);
}

TEST(Kind2Dump, AWriterFailureFailsEveryCallUntilReset) {
  DumpFixture f;
  f.palette(0, 9);
  f.p4_upload({512, 0, 16, 64}, [](uint32_t c, uint32_t) { return c % 16; });
  const HdTextureDrawQuery q = f.query(512, 0, 0, 0, 63, 0, 63, 0, kClutY);
  EXPECT_EQ(f.draw(q), 1);
  plat_file_inject_fault(PLAT_FAULT_CREATE);
  EXPECT_EQ(f.flush(), -1);
  // The fault is lifted at once, so the failures that follow come from the status the pack
  // remembers and not from the file layer.
  plat_file_inject_fault(PLAT_FAULT_NONE);
  const std::string text = "cannot create temporary texture dump PNG";
  EXPECT_EQ(f.last_error, text);
  EXPECT_TRUE(f.dumps().empty()) << "no file under the final name, no temporary left";
  EXPECT_EQ(f.draw(q), -1);
  EXPECT_EQ(f.last_error, text);
  // A use recorded before the failure came to light: finalising it now
  // keeps the record for a later attempt.
  Kind2Source& source = *f.p().sources[0];
  f.palette(16, 30);
  // Recorded through the internal call, because kind2_pack_dump_draw refuses every draw while the
  // failure stands.
  ASSERT_EQ(kind2_record_usage(f.p(), source, {512, 0, 16, 64}, f.query(512, 0, 0, 0, 63, 0, 63, 16, kClutY), 0), 1);
  EXPECT_EQ(f.flush(), -1);
  EXPECT_EQ(f.last_error, text);
  EXPECT_EQ(source.palette_records.size(), 1u);
  EXPECT_EQ(source.pending, 1);
  EXPECT_EQ(f.p().status, text);
  Kind2TexturePackInfo info;
  kind2_pack_get_info(f.pack.get(), &info);
  EXPECT_NE(std::string(info.diagnostics).find(text), std::string::npos);

  kind2_pack_reset_dump(f.pack.get());
  EXPECT_TRUE(f.p().status.empty());
  EXPECT_EQ(f.flush(), 1) << f.last_error;
  // One file, not two: the record whose write failed is gone, while the one finalised after the
  // failure was kept. The first texture needs a new draw to be written.
  EXPECT_EQ(f.dumps().size(), 1u) << "the kept record";
  EXPECT_EQ(f.draw(q), 1);
  EXPECT_EQ(f.flush(), 1) << f.last_error;
  EXPECT_EQ(f.dumps().size(), 2u) << "the first name was forgotten with the history";
}

TEST(Kind2Dump, WhatADrawCounts) {
  DumpFixture f;
  HdTextureDrawQuery bad = f.query(512, 0, 0, 10, 5, 0, 15);  // u max below u min
  EXPECT_EQ(f.draw(bad), 0);
  EXPECT_EQ(f.p().dump_draw_count, 0u) << "a refused query is not counted";
  EXPECT_EQ(f.draw(f.query(512, 0, 0, 0, 15, 0, 15)), 0) << "no upload and no page dumping";
  EXPECT_EQ(f.p().dump_draw_count, 1u);
  EXPECT_EQ(kind2_pack_dump_draw(nullptr, &bad, 0, nullptr, 0), -1);
  EXPECT_EQ(kind2_pack_dump_draw(f.pack.get(), nullptr, 0, nullptr, 0), -1);

  // Every 256th counted draw checkpoints once the deadline passed.
  f.palette(0, 9);
  f.p4_upload({512, 0, 16, 64}, [](uint32_t c, uint32_t) { return c % 16; });
  // With the deadline already past, the draw count alone decides when the checkpoint comes:
  // nothing is queued at 255 draws, and the 256th queues the record. The repeated draws add
  // nothing to the records but still count.
  f.p().dump_checkpoint_deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  const HdTextureDrawQuery q = f.query(512, 0, 0, 0, 63, 0, 63, 0, kClutY);
  while (f.p().dump_draw_count < 255) f.draw(q);
  EXPECT_EQ(f.p().dumps_queued, 0u);
  f.draw(q);
  EXPECT_EQ(f.p().dumps_queued, 1u);
  EXPECT_EQ(f.p().sources[0]->palette_records.size(), 1u) << "a checkpoint keeps the records";
  EXPECT_GT(f.p().dump_checkpoint_deadline, std::chrono::steady_clock::now());

  // The record budget spent with nothing to finalise.
  // (One more than the records held: finalising them all cannot help.)
  f.p().palette_records = 8193;
  f.palette(16, 50);
  EXPECT_EQ(f.draw(f.query(512, 0, 0, 0, 63, 0, 63, 16, kClutY)), -1);
  EXPECT_EQ(f.last_error, "palette record budget exhausted");
  EXPECT_TRUE(f.p().sources[0]->palette_records.empty());
  // The count was set by hand, so it is put back to agree with the emptied list before the pack is
  // destroyed.
  f.p().palette_records = 0;
}

TEST(Kind2Dump, PageSourcesPerPaletteAndDumpsAsTexpage) {
  DumpFixture f;
  f.p().config.dump_texture_pages = true;
  // The words are written but not tracked as an upload, so the draws can be recorded as page uses
  // and nothing else.
  f.fill({512, 0, 128, 256}, 11);
  f.palette(0, 1);
  f.palette(256, 2);
  f.palette(272, 3);
  for (uint16_t x : {0, 0}) EXPECT_GE(f.draw(f.query(512, 0, 1, 0, 63, 0, 63, x, kClutY)), 0);
  EXPECT_EQ(f.p().page_sources.size(), 1u);
  // A P8 palette spans 256 words, so a CLUT at x 256 shares none with the one at 0. The same page
  // with other colours gets a page source of its own, and later its own file.
  EXPECT_EQ(f.draw(f.query(512, 0, 1, 0, 63, 0, 63, 256, kClutY)), 1);
  EXPECT_EQ(f.p().page_sources.size(), 2u);
  EXPECT_EQ(f.p().page_sources[1].source->kind, KIND2_TEXPAGE);
  ASSERT_EQ(f.flush(), 1) << f.last_error;
  const auto files = f.dumps();
  ASSERT_EQ(files.size(), 2u);
  for (const std::string& n : files) EXPECT_EQ(n.rfind("texpage-P8-", 0), 0u) << n;
}

TEST(Kind2Dump, DestroyingAPackWritesWhatWasRecorded) {
  ScratchDir dir;
  Kind2TexturePack* pack = nullptr;
  ASSERT_EQ(kind2_pack_create(dir.root().c_str(), &pack, nullptr, 0), 1);
  pack->config.dump_c16_textures = true;
  std::vector<uint16_t> vram(kKind2VramWords);
  for (uint32_t i = 0; i < 20; ++i) {
    // Each upload starts its words at a different value, so all twenty contents, and with them the
    // file names, differ.
    for (uint32_t k = 0; k < 32 * 32; ++k) vram[(k / 32) * 1024 + i * 32 + k % 32] = uint16_t(i * 977 + k);
    ASSERT_EQ(kind2_pack_track_upload(pack, i * 32, 0, 32, 32, vram.data(), vram.size()), 1);
    HdTextureDrawQuery q{};
    // A page starts at a multiple of 64, so the upload's x is split into page and offset: upload 3
    // at x 96 becomes page 64 with u from 32 to 63.
    q.texpage_x = uint16_t(i * 32 / 64 * 64);
    q.mode = 2;
    q.u_min = uint8_t(i * 32 % 64);
    q.u_max = uint8_t(q.u_min + 31);
    q.v_max = 31;
    q.vram = vram.data();
    q.vram_words = vram.size();
    ASSERT_EQ(kind2_pack_dump_draw(pack, &q, 0, nullptr, 0), 1);
  }
  // No flush comes before this, and twenty draws are too few for a checkpoint, so destroying the
  // pack has to finalise the records and wait for the writer by itself.
  kind2_pack_destroy(pack);
  size_t n = 0;
  for (auto& e : fs::directory_iterator(dir.root() / "dumps")) n += e.path().extension() == ".png";
  EXPECT_EQ(n, 20u);
}

}  // namespace
