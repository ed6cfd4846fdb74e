// The launcher's faces as the atlas bakes them: the punctuation our texts and
// the mods' names use (a cut name's ellipsis, dashes, quotes) comes from the
// face itself, not the atlas's '?'.
#include <gtest/gtest.h>

#include "launcher/kxl_fonts.h"
#include "tests/launcher/ui_fixture.h"

namespace {

class Fonts : public ui_test::BareUi {};

TEST_F(Fonts, TheShippedFaceDrawsOurPunctuation) {
  ImFont* face = kxl::font_add_file(KELVANE_LATO_REGULAR_TTF, 18);
  ASSERT_NE(face, nullptr);
  ASSERT_TRUE(ImGui::GetIO().Fonts->Build());
  for (ImWchar c : {ImWchar(0x2026), ImWchar(0x2014), ImWchar(0x2013), ImWchar(0x201C), ImWchar(0x2019),
                    ImWchar(0x2022), ImWchar(0x00B7), ImWchar('A')})
    EXPECT_NE(face->FindGlyphNoFallback(c), nullptr) << std::hex << int(c);
}

}  // namespace
