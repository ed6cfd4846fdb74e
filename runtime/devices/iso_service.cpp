// Disc image service. Lock order: g_prefetch_mutex guards only the handle ->
// Prefetch map and is always released before a Prefetch's own mutex is taken
// on the read and statistics paths. A worker never holds its mutex while it
// reads the disc, so a lookup waits at most for one slot copy; a sector not in
// the ring yet is read directly by the caller rather than waited for. A slot
// whose read failed is not an answer: the caller reads the sector itself.
#include "runtime/devices/iso_service.h"

#include "platform/plat_thread.h"
#include "runtime/devices/disc_hooks.h"
#include "runtime/devices/iso_reader.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

PsxDiscOverlay g_psx_disc_overlay = {};

void psx_disc_overlay_set(const PsxDiscOverlay* overlay) {
  g_psx_disc_overlay = overlay ? *overlay : PsxDiscOverlay{};
}

struct IsoHandle {
  PS1::ISOReader reader;
};

namespace {

// Sector n lives in slot n % 64, so sectors 100 and 164 share slot 36. The ring must stay larger
// than the window, or sectors read ahead would overwrite each other before use.
constexpr int kSlots = 64;
constexpr uint32_t kAhead = 25;  // limit = request + 25: up to 24 sectors ahead
constexpr uint32_t kRaw = 2352, kCooked = 2048;

// Answers a lookup only when valid, ok and lba all agree; after a failed read, data still holds
// the bytes of an earlier sector.
struct Slot {
  uint32_t lba = 0;
  bool valid = false;
  bool ok = false;
  uint8_t data[kRaw];
};

struct Prefetch {
  std::string path;
  std::mutex mutex;
  std::condition_variable wake;
  PlatThread* worker = nullptr;
  bool stop = false;
  bool started = false;
  bool failed = false;
  uint32_t next = 0;
  uint32_t limit = 0;
  Slot slots[kSlots];
  uint64_t hits = 0;
  uint64_t misses = 0;

  ~Prefetch() { halt(); }

  // Setting stop under the mutex keeps the worker from missing the wake between its test and its
  // wait. Clearing worker makes a second call harmless. The join must come before the members are
  // destroyed, since the thread uses them.
  void halt() {
    {
      std::lock_guard<std::mutex> lk(mutex);
      stop = true;
    }
    wake.notify_all();
    if (worker) {
      plat_thread_join(worker);
      worker = nullptr;
    }
  }

  static void run(void* arg) {
    Prefetch* p = (Prefetch*)arg;
    auto reader = std::make_unique<PS1::ISOReader>();
    if (!reader->Open(p->path)) {
      std::lock_guard<std::mutex> lk(p->mutex);
      p->failed = true;
      return;
    }
    uint8_t buf[kRaw];
    std::unique_lock<std::mutex> lk(p->mutex);
    while (!p->stop) {
      if (p->next < p->limit) {
        // Advanced before the mutex is released, so a lookup that moves next during the read is
        // not overwritten afterwards.
        uint32_t y = p->next++;
        Slot& s = p->slots[y % kSlots];
        // After a short step back the window covers sectors already held; good ones are kept,
        // failed ones read again.
        if (s.valid && s.lba == y && s.ok) continue;
        lk.unlock();
        // Reads into a private buffer, so no lookup can see a half-filled slot. The window may
        // move meanwhile; the result is still stored under its own lba.
        bool ok = reader->ReadRawSector(y, buf);
        lk.lock();
        Slot& t = p->slots[y % kSlots];
        t.lba = y;
        t.ok = ok;
        t.valid = true;
        if (ok) std::memcpy(t.data, buf, kRaw);
      } else {
        p->wake.wait(lk);
      }
    }
  }

  // Called with the mutex held (lk); releases it. True when the ring answered.
  bool lookup(std::unique_lock<std::mutex>& lk, uint32_t lba, uint8_t* out) {
    // This path leaves the mutex locked; the caller's unique_lock releases it. It counts neither a
    // hit nor a miss.
    if (failed) return false;
    if (!started) {
      started = true;
      worker = plat_thread_start("cd-readahead", 0, &Prefetch::run, this);
      if (!worker) failed = true;
    }
    const Slot& s = slots[lba % kSlots];
    bool hit = s.valid && s.lba == lba && s.ok;
    if (hit) {
      std::memcpy(out, s.data, kRaw);
      hits++;
    } else {
      misses++;
    }
    // Restarts the worker after a jump. With next at 125, a request for 101 keeps it (125 is
    // within 126), while 50 sets it to 51 and 300 to 301. The 64-bit sum cannot wrap near the top
    // of the range.
    if (lba >= next || (uint64_t)next > (uint64_t)lba + kAhead) next = lba + 1;
    // Exclusive bound: a request for 100 lets the worker read 101 to 124.
    limit = lba + kAhead;
    lk.unlock();
    wake.notify_one();
    return hit;
  }
};

std::mutex g_prefetch_mutex;
std::map<IsoHandle*, std::unique_ptr<Prefetch>> g_prefetch;
int g_prefetch_enabled = -1;

// The pointer outlives the map lock, so it holds only until iso_close erases the entry.
Prefetch* find_prefetch(IsoHandle* h) {
  std::lock_guard<std::mutex> lk(g_prefetch_mutex);
  auto it = g_prefetch.find(h);
  return it == g_prefetch.end() ? nullptr : it->second.get();
}

// The lock's scope ends before the direct read, so the worker can go on filling slots meanwhile.
bool read_raw_base(IsoHandle* h, uint32_t lba, uint8_t* out) {
  if (Prefetch* p = find_prefetch(h)) {
    std::unique_lock<std::mutex> lk(p->mutex);
    if (p->lookup(lk, lba, out)) return true;
  }
  return h->reader.ReadRawSector(lba, out);
}

}  // namespace

extern "C" {

IsoHandle* iso_open(const char* path) {
  if (!path) return nullptr;
  IsoHandle* h = new IsoHandle;
  if (!h->reader.Open(path)) {
    delete h;
    return nullptr;
  }
  if (g_prefetch_enabled < 0) {
    const char* e = std::getenv("PSX_CD_PREFETCH");
    // Only a leading '0' turns read-ahead off; an unset variable leaves it on.
    g_prefetch_enabled = (e && e[0] == '0') ? 0 : 1;
  }
  if (g_prefetch_enabled) {
    auto p = std::make_unique<Prefetch>();
    p->path = path;
    std::lock_guard<std::mutex> lk(g_prefetch_mutex);
    g_prefetch[h] = std::move(p);  // a stale entry is halted by its destructor
  }
  return h;
}

void iso_close(IsoHandle* h) {
  if (!h) return;
  std::unique_ptr<Prefetch> p;
  {
    std::lock_guard<std::mutex> lk(g_prefetch_mutex);
    auto it = g_prefetch.find(h);
    if (it != g_prefetch.end()) {
      p = std::move(it->second);
      g_prefetch.erase(it);
    }
  }
  p.reset();  // stops and joins the worker outside the map lock
  delete h;
}

int iso_read_sector(IsoHandle* h, uint32_t lba, uint8_t* buffer, int length) {
  if (!buffer || length < (int)kCooked || !h) return 0;
  uint64_t t0 = host_span_begin();
  bool ok = disc_overlay_read_extent(lba, 0, buffer, length) != 0 || h->reader.ReadSector(lba, buffer);
  host_span_end(HOST_SPAN_DISC_READ, t0, lba);
  if (!ok) return 0;
  disc_overlay_patch_sector(lba, 0, buffer, (int)kCooked);
  return 1;
}

int iso_read_raw_sector(IsoHandle* h, uint32_t lba, uint8_t* buffer, int length) {
  if (!buffer || length < (int)kRaw || !h) return 0;
  uint64_t t0 = host_span_begin();
  bool ok = disc_overlay_read_extent(lba, 1, buffer, length) != 0 || read_raw_base(h, lba, buffer);
  host_span_end(HOST_SPAN_DISC_READ, t0, lba);
  if (!ok) return 0;
  // Patches go on the caller's copy, after the ring, so the slots keep the image's own bytes and a
  // changed patch needs no flush.
  disc_overlay_patch_sector(lba, 1, buffer, (int)kRaw);
  return 1;
}

int iso_read_subq(IsoHandle* h, uint32_t lba, uint8_t* buffer, int length, int* generated) {
  if (!h || !buffer || length < 12 || !generated) return 0;
  uint32_t e = disc_overlay_extent_start();
  if (e != 0 && lba >= e && lba < disc_overlay_sector_count(e)) {
    // The appended extent counts as one data track after the image's last. Relative time runs from
    // its start and absolute time adds the 150-sector (two-second) lead-in: with e = 200000, lba
    // 200075 gives 00:01:00 and 44:29:50.
    PS1::build_subchannel_q(buffer, 0x41, (uint32_t)h->reader.TrackCount() + 1, lba - e, lba + 150);
    *generated = 1;
    return 1;
  }
  bool gen = false;
  if (!h->reader.ReadSubChannelQ(lba, buffer, &gen)) return 0;
  *generated = gen ? 1 : 0;
  return 1;
}

uint32_t iso_sector_count(IsoHandle* h) {
  return h ? disc_overlay_sector_count(h->reader.GetSectorCount()) : 0;
}

int iso_track_count(IsoHandle* h) {
  if (!h) return 1;
  return h->reader.TrackCount() + (disc_overlay_extent_start() != 0 ? 1 : 0);
}

uint32_t iso_track_start_lba(IsoHandle* h, int track) {
  if (!h) return 0;
  uint32_t e = disc_overlay_extent_start();
  if (e != 0 && track == h->reader.TrackCount() + 1) return e;
  return h->reader.TrackStartLBA(track);
}

uint32_t iso_track_pregap_lba(IsoHandle* h, int track) {
  if (!h) return 0;
  uint32_t e = disc_overlay_extent_start();
  // Equal to the track's start, which means no pregap.
  if (e != 0 && track == h->reader.TrackCount() + 1) return e;
  return h->reader.TrackPregapLBA(track);
}

int iso_track_is_audio(IsoHandle* h, int track) { return h && h->reader.TrackIsAudio(track) ? 1 : 0; }

int iso_cdda_track_count(IsoHandle* h) {
  uint32_t n = disc_overlay_cdda_track_count();
  return n ? (int)n : iso_track_count(h);
}

uint32_t iso_cdda_track_start_lba(IsoHandle* h, int track) {
  // Track 0 is kept out because the overlay call answers 0 with the sector count of the whole
  // layout, as iso_cdda_sector_count uses it.
  if (disc_overlay_cdda_track_count()) return track > 0 ? disc_overlay_cdda_track_start((uint32_t)track) : 0;
  return iso_track_start_lba(h, track);
}

uint32_t iso_cdda_track_pregap_lba(IsoHandle* h, int track) {
  if (disc_overlay_cdda_track_count()) return track > 0 ? disc_overlay_cdda_track_start((uint32_t)track) : 0;
  return iso_track_pregap_lba(h, track);
}

int iso_cdda_track_is_audio(IsoHandle* h, int track) {
  uint32_t n = disc_overlay_cdda_track_count();
  // In an overlay layout track 1 is never audio: with n = 5, tracks 2 to 5 are.
  if (n) return track >= 2 && (uint32_t)track <= n ? 1 : 0;
  return iso_track_is_audio(h, track);
}

uint32_t iso_cdda_sector_count(IsoHandle* h) {
  if (disc_overlay_cdda_track_count()) return disc_overlay_cdda_track_start(0);
  return iso_sector_count(h);
}

int iso_read_cdda_sector(IsoHandle* h, uint32_t lba, uint8_t* buffer, int length) {
  if (!buffer || length < (int)kRaw || !h) return 0;
  if (disc_overlay_cdda_track_count()) {
    uint32_t base = 0;
    // A result of 1 means the buffer is filled; 2 means the sector is the image's own at base,
    // read without extent or patches; anything else fails.
    int r = disc_overlay_read_cdda_sector(lba, buffer, length, &base);
    if (r == 1) return 1;
    if (r == 2) return read_raw_base(h, base, buffer) ? 1 : 0;
    return 0;
  }
  return iso_read_raw_sector(h, lba, buffer, length);
}

// Outputs are zeroed first, so a null handle or one without read-ahead reports 0. Either pointer
// may be null.
void iso_prefetch_stats(IsoHandle* h, uint64_t* hits, uint64_t* misses) {
  if (hits) *hits = 0;
  if (misses) *misses = 0;
  if (!h) return;
  Prefetch* p = find_prefetch(h);
  if (!p) return;
  std::lock_guard<std::mutex> lk(p->mutex);
  if (hits) *hits = p->hits;
  if (misses) *misses = p->misses;
}

}  // extern "C"

bool iso_prefetch_enabled_for_test(void) { return g_prefetch_enabled == 1; }
// Handles already open keep their rings; the next successful iso_open reads the variable again.
void iso_prefetch_reset_setting_for_test(void) { g_prefetch_enabled = -1; }

// On false the outputs are left untouched; otherwise both pointers must be valid.
bool iso_prefetch_window_for_test(IsoHandle* h, uint32_t* next, uint32_t* limit) {
  Prefetch* p = find_prefetch(h);
  if (!p) return false;
  std::lock_guard<std::mutex> lk(p->mutex);
  *next = p->next;
  *limit = p->limit;
  return true;
}
