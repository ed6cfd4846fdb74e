// Strong definitions that replace the weak placeholders of diag/ for the
// debug commands' tests.
#include "tests/diag/command_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "diag/debug_server/debug_server.h"
#include "diag/debug_server/debug_server_state.h"
#include "runtime/core/psx_bios_backend.h"

CommandMachine g_machine;

namespace {

uint8_t s_ram[2 << 20];
uint8_t s_scratch[1024];

}  // namespace

uint8_t* g_psx_ram = s_ram;
// The mask works because the size is a power of two: 2 MiB - 1 = 0x1FFFFF. Size and mask must
// change together with the array.
uint32_t g_psx_ram_mask = (2 << 20) - 1;
uint32_t g_psx_ram_size = 2 << 20;
PsxBiosImage psx_bios_image = {};

void machine_reset() {
  // A fresh object brings back the defaults that are not zero, such as savestate_accepts = 1 and
  // last_slot = -1.
  g_machine = CommandMachine{};
  std::memset(s_ram, 0, sizeof s_ram);
  std::memset(s_scratch, 0, sizeof s_scratch);
  psx_bios_image = {};
  debug_server_reset_storage();
}

// The mask also accepts a mapped address: 0x80012340 lands at 0x12340. The masked address must
// leave room for four bytes.
void machine_ram_write32(uint32_t phys, uint32_t value) { std::memcpy(&s_ram[phys & g_psx_ram_mask], &value, 4); }
// Unlike the word write, this applies no mask: phys must be a plain offset, and phys + len must
// stay within the 2 MiB.
void machine_ram_fill(uint32_t phys, const void* bytes, uint32_t len) { std::memcpy(&s_ram[phys], bytes, len); }

std::string run(const std::string& request) {
  size_t n = 0;
  const char* r = debug_server_run_command(request.c_str(), &n);
  // Built from the returned length, so the text does not depend on a terminator and the caller
  // owns its copy.
  return std::string(r, n);
}

JVal run_json(const std::string& request) {
  const std::string reply = run(request);
  JVal v;
  std::string err;
  // EXPECT and not ASSERT, because the fatal form can only be used in functions that return void.
  // After a failed parse the caller still gets a value.
  EXPECT_TRUE(json_parse(reply, &v, &err)) << request << " -> " << reply << ": " << err;
  return v;
}

// ---- memory map ---------------------------------------------------------------------

int psx_peek_word(uint32_t addr, uint32_t* out) {
  if (addr > 0xBFFFFFFFu || (addr & 3u)) return 0;
  // Dropping the top three bits folds the mapped segments together: 0x80001000 and 0xA0001000 both
  // become 0x1000.
  const uint32_t p = addr & 0x1FFFFFFFu;
  // The 8 MiB window repeats the 2 MiB of RAM four times, so 0x00200010 reads the word at 0x10.
  if (p < 0x00800000u) {
    std::memcpy(out, &s_ram[p & g_psx_ram_mask], 4);
    return 1;
  }
  if (p >= 0x1F800000u && p < 0x1F800400u) {
    std::memcpy(out, &s_scratch[p - 0x1F800000u], 4);
    return 1;
  }
  // Everything else, device registers included, is refused with out left unwritten and
  // device_reads unchanged.
  return 0;
}

// Device registers read as 0xD0 plus the address's low bits, and count.
uint8_t psx_read_byte(uint32_t addr) {
  ++g_machine.device_reads;
  // The register at 0x1F801074 reads as 0xD4, so a reply shows which address was read.
  return uint8_t(0xD0 | (addr & 0xF));
}

void psx_host_write_byte(uint32_t addr, uint8_t value) {
  // Each write is logged with its address as given, before any mapping. Only those in the RAM
  // window are stored as well; a scratchpad write appears in the log alone.
  g_machine.writes.emplace_back(addr, value);
  const uint32_t p = addr & 0x1FFFFFFFu;
  if (p < 0x00800000u) s_ram[p & g_psx_ram_mask] = value;
}

// ---- neighbours ----------------------------------------------------------------------

uint64_t psx_hle_ring_seq() { return g_machine.hle_total; }
const PsxHleCallRecord* psx_hle_ring_entry(uint64_t seq) {
  // Only the newest PSX_HLE_RING_SIZE numbers are still held: with one more than that written, 0
  // is gone and 1 is the oldest. The first test keeps the unsigned subtraction from wrapping.
  if (seq >= g_machine.hle_total || g_machine.hle_total - seq > PSX_HLE_RING_SIZE) return nullptr;
  for (const PsxHleCallRecord& r : g_machine.hle)
    if (r.seq == seq) return &r;
  return nullptr;
}
const char* psx_bios_hle_backend_name() { return "test-hle"; }

size_t psx_guest_tty_snapshot(uint8_t* buf, size_t size, uint64_t* total) {
  if (total) *total = g_machine.tty_total;
  // The copy takes the end of the text: with "abcdef" and a size of 4 the caller gets "cdef". A
  // null buffer gets only the counts.
  const size_t n = std::min(size, g_machine.tty.size());
  if (buf) std::memcpy(buf, g_machine.tty.data() + g_machine.tty.size() - n, n);
  return n;
}

uint32_t memory_get_bios_checksum() { return 0x1234ABCDu; }

int gpu_get_a0_count() { return int(g_machine.uploads.size()); }
int gpu_get_a0_history(int i, int* x, int* y, int* w, int* h, uint32_t* fw0, uint32_t* fw1, int* count) {
  if (i < 0 || i >= gpu_get_a0_count()) return 0;
  const CommandMachine::Upload& u = g_machine.uploads[size_t(i)];
  *x = u.x, *y = u.y, *w = u.w, *h = u.h, *fw0 = u.fw0, *fw1 = u.fw1, *count = u.words;
  return 1;
}
int gpu_get_a0_extra(int i, uint32_t* func, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* stk) {
  if (i < 0 || i >= gpu_get_a0_count()) return 0;
  const CommandMachine::Upload& u = g_machine.uploads[size_t(i)];
  *func = u.func, *a = u.sp, *b = u.ra, *c = u.s1;
  // Copies all ten words, so the caller's stk must have room for them.
  std::memcpy(stk, u.stk, sizeof u.stk);
  return 1;
}
int gpu_get_a0_src(int i, uint32_t* d, uint32_t* e, uint32_t* f, uint32_t* frame) {
  if (i < 0 || i >= gpu_get_a0_count()) return 0;
  const CommandMachine::Upload& u = g_machine.uploads[size_t(i)];
  *d = u.s2, *e = u.a0, *f = u.a1, *frame = u.frame;
  return 1;
}

int savestate_request_save(int slot) {
  g_machine.last_slot = slot;
  // The flag doubles as the increment: a refused request (0) records the slot but counts no save.
  g_machine.saves += g_machine.savestate_accepts;
  return g_machine.savestate_accepts;
}
int savestate_request_load(int slot) {
  g_machine.last_slot = slot;
  g_machine.loads += g_machine.savestate_accepts;
  return g_machine.savestate_accepts;
}
int psx_netplay_active() { return g_machine.netplay_active; }
int psx_netplay_is_host() { return g_machine.netplay_host; }
int psx_netplay_request_save(int slot) {
  g_machine.last_slot = slot;
  // The comma counts the request and then returns 1, so netplay accepts every one. Its own
  // counters tell a test which route a command took.
  return ++g_machine.netplay_saves, 1;
}
int psx_netplay_request_load(int slot) {
  g_machine.last_slot = slot;
  return ++g_machine.netplay_loads, 1;
}
