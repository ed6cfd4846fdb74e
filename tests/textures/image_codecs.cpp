// Reference encoders and decoders for test images (see image_codecs.h).
#include "tests/textures/image_codecs.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace codecs {

namespace {

// Fixtures have no error path: a failure ends the test process, so callers can use every returned
// image unchecked.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "image fixture: %s\n", what);
  std::abort();
}

// PNG stores its integers high byte first: 13 becomes 00 00 00 0D.
void put32be(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// The io pointer is the Bytes that png_encode passed to png_set_write_fn. It must outlive the
// write calls.
void png_write_to(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void png_flush_none(png_structp) {}

// Read position in a file it does not own. png_read_from keeps at within the file's size.
struct Cursor {
  const Bytes* file;
  size_t at;
};
void png_read_from(png_structp png, png_bytep data, png_size_t n) {
  auto* c = static_cast<Cursor*>(png_get_io_ptr(png));
  // png_error does not return. It jumps to the setjmp in png_decode, so the copy below is never
  // reached with too few bytes.
  if (c->at + n > c->file->size()) png_error(png, "read past the end");
  std::memcpy(data, c->file->data() + c->at, n);
  c->at += n;
}

}  // namespace

// Same size and seed give the same RGBA pixels. The seed shifts only red and alpha.
Bytes picture(uint32_t w, uint32_t h, uint32_t seed) {
  Bytes px(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x * 256 / w + seed);
      p[1] = uint8_t(y * 256 / h);
      // Stays within 64 to 191, rising along the diagonal.
      p[2] = uint8_t((x + y) * 128 / (w + h) + 64);
      // Alpha is constant in each 4x4 block and jumps by 37 across and 11 down, modulo 256, so it
      // has hard edges where the colours are smooth.
      p[3] = uint8_t(((x / 4) * 37 + (y / 4) * 11 + seed) & 0xFF);
    }
  return px;
}

Bytes png_encode(const Bytes& rgba, uint32_t w, uint32_t h, const PngForm& form) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so this must be set before the first call that can
  // fail.
  if (setjmp(png_jmpbuf(png))) die("libpng write failed");
  png_set_write_fn(png, &out, png_write_to, png_flush_none);
  png_set_compression_level(png, form.compression);
  png_set_IHDR(png, info, w, h, form.bit_depth, form.color_type,
               form.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Palette size: 2, 4 or 16 entries for 1, 2 or 4 bits, otherwise 256.
  const int levels = form.bit_depth >= 8 ? 256 : 1 << form.bit_depth;
  if (form.color_type == PNG_COLOR_TYPE_PALETTE) {
    std::vector<png_color> pal(levels);
    std::vector<png_byte> alpha(levels);
    for (int i = 0; i < levels; ++i) {
      // Spreads the entries over 0 to 255. With 16 levels, entry 1 is 17 and entry 15 is 255.
      int v = levels > 1 ? i * 255 / (levels - 1) : 0;
      pal[i] = {png_byte(v), png_byte(255 - v), png_byte(i * 37)};
      alpha[i] = png_byte(i * 97 + 13);
    }
    png_set_PLTE(png, info, pal.data(), levels);
    // Palette and transparency have to be set before png_write_info, which writes them out.
    if (form.transparent_palette) png_set_tRNS(png, info, alpha.data(), levels, nullptr);
  }
  png_write_info(png, info);
  // The rows below hold one sample per byte even at 1, 2 or 4 bits. With packing on, libpng
  // squeezes them together.
  if (form.bit_depth < 8) png_set_packing(png);
  const int channels = form.color_type == 6 ? 4 : form.color_type == 2 ? 3 : form.color_type == 4 ? 2 : 1;
  const int bytes = form.bit_depth == 16 ? 2 : 1;
  std::vector<Bytes> rows(h, Bytes(size_t(w) * channels * bytes));
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
      uint8_t samples[4];
      // Gray forms take red as their gray value, and forms without alpha drop it, so what a reader
      // gets back differs from rgba in those channels.
      switch (form.color_type) {
        case 0: samples[0] = p[0]; break;
        case 4: samples[0] = p[0], samples[1] = p[3]; break;
        case 2: std::memcpy(samples, p, 3); break;
        // The index is the top bits of red: at 4 bits, 200 gives 200 >> 4 = 12. At 8 bits red is
        // used as it is.
        case 3: samples[0] = uint8_t(p[0] >> (8 - (form.bit_depth >= 8 ? 8 : form.bit_depth))); break;
        default: std::memcpy(samples, p, 4);
      }
      uint8_t* o = &rows[y][size_t(x) * channels * bytes];
      for (int c = 0; c < channels; ++c) {
        uint8_t s = samples[c];
        // Gray is cut to its top bits here. Palette indexes were already shifted above and must
        // not be shifted twice.
        if (form.bit_depth < 8 && form.color_type == 0) s = uint8_t(s >> (8 - form.bit_depth));
        if (bytes == 2) {
          o[2 * c] = s;                     // the high byte is what an 8-bit reader keeps
          // The low byte always differs from the high one, so a reader that keeps the wrong byte
          // gives visibly wrong pixels.
          o[2 * c + 1] = uint8_t(s ^ 0x5A);
        } else {
          o[c] = s;
        }
      }
    }
  std::vector<png_bytep> ptrs(h);
  for (uint32_t y = 0; y < h; ++y) ptrs[y] = rows[y].data();
  // Takes all rows at once, which lets libpng make the Adam7 passes itself when the form is
  // interlaced.
  png_write_image(png, ptrs.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Gives only the signature and the IHDR chunk, 33 bytes with a valid CRC and no pixel data. Any
// size can be claimed without allocating an image.
Bytes png_header(uint32_t w, uint32_t h, int color_type, int bit_depth) {
  Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  put32be(b, 13);
  size_t type_at = b.size();
  b.insert(b.end(), {'I', 'H', 'D', 'R'});
  put32be(b, w);
  put32be(b, h);
  b.insert(b.end(), {uint8_t(bit_depth), uint8_t(color_type), 0, 0, 0});
  // A chunk's CRC covers its type and data but not its length: 4 + 13 = 17 bytes.
  put32be(b, uint32_t(crc32(0, b.data() + type_at, 17)));
  return b;
}

Bytes png_decode(const Bytes& file, uint32_t* w, uint32_t* h) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) die("libpng read failed");
  Cursor c{&file, 0};
  png_set_read_fn(png, &c, png_read_from);
  png_read_info(png, info);
  // Turns palettes into RGB, widens small gray samples to 8 bits and makes alpha from a tRNS
  // chunk. With the calls below, every form ends as 8-bit RGBA.
  png_set_expand(png);
  // Keeps the high byte, the one png_encode fills with the real sample.
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  // Adds opaque alpha only where the image has none after the expansion.
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  // Must follow the transforms, so that the row size checked below is that of the converted rows.
  png_read_update_info(png, info);
  *w = png_get_image_width(png, info);
  *h = png_get_image_height(png, info);
  // The row pointers below are spaced width * 4 apart, so longer rows would run over each other
  // and past the end.
  if (png_get_rowbytes(png, info) != size_t(*w) * 4) die("libpng did not give RGBA rows");
  Bytes px(size_t(*w) * *h * 4);
  std::vector<png_bytep> rows(*h);
  for (uint32_t y = 0; y < *h; ++y) rows[y] = &px[size_t(y) * *w * 4];
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return px;
}

// Alpha is dropped, and gray uses the red channel alone.
Bytes jpeg_encode(const Bytes& rgba, uint32_t w, uint32_t h, int quality, bool gray, bool progressive) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The standard handler prints the message and exits the process on a fatal error, which is why
  // no call below is checked.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // With a null buffer libjpeg allocates its own and may replace it as it grows. The caller has to
  // free it.
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = gray ? 1 : 3;
  c.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on the input colour space, so that is set first. Quality and progression
  // then change the defaults and must come after.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  Bytes row(size_t(w) * 3);
  // jpeg_write_scanlines advances next_scanline, which ends the loop.
  while (c.next_scanline < h) {
    const uint8_t* src = &rgba[size_t(c.next_scanline) * w * 4];
    for (uint32_t x = 0; x < w; ++x)
      for (int k = 0; k < (gray ? 1 : 3); ++k) row[x * (gray ? 1 : 3) + k] = src[x * 4 + k];
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  // buf and size are final only after jpeg_finish_compress.
  Bytes out(buf, buf + size);
  jpeg_destroy_compress(&c);
  // jpeg_destroy_compress does not release the output buffer.
  std::free(buf);
  return out;
}

// Start marker and a baseline frame header for three components, with height before width, and no
// image data. Both sizes are 16 bits, so 65536 would be written as 0.
Bytes jpeg_header(uint32_t w, uint32_t h, size_t size) {
  Bytes b = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), 3,
             1,    0x22, 0,    2,    0x11, 1,    3,    0x11,           1};
  // Zeros fill the file up to size. The header takes 21 bytes, and a smaller size cuts it short.
  b.resize(size, 0);
  return b;
}

Bytes jpeg_decode(const Bytes& file, uint32_t* w, uint32_t* h) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), file.size());
  jpeg_read_header(&d, TRUE);
  // Has to be set between reading the header and starting, and makes gray files come out as three
  // channels too.
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  *w = d.output_width;
  *h = d.output_height;
  Bytes px(size_t(*w) * *h * 4), row(size_t(*w) * 3);
  while (d.output_scanline < d.output_height) {
    uint8_t* dst = &px[size_t(d.output_scanline) * *w * 4];
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&d, &r, 1);
    for (uint32_t x = 0; x < *w; ++x) {
      std::memcpy(dst + x * 4, &row[x * 3], 3);
      dst[x * 4 + 3] = 255;
    }
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return px;
}

// Quality counts only for lossy output. The lossless call uses libwebp's defaults, which may
// change the colour of fully transparent pixels, so compare those by alpha only.
Bytes webp_encode(const Bytes& rgba, uint32_t w, uint32_t h, bool lossless, float quality) {
  uint8_t* out = nullptr;
  size_t n = lossless ? WebPEncodeLosslessRGBA(rgba.data(), int(w), int(h), int(w * 4), &out)
                      : WebPEncodeRGBA(rgba.data(), int(w), int(h), int(w * 4), quality, &out);
  if (!n) die("libwebp encode failed");
  Bytes b(out, out + n);
  WebPFree(out);
  return b;
}

// Both frames must be w by h. They start at 0 and 100 ms.
Bytes webp_animation(const Bytes& frame1, const Bytes& frame2, uint32_t w, uint32_t h) {
  WebPAnimEncoderOptions opts;
  if (!WebPAnimEncoderOptionsInit(&opts)) die("libwebpmux options");
  WebPAnimEncoder* enc = WebPAnimEncoderNew(int(w), int(h), &opts);
  WebPConfig config;
  WebPConfigInit(&config);
  int stamp = 0;
  for (const Bytes* f : {&frame1, &frame2}) {
    WebPPicture pic;
    WebPPictureInit(&pic);
    pic.width = int(w);
    pic.height = int(h);
    // Set before the import, which then fills the ARGB buffer instead of YUV planes.
    pic.use_argb = 1;
    if (!WebPPictureImportRGBA(&pic, f->data(), int(w * 4)) || !WebPAnimEncoderAdd(enc, &pic, stamp, &config))
      die("libwebpmux frame");
    WebPPictureFree(&pic);
    stamp += 100;
  }
  // The null frame marks the end at 200 ms, which gives the second frame its 100 ms.
  WebPAnimEncoderAdd(enc, nullptr, stamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  if (!WebPAnimEncoderAssemble(enc, &data)) die("libwebpmux assemble");
  // Copied out first, since WebPDataClear frees the bytes.
  Bytes b(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(enc);
  return b;
}

Bytes webp_decode(const Bytes& file, uint32_t* w, uint32_t* h) {
  int iw = 0, ih = 0;
  uint8_t* px = WebPDecodeRGBA(file.data(), file.size(), &iw, &ih);
  if (!px) die("libwebp decode failed");
  *w = uint32_t(iw);
  *h = uint32_t(ih);
  // The size_t cast widens the product before it can overflow an int.
  Bytes b(px, px + size_t(iw) * ih * 4);
  WebPFree(px);
  return b;
}

}  // namespace codecs
