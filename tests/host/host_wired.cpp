// The tests that run the host inside their own process wire the layers as
// the program's start-up does, before any test runs.
#include "host/host_wiring.h"

namespace {
const bool s_wired = (host_wire_layers(), true);
}  // namespace
