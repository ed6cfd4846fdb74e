// Present-shot staging (host_render_services.h): the host frame (F12, the
// exit shot) stages a path, the presenter takes it when it has the picture
// and reports how the write went. A mutex guards the record because the
// presenter may run on the render or present thread.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "render/link/host_render_services.h"

namespace {

std::mutex s_shot_mutex;
std::string s_shot_path;       // staged, empty when none
std::string s_shot_taken;      // taken and not yet reported
std::string s_shot_last_path;  // the last reported shot
bool s_shot_new = false;        // the staged shot is a player's screenshot
bool s_shot_window = false;     // the staged shot is of the whole window
bool s_shot_taken_new = false;
uint64_t s_shot_seq = 0;
int s_shot_ok = 0;

int stage(const char* path, bool fresh, bool window) {
  if (!path || !*path) return 0;
  std::lock_guard<std::mutex> g(s_shot_mutex);
  if (!s_shot_path.empty()) return 0;
  s_shot_path = path;
  s_shot_new = fresh;
  s_shot_window = window;
  return 1;
}
}  // namespace

int present_shot_request(const char* path) { return stage(path, false, false); }
int present_shot_request_new(const char* path) { return stage(path, true, false); }
int present_shot_request_window(const char* path) { return stage(path, false, true); }

int present_shot_take_window(char* path, int size) {
  {
    std::lock_guard<std::mutex> g(s_shot_mutex);
    if (!s_shot_window) return 0;
  }
  return present_shot_take(path, size);
}

int present_shot_taken_new() {
  std::lock_guard<std::mutex> g(s_shot_mutex);
  return s_shot_taken_new ? 1 : 0;
}

int present_shot_take(char* path, int size) {
  if (!path || size <= 0) return 0;
  std::lock_guard<std::mutex> g(s_shot_mutex);
  if (s_shot_path.empty()) return 0;
  size_t n = std::min(s_shot_path.size(), (size_t)size - 1);
  std::memcpy(path, s_shot_path.data(), n);
  path[n] = 0;
  s_shot_taken = s_shot_path;
  s_shot_taken_new = s_shot_new;
  s_shot_path.clear();
  s_shot_window = false;
  return 1;
}

int present_shot_staged() {
  std::lock_guard<std::mutex> g(s_shot_mutex);
  return s_shot_path.empty() ? 0 : 1;
}

void present_shot_done(int ok) {
  std::lock_guard<std::mutex> g(s_shot_mutex);
  s_shot_last_path = s_shot_taken;
  s_shot_taken.clear();
  s_shot_ok = ok ? 1 : 0;
  ++s_shot_seq;
}

uint64_t present_shot_seq() {
  std::lock_guard<std::mutex> g(s_shot_mutex);
  return s_shot_seq;
}

int present_shot_last_ok() {
  std::lock_guard<std::mutex> g(s_shot_mutex);
  return s_shot_ok;
}

std::string present_shot_last_path() {
  std::lock_guard<std::mutex> g(s_shot_mutex);
  return s_shot_last_path;
}
