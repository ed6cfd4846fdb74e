// Fuzz target: SYSTEM.CNF text of any shape gives a boot path inside the
// disc (never one that climbs out of it) and the kernel's sizes, or a reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/core/psx_kernel_boot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string cnf(reinterpret_cast<const char*>(data), size), why;
  PsxSystemCnf parsed;
  bool ok = psx_system_cnf_parse(cnf, &parsed, &why);
  if (ok && parsed.boot.find("..") != std::string::npos) std::abort();
  if (!ok && why.empty()) std::abort();
  std::string path = psx_system_cnf_boot_path(cnf, &why);
  if (!path.empty() && path.find("..") != std::string::npos) std::abort();
  return 0;
}
