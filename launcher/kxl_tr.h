// The launcher's translations: its texts are written in English in the
// program, and a language file (assets/i18n/<code>.json, one object of
// English text -> replacement) can replace any of them. tr() looks a text
// up in one process-wide table; the keys are the English texts exactly as
// the program passes them (case, blanks and punctuation included).
//
// The table is filled only by load_language, on the launcher's thread when
// an application object begins and while no launcher job runs; tr() reads it
// without a lock from that thread and from the job's code.
#pragma once
#include <string>

namespace kxl {

// The replacement of `text`, or `text` itself (also for null, and at the
// cost of one emptiness test while no language is loaded). A returned
// replacement stays valid until the next load_language.
const char* tr(const char* text);

// Empties the table, then, unless `code` is empty or "en", enters the
// members of <assets_dir>/i18n/<code>.json: a string member maps its name to
// the string, any other member to the empty text, the later of two equal
// names winning. A code outside [A-Za-z0-9_-]{1,16}, and a file that is
// missing, unreadable, not JSON or not an object, leave the table empty
// with one "kxl: " line on stderr: the launcher shows English.
void load_language(const std::string& assets_dir, const std::string& code);

}  // namespace kxl
