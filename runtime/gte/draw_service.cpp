// The draw service: one callback that the owner thread registers and that
// the runtime polls from places where that thread waits or checks
// interrupts anyway (every 128th interrupt check, the frame pacer's 1 ms
// sleeps), so that finished draw jobs are collected promptly. The owner
// flag is thread-local: a poll on any other thread does nothing, and a
// poll from inside the service does not re-enter it.
#include "runtime/gte/draw_worker_pool.h"

namespace {

thread_local bool t_is_owner = false;
DrawServiceFn s_service = nullptr;
void* s_service_user = nullptr;
uint32_t s_in_service = 0;

}  // namespace

uint32_t g_draw_service_enabled = 0;

int draw_service_register(DrawServiceFn service, void* user) {
  t_is_owner = true;
  s_service = service;
  s_service_user = user;
  g_draw_service_enabled = service ? 1u : 0u;
  return int(g_draw_service_enabled);
}

int draw_service_active() { return t_is_owner && s_service ? 1 : 0; }

void draw_service_poll() {
  if (!t_is_owner || s_in_service || !s_service) return;
  s_in_service = 1;
  s_service(s_service_user);
  s_in_service = 0;
}
