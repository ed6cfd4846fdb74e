// Start-up without a usable OpenGL: SDL's dummy driver has no GL at all,
// and a driver capped below 3.3 (MESA_GL_VERSION_OVERRIDE=3.1) cannot give
// the core context. Either way the renderer reports why, leaves no context
// behind, selecting OpenGL falls back to software, and shutdown is harmless.
// CTest runs this binary once under each condition.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "render/link/host_render_services.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu_render.h"

TEST(GlStartFailure, RendererStaysOffAndSoftwareRemains) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  configure_core_gl_context_attributes();
  // The dummy driver refuses GL windows; the context is what must fail.
  SDL_Window* w = SDL_CreateWindow("kelvane", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!w) w = SDL_CreateWindow("kelvane", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
  ASSERT_NE(w, nullptr) << SDL_GetError();

  testing::internal::CaptureStdout();
  EXPECT_EQ(gl_renderer_init_context(w), 0);
  std::string out = testing::internal::GetCapturedStdout();
  bool reported = out.find("kelvane: GL context creation failed (") != std::string::npos ||
                  out.find("kelvane: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n") !=
                      std::string::npos;
  EXPECT_TRUE(reported) << out;
  std::fputs(out.c_str(), stdout);
  EXPECT_EQ(SDL_GL_GetCurrentContext(), nullptr) << "no context left behind";
  GlRendererInfo info;
  gl_renderer_info(&info);
  EXPECT_EQ(info.live, 0);
  EXPECT_EQ(gl_backend_get(), nullptr);

  testing::internal::CaptureStdout();
  gr_set_backend(GR_BACKEND_OPENGL);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kelvane: renderer = opengl requested but unavailable \xE2\x80\x94 falling back to software\n");
  EXPECT_EQ(gr_backend(), GR_BACKEND_SOFTWARE);

  gl_renderer_shutdown();
  gl_renderer_shutdown();
  SDL_DestroyWindow(w);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
