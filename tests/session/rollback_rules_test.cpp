// The rollback bridge's decisions as tables: the reconciliation window,
// what a late input does to a prediction in each kind of pass, the fork
// tracker's persistence and back-off, the hc-silent switch, the
// determinism self-test's cadence; and the snapshot audit's line format.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net/session/netplay_rb_rules.h"
#include "net/session/rollback.h"
#include "net/transport/rnet_input_row.h"

namespace {

// The window starts at sim - 64, held at 0 for early ticks instead of wrapping: 64 gives 0, 65
// gives 1 and 100 gives 36. Both ends are included, so a full window has 65 ticks. Starting both
// outputs at 99 shows that the call writes them.
TEST(RollbackRules, TheReconciliationWindowIsTheLast64TicksAndTheCurrentOne) {
  struct Case {
    uint32_t sim, first, last;
  } cases[] = {{0, 0, 0}, {10, 0, 10}, {64, 0, 64}, {65, 1, 65}, {100, 36, 100}};
  for (const Case& c : cases) {
    uint32_t first = 99, last = 99;
    np_reconcile_window(c.sim, &first, &last);
    EXPECT_EQ(first, c.first) << c.sim;
    EXPECT_EQ(last, c.last) << c.sim;
  }
}

// Builds a present row that isn't marked as predicted; a test that needs a prediction sets that
// flag itself.
RnetInputRow row(uint16_t buttons, int8_t x = 0, int8_t y = 0) {
  RnetInputRow r = {};
  r.buttons = buttons;
  r.stick_x = x;
  r.stick_y = y;
  r.present = 1;
  return r;
}

TEST(RollbackRules, WhatALateInputDoesToAPrediction) {
  // Buttons are active low: 0xFFBF holds one button, 0xFFFF holds none.
  const uint16_t held = 0xFFBF, none = 0xFFFF, other = 0xFFEF;
  struct Case {
    const char* what;
    uint16_t predicted, wire;
    int8_t px, wx;
    // As the cases use them, the values are in order: kind of pass, movie deferral, unlock grace,
    // the hc-silent switch, confirmed by hashes, current tick, and a last one set only where the
    // stick contract takes a small change. An empty {} makes them all zero, the switch included.
    NpReconcileCtx ctx;
    int outcome, release_only;
    // A null reason means that the reason isn't checked, not that it has to be null.
    const char* reason;
  } cases[] = {
      {"equal rows", held, held, 0, 0, {}, NP_RECON_PROMOTE, 0, nullptr},
      {"a release at a past tick rewinds", held, none, 0, 0, {}, NP_RECON_REWIND, 1, nullptr},
      {"a press at a past tick rewinds", none, held, 0, 0, {}, NP_RECON_REWIND, 0, nullptr},
      {"confirmed by hashes: history only", held, none, 0, 0, {0, 0, 0, 1, 1, 0, 0}, NP_RECON_HC_SILENT, 1,
       nullptr},
      {"confirmed, PSX_RB_HC_SILENT=0: rewinds", held, none, 0, 0, {0, 0, 0, 0, 1, 0, 0}, NP_RECON_REWIND, 1,
       nullptr},
      {"movie deferral: a release is scrubbed", held, none, 0, 0, {0, 1, 0, 1, 0, 0, 0}, NP_RECON_SOFT, 1, nullptr},
      {"movie deferral: a stick change is no press", held, held, 0, 40, {0, 1, 0, 1, 0, 0, 0}, NP_RECON_NO_RESIM, 0,
       "fmv-nopress"},
      {"movie deferral: a new press still rewinds", none, held, 0, 0, {0, 1, 0, 1, 0, 0, 0}, NP_RECON_REWIND, 0,
       nullptr},
      {"unlock grace: a release", held, none, 0, 0, {0, 0, 1, 1, 0, 0, 0}, NP_RECON_SOFT, 1, "unlock-grace-release"},
      {"a sweep defers a past correction", held, other, 0, 0, {NP_PASS_SWEEP, 0, 0, 1, 0, 0, 0}, NP_RECON_DEFER, 0,
       "sweep"},
      {"a cooldown keeps the current tick", held, other, 0, 0, {NP_PASS_COOLDOWN, 0, 0, 1, 0, 1, 0},
       NP_RECON_NO_RESIM, 0, "cooldown"},
      {"current tick: the contract takes a small stick change", held, held, 0, 3, {0, 0, 0, 1, 0, 1, 2},
       NP_RECON_PROMOTE, 0, nullptr},
      {"current tick: the contract keeps a real stick change", held, held, 0, 60, {0, 0, 0, 1, 0, 1, 0},
       NP_RECON_REWIND, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RnetInputRow p = row(c.predicted, c.px), w = row(c.wire, c.wx);
    p.predicted = 1;
    // Neither -1 nor "unset" is an expected result, so the decision has to write release_only for
    // every case, whatever its outcome, and a reason wherever one is named.
    int release_only = -1;
    const char* reason = "unset";
    EXPECT_EQ(np_reconcile_decide(&p, &w, &c.ctx, &release_only, &reason), c.outcome);
    EXPECT_EQ(release_only, c.release_only);
    if (c.reason) {
      EXPECT_STREQ(reason, c.reason);
    }
  }
}

// The mismatch at tick 90 is first seen at 100, so the first attempt comes at 116. The second
// comes at 148, or at 372 under the cap, which is why the loop runs as far as 700.
TEST(RollbackRules, AForkIsRecoveredAfter16TicksThen32Or256Apart) {
  for (int cap : {0, 1}) {
    SCOPED_TRACE(cap ? "under the fork cap" : "no cap");
    NpForkTracker f;
    np_fork_clear(&f);
    std::vector<uint32_t> attempts;
    for (uint32_t sim = 100; sim <= 700; ++sim)
      if (np_fork_step(&f, 90, sim, cap, nullptr)) attempts.push_back(sim);
    ASSERT_GE(attempts.size(), 2u);
    EXPECT_EQ(attempts[0], 116u) << "persisted 16 ticks, not 15";
    EXPECT_EQ(attempts[1] - attempts[0], cap ? 256u : 32u);
  }
  NpForkTracker f;
  np_fork_clear(&f);
  EXPECT_EQ(np_fork_step(&f, 5, 10, 0, nullptr), 0);
  // The mismatch moves from tick 5 to 6, so the count starts again at 40 although 30 ticks have
  // passed since the first one. Sixteen ticks later, at 56, the recovery is due.
  EXPECT_EQ(np_fork_step(&f, 6, 40, 0, nullptr), 0) << "a new mismatch tick is only remembered";
  uint32_t persisted = 0;
  EXPECT_EQ(np_fork_step(&f, 6, 56, 0, &persisted), 1);
  EXPECT_EQ(persisted, 16u);
}

TEST(RollbackRules, SwitchesAndCadences) {
  EXPECT_EQ(np_hc_silent_from(nullptr), 1);
  EXPECT_EQ(np_hc_silent_from(""), 1);
  EXPECT_EQ(np_hc_silent_from("1"), 1);
  EXPECT_EQ(np_hc_silent_from("0"), 0);
  EXPECT_EQ(np_det_selftest_due(120, 120), 1);
  // 60 is a multiple of its cadence, so only the lower bound on the tick turns it down.
  EXPECT_EQ(np_det_selftest_due(60, 60), 0) << "not before tick 64";
  EXPECT_EQ(np_det_selftest_due(121, 120), 0);
  EXPECT_EQ(np_det_selftest_due(240, 0), 0) << "0 is off";
  // From 0xFFBF to 0xFFFF one bit rises, a release. To 0xFFEF the same bit rises but 0x10 falls, a
  // press, so it's no longer a pure release.
  EXPECT_EQ(np_buttons_release_only(0xFFBF, 0xFFFF), 1);
  EXPECT_EQ(np_buttons_release_only(0xFFBF, 0xFFEF), 0) << "releases one, presses another";
}

// A blob of the savestate format's section chain: `head` bytes of header,
// then sections of 16 bytes (id, 0, length) and their data.
std::vector<uint8_t> blob(size_t head, const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& sections) {
  // Sections follow each other without padding, and the header is filler. A head of 8 and two
  // sections of one byte make 8 + 17 + 17 = 42 bytes.
  std::vector<uint8_t> b(head, 0xEE);
  for (const auto& [id, data] : sections) {
    uint8_t h[16] = {};
    std::memcpy(h, &id, 4);
    const uint64_t len = data.size();
    std::memcpy(h + 8, &len, 8);
    b.insert(b.end(), h, h + 16);
    b.insert(b.end(), data.begin(), data.end());
  }
  return b;
}

std::string audit(char mark, uint32_t tick, const std::vector<uint8_t>& b) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&text, &size);
  const int ok = netplay_snap_audit_write(f, mark, tick, b.data(), b.size());
  // The stream's text and size are only sure to be current after a flush or close, so it's closed
  // before they're read. The buffer then belongs to the caller, hence the free().
  std::fclose(f);
  std::string out = ok ? std::string(text, size) : std::string("(none)");
  std::free(text);
  return out;
}

TEST(RollbackAudit, ALineNamesEverySectionWithItsCrcAndSmallSectionsInFull) {
  // Ids print in hexadecimal, so section 16 appears as 10. An empty section still gets its "=",
  // with nothing after it, and 4097 bytes is the first size too large to print in full.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> s = {
      {1, {0xAB}}, {2, {}}, {3, {1, 2}}, {16, {9}}, {5, std::vector<uint8_t>(4097, 0)}, {6, {0xFF}}};
  const std::string line = audit('L', 42, blob(8, s));
  EXPECT_EQ(line.rfind("L 42 1:", 0), 0u) << line;
  EXPECT_NE(line.find(" 1:"), std::string::npos);
  EXPECT_NE(line.find("=ab 2:00000000= 3:"), std::string::npos) << line;
  EXPECT_NE(line.find("=0102 10:"), std::string::npos) << line;
  const size_t big = line.find(" 5:");
  ASSERT_NE(big, std::string::npos);
  // " 5:" takes 3 characters and the CRC 8, so at offset 11 the next section must begin at once,
  // with no "=" between. For " 10:" the same sum is 4 + 8 = 12.
  EXPECT_EQ(line.compare(big + 11, 3, " 6:"), 0) << "a section over 4 KiB shows only its CRC: " << line;
  const size_t mem = line.find(" 10:");
  EXPECT_EQ(line.compare(mem + 12, 1, " "), 0) << "section 16 shows only its CRC: " << line;
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(audit('R', 1, blob(8, s)).substr(0, 4), "R 1 ");
}

TEST(RollbackAudit, BlobsWithoutASectionChainWriteNothing) {
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> five = {{1, {1}}, {2, {2}}, {3, {3}}, {4, {4}}, {5, {5}}};
  EXPECT_EQ(audit('L', 1, blob(0, five)), "(none)") << "five sections are not enough";
  // Six sections are enough for a chain, so only the byte added after them can cause the refusal.
  // The last blob, 7 bytes, can't hold even one 16-byte section head.
  std::vector<uint8_t> b = blob(4, {{1, {1}}, {2, {2}}, {3, {3}}, {4, {4}}, {5, {5}}, {6, {6}}});
  b.push_back(0);
  EXPECT_EQ(audit('L', 1, b), "(none)") << "a trailing byte breaks the chain";
  EXPECT_EQ(audit('L', 1, std::vector<uint8_t>(7, 0)), "(none)");
}

}  // namespace
