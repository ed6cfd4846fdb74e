// The current host input table and the parts of the device layer that do not
// depend on SDL: the button and axis name tables (both spellings) and the
// extension of 32-bit millisecond stamps. Main thread only.
#include "runtime/input/host_input.h"

#include "runtime/input/host_input_text.h"

namespace {

const HostInputBackend* g_backend = nullptr;

struct NameEntry {
  const char* name;
  int index;
};

// Newer names first; the older spellings follow so both are accepted.
const NameEntry kButtonNames[] = {
    {"south", 0}, {"east", 1}, {"west", 2}, {"north", 3}, {"a", 0}, {"b", 1}, {"x", 2}, {"y", 3},
    {"back", 4}, {"guide", 5}, {"start", 6}, {"leftstick", 7}, {"rightstick", 8},
    {"leftshoulder", 9}, {"rightshoulder", 10}, {"dpup", 11}, {"dpdown", 12}, {"dpleft", 13},
    {"dpright", 14}, {"misc1", 15}, {"right_paddle1", 16}, {"left_paddle1", 17},
    {"right_paddle2", 18}, {"left_paddle2", 19}, {"paddle1", 16}, {"paddle2", 17}, {"paddle3", 18},
    {"paddle4", 19}, {"touchpad", 20}, {"misc2", 21}, {"misc3", 22}, {"misc4", 23}, {"misc5", 24},
    {"misc6", 25},
};

const NameEntry kAxisNames[] = {
    {"leftx", 0}, {"lefty", 1}, {"rightx", 2}, {"righty", 3}, {"left_trigger", 4},
    {"right_trigger", 5}, {"lefttrigger", 4}, {"righttrigger", 5},
};

template <size_t N>
int lookup(const NameEntry (&table)[N], const char* name) {
  if (!name || !*name) return -1;
  for (const NameEntry& e : table)
    if (input_iequal(e.name, name)) return e.index;
  return -1;
}

}  // namespace

const HostInputBackend* host_input() {
  return g_backend ? g_backend : host_input_sdl_backend();
}

const HostInputBackend* host_input_set_backend(const HostInputBackend* b) {
  const HostInputBackend* prev = host_input();
  g_backend = b;
  return prev;
}

int host_input_button_from_name(const char* name) { return lookup(kButtonNames, name); }
int host_input_axis_from_name(const char* name) { return lookup(kAxisNames, name); }

uint64_t host_input_stamp_to_ns(uint32_t stamp_ms, uint32_t now_ms, uint64_t now_ns) {
  uint64_t age_ns = uint64_t(uint32_t(now_ms - stamp_ms)) * 1000000ull;
  return age_ns > now_ns ? 0 : now_ns - age_ns;
}
