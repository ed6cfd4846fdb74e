// Linked into the sanitizer build of the program only. LeakSanitizer checks
// at exit, after SDL_Quit has unloaded the libraries SDL and the GL driver
// opened at run time: their leftovers then show up as leaks in "<unknown
// module>", which no suppression can name. Keeping every library mapped
// until the process ends lets the check see what they still point at, and
// name the library for what they really leak (cmake/lsan.supp, carried
// here as the default suppressions).
#include "platform/sanitizer/lsan_suppressions.h"

extern "C" int dlclose(void*) { return 0; }

extern "C" const char* __lsan_default_suppressions() { return kelvane_lsan_suppressions; }
// A run that only met the suppressed leaks ends without a word about them.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
