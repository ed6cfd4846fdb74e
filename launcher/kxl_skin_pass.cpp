// The backdrop's pictures and the pass that copies them (see
// kxl_skin_pass.h). The pictures are drawn by the UI's own GL renderer into
// window-sized textures, so their pixels are the ones the layers drawn into
// the window would have; the bands' triangles go through the renderer's
// projection, so they cover the pixels the renderer would cover.
#include "launcher/kxl_skin_pass.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>
#include <type_traits>

namespace kxl {
namespace {

struct Gl {
  PFNGLCREATESHADERPROC CreateShader;
  PFNGLSHADERSOURCEPROC ShaderSource;
  PFNGLCOMPILESHADERPROC CompileShader;
  PFNGLGETSHADERIVPROC GetShaderiv;
  PFNGLDELETESHADERPROC DeleteShader;
  PFNGLCREATEPROGRAMPROC CreateProgram;
  PFNGLATTACHSHADERPROC AttachShader;
  PFNGLLINKPROGRAMPROC LinkProgram;
  PFNGLGETPROGRAMIVPROC GetProgramiv;
  PFNGLDELETEPROGRAMPROC DeleteProgram;
  PFNGLUSEPROGRAMPROC UseProgram;
  PFNGLGETUNIFORMLOCATIONPROC GetUniformLocation;
  PFNGLUNIFORM1IPROC Uniform1i;
  PFNGLUNIFORMMATRIX4FVPROC UniformMatrix4fv;
  PFNGLGENVERTEXARRAYSPROC GenVertexArrays;
  PFNGLBINDVERTEXARRAYPROC BindVertexArray;
  PFNGLDELETEVERTEXARRAYSPROC DeleteVertexArrays;
  PFNGLGENBUFFERSPROC GenBuffers;
  PFNGLBINDBUFFERPROC BindBuffer;
  PFNGLBUFFERDATAPROC BufferData;
  PFNGLDELETEBUFFERSPROC DeleteBuffers;
  PFNGLVERTEXATTRIBPOINTERPROC VertexAttribPointer;
  PFNGLENABLEVERTEXATTRIBARRAYPROC EnableVertexAttribArray;
  PFNGLACTIVETEXTUREPROC ActiveTexture;
  PFNGLGENFRAMEBUFFERSPROC GenFramebuffers;
  PFNGLBINDFRAMEBUFFERPROC BindFramebuffer;
  PFNGLFRAMEBUFFERTEXTURE2DPROC FramebufferTexture2D;
  PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus;
  PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers;
  PFNGLBLITFRAMEBUFFERPROC BlitFramebuffer;
};

// Entry points are looked up once per context; false when one is missing.
bool look_up_gl(Gl* g) {
  bool ok = true;
  auto get = [&](auto* slot, const char* name) {
    *slot = reinterpret_cast<std::remove_reference_t<decltype(*slot)>>(SDL_GL_GetProcAddress(name));
    ok = ok && *slot;
  };
  get(&g->CreateShader, "glCreateShader");
  get(&g->ShaderSource, "glShaderSource");
  get(&g->CompileShader, "glCompileShader");
  get(&g->GetShaderiv, "glGetShaderiv");
  get(&g->DeleteShader, "glDeleteShader");
  get(&g->CreateProgram, "glCreateProgram");
  get(&g->AttachShader, "glAttachShader");
  get(&g->LinkProgram, "glLinkProgram");
  get(&g->GetProgramiv, "glGetProgramiv");
  get(&g->DeleteProgram, "glDeleteProgram");
  get(&g->UseProgram, "glUseProgram");
  get(&g->GetUniformLocation, "glGetUniformLocation");
  get(&g->Uniform1i, "glUniform1i");
  get(&g->UniformMatrix4fv, "glUniformMatrix4fv");
  get(&g->GenVertexArrays, "glGenVertexArrays");
  get(&g->BindVertexArray, "glBindVertexArray");
  get(&g->DeleteVertexArrays, "glDeleteVertexArrays");
  get(&g->GenBuffers, "glGenBuffers");
  get(&g->BindBuffer, "glBindBuffer");
  get(&g->BufferData, "glBufferData");
  get(&g->DeleteBuffers, "glDeleteBuffers");
  get(&g->VertexAttribPointer, "glVertexAttribPointer");
  get(&g->EnableVertexAttribArray, "glEnableVertexAttribArray");
  get(&g->ActiveTexture, "glActiveTexture");
  get(&g->GenFramebuffers, "glGenFramebuffers");
  get(&g->BindFramebuffer, "glBindFramebuffer");
  get(&g->FramebufferTexture2D, "glFramebufferTexture2D");
  get(&g->CheckFramebufferStatus, "glCheckFramebufferStatus");
  get(&g->DeleteFramebuffers, "glDeleteFramebuffers");
  get(&g->BlitFramebuffer, "glBlitFramebuffer");
  return ok;
}

// The bands' program: the UI renderer's projection, the banded picture's
// texel under each fragment. The picture is read through a coordinate
// interpolated from the vertices (nearest, one texel a pixel) rather than
// fetched by fragment position: a plain texture copy is the kind of
// fragment program software renderers run on their fast path.
const char* const kBandVertex = R"(#version 330
layout (location = 0) in vec2 Position;
uniform mat4 ProjMtx;
out vec2 Frag_UV;
void main() {
  gl_Position = ProjMtx * vec4(Position.xy, 0, 1);
  Frag_UV = gl_Position.xy * 0.5 + 0.5;
}
)";
const char* const kBandFragment = R"(#version 330
uniform sampler2D uPicture;
in vec2 Frag_UV;
out vec4 oColor;
void main() { oColor = texture(uPicture, Frag_UV); }
)";

// Frames between remakings of the backdrop as shown from the two pictures.
constexpr int kWholeEvery = 60;

// Per GL context: entry points, the pictures (0 still, 1 banded, 2 the
// backdrop as last shown) and the bands' program.
struct Context {
  Gl gl{};
  bool gl_ok = false, program_failed = false;
  GLuint tex[3] = {0, 0, 0}, fbo[3] = {0, 0, 0};
  int width = 0, height = 0;
  bool banded = false;       // tex[1] holds a banded picture
  std::vector<uint8_t> key;  // what the pictures were made from; empty for nothing
  bool shown_valid = false;  // tex[2] holds the still picture with `shown` filled in
  int since_whole = 0;       // frames since tex[2] was made whole
  ImVec2 render_scale;       // the renderer's framebuffer scale at the last pass; 0 before one
  std::vector<BackdropBand> shown;
  GLuint program = 0, vao = 0, vbo = 0, ebo = 0;
  GLint proj = -1, picture = -1;
};
std::map<void*, Context> g_contexts;

Context* current() {
  void* ctx = SDL_GL_GetCurrentContext();
  if (!ctx) return nullptr;
  Context& c = g_contexts[ctx];
  if (!c.gl_ok && !c.gl.CreateShader) c.gl_ok = look_up_gl(&c.gl);
  return c.gl_ok ? &c : nullptr;
}

GLuint compile(const Gl& g, GLenum kind, const char* src) {
  const GLuint sh = g.CreateShader(kind);
  g.ShaderSource(sh, 1, &src, nullptr);
  g.CompileShader(sh);
  GLint ok = 0;
  g.GetShaderiv(sh, GL_COMPILE_STATUS, &ok);
  if (ok) return sh;
  g.DeleteShader(sh);
  return 0;
}

bool band_program(Context* c) {
  if (c->program) return true;
  if (c->program_failed) return false;
  const Gl& g = c->gl;
  c->program_failed = true;
  const GLuint vs = compile(g, GL_VERTEX_SHADER, kBandVertex), fs = compile(g, GL_FRAGMENT_SHADER, kBandFragment);
  if (vs && fs) {
    const GLuint p = g.CreateProgram();
    g.AttachShader(p, vs);
    g.AttachShader(p, fs);
    g.LinkProgram(p);
    GLint ok = 0;
    g.GetProgramiv(p, GL_LINK_STATUS, &ok);
    if (ok) {
      c->program = p;
      c->proj = g.GetUniformLocation(p, "ProjMtx");
      c->picture = g.GetUniformLocation(p, "uPicture");
      g.GenVertexArrays(1, &c->vao);
      g.GenBuffers(1, &c->vbo);
      g.GenBuffers(1, &c->ebo);
      g.BindVertexArray(c->vao);
      g.BindBuffer(GL_ARRAY_BUFFER, c->vbo);
      g.EnableVertexAttribArray(0);
      g.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(ImVec2), nullptr);
      g.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, c->ebo);
      g.BindVertexArray(0);
      c->program_failed = false;
    } else {
      g.DeleteProgram(p);
    }
  }
  if (vs) g.DeleteShader(vs);
  if (fs) g.DeleteShader(fs);
  return !c->program_failed;
}

// (Re)makes the window-sized texture and framebuffer `i`.
bool target(Context* c, int i, int w, int h) {
  const Gl& g = c->gl;
  if (!c->tex[i]) glGenTextures(1, &c->tex[i]);
  glBindTexture(GL_TEXTURE_2D, c->tex[i]);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // A coordinate interpolated a hair past the last texel stays on it
  // rather than wrapping to the far side.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (!c->fbo[i]) g.GenFramebuffers(1, &c->fbo[i]);
  g.BindFramebuffer(GL_FRAMEBUFFER, c->fbo[i]);
  g.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, c->tex[i], 0);
  return g.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// The UI renderer draws `list` into framebuffer `fbo` as it would into the
// window.
void render_into(const Gl& g, GLuint fbo, ImDrawList* list, ImVec2 scale) {
  const ImGuiIO& io = ImGui::GetIO();
  ImDrawData dd;
  dd.Valid = true;
  dd.CmdListsCount = 1;
  dd.CmdLists = &list;
  dd.TotalVtxCount = list->VtxBuffer.Size;
  dd.TotalIdxCount = list->IdxBuffer.Size;
  dd.DisplayPos = ImGui::GetMainViewport()->Pos;
  dd.DisplaySize = io.DisplaySize;
  dd.FramebufferScale = scale;
  g.BindFramebuffer(GL_FRAMEBUFFER, fbo);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(&dd);
}

// A band's left (0) or right (1) edge: its top and bottom corners.
struct Edge {
  ImVec2 top, bottom;
};
Edge edge(const BackdropBand& b, int side) { return side ? Edge{b.p[1], b.p[2]} : Edge{b.p[0], b.p[3]}; }

// Whether `now` is `before` moved sideways: the same rows, the same lean
// (to well under a pixel: the corners are rounded apiece), so that no two
// edges cross between the top and the bottom.
bool same_shape(const std::vector<BackdropBand>& now, const std::vector<BackdropBand>& before) {
  if (now.empty() || before.empty()) return true;
  const BackdropBand& a = now[0];
  const float lean = a.p[0].x - a.p[3].x;
  for (const auto* set : {&now, &before})
    for (const BackdropBand& b : *set)
      if (b.p[0].y != a.p[0].y || b.p[1].y != a.p[1].y || b.p[2].y != a.p[2].y || b.p[3].y != a.p[3].y ||
          std::fabs(b.p[0].x - b.p[3].x - lean) > 1e-3f || std::fabs(b.p[1].x - b.p[2].x - lean) > 1e-3f)
        return false;
  return true;
}

struct Sliver {
  Edge left, right;
  bool banded;  // inside a band now (from the banded picture), else outside (from the still one)
};

// The slivers whose pixels changed between the bands `before` and `now`:
// where a pixel lies in a band in one and in none in the other. Along each
// row the bands are intervals; their edges, in order, bound the slivers,
// which therefore share the bands' own edges exactly.
void slivers(const std::vector<BackdropBand>& before, const std::vector<BackdropBand>& now, std::vector<Sliver>* out) {
  struct Event {
    float x;
    Edge e;
    int set, delta;  // set 0 before, 1 now; +1 a band starts, -1 it ends
  };
  std::vector<Event> ev;
  for (int set = 0; set < 2; ++set)
    for (const BackdropBand& b : set ? now : before) {
      ev.push_back(Event{b.p[0].x, edge(b, 0), set, +1});
      ev.push_back(Event{b.p[1].x, edge(b, 1), set, -1});
    }
  std::stable_sort(ev.begin(), ev.end(), [](const Event& a, const Event& b) { return a.x < b.x; });
  int in[2] = {0, 0};
  for (size_t i = 0; i < ev.size();) {
    const Edge from = ev[i].e;
    const float x = ev[i].x;
    for (; i < ev.size() && ev[i].x == x; ++i) in[ev[i].set] += ev[i].delta;
    if (i < ev.size() && (in[0] > 0) != (in[1] > 0)) out->push_back(Sliver{from, ev[i].e, in[1] > 0});
  }
}

void run_pass(const ImDrawList*, const ImDrawCmd* cmd) {
  const BackdropSlot& slot = *static_cast<const BackdropSlot*>(cmd->UserCallbackData);
  const ImDrawData* dd = ImGui::GetDrawData();
  Context* c = current();
  if (!c || !dd || c->key.empty()) return;
  const Gl& g = c->gl;
  const ImVec2 k = dd->FramebufferScale;
  const int fb_h = int(dd->DisplaySize.y * k.y);
  // The command's clip rectangle in framebuffer pixels (a callback gets no
  // scissor of its own).
  const ImVec4 r = cmd->ClipRect;
  const int x0 = std::max(0, int((r.x - dd->DisplayPos.x) * k.x)),
            x1 = std::min(c->width, int((r.z - dd->DisplayPos.x) * k.x));
  const int y0 = std::max(0, fb_h - int((r.w - dd->DisplayPos.y) * k.y)),
            y1 = std::min(c->height, fb_h - int((r.y - dd->DisplayPos.y) * k.y));
  if (x1 <= x0 || y1 <= y0) return;
  GLint drawn_to = 0, read_from = 0;
  const int fb_w = int(dd->DisplaySize.x * k.x);
  if (fb_w != c->width || fb_h != c->height) {
    // The window is drawn at another scale than the pictures were made
    // for: this frame scales the still picture, the next makes them anew.
    c->render_scale = k;
    c->key.clear();
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawn_to);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_from);
    glDisable(GL_SCISSOR_TEST);
    g.BindFramebuffer(GL_READ_FRAMEBUFFER, c->fbo[0]);
    g.BlitFramebuffer(0, 0, c->width, c->height, 0, 0, fb_w, fb_h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    g.BindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_from));
    return;
  }
  c->render_scale = k;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawn_to);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_from);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  // The renderer's own projection (see its set-up of the render state).
  const float L = dd->DisplayPos.x, R = dd->DisplayPos.x + dd->DisplaySize.x;
  const float T = dd->DisplayPos.y, B = dd->DisplayPos.y + dd->DisplaySize.y;
  const float ortho[4][4] = {
      {2.0f / (R - L), 0.0f, 0.0f, 0.0f},
      {0.0f, 2.0f / (T - B), 0.0f, 0.0f},
      {0.0f, 0.0f, -1.0f, 0.0f},
      {(R + L) / (L - R), (T + B) / (B - T), 0.0f, 1.0f},
  };
  // Triangles (UI pixels) into the bound draw framebuffer, from picture i.
  auto fill = [&](int i, const std::vector<ImVec2>& tri) {
    if (tri.empty() || !band_program(c)) return;
    g.UseProgram(c->program);
    g.UniformMatrix4fv(c->proj, 1, GL_FALSE, &ortho[0][0]);
    g.Uniform1i(c->picture, 0);
    g.ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, c->tex[i]);
    g.BindVertexArray(c->vao);
    g.BindBuffer(GL_ARRAY_BUFFER, c->vbo);
    g.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(tri.size() * sizeof(ImVec2)), tri.data(), GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(tri.size()));
  };
  auto quad = [](std::vector<ImVec2>* tri, const ImVec2 (&q)[4]) {
    // Two triangles, as the renderer splits a band: corners 0 1 2 and 0 2 3.
    for (int v : {0, 1, 2, 0, 2, 3}) tri->push_back(q[v]);
  };
  const int w = c->width, h = c->height;
  int shown = 0;  // the picture the window copies
  if (c->banded) {
    // Bring the backdrop as last shown up to this frame's bands.
    shown = 2;
    std::vector<Sliver> sl;
    // Made whole again now and then: where two edges of the layers meet
    // within a hair the slivers may settle a pixel otherwise than the bands
    // do, and such a pixel should not stay.
    if (!c->shown_valid || !same_shape(slot.bands, c->shown) || ++c->since_whole >= kWholeEvery) {
      c->since_whole = 0;
      g.BindFramebuffer(GL_READ_FRAMEBUFFER, c->fbo[0]);
      g.BindFramebuffer(GL_DRAW_FRAMEBUFFER, c->fbo[2]);
      g.BlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      for (const BackdropBand& b : slot.bands) sl.push_back(Sliver{edge(b, 0), edge(b, 1), true});
    } else {
      slivers(c->shown, slot.bands, &sl);
    }
    c->shown = slot.bands;
    c->shown_valid = true;
    g.BindFramebuffer(GL_DRAW_FRAMEBUFFER, c->fbo[2]);
    for (int from = 0; from < 2; ++from) {
      std::vector<ImVec2> tri;
      for (const Sliver& s : sl)
        if (s.banded == (from == 1)) quad(&tri, {s.left.top, s.right.top, s.right.bottom, s.left.bottom});
      fill(from, tri);
    }
  }
  g.BindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawn_to));
  GLint samples = 0;
  glGetIntegerv(GL_SAMPLE_BUFFERS, &samples);
  if (samples > 0) {
    // A multisampled window takes no copy from a single-sampled picture:
    // it is drawn over the clip rectangle instead.
    glEnable(GL_SCISSOR_TEST);
    glScissor(x0, y0, x1 - x0, y1 - y0);
    std::vector<ImVec2> tri;
    quad(&tri, {ImVec2(L, T), ImVec2(R, T), ImVec2(R, B), ImVec2(L, B)});
    fill(shown, tri);
    return;
  }
  g.BindFramebuffer(GL_READ_FRAMEBUFFER, c->fbo[shown]);
  g.BlitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  g.BindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_from));
}

}  // namespace

bool backdrop_pictures(ImDrawList* still, ImDrawList* banded, const std::vector<uint8_t>& key) {
  Context* c = current();
  if (!c || !ImGui::GetCurrentContext() || !ImGui::GetIO().BackendRendererUserData) return false;
  const ImGuiIO& io = ImGui::GetIO();
  const ImVec2 scale = c->render_scale.x > 0 ? c->render_scale : io.DisplayFramebufferScale;
  const int w = int(io.DisplaySize.x * scale.x), h = int(io.DisplaySize.y * scale.y);
  if (w <= 0 || h <= 0) return false;
  if (!c->key.empty() && c->key == key && c->width == w && c->height == h && c->banded == (banded != nullptr))
    return true;
  if (banded && !band_program(c)) return false;
  c->shown_valid = false;
  const Gl& g = c->gl;
  GLint drawn_to = 0, read_from = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawn_to);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_from);
  c->key.clear();
  bool ok = true;
  if (c->width != w || c->height != h || !c->fbo[0]) {
    ok = target(c, 0, w, h) && target(c, 1, w, h) && target(c, 2, w, h);
    c->width = w;
    c->height = h;
  }
  if (ok) {
    render_into(g, c->fbo[0], still, scale);
    if (banded) render_into(g, c->fbo[1], banded, scale);
    c->banded = banded != nullptr;
    c->key = key;
  }
  g.BindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawn_to));
  g.BindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_from));
  if (!ok) c->width = c->height = 0;  // made again next time
  return ok;
}

bool add_backdrop_pass(ImDrawList* list, const ImDrawList* bands, BackdropSlot* slot) {
  slot->bands.clear();
  if (bands) {
    // Four corners a band, in the order the list drew them.
    const auto& v = bands->VtxBuffer;
    if (v.Size % 4 || bands->IdxBuffer.Size != v.Size / 4 * 6) return false;
    for (int i = 0; i < v.Size; i += 4)
      slot->bands.push_back(BackdropBand{{v[i].pos, v[i + 1].pos, v[i + 2].pos, v[i + 3].pos}});
  }
  list->AddCallback(run_pass, slot);
  list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
  return true;
}

void release_backdrop_programs() {
  auto it = g_contexts.find(SDL_GL_GetCurrentContext());
  if (it == g_contexts.end()) return;
  Context& c = it->second;
  if (c.gl_ok) {
    if (c.program) c.gl.DeleteProgram(c.program);
    if (c.vao) c.gl.DeleteVertexArrays(1, &c.vao);
    if (c.vbo) c.gl.DeleteBuffers(1, &c.vbo);
    if (c.ebo) c.gl.DeleteBuffers(1, &c.ebo);
    for (int i = 0; i < 3; ++i) {
      if (c.fbo[i]) c.gl.DeleteFramebuffers(1, &c.fbo[i]);
      if (c.tex[i]) glDeleteTextures(1, &c.tex[i]);
    }
  }
  g_contexts.erase(it);
}

}  // namespace kxl
