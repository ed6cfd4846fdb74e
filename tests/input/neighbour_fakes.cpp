// The layers above the input code as flags a test sets: the host's UI
// capture, a running match, the self-check's mash word and the pads it
// records, and rewind's shortcut. The self-check counts as on, so the
// sampler hands it every pad.
#include <cstdint>

#include "runtime/core/psx_match.h"
#include "runtime/input/input_upper.h"
#include "runtime/input/pad_capture.h"
#include "tests/input/neighbour_fakes.h"

NeighbourFakes g_nb;

namespace {

int mash_override(uint16_t* word) {
  if (!word || !g_nb.mash) return 0;
  *word = g_nb.mash_word;
  return 1;
}

void note_pad(int port, uint16_t buttons, uint8_t a0, uint8_t, uint8_t, uint8_t, uint8_t type) {
  if (port >= 0 && port < 4) {
    g_nb.noted[port]++;
    g_nb.noted_buttons[port] = buttons;
    g_nb.noted_a0[port] = a0;
    g_nb.noted_type[port] = type;
  }
}

bool install() {
  psx_input_set_ui_capture_probe([] { return g_nb.ui_capture; });
  PsxMatchQueries match = {};
  match.active = [] { return g_nb.netplay; };
  psx_match_set(&match);
  InputUpper upper = {};
  upper.selfcheck_mash_override = mash_override;
  upper.selfcheck_note_pad = note_pad;
  upper.rewind_shortcut_open = [] { return g_nb.rewind; };
  input_set_upper(&upper);
  pad_watch_set(PAD_WATCH_SELFCHECK, true);
  return true;
}

[[maybe_unused]] const bool g_installed = install();

}  // namespace
