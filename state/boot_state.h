// The state file format: one binary record of the whole emulated machine
// (CPU record with the GTE, main RAM, scratchpad, interrupt and timer
// registers, the cycle counter, GPU registers and VRAM, SPU and sound RAM,
// CD-ROM, DMA, serial port, MDEC, the dirty-RAM and instruction-cache
// bookkeeping and a few runtime flags), written to a file or a memory
// buffer, checked without applying it, and applied.
//
// Layout (all little-endian): a 36-byte header of nine u32 (magic, version,
// BIOS checksum, entry PC, codegen hash, ABI tag, codegen version, section
// count, layout cookie), then sections, each a 16-byte header (u32 id, u32
// flags: 0 raw or 1 zlib, u64 payload length) and its payload. A zlib
// payload is a u32 uncompressed length followed by a compress2 level 1
// stream. Slot files are compressed; rewind, netplay and self-checks use raw
// buffers, whose VRAM goes through an incremental mirror.
//
// A load is all or nothing: every section is parsed, inflated into staging
// and checked by its owner before the machine changes, and a refusal names
// the section and the problem. Loading is only safe at a guest safe point;
// afterwards the caller resumes the guest (boot_state_resume.h). Main thread
// only; no locks (the VRAM mirror is shared by every raw save and load).
#pragma once
#include <cstddef>
#include <cstdint>

struct CPUState;

enum : uint32_t {
  BOOT_STATE_MAGIC = 0x50535842u,  // "BXSP"
  BOOT_STATE_VERSION = 9,
  BOOT_STATE_VERSION_OLDEST = 7,
  BOOT_STATE_HEADER_BYTES = 36,
  BOOT_STATE_SECTION_HEADER_BYTES = 16,
  BOOT_STATE_MAX_BYTES = 0x4000000,      // 64 MiB: whole states and inflated sections
  BOOT_STATE_MAX_SECTIONS = 256,
  BOOT_STATE_COMPRESS_FROM = 256,        // smaller sections are always raw
  BOOT_STATE_CAPTURE_PATH_MAX = 511,
};

// Section ids. 22..31 are reserved for this runtime's own sections; a loader
// accepts them (and 0) and skips anything above 31.
enum BootStateSection : uint32_t {
  BS_SEC_CPU = 1,
  BS_SEC_RAM = 2,
  BS_SEC_SCRATCHPAD = 3,
  BS_SEC_INTERRUPTS = 4,
  BS_SEC_TIMERS = 5,
  BS_SEC_CYCLES = 6,
  BS_SEC_GPU = 7,
  BS_SEC_VRAM = 8,
  BS_SEC_SPU = 9,
  BS_SEC_SPU_RAM = 10,
  BS_SEC_CDROM = 11,
  BS_SEC_DMA = 12,
  BS_SEC_SIO = 13,
  BS_SEC_DIRTY_RAM = 14,
  BS_SEC_MDEC = 15,
  BS_SEC_ICACHE = 16,
  BS_SEC_MOD_MEMORY = 17,
  BS_SEC_GAME_STARTED = 18,
  BS_SEC_CYCLE_SCALE = 19,
  BS_SEC_CPU_TIMING = 20,
  BS_SEC_SPU_CD = 21,
  BS_SEC_RESERVED_FIRST = 22,
  // This runtime's: interrupt delivery timing no other section carries (a
  // running post-handler cooldown, a postponed thread switch, the serial
  // port's quiet time in a card sequence); 20 bytes, five u32, written only
  // while one of them matters.
  BS_SEC_IRQ_CARRIED = 22,
  // This runtime's: the GPU's drawing still in progress (u32, the guest
  // cycles until GPUSTAT's ready bits come back); written only while it
  // draws.
  BS_SEC_GPU_DRAWING = 23,
  BS_SEC_RESERVED_LAST = 31,
};

// ---- saving ---------------------------------------------------------------------
// Every save first brings the devices up to the present. 1 on success, 0 on
// failure. The file form writes a compressed state through the platform's
// atomic replace: a failed save leaves the old file as it was.
int boot_state_save(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, const char* path);
// A compressed state in a new heap buffer the caller frees with free();
// on failure *data is null and *size 0.
int boot_state_save_buffer(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** data,
                           size_t* size);
// The same uncompressed, VRAM through the incremental mirror.
int boot_state_save_buffer_raw(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** data,
                               size_t* size);
// The same into the caller's buffer of `capacity` bytes, which never
// grows: 1 with the state's length in *size; 0 when it does not fit (the
// buffer's contents are then undefined) or the save fails. Repeated raw
// saves of one machine have one length, so a kept buffer is reused
// without touching new memory.
int boot_state_save_raw_into(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t* buffer,
                             size_t capacity, size_t* size);
// Where a machine can differ from a state it held a moment ago: the RAM
// pages set in ram_pages[PSX_RAM_WRITTEN_WORDS] (those written since, as a
// RAM reader gives them), the VRAM bands set in vram_bands[512] (as
// gr_vram_since_take gives them) and the sound-RAM blocks set in
// spu_blocks[SPU_RAM_WRITTEN_WORDS] (netplay_spu_ram_since_take); null for
// "anywhere".
struct BootStateSince {
  const uint64_t* ram_pages;
  const uint16_t* vram_bands;
  const uint64_t* spu_blocks;
};
// The same into a buffer that holds the raw state last saved into it, from
// a machine that differs from that state only where `since` says: the rest
// of RAM and VRAM stays as the buffer has it. Null: everything is copied.
int boot_state_save_raw_into_since(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t* buffer,
                                   size_t capacity, size_t* size, const BootStateSince* since);

// ---- checking and loading ---------------------------------------------------------
// The header check: 1 when acceptable. Reasons are written into the buffer
// (cleared first) as comma-separated tokens; a token that does not fit is
// dropped. Sections are not looked at.
int boot_state_check_buffer(const uint8_t* data, size_t size, uint32_t bios_checksum, uint32_t entry_pc,
                            char* reasons, size_t reasons_size);
// The loader's whole check without touching the machine: the header, every
// section staged (inflated) and validated, none missing. 1 when a load would
// take it; 0 with the reason (the loader's refusal text) in `reason`.
int boot_state_verify_buffer(const uint8_t* data, size_t size, uint32_t bios_checksum, uint32_t entry_pc,
                             char* reason, size_t reason_size);
// Checks, stages and applies a state into the machine and cpu (the guest's
// CPU record; required). 1 on success; 0 with the machine unchanged and the
// reason in boot_state_last_reject(), also printed as
// "boot_state: reject — ...".
int boot_state_load_buffer(const uint8_t* data, size_t size, uint32_t bios_checksum, uint32_t entry_pc,
                           CPUState* cpu);
// The same for a state the machine differs from only where `since` says
// (what was written since it last held the state); the rest of RAM and VRAM
// is left uncompared. Null: as boot_state_load_buffer.
int boot_state_load_buffer_since(const uint8_t* data, size_t size, uint32_t bios_checksum, uint32_t entry_pc,
                                 CPUState* cpu, const BootStateSince* since);
// Reads a whole state file (36 bytes to 64 MiB) and loads it.
int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu);
// Why the last load was refused ("" after a successful one).
const char* boot_state_last_reject();
// 1 with the resume PC the CPU record of a state buffer holds (its CPU
// section stored raw, as raw buffers store it); 0 when there is none.
int boot_state_buffer_resume_pc(const uint8_t* data, size_t size, uint32_t* pc);

// ---- sections of other owners ------------------------------------------------------
// A state buffer may carry raw sections above id 31 for a caller that keeps
// more with the machine than a save state does (the loader skips them).
// Appends one to the state of *size bytes in a buffer of `capacity` bytes
// and counts it in the header: 1 with the new length in *size; 0 (nothing
// changed) when the id is 31 or below, the buffer holds no state header,
// the header's count is full or the section does not fit.
int boot_state_append_section(uint8_t* data, size_t* size, size_t capacity, uint32_t id, const void* payload,
                              size_t len);
// The payload of the first raw section with this id and its length, or
// null (also for a damaged section chain).
const uint8_t* boot_state_find_section(const uint8_t* data, size_t size, uint32_t id, size_t* len);

// ---- one-shot capture ---------------------------------------------------------------
// Arms a capture: the next boot_state_trigger_capture writes a compressed
// state to path with these words. A path longer than 511 characters is
// refused (0) and nothing is armed; a null or empty path disarms. 1 when armed.
int boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc);
int boot_state_capture_armed();
// Called when the game is first marked as started: writes the armed capture
// (a failed write keeps any old file) and disarms; nothing when not armed.
void boot_state_trigger_capture(CPUState* cpu);
// The steps of the game's start, once it is marked started (the
// diagnostics' game-started entry): the interpreter's image baseline and the
// boot's low scratch words are cleared, the CD-ROM is told and the armed
// capture is taken.
void boot_state_on_game_started(CPUState* cpu);

// ---- VRAM mirror ------------------------------------------------------------------------
// Rows the last save found dirty (512 when it read all of VRAM), and whether
// it reused the mirror.
uint32_t boot_state_last_vram_dirty_rows();
int boot_state_last_vram_incremental();
// Forgets the mirror: the next raw save copies all of VRAM.
void boot_state_vram_mirror_reset();

// ---- test seams ----------------------------------------------------------------------------
// Allocation of the loader's and writer's buffers (staging, inflation,
// section temporaries, the output buffers); null restores malloc/realloc/free.
struct BootStateAllocator {
  void* (*alloc)(size_t bytes);
  void* (*resize)(void* block, size_t bytes);
  void (*release)(void* block);
};
void boot_state_set_allocator(const BootStateAllocator* allocator);
