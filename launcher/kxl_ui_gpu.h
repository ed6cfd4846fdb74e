// What the launcher's UI draws with: OpenGL 3 (the launcher window, and the
// in-game menu over the OpenGL presentation) or SDL's 2D renderer (the
// in-game menu over the software presentation). One table of each, with
// Dear ImGui's renderer backend for it and the textures the skin makes; the
// one in use is chosen where a UI begins (the in-game menu, by the context
// it is attached with) and serves everything drawn until another is chosen.
//
// Textures are handed out as small numbers (0: none), so the skin keeps one
// kind of handle on either backend. Every call runs on the thread that draws
// the UI, with its context current.
#pragma once
#include <cstddef>
#include <cstdint>

#include <imgui.h>

namespace kxl {

struct UiGpu {
  const char* name;
  // The backend draws with OpenGL: draw-list callbacks may set GL state,
  // and pictures can be drawn off screen and copied back (the skin's
  // backdrop pass).
  bool gl;
  // The drawing context the UI's resources belong to right now (the GL
  // context, or the SDL renderer), null when none is current.
  void* (*here)();
  // Dear ImGui's backend on the current UI context, drawing into `target`
  // (for SDL, the renderer; ignored for GL). False when it cannot start.
  bool (*init)(void* target);
  void (*shutdown)();
  void (*new_frame)();
  // Draws the frame's draw data into the current target, width x height
  // pixels.
  void (*render)(ImDrawData* data, int width, int height);
  // The font atlas again, after it changed (only once it was uploaded).
  void (*fonts_upload)();
  // An RGBA8 picture, rows top first, filtered linearly when scaled;
  // 0 when none can be made.
  uint32_t (*texture_make)(const uint8_t* rgba, int width, int height);
  void (*texture_free)(const uint32_t* ids, size_t count);
  // What Dear ImGui draws a texture of the handle with.
  ImTextureID (*texture)(uint32_t id);
};

extern const UiGpu kUiGpuGl;
extern const UiGpu kUiGpuSdl;

// The backend in use (OpenGL until another is chosen).
const UiGpu& ui_gpu();
void ui_gpu_use(const UiGpu* gpu);

}  // namespace kxl
