/* Guest services for plugins: calls into guest functions (charged, or in an
 * uncharged window), RAM writes as the CD-ROM DMA or the host would make
 * them, the SPU's sample banks and private voices, SPU RAM uploads and VRAM
 * image uploads through the GPU's own ports.
 *
 * Every service that changes the guest does nothing (0 where it answers)
 * inside a netplay host-output scope. RAM addresses are accepted at most
 * 0xBFFFFFFF, with the whole range below the guest RAM size. */
#ifndef MOD_GUEST_SERVICES_H
#define MOD_GUEST_SERVICES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct CPUState;

/* v0 of the function at `target`, entered with a0..a3 and ra = `ret`; the
 * caller's registers, hi, lo and resume pc come back as they were. A call
 * that leaves with another sp did not return cleanly: 0. */
uint32_t psx_mod_call_guest(struct CPUState* cpu, uint32_t target, uint32_t ret, uint32_t a0, uint32_t a1,
                            uint32_t a2, uint32_t a3);
/* The same in an uncharged window of `budget` cycles (0: none): within it
 * the guest clock is as before; past it *overran = 1 and the cycles stay
 * charged. Inside an open window the call runs charged (overran 0). */
uint32_t psx_mod_call_guest_uncharged(struct CPUState* cpu, uint32_t target, uint32_t ret, uint32_t a0,
                                      uint32_t a1, uint32_t a2, uint32_t a3, uint32_t budget, int* overran);
uint32_t psx_mod_call_guest_uncharged_counted(struct CPUState* cpu, uint32_t target, uint32_t ret, uint32_t a0,
                                              uint32_t a1, uint32_t a2, uint32_t a3, uint32_t budget, int* overran,
                                              uint64_t* counted);

/* As the CD-ROM DMA would write them (4-aligned address and length); a
 * source tag of 0 or more goes to the CD DMA log in place of a disc LBA. */
int psx_mod_dma_write_ram(uint32_t address, const uint8_t* bytes, uint32_t length, int32_t source_tag);
int psx_mod_host_write_ram(uint32_t address, const uint8_t* bytes, uint32_t length);

int psx_mod_spu_sample_bank(int bank, const uint8_t* bytes, uint32_t length);
int psx_mod_spu_bind_voice_bank(int voice, int bank);
int psx_mod_spu_private_voice_play(int voice, int bank, const uint16_t* params, int loop_mode);
void psx_mod_spu_private_voice_stop(uint32_t mask);
int psx_mod_spu_private_voice_volume(int voice, int16_t left, int16_t right);
uint32_t psx_mod_spu_private_voice_active(void);
/* `length` bytes of guest RAM to SPU RAM at `spu_address` (multiple of 8,
 * below 0x80000) as DMA channel 4 would; `stop` ends the transfer mode. */
int psx_mod_spu_upload(uint32_t spu_address, uint32_t source, uint32_t length, int stop);
/* A w x h rectangle of 16-bit texels from guest RAM to VRAM at (x, y). */
int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t source);

#ifdef __cplusplus
}
#endif

#endif
