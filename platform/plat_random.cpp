// getrandom(2): blocks only until the kernel's pool is first seeded, which
// has long happened by the time a desktop program runs.
#include "platform/plat_random.h"

#include <sys/random.h>

#include <cerrno>

bool plat_random_bytes(void* out, size_t n) {
  unsigned char* p = static_cast<unsigned char*>(out);
  while (n) {
    ssize_t r = getrandom(p, n, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += r;
    n -= size_t(r);
  }
  return true;
}
