// Player screenshots (see host_shots.h).
#include "host/host_shots.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/host_overlay.h"
#include "platform/plat_dir.h"
#include "render/link/host_render_services.h"
#include "platform/plat_file.h"
#include "platform/plat_paths.h"

namespace {

// Non-empty means one shot is in flight: host_shots_request refuses another until host_shots_poll
// clears this.
std::string s_pending;       // the staged screenshot's path, until its outcome is told
uint64_t s_seq_before = 0;   // completed shots when it was staged

}  // namespace

std::string host_shots_folder() {
  const char* pictures = std::getenv("XDG_PICTURES_DIR");
  // A relative or empty value counts as unset, so the state folder is used.
  if (pictures && *pictures == '/') return std::string(pictures) + "/kelvane";
  return plat_state_dir("kelvane");
}

std::string host_shots_free_name(const std::string& folder, long long epoch_seconds) {
  const time_t t = time_t(epoch_seconds);
  struct tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  // This only tests for existence and creates nothing: a second shot in the same second gets -2
  // once the -1 file is on disk.
  for (int n = 1;; ++n) {
    const std::string path = folder + "/kelvane-" + stamp + "-" + std::to_string(n) + ".png";
    if (!plat_file_info(path.c_str()).exists) return path;
  }
}

bool host_shots_request() {
  if (!s_pending.empty()) return false;  // the last one is still being written
  const std::string folder = host_shots_folder();
  char err[512] = "";
  // An empty folder skips the creation call, so err stays empty and the line below falls back to
  // "no home folder".
  if (folder.empty() || plat_make_folders(folder.c_str(), err, sizeof err) != 0) {
    std::fprintf(stderr, "kelvane: no folder for screenshots: %s\n", err[0] ? err : "no home folder");
    host_osd_push("Screenshot not saved: no folder for it", 3000);
    return false;
  }
  const std::string path = host_shots_free_name(folder, (long long)std::time(nullptr));
  // Read before the request, so a shot completed right after staging still changes the count that
  // host_shots_poll compares.
  const uint64_t before = present_shot_seq();
  if (!present_shot_request_new(path.c_str())) return false;
  // Recorded only once the request is accepted; a refused one leaves nothing pending.
  s_pending = path;
  s_seq_before = before;
  return true;
}

void host_shots_poll() {
  if (s_pending.empty() || present_shot_seq() == s_seq_before) return;
  const bool ok = present_shot_last_ok() && present_shot_last_path() == s_pending;
  const char* slash = std::strrchr(s_pending.c_str(), '/');
  const std::string name = slash ? slash + 1 : s_pending;
  if (ok) {
    std::fprintf(stderr, "kelvane: screenshot %s\n", s_pending.c_str());
    host_osd_push(("Screenshot saved: " + name).c_str(), 2500);
  } else {
    host_osd_push(("Screenshot not saved: " + name).c_str(), 3000);
  }
  // Cleared after a failure too, or no further screenshot could be requested.
  s_pending.clear();
}
