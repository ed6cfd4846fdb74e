// The draw service of the enhancement tests' main thread, scripted with
// the clock: active as the clock says, each poll recorded with its time.
// Only the enhancement test binary links this; programs with the real
// service (runtime/gte/draw_service.cpp) use that one.
#include "render/enhance/enhance_neighbours.h"
#include "tests/enhance/scripted_clock.h"

int draw_service_active() { return ScriptedClock::current ? ScriptedClock::current->draw_service : 0; }
void draw_service_poll() {
  if (ScriptedClock::current) ScriptedClock::current->polls.push_back(ScriptedClock::current->now);
}
