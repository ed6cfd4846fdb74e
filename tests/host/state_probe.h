// What end-to-end save-state tests read out of the files the program
// writes: a word of guest RAM in a state (raw or compressed sections), a
// state file with another resume PC, and the colours of a window dump
// (xwd, as the X tools write it).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

using ProbeBytes = std::vector<uint8_t>;

// The RAM word at a physical address; false when the state has no RAM
// section that holds it.
bool state_ram_word(const ProbeBytes& state, uint32_t phys, uint32_t* out);
// The whole of guest RAM in a state; false when it has no RAM section.
bool state_ram(const ProbeBytes& state, ProbeBytes* ram);
// The same state with the CPU record's resume PC replaced (its section
// compressed again when it was); empty when the state has no CPU record.
ProbeBytes state_with_resume_pc(const ProbeBytes& state, uint32_t pc);
// Pixels of an xwd dump (24-bit TrueColor) with exactly that 0xRRGGBB
// colour; -1 when the file is not such a dump.
long xwd_count_colour(const ProbeBytes& xwd, uint32_t rgb, int* width = nullptr, int* height = nullptr);
// Vivid pixels (brightest channel 160 or more, 96 or more above the dimmest)
// from `from_percent` of the height down, none of the `except` colours; -1
// when the file is not such a dump. A picture's colours, not a UI's greys.
long xwd_count_vivid(const ProbeBytes& xwd, int from_percent, const std::vector<uint32_t>& except);

ProbeBytes probe_read(const std::string& path);
