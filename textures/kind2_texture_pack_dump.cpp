// Dumping what the game draws, for pack authors. Each reported draw records
// which part of which tracked snapshot it sampled, through which palette
// (`Kind2PaletteRecord`s on the source); finalising a source turns every
// record into one PNG job named exactly as a replacement for it must be
// named, so a dumped file moved into "replacements" replaces that draw.
//
// Runs on the thread that executes GPU commands. Only the hand-over to the
// worker (its queue, bounded to 8 jobs and 32 MiB of pixels) takes the
// worker's lock; converting the texels to RGBA, encoding and writing happen
// on the worker thread.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <immintrin.h>

#include "textures/kind2_texture_pack_internal.h"

namespace {

const char* const kRecordBudgetText = "palette record budget exhausted";
// Counted over the sources' records together. One record holds a 512-byte palette, so the palettes
// alone reach 4 MiB at this limit.
constexpr uint64_t kRecordBudget = 8192;

// Does nothing for a null or zero-length buffer, so callers may pass one when they don't want the
// text. Longer text is cut and still terminated.
void put_error(char* err, size_t err_len, const std::string& text) {
  if (err && err_len) std::snprintf(err, err_len, "%s", text.c_str());
}

// Runs `body`; an exception is -1 with its text, or `fallback` for one that
// is not a standard exception.
template <typename Body>
int guarded(char* err, size_t err_len, const char* fallback, Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    put_error(err, err_len, e.what());
  } catch (...) {
    put_error(err, err_len, fallback);
  }
  return -1;
}

// The first texture a switch keeps from the dumps is said once, with the
// switch: an empty dumps folder otherwise tells the author nothing.
void say_skipped(Kind2TexturePack& pack, uint8_t bit) {
  // `bit` is a mask, not a bit number: 1 for 15-bit textures, 2 for the size thresholds. Any value
  // but 1 prints the size message.
  if (pack.skips_said & bit) return;
  pack.skips_said |= bit;
  const Kind2TextureConfig& cfg = pack.config;
  if (bit == 1)
    std::fprintf(stderr,
                 "kelvane: texture dump: 15-bit textures are not dumped; set DumpC16Textures: true in %s/config.yaml\n",
                 pack.root.c_str());
  else
    std::fprintf(stderr,
                 "kelvane: texture dump: textures narrower than %u or lower than %u pixels are not dumped; "
                 "DumpTextureWidthThreshold and DumpTextureHeightThreshold in %s/config.yaml set the size\n",
                 unsigned(cfg.dump_texture_width_threshold), unsigned(cfg.dump_texture_height_threshold),
                 pack.root.c_str());
}

// 5-bit colour widened to 8 bits: floor((c x 255 + 15) / 31).
constexpr auto kWiden5 = [] {
  std::array<uint8_t, 32> t{};
  for (uint32_t c = 0; c < 32; ++c) t[c] = uint8_t((c * 255 + 15) / 31);
  return t;
}();

// The texel index at `col` of a P4 or P8 row (the leftmost texel of a word
// in its lowest bits).
inline uint32_t texel_index(uint16_t word, uint32_t col, uint32_t t) {
  // `col` counts texels from the start of the row; its low bits choose the place inside the word.
  // In the P4 word 0x4321 column 0 is 1 and column 2 is 3.
  return t == 4 ? (word >> ((col & 3) * 4)) & 0xF : (word >> ((col & 1) * 8)) & 0xFF;
}

// The lowest and highest palette index the area uses.
void index_range(const Kind2Source& s, const Kind2Rect& area, uint32_t t, uint32_t& lo, uint32_t& hi) {
  // Starts inverted so that the first texel sets both. An empty area would leave lo above hi; the
  // caller has already skipped those.
  lo = 255, hi = 0;
  for (uint32_t row = 0; row < area.height; ++row) {
    const uint16_t* words = s.words.data() + size_t(area.y + row) * s.rect.width + area.x;
    for (uint32_t col = 0; col < area.width * t; ++col) {
      const uint32_t i = texel_index(words[col / t], col, t);
      lo = std::min(lo, i);
      hi = std::max(hi, i);
    }
  }
}

// Eight 15-bit words to RGBA as `put` below makes them: each 5-bit channel
// widened to floor((c * 255 + 15) / 31), which (c * 527 + 23) >> 6 equals
// over 0..31, alpha by the word. A C16 dump converts every texel of its
// upload.
inline void widen8(const uint16_t* words, uint8_t* out, __m128i alpha_set, __m128i alpha_zero) {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
  const __m128i five = _mm_set1_epi16(31), m255 = _mm_set1_epi16(255);
  const __m128i k = _mm_set1_epi16(527), r23 = _mm_set1_epi16(23);
  // The largest product, 31 * 527 + 23 = 16360, fits a 16-bit lane, so keeping the low half of the
  // multiply loses nothing.
  auto widen = [&](__m128i ch) { return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(ch, k), r23), 6); };
  const __m128i r = widen(_mm_and_si128(c, five));
  const __m128i g = widen(_mm_and_si128(_mm_srli_epi16(c, 5), five));
  const __m128i b = widen(_mm_and_si128(_mm_srli_epi16(c, 10), five));
  const __m128i zero = _mm_cmpeq_epi16(c, _mm_setzero_si128());
  // The arithmetic shift copies bit 15 over the whole lane, giving an all-ones mask where it is
  // set.
  const __m128i top = _mm_srai_epi16(c, 15);
  __m128i a = _mm_or_si128(_mm_and_si128(top, alpha_set), _mm_andnot_si128(top, m255));
  // Must come after the bit 15 choice: the word 0 has bit 15 clear and was just given 255.
  a = _mm_or_si128(_mm_and_si128(zero, alpha_zero), _mm_andnot_si128(zero, a));
  // Red and alpha-less green share one word per texel, blue and alpha the other. Interleaving the
  // two sets of words puts the bytes in memory as R, G, B, A, the first four texels in the low
  // half.
  const __m128i rg = _mm_or_si128(r, _mm_slli_epi16(g, 8));
  const __m128i ba = _mm_or_si128(b, _mm_slli_epi16(a, 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(rg, ba));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(rg, ba));
}

// The same sixteen texels at a time; the count of a row's texels it took
// (a multiple of 16). A channel moved to bits 5-9 widens in one rounding
// multiply: (x * 8423 + 2^14) >> 15 of x = c << 5 is the same
// floor((c * 255 + 15) / 31) over 0..31.
__attribute__((target("avx2"))) uint32_t widen_row_avx2(const uint16_t* words, uint8_t* out, uint32_t n,
                                                        uint8_t alpha_set, uint8_t alpha_zero) {
  // With 16 as the channel, x is 512 and (512 * 8423 + 16384) >> 15 is 132, as in the table.
  const __m256i field = _mm256_set1_epi16(0x3E0), k = _mm256_set1_epi16(8423);
  // Alphas already in the high byte of their word.
  const __m256i opaque = _mm256_set1_epi16(int16_t(0xFF00)), set = _mm256_set1_epi16(int16_t(alpha_set << 8));
  const __m256i zero_alpha = _mm256_set1_epi16(int16_t(alpha_zero << 8));
  uint32_t col = 0;
  // Stops before a partial group, so nothing is read or written past the row; the caller converts
  // the remaining texels.
  for (; col + 16 <= n; col += 16, out += 64) {
    // Quadwords 0,2 | 1,3: the in-lane interleave below then leaves texels
    // 0-7 in the low result and 8-15 in the high one.
    const __m256i c =
        _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + col)), 0xD8);
    // Red moves up from bits 0-4, green already lies in bits 5-9, and blue moves down from bits
    // 10-14. The mask removes the neighbouring channels and bit 15.
    const __m256i r = _mm256_mulhrs_epi16(_mm256_and_si256(_mm256_slli_epi16(c, 5), field), k);
    const __m256i g = _mm256_mulhrs_epi16(_mm256_and_si256(c, field), k);
    const __m256i b = _mm256_mulhrs_epi16(_mm256_and_si256(_mm256_srli_epi16(c, 5), field), k);
    // The blend chooses by the top bit of each byte. The shift and the compare fill whole words
    // with one value, so both bytes of a texel's lane come from the same side.
    __m256i a = _mm256_blendv_epi8(opaque, set, _mm256_srai_epi16(c, 15));
    a = _mm256_blendv_epi8(a, zero_alpha, _mm256_cmpeq_epi16(c, _mm256_setzero_si256()));
    const __m256i rg = _mm256_or_si256(r, _mm256_slli_epi16(g, 8));
    const __m256i ba = _mm256_or_si256(b, a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_unpacklo_epi16(rg, ba));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_unpackhi_epi16(rg, ba));
  }
  return col;
}

}  // namespace

// Reads the source's rect and words and the job's own palette copy, never `palette_records`, which
// the draw thread may be changing meanwhile. The source must be set and the area must lie inside
// it. A P4 area of 10 x 4 words gives a 40 x 4 image of 640 bytes.
std::shared_ptr<Kind2Image> kind2_dump_convert(const Kind2DumpTexels& texels) {
  const Kind2Source& s = *texels.source;
  const Kind2Rect& area = texels.area;
  const uint32_t t = kind2_texels_per_word(texels.format);
  auto image = std::make_shared<Kind2Image>();
  image->width = area.width * t;
  image->height = area.height;
  image->pixels.resize(size_t(image->width) * image->height * 4);
  uint8_t* out = image->pixels.data();
  const uint8_t alpha_set = texels.alpha_set, alpha_zero = texels.alpha_zero;
  auto put = [&](uint16_t c) {
    out[0] = kWiden5[c & 31];
    out[1] = kWiden5[c >> 5 & 31];
    out[2] = kWiden5[c >> 10 & 31];
    // Zero is tested first. 0x8000 is black too, but it is not the word 0 and gets `alpha_set`;
    // 0x001F has bit 15 clear and is opaque.
    out[3] = c == 0 ? alpha_zero : (c & 0x8000) ? alpha_set : 255;
    out += 4;
  };
  // The CPU is asked once. The AVX2 routine may run only where this is true, since it is compiled
  // for that instruction set regardless of the build's target.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  for (uint32_t row = 0; row < area.height; ++row) {
    const uint16_t* words = s.words.data() + size_t(area.y + row) * s.rect.width + area.x;
    if (t == 1) {
      const __m128i set = _mm_set1_epi16(alpha_set), zero = _mm_set1_epi16(alpha_zero);
      const uint32_t width = image->width;
      // A row of 45 texels is split as 32 by AVX2, 8 by `widen8` and 5 by `put`. The AVX2 routine
      // advances its own copy of `out`, so the pointer is moved here by the count it returns.
      uint32_t col = avx2 ? widen_row_avx2(words, out, width, alpha_set, alpha_zero) : 0;
      out += size_t(col) * 4;
      for (; col + 8 <= width; col += 8, out += 32) widen8(words + col, out, set, zero);
      for (; col < width; ++col) put(words[col]);
    } else {
      // Indices reach at most 255 and the palette array has 256 entries. Entries beyond a palette
      // cut at the VRAM edge are 0 and therefore come out with `alpha_zero`.
      for (uint32_t col = 0; col < image->width; ++col) put(texels.palette[texel_index(words[col / t], col, t)]);
    }
  }
  return image;
}

namespace {

// Hands one job to the worker, waiting while the queue is full. False when
// the worker has failed (its error becomes the pack's status) or could not
// be started.
bool queue_dump(Kind2TexturePack& pack, const std::string& name, Kind2DumpTexels& texels) {
  Kind2Worker& w = pack.worker;
  Kind2Dump job{(pack.dumps_dir / (name + ".png")).string(), nullptr, std::move(texels)};
  // Taken before the job is moved into the queue, while its texels can still be measured.
  const uint64_t bytes = kind2_dump_bytes(job);
  std::unique_lock<std::mutex> held(w.lock);
  std::string message;
  if (!kind2_worker_start(pack, message)) {
    pack.status = message;
    return false;
  }
  for (;;) {
    // Checked again after each wake-up, because the worker can fail while this thread waits for
    // room.
    if (!w.last_error.empty()) {
      pack.status = w.last_error;
      return false;
    }
    const bool idle = w.dump_queue.empty() && !w.dump_busy;  // an image above the cap still goes, alone
    if (w.dump_queue.size() < kKind2DumpJobs && (w.dump_bytes + bytes <= kKind2DumpBytes || idle)) break;
    // Waiting gives up the lock, which the worker needs to take jobs out. The loop then tests
    // everything again, since other events use the same condition variable.
    w.wake.wait(held);
  }
  Kind2DumpHistory& history = *pack.dump_history;
  // `order` and `names` must hold the same names. The caller has checked that `name` is not among
  // them; a duplicate in `order` would later erase a name that is still listed. Once a name has
  // been pushed out, the same texture can be queued again.
  if (history.order.size() >= kKind2DumpHistory) {
    history.names.erase(history.order.front());
    history.order.pop_front();
  }
  history.order.push_back(name);
  history.names.insert(name);
  w.dump_bytes += bytes;
  w.dump_queue.push_back(std::move(job));
  ++pack.dumps_queued;
  held.unlock();
  w.wake.notify_one();
  return true;
}

}  // namespace

int kind2_record_usage(Kind2TexturePack& pack, Kind2Source& source, const Kind2Rect& rect,
                       const HdTextureDrawQuery& query, int semi_transparent) {
  // Set even when nothing can be recorded below, because the draw did sample these words.
  source.used = 1;
  Kind2PaletteRecord rec;
  // Subtracted as signed numbers, so a rectangle starting before the source gives a negative
  // offset, which finalising skips, rather than a huge one.
  rec.x = int32_t(rect.x) - int32_t(source.rect.x);
  rec.y = int32_t(rect.y) - int32_t(source.rect.y);
  rec.width = int32_t(rect.width);
  rec.height = int32_t(rect.height);
  rec.format = query.mode;
  rec.page_x = query.texpage_x;
  rec.page_y = query.texpage_y;
  rec.clut_x = query.clut_x;
  rec.clut_y = query.clut_y;
  rec.semi_transparent = semi_transparent ? 1 : 0;
  if (rec.format <= KIND2_P8) {
    // A CLUT must start on a multiple of 16 words and inside VRAM. Otherwise the draw goes
    // unrecorded and `status` stays as it was.
    if (query.clut_x % 16 || query.clut_x >= kKind2VramWidth || query.clut_y >= kKind2VramHeight) return 0;
    // A P8 palette at CLUT x 1008 has only 16 words left in its row, so its count is 16 and the
    // other 240 entries stay 0.
    rec.palette_count = uint16_t(std::min<uint32_t>(rec.format == KIND2_P4 ? 16 : 256, kKind2VramWidth - query.clut_x));
    // Copied now, since VRAM may hold something else by the time the record is dumped.
    std::memcpy(rec.palette, query.vram + size_t(query.clut_y) * kKind2VramWidth + query.clut_x,
                rec.palette_count * sizeof(uint16_t));
    rec.palette_hash = kind2_hash_words_le(rec.palette, rec.palette_count);
  }
  for (Kind2PaletteRecord& old : source.palette_records) {
    // The hash rejects most mismatches cheaply and the full compare settles the rest. Comparing
    // all 256 entries works because the unused ones are 0 in both records.
    if (old.format != rec.format || old.palette_hash != rec.palette_hash ||
        std::memcmp(old.palette, rec.palette, sizeof rec.palette) != 0)
      continue;
    if (rec.format <= KIND2_P8 && (old.clut_x != rec.clut_x || old.clut_y != rec.clut_y)) continue;
    // A repeated use widens the old record to the box around both. Old columns 0-15 and new
    // columns 32-47 become one record 48 words wide, including the gap no draw touched.
    int32_t x0 = rec.x, y0 = rec.y, x1 = rec.x + rec.width, y1 = rec.y + rec.height;
    if (old.width > 0 && old.height > 0) {
      x0 = std::min(x0, old.x), y0 = std::min(y0, old.y);
      x1 = std::max(x1, old.x + old.width), y1 = std::max(y1, old.y + old.height);
    }
    const bool grew = x0 != old.x || y0 != old.y || x1 - x0 != old.width || y1 - y0 != old.height;
    // Semi-transparency only ever turns on in a record: one such draw marks the whole record, and
    // that counts as news because it can change the name and the alpha.
    const bool now_semi = rec.semi_transparent && !old.semi_transparent;
    old.x = x0, old.y = y0, old.width = x1 - x0, old.height = y1 - y0;
    old.semi_transparent |= rec.semi_transparent;
    const int result = grew || now_semi ? 1 : 0;
    // Or-ed in, so a repeat that adds nothing does not clear a dump that is still due.
    source.pending |= uint8_t(result);
    return result;
  }
  if (pack.palette_records >= kRecordBudget) {
    // Makes room by dumping this pack's sources from the oldest on and dropping their records,
    // stopping as soon as the count is below the budget. `source` itself may be among them; `rec`
    // is a separate local copy and is added afterwards.
    for (size_t i = 0; i < pack.sources.size() && pack.palette_records >= kRecordBudget; ++i) {
      Kind2Source& s = *pack.sources[i];
      if (s.owner != &pack || s.palette_records.empty()) continue;
      // `status` was set when the dump could not be queued.
      if (!kind2_finalize_source(pack, s, false)) return 0;
    }
    if (pack.palette_records >= kRecordBudget) {
      pack.status = kRecordBudgetText;
      return 0;
    }
  }
  // The list and the pack-wide counter change together; finalising subtracts the list's length
  // again.
  source.palette_records.push_back(rec);
  ++pack.palette_records;
  source.pending = 1;
  return 1;
}

int kind2_finalize_source(Kind2TexturePack& pack, Kind2Source& source, bool keep_records) {
  if (source.owner != &pack) return 1;
  const Kind2TextureConfig& cfg = pack.config;
  bool failed = false;
  // Records that are switched off, out of range, too small or already named are passed over and
  // count as done. A failed hand-over does not end the loop, but keeps the records and `pending`
  // for another attempt, in which names already queued are skipped.
  for (const Kind2PaletteRecord& rec : source.palette_records) {
    const uint32_t t = kind2_texels_per_word(rec.format);
    if (rec.format == KIND2_C16 && !cfg.dump_c16_textures) {
      say_skipped(pack, 1);
      continue;
    }
    Kind2Rect area{uint32_t(rec.x), uint32_t(rec.y), uint32_t(rec.width), uint32_t(rec.height)};
    // Records that differ only in their rectangle now describe the same page, so they get the same
    // name and the history check below lets one through.
    if (source.kind == KIND2_TEXPAGE && cfg.dump_full_texture_pages) area = {0, 0, source.rect.width, source.rect.height};
    // The signs are tested on the record, as a negative offset has already become a large unsigned
    // number in `area`.
    if (rec.x < 0 || rec.y < 0 || !area.width || !area.height ||
        !kind2_contains({0, 0, source.rect.width, source.rect.height}, area))
      continue;
    // The width limit is in texels: 16 words of P4 count as 64.
    if (t * area.width < cfg.dump_texture_width_threshold || area.height < cfg.dump_texture_height_threshold) {
      say_skipped(pack, 2);
      continue;
    }
    Kind2TextureKey key{};
    // A page is identified by the words of the sampled area alone, an upload by its whole
    // snapshot, with the offsets telling which part was used.
    key.hash = source.kind == KIND2_TEXPAGE
                   ? kind2_hash_rows(source.words.data(), source.rect.width, area.x, area.y, area.width, area.height)
                   : source.hash;
    key.source_width = uint16_t(source.rect.width);
    key.source_height = uint16_t(source.rect.height);
    // Source size stays in words, while the offset and width are in texels: a P4 area starting at
    // word 8 has offset 32.
    key.offset_x = uint16_t(t * area.x);
    key.offset_y = uint16_t(area.y);
    key.width = uint16_t(t * area.width);
    key.height = uint16_t(area.height);
    key.kind = source.kind;
    key.format = rec.format;
    // With alpha forced, opaque and semi-transparent draws produce the same pixels, so they share
    // one name.
    key.semi_transparent = cfg.dump_texture_force_alpha_channel ? 0 : rec.semi_transparent;
    key.palette_hash = rec.palette_hash;
    if (rec.format <= KIND2_P8) {
      if (cfg.reduce_palette_range) {
        uint32_t lo, hi;
        index_range(source, area, t, lo, hi);
        // A palette cut at the VRAM edge can be shorter than the indices used. With 16 entries the
        // last is 15, so a range of 3 to 40 becomes 3 to 15, and the hash below covers the 13
        // entries 0 to 12.
        const uint32_t top = rec.palette_count ? rec.palette_count - 1u : 0u;
        lo = std::min(lo, top), hi = std::min(hi, top);
        key.palette_min = uint8_t(lo);
        key.palette_max = uint8_t(hi);
        // Over entries from 0, as many as the range is long: the hash
        // replacement names carry.
        key.palette_hash = hi >= lo ? kind2_hash_words_le(rec.palette, hi - lo + 1) : 0;
      } else {
        // The full range keeps the hash taken when the draw was recorded.
        key.palette_min = 0;
        key.palette_max = rec.format == KIND2_P4 ? 15 : 255;
      }
    }
    const std::string name = kind2_stem(key);
    // An empty name means the key is not valid. Testing the history here avoids copying a palette
    // for a dump that was already queued.
    if (name.empty() || pack.dump_history->names.count(name)) continue;
    Kind2DumpTexels texels;
    // Shared ownership keeps the words alive for the worker even if the pack drops this source
    // before the job is written.
    texels.source = source.shared_from_this();
    texels.area = area;
    texels.format = rec.format;
    // Alpha of a non-zero word by its bit 15.
    const bool force_alpha = cfg.dump_texture_force_alpha_channel;
    // For a semi-transparent record, words with bit 15 set get 143, other non-zero words 255 and
    // the word 0 gets 0. With alpha forced, all of them get 255.
    texels.alpha_set = force_alpha ? 255 : key.semi_transparent ? 143 : 255;
    texels.alpha_zero = force_alpha ? 255 : 0;
    if (t != 1) std::memcpy(texels.palette.data(), rec.palette, sizeof rec.palette);
    if (!queue_dump(pack, name, texels)) failed = true;
  }
  if (failed) return 0;
  source.pending = 0;
  if (!keep_records) {
    // Limited to the counter's value so that the unsigned subtraction cannot wrap.
    pack.palette_records -= std::min<uint64_t>(pack.palette_records, source.palette_records.size());
    source.palette_records.clear();
  }
  return 1;
}

// Returns 1 when the draw added or enlarged a use, 0 when there was nothing new or the query
// cannot be read, and -1 with text in `err` on failure.
int kind2_pack_dump_draw(Kind2TexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent, char* err,
                         size_t err_len) {
  if (!pack || !query) {
    put_error(err, err_len, "texture dump has no pack or draw");
    return -1;
  }
  Kind2Rect draw;
  if (!kind2_query_rect(query, &draw)) return 0;
  return guarded(err, err_len, "texture dump allocation failed", [&] {
    {
      // Held only for this check: recording may queue a dump, which takes the same non-recursive
      // lock. A worker error makes each later draw fail until the dump state is reset.
      std::lock_guard<std::mutex> held(pack->worker.lock);
      if (!pack->worker.last_error.empty()) {
        put_error(err, err_len, pack->worker.last_error);
        return -1;
      }
    }
    // Comes before the 15-bit exit and the page mode, so uploads count as sampled even when this
    // draw dumps nothing from them.
    for (const Kind2Upload& u : pack->uploads)
      if (kind2_intersects(u.rect, draw)) u.source->used = 1;
    const Kind2TextureConfig& cfg = pack->config;
    int result = 0;
    if (query->mode == KIND2_C16 && !cfg.dump_c16_textures) {
      say_skipped(*pack, 1);
      return 0;
    }
    if (cfg.dump_texture_pages) {
      Kind2SourceRef page;
      for (const Kind2PageSource& p : pack->page_sources) {
        if (p.format != query->mode || p.source->rect.x != query->texpage_x || p.source->rect.y != query->texpage_y)
          continue;
        // Paletted pages are kept once per CLUT position; for 15-bit pages the CLUT does not
        // matter.
        if (p.format <= KIND2_P8 && (p.clut_x != query->clut_x || p.clut_y != query->clut_y)) continue;
        page = p.source;
        break;
      }
      if (!page) {
        // A page is 256 texels wide, which takes 64 words at four texels a word, 128 at two and
        // 256 at one.
        const uint32_t words = query->mode == KIND2_P4 ? 64 : query->mode == KIND2_P8 ? 128 : 256;
        // A page the snapshot budget cannot hold is simply not dumped.
        const std::string before = pack->status;
        page = kind2_capture_source(*pack, {query->texpage_x, query->texpage_y, words, 256}, query->vram,
                                    KIND2_TEXPAGE);
        // Cleared only if this capture put the text there. An error that was already in `status`
        // must survive and be reported below.
        if (!page && before.empty() && pack->status == kKind2SnapshotBudgetText) pack->status.clear();
        if (page) {
          pack->page_sources.push_back({page, query->mode, query->clut_x, query->clut_y});
          ++pack->tracking_generation;
        }
      }
      if (page) result = kind2_record_usage(*pack, *page, draw, *query, semi_transparent);
    } else {
      // A draw can cover several uploads, and each gets a record of its own part.
      for (size_t i = 0; i < pack->uploads.size(); ++i) {
        const Kind2Upload& u = pack->uploads[i];
        if (!kind2_intersects(u.rect, draw)) continue;
        // The overlap of the two rectangles, not empty after the test above. An upload over x
        // 320-383 and a draw over 352-415 give x 352 and width 32.
        const uint32_t x0 = std::max(u.rect.x, draw.x), y0 = std::max(u.rect.y, draw.y);
        const uint32_t x1 = std::min(u.rect.x + u.rect.width, draw.x + draw.width);
        const uint32_t y1 = std::min(u.rect.y + u.rect.height, draw.y + draw.height);
        Kind2SourceRef source = u.source;  // record_usage may finalise, never drop uploads
        if (kind2_record_usage(*pack, *source, {x0, y0, x1 - x0, y1 - y0}, *query, semi_transparent)) result = 1;
      }
    }
    // `status` is not cleared between draws, so an error left by earlier tracking or dumping is
    // returned here as well.
    if (!pack->status.empty()) {
      put_error(err, err_len, pack->status);
      return -1;
    }
    // Reads the clock on one in 256 of the draws that get this far, and checkpoints at most about
    // once a second.
    if ((++pack->dump_draw_count & 0xFF) == 0) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= pack->dump_checkpoint_deadline) {
        if (kind2_pack_checkpoint_dumps(pack, err, err_len) < 0) return -1;
        pack->dump_checkpoint_deadline = now + std::chrono::seconds(1);
      }
    }
    return result;
  });
}

// Dumps what is pending but keeps the records, so later draws can still widen them. A record that
// has grown since yields a new key and is dumped again.
int kind2_pack_checkpoint_dumps(Kind2TexturePack* pack, char* err, size_t err_len) {
  if (!pack) return -1;
  return guarded(err, err_len, "texture dump checkpoint allocation failed", [&] {
    bool ok = true;
    for (size_t i = 0; i < pack->sources.size(); ++i) {
      Kind2Source& s = *pack->sources[i];
      // The call stands left of `&& ok`, so the remaining sources are still tried after one has
      // failed.
      if (s.pending && !s.palette_records.empty()) ok = kind2_finalize_source(*pack, s, true) && ok;
    }
    if (ok) return 1;
    put_error(err, err_len, pack->status);
    return -1;
  });
}

// Finalises the sources, dropping their records, then blocks until the worker has finished the
// queue. The lock is taken only after finalising, which needs it for queueing.
int kind2_pack_flush_dumps(Kind2TexturePack* pack, char* err, size_t err_len) {
  if (!pack) {
    put_error(err, err_len, "texture dump has no pack");
    return -1;
  }
  return guarded(err, err_len, "texture dump finalization allocation failed", [&] {
    bool ok = true;
    for (size_t i = 0; i < pack->sources.size(); ++i)
      ok = kind2_finalize_source(*pack, *pack->sources[i], false) && ok;
    Kind2Worker& w = pack->worker;
    std::unique_lock<std::mutex> held(w.lock);
    // Both conditions are needed: a job already taken from the queue but still being written shows
    // only in `dump_busy`.
    w.wake.wait(held, [&] { return w.dump_queue.empty() && !w.dump_busy; });
    // Catches jobs that were queued successfully and failed later on the worker, which `ok` cannot
    // show.
    if (!w.last_error.empty()) {
      put_error(err, err_len, w.last_error);
      return -1;
    }
    if (ok) return 1;
    put_error(err, err_len, pack->status);
    return -1;
  });
}

void kind2_pack_reset_dump(Kind2TexturePack* pack) {
  if (!pack) return;
  // Flushed before the history is replaced, so these last dumps are still checked against the old
  // names. Its result is ignored, as both error texts are cleared below.
  kind2_pack_flush_dumps(pack, nullptr, 0);
  // A new object rather than an emptied one: another pack sharing the old history keeps its names.
  // This pack may now queue every texture again.
  pack->dump_history = std::make_shared<Kind2DumpHistory>();
  pack->status.clear();
  // The worker also uses `last_error`, hence the lock. Both errors have to go, since either one
  // alone makes `kind2_pack_dump_draw` fail.
  std::lock_guard<std::mutex> held(pack->worker.lock);
  pack->worker.last_error.clear();
}
