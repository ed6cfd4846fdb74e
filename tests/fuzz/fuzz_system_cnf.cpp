// Fuzz target: SYSTEM.CNF text of any shape gives a boot path inside the
// disc (never one that climbs out of it) or a reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/host_boot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string cnf(reinterpret_cast<const char*>(data), size), why;
  std::string path = host_system_cnf_boot_path(cnf, &why);
  if (!path.empty() && path.find("..") != std::string::npos) std::abort();
  if (path.empty() && why.empty()) std::abort();
  (void)host_system_cnf_stack(cnf);
  return 0;
}
