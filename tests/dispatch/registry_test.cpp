// The BIOS backend registry: seeding, duplicates, the eight-slot limit,
// lookups, activation and the dispatch forwarders.
#include <gtest/gtest.h>

#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_kernel.h"
#include "runtime/core/psx_dispatch.h"

namespace {

// Both stubs bump this one counter and return its new value, so a result shows that the stub was
// reached and in what order. A test that reads it sets it to 0 first.
int g_dispatched;
int count_dispatch(CPUState*, uint32_t) { return ++g_dispatched; }
int count_call(CPUState*, uint32_t, uint32_t) { return ++g_dispatched; }

// The registry hands back the very addresses it was given, so registered descriptors and their
// images need static storage that outlives the test. Eight are enough: at least one of the eight
// slots is already seeded.
PsxBiosImage g_module_images[8] = {};
PsxBiosBackend g_modules[8] = {};

TEST(BiosRegistry, SeedingDuplicatesLimitAndLookups) {
  // The built-in backends come first, once.
  uint32_t seeded = psx_bios_registry_seeded_count();
  ASSERT_GE(seeded, 1u);
  EXPECT_EQ(psx_bios_registry[0], &psx_builtin_boot_backend);
  EXPECT_EQ(psx_bios_register(&psx_builtin_boot_backend), 1);
  EXPECT_EQ(psx_bios_registry_seeded_count(), seeded);
  EXPECT_EQ(psx_bios_bundled(), &psx_builtin_boot_backend);
  EXPECT_EQ(psx_bios_has_selectable(), 0);

  // Refused outright: no descriptor, no image record.
  PsxBiosBackend no_image = {};
  EXPECT_EQ(psx_bios_register(nullptr), 0);
  EXPECT_EQ(psx_bios_register(&no_image), 0);

  // Loaded modules fill the remaining slots; the ninth distinct one is refused.
  static const char* ids[8] = {"M0", "M1", "M2", "M3", "M4", "M5", "M6", "M7"};
  uint32_t added = 0;
  // With one seeded backend this registers M0 to M6 and stops at a count of 8, leaving M7 unused.
  // The ASSERT in the body matters: a refused registration would not raise the count, and i would
  // run past the arrays.
  for (uint32_t i = 0; psx_bios_registry_count < PSX_BIOS_REGISTRY_MAX; ++i, ++added) {
    g_module_images[i] = {0x500, 0x4BA0, 0x1E4D4, 0, 0, 0x80000, 0x1000u + i, 0, "", ids[i], 0};
    g_modules[i] = {&g_module_images[i], count_dispatch, count_call, nullptr, 0, nullptr, 0};
    ASSERT_EQ(psx_bios_register(&g_modules[i]), 1);
  }
  // The checks on g_modules[0] and "M0" below need at least one module to have gone in.
  ASSERT_GE(added, 1u);
  EXPECT_EQ(psx_bios_registry_count, 8u);
  PsxBiosImage ninth_image = {0, 0, 0, 0, 0, 0x80000, 9, 0, "", "NINTH", 0};
  PsxBiosBackend ninth = {&ninth_image, count_dispatch, count_call, nullptr, 0, nullptr, 0};
  EXPECT_EQ(psx_bios_register(&ninth), 0);
  // A known backend is accepted even with every slot taken, and the count stays at 8, so a
  // duplicate uses no slot.
  EXPECT_EQ(psx_bios_register(&g_modules[0]), 1);  // already there
  EXPECT_EQ(psx_bios_registry_count, 8u);
  EXPECT_EQ(psx_bios_has_selectable(), 1);

  // Names match exactly, case and all.
  EXPECT_EQ(psx_bios_find("builtin-boot"), &psx_builtin_boot_backend);
  EXPECT_EQ(psx_bios_find("BUILTIN-BOOT"), nullptr);
  EXPECT_EQ(psx_bios_find("M0"), &g_modules[0]);
  EXPECT_EQ(psx_bios_find("m0"), nullptr);
  EXPECT_EQ(psx_bios_find("NINTH"), nullptr);
  EXPECT_EQ(psx_bios_find(nullptr), nullptr);
}

// Only its address matters here: a non-null hook that activation must clear.
int fake_hle_hook(CPUState*, uint32_t) { return 0; }

TEST(BiosRegistry, ActivationCopiesTheImageRecordAndTurnsShortcutsOff) {
  static const PsxKernelBody bodies[2] = {{0x540, 0x540, 0x600}, {0x600, 0x600, 0x700}};
  static const PsxKernelPatchRange patches[1] = {{0x27B4, 0x27E4}};
  PsxBiosImage image = {0x500, 0x4BA0, 0x1E4D4, 0x30000, 0x1234, 0x80000, 0xCAFEF00Du, 77, "ab", "RETAIL", 0};
  PsxBiosBackend b = {&image, count_dispatch, count_call, bodies, 2, patches, 1};

  g_psx_bios_hle_hook = fake_hle_hook;
  ASSERT_EQ(psx_bios_activate(&b), 1);  // need not be registered
  EXPECT_EQ(psx_bios_active, &b);
  // Activation drops the hook, so a test that wants a shortcut has to install it after activating
  // a backend.
  EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
  EXPECT_EQ(psx_bios_image_crc32(), 0xCAFEF00Du);
  // The body and patch arrays are published by address, not copied, so they must live as long as
  // the backend is active. The image record is copied, as the next step shows.
  EXPECT_EQ(psx_bios_kernel_bodies, bodies);
  EXPECT_EQ(psx_bios_kernel_body_count, 2u);
  EXPECT_EQ(psx_bios_kernel_patch_ranges, patches);
  EXPECT_EQ(psx_bios_kernel_patch_range_count, 1u);

  image.crc32 = 1;  // a later change to the descriptor's record
  image.kbless_ram_hi = 0;
  EXPECT_EQ(psx_bios_image.crc32, 0xCAFEF00Du);
  EXPECT_EQ(psx_bios_image.kbless_ram_hi, 0x4BA0u);

  // Refused activations leave the active backend in place.
  PsxBiosBackend no_image = {};
  EXPECT_EQ(psx_bios_activate(nullptr), 0);
  EXPECT_EQ(psx_bios_activate(&no_image), 0);
  EXPECT_EQ(psx_bios_active, &b);

  // The forwarders reach the active backend's entries.
  CPUState cpu = {};
  // From 0, the dispatch stub returns 1 and the call stub then returns 2, so each forwarder passes
  // its entry's result back unchanged.
  g_dispatched = 0;
  EXPECT_EQ(psx_dispatch(&cpu, 0x80010000u), 1);
  EXPECT_EQ(psx_dispatch_call(&cpu, 0x80010000u, 0x80010010u), 2);

  // The built-in boot: the built-in kernel's window and its event return
  // anchor, no shell; its bodies are the kernel's dispatch entries.
  ASSERT_EQ(psx_bios_activate(&psx_builtin_boot_backend), 1);
  // With the built-in backend active again, psx_bios_active no longer points at the local b when
  // the test returns.
  EXPECT_EQ(psx_bios_image.kbless_ram_lo, (uint32_t)PSX_KERNEL_WINDOW_LO);
  EXPECT_EQ(psx_bios_image.kbless_ram_hi, (uint32_t)PSX_KERNEL_WINDOW_HI);
  EXPECT_EQ(psx_bios_image.shell_entry_phys, 0u);
  EXPECT_EQ(psx_bios_image.deliver_event_ret, (uint32_t)PSX_KERNEL_EVENT_RETURN);
  EXPECT_EQ(psx_bios_kernel_body_count, (uint32_t)PSX_KERNEL_ENTRY_COUNT);
  EXPECT_EQ(psx_bios_kernel_bodies[0].entry, psx_kernel_tables.entries[0].key);
}

TEST(BiosRegistry, NothingRunsWithoutAnActiveBackendOrEntry) {
  const PsxBiosBackend* saved = psx_bios_active;
  CPUState cpu = {};
  g_dispatched = 0;
  // Set directly because psx_bios_activate refuses null and would keep the previous backend.
  psx_bios_active = nullptr;
  EXPECT_EQ(psx_dispatch(&cpu, 0x80010000u), 0);
  EXPECT_EQ(psx_dispatch_call(&cpu, 0x80010000u, 4), 0);
  // Activation insists on an image record but not on entries, so an all-zero image with null entry
  // pointers gets through and the forwarders answer 0.
  static const PsxBiosImage image = {};
  PsxBiosBackend no_entries = {&image, nullptr, nullptr, nullptr, 0, nullptr, 0};
  ASSERT_EQ(psx_bios_activate(&no_entries), 1);
  EXPECT_EQ(psx_dispatch(&cpu, 0x80010000u), 0);
  EXPECT_EQ(psx_dispatch_call(&cpu, 0x80010000u, 4), 0);
  EXPECT_EQ(g_dispatched, 0);
  // no_entries is a local, so the active pointer must leave it before the test returns.
  psx_bios_active = saved;
}

TEST(BiosRegistry, TheInterpreterControlInterfaceAnswersNothing) {
  CPUState cpu = {};
  interp_init();
  interp_trace_enable(1);
  interp_break_clear_all();
  EXPECT_EQ(interp_step(&cpu), 0);
  EXPECT_EQ(interp_run(&cpu, 100), 0);
  EXPECT_EQ(interp_hit_breakpoint(), 0);
  // Adding a breakpoint reports -1, while removing one that was never set reports 0.
  EXPECT_EQ(interp_break_add(0x80010000u), -1);
  EXPECT_EQ(interp_break_remove(0x80010000u), 0);
  // Tracing was switched on above, yet the count stays 0 and the buffer null.
  EXPECT_EQ(interp_trace_count(), 0);
  EXPECT_EQ(interp_trace_get(), nullptr);
}

}  // namespace
