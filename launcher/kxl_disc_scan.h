// Finding the player's disc image without asking: the folders worth looking
// in (beside the program, the usual game, download and emulator folders of
// the user, mounted removable volumes) and a walk through them that stays
// cheap on large or slow disks: an entry budget and a deadline shared by all
// roots of one search, a depth limit, and folders that hold many files and
// no images (package trees, system libraries, build output, application
// bundles) left out, and so is a folder that holds kTestDiscsMarker (the
// build writes it where it makes the discs of our own tests, which a
// player's launcher should never offer). A candidate is a file named *.cue, *.chd or *.iso (any
// case); a BIN image is reached through its cue sheet. Folders that cannot
// be opened or examined are passed over silently. Each search owns its
// state; UI thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kxl {

using DiscTest = std::function<bool(const std::string& path)>;

// The file whose presence keeps a folder and everything below it out of
// every search (cmake/GuestProgram.cmake writes it).
inline constexpr const char* kTestDiscsMarker = ".kelvane-test-discs";

// Whether the name's extension (after its last ".") is cue, chd or iso.
bool is_disc_image_name(std::string_view name);

// The existing folders among: `base`, its containing folder, the home
// folder's (HOME, else USERPROFILE) game, download and emulator folders,
// and the entries of /run/media/<user>, /media and /Volumes; each listed
// once, in that order.
std::vector<std::string> default_scan_roots(const std::string& base);

// The first candidate `accept` passes, visiting each folder's files before
// its sub-folders (in byte order), `depth` folders deep at most; 20,000
// entries and 4 seconds for the whole search. Empty when none passes.
std::string find_disc(const std::vector<std::string>& roots, const DiscTest& accept, int depth);

// Every candidate found within `max_entries` entries and 10 seconds, in the
// order found, each once.
std::vector<std::string> scan_disc_images(const std::vector<std::string>& roots, int depth, size_t max_entries);

// One search's walk, for the two searches above and for tests that bring a
// clock of their own.
struct DiscWalk {
  size_t budget = 0;              // directory entries that may still be read ("." and ".." count)
  uint64_t deadline_ns = 0;       // on `clock`
  uint64_t (*clock)() = nullptr;  // null: the platform's monotonic clock
  const DiscTest* accept = nullptr;
  std::vector<std::string> found;  // every candidate seen; with `accept`, the last is the accepted one

  // True as soon as `accept` passes a candidate below `folder`.
  bool walk(const std::string& folder, int depth);
};

}  // namespace kxl
