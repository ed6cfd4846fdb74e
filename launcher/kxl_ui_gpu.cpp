// The UI's two drawing backends (see kxl_ui_gpu.h).
//
// OpenGL: Dear ImGui's OpenGL 3 backend; a handle is the GL texture's name.
// SDL: Dear ImGui's SDL renderer backend (the one Debian's Dear ImGui ships
// as a source file, compiled into this library) on the renderer the menu
// was started with; a handle is 1 + the texture's place in a small table.
// SDL's software renderer fills triangles without subpixel care and samples
// textures at the nearest texel, each triangle on its own: a quad at a
// fractional place (every place at a UI scale below 1) comes out with its
// two halves a row apart, so on that renderer lines are plain quads and
// every vertex is put on a whole pixel.
#include "launcher/kxl_ui_gpu.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdlrenderer.h>

#include <cmath>
#include <vector>

namespace kxl {
namespace {

// ---- OpenGL --------------------------------------------------------------------

void* gl_here() { return SDL_GL_GetCurrentContext(); }

bool gl_init(void*) { return ImGui_ImplOpenGL3_Init("#version 330"); }

void gl_render(ImDrawData* data, int width, int height) {
  glViewport(0, 0, width, height);
  ImGui_ImplOpenGL3_RenderDrawData(data);
}

void gl_fonts_upload() {
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  ImGui_ImplOpenGL3_CreateFontsTexture();
}

uint32_t gl_texture_make(const uint8_t* rgba, int width, int height) {
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glBindTexture(GL_TEXTURE_2D, 0);
  return id;
}

void gl_texture_free(const uint32_t* ids, size_t count) {
  if (count) glDeleteTextures(GLsizei(count), ids);
}

ImTextureID gl_texture(uint32_t id) { return ImTextureID(intptr_t(id)); }

// ---- SDL's 2D renderer -----------------------------------------------------------

SDL_Renderer* s_renderer = nullptr;
bool s_whole_pixels = false;           // s_renderer is SDL's software renderer
std::vector<SDL_Texture*> s_textures;  // handle - 1; null: free

void* sdl_here() { return s_renderer; }

bool sdl_init(void* target) {
  s_renderer = static_cast<SDL_Renderer*>(target);
  SDL_RendererInfo info{};
  s_whole_pixels = s_renderer && SDL_GetRendererInfo(s_renderer, &info) == 0 && info.name &&
                   SDL_strcmp(info.name, "software") == 0;
  if (s_renderer && ImGui_ImplSDLRenderer_Init(s_renderer)) return true;
  s_renderer = nullptr;
  return false;
}

void sdl_new_frame() {
  ImGui_ImplSDLRenderer_NewFrame();
  if (!s_whole_pixels) return;
  // Read when the frame begins; the theme may write the style anew later.
  ImGuiStyle& style = ImGui::GetStyle();
  style.AntiAliasedLines = false;
  style.AntiAliasedLinesUseTex = false;
}

void sdl_free_all() {
  for (SDL_Texture*& t : s_textures)
    if (t) SDL_DestroyTexture(t);
  s_textures.clear();
}

// Halves go up: a one-pixel quad from 9.5 to 10.4999 (float's 10.5) keeps
// its row instead of closing to nothing.
void snap_to_pixels(ImDrawData* data) {
  constexpr float kUp = 0.5f + 1.0f / 64;
  for (int n = 0; n < data->CmdListsCount; ++n)
    for (ImDrawVert& v : data->CmdLists[n]->VtxBuffer) v.pos = ImVec2(std::floor(v.pos.x + kUp), std::floor(v.pos.y + kUp));
}

void sdl_shutdown() {
  ImGui_ImplSDLRenderer_Shutdown();
  sdl_free_all();
  s_renderer = nullptr;
  s_whole_pixels = false;
}

void sdl_render(ImDrawData* data, int, int) {
  if (s_whole_pixels) snap_to_pixels(data);
  ImGui_ImplSDLRenderer_RenderDrawData(data);
}

void sdl_fonts_upload() {
  ImGui_ImplSDLRenderer_DestroyFontsTexture();
  ImGui_ImplSDLRenderer_CreateFontsTexture();
}

uint32_t sdl_texture_make(const uint8_t* rgba, int width, int height) {
  if (!s_renderer) return 0;
  SDL_Texture* t = SDL_CreateTexture(s_renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, width, height);
  if (!t) return 0;
  SDL_UpdateTexture(t, nullptr, rgba, width * 4);
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
  SDL_SetTextureScaleMode(t, SDL_ScaleModeLinear);
  for (size_t i = 0; i < s_textures.size(); ++i)
    if (!s_textures[i]) {
      s_textures[i] = t;
      return uint32_t(i + 1);
    }
  s_textures.push_back(t);
  return uint32_t(s_textures.size());
}

void sdl_texture_free(const uint32_t* ids, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (ids[i] >= 1 && ids[i] <= s_textures.size() && s_textures[ids[i] - 1]) {
      SDL_DestroyTexture(s_textures[ids[i] - 1]);
      s_textures[ids[i] - 1] = nullptr;
    }
}

ImTextureID sdl_texture(uint32_t id) {
  return id >= 1 && id <= s_textures.size() ? ImTextureID(s_textures[id - 1]) : nullptr;
}

const UiGpu* s_in_use = &kUiGpuGl;

}  // namespace

const UiGpu kUiGpuGl = {"opengl",      true,           gl_here,         gl_init,         ImGui_ImplOpenGL3_Shutdown,
                        ImGui_ImplOpenGL3_NewFrame, gl_render, gl_fonts_upload, gl_texture_make, gl_texture_free,
                        gl_texture};

const UiGpu kUiGpuSdl = {"sdl-renderer", false,       sdl_here,         sdl_init,         sdl_shutdown,
                         sdl_new_frame,    sdl_render, sdl_fonts_upload, sdl_texture_make,
                         sdl_texture_free, sdl_texture};

const UiGpu& ui_gpu() { return *s_in_use; }

void ui_gpu_use(const UiGpu* gpu) { s_in_use = gpu ? gpu : &kUiGpuGl; }

}  // namespace kxl
