// State-format test helpers (see state_fixture.h).
#include "tests/state/state_fixture.h"

#include <zlib.h>

#include <cstdlib>

#include "runtime/core/memory.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/timers.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gte/gte.h"

namespace state_fixture {

namespace {
// Takes a saved state apart into nine header words and a list of sections, and lays the same form
// out again, so a test can change a section between split and join. Payloads keep their stored
// form, so replacement data for a compressed section has to go through deflate_payload first. The
// save helpers copy a state of the given CPU and machine into a vector. The fixture fills the
// machine with patterns before a test and releases it afterwards.
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
}  // namespace

State split(const Bytes& st) {
  State s;
  for (int i = 0; i < 9; ++i) s.header[i] = get32(&st[4 * i]);
  size_t off = BOOT_STATE_HEADER_BYTES;
  // Header word 7 is the section count. The walk also ends once fewer than 16 bytes are left, the
  // size of a section's id, flags and 64-bit length.
  for (uint32_t i = 0; i < s.header[7] && off + 16 <= st.size(); ++i) {
    Section sec;
    sec.id = get32(&st[off]);
    sec.flags = get32(&st[off + 4]);
    const uint64_t len = get32(&st[off + 8]) | uint64_t(get32(&st[off + 12])) << 32;
    sec.payload.assign(st.begin() + long(off + 16), st.begin() + long(off + 16 + len));
    s.sections.push_back(sec);
    off += 16 + len;
  }
  return s;
}

Bytes join(const State& s, bool keep_count) {
  Bytes out;
  // With five sections read and one erased, word 7 is written as 4; keep_count leaves the 5, which
  // gives a header that disagrees with its body.
  for (int i = 0; i < 9; ++i) put32(out, i == 7 && !keep_count ? uint32_t(s.sections.size()) : s.header[i]);
  for (const Section& sec : s.sections) {
    put32(out, sec.id);
    put32(out, sec.flags);
    put32(out, uint32_t(sec.payload.size()));
    put32(out, uint32_t(uint64_t(sec.payload.size()) >> 32));
    out.insert(out.end(), sec.payload.begin(), sec.payload.end());
  }
  return out;
}

// The pointer goes into s.sections, so adding or erasing sections can invalidate it. With
// duplicate ids the first one wins; no match gives null.
Section* find(State& s, uint32_t id) {
  for (Section& sec : s.sections)
    if (sec.id == id) return &sec;
  return nullptr;
}

int count(const State& s, uint32_t id) {
  int n = 0;
  for (const Section& sec : s.sections) n += sec.id == id;
  return n;
}

Bytes deflate_payload(const Bytes& raw) {
  // n starts as the worst-case size and compress2 lowers it to the real one, hence the second
  // resize.
  uLongf n = compressBound(uLong(raw.size()));
  Bytes out(4 + n);
  EXPECT_EQ(compress2(out.data() + 4, &n, raw.data(), uLong(raw.size()), 1), Z_OK);
  out.resize(4 + n);
  // The prefix is the uncompressed size, low byte first: 300 raw bytes give 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(raw.size() >> (8 * i));
  return out;
}

static Bytes take(CPUState* cpu, int raw) {
  uint8_t* data = nullptr;
  size_t size = 0;
  const int ok = raw ? boot_state_save_buffer_raw(cpu, state_machine::kBios, state_machine::kEntry, &data, &size)
                     : boot_state_save_buffer(cpu, state_machine::kBios, state_machine::kEntry, &data, &size);
  EXPECT_EQ(ok, 1);
  Bytes b(data, data + size);
  std::free(data);
  return b;
}

Bytes save_raw(CPUState* cpu) { return take(cpu, 1); }
Bytes save_compressed(CPUState* cpu) { return take(cpu, 0); }

void StateTest::SetUp() {
  state_machine::machine_init(&cpu, state_machine::Options{});
  uint8_t* ram = memory_get_ram_ptr();
  for (uint32_t i = 0; i < 0x200000u; i += 4) {
    // The multiplier is odd, so different offsets give different words, and a block restored to
    // the wrong place shows up.
    const uint32_t w = i * 2654435761u;
    std::memcpy(ram + i, &w, 4);
  }
  for (uint32_t i = 0; i < PSX_SCRATCHPAD_BYTES; ++i) memory_get_scratchpad_ptr()[i] = uint8_t(i * 7);
  uint16_t* vram = gpu_get_vram();
  for (int i = 0; i < 1024 * 512; ++i) vram[i] = uint16_t(i * 40503u);
  gpu_write_gp0(0xE1000245u);  // texture page, semi-transparency, dither
  gpu_write_gp0(0xE3004010u);  // drawing area top left
  gpu_write_gp0(0xE5001803u);  // drawing offset
  gpu_write_gp1(0x08000009u);  // 320 wide, PAL
  memory_regs()->i_mask = 0x0D;
  memory_regs()->i_stat = 0x04;
  timers_write(0x1F801104u, 0x58);  // counter 0: target interrupts, repeat
  timers_write(0x1F801108u, 0x1234);
  uint8_t* sram = spu_get_ram_ptr();
  // Mixing in i >> 9 makes neighbouring 512-byte blocks differ: byte 0 is 0 and byte 512 is 1.
  for (uint32_t i = 0; i < spu_get_ram_bytes(); ++i) sram[i] = uint8_t(i ^ (i >> 9));
  // r0 is left out because it is fixed at zero on this CPU; r5 becomes 0x5007.
  for (int r = 1; r < 32; ++r) cpu.gpr[r] = 0x1000u * uint32_t(r) + 7;
  cpu.pc = 0x80010040u;
  cpu.hi = 0x11112222u;
  cpu.lo = 0x33334444u;
  cpu.cop0[PSX_COP0_SR] = 0x40000401u;
  gte_write_data(&cpu, 30, 0x00F00000u);  // LZCS; LZCR follows from it
}

void StateTest::TearDown() { state_machine::machine_release(); }

}  // namespace state_fixture
