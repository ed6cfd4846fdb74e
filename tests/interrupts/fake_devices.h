// Recording fakes for the devices behind the I/O router and the vblank
// counter: each call is logged as (name, address, value, mask), reads answer
// from a small register map.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct FakeCall {
  std::string fn;
  uint32_t addr, value, mask;
  bool operator==(const FakeCall& o) const {
    return fn == o.fn && addr == o.addr && value == o.value && mask == o.mask;
  }
};

struct FakeDevices {
  std::vector<FakeCall> calls;
  std::map<uint32_t, uint32_t> regs;  // answers of device reads by address
  int vblank_ticks = 0;
  int card_protocol = 0;
  uint32_t sio_seq = 0;
  uint16_t spu_ctrl = 0;
  int netplay = 0, selfcheck = 0;
  uint32_t bios_crc = 0;
  int pass_allows = 1;  // render-pass answer for device reads
  void reset() { *this = FakeDevices{}; }
  uint32_t reg(uint32_t a) const {
    auto it = regs.find(a);
    return it == regs.end() ? 0 : it->second;
  }
};
extern FakeDevices g_fake;
