// The record helpers: reserved stretches stay zero through zeroing, filling
// and whole-record copies, and text copies cut to the array and always
// terminate, from C and from C++.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/api/vantro_c_api.h"

extern "C" {
// The C side defines these without a shared header, and C linkage does not check parameter types,
// so a signature changed on one side only would still link. Change both together.
size_t records_c_text_copy(char* dst, size_t cap, const char* src);
void records_c_fill_settings(VantroCSettings* s, const char* bios);
void records_c_copy_launch(VantroCSettings* s, const VantroCNetplayLaunch* launch);
}

namespace {

struct Span {
  const char* name;
  size_t offset, size;
};

// Offsets and sizes are the numbers from the layout list, not offsetof, so T goes unused here.
#define SPAN(T, f, off, sz) Span{#f, off, sz},

// Only the first eight characters count, so any field whose name begins with "reserved" is skipped
// by the fill and checked for zero.
bool is_reserved(const Span& s) { return std::strncmp(s.name, "reserved", 8) == 0; }

// Every byte of every field that is not reserved set to `byte`.
template <typename T>
void fill_fields(T* record, const std::vector<Span>& spans, unsigned char byte) {
  // The spans must belong to T, since the offsets are applied to raw bytes unchecked. Padding
  // between fields is not written.
  for (const Span& s : spans)
    if (!is_reserved(s)) std::memset(reinterpret_cast<unsigned char*>(record) + s.offset, byte, s.size);
}

// Returns the names of reserved fields holding a nonzero byte, so a failed comparison with ""
// prints the culprits. For a record nested in another, base is its offset in the outer one,
// because its spans count from its own start.
template <typename T>
std::string nonzero_reserved(const T& record, const std::vector<Span>& spans, size_t base = 0) {
  std::string bad;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&record);
  for (const Span& s : spans)
    if (is_reserved(s))
      for (size_t i = 0; i < s.size; ++i)
        if (p[base + s.offset + i]) {
          bad += std::string(s.name) + " ";
          // Leaves only the byte loop, so a field is named once and the next one is still checked.
          break;
        }
  return bad;
}

const std::vector<Span> k_settings = {VANTRO_SETTINGS_LAYOUT(SPAN, VantroCSettings)};
const std::vector<Span> k_launch = {VANTRO_NETPLAY_LAUNCH_LAYOUT(SPAN, VantroCNetplayLaunch)};

TEST(RecordHelpers, SettingsReservedBytesStayZeroThroughFillAndCopy) {
  VantroCSettings s;
  // Starting from nonzero bytes means a zero reserved byte afterwards must have been written by
  // the fill.
  std::memset(&s, 0xEE, sizeof s);
  records_c_fill_settings(&s, std::string(600, 'b').c_str());
  EXPECT_EQ(s.version, 2);
  EXPECT_EQ(std::strlen(s.bios_path), sizeof s.bios_path - 1);
  EXPECT_EQ(nonzero_reserved(s, k_settings), "");

  // Every field written (the launch block by its own fields), every text
  // cut to its array.
  fill_fields(&s, k_settings, 0xA5);
  // The settings list holds this block as one field, so the fill above also wrote its reserved
  // words.
  VANTRO_ZERO(&s.netplay_launch);
  fill_fields(&s.netplay_launch, k_launch, 0xA5);
  // Copied after the fill, so a text running past its array into a reserved stretch would show in
  // the checks below.
  const std::string long_text(5000, 'x');
  VANTRO_TEXT_SET(s.memcard_path[1], long_text.c_str());
  VANTRO_TEXT_SET(s.pad_device[3], long_text.c_str());
  VANTRO_TEXT_SET(s.post_shader, long_text.c_str());
  VANTRO_TEXT_SET(s.renderer_id, long_text.c_str());
  VANTRO_TEXT_SET(s.netplay_launch.peer, long_text.c_str());
  EXPECT_EQ(nonzero_reserved(s, k_settings), "");
  EXPECT_EQ(nonzero_reserved(s, k_launch, offsetof(VantroCSettings, netplay_launch)), "");

  VantroCSettings copy;
  std::memset(&copy, 0x5A, sizeof copy);
  VANTRO_COPY(&copy, &s);
  EXPECT_EQ(std::memcmp(&copy, &s, sizeof s), 0);
  EXPECT_EQ(nonzero_reserved(copy, k_settings), "");
  EXPECT_EQ(nonzero_reserved(copy, k_launch, offsetof(VantroCSettings, netplay_launch)), "");

  VANTRO_COPY(&copy, &copy);  // copying a record onto itself leaves it as it is
  EXPECT_EQ(std::memcmp(&copy, &s, sizeof s), 0);
}

TEST(RecordHelpers, LaunchReservedWordsStayZeroThroughFillAndCopyIntoSettings) {
  VantroCNetplayLaunch launch;
  VANTRO_ZERO(&launch);
  EXPECT_EQ(launch.enabled, 0) << "a zeroed, unfilled record starts no session";
  fill_fields(&launch, k_launch, 0x7F);
  launch.enabled = 1;
  EXPECT_EQ(nonzero_reserved(launch, k_launch), "");

  VantroCSettings s;
  // Only the launch block is overwritten, so the checks stay within it; the rest keeps 0xEE.
  std::memset(&s, 0xEE, sizeof s);
  records_c_copy_launch(&s, &launch);
  EXPECT_EQ(std::memcmp(&s.netplay_launch, &launch, sizeof launch), 0);
  EXPECT_EQ(nonzero_reserved(s, k_launch, offsetof(VantroCSettings, netplay_launch)), "");
  EXPECT_EQ(s.netplay_launch.enabled, 1);
}

TEST(RecordHelpers, TextCopyCutsAndTerminates) {
  struct Case {
    const char* name;
    size_t cap;
    const char* src;
    const char* want;
  };
  // With capacity 6, five bytes of text fit, which would split the final two-byte code point, so
  // the copy backs up to "abcd". The split literals keep "b" and "c" from being read as hex digits
  // of the escape.
  const Case cases[] = {
      {"empty", 8, "", ""},
      {"null source", 8, nullptr, ""},
      {"exact fit", 8, "1234567", "1234567"},
      {"one byte over", 8, "12345678", "1234567"},
      {"far over", 4, "a long text", "a l"},
      {"capacity 1", 1, "abc", ""},
      {"two-byte code point that does not fit", 6, "abcd\xC3\xA9", "abcd"},
      {"two-byte code point that just fits", 7, "abcd\xC3\xA9", "abcd\xC3\xA9"},
      {"four-byte code point cut after two", 4, "a\xF0\x9F\x98\x80", "a"},
      {"cut right after a whole code point", 4, "\xC3\xA9" "bc", "\xC3\xA9" "b"},
  };
  for (const Case& c : cases) {
    for (int lang = 0; lang < 2; ++lang) {
      SCOPED_TRACE(std::string(c.name) + (lang ? " (C)" : " (C++)"));
      // The largest capacity is 8, so buf[c.cap] stays inside the array.
      char buf[16];
      std::memset(buf, '#', sizeof buf);
      size_t n = lang ? records_c_text_copy(buf, c.cap, c.src) : vantro_text_copy(buf, c.cap, c.src);
      EXPECT_STREQ(buf, c.want);
      // The result counts the bytes kept, without the NUL: "far over" gives 3, not the source
      // length.
      EXPECT_EQ(n, std::strlen(c.want));
      EXPECT_EQ(buf[c.cap], '#') << "wrote past the capacity";
    }
  }
  char untouched[2] = {'#', '#'};
  EXPECT_EQ(vantro_text_copy(untouched, 0, "abc"), 0u);
  EXPECT_EQ(untouched[0], '#') << "capacity 0 leaves no room even for the NUL";
}

}  // namespace
