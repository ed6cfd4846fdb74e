// Stereo eye pairs: two render transactions of one guest drawing span (one
// per eye) from the same checkpointed state, published together for side by
// side or headset presentation, and a shedding policy that skips pairs while
// their average cost is over a frame budget. The renderer's side is reached
// through a table it installs. Main thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "render/enhance/render_pass.h"

struct CPUState;

typedef int (*PsxStereoEyeCallback)(CPUState* cpu, void* user, int eye, void* user_again);

struct PsxStereoStats {
  uint64_t attempts, pairs, refused, failed, shed;
  uint64_t last_pair_id, last_guest_cycle;
  uint64_t eye_cycles[2], eye_hashes[2];
  int32_t eye_view[2][3];
  double last_pair_ms, avg_pair_ms;
  int last_eye;
  const char* last_failure;
  uint64_t last_failed_attempt, retained_pair_id;
  int last_failed_eye;
  const char* last_failed_reason;
  uint64_t shed_streak, shed_streak_max;
  uint32_t shed_streak_ms;
  uint64_t stale_frames, budget_resets;
  double budget_ms;
  uint32_t budget_source;  // 0 derived, 1 set by a plugin, 2 environment
  uint64_t last_pair_age_ms;
  int shedding;
  uint64_t checkpoint_saves, checkpoint_reuses, checkpoint_ram_bytes;
};

struct StereoShedPolicy {
  uint32_t enabled;
  double budget_ms, probe_ms;
  uint32_t max_streak;
  double hysteresis, avg_ms;
  uint32_t shedding, probe_pending, streak;
  uint64_t streak_start, last_pair;
  uint32_t last_pair_valid;
  uint64_t pairs_noted, total_shed;
};

void stereo_shed_policy_init(StereoShedPolicy* p);
void stereo_shed_policy_configure_from_env(StereoShedPolicy* p);
void stereo_shed_policy_set_budget(StereoShedPolicy* p, double ms);
void stereo_shed_policy_reset(StereoShedPolicy* p);
int stereo_shed_policy_should_shed(StereoShedPolicy* p, uint64_t now_ms);
void stereo_shed_policy_note_pair(StereoShedPolicy* p, double pair_ms, uint64_t now_ms, int published);
uint32_t stereo_shed_policy_streak_sheds(const StereoShedPolicy* p);
uint32_t stereo_shed_policy_streak_ms(const StereoShedPolicy* p, uint64_t now_ms);
double stereo_shed_policy_avg_ms(const StereoShedPolicy* p);
uint64_t stereo_shed_policy_pair_age_ms(const StereoShedPolicy* p, uint64_t now_ms);

// The renderer's stereo side, installed by the renderer.
struct StereoGlOps {
  uint32_t (*status)();
  int (*begin)(int x, int y, int w, int h, int reuse);
  int (*end)(int eye, int ok);
  void (*stage_reset)();
  int (*publish)(uint64_t pair_id, uint64_t guest_cycle, const int32_t views[2][3]);
  int (*readback_pair)(int w, int h, uint8_t* pixels);
  void (*reset)();
  int (*set_presentation)(int mode);
  // The renderer's running counts for an eye's frame-trace record: scene
  // primitives, textured primitives, bytes uploaded to textures (null: none).
  void (*counts)(uint64_t out[3]);
};
void render_stereo_set_gl_ops(const StereoGlOps* ops);
// The frame-trace sub-eye (0 left, 1 right) whose stage timers a plugin may
// run while its eye draws; -1 closes it. Either way the timers are cleared.
void render_pass_stage_timers_set_eye(int eye);
extern const StereoGlOps* g_stereo_gl;

// The transaction's eye flags: capture-only and capture-pair (read-back
// pairs skip the frame trace), and the baseline (the previous eye left a
// checkpoint the next one may reuse).
extern int g_stereo_capture_only, g_stereo_capture_pair, g_stereo_baseline_ready;
// Why the last eye failed, when the transaction knows better than the pair
// ("eye_capture", "restore_verify"); null otherwise.
extern const char* g_stereo_eye_reason;
// Advances the plan serial (a pair or read-back pair is a plan of its own).
void render_pass_advance_plan_serial();
// The last transaction's state hash after its checkpoint (0 without
// verification): an eye's before-hash.
extern uint64_t g_render_pass_before_hash;
// PSX_STEREO_BASELINE is not "0" (read once) and no mismatch switched it off.
int render_stereo_baseline_enabled();
void render_stereo_baseline_disable();
PsxStereoStats* render_stereo_stats_live();
// Session reset of the stereo side (called by render_pass_reset_session).
void render_stereo_reset_session();

// The budget of a pair: the environment (0 < v < 1000), else the plugin's
// XR budget when positive, else 80% of `period` guest frames.
double render_stereo_budget(double env_ms, double xr_ms, uint32_t period, uint32_t vblank_cycles, uint32_t* source);

extern "C" {
int psx_mod_render_stereo(CPUState* cpu, const PSXModRenderPass* request, PsxStereoEyeCallback callback, void* user);
uint32_t psx_mod_render_stereo_status(void);
double psx_mod_stereo_set_budget_ms(double ms);
void psx_mod_stereo_reset_budget(void);
int psx_mod_set_stereo_presentation(int mode);
int psx_mod_render_capture_rgba_pair(CPUState* cpu, const PSXModRenderPass* request, PsxRenderPassCallback callback,
                                     void* user_left, void* user_right, uint8_t* pixels, size_t capacity);
}
void render_stereo_get_stats(PsxStereoStats* out);
