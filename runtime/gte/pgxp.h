// Geometry precision tracking (PGXP). Beside every 32-bit guest value that
// can carry a model or screen coordinate the tracker keeps a shadow: the
// sub-integer value of each 16-bit half (16.16 fixed point, screen offset
// included for screen coordinates), an optional depth and projection record,
// and the exact 32-bit value the shadow belongs to. Shadows follow values
// through CPU loads, stores and arithmetic (the CPU hooks, called after each
// instrumented instruction) and through the GTE; the GPU asks for the precise
// position behind each vertex word it draws and gets it only when the shadow
// provably belongs to that word. Shadows never change what the guest sees.
//
// All shadows die at once when the generation counter moves on; tables are
// zeroed only when the 32-bit counter wraps. The main machine's engine is
// file-level state used by the guest thread alone (no locks); draw contexts
// will run the same algorithms on engines of their own.
#pragma once
#include <cstdint>
#include <filesystem>

struct CPUState;

// ---- records ------------------------------------------------------------------

// Flag bits of a shadow.
enum : uint16_t {
  PGXP_X = 0x01,          // x is the precise value of raw's low half
  PGXP_Y = 0x02,          // y is the precise value of raw's high half
  PGXP_Z = 0x04,          // the value carries a depth
  PGXP_PROJ = 0x08,       // proj is valid
  PGXP_X_ROUNDED = 0x10,  // x's integer part may differ from the low half (band (-1, 2))
  PGXP_Y_ROUNDED = 0x20,  // the same for y
  PGXP_UNCLAMPED = 0x40,  // from a projection the GTE saturated: copied whole only
};

// The shadow of one 32-bit value. Live when gen is the current generation; a
// live shadow with no valid bit is raw-only (known, without precision).
struct PGXPValue {
  int32_t x, y;  // 16.16 precise halves
  uint16_t z;    // depth as the GTE produced it
  uint16_t flags;
  uint32_t raw;  // the exact guest value described
  uint32_t gen;
  float proj[4];  // x*w, y*w, w (unclamped depth of an unclamped vertex), H/2
};
static_assert(sizeof(PGXPValue) == 36);

// CPU-mode shadow of a whole register: live when gen is current and raw is
// the register's actual value.
struct PGXPScalar {
  double value;
  int32_t raw;
  uint32_t gen;
};

// What the GTE hands over after each MVMVA.
struct PGXPMvmva {
  uint32_t matrix;       // 0 rotation, 1 light, 2 colour, 3 the fixed substitute
  uint32_t vector;       // 0 V0, 1 V1, 2 V2, 3 IR
  uint32_t translation;  // 0 TR, 1 BK, 2 FC, 3 none
  uint32_t shift;        // 0 or 12
  int16_t m[9];          // matrix used, row-major
  int16_t v[3];          // vector used
  int64_t t[3];          // translation used times 4096 (0 for none)
  int32_t mac[3];        // MAC1..MAC3 after the command
  uint32_t ir[3];        // IR1..IR3 register values after the command
  uint32_t flag;         // FLAG after the command
};

// Decision counters, in the order the debug server reports them (the last
// six under "word").
struct PgxpStats {
  uint64_t lookups, dataflow_hit, fallback_hit, native, value_mismatch, trunc_reject, tolerance_reject, depth_only,
      w_valid, produced, swc2_stores, ppp_produced, ppp_window_fallback, tri_precise, tri_mixed, tri_native,
      rect_bypass, rect_partial, nclip_precise, nclip_disagree, nclip_corrected;
  uint64_t word_lookups, word_hit, word_untracked, word_mismatch, word_partial, word_no_z;
};
static_assert(sizeof(PgxpStats) == 27 * 8);

// A captured word shadow (moved between words while a checkpoint is open).
struct PgxpWordShadow {
  uint32_t key;         // physical address, RAM masked with the RAM mask
  uint32_t value;       // the word value it belongs to
  uint32_t generation;  // generation at capture
  uint32_t live;        // a matching live shadow was captured
  int32_t x, y;
  uint16_t z, flags;
  float projection[4];
};

// A drawing section of the GPU that forces tracking and CPU mode on.
struct PgxpProjectiveScope {
  uint32_t saved_enabled, saved_cpu_mode, open;
};

// ---- switch and invalidation -----------------------------------------------------

// Enabled and not suppressed: every hook returns at once while it is 0.
extern int32_t g_pgxp_active;
static inline int pgxp_active() { return g_pgxp_active; }

void pgxp_set_enabled(int on);
unsigned pgxp_enabled();
// Every shadow dead (deferred while suppressed).
void pgxp_invalidate_all();
// Kills one memory word's shadow: stores that bypass the CPU hooks (DMA,
// host writes) call it.
void pgxp_invalidate_word(uint32_t address);

// ---- CPU hooks (after the instruction took effect; the CPU record unused) ------------

void psx_pgxp_load(CPUState* cpu, uint32_t insn, uint32_t address, uint32_t loaded);
void psx_pgxp_store(CPUState* cpu, uint32_t insn, uint32_t address, uint32_t value);
// result: what the destination got; a, b: the operands (rt and the shift
// amount for shifts, rs and rt / the sign-extended immediate otherwise).
void psx_pgxp_alu(CPUState* cpu, uint32_t insn, uint32_t result, uint32_t a, uint32_t b);
void psx_pgxp_muldiv(CPUState* cpu, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt);
// LWC2, SWC2 (address = effective address) and the four register moves
// (address 0); value = the value moved.
void psx_pgxp_cop2(CPUState* cpu, uint32_t insn, uint32_t value, uint32_t address);

// ---- GTE side ----------------------------------------------------------------------

void pgxp_gte_reg_written(uint8_t index, uint32_t value);
void pgxp_gte_op_end(uint32_t command);
void pgxp_gte_mvmva(const PGXPMvmva* record);
// 0 none, 1 ordinary, 2 unclamped; x and y in 16.16.
int pgxp_project_precise(int64_t mac1, int64_t mac2, int64_t mac3, int shift, int32_t ir1, int32_t ir2, uint32_t sz3,
                         uint32_t h, int32_t ofx, int32_t ofy, int64_t num, int64_t den, int32_t* x, int32_t* y);
int pgxp_ppp_accept(int32_t x, int32_t y, uint32_t sxy);
void pgxp_gte_push_sxy(int32_t x, int32_t y, uint16_t z, uint32_t sxy);
void pgxp_gte_mark_unclamped(uint32_t depth);
void pgxp_gte_set_projection(const float proj[4]);
int pgxp_gte_nclip_precise(const uint32_t sxy[3], int64_t* out);
void pgxp_note_nclip(int disagree, int corrected);
int pgxp_get_gte_sxy(int index, int32_t* x, int32_t* y);
int pgxp_get_gte_sxy_checked(int index, uint32_t value, int check, int32_t* x, int32_t* y);
int pgxp_get_gte_projection(int index, uint32_t value, float out[4]);
void pgxp_store_gte_reg(uint32_t address, uint8_t index);
int pgxp_store_flagged_gte_sxy(uint32_t address, int index, uint32_t reg, uint32_t stored);
int pgxp_load_precise_word(uint32_t address, uint32_t value, int32_t* x, int32_t* y, uint16_t* z);

// ---- GPU side ----------------------------------------------------------------------

// 0 use the integer vertex, 1 geometry-correction position, 2 shadow; 16.16.
int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int sx, int sy, int32_t* x, int32_t* y, uint16_t* z);
int pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int sx, int sy);
int pgxp_load_projection(uint32_t address, uint32_t word, float out[4]);
float pgxp_get_unclamped_depth(uint32_t address, uint32_t word);

// ---- suppression, checkpoints, word shadows, scopes ---------------------------------------

int pgxp_suppress_begin();
int pgxp_suppress_end();
unsigned pgxp_checkpoint_begin();
unsigned pgxp_checkpoint_rollback();
int pgxp_capture_word_shadow(uint32_t address, uint32_t value, PgxpWordShadow* out);
int pgxp_restore_word_shadow(uint32_t address, uint32_t value, const PgxpWordShadow* record);
int pgxp_restore_relocated_word_shadow(uint32_t address, uint32_t value, const PgxpWordShadow* record);
int pgxp_projective_scope_begin(PgxpProjectiveScope* scope);
void pgxp_projective_scope_end(PgxpProjectiveScope* scope);

// ---- switches --------------------------------------------------------------------------

int pgxp_set_cpu_mode(int on);
int pgxp_set_preserve_projection(int on);
int pgxp_set_culling(int on);
int pgxp_set_position_fallback(int on);
void pgxp_set_tolerance(float pixels);  // negative: no tolerance test
void pgxp_set_projection_tracking(int on);
int pgxp_cpu_mode();
int pgxp_projection_tracking();
float pgxp_tolerance();
int pgxp_position_fallback();
int pgxp_preserve_projection();
int pgxp_culling();

// The built-in PGXP mod's request, taken at the next session arming.
int pgxp_mod_request(int on, int cpu, int cull);
int pgxp_mod_requested(int* cpu, int* cull);
int pgxp_mod_request_take(int* cpu, int* cull);

// ---- session --------------------------------------------------------------------------

struct PgxpSessionSettings {
  int32_t geometry_correction;
  int32_t perspective_texturing;
  int32_t cpu_mode;
  float tolerance;
  int32_t position_fallback;
  int32_t tolerance_set;
  int32_t position_fallback_set;
  int32_t preserve_projection;
  int32_t mod_only;  // PGXP features only when the built-in mod asks
  int32_t netplay;
};

struct PgxpSessionState {
  int32_t geometry_correction, perspective_texturing, cpu_mode, culling;
};

// Environment values: -1 unset, 0, 1.
struct PgxpSessionReport {
  int32_t geometry_correction, perspective_texturing, cpu_mode;
  int32_t env_geometry_correction, env_perspective_texturing, env_cpu_mode, env_culling;
  int32_t mod_request, mod_cpu, mod_cull;
  int32_t mod_only, netplay;
};

// Turns settings, the environment (PSX_GEOMETRY_CORRECTION,
// PSX_PERSPECTIVE_TEXTURING, PSX_PGXP_CPU_MODE, PSX_PGXP_CULLING) and the
// mod request into the effective switches, once per session before the guest
// starts. Never fails; report may be null.
PgxpSessionState* psx_pgxp_session_arm(PgxpSessionState* state, const PgxpSessionSettings* settings,
                                       PgxpSessionReport* report);
void psx_pgxp_session_reset();

// [video] fov_scale of the game configuration file: 1.0 when absent; a value
// that is not a number in (0, 8] gives one line on stderr and 1.0.
double psx_projection_scale_load_config(const std::filesystem::path& file);

// ---- statistics, rings, test hooks ------------------------------------------------------

void pgxp_get_stats(PgxpStats* out);
void pgxp_note_rect_bypass(int all_precise);
void pgxp_note_triangle(int precise_vertices);
void pgxp_note_triangle_detail(const void* record);  // the GPU's 96-byte triangle detail

enum : uint32_t {
  PGXP_STORE_RING = 0x40000,  // records of 40 bytes
  PGXP_TRI_RING = 0x10000,    // records of PGXP_TRI_RECORD bytes
  PGXP_TRI_RECORD = 96,
  PGXP_MISS_RING = 8192,      // records of 24 bytes
};
// A store ring record: the store's value and address, the source
// register's precise position and flags at the time.
struct PgxpStoreRecord {
  uint64_t seq;
  uint32_t frame, pc, address, value;
  uint8_t opcode, reg, source_live, zero;
  uint16_t source_flags, memory_flags;
  int32_t x, y;
};
static_assert(sizeof(PgxpStoreRecord) == 40, "the store ring's records are 40 bytes");
// Each gives the ring, its capacity and the next sequence number.
uint64_t pgxp_store_ring(const uint8_t** ring, uint32_t* capacity);
uint64_t pgxp_tri_ring(const uint8_t** ring, uint32_t* capacity);
uint64_t pgxp_word_miss_ring(const uint8_t** ring, uint32_t* capacity);
void pgxp_set_trace_sources(const uint32_t* pc, const int32_t* frame);
// Whether SH, SW and SWC2 append to the store ring. On from the start, like
// the other rings only the debug server reads; the start-up of a run
// without the server turns it off, since nothing could ever read it (and a
// record per store into a ring larger than the caches costs every store a
// line fetched from memory).
void pgxp_set_store_trace(int on);

// kind 0 memory word by guest address, 1 general register 0..33 (32 HI, 33
// LO), 2 GTE data register. 0 when out of range or without shadow.
int pgxp_debug_shadow(int kind, uint32_t index, int* live, int* raw, int* flags, int* x, int* y, short* z);

void pgxp_test_seed_gte_sxy(int n, uint32_t raw, int32_t x, int32_t y, uint16_t z, int live);
void pgxp_test_get_gte_sxy(int n, uint32_t* raw, int32_t* x, int32_t* y, uint16_t* z, int* valid);
uint32_t pgxp_test_generation();
void pgxp_test_set_generation(uint32_t g);
uint32_t pgxp_test_suppress_depth();
int pgxp_test_active();
// The checkpoint log refuses to grow past this many records (tests).
void pgxp_test_checkpoint_log_limit(uint32_t records);
// Back to the state of a fresh process (tables kept allocated).
void pgxp_test_reset();
