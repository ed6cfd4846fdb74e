// The texture-replacement session (see hd_textures.h): which pack kind
// serves a root, both packs of the session, the switches and counters, the
// tracking hooks the GPU core sends while the session is active, and the
// per-draw query that hands renderers a replacement image.
//
// Every draw query builds an HdTextureDrawQuery from the GPU state, dumps it
// when dumping is on, and with replacements on asks the kind-1 pack (one
// image under the draw) or the kind-2 pack (one or more pieces; several are
// composed over the draw's own texels into one cached RGBA image).
//
// Units: VRAM words (1024 x 512, 0x80000 words) for rectangles, page texels
// (4, 2 or 1 per word for 4-bit, 8-bit and 15-bit pages) for draw boxes.
// No lock: hooks and queries run on the thread executing GPU commands, and
// the session only changes after the renderer's render thread was stopped.
#include "textures/hd_textures.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "runtime/gpu/gpu_wiring.h"
#include "textures/hd_texture_pack.h"
#include "textures/hd_textures_gl.h"
#include "textures/hd_textures_internal.h"
#include "textures/kind2_texture_pack.h"

namespace {

namespace fs = std::filesystem;

// Equals 1024 x 512. It is the array length handed to the packs and also the area cap of the
// restage list.
constexpr uint64_t kVramWords = 0x80000;
constexpr uint64_t kPreloadCap = 0x20000000;  // 512 MiB, shared by both packs
constexpr unsigned kPreloadThreads = 4;
// Must not exceed 64: a composition records its drawn pieces as one bit each in a 64-bit mask.
constexpr size_t kMaxPieces = 64;
// Both limits hold at once for the cached compositions, 256 images and 64 MiB of pixels. A single
// image over 64 MiB is refused, so evicting can always make room for one that passes.
constexpr size_t kCompositionLimit = 256;
constexpr uint64_t kCompositionBytes = 0x4000000;
constexpr uint32_t kCompositionSide = 8192;
constexpr size_t kRestageLimit = 256;

// One cached image made of several pieces. It is looked up by key and part_mask together, and held
// by shared_ptr so that evicting it from the session leaves the pixels alive for an image still in
// a renderer's hands.
struct Composition {
  std::vector<uint64_t> key;
  // RGBA, four bytes a pixel, rows packed at width x 4 bytes. Its size is also what the session's
  // byte total adds and subtracts.
  std::vector<uint8_t> pixels;
  uint32_t width = 0, height = 0;
  uint64_t serial_key = 0;
  // Value of the session's use_clock at the last hit or build; the smallest one is evicted first.
  uint64_t last_use = 0;
  // Bit i is set when piece i was decoded in time and drawn. A partial image can therefore sit in
  // the cache beside the full one under the same key.
  uint64_t part_mask = 0;
};

// Owns both packs through raw pointers, which is why copying is deleted: two copies would destroy
// the same packs. configure installs a session only after the kind-2 pack was created, while kind1
// may stay null, so the code below picks the pack by testing kind1.
struct Session {
  std::string root;
  HdTexturePack* kind1 = nullptr;
  Kind2TexturePack* kind2 = nullptr;
  // dump_failed latches after the first dump error and stops further dumping until the dump switch
  // is successfully changed. copy_pending is set between a begin_copy the kind-2 pack accepted and
  // its end_copy.
  bool replacements = false, dump = false, dump_failed = false, copy_pending = false;
  std::vector<std::shared_ptr<Composition>> compositions;
  uint64_t composition_bytes = 0;
  uint64_t use_clock = 0;
  std::string last_error;
  // Diagnostic texts handed out as C strings. A deque leaves its elements in place on push_back,
  // so pointers given to earlier callers stay valid until the session is destroyed; a vector could
  // move them.
  std::deque<std::string> interned;
  // Packed rectangles of uploads that the kind-1 pack had a texture for, oldest first; see
  // restage_value for the layout.
  std::vector<uint64_t> restage;
  uint64_t draw_queries = 0, matched_draws = 0, ready_draws = 0, applied_draws = 0, dumped_textures = 0,
           composition_hits = 0, composition_builds = 0, composition_pixels = 0, gl_uploads = 0, gl_evictions = 0;

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // The kind-1 pack first, then the kind-2 pack, which writes its queued
  // dumps before it goes.
  ~Session() {
    hd_texture_pack_destroy(kind1);
    kind2_pack_destroy(kind2);
  }
};

}  // namespace

// Keeps alive whatever an image's pixels point into. At most one of the three members is filled
// for a given draw, and release_owner lets go of all of them without asking which.
struct HdTextureImageOwner {
  HdTexturePixels kind1{};
  Kind2TexturePixels kind2{};
  std::shared_ptr<Composition> composition;
};

namespace {

// The session. One the orderly end left open is destroyed at exit, without
// the renderer (which may be gone by then); destroying it still writes its
// dumps.
std::unique_ptr<Session> s_session;
// Raised after each successful configure and each shutdown. Images carry it, and the renderer's
// cache is asked with it, so an entry number from an earlier session is not mistaken for the same
// number in this one.
uint64_t s_session_generation = 1;
uint16_t* s_vram = nullptr;
// Kept outside the session, so it survives a reload or a change of pack.
bool s_dumps_suppressed = false;
// Never reset, not even with a new session, so composition keys do not repeat while the process
// runs.
uint64_t s_composition_serial = 0;
// The generations seen at the last call of gpu_hd_textures_tracking_generation, and the number
// that stands for that combination.
struct Token {
  uint64_t value = 1, session = 0, kind1 = 0, kind2 = 0;
} s_token;
const char kEmpty[] = "";

void put_error(char* err, size_t size, const char* text) {
  if (err && size) std::snprintf(err, size, "%s", text);
}

int texels_per_word(int mode) { return mode == 0 ? 4 : mode == 1 ? 2 : 1; }

// ---- tracking -------------------------------------------------------------

void reset_all_tracking() {
  Session* s = s_session.get();
  if (!s) return;
  // Compositions and the renderer's cache go together with the packs' tracking. The restage list
  // is left alone on purpose of use: gpu_hd_textures_restage calls this first and then walks that
  // list.
  g_hd_texture_renderer.clear_cache();
  s->compositions.clear();
  s->composition_bytes = 0;
  // Forgets a half-done copy as well, so an end_copy arriving after the reset does nothing instead
  // of finishing a copy the pack no longer knows.
  s->copy_pending = false;
  hd_texture_pack_reset_tracking(s->kind1);
  kind2_pack_reset_tracking(s->kind2);
}

// The rectangle's words from the bound VRAM, rows and columns wrapping.
std::unique_ptr<uint16_t[]> copy_wrapped(int x, int y, int w, int h) {
  // Allocated without throwing; a null result is how callers learn of the failure. An upload then
  // resets all tracking, a restage skips the rectangle.
  std::unique_ptr<uint16_t[]> words(new (std::nothrow) uint16_t[size_t(w) * size_t(h)]);
  if (!words) return words;
  for (int r = 0; r < h; ++r) {
    // The masks also bring negative coordinates into range: row -1 becomes 511, and column 1030
    // becomes 6.
    const uint16_t* row = s_vram + size_t((y + r) & 511) * 1024;
    for (int c = 0; c < w; ++c) words[size_t(r) * size_t(w) + size_t(c)] = row[(x + c) & 1023];
  }
  return words;
}

uint64_t restage_value(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  // Sixteen bits a field, from the low end x, y, width, height. For x 64, y 256, w 64, h 256 the
  // value is 0x0100004001000040. Width can reach 1024 and height 512, so neither overflows its
  // field.
  return uint64_t(x) | uint64_t(y) << 16 | uint64_t(w) << 32 | uint64_t(h) << 48;
}

// Keeps the newest rectangles: at most 256 and half of VRAM's words, but
// always the latest one.
void remember_for_restage(Session* s, uint64_t value) {
  // A rectangle already listed keeps its old place and does not move to the newest end.
  if (std::find(s->restage.begin(), s->restage.end(), value) != s->restage.end()) return;
  s->restage.push_back(value);
  auto area = [](uint64_t v) { return ((v >> 32) & 0xFFFF) * ((v >> 48) & 0xFFFF); };
  uint64_t total = 0;
  for (uint64_t v : s->restage) total += area(v);
  // Drops from the oldest end until at most 256 rectangles remain and their summed area is at most
  // 0x80000 words, the area of the whole VRAM. Overlaps count twice. The size test keeps the last
  // entry whatever its area.
  while (s->restage.size() > 1 && (s->restage.size() > kRestageLimit || total > kVramWords)) {
    total -= area(s->restage.front());
    s->restage.erase(s->restage.begin());
  }
}

// ---- the draw query -------------------------------------------------------

// One axis of the texture window over [lo, hi]: the smallest and largest
// texel the draw reads.
void window_range(int lo, int hi, uint32_t mask, uint32_t offset, uint8_t* out_min, uint8_t* out_max) {
  // Walks each texel because the window can fold the range, and the ends alone would then mislead.
  // With mask 2, offset 0 and range 10 to 20, texels 10 to 15 stay and 16 to 20 become 0 to 4,
  // giving 0 and 15. The caller must pass lo <= hi within 0 to 255; an empty range would return
  // 255 and 0.
  int mn = 255, mx = 0;
  // Mask and offset count in steps of 8 texels. Bits under the mask are cleared from the
  // coordinate and replaced by the offset's bits. Both are five bits wide, so the result stays
  // within 255.
  const int keep = ~int(mask * 8), add = int((offset & mask) * 8);
  for (int t = lo; t <= hi; ++t) {
    const int r = (t & keep) | add;
    mn = std::min(mn, r);
    mx = std::max(mx, r);
  }
  *out_min = uint8_t(mn);
  *out_max = uint8_t(mx);
}

// Bounds arrive as u_min, v_min, u_max, v_max, all inclusive. Texpage 0x95, for example, gives
// column 5 x 64 = 320, row 256 and mode 1. On a false return the query must not be used.
bool build_query(uint16_t texpage, int clut_x, int clut_y, const int b[4], uint32_t window,
                 HdTextureDrawQuery* q) {
  const int mode = (texpage >> 7) & 3;
  // Ordered bounds within 0 to 255 are what window_range relies on, and the later code has no case
  // for mode 3.
  if (!s_vram || !b || mode == 3 || b[0] < 0 || b[1] < 0 || b[2] > 255 || b[3] > 255 || b[2] < b[0] || b[3] < b[1])
    return false;
  q->texpage_x = uint16_t((texpage & 0xF) * 64);
  q->texpage_y = (texpage & 0x10) ? 256 : 0;
  q->mode = uint8_t(mode);
  // The window word holds four five-bit fields from the low end: u mask, v mask, u offset, v
  // offset.
  window_range(b[0], b[2], window & 0x1F, (window >> 10) & 0x1F, &q->u_min, &q->u_max);
  window_range(b[1], b[3], (window >> 5) & 0x1F, (window >> 15) & 0x1F, &q->v_min, &q->v_max);
  // Stored unwrapped; the code that reads palette words masks column and row itself.
  q->clut_x = uint16_t(clut_x);
  q->clut_y = uint16_t(clut_y);
  q->vram = s_vram;
  q->vram_words = kVramWords;
  return true;
}

void dump_query(Session* s, const HdTextureDrawQuery& q, int semi) {
  // Suppression only skips dumps for as long as it is on, while dump_failed lasts until the dump
  // switch changes.
  if (!s->dump || s->dump_failed || s_dumps_suppressed) return;
  char msg[256] = "";
  const int r = kind2_pack_dump_draw(s->kind2, &q, semi, msg, sizeof msg);
  // Only a result of 1 counts as a dumped texture. Zero is neither counted nor an error; a
  // negative result stores the message for the diagnostics and ends dumping.
  if (r == 1) {
    ++s->dumped_textures;
  } else if (r < 0) {
    s->dump_failed = true;
    s->last_error = msg;
  }
}

// ---- composition ----------------------------------------------------------

void push_piece_words(std::vector<uint64_t>& key, const Kind2TextureMatch& m) {
  // Everything that decides where and how draw_piece puts this piece. The casts through unsigned
  // types keep a negative coordinate from spreading its sign over the upper half of the word. The
  // count of 10 is repeated in the insert below and in the reserve in composition_key.
  const uint64_t words[10] = {m.entry,
                              uint64_t(uint32_t(m.region_u)),
                              uint64_t(uint32_t(m.region_v)),
                              m.region_width,
                              m.region_height,
                              uint64_t(uint32_t(m.covered_u)),
                              uint64_t(uint32_t(m.covered_v)),
                              uint64_t(uint16_t(m.covered_width)),
                              uint64_t(uint16_t(m.covered_height)),
                              m.key.semi_transparent};
  key.insert(key.end(), words, words + 10);
}

// Identifies a composition by content: page and box, hashes of the texels and palette below the
// pieces, the filter setting, then ten words a piece. A change in VRAM under the draw changes a
// hash, so the old image simply stops matching and ages out of the cache.
std::vector<uint64_t> composition_key(const Session* s, const HdTextureDrawQuery& q, const Kind2TextureMatch* m,
                                      size_t n) {
  const int t = texels_per_word(q.mode);
  std::vector<uint64_t> key;
  key.reserve(5 + 10 * n);
  key.push_back(uint64_t(q.texpage_x) | uint64_t(q.texpage_y) << 16 | uint64_t(q.mode) << 32);
  key.push_back(uint64_t(q.u_min) | uint64_t(q.v_min) << 8 | uint64_t(q.u_max) << 16 | uint64_t(q.v_max) << 24);
  // The box is in texels but the hash works on words, so both ends are rounded down to a word. In
  // mode 0 with page column 320 and u from 5 to 18, the words are 321 to 324, a width of 4.
  const int x0 = q.texpage_x + q.u_min / t;
  key.push_back(kind2_hash_rect(q.vram, q.vram_words, uint16_t(x0), uint16_t(q.texpage_y + q.v_min),
                                uint16_t(q.texpage_x + q.u_max / t - x0 + 1), uint16_t(q.v_max - q.v_min + 1)));
  const size_t entries = q.mode == 0 ? 16 : q.mode == 1 ? 256 : 0;
  uint16_t clut[256];
  // The palette wraps within its own row. Its colours go into the key but its position does not,
  // so equal palettes at two places share one image. Mode 2 has no palette and pushes 0.
  for (size_t i = 0; i < entries; ++i) clut[i] = q.vram[size_t(q.clut_y & 511) * 1024 + ((q.clut_x + i) & 1023)];
  key.push_back(entries ? kind2_hash_words_le(clut, entries) : 0);
  // Switching the filter changes the pixels draw_piece writes, so it has to change the key too.
  key.push_back(uint64_t(kind2_pack_linear_filter(s->kind2)));
  for (size_t i = 0; i < n; ++i) push_piece_words(key, m[i]);
  return key;
}

// A hit needs the same set of drawn pieces as well as the same key, and renews the entry's
// last_use so that it is evicted later. The scan is linear over at most 256 entries.
std::shared_ptr<Composition> find_composition(Session* s, const std::vector<uint64_t>& key, uint64_t mask) {
  for (const auto& c : s->compositions)
    if (c->part_mask == mask && c->key == key) {
      ++s->composition_hits;
      c->last_use = ++s->use_clock;
      return c;
    }
  return nullptr;
}

void rgba_of_15bit(uint16_t c, uint8_t* out) {
  // Scales 0 to 31 onto 0 to 255 with rounding: 16 becomes (16 x 255 + 15) / 31 = 132, and 31
  // becomes exactly 255.
  out[0] = uint8_t(((c & 0x1F) * 255 + 15) / 31);
  out[1] = uint8_t((((c >> 5) & 0x1F) * 255 + 15) / 31);
  out[2] = uint8_t((((c >> 10) & 0x1F) * 255 + 15) / 31);
  // Only the word 0 is fully transparent. Black with the top bit set, 0x8000, is a visible texel
  // with alpha 128.
  out[3] = c == 0 ? 0 : (c & 0x8000) ? 128 : 255;
}

// 0 transparent, else the alpha the sample takes.
int alpha_class(const uint8_t* p, bool semi) {
  // For a semi-transparent piece, all zeros is a hole, any other texel with alpha below 243 is
  // 128, and from 243 up it is 255 unless its colour is black, which is again a hole. Other pieces
  // are cut at 128: alpha 127 vanishes and 128 is opaque.
  if (semi) {
    if (!p[0] && !p[1] && !p[2] && !p[3]) return 0;
    if (p[3] < 243) return 128;
    return (p[0] || p[1] || p[2]) ? 255 : 0;
  }
  return p[3] >= 128 ? 255 : 0;
}

// Goes backwards from each output pixel: its centre is turned into a page texel position, tested
// against the covered rectangle, then scaled into the replacement image. Pixels are overwritten,
// not blended, so a later piece wins over an earlier one where they overlap.
void draw_piece(Composition& c, const HdTextureDrawQuery& q, const Kind2TextureMatch& m, const Kind2TexturePixels& img,
                bool linear) {
  const double U = q.u_max - q.u_min + 1, V = q.v_max - q.v_min + 1;
  const double W = c.width, H = c.height;
  const int iw = int(img.width), ih = int(img.height);
  auto span = [](double lo_edge, double hi_edge, double scale, double limit, int* a, int* b) {
    *a = int(std::clamp(std::floor(lo_edge * scale), 0.0, limit));
    *b = int(std::clamp(std::ceil(hi_edge * scale), 0.0, limit));
  };
  int x0, x1, y0, y1;
  // A slightly generous pixel range, rounded outwards and clamped to the image; the centre tests
  // in the loops make the exact cut. With a box 64 texels wide drawn 256 pixels wide, a piece 16
  // texels in and 16 wide gives columns 64 to 128, the end excluded.
  span(double(m.covered_u) - q.u_min, double(m.covered_u) + m.covered_width - q.u_min, W / U, W, &x0, &x1);
  span(double(m.covered_v) - q.v_min, double(m.covered_v) + m.covered_height - q.v_min, H / V, H, &y0, &y1);
  const bool semi = m.key.semi_transparent != 0;
  auto texel = [&](int col, int row) {
    // Clamps to the image's edge, so a filter sample half a texel outside repeats the border texel
    // and does not read past the pixels.
    return img.pixels + size_t(std::clamp(row, 0, ih - 1)) * img.stride + size_t(std::clamp(col, 0, iw - 1)) * 4;
  };
  for (int y = y0; y < y1; ++y) {
    const double pv = q.v_min + (y + 0.5) * V / H;
    // The far edge is excluded, so two pieces that touch never both claim a pixel centre on their
    // common edge.
    if (pv < m.covered_v || pv >= double(m.covered_v) + m.covered_height) continue;
    // Scaled by the whole region, not the covered part, because the image depicts the region.
    // Across, an image 128 wide for a region 32 wide starting at 8 maps position 10.5 to (10.5 -
    // 8) x 128 / 32 = 10.
    const double iy = (pv - m.region_v) * ih / m.region_height;
    for (int x = x0; x < x1; ++x) {
      const double pu = (x + 0.5) * U / W + q.u_min;
      if (pu < m.covered_u || pu >= double(m.covered_u) + m.covered_width) continue;
      const double ix = (pu - m.region_u) * iw / m.region_width;
      const uint8_t* near = texel(int(std::floor(ix)), int(std::floor(iy)));
      uint8_t* out = &c.pixels[(size_t(y) * c.width + size_t(x)) * 4];
      const int cls = alpha_class(near, semi);
      if (!cls) {
        // A hole in the replacement also erases what lies below it, both the draw's own texels and
        // earlier pieces.
        std::memset(out, 0, 4);
        continue;
      }
      // Alpha comes from the nearest texel even with the linear filter on, so it stays one of the
      // class values and edges are not softened into in-between alphas.
      out[3] = uint8_t(cls);
      if (!linear) {
        std::memcpy(out, near, 3);
        continue;
      }
      // Texel centres lie at half positions, hence the shift by 0.5. For ix 10.25 the shifted
      // value is 9.75: the neighbours are columns 9 and 10, weighted 0.25 and 0.75.
      const double fx = (ix - 0.5) - std::floor(ix - 0.5), fy = (iy - 0.5) - std::floor(iy - 0.5);
      const int cx = int(std::floor(ix - 0.5)), cy = int(std::floor(iy - 0.5));
      const uint8_t* nb[4] = {texel(cx, cy), texel(cx + 1, cy), texel(cx, cy + 1), texel(cx + 1, cy + 1)};
      const double wt[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
      double sum[3] = {0, 0, 0}, total = 0;
      for (int k = 0; k < 4; ++k) {
        // Neighbours of another alpha class are left out so that their colour, often meaningless
        // in a hole, does not bleed into the edge. Dividing by the weight that remains keeps the
        // brightness right.
        if (alpha_class(nb[k], semi) != cls) continue;
        total += wt[k];
        for (int ch = 0; ch < 3; ++ch) sum[ch] += wt[k] * nb[k][ch];
      }
      if (total > 0) {
        for (int ch = 0; ch < 3; ++ch) out[ch] = uint8_t(std::clamp(std::floor(sum[ch] / total + 0.5), 0.0, 255.0));
      } else {
        std::memcpy(out, near, 3);
      }
    }
  }
}

void fill_composition_image(const std::shared_ptr<Composition>& c, const HdTextureDrawQuery& q,
                            GpuHdTextureImage* image, HdTextureImageOwner* owner) {
  // The image borrows the pixels; this reference keeps them valid after the cache evicts the
  // entry, until the image is released.
  owner->composition = c;
  image->pixels = c->pixels.data();
  image->width = int(c->width);
  image->height = int(c->height);
  image->stride = int(c->width) * 4;
  image->key = c->serial_key;
  // Origin and size are the draw's whole windowed box, not one piece's region, because the
  // composition covers all of it.
  image->origin_u = q.u_min;
  image->origin_v = q.v_min;
  image->covered_w = q.u_max - q.u_min + 1;
  image->covered_h = q.v_max - q.v_min + 1;
  image->kind = 4;
}

// The pieces composed over the draw's own texels; 1 with the image filled.
int compose(Session* s, const HdTextureDrawQuery& q, const Kind2TextureMatch* m, size_t n, GpuHdTextureImage* image,
            HdTextureImageOwner* owner) {
  const std::vector<uint64_t> key = composition_key(s, q, m, n);
  // Shifting a 64-bit value by 64 is undefined, so a full set of 64 pieces is handled apart. Three
  // pieces give binary 111.
  const uint64_t all = n >= 64 ? ~0ull : (1ull << n) - 1;
  // Looks for the complete image before touching the decoder, so a hit needs none of the pieces in
  // decoded form.
  if (auto hit = find_composition(s, key, all)) {
    fill_composition_image(hit, q, image, owner);
    return 1;
  }
  std::vector<Kind2TexturePixels> px(n);
  // Gives back the decoded pieces on each way out, the early returns and exceptions included. The
  // composition has its own pixels by then.
  struct Release {
    std::vector<Kind2TexturePixels>& v;
    ~Release() {
      for (auto& p : v) kind2_pixels_release(&p);
    }
  } release{px};
  uint64_t mask = 0;
  for (size_t i = 0; i < n; ++i) {
    // Each piece is requested even when an earlier one was not ready, so all of them can be
    // decoding at once. A piece that is not ready leaves its bit clear, and a later draw asks
    // again.
    const bool ready = kind2_pack_request_decode(s->kind2, m[i].entry) == 1 &&
                       kind2_pack_acquire_decoded(s->kind2, m[i].entry, &px[i]) == 1;
    if (ready) mask |= 1ull << i;
  }
  if (!mask) return 0;
  const int t = texels_per_word(q.mode);
  // The loops below read VRAM rows without wrapping, so a box running past the right or bottom
  // edge is refused. Page column 960 in mode 0 ends at most at word 960 + 63 = 1023 and passes; in
  // mode 2, u 64 already reaches 1024.
  if (q.u_max / t + q.texpage_x > 1023 || q.texpage_y + q.v_max > 511) return 0;
  double sx = 1, sy = 1;
  for (size_t i = 0; i < n; ++i) {
    if (!(mask >> i & 1)) continue;
    // The finest ready piece sets the scale of each axis, never below 1. Pieces with 256 and 128
    // pixels for 64 texels give 4, and the coarser one is enlarged when drawn.
    sx = std::max(sx, double(px[i].width) / m[i].region_width);
    sy = std::max(sy, double(px[i].height) / m[i].region_height);
  }
  // The set of ready pieces is known only now. When it is complete the lookup at the top has
  // already missed, so searching again would be pointless.
  if (mask != all)
    if (auto hit = find_composition(s, key, mask)) {
      fill_composition_image(hit, q, image, owner);
      return 1;
    }
  const int U = q.u_max - q.u_min + 1, V = q.v_max - q.v_min + 1;
  const double fw = std::ceil(sx * U), fh = std::ceil(sy * V);
  // Compared as doubles before the conversion, since an oversized value might not fit in 32 bits.
  if (fw > kCompositionSide || fh > kCompositionSide) return 0;
  const uint32_t width = uint32_t(fw), height = uint32_t(fh);
  const uint64_t bytes = uint64_t(width) * height * 4;
  // The side limit alone would let 8192 x 8192 through at 256 MiB. At 8192 wide, 2048 rows is
  // exactly the most that fits.
  if (bytes > kCompositionBytes) return 0;
  // Evicts the least recently used images until both limits leave room for the new one. The loop
  // ends at an empty cache at the latest, where the size test above has made sure that the image
  // fits.
  while (!s->compositions.empty() &&
         (s->compositions.size() >= kCompositionLimit || s->composition_bytes + bytes > kCompositionBytes)) {
    auto oldest = s->compositions.begin();
    for (auto it = s->compositions.begin(); it != s->compositions.end(); ++it)
      if ((*it)->last_use < (*oldest)->last_use) oldest = it;
    s->composition_bytes -= (*oldest)->pixels.size();
    s->compositions.erase(oldest);
  }
  auto c = std::make_shared<Composition>();
  c->key = key;
  c->width = width;
  c->height = height;
  c->part_mask = mask;
  c->pixels.resize(bytes);
  // The draw's own texels under everything.
  for (uint32_t y = 0; y < height; ++y) {
    // Takes the texel under the pixel's centre in whole numbers. With 4 texels over 8 rows, row 3
    // gives 7 x 4 / 16 = 1. The result stays below V, so the row stays inside the box checked
    // above.
    const int v = q.v_min + int((uint64_t(2 * y + 1) * V) / (2ull * height));
    const uint16_t* row = q.vram + size_t(q.texpage_y + v) * 1024;
    for (uint32_t x = 0; x < width; ++x) {
      const int u = q.u_min + int((uint64_t(2 * x + 1) * U) / (2ull * width));
      const uint16_t word = row[q.texpage_x + u / t];
      uint16_t colour = word;
      if (q.mode != 2) {
        // The leftmost texel sits in the lowest bits. In mode 0, u 6 is the third texel of its
        // word and comes from bits 8 to 11; in mode 1 an odd u takes the upper byte.
        const int index = q.mode == 0 ? (word >> ((u & 3) * 4)) & 0xF : (word >> ((u & 1) * 8)) & 0xFF;
        colour = q.vram[size_t(q.clut_y & 511) * 1024 + ((q.clut_x + index) & 1023)];
      }
      rgba_of_15bit(colour, &c->pixels[(size_t(y) * width + x) * 4]);
    }
  }
  const bool linear = kind2_pack_linear_filter(s->kind2) != 0;
  // Pieces go on in match order over the finished background, so the order of m decides overlaps.
  for (size_t i = 0; i < n; ++i)
    if (mask >> i & 1) draw_piece(*c, q, m[i], px[i], linear);
  // A new number for each build, so an image rebuilt after eviction does not reuse its old key.
  // The top bit is set in all composition keys.
  c->serial_key = 0x8000000000000000ull | ++s_composition_serial;
  c->last_use = ++s->use_clock;
  // Added to the cache only once the pixels are complete, so an exception thrown while building
  // leaves no half-drawn entry behind.
  s->compositions.push_back(c);
  s->composition_bytes += bytes;
  ++s->composition_builds;
  s->composition_pixels += uint64_t(width) * height;
  fill_composition_image(c, q, image, owner);
  return 1;
}

// ---- acquire --------------------------------------------------------------

int find_kind1(Session* s, const HdTextureDrawQuery& q, GpuHdTextureImage* image, HdTextureImageOwner* owner) {
  HdTextureMatch m{};
  if (hd_texture_pack_match(s->kind1, &q, &m) != 1) return 0;
  // Counted before the decode is checked. Matched draws running ahead of ready draws therefore
  // means images that were not available in decoded form.
  ++s->matched_draws;
  // The request comes first and the acquire only asks for what is there. If the image is not ready
  // the draw goes without a replacement, and a later draw tries again.
  hd_texture_pack_request_decode(s->kind1, m.texture_hash, m.palette_hash);
  if (hd_texture_pack_acquire_decoded(s->kind1, m.texture_hash, m.palette_hash, &owner->kind1) != 1) return 0;
  const int t = texels_per_word(q.mode);
  image->pixels = owner->kind1.pixels;
  image->width = int(owner->kind1.width);
  image->height = int(owner->kind1.height);
  image->stride = int(owner->kind1.stride);
  image->key = uint64_t(m.texture_hash) << 32 | m.palette_hash;
  image->covered_w = t * m.upload_width;
  image->covered_h = m.upload_height;
  // The match gives the distance from the upload's left edge in words, so it is scaled to texels
  // and the position within the word is added. In mode 0 with u_min 21 and origin_u 3 the distance
  // is 4 x 3 + 1 = 13, and the upload starts at u 8. The result is negative when the upload starts
  // left of the page.
  image->origin_u = q.u_min - (t * m.origin_u + q.u_min % t);
  image->origin_v = q.v_min - m.origin_v;
  image->kind = 1;
  return 1;
}

int find_kind2(Session* s, const HdTextureDrawQuery& q, int semi, bool gl, GpuHdTextureImage* image,
               HdTextureImageOwner* owner) {
  Kind2TextureMatch m[kMaxPieces];
  size_t n = 0;
  if (kind2_pack_match_parts(s->kind2, &q, semi, m, kMaxPieces, &n) != 1 || n == 0) return 0;
  ++s->matched_draws;
  const Kind2TextureMatch& p = m[0];
  // One piece that holds the whole box can be handed out as it is. A single piece covering just
  // part of the box still goes through compose, which fills the rest from the draw's own texels.
  const bool single = n == 1 && q.u_min >= p.covered_u && q.v_min >= p.covered_v &&
                      q.u_max < p.covered_u + p.covered_width && q.v_max < p.covered_v + p.covered_height;
  if (!single) return compose(s, q, m, n, image, owner);
  int w = 0, h = 0;
  // When the renderer already has this entry, decoding is skipped and pixels stays null, with only
  // the size filled in. Just the GL query can return such an image; the other one passes gl as
  // false and gets pixels.
  if (gl && g_hd_texture_renderer.cached(p.entry, s_session_generation, &w, &h)) {
    image->width = w;
    image->height = h;
    image->stride = w * 4;
  } else {
    kind2_pack_request_decode(s->kind2, p.entry);
    if (kind2_pack_acquire_decoded(s->kind2, p.entry, &owner->kind2) != 1) return 0;
    image->pixels = owner->kind2.pixels;
    image->width = int(owner->kind2.width);
    image->height = int(owner->kind2.height);
    image->stride = int(owner->kind2.stride);
  }
  image->key = p.entry;
  image->origin_u = p.region_u;
  image->origin_v = p.region_v;
  image->covered_w = p.region_width;
  image->covered_h = p.region_height;
  image->kind = p.key.semi_transparent ? 3 : 2;
  return 1;
}

// Used both for a failed query and for an image given back. Deleting the owner also drops its
// reference to a composition.
void release_owner(HdTextureImageOwner* owner) {
  if (!owner) return;
  hd_texture_pixels_release(&owner->kind1);
  kind2_pixels_release(&owner->kind2);
  delete owner;
}

// The common path of both draw queries. It returns 1 with an image the caller must give back
// through gpu_hd_textures_release_image, or 0 with the image zeroed and nothing to release.
int acquire(uint16_t texpage, int clut_x, int clut_y, const int bounds[4], uint32_t window, int semi,
            GpuHdTextureImage* image, bool gl) {
  if (!image) return 0;
  std::memset(image, 0, sizeof *image);
  Session* s = s_session.get();
  if (!s) return 0;
  ++s->draw_queries;
  HdTextureDrawQuery q{};
  if (!build_query(texpage, clut_x, clut_y, bounds, window, &q)) return 0;
  // Comes before the replacements test, so a session that only dumps still sees the draw.
  dump_query(s, q, semi);
  if (!s->replacements) return 0;
  auto* owner = new (std::nothrow) HdTextureImageOwner;
  if (!owner) return 0;
  int found = 0;
  // Composing allocates vectors and can throw. An exception is treated as no match, so the draw
  // keeps its own texture and nothing escapes into the renderer.
  try {
    found = s->kind1 ? find_kind1(s, q, image, owner) : find_kind2(s, q, semi, gl, image, owner);
  } catch (...) {
    found = 0;
  }
  if (!found) {
    // The owner may already hold decoded pixels and the image may be partly filled, so both are
    // cleaned up here.
    release_owner(owner);
    std::memset(image, 0, sizeof *image);
    return 0;
  }
  // From here on the image owns this object.
  image->owner = owner;
  image->generation = s_session_generation;
  ++s->ready_draws;
  return 1;
}

// ---- configure ------------------------------------------------------------

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  // Any kind of entry counts, a directory too. A lookup that yields no status is treated as absent
  // and does not throw.
  return fs::status_known(st) && st.type() != fs::file_type::not_found;
}

bool is_kind1_root(const std::string& root) {
  const fs::path p(root);
  const std::string last = p.filename().string();
  const std::string suffix = "-texture-replacements";
  // Hashes.ini may lie in the root or one level up. The suffix is 21 characters long, and the
  // length test must come first or the subtraction would wrap below zero.
  return entry_exists(p / "Hashes.ini") || entry_exists(p.parent_path() / "Hashes.ini") ||
         (last.size() >= 21 && last.compare(last.size() - suffix.size(), suffix.size(), suffix) == 0);
}

void preload(Session* s) {
  const auto t0 = std::chrono::steady_clock::now();
  Kind2PreloadStats k2{};
  const int r2 = kind2_pack_preload(s->kind2, kPreloadCap, kPreloadThreads, &k2);
  HdTexturePreloadStats k1{};
  // Starts as complete, so without a kind-1 pack the summary depends on the kind-2 result alone.
  int r1 = 1;
  if (s->kind1) {
    // The kind-2 pack is served first and the kind-1 pack gets what is left of 512 MiB: after 200
    // MiB, 312 remain. The comparison keeps the unsigned subtraction from wrapping.
    const uint64_t left = k2.bytes >= kPreloadCap ? 0 : kPreloadCap - k2.bytes;
    r1 = hd_texture_pack_preload(s->kind1, left, kPreloadThreads, &k1);
  }
  const long long candidates = (long long)k2.candidates + k1.candidates;
  // With nothing to preload and no error, no line is printed.
  if (candidates <= 0 && r1 >= 0 && r2 >= 0) return;
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  const char* suffix = (r1 < 0 || r2 < 0) ? " (preload error)" : (r1 == 1 && r2 == 1) ? " (complete)" : " (partial)";
  std::printf(
      "kelvane: texture pack: preloaded %d/%d images (%.1f MiB) in %lld ms%s; %d over the %u MiB preload cap, %d "
      "failed (%d worker errors); the rest decode on demand\n",
      int(k2.preloaded + k1.preloaded), int(candidates), double(k2.bytes + k1.bytes) / 1048576.0, ms, suffix,
      int(k2.over_cap + k1.over_cap), unsigned(kPreloadCap >> 20), int(k2.failed + k1.failed),
      int(k2.worker_errors + k1.worker_errors));
  std::fflush(stdout);
}

// The GPU reads the two switches for every primitive: they are its flags,
// put in step wherever the session or its dump switch changes.
void publish_switches() {
  const Session* s = s_session.get();
  g_gpu_hd.active = s && (s->replacements || s->dump) ? 1 : 0;
  g_gpu_hd.dump = s && s->dump ? 1 : 0;
}

void shutdown_session() {
  // The renderer lets go of its cached images before the packs are destroyed. The switches are
  // read from s_session, so they are published after the reset. The bound VRAM pointer is kept for
  // a later session.
  g_hd_texture_renderer.set_mode(0);
  g_hd_texture_renderer.clear_cache();
  s_session.reset();
  publish_switches();
  ++s_session_generation;
}

// The old session's tracking into the new one; null, or why it failed
// (the new session is then dropped and the old one stays).
const char* carry_tracking(const Session& old, Session& fresh) {
  // Both sessions are alive during this call; the old one is only read.
  if (!kind2_pack_copy_tracking(fresh.kind2, old.kind2)) return "Could not preserve texture-upload tracking during reload.";
  // Without a kind-1 pack on both sides there is nothing more to carry, and the restage list,
  // which serves only that pack, is not copied either.
  if (!old.kind1 || !fresh.kind1) return nullptr;
  uint8_t* state = nullptr;
  size_t size = 0;
  if (!hd_texture_pack_tracking_state_save(old.kind1, &state, &size))
    return "Could not save kind-1 texture-upload tracking during reload.";
  const int loaded = hd_texture_pack_tracking_state_load(fresh.kind1, state, size);
  // The saved state belongs to this function and is freed before the result is tested, so a failed
  // load does not leak it.
  std::free(state);
  if (!loaded) return "Could not restore kind-1 texture-upload tracking during reload.";
  fresh.restage = old.restage;
  return nullptr;
}

int configure(const char* root, int replacements, int dump, char* err, size_t size) {
  if (err && size) err[0] = 0;
  if (!root || !*root) {
    // An empty root with both switches off is the way to end the session; with a switch on it is
    // an error and the current session stays.
    if (!replacements && !dump) {
      shutdown_session();
      return 1;
    }
    put_error(err, size, "Select an external texture-pack directory.");
    return 0;
  }
  // The new session is built completely apart from the old one. Each failing return below destroys
  // it and leaves the old session installed.
  auto fresh = std::make_unique<Session>();
  fresh->root = root;
  fresh->replacements = replacements != 0;
  fresh->dump = dump != 0;
  if (is_kind1_root(fresh->root)) {
    // Here the root is recognised as kind 1, so a failure to open it is reported. In the other
    // branch the same attempt is optional: its message is dropped and the kind-2 pack alone can
    // serve the root.
    if (!hd_texture_pack_create(root, &fresh->kind1, err, size)) return 0;
    if (!kind2_pack_create(root, &fresh->kind2, err, size)) return 0;
  } else {
    char ignored[256] = "";
    hd_texture_pack_create(root, &fresh->kind1, ignored, sizeof ignored);
    fs::path base(root);
    // The root may name the replacements folder itself. For a root pack/replacements both folders
    // are then made under pack, not inside replacements. Failure to make them is ignored here.
    if (base.filename() == "replacements") base = base.parent_path();
    for (const char* sub : {"replacements", "dumps"}) {
      std::error_code ec;
      fs::create_directories(base / sub, ec);
    }
    if (!kind2_pack_create(root, &fresh->kind2, err, size)) return 0;
  }
  if (fresh->replacements) preload(fresh.get());
  Session* old = s_session.get();
  if (old) {
    g_hd_texture_renderer.clear_cache();
    char msg[256] = "";
    // Queued dumps of the old session are written before it is replaced, and a failure stops the
    // switch, so they are not lost unnoticed when the session is destroyed.
    if (kind2_pack_flush_dumps(old->kind2, msg, sizeof msg) < 0) {
      old->last_error = msg;
      put_error(err, size, msg);
      return 0;
    }
    // A reload of the same root keeps what is in VRAM: without it every
    // replacement would wait for the game to upload its texture again.
    if ((old->replacements || old->dump) && old->root == fresh->root) {
      const char* why = carry_tracking(*old, *fresh);
      if (why) {
        put_error(err, size, why);
        return 0;
      }
    }
  }
  // Mode is on when either switch is on. The renderer's cache is emptied while the old session
  // still exists, since the assignment below destroys that session and its packs.
  g_hd_texture_renderer.set_mode(fresh->replacements ? 1 : fresh->dump);
  g_hd_texture_renderer.clear_cache();
  s_session = std::move(fresh);
  publish_switches();
  ++s_session_generation;
  Session* s = s_session.get();
  Kind2TexturePackInfo k2{};
  kind2_pack_get_info(s->kind2, &k2);
  // With a kind-1 pack its counts replace these, because acquire then never asks the kind-2 pack
  // for a replacement.
  uint64_t count = k2.entries, ambiguous = k2.duplicates;
  HdTexturePackInfo k1{};
  if (s->kind1) {
    hd_texture_pack_get_info(s->kind1, &k1);
    count = k1.replacements;
    ambiguous = k1.ambiguous;
  }
  std::printf("kelvane: texture pack '%s': %zu replacements, %zu ambiguous, %zu ignored\n", s->root.c_str(),
              size_t(count), size_t(ambiguous), size_t(k2.notes));
  std::fflush(stdout);
  if (k1.notes && *k1.notes) std::fprintf(stderr, "kelvane: texture pack: %s\n", k1.notes);
  if (k2.diagnostics && *k2.diagnostics) std::fprintf(stderr, "kelvane: texture pack: %s\n", k2.diagnostics);
  return 1;
}

}  // namespace

// ---- the session ------------------------------------------------------------

int gpu_hd_textures_configure(const char* root, int replacements, int dump, char* err, size_t err_size) {
  // Path handling and allocation can throw; this turns it into a 0 result with a message. An
  // exception before the swap leaves the old session in place.
  try {
    return configure(root, replacements, dump, err, err_size);
  } catch (const std::exception& e) {
    put_error(err, err_size, e.what());
  } catch (...) {
    put_error(err, err_size, "texture pack allocation failed");
  }
  return 0;
}

int gpu_hd_textures_reload(char* err, size_t err_size) {
  if (err && err_size) err[0] = 0;
  Session* s = s_session.get();
  if (!s) {
    put_error(err, err_size, "No texture-pack session is active.");
    return 0;
  }
  const std::string root = s->root;  // configure replaces the session that holds it
  return gpu_hd_textures_configure(root.c_str(), s->replacements, s->dump, err, err_size);
}

void gpu_hd_textures_shutdown() { shutdown_session(); }

void gpu_hd_textures_get_diag(GpuHdTextureDiag* out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  out->root = kEmpty;
  out->diagnostic = kEmpty;
  Session* s = s_session.get();
  if (!s) return;
  // Waits for the render thread before the counters and pack figures are read.
  g_hd_texture_renderer.render_thread_sync("hd_diag");
  out->root = s->root.c_str();
  out->active = s->replacements || s->dump;
  out->replacements = s->replacements;
  // Reads as off after a dump error although the switch itself is still on.
  out->dump = s->dump && !s->dump_failed;
  out->format = s->kind1 ? 1 : 2;
  out->draw_queries = s->draw_queries;
  out->matched_draws = s->matched_draws;
  out->ready_draws = s->ready_draws;
  out->applied_draws = s->applied_draws;
  out->composition_hits = s->composition_hits;
  out->composition_builds = s->composition_builds;
  out->composition_pixels = s->composition_pixels;
  out->gl_uploads = s->gl_uploads;
  out->gl_evictions = s->gl_evictions;
  Kind2TexturePackInfo k2{};
  kind2_pack_get_info(s->kind2, &k2);
  out->dumped_textures = s->dumped_textures;
  out->pending_dump_sources = k2.pending_sources;
  out->decoded_images = k2.decoded_images;
  out->decode_evictions = k2.evictions;
  out->decoded_bytes = k2.decoded_bytes;
  if (s->kind1) {
    HdTexturePackInfo k1{};
    hd_texture_pack_get_info(s->kind1, &k1);
    out->replacement_count = k1.replacements;
  } else {
    out->replacement_count = k2.entries;
  }
  std::string text = k2.diagnostics ? k2.diagnostics : "";
  if (!s->last_error.empty()) text += (text.empty() ? "" : "; ") + s->last_error;
  // Stored only when the text differs from the last one, so repeated polling does not grow the
  // list. Both strings handed out are valid until the session is replaced or shut down.
  if (s->interned.empty() || s->interned.back() != text) s->interned.push_back(text);
  out->diagnostic = s->interned.back().c_str();
}

int gpu_hd_textures_replacements_enabled() { return s_session && s_session->replacements; }
int gpu_hd_textures_dump_enabled() { return s_session && s_session->dump; }
int gpu_hd_textures_active() { return s_session && (s_session->replacements || s_session->dump); }

void gpu_hd_textures_set_dump_enabled(int on) {
  Session* s = s_session.get();
  const bool want = on != 0;
  if (!s || s->dump == want) return;
  // The render thread is brought to a stop point before the tracking, the queued dumps or the mode
  // are touched.
  g_hd_texture_renderer.render_thread_sync("hd_set_dump");
  int mode;
  if (want) {
    // No hook ran while the session was inactive.
    if (!s->replacements) reset_all_tracking();
    mode = 1;
  } else {
    char msg[256] = "";
    // If the queue cannot be written the switch stays on with dump_failed set, and the mode is
    // left as it was. Calling again with off retries the write.
    if (kind2_pack_flush_dumps(s->kind2, msg, sizeof msg) < 0) {
      s->last_error = msg;
      s->dump_failed = true;
      return;
    }
    mode = s->replacements;
  }
  g_hd_texture_renderer.set_mode(mode);
  s->dump = want;
  // A completed change clears the latch, so switching dumps off and on again resumes dumping after
  // an error.
  s->dump_failed = false;
  publish_switches();
}

void gpu_hd_textures_suppress_dumps(int on) { s_dumps_suppressed = on != 0; }

// For an array with new contents: all that was tracked is dropped. The array is borrowed and must
// outlive its binding.
void gpu_hd_textures_set_vram(uint16_t* vram) {
  s_vram = vram;
  reset_all_tracking();
}

// Unlike gpu_hd_textures_set_vram this keeps the tracking, so it suits an array whose contents
// agree with what was tracked. Just the kind-2 pack's lookup cache is cleared.
void gpu_hd_textures_bind_vram(uint16_t* vram) {
  s_vram = vram;
  if (s_session) kind2_pack_clear_lookup_cache(s_session->kind2);
}

// Folds three generations into one number a caller can compare with the one it saw last. It rises
// when any of them differs from the previous call, even if a new session's pack starts counting
// from a lower value, which a plain sum could hide.
uint64_t gpu_hd_textures_tracking_generation() {
  Session* s = s_session.get();
  const uint64_t session = s ? s_session_generation : 0;
  const uint64_t k1 = s ? hd_texture_pack_tracking_generation(s->kind1) : 0;
  const uint64_t k2 = s ? kind2_pack_tracking_generation(s->kind2) : 0;
  if (session != s_token.session || k1 != s_token.kind1 || k2 != s_token.kind2) {
    s_token.session = session;
    s_token.kind1 = k1;
    s_token.kind2 = k2;
    ++s_token.value;
  }
  return s_token.value;
}

void gpu_hd_textures_note_applied() {
  if (s_session) ++s_session->applied_draws;
}

void gpu_hd_textures_note_gl_cache(int evicted) {
  if (!s_session) return;
  if (evicted)
    ++s_session->gl_evictions;
  else
    ++s_session->gl_uploads;
}

// Borrowed from the session, so the pointer must not be kept across a configure or shutdown. Null
// without a session or a kind-1 pack.
HdTexturePack* hd_textures_session_kind1() { return s_session ? s_session->kind1 : nullptr; }
const uint16_t* hd_textures_bound_vram() { return s_vram; }

// ---- tracking hooks ---------------------------------------------------------

void gpu_hd_textures_reset_tracking() { reset_all_tracking(); }

void gpu_hd_textures_invalidate(int x, int y, int w, int h) {
  Session* s = s_session.get();
  if (!s || w <= 0 || h <= 0) return;
  // A rectangle larger than VRAM touches everything, so all tracking goes.
  if (w > 1024 || h > 512) return reset_all_tracking();
  hd_texture_pack_invalidate(s->kind1, uint32_t(x & 1023), uint32_t(y & 511), uint32_t(w), uint32_t(h));
  kind2_pack_invalidate(s->kind2, uint32_t(x & 1023), uint32_t(y & 511), uint32_t(w), uint32_t(h));
}

// Drops what was tracked under the rectangle before the new words arrive;
// gpu_hd_textures_track_upload then records them.
void gpu_hd_textures_begin_upload(int x, int y, int w, int h) { gpu_hd_textures_invalidate(x, y, w, h); }

// The words come from the bound VRAM, where the upload has landed (wrapped
// at its edges), not from `pixels`: the render thread replays uploads
// against its own copy.
void gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t*) {
  Session* s = s_session.get();
  if (!s || !s_vram || w < 1 || w > 1024 || h < 1 || h > 512) return;
  // An upload of the whole VRAM is taken as a fresh start and is not tracked as a texture.
  if (w == 1024 && h == 512) return reset_all_tracking();
  const auto words = copy_wrapped(x, y, w, h);
  // Without the words the upload cannot be identified, and keeping the old tracking could match
  // textures that are gone.
  if (!words) return reset_all_tracking();
  const uint32_t wx = uint32_t(x & 1023), wy = uint32_t(y & 511);
  uint32_t key = 0;
  // The kind-1 pack gets the unwrapped copy and returns the upload's key; the kind-2 pack gets the
  // rectangle and the whole VRAM array.
  const int tracked = hd_texture_pack_track_upload(s->kind1, wx, wy, uint32_t(w), uint32_t(h), words.get(),
                                                   size_t(w) * size_t(h), &key);
  kind2_pack_track_upload(s->kind2, wx, wy, uint32_t(w), uint32_t(h), s_vram, kVramWords);
  // Only uploads the pack has a replacement for are worth finding again in
  // gpu_hd_textures_restage.
  if (s->kind1 && tracked && hd_texture_pack_has_texture(s->kind1, key) > 0)
    remember_for_restage(s, restage_value(wx, wy, uint32_t(w), uint32_t(h)));
}

void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h) {
  Session* s = s_session.get();
  if (!s || !s_vram) return;
  // A new copy cancels one whose end never came.
  s->copy_pending = false;
  if (w < 1 || w > 1024 || h < 1 || h > 512) return reset_all_tracking();
  const uint32_t ddx = uint32_t(dx & 1023), ddy = uint32_t(dy & 511);
  // The kind-1 pack does not follow copies; it only forgets what was at the destination.
  hd_texture_pack_invalidate(s->kind1, ddx, ddy, uint32_t(w), uint32_t(h));
  // The kind-2 pack takes a copy in two steps, finished in gpu_hd_textures_end_copy. If it
  // declines, the destination is invalidated as after any other write.
  s->copy_pending = kind2_pack_begin_copy(s->kind2, uint32_t(sx & 1023), uint32_t(sy & 511), ddx, ddy, uint32_t(w),
                                          uint32_t(h), s_vram, kVramWords) > 0;
  if (!s->copy_pending) kind2_pack_invalidate(s->kind2, ddx, ddy, uint32_t(w), uint32_t(h));
}

void gpu_hd_textures_end_copy() {
  Session* s = s_session.get();
  if (!s || !s->copy_pending) return;
  s->copy_pending = false;
  kind2_pack_end_copy(s->kind2, s_vram, kVramWords);
}

// Asks whether gpu_hd_textures_invalidate would alter any tracking, without altering it. An
// oversized rectangle answers 1 because that call would reset everything.
int gpu_hd_textures_invalidation_changes(int x, int y, int w, int h) {
  Session* s = s_session.get();
  if (!s || w <= 0 || h <= 0) return 0;
  if (w > 1024 || h > 512) return 1;
  return hd_texture_pack_invalidation_changes(s->kind1, uint32_t(x & 1023), uint32_t(y & 511), uint32_t(w),
                                              uint32_t(h)) ||
         kind2_pack_invalidation_changes(s->kind2, uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h));
}

// Rebuilds the kind-1 tracking from what VRAM holds now. The kind-2 tracking is reset as well and
// fills again from later uploads.
void gpu_hd_textures_restage() {
  Session* s = s_session.get();
  if (!s) return;
  reset_all_tracking();
  if (!s->kind1 || !s_vram) return;
  for (uint64_t v : s->restage) {
    const int x = int(v & 0xFFFF), y = int((v >> 16) & 0xFFFF), w = int((v >> 32) & 0xFFFF), h = int(v >> 48);
    const auto words = copy_wrapped(x, y, w, h);
    if (!words) continue;
    const size_t n = size_t(w) * size_t(h);
    // VRAM may have changed since the rectangle was noted, so its words are hashed again and
    // tracked only if the pack still knows them. Rectangles that fail stay listed for the next
    // restage.
    if (hd_texture_pack_has_texture(s->kind1, hd_texture_crc32_words_le(words.get(), n)) > 0)
      hd_texture_pack_track_upload(s->kind1, uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h), words.get(), n,
                                   nullptr);
  }
}

// ---- draw queries -----------------------------------------------------------

int gpu_hd_textures_acquire_gl_draw(uint16_t texpage, int clut_x, int clut_y, const int bounds[4], uint32_t window,
                                    int semi, GpuHdTextureImage* image) {
  // May return an image without pixels when the renderer already has the entry cached; the caller
  // must allow for that.
  return acquire(texpage, clut_x, clut_y, bounds, window, semi, image, true);
}

int gpu_hd_textures_acquire_draw(uint16_t texpage, int clut_x, int clut_y, const int bounds[4], uint32_t window,
                                 int semi, GpuHdTextureImage* image) {
  return acquire(texpage, clut_x, clut_y, bounds, window, semi, image, false);
}

void gpu_hd_textures_release_image(GpuHdTextureImage* image) {
  if (!image) return;
  release_owner(static_cast<HdTextureImageOwner*>(image->owner));
  // Zeroing clears the owner pointer, so releasing the same image twice does nothing the second
  // time.
  std::memset(image, 0, sizeof *image);
}

// The path for draws that need no image: it only feeds the dump, and returns at once when dumping
// is off or has failed.
void gpu_hd_textures_observe_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, GpuHdUvBox box,
                                  uint32_t texture_window, int semi) {
  Session* s = s_session.get();
  if (!s || !s->dump || s->dump_failed) return;
  const int bounds[4] = {box.u_min, box.v_min, box.u_max, box.v_max};
  HdTextureDrawQuery q{};
  if (!build_query(texpage, clut_x, clut_y, bounds, texture_window, &q)) return;
  ++s->draw_queries;
  dump_query(s, q, semi);
}

void hd_textures_wire_gpu() {
  // Static because the GPU core is given its address, which must outlive this call. The functions
  // are matched to the observer's fields by position, so their order must follow its declaration.
  static const GpuUploadObserver kObserver = {gpu_hd_textures_set_vram,     gpu_hd_textures_observe_draw,
                                              gpu_hd_textures_invalidate,   gpu_hd_textures_begin_upload,
                                              gpu_hd_textures_track_upload, gpu_hd_textures_begin_copy,
                                              gpu_hd_textures_end_copy};
  gpu_set_upload_observer(&kObserver);
}
