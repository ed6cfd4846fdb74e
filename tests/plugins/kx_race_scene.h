// A race scene in real guest RAM for the game plugins' tests: the machine's
// memory with the runtime's callbacks, a committed plan that lists the kx
// plugins under their packages (the tables rebuilt from the registry the
// constructors filled), and writers for the game's race words.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_hooks.h"
#include "mods/mod_runtime.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "tests/scratch_dir.h"

namespace kxtest {

inline void w32(uint32_t a, uint32_t v) { psx_host_write_word(a, v); }
inline void w16(uint32_t a, uint16_t v) { psx_host_write_half(a, v); }
inline uint32_t r32(uint32_t a) { return psx_read_word(a); }

// Car i's record lives at 0x80100000 + 0x400 i; car 0 at player 1's
// fixed record 0x800ac0b0, as in the game.
inline uint32_t car_record(int i) { return i == 0 ? 0x800ac0b0u : 0x80100000u + 0x400u * uint32_t(i); }

struct Car {
  int32_t x, y, z;
  uint32_t heading;
  int16_t speed, gear;
};

inline void put_car(int i, const Car& c) {
  const uint32_t p = car_record(i);
  w32(0x800ffdd0 + 4 * uint32_t(i), p);
  w32(p + 0x10, uint32_t(c.x));
  w32(p + 0x14, uint32_t(c.y));
  w32(p + 0x18, uint32_t(c.z));
  w32(p + 0x54, c.heading);
  w16(p + 0x1d4, uint16_t(c.heading));
  w16(p + 0x1d8, uint16_t(c.speed));
  w16(p + 0x27a, uint16_t(c.gear));
}

inline void put_camera(int32_t x, int32_t y, int32_t z, uint32_t pitch, uint32_t yaw, uint32_t roll = 0) {
  w32(0x1f800008, uint32_t(x));
  w32(0x1f80000c, uint32_t(y));
  w32(0x1f800010, uint32_t(z));
  w32(0x1f800018, pitch);
  w32(0x1f80001c, yaw);
  w32(0x1f800020, roll);
}

// The race handler of the look-around's table running from "overlay" code.
inline void put_race_handler(uint32_t handler = 0x8011729c) {
  w32(0x800ff860, 1);        // game mode
  w32(0x800f4e18, 0);        // byte 0x800f4e18 = 0, selector half 0x800f4e1a = 2
  w16(0x800f4e1a, 2);
  w16(0x800f3bd6, 5);        // index
  w32(0x8009ebcc + 8, 0x80090000);
  w32(0x80090000 + 20, handler);
  w32(0x8011729c, 0x3c04800f);
  w32(0x801172a0, 0x3c038010);
  w32(0x80114a38, 0x27bdffc8);
  w32(0x80114a3c, 0x3c03800f);
}

inline KelvaneV4::ModResolution::Plugin kx_plugin(const char* id, const char* package, const char* feature) {
  KelvaneV4::ModResolution::Plugin p;
  p.id = id;
  p.package = package;
  p.feature = feature;
  return p;
}

// The bundled packages loaded for "kx" (what loading prints is swallowed)
// under an empty committed plan, for the caller to list its plugins in;
// null with the loader's message in *error when loading failed.
inline KelvaneV4::RuntimeMods* kx_empty_plan(const ScratchDir& dir, std::string* error) {
  KelvaneV4::mod_runtime_set_manifest_cache({});
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const bool ok = KelvaneV4::mod_runtime_initialize(dir.root() / "mods", "kx", 0x80010000u, {}, error,
                                                    std::filesystem::path(KELVANE_BUNDLED_MODS_SOURCE));
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  if (!ok) return nullptr;
  KelvaneV4::RuntimeMods& m = KelvaneV4::mod_runtime_state();
  m.plan = KelvaneV4::ModResolution{};
  m.plan.ok = true;
  m.plan.fingerprint = "fp";
  m.initialized = true;
  m.local_view_plan = false;
  m.current_plugin = nullptr;
  return &m;
}

class RaceScene : public testing::Test {
 protected:
  CPUState cpu{};
  ScratchDir dir;
  // Plan order is package id order: look-around's package sorts first.
  void start(bool look, bool effects, std::map<std::string, std::string> look_options = {}, bool hud = false) {
    ASSERT_EQ(memory_init(nullptr), 0);
    memory_install_callbacks(&cpu);
    mod_hooks_reset_for_tests();
    // The shipped packages: the options come from their manifests.
    std::string error;
    KelvaneV4::RuntimeMods* const mods = kx_empty_plan(dir, &error);
    ASSERT_TRUE(mods) << error;
    KelvaneV4::RuntimeMods& m = *mods;
    if (look) {
      m.plan.plugins.push_back(
          kx_plugin("kx.camera-lookaround", "kx.enhancement.camera-lookaround", "camera-lookaround"));
      m.plan.selections["kx.enhancement.camera-lookaround"].features["camera-lookaround"].values = look_options;
    }
    if (effects) m.plan.plugins.push_back(kx_plugin("kx.car-effects", "kx.enhancement.car-effects", "car-effects"));
    if (hud) m.plan.plugins.push_back(kx_plugin("kx.race-hud", "kx.enhancement.race-hud", "race-hud"));
    testing::internal::CaptureStderr();
    mod_runtime_activate_plugins();
    activation_log = testing::internal::GetCapturedStderr();
    cpu.cop2c[26] = 0;
  }
  void TearDown() override {
    mod_hooks_reset_for_tests();
    KelvaneV4::mod_runtime_state().initialized = false;
    KelvaneV4::mod_runtime_state().plan = KelvaneV4::ModResolution{};
  }
  // The game enters a hooked function.
  void enter(uint32_t pc) { psx_mod_function_entry(&cpu, pc); }
  std::string activation_log;
};

}  // namespace kxtest
