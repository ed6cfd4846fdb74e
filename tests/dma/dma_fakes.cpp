/*
 * Supplies the GPU, SPU and CD-ROM functions that the devices under test call, recording each
 * transfer in g_fakes or feeding it from queues there, so a test can see what was moved and from
 * where. SetUp empties that shared record, resets memory, clock, trace, DMA and MDEC, and installs
 * the hooks, which TearDown removes again. Guest time moves through run, which raises
 * psx_cycle_count and then has test_service hand the cycles not yet paid to dma_advance.
 */
#include "tests/dma/dma_fakes.h"

#include "diag/crash_trace.h"
#include "diag/device_trace.h"
#include "runtime/core/memory.h"
#include "runtime/core/native_code.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/dma_neighbours.h"
#include "runtime/devices/mdec.h"

DmaFakes g_fakes;

void gpu_write_gp0(uint32_t word) { g_fakes.gp0.push_back({g_fakes.source, word}); }
void gpu_set_gp0_source(uint32_t address) { g_fakes.source = address; }
// A block is its words in turn, each with its own address.
void gpu_write_gp0_block(const uint32_t* words, size_t n, uint32_t source) {
  // The block is noted once and its words still pass through gpu_write_gp0, so a test can check
  // grouping and addresses apart: 3 words from 0x4000 give one block {0x4000, 3} and words at
  // 0x4000, 0x4004 and 0x4008.
  g_fakes.gp0_blocks.push_back({source, n});
  for (size_t i = 0; i < n; i++) {
    g_fakes.source = source + 4 * uint32_t(i);
    gpu_write_gp0(words[i]);
  }
}
uint32_t gpu_read_gpuread() {
  if (g_fakes.gpuread.empty()) return 0;
  uint32_t w = g_fakes.gpuread.front();
  g_fakes.gpuread.pop_front();
  return w;
}
void gpu_set_gp0_linked_list_node(uint32_t node, int words) { g_fakes.nodes.push_back({node, words}); }
void gpu_ws_begin_linked_list() { g_fakes.ws_begin++; }
void gpu_ws_end_linked_list() { g_fakes.ws_end++; }
void gpu_ws_prepass_linked_list(uint32_t address) { g_fakes.ws_prepass.push_back(address); }
void gpu_ws_restore_linked_list_rank(int32_t rank) { g_fakes.ws_rank.push_back(rank); }
void gpu_ws_validate_linked_list_header(uint32_t, uint32_t) {}
void gpu_ws_validate_linked_list_node(uint32_t, uint32_t) {}
// The GTE asks the GPU whether the frame is shown as native 4:3.
int gpu_ws_present_native_43() { return 0; }

std::vector<int> dma_irqs() {
  std::vector<DeviceRecord> recs(device_trace_total());
  // Sized for everything recorded, then cut to the count actually returned, so no blank records
  // reach the filter below.
  recs.resize(device_trace_get(recs.data(), (uint32_t)recs.size()));
  std::vector<int> out;
  for (const DeviceRecord& r : recs)
    if (r.source == DEV_DMA) out.push_back((int)r.detail);
  return out;
}

void spu_dma_write(uint32_t word) { g_fakes.spu_in.push_back(word); }
uint32_t spu_dma_read() {
  if (g_fakes.spu_out.empty()) return 0;
  uint32_t w = g_fakes.spu_out.front();
  g_fakes.spu_out.pop_front();
  return w;
}

int cdrom_dma_ready() { return !g_fakes.cdrom_data.empty(); }
uint32_t cdrom_dma_read() {
  // The queue must hold a word here, since front() on an empty deque is undefined; cdrom_dma_ready
  // tells whether it does.
  uint32_t w = g_fakes.cdrom_data.front();
  g_fakes.cdrom_data.pop_front();
  return w;
}
uint32_t cdrom_dma_sector_word_count() { return g_fakes.cdrom_sector_words; }
int32_t cdrom_get_setloc_lba() { return g_fakes.setloc_lba; }

// The overlay capture hears of DMA into RAM through the machine's native-code
// table; the fakes take its two entries before any test runs.
static void fake_before_dma(uint32_t address, uint32_t bytes) { g_fakes.before_dma.push_back({address, bytes}); }
static void fake_on_dma(uint32_t address, uint32_t bytes, const uint8_t*) { g_fakes.on_dma.push_back({address, bytes}); }
static const bool s_capture_wired = [] {
  PsxNativeCode ops = {};
  ops.capture_before_dma = fake_before_dma;
  ops.capture_on_dma = fake_on_dma;
  psx_native_code_set(&ops);
  return true;
}();

static uint64_t s_serviced;
static bool s_service_on = true;

static void test_service() {
  if (!s_service_on) return;
  uint64_t now = psx_cycle_count;
  while (now > s_serviced) {
    uint64_t d = now - s_serviced;
    // dma_advance takes 32 bits, so a longer gap is paid in several steps. The mark moves before
    // the call, so a service entered from inside the advance does not pay the same cycles twice.
    uint32_t step = d > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)d;
    s_serviced += step;
    dma_advance(step);
  }
}

static void throwing_halt(const char* reason) { throw FatalHalt{reason}; }

void DmaMachine::SetUp() {
  g_fakes = DmaFakes{};
  psx_ram_reset_size_request();
  ASSERT_EQ(memory_init(nullptr), 0);
  psx_cycles_reset_for_boot();
  g_psx_render_pass_active = 0;
  s_serviced = 0;
  s_service_on = true;
  memory_regs()->i_stat = 0;
  device_trace_reset();
  device_trace_arm(1);
  psx_crash_trace_reset_for_tests();
  psx_fatal_halt_set_hook(throwing_halt);
  dma_set_hold_service(test_service);
  dma_init();
  mdec_init();
}

void DmaMachine::TearDown() {
  device_trace_arm(0);
  psx_fatal_halt_set_hook(nullptr);
  psx_crash_trace_reset_for_tests();
  dma_set_hold_service(nullptr);
  g_psx_render_pass_active = 0;
}

void DmaMachine::run(uint64_t n) {
  psx_cycle_count += n;
  test_service();
}

void DmaMachine::start(int ch, uint32_t madr, uint32_t bcr, uint32_t chcr) {
  dma_write(reg(ch, 0), madr);
  dma_write(reg(ch, 4), bcr);
  dma_write(reg(ch, 8), chcr);
}

void DmaMachine::set_service(bool on) {
  s_service_on = on;
  // Without moving the mark, the next service would hand DMA the whole paused stretch at once.
  if (on) s_serviced = psx_cycle_count;
}
