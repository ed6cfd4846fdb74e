// Fuzz target: a cue sheet of any shape is parsed, resolved and mounted or
// refused, never crashing, hanging or opening more than it names. The track
// files its seeds name exist beside it.
#include <cstddef>
#include <cstdint>

#include "runtime/devices/cue_sheet.h"
#include "runtime/devices/disc_path.h"
#include "runtime/devices/iso_reader.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool tracks = [] {
    static const uint8_t sector[2352] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    for (const char* name : {"t.bin", "a.bin"}) {
      std::string p = (fuzz::scratch() / name).string();
      if (std::FILE* f = std::fopen(p.c_str(), "wb")) {
        for (int i = 0; i < 40; ++i) std::fwrite(sector, 1, sizeof sector, f);
        std::fclose(f);
      }
    }
    return true;
  }();
  (void)tracks;
  std::string cue = fuzz::put("disc.cue", data, size);
  KelvaneV4::CueSheet sheet = KelvaneV4::parse_cue_sheet(cue);
  (void)sheet.usable();
  (void)sheet.data_file_index();
  KelvaneV4::DiscPathResolution r = KelvaneV4::resolve_disc_path(cue);
  PS1::ISOReader reader;
  if (reader.Open(r.mount_path.string())) {
    uint8_t buf[2352];
    const uint32_t n = reader.GetSectorCount();
    for (uint32_t lba : {0u, 1u, n / 2, n ? n - 1 : 0u, n}) reader.ReadRawSector(lba, buf);
    bool generated = false;
    reader.ReadSubChannelQ(n / 3, buf, &generated);
  }
  return 0;
}
