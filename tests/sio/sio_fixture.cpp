/*
 * Supplies the guest clock and interrupt hooks that the port links against, and drives the port
 * through its registers. Card commands build a byte list, transaction selects the slot and feeds
 * each byte to xfer, and xfer moves time on through advance. The clock and the interrupt count are
 * globals, so a test must reset them before relying on absolute values.
 */
#include "tests/sio/sio_fixture.h"

#include "platform/plat_file.h"
#include "runtime/input/sio_neighbours.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// The core's hooks, owned by the tests.
uint64_t psx_get_cycle_count() { return siotest::g_cycles; }
void psx_irq_raise(int line, int) {
  i_stat |= 1u << line;  // the interrupt status the port's records read
  if (line == 7) ++siotest::g_irq7_count;
}

namespace siotest {

uint64_t g_cycles = 0;
int g_irq7_count = 0;

void advance(uint32_t cycles) {
  // The clock moves first, so a hook call made during sio_advance already sees the end of the
  // step.
  g_cycles += cycles;
  sio_advance(cycles);
}

uint16_t ctrl_for(int slot) { return uint16_t(0x1003 | (slot ? 0x2000 : 0)); }

void select(int slot) { sio_write(SIO_REG_CTRL, ctrl_for(slot)); }
void deselect() { sio_write(SIO_REG_CTRL, 0); }

Reply xfer(uint8_t byte) {
  // Kept so the acknowledge can be cleared without dropping the selection: 0x1003 is written as
  // 0x1013, then put back.
  uint16_t ctrl = uint16_t(sio_read(SIO_REG_CTRL));
  sio_write(SIO_REG_DATA, byte);
  advance(SIO_BYTE_CYCLES);
  Reply r;
  r.rx = uint8_t(sio_read(SIO_REG_DATA));
  advance(SIO_ACK_DELAY);
  r.ack = (sio_read(SIO_REG_STAT) & 0x80) != 0;
  sio_write(SIO_REG_CTRL, ctrl | 0x10);
  sio_write(SIO_REG_CTRL, ctrl);
  return r;
}

std::vector<Reply> transaction(int slot, const std::vector<uint8_t>& tx) {
  select(slot);
  std::vector<Reply> out;
  for (uint8_t b : tx) out.push_back(xfer(b));
  deselect();
  return out;
}

std::vector<uint8_t> rx_of(const std::vector<Reply>& r) {
  std::vector<uint8_t> out;
  for (const Reply& x : r) out.push_back(x.rx);
  return out;
}

std::vector<Reply> card_read(int slot, uint16_t sector) {
  std::vector<uint8_t> tx = {0x81, 'R', 0, 0, uint8_t(sector >> 8), uint8_t(sector), 0, 0, 0, 0};
  // 10 + 128 + 2 = 140 bytes: the sector data comes back at replies 10 to 137, the checksum at 138
  // and the end byte at 139.
  tx.resize(tx.size() + 128 + 2, 0);
  return transaction(slot, tx);
}

std::vector<Reply> card_write(int slot, uint16_t sector, const uint8_t data[128], int checksum_delta) {
  uint8_t sum = uint8_t(sector >> 8) ^ uint8_t(sector);
  std::vector<uint8_t> tx = {0x81, 'W', 0, 0, uint8_t(sector >> 8), uint8_t(sector)};
  for (int i = 0; i < 128; ++i) {
    tx.push_back(data[i]);
    sum ^= data[i];
  }
  // A nonzero delta sends a wrong checksum; the sum wraps at 8 bits.
  tx.push_back(uint8_t(sum + checksum_delta));
  tx.insert(tx.end(), {0, 0, 0});
  return transaction(slot, tx);
}

std::vector<Reply> card_get_id(int slot) { return transaction(slot, {0x81, 'S', 0, 0, 0, 0, 0, 0, 0, 0}); }

void TempDir::SetUp() {
  char tmpl[] = "/tmp/kv-sio-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir = tmpl;
}

void TempDir::TearDown() {
  std::error_code ec;
  // Owner rights come back first, so a folder a test made read-only can still be removed.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(dir, ec);
}

std::string TempDir::slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void TempDir::put(const std::string& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

void SioCardTest::SetUp() {
  // Must run first: memcard_init_slots below needs dir.
  TempDir::SetUp();
  g_cycles = 0;
  g_irq7_count = 0;
  plat_file_inject_fault(PLAT_FAULT_NONE);
  sio_init();
  memcard_set_extension_codec(nullptr, nullptr);
  memcard_init_slots(dir.c_str(), nullptr);
}

}  // namespace siotest
