// Random bytes from the kernel's generator, for secrets (session tokens).
#pragma once
#include <cstddef>

// Fills `out` with n unpredictable bytes; false when the kernel could not
// supply them (the caller must then not go on with a guessable secret).
bool plat_random_bytes(void* out, size_t n);
