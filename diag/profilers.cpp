// Host stack-depth profile and the (empty) ce profile (see profilers.h).
#include "diag/profilers.h"

#include <cstdio>

#include "diag/diag_marks.h"
#include "platform/plat_fiber.h"

// Keeps the latest and the largest stack use together with a ring of periodic samples, and prints
// them as JSON. The measuring call converts bytes to KiB and passes them to stack_profile_note,
// which makes all the updates. g_stack_prof_seq counts samples ever appended, so it gives both the
// next slot and how many slots are filled.
StackProfSample g_stack_prof[STACK_PROF_RING];
uint64_t g_stack_prof_seq = 0;
uint32_t g_stack_used_now_kb = 0, g_stack_used_max_kb = 0;
static uint32_t s_stack_now_frame = 0;

void stack_profile_note(uint64_t f, uint32_t kb) {
  s_stack_now_frame = uint32_t(f);
  g_stack_used_now_kb = kb;
  if (kb > g_stack_used_max_kb) g_stack_used_max_kb = kb;
  if (f % STACK_PROF_STRIDE == 0) g_stack_prof[g_stack_prof_seq++ % STACK_PROF_RING] = {uint32_t(f), kb};
}

void stack_profile_sample(uint64_t f) {
  // The thread's stack bounds are queried once and kept, so the measure
  // is a subtraction.
  stack_profile_note(f, uint32_t(plat_stack_used() / 1024));
}

int stack_profile_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  const uint64_t total = g_stack_prof_seq;
  const uint32_t count = uint32_t(total < STACK_PROF_RING ? total : STACK_PROF_RING);
  int at = std::snprintf(buf, size_t(size), "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[",
                         s_stack_now_frame, g_stack_used_now_kb, g_stack_used_max_kb, unsigned(STACK_PROF_STRIDE), count);
  // snprintf returns the length it wanted, so a header that did not fit is reported as size - 1,
  // the characters really in buf.
  if (at < 0 || at >= size) return size - 1;
  // An element takes at most 33 characters with its comma, so 48 free bytes hold it, the closing
  // two and the terminator. A short buffer drops the newest samples, while count still gives the
  // full number.
  for (uint32_t i = 0; i < count && size - at >= 48; ++i) {
    // Oldest first: with 600 samples taken, i = 0 reads sample 88.
    const StackProfSample& s = g_stack_prof[(total - count + i) % STACK_PROF_RING];
    at += std::snprintf(buf + at, size_t(size - at), "%s{\"f\":%u,\"kb\":%u}", i ? "," : "", s.f, s.kb);
  }
  if (size - at > 2) at += std::snprintf(buf + at, size_t(size - at), "]}");
  return at;
}

int ce_profile_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  const int n = std::snprintf(buf, size_t(size),
                              "{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,\"kb\":0,"
                              "\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}");
  return n < size ? n : size - 1;
}
