// A whole machine for save-state tests, built as start-up builds it (RAM,
// CPU record, software GPU, DMA, MDEC, root counters, interrupts, serial
// port, SPU, CD-ROM, the built-in boot backend), running one of our guest
// programs (an EXE, or the demo booted from its disc) through the scheduler.
//
// The harness can own the safe-point poll (state_machine_poll.cpp, linked
// in place of the save slots' poll): a save or a load is armed and then
// carried out at the next interrupt check that may snapshot, as the save
// slots do. Programs that link the slots' own poll instead drive it from
// the per-vblank hook. Each vblank drains the SPU's output; a run ends at a
// chosen vblank with a raw state of the whole machine taken there.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/core/cpu_state.h"

namespace state_machine {

constexpr uint32_t kBios = 0x0B105ADEu;  // the words our runs pass as checksum and entry
constexpr uint32_t kEntry = 0x80010000u;

struct Options {
  bool ram_8mb = false;
  uint32_t cycle_scale = 1;
  std::string disc;  // CUE/BIN or ISO for the CD-ROM ("" none)
};

// Fresh devices and memory for a boot, as start-up makes them.
void machine_init(CPUState* cpu, const Options& o);
// Lets go of the CPU record (the interrupt controller and memory map keep
// pointers into it).
void machine_release();
// Loads a guest program into RAM (its PC into cpu); a BREAK then holds the
// program where it is while guest time goes on.
bool load_program(CPUState* cpu, const std::string& exe, std::string* err);
// Boots the disc the CD-ROM holds through the built-in boot.
bool boot_disc(CPUState* cpu, const std::string& disc, std::string* err);
// A fresh machine (8 MiB of RAM or 2) that has booted the demo from the
// disc the build makes.
bool boot_demo(CPUState* cpu, bool ram_8mb, std::string* err);

enum class Form { RawBuffer, CompressedBuffer, File };

struct Script {
  // What to do, counted in vblanks since the run began (or, after a load,
  // since the run the state came from began).
  uint32_t save_at_vblank = 0;   // arm a save then (0: none)
  uint64_t save_at_cycle = 0;    // or once guest time passes this cycle
  bool load_at_start = false;    // load `load_from` at the first safe point
  Form load_form = Form::RawBuffer;
  bool cdrom_boost = false;      // the post-load CD-ROM catch-up
  uint32_t end_at_vblank = 0;    // take the final state there and stop
  std::string file;              // the file form's path
  // Called at every vblank with the harness's count (after the save and
  // end checks have armed theirs).
  void (*each_vblank)(uint32_t vblank, void* context) = nullptr;
  // Called at every safe-point poll, ahead of the harness's own work: a
  // moment in the guest's flow, between two device services.
  void (*each_poll)(CPUState* cpu, void* context) = nullptr;
  void* context = nullptr;

  // Filled in.
  std::vector<uint8_t> saved_raw, saved_compressed;  // the state taken at the save
  uint32_t saved_vblank = 0;
  uint64_t saved_cycle = 0;
  uint32_t done_at_save = 0;  // the result block's done word then
  std::vector<uint8_t> final_state;  // raw state at end_at_vblank
  uint64_t final_cycle = 0;
  std::vector<int16_t> audio;        // SPU output after the save (or load)
  bool loaded = false;
  int cd_pending_after_load = -1, cd_read_delay_after_load = -1;
  int scheduler_result = -1;
};

// Runs the guest through the scheduler until the run's end. `from` holds the
// state to load (a run that saved).
void run(CPUState* cpu, Script* r, const Script* from = nullptr);

// The guest RAM word at a physical address.
uint32_t ram_word(uint32_t phys);

// The harness's safe-point poll (what state_machine_poll.cpp installs).
void harness_poll(CPUState* cpu, uint32_t hint);
// The next interrupt check polls the safe points (they otherwise poll once
// every 16,384 quiet checks).
void poll_soon();

}  // namespace state_machine
