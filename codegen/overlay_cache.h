// The overlay module cache: native modules on disk below the cache root,
// each with a range manifest, indexed at initialisation and rescan; the lazy
// index of every function the manifests promise (by entry hash and by 4 KiB
// page) answers without touching the disk whether a module exists for a PC,
// and the lazy load picks the best module for a region of guest RAM when
// dispatch needs it. Loading one module file, the host callback table it
// receives, publication by the background compiler, the BIOS-resident
// preload and the warm-up thread are overlay_modules.cpp's.
//
// Layout below the root: <game id>/<tier "gcc"|"tcc">/linux-x64/
// cg18_01c54024_gc<config hash>_f2/ holds kseg0 modules, its "seg-kuseg"
// and "seg-kseg1" folders the others. A module is "<region>_<crc>.so"
// (optionally "_<tag>" before ".so"), its manifest the same path with
// ".ranges", a BIOS-resident marker ".resident"; ".abi_00020022.ok" marks a
// folder whose modules all answered this runtime's ABI word.
//
// Main thread, except initialisation (the set-up thread, before dispatch is
// active) and the warm-up thread (which shares only the warm states).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codegen/overlay_loader.h"

struct PlatModule;

enum : uint32_t {
  OVERLAY_CODEGEN_VERSION = 18,
  OVERLAY_CODEGEN_HASH = 0x01C54024u,
  OVERLAY_FLAVOR = 2,
  OVERLAY_ABI_WORD = 0x00020022u,
  OVERLAY_CACHE_CAP = 4096,
  OVERLAY_LAZY_CAP = 65536,
  OVERLAY_LAZY_LINK_CAP = 524288,
  OVERLAY_LOADED_CAP = 4096,
  OVERLAY_PATH_MAX = 767,
  OVERLAY_ROOT_MAX = 511,
  OVERLAY_GAME_ID_MAX = 63,
  OVERLAY_MANIFEST_MAX_BYTES = 4u << 20,
  OVERLAY_MANIFEST_MAX_RECORDS = 65536,
};

// ---- range manifests ---------------------------------------------------------------
struct OverlayManifestRecord {
  OverlayFunctionRecord f;
  int valid;
};
struct OverlayManifest {
  std::vector<OverlayManifestRecord> recs;
  uint32_t seg = 0x80000000u;
  uint64_t pair = 0;
  bool paired = false;
  int provenance = 0;  // 0 none, 1 hosted, 2 orphan, -1 invalid
};
// 1 with the manifest in out; 0 for an invalid one (out emptied).
int overlay_manifest_parse(const char* text, size_t len, OverlayManifest* out);
// Reads and parses path (at most 4 MiB, never through a link); 0 when it
// is missing, unreadable or invalid.
int overlay_manifest_read(const char* path, OverlayManifest* out);
int man_structurally_valid(const OverlayManifestRecord& r);

// A bare module file name: 1 with its region and CRC.
int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* crc);
// The segment of a module from the folder that directly holds it.
uint32_t overlay_dir_segment(const char* module_path);
// "<...>.so" with ".ranges" / ".resident" in place of the extension.
std::string overlay_sibling(const std::string& module_path, const char* ext);

// ---- the cache index ------------------------------------------------------------------
struct OverlayCacheEntry {
  uint32_t region, region_crc, seg;
  uint64_t mtime_ns;
  int32_t functions;  // in its manifest
  int32_t indexed;    // of them in the lazy index
  uint8_t tier;
  bool accepted, load_failed, bios_resident, suppressed;
  int32_t loaded_cache;  // 1 loaded, 0 not, -1 unknown
  int32_t loaded_cache_n;
  std::string path;
  OverlayManifest manifest;
  int32_t folder;     // in the loader's record of listed folders
  int8_t manifest_ok;  // -1 not read yet, else what the read answered
};
int overlay_cache_entry_count();
const OverlayCacheEntry* overlay_cache_entry(int i);
// The index of path in the cache index, or -1.
int overlay_cache_find(const char* path);
int cache_entry_suppress_for_shortfall(int entry, int needed);
int overlay_loader_has_cached_crc(uint32_t region, uint32_t crc);
void overlay_loader_check_cache(uint32_t addr, uint32_t len, const uint8_t* bytes);

// Scans the cache (both tiers, the three segment folders each, the ABI
// preflight, the lazy index) and preloads the BIOS-resident modules.
void overlay_cache_scan();
void overlay_loader_rescan();
// 1 when a module was loaded for the region around phys.
int try_load_region_impl(uint32_t seg, uint32_t phys);
// Whether the lazy index has a record with exactly this entry (segment
// bits included).
int overlay_lazy_has_exact_entry(uint32_t pc);
int overlay_lazy_record_count();
// The region a lazy load computes for phys: down from its page over dirty
// pages, to the kernel area's page 0, page 16 or the overlay floor's page.
uint32_t overlay_lazy_region_of(uint32_t phys);
// The lazy records whose entry is pc's physical address (up to max into
// out): their index, their cache entry and the record; the full count.
struct OverlayLazyView {
  int32_t li, ci;
  const OverlayFunctionRecord* f;
};
int overlay_lazy_at(uint32_t pc, OverlayLazyView* out, int max);
int overlay_lazy_overflowed();
void overlay_cache_reset();
// Watches the RAM pages of every indexed record (after a reset, or when an
// activation made on the set-up thread is taken up).
void overlay_cache_rewatch();
// The version folder of a tier: "<root>/<game>/<tier>/linux-x64/cg..."
std::string overlay_version_dir(const char* tier);

// ---- modules (overlay_modules.cpp) ----------------------------------------------------
const char* overlay_loader_arch_abi();
uint32_t overlay_loader_codegen_hash();
struct KelvaneOverlayHostCallbacks;
KelvaneOverlayHostCallbacks* overlay_loader_callbacks();
// The number of candidates registered, -1 for a duplicate of a loaded pair,
// 0 on every failure; the preloaded module is kept or released here.
int load_one_dll_impl(const char* path, PlatModule* preloaded);
int overlay_loader_path_loaded(const char* path);
int overlay_loader_loaded_path_count();
struct OverlayPreparedModule;
OverlayPreparedModule* overlay_loader_prepare_published(const char* path);
int overlay_loader_commit_published(OverlayPreparedModule* m);
void overlay_loader_discard_prepared(OverlayPreparedModule* m);
void load_bios_resident_shards();
void overlay_image_warm_seed_boot_text();
// Warm-up references of cache entries (lazy loads cancel and release them).
void overlay_image_warm_cancel(int entry);
void overlay_image_warm_release(int entry);
void overlay_image_warm_drop_all();
int overlay_image_warm_state(int entry);
void overlay_image_warm_wait();
void overlay_image_warm_configure(int enabled, uint64_t not_before_ms);
extern std::atomic<int> g_overlay_image_warm_pending, g_overlay_image_warm_loaded;

struct OverlayModuleStats {
  uint64_t load_last_us, load_max_us, load_total_us, no_manifest, cand_overflow, pair_aliases;
  int32_t loaded_paths, pairs;
};
void overlay_module_stats(OverlayModuleStats* out);
// The message of the last module load that registered candidates.
const char* overlay_module_last_load();
void overlay_modules_reset();
