// Hunk codecs of CHD CD images, used by chd_reader.cpp only. A codec state
// holds the decoders and scratch buffers of one open CHD.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct ChdCodecState;

bool chd_codec_supported(uint32_t fourcc);
ChdCodecState* chd_codec_create(uint32_t hunk_bytes);
void chd_codec_destroy(ChdCodecState* s);
// Decodes one hunk with the codec `fourcc` into dst (exactly dst_len bytes).
// False with the reason in *why when the data is damaged.
bool chd_codec_decode(ChdCodecState* s, uint32_t fourcc, const uint8_t* src, size_t src_len, uint8_t* dst,
                      size_t dst_len, std::string* why);
