// stb_image, compiled here for the replacement images alone: static, PNG
// and JPEG only, no stdio, so nothing else in the program shares its
// symbols (the launcher's GUI library brings its own copy). Its
// allocations come through the counter below, zeroed, so that the limits
// and running out of memory can be tested and no damaged file reads what
// an earlier image left in memory.
//
// Its assertions stay off, as in a release build, and the unit is built
// without the undefined-behaviour sanitizer (the address sanitizer still
// watches every access): on damaged files this version shifts by more than
// a word, copies zero bytes from a null pointer and, in the JPEG Huffman
// decoder, looks up a symbol below its table inside the table's own record
// (where one of the assertions would read outside it). None of these leave
// the decoder's memory; the image fails or decodes to garbage. The one
// damaged input that would write outside a table, a DHT segment declaring
// more than 256 codes, is refused before stb_image sees it
// (texture_image.cpp).
#include "textures/texture_image_stb.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "textures/texture_image.h"

namespace {

std::atomic<uint64_t> s_alloc_calls{0};
std::atomic<uint64_t> s_alloc_largest{0};
std::atomic<uint64_t> s_alloc_fail_above{0};

// Set when an allocation fails on this thread: stb_image reports that like
// any other failure, and a later reader it tries may overwrite its reason.
thread_local bool t_out_of_memory = false;

// Zeroed: a damaged JPEG may use a Huffman table it never defined, and an
// all-zero table decodes every code as symbol 0 without reading a bit,
// where an uninitialised one sends the lookups anywhere.
void* counted_malloc(size_t n) {
  void* p = texture_image_admit(n) ? std::calloc(1, n) : nullptr;
  if (!p && n) t_out_of_memory = true;
  return p;
}
void* counted_realloc(void* p, size_t n) {
  void* q = texture_image_admit(n) ? std::realloc(p, n) : nullptr;
  if (!q && n) t_out_of_memory = true;
  return q;
}

}  // namespace

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_ASSERT(x) ((void)0)
#define STBI_MALLOC(n) counted_malloc(n)
#define STBI_REALLOC(p, n) counted_realloc(p, n)
#define STBI_FREE(p) std::free(p)
// The one object stb_image defines outside its static functions; its own
// name here keeps other units that compile stb_image out of its way.
#define stbi__g_failure_reason texture_image_stbi_failure_reason
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

bool texture_image_admit(size_t n) {
  s_alloc_calls.fetch_add(1, std::memory_order_relaxed);
  uint64_t prev = s_alloc_largest.load(std::memory_order_relaxed);
  while (n > prev && !s_alloc_largest.compare_exchange_weak(prev, n, std::memory_order_relaxed)) {
  }
  uint64_t cap = s_alloc_fail_above.load(std::memory_order_relaxed);
  return cap == 0 || n <= cap;
}

TextureStbResult texture_stb_info(const uint8_t* data, size_t size, int* width, int* height) {
  int channels;
  t_out_of_memory = false;
  if (stbi_info_from_memory(data, int(size), width, height, &channels)) return TEXTURE_STB_OK;
  return t_out_of_memory ? TEXTURE_STB_OUT_OF_MEMORY : TEXTURE_STB_FAILED;
}

TextureStbResult texture_stb_load_rgba(const uint8_t* data, size_t size, int* width, int* height, uint8_t** pixels) {
  int channels;
  t_out_of_memory = false;
  *pixels = stbi_load_from_memory(data, int(size), width, height, &channels, 4);
  if (*pixels) return TEXTURE_STB_OK;
  return t_out_of_memory ? TEXTURE_STB_OUT_OF_MEMORY : TEXTURE_STB_FAILED;
}

void texture_stb_free(uint8_t* pixels) { stbi_image_free(pixels); }

void texture_image_alloc_reset(uint64_t fail_above) {
  s_alloc_calls.store(0);
  s_alloc_largest.store(0);
  s_alloc_fail_above.store(fail_above);
}

TextureImageAllocStats texture_image_alloc_stats() {
  TextureImageAllocStats s;
  s.calls = s_alloc_calls.load();
  s.largest = s_alloc_largest.load();
  return s;
}
