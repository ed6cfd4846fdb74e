// Tests that run the overlay loader under the machine without the host
// hand the machine the loader's native-code table first, as start-up does.
#include "codegen/overlay_loader.h"

namespace {
const bool s_wired = (overlay_loader_wire(), true);
}  // namespace
