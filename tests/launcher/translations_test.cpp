// The launcher's translation table: which files load, what a member does to
// its text, and that every refused file leaves English with one line.
#include <gtest/gtest.h>

#include <string>

#include "launcher/kxl_tr.h"
#include "tests/scratch_dir.h"

namespace {

class Translations : public ::testing::Test {
 protected:
  void TearDown() override { kxl::load_language("", ""); }

  // Loads `code` and answers what went to stderr.
  std::string load(const std::string& code) {
    ::testing::internal::CaptureStderr();
    kxl::load_language(assets_.root().string(), code);
    return ::testing::internal::GetCapturedStderr();
  }
  void language(const std::string& code, const std::string& json) { assets_.write("i18n/" + code + ".json", json); }

  ScratchDir assets_;
};

TEST_F(Translations, MembersReplaceTheirTexts) {
  language("de", R"({"Refresh": "Aktualisieren", "Back": 5, "Play": null, "Quit": ["x"],
                     "hosting ": "Gastgeber ", "Back": "Zur\u00fcck", "Mods": ""})");
  EXPECT_EQ(load("de"), "");
  EXPECT_STREQ(kxl::tr("Refresh"), "Aktualisieren");
  EXPECT_STREQ(kxl::tr("refresh"), "refresh");    // case matters
  EXPECT_STREQ(kxl::tr("Refresh."), "Refresh.");  // so does punctuation
  EXPECT_STREQ(kxl::tr("Back"),
               "Zur\xC3\xBC"
               "ck");                 // the later member wins
  EXPECT_STREQ(kxl::tr("Play"), "");  // not a string: blanked
  EXPECT_STREQ(kxl::tr("Quit"), "");
  EXPECT_STREQ(kxl::tr("Mods"), "");
  EXPECT_STREQ(kxl::tr("hosting "), "Gastgeber ");
  EXPECT_STREQ(kxl::tr("hosting"), "hosting");
  EXPECT_EQ(kxl::tr(nullptr), nullptr);
  const char* untranslated = "About";
  EXPECT_EQ(kxl::tr(untranslated), untranslated);  // the caller's own pointer back
}

TEST_F(Translations, EnglishWithoutAFile) {
  language("en", R"({"Refresh": "Nope"})");
  const char* text = "Refresh";
  for (const char* code : {"", "en"}) {
    EXPECT_EQ(load(code), "") << code;  // never read, no message
    EXPECT_EQ(kxl::tr(text), text);
    EXPECT_EQ(kxl::tr(nullptr), nullptr);
  }
}

TEST_F(Translations, RefusedFilesLeaveEnglishWithOneLine) {
  language("ar", "[1, 2]");
  language("bad", "{\"a\": ");
  language("ok", R"({"Refresh": "R"})");
  assets_.mkdir("i18n/dir.json");
  const struct {
    const char* code;
    const char* says;  // in the one stderr line
  } cases[] = {
      {"fr", "fr.json"},            // missing
      {"ar", "not a JSON object"},  // an array
      {"bad", "line 1"},            // not JSON
      {"dir", "dir.json"},          // not a file
      {"../ok", "refused"},         // a path in the code
      {"ok/x", "refused"},         {"a-very-long-language-code", "refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ASSERT_EQ(load("ok"), "");
    ASSERT_STREQ(kxl::tr("Refresh"), "R");
    const std::string err = load(c.code);
    EXPECT_EQ(err.rfind("kxl: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_STREQ(kxl::tr("Refresh"), "Refresh");
  }
  language("pt-BR_x", R"({"Refresh": "Atualizar"})");
  EXPECT_EQ(load("pt-BR_x"), "");
  EXPECT_STREQ(kxl::tr("Refresh"), "Atualizar");
}

}  // namespace
