// Plugins' console commands and counters. Both tables only grow for the
// life of the process, so this binary holds nothing else and each test
// walks its table from empty to full.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mods/mod_hooks.h"
#include "mods/psx_mod_plugin.h"

namespace {

int say_a(const char*, char* out, unsigned n) { return std::snprintf(out, n, "a"), 1; }
int say_b(const char* args, char* out, unsigned n) { return std::snprintf(out, n, "b:%s", args), 2; }
// Fills the whole buffer without a terminator.
int fill(const char*, char* out, unsigned n) {
  std::memset(out, 'x', n);
  return 3;
}

TEST(ModCommands, NamesReplacementLimitsAndOutput) {
  const std::string n63(63, 'c'), n64(64, 'c');
  EXPECT_EQ(psx_mod_register_command(n64.c_str(), say_a), 0);
  EXPECT_EQ(psx_mod_register_command("", say_a), 0);
  EXPECT_EQ(psx_mod_register_command("x", nullptr), 0);
  char out[16] = "junk";
  EXPECT_EQ(psx_mod_run_command("none", "", out, sizeof out), -1);  // nothing registered yet
  EXPECT_STREQ(out, "");
  EXPECT_EQ(psx_mod_register_command(n63.c_str(), say_a), 1);
  EXPECT_EQ(psx_mod_register_command("same", say_a), 1);
  EXPECT_EQ(psx_mod_register_command("same", say_b), 1);  // replaces
  EXPECT_EQ(psx_mod_run_command("same", nullptr, out, sizeof out), 2);
  EXPECT_STREQ(out, "b:");
  EXPECT_EQ(psx_mod_register_command("fill", fill), 1);
  EXPECT_EQ(psx_mod_run_command("fill", "", out, sizeof out), 3);
  EXPECT_EQ(std::string(out), std::string(15, 'x'));
  std::strcpy(out, "kept");
  EXPECT_EQ(psx_mod_run_command("same", "", out, 0), -1);
  EXPECT_STREQ(out, "kept");
  EXPECT_EQ(psx_mod_run_command("unknown", "", out, sizeof out), -1);
  EXPECT_STREQ(out, "");
  for (int i = 0; psx_mod_register_command(("c" + std::to_string(i)).c_str(), say_a); ++i) ASSERT_LT(i, 16);
  EXPECT_EQ(psx_mod_register_command("seventeenth", say_a), 0);
  EXPECT_EQ(psx_mod_register_command("same", say_a), 1);  // a replacement still goes in
  EXPECT_EQ(psx_mod_run_command("same", "", out, sizeof out), 1);
}

TEST(ModCounters, TextMatchingCopiedNamesAndOverflow) {
  char name[] = "t.counter";
  psx_mod_counter_add(name, 2);
  std::strcpy(name, "t.changed");  // the table kept its own copy
  const std::string same = "t.counter";
  psx_mod_counter_add(same.c_str(), 3);  // another pointer, the same text
  psx_mod_counter_add(nullptr, 1);
  psx_mod_counter_add("", 1);
  const char* names[128];
  uint64_t counts[128], last[128], overflow = 7;
  ASSERT_EQ(psx_mod_counters_snapshot(names, counts, last, 128, &overflow), 1);
  EXPECT_STREQ(names[0], "t.counter");
  EXPECT_EQ(counts[0], 5u);
  EXPECT_EQ(overflow, 0u);
  const std::string longer(80, 'L');
  psx_mod_counter_add(longer.c_str(), 1);
  psx_mod_counter_add(longer.c_str(), 1);  // counted under its first 63 bytes, once
  ASSERT_EQ(psx_mod_counters_snapshot(names, counts, last, 128, nullptr), 2);
  EXPECT_EQ(std::strlen(names[1]), 63u);
  EXPECT_EQ(counts[1], 2u);
  for (int i = 2; i < 128; ++i) psx_mod_counter_add(("n" + std::to_string(i)).c_str(), 1);
  psx_mod_counter_add("one too many", 4);
  psx_mod_counter_add("one too many", 1);
  EXPECT_EQ(psx_mod_counters_snapshot(names, counts, last, 1, &overflow), 128);
  EXPECT_EQ(overflow, 5u);
  const uint64_t frame = mod_runtime_vblanks();
  mod_runtime_on_vblank();
  psx_mod_counter_add("t.counter", 1);
  psx_mod_counters_snapshot(names, counts, last, 128, nullptr);
  EXPECT_EQ(last[0], frame + 1);
}

}  // namespace
