// Cost of one GTE command through the translated-code entry (unpack, run,
// pack, latency), in ns per command, for the commands a frame issues most.
#include <benchmark/benchmark.h>

#include "runtime/gte/gte.h"

namespace {

using namespace Kelvane::GTE;

// The casts through uint16_t keep a negative low half from sign-extending over the high one:
// pair(-0x2B1, -0x1E2) gives 0xFE1EFD4F.
uint32_t pair(int32_t lo, int32_t hi) { return uint32_t(uint16_t(lo)) | (uint32_t(uint16_t(hi)) << 16); }

// A plausible scene: rotated camera, three vertices, lights and colours.
CPUState scene() {
  CPUState cpu{};
  // Rows are {control register, value}. Registers 24 and 25 hold the screen centre in 16.16 fixed
  // point, so 160u << 16 is 160.0, and -40u wraps to the two's complement word of -40.
  const uint32_t ctrl[][2] = {
      {0, pair(0xEC8, 0x1A3)}, {1, pair(-0x2B1, -0x1E2)}, {2, pair(0xF44, 0x0C0)}, {3, pair(0x2A0, -0x0E1)},
      {4, 0xE9B},              {5, 12},                    {6, -40u},                {7, 0x900},
      {8, pair(0x800, 0x400)}, {9, pair(-0x300, 0x100)},   {10, pair(0x600, 0)},     {11, pair(0, 0x200)},
      {12, 0x700},             {13, 0x80},                 {14, 0x60},               {15, 0x40},
      {16, pair(0x1000, 0x800)}, {17, pair(0, 0x600)},     {18, pair(0x1000, 0)},    {19, pair(0x400, 0x200)},
      {20, 0x1000},            {21, 0x100},                {22, 0x80},               {23, 0x40},
      {24, 160u << 16},        {25, 120u << 16},           {26, 0x200},              {27, uint32_t(-0x1A0)},
      {28, 0x01400000},        {29, 0x155},                {30, 0x100},
  };
  for (const auto& c : ctrl) gte_write_ctrl(&cpu, uint8_t(c[0]), c[1]);
  gte_write_data(&cpu, 0, pair(-0x120, 0x80));
  gte_write_data(&cpu, 1, 0x40);
  gte_write_data(&cpu, 2, pair(0x90, -0x30));
  gte_write_data(&cpu, 3, uint32_t(-0x60));
  gte_write_data(&cpu, 4, pair(0x10, 0x150));
  gte_write_data(&cpu, 5, 0x20);
  gte_write_data(&cpu, 6, 0x30806040);
  // The interpolation factor IR0 has 12 fraction bits, so 0x800 is one half.
  gte_write_data(&cpu, 8, 0x800);
  return cpu;
}

void run(benchmark::State& state, uint32_t command) {
  CPUState cpu = scene();
  // Copied before the first command, so the loop can put back the depth register from the
  // untouched scene.
  const CPUState start = cpu;
  for (auto _ : state) {
    gte_execute(&cpu, command);
    // Handing over the whole register array keeps each command's results observable, whichever
    // registers it writes.
    benchmark::DoNotOptimize(cpu.cop2d);
    cpu.cop2d[19] = start.cop2d[19];  // keep the depth FIFO from drifting
  }
}

void BM_RTPT(benchmark::State& s) { run(s, CMD_RTPT | (1u << 19)); }
void BM_NCLIP(benchmark::State& s) { run(s, CMD_NCLIP); }
void BM_NCDT(benchmark::State& s) { run(s, CMD_NCDT | (1u << 19)); }
// Bit 19 shifts the results right by 12 fraction bits; bit 17 selects the light matrix and bit 13
// the background colour as the translation.
void BM_MVMVA(benchmark::State& s) { run(s, CMD_MVMVA | (1u << 19) | (1u << 17) | (1u << 13)); }

BENCHMARK(BM_RTPT);
BENCHMARK(BM_NCLIP);
BENCHMARK(BM_NCDT);
BENCHMARK(BM_MVMVA);

}  // namespace
