// The built-in kernel's serial-port side: byte exchanges on the controller
// port (select, one byte out and one in, the device's acknowledge), the pad
// read at every vblank into the buffers InitPAD names, card sectors read and
// written with the card protocol, and the pad and card calls of the A0 and
// B0 tables with the card events they deliver.
//
// Pad buffer: byte 0 is 0x00 when a pad answered (0xFF when none), byte 1
// its ID (0x41 digital, 0x73 analog; the low nibble counts the halfwords
// that follow), then the pad's data bytes. Card calls finish before they
// return and deliver their result as the console's events: SwCARD
// (0xF4000001) and HwCARD (0xF0000011) with the spec 0x0004 done, 0x8000
// error, 0x0100 no card, 0x2000 new card. A card port argument is 0x00 for
// slot 1 and 0x10 for slot 2. Guest cycles only; main thread.
#include "runtime/core/psx_kernel_internal.h"

namespace {

enum : uint32_t {
  JOY_DATA = 0x1F801040u,
  JOY_STAT = 0x1F801044u,
  JOY_MODE = 0x1F801048u,
  JOY_CTRL = 0x1F80104Au,
  JOY_BAUD = 0x1F80104Eu,
  I_STAT = 0x1F801070u,
  I_MASK = 0x1F801074u,
  STAT_RX_READY = 0x0002,
  STAT_ACK = 0x0080,
  BYTE_BUDGET = 8000,  // a byte takes 1088 cycles
  ACK_BUDGET = 600,    // the acknowledge follows 170 cycles after it
  SW_CARD = 0xF4000001u,
  HW_CARD = 0xF0000011u,
};

bool rx_ready(void*) { return (kernel_rd16(JOY_STAT) & STAT_RX_READY) != 0; }
bool acked(void*) { return (kernel_rd16(JOY_STAT) & STAT_ACK) != 0; }

void select(int slot) {
  kernel_wr16(JOY_MODE, 0x000D);
  kernel_wr16(JOY_BAUD, 0x0088);
  kernel_wr16(JOY_CTRL, (uint16_t)(0x1003 | (slot ? 0x2000 : 0)));
}

void release() {
  kernel_wr16(JOY_CTRL, 0);
  kernel_wr32(I_STAT, ~0x80u);  // the port's line, raised by acknowledges the kernel polled
}

// One byte each way; *ack says whether the device acknowledged it.
uint8_t exchange(CPUState* cpu, uint8_t out, bool* ack) {
  kernel_wr8(JOY_DATA, out);
  kernel_wait_until(cpu, rx_ready, nullptr, BYTE_BUDGET, 0);
  const uint8_t in = kernel_rd8(JOY_DATA);
  const bool a = kernel_wait_until(cpu, acked, nullptr, ACK_BUDGET, 0);
  if (ack) *ack = a;
  kernel_wr16(JOY_CTRL, (uint16_t)(kernel_rd16(JOY_CTRL) | 0x10));  // acknowledge
  return in;
}

int slot_of_port(uint32_t port) { return (port >> 4) & 1; }

// Opens a card command: address, command (the card answers its FLAG), the
// card's two ID bytes, the sector. 1 ok, 0 no card, -1 not a card's answer.
int card_start(CPUState* cpu, int slot, uint8_t cmd, uint32_t sector, uint8_t* flag) {
  bool ack = false;
  select(slot);
  exchange(cpu, 0x81, &ack);
  if (!ack) {
    release();
    return 0;
  }
  const uint8_t f = exchange(cpu, cmd, nullptr);
  if (flag) *flag = f;
  const uint8_t id1 = exchange(cpu, 0, nullptr), id2 = exchange(cpu, 0, nullptr);
  exchange(cpu, (uint8_t)(sector >> 8), nullptr);
  exchange(cpu, (uint8_t)sector, nullptr);
  return id1 == 0x5A && id2 == 0x5D ? 1 : -1;
}

// 0 ok, -1 no card, -2 the card refused or the data came back damaged.
int sector_read(CPUState* cpu, int slot, uint32_t sector, uint8_t out[128], uint8_t* flag) {
  const int s = card_start(cpu, slot, 'R', sector, flag);
  if (s == 0) return -1;
  bool ok = s > 0;
  uint8_t sum = (uint8_t)(sector >> 8) ^ (uint8_t)sector;
  if (exchange(cpu, 0, nullptr) != 0x5C) ok = false;
  if (exchange(cpu, 0, nullptr) != 0x5D) ok = false;
  exchange(cpu, 0, nullptr);
  exchange(cpu, 0, nullptr);
  for (int i = 0; i < 128; ++i) {
    out[i] = exchange(cpu, 0, nullptr);
    sum ^= out[i];
  }
  if (exchange(cpu, 0, nullptr) != sum) ok = false;
  if (exchange(cpu, 0, nullptr) != 'G') ok = false;
  release();
  g_kernel_stats.card_sectors++;
  return ok ? 0 : -2;
}

int sector_write(CPUState* cpu, int slot, uint32_t sector, const uint8_t in[128]) {
  const int s = card_start(cpu, slot, 'W', sector, nullptr);
  if (s == 0) return -1;
  bool ok = s > 0;
  uint8_t sum = (uint8_t)(sector >> 8) ^ (uint8_t)sector;
  for (int i = 0; i < 128; ++i) {
    exchange(cpu, in[i], nullptr);
    sum ^= in[i];
  }
  exchange(cpu, sum, nullptr);
  if (exchange(cpu, 0, nullptr) != 0x5C) ok = false;
  if (exchange(cpu, 0, nullptr) != 0x5D) ok = false;
  if (exchange(cpu, 0, nullptr) != 'G') ok = false;
  release();
  g_kernel_stats.card_sectors++;
  return ok ? 0 : -2;
}

}  // namespace

void kernel_card_event(CPUState* cpu, uint32_t spec) {
  kernel_deliver_event(cpu, HW_CARD, spec);
  kernel_deliver_event(cpu, SW_CARD, spec);
}

namespace {

uint32_t spec_of(int r) { return r == 0 ? K_EV_IOE : r == -1 ? K_EV_TIMEOUT : K_EV_ERROR; }

}  // namespace

int kernel_card_sector_read(CPUState* cpu, int slot, uint32_t sector, uint8_t out[128]) {
  return sector_read(cpu, slot, sector, out, nullptr);
}

int kernel_card_sector_write(CPUState* cpu, int slot, uint32_t sector, const uint8_t in[128]) {
  return sector_write(cpu, slot, sector, in);
}

uint32_t kernel_card_info(CPUState* cpu, int slot) {
  uint8_t sec[128], flag = 0;
  const int r = sector_read(cpu, slot, 0, sec, &flag);
  uint32_t spec = spec_of(r);
  const uint32_t new_at = K_KV_CARD_NEW + 4 * (uint32_t)slot;
  if (r == 0 && (flag & 0x08) && kernel_var(new_at)) spec = K_EV_NEW;
  if (r == -1) kernel_var_set(new_at, 1);  // a card put in later is new again
  kernel_card_event(cpu, spec);
  return spec;
}

void kernel_pad_poll(CPUState* cpu) {
  g_kernel_stats.pad_polls++;
  for (int port = 0; port < 2; ++port) {
    const uint32_t buf = kernel_var(K_KV_PAD_BUF + 4 * (uint32_t)port);
    const uint32_t len = kernel_var(K_KV_PAD_LEN + 4 * (uint32_t)port);
    if (!buf || len < 2) continue;
    bool ack = false;
    select(port);
    exchange(cpu, 0x01, &ack);
    if (!ack) {
      release();
      kernel_wr8(buf, 0xFF);
      continue;
    }
    const uint8_t id = exchange(cpu, 0x42, nullptr);
    exchange(cpu, 0x00, nullptr);  // 0x5A
    uint32_t bytes = 2 * (uint32_t)(id & 0x0F ? id & 0x0F : 16);
    if (bytes > 32) bytes = 32;
    uint8_t data[32];
    for (uint32_t i = 0; i < bytes; ++i) data[i] = exchange(cpu, 0x00, nullptr);
    release();
    kernel_wr8(buf, 0x00);
    kernel_wr8(buf + 1, id);
    for (uint32_t i = 0; i < bytes && 2 + i < len; ++i) kernel_wr8(buf + 2 + i, data[i]);
  }
}

bool kernel_a0_card_call(KernelCall& c) {
  CPUState* cpu = c.cpu;
  switch (c.fn) {
    case 0xAB:  // _card_info(port)
      kernel_card_info(cpu, slot_of_port(c.arg(0)));
      c.ret(1);
      return true;
    case 0xAC: {  // _card_load(port): the directory, read ahead of file calls
      uint8_t sec[128];
      int r = 0;
      for (uint32_t f = 0; f < 16 && r == 0; ++f) r = sector_read(cpu, slot_of_port(c.arg(0)), f, sec, nullptr);
      kernel_card_event(cpu, spec_of(r));
      c.ret(1);
      return true;
    }
    default: return false;
  }
}

bool kernel_b0_sio_call(KernelCall& c) {
  CPUState* cpu = c.cpu;
  switch (c.fn) {
    case 0x12:  // InitPAD(buf1, len1, buf2, len2)
      kernel_var_set(K_KV_PAD_BUF, c.arg(0));
      kernel_var_set(K_KV_PAD_LEN, c.arg(1));
      kernel_var_set(K_KV_PAD_BUF + 4, c.arg(2));
      kernel_var_set(K_KV_PAD_LEN + 4, c.arg(3));
      for (int p = 0; p < 2; ++p) {
        const uint32_t b = c.arg(2 * p);
        if (b && c.arg(2 * p + 1) >= 1) kernel_wr8(b, 0xFF);  // nothing read yet
      }
      kernel_chain_insert(2, 0x80000000u | K_KV_IRQ_PAD);
      c.ret(1);
      return true;
    case 0x13:  // StartPAD: read at every vblank
      kernel_var_set(K_KV_PAD_ON, 1);
      kernel_wr32(I_MASK, kernel_rd32(I_MASK) | 1u);
      c.ret(1);
      return true;
    case 0x14: kernel_var_set(K_KV_PAD_ON, 0); c.ret(1); return true;  // StopPAD
    case 0x5B: kernel_var_set(K_KV_PAD_CLEAR, c.arg(0) ? 1 : 0); c.ret(0); return true;  // ChangeClearPad
    case 0x4A: kernel_var_set(K_KV_CARD_ON, 0); c.ret(0); return true;  // InitCard
    case 0x4B: kernel_var_set(K_KV_CARD_ON, 1); c.ret(1); return true;  // StartCard
    case 0x4C: kernel_var_set(K_KV_CARD_ON, 0); c.ret(1); return true;  // StopCard
    case 0x4D: kernel_card_info(cpu, slot_of_port(c.arg(0))); c.ret(1); return true;  // _card_info_subfunc
    case 0x4E:
    case 0x4F: {  // _card_write(port, sector, buf), _card_read(port, sector, buf)
      const int slot = slot_of_port(c.arg(0));
      const uint32_t sector = c.arg(1), buf = c.arg(2);
      if (sector >= 1024) {
        c.ret(0);
        return true;
      }
      uint8_t data[128];
      int r;
      if (c.fn == 0x4E) {
        kernel_copy_in(data, buf, 128);
        r = sector_write(cpu, slot, sector, data);
      } else {
        r = sector_read(cpu, slot, sector, data, nullptr);
        if (r == 0) kernel_copy_out(buf, data, 128);
      }
      kernel_card_event(cpu, spec_of(r));
      c.ret(1);
      return true;
    }
    case 0x50: kernel_var_set(K_KV_CARD_NEW + 4 * (uint32_t)slot_of_port(c.arg(0)), 0); c.ret(1); return true;
    case 0x58: c.ret(0); return true;  // _card_chan
    case 0x5C: c.ret(1); return true;  // _card_status: ready (calls finish before they return)
    case 0x5D: c.ret(1); return true;  // _card_wait
    default: return false;
  }
}
