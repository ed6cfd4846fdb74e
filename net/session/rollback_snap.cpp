// The machine as a blob for a rollback ring: raw saves with VRAM through the
// incremental mirror and the memory cards, loads, the save telemetry (a line every 64 saves),
// the opt-in snapshot audit file (PSX_RB_SNAP_AUDIT=DIR writes one line per
// saved blob to DIR/snap-audit-p<slot>.txt, the same on every peer while
// the peers agree), and the rollback scheduler's millisecond clock.
//
// Memory cards ride in every blob as a section of their own: the guest
// writes a card like any device, so a replay from before a write must find
// the card as it stood then (a save state leaves the cards to the player's
// files; the match's snapshots cannot).
//
// A full ring gives up the blob of its lowest tick to every store of a new
// tick; its memory is taken back first and the new state written into it,
// as rewind does, and a snapshot the cadence drops is kept as the next
// save's memory, so a match's snapshots touch no new pages once the ring
// holds its share. Blobs are sized to their bytes. Main thread only.
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "net/session/netplay_bridge.h"
#include "platform/plat_process.h"
#include "state/rbe_snap_ring.h"
#include "net/session/rollback.h"
#include "platform/plat_time.h"
#include "runtime/core/cpu_state.h"
#include "runtime/input/memcard.h"
#include "state/boot_state.h"

int psx_netplay_is_resimulating();

namespace {

struct Telemetry {
  uint32_t saves, incremental;
  double ms_sum, bytes_sum, dirty_sum;
} s_tele;

struct Audit {
  int opened;
  std::FILE* file;
} s_audit;

// A blob the cadence dropped, kept for the next save to write into.
void* s_spare;

uint64_t read_u64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

uint32_t read_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The cards' section: a u32 mask of the slots with a card, then each of
// their images in slot order. Above the state format's ids, so its loader
// skips it.
constexpr uint32_t kCardSection = 32;
uint8_t s_cards[4 + 2 * MEMCARD_SIZE];

size_t cards_payload() {
  uint32_t mask = 0;
  size_t at = 4;
  for (int slot = 0; slot < 2; ++slot)
    if (memcard_export_raw(slot, s_cards + at) == 0) {
      mask |= 1u << slot;
      at += MEMCARD_SIZE;
    }
  if (!mask) return 0;
  std::memcpy(s_cards, &mask, 4);
  return at;
}

}  // namespace

// The cards appended to a saved blob, the blob growing when it must.
int netplay_snap_append_cards(uint8_t** data, size_t* size) {
  const size_t len = cards_payload();
  if (!len) return true;
  const size_t need = *size + BOOT_STATE_SECTION_HEADER_BYTES + len;
  if (plat_process_heap_block_size(*data) < need) {
    void* grown = std::realloc(*data, need);
    if (!grown) return false;
    *data = static_cast<uint8_t*>(grown);
  }
  return boot_state_append_section(*data, size, plat_process_heap_block_size(*data), kCardSection, s_cards, len) != 0;
}

namespace {

void restore_cards(const uint8_t* blob, size_t size) {
  size_t len = 0;
  const uint8_t* p = boot_state_find_section(blob, size, kCardSection, &len);
  if (!p || len < 4) return;
  const uint32_t mask = read_u32(p);
  size_t at = 4;
  for (int slot = 0; slot < 2; ++slot) {
    if (!(mask >> slot & 1u)) continue;
    if (len - at < MEMCARD_SIZE) return;
    memcard_restore_image(slot, p + at);
    at += MEMCARD_SIZE;
  }
}


// The header length at which more than five sections with positive ids
// fill the blob exactly, or -1.
long section_chain(const uint8_t* blob, size_t size) {
  for (size_t head = 0; head <= 252; head += 4) {
    size_t at = head, n = 0;
    bool ok = true;
    while (ok && at < size) {
      if (size - at < 16) {
        ok = false;
        break;
      }
      const uint32_t id = read_u32(blob + at);
      const uint64_t len = read_u64(blob + at + 8);
      if (int32_t(id) <= 0 || len > size - at - 16) {
        ok = false;
        break;
      }
      at += 16 + size_t(len);
      ++n;
    }
    if (ok && at == size && n > 5) return long(head);
  }
  return -1;
}

}  // namespace

int64_t rbe_mono_ms() { return int64_t(plat_mono_ms()); }

int netplay_snap_audit_write(std::FILE* out, char mark, uint32_t tick, const uint8_t* blob, size_t size) {
  if (!out || !blob) return 0;
  const long head = section_chain(blob, size);
  if (head < 0) return 0;
  std::fprintf(out, "%c %u", mark, tick);
  for (size_t at = size_t(head); at < size;) {
    const uint32_t id = read_u32(blob + at);
    const size_t len = size_t(read_u64(blob + at + 8));
    const uint8_t* data = blob + at + 16;
    std::fprintf(out, " %x:%08lx", id, crc32(0L, data, uInt(len)));
    if (id != 16 && len <= 4096) {
      std::fputc('=', out);
      for (size_t i = 0; i < len; ++i) std::fprintf(out, "%02x", data[i]);
    }
    at += 16 + len;
  }
  std::fputc('\n', out);
  return 1;
}

void netplay_snap_audit_note(uint32_t tick, const uint8_t* blob, size_t size) {
  if (!s_audit.opened) {
    s_audit.opened = 1;
    const char* dir = std::getenv("PSX_RB_SNAP_AUDIT");
    if (dir && dir[0]) {
      char path[1024];
      std::snprintf(path, sizeof path, "%s/snap-audit-p%d.txt", dir, psx_netplay_local_slot());
      s_audit.file = std::fopen(path, "w");
      if (!s_audit.file) std::fprintf(stderr, "kelvane: rb snap audit cannot write %s\n", path);
    }
  }
  // One file for the run; each line is whole on disk, whenever the run ends.
  if (s_audit.file && netplay_snap_audit_write(s_audit.file, psx_netplay_is_resimulating() ? 'R' : 'L', tick, blob, size))
    std::fflush(s_audit.file);
}

int netplay_snap_ring_save(RbeSnapRing* ring, uint32_t tick, CPUState* cpu, uint32_t bios_word,
                           uint32_t entry_word) {
  if (!ring || !cpu) return 0;
  const uint64_t t0 = plat_mono_ns();
  uint8_t* data = nullptr;
  size_t size = 0;
  const uint32_t depth = rbe_snap_ring_depth(ring);
  if (depth && rbe_snap_ring_count(ring) >= depth && !rbe_snap_ring_has(ring, tick)) {
    // The blob the store would evict: its memory takes the new state.
    data = static_cast<uint8_t*>(rbe_snap_ring_take(ring, rbe_snap_ring_oldest_tick(ring), nullptr));
    if (data && !boot_state_save_raw_into(cpu, bios_word, entry_word, data, plat_process_heap_block_size(data), &size)) {
      std::free(data);
      data = nullptr;
    }
  }
  if (!data && s_spare) {
    data = static_cast<uint8_t*>(s_spare);
    s_spare = nullptr;
    if (!boot_state_save_raw_into(cpu, bios_word, entry_word, data, plat_process_heap_block_size(data), &size)) {
      std::free(data);
      data = nullptr;
    }
  }
  if (!data) {
    if (!boot_state_save_buffer_raw(cpu, bios_word, entry_word, &data, &size) || !data) return 0;
    if (!netplay_snap_append_cards(&data, &size)) {
      std::free(data);
      return 0;
    }
    if (void* fitted = std::realloc(data, size)) data = static_cast<uint8_t*>(fitted);
  } else if (!netplay_snap_append_cards(&data, &size)) {
    std::free(data);
    return 0;
  }
  const double ms = double(plat_mono_ns() - t0) / 1e6;
  const uint32_t dirty = boot_state_last_vram_dirty_rows();
  const int incr = boot_state_last_vram_incremental();
  ++s_tele.saves;
  s_tele.ms_sum += ms;
  s_tele.bytes_sum += double(size);
  s_tele.dirty_sum += dirty;
  s_tele.incremental += incr ? 1 : 0;
  if (s_tele.saves % 64 == 0) {
    const double n = s_tele.saves;
    std::fprintf(stderr,
                 "kelvane: rb snap tele n=%u last=%.2fms avg=%.2fms bytes=%zu avg_bytes=%.0f dirty_rows=%u incr=%d "
                 "(avg_dirty=%.1f incr%%=%.0f)\n",
                 s_tele.saves, ms, s_tele.ms_sum / n, size, s_tele.bytes_sum / n, dirty, incr, s_tele.dirty_sum / n,
                 100.0 * s_tele.incremental / n);
    std::fflush(stderr);
  }
  netplay_snap_audit_note(tick, data, size);
  return rbe_snap_ring_store(ring, tick, data, size) ? 1 : 0;
}

void netplay_snap_ring_recycle(void* blob) {
  if (!blob) return;
  std::free(s_spare);
  s_spare = blob;
}

void netplay_snap_spare_release() {
  std::free(s_spare);
  s_spare = nullptr;
}

int netplay_snap_blob_load(const uint8_t* blob, size_t size, CPUState* cpu, uint32_t bios_word, uint32_t entry_word) {
  return netplay_snap_blob_load_since(blob, size, cpu, bios_word, entry_word, nullptr);
}

int netplay_snap_blob_load_since(const uint8_t* blob, size_t size, CPUState* cpu, uint32_t bios_word,
                                 uint32_t entry_word, const BootStateSince* since) {
  if (!blob || !size || !cpu || !boot_state_load_buffer_since(blob, size, bios_word, entry_word, cpu, since))
    return 0;
  restore_cards(blob, size);
  return 1;
}

int netplay_snap_ring_load(const RbeSnapRing* ring, uint32_t tick, CPUState* cpu, uint32_t bios_word,
                           uint32_t entry_word) {
  uint64_t size = 0;
  const void* blob = rbe_snap_ring_peek(ring, tick, &size);
  if (!blob || !size) return 0;
  return netplay_snap_blob_load(static_cast<const uint8_t*>(blob), size_t(size), cpu, bios_word, entry_word);
}
