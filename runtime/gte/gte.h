// The geometry coprocessor (COP2). Its 64 registers live in the CPU record's
// cop2d/cop2c words, always in canonical form (the value a read returns);
// translated code moves them through the four accessors and runs commands
// through gte_execute, which unpacks the words into a GTEState on the stack,
// runs the command bit-exactly (saturation, 44-bit accumulators, the
// reciprocal divide, FLAG) and packs the result back. Main guest thread only;
// the enhancement records (widescreen, field of view, frame-generation
// sources) are file-level state of this module.
#pragma once
#include <array>
#include <cstdint>

#include "runtime/core/cpu_state.h"

struct GteCtx;  // a draw context's copy of the enhancement state

namespace Kelvane::GTE {

struct Vec3 {
  int16_t x, y, z;
};

// Working record of one command. Matrices are row-major 3x3 of signed 16-bit
// entries (the same order as the packed control words).
struct GTEState {
  Vec3 V0, V1, V2;
  uint32_t SXY0, SXY1, SXY2, SXYP;
  uint16_t SZ0, SZ1, SZ2, SZ3;
  uint32_t RGBC;
  uint32_t RGB0, RGB1, RGB2;
  uint32_t RES1;
  int16_t RT[3][3];
  int32_t TRX, TRY, TRZ;
  int16_t L[3][3];
  int32_t RBK, GBK, BBK;
  int16_t LCM[3][3];
  int32_t RFC, GFC, BFC;
  int32_t OFX, OFY;
  uint16_t H;
  int16_t DQA;
  int32_t DQB;
  int16_t ZSF3, ZSF4;
  int16_t IR0, IR1, IR2, IR3;
  int32_t MAC0, MAC1, MAC2, MAC3;
  uint16_t OTZ;
  uint32_t LZCS;
  uint32_t LZCR;
  uint32_t FLAG;
  GteCtx* ctx;  // null on the main machine
};

// Command numbers (low 6 bits of the command word).
enum : uint32_t {
  CMD_RTPS = 0x01, CMD_NCLIP = 0x06, CMD_OP = 0x0C, CMD_DPCS = 0x10,
  CMD_INTPL = 0x11, CMD_MVMVA = 0x12, CMD_NCDS = 0x13, CMD_CDP = 0x14,
  CMD_NCDT = 0x16, CMD_NCCS = 0x1B, CMD_CC = 0x1C, CMD_NCS = 0x1E,
  CMD_NCT = 0x20, CMD_SQR = 0x28, CMD_DPCL = 0x29, CMD_DPCT = 0x2A,
  CMD_AVSZ3 = 0x2D, CMD_AVSZ4 = 0x2E, CMD_RTPT = 0x30, CMD_GPF = 0x3D,
  CMD_GPL = 0x3E, CMD_NCCT = 0x3F,
};

// FLAG bits.
enum : uint32_t {
  FLAG_MAC1_POS = 1u << 30, FLAG_MAC2_POS = 1u << 29, FLAG_MAC3_POS = 1u << 28,
  FLAG_MAC1_NEG = 1u << 27, FLAG_MAC2_NEG = 1u << 26, FLAG_MAC3_NEG = 1u << 25,
  FLAG_IR1 = 1u << 24, FLAG_IR2 = 1u << 23, FLAG_IR3 = 1u << 22,
  FLAG_COLOR_R = 1u << 21, FLAG_COLOR_G = 1u << 20, FLAG_COLOR_B = 1u << 19,
  FLAG_SZ3_OTZ = 1u << 18, FLAG_DIV = 1u << 17,
  FLAG_MAC0_POS = 1u << 16, FLAG_MAC0_NEG = 1u << 15,
  FLAG_SX2 = 1u << 14, FLAG_SY2 = 1u << 13, FLAG_IR0 = 1u << 12,
  FLAG_ERROR = 1u << 31,
  FLAG_ERROR_MASK = 0x7F87E000u,
};

// Runs one command on the record. Returns 0, or -1 for a number that is not
// one of the 22 commands (the record is then unchanged); the caller decides
// what an undefined command does to its machine.
int gte_run_command(GTEState* s, uint32_t command);

// The commands one by one (each starts from FLAG = 0 and ends with bit 31).
void gte_rtps(GTEState* s, uint32_t command);
void gte_rtpt(GTEState* s, uint32_t command);
void gte_nclip(GTEState* s, uint32_t command);
void gte_op(GTEState* s, uint32_t command);
void gte_dpcs(GTEState* s, uint32_t command);
void gte_intpl(GTEState* s, uint32_t command);
void gte_mvmva(GTEState* s, uint32_t command);
void gte_ncds(GTEState* s, uint32_t command);
void gte_cdp(GTEState* s, uint32_t command);
void gte_ncdt(GTEState* s, uint32_t command);
void gte_nccs(GTEState* s, uint32_t command);
void gte_cc(GTEState* s, uint32_t command);
void gte_ncs(GTEState* s, uint32_t command);
void gte_nct(GTEState* s, uint32_t command);
void gte_sqr(GTEState* s, uint32_t command);
void gte_dpcl(GTEState* s, uint32_t command);
void gte_dpct(GTEState* s, uint32_t command);
void gte_avsz3(GTEState* s, uint32_t command);
void gte_avsz4(GTEState* s, uint32_t command);
void gte_gpf(GTEState* s, uint32_t command);
void gte_gpl(GTEState* s, uint32_t command);
void gte_ncct(GTEState* s, uint32_t command);

// Register rules on a working record (SXYP is a member of its own here).
uint32_t gte_mfc2(const GTEState* s, uint8_t reg);
void gte_mtc2(GTEState* s, uint8_t reg, uint32_t value);
uint32_t gte_cfc2(const GTEState* s, uint8_t reg);
void gte_ctc2(GTEState* s, uint8_t reg, uint32_t value);

// Words <-> record. Unpack takes canonical or raw words; pack writes
// canonical words (SXYP from the SXYP member).
void gte_unpack(const CPUState* cpu, GTEState* s);
void gte_pack(const GTEState* s, CPUState* cpu);

// The console's reciprocal table (257 entries) and the divide built on it:
// h / sz in 1.16 fixed point, valid when h < 2 * sz.
extern const std::array<uint8_t, 257> s_gte_div_table;
uint32_t gte_divide(uint32_t h, uint16_t sz3);

}  // namespace Kelvane::GTE

// ---- Entry points of translated code ---------------------------------------
uint32_t gte_read_data(CPUState* cpu, uint8_t reg);
void gte_write_data(CPUState* cpu, uint8_t reg, uint32_t value);
uint32_t gte_read_ctrl(CPUState* cpu, uint8_t reg);
void gte_write_ctrl(CPUState* cpu, uint8_t reg, uint32_t value);
// One COP2 command (the instruction's low 25 bits), latency charged.
void gte_execute(CPUState* cpu, uint32_t command);
// The same without latency, for high-level BIOS code.
void psx_hle_gte_execute(CPUState* cpu, uint32_t command);
// Brings all 64 words into canonical form (after a save state is loaded).
void gte_canonicalize_cpu_state(CPUState* cpu);
// SWC2 stored data register reg at a guest address.
void gte_precision_store_word(uint32_t address, uint8_t reg);
void gte_precision_invalidate_word(uint32_t address);

// Projection capture/replay hook of render passes: called before RTPS/RTPT;
// a nonzero result restores control words 0..7 after the command.
extern int (*g_psx_projection_command)(CPUState* cpu, uint32_t command);

// H, OFX and OFY of the last main-machine projection (read by the renderer).
extern uint32_t g_gte_last_h;
extern int32_t g_gte_last_ofx;
extern int32_t g_gte_last_ofy;

// Debug-server reports on trace rings this build does not keep.
uint64_t gte_get_exec_count();
uint64_t gte_rtp_ring_total();
uint64_t gte_latch_total();
uint64_t gte_intpl_ring_total();
int gte_rtp_ring_dump_json(char* buf, int size, int max_entries);
int gte_latch_dump_json(char* buf, int size, int max_entries);
int gte_intpl_ring_dump_json(char* buf, int size, int max_entries);
int gte_fstat_dump_json(char* buf, int size);

// ---- Widescreen, field of view and aspect ----------------------------------
void gte_set_display_aspect(int w, int h);
void gte_set_fov_scale(int num, int den);
int gte_ws_set_suppress(int on);
// Holds all projection widening (1:1) while on: a match's own-view plan
// widens this player's own view only, and a projection widened outside its
// render pass would change what the guest computes and part the peers.
void gte_ws_set_held(int on);
void gte_ws_set_far_threshold(int threshold);
int gte_ws_get_far_threshold();
int gte_ws_set_dome_expand(int on, int num, int den);
void gte_ws_configure_dome_sites(const uint32_t* sites, int count);
void gte_ws_get_sz_stats(int* min, int* max, int* n, int* far);
void gte_dome_probe(int on, int threshold);
int gte_dome_probe_dump(int* ra, int* count, int* max_sz, int n);

// ---- Frame-generation source map -------------------------------------------
struct GteFgSource {
  uint32_t key;     // FNV-1a of caller and model-space vertex, never 0
  uint32_t caller;  // return-address register AND 0x1FFFFFFF
  int32_t cx, cy, cz;  // camera-space position
  uint32_t h;       // projection distance after the field-of-view scale
};
void gte_fg_source_set(int on);
int gte_fg_source_enabled();
int gte_fg_source_lookup(uint32_t sxy, GteFgSource out[2]);

// ---- Geometry correction and the precision timeline ------------------------
// For every whole-pixel screen position RTPS/RTPT produce in the current
// generation the cache keeps the 16.16 position it was cut from, so the GPU
// can draw the vertex at its sub-pixel position; a position two different
// vertices rounded to is ambiguous and never used. A new generation (the
// timeline invalidation) drops every entry at once.
void gte_geometry_correction_set(int on);
int gte_geometry_correction_enabled();
int gte_geometry_correction_hits();
void gte_geometry_correction_stats(int* lookups, int* hits, int* miss_unrecorded, int* miss_ambiguous);
// 1 with the 16.16 X and Y (bit for bit through the float pointers).
int gte_geometry_correction_lookup(uint32_t sxy, float* x, float* y);
int gte_geometry_correction_lookup_probe(uint32_t sxy, float* x, float* y);
// Invalidates PGXP's shadows, the cache and the NCLIP records (deferred
// inside a speculative section).
void gte_precision_timeline_invalidate();
int gte_precision_speculative_begin();
void gte_precision_speculative_end();
int gte_precision_speculative();
// Re-running GTE commands without side effects (the arithmetic unchanged).
int gte_replay_side_effects_begin();
uint32_t gte_replay_side_effects_end();
// Render transactions: everything between begin and rollback is undone.
void gte_precision_checkpoint_begin();
unsigned gte_precision_checkpoint_rollback();
int gte_precision_load_word(uint32_t address, uint32_t word, int32_t* x, int32_t* y, uint16_t* z);
void gte_precision_tracking_set(int on);
// The generation and the live-index list (entries written in it), for
// snapshots of the cache; the list is rebuilt by a scan when it is not valid.
uint32_t gte_geometry_generation();
const uint32_t* gte_geometry_live_indices(size_t* count);
