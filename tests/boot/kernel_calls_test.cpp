// Kernel calls one at a time, made the way a program makes them (the call
// vector with the function number in t1) on a machine whose kernel is
// installed: printf's formatting, the heap's edges, table dispatch to a
// patched entry, unknown numbers, the root counter registers, events,
// blessing of the kernel bodies and SYSTEM.CNF.
#include <cstdarg>

#include "host/host_startup.h"
#include "runtime/core/guest_tty.h"
#include "runtime/core/kernel_patch_ranges.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_kernel.h"
#include "runtime/core/psx_kernel_boot.h"
#include "tests/boot/boot_machine.h"

namespace {

constexpr uint32_t kRet = 0x80000F40u;   // where the calls return to (never run)
constexpr uint32_t kData = 0x80100000u;  // the test's guest data
constexpr uint32_t kStack = 0x801FFF00u;

// Installs the kernel with no disc and makes single calls into it. A test places strings or bytes
// in guest memory with put and str, passes their addresses to call, and compares the returned v0
// and the console text from tty.
class KernelCalls : public BootMachine {
 protected:
  CPUState& cpu = g_boot_cpu;
  // Next free guest address. It only moves forward, so earlier copies stay valid for the whole
  // case; each case gets a new fixture and starts at kData again.
  uint32_t data_at = kData;

  void SetUp() override {
    BootMachine::SetUp();
    host_machine_init(&cpu, nullptr);
    char err[160] = "";
    ASSERT_EQ(psx_kernel_install(&cpu, PsxKernelConfig{}, err, sizeof err), 0) << err;
    // The console ring is emptied below as well, so that tty() holds only what the case itself
    // prints.
    cpu.gpr[29] = kStack;
    psx_guest_tty_reset();
  }
  // Guest copies of host data, one after the other.
  uint32_t put(const void* p, size_t n) {
    const uint32_t at = data_at;
    for (size_t i = 0; i < n; ++i) psx_write_byte(at + (uint32_t)i, ((const uint8_t*)p)[i]);
    // Rounds the size up to 8, so the next copy starts aligned: 5 bytes advance the address by 8,
    // and 9 bytes by 16.
    data_at += (uint32_t)((n + 7) & ~size_t(7));
    return at;
  }
  uint32_t str(const char* s) { return put(s, std::strlen(s) + 1); }
  // One call: a0..a3 then the stack, as the console's calling convention.
  uint32_t call(uint32_t table, uint32_t fn, std::initializer_list<uint32_t> args = {}) {
    int i = 0;
    for (uint32_t a : args) {
      // The fifth argument has i = 4 and lands at kStack + 16, since the convention reserves the
      // first sixteen stack bytes for a0 to a3 even though they travel in registers.
      if (i < 4)
        cpu.gpr[4 + i] = a;
      else
        psx_write_word(kStack + 4 * (uint32_t)i, a);
      ++i;
    }
    cpu.gpr[9] = fn;
    cpu.gpr[31] = kRet;
    // Set again for each call, because the stack arguments above were written relative to kStack.
    cpu.gpr[29] = kStack;
    EXPECT_EQ(psx_dispatch_call(&cpu, table, kRet), 1);
    return cpu.gpr[2];
  }
  std::string tty() {
    // Static scratch for the snapshot; the returned string is a copy, so a later call does not
    // change an earlier result.
    static uint8_t buf[PSX_GUEST_TTY_RING];
    size_t n = psx_guest_tty_snapshot(buf, sizeof buf, nullptr);
    return std::string(reinterpret_cast<char*>(buf), n);
  }
};

TEST_F(KernelCalls, PrintfFormatsAsTheConsolesDoes) {
  struct Case {
    const char* fmt;
    std::vector<uint32_t> args;
    // Null marks the string case, whose arguments are guest addresses known only once the strings
    // have been placed.
    const char* out;
  } cases[] = {
      {"%d|%i|%u", {(uint32_t)-5, 17, 0xFFFFFFFFu}, "-5|17|4294967295"},
      {"[%5d][%-5d][%05d][%+d][% d]", {42, 42, 42, 42, 42}, "[   42][42   ][00042][+42][ 42]"},
      {"%x %X %#x %o %#o", {0xBEEF, 0xBEEF, 255, 8, 8}, "beef BEEF 0xff 10 010"},
      {"%.3d|%.0d|%8.3x", {7, 0, 0xA}, "007||     00a"},
      {"%c%c|%s|%.2s|%6s|%-6s|", {'o', 'k', 0, 0, 0, 0}, nullptr},
      {"%ld %hd %p %%", {3, 4, 0x80001234u}, "3 4 0x80001234 %"},
      {"%*d|%-*d|", {4, 9, 3, 1}, "   9|1  |"},
      {"[%2-d][%3+d][%2-x]", {7, 5, 10}, "[7 ][ +5][a ]"},
      {"%q", {}, "%q"},
      // The alternate form adds nothing to a zero, as C's printf.
      {"%#x|%#X|%#o|%#.0o|%#5x|%#.3o", {0, 0, 0, 0, 0, 8}, "0|0|0|0|    0|010"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fmt);
    psx_guest_tty_reset();
    // The format's guest address is the first argument, so a case with three values makes a call
    // with four.
    std::vector<uint32_t> args{str(c.fmt)};
    std::string want = c.out ? c.out : "";
    if (!c.out) {  // the string case: its arguments are guest strings
      const uint32_t s = str("text");
      // Two characters for the %c pair, then the same string for the four %s forms.
      args.insert(args.end(), {'o', 'k', s, s, s, s});
      want = "ok|text|te|  text|text  |";
    } else {
      args.insert(args.end(), c.args.begin(), c.args.end());
    }
    std::initializer_list<uint32_t> none = {};
    (void)none;
    uint32_t n = 0;
    // call takes an initializer list, which cannot be built from a vector at run time, so each
    // argument count in use is spelled out. A new case with another count ends in the default
    // branch until it is added here.
    switch (args.size()) {
      case 1: n = call(0xA0, 0x3F, {args[0]}); break;
      case 3: n = call(0xA0, 0x3F, {args[0], args[1], args[2]}); break;
      case 4: n = call(0xA0, 0x3F, {args[0], args[1], args[2], args[3]}); break;
      case 5: n = call(0xA0, 0x3F, {args[0], args[1], args[2], args[3], args[4]}); break;
      case 6: n = call(0xA0, 0x3F, {args[0], args[1], args[2], args[3], args[4], args[5]}); break;
      case 7: n = call(0xA0, 0x3F, {args[0], args[1], args[2], args[3], args[4], args[5], args[6]}); break;
      default: FAIL() << args.size();
    }
    EXPECT_EQ(tty(), want);
    // printf returns the number of characters printed: 2 for the unknown "%q", which comes out
    // unchanged.
    EXPECT_EQ(n, want.size());
  }
  // A null string prints as "(null)"; a null format prints nothing.
  psx_guest_tty_reset();
  call(0xA0, 0x3F, {str("[%s]"), 0});
  EXPECT_EQ(tty(), "[(null)]");
  EXPECT_EQ(call(0xA0, 0x3F, {0}), 0u);
}

TEST_F(KernelCalls, TheHeapAllocatesFirstFitAndSurvivesBadPointers) {
  const uint32_t heap = 0x80120000u;
  EXPECT_EQ(call(0xA0, 0x33, {16}), 0u) << "no heap yet";
  call(0xA0, 0x39, {heap, 4096});
  // Each 100-byte request takes 104 bytes plus an 8-byte header, so a is heap + 8 and b is heap +
  // 120.
  const uint32_t a = call(0xA0, 0x33, {100}), b = call(0xA0, 0x33, {100});
  EXPECT_EQ(a, heap + 8);
  EXPECT_EQ(b, a + 104 + 8) << "8-byte headers, sizes rounded to 8";
  // The request equals the whole heap size, which cannot fit beside any header.
  EXPECT_EQ(call(0xA0, 0x33, {4096}), 0u) << "more than the heap holds";
  call(0xA0, 0x34, {0});
  call(0xA0, 0x34, {heap + 2});      // not a block: ignored
  call(0xA0, 0x34, {0x80180000u});  // outside the heap: ignored
  call(0xA0, 0x34, {a});
  call(0xA0, 0x34, {a});  // twice: ignored
  // First fit: the hole left by a comes before the free tail, so the smaller request lands at the
  // same address.
  EXPECT_EQ(call(0xA0, 0x33, {40}), a) << "the freed block is reused";
  call(0xA0, 0x34, {a});
  call(0xA0, 0x34, {b});
  // The two blocks took 224 of the 4096 bytes, leaving 3872 behind them. 4000 bytes fit only if
  // both blocks and the tail have merged into one.
  EXPECT_EQ(call(0xA0, 0x33, {4000}), a) << "freed neighbours coalesce";
  call(0xA0, 0x34, {a});
  // calloc zeroes; realloc keeps the bytes; a product that overflows fails.
  const uint32_t z = call(0xA0, 0x37, {8, 4});
  for (uint32_t i = 0; i < 32; i += 4) EXPECT_EQ(psx_read_word(z + i), 0u);
  psx_write_word(z, 0x12345678u);
  // Grows the 32-byte block to 200 bytes; the block may move, so the word is read through the new
  // pointer.
  const uint32_t r = call(0xA0, 0x38, {z, 200});
  EXPECT_NE(r, 0u);
  EXPECT_EQ(psx_read_word(r), 0x12345678u);
  // 0x10000 times 0x10000 is 2^32, which wraps to 0 in 32 bits; the call must return null, not a
  // tiny block.
  EXPECT_EQ(call(0xA0, 0x37, {0x10000, 0x10000}), 0u);
}

TEST_F(KernelCalls, StringCallsOfNullPointersAreHarmless) {
  EXPECT_EQ(call(0xA0, 0x1B, {0}), 0u);                  // strlen
  EXPECT_EQ(call(0xA0, 0x19, {0, str("x")}), 0u);        // strcpy
  EXPECT_EQ(call(0xA0, 0x2A, {0, str("x"), 1}), 0u);     // memcpy
  EXPECT_EQ(call(0xA0, 0x1E, {0, 'a'}), 0u);             // strchr
  // Leading blanks and a sign are accepted, and parsing stops at the first character that is not a
  // digit.
  EXPECT_EQ(call(0xA0, 0x10, {str("  +12z")}), 12u);     // atoi
  // The null second argument means that no end pointer is wanted.
  EXPECT_EQ(call(0xA0, 0x0C, {str("ff"), 0, 16}), 255u);  // strtoul
}

TEST_F(KernelCalls, APatchedEntryIsJumpedToAndUnknownNumbersReturnZero) {
  // The program's own function: jr ra; addiu v0, zero, 77.
  psx_write_word(0x80140000u, 0x03E00008u);
  // The addiu sits in the delay slot of the jump, so it still executes and v0 is 77 on return.
  psx_write_word(0x80140004u, 0x2402004Du);
  // The table holds one 4-byte address per function, so entry 0x3D is at offset 0xF4. The old
  // address is kept for restoring the entry and for the direct call below.
  const uint32_t old = psx_read_word(PSX_KERNEL_B0_TABLE + 4 * 0x3D);
  psx_write_word(PSX_KERNEL_B0_TABLE + 4 * 0x3D, 0x80140000u);
  PsxKernelStats before, after;
  psx_kernel_stats(&before);
  EXPECT_EQ(call(0xB0, 0x3D, {'x'}), 77u);
  psx_kernel_stats(&after);
  EXPECT_EQ(after.patched_calls, before.patched_calls + 1);
  EXPECT_EQ(tty(), "") << "the kernel's putchar did not run";
  psx_write_word(PSX_KERNEL_B0_TABLE + 4 * 0x3D, old);
  EXPECT_EQ(call(0xB0, 0x3D, {'y'}), (uint32_t)'y');
  EXPECT_EQ(tty(), "y");
  // The slot itself, called directly (a program chaining to the old entry).
  cpu.gpr[4] = 'z';
  cpu.gpr[31] = kRet;
  // Goes straight to the kernel's own address without the call vector, so the argument and return
  // address are set by hand above.
  EXPECT_EQ(psx_dispatch_call(&cpu, old, kRet), 1);
  EXPECT_EQ(tty(), "yz");

  ::testing::internal::CaptureStderr();
  // A nonzero v0 beforehand shows that the 0 comes from the kernel and is not left over.
  cpu.gpr[2] = 0x1234;
  EXPECT_EQ(call(0xA0, 0xB3, {1}), 0u);
  EXPECT_EQ(call(0xC0, 0x7F, {1}), 0u) << "beyond the table";
  EXPECT_EQ(call(0xA0, 0xB3, {2}), 0u);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("unknown kernel call A0:B3"), std::string::npos) << err;
  EXPECT_NE(err.find("unknown kernel call C0:7F"), std::string::npos) << err;
  // The second search starts just past the first match, so it finds only a repeated report.
  EXPECT_EQ(err.find("A0:B3", err.find("A0:B3") + 1), std::string::npos) << "each number reported once";
  psx_kernel_stats(&after);
  // The counter takes in all three calls, although the repeated A0:B3 is printed once.
  EXPECT_EQ(after.unknown_calls, before.unknown_calls + 3);
}

TEST_F(KernelCalls, RootCountersAndEventsThroughTheirRegisters) {
  EXPECT_EQ(call(0xB0, 0x02, {0xF2000001u, 100, 0x1000}), 1u);  // SetRCnt
  EXPECT_EQ(psx_read_half(0x1F801118u), 100u) << "target";
  // The mask drops the status bits above bit 9. 0x158 is 0x100 + 0x40 + 0x10 + 0x08: hblank clock,
  // repeat, interrupt at target and reset at target.
  EXPECT_EQ(psx_read_half(0x1F801114u) & 0x3FFu, 0x158u) << "reset at target, repeat, hblank clock, interrupt";
  EXPECT_EQ(call(0xB0, 0x02, {0xF2000003u, 1, 0}), 0u) << "the vblank has no counter";
  call(0xB0, 0x04, {0xF2000001u});
  EXPECT_EQ(memory_regs()->i_mask & 0x20u, 0x20u) << "StartRCnt enables its line";
  call(0xB0, 0x05, {0xF2000001u});
  EXPECT_EQ(memory_regs()->i_mask & 0x20u, 0u);

  const uint32_t ev = call(0xB0, 0x08, {0xF0000001u, 0x20, 0x2000, 0});  // OpenEvent
  EXPECT_EQ(ev >> 24, 0xF1u);
  EXPECT_EQ(call(0xB0, 0x0A, {ev}), 0u) << "WaitEvent on a disabled event returns at once";
  // EnableEvent: a delivery makes only an enabled event ready, so it comes before DeliverEvent.
  call(0xB0, 0x0C, {ev});
  call(0xB0, 0x07, {0xF0000001u, 0x20});  // DeliverEvent: ready
  EXPECT_EQ(call(0xB0, 0x0A, {ev}), 1u);
  // The successful wait consumed the delivery, so TestEvent finds nothing until the next one.
  EXPECT_EQ(call(0xB0, 0x0B, {ev}), 0u) << "re-armed by the wait";
  call(0xB0, 0x07, {0xF0000001u, 0x20});
  // Takes back the pending delivery before anything has tested it.
  call(0xB0, 0x20, {0xF0000001u, 0x20});  // UnDeliverEvent
  EXPECT_EQ(call(0xB0, 0x0B, {ev}), 0u);
  EXPECT_EQ(call(0xC0, 0x0A, {3, 0}), 1u) << "ChangeClearRCnt returns the old flag";
  // The second call sees the 0 stored by the first and puts the flag back to 1.
  EXPECT_EQ(call(0xC0, 0x0A, {3, 1}), 0u);
}

TEST_F(KernelCalls, KernelBodiesAreNativeWhileTheyMatchTheirRom) {
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x540u), 1) << "the A0 dispatcher";
  // Each slot is 8 bytes, so number 0x1B lies at 0x10D8.
  const uint32_t slot = 0x1000u + 8 * 0x1B;  // strlen's
  EXPECT_EQ(psx_kernel_bless_dispatchable(slot), 1);
  const uint32_t word = psx_read_word(slot);
  psx_write_word(slot, 0);
  EXPECT_EQ(psx_kernel_bless_dispatchable(slot), 0) << "a program rewrote it: its RAM code runs instead";
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x540u), 1) << "the other bodies stay native";
  psx_write_word(slot, word);
  // Putting the original word back makes the slot native again: the answer follows the current
  // contents, not the fact that it was once written.
  EXPECT_EQ(psx_kernel_bless_dispatchable(slot), 1);
  PsxKernelBlessStats st;
  psx_kernel_bless_stats(&st);
  EXPECT_EQ(st.bodies, (uint64_t)PSX_KERNEL_ENTRY_COUNT);
}

// Needs no machine, since the parser works on host text alone.
TEST(KernelBootConf, SystemCnfLines) {
  struct Case {
    const char* cnf;
    const char* boot;  // "" when refused
    // The numbers in the file are hexadecimal, so EVENT = 10 gives 16 and EVENT = 20 gives 32.
    // Lines left out take the defaults of 4 threads, 16 events and stack 0x801FFF00.
    uint32_t tcb, events, stack;
    // A part of the expected message, looked for only when the text is refused.
    const char* why;
  } cases[] = {
      {"BOOT = cdrom:\\DEMO.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n", "DEMO.EXE;1", 4, 16, 0x801FFF00u, ""},
      {"boot=cdrom:\\SLUS_000.01;1\ntcb=8", "SLUS_000.01;1", 8, 16, 0x801FFF00u, ""},
      {"BOOT = cdrom0:\\GAME\\MAIN.EXE;1 arg", "GAME/MAIN.EXE;1", 4, 16, 0x801FFF00u, ""},
      {"BOOT = cdrom:MAIN.EXE\nEVENT = 20\nSTACK = 801FF000", "MAIN.EXE;1", 4, 32, 0x801FF000u, ""},
      {"TCB = 4\nEVENT = 10\n", "", 0, 0, 0, "no BOOT line"},
      {"BOOT = host:\\MAIN.EXE;1", "", 0, 0, 0, "does not name a file on the disc"},
      {"BOOT = cdrom:\\", "", 0, 0, 0, "names no file"},
      {"BOOT = cdrom:\\..\\..\\etc\\passwd", "", 0, 0, 0, "names no file"},
      {"BOOT = cdrom:\\A.EXE;1\nSTACK = 80zz", "", 0, 0, 0, "STACK line is not a hexadecimal number: 80zz"},
      {"BOOT = cdrom:\\A.EXE;1\nEVENT = 123456789", "", 0, 0, 0, "EVENT line is not a hexadecimal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cnf);
    PsxSystemCnf out;
    std::string why;
    const bool ok = psx_system_cnf_parse(c.cnf, &out, &why);
    // An empty expected name stands for refusal, so the parser must succeed exactly when a name is
    // given.
    EXPECT_EQ(ok, *c.boot != 0);
    if (ok) {
      // The name comes out without its device prefix, with forward slashes and a version: MAIN.EXE
      // becomes MAIN.EXE;1.
      EXPECT_EQ(out.boot, c.boot);
      EXPECT_EQ(out.kernel.tcb_count, c.tcb);
      EXPECT_EQ(out.kernel.event_count, c.events);
      EXPECT_EQ(out.kernel.stack, c.stack);
    } else {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
}

TEST_F(KernelCalls, TableSizesMustFitTheKernelArea) {
  char err[160] = "";
  PsxKernelConfig cfg;
  cfg.tcb_count = PSX_KERNEL_TCB_MAX;
  cfg.event_count = PSX_KERNEL_EVENT_MAX;
  EXPECT_EQ(psx_kernel_set_conf(&cpu, cfg, err, sizeof err), 0) << err;
  // The word at 0x114 holds the thread table's size in bytes, at 192 bytes per thread.
  EXPECT_EQ(psx_read_word(0x114), PSX_KERNEL_TCB_MAX * 192u);
  // One above the maximum; the message checked below names 65, so the limit is 64.
  cfg.tcb_count = PSX_KERNEL_TCB_MAX + 1;
  EXPECT_EQ(psx_kernel_set_conf(&cpu, cfg, err, sizeof err), -1);
  EXPECT_NE(std::string(err).find("asks for 65 threads"), std::string::npos) << err;
  // Back to a valid thread count, so that only the zero event count can cause the refusal.
  cfg.tcb_count = 4;
  cfg.event_count = 0;
  EXPECT_EQ(psx_kernel_set_conf(&cpu, cfg, err, sizeof err), -1);
  EXPECT_NE(std::string(err).find("events"), std::string::npos) << err;
}

}  // namespace
