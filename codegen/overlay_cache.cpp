// The overlay module cache, its manifests, the lazy index and the lazy load
// (see overlay_cache.h).
//
// The cache index only grows during a process (the ABI preflight's
// removals aside); the lazy index is rebuilt from scratch at every scan.
// Load failures and suppressions stay on their entries for the process.
// The loader does not log: every notable event replaces its last message.
#include "codegen/overlay_cache.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "codegen/overlay_backend.h"
#include "diag/diag_ring.h"
#include "diag/host_span_ring.h"
#include "platform/plat_dir.h"
#include "platform/plat_module.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_env.h"
#include "runtime/devices/psx_hash.h"

namespace {

// Finds compiled overlay modules on disk, reads the manifest beside each, and loads the module
// whose recorded bytes match what is in RAM. A scan lists the version folders of both tiers, drops
// modules with another ABI word, then rebuilds the lazy records, which are chained by entry
// address, by page and by module. A load request walks those chains, checks candidates against RAM
// and hands the preferred one to the loader. Records refer to modules by index, so a change in the
// order of the cache index must be followed by a rebuild before the chains are used again.
constexpr uint32_t PHYS = 0x1FFFFFFFu;
// The multiplier is odd and lazy_hash keeps the low 16 bits of the product, so addresses a
// multiple of 64 KiB apart share a bucket: 0x10000 and 0x20000 both land in bucket 0. Whoever
// walks a bucket must therefore compare the address as well.
constexpr uint32_t GOLDEN = 0x9E3779B1u;
constexpr uint32_t LAZY_HASH = 65536;
constexpr uint32_t PAGES = OVERLAY_WINDOW >> 12;
constexpr const char* kResidentTag = "kelvane bios resident shard v1";

// Holds indices rather than pointers, so growth of the vectors does not disturb it. val_gen is the
// page generation sum at the last check and means something only once state has left 255.
struct LazyRecord {
  int32_t entry;  // cache entry
  int32_t rec;    // record of its manifest
  uint32_t val_gen;
  uint8_t state;  // 255 unknown, 0 valid, 1 stale
  int32_t next_hash, next_bundle;
};
// One link of a page's chain. A record that spans several pages has one link for each of them, all
// naming the same record.
struct LazyLink {
  int32_t rec, next;
};

std::vector<OverlayCacheEntry> s_cache_idx;
// Must follow every move within s_cache_idx; overlay_cache_find trusts the index it holds.
std::unordered_map<std::string, int> s_cache_by_path;  // path -> index in s_cache_idx
std::vector<LazyRecord> s_lazy_man;
// Set when the records or the page links reach their cap; the rebuild then stops adding, and what
// is already indexed stays usable.
bool s_lazy_man_overflow = false;
// Bucket heads of the entry-address hash as record index + 1 (0: empty),
// so the table reads as empty while zero: a run without manifests, and the
// buckets no manifest uses, leave its 256 KiB unmapped.
int32_t s_lazy_entry_head[LAZY_HASH];
std::vector<int32_t> s_lazy_bundle_head;
int32_t s_lazy_page_head[PAGES], s_lazy_page_tail[PAGES];
std::vector<LazyLink> s_lazy_range_links;

// What a folder held when it was last listed. While its identity and time
// stand, and that time lay well before the listing (so that no change in
// the same clock tick can hide behind it), its names, manifests and markers
// are as read then: modules and manifests are published by rename, which
// moves the folder's time. A rescan of a settled cache touches no file.
struct FolderSeen {
  // The key. Cache entries store the position of this record in s_folders, so a record stays where
  // it is until a full reset.
  std::string dir;
  uint64_t device = 0, inode = 0, mtime_ns = 0;
  bool settled = false;
  bool complete = false;   // every qualifying name went into the index
  bool unchanged = false;  // at this scan
  std::vector<std::string> names;
};
constexpr uint64_t kSettleNs = 1000000000ull;
std::vector<FolderSeen> s_folders;

inline uint32_t lazy_hash(uint32_t phys) { return (phys * GOLDEN) & (LAZY_HASH - 1u); }

inline bool blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

inline const OverlayManifestRecord& record_of(const LazyRecord& l) {
  return s_cache_idx[size_t(l.entry)].manifest.recs[size_t(l.rec)];
}

// ---- manifest lines ---------------------------------------------------------------------

// Up to `want` hexadecimal numbers of at most the given digits each, and
// nothing but blanks after the last one. The count read, -1 when malformed.
int read_numbers(const char* p, const char* end, const int* digits, int want, uint64_t* out) {
  // With digits {8, 8} and want 2, " 80010000 1f4" gives 2 and the values 0x80010000 and 0x1F4.
  // The digit limits also keep the value from overflowing 64 bits, as the callers allow at most
  // 16.
  int n = 0;
  while (true) {
    while (p < end && blank(*p)) p++;
    // Fewer numbers than wanted is not malformed here, so callers compare the count with the one
    // they need.
    if (p == end) return n;
    if (n == want) return -1;
    uint64_t v = 0;
    int d = 0;
    while (p < end && std::isxdigit((unsigned char)*p)) {
      const char c = *p++;
      v = v * 16 + uint64_t(std::isdigit((unsigned char)c) ? c - '0' : (std::tolower((unsigned char)c) - 'a' + 10));
      if (++d > digits[n]) return -1;
    }
    // Rejects a number that does not start with a hexadecimal digit or that runs straight into
    // another character, such as "12g".
    if (d == 0 || (p < end && !blank(*p))) return -1;
    out[n++] = v;
  }
}

bool ranges_overlap(const OverlayFunctionRecord& f) {
  for (int i = 0; i < f.nranges; i++)
    for (int j = i + 1; j < f.nranges; j++) {
      // Ranges are half-open and compared by physical address: 0x1000 with length 0x100 does not
      // overlap one starting at 0x1100. The 64-bit sums keep a large length from wrapping.
      const uint64_t a = f.starts[i] & PHYS, b = f.starts[j] & PHYS;
      if (a < b + f.lengths[j] && b < a + f.lengths[i]) return true;
    }
  return false;
}

bool entry_in_ranges(const OverlayFunctionRecord& f) {
  const uint32_t e = f.entry & PHYS;
  for (int i = 0; i < f.nranges; i++) {
    const uint32_t s = f.starts[i] & PHYS;
    if (e >= s && uint64_t(e) < uint64_t(s) + f.lengths[i]) return true;
  }
  return false;
}

// ---- the cache scan -------------------------------------------------------------------------

std::string join(const std::string& a, const std::string& b) { return a.empty() ? b : a + "/" + b; }

bool ends_with(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

int tier_of_name(const char* tier) { return !std::strcmp(tier, "gcc") ? OVERLAY_TIER_GCC : OVERLAY_TIER_TCC; }

// The tag has to lie within the first 255 bytes of the marker file. A marker that is absent or
// cannot be read means not resident.
bool bios_resident_marked(const std::string& module) {
  std::string text;
  char err[64];
  const std::string marker = overlay_sibling(module, ".resident");
  if (plat_file_read_nofollow(marker.c_str(), 1u << 16, &text, err, sizeof err) != 0) return false;
  if (text.size() > 255) text.resize(255);
  return text.find(kResidentTag) != std::string::npos;
}

// The folder's record, listed again unless it is unchanged and settled.
int folder_seen(const std::string& dir) {
  // Answers an index rather than a reference, because adding a folder can move the whole vector.
  int f = 0;
  while (f < int(s_folders.size()) && s_folders[size_t(f)].dir != dir) f++;
  if (f == int(s_folders.size())) {
    s_folders.emplace_back();
    s_folders.back().dir = dir;
  }
  FolderSeen& fs = s_folders[size_t(f)];
  // Read before the listing: a change that lands between the two leaves the older time on record,
  // so the next scan sees a difference and lists again.
  const PlatFileInfo fi = plat_file_info(dir.c_str());
  fs.unchanged = fi.folder && fs.settled && fi.device == fs.device && fi.inode == fs.inode && fi.mtime_ns == fs.mtime_ns;
  if (fs.unchanged) return f;
  fs.device = fi.device;
  fs.inode = fi.inode;
  fs.mtime_ns = fi.mtime_ns;
  // Times are in nanoseconds. A folder changed at 10.2 s and listed at 10.9 s is not settled and
  // will be listed again; listed at 11.5 s it is, and later scans may rely on this listing.
  fs.settled = fi.folder && fi.mtime_ns + kSettleNs < plat_file_clock_ns();
  fs.complete = false;
  // A folder that has gone keeps its record but loses its names.
  fs.names.clear();
  if (fi.folder) plat_dir_list(dir.c_str(), &fs.names);
  return f;
}

// Lists the folder's module files into the index; false once it is full.
bool scan_folder(int folder, uint8_t tier) {
  FolderSeen& fs = s_folders[size_t(folder)];
  // Each qualifying name already went through the index at an earlier scan. A module the preflight
  // dropped is therefore not added back until its folder changes.
  if (fs.unchanged && fs.complete) return true;
  const std::string& dir = fs.dir;
  fs.complete = true;
  for (const std::string& name : fs.names) {
    uint32_t region = 0, crc = 0;
    if (!psx_overlay_cache_name_parse(name.c_str(), &region, &crc)) continue;
    if (s_cache_idx.size() >= OVERLAY_CACHE_CAP) {
      overlay_loader_log("*** CACHE INDEX FULL (%d): further DLLs in %s are being IGNORED \xE2\x80\x94 their regions will "
                         "run interpreted. Raise CACHE_IDX_CAP.",
                         int(OVERLAY_CACHE_CAP), dir.c_str());
      // Clearing the flag makes the next scan try this folder again even when nothing in it has
      // changed.
      fs.complete = false;
      return false;
    }
    const std::string path = join(dir, name);
    // A path already indexed keeps its entry, and with it its failure and suppression marks.
    if (path.size() > OVERLAY_PATH_MAX || overlay_cache_find(path.c_str()) >= 0) continue;
    OverlayCacheEntry e{};
    e.region = region;
    e.region_crc = crc;
    e.seg = overlay_dir_segment(path.c_str());
    e.mtime_ns = plat_file_info(path.c_str()).mtime_ns;
    e.tier = tier;
    // -1 means not asked yet, here and for manifest_ok below; 0 and 1 are real answers.
    e.loaded_cache = -1;
    e.path = path;
    e.folder = folder;
    e.manifest_ok = -1;
    // The map takes the size before the push, which is the index the entry is about to get.
    s_cache_by_path[path] = int(s_cache_idx.size());
    s_cache_idx.push_back(std::move(e));
  }
  return true;
}

// Loads every module of the folder once and keeps those answering this
// runtime's ABI word; the marker spares the work at later starts.
void abi_preflight(const std::string& dir) {
  char marker_name[32];
  // The ABI word is part of the marker's name, so a runtime with another word does not find it and
  // checks the folder for itself.
  std::snprintf(marker_name, sizeof marker_name, ".abi_%08x.ok", unsigned(OVERLAY_ABI_WORD));
  const std::string marker = join(dir, marker_name);
  if (plat_file_info(marker.c_str()).exists) return;
  if (!plat_file_info(dir.c_str()).folder) return;
  int removed = 0, kept = 0;
  std::string unsafe_note;
  // There is no step in the loop header: after a removal another entry sits at i and has to be
  // examined too.
  for (size_t i = 0; i < s_cache_idx.size();) {
    const std::string& path = s_cache_idx[i].path;
    const size_t slash = path.find_last_of('/');
    // Takes only modules directly in this folder. One in a segment folder below has a longer
    // parent path and is handled when that folder gets its own call.
    if (slash == std::string::npos || path.compare(0, slash, dir) != 0 || slash != dir.size()) {
      i++;
      continue;
    }
    char why[256];
    int unsafe = 0;
    uint32_t word = 0;
    PlatModule* m = plat_module_open_checked(path.c_str(), why, sizeof why, &unsafe);
    if (m) {
      // The word is fetched while the module is open. After the close, m serves only as a sign
      // that the open succeeded.
      auto abi = reinterpret_cast<uint32_t (*)()>(plat_module_symbol(m, "overlay_abi"));
      word = abi ? abi() : 0;
      plat_module_close(m);
    }
    if (unsafe) unsafe_note = path + ": " + why;
    if (m && word == OVERLAY_ABI_WORD) {
      kept++;
      i++;
      continue;
    }
    removed++;
    // Goes before the move and the pop, since path refers to the string inside the entry being
    // removed.
    s_cache_by_path.erase(path);
    if (i + 1 < s_cache_idx.size()) {
      // Fills the gap with the last entry, which changes that entry's index. The map is corrected
      // here; the lazy records are not, and rely on the rebuild at the end of the scan.
      s_cache_idx[i] = std::move(s_cache_idx.back());
      s_cache_by_path[s_cache_idx[i].path] = int(i);
    }
    s_cache_idx.pop_back();
  }
  // With any removal no marker is written, so the folder's modules are loaded and checked again at
  // the next scan. The files stay on disk; only index entries go.
  if (removed && !unsafe_note.empty())
    overlay_loader_log("abi preflight: refused %d DLL(s), kept %d in %s: %s", removed, kept, dir.c_str(),
                       unsafe_note.c_str());
  else if (removed)
    overlay_loader_log("abi preflight: rejected %d stale DLL(s), kept %d in %s", removed, kept, dir.c_str());
  else
    plat_file_touch(marker.c_str());
}

// Called only when the index came out empty. It looks beside this build's folder, in each tier,
// for another "cg" folder that does hold modules, which points to a mismatch in hash or version.
void report_other_version_folders() {
  for (const char* tier : {"gcc", "tcc"}) {
    const std::string mine = overlay_version_dir(tier);
    const size_t slash = mine.find_last_of('/');
    const std::string parent = mine.substr(0, slash), own = mine.substr(slash + 1);
    std::vector<std::string> names;
    if (!plat_dir_list(parent.c_str(), &names)) continue;
    for (const std::string& other : names) {
      if (other == own || other.compare(0, 2, "cg") != 0) continue;
      std::vector<std::string> files;
      if (!plat_dir_list(join(parent, other).c_str(), &files)) continue;
      bool any = false;
      for (const std::string& f : files) any = any || (f.find('_') != std::string::npos && ends_with(f, ".so"));
      if (!any) continue;
      overlay_loader_log("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The "
                         "autocompile is writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL "
                         "overlays run INTERPRETED (slow). Fix overlay_autocompile_cmd's "
                         "--recompiler/--runtime-include to match THIS build's framework.",
                         tier, own.c_str(), tier, other.c_str());
    }
  }
}

// ---- lazy records ---------------------------------------------------------------------------

uint32_t record_pagegen(const OverlayFunctionRecord& f) {
  uint32_t sum = 0;
  for (int i = 0; i < f.nranges; i++) {
    const uint32_t s = f.starts[i] & PHYS;
    // Ranges not wholly in RAM add nothing to the sum. watch_record applies the same test, so the
    // ranges counted here are the ones that get watched.
    if (s < OVERLAY_WINDOW && f.lengths[i] && g_psx_ram && uint64_t(s) + f.lengths[i] <= g_psx_ram_size)
      sum += overlay_watch_pagegen_sum(s, f.lengths[i]);
  }
  return sum;
}

// Whether the record's bytes are in RAM (by page generations, else by CRC
// and the delay-slot rule).
bool lazy_validate(LazyRecord& l) {
  const OverlayManifestRecord& r = record_of(l);
  // A malformed record is marked stale without a look at RAM, and stays so because this test comes
  // first on every call.
  if (!man_structurally_valid(r)) {
    l.state = 1;
    return false;
  }
  const uint32_t sum = record_pagegen(r.f);
  // While the generation sum stands, the earlier verdict is reused, whether valid or stale, and no
  // byte is hashed.
  if (l.state != 255 && sum == l.val_gen) return l.state == 0;
  // One CRC runs through all ranges in manifest order, starting from all ones and inverted at the
  // end, so the same ranges in another order would give another value.
  uint32_t crc = 0xFFFFFFFFu;
  bool readable = g_psx_ram != nullptr;
  uint32_t starts[OVERLAY_MAX_RANGES];
  for (int i = 0; i < r.f.nranges && readable; i++) {
    const uint32_t s = r.f.starts[i] & PHYS;
    starts[i] = s;
    readable = s < OVERLAY_WINDOW && r.f.lengths[i] && uint64_t(s) + r.f.lengths[i] <= g_psx_ram_size;
    if (readable) crc = crc32_update(crc, g_psx_ram + s, r.f.lengths[i]);
  }
  l.val_gen = sum;
  // The order matters: starts[] is filled for every range only when readable held to the end, so
  // the delay-slot check must not run before that test.
  const bool ok = readable && ~crc == r.f.crc && ranges_delay_slots_hashed(starts, r.f.lengths, r.f.nranges);
  l.state = ok ? 0 : 1;
  return ok;
}

bool entry_loaded(OverlayCacheEntry& e) {
  const int n = overlay_loader_loaded_path_count();
  // The answer is kept until the number of loaded paths changes, which spares a lookup by path for
  // every candidate record.
  if (e.loaded_cache < 0 || e.loaded_cache_n != n) {
    e.loaded_cache = overlay_loader_path_loaded(e.path.c_str());
    e.loaded_cache_n = n;
  }
  return e.loaded_cache == 1;
}

bool entry_usable(OverlayCacheEntry& e) { return !e.load_failed && !e.suppressed && !entry_loaded(e); }

// The entry is tested on its own first, so a record covers its entry address whatever its ranges
// say.
bool record_covers(const OverlayFunctionRecord& f, uint32_t phys) {
  if ((f.entry & PHYS) == phys) return true;
  for (int i = 0; i < f.nranges; i++) {
    const uint32_t s = f.starts[i] & PHYS;
    if (phys >= s && uint64_t(phys) < uint64_t(s) + f.lengths[i]) return true;
  }
  return false;
}

bool bundle_matches(int entry) {
  int n = 0;
  // One stale record is enough to refuse the module.
  for (int32_t i = s_lazy_bundle_head[size_t(entry)]; i >= 0; i = s_lazy_man[size_t(i)].next_bundle, n++)
    if (!lazy_validate(s_lazy_man[size_t(i)])) return false;
  // The count shows that no function is missing from the chain: a module with 12 functions of
  // which 10 were indexed before a cap was reached does not match.
  return n == s_cache_idx[size_t(entry)].functions;
}

// Higher tier, then the later file, then the greater path.
bool preferred(int a, int b) {
  // With b below 0 there is no rival yet. Indexed paths are unique, so the path comparison at the
  // end settles every tie and the choice does not depend on the order in which candidates are met.
  if (b < 0) return true;
  const OverlayCacheEntry &x = s_cache_idx[size_t(a)], &y = s_cache_idx[size_t(b)];
  if (x.tier != y.tier) return x.tier > y.tier;
  if (x.mtime_ns != y.mtime_ns) return x.mtime_ns > y.mtime_ns;
  return std::strcmp(x.path.c_str(), y.path.c_str()) > 0;
}

void lazy_link_page(int32_t rec, uint32_t page) {
  if (s_lazy_range_links.size() >= OVERLAY_LAZY_LINK_CAP) {
    s_lazy_man_overflow = true;
    return;
  }
  // Links are appended at the tail, so a page's chain runs in the order the records were added,
  // unlike the entry buckets, where the newest record comes first.
  const int32_t l = int32_t(s_lazy_range_links.size());
  s_lazy_range_links.push_back({rec, -1});
  if (s_lazy_page_tail[page] >= 0)
    s_lazy_range_links[size_t(s_lazy_page_tail[page])].next = l;
  else
    s_lazy_page_head[page] = l;
  s_lazy_page_tail[page] = l;
}

void watch_record(const OverlayFunctionRecord& f) {
  for (int i = 0; i < f.nranges; i++) {
    const uint32_t s = f.starts[i] & PHYS;
    if (s < OVERLAY_WINDOW && f.lengths[i] && g_psx_ram && uint64_t(s) + f.lengths[i] <= g_psx_ram_size)
      overlay_watch_set_range(s, f.lengths[i]);
  }
}

bool entry_folder_unchanged(const OverlayCacheEntry& e) {
  return e.folder >= 0 && e.folder < int(s_folders.size()) && s_folders[size_t(e.folder)].unchanged;
}

// Builds the records and their three chains from nothing, but reads a manifest again only if it
// has never been read or its folder changed. It must run after all additions and removals of a
// scan, as each record stores the index of its module.
void rebuild_lazy_manifest_index() {
  overlay_loader_exact_bits_clear();
  s_lazy_man.clear();
  s_lazy_range_links.clear();
  s_lazy_man_overflow = false;
  diag_clear_sparse(s_lazy_entry_head, sizeof s_lazy_entry_head);
  // Page chains use -1 for empty because they hold plain link indices, where 0 is a valid link.
  for (uint32_t p = 0; p < PAGES; p++) s_lazy_page_head[p] = s_lazy_page_tail[p] = -1;
  s_lazy_bundle_head.assign(s_cache_idx.size(), -1);
  // While the loader initialises, no watch is set here; overlay_cache_rewatch can set them for all
  // records afterwards.
  const bool watch = !overlay_loader_initialising();
  for (size_t ei = 0; ei < s_cache_idx.size() && !s_lazy_man_overflow; ei++) {
    OverlayCacheEntry& e = s_cache_idx[ei];
    e.functions = e.indexed = 0;
    e.accepted = false;
    if (e.manifest_ok < 0 || !entry_folder_unchanged(e))
      e.manifest_ok = int8_t(overlay_manifest_read(overlay_sibling(e.path, ".ranges").c_str(), &e.manifest));
    if (!e.manifest_ok) continue;
    // A module's folder and its manifest must agree on the address segment. On a mismatch the
    // entry stays in the index but gets no records, so no lookup can choose it.
    if (e.manifest.seg != e.seg) {
      overlay_loader_log("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter",
                         overlay_sibling(e.path, ".ranges").c_str(), e.manifest.seg, e.seg);
      continue;
    }
    e.accepted = true;
    e.functions = int32_t(e.manifest.recs.size());
    for (size_t ri = 0; ri < e.manifest.recs.size(); ri++) {
      const OverlayFunctionRecord& f = e.manifest.recs[ri].f;
      if (!e.manifest.recs[ri].valid || f.nranges < 1) continue;
      // Stopping here leaves indexed below functions, which keeps this module from passing as a
      // complete bundle.
      if (s_lazy_man.size() >= OVERLAY_LAZY_CAP) {
        s_lazy_man_overflow = true;
        break;
      }
      overlay_loader_exact_bit_set(f.entry & PHYS);
      const int32_t li = int32_t(s_lazy_man.size());
      const uint32_t h = lazy_hash(f.entry & PHYS);
      // The record starts as unknown (255) and goes to the front of both chains. Bucket heads are
      // stored plus one, so an empty bucket's 0 becomes -1 here, the end mark the walkers expect.
      s_lazy_man.push_back({int32_t(ei), int32_t(ri), 0, 255, s_lazy_entry_head[h] - 1, s_lazy_bundle_head[ei]});
      s_lazy_entry_head[h] = li + 1;
      s_lazy_bundle_head[ei] = li;
      e.indexed++;
      if (watch) watch_record(f);
      uint32_t last = 0xFFFFFFFFu;
      for (int i = 0; i < f.nranges && !s_lazy_man_overflow; i++) {
        const uint32_t s = f.starts[i] & PHYS;
        if (s >= OVERLAY_WINDOW || !f.lengths[i]) continue;
        // The address of the last byte, not one past it: start 0x10F00 with length 0x200 ends at
        // 0x110FF and touches pages 0x10 and 0x11.
        uint64_t end = uint64_t(s) + f.lengths[i] - 1;
        if (end >= OVERLAY_WINDOW) end = OVERLAY_WINDOW - 1;
        for (uint32_t p = s >> 12; p <= uint32_t(end >> 12) && !s_lazy_man_overflow; p++) {
          // Keeps a record from being linked twice to one page. Ranges 0x10000 with length 0x100
          // and 0x10200 with length 0x80 both lie on page 0x10; the second finds the first there
          // and adds no link.
          bool seen = p == last;
          for (int j = 0; j < i && !seen; j++) {
            const uint32_t sj = f.starts[j] & PHYS;
            if (sj >= OVERLAY_WINDOW || !f.lengths[j]) continue;
            const uint64_t ej = uint64_t(sj) + f.lengths[j] - 1;
            seen = p >= (sj >> 12) && p <= uint32_t((ej >= OVERLAY_WINDOW ? OVERLAY_WINDOW - 1 : ej) >> 12);
          }
          if (seen) continue;
          lazy_link_page(li, p);
          last = p;
        }
      }
    }
  }
  overlay_loader_exact_bits_mark_candidates();
}

void inventory_report() {
  // Prints to stderr only when the environment switch is on. The count shown for each module is
  // that of its indexed functions.
  if (!psx_env_off_by_default("PSX_OVERLAY_CACHE_INVENTORY")) return;
  std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", int(s_cache_idx.size()),
               overlay_loader_arch_abi());
  for (size_t i = 0; i < s_cache_idx.size(); i++) {
    const OverlayCacheEntry& e = s_cache_idx[i];
    const size_t slash = e.path.find_last_of('/');
    std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", int(i),
                 e.path.c_str() + (slash == std::string::npos ? 0 : slash + 1), e.region, e.indexed,
                 e.bios_resident ? ", BIOS-resident" : "");
  }
}

bool same_ignoring_case(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
  return true;
}

void scan_cache_dir() {
  // Shared by both tiers. The gcc folders come first, so when the index fills up it is the tcc
  // modules that are left out first.
  bool room = true;
  for (const char* tier : {"gcc", "tcc"}) {
    const std::string version = overlay_version_dir(tier);
    std::vector<int> folders = {folder_seen(version)};
    // The segment folders are recognised whatever their case.
    std::vector<std::string> subs;
    // The names are gathered before any segment folder is looked up, because folder_seen can grow
    // s_folders and would invalidate the list being walked.
    for (const char* sub : {"seg-kuseg", "seg-kseg1"})
      for (const std::string& n : s_folders[size_t(folders[0])].names)
        if (same_ignoring_case(n, sub)) subs.push_back(join(version, n));
    for (const std::string& sub : subs)
      if (plat_file_info(sub.c_str()).folder) folders.push_back(folder_seen(sub));
    for (int f : folders) {
      // Once the index is full no more folders are added, but the ABI check still runs on each of
      // them.
      if (room) room = scan_folder(f, uint8_t(tier_of_name(tier)));
      abi_preflight(s_folders[size_t(f)].dir);
    }
  }
  for (OverlayCacheEntry& e : s_cache_idx)
    if (e.manifest_ok < 0 || !entry_folder_unchanged(e)) e.bios_resident = bios_resident_marked(e.path);
  // Comes after the preflight of every folder, when the indices in s_cache_idx are final for this
  // scan.
  rebuild_lazy_manifest_index();
  if (s_cache_idx.empty()) report_other_version_folders();
  inventory_report();
}

}  // namespace

// ---- manifests ------------------------------------------------------------------------------

int overlay_manifest_parse(const char* text, size_t len, OverlayManifest* out) {
  if (!out) return 0;
  *out = OverlayManifest{};
  // Everything is collected in a local manifest and moved to *out only at the end, so a rejected
  // text leaves *out empty. For example "S 80000000", "F 80010000 1A2B3C4D" and "R 80010000 40" on
  // three lines give one function whose entry lies in its range 0x10000 to 0x1003F.
  OverlayManifest m;
  bool seg_seen = false, pair_seen = false, header_seen = false;
  const char* const kHeader = "# kelvane overlay provenance ";
  const size_t header_n = std::strlen(kHeader);
  auto invalid = [&]() {
    *out = OverlayManifest{};
    return 0;
  };
  for (const char* p = text; p && p < text + len;) {
    // The last line may lack its newline; it then ends where the text does.
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(text + len - p)));
    const char* end = nl ? nl : text + len;
    const char* next = nl ? nl + 1 : text + len;
    const char* body_end = end > p && end[-1] == '\r' ? end - 1 : end;
    // The limit is 128 bytes without the line ending, and one line above it rejects the whole
    // manifest.
    if (body_end - p > 128) return invalid();
    for (const char* q = p; q < end; q++)
      if (*q == 0 || (unsigned char)*q > 0x7F) return invalid();
    const std::string line(p, size_t(body_end - p));
    p = next;
    if (line.compare(0, header_n, kHeader) == 0) {
      const std::string tail = line.substr(header_n);
      // A repeated header or an unknown tail sets provenance to -1 but does not reject the
      // manifest.
      m.provenance = header_seen ? -1 : tail == "hosted-v1" ? 1 : tail == "orphan-v1" ? 2 : -1;
      header_seen = true;
      continue;
    }
    const char* q = line.data();
    const char* qe = q + line.size();
    while (q < qe && blank(*q)) q++;
    if (q == qe) continue;
    const char kind = *q;
    // A letter outside these four, or one with text attached such as "Foo", makes the line a
    // comment to be skipped. A recognised letter with bad numbers rejects the manifest instead.
    if ((kind != 'S' && kind != 'P' && kind != 'F' && kind != 'R') || (q + 1 < qe && !blank(q[1]))) continue;
    uint64_t v[2] = {0, 0};
    if (kind == 'S') {
      const int d[1] = {8};
      // The segment may be given once and only before the first function, since each F line is
      // checked against it as it is read.
      if (read_numbers(q + 1, qe, d, 1, v) != 1 || seg_seen || !m.recs.empty()) return invalid();
      if (v[0] != 0 && v[0] != 0x80000000u && v[0] != 0xA0000000u) return invalid();
      m.seg = uint32_t(v[0]);
      seg_seen = true;
    } else if (kind == 'P') {
      const int d[1] = {16};
      if (read_numbers(q + 1, qe, d, 1, v) != 1 || pair_seen) return invalid();
      m.pair = v[0];
      m.paired = pair_seen = true;
    } else if (kind == 'F') {
      const int d[2] = {8, 8};
      if (read_numbers(q + 1, qe, d, 2, v) != 2) return invalid();
      // The top three bits of the entry select the segment and must equal the manifest's.
      if ((uint32_t(v[0]) & 0xE0000000u) != m.seg) return invalid();
      if (m.recs.size() >= OVERLAY_MANIFEST_MAX_RECORDS) return invalid();
      OverlayManifestRecord r{};
      r.f.entry = uint32_t(v[0]);
      r.f.crc = uint32_t(v[1]);
      r.valid = 1;
      m.recs.push_back(r);
    } else {
      const int d[2] = {8, 8};
      if (read_numbers(q + 1, qe, d, 2, v) != 2) return invalid();
      // The numbers were checked above, so even a range that is going to be skipped must be well
      // formed.
      if (m.recs.empty()) continue;  // a range before the first function
      OverlayFunctionRecord& f = m.recs.back().f;
      if (f.nranges >= int(OVERLAY_MAX_RANGES) || v[1] == 0) return invalid();
      f.starts[f.nranges] = uint32_t(v[0]);
      f.lengths[f.nranges] = uint32_t(v[1]);
      f.nranges++;
    }
  }
  if (m.recs.empty()) return invalid();
  // Ranges belong to the function line before them, so whether a function is complete can be
  // judged only once the text has ended.
  for (size_t i = 0; i < m.recs.size(); i++) {
    const OverlayFunctionRecord& f = m.recs[i].f;
    if (f.nranges < 1 || !entry_in_ranges(f)) return invalid();
    for (int r = 0; r < f.nranges; r++) {
      const uint64_t s = f.starts[r] & PHYS;
      if (s >= OVERLAY_WINDOW || s + f.lengths[r] > OVERLAY_WINDOW) return invalid();
    }
    // Entries are compared by physical address, so 0x80010000 given twice is refused. The cap on
    // records bounds this quadratic search.
    for (size_t j = 0; j < i; j++)
      if ((m.recs[j].f.entry & PHYS) == (f.entry & PHYS)) return invalid();
  }
  *out = std::move(m);
  return 1;
}

int overlay_manifest_read(const char* path, OverlayManifest* out) {
  std::string text;
  char err[256];
  if (plat_file_read_nofollow(path, OVERLAY_MANIFEST_MAX_BYTES, &text, err, sizeof err) != 0) {
    *out = OverlayManifest{};
    return 0;
  }
  return overlay_manifest_parse(text.data(), text.size(), out);
}

// Stricter than the parser, which accepts unaligned values: addresses and lengths must be
// multiples of 4, and ranges may not overlap. lazy_validate applies it before reading any RAM.
int man_structurally_valid(const OverlayManifestRecord& r) {
  const OverlayFunctionRecord& f = r.f;
  if (!r.valid || f.nranges < 1 || f.nranges > int(OVERLAY_MAX_RANGES)) return 0;
  const uint32_t seg = f.entry & 0xE0000000u, e = f.entry & PHYS;
  if ((seg != 0 && seg != 0x80000000u && seg != 0xA0000000u) || (e & 3u) || e >= OVERLAY_WINDOW) return 0;
  bool entry_ok = false;
  for (int i = 0; i < f.nranges; i++) {
    const uint32_t s = f.starts[i], n = f.lengths[i];
    // The mask admits range starts from 0x80000000 to 0x807FFFFF only, even where the entry itself
    // is in another segment.
    if ((s & 0xFF800000u) != 0x80000000u || (s & 3u) || (n & 3u) || n < 4) return 0;
    const uint64_t ps = s & PHYS;
    if (ps + n > OVERLAY_WINDOW) return 0;
    // The entry's whole 4-byte instruction must fit: a range at 0x10000 of length 0x40 allows
    // entries up to 0x1003C.
    if (e >= ps && uint64_t(e) <= ps + n - 4) entry_ok = true;
  }
  return entry_ok && !ranges_overlap(f);
}

// ---- names and paths --------------------------------------------------------------------------

int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* crc) {
  if (!name) return 0;
  const size_t n = std::strlen(name);
  // Eight digits, an underscore, eight digits and ".so" make 20, as in "80010000_1A2B3C4D.so"; a
  // third field with its underscore makes 29. Knowing the length first lets the checks below index
  // the name freely.
  if (n != 20 && n != 29) return 0;
  auto hex8 = [&](const char* p, uint32_t* out) {
    uint32_t v = 0;
    for (int i = 0; i < 8; i++) {
      const char c = p[i];
      if (!std::isxdigit((unsigned char)c)) return false;
      v = v * 16 + uint32_t(std::isdigit((unsigned char)c) ? c - '0' : std::tolower((unsigned char)c) - 'a' + 10);
    }
    if (out) *out = v;
    return true;
  };
  uint32_t r = 0, c = 0;
  if (!hex8(name, &r) || name[8] != '_' || !hex8(name + 9, &c)) return 0;
  // The third field has to be hexadecimal, but its value is not passed on.
  if (n == 29 && (name[17] != '_' || !hex8(name + 18, nullptr))) return 0;
  if (std::strcmp(name + n - 3, ".so") != 0) return 0;
  if (region) *region = r;
  if (crc) *crc = c;
  return 1;
}

// Only the folder directly holding the module counts: "x/seg-kuseg/a.so" gives 0, while
// "seg-kuseg/x/a.so" gives the default 0x80000000, as does a path without a folder.
uint32_t overlay_dir_segment(const char* module_path) {
  if (!module_path) return 0x80000000u;
  const char* end = std::strrchr(module_path, '/');
  if (!end) return 0x80000000u;
  const char* begin = end;
  while (begin > module_path && begin[-1] != '/') begin--;
  const std::string dir(begin, size_t(end - begin));
  auto eq = [&](const char* want) {
    if (dir.size() != std::strlen(want)) return false;
    for (size_t i = 0; i < dir.size(); i++)
      if (std::tolower((unsigned char)dir[i]) != want[i]) return false;
    return true;
  };
  if (eq("seg-kuseg")) return 0x00000000u;
  if (eq("seg-kseg1")) return 0xA0000000u;
  return 0x80000000u;
}

// "d/a.so" with ".ranges" gives "d/a.ranges"; a path without the ".so" ending simply has the
// extension added.
std::string overlay_sibling(const std::string& module_path, const char* ext) {
  if (ends_with(module_path, ".so")) return module_path.substr(0, module_path.size() - 3) + ext;
  return module_path + ext;
}

std::string overlay_version_dir(const char* tier) {
  char name[64];
  // A change in the codegen version, codegen hash, configuration hash or flavor gives another
  // folder name, so modules built under other settings are not picked up.
  std::snprintf(name, sizeof name, "cg%d_%08x_gc%08x_f%u", int(OVERLAY_CODEGEN_VERSION), unsigned(OVERLAY_CODEGEN_HASH),
                unsigned(overlay_loader_config_hash()), unsigned(OVERLAY_FLAVOR));
  return std::string(overlay_loader_cache_dir()) + "/" + overlay_loader_game_id() + "/" + tier + "/" +
         overlay_loader_arch_abi() + "/" + name;
}

// ---- the index --------------------------------------------------------------------------------

int overlay_cache_entry_count() { return int(s_cache_idx.size()); }
// The pointer goes into a vector and is good only until a scan or a reset changes the index.
const OverlayCacheEntry* overlay_cache_entry(int i) {
  return i >= 0 && size_t(i) < s_cache_idx.size() ? &s_cache_idx[size_t(i)] : nullptr;
}

int overlay_cache_find(const char* path) {
  if (!path) return -1;
  const auto it = s_cache_by_path.find(path);
  return it == s_cache_by_path.end() ? -1 : it->second;
}

int overlay_lazy_has_exact_entry(uint32_t pc) {
  for (int32_t i = s_lazy_entry_head[lazy_hash(pc & PHYS)] - 1; i >= 0; i = s_lazy_man[size_t(i)].next_hash)
    if (record_of(s_lazy_man[size_t(i)]).f.entry == pc) return 1;
  return 0;
}

int overlay_lazy_record_count() { return int(s_lazy_man.size()); }
int overlay_lazy_overflowed() { return s_lazy_man_overflow; }

void overlay_cache_rewatch() {
  for (const LazyRecord& l : s_lazy_man) watch_record(record_of(l).f);
}

void overlay_cache_scan() {
  scan_cache_dir();
  load_bios_resident_shards();
}

namespace {
// Restores both kinds of empty: 0 for entry buckets, -1 for page chains. Left at zero, a page
// chain would point at link 0 of an empty vector.
void reset_chains() {
  s_lazy_man_overflow = false;
  diag_clear_sparse(s_lazy_entry_head, sizeof s_lazy_entry_head);
  for (uint32_t p = 0; p < PAGES; p++) s_lazy_page_head[p] = s_lazy_page_tail[p] = -1;
}
}  // namespace

void overlay_cache_reset() {
  s_cache_idx.clear();
  s_cache_by_path.clear();
  // Folder records must go together with the index: one still marked unchanged and complete would
  // make scan_folder skip its folder, and the modules would stay out of the emptied index.
  s_folders.clear();
  s_lazy_man.clear();
  s_lazy_range_links.clear();
  s_lazy_bundle_head.clear();
  reset_chains();
}

// Before any scan the page chains are empty (-1), not record 0; runs before
// the containers exist, so it touches only the arrays.
[[gnu::constructor]] static void overlay_cache_tables_init() { reset_chains(); }

// Answers 1 when the module is, or now becomes, suppressed and 0 when it may go ahead. With 12
// free slots, a need of 12 passes and a need of 13 suppresses. entry_usable then keeps the module
// out of later loads.
int cache_entry_suppress_for_shortfall(int entry, int needed) {
  if (entry < 0 || size_t(entry) >= s_cache_idx.size() || needed <= 0) return 0;
  OverlayCacheEntry& e = s_cache_idx[size_t(entry)];
  if (e.suppressed) return 1;
  const int free_slots = overlay_loader_free_candidate_slots();
  if (free_slots >= needed) return 0;
  static bool dropped_all = false;
  // All warmed images are dropped at most once per process, when no slot is left at all; otherwise
  // only this module's image is released.
  if (free_slots == 0 && !dropped_all) {
    overlay_image_warm_drop_all();
    dropped_all = true;
  } else {
    overlay_image_warm_release(entry);
  }
  e.suppressed = true;
  overlay_loader_log("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); "
                     "native coverage is falling back to the interpreter",
                     int(OVERLAY_CAND_CAP), e.path.c_str(), needed, free_slots);
  return 1;
}

int overlay_loader_has_cached_crc(uint32_t region, uint32_t crc) {
  for (size_t i = 0; i < s_cache_idx.size(); i++) {
    // Asks for a complete, accepted module with this region and CRC, and then still checks every
    // function against RAM, so a matching name alone is not enough.
    const OverlayCacheEntry& e = s_cache_idx[i];
    if (e.region != region || e.region_crc != crc || !e.accepted || e.load_failed || e.indexed != e.functions)
      continue;
    if (bundle_matches(int(i))) return 1;
  }
  return 0;
}

void overlay_loader_check_cache(uint32_t, uint32_t, const uint8_t*) {}

// ---- the lazy load ----------------------------------------------------------------------------

uint32_t overlay_lazy_region_of(uint32_t phys) {
  // Down from phys's page over dirty pages, not below the kernel area's
  // page 0, page 16, or the overlay floor's page.
  phys &= PHYS;
  // With a bound below them and pages 0x21 and 0x22 dirty but 0x20 clean, address 0x23010 gives
  // region 0x21000. The address's own page is not tested, so with no dirty page beneath it the
  // answer is that page's start.
  const uint32_t page = phys >> 12;
  const uint32_t floor_page = g_overlay_region_floor >> 12;
  const uint32_t bound = phys <= 0xFFFFu ? 0 : page < floor_page ? 16 : floor_page;
  uint32_t p = page;
  while (p > bound && p - 1 < OVERLAY_WINDOW / 4096 &&
         ((dirty_ram_get_bitmap_word((p - 1) >> 5) >> ((p - 1) & 31u)) & 1u))
    p--;
  return p << 12;
}

int overlay_lazy_at(uint32_t pc, OverlayLazyView* out, int max) {
  const uint32_t phys = pc & PHYS;
  int n = 0;
  for (int32_t i = s_lazy_entry_head[lazy_hash(phys)] - 1; i >= 0; i = s_lazy_man[size_t(i)].next_hash) {
    const LazyRecord& l = s_lazy_man[size_t(i)];
    if ((record_of(l).f.entry & PHYS) != phys) continue;
    // Counting goes on past max, so the result can exceed what was stored; a null out gives just
    // the count.
    if (out && n < max) out[n] = {i, l.entry, &record_of(l).f};
    n++;
  }
  return n;
}

int try_load_region_impl(uint32_t seg, uint32_t phys) {
  if (overlay_loader_loading_blocked() || s_cache_idx.empty()) return 0;
  const uint32_t region = overlay_lazy_region_of(phys);
  overlay_loader_note_checked(region);

  // Each failed round marks one module as failed and so takes it out of the running, which is why
  // as many rounds as there are modules suffice.
  for (size_t round = 0; round < s_cache_idx.size(); round++) {
    int region_best = -1, bundle_best = -1;
    auto consider = [&](LazyRecord& l, bool need_region) {
      OverlayCacheEntry& e = s_cache_idx[size_t(l.entry)];
      const OverlayManifestRecord& r = record_of(l);
      // The cheap tests come first; RAM is hashed only for a usable module whose record covers the
      // address in the right segment.
      if (!entry_usable(e) || (r.f.entry & 0xE0000000u) != seg || !record_covers(r.f, phys)) return;
      if (!lazy_validate(l)) return;
      if (e.region == region && preferred(l.entry, region_best)) region_best = l.entry;
      // A record that starts exactly at the address may come from a module of any region, provided
      // its whole bundle matches. One that merely covers the address must belong to the computed
      // region as well.
      if (!need_region && e.indexed == e.functions && preferred(l.entry, bundle_best) && bundle_matches(l.entry))
        bundle_best = l.entry;
      if (need_region && e.region == region && e.indexed == e.functions && preferred(l.entry, bundle_best) &&
          bundle_matches(l.entry))
        bundle_best = l.entry;
    };
    for (int32_t i = s_lazy_entry_head[lazy_hash(phys)] - 1; i >= 0; i = s_lazy_man[size_t(i)].next_hash)
      if ((record_of(s_lazy_man[size_t(i)]).f.entry & PHYS) == phys) consider(s_lazy_man[size_t(i)], false);
    // The page chain is walked only when the exact entries offered no module of this region. The
    // bound on phys also protects the page table's index.
    if (region_best < 0 && phys < OVERLAY_WINDOW) {
      for (int32_t l = s_lazy_page_head[phys >> 12]; l >= 0; l = s_lazy_range_links[size_t(l)].next) {
        LazyRecord& rec = s_lazy_man[size_t(s_lazy_range_links[size_t(l)].rec)];
        if ((record_of(rec).f.entry & PHYS) != phys) consider(rec, true);
      }
    }
    int pick = bundle_best >= 0 ? bundle_best : region_best;
    // A complete bundle normally wins, but not over a region match of a higher tier: a gcc module
    // with one valid record here beats a fully matching tcc bundle.
    if (bundle_best >= 0 && region_best >= 0 && s_cache_idx[size_t(region_best)].tier > s_cache_idx[size_t(bundle_best)].tier)
      pick = region_best;
    if (pick < 0) return 0;
    OverlayCacheEntry& e = s_cache_idx[size_t(pick)];
    if (!entry_usable(e) || e.functions == 0) {
      e.load_failed = true;  // never chosen again
      continue;
    }
    // Warming is cancelled before the load and its image released afterwards, whether or not the
    // load succeeded.
    overlay_image_warm_cancel(pick);
    overlay_loader_note_file_found();
    const uint64_t t = host_span_begin();
    const int got = load_one_dll_impl(e.path.c_str(), nullptr);
    host_span_end(5, t, uint32_t(got));
    overlay_image_warm_release(pick);
    if (got > 0) return 1;
    // The mark lasts, so the next round takes the next preferred module and later requests do not
    // retry this one.
    e.load_failed = true;
  }
  return 0;
}

void overlay_loader_rescan() {
  // Nothing is scanned while the loader is inactive or loading is blocked.
  if (!overlay_loader_active() || overlay_loader_loading_blocked()) return;
  const uint64_t t = host_span_begin();
  overlay_cache_scan();
  host_span_end(4, t, uint32_t(s_cache_idx.size()));
  // Done after the scan, because modules just indexed may serve addresses that found nothing
  // before.
  overlay_loader_clear_lazy_miss();
}
