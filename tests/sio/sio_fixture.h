// Test bench for the serial port: a guest clock and interrupt line the tests
// own (strong definitions of the core's hooks), and a driver that talks to the
// port the way the BIOS's pad and card drivers do: write a byte, wait for the
// exchange, read the answer, wait for the acknowledge, clear it.
#pragma once
#include "runtime/input/memcard.h"
#include "runtime/input/sio.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace siotest {

extern uint64_t g_cycles;
extern int g_irq7_count;

// Advances the guest clock and the port together, as the device scheduler does.
void advance(uint32_t cycles);

struct Reply {
  uint8_t rx;
  bool ack;
  bool operator==(const Reply& o) const { return rx == o.rx && ack == o.ack; }
};

// Control value of a selection of `slot` with transmit and acknowledge
// interrupts enabled.
uint16_t ctrl_for(int slot);
void select(int slot);
void deselect();
// One byte exchanged while selected.
Reply xfer(uint8_t byte);
// A whole selection: select, every byte, deselect.
std::vector<Reply> transaction(int slot, const std::vector<uint8_t>& tx);
std::vector<uint8_t> rx_of(const std::vector<Reply>& r);

// Card commands as the BIOS sends them; the replies come back.
std::vector<Reply> card_read(int slot, uint16_t sector);
std::vector<Reply> card_write(int slot, uint16_t sector, const uint8_t data[128], int checksum_delta = 0);
std::vector<Reply> card_get_id(int slot);

// A fresh folder per test, removed afterwards.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string path(const std::string& name) const { return dir + "/" + name; }
  static std::string slurp(const std::string& p);
  static void put(const std::string& p, const std::string& bytes);
  std::string dir;
};

// Port and cards at power-on, cards bound to a fresh folder.
class SioCardTest : public TempDir {
 protected:
  void SetUp() override;
};

}  // namespace siotest
