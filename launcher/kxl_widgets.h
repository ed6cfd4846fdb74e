// The widgets every launcher screen is built from: settings rows (a label
// column and a control column holding a combo, a toggle, a slider or a
// text), section headings, the screen title that opens the screen's
// scrolling body, big buttons, chips, help markers, and the file-dialog
// pattern text. They read the theme (kxl_theme.h) and, when a skin is
// loaded, a few of its overrides: the controls' text colour, the title's
// label, style and spacing, and subtitles.
//
// Labels double as UI ids: each row pushes its label as an id scope, so two
// rows of one window need different labels. Rows register their label for
// automation after the control (kxl_script.h); big buttons register as
// buttons. Texts are drawn as given, never read as format strings, and
// nothing here translates: screens pass translated texts.
//
// UI thread, inside a UI frame and window. Nothing allocates but short
// texts for skin look-ups and upper-casing long headings.
#pragma once
#include <imgui.h>

#include <string>

namespace kxl {

// True when the user picked an item this frame (*value then holds its
// index). A value outside 0..count-1 shows the first item and stays as it
// is until the user picks one; with no items the preview is empty and the
// combo never reports a pick.
bool row_combo(const char* label, int* value, const char* const* items, int count, const char* help = nullptr);
// True when clicked this frame; *value then flips between 0 and 1 (any
// non-zero value draws and counts as on).
bool row_toggle(const char* label, int* value, const char* help = nullptr);
// True when the value changed; typed-in values are clamped too.
bool row_slider(const char* label, int* value, int min, int max, const char* format = "%d",
                const char* help = nullptr);
// A read-only row.
void row_text(const char* label, const char* value, ImVec4 colour);
// A heading: the title upper-cased (ASCII letters only) over a rule.
void section(const char* title);
// The screen's title, an optional subtitle, and the opening of the screen's
// body (once per frame; screen_body_end closes it).
void screen_title(const char* title, const char* subtitle = nullptr);
void screen_body_end();
// True when clicked. A size of 0 fits the label, a negative one reaches the
// region's edge.
bool big_button(const char* label, ImVec2 size = ImVec2(0, 0), bool primary = false);
// The width for a field showing `hint` with a button labelled `label` after
// it on the row: what the row has left once `reserve` pixels are kept for
// the button, or, where that would cut the hint (a small window), less is
// kept, down to what the button itself needs.
float width_beside(const char* hint, const char* label, float reserve);
// A coloured pill that takes part in the layout like an item; registered
// under its text.
void chip(const char* text, ImVec4 colour);
// "(?)" with `text` in a tooltip while hovered.
void help_marker(const char* text);
// Hands a URL from data to the system's browser, but only a web address
// (http or https); false for anything else or when the system refuses.
bool web_link(const char* url);
bool open_web_link(const char* url);
// The file dialog's filter from patterns: the part after each one's last
// ".", skipping empty parts and "*", joined by ";"; `fallback` when none.
std::string patterns_of(const char* const* patterns, int count, const char* fallback);

}  // namespace kxl
