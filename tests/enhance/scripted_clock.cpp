/*
 * Sends host clock reads and sleeps to the ScriptedClock that current points at.
 */
#include "tests/enhance/scripted_clock.h"

#include "render/enhance/host_time.h"

ScriptedClock* ScriptedClock::current = nullptr;

namespace {

uint64_t scripted_now() {
  ScriptedClock* c = ScriptedClock::current;
  c->reads++;
  // With now 100 and read_step 5, successive reads return 100, then 105.
  uint64_t t = c->now;
  c->now += c->read_step;
  return t;
}

void scripted_sleep(uint64_t ns) {
  ScriptedClock* c = ScriptedClock::current;
  c->sleeps.push_back(ns);
  c->now += ns + c->wake_latency;
}

const PsxHostClock kScripted = {scripted_now, scripted_sleep};

}  // namespace

ScriptedClock::ScriptedClock() {
  current = this;
  psx_host_clock_set(&kScripted);
}

ScriptedClock::~ScriptedClock() {
  // Comes before current is cleared, because the scripted functions dereference it.
  psx_host_clock_set(nullptr);
  current = nullptr;
}
