// The input code's table of the layers above it and its "nothing there"
// answers (see input_upper.h).
#include "runtime/input/input_upper.h"

#include <cstdio>

namespace {

// Holds the function table through which input code calls the layers above it, and keeps each
// entry callable. The functions here are the neutral answers, kNothing collects them, and
// input_set_upper mixes them with the host's own, so callers need no null checks.
int no_mash(uint16_t*) { return 0; }
void no_note_pad(int, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
int no() { return 0; }
void no_consumer_note(int, int, uint16_t) {}
void no_bisect_log(const char*, int, int, int, int, int, int, int, int) {}
void notice_to_stderr(const char* text, int) {
  if (text && *text) std::fprintf(stderr, "kelvane: %s\n", text);
}

// The initialiser goes by position, so it must follow the field order of InputUpper. Several
// entries share one type, and the compiler would not notice if they were swapped.
constexpr InputUpper kNothing = {no_mash, no_note_pad, no, no, no_consumer_note, no_bisect_log,
                                 no,      no,          no, no, notice_to_stderr};

template <typename F>
void take(F& to, F from, F fallback) {
  to = from ? from : fallback;
}

}  // namespace

InputUpper g_input_upper = kNothing;
uint32_t g_pad_watchers = 0;
InputHostFlags g_input_host = {};

void input_set_upper(const InputUpper* u) {
  const InputUpper& d = kNothing;
  if (!u) {
    g_input_upper = d;
    return;
  }
  // Null entries get the neutral answer, not the one set before. A new InputUpper field needs its
  // own line here.
  InputUpper& t = g_input_upper;
  take(t.selfcheck_mash_override, u->selfcheck_mash_override, d.selfcheck_mash_override);
  take(t.selfcheck_note_pad, u->selfcheck_note_pad, d.selfcheck_note_pad);
  take(t.selfcheck_input_locked, u->selfcheck_input_locked, d.selfcheck_input_locked);
  take(t.start_consumer_offline_frame, u->start_consumer_offline_frame, d.start_consumer_offline_frame);
  take(t.start_consumer_note, u->start_consumer_note, d.start_consumer_note);
  take(t.start_bisect_log, u->start_bisect_log, d.start_bisect_log);
  take(t.rollback_tip_holding, u->rollback_tip_holding, d.rollback_tip_holding);
  take(t.rewind_open, u->rewind_open, d.rewind_open);
  take(t.rewind_shortcut_open, u->rewind_shortcut_open, d.rewind_shortcut_open);
  take(t.savestate_menu_open, u->savestate_menu_open, d.savestate_menu_open);
  take(t.notice, u->notice, d.notice);
}
