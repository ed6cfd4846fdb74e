// Fuzz target: what peers send of the match's content agreement and BIOS
// offers. The input is a stream of 20-byte content messages (magic choice,
// two identity words, the sender's agreed mask, its slot, the kind and the
// part byte) for a started two-seat match that never reaches a peer, and
// the same bytes as a BIOS CRC text and the failure sentence's texts.
// Nothing may crash; a note answers 0 or 1; once the content differs it
// stays different for the match; the sentence fits its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/session/netplay_bridge.h"
#include "net/session/netplay_config.h"
#include "net/session/netplay_tables.h"

namespace {

uint32_t u32_at(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

std::string tag() {
  char t[64];
  psx_netplay_admit_wait_info(t, sizeof t, nullptr, nullptr);
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PsxNetplayConfig c;
  psx_netplay_config_defaults(&c);
  c.enabled = 1;
  std::snprintf(c.bind, sizeof c.bind, "127.0.0.1:0");
  std::snprintf(c.peer, sizeof c.peer, "127.0.0.1:9");
  if (psx_netplay_start(&c) != 0) std::abort();
  bool differed = false;
  for (size_t at = 0; at + 20 <= size; at += 20) {
    const uint8_t* p = data + at;
    const uint32_t magic = p[0] & 1 ? 0x504D4431u : u32_at(p);
    const int r = psx_netplay_content_note(magic, u32_at(p + 4), u32_at(p + 8), u32_at(p + 12), p[16], p[17], p[18]);
    if (r != 0 && r != 1) std::abort();
    const bool differs = tag() == "content_mismatch";
    if (differed && !differs) std::abort();
    differed = differs;
  }
  psx_netplay_shutdown();

  const std::string text(reinterpret_cast<const char*>(data), size);
  netplay_bios_parse_crc(text.c_str());
  char sentence[160];
  std::memset(sentence, 0x55, sizeof sentence);
  const std::string half = text.substr(0, size / 2), rest = text.substr(size / 2);
  netplay_start_failure_text(-3, 1, half.c_str(), rest.c_str(), int(size % 5), int(size), rest.c_str(), sentence,
                             sizeof sentence - 16);
  for (size_t i = sizeof sentence - 16; i < sizeof sentence; ++i)
    if (uint8_t(sentence[i]) != 0x55) std::abort();
  if (std::strlen(sentence) >= sizeof sentence - 16) std::abort();
  return 0;
}
