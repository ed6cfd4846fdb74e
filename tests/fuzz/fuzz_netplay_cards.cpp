// Fuzz target: the memory-card blobs a peer sends before the first tick.
// The input's bytes start a card blob and a guest upload, each tried at its
// exact size, one byte off and at the input's own length. Nothing may
// crash; a blob is taken only at its exact size, and then holds at most the
// cards its presence bytes name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/session/netplay_sync.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> blob(NP_CARD_BLOB_SIZE + 1, 0);
  std::memcpy(blob.data(), data, size < blob.size() ? size : blob.size());
  const uint32_t own = uint32_t(size < blob.size() ? size : blob.size());
  for (uint32_t n : {uint32_t(NP_CARD_BLOB_SIZE), uint32_t(NP_CARD_BLOB_SIZE - 1), uint32_t(NP_CARD_BLOB_SIZE + 1),
                     uint32_t(NP_GUEST_CARD_SIZE), uint32_t(4), own}) {
    int which = -1;
    const int cards = np_card_blob_parse(blob.data(), n, &which);
    if (cards >= 0 && (n != NP_CARD_BLOB_SIZE || cards != __builtin_popcount(unsigned(which)) || which > 3))
      std::abort();
    if (cards < 0 && which != 0) std::abort();
    const int card = np_guest_card_parse(blob.data(), n);
    if (card < -1 || card > 1) std::abort();
    if (card >= 0 && n != 4 && n != NP_GUEST_CARD_SIZE) std::abort();
    if (card == 1 && (n != NP_GUEST_CARD_SIZE || !blob[0])) std::abort();
  }
  return 0;
}
