// Strong test versions of neighbours that live in other subsystems (host
// frame, netplay bridge): flags a test sets.
#include <cstdint>

#include "runtime/input/pad_capture.h"
#include "tests/input/neighbour_fakes.h"

NeighbourFakes g_nb;
// The host's UI capture answers from the flag a test sets.
[[maybe_unused]] const bool g_capture_probe = (psx_input_set_ui_capture_probe([] { return g_nb.ui_capture; }), true);

int psx_netplay_active() { return g_nb.netplay; }
int psx_selfcheck_mash_override(uint16_t* word) {
  if (!word || !g_nb.mash) return 0;
  *word = g_nb.mash_word;
  return 1;
}
void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t a0, uint8_t, uint8_t, uint8_t, uint8_t type) {
  if (port >= 0 && port < 4) {
    g_nb.noted[port]++;
    g_nb.noted_buttons[port] = buttons;
    g_nb.noted_a0[port] = a0;
    g_nb.noted_type[port] = type;
  }
}
