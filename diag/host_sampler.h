// The host sampler: a statistical sampler of the host's own instruction
// pointer, read by the debug server's host_profile command. Its collecting
// side is not part of this build: it reports itself unsupported, its
// sequence stays 0 and every read returns 0, so the profile is empty.
#pragma once
#include <cstdint>

enum : uint32_t { HOST_SAMPLER_RING_SIZE = 1048576 };

struct HostSamplerSample {
  uint64_t t_us;    // host_clock_us when taken
  uint64_t ip;      // the sampled instruction pointer
  uint32_t frame;   // the host frame of the last stamp
  uint32_t thread;  // which sampled thread (0 emulation, 1 render)
};

void host_sampler_start();
int host_sampler_supported();
// Load address of the program image the samples are binned against.
const void* host_sampler_image_base();
uint64_t host_sampler_seq();
// 1 and a copy of slot seq mod 1,048,576 when seq is below the sequence and
// at most 1,048,576 behind it; else 0.
int host_sampler_get(uint64_t seq, HostSamplerSample* out);
// The render thread names itself as the thread to sample.
void host_sampler_retarget_current(const char* name);
