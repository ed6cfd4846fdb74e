// Helpers for state-format tests: a machine made as start-up makes it (no
// guest running), states taken from it, and a way to take a state apart into
// its sections and put a changed one together again.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/core/cpu_state.h"
#include "state/boot_state.h"
#include "tests/state/state_machine.h"

namespace state_fixture {

using Bytes = std::vector<uint8_t>;

struct Section {
  uint32_t id = 0, flags = 0;
  Bytes payload;  // as stored (a compressed one keeps its length prefix)
};

struct State {
  uint32_t header[9] = {};
  std::vector<Section> sections;
};

State split(const Bytes& state);
// Lays the state out again; the header's section count is set to the
// number of sections unless keep_count.
Bytes join(const State& s, bool keep_count = false);
Section* find(State& s, uint32_t id);
int count(const State& s, uint32_t id);
// Payload compressed as the writer does (u32 length, then the stream).
Bytes deflate_payload(const Bytes& raw);

Bytes save_raw(CPUState* cpu);
Bytes save_compressed(CPUState* cpu);

// A fresh machine with a little of everything in it: RAM, scratchpad and
// VRAM patterns, GPU registers, interrupt and timer registers, SPU RAM.
class StateTest : public ::testing::Test {
 protected:
  CPUState cpu{};
  void SetUp() override;
  void TearDown() override;
};

}  // namespace state_fixture
