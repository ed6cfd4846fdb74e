// Translated code for the booted program: after the boot executable is
// loaded, the game unit's program whose code matches the loaded bytes gets
// its dispatch tables registered, together with the program's text image
// (a copy of the loaded text, the reference that changed code is found
// against), and one line names it. Any other program gets neither and runs
// interpreted. Every boot decides again. Main thread.
#pragma once
#include <cstdint>

struct PsxBootResult;
namespace KelvaneV4 {
struct GameConfig;
}

// The number of translated functions attached (0: none, the program runs
// interpreted).
uint32_t host_attach_translated_code(const PsxBootResult& loaded, const KelvaneV4::GameConfig* game);
