// The current GL context's GL_RENDERER string (null without a context),
// asked through SDL so a bench needs no GL header of its own: the figures
// that time the driver's drawing are not judged on a software GL.
#pragma once
#include <SDL2/SDL.h>

inline const char* bench_gl_renderer() {
  using GetString = const unsigned char* (*)(unsigned);
  auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  return get ? reinterpret_cast<const char*>(get(0x1F01u)) : nullptr;  // GL_RENDERER
}
