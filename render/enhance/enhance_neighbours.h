// What the rendering enhancements call in other subsystems (the draw
// contexts' service, runtime/gte/draw_service.cpp).
#pragma once

// Draw contexts: the calling thread's draw service, which a long wait on
// that thread must keep polling. Active is non-zero while the thread has a
// registered callback; poll runs it once (a poll from inside it does nothing).
int draw_service_active();
void draw_service_poll();
