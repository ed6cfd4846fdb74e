// What the stereo and XR commands read and steer: the stereo statistics of
// the rendering enhancements, the OpenGL renderer's published pair, capture
// records and dump, and the OpenXR layer with its plugin wrappers. Programs
// linked without them get the weak stand-ins of xr_standin.cpp.
#pragma once
#include <cstdint>

#include "render/enhance/openxr.h"
#include "render/enhance/xr_stereo.h"
#include "render/gl/gl_stereo.h"

bool mod_controller_source_present(uint32_t player);
