// State digests: 32-bit proofs that two machines are in the same state,
// one per component of the guest machine and a few combined ones, exchanged
// between peers and compared by the rollback host, its baselines, the
// determinism self-check and the savestate audits.
//
// Every digest is CRC-32 (reflected IEEE polynomial). A part over bytes is
// the standard CRC of them (register at all ones, complemented at the end).
// A combined digest feeds 32-bit values, each as its four little-endian
// bytes, into one register started at all ones and complements it once.
//
// The core digest reads the CPU record, RAM and a few small tables in
// place. RAM, VRAM and sound RAM are hashed in blocks whose registers are
// kept: a digest rehashes only the blocks their owners marked as written
// since the last one (memory_note_ram_written, the GPU's dirty bands,
// spu_note_ram_written) and derives the whole-memory register from the
// blocks, so every value equals one pass over all the bytes. Device parts
// serialise the device's snapshot into a file-level scratch buffer that
// grows to the largest size seen and never shrinks (the CD-ROM, GPU and the
// two serial-port digests have their own; the SPU, MDEC and DMA share one). A device digest whose snapshot is empty, or
// whose buffer cannot grow, is 0. Main thread only; not reentrant.
#pragma once
#include <cstdint>

struct CPUState;

// The seven words of the core digest, in this order.
struct NetplayCoreDigestParts {
  uint32_t cpu;    // GPRs, resume PC, HI, LO, SR, CAUSE, EPC, the GTE's data and control registers
  uint32_t clk;    // cycle counter, I_STAT, I_MASK, cycles since vblank, the instruction-cache tags
  uint32_t tim;    // the root counters
  uint32_t ram;    // all of guest RAM (2 or 8 MiB)
  uint32_t dirty;  // the dirty-RAM page map, word by word
  uint32_t mod;    // the mod profile's own state digest; 0 when it supplies none
  uint32_t core;   // the combined digest of the words above (mod only when supplied)
};

// Fills the record (zeroed first; nothing more for a null CPU record).
void netplay_core_digest_parts(const CPUState* cpu, NetplayCoreDigestParts* parts);
// The core word; 0 for a null CPU record.
uint32_t netplay_core_digest(const CPUState* cpu);
// Combined [core, cd]; 0 for a null CPU record.
uint32_t netplay_master_digest(const CPUState* cpu);

// GPU registers and VRAM. The register snapshot's last 12 bytes (the
// 24-bit presentation state: upload edge, presentation flags, previous
// display height) count as zeros: presentation alone never makes two
// machines differ.
uint32_t netplay_av_digest();
uint32_t netplay_cdrom_digest();
// The SPU's registers and, unless registers-only mode is on, its RAM.
// Registers-only mode: PSX_RB_SPU_DIG_REGS_ONLY exactly "1", read once.
uint32_t netplay_spu_digest();
// The sound-RAM blocks written since the last call (and perhaps more),
// gathered from the digests' takes and what they have yet to take:
// out[SPU_RAM_WRITTEN_WORDS], as g_spu_ram_written names them.
void netplay_spu_ram_since_take(uint64_t* out);
// The CRC of the SPU register snapshot alone.
uint32_t netplay_spu_regs_digest();
uint32_t netplay_mdec_digest();
// Combined [spu, mdec].
uint32_t netplay_aux_digest();
// The 1 KiB scratchpad; 0 without one.
uint32_t netplay_spad_digest();
uint32_t netplay_dma_digest();
// The serial port without its fifth section (interrupt bookkeeping,
// rumble, steering and motor state, the analog-mode lock), which pads and
// motors of the host may change without the guest seeing it.
uint32_t netplay_sio_digest();
// The CRC of each of the serial port's five sections (registers, pads,
// memory cards, protocol pacing, the rest); all zero when the section ends
// do not fit the snapshot.
void netplay_sio_digest_parts(uint32_t out[5]);
// Combined [aux, cd, spad, dma, sio], each computed afresh.
uint32_t netplay_baseline_ext_digest();
