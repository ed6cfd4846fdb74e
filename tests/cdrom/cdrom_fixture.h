// Test harness for the CD-ROM controller: it moves the core's guest clock,
// reads the raises of interrupt line 2 back from the device trace, owns the
// DMA channel-3 flag, the SPU's CD-audio input and the save-slot scope, and
// drives the ports as a guest would.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/devices/cdrom.h"
#include "runtime/devices/cdrom_neighbours.h"
#include "tests/disc/disc_fixture.h"

namespace cdt {

struct Raise {
  uint64_t cycle;
  int detail;
};

extern uint64_t& g_now;  // the core's guest cycle counter
extern std::vector<Raise> g_raises;
extern std::vector<int16_t> g_cd_audio;  // every pushed frame, interleaved
extern std::vector<int> g_cd_pushes;     // frame count of each push
extern int g_cd_resets;
extern bool g_dma_active;
extern int g_disc_scope;
extern int g_bisect;  // the rollback command log is on

// Fresh controller: no disc (a path that cannot open) or the given image.
void reset(const std::string& path = "/nonexistent/kelvane-none.cue");
void clear_records();
// Volume matrix through its ports: left-to-left, left-to-right,
// right-to-left, right-to-right (0x80 unity), then applied.
void set_volume(uint8_t ll, uint8_t lr, uint8_t rl, uint8_t rr);

// Advances the guest clock by `cycles`, servicing at every reported deadline.
void run(uint64_t cycles);
// Runs until the interrupt line is raised (returns its detail) or `limit`
// cycles pass (returns 0).
int run_until_raise(uint64_t limit);

void command(uint8_t cmd, std::initializer_list<uint8_t> params = {});
uint8_t flag();                    // armed interrupt number (port 3, index 1, low 3 bits)
std::vector<uint8_t> response();   // drains the response FIFO
void ack(uint8_t bits = 0x1F);
uint8_t status();                  // port 0
void set_mode(uint8_t mode);       // Setmode, waits for INT3 and acknowledges
void setloc(int minute, int second, int frame);  // decimal position, acknowledged
std::vector<uint8_t> read_fifo(int bytes);       // port 2
// Setmode, Setloc to LBA, ReadN with its INT3 acknowledged; returns the
// ReadN command's cycle.
uint64_t start_read(int32_t lba, uint8_t mode);
// Takes an INT1 sector as a guest would; returns its first user-data word.
uint32_t take_sector();

// A disc of `sectors` Mode 2 Form 1 data sectors whose user data start with
// the LBA (little-endian) followed by a pattern; plus optional audio tracks.
fixture::Bytes data_sectors(uint32_t sectors, uint32_t first_lba = 0);
std::string make_data_disc(const fixture::TempDir& dir, uint32_t sectors);

}  // namespace cdt
