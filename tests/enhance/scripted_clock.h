// A scripted host clock for tests: time moves only when the code under test
// reads it (by read_step, modelling a spin) or sleeps (by the sleep plus
// wake_latency). Installed for the life of the object; it records each
// sleep, and the scripted draw service (scripted_draw_service.cpp, in the
// enhancement tests) records each poll with the time it happened at.
#pragma once
#include <cstdint>
#include <vector>

struct ScriptedClock {
  static ScriptedClock* current;
  uint64_t now = 1000000000u;
  uint64_t read_step = 0;
  uint64_t wake_latency = 0;
  uint64_t reads = 0;
  std::vector<uint64_t> sleeps;  // ns asked for
  std::vector<uint64_t> polls;   // time of each draw-service poll
  int draw_service = 0;          // draw_service_active() answers this

  ScriptedClock();
  ~ScriptedClock();
  ScriptedClock(const ScriptedClock&) = delete;
  ScriptedClock& operator=(const ScriptedClock&) = delete;
};

constexpr uint64_t kMs = 1000000u;
