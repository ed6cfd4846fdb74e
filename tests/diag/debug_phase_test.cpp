// The phase sampler's buckets and hot tables as phase_profile, phase_hot and
// idle_skip read them. Samples are taken by hand at chosen clock times (the
// sampler thread is not started here).
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "diag/debug_server/debug_server.h"
#include "platform/plat_time.h"
#include "runtime/core/psx_idle_skip.h"
#include "tests/diag/fake_core.h"
#include "tests/diag/mini_json.h"

namespace {

std::string ask_text(const std::string& line) {
  size_t len = 0;
  const char* reply = debug_server_run_command(line.c_str(), &len);
  return std::string(reply, len);
}

JVal parse(const std::string& text) {
  JVal v;
  std::string err;
  EXPECT_TRUE(json_parse(text, &v, &err)) << err << ": " << text;
  return v;
}

JVal ask(const std::string& line) { return parse(ask_text(line)); }

// Waits out the end of a second, so samples and the query see the same "now".
void settle() {
  while (plat_mono_ms() % 1000 > 700) plat_sleep_ns(20000000);
}

uint32_t slot_of(uint32_t a) { return ((a >> 2) * 0x9E3779B1u) % 4096u; }

// Samples `n` times in phase `phase` during the second `sec` seconds ago.
void sample(int phase, int n, int sec_ago, uint32_t addr = 0, int in_exc = 0) {
  g_fake.exec_phase = phase;
  g_fake.in_exception = in_exc;
  g_fake.overlay_inprogress = addr;
  g_psx_last_fn_entry = addr;
  const uint64_t at = (plat_mono_ms() / 1000 - uint64_t(sec_ago)) * 1000 + 500;
  for (int i = 0; i < n; ++i) phase_sampler_sample(at);
}

TEST(PhaseProfile, WindowsSharesAndStaleBuckets) {
  fake_core_reset();
  settle();
  if (plat_mono_ms() < 200000) GTEST_SKIP() << "the clock is too young for buckets 70 s back";
  // A bucket left from 64 seconds earlier than the one asked for is stale.
  sample(1, 50, 2 + 64);
  sample(1, 30, 2);
  sample(3, 10, 2, 0, 1);
  sample(0, 10, 3);
  sample(2, 99, 70);  // far outside any window

  JVal one = ask("{\"cmd\":\"phase_profile\",\"id\":4,\"window\":0}");
  EXPECT_EQ(one["window_s"].num, 1);
  EXPECT_EQ(ask("{\"cmd\":\"phase_profile\",\"window\":-3}")["window_s"].num, 1);
  EXPECT_EQ(ask("{\"cmd\":\"phase_profile\",\"window\":100}")["window_s"].num, 62);

  JVal two = ask("{\"cmd\":\"phase_profile\",\"id\":5,\"window\":2}");
  EXPECT_EQ(two["id"].num, 5);
  EXPECT_EQ(two["samples"].num, 40);
  EXPECT_EQ(two["interp_samples"].num, 30);
  EXPECT_DOUBLE_EQ(two["interp_share"].num, 0.75);
  EXPECT_EQ(two["static_samples"].num, 10);
  EXPECT_EQ(two["exc_samples"].num, 10);
  EXPECT_EQ(two["other_samples"].num, 0);
  JVal three = ask("{\"cmd\":\"phase_profile\",\"window\":3}");
  EXPECT_EQ(three["samples"].num, 50);
  EXPECT_EQ(three["other_samples"].num, 10);
  EXPECT_DOUBLE_EQ(three["other_share"].num, 0.2);
  EXPECT_GE(three["samples_total"].num, 199);
  EXPECT_GE(three["interp_total"].num, 80);
}

TEST(PhaseProfile, SharesKeepTheirPointUnderADecimalCommaLocale) {
  fake_core_reset();
  settle();
  sample(1, 3, 1);
  sample(4, 1, 1);
  setenv("LOCPATH", KELVANE_TEST_LOCALE_DIR, 1);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "no de_DE locale under " KELVANE_TEST_LOCALE_DIR;
  const std::string text = ask_text("{\"cmd\":\"phase_profile\",\"window\":1}");
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  const JVal v = parse(text);
  EXPECT_GE(v["interp_share"].num, 0.5);
  EXPECT_LT(v["interp_share"].num, 1.0);
}

TEST(PhaseHot, TablesTopAndSlotOrder) {
  fake_core_reset();
  const double native0 = ask("{\"cmd\":\"phase_hot\"}")["phase_samples_total"].num;
  const double static0 = ask("{\"cmd\":\"phase_hot\",\"set\":\"s\"}")["phase_samples_total"].num;
  // Two native addresses with equal counts, and a larger one.
  const uint32_t a = 0x80100000, b = 0x80100100, big = 0x80100200;
  sample(2, 5, 0, a);
  sample(2, 5, 0, b);
  sample(2, 9, 0, big);
  sample(3, 4, 0, 0x80200000);
  sample(3, 2, 0, 0);  // counted in the phase only

  const JVal n = ask("{\"cmd\":\"phase_hot\",\"id\":2}");
  EXPECT_EQ(n["set"].str, "native");
  ASSERT_EQ(n["top"].arr.size(), 3u);
  EXPECT_EQ(n["top"].arr[0]["addr"].str, "0x80100200");
  const bool a_first = slot_of(a) < slot_of(b);
  EXPECT_EQ(n["top"].arr[1]["addr"].str, a_first ? "0x80100000" : "0x80100100") << "equal counts in slot order";
  EXPECT_EQ(n["phase_samples_total"].num - native0, 19);
  if (native0 == 0) {
    EXPECT_DOUBLE_EQ(n["top"].arr[0]["share"].num, 0.4737);
  }

  for (const char* set : {"\"native\"", "\"x\"", "\"\""}) EXPECT_EQ(ask(std::string("{\"cmd\":\"phase_hot\",\"set\":") + set + "}")["set"].str, "native");
  for (const char* set : {"\"static\"", "\"s\""}) {
    const JVal s = ask(std::string("{\"cmd\":\"phase_hot\",\"set\":") + set + "}");
    EXPECT_EQ(s["set"].str, "static");
    ASSERT_EQ(s["top"].arr.size(), 1u);
    EXPECT_EQ(s["top"].arr[0]["samples"].num, 4);
    EXPECT_EQ(s["phase_samples_total"].num - static0, 6);
  }
  EXPECT_EQ(ask("{\"cmd\":\"phase_hot\",\"top\":0}")["top"].arr.size(), 1u);
  EXPECT_EQ(ask("{\"cmd\":\"phase_hot\",\"top\":2}")["top"].arr[0]["addr"].str, "0x80100200");

  // Seventeen addresses on one probe window (a window clear of the others):
  // the last finds no slot.
  uint32_t base = 0x80400000u;
  auto clear = [&](uint32_t x) { return (slot_of(x) - slot_of(base)) % 4096u > 16u; };
  while (!clear(a) || !clear(b) || !clear(big)) base += 4;
  for (uint32_t k = 0; k < 17; ++k) sample(2, 1, 0, base + k * 16384u);
  EXPECT_EQ(ask("{\"cmd\":\"phase_hot\"}")["hash_drops"].num, 1);
  const JVal wide = ask("{\"cmd\":\"phase_hot\",\"top\":500}");
  EXPECT_EQ(wide["top"].arr.size(), 19u);
  for (uint32_t k = 0; k < 70; ++k) sample(2, 1, 0, 0x80800000u + k * 4u);
  EXPECT_EQ(ask("{\"cmd\":\"phase_hot\",\"top\":500}")["top"].arr.size(), 64u);
}

TEST(IdleSkip, QueriesAndSwitches) {
  const JVal q = ask("{\"cmd\":\"idle_skip\",\"id\":3}");
  EXPECT_EQ(q["id"].num, 3);
  EXPECT_EQ(q["enabled"].num, -1) << "undecided before the first idle check";
  EXPECT_EQ(q["last_pc"].str, "0x00000000");
  EXPECT_EQ(ask("{\"cmd\":\"idle_skip\",\"enable\":1}")["enabled"].num, 1);
  EXPECT_EQ(ask("{\"cmd\":\"idle_skip\",\"enable\":2}")["enabled"].num, 1);
  EXPECT_EQ(ask("{\"cmd\":\"idle_skip\",\"enable\":0}")["enabled"].num, 0);
  g_idle_skip_enabled = -1;
}

}  // namespace
