// Render-pass checkpoints and frame replay (see gpu_replay.h). Both rest on
// the GPU register snapshot and carry the widescreen frame state with it:
// the tag tables, the scene decision's trackers and the HUD prepass, so a
// pass or a replayed frame makes the same widescreen decisions the frame
// made the first time. Guest thread only; a checkpoint lives in file
// statics, a capture in one heap block its caller owns.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/gpu/gpu_neighbours.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_replay.h"
#include "runtime/gpu/gpu_ws_internal.h"

// The first fault of the running replay, 0 while there is none. The word loop stops as soon as it
// is set, and the list calls report it to the caller.
int32_t s_replay_fault = 0;
// Precision record of the GP0 word about to be written. It is replaced before each GP0 write and
// cleared when the replay ends, so no record outlives its run.
GpuReplayVertex s_replay_next_vertex{};
GpuReplayVertex s_replay_side[16];

// The first fault wins: a refused snapshot (4) followed by a failing begin (5) still reports 4.
// Nothing is recorded while no replay runs, so s_replay must be set before this can have an
// effect.
void gpu_replay_note_fault(int code) {
  if (s_replay && s_replay_fault == 0) s_replay_fault = code;
}

namespace {

constexpr uint64_t kFnvStart = 0x14650FB0739D0383ull, kFnvPrime = 0x100000001B3ull;
// Size of the fixed register buffers in the checkpoint, the capture and the hash. write_snapshot
// refuses a larger snapshot instead of overrunning them.
constexpr uint32_t kMaxSnapshot = 512;

// ---- the widescreen frame state as blocks ---------------------------------------------------

struct Blocks {
  WsRegion tables[24];
  const uint8_t* table_in_use[24];  // null for regions that are always copied
  int n_tables;
  // blocks() fills eleven entries itself, which leaves room for five from
  // ws_present_scene_regions.
  WsRegion scene[16];  // the scene trackers, restored again after a re-target
  int n_scene;
  uint32_t bytes;      // tables and scene together
  uint32_t fmv_offset; // where the movie test's frame and answer sit
};

// Built once, on the first call. The order of the regions is also the layout of every saved
// buffer, tables first and scene trackers behind them, so saving and loading must walk the lists
// in the same order.
const Blocks& blocks() {
  static const Blocks b = [] {
    Blocks k{};
    k.n_tables = ws_tags_frame_regions(k.tables);
    ws_tags_frame_region_flags(k.table_in_use);
    auto add = [&](void* p, size_t n) { k.scene[k.n_scene++] = WsRegion{p, uint32_t(n)}; };
    add(&ws_gte_frame, sizeof ws_gte_frame);
    add(&ws_gte_count, sizeof ws_gte_count);
    add(&ws_gte_prev_verts, sizeof ws_gte_prev_verts);
    add(&ws_last_gte_stamp, sizeof ws_last_gte_stamp);
    add(&ws_last_world3d_stamp, sizeof ws_last_world3d_stamp);
    add(&ws_sust_world3d_stamp, sizeof ws_sust_world3d_stamp);
    add(&ws_ovh_frame, sizeof ws_ovh_frame);
    add(&ws_ovh_count, sizeof ws_ovh_count);
    add(&ws_ovh_prev, sizeof ws_ovh_prev);
    add(&ws_last_ovh_stamp, sizeof ws_last_ovh_stamp);
    add(&ws_sust_ovh_stamp, sizeof ws_sust_ovh_stamp);
    // These regions must stay last, because fmv_offset is counted back from the end of the list.
    k.n_scene += ws_present_scene_regions(k.scene + k.n_scene);
    for (int i = 0; i < k.n_tables; ++i) k.bytes += k.tables[i].n;
    for (int i = 0; i < k.n_scene; ++i) k.bytes += k.scene[i].n;
    // Start of the second-to-last region. With 1000 bytes in all and two closing regions of 4
    // bytes each, this gives 992. The capture writes the frame number there and the answer 4 bytes
    // further on.
    k.fmv_offset = k.bytes - k.scene[k.n_scene - 1].n - k.scene[k.n_scene - 2].n;
    return k;
  }();
  return b;
}

// The cursor is taken by reference and left behind the last byte written, so a second call carries
// on where the first stopped. load_regions moves through the buffer the same way.
void save_regions(const WsRegion* r, int n, uint8_t*& p) {
  for (int i = 0; i < n; ++i) {
    std::memcpy(p, r[i].p, r[i].n);
    p += r[i].n;
  }
}
void load_regions(const WsRegion* r, int n, const uint8_t*& p) {
  for (int i = 0; i < n; ++i) {
    std::memcpy(r[i].p, p, r[i].n);
    p += r[i].n;
  }
}

// The HUD prepass, up to its counts.
struct PrepassCopy {
  int32_t items, nodes, gen, dense, shared_copy;
  uint16_t rank;
  WsUiPrepassItem item[WS_UI_MAX_ITEMS];
  WsUiPrepassNode node[WS_UI_MAX_NODES];
};
void save_prepass(PrepassCopy& c) {
  c.items = ws_ui_prepass_count;
  c.nodes = ws_ui_prepass_node_count;
  c.gen = ws_ui_prepass_gen;
  c.dense = ws_auto_ui_dense;
  c.shared_copy = ws_shared_ui_copy;
  c.rank = ws_ui_prepass_rank;
  // Only the entries in use are copied. Those past the counts keep whatever an earlier save left
  // there, and loading copies by the same counts, so they are not read back.
  std::memcpy(c.item, ws_ui_prepass, sizeof(WsUiPrepassItem) * size_t(c.items));
  std::memcpy(c.node, ws_ui_prepass_nodes, sizeof(WsUiPrepassNode) * size_t(c.nodes));
}
// The generation moves past both the live and the saved one: live 7 and saved 5 give 8. Putting
// the saved number back as it was could make a lookup built for other nodes look current.
void load_prepass(const PrepassCopy& c) {
  ws_ui_prepass_count = c.items;
  ws_ui_prepass_node_count = c.nodes;
  // A new generation: the node lookup's order is rebuilt for these nodes.
  ws_ui_prepass_gen = std::max(ws_ui_prepass_gen, c.gen) + 1;
  ws_auto_ui_dense = c.dense;
  ws_shared_ui_copy = c.shared_copy;
  ws_ui_prepass_rank = c.rank;
  std::memcpy(ws_ui_prepass, c.item, sizeof(WsUiPrepassItem) * size_t(c.items));
  std::memcpy(ws_ui_prepass_nodes, c.node, sizeof(WsUiPrepassNode) * size_t(c.nodes));
}

// ---- checkpoint ------------------------------------------------------------------------------

// A pass checkpoint neither copies nor puts back a tag table that was
// unused (all zero) when it was taken: one the pass started using is
// cleared again instead. The tables are most of the checkpoint's bytes.
uint32_t save_tables_sparse(uint8_t*& p) {
  const Blocks& b = blocks();
  // One bit per table, so 32 bits cover the 24 possible entries. Tables 0 and 3 unused gives 0x9.
  uint32_t unused = 0;
  for (int i = 0; i < b.n_tables; ++i) {
    // A null flag pointer marks a region without a usage flag, which is copied every time.
    if (b.table_in_use[i] && !*b.table_in_use[i])
      unused |= 1u << i;
    else
      std::memcpy(p, b.tables[i].p, b.tables[i].n);
    // The cursor also steps over a skipped table, so each region keeps its fixed offset and the
    // scene block starts at the same place whatever was skipped. The gap holds old bytes, which
    // the mask keeps from being loaded.
    p += b.tables[i].n;
  }
  return unused;
}
void load_tables_sparse(const uint8_t*& p, uint32_t unused) {
  const Blocks& b = blocks();
  for (int i = 0; i < b.n_tables; ++i) {
    // Three cases: a table saved in use is copied back, one that came into use since the save is
    // zeroed, and one still unused is left alone. A set bit implies a non-null flag pointer,
    // because the save sets it only after testing the pointer.
    if (!(unused >> i & 1u))
      std::memcpy(b.tables[i].p, p, b.tables[i].n);
    else if (*b.table_in_use[i])
      std::memset(b.tables[i].p, 0, b.tables[i].n);
    p += b.tables[i].n;
  }
}

struct Checkpoint {
  uint8_t regs[kMaxSnapshot];
  uint32_t tables_unused;  // bit i: table region i was unused at the save
  uint32_t regs_len;  // 0: none held
  uint32_t poll_count;
  int doff_min, doff_max, doff_cnt;
  uint8_t split_this[8];
  uint16_t ot_rank;
  // Allocated by the first save and kept for later ones; a restore does not free it.
  uint8_t* ws;  // the widescreen frame state, blocks().bytes
  PrepassCopy prepass;
};
// There is a single slot, so another save replaces a checkpoint that is still held.
Checkpoint s_pass;

// Result of the last gpu_replay_execute call. Unlike s_replay_fault it is also set when a replay
// is refused before it starts.
int s_replay_error = 0;

// The size is checked before anything is written, and len is set only on success.
bool write_snapshot(uint8_t* out, uint32_t* len) {
  const uint32_t n = gpu_snapshot_bytes();
  if (n > kMaxSnapshot || !gpu_snapshot_write(out)) return false;
  *len = n;
  return true;
}

// Steps over the table bytes and loads the scene trackers alone, so the tables are not copied a
// second time.
void restore_scene_again(const uint8_t* ws) {
  const Blocks& b = blocks();
  const uint8_t* p = ws;
  for (int i = 0; i < b.n_tables; ++i) p += b.tables[i].n;
  load_regions(b.scene, b.n_scene, p);
}

}  // namespace

// ---- GpuReplay -----------------------------------------------------------------------------------

struct GpuReplay {
  uint16_t ot_rank;
  uint8_t* ws;
  PrepassCopy prepass;
  uint8_t regs[kMaxSnapshot];
  uint32_t regs_len;
  uint64_t frame;
  int32_t world, native, retained;
};

// ---- checkpoints -------------------------------------------------------------------------------

int gpu_pass_checkpoint_save() {
  Checkpoint& c = s_pass;
  uint32_t len = 0;
  if (!write_snapshot(c.regs, &len)) return 0;
  const GpuRegs& g = g_gpu;
  c.poll_count = g.gpustat_poll_count;
  c.doff_min = g.doff_min_this;
  c.doff_max = g.doff_max_this;
  c.doff_cnt = g.doff_cnt_this;
  ws_split_trace_save(c.split_this);
  c.ot_rank = gpu_gp0_ot_rank();
  const Blocks& b = blocks();
  // The block is null only before the first successful allocation, so failing here means no
  // checkpoint was held before either.
  if (!c.ws) {
    c.ws = static_cast<uint8_t*>(std::malloc(b.bytes));
    if (!c.ws) return 0;
  }
  uint8_t* p = c.ws;
  c.tables_unused = save_tables_sparse(p);
  save_regions(b.scene, b.n_scene, p);
  save_prepass(c.prepass);
  // Set last, because a nonzero length is what marks the checkpoint as held. A first save that
  // fails earlier leaves nothing for a restore to pick up.
  c.regs_len = len;
  return 1;
}

int gpu_pass_checkpoint_held() { return s_pass.regs_len != 0; }

void gpu_pass_checkpoint_restore() {
  Checkpoint& c = s_pass;
  if (!c.regs_len) return;
  gpu_snapshot_apply(c.regs, c.regs_len);
  GpuRegs& g = g_gpu;
  g.gpustat_poll_count = c.poll_count;
  g.doff_min_this = c.doff_min;
  g.doff_max_this = c.doff_max;
  g.doff_cnt_this = c.doff_cnt;
  ws_split_trace_load(c.split_this);
  gpu_gp0_set_ot_rank(c.ot_rank);
  const Blocks& b = blocks();
  const uint8_t* p = c.ws;
  load_tables_sparse(p, c.tables_unused);
  load_regions(b.scene, b.n_scene, p);
  load_prepass(c.prepass);
  // The registers and trackers must be back before this, since the drawing environment and the
  // target are set up again from the restored state.
  gpu_push_draw_environment();
  ws_nw_sync_target();
  // Re-targeting may touch the scene trackers; the pass ends as it began.
  restore_scene_again(c.ws);
  // The checkpoint is spent: another restore returns at once, and gpu_replay_execute refuses to
  // run until a new save.
  c.regs_len = 0;
}

// Covers the register snapshot and the poll count, not the widescreen state. A result of 0 also
// stands for a snapshot that could not be written.
uint64_t gpu_pass_state_hash() {
  uint8_t buf[kMaxSnapshot];
  uint32_t len = 0;
  if (!write_snapshot(buf, &len)) return 0;
  uint64_t h = kFnvStart;
  for (uint32_t i = 0; i < len; ++i) h = (h ^ buf[i]) * kFnvPrime;
  return (h ^ uint64_t(g_gpu.gpustat_poll_count)) * kFnvPrime;
}

// ---- replay --------------------------------------------------------------------------------------

GpuReplay* gpu_replay_capture() {
  // A capture must begin between commands, because the replay takes its first GP0 word as the
  // start of one.
  if (s_replay || g_gp0.state != 0 || g_gpu_renderer_flags.frame_generation) return nullptr;
  // The value-initialised object has a null ws, so the failure path below can hand it to
  // gpu_replay_release at any stage.
  GpuReplay* r = new (std::nothrow) GpuReplay();
  if (!r) return nullptr;
  const Blocks& b = blocks();
  r->ws = static_cast<uint8_t*>(std::calloc(1, b.bytes));
  if (!r->ws || !write_snapshot(r->regs, &r->regs_len)) {
    gpu_replay_release(r);
    return nullptr;
  }
  r->frame = s_replay ? s_replay_frame : s_frame_count;
  // A predicate that is not set counts as 0. The answers are stored now because the replay uses
  // them in place of asking again.
  auto ask = [](GpuWsScenePredicate p) { return p && p() ? 1 : 0; };
  r->world = ask(s_ws_world_scene_predicate);
  r->native = ask(s_ws_native_scene_predicate);
  r->retained = ask(s_ws_retained_scene_predicate);
  r->ot_rank = gpu_gp0_ot_rank();
  uint8_t* p = r->ws;
  // All tables are copied in full, unlike in a checkpoint: the replay loads them over whatever a
  // later frame has left in the live ones.
  save_regions(b.tables, b.n_tables, p);
  save_regions(b.scene, b.n_scene, p);
  save_prepass(r->prepass);
  // The movie test as of the captured frame.
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  const int32_t fmv_frame = int32_t(uint32_t(r->frame));
  const int32_t fmv = d.is_24bit ? 1 : (mdec_recently_active(30) ? 1 : 0);
  // Overwrites bytes that save_regions has just copied, so it must come after it. Only the capture
  // changes, not the live trackers.
  std::memcpy(r->ws + b.fmv_offset, &fmv_frame, 4);
  std::memcpy(r->ws + b.fmv_offset + 4, &fmv, 4);
  return r;
}

void gpu_replay_release(GpuReplay* replay) {
  if (!replay) return;
  std::free(replay->ws);
  delete replay;
}

int gpu_replay_last_error() { return s_replay_error; }

int gpu_replay_running() { return s_replay != nullptr; }

int gpu_replay_execute(GpuReplay* replay, const GpuReplaySource* source) {
  // Preset so that the early return below reports a refusal. A missing end is accepted, as it is
  // optional. The held checkpoint is required because the replay overwrites live state and does
  // not put it back; that is left to gpu_pass_checkpoint_restore.
  s_replay_error = GPU_REPLAY_REFUSED;
  if (!replay || !source || !source->fetch || !source->read || !source->begin || s_replay ||
      !gpu_pass_checkpoint_held() || g_gpu_renderer_flags.frame_generation)
    return 0;
  // Set before any step that can fail, since faults are ignored while this is null, and before
  // begin, so that the list calls work from inside it.
  s_replay = source;
  s_replay_fault = 0;
  s_replay_frame = uint32_t(replay->frame);
  s_replay_world_scene = replay->world;
  s_replay_native_scene = replay->native;
  s_replay_retained_scene = replay->retained;
  if (!gpu_snapshot_apply(replay->regs, replay->regs_len)) gpu_replay_note_fault(GPU_REPLAY_BAD_SNAPSHOT);
  gpu_gp0_set_ot_rank(replay->ot_rank);
  const Blocks& b = blocks();
  const uint8_t* p = replay->ws;
  load_regions(b.tables, b.n_tables, p);
  load_regions(b.scene, b.n_scene, p);
  load_prepass(replay->prepass);
  gpu_push_draw_environment();
  // Runs even after a refused snapshot, but end is called only when no fault was noted. A source
  // must therefore not count on end to release what begin took.
  if (!source->begin(source->user)) gpu_replay_note_fault(GPU_REPLAY_BEGIN_END_FAILED);
  ws_nw_sync_target();

  GpuReplayWord rec;
  for (uint64_t i = 0; i < source->word_count && s_replay_fault == 0; ++i) {
    if (!source->fetch(source->user, i, &rec)) {
      gpu_replay_note_fault(GPU_REPLAY_FETCH_FAILED);
      break;
    }
    if (rec.source == -2) {
      // Only the DMA direction may change under a replayed frame.
      if ((rec.word >> 24) != 0x04) {
        gpu_replay_note_fault(GPU_REPLAY_WORD_REFUSED);
        break;
      }
      gpu_write_gp1(rec.word);
      continue;
    }
    // Checked only where a command starts. Later words are parameters, whose top byte may hold any
    // value and would be refused by mistake.
    if (g_gp0.state == 0) {
      // Transfers and commands of unknown length cannot be replayed.
      const uint32_t op = rec.word >> 24;
      if (gp0_command_word_count(op) == 0 || op == 0x1F || (op >= 0xA0 && op <= 0xDF)) {
        gpu_replay_note_fault(GPU_REPLAY_WORD_REFUSED);
        break;
      }
    }
    // The source address and the vertex record must be in place before the write, which processes
    // the word they describe.
    gpu_set_gp0_source(uint32_t(rec.source));
    s_replay_next_vertex = rec.vertex;
    gpu_write_gp0(rec.word);
  }
  if (s_replay_fault == 0) {
    // If end succeeds but a command is still open, the words ran out inside it, for example after
    // three words of a four-word command.
    if (source->end && !source->end(source->user))
      gpu_replay_note_fault(GPU_REPLAY_BEGIN_END_FAILED);
    else if (g_gp0.state != 0)
      gpu_replay_note_fault(GPU_REPLAY_INCOMPLETE);
  }
  s_replay_error = s_replay_fault;
  gpu_gp0_set_ot_rank(0xFFFF);
  // Reached on every path once the replay has started, which is why the loop leaves with break.
  // Returning early would leave this set, and each later replay or capture would be refused.
  s_replay = nullptr;
  s_replay_next_vertex = GpuReplayVertex{};
  return s_replay_error == 0 ? 1 : 0;
}

int gpu_replay_list_begin(uint32_t address) {
  if (!s_replay) return 0;
  // The starting rank is 0xFFFF so that the first empty node wraps it to 0.
  gpu_gp0_set_ot_rank(0xFFFF);
  gpu_ws_prepass_linked_list(address);
  return s_replay_fault == 0;
}

int gpu_replay_list_node(uint32_t address, uint32_t header) {
  if (!s_replay) return 0;
  // Without prepass items there is nothing to compare. Otherwise a node that is missing, or whose
  // header differs from the recorded one, marks the prepass as stale.
  if (ws_ui_prepass_count > 0) {
    const uint32_t key = psx_gpu_packet_key(psx_mod_gpu_dma_resolve_address(address));
    const WsUiPrepassNode* n = ws_ui_prepass_find_node(key);
    if (!n)
      ws_ui_prepass_invalidate(WS_STALE_NODE_MISSING, key);
    else if (n->header != header)
      ws_ui_prepass_invalidate(WS_STALE_HEADER, key);
  }
  gpu_ws_validate_linked_list_node(address, header >> 24);
  // The top byte of a header is the number of words in the node. An empty node moves the rank on:
  // 0xFFFF becomes 0, the next one gives 1, and nodes with words keep the current rank.
  if ((header >> 24) == 0) gpu_gp0_set_ot_rank(uint16_t(gpu_gp0_ot_rank() + 1));
  return s_replay_fault == 0;
}

int gpu_replay_list_end() {
  if (!s_replay) return 0;
  gpu_gp0_set_ot_rank(0xFFFF);
  return s_replay_fault == 0;
}

// ---- dump -------------------------------------------------------------------------------------------

uint32_t gpu_cosim_snapshot_bytes() { return gpu_snapshot_bytes(); }
int gpu_cosim_snapshot_write(uint8_t* buffer) { return gpu_snapshot_write(buffer); }
uint16_t* gpu_get_vram_ptr() { return gpu_get_vram(); }
// 1024 by 512 pixels of 2 bytes make 1048576 bytes.
uint32_t gpu_get_vram_bytes() { return uint32_t(sizeof(uint16_t) * 1024 * 512); }

void gpu_cosim_dump(char* buffer, size_t size) {
  if (!buffer || size < 1) return;
  // Field names in record order; the command buffer is written as its 16
  // words in its place; the 24-bit bookkeeping at the end is not dumped.
  static const char* const kNames[] = {
      "texpage_x", "texpage_y", "semi_transparency", "texpage_colors", "dither_enabled", "draw_to_display",
      "texture_disable", "texture_window_value", "set_mask_bit", "check_mask_bit", "interlace_field",
      "reverse_flag", "draw_area_left", "draw_area_top", "draw_area_right", "draw_area_bottom", "draw_offset_x",
      "draw_offset_y", "hres1", "hres2", "vres", "video_mode", "display_depth", "vertical_interlace",
      "display_disabled", "irq1_flag", "dma_direction", "lcf", "display_area_x", "display_area_y", "h_display_x1",
      "h_display_x2", "v_display_y1", "v_display_y2", "gpuread_latch", "gp0_state", nullptr,
      "gp0_words_collected", "gp0_words_needed", "gp0_next_source_addr", "gp0_cmd_source_addr", "polyline_color",
      "polyline_prev_x", "polyline_prev_y", "polyline_prev_c", "polyline_semi_trans", "polyline_has_prev",
      "vram_write_x", "vram_write_y", "vram_write_w", "vram_write_h", "vram_write_col", "vram_write_row",
      "vram_write_remaining", "vram_read_active", "vram_read_x", "vram_read_y", "vram_read_w", "vram_read_h",
      "vram_read_col", "vram_read_row"};
  const GpuRegs& g = g_gpu;
  const GpuGp0& c = g_gp0;
  // Matched to kNames by position, so both lists must change together. The 0 fills the slot of the
  // null name, where the command buffer is written instead.
  const uint32_t values[] = {
      uint32_t(g.texpage_x), uint32_t(g.texpage_y), uint32_t(g.semi_transparency), uint32_t(g.texpage_colors),
      uint32_t(g.dither_enabled), uint32_t(g.draw_to_display), uint32_t(g.texture_disable), g.texture_window_value,
      uint32_t(g.set_mask_bit), uint32_t(g.check_mask_bit), uint32_t(g.interlace_field), uint32_t(g.reverse_flag),
      uint32_t(g.draw_area_left), uint32_t(g.draw_area_top), uint32_t(g.draw_area_right),
      uint32_t(g.draw_area_bottom), uint32_t(g.draw_offset_x), uint32_t(g.draw_offset_y), uint32_t(g.hres1),
      uint32_t(g.hres2), uint32_t(g.vres), uint32_t(g.video_mode), uint32_t(g.display_depth),
      uint32_t(g.vertical_interlace), uint32_t(g.display_disabled), uint32_t(g.irq1_flag), uint32_t(g.dma_direction),
      uint32_t(g.lcf), uint32_t(g.display_area_x), uint32_t(g.display_area_y), uint32_t(g.h_display_x1),
      uint32_t(g.h_display_x2), uint32_t(g.v_display_y1), uint32_t(g.v_display_y2), g.gpuread_latch,
      uint32_t(c.state), 0, uint32_t(c.words_collected), uint32_t(c.words_needed), c.next_source_addr,
      c.cmd_source_addr, c.poly_color, uint32_t(c.poly_prev_x), uint32_t(c.poly_prev_y), c.poly_prev_c,
      uint32_t(c.poly_semi), uint32_t(c.poly_has_prev), c.write_x, c.write_y, c.write_w, c.write_h, c.write_col,
      c.write_row, c.write_remaining, uint32_t(g.vram_read_active), g.vram_read_x, g.vram_read_y, g.vram_read_w,
      g.vram_read_h, g.vram_read_col, g.vram_read_row};
  // Catches a missing or extra entry, but not two entries in the wrong order.
  static_assert(sizeof kNames / sizeof kNames[0] == sizeof values / sizeof values[0]);
  size_t len = 0;
  bool failed = false;
  auto put = [&](const char* fmt, auto... args) {
    if (failed || len >= size - 1) return;
    const int r = std::snprintf(buffer + len, size - len, fmt, args...);
    if (r < 0) {
      failed = true;
      return;
    }
    // snprintf returns the full length even when it cuts the text. With size 16, 10 characters
    // written and a 9-character result, the length becomes 15 instead of 19, and later calls add
    // nothing.
    len = std::min(size - 1, len + size_t(r));
  };
  for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
    if (!kNames[i]) {
      for (int k = 0; k < 16; ++k) put(" gp0_cmd_buf%d %08x", k, unsigned(c.cmd_buf[k]));
      continue;
    }
    put(" %s %llx", kNames[i], static_cast<unsigned long long>(values[i]));
  }
  put("\n");
  // A formatting error discards the whole dump and leaves an empty string. The length is at most
  // size - 1, so the terminator fits.
  if (failed) len = 0;
  buffer[len] = 0;
}
