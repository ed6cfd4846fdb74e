// Prints the overlay configuration hash of the default and of the rich test
// configuration, one hexadecimal line each; built without and with
// optimisation, the two programs must print the same.
#include <cstdio>

#include "config/config_loader.h"
#include "tests/config/hash_fixture.h"

int main() {
  std::printf("%08x\n%08x\n", KelvaneV4::overlay_codegen_config_hash(KelvaneV4::GameConfig{}),
              KelvaneV4::overlay_codegen_config_hash(hash_rich_config()));
  return 0;
}
