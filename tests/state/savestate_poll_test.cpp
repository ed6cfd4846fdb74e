// The slots' safe-point worker: which resume address a save takes (and
// when it waits, and when it gives up), what a save leaves on disk when a
// write fails at any step, why a load is refused with the machine left as
// it was, with the demo running, loads from a file and from memory, and
// what a run killed during its saves leaves.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/plat_file.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "state/boot_state.h"
#include "state/savestate.h"
#include "tests/state/savestate_fixture.h"
#include "tests/state/state_fixture.h"
#include "tests/state/state_machine.h"
#include "runtime/core/psx_dispatch.h"

namespace {

using namespace slots_fixture;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }
int occurrences(const std::string& s, const std::string& part) {
  int n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

std::string poll(CPUState* cpu, uint32_t hint) {
  CaptureStderr();
  savestate_poll(cpu, hint);
  return GetCapturedStderr();
}

using SlotPoll = SlotsTest;

TEST_F(SlotPoll, ASaveTakesTheFirstUsableResumeAddress) {
  setenv("PSX_VERBOSE", "1", 1);  // the fallback line is a developer's
  configure();
  struct Case {
    const char* what;
    int site;
    uint32_t latched, hint, cpu_pc, compiled, last, sticky, ra;
    uint32_t want;  // 0: the save waits
    bool fallback;  // the hint-0 line
  } cases[] = {
      {"the interpreter's latch", 6, 0x80010100u, 0, 0, 0, 0, 0, 0, 0x80010100u, true},
      {"the check's PC", 0, 0, 0x80010200u, 0x80010204u, 0, 0, 0, 0, 0x80010200u, false},
      {"the CPU record's PC", 0, 0, 0, 0x80010300u, 0x80010308u, 0, 0, 0, 0x80010300u, true},
      {"skips to r31", 0, 0, 0x80000000u, 0x80000080u, 0x80010402u, 0xBFC00180u, 0x80000048u, 0x80010500u,
       0x80010500u, false},
      {"the rollback engine's", 0, 0, 0x80000000u, 0, 0, 0, 0x80010600u, 0x80010700u, 0x80010600u, false},
      {"a compiled latch nobody vouches for", 0, 0, 0, 0, 0x80010800u, 0, 0, 0, 0, false},
      {"only vectors and zeros", 0, 0, 0, 0x80000080u, 0, 0xBFC00180u, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    savestate_reset();
    configure();
    g_neighbours.sticky_pc = c.sticky;
    resume_context(c.site, c.latched, c.compiled, c.last);
    cpu.pc = c.cpu_pc;
    cpu.gpr[31] = c.ra;
    ASSERT_EQ(savestate_request_save(0), 1);
    const std::string err = poll(&cpu, c.hint);
    if (c.want) {
      char line[96];
      std::snprintf(line, sizeof line, "savestate: SAVED slot 1 @ pc=0x%08X -> ", c.want);
      EXPECT_TRUE(has(err, line)) << c.what << ": " << err;
      EXPECT_EQ(has(err, "resume_pc was 0 — using fallback"), c.fallback) << c.what;
      EXPECT_EQ(savestate_last_save_pc(), c.want) << c.what;
      EXPECT_EQ(savestate_pending(), 0) << c.what;
    } else {
      EXPECT_TRUE(has(err, "savestate: deferring slot 1 — no safe resume PC")) << c.what << ": " << err;
      EXPECT_EQ(savestate_pending(), 1) << c.what;
    }
  }
  setenv("PSX_VERBOSE", "1", 1);  // as the harness left it
}

TEST_F(SlotPoll, AWaitingSaveFailsAfterTwoSecondsAndAnUnsafeContextWaits) {
  configure();
  cpu.pc = 0x80000080u;
  cpu.gpr[31] = 0;
  ASSERT_EQ(savestate_request_save(5), 1);
  ASSERT_EQ(savestate_request_load(1), 1);
  std::string err = poll(&cpu, 0);
  EXPECT_EQ(err,
            "savestate: deferring slot 6 — no safe resume PC (hint=0x00000000 cpu=0x80000080 compiled=0x00000000 "
            "last=0x00000000 sticky=0x00000000 ra=0x00000000 safe=1 site=0)\n");
  g_clock_ms += 1999;
  EXPECT_EQ(poll(&cpu, 0), "") << "the line comes once";
  EXPECT_EQ(savestate_pending(), 1) << "the load waits behind the save";
  EXPECT_EQ(toast(), "");
  g_clock_ms += 1;
  savestate_request_load(1);  // (still queued; the save is served first)
  err = poll(&cpu, 0);
  EXPECT_TRUE(has(err, "savestate: SAVE FAILED slot 6 — no safe resume PC (hint=0x00000000 cpu=0x80000080")) << err;
  EXPECT_TRUE(has(err, "savestate: LOAD FAILED slot 2")) << "then the load: " << err;
  EXPECT_EQ(savestate_take_save_failed(), 1);
  EXPECT_EQ(savestate_last_save_pc(), 0u);
  SavestateStatus st;
  savestate_get_status(&st);
  EXPECT_EQ(st.generation, 2u);
  EXPECT_EQ(st.last_ok, 0);
  EXPECT_FALSE(fs::exists(slot_file(5)));

  // A host call in progress makes every address unsafe; a mod's
  // function-entry hook keeps the poll away altogether.
  ASSERT_EQ(savestate_request_save(6), 1);
  psx_snapshot_host_call_begin();
  err = poll(&cpu, 0x80010000u);
  psx_snapshot_host_call_end();
  EXPECT_TRUE(has(err, "deferring slot 7") && has(err, "safe=0")) << err;
  g_psx_mod_entry_depth = 1;
  EXPECT_EQ(poll(&cpu, 0x80010000u), "");
  EXPECT_EQ(savestate_pending(), 1);
  g_psx_mod_entry_depth = 0;
  err = poll(&cpu, 0x80010000u);
  EXPECT_TRUE(has(err, "SAVED slot 7 @ pc=0x80010000")) << err;
  EXPECT_EQ(toast(), "Saved slot 7");
}

TEST_F(SlotPoll, ASaveKeepsStateThumbnailAndResidencyTogether) {
  configure();
  g_neighbours.residency = {'R', 'E', 'S', '1'};
  ASSERT_EQ(savestate_request_save(2), 1);
  poll(&cpu, 0x80010000u);
  EXPECT_TRUE(fs::exists(slot_file(2)));
  EXPECT_TRUE(fs::exists(slot_file(2, "thumb")));
  EXPECT_EQ(slurp(slot_file(2, "hdres")), g_neighbours.residency);
  char reasons[192];
  EXPECT_EQ(savestate_slot_compatible(2, reasons, sizeof reasons), 1) << reasons;

  // Nothing to keep any more: the old block goes.
  g_neighbours.residency.clear();
  ASSERT_EQ(savestate_request_save(2), 1);
  poll(&cpu, 0x80010000u);
  EXPECT_FALSE(fs::exists(slot_file(2, "hdres")));
}

TEST_F(SlotPoll, AFailedWriteAtAnyStepKeepsTheSlotAsItWas) {
  configure();
  ASSERT_EQ(savestate_request_save(3), 1);
  poll(&cpu, 0x80010000u);
  const Bytes state = slurp(slot_file(3)), thumb = slurp(slot_file(3, "thumb"));
  ASSERT_FALSE(state.empty());
  toast();
  struct Case {
    PlatFileFault step;
    bool new_state_in_place;  // only the folder flush failed
  } cases[] = {{PLAT_FAULT_CREATE, false}, {PLAT_FAULT_WRITE, false}, {PLAT_FAULT_FSYNC, false},
               {PLAT_FAULT_RENAME, false}, {PLAT_FAULT_DIRSYNC, true}};
  for (const Case& c : cases) {
    put(slot_file(3), state);
    put(slot_file(3, "thumb"), thumb);
    memory_get_ram_ptr()[0x1000] ^= 0xFF;  // the machine moved on
    ASSERT_EQ(savestate_request_save(3), 1);
    plat_file_inject_fault(c.step);
    const std::string err = poll(&cpu, 0x80010000u);
    EXPECT_TRUE(has(err, "savestate: SAVE FAILED slot 4 @ pc=0x80010000")) << c.step << ": " << err;
    EXPECT_EQ(toast(), "Save failed slot 4") << c.step;
    EXPECT_EQ(savestate_take_save_failed(), 1) << c.step;
    if (c.new_state_in_place) {
      EXPECT_NE(slurp(slot_file(3)), state) << c.step;
      EXPECT_FALSE(fs::exists(slot_file(3, "thumb"))) << "no picture of another state";
    } else {
      EXPECT_EQ(slurp(slot_file(3)), state) << c.step;
      EXPECT_EQ(slurp(slot_file(3, "thumb")), thumb) << c.step;
    }
    // The slot still loads.
    CaptureStderr();
    const int loads = boot_state_load(slot_file(3).c_str(), kBios, kEntry, &cpu);
    const std::string load_err = GetCapturedStderr();
    EXPECT_EQ(loads, 1) << c.step << ": " << load_err;
  }
  // The state is written but its thumbnail is not: the old picture goes.
  put(slot_file(3, "thumb"), thumb);
  ASSERT_EQ(savestate_request_save(3), 1);
  plat_file_inject_fault(PLAT_FAULT_RENAME, 1);
  const std::string err = poll(&cpu, 0x80010000u);
  EXPECT_TRUE(has(err, "savestate: SAVED slot 4")) << err;
  EXPECT_FALSE(fs::exists(slot_file(3, "thumb")));
}

TEST_F(SlotPoll, RefusedLoadsSayWhyAndLeaveTheMachineAsItWas) {
  configure();
  cpu.pc = 0x80010040u;
  const Bytes good = take_state(&cpu);
  auto with_header = [&](int word, uint32_t value) {
    Bytes b = good;
    std::memcpy(&b[4 * word], &value, 4);
    return b;
  };
  uint32_t cookie;
  std::memcpy(&cookie, &good[32], 4);
  Bytes flipped = good;
  flipped[good.size() / 2] ^= 0x40;
  // A state that would resume at 0: loaded, then the machine goes back.
  state_fixture::State parts = state_fixture::split(take_state(&cpu, true));
  std::memset(state_fixture::find(parts, BS_SEC_CPU)->payload.data() + 128, 0, 4);
  const Bytes no_resume = state_fixture::join(parts);
  struct Case {
    const char* what;
    Bytes bytes;  // empty: no file
    const char* line;
    const char* shown;
  } cases[] = {
      {"empty slot", {}, "savestate: LOAD FAILED slot 5 ", "Load failed slot 5: the slot is empty"},
      {"cut short", Bytes(good.begin(), good.begin() + 30), "LOAD FAILED slot 5", "Load failed slot 5: bad size 30"},
      {"another game", with_header(3, 0x80020000u), "LOAD FAILED slot 5",
       "Load failed slot 5: entry=80020000(want 80010000)"},
      {"another version", with_header(1, 6), "LOAD FAILED slot 5", "Load failed slot 5: version=6(want 7..9)"},
      {"other RAM size", with_header(8, cookie ^ 0x52414D38u), "LOAD FAILED slot 5",
       "Load failed slot 5: main_ram=8MiB(want 2MiB)"},
      {"a flipped byte", flipped, "LOAD FAILED slot 5", "Load failed slot 5: "},
      {"resumes nowhere", no_resume, "savestate: LOAD FAILED slot 5 — resume pc=0x00000000 (null/undispatchable)",
       "Load failed slot 5: the state cannot resume at pc 0x00000000"},
  };
  for (const Case& c : cases) {
    fs::remove(slot_file(4));
    if (!c.bytes.empty()) put(slot_file(4), c.bytes);
    memory_get_ram_ptr()[0x2000] ^= 0x5A;  // something the state does not hold
    const Bytes before = take_state(&cpu, true);
    ASSERT_EQ(savestate_request_load(4), 1) << c.what;
    const std::string err = poll(&cpu, 0x80010000u);
    EXPECT_TRUE(has(err, c.line)) << c.what << ": " << err;
    const std::string shown = toast();
    EXPECT_EQ(shown.rfind(c.shown, 0), 0u) << c.what << ": " << shown;
    EXPECT_EQ(savestate_take_load_failed(), 1) << c.what;
    EXPECT_EQ(savestate_take_load_completed(), 0) << c.what;
    EXPECT_TRUE(take_state(&cpu, true) == before) << c.what << ": the machine changed";
  }
  // A blob is reported as slot 0 (shown as 1).
  ASSERT_EQ(savestate_request_load_blob_protocol(flipped.data(), flipped.size()), 1);
  const std::string err = poll(&cpu, 0x80010000u);
  char line[96];
  std::snprintf(line, sizeof line, "savestate: LOAD FAILED blob (%zu bytes, entry=80010000)", flipped.size());
  EXPECT_TRUE(has(err, line)) << err;
  EXPECT_EQ(toast().rfind("Load failed slot 1: ", 0), 0u);
}

// ---- with the demo running ------------------------------------------------------------

struct DemoScript {
  Bytes slot_bytes;
  uint32_t loads_seen = 0;
};

void demo_vblank(uint32_t vblank, void* context) {
  auto* d = static_cast<DemoScript*>(context);
  if (vblank == 20) savestate_request_save(0);
  if (vblank == 30) {
    uint8_t* data = nullptr;
    size_t size = 0;
    if (savestate_read_slot(0, &data, &size)) d->slot_bytes.assign(data, data + size);
    std::free(data);
    savestate_request_load(0);
  }
  if (vblank == 40) {
    d->loads_seen = savestate_take_load_completed();
    savestate_request_load_blob_protocol(d->slot_bytes.data(), d->slot_bytes.size());
  }
  state_machine::poll_soon();
}

TEST_F(SlotPoll, LoadsFromAFileAndFromMemoryResumeTheGame) {
  std::string why;
  ASSERT_TRUE(state_machine::boot_demo(&cpu, false, &why)) << why;
  configure();
  g_neighbours.residency = {'H', 'D', 'R', 'S'};
  g_neighbours.residency_accepts = 0;
  DemoScript d;
  state_machine::Script run;
  run.end_at_vblank = 60;
  run.each_vblank = demo_vblank;
  run.context = &d;
  CaptureStderr();
  state_machine::run(&cpu, &run);
  const std::string err = GetCapturedStderr();
  ASSERT_FALSE(run.final_state.empty()) << err;
  ASSERT_FALSE(d.slot_bytes.empty()) << err;
  EXPECT_TRUE(has(err, "savestate: SAVED slot 1")) << err;
  EXPECT_EQ(occurrences(err, "savestate: LOADED slot 1 -> resuming pc=0x"), 2) << err;
  EXPECT_TRUE(has(err, "poll_total=")) << err;
  EXPECT_EQ(occurrences(err, " ms) [blob]"), 1) << "the second is the blob: " << err;
  EXPECT_EQ(d.loads_seen, 1u);
  EXPECT_EQ(savestate_take_load_completed(), 1);
  // The file load restored the residency block; the blob read none.
  EXPECT_EQ(g_neighbours.residency_loads, 1);
  EXPECT_EQ(g_neighbours.residency_loaded, g_neighbours.residency);
  EXPECT_EQ(occurrences(err, "savestate: slot 1 HD texture residency not restored (different pack or VRAM)"), 1);
  EXPECT_EQ(state_machine::ram_word(0xF80), 0x4F4D4544u) << "the demo still runs";
  SavestateStatus st;
  savestate_get_status(&st);
  EXPECT_EQ(st.generation, 3u);
  EXPECT_EQ(st.last_ok, 1);
}

}  // namespace

// A run killed during a save leaves temporaries beside the slot's files
// (state, picture, residency) and may stop between the state's rename and the
// picture's. The next start (and the next save of that slot) removes what a
// dead run left, and a new state never shows the picture of the old one.
TEST_F(SlotPoll, AKilledSaveLeavesNoTemporaryAndNoPictureOfAnotherState) {
  configure();
  ASSERT_EQ(savestate_request_save(2), 1);
  poll(&cpu, 0x80010000u);
  uint32_t px[SAVESTATE_THUMB_W * SAVESTATE_THUMB_H];
  ASSERT_EQ(savestate_read_thumb(2, px, SAVESTATE_THUMB_W, SAVESTATE_THUMB_H), 1);
  const Bytes old_thumb = slurp(slot_file(2, "thumb"));

  // A pid that is surely gone: a child that has ended and been reaped.
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  waitpid(dead, nullptr, 0);
  const std::string tag = ".tmp" + std::to_string(dead) + ".0.1f";
  const std::string mine = ".tmp" + std::to_string(getpid()) + ".7.2e";  // a save of this run in progress
  auto temps = [&](int slot) {
    return std::vector<fs::path>{slot_file(slot).string() + tag, slot_file(slot, "thumb").string() + tag,
                                 slot_file(slot, "hdres").string() + tag};
  };
  for (int slot : {2, 5})
    for (const fs::path& t : temps(slot)) put(t, std::string(50, 'x'));
  put(slot_file(5).string() + mine, std::string("live"));
  // Every other writer's temporaries too: the root's marker, another BIOS's
  // folder, and a slot of another disc this run does not use.
  fs::create_directories(root / "scph1001");
  const std::vector<fs::path> elsewhere = {
      root / (".pst_bios_isolated" + tag), root / "scph1001" / ("state_00000000_slot01.pst" + tag),
      slot_file(3).parent_path() / ("state_00000000_disc2_slot03.thumb" + tag)};
  for (const fs::path& t : elsewhere) put(t, std::string(50, 'x'));
  configure();  // the next start
  for (int slot : {2, 5})
    for (const fs::path& t : temps(slot)) EXPECT_FALSE(fs::exists(t)) << t;
  for (const fs::path& t : elsewhere) EXPECT_FALSE(fs::exists(t)) << t;
  EXPECT_TRUE(fs::exists(slot_file(5).string() + mine)) << "a temporary of a running save was removed";
  fs::remove(slot_file(5).string() + mine);

  // Before a save of the slot too.
  for (const fs::path& t : temps(2)) put(t, std::string(50, 'x'));
  memory_get_ram_ptr()[0x1000] ^= 0xFF;
  ASSERT_EQ(savestate_request_save(2), 1);
  poll(&cpu, 0x80010000u);
  for (const fs::path& t : temps(2)) EXPECT_FALSE(fs::exists(t)) << t;
  ASSERT_EQ(savestate_read_thumb(2, px, SAVESTATE_THUMB_W, SAVESTATE_THUMB_H), 1);

  // Killed after the new state's rename, before the picture's: the old
  // picture is still the slot's file but no longer shows.
  put(slot_file(2, "thumb"), old_thumb);
  EXPECT_EQ(savestate_read_thumb(2, px, SAVESTATE_THUMB_W, SAVESTATE_THUMB_H), 0);
  // An older build's picture (no state named) still shows.
  put(slot_file(2, "thumb"), Bytes(old_thumb.begin(), old_thumb.end() - 16));
  EXPECT_EQ(savestate_read_thumb(2, px, SAVESTATE_THUMB_W, SAVESTATE_THUMB_H), 1);
}

// Killed at any moment of a save, again and again: after the next start the
// slot holds a whole state that loads, a picture that shows only beside its
// own state, and no temporary of ours. The kill lands at a different point
// of the save each round (the child saves in a loop, the wait grows).
TEST_F(SlotPoll, KillsDuringSavesLeaveAWholeSlotAndNoTemporary) {
  configure();
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(savestate_request_save(3), 1);
  poll(&cpu, 0x80010000u);
  // One save's time on this machine: the kills fall from the save's start
  // to about three saves later.
  const long save_us = long(std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - t0).count()) + 200;
  ASSERT_TRUE(fs::exists(slot_file(3)));
  Bytes last = slurp(slot_file(3));
  int changed = 0;
  for (int round = 0; round < 40; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!freopen("/dev/null", "w", stderr)) _exit(2);
      for (;;) {
        memory_get_ram_ptr()[0x1000 + (round & 0xFF)] ^= 0xFF;
        savestate_request_save(3);
        savestate_poll(&cpu, 0x80010000u);
      }
    }
    // The child's start (fork, first save's set-up) plus a point spread over
    // three saves, a different one each round.
    usleep(useconds_t(save_us + save_us * ((round * 7) % 24) / 8));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;

    configure();  // the next start
    for (const auto& e : fs::directory_iterator(slot_file(3).parent_path()))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos)
          << "round " << round << ": " << e.path();
    CaptureStderr();
    const int loads = boot_state_load(slot_file(3).c_str(), kBios, kEntry, &cpu);
    const std::string err = GetCapturedStderr();
    ASSERT_EQ(loads, 1) << "round " << round << ": " << err;
    const Bytes now = slurp(slot_file(3));
    changed += now != last;
    last = now;
    // A picture shows only when it names this state; reading either way
    // must not fail on a half-written file.
    uint32_t px[SAVESTATE_THUMB_W * SAVESTATE_THUMB_H];
    const int shown = savestate_read_thumb(3, px, SAVESTATE_THUMB_W, SAVESTATE_THUMB_H);
    EXPECT_TRUE(shown == 0 || shown == 1) << "round " << round;
  }
  EXPECT_GT(changed, 0) << "no round let a save finish: the kills never fell between saves";
}
