// The mod records through a fake provider standing where the mod runtime's
// will: link lists capped at eight, and the host's package look-up by id.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_neighbours.h"

namespace {

struct FakePackage {
  std::string id, version, name;
  int links = 0;
  bool getter_fails = false;  // e.g. its selection names a version no longer installed
};

std::vector<FakePackage> g_packages;
VantroCModProvider g_provider;
VantroCModProvider* g_installed = nullptr;
int g_getter_calls = 0;

int fake_count(void*) { return int(g_packages.size()); }

// Deliberately does not zero the record: the look-up must hand it a clean
// one every time.
int fake_get(void*, int index, VantroCModPackage* out) {
  ++g_getter_calls;
  if (!out || index < 0 || index >= int(g_packages.size())) return 0;
  const FakePackage& p = g_packages[size_t(index)];
  if (p.getter_fails) return 0;
  VANTRO_TEXT_SET(out->id, p.id.c_str());
  VANTRO_TEXT_SET(out->version, p.version.c_str());
  VANTRO_TEXT_SET(out->name, p.name.c_str());
  for (int i = 0; i < p.links; ++i) {
    std::string n = std::to_string(i + 1);
    vantro_mod_link_add(out->links, &out->link_count, ("Link " + n).c_str(), ("https://example.org/" + n).c_str());
  }
  return 1;
}

class ModRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    g_packages = {{"alpha", "1.0.0", "Alpha"},
                  {"broken", "2.0.0", "Broken", 0, true},
                  {"gamma", "1.10.0", "Gamma", 12},
                  {"gamma", "9.9.9", "Second gamma"}};
    VANTRO_ZERO(&g_provider);
    g_provider.package_count = fake_count;
    g_provider.package_get = fake_get;
    g_installed = &g_provider;
    g_getter_calls = 0;
  }
  void TearDown() override { g_installed = nullptr; }
};

}  // namespace

// The mod runtime's provider, as the host will find it.
VantroCModProvider* KelvaneV4::mod_runtime_launcher_provider() { return g_installed; }

namespace {

TEST_F(ModRecords, TwelveAuthorLinksComeBackAsEight) {
  VantroCModPackage pkg;
  ASSERT_EQ(ae_mod_package_get_by_id("gamma", &pkg), 1);
  EXPECT_EQ(pkg.link_count, 8);
  EXPECT_STREQ(pkg.links[0].link_label, "Link 1");
  EXPECT_STREQ(pkg.links[7].link_label, "Link 8");
  EXPECT_STREQ(pkg.links[7].link_url, "https://example.org/8");
  EXPECT_STREQ(pkg.name, "Gamma") << "the first package with the id wins";
}

TEST_F(ModRecords, LinkAddRefusesAFullOrDamagedList) {
  VantroCModLink links[VANTRO_MOD_LINKS_MAX];
  int32_t count = VANTRO_MOD_LINKS_MAX;
  EXPECT_EQ(vantro_mod_link_add(links, &count, "a", "b"), 0);
  count = -1;
  EXPECT_EQ(vantro_mod_link_add(links, &count, "a", "b"), 0);
  count = 0;
  EXPECT_EQ(vantro_mod_link_add(links, &count, nullptr, std::string(300, 'u').c_str()), 1);
  EXPECT_STREQ(links[0].link_label, "") << "an empty label: the launcher shows the URL";
  EXPECT_EQ(std::string(links[0].link_url).size(), sizeof links[0].link_url - 1);
}

TEST_F(ModRecords, GetByIdCases) {
  VantroCModPackage sentinel;
  std::memset(&sentinel, 0x3C, sizeof sentinel);
  const struct {
    const char* name;
    const char* id;
    bool null_out;
    void (*tweak)();
    int want;
  } cases[] = {
      {"found", "alpha", false, nullptr, 1},
      {"found after a getter that fails", "gamma", false, nullptr, 1},
      {"not found", "delta", false, nullptr, 0},
      {"ids compare whole", "alph", false, nullptr, 0},
      {"ids compare case", "ALPHA", false, nullptr, 0},
      {"null id", nullptr, false, nullptr, 0},
      {"empty id", "", false, nullptr, 0},
      {"null record", "alpha", true, nullptr, 0},
      {"no provider", "alpha", false, [] { g_installed = nullptr; }, 0},
      {"no count getter", "alpha", false, [] { g_provider.package_count = nullptr; }, 0},
      {"no package getter", "alpha", false, [] { g_provider.package_get = nullptr; }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.tweak) c.tweak();
    VantroCModPackage out = sentinel;
    ASSERT_EQ(ae_mod_package_get_by_id(c.id, c.null_out ? nullptr : &out), c.want);
    if (c.want) {
      EXPECT_STREQ(out.id, c.id);
      EXPECT_EQ(out.notice_ok, 0) << "fields the getter left alone read 0";
      EXPECT_EQ(out.description[0], '\0');
    } else {
      EXPECT_EQ(std::memcmp(&out, &sentinel, sizeof out), 0) << "a miss leaves the record alone";
    }
  }
}

TEST_F(ModRecords, EachPackageIsReadIntoAZeroedRecord) {
  // gamma's twelve links come first in a second walk: a record reused
  // without zeroing would let them leak into "Second gamma" lookups or
  // grow past eight.
  g_packages = {{"gamma", "1.10.0", "Gamma", 12}, {"solo", "1.0.0", "Solo", 1}};
  VantroCModPackage pkg;
  ASSERT_EQ(ae_mod_package_get_by_id("solo", &pkg), 1);
  EXPECT_EQ(pkg.link_count, 1);
  EXPECT_EQ(pkg.links[1].link_label[0], '\0');
  EXPECT_EQ(g_getter_calls, 2);
}

}  // namespace
