/*
 * Gives each test a hidden window with a live renderer and turns the GL errors it raises into test
 * failures. SetUp opens the window, StartRenderer creates the context in it, and AdoptRenderer
 * starts collecting messages into one shared, mutex-guarded list. StopRenderer reports that list
 * and shuts the renderer down, and TearDown runs it before closing the window.
 */
#include "tests/gl/gl_fixture.h"

#include <SDL2/SDL.h>

#include <cstdlib>
#include <mutex>

#include "render/link/host_render_services.h"
#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_renderer.h"

GlPartCalls g_gl_calls;

// A producer slot the test chose, else the present thread's own.
GLuint pt_target_slot_fbo();
GLuint pt_target_fbo() {
  // Zero means no choice was made, so a freshly reset g_gl_calls falls through to the present
  // thread's slot.
  if (g_gl_calls.present_slot_fbo) return g_gl_calls.present_slot_fbo;
  return s_pt_on ? pt_target_slot_fbo() : 0;
}

namespace {

std::mutex s_err_mutex;
std::vector<std::string> s_errors;

void APIENTRY on_debug(GLenum, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* message, const void*) {
  // Errors count at whatever severity, other types only at high: a medium performance warning is
  // dropped.
  if (type != GL_DEBUG_TYPE_ERROR && severity != GL_DEBUG_SEVERITY_HIGH) return;
  std::lock_guard<std::mutex> g(s_err_mutex);
  s_errors.emplace_back(message ? message : "?");
}

// Errors logged before the callback existed (context creation), then the
// callback for everything after.
void install_debug_output() {
  auto log = reinterpret_cast<PFNGLGETDEBUGMESSAGELOGPROC>(SDL_GL_GetProcAddress("glGetDebugMessageLog"));
  auto cb = reinterpret_cast<PFNGLDEBUGMESSAGECALLBACKPROC>(SDL_GL_GetProcAddress("glDebugMessageCallback"));
  ASSERT_TRUE(log && cb) << "the context offers no KHR_debug";
  GLenum types[16], sev[16];
  GLuint ids[16];
  GLenum sources[16];
  GLsizei lens[16];
  char text[16 * 512];
  // Reading the log removes the messages returned, so the loop drains it up to 16 at a time and
  // ends on 0.
  while (GLuint n = log(16, sizeof text, sources, types, ids, sev, lens, text)) {
    const char* p = text;
    for (GLuint i = 0; i < n; ++i) {
      if (types[i] == GL_DEBUG_TYPE_ERROR) s_errors.emplace_back(p);
      // Each length includes the terminating null, so p lands on the start of the next message.
      p += lens[i];
    }
  }
  glEnable(GL_DEBUG_OUTPUT);
  // Synchronous output runs the callback inside the GL call that caused it, so an error is listed
  // once that call returns.
  glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  cb(on_debug, nullptr);
}

}  // namespace

bool gl_test_open_window(SDL_Window** window, std::string* why, int width, int height) {
  // The final 0 keeps a value already in the environment, so a run can choose its own driver or
  // thread count.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("MESA_GL_VERSION_OVERRIDE", "3.3", 0);
  setenv("MESA_GLSL_VERSION_OVERRIDE", "330", 0);
  setenv("LP_NUM_THREADS", "2", 0);
  setenv("PSX_VERBOSE", "1", 0);  // the cases read the context's and pipeline's lines
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    *why = std::string("SDL video: ") + SDL_GetError();
    return false;
  }
  configure_core_gl_context_attributes();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_DEBUG_FLAG);
  *window = SDL_CreateWindow("kelvane gl test", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!*window) {
    *why = std::string("window: ") + SDL_GetError();
    return false;
  }
  return true;
}

void gl_test_close_window(SDL_Window* window) {
  if (window) SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void GlRendererTest::SetUp() {
  g_gl_calls = GlPartCalls{};
  s_errors.clear();
  std::string why;
  ASSERT_TRUE(gl_test_open_window(&window_, &why, window_w_, window_h_)) << why;
}

void GlVramTest::SetUp() {
  GlRendererTest::SetUp();
  // A failed ASSERT returns only from the base SetUp, so this one has to check for itself.
  if (HasFatalFailure()) return;
  vram_.assign(1024 * 512, 0);
  glb_init(vram_.data());
}

void GlRendererTest::StartRenderer(int scale) {
  glb_set_scale(scale);
  ASSERT_EQ(gl_renderer_init_context(window_), 1);
  AdoptRenderer();
}

void GlRendererTest::AdoptRenderer() {
  // Set before the debug hookup, whose ASSERT can fail: TearDown then still shuts the renderer
  // down.
  started_ = true;
  install_debug_output();
}

void GlRendererTest::ClearGlErrors() {
  std::lock_guard<std::mutex> g(s_err_mutex);
  s_errors.clear();
}

void GlRendererTest::StopRenderer() {
  if (!started_) return;
  glFinish();
  // gl_errors returns a copy and releases the non-recursive mutex, which is locked again below.
  for (const std::string& e : gl_errors()) ADD_FAILURE() << "GL error: " << e;
  gl_renderer_shutdown();
  started_ = false;
  std::lock_guard<std::mutex> g(s_err_mutex);
  s_errors.clear();
}

void GlRendererTest::TearDown() {
  StopRenderer();
  gl_renderer_test_fail_alloc_above(-1);
  glb_set_scale(1);
  gl_test_close_window(window_);
  window_ = nullptr;
}

std::vector<std::string> GlRendererTest::gl_errors() const {
  std::lock_guard<std::mutex> g(s_err_mutex);
  return s_errors;
}

std::vector<uint8_t> GlRendererTest::ReadColour(int x, int y, int w, int h) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return px;
}

std::vector<uint8_t> GlRendererTest::ReadStencil(int x, int y, int w, int h) {
  std::vector<uint8_t> px(size_t(w) * h);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  // Rows are packed without padding; at an alignment of 4, a row 5 texels wide would take 8 bytes
  // and overrun px.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, w, h, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, px.data());
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return px;
}
