// STAND-INS, weak: neighbours of the sound processor and the host audio
// output that are written elsewhere. Each one does the least that keeps
// the SPU correct on its own (no interrupt controller, an open gate at
// full volume). Any strong definition replaces them.
#include "runtime/devices/spu_neighbours.h"

#define SPU_STANDIN __attribute__((weak))

SPU_STANDIN int s_audio_gate = 0;
SPU_STANDIN int host_volume_get() { return 100; }

SPU_STANDIN int psx_netplay_is_resimulating() { return 0; }
SPU_STANDIN int psx_selfcheck_resim_active() { return 0; }
