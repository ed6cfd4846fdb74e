// Guest services for plugins. No state of their own: each checks its
// arguments and the host-output scope, then drives the machine core, the
// GPU, DMA and the SPU as the guest itself would.
#include "mods/mod_guest_services.h"

#include <cstdio>
#include <cstring>

#include "mods/mod_hooks.h"
#include "mods/psx_mod_plugin.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu.h"

namespace {

// The code reaches a1 to a3 as R_A0 + 1 to R_A0 + 3, which relies on the MIPS argument registers
// being consecutive.
enum : uint32_t { R_V0 = 2, R_A0 = 4, R_SP = 29, R_RA = 31 };
enum : uint32_t { SPU_TRANSFER_ADDRESS = 0x1F801DA6, SPU_CONTROL = 0x1F801DAA, SPU_TRANSFER_BITS = 0x30 };

// An acceptable RAM range: user space, KSEG0 or KSEG1, all of it below the
// RAM size. The sum is taken in 64 bits, so a length that wraps a u32 past
// the end is refused rather than accepted.
bool ram_range_ok(uint32_t address, uint32_t length) {
  // Must come before the mask: 0xC0000000 would otherwise fold to physical 0 and pass as RAM.
  if (address > 0xBFFFFFFFu) return false;
  const uint64_t phys = address & 0x1FFFFFFFu;
  // With 2 MiB of RAM, 0x801FFFFC with length 4 ends exactly at 0x200000 and passes; length 8 is
  // refused. A zero length still needs a start inside RAM.
  return phys < g_psx_ram_size && phys + uint64_t(length) <= g_psx_ram_size;
}

// The load-delay bookkeeping an uncharged call leaves as it was.
struct LoadDelay {
  // Both copies take their byte count from this array, so its size has to agree with
  // load_countdown in CPUState.
  uint8_t countdown[33];
  uint8_t active, prev, pending;
  uint32_t latency;
};

LoadDelay save_load_delay(const CPUState& cpu) {
  LoadDelay d;
  std::memcpy(d.countdown, cpu.load_countdown, sizeof d.countdown);
  d.active = cpu.load_active;
  d.prev = cpu.load_prev;
  d.pending = cpu.load_pending;
  d.latency = cpu.load_latency;
  return d;
}

void restore_load_delay(CPUState& cpu, const LoadDelay& d) {
  std::memcpy(cpu.load_countdown, d.countdown, sizeof d.countdown);
  cpu.load_active = d.active;
  cpu.load_prev = d.prev;
  cpu.load_pending = d.pending;
  cpu.load_latency = d.latency;
}

// Runs a guest function from host code: arguments go in a0 to a3, `ret` in ra, and the result
// comes back from v0. Registers, pc, hi and lo are put back afterwards, but whatever the function
// wrote to memory stays.
uint32_t guest_call(CPUState* cpu, uint32_t target, uint32_t ret, uint32_t a0, uint32_t a1, uint32_t a2,
                    uint32_t a3) {
  uint32_t gpr[32];
  std::memcpy(gpr, cpu->gpr, sizeof gpr);
  const uint32_t pc = cpu->pc, hi = cpu->hi, lo = cpu->lo;
  cpu->gpr[R_A0] = a0;
  cpu->gpr[R_A0 + 1] = a1;
  cpu->gpr[R_A0 + 2] = a2;
  cpu->gpr[R_A0 + 3] = a3;
  cpu->gpr[R_RA] = ret;
  psx_snapshot_host_call_begin();
  psx_dispatch_call(cpu, target, ret);
  // Taken before the register file is restored, which would overwrite it.
  uint32_t v0 = cpu->gpr[R_V0];
  // Restoring sp would hide a function that did not return cleanly (a
  // bail, a longjmp out of it): its result is not the function's.
  if (cpu->gpr[R_SP] != gpr[R_SP]) {
    // One message per run; later unclean returns are silent and show only as a result of 0, which
    // a function may also return normally.
    static bool s_logged = false;
    if (!s_logged) {
      s_logged = true;
      std::fprintf(stderr, "kelvane: mod guest call to 0x%08x did not return cleanly (sp changed, pc 0x%08x)\n",
                   target, cpu->pc);
    }
    v0 = 0;
  }
  std::memcpy(cpu->gpr, gpr, sizeof gpr);
  cpu->pc = pc;
  cpu->hi = hi;
  cpu->lo = lo;
  psx_snapshot_host_call_end();
  return v0;
}

// Wraps guest_call in an uncharged cycle scope. Both outputs may be null and are zeroed first, so
// a refused call, or one whose scope did not open, reports 0 in each. The call itself still runs
// when the scope does not open.
uint32_t uncharged_call(CPUState* cpu, uint32_t target, uint32_t ret, const uint32_t a[4], uint32_t budget,
                        int* overran, uint64_t* counted) {
  if (overran) *overran = 0;
  if (counted) *counted = 0;
  if (!cpu || psx_mod_host_output_scope()) return 0;
  const LoadDelay delay = save_load_delay(*cpu);
  PsxCycleSave save{};
  const bool opened = psx_cycle_uncharged_begin(&save, budget) == 1;
  const uint32_t v0 = guest_call(cpu, target, ret, a[0], a[1], a[2], a[3]);
  if (opened) {
    // Read while the scope is still open, before the end call below closes it.
    if (counted) *counted = psx_cycle_uncharged_counted();
    // The load-delay state is rolled back only if the scope ends with success; on an overrun it
    // stays as the guest function left it.
    if (psx_cycle_uncharged_end(&save)) {
      restore_load_delay(*cpu, delay);
    } else if (overran) {
      *overran = 1;
    }
  }
  return v0;
}

}  // namespace

extern "C" {

uint32_t psx_mod_call_guest(CPUState* cpu, uint32_t target, uint32_t ret, uint32_t a0, uint32_t a1, uint32_t a2,
                            uint32_t a3) {
  if (!cpu || psx_mod_host_output_scope()) return 0;
  return guest_call(cpu, target, ret, a0, a1, a2, a3);
}

uint32_t psx_mod_call_guest_uncharged(CPUState* cpu, uint32_t target, uint32_t ret, uint32_t a0, uint32_t a1,
                                      uint32_t a2, uint32_t a3, uint32_t budget, int* overran) {
  const uint32_t a[4] = {a0, a1, a2, a3};
  return uncharged_call(cpu, target, ret, a, budget, overran, nullptr);
}

uint32_t psx_mod_call_guest_uncharged_counted(CPUState* cpu, uint32_t target, uint32_t ret, uint32_t a0,
                                              uint32_t a1, uint32_t a2, uint32_t a3, uint32_t budget, int* overran,
                                              uint64_t* counted) {
  const uint32_t a[4] = {a0, a1, a2, a3};
  return uncharged_call(cpu, target, ret, a, budget, overran, counted);
}

int psx_mod_dma_write_ram(uint32_t address, const uint8_t* bytes, uint32_t length, int32_t source_tag) {
  // The DMA path folds mirrors onto RAM; a plugin's address is held to the
  // same ranges as every other RAM service.
  if (psx_mod_host_output_scope() || !ram_range_ok(address, length)) return 0;
  return dma_host_cdrom_write(address, bytes, length, source_tag);
}

int psx_mod_host_write_ram(uint32_t address, const uint8_t* bytes, uint32_t length) {
  // A null pointer is accepted only with length 0, which writes nothing and still returns 1 for an
  // address in RAM.
  if (psx_mod_host_output_scope() || (!bytes && length) || !ram_range_ok(address, length)) return 0;
  uint32_t i = 0;
  // Bytes up to the first word boundary, then words, then the tail: 9 bytes at 0x80010002 go as 2
  // bytes, one word at 0x80010004 and 3 bytes.
  for (; i < length && ((address + i) & 3); ++i) psx_host_write_byte(address + i, bytes[i]);
  for (; length - i >= 4; i += 4) {
    // Little-endian whatever the host: 11 22 33 44 becomes 0x44332211. The cast keeps a top byte
    // of 0x80 or more from shifting into an int's sign bit.
    const uint32_t word = bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | uint32_t(bytes[i + 3]) << 24;
    psx_host_write_word(address + i, word);
  }
  for (; i < length; ++i) psx_host_write_byte(address + i, bytes[i]);
  return 1;
}

int psx_mod_spu_sample_bank(int bank, const uint8_t* bytes, uint32_t length) {
  return psx_mod_host_output_scope() ? 0 : spu_register_sample_bank(bank, bytes, length);
}

int psx_mod_spu_bind_voice_bank(int voice, int bank) {
  return psx_mod_host_output_scope() ? 0 : spu_bind_next_voice_bank(voice, bank);
}

int psx_mod_spu_private_voice_play(int voice, int bank, const uint16_t* params, int loop_mode) {
  return psx_mod_host_output_scope() ? 0 : spu_private_voice_play(voice, bank, params, loop_mode);
}

void psx_mod_spu_private_voice_stop(uint32_t mask) {
  if (!psx_mod_host_output_scope()) spu_private_voice_stop(mask);
}

int psx_mod_spu_private_voice_volume(int voice, int16_t left, int16_t right) {
  return psx_mod_host_output_scope() ? 0 : spu_private_voice_volume(voice, uint16_t(left), uint16_t(right));
}

// Answers inside the host-output scope too, unlike the voice calls above.
uint32_t psx_mod_spu_private_voice_active(void) { return spu_private_voice_active(); }

int psx_mod_spu_upload(uint32_t spu_address, uint32_t source, uint32_t length, int stop) {
  if (psx_mod_host_output_scope()) return 0;
  if ((source & 3) || (length & 3) || (spu_address & 7) || spu_address > 0x7FFFF || length > 0x80000 ||
      !ram_range_ok(source, length))
    return 0;
  // The register counts in units of 8 bytes, hence the alignment test: 0x1010 is written as 0x202,
  // and the highest start, 0x7FFF8, as 0xFFFF.
  spu_write(SPU_TRANSFER_ADDRESS, uint16_t(spu_address / 8));
  const uint16_t control = spu_ctrl_read();
  // Selects DMA write in the transfer bits and keeps the other control bits; the address has to be
  // set before data flows.
  spu_write(SPU_CONTROL, uint16_t((control & ~SPU_TRANSFER_BITS) | 0x20));
  for (uint32_t i = 0; i < length; i += 4) spu_dma_write(psx_mod_read_word(source + i));
  // Clears the transfer bits rather than restoring the earlier mode. With `stop` zero the SPU
  // stays in DMA write mode.
  if (stop) spu_write(SPU_CONTROL, uint16_t(control & ~SPU_TRANSFER_BITS));
  return 1;
}

int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t source) {
  if (psx_mod_host_output_scope()) return 0;
  // These limits also keep w * h from overflowing and let each coordinate and size fit its 16-bit
  // half of a command word.
  if (w < 1 || w > 1024 || h < 1 || h > 512 || x > 1023 || y > 511 || (source & 3)) return 0;
  // Two 16-bit pixels per word, rounded up: 3 by 3 is 9 pixels, so 5 words, and the source must
  // cover the padding half as well.
  const uint32_t words = (w * h + 1) / 2;
  if (!ram_range_ok(source, words * 4)) return 0;
  gpu_set_gp0_source(source);
  // DMA direction off, texture cache cleared, then the CPU-to-VRAM copy command, whose position
  // and size words must follow directly.
  gpu_write_gp1(0x04000000);
  gpu_write_gp0(0x01000000);
  gpu_write_gp0(0xA0000000);
  gpu_write_gp0(y << 16 | x);
  gpu_write_gp0(h << 16 | w);
  for (uint32_t i = 0; i < words; ++i) {
    const uint32_t at = source + 4 * i;
    // Set ahead of every data word, so the GPU has that word's own RAM address as its source.
    gpu_set_gp0_source(at);
    gpu_write_gp0(psx_mod_read_word(at));
  }
  // Direction becomes CPU to GP0 from 16 words up: 8 by 4 pixels sets it, while 6 by 5 (15 words)
  // leaves it off.
  if (words > 15) gpu_write_gp1(0x04000002);
  return 1;
}

}  // extern "C"
