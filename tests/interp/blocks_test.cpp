// The block engine against the instruction executor: random guest programs
// (ALU, shifts, every load and store width into RAM, the scratchpad and I/O,
// multiply/divide and HI/LO, forward branches of every kind with random
// delay slots, a counted loop around it all) run once each way from the same
// machine, and everything they leave must be identical. Plus the cases the
// engine hands back or must notice: code that rewrites itself, a store into
// the block's own page, and the run's instruction guard.
#include <random>
#include <vector>

#include "runtime/core/precise_slice.h"
#include "runtime/gte/pgxp.h"
#include "tests/interp/interp_fixture.h"
#include "tests/interp/machine_after.h"
#include "tests/pgxp/pgxp_after.h"
#include "runtime/core/psx_match.h"
#include "runtime/core/render_pass_store.h"

namespace {

constexpr uint32_t kCode = 0x80100F00u;  // the body crosses a page boundary
constexpr uint32_t kData = 0x80120000u;
constexpr uint32_t kDataUncached = 0xA0121000u;

enum : uint32_t { R_DATA = 16, R_SCRATCH = 17, R_LOOP = 18, R_UNCACHED = 19, R_IO = 20, R_PTR = 21 };
constexpr uint32_t kPointers = 0x400;  // 16 words at kData + 0x400 hold pointers into the data

struct Generator {
  std::mt19937 rng;
  explicit Generator(uint32_t seed) : rng(seed) {}
  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
  uint32_t src() { return pick(16); }        // r0..r15
  uint32_t dst() { return pick(8) ? 1 + pick(15) : 0; }  // now and then r0

  uint32_t memory_op() {
    static const uint32_t kLoads[] = {0x20, 0x24, 0x21, 0x25, 0x23, 0x22, 0x26};  // LB LBU LH LHU LW LWL LWR
    static const uint32_t kStores[] = {0x28, 0x29, 0x2B, 0x2A, 0x2E};            // SB SH SW SWL SWR
    uint32_t k = pick(12);
    uint32_t base = k < 5 ? R_DATA : k < 7 ? R_SCRATCH : k < 9 ? R_UNCACHED : k < 11 ? R_PTR : R_IO;
    bool load = pick(2);
    uint32_t op = load ? kLoads[pick(7)] : kStores[pick(5)];
    uint32_t align = (op == 0x23 || op == 0x2B) ? 4 : (op == 0x21 || op == 0x25 || op == 0x29) ? 2 : 1;
    uint32_t off = base == R_IO    ? 0x70 + 4 * pick(2)
                   : base == R_PTR ? pick(16) & ~(align - 1)
                                   : pick(0x3F0) & ~(align - 1);
    if (base == R_IO && !load) off = 0x1F0;  // an I/O store nobody listens to
    return mips::i(op, base, load ? dst() : src(), off);
  }

  // Immediates and values where comparisons are equal or flip sign.
  uint32_t imm() {
    static const uint32_t kEdges[] = {0, 1, 0xFFFF, 0x7FFF, 0x8000, 0x8001};
    return pick(4) ? pick(0x10000) : kEdges[pick(6)];
  }

  uint32_t plain() {
    switch (pick(9)) {
      case 0: {
        static const uint32_t kFn[] = {0x21, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2A, 0x2B, 0x04, 0x06, 0x07};
        return mips::r(kFn[pick(11)], src(), src(), dst());
      }
      case 1: return mips::r(pick(3) == 0 ? 0x00 : pick(2) ? 0x02 : 0x03, 0, src(), dst(), pick(32));
      case 2: {
        static const uint32_t kOp[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
        return mips::i(kOp[pick(7)], src(), dst(), imm());
      }
      case 7: return mips::lw(R_PTR, (int32_t)(kPointers + 4 * pick(16)), R_DATA);  // a base just loaded
      case 3:
      case 4: return memory_op();
      case 5: {
        static const uint32_t kFn[] = {0x18, 0x19, 0x1A, 0x1B, 0x10, 0x12, 0x11, 0x13};
        uint32_t f = kFn[pick(8)];
        if (f == 0x10 || f == 0x12) return mips::r(f, 0, 0, dst());
        return mips::r(f, src(), src(), 0);
      }
      case 6: return mips::nop;
      default: return mips::addu(dst(), src(), src());
    }
  }

  // A body of about n instructions with forward branches (target inside the
  // body) and random delay slots.
  std::vector<uint32_t> body(uint32_t n) {
    std::vector<uint32_t> code;
    std::vector<std::pair<size_t, uint32_t>> fix;  // branch index, instructions to skip
    while (code.size() < n) {
      if (pick(6) == 0 && code.size() + 6 < n) {
        uint32_t skip = 1 + pick(3), rs = src(), rt = src();
        uint32_t w;
        switch (pick(9)) {
          case 0: w = mips::beq(rs, rt, 0); break;
          case 1: w = mips::bne(rs, rt, 0); break;
          case 2: w = mips::i(0x06, rs, 0, 0); break;   // BLEZ
          case 3: w = mips::i(0x07, rs, 0, 0); break;   // BGTZ
          case 4: w = mips::i(0x01, rs, 0, 0); break;   // BLTZ
          case 5: w = mips::i(0x01, rs, 1, 0); break;   // BGEZ
          case 6: w = mips::i(0x01, rs, 16 + pick(2), 0); break;  // BLTZAL, BGEZAL
          case 7: w = (0x03u << 26); break;             // JAL (target patched below)
          default: w = (0x02u << 26); break;            // J
        }
        fix.push_back({code.size(), skip});
        code.push_back(w);
        code.push_back(plain());
        for (uint32_t k = 0; k < skip; k++) code.push_back(plain());
      } else {
        code.push_back(plain());
      }
    }
    for (auto [at, skip] : fix) {
      uint32_t& w = code[at];
      uint32_t words = 1 + skip;  // from the slot
      if ((w >> 26) == 2 || (w >> 26) == 3)
        w |= ((kCode + 4 * (uint32_t)(at + 1 + words)) >> 2) & 0x3FFFFFFu;
      else
        w |= words & 0xFFFFu;
    }
    return code;
  }
};

using After = MachineAfter;

class BlockEngine : public InterpMachine {
 protected:
  int masked_irq_ = 0;
  int pgxp_ = 0;        // run with precision tracking in CPU mode
  int poll_skip_ = 1;   // the engine's polling-loop skip
  PgxpAfter shadows_;   // what it left, when on
  void (*tweak_)(CPUState*, PgxpEngine&) = nullptr;  // after the shadows are seeded
  int record_ = 0;                      // run under the load/store shadow's recording (2: it may overflow)
  std::vector<LsTraceEntry> trace_;     // what it recorded
  void (*before_run_)() = nullptr;                    // just before the machine runs
  void TearDown() override {
    g_interp_blocks_enabled = -1;
    pgxp_test_reset();
    InterpMachine::TearDown();
  }

  // Tracking on in CPU mode, the registers and the data words given shadows
  // that belong to their values (fractions, some rounded, some with a
  // depth) and some registers scalars, so that the hooks have precision to
  // carry, combine and lose.
  void seed_shadows(std::mt19937& rng) {
    pgxp_test_reset();
    pgxp_set_enabled(1);
    pgxp_set_cpu_mode(1);
    PgxpEngine& e = g_pgxp_main;
    auto shadow = [&](uint32_t v) {
      PGXPValue s{};
      s.raw = v;
      s.gen = e.gen;
      s.x = int32_t((uint32_t(int32_t(int16_t(uint16_t(v)))) << 16) + (rng() & 0xFFFFu));
      s.y = int32_t((v & 0xFFFF0000u) + (rng() & 0xFFFFu));
      s.flags = uint16_t(PGXP_X | PGXP_Y | (rng() & 1 ? PGXP_X_ROUNDED : 0) | (rng() & 3 ? 0 : PGXP_Z));
      s.z = uint16_t(rng() | 1);
      return s;
    };
    for (uint32_t r = 1; r < 16; r++) {
      e.gpr[r] = shadow(cpu.gpr[r]);
      if (rng() & 1) e.gpr_s[r] = PGXPScalar{double(int32_t(cpu.gpr[r])) + (rng() & 0xFF) / 256.0,
                                             int32_t(cpu.gpr[r]), e.gen};
    }
    for (uint32_t a = 0; a < 0x400; a += 4) {
      uint32_t v;
      std::memcpy(&v, memory_get_ram_ptr() + ((kData + a) & 0x1FFFFFu), 4);
      *pgxp_shadow_of(e, kData + a) = shadow(v);
    }
  }

  // A fresh machine holding the program and data, run with the engine on
  // or off.
  After run(const std::vector<uint32_t>& program, uint32_t seed, int blocks, uint64_t budget = 20000000,
            const std::vector<std::pair<uint32_t, std::vector<uint32_t>>>& extra = {}, uint32_t start = kCode) {
    InterpMachine::TearDown();
    InterpMachine::SetUp();
    machine_prepare_run(blocks, poll_skip_);
    std::mt19937 rng(seed * 7919u + 1);
    for (uint32_t a = 0; a < 0x2000; a += 4) psx_host_write_word(kData + a, rng());
    uint8_t* sp = memory_get_scratchpad_ptr();
    for (int k = 0; k < 1024; k++) sp[k] = (uint8_t)rng();
    for (uint32_t k = 0; k < 16; k++) psx_host_write_word(kData + kPointers + 4 * k, kData + (rng() % 0x3E0u & ~3u));
    for (size_t k = 0; k < program.size(); k++) psx_host_write_word(kCode + 4 * (uint32_t)k, program[k]);
    for (const auto& [at, words] : extra)
      for (size_t k = 0; k < words.size(); k++) psx_host_write_word(at + 4 * (uint32_t)k, words[k]);
    for (int r = 1; r < 16; r++) cpu.gpr[r] = r < 4 ? rng() % 3u - 1u : rng() >> (rng() & 31u);
    cpu.gpr[R_PTR] = kData;
    cpu.gpr[R_DATA] = kData;
    cpu.gpr[R_SCRATCH] = 0x1F800000u;
    cpu.gpr[R_UNCACHED] = kDataUncached;
    cpu.gpr[R_IO] = 0x1F801000u;
    cpu.pc = start;
    // An interrupt pending and enabled at the controller while SR keeps it
    // out: every check takes the masked fast exit.
    memory_regs()->i_stat = masked_irq_ ? 1u : 0u;
    memory_regs()->i_mask = masked_irq_ ? 1u : 0u;
    // Tracking stays on from a run that asked for it until switched off:
    // a run without it has it off.
    if (pgxp_)
      seed_shadows(rng);
    else
      pgxp_test_reset();
    if (pgxp_ && tweak_) tweak_(&cpu, g_pgxp_main);
    if (record_) EXPECT_EQ(ls_shadow_record_begin(), 1);
    if (before_run_) before_run_();
    After out = machine_run(&cpu, budget);
    if (record_) {
      int32_t n = 0, exception = 0;
      EXPECT_EQ(ls_shadow_record_end(&n, &exception), record_ == 1 ? 1 : ls_trace_overflowed() ? 0 : 1)
          << "the trace overflowed (" << n << " entries) or cannot be replayed";
      trace_.clear();
      for (int k = 0; k < n; k++) trace_.push_back(*ls_trace_entry(k));
    }
    if (pgxp_) shadows_ = pgxp_after();
    memory_regs()->i_stat = memory_regs()->i_mask = 0;
    return out;
  }

  void compare(const std::vector<uint32_t>& program, uint32_t seed, const char* what, uint64_t budget = 20000000,
               PsxInterpRunEnd expected = PSX_RUN_BREAK) {
    After slow = run(program, seed, 0, budget);
    const PgxpAfter slow_shadows = shadows_;
    EXPECT_EQ(slow.end, expected) << what << " pc 0x" << std::hex << slow.cpu.pc;
    InterpBlockStats before, after;
    interp_blocks_stats(&before);
    After fast = run(program, seed, 1, budget);
    interp_blocks_stats(&after);
    EXPECT_GT(after.runs, before.runs) << what << ": the engine never ran";
    expect_same_machine(fast, slow, what);
    if (pgxp_) expect_same_shadows(shadows_, slow_shadows, what);
  }
};

// A counted loop around a random body, ending in BREAK.
std::vector<uint32_t> looped(Generator& gen, uint32_t body_len, uint32_t iterations) {
  std::vector<uint32_t> p = {mips::lui(R_LOOP, iterations >> 16), mips::ori(R_LOOP, R_LOOP, iterations & 0xFFFFu)};
  std::vector<uint32_t> body = gen.body(body_len);
  // The body was laid out for kCode; it now starts two words later.
  for (uint32_t& w : body)
    if ((w >> 26) == 2 || (w >> 26) == 3) w += 2;
  p.insert(p.end(), body.begin(), body.end());
  int32_t back = -(int32_t)(body.size() + 2);
  p.push_back(mips::addiu(R_LOOP, R_LOOP, -1));
  p.push_back(mips::bne(R_LOOP, 0, back));
  p.push_back(gen.plain());
  p.push_back(mips::brk());
  return p;
}

// A loop of `passes` around a fixed body (passes < 65,536), ending in BREAK.
std::vector<uint32_t> counted_loop(uint32_t passes, const std::vector<uint32_t>& body) {
  std::vector<uint32_t> p = {mips::lui(R_LOOP, 0), mips::ori(R_LOOP, R_LOOP, passes)};
  p.insert(p.end(), body.begin(), body.end());
  p.push_back(mips::addiu(R_LOOP, R_LOOP, -1));
  p.push_back(mips::bne(R_LOOP, 0, -(int32_t)(body.size() + 2)));
  p.push_back(mips::nop);
  p.push_back(mips::brk());
  return p;
}

TEST_F(BlockEngine, RandomProgramsLeaveWhatTheExecutorLeaves) {
  for (uint32_t seed = 1; seed <= 40; seed++) {
    Generator gen(seed);
    std::vector<uint32_t> p = looped(gen, 20 + gen.pick(300), 5 + gen.pick(40));
    std::string what = "seed " + std::to_string(seed);
    compare(p, seed, what.c_str());
    if (HasFailure()) break;
  }
}

// Under the load/store shadow's recording the engine runs and its loads and
// stores are recorded as the executor's are: the same trace entry by entry
// (order, width, address, value) over RAM, its mirror through KSEG1, the
// scratchpad and I/O; and recording, either way, leaves the machine the
// run alone leaves (the scoreboard's sink included).
TEST_F(BlockEngine, RecordingKeepsTheExecutorsTrace) {
  for (uint32_t seed = 201; seed <= 220; seed++) {
    Generator gen(seed);
    std::vector<uint32_t> p = looped(gen, 20 + gen.pick(200), 3 + gen.pick(20));
    std::string what = "seed " + std::to_string(seed);
    record_ = 0;
    After alone = run(p, seed, 0);
    record_ = 1;
    After slow = run(p, seed, 0);
    expect_same_machine(slow, alone, (what + ", executor recording").c_str());
    const std::vector<LsTraceEntry> executor = trace_;
    InterpBlockStats before, after;
    interp_blocks_stats(&before);
    After fast = run(p, seed, 1);
    interp_blocks_stats(&after);
    EXPECT_GT(after.runs, before.runs) << what << ": the engine never ran";
    expect_same_machine(fast, slow, what.c_str());
    ASSERT_GT(executor.size(), 0u) << what;
    ASSERT_EQ(trace_.size(), executor.size()) << what;
    for (size_t k = 0; k < trace_.size(); k++) {
      const LsTraceEntry &f = trace_[k], &e = executor[k];
      ASSERT_TRUE(f.kind == e.kind && f.width == e.width && f.addr == e.addr && f.value == e.value)
          << what << ", entry " << k << ": blocks " << int(f.kind) << "/" << int(f.width) << " 0x" << std::hex
          << f.addr << "=" << f.value << ", executor " << int(e.kind) << "/" << int(e.width) << " 0x" << e.addr
          << "=" << e.value;
    }
    if (HasFailure()) break;
  }
}

// A polling loop under recording makes every pass (each pass's load goes
// into the trace), where it would otherwise make the passes up to the next
// device deadline at once: no pass is skipped and the machine is the
// executor's. (The loop runs until the trace is full.)
TEST_F(BlockEngine, RecordingMakesEveryPollingPass) {
  using namespace mips;
  record_ = 2;
  const std::vector<uint32_t> p = {lw(6, 0x40, R_DATA), nop, nop, beq(6, 0, -4), nop, brk()};
  const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> flag = {{kData + 0x40, {0}}};
  After slow = run(p, 5, 0, 100000, flag);
  const size_t executor = trace_.size();
  InterpBlockStats before, after;
  interp_blocks_stats(&before);
  After fast = run(p, 5, 1, 100000, flag);
  interp_blocks_stats(&after);
  expect_same_machine(fast, slow, "polling loop");
  EXPECT_GT(after.runs, before.runs);
  EXPECT_EQ(after.poll_skips, before.poll_skips);
  EXPECT_EQ(trace_.size(), executor);
}

// Polling loops that also count their passes in r3, waiting on a RAM word
// that stays 0, so that the counter ends each wait: the engine with the
// skip makes most passes at once and leaves the executor's machine, the
// counter at the value the last pass leaves, for each way a counter can
// be stepped and tested (one whose test never comes true runs to the
// budget); under precision tracking the executor's shadows and statistics
// too, the counter's shadow included.
TEST_F(BlockEngine, CountedPollingLoopsEndWhereTheExecutorEnds) {
  using namespace mips;
  constexpr uint32_t kOwnValue = 0xFFFFFFFFu;  // r3 is not set before the loop
  struct Case {
    const char* what;
    uint32_t start, limit;       // r3 and r13 before the loop
    std::vector<uint32_t> loop;  // from word 4 on, ending in BREAK
    uint32_t end;                // r3 at the end
    uint64_t passes;             // the loop's passes (0: to the budget)
  };
  // Words 4-10: the flag's test, then `step` in a delay slot and `branch` back.
  auto tested_first = [](int32_t step, uint32_t branch) {
    return std::vector<uint32_t>{lw(8, 0x40, R_DATA), nop, andi(8, 8, 1), bne(8, 0, 3), addiu(3, 3, step),
                                 branch, nop, brk()};
  };
  const std::vector<Case> cases = {
      // As compiled from `while (!(flag & 1) && --n)`: the counter's test in
      // a segment before the load, the loop falling through to the load.
      {"BEQ with zero before the load, step -1", 3000, 0,
       {beq(0, 0, 3), nop, beq(3, 0, 6), nop, lw(8, 0x40, R_DATA), nop, andi(8, 8, 1), beq(8, 0, -6),
        addiu(3, 3, -1), brk()},
       0, 3000},
      {"BGTZ, step -2", 2001, 0, tested_first(-2, i(0x07, 3, 0, (uint32_t)-6)), 0xFFFFFFFFu, 1001},
      {"BNE with a limit register, step 3", 0, 6000, tested_first(3, bne(3, 13, -6)), 6000, 2000},
      {"BLTZ from below zero, step 5", (uint32_t)-10001, 0, tested_first(5, i(0x01, 3, 0, (uint32_t)-6)), 4, 2001},
      {"BNE with zero, stepping up through the wrap", 0xFFFFF000u, 0, tested_first(1, bne(3, 0, -6)), 0, 4096},
      {"BNE with zero, step -4", 8000, 0, tested_first(-4, bne(3, 0, -6)), 0, 2000},
      {"BNE with a limit the steps never meet", 1, 6000, tested_first(2, bne(3, 13, -6)), 0, 0},
      {"one segment, a count without a bound", 0, 0, {lw(8, 0x40, R_DATA), addiu(3, 3, -1), andi(8, 8, 1), beq(8, 0, -4), nop, brk()},
       0, 0},
      // r3 as the run left it (under tracking a shadow with a fraction, which
      // each ADDIU carries on).
      {"a count from the register's own value", kOwnValue, 0,
       {lw(8, 0x40, R_DATA), addiu(3, 3, 7), andi(8, 8, 1), beq(8, 0, -4), nop, brk()}, 0, 0},
      // The step in the slot of the branch testing the counter: tested
      // before it moves.
      {"step after the test",
       1000,
       0,
       {lw(8, 0x40, R_DATA), nop, andi(8, 8, 1), bne(8, 0, 3), nop, bne(3, 0, -6), addiu(3, 3, -1), brk()},
       0xFFFFFFFFu,
       1001},
  };
  const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> flag = {{kData + 0x40, {0}}};
  for (int pgxp : {0, 1})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (pgxp ? ", precision tracking on" : ""));
      pgxp_ = pgxp;
      std::vector<uint32_t> p = {lui(3, c.start >> 16), ori(3, 3, c.start & 0xFFFFu), lui(13, c.limit >> 16),
                                 ori(13, 13, c.limit & 0xFFFFu)};
      if (c.start == kOwnValue) p[0] = p[1] = nop;
      p.insert(p.end(), c.loop.begin(), c.loop.end());
      const uint64_t budget = c.passes ? 20000000 : 400000;
      After slow = run(p, 31, 0, budget, flag);
      const PgxpAfter slow_shadows = shadows_;
      ASSERT_EQ(slow.end, c.passes ? PSX_RUN_BREAK : PSX_RUN_BUDGET);
      if (c.passes) EXPECT_EQ(slow.cpu.gpr[3], c.end);
      InterpBlockStats before, after;
      interp_blocks_stats(&before);
      After fast = run(p, 31, 1, budget, flag);
      interp_blocks_stats(&after);
      expect_same_machine(fast, slow, c.what);
      if (pgxp) expect_same_shadows(shadows_, slow_shadows, c.what);
      EXPECT_GT(after.poll_passes - before.poll_passes, c.passes ? c.passes / 2 : 10000u);
    }
  pgxp_ = 0;
}

// With precision tracking on, the engine calls the same hooks with the same
// values as the executor, so both leave the same shadows and scalars.
TEST_F(BlockEngine, RandomProgramsLeaveTheExecutorsShadows) {
  pgxp_ = 1;
  for (uint32_t seed = 101; seed <= 120; seed++) {
    Generator gen(seed);
    std::vector<uint32_t> p = looped(gen, 20 + gen.pick(200), 3 + gen.pick(20));
    std::string what = "seed " + std::to_string(seed);
    compare(p, seed, what.c_str());
    if (HasFailure()) break;
  }
  // The values must have been worth tracking: some precision survived.
  size_t precise = 0;
  for (const PGXPValue& v : shadows_.ram) precise += (v.flags & PGXP_X) != 0;
  EXPECT_GT(precise, 0u);
}

// Loops that carry precision through some instructions and drop it in
// others on every pass (an operand whose shadow holds nothing precise takes
// the rules' short way), store to words the trace records and load them
// back: the engine leaves the executor's shadows, scalars and store trace,
// and both kinds of record are in it.
TEST_F(BlockEngine, PrecisionCarriedAndDroppedInALoopLeavesTheExecutorsShadowsAndTrace) {
  using namespace mips;
  struct Case {
    const char* what;
    std::vector<uint32_t> body;
  };
  const std::vector<Case> cases = {
      // r1 keeps precise halves through the move and the halfwise add of a
      // small step; the shift by 3, the set-on-less-than and a carry out of
      // the low half leave raw-only values that feed the next operations.
      {"dropped mid-loop",
       {addu(5, 1, 0), addu(5, 5, 2), r(0x00, 0, 5, 6, 3), r(0x26, 6, 3, 7), r(0x2B, 6, 5, 8), addu(9, 8, 7),
        addiu(10, 6, 0x7FFF), addu(11, 10, 9), sw(5, 0x40, R_DATA), sw(9, 0x44, R_DATA), lw(12, 0x40, R_DATA),
        lw(13, 0x44, R_DATA), addu(1, 12, 0), addu(3, 13, 11)}},
      // The interpreter bench's loop: every operand raw-only after a pass.
      {"plain arithmetic", {addu(3, 3, 2), r(0x26, 3, 2, 4), r(0x00, 0, 4, 5, 3), sw(5, 0x800, R_DATA),
                            lw(6, 0x800, R_DATA), addiu(2, 2, 1), r(0x2B, 6, 3, 7), addu(3, 3, 7)}},
      // Halves stored and loaded back, and a shift by 16 of a value that
      // has no precise half (it still moves the exact one).
      {"halves and shifts by 16",
       {i(0x29, R_DATA, 1, 0x50), i(0x29, R_DATA, 2, 0x52), lw(6, 0x50, R_DATA), i(0x21, R_DATA, 7, 0x52),
        r(0x02, 0, 6, 8, 16), r(0x00, 0, 8, 9, 16), r(0x26, 9, 7, 10), r(0x00, 0, 10, 11, 16),
        sw(11, 0x54, R_DATA), sw(6, 0x58, R_DATA), i(0x0D, 11, 2, 0x1234), r(0x2B, 6, 7, 12),
        sw(12, 0x5C, R_DATA)}},
  };
  pgxp_ = 1;
  for (const Case& c : cases) {
    std::vector<uint32_t> p = {lui(R_LOOP, 0), ori(R_LOOP, R_LOOP, 400)};
    p.insert(p.end(), c.body.begin(), c.body.end());
    p.push_back(addiu(R_LOOP, R_LOOP, -1));
    p.push_back(bne(R_LOOP, 0, -(int32_t)(c.body.size() + 2)));
    p.push_back(nop);
    p.push_back(brk());
    compare(p, 31, c.what);
    EXPECT_GE(shadows_.store_seq, 400u) << c.what << ": a store a pass";
    int precise = 0, plain = 0;
    for (size_t k = 0; k + 40 <= shadows_.stores.size(); k += 40) {
      uint16_t flags;
      std::memcpy(&flags, &shadows_.stores[k + 30], 2);
      (flags & (PGXP_X | PGXP_Y) ? precise : plain)++;
    }
    EXPECT_GT(plain, 0) << c.what << ": no store lost its precision";
    if (std::string(c.what) != "plain arithmetic") {
      EXPECT_GT(precise, 0) << c.what << ": no store kept precision";
    }
  }
}

// Tracking switched off, or CPU mode left, by code outside the block (here
// a write hook at its n-th call): the store that called it and every
// operation after it leave what the executor's rules leave, whether the
// write is mid-block, in a call's, a return's or the loop's delay slot, on
// the first pass or once the loop runs on by itself.
namespace {
int s_writes = 0;
int s_switch_at = 0;
void (*s_switch)() = nullptr;
void switching_write(uint32_t address, uint32_t value) {
  psx_write_word(address, value);
  if (++s_writes == s_switch_at) s_switch();
}
}  // namespace

TEST_F(BlockEngine, TrackingSwitchedByAWriteRunsTheRulesAfterItAsTheExecutor) {
  using namespace mips;
  const std::vector<uint32_t> p = {
      lui(R_LOOP, 0), ori(R_LOOP, R_LOOP, 40),
      addu(5, 1, 2), sw(5, 0x40, R_DATA), addu(11, 5, 2), r(0x26, 5, 1, 6),  // loop: a store mid-block
      jal(kCode + 4 * 16), sw(6, 0x44, R_DATA),                              // a store in the call's slot
      addu(1, 7, 6), addiu(R_LOOP, R_LOOP, -1), bne(R_LOOP, 0, -9),
      sw(1, 0x48, R_DATA),  // in the loop's slot
      brk(), nop, nop, nop,
      addu(7, 5, 6), lw(8, 0x40, R_DATA), jr(31),  // leaf
      sw(7, 0x4C, R_DATA),                         // in the return's slot
  };
  struct Switch {
    const char* what;
    void (*make)();
    int active, cpu_mode;  // after it
  };
  const Switch switches[] = {
      {"suppressed", [] { pgxp_suppress_begin(); }, 0, 1},
      {"CPU mode left", [] {
         pgxp_set_cpu_mode(0);
         g_pgxp_main.gpr_s[11] = PGXPScalar{1.25, 1, g_pgxp_main.gen};  // kept from now on
       }, 1, 0},
  };
  pgxp_ = 1;
  // Registers without shadows, so that the rules take their short ways; r11
  // is given a live scalar as CPU mode is left, which the ADDU into it
  // kills in CPU mode and keeps out of it.
  tweak_ = [](CPUState* c, PgxpEngine& e) {
    c->write_word = switching_write;
    s_writes = 0;
    for (uint32_t r = 1; r < 16; r++) e.gpr[r].gen = e.gpr_s[r].gen = 0;
  };
  for (const Switch& sw_ : switches) {
    s_switch = sw_.make;
    // Four stores a pass: each place on the first two passes, then later ones.
    for (int at : {1, 2, 3, 4, 5, 6, 7, 8, 83, 118, 160}) {
      s_switch_at = at;
      const std::string what = std::string(sw_.what) + " at write " + std::to_string(at);
      compare(p, 7, what.c_str());
      EXPECT_EQ(s_writes, 160) << what;
      EXPECT_EQ(pgxp_test_active(), sw_.active) << what;
      EXPECT_EQ(g_pgxp_main.cpu_mode, uint32_t(sw_.cpu_mode)) << what;
      if (HasFailure()) break;
    }
  }
  tweak_ = nullptr;
  pgxp_ = 0;
}

// The engine's precision steps answer operands that carry nothing inline
// and send everything else to the full rules. Loops where something is
// carried on every pass: a register whose value a link wrote (its shadow
// belongs to the value before), a word shadow that no longer belongs to
// its value (taken over on the first pass), scalars alone (one of them for
// another value), the bit-wise rules with an operand's halves and ORI's
// exact low half, and an open checkpoint with a new word stored and loaded
// every pass, whose log must put back what the executor's puts back. Each
// loop stores to traced words and loads them. r22 is set first: a leaf's
// address or a pointer that moves.
TEST_F(BlockEngine, PrecisionStepsTakeTheFullRuleWhereAnOperandCarriesSomething) {
  using namespace mips;
  struct Case {
    const char* what;
    uint32_t r22;  // 0: the leaf (jr r9) after the program's BREAK
    std::vector<uint32_t> body;
    void (*tweak)(CPUState*, PgxpEngine&);
  };
  const std::vector<Case> cases = {
      {"a linked register stored",
       0,
       {r(0x09, 22, 0, 9), nop, sw(9, 0x60, R_DATA), lw(6, 0x60, R_DATA), addiu(9, 9, 4), sw(9, 0x64, R_DATA),
        sw(5, 0x68, R_DATA), addu(10, 6, 9)},
       [](CPUState*, PgxpEngine& e) {
         e.gpr[5].raw ^= 0x00010000u;  // precise halves, the high one no longer the value's
         e.gpr_s[5].gen = e.gpr_s[9].gen = 0;
       }},
      {"a stale word shadow loaded",
       kData + 0x400,
       {lw(6, 0x68, R_DATA), sw(6, 0x6C, R_DATA), lw(7, 0x6C, R_DATA), addu(8, 7, 6), sw(8, 0x68, R_DATA)},
       [](CPUState*, PgxpEngine& e) { pgxp_shadow_of(e, kData + 0x68)->raw ^= 1u; }},
      {"scalars alone",
       kData + 0x400,
       {addu(8, 4, 4), sw(8, 0x70, R_DATA), lw(11, 0x70, R_DATA), addu(12, 10, 10), sw(12, 0x74, R_DATA),
        addiu(13, 11, 7), sw(13, 0x78, R_DATA)},
       [](CPUState* c, PgxpEngine& e) {
         c->gpr[4] = 100;
         pgxp_clear(e, e.gpr[4], 100);
         e.gpr_s[4] = PGXPScalar{100.5, 100, e.gen};
         pgxp_clear(e, e.gpr[10], c->gpr[10]);
         e.gpr_s[10] = PGXPScalar{1.0, int32_t(c->gpr[10] + 1u), e.gen};
       }},
      {"bit-wise rules with halves",
       kData + 0x400,
       {r(0x26, 1, 2, 10), i(0x0D, 1, 11, 0x1234), r(0x00, 0, 9, 12, 20), i(0x0D, 12, 13, 0x1234),
        r(0x25, 13, 0, 14), r(0x24, 10, 12, 15), sw(14, 0x7C, R_DATA), sw(10, 0x80, R_DATA), lw(9, 0x7C, R_DATA)},
       nullptr},
      {"an open checkpoint",
       kData + 0x400,
       {lw(6, 0x40, R_DATA), addu(7, 6, 1), sw(7, 0, 22), sw(9, 0x400, 22), lw(8, 0, 22), lw(3, 0x800, 22),
        addu(9, 8, 3), addiu(22, 22, 4)},
       [](CPUState*, PgxpEngine& e) {
         pgxp_checkpoint_begin();
         EXPECT_EQ(e.ck_depth, 1u);
         for (uint32_t a = 0x400; a < 0x1000; a += 4) {  // live shadows the loads take
           PGXPValue& m = *pgxp_shadow_of(e, kData + a);
           pgxp_set(e, m, 0x12345, 0x6789A, 0, PGXP_X | PGXP_Y, m.raw);
         }
       }},
  };
  pgxp_ = 1;
  for (const Case& c : cases) {
    std::vector<uint32_t> p = {lui(22, 0), ori(22, 22, 0), lui(R_LOOP, 0), ori(R_LOOP, R_LOOP, 300)};
    p.insert(p.end(), c.body.begin(), c.body.end());
    p.push_back(addiu(R_LOOP, R_LOOP, -1));
    p.push_back(bne(R_LOOP, 0, -(int32_t)(c.body.size() + 2)));
    p.push_back(nop);
    p.push_back(brk());
    const uint32_t r22 = c.r22 ? c.r22 : kCode + 4 * uint32_t(p.size());
    p[0] = lui(22, r22 >> 16);
    p[1] = ori(22, 22, r22 & 0xFFFFu);
    p.push_back(jr(9));
    p.push_back(nop);
    tweak_ = c.tweak;
    PgxpAfter after[2], rolled[2];
    After machine[2];
    uint64_t repairs[2];
    for (int blocks = 0; blocks < 2; blocks++) {
      machine[blocks] = run(p, 41, blocks);
      after[blocks] = shadows_;
      repairs[blocks] = g_pgxp_main.load_repairs;
      if (g_pgxp_main.ck_depth) {
        pgxp_checkpoint_rollback();
        rolled[blocks] = pgxp_after();
      }
    }
    EXPECT_EQ(machine[0].end, PSX_RUN_BREAK) << c.what;
    expect_same_machine(machine[1], machine[0], c.what);
    expect_same_shadows(after[1], after[0], c.what);
    EXPECT_EQ(repairs[1], repairs[0]) << c.what;
    EXPECT_GE(after[0].store_seq, 600u) << c.what;
    if (std::string(c.what) == "a stale word shadow loaded") {
      EXPECT_GT(repairs[0], 0u) << c.what;
    }
    if (std::string(c.what) == "an open checkpoint") {
      expect_same_shadows(rolled[1], rolled[0], "an open checkpoint, rolled back");
      EXPECT_FALSE(rolled[0] == after[0]) << "the rollback put nothing back";
    }
  }
  tweak_ = nullptr;
}

TEST_F(BlockEngine, TightLoopsOfOneBlockMatchTheExecutor) {
  using namespace mips;
  const uint32_t far = kCode + 0x1100;  // code on another page, run once first
  struct Case {
    const char* what;
    std::vector<uint32_t> body;
    uint32_t passes = 3000;
    uint64_t budget = 20000000;
    uint32_t start = kCode;
    int masked_irq = 0;
  };
  const std::vector<Case> cases = {
      {"alu", {addu(1, 1, 2), r(0x26, 1, 3, 4), r(0x00, 0, 4, 5, 3), addiu(2, 2, 1)}},
      // Past the run's instruction guard, and stopped by the budget.
      {"alu past the guard", {addu(1, 1, 2), addiu(2, 2, 1)}, 400000},
      {"alu to the budget", {addu(1, 1, 2), addiu(2, 2, 1)}, 400000, 1234567},
      {"ram load and store", {sw(1, 0x40, R_DATA), lw(6, 0x40, R_DATA), addu(1, 1, 6), r(0x2B, 6, 1, 7)}},
      {"load used at once", {lw(R_PTR, (int32_t)kPointers, R_DATA), lw(6, 0, R_PTR), addu(1, 1, 6)}},
      {"multiply and read", {r(0x18, 1, 2, 0), nop, r(0x12, 0, 0, 3), addu(1, 1, 3)}},
      {"multiply read at once", {r(0x19, 1, 2, 0), r(0x12, 0, 0, 3), addu(1, 1, 3)}},
      {"store into executed code", {sw(1, 0, 11), addiu(1, 1, 1)}},
      {"scratchpad load", {lw(6, 0x10, R_SCRATCH), addu(1, 1, 6)}},
      {"i/o store", {sw(1, 0x1F0, R_IO), addiu(1, 1, 1)}},
      {"uncached data", {lw(6, 0, R_UNCACHED), sw(6, 4, R_UNCACHED), addiu(1, 1, 1)}},
      // The same words run through the RAM's first mirror.
      {"through a mirror", {addu(1, 1, 2), sw(1, 0x40, R_DATA), addiu(2, 2, 1)}, 3000, 20000000, kCode + 0x200000u},
      // Two blocks a pass (a forward branch), an interrupt pending but masked.
      {"masked interrupt", {addiu(2, 2, 1), beq(0, 0, 1), nop, nop, addu(1, 1, 2)}, 3000, 20000000, kCode, 1},
      {"masked interrupt, one block", {addiu(2, 2, 1), addu(1, 1, 2)}, 3000, 20000000, kCode, 1},
  };
  for (const Case& c : cases) {
    // prologue: r11 = far; call far once (so its page holds executed code)
    std::vector<uint32_t> p = {lui(11, far >> 16), ori(11, 11, far & 0xFFFFu),
                               (0x03u << 26) | ((far >> 2) & 0x3FFFFFFu), nop,
                               lui(R_LOOP, c.passes >> 16), ori(R_LOOP, R_LOOP, c.passes & 0xFFFFu)};
    p.insert(p.end(), c.body.begin(), c.body.end());
    p.push_back(addiu(R_LOOP, R_LOOP, -1));
    p.push_back(bne(R_LOOP, 0, -(int32_t)(c.body.size() + 2)));
    p.push_back(nop);
    p.push_back(brk());
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> extra = {{far, {jr(31), nop}}};
    masked_irq_ = c.masked_irq;
    After slow = run(p, 11, 0, c.budget, extra, c.start);
    ASSERT_EQ(slow.end, c.budget < 20000000 ? PSX_RUN_BUDGET : PSX_RUN_BREAK) << c.what;
    After fast = run(p, 11, 1, c.budget, extra, c.start);
    expect_same_machine(fast, slow, c.what);
  }
}

// Polling loops under precision tracking (CPU mode): the executor, the
// engine without the skip and the engine with it leave the same machine and
// the same shadows and statistics. A loop whose passes keep the registers
// but not the shadows is never skipped; one whose first pass repairs a
// stale memory shadow is skipped only once the shadows repeat.
TEST_F(BlockEngine, PollingLoopsUnderPrecisionTrackingSkipOnlyWhenTheShadowsRepeat) {
  using namespace mips;
  struct Case {
    const char* what;
    std::vector<uint32_t> body;  // then a branch back to it and a slot
    void (*tweak)(CPUState*, PgxpEngine&);
    bool skipped;
  };
  const std::vector<Case> cases = {
      {"loads and arithmetic", {lw(6, 0x40, R_DATA), addu(8, 6, 1), lw(9, 0x10, R_SCRATCH)},
       nullptr, true},
      // r6 and r7 hold one value under two shadows and trade them every
      // pass: the registers repeat, the shadows never do.
      {"shadows trade places", {addu(8, 6, 0), addu(6, 7, 0), addu(7, 8, 0)},
       [](CPUState* c, PgxpEngine& e) {
         c->gpr[7] = c->gpr[6];
         e.gpr[7] = e.gpr[6];
         e.gpr[7].x ^= 0x1234;
       },
       false},
      // The word's shadow belongs to another value: the first pass's load
      // takes it over, so the halfword load before it reads another shadow
      // on that pass than on the next.
      {"a stale word shadow repaired", {i(0x21, R_DATA, 6, 0x40), lw(7, 0x40, R_DATA)},
       [](CPUState*, PgxpEngine& e) { pgxp_shadow_of(e, kData + 0x40)->raw ^= 0x00010000u; }, true},
  };
  pgxp_ = 1;
  for (const Case& c : cases) {
    std::vector<uint32_t> p = c.body;
    p.push_back(beq(0, 0, -(int32_t)(c.body.size() + 1)));
    p.push_back(nop);
    tweak_ = c.tweak;
    const uint64_t budget = 400000;
    poll_skip_ = 0;
    After slow = run(p, 21, 0, budget);
    const PgxpAfter slow_shadows = shadows_;
    ASSERT_EQ(slow.end, PSX_RUN_BUDGET) << c.what;
    After plain = run(p, 21, 1, budget);
    expect_same_machine(plain, slow, c.what);
    expect_same_shadows(shadows_, slow_shadows, c.what);
    poll_skip_ = 1;
    InterpBlockStats before, after;
    interp_blocks_stats(&before);
    After fast = run(p, 21, 1, budget);
    interp_blocks_stats(&after);
    expect_same_machine(fast, slow, c.what);
    expect_same_shadows(shadows_, slow_shadows, c.what);
    if (c.skipped)
      EXPECT_GT(after.poll_passes - before.poll_passes, 1000u) << c.what;
    else
      EXPECT_EQ(after.poll_skips, before.poll_skips) << c.what;
  }
  tweak_ = nullptr;
}

TEST_F(BlockEngine, EveryAluOperationOnEdgeValues) {
  using namespace mips;
  static const uint32_t kValues[] = {0, 1, 2, 31, 32, 0x7FFFu, 0x8000u, 0xFFFFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
  static const uint32_t kRFn[] = {0x21, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2A, 0x2B, 0x04, 0x06, 0x07};
  static const uint32_t kIOp[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
  // Straight-line code: set r1 and r2, apply one operation, store the
  // result; every result lands in the data area.
  std::vector<uint32_t> p;
  uint32_t slot = 0;
  auto set = [&](uint32_t r, uint32_t v) {
    p.push_back(lui(r, v >> 16));
    p.push_back(ori(r, r, v & 0xFFFFu));
  };
  auto keep = [&](uint32_t r) {
    p.push_back(sw(r, (int32_t)(4 * (slot % 0x400)), slot < 0x400 ? R_DATA : R_UNCACHED));
    slot++;
  };
  for (uint32_t a : kValues)
    for (uint32_t b : kValues) {
      set(1, a);
      set(2, b);
      for (uint32_t f : kRFn) {
        p.push_back(r(f, 1, 2, 3));
        keep(3);
      }
      for (uint32_t sa : {0u, 1u, 31u}) {
        p.push_back(r(0x00, 0, 1, 3, sa));
        p.push_back(r(0x02, 0, 1, 4, sa));
        p.push_back(r(0x03, 0, 1, 5, sa));
        keep(3), keep(4), keep(5);
      }
      for (uint32_t op : kIOp) {
        p.push_back(i(op, 1, 3, b & 0xFFFFu));
        keep(3);
      }
      p.push_back(r(0x18, 1, 2, 0));  // MULT, then a wait long enough to read without a stall
      for (int k = 0; k < 14; k++) p.push_back(nop);
      p.push_back(r(0x10, 0, 0, 3));
      p.push_back(r(0x12, 0, 0, 4));
      keep(3), keep(4);
    }
  p.push_back(brk());
  compare(p, 3, "edge values");
}

TEST_F(BlockEngine, LongRunsYieldAtTheGuardAsTheExecutorDoes) {
  // About 6 million instructions: several guard yields and transfers that
  // the engine chains through.
  Generator gen(99);
  std::vector<uint32_t> p = looped(gen, 40, 150000);
  compare(p, 99, "long loop");
  // A budget that ends the run in the middle of the loop.
  compare(p, 99, "budget", 1234567, PSX_RUN_BUDGET);
  // And the executor running straight-line stretches at once from its
  // decoded words yields where the one that takes each word alone does.
  for (uint64_t budget : {uint64_t(20000000), uint64_t(1234567)}) {
    g_interp_predecode = 0;
    After alone = run(p, 99, 0, budget);
    g_interp_predecode = 1;
    After decoded = run(p, 99, 0, budget);
    g_interp_predecode = -1;
    expect_same_machine(decoded, alone, "long loop, the executor's decoded words");
  }
}

TEST_F(BlockEngine, CodeThatRewritesItselfRunsTheNewCode) {
  using namespace mips;
  // Each pass turns an ADDIU a few words after its store (same page) and
  // the first word of a routine on another page into "addiu r1, r1, count"
  // and then runs both: r1 ends as twice the sum of the counts.
  const uint32_t patched = kCode + 0x2C, far = kCode + 0x1100;
  std::vector<uint32_t> prog = {
      addiu(1, 0, 0),
      addiu(R_LOOP, 0, 30),
      lui(10, 0x2421),  // ADDIU r1, r1, 0
      lui(11, far >> 16),
      ori(11, 11, far & 0xFFFFu),
      lui(14, patched >> 16),
      ori(14, 14, patched & 0xFFFFu),
      r(0x25, 10, R_LOOP, 13),  // loop: or r13, r10, r18
      sw(13, 0, 14),
      sw(13, 0, 11),
      nop,
      addiu(1, 1, 0),  // patched
      (0x03u << 26) | ((far >> 2) & 0x3FFFFFFu),  // jal far
      nop,
      addiu(R_LOOP, R_LOOP, -1),
      bne(R_LOOP, 0, -9),
      nop,
      brk(),
  };
  ASSERT_EQ(kCode + 4 * 11, patched);
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> extra = {{far, {addiu(2, 2, 0), jr(31), nop}}};
  After slow = run(prog, 5, 0, 20000000, extra);
  After fast = run(prog, 5, 1, 20000000, extra);
  ASSERT_EQ(slow.end, PSX_RUN_BREAK);
  EXPECT_EQ(slow.cpu.gpr[1], 2u * 465u);
  expect_same_machine(fast, slow, "self-modifying");
  // The executor without its decoded words: the rewritten word decodes anew.
  g_interp_predecode = 0;
  After plain = run(prog, 5, 0, 20000000, extra);
  g_interp_predecode = -1;
  expect_same_machine(slow, plain, "self-modifying, nothing decoded ahead");

  // A store into the page of a later segment, in routines on two other
  // pages the block jumps through (where no call memo is asked): the block
  // ends at the store, and the second routine runs the word it wrote.
  const uint32_t first = kCode + 0x2100, second = kCode + 0x4180;  // on lines of their own
  auto j = [](uint32_t to) { return (0x02u << 26) | ((to >> 2) & 0x3FFFFFFu); };
  std::vector<uint32_t> jumps = {
      addiu(1, 0, 0),
      addiu(R_LOOP, 0, 30),
      lui(10, 0x2421),  // ADDIU r1, r1, 0
      lui(11, (second + 4) >> 16),
      ori(11, 11, (second + 4) & 0xFFFFu),
      j(first),  // loop
      r(0x25, 10, R_LOOP, 13),  // or r13, r10, r18
      addiu(R_LOOP, R_LOOP, -1),  // back
      bne(R_LOOP, 0, -4),
      nop,
      brk(),
  };
  const uint32_t back = kCode + 4 * 7;
  extra = {{first, {sw(13, 0, 11), j(second), nop}},
           {second, {addiu(2, 2, 1), addiu(1, 1, 0), j(back), nop}}};
  slow = run(jumps, 5, 0, 20000000, extra);
  fast = run(jumps, 5, 1, 20000000, extra);
  ASSERT_EQ(slow.end, PSX_RUN_BREAK);
  EXPECT_EQ(slow.cpu.gpr[1], 465u);
  expect_same_machine(fast, slow, "a store into a later segment's page");
}

}  // namespace

#include <functional>

#include "diag/diag_machine.h"
#include "diag/parity_trace.h"
#include "runtime/core/interp_neighbours.h"
#include "runtime/core/memory_plain_store.h"
#include "runtime/core/psx_cycle_scale.h"
#include "runtime/core/psx_timed_loads.h"
#include "runtime/core/psx_unusual.h"

namespace {

// Every unusual mode keeps the fast paths out while it is on: its bit is in
// the word, the interpreter's blocks do not run (but for the shadow's
// recording, which they note their loads for, a cycle scale, which they
// charge scaled, a RAM write observer, which their stores tell, and a
// render pass, whose stores they route through the full path), and a RAM
// word store that the mode must see takes the full path. Switched the way its owner
// switches it (or, for modes whose owners are not built, as they will).
TEST_F(BlockEngine, EveryUnusualModeStopsTheFastPaths) {
  using namespace mips;
  struct Mode {
    const char* what;
    std::function<void(int on)> set;
    uint32_t bit;
    int blocks_run = 0;
  };
  static PsxCycleSave save;
  static uint32_t acc;
  auto poke = [](int* v) { return [v](int on) { *v = on; psx_unusual_refresh(); }; };
  const std::vector<Mode> modes = {
      {"shadow recording", poke(&g_ls_mode), PSX_UNUSUAL_LS_SHADOW, 1},
      {"shadow replay", poke(&g_ls_replay_active), PSX_UNUSUAL_LS_SHADOW},
      {"data shards", poke(&g_ds_recording), PSX_UNUSUAL_DATA_SHARDS},
      {"dma", poke(&g_dma_exec_depth), PSX_UNUSUAL_DMA},
      {"render pass", [](int on) { on ? (void)psx_cycle_freeze_begin(&save, 0, nullptr) : psx_cycle_freeze_end(&save); },
       PSX_UNUSUAL_RENDER_PASS | PSX_UNUSUAL_TIME_FROZEN, 1},
      {"uncharged window", [](int on) { on ? (void)psx_cycle_uncharged_begin(&save, 0) : (void)psx_cycle_uncharged_end(&save); },
       PSX_UNUSUAL_TIME_FROZEN},
      {"store tracking", poke(&g_psx_track_last_store), PSX_UNUSUAL_STORE_TRACK},
      {"store watch", [](int on) { parity_trace_arm(on); }, PSX_UNUSUAL_STORE_WATCH},
      {"stepping devices", poke(&g_event_step_conservative), PSX_UNUSUAL_STEP_DEVICES},
      {"cycle scale", [](int on) { psx_guest_cycle_scale_set(on ? 2 : 1); }, PSX_UNUSUAL_CYCLE_SCALE, 1},
      {"accumulator", [](int on) { g_psx_cyc_local_acc = on ? &acc : nullptr; psx_unusual_refresh(); },
       PSX_UNUSUAL_LOCAL_ACC},
      {"precise slicing", poke(&g_precise_mode), PSX_UNUSUAL_PRECISE},
      {"ram write observer", [](int on) { psx_set_ram_write_observer(on ? +[](uint32_t, int) {} : nullptr); },
       PSX_UNUSUAL_RAM_WRITE_OBSERVER, 1},
  };
  // The store watch tells the core through the diagnostics' machine table,
  // which the program's start-up fills.
  static const DiagMachine kTells = {.store_watch_changed = psx_unusual_refresh};
  diag_set_machine(&kTells);
  put(kCode, {addiu(1, 1, 1), addiu(2, 2, 1), beq(0, 0, -3), nop});
  psx_devices_service_to_now();  // a deadline ahead: nothing else keeps the block out
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.what);
    ASSERT_EQ(g_psx_unusual, 0u);
    m.set(1);
    EXPECT_EQ(g_psx_unusual, m.bit);
    EXPECT_EQ(psx_write_word_plain(kData, 1), (m.bit & PSX_UNUSUAL_STORE) ? 0 : 1);
    g_psx_cyc_bb_defer = 1;
    InterpBlockRun run = {0, 100, 100, 1};
    InterpBlockExit x{};
    EXPECT_EQ(interp_block_run(&cpu, kCode, &run, &x), m.blocks_run);
    g_psx_cyc_bb_defer = 0;
    m.set(0);
    EXPECT_EQ(g_psx_unusual, 0u);
  }
  // And with no mode on, the block runs.
  g_psx_cyc_bb_defer = 1;
  InterpBlockRun run = {0, 100, 100, 0};
  InterpBlockExit x{};
  EXPECT_EQ(interp_block_run(&cpu, kCode, &run, &x), 1);
  g_psx_cyc_bb_defer = 0;
}

// A RAM write observer hears every store the blocks make, of each width,
// to RAM and the scratchpad, in order.
std::vector<std::pair<uint32_t, int>> g_observed;

TEST_F(BlockEngine, BlocksTellTheRamWriteObserverEveryStore) {
  using namespace mips;
  put(kCode, {lui(8, kData >> 16), lui(9, 0x1F80), sw(1, 0x40, 8), i(0x28, 8, 1, 0x45), i(0x29, 8, 1, 0x4A),
              sw(1, 0x10, 9), addiu(1, 1, 1), beq(0, 0, -8), nop});
  psx_devices_service_to_now();
  g_observed.clear();
  psx_set_ram_write_observer([](uint32_t a, int n) { g_observed.push_back({a, n}); });
  cpu.gpr[1] = 0x11223344u;
  const uint64_t stores = g_guest_store_count;
  g_psx_cyc_bb_defer = 1;
  InterpBlockRun run = {0, 100, 100, 1};
  InterpBlockExit x{};
  EXPECT_EQ(interp_block_run(&cpu, kCode, &run, &x), 1);
  g_psx_cyc_bb_defer = 0;
  psx_set_ram_write_observer(nullptr);
  ASSERT_GE(g_observed.size(), 4u);
  EXPECT_EQ(g_observed.size(), g_guest_store_count - stores);
  const std::pair<uint32_t, int> pass[4] = {{kData + 0x40, 4}, {kData + 0x45, 1}, {kData + 0x4A, 2}, {0x1F800010u, 4}};
  for (size_t k = 0; k < g_observed.size(); ++k) EXPECT_EQ(g_observed[k], pass[k % 4]) << k;
}

}  // namespace

namespace {

// Links between blocks stand only while the cache does: a loop that calls
// one routine for 64 passes and then, for 64 more, another routine 4 KiB
// away (the same cache lines) must refill the first when it comes back to
// it, as the executor does, though the chain linked to it while cached.
TEST_F(BlockEngine, LinksFollowTheInstructionCache) {
  using namespace mips;
  const uint32_t b = kCode + 0x3800, c = b + 0x1000;  // away from the loop's lines, on each other's
  std::vector<uint32_t> p = {
      lui(R_LOOP, 0), ori(R_LOOP, R_LOOP, 600),
      i(0x0C, R_LOOP, 12, 64),                     // loop: andi r12, r18, 64
      beq(12, 0, 5), nop,                          //       beqz r12, call b
      (0x03u << 26) | ((c >> 2) & 0x3FFFFFFu), nop, // jal c
      beq(0, 0, 3), nop,                           //       b next
      (0x03u << 26) | ((b >> 2) & 0x3FFFFFFu), nop, // jal b
      addiu(R_LOOP, R_LOOP, -1),                   // next:
      bne(R_LOOP, 0, -11), nop, brk(),
  };
  const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> extra = {
      {b, {addiu(1, 1, 1), addiu(3, 3, 1), jr(31), nop}}, {c, {addiu(2, 2, 1), addiu(4, 4, 2), jr(31), nop}}};
  After slow = run(p, 21, 0, 20000000, extra);
  ASSERT_EQ(slow.end, PSX_RUN_BREAK);
  InterpBlockStats before, after;
  interp_blocks_stats(&before);
  After fast = run(p, 21, 1, 20000000, extra);
  interp_blocks_stats(&after);
  // A transfer a block runs on through is the link inside it.
  EXPECT_GT(after.linked + after.crossed - before.linked - before.crossed, 1000u) << "the chain never took a link";
  expect_same_machine(fast, slow, "aliasing callees");
}

// The run loop's executor decodes the common operations once per address:
// with that on and off, random programs leave the same machine, shadows and
// trace, with precision tracking, under recording, with an interrupt
// pending behind SR, under a cycle scale and with loads untimed (no load
// delay, which its straight runs' RAM loads then leave out too); and with
// the blocks on, whose hand-backs it runs. (A word the program rewrites
// decodes again: CodeThatRewritesItselfRunsTheNewCode runs both ways.)
TEST_F(BlockEngine, ThePredecodedExecutorLeavesWhatTheExecutorLeaves) {
  struct Mode {
    const char* what;
    int pgxp, record, masked, scale, blocks, untimed;
  };
  static const Mode kModes[] = {{"plain", 0, 0, 0, 1, 0, 0},         {"precision tracking", 1, 0, 0, 1, 0, 0},
                                {"recording", 0, 1, 0, 1, 0, 0},     {"masked interrupt", 0, 0, 1, 1, 0, 0},
                                {"cycle scale 3", 0, 0, 0, 3, 0, 0}, {"blocks on", 0, 0, 0, 1, 1, 0},
                                {"no load delay", 0, 0, 0, 1, 0, 1}};
  static uint32_t scale;
  before_run_ = [] {
    psx_guest_cycle_scale_set(1);
    psx_guest_cycle_scale_set(scale);
  };
  const int load_delay = g_psx_load_delay;
  for (const Mode& m : kModes) {
    pgxp_ = m.pgxp;
    record_ = m.record;
    masked_irq_ = m.masked;
    scale = (uint32_t)m.scale;
    g_psx_load_delay = m.untimed ? 0 : load_delay;
    for (uint32_t seed = 301; seed <= 312; seed++) {
      Generator gen(seed);
      const std::vector<uint32_t> p = looped(gen, 20 + gen.pick(250), 3 + gen.pick(30));
      const std::string what = std::string(m.what) + ", seed " + std::to_string(seed);
      g_interp_predecode = 0;
      After slow = run(p, seed, m.blocks);
      const PgxpAfter slow_shadows = shadows_;
      const std::vector<LsTraceEntry> slow_trace = trace_;
      g_interp_predecode = 1;
      After fast = run(p, seed, m.blocks);
      ASSERT_EQ(slow.end, PSX_RUN_BREAK) << what;
      expect_same_machine(fast, slow, what.c_str());
      if (m.pgxp) expect_same_shadows(shadows_, slow_shadows, what.c_str());
      if (m.record) {
        ASSERT_EQ(trace_.size(), slow_trace.size()) << what;
        for (size_t k = 0; k < trace_.size(); k++)
          ASSERT_TRUE(trace_[k].kind == slow_trace[k].kind && trace_[k].width == slow_trace[k].width &&
                      trace_[k].addr == slow_trace[k].addr && trace_[k].value == slow_trace[k].value)
              << what << ", entry " << k;
      }
      if (HasFailure()) break;
    }
    if (HasFailure()) break;
  }
  g_interp_predecode = -1;
  g_psx_load_delay = load_delay;
  pgxp_ = record_ = masked_irq_ = 0;
  psx_guest_cycle_scale_set(1);
  before_run_ = nullptr;
}

// Each decoded operation's timing where it matters: it touches, in each of
// its register fields, the register a load just wrote (r5, a pointer into
// the data), in the load's delay slot and just after it, so that the step
// must close that register's window as the executor's does.
TEST_F(BlockEngine, ThePredecodedExecutorClosesEachFieldsLoadWindow) {
  using namespace mips;
  const std::vector<uint32_t> ops = {
      r(0x00, 0, 5, 7, 3), r(0x00, 0, 7, 5, 3), r(0x02, 0, 5, 7, 1), r(0x03, 0, 5, 7, 2),
      r(0x04, 8, 5, 7), r(0x04, 5, 8, 7), r(0x06, 5, 8, 5), r(0x07, 8, 5, 7),
      addu(7, 5, 8), addu(7, 8, 5), addu(5, 7, 8), r(0x23, 5, 8, 7), r(0x24, 8, 5, 7), r(0x25, 5, 8, 7),
      r(0x26, 8, 5, 7), r(0x27, 5, 8, 7), r(0x2A, 5, 8, 7), r(0x2B, 8, 5, 5),
      addiu(7, 5, 1), addiu(5, 7, 1), i(0x0A, 5, 7, 3), i(0x0B, 7, 5, 3), i(0x0C, 5, 7, 0xFF),
      i(0x0D, 7, 5, 0x10), i(0x0E, 5, 7, 0x8000), lui(5, 0x1234),
      i(0x20, 5, 7, 1), i(0x24, R_DATA, 5, 3), i(0x21, 5, 7, 2), i(0x25, R_DATA, 5, 6), lw(7, 4, 5), lw(5, 8, R_DATA),
      i(0x28, 5, 7, 1), i(0x28, R_DATA, 5, 0x11), i(0x29, 5, 7, 2), i(0x29, R_DATA, 5, 0x12), sw(7, 4, 5),
      sw(5, 0x14, R_DATA)};
  for (size_t k = 0; k < ops.size(); k++) {
    for (uint32_t gap : {0u, 1u, 3u}) {
      std::vector<uint32_t> p = {lw(5, 0x400, R_DATA)};
      for (uint32_t g = 0; g < gap; g++) p.push_back(addu(9, 9, 9));
      p.push_back(ops[k]);
      for (int g = 0; g < 4; g++) p.push_back(addu(6, 6, 6));
      p.push_back(brk());
      const std::string what = "operation " + std::to_string(k) + ", " + std::to_string(gap) + " after the slot";
      g_interp_predecode = 0;
      After slow = run(p, 9, 0);
      g_interp_predecode = 1;
      After fast = run(p, 9, 0);
      ASSERT_EQ(slow.end, PSX_RUN_BREAK) << what;
      expect_same_machine(fast, slow, what.c_str());
    }
  }
  g_interp_predecode = -1;
}

// Calls and returns between blocks, against the executor: a leaf called
// from several sites (each return takes its caller's link), nested calls,
// a callee whose return address moved on or that returns through another
// register, a return into a word the loop rewrites, and a callee that
// returns through its $ra to a caller that changed in between. Each with
// random register work in the callees, with and without an interrupt
// pending behind SR (every check takes the masked exit).
TEST_F(BlockEngine, CallsAndReturnsLeaveWhatTheExecutorLeaves) {
  using namespace mips;
  // Off the loop's cache lines: a refill leaves no link.
  const uint32_t leaf = kCode + 0x2400, nest = leaf + 0x100, skip = leaf + 0x200, other = leaf + 0x300,
                 two_exits = leaf + 0x400, flip = leaf + 0x500, rewritten = leaf + 0x600;
  auto loop = [&](const std::vector<uint32_t>& body) { return counted_loop(700, body); };
  struct Case {
    const char* what;
    std::vector<uint32_t> p;
    int returns_linked;  // the returns must take their callers' links
    int crosses = 1;     // blocks must run on through calls and returns
  };
  for (uint32_t seed = 61; seed <= 66; seed++) {
    Generator gen(seed);
    auto plain = [&](uint32_t n) {
      std::vector<uint32_t> v;
      for (uint32_t k = 0; k < n; k++) v.push_back(gen.plain());
      return v;
    };
    std::vector<uint32_t> leaf_w = plain(3 + gen.pick(6));
    leaf_w.push_back(jr(31));
    leaf_w.push_back(gen.plain());
    // Saves $ra in r22, calls the leaf twice, returns.
    const std::vector<uint32_t> nest_w = {addu(22, 31, 0), jal(leaf), gen.plain(), jal(leaf), gen.plain(),
                                          addu(31, 22, 0), jr(31), nop};
    // Returns one word past the word after its caller's slot.
    const std::vector<uint32_t> skip_w = {gen.plain(), addiu(31, 31, 4), jr(31), gen.plain()};
    // Returns through r23, which the caller set to its own return address.
    const std::vector<uint32_t> other_w = {gen.plain(), jr(23), gen.plain()};
    // Returns from two blocks on alternate passes, one after a load: the
    // same return site entered with two scoreboards.
    const std::vector<uint32_t> two_exits_w = {i(0x0C, R_LOOP, 12, 1), beq(12, 0, 2), gen.plain(),
                                               lw(5, 0, R_DATA), jr(31), gen.plain()};
    // Returns to the word after its caller's slot, or (r24 = 4) one past it.
    const std::vector<uint32_t> flip_w = {gen.plain(), r(0x26, 31, 24, 31), jr(31), gen.plain()};
    // Its first word is stored anew before each call.
    const std::vector<uint32_t> rewritten_w = {addiu(1, 1, 0), gen.plain(), jr(31), gen.plain()};
    const uint32_t rewrite_at = kCode + 4 * (2 + 8);  // the word after the call's slot below
    std::vector<Case> cases = {
        {"a leaf from three sites", loop({jal(leaf), gen.plain(), gen.plain(), jal(leaf), nop, jal(leaf), gen.plain()}), 1},
        {"nested calls", loop({jal(nest), nop, gen.plain(), jal(leaf), gen.plain()}), 1},
        {"a callee that moves its return address",
         loop({jal(skip), nop, addiu(12, 12, 1), gen.plain(), jal(leaf), nop}), 0},
        {"a return through another register",
         loop({lui(23, kCode >> 16), ori(23, 23, (kCode + 4 * (2 + 4)) & 0xFFFFu), jal(other), nop, gen.plain(),
               jal(leaf), nop}),
         0},
        {"a return into a rewritten word",
         // Each pass stores addiu r1, r1, (counter & 3) at the call's return site.
         loop({lui(13, 0x2421), i(0x0C, R_LOOP, 14, 3), r(0x25, 13, 14, 13), lui(15, rewrite_at >> 16),
               ori(15, 15, rewrite_at & 0xFFFFu), sw(13, 0, 15), jal(leaf), nop, addiu(1, 1, 1), gen.plain()}),
         0},
        {"a leaf that returns from two blocks", loop({jal(two_exits), nop, addu(6, 5, 5), jal(leaf), nop}), 1},
        {"calls through JALR", loop({lui(25, leaf >> 16), ori(25, 25, leaf & 0xFFFFu), jalr(31, 25), nop,
                                      gen.plain(), jalr(31, 25), gen.plain()}),
         1, 0},
        {"a return address changed inside the callee on alternate passes",
         loop({i(0x0C, R_LOOP, 24, 1), r(0x00, 0, 24, 24, 2), jal(flip), nop, addiu(1, 1, 1), gen.plain(),
               jal(leaf), nop}),
         1},
        {"a callee rewritten before each call",
         // addiu r1, r1, (counter & 3) stored as the callee's first word.
         loop({lui(13, 0x2421), i(0x0C, R_LOOP, 14, 3), r(0x25, 13, 14, 13), lui(15, rewritten >> 16),
               ori(15, 15, rewritten & 0xFFFFu), sw(13, 0, 15), jal(rewritten), nop, gen.plain(), jal(leaf), nop}),
         0},
        {"a page made dirty before each call",
         // A store into one of 128 pages nothing wrote before: the code
         // generation moves between the block's start and its call.
         loop({i(0x0C, R_LOOP, 14, 127), r(0x00, 0, 14, 14, 12), lui(15, 0x8014), addu(15, 15, 14), sw(0, 0, 15),
               jal(leaf), gen.plain(), gen.plain()}),
         1},
        {"a forward branch each way on alternate passes around calls",
         loop({jal(leaf), gen.plain(), i(0x0C, R_LOOP, 12, 1), beq(12, 0, 2), gen.plain(), addiu(1, 1, 3),
               jal(leaf), gen.plain()}),
         0},
    };
    const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> extra = {
        {leaf, leaf_w},           {nest, nest_w}, {skip, skip_w}, {other, other_w}, {two_exits, two_exits_w},
        {flip, flip_w}, {rewritten, rewritten_w}};
    for (const Case& c : cases) {
      for (int masked : {0, 1}) {
        const std::string what =
            std::string(c.what) + ", seed " + std::to_string(seed) + (masked ? ", masked interrupt" : "");
        masked_irq_ = masked;
        After slow = run(c.p, seed, 0, 20000000, extra);
        ASSERT_EQ(slow.end, PSX_RUN_BREAK) << what << " pc 0x" << std::hex << slow.cpu.pc;
        InterpBlockStats before, after;
        interp_blocks_stats(&before);
        After fast = run(c.p, seed, 1, 20000000, extra);
        interp_blocks_stats(&after);
        expect_same_machine(fast, slow, what.c_str());
        if (c.returns_linked)
          EXPECT_GT(after.returns_linked - before.returns_linked, 500u) << what << ": no return took its caller's link";
        if (c.crosses)
          EXPECT_GT(after.crossed - before.crossed, 500u) << what << ": no block ran on through a call or return";
      }
    }
    if (HasFailure()) break;
  }
  masked_irq_ = 0;
}

// A forward branch that goes one way on some passes and the other on the
// rest, jumping over a few words of the code after its slot, as an if
// without an else does: the block holds both ways when the words jumped
// over leave the load scoreboard as they found it, and leaves the branch
// otherwise (a load among them, a load in the slot). Against the executor,
// with a call around it, with and without an interrupt pending behind SR
// and precision tracking.
TEST_F(BlockEngine, ABranchJumpingOverWordsLeavesWhatTheExecutorLeaves) {
  using namespace mips;
  const uint32_t leaf = kCode + 0x2400;
  // 700 passes (the first word's immediate is the upper half of the count).
  auto loop = [&](const std::vector<uint32_t>& body) { return counted_loop(700, body); };
  const std::vector<uint32_t> leaf_w = {addu(6, 6, 7), r(0x26, 6, 5, 5), jr(31), addiu(7, 7, 1)};
  // Where the run yields at its instruction guard follows from the counts
  // the block keeps: 262,844 passes, a budget that ends the run at the
  // first yield.
  constexpr uint64_t kGuardBudget = 500000;
  struct Case {
    const char* what;
    std::vector<uint32_t> p;
    int jumps;  // the taken way must go on inside the block
  };
  const std::vector<Case> cases = {
      {"one word jumped over",
       loop({jal(leaf), nop, andi(12, R_LOOP, 1), beq(12, 0, 2), addiu(8, 8, 1), addiu(9, 9, 3), addu(10, 10, 9),
             jal(leaf), nop}),
       1},
      {"a store among three words jumped over",
       loop({jal(leaf), nop, andi(12, R_LOOP, 1), beq(12, 0, 4), addu(8, 8, 12), sw(8, 0x40, R_DATA),
             addiu(9, 9, 3), r(0x26, 10, 9, 10), jal(leaf), nop}),
       1},
      {"a jump to the call that ends the code after the slot",
       loop({jal(leaf), nop, andi(12, R_LOOP, 3), bne(12, 0, 3), addu(8, 8, 12), addiu(9, 9, 1), addiu(10, 10, 2),
             jal(leaf), nop}),
       1},
      {"a multiply jumped over, its result read after",
       loop({jal(leaf), nop, andi(12, R_LOOP, 1), beq(12, 0, 2), nop, r(0x18, 13, 14, 0), r(0x12, 0, 0, 15),
             addu(11, 11, 15), jal(leaf), nop}),
       1},
      {"a word jumped over on every pass",
       loop({jal(leaf), nop, andi(12, R_LOOP, 0), beq(12, 0, 2), addiu(8, 8, 1), addiu(9, 9, 3), addu(10, 10, 9),
             jal(leaf), nop}),
       1},
      // The block is the loop's pass (it closes with the return to the call
      // before it, or with the loop's own branch), the jump inside it.
      {"a loop of one block around a call, an if inside",
       loop({jal(leaf), addu(11, 11, 9), andi(12, R_LOOP, 1), beq(12, 0, 2), addiu(8, 8, 1), r(0x26, 11, 9, 11)}),
       1},
      {"a loop of one block, an if at its end",
       loop({andi(12, R_LOOP, 1), addu(11, 11, 12), beq(12, 0, 2), addiu(8, 8, 1), r(0x26, 11, 9, 11)}), 1},
      {"a load jumped over",
       loop({jal(leaf), nop, andi(12, R_LOOP, 1), beq(12, 0, 2), addiu(8, 8, 1), lw(9, 0x40, R_DATA),
             addu(10, 10, 9), jal(leaf), nop}),
       0},
      {"a load in the slot",
       loop({jal(leaf), nop, andi(12, R_LOOP, 1), beq(12, 0, 2), lw(9, 0x44, R_DATA), addiu(10, 10, 1),
             addu(11, 11, 9), jal(leaf), nop}),
       0},
  };
  for (const Case& c : cases) {
    for (uint64_t budget : {uint64_t(20000000), kGuardBudget}) {
      std::vector<uint32_t> p = c.p;
      if (budget == kGuardBudget) p[0] = lui(R_LOOP, 4);
      for (int pgxp : {0, 1}) {
        for (int masked : {0, 1}) {
          if (budget == kGuardBudget && (pgxp || masked)) continue;
          const std::string what = std::string(c.what) + (budget == kGuardBudget ? ", to the guard" : "") +
                                   (masked ? ", masked interrupt" : "") + (pgxp ? ", PGXP" : "");
          masked_irq_ = masked;
          pgxp_ = pgxp;
          After slow = run(p, 71, 0, budget, {{leaf, leaf_w}});
          const PgxpAfter slow_shadows = shadows_;
          ASSERT_EQ(slow.end, budget == kGuardBudget ? PSX_RUN_BUDGET : PSX_RUN_BREAK) << what;
          InterpBlockStats before, after;
          interp_blocks_stats(&before);
          After fast = run(p, 71, 1, budget, {{leaf, leaf_w}});
          interp_blocks_stats(&after);
          expect_same_machine(fast, slow, what.c_str());
          if (pgxp) expect_same_shadows(shadows_, slow_shadows, what.c_str());
          if (c.jumps && budget != kGuardBudget)
            EXPECT_GT(after.jumped_over - before.jumped_over, 300u) << what << ": the taken way left the block";
        }
      }
    }
    if (HasFailure()) break;
  }
  masked_irq_ = pgxp_ = 0;
}

// A loop through a call, its return and a forward branch jumping over a
// word on alternate passes, long enough for the interrupt check's periodic
// polls to come due many times, at each of a pass's crossings and at its
// end: the passes whose crossings are put off (their work made with the
// pass's end) leave the executor's counts of checks and exits throughout.
TEST_F(BlockEngine, LongLoopsThroughCallsMeetTheChecksPollsWhereTheExecutorDoes) {
  using namespace mips;
  const uint32_t leaf = kCode + 0x2400;
  const std::vector<uint32_t> body = {jal(leaf), addu(11, 11, R_LOOP), i(0x0C, R_LOOP, 12, 1), beq(12, 0, 2),
                                      addiu(1, 1, 1), r(0x26, 11, 1, 11)};
  const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> extra = {
      {leaf, {addu(14, 11, 1), r(0x00, 0, 14, 13, 3), jr(31), addu(12, 13, 11)}}};
  // A pass makes four checks: up to three taken branches ahead of the loop
  // bring the polls to each of its crossings and to its end.
  for (uint32_t ahead = 0; ahead < 4; ahead++) {
    std::vector<uint32_t> p;
    for (uint32_t k = 0; k < ahead; k++) p.insert(p.end(), {beq(0, 0, 1), nop});
    const std::vector<uint32_t> loop = counted_loop(40000, body);
    p.insert(p.end(), loop.begin(), loop.end());
    for (int masked : {0, 1}) {
      const std::string what = std::to_string(ahead) + " branches ahead" + (masked ? ", masked interrupt" : "");
      masked_irq_ = masked;
      After slow = run(p, 7, 0, 20000000, extra);
      ASSERT_EQ(slow.end, PSX_RUN_BREAK) << what;
      ASSERT_GT(slow.checks, 3u * 16384u) << what;
      InterpBlockStats before, after;
      interp_blocks_stats(&before);
      After fast = run(p, 7, 1, 20000000, extra);
      interp_blocks_stats(&after);
      expect_same_machine(fast, slow, what.c_str());
      EXPECT_GT(after.crossed - before.crossed, 100000u) << what;
      EXPECT_GT(after.jumped_over - before.jumped_over, 15000u) << what;
    }
  }
  masked_irq_ = 0;
}

// What code outside a block sees when the block calls it in the middle
// of its run (here a RAM write observer, told of each store through the
// memory map): guest time and the interrupt checks made so far, as the
// executor leaves them there, though the block crossed calls, returns and
// branches before it, jumped over words, or looped on a return.
struct SeenAtStore {
  uint64_t now, checks, fast_none, fast_sr, maintenance;
  uint32_t address;
  bool operator==(const SeenAtStore&) const = default;
};
std::vector<SeenAtStore> g_seen_at_store;
PsxIrqDiag g_seen_from;  // the counters as the run starts

TEST_F(BlockEngine, CodeCalledFromABlockSeesTheCountsItsCrossingsLeft) {
  using namespace mips;
  const uint32_t leaf = kCode + 0x2400, other = leaf + 0x100;
  auto loop = [&](const std::vector<uint32_t>& body) { return counted_loop(300, body); };
  // A leaf that stores (a byte: always through the memory map) after its
  // work, and one that stores a word.
  const std::vector<uint32_t> leaf_w = {addu(6, 6, 7), i(0x28, R_DATA, 6, 0x80), jr(31), addiu(7, 7, 1)};
  const std::vector<uint32_t> other_w = {r(0x26, 6, 5, 5), sw(5, 0x84, R_DATA), jr(31), nop};
  const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> extra = {{leaf, leaf_w}, {other, other_w}};
  const struct {
    const char* what;
    std::vector<uint32_t> p;
  } cases[] = {
      {"a leaf called once a pass", loop({jal(leaf), addu(11, 11, 9), andi(12, R_LOOP, 1), nop})},
      {"two callees, a store between them",
       loop({jal(leaf), nop, sw(11, 0x88, R_DATA), jal(other), addu(11, 11, 6)})},
      {"a branch jumping over a store",
       loop({jal(leaf), addu(11, 11, 9), andi(12, R_LOOP, 1), beq(12, 0, 2), addiu(8, 8, 1),
             i(0x28, R_DATA, 8, 0x8C), jal(other), nop})},
  };
  // Told of the run's stores only, with the counts since its start.
  before_run_ = [] {
    g_seen_at_store.clear();
    g_seen_from = g_psx_irq_diag;
    psx_set_ram_write_observer([](uint32_t a, int) {
      const PsxIrqDiag& d = g_psx_irq_diag;
      g_seen_at_store.push_back({psx_get_cycle_count(), d.path_entry - g_seen_from.path_entry,
                                 d.path_fast_none - g_seen_from.path_fast_none,
                                 d.path_fast_sr - g_seen_from.path_fast_sr,
                                 d.fast_maintenance - g_seen_from.fast_maintenance, a});
    });
  };
  for (const auto& c : cases) {
    for (int masked : {0, 1}) {
      const std::string what = std::string(c.what) + (masked ? ", masked interrupt" : "");
      masked_irq_ = masked;
      After slow = run(c.p, 73, 0, 20000000, extra);
      psx_set_ram_write_observer(nullptr);
      const std::vector<SeenAtStore> executor = g_seen_at_store;
      ASSERT_EQ(slow.end, PSX_RUN_BREAK) << what;
      InterpBlockStats before, after;
      interp_blocks_stats(&before);
      After fast = run(c.p, 73, 1, 20000000, extra);
      psx_set_ram_write_observer(nullptr);
      interp_blocks_stats(&after);
      expect_same_machine(fast, slow, what.c_str());
      ASSERT_GE(executor.size(), 300u) << what;
      ASSERT_EQ(g_seen_at_store.size(), executor.size()) << what;
      for (size_t k = 0; k < executor.size(); k++)
        ASSERT_TRUE(g_seen_at_store[k] == executor[k])
            << what << ": store " << k << " at 0x" << std::hex << executor[k].address << std::dec << ", time "
            << g_seen_at_store[k].now << " for " << executor[k].now << ", checks " << g_seen_at_store[k].checks
            << " for " << executor[k].checks << ", polls counter " << g_seen_at_store[k].maintenance << " for "
            << executor[k].maintenance;
      EXPECT_GT(after.crossed - before.crossed, 500u) << what << ": no block ran on through its transfers";
    }
  }
  before_run_ = nullptr;
  masked_irq_ = 0;
}

}  // namespace

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_ws.h"

namespace {

// Widescreen with nothing to decide at interpreted instructions (no site
// table, no automatic classifier) leaves the blocks running, and the
// machine as the executor leaves it, with widescreen on or off.
TEST_F(BlockEngine, WidescreenWithoutSitesLeavesTheBlocksRunning) {
  Generator gen(7);
  const std::vector<uint32_t> p = looped(gen, 150, 20);
  After off = run(p, 7, 1);
  ASSERT_EQ(off.end, PSX_RUN_BREAK);
  for (int mode : {WS_MODE_PROJECTION, WS_MODE_NATIVE_WIDE}) {
    SCOPED_TRACE(mode);
    gpu_ws_configure(16, 9, 0, 0, mode);
    EXPECT_EQ(g_psx_unusual & PSX_UNUSUAL_WIDESCREEN, 0u);
    compare(p, 7, "widescreen without sites");  // the engine ran and matched the executor
    expect_same_machine(run(p, 7, 1), off, "widescreen on and off");
  }
  gpu_ws_configure(4, 3, 0, 0, WS_MODE_OFF);
}

}  // namespace

// A match of the test's own: the netplay stand-ins answer "no match".
namespace {
int s_match = 0;
uint64_t s_chained_at_present = UINT64_MAX;
}  // namespace
int psx_netplay_active() { return s_match; }
// The machine asks about a match through its table: these fakes answer.
static const bool s_match_fakes = [] {
  PsxMatchQueries q = {};
  q.active = psx_netplay_active;
  psx_match_set(&q);
  return true;
}();


namespace {

// During a match the interrupt check has work of its own only now and
// then; otherwise a loop's passes chain as they do solo and leave the same
// machine. A vblank's presentation waiting for the check is that work: no
// pass chains before the check has run it.
TEST_F(BlockEngine, AMatchChainsLikeASoloRunUntilAPresentationWaits) {
  using namespace mips;
  const std::vector<uint32_t> p = {lui(R_LOOP, 0), ori(R_LOOP, R_LOOP, 3000), addu(1, 1, 2), addiu(2, 2, 1),
                                   addiu(R_LOOP, R_LOOP, -1), bne(R_LOOP, 0, -4), nop, brk()};
  masked_irq_ = 1;
  After slow = run(p, 5, 0);
  s_match = 1;
  InterpBlockStats before, after;
  interp_blocks_stats(&before);
  After fast = run(p, 5, 1);
  interp_blocks_stats(&after);
  expect_same_machine(fast, slow, "a match");
  EXPECT_GT(after.chained, before.chained) << "a match's passes chain";

  // The same with a presentation armed as the run starts.
  before_run_ = [] {
    gpu_set_vblank_callback([] {
      InterpBlockStats now;
      interp_blocks_stats(&now);
      s_chained_at_present = now.chained;
    });
    gpu_vblank_arm_deferred_present();
  };
  interp_blocks_stats(&before);
  fast = run(p, 5, 1);
  interp_blocks_stats(&after);
  before_run_ = nullptr;
  gpu_set_vblank_callback(nullptr);
  s_match = 0;
  expect_same_machine(fast, slow, "a match with a presentation waiting");
  EXPECT_EQ(s_chained_at_present, before.chained) << "the check ran the presentation before any pass chained";
  EXPECT_GT(after.chained, before.chained) << "then the passes chain again";
  EXPECT_EQ(gpu_vblank_present_pending(), 0);
}

// A render pass freezes guest time: the interrupt check between blocks does
// nothing then, so a pass's loops chain as a solo run's do (each transfer
// back in the dispatcher made a pass's drawing code run at half speed) and
// leave what the executor leaves, its stores routed to the pass.
PsxCycleSave s_pass_save;
int store_in_ram(const RenderPassStoreView* view, uint32_t address, uint32_t value, unsigned width) {
  uint8_t* at = (address & 0x1FFFFC00u) == 0x1F800000u ? view->scratchpad + (address & 0x3FFu)
                                                        : view->ram + (address & (view->ram_size - 1u));
  std::memcpy(at, &value, width);
  return -1;
}

TEST_F(BlockEngine, ARenderPassChainsItsBlocksAndLeavesWhatTheExecutorLeaves) {
  const RenderPassRouting routing = {nullptr, store_in_ram};
  render_pass_routing_set(&routing);
  masked_irq_ = 1;
  before_run_ = [] { ASSERT_EQ(psx_cycle_freeze_begin(&s_pass_save, 0, nullptr), 1); };
  for (uint32_t seed = 301; seed <= 310; seed++) {
    Generator gen(seed);
    const std::vector<uint32_t> p = looped(gen, 20 + gen.pick(200), 20 + gen.pick(40));
    const std::string what = "pass, seed " + std::to_string(seed);
    After slow = run(p, seed, 0);
    psx_cycle_freeze_end(&s_pass_save);
    InterpBlockStats before, after;
    interp_blocks_stats(&before);
    After fast = run(p, seed, 1);
    psx_cycle_freeze_end(&s_pass_save);
    interp_blocks_stats(&after);
    EXPECT_EQ(slow.end, PSX_RUN_BREAK) << what;
    expect_same_machine(fast, slow, what.c_str());
    EXPECT_GT(after.chained, before.chained) << what << ": the pass's blocks went back to the dispatcher";
    if (HasFailure()) break;
  }
  before_run_ = nullptr;
  render_pass_routing_set(nullptr);
}

}  // namespace

#include "diag/debug_server/debug_server_state.h"
#include "tests/interp/block_watch_probes.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_draw_distance.h"
#include "runtime/core/psx_mod_immediate.h"

namespace {

// ---- modes answered at site instructions ----------------------------------------------------

// A counted loop around a random body, with three instructions that the
// modes below have sites at just before the counter (on the page after the
// loop's start). *site gets the address of the first.
// Their registers are none the random body writes.
//   site + 0: addiu r22, r22, 7     widescreen bias site, immediate patch site
//   site + 4: addiu r23, r23, 97
//   site + 8: slti  r24, r23, 200   clamp site on r23, widescreen SLTI site
//   site + 12: addu r25, r25, r24
std::vector<uint32_t> looped_with_sites(uint32_t seed, uint32_t* site,
                                        uint32_t third = mips::i(0x0A, 23, 24, 200),
                                        uint32_t first = mips::addiu(22, 22, 7)) {
  Generator gen(seed);
  std::vector<uint32_t> p = looped(gen, 110, 30);
  const std::vector<uint32_t> words = {first, mips::addiu(23, 23, 97), third,
                                       mips::addu(25, 25, 24)};
  const size_t at = p.size() - 4;
  p.insert(p.begin() + (long)at, words.begin(), words.end());
  uint32_t& bne = p[at + words.size() + 1];
  bne = (bne & 0xFFFF0000u) | ((bne - (uint32_t)words.size()) & 0xFFFFu);
  *site = kCode + 4 * (uint32_t)at;
  return p;
}

// The mode of the case being run, switched on just before each run (the
// machine is made afresh for each).
std::function<void()> s_mode_on;
void mode_on() {
  if (s_mode_on) s_mode_on();
}

constexpr uint32_t kFar = 0x80180000u;  // no code there

class SiteModes : public BlockEngine {
 protected:
  void TearDown() override {
    s_mode_on = nullptr;
    before_run_ = nullptr;
    gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
    gpu_ws_set_cull_screen_x_sites(nullptr, 0);
    gpu_ws_set_margin_override(-1);
    gpu_ws_configure(4, 3, 0, 0, WS_MODE_OFF);
    psx_mod_immediate_reset();
    psx_mod_immediate_set_sites(nullptr, 0);
    psx_mod_set_draw_distance_clamp(0);
    psx_draw_distance_set_clamp_sites(nullptr, 0);
    psx_game_tables_register(nullptr);
    debug_cyc_watch_disarm();
    s_dirty_break.active = 0;
    s_dirty_break.hits = 0;
    debug_server_dirty_break_maybe_pause(0, nullptr);  // refreshes the watch bit
    BlockEngine::TearDown();
  }
};

void widescreen_on() {
  gpu_ws_configure(16, 9, 0, 0, WS_MODE_PROJECTION);
  gpu_ws_set_margin_override(40);
}

void immediate_site(uint32_t at, uint32_t reg = 22) {
  PsxModImmediateSite s;
  s.address = at;
  s.expected = mips::addiu(reg, reg, 7);
  s.group = 2;
  s.count = 1;
  s.values[0] = 0x1234;
  psx_mod_immediate_set_sites(&s, 1);
  psx_mod_immediate_reset();
  psx_mod_immediate_begin_session(false);
  psx_mod_immediate_begin_activation();
  psx_mod_set_immediate_selector(2, 1);
  psx_mod_immediate_end_activation();
}

// The game's text holds the sites' page but not the loop's start: clamps
// apply there, and the run starts outside it.
void clamp_site(uint32_t at) {
  static PsxGameTables text{};
  text.text_lo = 0x00101000u;
  text.text_hi = 0x00102000u;
  psx_game_tables_register(&text);
  DrawDistanceClampSite s;
  s.address = at;
  s.expected = mips::i(0x0A, 23, 24, 200);
  s.reg = 23;
  s.max = 100;
  psx_draw_distance_set_clamp_sites(&s, 1);
  psx_mod_set_draw_distance_clamp(1);
}

// Each mode that answers at certain instructions, with its site far from
// the loop and inside it: the blocks keep running (they leave the site
// instructions to the executor) and leave the machine the executor leaves,
// and a site inside the loop changes what the program computes.
TEST_F(SiteModes, ModesAnsweredAtSitesLeaveWhatTheExecutorLeaves) {
  uint32_t site = 0;
  const std::vector<uint32_t> p = looped_with_sites(31, &site);
  ASSERT_GE(site & 0x1FFFFFFFu, 0x00101000u) << "the sites sit on the page after the loop's start";
  struct Case {
    const char* what;
    std::function<void()> on;
    bool hits;  // the mode changes the machine
  };
  const uint32_t s0 = site, s2 = site + 8;
  const std::vector<Case> cases = {
      {"widescreen, a site far from the loop", [] { widescreen_on(); gpu_ws_set_cull_screen_x_sites(&kFar, 1); }, false},
      {"widescreen, sites inside the loop",
       [s0, s2] {
         widescreen_on();
         gpu_ws_set_explicit_cull_sites(&s0, 1, &s2, 1, nullptr, 0);
       },
       true},
      {"immediate patch, a miss", [] { immediate_site(kFar); }, false},
      {"immediate patch, a hit", [s0] { immediate_site(s0); }, true},
      {"clamp, a miss", [] { clamp_site(kFar); }, false},
      {"clamp, a hit", [s2] { clamp_site(s2); }, true},
      {"widescreen sites inside the loop under a cycle scale",
       [s0, s2] {
         widescreen_on();
         gpu_ws_set_explicit_cull_sites(&s0, 1, &s2, 1, nullptr, 0);
         psx_guest_cycle_scale_set(1);
         psx_guest_cycle_scale_set(3);
       },
       true},
  };
  before_run_ = mode_on;
  s_mode_on = nullptr;
  const After plain = run(p, 31, 1);
  ASSERT_EQ(plain.end, PSX_RUN_BREAK);
  // Each also with precision tracking in CPU mode: the site steps call the
  // executor's hooks, the blocks' own steps theirs, in the same order.
  for (int pg : {0, 1})
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SCOPED_TRACE(pg ? "precision tracking" : "no tracking");
    pgxp_ = pg;
    s_mode_on = c.on;
    compare(p, 31, c.what);
    const uint32_t bits = g_psx_unusual & PSX_UNUSUAL_AT_SITES;
    EXPECT_NE(bits, 0u) << "the mode is on";
    // The executor's decoded words run under the mode too, all but the
    // sites, which go to the whole executor: the same machine.
    g_interp_predecode = 0;
    const After whole = run(p, 31, 0);
    g_interp_predecode = 1;
    const After decoded = run(p, 31, 0);
    g_interp_predecode = -1;
    expect_same_machine(decoded, whole, "the executor's decoded words");
    const After fast = run(p, 31, 1);
    const bool same = std::memcmp(fast.cpu.gpr, plain.cpu.gpr, sizeof plain.cpu.gpr) == 0;
    EXPECT_EQ(!same, c.hits) << "the site inside the loop is answered";
    psx_guest_cycle_scale_set(1);
    TearDown();
    SetUp();
    before_run_ = mode_on;
  }
}

// An SLTU listed as a screen-x band site only is answered inside the block
// (the band test of its registers at the margin in force); listed also as a
// keep site, or with another site mode on, it goes to the executor. Both
// leave the machine, and the shadows, the executor alone leaves.
TEST_F(SiteModes, AScreenXBandSltuLeavesWhatTheExecutorLeaves) {
  uint32_t site = 0;
  // r22 counts down from 0: as unsigned it is never below r23, as a
  // screen x it is inside the band for the first passes.
  const uint32_t sltu = mips::r(0x2B, 22, 23, 24);  // sltu r24, r22, r23
  const std::vector<uint32_t> p = looped_with_sites(33, &site, sltu, mips::addiu(22, 22, -7));
  const uint32_t s2 = site + 8;
  static uint32_t s_at;
  s_at = s2;
  struct Case {
    const char* what;
    std::function<void()> on;
    bool hits;
  };
  const std::vector<Case> cases = {
      {"the band alone", [] { widescreen_on(); gpu_ws_set_cull_screen_x_sites(&s_at, 1); }, true},
      {"the band at no margin",
       [] {
         widescreen_on();
         gpu_ws_set_margin_override(0);
         gpu_ws_set_cull_screen_x_sites(&s_at, 1);
       },
       false},
      {"the band and a keep site",
       [] {
         widescreen_on();
         gpu_ws_set_cull_screen_x_sites(&s_at, 1);
         static const uint32_t e[] = {mips::r(0x2B, 22, 23, 24)};
         static const int32_t v[] = {1};
         gpu_ws_set_cull_keep_sites(&s_at, e, v, 1);
       },
       true},
      {"the band and an immediate patch elsewhere",
       [] {
         widescreen_on();
         gpu_ws_set_cull_screen_x_sites(&s_at, 1);
         immediate_site(kFar);
       },
       true},
  };
  before_run_ = mode_on;
  s_mode_on = nullptr;
  const After plain = run(p, 33, 1);
  ASSERT_EQ(plain.end, PSX_RUN_BREAK);
  for (int pg : {0, 1})
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(pg ? "precision tracking" : "no tracking");
      pgxp_ = pg;
      s_mode_on = c.on;
      compare(p, 33, c.what);
      const After fast = run(p, 33, 1);
      const bool same = std::memcmp(fast.cpu.gpr, plain.cpu.gpr, sizeof plain.cpu.gpr) == 0;
      EXPECT_EQ(!same, c.hits) << "the band answers at the site";
      gpu_ws_set_cull_keep_sites(nullptr, nullptr, nullptr, 0);
      TearDown();
      SetUp();
      before_run_ = mode_on;
    }
}

// The debug server's block watch: a cycle watch on the loop's head (which
// the blocks reach by chaining) and on a region inside the loop, and a
// dirty-RAM break inside it record the same hits, cycles and registers
// with the blocks as with the executor, and the blocks keep running.
TEST_F(SiteModes, BlockWatchSeesWhatItSeesOnTheExecutor) {
  attach_block_watch();  // the interpreter reaches the watch through the server's probes
  uint32_t site = 0;
  const std::vector<uint32_t> p = looped_with_sites(32, &site);
  struct Seen {
    uint32_t hits;
    std::vector<CycWatchHit> ring;
    DebugDirtyBreak brk;
  };
  auto watch = [&](int blocks, std::function<void()> arm) {
    s_dirty_break.hits = 0;
    s_mode_on = arm;
    before_run_ = mode_on;
    InterpBlockStats before, after;
    interp_blocks_stats(&before);
    const After m = run(p, 32, blocks);
    interp_blocks_stats(&after);
    if (blocks) EXPECT_GT(after.runs - before.runs, 100u) << "the blocks kept running";
    EXPECT_EQ(m.end, PSX_RUN_BREAK);
    Seen s{s_cyc_watch.hits, {}, s_dirty_break};
    s.ring.assign(s_cyc_watch.ring, s_cyc_watch.ring + std::min<uint32_t>(s_cyc_watch.hits, DEBUG_CYC_WATCH_RING));
    return std::make_pair(s, m);
  };
  const uint32_t head = kCode + 8, s0 = site, s3 = site + 12;
  const std::vector<std::pair<const char*, std::function<void()>>> arms = {
      {"point watch on the loop's head", [head] { debug_cyc_watch_arm(head, 0, 20); }},
      {"region watch inside the loop", [s0, s3] { debug_cyc_watch_arm(s0, s3, 20); }},
      {"dirty-RAM break inside the loop", [s3] { debug_dirty_break_arm(s3, s3 + 4); }},
  };
  for (const auto& [what, arm] : arms) {
    SCOPED_TRACE(what);
    auto [slow, slow_m] = watch(0, arm);
    auto [fast, fast_m] = watch(1, arm);
    expect_same_machine(fast_m, slow_m, what);
    EXPECT_EQ(fast.hits, slow.hits);
    ASSERT_EQ(fast.ring.size(), slow.ring.size());
    for (size_t k = 0; k < slow.ring.size(); k++) {
      EXPECT_EQ(fast.ring[k].pc, slow.ring[k].pc) << k;
      EXPECT_EQ(fast.ring[k].cycles, slow.ring[k].cycles) << k;
    }
    EXPECT_EQ(fast.brk.hits, slow.brk.hits);
    EXPECT_EQ(fast.brk.target, slow.brk.target);
    EXPECT_EQ(fast.brk.a0, slow.brk.a0);
    EXPECT_EQ(fast.brk.ra, slow.brk.ra);
    debug_cyc_watch_disarm();
    s_dirty_break.hits = 0;
  }
}

// Changing a site table rebuilds the blocks classified under the old one:
// the same loop run three times on one machine (blocks kept between the
// runs) with no site, a patch selected inside it, and the patch gone again
// leaves what the executor leaves each time.
TEST_F(SiteModes, ATableChangeRebuildsTheBlocks) {
  using namespace mips;
  const uint32_t s0 = kCode + 12;
  const std::vector<uint32_t> p = {lui(R_LOOP, 0), ori(R_LOOP, R_LOOP, 500),
                                   addu(6, 6, 5),          // loop:
                                   addiu(5, 5, 7),         // the site
                                   addiu(R_LOOP, R_LOOP, -1),
                                   bne(R_LOOP, 0, -4), nop, brk()};
  auto three = [&](int blocks) {
    InterpMachine::TearDown();
    InterpMachine::SetUp();
    machine_prepare_run(blocks);
    for (size_t k = 0; k < p.size(); k++) psx_host_write_word(kCode + 4 * (uint32_t)k, p[k]);
    std::vector<After> out;
    for (int on : {0, 1, 0}) {
      if (on) immediate_site(s0, 5);
      else psx_mod_immediate_set_sites(nullptr, 0);
      cpu.pc = kCode;
      out.push_back(machine_run(&cpu, 1000000));
      EXPECT_EQ(out.back().end, PSX_RUN_BREAK);
    }
    return out;
  };
  g_interp_predecode = 0;
  const std::vector<After> whole = three(0);
  g_interp_predecode = -1;
  const std::vector<After> slow = three(0), fast = three(1);
  for (size_t k = 0; k < slow.size(); k++) {
    expect_same_machine(fast[k], slow[k], "after a table change");
    // The executor's decoded words are classified again as well.
    expect_same_machine(slow[k], whole[k], "after a table change, the executor's decoded words");
  }
  EXPECT_EQ(slow[1].cpu.gpr[5] - slow[0].cpu.gpr[5], 500u * 0x1234u) << "the executor applied the patch";
  EXPECT_EQ(slow[2].cpu.gpr[5] - slow[1].cpu.gpr[5], 500u * 7u) << "and saw it go";
  EXPECT_EQ(fast[1].cpu.gpr[5] - fast[0].cpu.gpr[5], 500u * 0x1234u) << "the patch was applied inside the loop";
  EXPECT_EQ(fast[2].cpu.gpr[5] - fast[1].cpu.gpr[5], 500u * 7u) << "and is gone again";
}

}  // namespace

namespace {

// Under a cycle scale the blocks charge what the executor charges, scaled
// charge by charge with the fraction carried: random programs (loads,
// stores to RAM, the scratchpad and I/O, the multiply unit, branches) leave
// the same machine, guest time and the carried fraction included, at a
// scale whose factor is exact and at ones whose factor leaves a fraction.
TEST_F(BlockEngine, UnderACycleScaleRandomProgramsLeaveWhatTheExecutorLeaves) {
  static uint32_t scale;
  before_run_ = [] {
    psx_guest_cycle_scale_set(1);  // a fresh fraction
    psx_guest_cycle_scale_set(scale);
  };
  for (uint32_t sc : {2u, 3u, 7u}) {
    scale = sc;
    for (uint32_t seed = 301; seed <= 310; seed++) {
      Generator gen(seed);
      std::vector<uint32_t> p = looped(gen, 20 + gen.pick(200), 5 + gen.pick(30));
      std::string what = "scale " + std::to_string(sc) + " seed " + std::to_string(seed);
      After slow = run(p, seed, 0);
      const uint32_t slow_frac = g_psx_gcs_frac;
      InterpBlockStats before, after;
      interp_blocks_stats(&before);
      After fast = run(p, seed, 1);
      interp_blocks_stats(&after);
      EXPECT_GT(after.runs, before.runs) << what << ": the engine never ran";
      EXPECT_EQ(slow.end, PSX_RUN_BREAK) << what;
      expect_same_machine(fast, slow, what.c_str());
      EXPECT_EQ(g_psx_gcs_frac, slow_frac) << what;
      if (HasFailure()) break;
    }
  }
  psx_guest_cycle_scale_set(1);
  before_run_ = nullptr;
}

// Under a cycle scale the blocks keep what scales a latency with the carried
// fraction on its own (the multiply unit, a fetch that refills the cache):
// the charges after it are scaled from the fraction it left, and the loops
// run in the blocks pass after pass rather than on the executor.
TEST_F(BlockEngine, UnderACycleScaleLatenciesAndRefillsStayInTheBlocks) {
  using namespace mips;
  const uint32_t b = kCode + 0x3800, c = b + 0x1000;  // on each other's cache lines
  struct Case {
    const char* what;
    std::vector<uint32_t> p;
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> extra;
  };
  const uint32_t passes = 600;
  auto loop = [&](const std::vector<uint32_t>& body) { return counted_loop(passes, body); };
  const std::vector<Case> cases = {
      {"multiply, read later", loop({r(0x18, 1, 2, 0), addu(4, 4, 1), nop, nop, r(0x12, 0, 0, 3), addu(1, 1, 3)}), {}},
      {"divide and multiply", loop({r(0x1B, 1, 2, 0), addiu(2, 2, 7), r(0x19, 2, 1, 0), addu(5, 5, 2)}), {}},
      // Two callees sharing cache lines: every call refills.
      {"calls that refill",
       loop({(0x03u << 26) | ((b >> 2) & 0x3FFFFFFu), nop, (0x03u << 26) | ((c >> 2) & 0x3FFFFFFu), nop}),
       {{b, {addiu(1, 1, 1), r(0x18, 1, 1, 0), jr(31), nop}}, {c, {addiu(2, 2, 1), addiu(4, 4, 2), jr(31), nop}}}},
  };
  static uint32_t scale;
  before_run_ = [] {
    psx_guest_cycle_scale_set(1);
    psx_guest_cycle_scale_set(scale);
  };
  for (uint32_t sc : {2u, 3u, 7u}) {
    scale = sc;
    for (const Case& k : cases) {
      const std::string what = std::string(k.what) + ", scale " + std::to_string(sc);
      After slow = run(k.p, 31, 0, 20000000, k.extra);
      const uint32_t slow_frac = g_psx_gcs_frac;
      InterpBlockStats before, after;
      interp_blocks_stats(&before);
      After fast = run(k.p, 31, 1, 20000000, k.extra);
      interp_blocks_stats(&after);
      ASSERT_EQ(slow.end, PSX_RUN_BREAK) << what;
      expect_same_machine(fast, slow, what.c_str());
      EXPECT_EQ(g_psx_gcs_frac, slow_frac) << what;
      EXPECT_GE(after.runs - before.runs, passes - 10) << what << ": the passes left the blocks";
    }
  }
  psx_guest_cycle_scale_set(1);
  before_run_ = nullptr;
}

}  // namespace
