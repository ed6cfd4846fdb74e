// stb_image as the replacement images use it (texture_image_stb.cpp), and
// the allocation counter behind texture_image.h's test seam.
#pragma once
#include <cstddef>
#include <cstdint>

enum TextureStbResult { TEXTURE_STB_OK, TEXTURE_STB_FAILED, TEXTURE_STB_OUT_OF_MEMORY };

// The header query: width and height of a PNG or JPEG.
TextureStbResult texture_stb_info(const uint8_t* data, size_t size, int* width, int* height);
// The whole image as 8-bit RGBA in *pixels, to be freed with texture_stb_free.
TextureStbResult texture_stb_load_rgba(const uint8_t* data, size_t size, int* width, int* height, uint8_t** pixels);
void texture_stb_free(uint8_t* pixels);

// Counts one allocation of `n` bytes; false when the test seam refuses it.
bool texture_image_admit(size_t n);
