/*
 * Replaces the device functions the machine calls with ones that test and log through one shared
 * object, g_fake. Most reads and writes append their name, address, value and mask to g_fake.calls
 * in call order, and logged register reads answer from g_fake.reg. State queries return g_fake
 * fields without logging. Two static initialisers install the match and render-pass tables.
 */
#include "tests/interrupts/fake_devices.h"

#include "render/enhance/render_pass_journal.h"
#include "runtime/core/io_devices.h"
#include "runtime/core/psx_match.h"

FakeDevices g_fake;

// Logs a value of 0, so what a read returned is not in the log.
static uint32_t rec_read(const char* fn, uint32_t a) {
  g_fake.calls.push_back({fn, a, 0, 0});
  return g_fake.reg(a);
}
static void rec(const char* fn, uint32_t a, uint32_t v, uint32_t m = 0) { g_fake.calls.push_back({fn, a, v, m}); }

uint32_t sio_read(uint32_t a) { return rec_read("sio_read", a); }
void sio_write(uint32_t a, uint32_t v) { rec("sio_write", a, v); }
int sio_tick(int c) {
  rec("sio_tick", 0, (uint32_t)c);
  return 0;
}
int sio_card_protocol_active() { return g_fake.card_protocol; }
uint32_t sio_get_seq() { return g_fake.sio_seq; }
uint32_t dma_read(uint32_t a) { return rec_read("dma_read", a); }
void dma_write(uint32_t a, uint32_t v) { rec("dma_write", a, v); }
void dma_write_masked(uint32_t a, uint32_t v, uint32_t m) { rec("dma_write_masked", a, v, m); }
// The cast keeps the low byte: a register set to 0x1234 reads as 0x34.
uint8_t cdrom_read(uint32_t a) { return (uint8_t)rec_read("cdrom_read", a); }
void cdrom_write(uint32_t a, uint8_t v) { rec("cdrom_write", a, v); }
uint32_t mdec_read(uint32_t a) { return rec_read("mdec_read", a); }
void mdec_write(uint32_t a, uint32_t v) { rec("mdec_write", a, v); }
uint16_t spu_read(uint32_t a) { return (uint16_t)rec_read("spu_read", a); }
void spu_write(uint32_t a, uint16_t v) { rec("spu_write", a, v); }
uint16_t spu_ctrl_read() { return g_fake.spu_ctrl; }
// Takes no address, so the port's own address picks the register; GP0 writes log the same address
// under another name.
uint32_t gpu_read_gpuread() { return rec_read("gpuread", 0x1F801810); }
uint32_t gpu_read_gpustat() { return rec_read("gpustat", 0x1F801814); }
void gpu_write_gp0(uint32_t v) { rec("gp0", 0x1F801810, v); }
void gpu_write_gp1(uint32_t v) { rec("gp1", 0x1F801814, v); }
// The source goes in the address column, with value 0.
void gpu_set_gp0_source(uint32_t s) { rec("gp0_source", s, 0); }
// Counted only, so its order among the logged calls is not kept.
void gpu_vblank_tick() { g_fake.vblank_ticks++; }
// The GTE asks the GPU whether the frame is shown as native 4:3.
int gpu_ws_present_native_43() { return 0; }
int psx_netplay_active() { return g_fake.netplay; }
int psx_selfcheck_enabled() { return g_fake.selfcheck; }
// The machine asks about a match through its table: these fakes answer.
static const bool s_match_fakes = [] {
  PsxMatchQueries q = {};
  q.active = psx_netplay_active;
  q.selfcheck_enabled = psx_selfcheck_enabled;
  psx_match_set(&q);
  return true;
}();

uint32_t psx_bios_image_crc32() { return g_fake.bios_crc; }
int render_pass_mmio_read_allowed(uint32_t a, int w) {
  // The access width is logged as the value; the answer is the same for every address.
  rec("pass_read_allowed", a, (uint32_t)w);
  return g_fake.pass_allows;
}
// A pass's reads ask the fake; its stores take the pass's own routing.
static const bool s_routing_fakes = [] {
  // Static, so the table outlives this lambda.
  static const RenderPassRouting routing = {render_pass_mmio_read_allowed, render_pass_store_to};
  render_pass_routing_set(&routing);
  return true;
}();
