// The launcher window (see kxl_platform.h). GL 1.x calls come from the
// system library; the four framebuffer entry points it does not export
// are looked up per open, and without them off-screen frames go to the
// window and nothing can be captured.
#include "launcher/kxl_platform.h"
#include "launcher/kxl_ui_gpu.h"

#include <SDL2/SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "render/link/host_render_services.h"
#include "launcher/kxl_app.h"
#include "launcher/kxl_fonts.h"
#include "launcher/kxl_png.h"
#include "launcher/kxl_skin.h"
#include "launcher/kxl_skin_pass.h"
#include "launcher/kxl_theme.h"

namespace kxl {
namespace {

PFNGLGENFRAMEBUFFERSPROC p_glGenFramebuffers = nullptr;
PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer = nullptr;
PFNGLFRAMEBUFFERTEXTURE2DPROC p_glFramebufferTexture2D = nullptr;
PFNGLDELETEFRAMEBUFFERSPROC p_glDeleteFramebuffers = nullptr;

bool have_framebuffers() {
  return p_glGenFramebuffers && p_glBindFramebuffer && p_glFramebufferTexture2D && p_glDeleteFramebuffers;
}

template <class T>
void look_up(T* slot, const char* name) {
  *slot = reinterpret_cast<T>(SDL_GL_GetProcAddress(name));
}

// Sizes the widgets draw headings at, baked up front so the first frame
// is already exact (any other size is baked once it is asked for).
constexpr float kHeadingScales[] = {0.82f, 1.8f, 2.3f};

// The regular or bold face: "LatoLatin-<style>.ttf", else "Lato-<style>.ttf"
// in <assets>/fonts, the first that can be read and loaded; null for none.
ImFont* load_face(const std::string& assets, const char* style, float px) {
  for (const char* family : {"LatoLatin-", "Lato-"})
    if (ImFont* f = font_add_file(assets + "/fonts/" + family + style + ".ttf", px)) return f;
  return nullptr;
}

}  // namespace

void fonts_upload_pending() {
  // The atlas may change only between frames; once uploaded, it is uploaded
  // again (before that, the renderer's first frame uploads it). Building
  // the atlas forgets its texture, so whether there was one is asked first.
  // A skin loaded or dropped during the last frame changes its fonts now.
  skin().between_frames();
  const bool uploaded = ImGui::GetIO().Fonts->TexID != nullptr;
  if (fonts_bake_pending() && uploaded) ui_gpu().fonts_upload();
}

void fit_window_size(int* w, int* h, int avail_w, int avail_h) {
  if (avail_w <= 0 || avail_h <= 0 || *w <= 0 || *h <= 0 || (*w <= avail_w && *h <= avail_h)) return;
  const double k = std::min(double(avail_w) / *w, double(avail_h) / *h);
  *w = std::max(1, int(*w * k));
  *h = std::max(1, int(*h * k));
}

bool Platform::open(const char* title, int w, int h, bool hide, const char* icon, const char* assets) {
  hidden = hide;

  if (!SDL_WasInit(SDL_INIT_VIDEO)) {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) return false;
    owns_sdl = true;
  } else if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER)) {
    // The host runs SDL: only the gamepads are ours to start. Without them
    // the launcher still works by keyboard and mouse.
    SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
  }

  // A shown window opens inside the display's usable area (a remembered or
  // default size may be larger than this screen, the panels counted); a
  // hidden one, or one on a driver without a screen, is drawn at the size
  // asked for (captures, tests).
  const char* driver = SDL_GetCurrentVideoDriver();
  const bool screen = driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
  SDL_Rect usable{};
  if (!hidden && screen && SDL_GetDisplayUsableBounds(0, &usable) == 0) fit_window_size(&w, &h, usable.w, usable.h);
  width = w;
  height = h;

  configure_core_gl_context_attributes();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (hidden) flags |= SDL_WINDOW_HIDDEN;
  window = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
  if (!window) return false;
  if (!hidden) {
    psx_window_set_minimum_size(window);
    SDL_GetWindowSize(window, &w, &h);
    width = w;
    height = h;
  }
  // The window manager's frame counts too; the pumps of the first frames
  // ask again while it is not known yet.
  frame_checks = !hidden && screen && usable.w > 0 && !fit_frame() ? 60 : 0;
  gl = SDL_GL_CreateContext(window);
  if (!gl) return false;
  SDL_GL_MakeCurrent(window, gl);
  // Some servers (Xvfb) refuse every interval; frames then run unpaced.
  SDL_GL_SetSwapInterval(1);

  if (icon && *icon)
    if (SDL_Surface* image = SDL_LoadBMP(icon)) {
      SDL_SetWindowIcon(window, image);
      SDL_FreeSurface(image);
    }

  look_up(&p_glGenFramebuffers, "glGenFramebuffers");
  look_up(&p_glBindFramebuffer, "glBindFramebuffer");
  look_up(&p_glFramebufferTexture2D, "glFramebufferTexture2D");
  look_up(&p_glDeleteFramebuffers, "glDeleteFramebuffers");

  IMGUI_CHECKVERSION();
  ui = ImGui::CreateContext();
  ImGui::SetCurrentContext(ui);
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
  io.IniFilename = nullptr;  // the launcher keeps no UI layout file
  io.LogFilename = nullptr;
  ui_input_attach(&input, window);
  if (!ImGui_ImplOpenGL3_Init("#version 330")) return false;

  fonts_reset();
  Theme& t = *theme();
  t.font_px = 18;
  const std::string dir = assets ? assets : "";
  t.body_font = load_face(dir, "Regular", t.font_px);
  if (!t.body_font) t.body_font = font_add_default(t.font_px);
  t.heading_font = load_face(dir, "Bold", t.font_px);
  if (!t.heading_font) t.heading_font = t.body_font;
  for (float k : kHeadingScales) font_want(t.heading_font, k * t.font_px);
  fonts_bake_pending();
  io.FontDefault = t.body_font;
  t.window_body_font = t.body_font;
  t.window_heading_font = t.heading_font;
  return true;
}

bool Platform::fit_frame() {
  SDL_Rect usable{};
  int top = 0, left = 0, bottom = 0, right = 0;
  const int display = SDL_GetWindowDisplayIndex(window);
  if (!window || SDL_GetDisplayUsableBounds(display < 0 ? 0 : display, &usable) != 0 || usable.w <= 0 ||
      SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0 || top + left + bottom + right == 0)
    return false;
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  if (w + left + right > usable.w || h + top + bottom > usable.h) {
    fit_window_size(&w, &h, usable.w - left - right, usable.h - top - bottom);
    SDL_SetWindowSize(window, w, h);
    SDL_SetWindowPosition(window, usable.x + left + (usable.w - left - right - w) / 2,
                          usable.y + top + (usable.h - top - bottom - h) / 2);
    width = w;
    height = h;
  }
  return true;
}

bool Platform::pump(App& app) {
  ImGui::SetCurrentContext(ui);
  if (frame_checks > 0 && (fit_frame() || --frame_checks == 0)) frame_checks = 0;
  const Uint32 id = window ? SDL_GetWindowID(window) : 0;
  bool keep = true;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (app.handle_event(e)) continue;
    ui_input_event(&input, e);
    if (e.type == SDL_QUIT) keep = false;
    if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE && e.window.windowID == id) keep = false;
  }
  return keep;
}

void Platform::begin_frame() {
  ImGui::SetCurrentContext(ui);
  ImGuiIO& io = ImGui::GetIO();
  fonts_upload_pending();
  ImGui_ImplOpenGL3_NewFrame();
  if (hidden) {
    io.DisplaySize = ImVec2(float(width), float(height));
    io.DisplayFramebufferScale = ImVec2(1, 1);
  } else {
    int ww = 0, wh = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(window, &ww, &wh);
    SDL_GL_GetDrawableSize(window, &dw, &dh);
    io.DisplaySize = ImVec2(float(ww), float(wh));
    io.DisplayFramebufferScale =
        ww > 0 && wh > 0 ? ImVec2(float(dw) / float(ww), float(dh) / float(wh)) : ImVec2(1, 1);
  }
  ui_input_new_frame(&input, io);
  ImGui::NewFrame();
}

void Platform::end_frame(bool offscreen) {
  ImGui::SetCurrentContext(ui);
  ImGui::Render();
  ImDrawData* dd = ImGui::GetDrawData();
  int tw = width, th = height;
  bool into_target = false;
  if (offscreen && bind_target()) {
    into_target = true;
  } else {
    // A window frame after an off-screen one must not land in the target.
    if (p_glBindFramebuffer) p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    SDL_GL_GetDrawableSize(window, &tw, &th);
  }
  const ImVec4& bg = theme()->bg;
  glViewport(0, 0, tw, th);
  glClearColor(bg.x, bg.y, bg.z, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  if (into_target && dd->DisplaySize.x > 0 && dd->DisplaySize.y > 0)
    // The whole UI fills the target, whatever the window's size or pixel
    // density (a hidden window's UI already has the target's size).
    dd->FramebufferScale = ImVec2(float(tw) / dd->DisplaySize.x, float(th) / dd->DisplaySize.y);
  ImGui_ImplOpenGL3_RenderDrawData(dd);
  if (into_target) {
    glFinish();
    return;
  }
  SDL_GL_SwapWindow(window);
}

bool Platform::bind_target() {
  if (!have_framebuffers()) return false;
  if (!capture_fbo) {
    glGenTextures(1, &capture_tex);
    glBindTexture(GL_TEXTURE_2D, capture_tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    p_glGenFramebuffers(1, &capture_fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, capture_fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, capture_tex, 0);
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, capture_fbo);
  return true;
}

bool Platform::capture_png(const char* path) {
  if (!capture_fbo || !have_framebuffers() || !path) return false;
  const size_t row = size_t(width) * 4;
  std::vector<uint8_t> px(row * size_t(height));
  p_glBindFramebuffer(GL_FRAMEBUFFER, capture_fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // GL rows run bottom-up, the image's top-down.
  for (int y = 0; y < height / 2; ++y)
    std::swap_ranges(px.begin() + ptrdiff_t(size_t(y) * row), px.begin() + ptrdiff_t(size_t(y + 1) * row),
                     px.begin() + ptrdiff_t(size_t(height - 1 - y) * row));
  return write_png_rgba(path, width, height, px.data());
}

void Platform::drop_ui() {
  if (!ui) return;
  if (gl && window) SDL_GL_MakeCurrent(window, gl);
  ImGui::SetCurrentContext(ui);
  if (ImGui::GetIO().BackendRendererUserData) ImGui_ImplOpenGL3_Shutdown();
  ui_input_detach(&input);
  ImGui::DestroyContext(ui);
  ui = nullptr;
  fonts_reset();
  Theme& t = *theme();
  t.body_font = t.heading_font = t.window_body_font = t.window_heading_font = nullptr;
}

void Platform::close(bool keep_sdl) {
  if (gl && window) SDL_GL_MakeCurrent(window, gl);
  // A skin built in this window goes with its contexts.
  if (ui) ImGui::SetCurrentContext(ui);
  skin().unload_for_context(gl);
  release_backdrop_programs();
  if (capture_fbo && p_glDeleteFramebuffers) p_glDeleteFramebuffers(1, &capture_fbo);
  if (capture_tex) glDeleteTextures(1, &capture_tex);
  capture_fbo = capture_tex = 0;
  drop_ui();
  if (gl) SDL_GL_DeleteContext(gl);
  gl = nullptr;
  if (window) SDL_DestroyWindow(window);
  window = nullptr;
  if (owns_sdl && !keep_sdl) SDL_Quit();
  owns_sdl = false;
}

}  // namespace kxl
