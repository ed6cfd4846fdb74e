// Fuzz target: a toolchain pack's tar listing and a releases answer (both
// come from outside). The first byte picks which; whatever the rest, the
// checker answers with a reason when it refuses, and a version found in
// an answer is never longer than the answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codegen/codegen_host_install.h"

namespace {
struct Mem {
  const uint8_t* p;
  size_t left;
};
long mem_read(void* ctx, void* buf, size_t len) {
  Mem* m = static_cast<Mem*>(ctx);
  size_t n = len < m->left ? len : m->left;
  std::memcpy(buf, m->p, n);
  m->p += n;
  m->left -= n;
  return long(n);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (host_release_version_in(text).size() > text.size()) std::abort();
    return 0;
  }
  Mem m{data + 1, size - 1};
  std::string problem;
  if (!host_tar_check(mem_read, &m, &problem) && problem.empty()) std::abort();
  return 0;
}
