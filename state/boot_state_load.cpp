// The state loader (see boot_state.h): check, stage, validate, apply.
//
// Nothing of the machine changes until the whole state has been accepted:
// the header is checked, every section is parsed and (when compressed)
// inflated into staging, and each payload goes through its owner's
// validator. Only then are the sections applied, and an applied section
// cannot be refused any more (every reader accepts what its validator
// accepted). Bounds come before allocation: a section's declared length must
// fit the size rule of its id, sections above id 31 are skipped without
// being inflated, and the inflated sections of one state total at most
// 64 MiB, whatever a damaged file or a peer's buffer claims.
//
// The cycle counter (section 6) is applied before the other sections: the
// device readers take it as the time base of their deadlines and phases.
// Main thread only.
#include <zlib.h>

#include <cstdarg>
#include <cstdio>

#include "diag/fntrace.h"
#include "diag/psx_diag.h"
#include "platform/plat_time.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/kernel_patch_ranges.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycle_scale.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_vblank.h"
#include "runtime/core/timers.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_vram_dirty.h"
#include "runtime/gte/gte.h"
#include "runtime/input/sio.h"
#include "state/boot_state_internal.h"
#include "runtime/core/mod_arena.h"

namespace {

// The latest refusal as text. Both the load and the verify entry points empty it before they check
// anything, so after a success it holds an empty string. The buffer is static, and the next call
// overwrites it.
char s_reject[640];
const char* s_source = nullptr;  // the file being loaded, named in every refusal

void reject(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats the refusal into s_reject, behind the source path if one is set, and echoes it to
// stderr. It returns nothing; callers return false or 0 themselves. Text longer than the buffer is
// cut off.
void reject(const char* fmt, ...) {
  int n = s_source ? std::snprintf(s_reject, sizeof s_reject, "%s: ", s_source) : 0;
  // snprintf returns the length it wanted, not what it wrote. A path of 638 characters plus the
  // two of ": " gives 640, which leaves no room, so the prefix is dropped and the message starts
  // at 0. Without this the size passed below would wrap around.
  if (n < 0 || size_t(n) >= sizeof s_reject) n = 0;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(s_reject + n, sizeof s_reject - size_t(n), fmt, ap);
  va_end(ap);
  std::fprintf(stderr, "boot_state: reject — %s\n", s_reject);
}

// One parsed section. An uncompressed payload is not copied: data then points into the caller's
// state buffer, which has to stay alive until the stage has been applied. For an inflated payload
// data and owned are the same block.
struct Staged {
  uint32_t id;
  const uint8_t* data;
  size_t len;
  uint8_t* owned;  // inflated payload, else null (data points into the state)
};

// All the sections of one state in their stored order. count is also the length of sec, and
// inflated is the running total that is held against the overall limit.
struct Stage {
  Staged* sec;
  uint32_t count;
  uint64_t inflated;
  double inflate_ms;
};

// Frees the inflated payloads and then the table. It may be called on a half-filled stage, because
// the table is cleared before parsing and untouched entries have a null owned. Setting sec to null
// makes a second call do nothing.
void stage_free(Stage* st) {
  if (!st->sec) return;
  for (uint32_t i = 0; i < st->count; ++i) bs_release(st->sec[i].owned);
  bs_release(st->sec);
  st->sec = nullptr;
}

double ms_since(uint64_t t0) { return double(plat_mono_ns() - t0) / 1e6; }

// The largest payload a section of this id can hold in this run; the
// validators then decide the exact lengths.
uint64_t size_rule(uint32_t id) {
  // This is an upper bound only, used before any inflating. It is asked of the running machine
  // where sizes depend on it, so RAM is measured by this run's RAM and not by what the state
  // claims.
  switch (id) {
    case BS_SEC_CPU: return BS_CPU_SECTION_BYTES;
    case BS_SEC_RAM: return memory_get_ram_bytes();
    case BS_SEC_SCRATCHPAD: return PSX_SCRATCHPAD_BYTES;
    case BS_SEC_INTERRUPTS: return 16;
    case BS_SEC_TIMERS: return BS_TIMERS_BYTES;
    case BS_SEC_CYCLES: return 8;
    case BS_SEC_GPU: return gpu_snapshot_bytes();
    case BS_SEC_VRAM: return BS_VRAM_BYTES;
    case BS_SEC_SPU: return 6460;
    case BS_SEC_SPU_RAM: return spu_get_ram_bytes();
    case BS_SEC_CDROM: return cdrom_snapshot_bytes();
    case BS_SEC_DMA: return dma_snapshot_bytes();
    case BS_SEC_SIO: return sio_snapshot_bytes();
    case BS_SEC_DIRTY_RAM: return 4ull * dirty_ram_get_bitmap_word_count();
    case BS_SEC_MDEC: return MDEC_SNAPSHOT_MAX_BYTES;
    case BS_SEC_ICACHE: return BS_ICACHE_BYTES;
    // When this is 0, a non-empty payload of this id is already turned away while staging, before
    // the owner's validator sees it.
    case BS_SEC_MOD_MEMORY: return psx_mod_memory_snapshot_bytes();
    case BS_SEC_GAME_STARTED: return 4;
    case BS_SEC_CYCLE_SCALE: return PSX_GCS_SNAPSHOT_BYTES;
    case BS_SEC_CPU_TIMING: return BS_CPU_TIMING_BYTES;
    // Four leading bytes, then four bytes for each frame of a full ring; a shorter ring is fine
    // here.
    case BS_SEC_SPU_CD: return 4ull + 4ull * SPU_CD_RING_FRAMES;
    case BS_SEC_IRQ_CARRIED: return BS_IRQ_CARRIED_BYTES;
    case BS_SEC_GPU_DRAWING: return 4;
    default: return BOOT_STATE_MAX_BYTES;  // 0 and the reserved ids: only the overall bound
  }
}

// Words for the results of uncompress. The output buffer has exactly the declared size, so running
// out of room (Z_BUF_ERROR) means that the stream holds more than it declared.
const char* zlib_problem(int z) {
  switch (z) {
    case Z_DATA_ERROR: return "damaged or cut short";
    case Z_BUF_ERROR: return "longer than its declared length";
    case Z_MEM_ERROR: return "out of memory";
    default: return "not a zlib stream";
  }
}

// Parses exactly count sections from offset 36, inflating compressed ones.
bool stage_sections(const uint8_t* data, size_t size, Stage* st) {
  char name_buf[24];
  size_t off = BOOT_STATE_HEADER_BYTES;
  for (uint32_t i = 0; i < st->count; ++i) {
    // off never exceeds size, since each length is checked against what is left before off moves
    // past it. The unsigned subtraction therefore cannot wrap.
    if (size - off < BOOT_STATE_SECTION_HEADER_BYTES) {
      reject("section %u of %u: its header is cut off at byte %zu", i + 1, st->count, off);
      return false;
    }
    const uint8_t* h = data + off;
    const uint32_t id = bs_get32(h), flags = bs_get32(h + 4);
    const uint64_t len = bs_get64(h + 8);
    const char* name = bs_section_name(id, name_buf, sizeof name_buf);
    off += BOOT_STATE_SECTION_HEADER_BYTES;
    // The length is a 64-bit value from the state. Comparing it with size - off, rather than
    // adding it to off, avoids an overflow, and once it passes, the narrowing to size_t below
    // loses nothing.
    if (len > BOOT_STATE_MAX_BYTES || len > size - off) {
      reject("%s: a payload of %llu bytes runs past the end of the state (%zu bytes left)", name,
             (unsigned long long)len, size - off);
      return false;
    }
    const uint8_t* payload = data + off;
    off += size_t(len);
    Staged& s = st->sec[i];
    // Filled in before the remaining checks with owned null, so a refusal further down leaves an
    // entry that stage_free can handle.
    s = Staged{id, payload, size_t(len), nullptr};
    // The entry keeps its id, and the later passes skip it by the same comparison. Its flags are
    // not looked at, so a value unknown here is no reason to refuse.
    if (id > BS_SEC_RESERVED_LAST) continue;  // a later format's section: skipped, never inflated
    const uint64_t rule = size_rule(id);
    if (flags == 0) {
      if (len > rule) {
        reject("%s: %llu bytes, at most %llu", name, (unsigned long long)len, (unsigned long long)rule);
        return false;
      }
      continue;
    }
    if (flags != 1) {
      reject("%s: unknown flags %u", name, flags);
      return false;
    }
    // A compressed payload is a little-endian u32 with the inflated size, followed by the zlib
    // stream. Shorter than 4 bytes, the prefix could not be read and len - 4 would wrap.
    if (len < 4) {
      reject("%s: a compressed payload of %llu bytes has no length prefix", name, (unsigned long long)len);
      return false;
    }
    const uint32_t want = bs_get32(payload);
    // Zero is refused too, so a compressed section cannot stand for an empty payload; an
    // uncompressed one may have length 0 and is then left to its validator.
    if (want == 0 || want > BOOT_STATE_MAX_BYTES || want > rule) {
      reject("%s: declares %u bytes uncompressed, at most %llu", name, want,
             (unsigned long long)(rule < BOOT_STATE_MAX_BYTES ? rule : uint64_t(BOOT_STATE_MAX_BYTES)));
      return false;
    }
    // Deflate expands at most 1032:1; a longer claim cannot be true.
    const uint64_t can_hold = (len - 4) * 1032 + 1024;
    // For example, a payload of 104 bytes has a 100-byte stream, which can hold at most 100 * 1032
    // + 1024 = 104224 bytes. A claim of 200000 is refused here without allocating anything.
    if (want > can_hold) {
      reject("%s: declares %u bytes uncompressed, more than a %llu-byte stream can hold", name, want,
             (unsigned long long)(len - 4));
      return false;
    }
    // The sum is 64 bits wide, so it cannot wrap. Only compressed sections count towards it, as
    // the others take no memory of their own.
    if (st->inflated + want > BOOT_STATE_MAX_BYTES) {
      reject("%s: the compressed sections would inflate past %u bytes", name, unsigned(BOOT_STATE_MAX_BYTES));
      return false;
    }
    s.owned = static_cast<uint8_t*>(bs_alloc(want));
    if (!s.owned) {
      reject("%s: no memory for %u bytes", name, want);
      return false;
    }
    st->inflated += want;
    const uint64_t t0 = plat_mono_ns();
    uLongf got = want;
    const int z = uncompress(s.owned, &got, payload + 4, uLong(len - 4));
    st->inflate_ms += ms_since(t0);
    // uncompress also succeeds when the stream ends early, and then got is smaller than want.
    // Without the second test the rest of the buffer would go to the validators uninitialised.
    if (z != Z_OK || got != want) {
      if (z == Z_OK)
        reject("%s: the zlib stream holds %lu bytes, %u declared", name, (unsigned long)got, want);
      else
        reject("%s: the zlib stream is %s", name, zlib_problem(z));
      return false;
    }
    // From here on the section looks like an uncompressed one: validate and apply read data and
    // len and need not know how it was stored.
    s.data = s.owned;
    s.len = want;
  }
  return true;
}

// Length check that writes its own refusal, so callers can chain it with && and a failed length
// keeps the next check from reading the payload.
bool exact(const Staged& s, size_t want, const char* name) {
  if (s.len == want) return true;
  reject("%s: %zu bytes, want %zu", name, s.len, want);
  return false;
}

// Turns an owner's yes or no into a refusal with a fixed explanation. A non-zero accepted means
// yes, so functions that return 0 for success are compared with 0 at the call.
bool owner(int accepted, const char* name, const char* what) {
  if (accepted) return true;
  reject("%s: %s", name, what);
  return false;
}

// The owner's checks of one staged payload; nothing changes.
bool validate(const Staged& s, uint32_t seen, const char* name) {
  const uint8_t* p = s.data;
  switch (s.id) {
    case BS_SEC_CPU: return exact(s, BS_CPU_SECTION_BYTES, name);
    case BS_SEC_RAM: return exact(s, memory_get_ram_bytes(), name);
    case BS_SEC_SCRATCHPAD: return exact(s, PSX_SCRATCHPAD_BYTES, name);
    case BS_SEC_INTERRUPTS:  // older states: 8 or 12 bytes, without the bus residue
      // The two old lengths are tried first because exact writes a refusal when it fails. apply
      // fills in 0 for the fields that a short section lacks.
      return s.len == 8 || s.len == 12 || exact(s, 16, name);
    case BS_SEC_TIMERS: return exact(s, BS_TIMERS_BYTES, name);
    case BS_SEC_CYCLES: return exact(s, 8, name);
    case BS_SEC_GPU:
      return exact(s, gpu_snapshot_bytes(), name) && owner(gpu_snapshot_validate(p, s.len), name, "the GPU refused its registers");
    case BS_SEC_VRAM: return exact(s, BS_VRAM_BYTES, name);
    case BS_SEC_SPU:
      return owner(spu_snapshot_len_ok(s.len), name, "not a length the SPU knows") &&
             owner(spu_snapshot_validate(p, s.len), name, "the SPU refused its state");
    case BS_SEC_SPU_RAM: return exact(s, spu_get_ram_bytes(), name);
    case BS_SEC_CDROM: return owner(cdrom_snapshot_validate(p, s.len), name, "the CD-ROM refused its state");
    case BS_SEC_DMA:
      return exact(s, dma_snapshot_bytes(), name) && owner(dma_snapshot_validate(p, s.len), name, "the DMA controller refused its state");
    case BS_SEC_SIO: return owner(sio_snapshot_validate(p, s.len), name, "the serial port refused its state");
    case BS_SEC_DIRTY_RAM:
      // A bitmap shorter than this run's is accepted; apply passes on the number of words that
      // came with it.
      if (s.len % 4 == 0 && s.len <= 4ull * dirty_ram_get_bitmap_word_count()) return true;
      reject("%s: %zu bytes, want a multiple of 4 up to %u", name, s.len, 4u * dirty_ram_get_bitmap_word_count());
      return false;
    case BS_SEC_MDEC: return owner(mdec_snapshot_validate(p, s.len), name, "the MDEC refused its state");
    case BS_SEC_ICACHE: return exact(s, BS_ICACHE_BYTES, name);
    case BS_SEC_MOD_MEMORY:
      return owner(psx_mod_memory_snapshot_validate(p, s.len), name,
                   psx_mod_memory_snapshot_bytes() ? "does not match this run's mod arenas" : "this run has no mod memory");
    case BS_SEC_GAME_STARTED:
      // seen holds the ids validated before this one, so the second copy is the one refused. The
      // other ids are not tested for repeats here; repeated sections are applied in their stored
      // order.
      if (seen & (1u << BS_SEC_GAME_STARTED)) {
        reject("%s: a second section 18", name);
        return false;
      }
      if (!exact(s, 4, name)) return false;
      // The value is a little-endian u32, and with the upper three bytes required to be zero,
      // apply can hand on p[0] alone.
      return owner(p[0] <= 1 && p[1] == 0 && p[2] == 0 && p[3] == 0, name, "not 0 or 1");
    case BS_SEC_CYCLE_SCALE: {
      char why[96] = "";
      // The check returns 0 for success, and the explanation it writes into why becomes the
      // refusal.
      return owner(psx_guest_cycle_scale_check_bytes(p, s.len, why, sizeof why) == 0, name, why);
    }
    case BS_SEC_CPU_TIMING:
      // The three register-index bytes index the 33 load windows.
      return exact(s, BS_CPU_TIMING_BYTES, name) && owner(p[41] <= 32 && p[42] <= 32 && p[43] <= 32, name, "a load-delay register index above 32");
    case BS_SEC_SPU_CD:
      return owner(s.len >= 4 && s.len % 4 == 0, name, "not a whole number of frames") &&
             owner(spu_cd_snapshot_validate(p, s.len), name, "the SPU refused its CD-audio ring");
    case BS_SEC_IRQ_CARRIED:
      return exact(s, BS_IRQ_CARRIED_BYTES, name) &&
             owner(bs_get32(p) <= BS_COOLDOWN_MAX && bs_get32(p + 4) <= 1, name, "not a cooldown or switch the runtime sets");
    case BS_SEC_GPU_DRAWING:
      // The top bit is a flag and is masked off before the range check. 0x80000500 passes as 0x500
      // cycles with the flag set, while 0x20000000 is above the limit and is refused.
      return exact(s, 4, name) &&
             owner((bs_get32(p) & ~BS_GPU_DRAWING_BLOCKS) <= BS_GPU_DRAWING_MAX, name, "longer than any drawing the GPU queues");
    default: return true;  // 0 and the other reserved ids
  }
}

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Reads the fields in stored order, all three timers of one kind before the next kind: 6 bytes of
// counts, 12 of modes, 6 of targets, 12 of toggles and 12 of fractions, 48 in total. The order of
// the loops is the format, so swapping two of them misreads everything after.
void apply_timers(const uint8_t* p) {
  uint16_t count[3], target[3];
  uint32_t mode[3], toggle[3], frac[3];
  for (uint16_t& v : count) v = get16(p), p += 2;
  for (uint32_t& v : mode) v = bs_get32(p), p += 4;
  for (uint16_t& v : target) v = get16(p), p += 2;
  for (uint32_t& v : toggle) v = bs_get32(p), p += 4;
  for (uint32_t& v : frac) v = bs_get32(p), p += 4;
  timers_set_snapshot(count, mode, target, toggle, frac);
}

// The counter the restored machine continues from; charges of the old
// timeline still pending are dropped with it.
void apply_cycles(const uint8_t* p) {
  // The counter has to be set before the devices are told that they stand at it.
  psx_cycle_count = bs_get64(p);
  psx_devices_synced_to_counter();  // the state's devices stand at its counter
  // The accumulator is reached through a pointer that may be null, when there is nothing to drop.
  // Cycles left in it, in the batch or in the fraction would belong to the time before the load.
  if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
  g_psx_cyc_batch = 0;
  g_psx_gcs_frac = 0;
}

// Where the machine may differ from the state (null: anywhere).
const BootStateSince* s_since = nullptr;

// Three routes. With dirty tracking on, the image goes through the mirror, which then becomes
// valid. An odd address without tracking uses the mirror merely as an aligned buffer. Otherwise
// the payload is loaded in place, limited to the bands that may differ.
void apply_vram(const Staged& s) {
  uint16_t* mirror = bs_vram_mirror();
  const bool tracking = gpu_vram_dirty_tracking() != 0;
  // An uncompressed payload lies wherever the sections before it end, so it can start at an odd
  // address, and it must not be read there as 16-bit pixels.
  const bool odd = (reinterpret_cast<uintptr_t>(s.data) & 1u) != 0;
  if (tracking || odd) {
    std::memcpy(mirror, s.data, BS_VRAM_BYTES);  // also the aligned copy of an odd payload
    gr_vram_transfer_in(0, 0, 1024, 512, mirror);
  } else if (gr_vram_load_whole(reinterpret_cast<const uint16_t*>(s.data), s_since ? s_since->vram_bands : nullptr)) {
    // Only the bands that differed were written, and marked for the digests.
    bs_vram_mirror_set(0, boot_state_last_vram_dirty_rows(), boot_state_last_vram_incremental());
    return;
  }
  // Reached after a full transfer, and also when the whole-image load returns 0. In both cases the
  // digests of all of VRAM are dropped, not just those of some bands.
  gpu_vram_dirty_digest_invalidate();
  if (tracking) {
    bs_vram_mirror_set(1, boot_state_last_vram_dirty_rows(), boot_state_last_vram_incremental());
    // The mirror now equals VRAM, so rows marked before this point no longer differ from it.
    gpu_vram_dirty_clear();
  } else {
    bs_vram_mirror_set(0, boot_state_last_vram_dirty_rows(), boot_state_last_vram_incremental());
  }
}

// The two ready times are stored relative to the state's counter and become absolute here: 12
// stored with the counter at 1000 gives 1012. This relies on the cycle section having been applied
// already. Layout: two u32, 33 countdown bytes from offset 8, three index bytes at 41 to 43, and
// the latency at 44.
void apply_cpu_timing(CPUState* cpu, const uint8_t* p) {
  const uint64_t now = psx_cycle_count;
  cpu->gte_ready = now + bs_get32(p);
  cpu->muldiv_ready = now + bs_get32(p + 4);
  std::memcpy(cpu->load_countdown, p + 8, 33);
  cpu->load_active = p[41];
  cpu->load_prev = p[42];
  cpu->load_pending = p[43];
  cpu->load_latency = bs_get32(p + 44);
  g_boot_state_cpu_timing_restored = 1;
}

// Milliseconds per kind of section for the timing line. RAM, VRAM and SPU RAM return early from
// apply, so their time is not counted in other as well.
struct ApplyTimes {
  double ram, vram, spuram, other;
};

// Applies one validated section. Returns false only when an owner refuses
// what its validator accepted, which is a fault of that owner.
// The GPU's drawing in progress as the state carries it, restored once
// every section is in.
uint32_t s_gpu_drawing_left = 0;

bool apply(const Staged& s, CPUState* cpu, ApplyTimes* t) {
  const uint8_t* p = s.data;
  const uint64_t t0 = plat_mono_ns();
  bool ok = true;
  switch (s.id) {
    case BS_SEC_CPU:
      // The payload is the raw start of the record, and fields beyond the section's length are
      // left as they are by this copy.
      std::memcpy(cpu, p, BS_CPU_SECTION_BYTES);
      gte_canonicalize_cpu_state(cpu);
      break;
    case BS_SEC_RAM:
      // With a since record, the page map limits the work to pages that may differ; null stands
      // for the whole of RAM.
      memory_load_ram_pages(p, uint32_t(s.len), s_since ? s_since->ram_pages : nullptr);
      psx_kernel_bless_note_range(0, uint32_t(s.len));
      t->ram += ms_since(t0);
      return true;
    case BS_SEC_SCRATCHPAD: std::memcpy(memory_get_scratchpad_ptr(), p, PSX_SCRATCHPAD_BYTES); break;
    case BS_SEC_INTERRUPTS:
      memory_regs()->i_stat = bs_get32(p);
      memory_regs()->i_mask = bs_get32(p + 4);
      interrupts_set_cycles_since_vblank(s.len >= 12 ? bs_get32(p + 8) : 0);
      psx_io_set_bus_residue(s.len >= 16 ? bs_get32(p + 12) : 0);
      break;
    case BS_SEC_TIMERS: apply_timers(p); break;
    case BS_SEC_CYCLES: apply_cycles(p); break;
    case BS_SEC_GPU: ok = gpu_snapshot_read(p, s.len); break;
    case BS_SEC_VRAM:
      apply_vram(s);
      t->vram += ms_since(t0);
      return true;
    case BS_SEC_SPU: ok = spu_snapshot_read(p, s.len); break;
    case BS_SEC_SPU_RAM:
      spu_load_ram_blocks(p, uint32_t(s.len), s_since ? s_since->spu_blocks : nullptr);
      t->spuram += ms_since(t0);
      return true;
    case BS_SEC_CDROM: ok = cdrom_snapshot_read(p, s.len); break;
    case BS_SEC_DMA: ok = dma_snapshot_read(p, s.len); break;
    case BS_SEC_SIO: ok = sio_snapshot_read(p, s.len); break;
    case BS_SEC_DIRTY_RAM: {
      uint32_t words[64] = {};
      const unsigned n = unsigned(s.len / 4);
      for (unsigned i = 0; i < n; ++i) words[i] = bs_get32(p + 4 * i);
      dirty_ram_set_bitmap_words(words, n);
      break;
    }
    case BS_SEC_MDEC: ok = mdec_snapshot_read(p, s.len); break;
    case BS_SEC_ICACHE:
      std::memcpy(g_psx_icache_tv, p, BS_ICACHE_BYTES);
      // The new generation tells users of the cache tags that the contents were replaced beneath
      // them.
      g_psx_icache_gen++;
      break;
    case BS_SEC_MOD_MEMORY: ok = psx_mod_memory_snapshot_read(p, s.len); break;
    case BS_SEC_GAME_STARTED: fntrace_restore_game_started(p[0]); break;
    case BS_SEC_CYCLE_SCALE: ok = psx_guest_cycle_scale_restore_bytes(p, s.len, nullptr, 0) == 0; break;
    case BS_SEC_CPU_TIMING: apply_cpu_timing(cpu, p); break;
    case BS_SEC_SPU_CD: ok = spu_cd_snapshot_read(p, s.len); break;
    case BS_SEC_IRQ_CARRIED: {
      const PsxIrqCarried c{bs_get32(p), bs_get32(p + 4), bs_get32(p + 8), bs_get32(p + 12), bs_get32(p + 16)};
      interrupts_carried_restore(&c);  // applied by the resync that follows the load
      break;
    }
    // Kept aside only. The GPU section may come later in the state, so the drawing is restored
    // once the loop over all sections has ended.
    case BS_SEC_GPU_DRAWING: s_gpu_drawing_left = bs_get32(p); break;
    default: break;
  }
  t->other += ms_since(t0);
  if (!ok) {
    char name_buf[24];
    reject("%s: refused while applying a payload its check had accepted", bs_section_name(s.id, name_buf, sizeof name_buf));
  }
  return ok;
}

}  // namespace

const char* boot_state_last_reject() { return s_reject; }

// Finds the resume address without staging or checking the rest: it looks at the magic and walks
// the section headers up to the first CPU section. It returns 1 if that was found in plain form,
// and otherwise 0 with *pc set to 0. A result of 1 does not mean that the state would load.
int boot_state_buffer_resume_pc(const uint8_t* data, size_t size, uint32_t* pc) {
  if (pc) *pc = 0;
  if (!data || size < BOOT_STATE_HEADER_BYTES || bs_get32(data) != BOOT_STATE_MAGIC) return 0;
  const uint32_t count = bs_get32(data + 4 * BS_H_SECTION_COUNT);
  size_t off = BOOT_STATE_HEADER_BYTES;
  // count comes straight from the header and is not limited here. The walk also ends when fewer
  // bytes than a section header are left, so a huge count costs no extra steps.
  for (uint32_t i = 0; i < count && size - off >= BOOT_STATE_SECTION_HEADER_BYTES; ++i) {
    const uint8_t* h = data + off;
    const uint64_t len = bs_get64(h + 8);
    off += BOOT_STATE_SECTION_HEADER_BYTES;
    if (len > size - off) return 0;
    if (bs_get32(h) == BS_SEC_CPU) {
      // A compressed CPU section counts as not found, because nothing is inflated here.
      if (bs_get32(h + 4) != 0 || len != BS_CPU_SECTION_BYTES) return 0;
      if (pc) *pc = bs_get32(data + off + offsetof(CPUState, pc));
      return 1;
    }
    off += size_t(len);
  }
  return 0;
}

namespace {

// The whole check of a state before anything of the machine changes: the
// header, every section staged (compressed ones inflated, so a damaged
// stream shows here), each section's own validation and the required set.
// The stage is freed on failure.
bool stage_checked(const uint8_t* data, size_t size, uint32_t bios_checksum, uint32_t entry_pc, Stage* st) {
  // On success the caller owns the stage and has to free it; on failure nothing is left to free.
  // The refusal is in s_reject either way it fails.
  char reasons[256];
  if (!boot_state_check_buffer(data, size, bios_checksum, entry_pc, reasons, sizeof reasons)) {
    reject("%s", reasons[0] ? reasons : "unknown");
    return false;
  }
  const uint32_t version = bs_get32(data + 4 * BS_H_VERSION);
  const uint32_t count = bs_get32(data + 4 * BS_H_SECTION_COUNT);
  // Bounded before the table is allocated, so the size computed from count stays small.
  if (count < 1 || count > BOOT_STATE_MAX_SECTIONS) {
    reject("the header declares %u sections, want 1..%u", count, unsigned(BOOT_STATE_MAX_SECTIONS));
    return false;
  }
  *st = Stage{static_cast<Staged*>(bs_alloc(sizeof(Staged) * count)), count, 0, 0.0};
  if (!st->sec) {
    reject("no memory for the section table");
    return false;
  }
  // Clears every owned pointer first, because stage_sections may stop at any entry and stage_free
  // then walks the whole table.
  for (uint32_t i = 0; i < count; ++i) st->sec[i] = Staged{};
  if (!stage_sections(data, size, st)) {
    stage_free(st);
    return false;
  }
  char name_buf[24];
  uint32_t seen = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const Staged& s = st->sec[i];
    // Besides leaving unknown sections alone, this keeps the shift into seen below 32.
    if (s.id > BS_SEC_RESERVED_LAST) continue;
    if (!validate(s, seen, bs_section_name(s.id, name_buf, sizeof name_buf))) {
      stage_free(st);
      return false;
    }
    seen |= 1u << s.id;
  }
  uint32_t required = 0xFFFEu;  // ids 1..15
  if (psx_mod_memory_snapshot_bytes()) required |= 1u << BS_SEC_MOD_MEMORY;
  if (version == 9) required |= 1u << BS_SEC_GAME_STARTED;
  // Each bit stands for an id, and the lowest missing one is named. If 4 and 7 are both absent,
  // the refusal speaks of section 4.
  if (const uint32_t missing = required & ~seen) {
    const uint32_t id = uint32_t(__builtin_ctz(missing));
    reject("%s: missing (section %u)", bs_section_name(id, name_buf, sizeof name_buf), id);
    stage_free(st);
    return false;
  }
  return true;
}

}  // namespace

// Runs the same check as a load and then throws the stage away, so it costs the inflating but
// leaves the machine untouched. It does replace the text of boot_state_last_reject. reason may be
// null; on success it receives an empty string.
int boot_state_verify_buffer(const uint8_t* data, size_t size, uint32_t bios_checksum, uint32_t entry_pc,
                             char* reason, size_t reason_size) {
  s_reject[0] = '\0';
  const char* source = s_source;
  // The previous source is put back afterwards, so a verify does not change how the refusals of
  // its caller are named.
  s_source = nullptr;  // a buffer, not a file
  Stage st{};
  const bool ok = stage_checked(data, size, bios_checksum, entry_pc, &st);
  if (ok) stage_free(&st);
  s_source = source;
  if (reason && reason_size) std::snprintf(reason, reason_size, "%s", ok ? "" : s_reject);
  return ok ? 1 : 0;
}

int boot_state_load_buffer(const uint8_t* data, size_t size, uint32_t bios_checksum, uint32_t entry_pc,
                           CPUState* cpu) {
  return boot_state_load_buffer_since(data, size, bios_checksum, entry_pc, cpu, nullptr);
}

int boot_state_load_buffer_since(const uint8_t* data, size_t size, uint32_t bios_checksum, uint32_t entry_pc,
                                 CPUState* cpu, const BootStateSince* since) {
  // Sets s_since for this call and clears it on every return, early ones included. A leftover
  // pointer would limit a later load to the wrong pages and bands.
  struct Since {
    explicit Since(const BootStateSince* p) { s_since = p; }
    ~Since() { s_since = nullptr; }
  } scope(since);
  const uint64_t t_begin = plat_mono_ns();
  s_reject[0] = '\0';
  if (!cpu) {
    // Checked first, as before: nothing is staged without a record to fill.
    char reasons[256];
    if (!boot_state_check_buffer(data, size, bios_checksum, entry_pc, reasons, sizeof reasons))
      reject("%s", reasons[0] ? reasons : "unknown");
    else
      reject("no CPU record to load into");
    return 0;
  }
  Stage st{};
  if (!stage_checked(data, size, bios_checksum, entry_pc, &st)) return 0;
  const uint32_t count = st.count;

  // Accepted: from here on the machine changes.
  ApplyTimes t{};
  // Both resets come after acceptance, so a refused state leaves the carried interrupt values
  // alone, and before the sections, which may set them again.
  interrupts_carried_restore(nullptr);  // none unless the state carries some
  s_gpu_drawing_left = 0;                // likewise
  bool ok = true;
  // First pass, for the counter alone, wherever the section stands in the state. Once an apply
  // fails, ok stops both loops.
  for (uint32_t i = 0; ok && i < count; ++i)
    if (st.sec[i].id == BS_SEC_CYCLES) ok = apply(st.sec[i], cpu, &t);
  for (uint32_t i = 0; ok && i < count; ++i)
    if (st.sec[i].id != BS_SEC_CYCLES && st.sec[i].id <= BS_SEC_RESERVED_LAST) ok = apply(st.sec[i], cpu, &t);
  const double inflate_ms = st.inflate_ms;
  // Not before this point, since apply reads the payloads out of the stage. The inflate time was
  // copied out above because the timing line is printed later.
  stage_free(&st);
  if (!ok) return 0;
  // After the GPU record, whatever their order.
  gpu_drawing_restore(s_gpu_drawing_left & ~BS_GPU_DRAWING_BLOCKS, (s_gpu_drawing_left & BS_GPU_DRAWING_BLOCKS) != 0);
  // Comes after all sections, so it looks at the restored RAM and not at what was there before.
  overlay_watch_invalidate_after_ram_restore();
  std::fprintf(stderr,
               "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
               "apply_other=%.1f total=%.1f ms (file=%zu)\n",
               inflate_ms, t.ram, t.vram, t.spuram, t.other, ms_since(t_begin), size);
  return 1;
}

// Reads the whole file into memory and passes it to the buffer loader. The refusals that spell out
// the path themselves clear s_source first, or the path would appear twice.
static int load_file(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu) {
  std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) {
    s_source = nullptr;
    reject("missing %s", path ? path : "(null)");
    return 0;
  }
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  // size is still -1 if the seek failed, and ftell returns -1 on an error, so both cases fall
  // under the lower bound. The limits are applied before the allocation.
  if (size < long(BOOT_STATE_HEADER_BYTES) || size > long(BOOT_STATE_MAX_BYTES) || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    s_source = nullptr;
    reject("bad size %ld for %s", size, path);
    return 0;
  }
  uint8_t* data = static_cast<uint8_t*>(bs_alloc(size_t(size)));
  if (!data) {
    std::fclose(f);
    reject("no memory for its %ld bytes", size);
    return 0;
  }
  const size_t got = std::fread(data, 1, size_t(size), f);
  std::fclose(f);
  if (got != size_t(size)) {
    bs_release(data);
    reject("read %zu of %ld bytes", got, size);
    return 0;
  }
  // s_source is still set here, so refusals from the buffer loader name the file. The buffer is
  // released only afterwards, because uncompressed sections are applied straight from it.
  const int ok = boot_state_load_buffer(data, size_t(size), bios_checksum, entry_pc, cpu);
  bs_release(data);
  return ok;
}

// s_source borrows the caller's path for the length of this call and is cleared before returning,
// so no pointer to it is kept.
int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu) {
  s_reject[0] = '\0';
  s_source = path;
  const int ok = load_file(path, bios_checksum, entry_pc, cpu);
  s_source = nullptr;
  return ok;
}
