// Rewind in the running demo (booted from its disc, the interrupt check
// polling rewind's safe point): captures land on the frames they were due,
// a jump goes back exactly (the game then continues byte for byte as it
// did the first time, and nothing newer than the jump's frame is left),
// and a jump to the oldest entry leaves a history of one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/core/psx_scheduler.h"
#include "state/boot_state.h"
#include "state/rewind.h"
#include "tests/state/rewind_fixture.h"
#include "tests/state/state_machine.h"

namespace {

using namespace rewind_fixture;
using Bytes = std::vector<uint8_t>;

Bytes raw_state(CPUState* cpu) {
  uint8_t* data = nullptr;
  size_t size = 0;
  Bytes b;
  if (boot_state_save_buffer_raw(cpu, state_machine::kBios, state_machine::kEntry, &data, &size))
    b.assign(data, data + size);
  std::free(data);
  return b;
}

// What the player does, frame by frame (frames as rewind counts them).
struct Play {
  CPUState* cpu = nullptr;
  bool hurry_polls = true;      // the next check polls the safe points at once
  uint32_t jump_at = 0;         // open the panel there and jump back (0: never)
  uint32_t target_at_most = 0;  // to the newest entry at or before this frame (0: the oldest)
  uint32_t compare_at = 0;      // the raw state at this frame, before and after the jump
  uint32_t end_after_jump = 0;  // frames to run after the jump before the end
  uint32_t end_at = 0;          // without a jump: the frame the run ends at

  bool jumped = false;
  uint32_t target = 0;
  std::vector<uint32_t> history_after_jump;  // at the first frame after it
  Bytes first, second;
  std::vector<uint32_t> history_at_end;
};

void play_vblank(uint32_t, void* context) {
  Play& p = *static_cast<Play*>(context);
  if (p.jumped && p.history_after_jump.empty()) p.history_after_jump = frames();
  psx_rewind_note_frame();
  const uint32_t frame = status().frame;
  if (p.compare_at && frame == p.compare_at) (p.jumped ? p.second : p.first) = raw_state(p.cpu);
  if (!p.jumped && p.jump_at && frame == p.jump_at) {
    psx_rewind_toggle();
    psx_rewind_move(-1000);
    for (int i = psx_rewind_snap_count() - 1; p.target_at_most && i >= 0; --i)
      if (psx_rewind_entry_frame(i) <= p.target_at_most) {
        psx_rewind_move(i);
        break;
      }
    p.target = psx_rewind_entry_frame(status().selected);
    psx_rewind_accept();
    p.jumped = true;
  }
  const bool done = p.jumped ? frame == p.target + p.end_after_jump : p.end_at && frame == p.end_at;
  if (done && p.history_at_end.empty()) {
    p.history_at_end = frames();
    psx_request_return_to_lobby();
  }
  if (p.hurry_polls) state_machine::poll_soon();
}

class RewindRun : public RewindTest {
 protected:
  void play(Play* p, int interval) {
    std::string why;
    ASSERT_TRUE(state_machine::boot_demo(&cpu, false, &why)) << why;
    enable(interval, 50);
    p->cpu = &cpu;
    state_machine::Script run;
    run.each_vblank = play_vblank;
    run.context = p;
    state_machine::run(&cpu, &run);
  }
};

TEST_F(RewindRun, CapturesLandOnTheFramesTheyWereDue) {
  Play p;
  p.hurry_polls = false;  // the checks' own polling, as in the program
  p.end_at = 42;
  play(&p, 4);
  std::vector<uint32_t> due;
  for (uint32_t f = 1; f <= 41; f += 4) due.push_back(f);
  EXPECT_EQ(p.history_at_end, due);
}

TEST_F(RewindRun, JumpGoesBackExactlyAndDropsWhatCameAfter) {
  Play p;
  p.jump_at = 200;
  p.target_at_most = 100;
  p.compare_at = 160;
  p.end_after_jump = 160 - 97;
  ::testing::internal::CaptureStderr();
  play(&p, 4);
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(p.jumped) << said;
  EXPECT_EQ(p.target, 97u);  // captures at 1, 5, 9, ...
  EXPECT_NE(said.find("kelvane: rewind to frame 97 (pc=0x"), std::string::npos) << said;
  EXPECT_NE(said.find("kelvane: Rewind loaded"), std::string::npos) << said;
  ASSERT_FALSE(p.history_after_jump.empty());
  EXPECT_EQ(p.history_after_jump.back(), 97u);
  for (uint32_t f : p.history_after_jump) EXPECT_LE(f, 97u);
  EXPECT_EQ(p.history_after_jump.front(), 1u);  // the 50 captures of 1 to 197 were held
  EXPECT_EQ(p.history_after_jump.size(), 25u);
  // The game after the jump is the game the first time, byte for byte.
  ASSERT_FALSE(p.first.empty());
  ASSERT_EQ(p.second.size(), p.first.size());
  size_t first_difference = 0;
  while (first_difference < p.first.size() && p.first[first_difference] == p.second[first_difference])
    ++first_difference;
  EXPECT_EQ(first_difference, p.first.size()) << "the states differ from byte " << first_difference;
  // Captures went on from the jump's frame.
  EXPECT_EQ(p.history_at_end.back(), 157u);
}

// Once the history is full, every capture is written over the memory of
// the oldest snapshot: a jump to one of those is as exact.
TEST_F(RewindRun, JumpToASnapshotWrittenOverAnOlderOneIsExactToo) {
  Play p;
  p.jump_at = 130;
  p.target_at_most = 110;  // written over frame 60's memory
  p.compare_at = 120;
  p.end_after_jump = 12;
  play(&p, 1);
  ASSERT_TRUE(p.jumped);
  EXPECT_EQ(p.target, 110u);
  EXPECT_EQ(p.history_after_jump.front(), 80u);  // 50 held: 80 to 129 when the panel opened
  EXPECT_EQ(p.history_after_jump.back(), 110u);
  ASSERT_FALSE(p.first.empty());
  EXPECT_TRUE(p.first == p.second) << "the states at frame 120 differ";
}

TEST_F(RewindRun, JumpToTheOldestLeavesOneEntry) {
  Play p;
  p.jump_at = 30;
  p.target_at_most = 0;  // the oldest
  p.end_after_jump = 6;
  play(&p, 4);
  ASSERT_TRUE(p.jumped);
  EXPECT_EQ(p.target, 1u);
  EXPECT_EQ(p.history_after_jump, std::vector<uint32_t>{1});
  EXPECT_EQ(p.history_at_end, (std::vector<uint32_t>{1, 5}));
}

}  // namespace
