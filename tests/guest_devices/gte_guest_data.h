// The acc_gte guest program's data: the inputs it reads, the words it must
// produce (from the same register writes and commands run through the host
// GTE), and where they go in guest RAM before the program runs.
#pragma once
#include <cstdint>
#include <vector>

namespace acc_gte {

constexpr uint32_t kIn = 0x0C00, kOut = 0x0D00, kExp = 0x0E00;
constexpr int kResults = 33;

std::vector<uint32_t> inputs();
std::vector<uint32_t> expected(const std::vector<uint32_t>& in);
// Inputs, a filled output area and the expected words into guest RAM.
void place(uint8_t* ram);

}  // namespace acc_gte
