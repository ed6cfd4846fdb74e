// Quality presets: the decision over stored settings and hosts, what is
// recorded and saved back, the launcher's and the in-game menu's rules. The
// round trip goes through the real settings writer and reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/config_types.h"
#include "config/user_settings.h"
#include "host/host_video_settings.h"
#include "render/enhance/quality_presets.h"
#include "tests/scratch_dir.h"

using KelvaneV4::UserSettings;

namespace {

// Builds a host record. The CPU name, core count and memory have defaults, so two hosts that pass
// only a GPU name differ in nothing else, and a difference in their fingerprints comes from that
// name alone.
PsxHostInfo host(const char* gpu, const char* cpu = "AMD Ryzen 7 5800X 8-Core Processor", int cpus = 16,
                 uint64_t mib = 32768) {
  // Zeroed first so that the bytes behind the copied names, and any field not set below, are the
  // same in two hosts built from the same arguments.
  PsxHostInfo h{};
  std::snprintf(h.gpu_name, sizeof h.gpu_name, "%s", gpu);
  std::snprintf(h.cpu_name, sizeof h.cpu_name, "%s", cpu);
  h.logical_cpus = cpus;
  h.memory_mib = mib;
  return h;
}

// The fingerprint as a string, to store in settings or compare with a decision's. The buffer holds
// 16 characters and the terminator.
std::string fp(const PsxHostInfo& h) {
  char out[17];
  psx_quality_fingerprint(&h, out);
  return out;
}

// Settings as if read from a file that holds only the given keys. A null or empty argument leaves
// its _set flag false, so a case can tell an absent key from one that is present with an unusable
// name such as "bogus".
UserSettings stored(const char* preset, const std::string& hardware = "", const char* base = nullptr,
                    const char* detected = nullptr) {
  UserSettings s;
  if (preset) {
    s.quality_preset_set = true;
    s.quality_preset = preset;
  }
  if (!hardware.empty()) {
    s.quality_hardware_set = true;
    s.quality_hardware = hardware;
  }
  if (base) {
    s.quality_base_set = true;
    s.quality_base = base;
  }
  if (detected) {
    s.quality_detected_set = true;
    s.quality_detected = detected;
  }
  return s;
}

// Counts the calls of both probes below. It outlives a test, so a test that checks it sets it to
// zero first.
int g_probe_calls = 0;
// A GL probe that succeeds: it writes a renderer string and returns 1. The string differs from the
// plain adapter name in host(), which lets a test see which of the two was used.
int probe_gtx(char* buf, size_t size) {
  g_probe_calls++;
  std::snprintf(buf, size, "%s", "NVIDIA GeForce GTX 1060/PCIe/SSE2");
  return 1;
}
// A GL probe that fails: an empty name and 0. It still counts as a call, so a case can expect
// probed with gl_probed false.
int probe_fails(char* buf, size_t size) {
  g_probe_calls++;
  if (size) buf[0] = '\0';
  return 0;
}

// Offered presets as bits: low is bit 0, medium 1, high 2 and ultra 3. kLowHigh, 0b0101, therefore
// offers presets 0 and 2. Custom, index 4, has no bit here.
constexpr unsigned kAll = 0xF;
constexpr unsigned kLowHigh = 0b0101;
constexpr unsigned kMediumHigh = 0b0110;

// Names match whatever their case, so "low" and "HIGH" give bits 0 and 2, while "fast" gives none.
// The keys of "fast" are governed all the same, and "antialiasing", listed by two presets, appears
// once at its first position.
TEST(QualityPresets, OfferedMaskAndGovernedKeys) {
  KelvaneV4::GameConfig cfg;
  EXPECT_EQ(psxq::offered_mask(cfg), 0u);
  cfg.quality_presets = {{"low", {}, {"texture_filtering", "antialiasing"}},
                         {"HIGH", {}, {"antialiasing", "frame_generation"}},
                         {"fast", {}, {"render_thread"}}};
  EXPECT_EQ(psxq::offered_mask(cfg), 0b0101u);
  EXPECT_EQ(psxq::governed_keys(cfg),
            (std::vector<std::string>{"texture_filtering", "antialiasing", "frame_generation", "render_thread"}));
}

// Runs decide() over combinations of offered presets, stored settings, host, override name,
// re-detect and defer. A stored preset is used without classifying while the hardware matches; a
// first run, other hardware, a re-detect or an unknown name leads to a classification, unless the
// run is deferred or the stored choice is a custom that is kept.
TEST(QualityPresets, Decisions) {
  const PsxHostInfo gtx = host("NVIDIA GeForce GTX 1060");
  const PsxHostInfo other = host("AMD Radeon RX 6800");
  struct Case {
    const char* what;
    unsigned mask;
    UserSettings settings;
    PsxHostInfo info;
    const char* override_name;
    bool redetect, defer;
    psxq::GlProbeFn probe;
    // Indices as in the masks, with 4 for custom and -1 for none. preset is what the run uses,
    // base is the preset under a custom one (equal to preset otherwise), and detected is the
    // classification before it is fitted to the offered presets.
    int preset, base, detected;
    // probed means that the host was classified in this call, gl_probed that the GL probe also
    // supplied a name. The two differ when the probe is null or fails.
    bool probed, notice, forced, custom_kept, deferred, gl_probed;
  };
  // A preset that is not offered steps down to a lower one that is: under kLowHigh a detected 3
  // runs as 2 while detected stays 3, and a custom whose detected name is "medium" gets base 0. A
  // custom base comes from the stored base, then from the detected name, and with neither usable
  // the rows expect 2. A forced name steps down in the same way, so "ultra" gives 2.
  const Case cases[] = {
      {"no preset offered", 0, stored("high", fp(gtx)), gtx, "", false, false, probe_gtx, -1, -1, -1, false, false,
       false, false, false, false},
      {"first run: detect with the GL probe", kAll, stored(nullptr), host(""), "", false, false, probe_gtx, 3, 3, 3,
       true, true, false, false, false, true},
      {"first run, no GL probe", kLowHigh, stored(nullptr), gtx, "", false, false, probe_fails, 2, 2, 3, true, false,
       false, false, false, false},
      {"first run while deferred", kAll, stored(nullptr), gtx, "", false, true, probe_gtx, -1, -1, -1, false, false,
       false, false, true, false},
      {"stored preset, same hardware", kAll, stored("high", fp(gtx)), gtx, "", false, false, probe_gtx, 2, 2, -1,
       false, false, false, false, false, false},
      {"stored preset not offered any more", kLowHigh, stored("ultra", fp(gtx)), gtx, "", false, false, probe_gtx, 2,
       2, -1, false, true, false, false, false, false},
      {"stored preset, other hardware: detect", kAll, stored("high", fp(other)), host("Apple M1"), "", false, false,
       nullptr, 0, 0, 0, true, false, false, false, false, false},
      {"re-detect on the same hardware", kAll, stored("high", fp(gtx)), gtx, "", true, false, nullptr, 3, 3, 3, true,
       false, false, false, false, false},
      {"not a preset name: detect", kAll, stored("fast", fp(gtx)), gtx, "", false, false, nullptr, 3, 3, 3, true,
       false, false, false, false, false},
      {"custom, same hardware", kAll, stored("custom", fp(gtx), "medium"), gtx, "", false, false, probe_gtx, 4, 1, -1,
       false, false, false, false, false, false},
      {"custom on other hardware is kept", kAll, stored("custom", fp(other), "low", "high"), gtx, "", false, false,
       probe_gtx, 4, 0, 2, false, false, false, true, false, false},
      {"custom base from the detected preset", kLowHigh, stored("custom", fp(gtx), nullptr, "medium"), gtx, "", false,
       false, nullptr, 4, 0, 1, false, false, false, false, false, false},
      {"custom base from a bad detected name", kLowHigh, stored("custom", fp(gtx), "bogus", "bogus"), gtx, "", false,
       false, nullptr, 4, 2, -1, false, false, false, false, false, false},
      {"custom base by default", kMediumHigh, stored("custom", fp(gtx)), gtx, "", false, false, nullptr, 4, 2, -1,
       false, false, false, false, false, false},
      {"custom re-detected", kAll, stored("custom", fp(gtx), "low"), gtx, "", true, false, nullptr, 3, 3, 3, true,
       false, false, false, false, false},
      {"other hardware while deferred keeps the preset", kAll, stored("medium", fp(other), nullptr, "low"), gtx, "",
       false, true, probe_gtx, 1, 1, 0, false, false, false, false, true, false},
      {"PSX_QUALITY ultra offering low and high", kLowHigh, stored("low", fp(gtx)), gtx, "ultra", false, false,
       probe_gtx, 2, 2, -1, false, false, true, false, false, false},
      {"PSX_QUALITY custom is not a preset", kAll, stored("low", fp(gtx)), gtx, "custom", false, false, probe_gtx, 0,
       0, -1, false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset for each case, since the expected count of 0 or 1 below is per decision.
    g_probe_calls = 0;
    psxq::Decision d = psxq::decide(c.mask, c.settings, c.info, c.override_name, c.redetect, c.probe, c.defer);
    EXPECT_EQ(d.preset, c.preset);
    EXPECT_EQ(d.base, c.base);
    EXPECT_EQ(d.detected, c.detected);
    EXPECT_EQ(d.probed, c.probed);
    EXPECT_EQ(d.notice, c.notice);
    EXPECT_EQ(d.forced, c.forced);
    EXPECT_EQ(d.custom_kept, c.custom_kept);
    EXPECT_EQ(d.deferred, c.deferred);
    EXPECT_EQ(d.gl_probed, c.gl_probed);
    // The condition reads as (probed && probe) ? 1 : 0. A classification without a probe function
    // expects no call, and one whose probe fails still expects one.
    EXPECT_EQ(g_probe_calls, c.probed && c.probe ? 1 : 0) << "the GL probe runs only to classify";
    if (c.mask) {
      // The next start compares the stored fingerprint before it has probed anything. Were the
      // fingerprint taken from the probed name, that start would see other hardware and classify
      // again.
      EXPECT_EQ(d.fingerprint, fp(c.info)) << "the fingerprint is of the host before the GL probe";
      EXPECT_FALSE(d.summary.empty());
    }
    if (c.probed) {
      EXPECT_FALSE(d.reason.empty());
    }
  }
}

// The host's own adapter name says nothing about the GPU's class, so the reason and the summary
// can be right only if the probed name was used for the classification as well as for display.
TEST(QualityPresets, TheGlProbeReplacesTheAdapterName) {
  psxq::Decision d = psxq::decide(kAll, stored(nullptr), host("Some Adapter"), "", false, probe_gtx, false);
  EXPECT_EQ(d.gpu_name, "NVIDIA GeForce GTX 1060/PCIe/SSE2");
  EXPECT_EQ(d.reason, "NVIDIA GPU: Ultra");
  EXPECT_NE(d.summary.find("NVIDIA GeForce GTX 1060"), std::string::npos) << d.summary;
}

// The steps build on one settings object, so their order matters: each check relies on what the
// earlier records left behind.
TEST(QualityPresets, RecordWritesTheDecision) {
  UserSettings s;
  psxq::record(s, psxq::Decision{});
  EXPECT_EQ(s, UserSettings{}) << "no preset: nothing recorded";

  // Preset, base and detected are given three different values, so a swapped assignment in
  // record() shows up as a wrong name.
  psxq::Decision d;
  d.preset = 4;
  d.base = 1;
  d.detected = 3;
  d.fingerprint = "00112233445566ff";
  psxq::record(s, d);
  EXPECT_EQ(s.quality_preset, "custom");
  EXPECT_EQ(s.quality_base, "medium");
  EXPECT_EQ(s.quality_detected, "ultra");
  EXPECT_EQ(s.quality_hardware, "00112233445566ff") << "none was stored";
  // Without a fresh classification, stored hardware stays as it was.
  d.fingerprint = "ffffffffffffffff";
  // probed is still false here, so the new fingerprint must not replace the stored one. A deferred
  // run on other hardware depends on this: if its fingerprint were stored, a later start would
  // take the hardware as unchanged and never classify it.
  psxq::record(s, d);
  EXPECT_EQ(s.quality_hardware, "00112233445566ff");
  d.probed = true;
  psxq::record(s, d);
  EXPECT_EQ(s.quality_hardware, "ffffffffffffffff");
  // Both indices now lie outside the presets 0 to 3, and record() has to skip them instead of
  // clearing the names. The stored detection is set to "low" by hand, so that leaving it alone
  // differs from writing "ultra" again.
  d.detected = 4;
  d.base = -1;
  s.quality_detected = "low";
  psxq::record(s, d);
  EXPECT_EQ(s.quality_detected, "low") << "custom is never a detected preset";
  EXPECT_EQ(s.quality_base, "medium");
}

// Under kLowHigh the host is detected as 3 and runs as 2, so "high" is stored as the preset and
// "ultra" as the detection. If "ultra" were stored as the preset, the second decision would find
// it not offered and raise the notice again at each start.
TEST(QualityPresets, DecideRecordWriteReadDecideIsStable) {
  ScratchDir dir;
  const fs::path file = dir.root() / "settings.toml";
  const PsxHostInfo h = host("NVIDIA GeForce GTX 1060");
  g_probe_calls = 0;
  psxq::Decision first = psxq::decide(kLowHigh, UserSettings{}, h, "", false, probe_gtx, false);
  ASSERT_TRUE(first.notice);
  UserSettings s;
  psxq::record(s, first);
  ASSERT_TRUE(KelvaneV4::save_user_settings(file, s));
  UserSettings back = KelvaneV4::load_user_settings(file);
  // Checked before the keys are read, because a file that failed to parse would make the checks
  // below test something other than the round trip.
  ASSERT_FALSE(back.parse_failed);
  EXPECT_EQ(back.quality_preset, "high");
  EXPECT_EQ(back.quality_detected, "ultra");
  // Same mask and host as the first time, with the settings read from disk. The stored fingerprint
  // has to match for this call to skip the probe, which the count of 1 at the end confirms.
  psxq::Decision again = psxq::decide(kLowHigh, back, h, "", false, probe_gtx, false);
  EXPECT_EQ(again.preset, first.preset);
  EXPECT_EQ(again.base, first.base);
  EXPECT_FALSE(again.probed);
  EXPECT_FALSE(again.notice) << "nothing to record again";
  EXPECT_EQ(again.detected, 3) << "the stored detection is reported";
  EXPECT_EQ(g_probe_calls, 1);
}

// Full quality settings plus two governed keys, so that the working copy and the disk copy can
// hold different values for the same keys.
UserSettings with_keys(const char* preset, int32_t tex, bool aa) {
  UserSettings s = stored(preset, "hw", "high", "ultra");
  s.texture_filtering_set = true;
  s.texture_filtering = tex;
  s.antialiasing_set = true;
  s.antialiasing = aa;
  return s;
}

// Checks what a save writes for the governed keys. On a custom preset they are the player's and
// keep the working values; on a named or forced preset they came from the preset, so the values on
// disk are put back and the player's own are not lost.
TEST(QualityPresets, SettleSave) {
  const std::vector<std::string> keys = {"texture_filtering", "antialiasing"};
  struct Case {
    const char* what;
    int preset;
    bool forced, notice;
    int edit, index;
    // True only when an edit moves the run to a different choice. A plain save returns false even
    // in the row where the notice causes "medium" to be recorded.
    bool result;
    const char* saved_preset;
    int32_t saved_tex;  // the working value 3 or the stored 1
    // The decision's own preset after the save. An edit to custom turns it into 4 at once, but a
    // picked preset goes to the settings only: picking 0 while running 2 saves "low" and leaves 2
    // here.
    int final_preset;
  };
  const Case cases[] = {
      {"forced: the stored choice and keys stay", 0, true, false, psxq::kEditCustom, -1, false, "high", 1, 0},
      {"edit to custom", 2, false, false, psxq::kEditCustom, -1, true, "custom", 3, 4},
      {"edit while already custom", 4, false, false, psxq::kEditCustom, -1, false, "custom", 3, 4},
      {"pick a preset", 2, false, false, psxq::kEditPreset, 0, true, "low", 1, 0},
      {"pick the same preset", 2, false, false, psxq::kEditPreset, 2, false, "high", 1, 2},
      {"a bad pick is no pick", 2, false, true, psxq::kEditPreset, 7, false, "high", 1, 2},
      {"plain save on custom", 4, false, false, psxq::kEditNone, -1, false, "custom", 3, 4},
      {"plain save on a preset", 1, false, false, psxq::kEditNone, -1, false, "high", 1, 1},
      {"plain save with a notice records", 1, false, true, psxq::kEditNone, -1, false, "medium", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UserSettings working = with_keys("high", 3, false);
    const UserSettings disk = with_keys("high", 1, true);
    psxq::Decision d;
    d.preset = c.preset;
    // A custom decision sits on medium; a named preset is its own base.
    d.base = c.preset == 4 ? 1 : c.preset;
    d.forced = c.forced;
    d.notice = c.notice;
    d.fingerprint = "hw";
    EXPECT_EQ(psxq::settle_save(working, disk, d, c.edit, c.index, keys), c.result);
    EXPECT_EQ(working.quality_preset, c.saved_preset);
    EXPECT_EQ(working.texture_filtering, c.saved_tex);
    // The working copy pairs 3 with false and the disk copy 1 with true, so this holds only if
    // both keys were taken from the same side.
    EXPECT_EQ(working.antialiasing, c.saved_tex == 1);
    EXPECT_EQ(d.preset, c.final_preset);
  }
  // A default decision has no preset. Even a valid pick, index 1, must then return false and leave
  // the working settings as they are.
  psxq::Decision none;
  UserSettings w = with_keys("high", 3, false);
  EXPECT_FALSE(psxq::settle_save(w, with_keys("low", 1, true), none, psxq::kEditPreset, 1, keys));
  EXPECT_EQ(w.quality_preset, "high") << "no decision: untouched";
}

// A forced preset applies to one run and must not reach the file. "ultra" steps down to 2 under
// kLowHigh, the working copy is recorded over, and settle_save() has to bring back the four
// quality values from disk. The key list is empty, so the restore cannot depend on governed keys.
TEST(QualityPresets, ForcedRunSavesTheStoredQualityKeysAsTheyWere) {
  const PsxHostInfo h = host("NVIDIA GeForce GTX 1060");
  const UserSettings disk = stored("low", fp(h), "low", "ultra");
  psxq::Decision d = psxq::decide(kLowHigh, disk, h, "ultra", false, probe_gtx, false);
  ASSERT_TRUE(d.forced);
  ASSERT_EQ(d.preset, 2);
  UserSettings working = disk;
  psxq::record(working, d);  // whatever the run did to its copy
  EXPECT_FALSE(psxq::settle_save(working, disk, d, psxq::kEditNone, -1, {}));
  EXPECT_EQ(working.quality_preset, "low");
  EXPECT_EQ(working.quality_base, "low");
  EXPECT_EQ(working.quality_hardware, disk.quality_hardware);
  EXPECT_EQ(working.quality_detected, "ultra");
}

// Rows that differ between indices, standing for the game's presets: index 1 gives filtering 1
// without antialiasing, index 2 gives filtering 2 with it.
psxq::Rows preset_rows_for(int index) {
  psxq::Rows r;
  r.texture_filtering = uint32_t(index);
  r.antialiasing = index >= 2;
  r.frame_interpolation_fps = 0;
  return r;
}

// The launcher counts its choices from 1, the presets from 0. A selection of 1 is therefore preset
// 0, 5 is custom and 0 means nothing chosen; a base of 2 is preset 1.
TEST(QualityPresets, ClassifyLauncher) {
  const std::vector<std::string> keys = {"texture_filtering", "antialiasing", "supersample"};
  auto rows_fn = [](int index, psxq::Rows* out) {
    if (index == 3) return 0;  // the game has no ultra
    *out = preset_rows_for(index);
    return 1;
  };
  // The rows of preset 1 with filtering 3 in place of 1. One governed key that differs from the
  // base is enough to make a choice custom.
  psxq::Rows edited = preset_rows_for(1);
  edited.texture_filtering = 3;
  struct Case {
    const char* what;
    int sel, base;
    psxq::Rows rows;
    int current, current_base;
    // kind is 0 for no change, 1 for custom and 2 for a preset. Custom rows equal to their base
    // are not custom: on base 2 they become preset 1, or no change if preset 1 is already current.
    int kind, preset;
    bool recorded;
    // The base is reported from 0, so base 2 gives 1. It is recorded even when kind is 0, as for a
    // custom that stays on its base, but stays -1 when the base has no rows: index 3, which
    // rows_fn refuses, or a base of 0.
    int custom_base;
    bool base_changed;
  };
  const Case cases[] = {
      {"nothing chosen", 0, 0, {}, 2, 2, 0, -1, false, -1, false},
      {"out of range", 6, 1, {}, 2, 2, 0, -1, false, -1, false},
      {"a new preset", 1, 0, {}, 2, 2, 2, 0, false, -1, false},
      {"the current preset", 3, 0, {}, 2, 2, 0, -1, false, -1, false},
      {"custom with edits", 5, 2, edited, 2, 2, 1, -1, true, 1, true},
      {"custom with edits, same base", 5, 2, edited, 1, 1, 1, -1, true, 1, false},
      {"custom without edits is its base", 5, 2, preset_rows_for(1), 2, 2, 2, 1, false, -1, false},
      {"custom without edits on the current", 5, 2, preset_rows_for(1), 1, 1, 0, -1, false, -1, false},
      {"already custom, new base", 5, 1, edited, 4, 1, 1, -1, true, 0, true},
      {"already custom, same base", 5, 2, edited, 4, 1, 0, -1, true, 1, false},
      {"custom without base rows", 5, 4, edited, 2, 2, 1, -1, false, -1, false},
      {"custom without base rows, already custom", 5, 0, edited, 4, 1, 0, -1, false, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    psxq::LauncherChoice r = psxq::classify_launcher(c.sel, c.base, c.rows, c.current, c.current_base, keys, rows_fn);
    EXPECT_EQ(r.kind, c.kind);
    // preset has a defined expectation only for kind 2; the -1 in the other rows is a filler.
    if (c.kind == 2) {
      EXPECT_EQ(r.preset, c.preset);
    }
    EXPECT_EQ(r.custom_recorded, c.recorded);
    EXPECT_EQ(r.custom_base, c.custom_base);
    EXPECT_EQ(r.base_changed, c.base_changed);
  }
}

// The results use the numbers of the launcher's kinds: 1 keeps the choice custom, 2 is a preset
// whose index goes to out, 0 is no change. out is checked only after the call that returns 2.
TEST(QualityPresets, LauncherCustomEdit) {
  const std::vector<std::string> keys = {"texture_filtering", "supersample"};
  int out = -1;
  EXPECT_EQ(psxq::launcher_custom_edit(keys, 1, 4, nullptr, &out), 1);
  EXPECT_EQ(psxq::launcher_custom_edit(keys, 2, 2, [](const std::string& k) { return k == "texture_filtering"; },
                                       &out),
            1);
  // A preset-only key is not the player's edit.
  EXPECT_EQ(psxq::launcher_custom_edit(keys, 2, 2, [](const std::string& k) { return k == "supersample"; }, &out), 0);
  // The two indices differ and no key is reported as edited, so this is a plain pick of preset 0.
  EXPECT_EQ(psxq::launcher_custom_edit(keys, 0, 2, [](const std::string&) { return false; }, &out), 2);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(psxq::launcher_custom_edit(keys, 4, 2, nullptr, &out), 0);
}

// An edit counts only if a field changed and one of the given keys maps to that field. A filtering
// change under "fmv_filter" gives 0, as does a change under a key without a live field.
TEST(QualityPresets, LiveEditOnlyForKeysWithALiveField) {
  PsxHostVideoSettings a{};
  a.internal_scale = 2;
  a.supersampling = 1000;
  struct Case {
    std::vector<std::string> keys;
    void (*change)(PsxHostVideoSettings&);
    int want;
  };
  // Internal scale and supersampling act as a pair: a change to either counts under either key,
  // which the two crossed rows check.
  const Case cases[] = {
      {{"frame_interpolation_fps", "frame_interpolation"}, [](PsxHostVideoSettings& v) { v.texture_filter = 1; }, 0},
      {{"frame_interpolation_fps"}, [](PsxHostVideoSettings&) {}, 0},
      {{"texture_filtering"}, [](PsxHostVideoSettings& v) { v.texture_filter = 1; }, 1},
      {{"fmv_filter"}, [](PsxHostVideoSettings& v) { v.texture_filter = 1; }, 0},
      {{"supersampling"}, [](PsxHostVideoSettings& v) { v.internal_scale = 4; }, 1},
      {{"internal_resolution"}, [](PsxHostVideoSettings& v) { v.supersampling = 2000; }, 1},
      {{"present_thread", "render_thread"}, [](PsxHostVideoSettings& v) { v.render_thread = 1; }, 1},
      {{"unknown_key"}, [](PsxHostVideoSettings& v) { v.render_thread = 1; }, 0},
  };
  for (const Case& c : cases) {
    // Starts as a copy of the old settings, so the field touched by change() is the only
    // difference.
    PsxHostVideoSettings b = a;
    c.change(b);
    EXPECT_EQ(psxq::live_edit(a, b, c.keys), c.want) << c.keys[0];
  }
}

// The menu remembers only the fields in which the player's rows differ from the preset's, and lays
// them over whichever preset comes next.
TEST(QualityPresets, MenuSelectionSeedsTheRecordedFields) {
  psxq::Rows preset = preset_rows_for(2);
  preset.fmv_filter = 2;
  psxq::MenuSelection sel;
  EXPECT_EQ(sel.seed(preset).fmv_filter, 2u) << "nothing recorded: the preset's rows";
  psxq::Rows chosen = preset;
  chosen.fmv_filter = 4;
  sel.record(chosen, preset);
  EXPECT_TRUE(sel.recorded);
  // Only fmv_filter differs between chosen and preset, 4 against 2, so just its bit is set.
  EXPECT_EQ(sel.mask, 1u << 1);
  psxq::Rows other = preset_rows_for(0);
  other.fmv_filter = 1;
  // Taken over as a whole, the recorded rows would give filtering 2 and antialiasing on. With the
  // mask, only the 4 survives and the rest comes from preset 0.
  psxq::Rows seeded = sel.seed(other);
  EXPECT_EQ(seeded.fmv_filter, 4u);
  EXPECT_EQ(seeded.texture_filtering, 0u) << "unrecorded fields follow the preset";
  EXPECT_FALSE(seeded.antialiasing);
}

TEST(QualityPresets, RowsFromRuntimeAndComparisons) {
  KelvaneV4::RuntimeConfig rc;
  rc.texture_filtering = 3;
  rc.dynamic_resolution = false;
  rc.dynamic_resolution_min = 720;
  rc.frame_interpolation_fps = 120;
  // The row value is the stored mode plus one, so 0 gives 1 and 3 gives 4. The out-of-range modes
  // 7 and -1 give 1, the same row as mode 0.
  const int fmv_modes[][2] = {{0, 1}, {3, 4}, {7, 1}, {-1, 1}};
  for (const auto& m : fmv_modes) {
    rc.fmv_filter = m[0];
    EXPECT_EQ(psxq::rows_from_runtime(rc, false, false, false, 0).fmv_filter, uint32_t(m[1]));
  }
  // 1080 is passed here too, but without the other flags the configured 720 stays. In the next
  // call they are set, and the arguments win over both the disabled switch and the 720.
  psxq::Rows plain = psxq::rows_from_runtime(rc, false, true, false, 1080);
  EXPECT_FALSE(plain.dynamic_resolution);
  EXPECT_EQ(plain.dynamic_resolution_min, 720u);
  psxq::Rows forced = psxq::rows_from_runtime(rc, true, true, true, 1080);
  EXPECT_TRUE(forced.dynamic_resolution);
  EXPECT_EQ(forced.dynamic_resolution_min, 1080u);
  EXPECT_EQ(forced.texture_filtering, 3u);
  EXPECT_EQ(forced.frame_interpolation_fps, 120u);
  // Compares the one row that the key names. A key without a row never differs, so it cannot turn
  // a preset into a custom one.
  EXPECT_TRUE(psxq::row_differs("dynamic_resolution", plain, forced));
  EXPECT_TRUE(psxq::row_differs("dynamic_resolution_min", plain, forced));
  EXPECT_FALSE(psxq::row_differs("texture_filtering", plain, forced));
  EXPECT_FALSE(psxq::row_differs("internal_resolution", plain, forced));
  EXPECT_FALSE(psxq::row_differs("nonsense", plain, forced));
}

// Supersampling and internal resolution are handled as one unit: copying or masking either key
// affects both.
TEST(QualityPresets, MaskAndCopyKeys) {
  UserSettings s;
  s.supersampling_set = true;
  s.supersampling = 4;
  s.internal_resolution_set = true;
  s.internal_resolution = 1080;
  s.frame_interpolation_fps_set = true;
  s.frame_interpolation_fps = 120;
  // Set in the source so that a wrong copy of this ungoverned key would be visible in the target,
  // whose flags all start false.
  s.vsync_set = true;
  UserSettings copy;
  psxq::copy_key(copy, s, "internal_resolution");
  EXPECT_TRUE(copy.supersampling_set && copy.internal_resolution_set) << "the pair travels together";
  EXPECT_EQ(copy.supersampling, 4);
  psxq::copy_key(copy, s, "frame_interpolation_fps");
  EXPECT_EQ(copy.frame_interpolation_fps, 120);
  psxq::copy_key(copy, s, "vsync");  // not a governed key
  EXPECT_FALSE(copy.vsync_set);

  // Masking clears the _set flags. internal_resolution is not named here but goes with
  // supersampling, while "vsync" is named and must stay.
  psxq::mask_user_settings(s, {"supersampling", "frame_interpolation_fps", "vsync"});
  EXPECT_FALSE(s.supersampling_set);
  EXPECT_FALSE(s.internal_resolution_set);
  EXPECT_FALSE(s.frame_interpolation_fps_set);
  EXPECT_TRUE(s.vsync_set) << "other keys are ignored";
}

}  // namespace
