// What the rendering enhancements call in other subsystems (the draw
// contexts' service, runtime/gte/draw_service.cpp).
#pragma once

#include "runtime/gte/draw_worker_pool.h"

