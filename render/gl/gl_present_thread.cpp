// The present thread's OpenGL side: a second context sharing the
// renderer's objects, off-screen slots the producer composes into, the
// engine's three callbacks (present_thread.cpp), the present trace and the
// JSON fragment. Ordering between the two contexts is carried only by
// fences the GPU waits on: the producer's before the present context reads
// a slot, the present's before the producer draws into the slot again.
//
// On EGL a context cannot be bound to the window while another thread has
// it bound (EGL_BAD_ACCESS), so while the present thread runs the
// producer's context is bound to a hidden 1 x 1 window of its own; every
// bind of framebuffer 0 is redirected to the producer's slot, so nothing is
// ever drawn into that window. The present context owns the real one.
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/link/host_render_services.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_rth_ring.h"
#include "render/gl/present_thread.h"

// Moves buffer swaps to a second thread by giving the producer off-screen slots to draw into.
// pt_gl_start creates the shared context and hidden window and hands the callbacks to pt_start;
// after that pt_target_slot_fbo supplies the framebuffer of the current slot, and pt_cb_present
// copies a slot to the window and swaps. The s_pts_ arrays are filled on the producer's side and
// read by the present callback, with s_pts_gen marking a replaced texture. pt_end undoes the start
// and is also the fallback when a slot cannot be allocated.
int s_pt_want = 0;
int s_pt_on = 0;
int s_pt_slots = 3;
// In bytes, counted at 8 per pixel over the slots; pt_gl_start replaces it with the value from the
// environment.
uint64_t s_pt_budget = 2048ull << 20;
GLenum s_pt_format = GL_RGBA8;
SDL_GLContext s_pt_ctx = nullptr;
// Framebuffer, colour texture and depth-stencil buffer of each slot. The texture is shared between
// the contexts, but framebuffer objects are not, so the present side attaches the texture to one
// of its own.
GLuint s_pts_fbo[8], s_pts_tex[8], s_pts_rb[8];
int s_pts_w[8], s_pts_h[8];
// Counts reallocations and is not cleared by free_slot or by a restart. GL may hand out a deleted
// texture's name again, so comparing names would not reveal a new texture.
uint32_t s_pts_gen[8];
uint64_t s_pt_epoch = 1;

namespace {

// These names belong to the present context and must be deleted while it is current, which
// pt_cb_ctx does on its way out.
GLuint s_ptp_fbo[8];
uint32_t s_ptp_gen[8];
// Wider than the 32-bit generation it is compared with, so -1 matches no real value and forces the
// interval to be set on the first present.
int64_t s_ptp_interval_gen = -1;
SDL_Window* s_pt_hidden = nullptr;

// The present trace (PSX_PRESENT_TRACE), present thread only.
struct Trace {
  int checked;  // the variable was read since the context came up
  std::FILE* file;
  GLuint tex, fbo;
  // Meaningful only once have_prev is set; until then trace_row counts the sample as a change.
  uint64_t prev_hash;
  int have_prev;
  uint64_t second, t_first;
  int started;
  unsigned presented, changes;
};
Trace s_tr;

// Folds in one byte at a time by XOR and multiply, so the order of the bytes matters as well as
// their values. The result is only compared with the previous sample's and written to the trace.
uint64_t trace_hash(const uint8_t* p, size_t n) {
  uint64_t h = 0x14650FB0739D0383ull;
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001B3ull;
  }
  return h;
}

// Needs the present context current, because the framebuffer it deletes belongs there. Clearing
// the whole struct also resets checked, so the next run reads the variable again.
void trace_close() {
  if (s_tr.file) {
    std::fflush(s_tr.file);
    std::fclose(s_tr.file);
  }
  if (s_tr.fbo) p_glDeleteFramebuffers(1, &s_tr.fbo);
  if (s_tr.tex) glDeleteTextures(1, &s_tr.tex);
  s_tr = Trace{};
}

// Reads the slot shrunk to 8 x 8 and hashes it; false without a trace file.
bool trace_sample(int slot, uint64_t* hash) {
  if (!s_tr.checked) {
    // Set before the open is tried, so a path that cannot be opened is reported once and not on
    // every present.
    s_tr.checked = 1;
    const char* path = std::getenv("PSX_PRESENT_TRACE");
    if (path && *path) {
      s_tr.file = std::fopen(path, "wb");
      if (s_tr.file)
        std::fputs("time_ns,epoch,generation,index,alpha_q16,deadline_ns,expires_ns,sample_hash,changed\n",
                   s_tr.file);
      else
        std::fprintf(stderr, "kelvane: present trace %s cannot be written\n", path);
    }
  }
  if (!s_tr.file) return false;
  // The bindings and pack state changed below are saved here and put back at the end, so tracing
  // leaves the present path's GL state as it was.
  GLint rd = 0, dr = 0, tex = 0, align = 4, row = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &rd);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &dr);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
  glGetIntegerv(GL_PACK_ALIGNMENT, &align);
  glGetIntegerv(GL_PACK_ROW_LENGTH, &row);
  if (!s_tr.tex) {
    glGenTextures(1, &s_tr.tex);
    glBindTexture(GL_TEXTURE_2D, s_tr.tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    p_glGenFramebuffers(1, &s_tr.fbo);
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, s_tr.fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_tr.tex, 0);
  }
  p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, s_ptp_fbo[slot]);
  p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, s_tr.fbo);
  p_glBlitFramebuffer(0, 0, s_pts_w[slot], s_pts_h[slot], 0, 0, 8, 8, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  // 8 x 8 pixels of 4 bytes make 256. A leftover pack row length would spread the rows out past
  // this array, hence the reset to 0 before the read.
  uint8_t px[256];
  p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, s_tr.fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glReadPixels(0, 0, 8, 8, GL_RGBA, GL_UNSIGNED_BYTE, px);
  glPixelStorei(GL_PACK_ALIGNMENT, align);
  glPixelStorei(GL_PACK_ROW_LENGTH, row);
  glBindTexture(GL_TEXTURE_2D, GLuint(tex));
  p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, GLuint(rd));
  p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, GLuint(dr));
  *hash = trace_hash(px, sizeof px);
  return true;
}

// Called after the swap, so the logged time is when the swap call returned, while the hash was
// taken from the slot before it.
void trace_row(int slot, uint64_t hash) {
  PsxPtTiming t{};
  pt_present_timing(uint32_t(slot), &t);
  const uint64_t now = pt_clock_ns();
  const int changed = !s_tr.have_prev || hash != s_tr.prev_hash;
  s_tr.prev_hash = hash;
  s_tr.have_prev = 1;
  std::fprintf(s_tr.file, "%llu,%llu,%llu,%llu,%u,%llu,%llu,%016llX,%d\n", static_cast<unsigned long long>(now),
               static_cast<unsigned long long>(t.epoch), static_cast<unsigned long long>(t.generation),
               static_cast<unsigned long long>(t.index), t.alpha_q16, static_cast<unsigned long long>(t.deadline_ns),
               static_cast<unsigned long long>(t.expires_ns), static_cast<unsigned long long>(hash), changed);
  if (!s_tr.started) {
    s_tr.started = 1;
    s_tr.t_first = now;
  }
  const uint64_t sec = (now - s_tr.t_first) / 1'000'000'000ull;
  // The finished second is printed before this row is counted, so the row that crosses over opens
  // the new one. With rows at 0.0, 0.5 and 1.1 s, the third prints second=0 presented=2 and then
  // counts as the first of second 1.
  if (sec != s_tr.second) {
    std::fprintf(stderr, "present_trace second=%llu presented=%u sample_changes=%u\n",
                 static_cast<unsigned long long>(s_tr.second), s_tr.presented, s_tr.changes);
    std::fflush(s_tr.file);
    s_tr.second = sec;
    s_tr.presented = 0;
    s_tr.changes = 0;
  }
  ++s_tr.presented;
  s_tr.changes += unsigned(changed);
}

// Takes the window for the present context when on is nonzero and gives it up otherwise; 0 reports
// that the context could not be made current. The release half has to finish before pt_end can
// bind the window to the producer's context again.
int32_t pt_cb_ctx(void*, int32_t on) {
  if (on) {
    if (SDL_GL_MakeCurrent(s_win, s_pt_ctx) != 0) return 0;
    s_ptp_interval_gen = -1;
    s_tr.checked = 0;
    return 1;
  }
  for (int i = 0; i < 8; ++i) {
    if (s_ptp_fbo[i]) p_glDeleteFramebuffers(1, &s_ptp_fbo[i]);
    s_ptp_fbo[i] = 0;
    s_ptp_gen[i] = 0;
  }
  trace_close();
  glFinish();
  SDL_GL_MakeCurrent(s_win, nullptr);
  return 1;
}

uint64_t pt_cb_present(void*, uint32_t slot, uint64_t fence, uint64_t) {
  const uint32_t gen = __atomic_load_n(&s_pt_interval_gen, __ATOMIC_ACQUIRE);
  if (int64_t(gen) != s_ptp_interval_gen) {
    s_ptp_interval_gen = gen;
    // Read after the acquiring load of the generation, so an interval stored before a releasing
    // bump of that generation is the one seen here.
    const int n = __atomic_load_n(&s_swap_interval, __ATOMIC_RELAXED);
    // A negative interval asks for adaptive sync, which a driver may refuse; plain vsync is then
    // used instead.
    if (SDL_GL_SetSwapInterval(n) != 0 && n < 0) SDL_GL_SetSwapInterval(1);
  }
  if (fence) {
    // The wait is queued on the GPU and does not block this thread. Deleting the fence straight
    // after is allowed, since GL keeps the object until the wait on it has ended.
    p_glWaitSync(reinterpret_cast<GLsync>(fence), 0, GL_TIMEOUT_IGNORED);
    p_glDeleteSync(reinterpret_cast<GLsync>(fence));
  }
  const bool fresh = !s_ptp_fbo[slot];
  if (fresh) p_glGenFramebuffers(1, &s_ptp_fbo[slot]);
  // A resize gives the slot a new texture, and this context's framebuffer would go on showing the
  // old one. If the slot was last attached at generation 1 and the producer has since raised it to
  // 2, the new texture is attached and 2 is remembered.
  if (fresh || s_ptp_gen[slot] != s_pts_gen[slot]) {
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, s_ptp_fbo[slot]);
    p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[slot], 0);
    s_ptp_gen[slot] = s_pts_gen[slot];
  }
  int W = 0, H = 0;
  SDL_GetWindowSizeInPixels(s_win, &W, &H);
  p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, s_ptp_fbo[slot]);
  p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, 0);
  // The scissor clips blits and clears too, including the one in trace_sample.
  glDisable(GL_SCISSOR_TEST);
  const int sw = s_pts_w[slot], sh = s_pts_h[slot];
  // Equal sizes are copied pixel for pixel. They differ when the window was resized after the slot
  // was composed, and a 1280 x 720 slot is then stretched over, say, a 1920 x 1080 window until
  // the producer reallocates.
  if (W == sw && H == sh) {
    p_glBlitFramebuffer(0, 0, sw, sh, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  } else {
    glViewport(0, 0, W, H);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    p_glBlitFramebuffer(0, 0, sw, sh, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  }
  uint64_t hash = 0;
  const bool traced = trace_sample(int(slot), &hash);
  // Placed after the last read of the slot, the trace's included, so a producer that waits on it
  // cannot draw over pixels still being copied. It is returned as an integer, and ownership goes
  // with it.
  GLsync done = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  SDL_GL_SwapWindow(s_win);
  psx_video_telemetry_present(1);  // SDL 2 reports no swap failure
  if (traced) trace_row(int(slot), hash);
  return uint64_t(reinterpret_cast<uintptr_t>(done));
}

// Deletes a fence that is still owned when the engine gives it up; 0 stands for no fence.
void pt_cb_dispose(void*, uint64_t payload) {
  if (payload) p_glDeleteSync(reinterpret_cast<GLsync>(payload));
}

// Accepts a plain decimal count of MiB from 32 to 8192 and falls back to 2048 for anything else.
// "64" gives 64 << 20 = 67108864 bytes, while "64M" and "16" both give the default.
uint64_t budget_from_env() {
  const char* v = std::getenv("PSX_PRESENT_BUDGET_MIB");
  if (!v || !*v) return 2048ull << 20;
  uint64_t n = 0;
  for (const char* p = v; *p; ++p) {
    // Testing n before the multiplication keeps it near a million at most, so a long run of digits
    // cannot overflow.
    if (*p < '0' || *p > '9' || n > 100000) return 2048ull << 20;
    n = n * 10 + uint64_t(*p - '0');
  }
  return (n >= 32 && n <= 8192) ? n << 20 : 2048ull << 20;
}

// Needs the producer's context current. Zeroing the size takes the slot out of the budget sum in
// pt_target_slot_fbo and keeps it from matching a window size.
void free_slot(int i) {
  if (s_pts_fbo[i]) p_glDeleteFramebuffers(1, &s_pts_fbo[i]);
  if (s_pts_rb[i]) p_glDeleteRenderbuffers(1, &s_pts_rb[i]);
  if (s_pts_tex[i]) glDeleteTextures(1, &s_pts_tex[i]);
  s_pts_fbo[i] = s_pts_rb[i] = s_pts_tex[i] = 0;
  s_pts_w[i] = s_pts_h[i] = 0;
}

}  // namespace

SDL_Window* pt_producer_window() { return s_pt_on && s_pt_hidden ? s_pt_hidden : s_win; }

GLuint pt_slot_fbo(int slot) { return slot >= 0 && slot < 8 ? s_pts_fbo[slot] : 0; }

void gl_renderer_set_present_thread(int on, int slots) {
  s_pt_want = on != 0;
  // Kept within 2 to 8, the upper end being the size of the slot arrays: 1 becomes 2 and 12
  // becomes 8. It takes effect at the next pt_gl_start.
  s_pt_slots = slots < 2 ? 2 : slots > 8 ? 8 : slots;
}

int gl_renderer_present_thread_active() { return s_pt_on; }

// SDL posts its quit only when the last window closes, and the hidden
// producer window outlives the game's: closing the game's window must still
// end the run, in every loop that waits for the quit (the host frame, a
// held menu, a match's barrier). Watches run on the thread that pumps.
static int pt_close_watch(void*, SDL_Event* e) {
  if (e->type == SDL_WINDOWEVENT && e->window.event == SDL_WINDOWEVENT_CLOSE && s_win &&
      e->window.windowID == SDL_GetWindowID(s_win)) {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
  }
  // SDL ignores what an event watch returns.
  return 1;
}

// Run by the render-thread start on the main thread, before the render
// thread exists; 1 when the present thread runs.
int pt_gl_start() {
  if (!s_pt_want || s_pt_on || !s_win || !s_ctx) return 0;
  if (!p_glFenceSync || !p_glWaitSync || !p_glDeleteSync) {
    std::printf("kelvane: present thread: no sync objects; swaps stay on the render thread\n");
    return 0;
  }
  // The slots take the window's colour format.
  p_glBindFramebuffer_raw(GL_FRAMEBUFFER, 0);
  // Clears older errors so that the glGetError below speaks for the alpha query alone.
  gl_drain_errors();
  GLint alpha = 8;
  auto query = reinterpret_cast<PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC>(
      SDL_GL_GetProcAddress("glGetFramebufferAttachmentParameteriv"));
  if (query) query(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &alpha);
  // A window without alpha gets RGB8 slots. If the query fails, or its function is missing and
  // alpha keeps its 8, the slots are RGBA8.
  s_pt_format = glGetError() != GL_NO_ERROR ? GL_RGBA8 : alpha <= 0 ? GL_RGB8 : GL_RGBA8;
  s_pt_budget = budget_from_env();
  int W = 0, H = 0;
  SDL_GetWindowSizeInPixels(s_win, &W, &H);
  // Eight bytes per pixel cover 4 of colour and 4 of depth and stencil. A size of 0 is raised to 1
  // so the product stays positive.
  const uint32_t slots = pt_budget_slots(s_pt_slots, uint32_t(W < 1 ? 1 : W), uint32_t(H < 1 ? 1 : H), 8, s_pt_budget);
  if (slots == 0) {
    std::fprintf(stderr, "kelvane: presenter budget cannot fit two slots; direct swaps\n");
    return 0;
  }
  // The hidden window survives pt_end and is reused by a later start, so the watch is added once
  // per window.
  if (!s_pt_hidden) {
    s_pt_hidden = SDL_CreateWindow("kelvane producer", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!s_pt_hidden) {
      std::printf("kelvane: present thread: shared context failed (%s); swaps stay on the render thread\n",
                  SDL_GetError());
      return 0;
    }
    SDL_AddEventWatch(pt_close_watch, nullptr);
  }
  // Sharing is with whichever context is current, so s_ctx must be current here. The attribute is
  // global to SDL and is cleared again so that later contexts do not share by accident.
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
  s_pt_ctx = SDL_GL_CreateContext(s_win);
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
  if (!s_pt_ctx) {
    std::printf("kelvane: present thread: shared context failed (%s); swaps stay on the render thread\n",
                SDL_GetError());
    SDL_GL_MakeCurrent(s_win, s_ctx);
    return 0;
  }
  // Creating it made it current: the window goes free for the present
  // thread, the producer's context moves to its own hidden window.
  SDL_GL_MakeCurrent(s_win, nullptr);
  SDL_GL_MakeCurrent(s_pt_hidden, s_ctx);
  // Done before pt_start, since the present thread may use these tables as soon as it runs.
  for (int i = 0; i < 8; ++i) {
    s_pts_fbo[i] = s_pts_tex[i] = s_pts_rb[i] = 0;
    s_pts_w[i] = s_pts_h[i] = 0;
    s_ptp_fbo[i] = 0;
    s_ptp_gen[i] = 0;
  }
  const PsxPtConfig cfg{int32_t(slots), pt_cb_ctx, pt_cb_present, pt_cb_dispose, nullptr};
  if (!pt_start(&cfg)) {
    std::printf("kelvane: present thread: start failed; swaps stay on the render thread\n");
    SDL_GL_DeleteContext(s_pt_ctx);
    s_pt_ctx = nullptr;
    SDL_GL_MakeCurrent(s_win, s_ctx);
    return 0;
  }
  // From here pt_target_fbo sends binds of framebuffer 0 to a slot, so it is set only after the
  // thread has started.
  s_pt_on = 1;
  pt_set_epoch(__atomic_load_n(&s_pt_epoch, __ATOMIC_RELAXED));
  std::printf("kelvane: present thread on (%d slots, %lu MiB budget)\n", int(slots),
              static_cast<unsigned long>(s_pt_budget >> 20));
  std::fflush(stdout);
  return 1;
}

// Runs with the producer's context current. The flush submits pending work, fences included,
// before the thread is stopped. The thread must be gone before the slots and its context are
// deleted and before the real window is bound here again.
void pt_end() {
  glFlush();
  pt_stop();
  s_pt_on = 0;
  s_pt_next_timing_set = 0;
  s_pt_next_timing = PsxPtTiming{};
  for (int i = 0; i < 8; ++i) free_slot(i);
  if (s_pt_ctx) SDL_GL_DeleteContext(s_pt_ctx);
  s_pt_ctx = nullptr;
  SDL_GL_MakeCurrent(s_win, s_ctx);
  p_glBindFramebuffer_raw(GL_FRAMEBUFFER, 0);
}

// Main thread, once nothing is bound to it any more.
void pt_release_hidden_window() {
  // While the present thread runs the producer's context is bound to this window, so it must not
  // be destroyed then.
  if (s_pt_on || !s_pt_hidden) return;
  SDL_DelEventWatch(pt_close_watch, nullptr);
  SDL_DestroyWindow(s_pt_hidden);
  s_pt_hidden = nullptr;
}

// Returns the current slot's framebuffer, rebuilding it if the window size changed. A result of 0
// means the window itself: there is no current slot, or the present thread has just been shut
// down.
GLuint pt_target_slot_fbo() {
  const int slot = pt_current();
  if (slot < 0) return 0;
  int W = 0, H = 0;
  SDL_GetWindowSizeInPixels(s_win, &W, &H);
  W = W < 1 ? 1 : W;
  H = H < 1 ? 1 : H;
  if (s_pts_fbo[slot] && s_pts_w[slot] == W && s_pts_h[slot] == H) return s_pts_fbo[slot];
  uint64_t need = uint64_t(W) * uint64_t(H) * 8;
  // The other slots count at the size they have now, as they are resized one by one. With a 32 MiB
  // budget (33554432 bytes), two 1920 x 1080 slots need 33177600 and fit; a third brings it to
  // 49766400 and ends the present thread.
  for (int i = 0; i < 8; ++i)
    if (i != slot) need += uint64_t(s_pts_w[i]) * uint64_t(s_pts_h[i]) * 8;
  if (need > s_pt_budget) {
    std::fprintf(stderr, "kelvane: presenter attachment budget exceeded; direct swaps\n");
    pt_end();
    return 0;
  }
  // This runs inside a bind of framebuffer 0, where the caller does not expect its texture or
  // renderbuffer binding to change, so both are restored below.
  GLint tex2d = 0, rb = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex2d);
  glGetIntegerv(GL_RENDERBUFFER_BINDING, &rb);
  free_slot(slot);
  glGenTextures(1, &s_pts_tex[slot]);
  glBindTexture(GL_TEXTURE_2D, s_pts_tex[slot]);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GLint(s_pt_format), W, H, 0, s_pt_format == GL_RGB8 ? GL_RGB : GL_RGBA,
               GL_UNSIGNED_BYTE, nullptr);
  p_glGenRenderbuffers(1, &s_pts_rb[slot]);
  p_glBindRenderbuffer(GL_RENDERBUFFER, s_pts_rb[slot]);
  p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, H);
  p_glGenFramebuffers(1, &s_pts_fbo[slot]);
  p_glBindFramebuffer_raw(GL_FRAMEBUFFER, s_pts_fbo[slot]);
  p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[slot], 0);
  p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s_pts_rb[slot]);
  const bool ok = p_glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindTexture(GL_TEXTURE_2D, GLuint(tex2d));
  p_glBindRenderbuffer(GL_RENDERBUFFER, GLuint(rb));
  if (!ok) {
    std::fprintf(stderr, "kelvane: presenter allocation failed; direct swaps\n");
    // The names are already in the slot arrays, so pt_end also frees the half-built slot.
    pt_end();
    return 0;
  }
  // Recorded only for a complete framebuffer; the new generation then makes pt_cb_present attach
  // the new texture.
  s_pts_w[slot] = W;
  s_pts_h[slot] = H;
  ++s_pts_gen[slot];
  return s_pts_fbo[slot];
}

// Writes one member without enclosing braces or a trailing comma, for the caller to place in an
// object. The result is snprintf's, so a value of size or more means the text was cut short.
int gl_renderer_present_thread_json(char* buf, size_t size) {
  PsxPtStats s{};
  pt_get_stats(&s);
  // Guards against division by zero before the first present. Three presents totalling 50000000 ns
  // average 16.667 ms.
  const double avg = s.presents ? double(s.present_ns_total) / double(s.presents) / 1e6 : 0.0;
  return std::snprintf(buf, size,
                       "\"present_thread\":{\"active\":%d,\"slots\":%d,\"submits\":%llu,\"presents\":%llu,"
                       "\"waits\":%llu,\"wait_ms\":%.3f,\"swap_ms_avg\":%.3f,\"swap_ms_max\":%.3f,"
                       "\"queued_high\":%d,\"timed_dropped\":%llu,\"timed_refused\":%llu,\"gap_ms_max\":%.3f,"
                       "\"gaps_over_25ms\":%llu}",
                       s_pt_on, s.slots, static_cast<unsigned long long>(s.submits),
                       static_cast<unsigned long long>(s.presents), static_cast<unsigned long long>(s.waits),
                       double(s.wait_ns) / 1e6, avg, double(s.present_ns_max) / 1e6, s.queued_high,
                       static_cast<unsigned long long>(s.timed_dropped),
                       static_cast<unsigned long long>(s.timed_refused), double(s.gap_ns_max) / 1e6,
                       static_cast<unsigned long long>(s.gaps_over_25ms));
}
