// The disc image search (see kxl_disc_scan.h), and the two App operations
// built on it and on the primary disc: the auto-scan at start-up and the
// title art kept in step with the primary disc.
#include "launcher/kxl_disc_scan.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "launcher/kxl_app.h"
#include "launcher/kxl_ini.h"
#include "launcher/kxl_paths.h"
#include "launcher/kxl_tr.h"
#include "platform/plat_dir.h"
#include "platform/plat_file.h"
#include "platform/plat_time.h"
#include "runtime/core/psx_env.h"

namespace kxl {
namespace {

// The number of directory entries find_disc() may read, shared by all its roots.
constexpr size_t kFindBudget = 20000;
constexpr uint64_t kFindSeconds = 4, kListSeconds = 10;
constexpr uint64_t kSecond = 1000000000ull;

bool is_folder(const std::string& path) { return plat_file_info_followed(path.c_str()).folder; }

// The marker shuts out the folder and everything below it, because walk() tests it before reading
// any entry.
bool holds_test_discs(const std::string& folder) {
  return plat_file_info_followed(join_path(folder, kTestDiscsMarker).c_str()).exists;
}

// Folders that hold many files and never a player's disc.
bool skipped_folder(const std::string& name) {
  // The three names must match exactly, case included, while ".app" counts anywhere in the name.
  return name == "node_modules" || name == "Library" || name == "build" || name.find(".app") != std::string::npos;
}

// The entries of `dir` not starting with "."; empty when it cannot be opened.
std::vector<std::string> visible_entries(const std::string& dir) {
  std::vector<std::string> out;
  if (PlatDirReader* d = plat_dir_open(dir.c_str())) {
    while (const char* name = plat_dir_next(d))
      if (name[0] && name[0] != '.') out.push_back(name);
    plat_dir_close(d);
  }
  return out;
}

}  // namespace

bool is_disc_image_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  // A name without a dot is refused, even if it is just "iso". The extension is what follows the
  // last dot, so "game.v2.CUE" counts as a cue sheet.
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot + 1);
  return iequals(ext, "cue") || iequals(ext, "chd") || iequals(ext, "iso");
}

// The order matters: find_disc() takes the first disc accepted, so the program's own folder and
// its parent come before the home folders, and mounted volumes come last.
std::vector<std::string> default_scan_roots(const std::string& base) {
  std::vector<std::string> candidates{base, dir_of(base)};
  const char* home = std::getenv("HOME");
  if (!home) home = std::getenv("USERPROFILE");
  if (home) {
    for (const char* sub : {"Games", "games", "Downloads", "Documents", "Desktop", "ROMs", "roms", "Roms",
                            "Emulation/roms/psx", "Emulation/roms", "RetroArch/roms"})
      candidates.push_back(join_path(home, sub));
  }
  for (const char* mounts : {"/run/media", "/media", "/Volumes"}) {
    if (!is_folder(mounts)) continue;
    for (const std::string& entry : visible_entries(mounts)) {
      const std::string path = join_path(mounts, entry);
      // /run/media holds a folder per user, whose entries are the volumes.
      if (std::strcmp(mounts, "/run/media") == 0) {
        for (const std::string& volume : visible_entries(path)) candidates.push_back(join_path(path, volume));
      } else {
        candidates.push_back(path);
      }
    }
  }
  std::vector<std::string> roots;
  // Keeps the first place of a path that was listed twice and drops candidates that are not
  // existing folders. Paths are compared as text.
  for (const std::string& c : candidates)
    if (!c.empty() && is_folder(c) && std::find(roots.begin(), roots.end(), c) == roots.end()) roots.push_back(c);
  return roots;
}

// True means that accept took a path, which is then the last one in found. False covers everything
// else: nothing suitable, an unreadable folder, or a limit reached. A depth of 0 still reads the
// folder itself but none of its subfolders. The deadline is tested once on entering a folder and
// not between its entries.
bool DiscWalk::walk(const std::string& folder, int depth) {
  const uint64_t now = clock ? clock() : plat_mono_ns();
  if (depth < 0 || budget == 0 || now >= deadline_ns || holds_test_discs(folder)) return false;
  PlatDirReader* d = plat_dir_open(folder.c_str());
  if (!d) return false;
  std::vector<std::string> folders;
  // Every name read counts, "." and ".." too.
  while (budget > 0) {
    const char* entry = plat_dir_next(d);
    if (!entry) break;
    --budget;
    const std::string name = entry;
    if (name.empty() || name[0] == '.') continue;
    std::string path = join_path(folder, name);
    if (!is_folder(path)) {
      if (!is_disc_image_name(name)) continue;
      found.push_back(path);
      // Without an accept test each image is only collected and the walk goes on.
      if (accept && (*accept)(path)) {
        plat_dir_close(d);
        return true;
      }
    } else if (!skipped_folder(name)) {
      folders.push_back(std::move(path));
    }
  }
  // Closed before going down, so the recursion holds no handle open at the upper levels.
  plat_dir_close(d);
  // Gives subfolders a fixed order whatever order the file system lists them in. Images directly
  // in this folder have already been tested by then, so a shallow image beats a deeper one on the
  // same branch.
  std::sort(folders.begin(), folders.end());
  for (const std::string& sub : folders)
    if (walk(sub, depth - 1)) return true;
  return false;
}

std::string find_disc(const std::vector<std::string>& roots, const DiscTest& accept, int depth) {
  if (roots.empty()) return std::string();
  DiscWalk w;
  w.budget = kFindBudget;
  // One deadline for all roots together: a slow first root leaves less time for the later ones.
  w.deadline_ns = plat_mono_ns() + kFindSeconds * kSecond;
  w.accept = &accept;
  for (const std::string& root : roots)
    if (w.walk(root, depth)) return w.found.back();
  return std::string();
}

std::vector<std::string> scan_disc_images(const std::vector<std::string>& roots, int depth, size_t max_entries) {
  DiscWalk w;
  w.budget = max_entries;
  w.deadline_ns = plat_mono_ns() + kListSeconds * kSecond;
  for (const std::string& root : roots) w.walk(root, depth);
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  // The same image can turn up twice when one root lies inside another, as the program folder and
  // its parent do in default_scan_roots(). The set keeps its own copy of the path, so moving the
  // original into the result afterwards is fine, and the order of discovery is kept.
  for (std::string& p : w.found)
    if (seen.insert(p).second) out.push_back(std::move(p));
  return out;
}

// ---- the App's disc operations -------------------------------------------------

void App::autoscan_disc() {
  if (!game || !game->disc_verify) return;
  const std::string expected = title && title->serial ? title->serial : "";
  const VantroCDiscVerifyFn verify = game->disc_verify;
  const DiscTest accept = [&](const std::string& path) {
    VantroCDiscVerify v{};
    // A disc is refused when the check fails or reports level 3, the same level that
    // ensure_disc_assets() turns away.
    if (verify(path.c_str(), &v) == 0 || v.level == 3) return false;
    // With no serial known for the title, any disc that passed the check will do.
    return expected.empty() || expected == v.serial;
  };
  const std::string found = find_disc(default_scan_roots(program_dir), accept, 4);
  if (found.empty()) return;
  // Slot 0 is the primary disc, the one ensure_disc_assets() takes the art from.
  set_disc(0, found);
  status = std::string(tr("Found your disc: ")) + found;
}

// The disc whose assets could not be taken, so that it is said only once.
static std::string s_assets_failed_for;

void App::ensure_disc_assets() {
  if (disc_assets_ready) return;
  if (!title || !title->extract_assets || discs.empty()) return;
  const DiscSlot& primary = discs[0];
  if (primary.path.empty() || !primary.verified || primary.verify.level == 3) return;
  disc_assets_ready = true;  // one attempt per primary disc, whatever comes of it

  const std::string folder = join_path(join_path(exe_dir, "disc-assets"), title->id ? title->id : "");
  const std::string marker = join_path(folder, ".source");
  void* data = nullptr;
  size_t len = 0;
  // The marker's first line names the disc the folder was filled from. When it is the present
  // primary disc, the files are taken as they are, with no extraction and no skin reload.
  if (plat_file_read_all(marker.c_str(), &data, &len, 0, nullptr, 0) == 0) {
    const std::string text(static_cast<const char*>(data), len);
    plat_file_free(data);
    if (text.substr(0, text.find('\n')) == primary.path) return;
  }

  char err[256] = {};
  // The folder is made first, and extraction is not tried when that fails. Both write their
  // message into the same buffer.
  if (plat_make_folders(folder.c_str(), err, sizeof err) != 0 ||
      !title->extract_assets(primary.path.c_str(), folder.c_str(), err, sizeof err)) {
    // Said once per disc: the in-game menu builds its screens anew at every
    // opening, and the disc has not changed.
    if (s_assets_failed_for != primary.path && psx_env_verbose()) std::fprintf(stderr, "[kxl] disc assets: %s\n", err);
    s_assets_failed_for = primary.path;
    return;
  }
  // Forgets the earlier failure, so that a later one for the same disc is reported again.
  s_assets_failed_for.clear();
  // Written only after extraction succeeded, so a failed attempt for this disc is not taken for a
  // finished one at the next start.
  write_text_file(marker, primary.path + "\n");
  // The skin in use is loaded again now that the folder has new files. With no skin chosen there
  // is nothing to reload.
  if (!skin_path.empty()) load_skin_named(*this, skin_path);
}

}  // namespace kxl
