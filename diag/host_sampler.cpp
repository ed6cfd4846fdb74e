// The host sampler (see host_sampler.h): the ring and its reader are here,
// nothing fills them.
#include "diag/host_sampler.h"
#include "platform/plat_memory.h"

static HostSamplerSample (&s_ring)[HOST_SAMPLER_RING_SIZE] =
    plat_mem_table<HostSamplerSample[HOST_SAMPLER_RING_SIZE]>("the host sampler's ring");
static uint64_t s_seq = 0;

void host_sampler_start() {}
int host_sampler_supported() { return 0; }
const void* host_sampler_image_base() { return nullptr; }
uint64_t host_sampler_seq() { return s_seq; }

int host_sampler_get(uint64_t seq, HostSamplerSample* out) {
  if (!out || seq >= s_seq || s_seq - seq > HOST_SAMPLER_RING_SIZE) return 0;
  *out = s_ring[seq % HOST_SAMPLER_RING_SIZE];
  return 1;
}

void host_sampler_retarget_current(const char*) {}
