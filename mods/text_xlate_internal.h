// Module state of guest text translation shared by its units (loading and
// dispatch, the in-place passes, the report). Everything but the atomics is
// guarded by g_xl.mtx.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct XlateEntry {
  std::string text;
  int32_t term = 1;
};

struct CaptureRecord {
  uint8_t bytes[96];
  uint8_t kept_len;
  uint16_t len;
  uint32_t addr, pc, ra, first_frame;
  uint64_t count;
  int32_t term;
  bool xl;
};

struct MsgInplace {
  uint32_t addr;
  std::vector<uint8_t> src;
  std::string text;
  int32_t term;
  bool patched;
};

struct GlyphLabel {
  uint32_t addr, width;
  std::vector<uint8_t> src;
  std::string text;
  bool patched;
};

struct VramPatch {
  int32_t x, y, w, h;
  std::vector<uint16_t> src, dst;
  uint64_t applied;
};

struct MsgSep {
  uint32_t addr;
  bool done;
};

enum : uint32_t { XLATE_CAPTURE_MAX = 60000, XLATE_RING = 32, XLATE_SCRATCH_SPAN = 516, XLATE_FILTER_WORDS = 64,
               XLATE_HEAD_WORDS = 1024 };

struct XlateState {
  std::string dir;
  std::string lang = "en";
  std::mutex mtx;
  std::unordered_map<uint64_t, XlateEntry> table;
  std::unordered_map<uint64_t, CaptureRecord> inv;
  std::vector<GlyphLabel> glyph_labels;
  std::vector<VramPatch> vram_patches;
  std::vector<MsgInplace> msg_inplace;
  std::vector<MsgSep> msg_seps;
  std::atomic<int32_t> glyph_pending{0}, msg_inplace_pending{0}, msg_sep_pending{0}, vram_patch_n{0};
  std::atomic<bool> capture_on{false}, apply_armed{false};
  std::atomic<uint64_t> calls{0}, hits{0};
  std::atomic<uint32_t> scratch_ring[XLATE_RING] = {};
  std::atomic<uint32_t> scratch_pos{0};
  // One bit per low 12 bits of every table key, set at load: a record whose
  // bit is clear is in no table, which the hook learns without the mutex.
  std::atomic<uint64_t> filter[XLATE_FILTER_WORDS] = {};
  // One bit per head (first eight bytes, sj_record_head) of every table
  // record: a record whose head's bit is clear is not even walked.
  std::atomic<uint64_t> head[XLATE_HEAD_WORDS] = {};
  // What the loaded tables do to the guest, as 64 hex digits; "none" while
  // nothing applies.
  std::string digest = "none";
  // Table files the last load refused: the path and why.
  struct Refused {
    std::string file, why;
  };
  std::vector<Refused> refused;
};

extern XlateState g_xl;

// Rebuilds every table from the files; the caller holds g_xl.mtx.
void xlate_load_tables_locked();
// The in-place passes, each taking g_xl.mtx itself.
void xlate_glyph_pass();
void xlate_message_pass();
void xlate_separator_pass();
// Writes the matching VRAM patches inside the rectangle (all, forced); how
// many. The caller holds g_xl.mtx.
int vram_patches_apply_locked(int x, int y, int w, int h, bool force);
