// What the mod runtime's guest side calls in subsystems above or beside it
// (render passes, projection scale, netplay); weak stand-ins answer for the
// ones not built yet (mod_hooks_standins.cpp).
#pragma once

#include "render/enhance/projection_replay.h"
#include "render/enhance/render_pass.h"

// 1 while guest code runs inside a local-view render pass.
// Clears every registered projection-scale session.
