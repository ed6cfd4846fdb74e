// Quality tiers: the vendor rules on real adapter and processor names, the
// caps, PCI ids, the offered pick, the fingerprint against an FNV-1a written
// here from its definition, the summary and game-mode detection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "render/enhance/quality_tier.h"

namespace {

// Feeds hand-built host descriptions to the tier, offer, fingerprint, summary and game-mode
// functions and compares levels and texts exactly, so results do not depend on the machine running
// them. This helper starts from a zeroed struct and cuts each text to its field, which leaves
// unset values at zero. Most tests walk a table, and a row that breaks prints its input or shows
// the differing text. The fingerprint test computes its expected hash separately through `ref_fnv`
// and reads the real one through `fingerprint`. The tests share no state and may run in any order.
PsxHostInfo host(const char* gpu, const char* cpu, int cpus, uint64_t mib, const char* pci = "", int deck = 0) {
  PsxHostInfo h{};
  std::snprintf(h.gpu_name, sizeof h.gpu_name, "%s", gpu);
  std::snprintf(h.cpu_name, sizeof h.cpu_name, "%s", cpu);
  std::snprintf(h.pci_id, sizeof h.pci_id, "%s", pci);
  h.logical_cpus = cpus;
  h.memory_mib = mib;
  h.steam_deck = deck;
  return h;
}

TEST(QualityTier, NamesRoundTripIgnoringCase) {
  // A null name from `psx_quality_name` would come back as -1 here, so a missing name fails the
  // comparison.
  for (int i = 0; i < 5; i++) EXPECT_EQ(psx_quality_from_name(psx_quality_name(i)), i);
  EXPECT_EQ(psx_quality_from_name("ULTRA"), 3);
  EXPECT_EQ(psx_quality_from_name("Custom"), 4);
  EXPECT_EQ(psx_quality_from_name("fast"), -1);
  // A shortened and a lengthened word both give -1: the whole name has to match, not a prefix in
  // either direction.
  EXPECT_EQ(psx_quality_from_name("hig"), -1);
  EXPECT_EQ(psx_quality_from_name("highest"), -1);
  EXPECT_EQ(psx_quality_from_name(nullptr), -1);
  EXPECT_EQ(psx_quality_name(5), nullptr);
  EXPECT_EQ(psx_quality_name(-1), nullptr);
}

// Checks the bare text rules, without caps. The input is already lower case, while the classify
// test below passes the same kind of names in mixed case.
TEST(QualityTier, GpuTierRules) {
  struct Case {
    const char* text;
    int tier;
    const char* label;  // null: none set
  };
  // Neighbouring rows pin down rules that are easy to upset: "vega 8 graphics" is tier 0 but "rx
  // vega 64" is 3, and "apple m1" is 0 but "apple m1 pro" is 3. Processor names go through the
  // same function, so a Ryzen 9 5900X yields the Radeon label and tier 3. Text that matches no
  // rule gives -1.
  const Case cases[] = {
      {"nvidia geforce gtx 1060 6gb", 3, "NVIDIA GPU"},
      {"nvidia geforce gt 1030", 0, "NVIDIA GPU"},
      {"nvidia geforce mx450", 0, "NVIDIA GPU"},
      {"nvidia geforce rtx 4090", 3, "NVIDIA GPU"},
      {"amd radeon 780m graphics", 0, "AMD integrated GPU"},
      {"amd radeon(tm) 680m", 0, "AMD integrated GPU"},
      {"amd radeon rx 6800", 3, "AMD Radeon GPU"},
      {"amd radeon(tm) graphics", 0, "AMD integrated GPU"},
      {"amd radeon vega 8 graphics", 0, "AMD integrated GPU"},
      {"radeon rx vega 64", 3, "AMD Radeon GPU"},
      {"amd radeon 8060s graphics", 3, "AMD Strix Halo"},
      {"amd radeon r7 graphics", 0, "AMD integrated GPU"},
      {"apple m1", 0, "Apple silicon"},
      {"apple m1 pro", 3, "Apple silicon"},
      {"apple m2 max", 3, "Apple silicon"},
      {"apple m3", 3, "Apple silicon"},
      {"llvmpipe (llvm 15.0.6, 256 bits)", 0, "software rendering"},
      {"microsoft basic render driver", 0, "software rendering"},
      {"amd custom gpu 0405 (radeon graphics)", 0, "Steam Deck GPU"},
      {"mali-g78", 0, "mobile GPU"},
      {"intel(r) arc(tm) a770 graphics", 3, "Intel Arc GPU"},
      {"intel(r) uhd graphics 630", 0, "Intel integrated GPU"},
      {"intel(r) core(tm) i7-9700k cpu @ 3.60ghz", 0, "Intel integrated GPU"},
      {"amd ryzen 9 5900x 12-core processor", 3, "AMD Radeon GPU"},
      {"some adapter", -1, nullptr},
      {"", -1, nullptr},
  };
  for (const Case& c : cases) {
    // Reset for each row, so a label cannot carry over and an unmatched text can be seen to leave
    // it null.
    const char* label = nullptr;
    EXPECT_EQ(gpu_tier(c.text, &label), c.tier) << c.text;
    if (c.label)
      EXPECT_STREQ(label, c.label) << c.text;
    else
      EXPECT_EQ(label, nullptr) << c.text;
  }
}

// The reason is put together from the label, a cap if one applied, and the level's name. An RTX
// 3070 with 4 threads drops from 3 to 0 and reads "NVIDIA GPU, capped by 4 CPU threads: Low".
TEST(QualityTier, ClassifyWithCapsAndReasons) {
  struct Case {
    PsxHostInfo info;
    int level;
    const char* reason;
  };
  // The limits are tested on both sides: 6144 MiB keeps Ultra, 6143 falls to Low. A thread count
  // or memory size of zero applies no cap. The deck flag overrides even an RTX 4090, and an
  // unrecognised adapter starts at Medium, which the 4-thread cap still lowers to Low.
  const Case cases[] = {
      {host("NVIDIA GeForce GTX 1060", "", 8, 16384), 3, "NVIDIA GPU: Ultra"},
      {host("NVIDIA GeForce GT 1030", "", 8, 16384), 0, "NVIDIA GPU: Low"},
      {host("NVIDIA GeForce MX450", "", 8, 16384), 0, "NVIDIA GPU: Low"},
      {host("AMD Radeon 780M Graphics", "", 16, 32768), 0, "AMD integrated GPU: Low"},
      {host("AMD Radeon RX 6800", "", 16, 32768), 3, "AMD Radeon GPU: Ultra"},
      {host("Apple M1", "", 8, 16384), 0, "Apple silicon: Low"},
      {host("Apple M1 Pro", "", 8, 16384), 3, "Apple silicon: Ultra"},
      {host("Apple M3", "", 8, 16384), 3, "Apple silicon: Ultra"},
      {host("", "AMD Ryzen 9 5900X 12-Core Processor", 24, 32768), 3, "AMD Radeon GPU: Ultra"},
      {host("", "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz", 8, 16384), 0, "Intel integrated GPU: Low"},
      {host("NVIDIA GeForce RTX 3070", "", 4, 16384), 0, "NVIDIA GPU, capped by 4 CPU threads: Low"},
      {host("NVIDIA GeForce RTX 3070", "", 2, 16384), 0, "NVIDIA GPU, capped by fewer than 4 CPU threads: Low"},
      {host("NVIDIA GeForce RTX 3070", "", 8, 6144), 3, "NVIDIA GPU: Ultra"},
      {host("NVIDIA GeForce RTX 3070", "", 8, 6143), 0, "NVIDIA GPU, capped by under 6 GB of memory: Low"},
      {host("NVIDIA GeForce RTX 3070", "", 0, 0), 3, "NVIDIA GPU: Ultra"},
      {host("", "Some Processor", 8, 16384), 1, "unknown GPU: Medium"},
      {host("", "Some Processor", 4, 16384), 0, "unknown GPU, capped by 4 CPU threads: Low"},
      {host("NVIDIA GeForce RTX 4090", "", 32, 65536, "", 1), 0, "Steam Deck: Low"},
      {host("", "AMD Custom APU 0405", 8, 16384), 0, "Steam Deck: Low"},
      {host("llvmpipe (LLVM 15.0.6, 256 bits)", "", 16, 32768), 0, "software rendering: Low"},
      // PCI ids stand in for an adapter name only when there is none.
      {host("", "", 8, 16384, "1002:163F"), 0, "Steam Deck GPU (PCI id): Low"},
      {host("", "", 8, 16384, "8086:56A0"), 3, "Intel Arc GPU (PCI id): Ultra"},
      {host("", "", 8, 16384, "8086:E20B"), 3, "Intel Arc GPU (PCI id): Ultra"},
      {host("", "", 8, 16384, "8086:9A49"), 0, "Intel integrated GPU (PCI id): Low"},
      {host("", "", 8, 16384, "10DE:2484"), 3, "NVIDIA GPU (PCI id): Ultra"},
      {host("", "", 8, 16384, "1af4:1050"), 1, "unknown GPU: Medium"},
      {host("Some Adapter", "", 8, 16384, "10DE:2484"), 1, "unknown GPU: Medium"},
  };
  for (const Case& c : cases) {
    char reason[160];
    EXPECT_EQ(psx_quality_classify(&c.info, reason, sizeof reason), c.level) << c.info.gpu_name << c.info.cpu_name;
    EXPECT_STREQ(reason, c.reason) << c.info.gpu_name << c.info.cpu_name << c.info.pci_id;
  }
  char reason[64];
  // A null host is accepted and gives the same answer as an unknown adapter.
  EXPECT_EQ(psx_quality_classify(nullptr, reason, sizeof reason), 1);
  EXPECT_STREQ(reason, "unknown GPU: Medium");
  // A short buffer gets a cut, terminated reason; none at all is allowed.
  char tiny[8];
  PsxHostInfo nv = host("NVIDIA GeForce GTX 1060", "", 8, 16384);
  EXPECT_EQ(psx_quality_classify(&nv, tiny, sizeof tiny), 3);
  // Seven characters, trailing space included, and the terminator fill the eight bytes; the
  // returned level is unaffected by the cut.
  EXPECT_STREQ(tiny, "NVIDIA ");
  EXPECT_EQ(psx_quality_classify(&nv, nullptr, 0), 3);
}

// Bit n of the mask offers level n. Level 2 with 0b1001 goes down to 0 although 3 is closer,
// because every lower level is tried before a higher one.
TEST(QualityTier, PickOfferedPrefersTheNearestLowerThenHigher) {
  struct Case {
    int level;
    unsigned mask;
    int want;
  };
  // Levels outside the range still find a neighbour: 4 with 0b0011 gives 1 and -2 with 0b1000
  // gives 3. Bit 4 offers nothing, so 0b10000 ends in -1 like an empty mask.
  const Case cases[] = {
      {3, 0b0110, 2}, {0, 0b0110, 1}, {1, 0b0110, 1}, {2, 0b1001, 0}, {4, 0b0011, 1}, {-2, 0b1000, 3},
      {1, 0b1000, 3}, {3, 0b1111, 3}, {2, 0, -1},     {2, 0b10000, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(psx_quality_pick_offered(c.level, c.mask), c.want) << c.level << " " << c.mask;
}

// FNV-1a 64 from its definition, for the fingerprint's check.
uint64_t ref_fnv(const std::string& bytes, uint64_t h = 0xcbf29ce484222325ull) {
  // The unsigned type matters: a signed byte of 0x80 or more would be sign-extended and flip the
  // upper bits of the hash as well.
  for (unsigned char c : bytes) {
    // The xor comes before the multiplication; the other order is plain FNV-1 and gives different
    // values. The product is meant to wrap at 64 bits.
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Returns the 16 digits as a string. The buffer is filled with 'x' first, so a zero at index 16
// shows that the function wrote the terminator itself.
std::string fingerprint(const PsxHostInfo& h) {
  char out[17];
  std::memset(out, 'x', sizeof out);
  psx_quality_fingerprint(&h, out);
  EXPECT_EQ(out[16], '\0');
  return out;
}

TEST(QualityTier, FingerprintIsFnv1aOverTheFieldsAndChangesWithEach) {
  const PsxHostInfo base = host("NVIDIA GeForce GTX 1060", "AMD Ryzen 5 3600", 12, 16000);
  // The processor text is hashed first, then the adapter, then threads/GiB/deck flag, each
  // continuing from the previous hash. The xor with 0xFF marks the end of a field; without it,
  // moving a character from one text to the next would leave the hash the same.
  uint64_t h = ref_fnv("AMD Ryzen 5 3600");
  h = ref_fnv("NVIDIA GeForce GTX 1060", h ^ 0xFF) ^ 0xFF;
  h = ref_fnv("12/16/0", h) ^ 0xFF;  // (16000 + 512) / 1024 = 16 GiB
  char want[17];
  // The zero padding keeps the text at 16 digits when the hash has leading zeros.
  std::snprintf(want, sizeof want, "%016llx", (unsigned long long)h);
  EXPECT_EQ(fingerprint(base), want);

  // Without adapter text the PCI id takes its place; with neither, nothing.
  PsxHostInfo pci = host("", "AMD Ryzen 5 3600", 12, 16000, "10de:2484");
  h = ref_fnv("10de:2484", ref_fnv("AMD Ryzen 5 3600") ^ 0xFF) ^ 0xFF;
  std::snprintf(want, sizeof want, "%016llx", (unsigned long long)(ref_fnv("12/16/0", h) ^ 0xFF));
  EXPECT_EQ(fingerprint(pci), want);
  PsxHostInfo bare = host("", "AMD Ryzen 5 3600", 12, 16000);
  // No 0xFF stands between processor and "12/16/0" here: an empty middle field would xor it in
  // twice with no byte between, and the two cancel.
  std::snprintf(want, sizeof want, "%016llx",
                (unsigned long long)(ref_fnv("12/16/0", ref_fnv("AMD Ryzen 5 3600")) ^ 0xFF));
  EXPECT_EQ(fingerprint(bare), want);

  // Each copy differs from the base in one field, so a field left out of the hash shows up as an
  // equal fingerprint.
  PsxHostInfo changed[6] = {base, base, base, base, base, base};
  changed[0].cpu_name[0] = 'B';
  changed[1].gpu_name[0] = 'M';
  changed[2].logical_cpus = 16;
  changed[3].memory_mib = 32768;
  changed[4].steam_deck = 1;
  std::snprintf(changed[5].gpu_name, sizeof changed[5].gpu_name, "%s", "");
  for (const PsxHostInfo& c : changed) EXPECT_NE(fingerprint(c), fingerprint(base));
  PsxHostInfo same_gib = base;
  // (16100 + 512) / 1024 is still 16, so small shifts in reported memory keep the fingerprint;
  // 15872 to 16895 MiB all count as 16.
  same_gib.memory_mib = 16100;  // still 16 GiB
  EXPECT_EQ(fingerprint(same_gib), fingerprint(base));
}

TEST(QualityTier, SummaryLine) {
  struct Case {
    PsxHostInfo info;
    const char* want;
  };
  // Equal adapter and processor names appear once, and zero memory drops its part while zero
  // threads stays. Memory is rounded to the nearest GiB: 15000 MiB is 14.6 and prints as 15. The
  // space after each \xB7 also ends the escape, since the A of "AMD" is a hex digit and would be
  // read into it.
  const Case cases[] = {
      {host("NVIDIA GeForce GTX 1060", "AMD Ryzen 5 3600", 12, 16000),
       "NVIDIA GeForce GTX 1060 \xC2\xB7 AMD Ryzen 5 3600 \xC2\xB7 12 threads \xC2\xB7 16 GB"},
      {host("", "AMD Ryzen 5 3600", 12, 0), "AMD Ryzen 5 3600 \xC2\xB7 12 threads"},
      {host("Same", "Same", 4, 2048), "Same \xC2\xB7 4 threads \xC2\xB7 2 GB"},
      {host("", "", 0, 0), "Unknown CPU \xC2\xB7 0 threads"},
      {host("AMD Custom GPU 0405", "AMD Custom APU 0405", 8, 15000, "", 1),
       "Steam Deck \xC2\xB7 AMD Custom GPU 0405 \xC2\xB7 AMD Custom APU 0405 \xC2\xB7 8 threads \xC2\xB7 15 GB"},
  };
  for (const Case& c : cases) {
    char out[256];
    psx_quality_summary(&c.info, out, sizeof out);
    EXPECT_STREQ(out, c.want);
  }
}

TEST(QualityTier, GameModeDetection) {
  struct Case {
    PsxGameModeEnv env;
    int want;
    const char* reason;
  };
  // The rows fix the precedence: the command-line flag, then PSX_GAME_MODE, then a gamescope
  // session, then Steam's gamepad session. A flag of -1 leaves the choice to the rest. The value
  // "00" switches the mode on while "0" switches it off, even with gamescope and Steam both
  // present.
  const Case cases[] = {
      {{"", "", "", "", 1}, 1, "--game-mode"},
      {{"1", "", "", "", 0}, 0, "--no-game-mode"},
      {{"00", nullptr, nullptr, nullptr, -1}, 1, "PSX_GAME_MODE"},
      {{"0", "gamescope", nullptr, "1", -1}, 0, "PSX_GAME_MODE"},
      {{"", "KDE:gamescope", nullptr, nullptr, -1}, 1, "gamescope session"},
      {{nullptr, "GNOME", "gamescope-0", nullptr, -1}, 1, "gamescope session"},
      {{nullptr, "GNOME", "", "1", -1}, 1, "Steam gamepad session"},
      {{nullptr, "GNOME", "", "0", -1}, 0, "desktop"},
      {{nullptr, nullptr, nullptr, nullptr, -1}, 0, "desktop"},
  };
  for (const Case& c : cases) {
    const char* reason = nullptr;
    EXPECT_EQ(psx_game_mode_detect(&c.env, &reason), c.want) << c.reason;
    EXPECT_STREQ(reason, c.reason);
  }
  const char* reason = nullptr;
  // A null environment is off like a desktop, but has a reason of its own.
  EXPECT_EQ(psx_game_mode_detect(nullptr, &reason), 0);
  EXPECT_STREQ(reason, "no environment");
}

TEST(QualityTier, TrimCopy) {
  char out[8];
  psx_quality_trim_copy(out, sizeof out, " \t name \r\n");
  EXPECT_STREQ(out, "name");
  // Trimming happens before the cut, so the space that lands in the seventh place stays.
  psx_quality_trim_copy(out, sizeof out, "a very long name");
  EXPECT_STREQ(out, "a very ");
  // The buffer still holds the previous text, so this shows that a null source writes an empty
  // string.
  psx_quality_trim_copy(out, sizeof out, nullptr);
  EXPECT_STREQ(out, "");
}

}  // namespace
