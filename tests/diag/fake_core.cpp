// Strong definitions that replace the weak placeholders of diag/ for tests.
#include "tests/diag/fake_core.h"
#include "codegen/overlay_loader.h"
#include "diag/diag_machine.h"
#include "diag/diag_marks.h"
#include "mods/mod_hooks.h"
#include "mods/text_xlate_codec.h"
#include "render/gl/gl_renderer.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/devices/cdrom.h"
#include "runtime/gpu/gpu.h"
#include "runtime/input/sio.h"
#include "state/boot_state.h"

#include <cstring>


FakeCore g_fake;
static uint8_t s_ram[2 << 20];
uint8_t g_fake_scratch[1024];

uint8_t* g_psx_ram = s_ram;
// The mask works because the size is a power of two. It drops the segment bits, so 0x80010000,
// 0xA0010000 and 0x00010000 all reach offset 0x10000. Array, mask and size must change together.
uint32_t g_psx_ram_mask = (2 << 20) - 1;
uint32_t g_psx_ram_size = 2 << 20;

// Plain memset is enough because FakeCore holds only plain data. It also nulls the vram and
// renderer_vram pointers without freeing them, so tests keep ownership of those buffers. The
// interrupt registers and debug_cpu_ptr are not reset.
void fake_core_reset() {
  std::memset(&g_fake, 0, sizeof(g_fake));
  std::memset(s_ram, 0, sizeof(s_ram));
  std::memset(g_fake_scratch, 0, sizeof(g_fake_scratch));
}

// Expects a word-aligned address: it is masked but, unlike in the read below, not rounded down.
void fake_ram_write32(uint32_t addr, uint32_t value) { std::memcpy(&s_ram[addr & g_psx_ram_mask], &value, 4); }
uint32_t fake_read_word(uint32_t addr) {
  uint32_t v;
  // Rounds down to the word, so 0x80000203 reads the four bytes at offset 0x200.
  std::memcpy(&v, &s_ram[addr & g_psx_ram_mask & ~3u], 4);
  return v;
}

CPUState fake_cpu(uint32_t sp, uint32_t ra) {
  CPUState c;
  std::memset(&c, 0, sizeof(c));
  // Registers 29 and 31 are the MIPS stack pointer and return address; the rest of the record
  // stays zero.
  c.gpr[29] = sp;
  c.gpr[31] = ra;
  c.read_word = fake_read_word;
  return c;
}

uint64_t psx_get_cycle_count() { return g_fake.cycles; }
uint32_t psx_read_word(uint32_t addr) { return fake_read_word(addr); }
uint8_t* memory_get_scratchpad_ptr() { return g_fake_scratch; }
int dirty_ram_text_image_registered() { return g_fake.image_registered; }
// After a reset native_ok_addr is 0, which means no address is accepted; without the first test,
// address 0 would match. The comparison is exact, segment bits included.
int psx_game_text_native_ok(uint32_t addr) { return g_fake.native_ok_addr && addr == g_fake.native_ok_addr; }
void dirty_ram_clear_image_baseline() { ++g_fake.baseline_clears; }
void memory_clear_low_boot_scratch() { ++g_fake.scratch_clears; }
void cdrom_notify_game_started() { ++g_fake.cdrom_notices; }
void boot_state_trigger_capture(CPUState*) { ++g_fake.boot_captures; }
void mod_runtime_on_dispatch(uint32_t) { ++g_fake.mod_dispatches; }
uint32_t overlay_loader_get_inprogress() { return g_fake.overlay_inprogress; }
int dirty_ram_interp_is_active() { return g_fake.interp_active; }
// Answers from the same field as overlay_loader_get_inprogress, so a test cannot make the two
// differ.
uint32_t overlay_loader_native_inprogress() { return g_fake.overlay_inprogress; }
int psx_exec_phase() { return g_fake.exec_phase; }
int psx_get_in_exception() { return g_fake.in_exception; }
void gpu_get_display_info(GpuDisplayInfo* out) { *out = g_fake.display; }
uint16_t* gpu_get_vram() { return g_fake.vram; }
int gpu_vram_bands_take(uint16_t bands[512]) {
  // The size comes from g_fake.bands because the parameter is really a pointer. The copy must
  // precede the clearing; a second call then hands over zeros but still returns bands_known.
  std::memcpy(bands, g_fake.bands, sizeof g_fake.bands);
  std::memset(g_fake.bands, 0, sizeof g_fake.bands);
  return g_fake.bands_known;
}
int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, uint16_t* out) {
  // Only the full 1024 by 512 picture from the origin is served. Any other rectangle, or no
  // renderer, returns 0 and leaves out untouched; on success out must have room for 1024 * 512 * 2
  // = 1048576 bytes.
  if (!g_fake.renderer_vram || x || y || w != 1024 || h != 512) return 0;
  std::memcpy(out, g_fake.renderer_vram, size_t(w) * h * 2);
  return 1;
}
int sio_get_pad_buttons() { return g_fake.pad_buttons; }
uint8_t psx_read_byte(uint32_t addr) { return s_ram[addr & g_psx_ram_mask]; }

// The diagnostics read the fake machine through their machine table, as the
// program's start-up wires the real one; the fields a test sets in g_fake
// (and the interrupt registers it writes) are what they see.
namespace {

uint32_t fake_irq_status() { return i_stat; }
uint32_t fake_irq_mask() { return i_mask; }
int fake_cpu_regs(DiagCpu* out) {
  const CPUState* c = debug_cpu_ptr;
  // With no current CPU record, out is left unfilled and 0 tells the caller not to use it.
  if (!c) return 0;
  out->pc = c->pc;
  out->hi = c->hi;
  out->lo = c->lo;
  out->sr = c->cop0[PSX_COP0_SR];
  out->cause = c->cop0[PSX_COP0_CAUSE];
  out->epc = c->cop0[PSX_COP0_EPC];
  for (int i = 0; i < 32; ++i) out->gpr[i] = c->gpr[i];
  return 1;
}
const uint8_t* fake_ram(uint32_t* size, uint32_t* mask) {
  *size = g_psx_ram_size;
  *mask = g_psx_ram_mask;
  return g_psx_ram;
}
const uint8_t* fake_scratchpad() { return g_fake_scratch; }
int fake_native_game_text(uint32_t pc) {
  // All three conditions must hold: a reference image is registered, pc lies in the game's text,
  // and pc is the one address the test accepts.
  return dirty_ram_text_image_registered() && psx_game_address_in_text(pc) && psx_game_text_native_ok(pc);
}
// Each step bumps its own counter in g_fake, which is how tests see that marking the game started
// ran once, twice or not at all.
void fake_game_started(CPUState* cpu) {
  dirty_ram_clear_image_baseline();
  memory_clear_low_boot_scratch();
  cdrom_notify_game_started();
  boot_state_trigger_capture(cpu);
}

// The entries are matched to the table's fields by position. Several share a signature, such as
// psx_get_in_exception and psx_exec_phase, so swapping them would compile and answer the wrong
// question. The table has static storage because its address is handed over below.
const DiagMachine kFakeMachine = {
    psx_get_cycle_count,
    fake_irq_status,
    fake_irq_mask,
    psx_get_in_exception,
    psx_exec_phase,
    dirty_ram_interp_is_active,
    nullptr,
    overlay_loader_get_inprogress,
    overlay_loader_native_inprogress,
    fake_read_word,
    fake_cpu_regs,
    fake_ram,
    fake_scratchpad,
    fake_native_game_text,
    nullptr,
    fake_game_started,
    mod_runtime_on_dispatch,
};
// The initializer runs for its side effect: the comma expression wires the table during static
// initialization, before main starts any test, and then yields true.
const bool s_wired = (diag_set_machine(&kFakeMachine), true);

}  // namespace
