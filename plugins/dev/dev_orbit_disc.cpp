// dev.disc on the orbit disc: the disc services a plugin has. "file-read"
// reads SYSTEM.CNF from the mounted disc at activation (its extent and its
// first line) and says which of the roster's discs is in the drive;
// "disc-two" asks the host for disc 2 of a two-disc roster once the game
// runs and says when it is in the drive; "resident" keeps SYSTEM.CNF and
// ORBIT.EXE in a resident pack from activation on (prepared on a first run,
// verified from the cache on the next) and records a lookup of each file's
// first sector (the debug server's resident_status and resident_events).
#include <cstdint>
#include <cstring>

#include "mods/mod_resident.h"
#include "mods/psx_mod_plugin.h"
#include "plugins/dev/dev_sample.h"

namespace {

void file_read() {
  char text[256];
  uint32_t size = 0, lba = 0, extent_size = 0;
  if (!psx_mod_read_disc_file("SYSTEM.CNF", text, sizeof text - 1, &size) ||
      !psx_mod_disc_file_extent("SYSTEM.CNF", &lba, &extent_size)) {
    dev_say_once("disc/read", "disc: SYSTEM.CNF could not be read");
    return;
  }
  text[size] = 0;
  text[std::strcspn(text, "\r\n")] = 0;
  dev_say_once("disc/read", "disc: SYSTEM.CNF is %u bytes at sector %u (%u): %s", size, lba, extent_size, text);
  dev_say_once("disc/mounted", "disc: disc %d of the roster in the drive", psx_mod_mounted_disc());
}

int want_disc_two(int* now) {
  *now = 1;
  return 2;
}

void disc_two() {
  if (!psx_mod_set_disc_request_provider(want_disc_two)) dev_say_once("disc/provider", "disc: the provider was refused");
}

void disc_two_vblank() {
  if (psx_mod_mounted_disc() == 2) dev_say_once("disc/two", "disc: disc 2 in the drive");
}

void resident() {
  static const PSXResidentEntry files[] = {{"SYSTEM.CNF", 0, nullptr}, {"ORBIT.EXE", 0, nullptr}};
  PSXResidentSpec spec{};
  spec.struct_size = sizeof spec;
  spec.title = "dev-orbit";
  spec.format = "orbit";
  spec.entries = files;
  spec.count = 2;
  const PSXResidentPack* pack = psx_resident_prepare(&spec);
  if (!pack) {
    dev_say_once("disc/resident", "disc: no resident pack (resident_status says why)");
    return;
  }
  for (uint32_t i = 0; i < psx_resident_file_count(pack); ++i) {
    const uint32_t lba = psx_resident_file_lba(pack, i);
    uint32_t file = 0;
    psx_resident_record("lookup", int32_t(i), lba, 2048, psx_resident_find_lba(pack, lba, 2048, &file) != nullptr);
  }
  dev_say_once("disc/resident", "disc: resident pack of %u files", psx_resident_file_count(pack));
}

__attribute__((constructor)) void register_orbit_disc() {
  psx_mod_register_activation_plugin("dev.orbit-file-read", file_read);
  psx_mod_register_activation_plugin("dev.orbit-disc-two", disc_two);
  psx_mod_register_vblank_plugin("dev.orbit-disc-two", disc_two_vblank);
  psx_mod_register_activation_plugin("dev.orbit-resident", resident);
}

}  // namespace
