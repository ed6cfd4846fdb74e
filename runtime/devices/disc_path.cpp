// Disc path resolution. Extension tests ignore ASCII case; the folder scan for
// a sibling image compares stems exactly; candidates made by replacing the
// extension use the lower-case texts. File-system errors count as "not found"
// where they happen. Directory listings are taken in the platform's order.
#include "runtime/devices/disc_path.h"

#include "runtime/devices/cue_sheet.h"

#include <system_error>

namespace fs = std::filesystem;

namespace KelvaneV4 {

namespace {

// The order is a preference: find_sibling_image tries these from left to right, so when both
// "game.bin" and "game.iso" lie next to "game.cue", the .bin is taken.
const char* const kImageExtensions[] = {".bin", ".img", ".iso", ".car"};

// True for exactly two leading separators of either kind followed by another character.
// absolute_or_self needs this because a platform that does not count "\\host\share" as absolute
// would have fs::absolute put the working directory in front of it.
bool is_unc(const fs::path& p) {
  const std::string s = p.string();
  auto sep = [](char c) { return c == '/' || c == '\\'; };
  return s.size() >= 3 && sep(s[0]) && sep(s[1]) && !sep(s[2]);
}

// An empty path stays empty, which resolve_disc_path relies on to recognise that nothing was
// chosen. If the conversion fails, the path is returned as it came.
fs::path absolute_or_self(const fs::path& p) {
  if (p.empty() || p.is_absolute() || is_unc(p)) return p;
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return ec ? p : a;
}

bool exists_any(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

// Asks the file system first, so that two spellings or links leading to one file match. The
// comparison of normalised text also covers files that do not exist: "/a/./b.bin" equals
// "/a/b.bin" there.
bool same_file_path(const fs::path& a, const fs::path& b) {
  if (exists_any(a) && exists_any(b)) {
    std::error_code ec;
    bool same = fs::equivalent(a, b, ec);
    if (!ec && same) return true;
  }
  return a.lexically_normal() == b.lexically_normal();
}

bool is_image_extension(const fs::path& p) {
  for (const char* e : kImageExtensions)
    if (path_has_extension_ci(p, e)) return true;
  return false;
}

// Built by appending: GCC 12 warns (-Wrestrict, falsely) on the chained
// operator+ of a literal and a temporary string.
std::string quoted_name(const fs::path& p) {
  std::string out(1, '"');
  out += p.filename().string();
  out += '"';
  return out;
}

// A sheet owns an image when one of its FILE entries leads to it; sharing the stem is not enough.
bool sheet_owns(const CueSheet& sheet, const fs::path& image) {
  if (!sheet.usable()) return false;
  for (const CueFileRef& f : sheet.files)
    if (same_file_path(f.path, image)) return true;
  return false;
}

// Tries the sheet with the image's own stem first, then every other .cue in the folder. The scan
// is what finds "Game.cue" for a chosen "Game (Track 2).bin". An empty result means no owner.
fs::path find_owning_cue(const fs::path& image) {
  fs::path cand = image;
  cand.replace_extension(".cue");
  if (exists_any(cand) && sheet_owns(parse_cue_sheet(cand), image)) return cand;
  std::error_code ec;
  fs::path folder = image.parent_path();
  if (!fs::is_directory(folder, ec) || ec) return {};
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    // The sheet tried above has already failed, so it is not parsed a second time.
    if (!path_has_extension_ci(p, ".cue") || same_file_path(p, cand)) continue;
    if (sheet_owns(parse_cue_sheet(p), image)) return p;
  }
  return {};
}

// After the lower-case candidates, the folder scan picks up names such as "game.BIN" on a
// case-sensitive file system. It takes the first match in listing order, so the preference among
// extensions does not apply there.
fs::path find_sibling_image(const fs::path& path) {
  std::error_code ec;
  for (const char* e : kImageExtensions) {
    fs::path cand = path;
    cand.replace_extension(e);
    if (exists_any(cand) && !fs::is_directory(cand, ec)) return cand;
  }
  fs::path folder = path.parent_path();
  if (!fs::is_directory(folder, ec) || ec) return {};
  const fs::path stem = path.stem();
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    if (p.stem() == stem && is_image_extension(p)) return p;
  }
  return {};
}

// An index past the end of the file list means that the sheet has no data file; the caller's path
// then stands in.
fs::path data_file_of(const CueSheet& sheet, const fs::path& otherwise) {
  size_t i = sheet.data_file_index();
  return i < sheet.files.size() ? sheet.files[i].path : otherwise;
}

// Works down a ladder: a usable sheet is mounted itself, then an image is looked for to mount
// instead, and only when none is found does the notice explain why. In that last case mount_path
// keeps the cue path set by the caller.
void resolve_cue(DiscPathResolution& r) {
  const CueSheet sheet = parse_cue_sheet(r.requested_path);
  if (sheet.usable()) {
    r.uses_cue = true;
    r.data_path = data_file_of(sheet, r.requested_path);
    return;
  }
  // More files than a CD has tracks: not a disc layout, and none of its
  // files is taken for the disc either.
  if (sheet.too_many_files) {
    r.notice = "The cue sheet " + quoted_name(r.requested_path) + " names more than " +
               std::to_string(kCueMaxFiles) + " files; a CD holds at most " + std::to_string(kCueMaxFiles) +
               " tracks.";
    return;
  }
  // The candidates are tried in order: the data track's file, the first existing BINARY file, and
  // last an image that merely shares the sheet's stem.
  fs::path fallback;
  size_t di = sheet.data_file_index();
  if (di < sheet.files.size() && sheet.files[di].exists && sheet.files[di].binary) fallback = sheet.files[di].path;
  if (fallback.empty())
    for (const CueFileRef& f : sheet.files)
      if (f.binary && f.exists) {
        fallback = f.path;
        break;
      }
  if (fallback.empty()) fallback = find_sibling_image(r.requested_path);
  const std::string name = quoted_name(r.requested_path);
  if (!fallback.empty()) {
    r.mount_path = r.data_path = absolute_or_self(fallback);
    r.cue_fallback = true;
    r.notice = "The cue sheet " + name + " does not resolve to a usable BINARY payload; falling back to " +
               quoted_name(r.mount_path) + ". CD audio tracks described by the cue will not be available.";
    return;
  }
  if (!sheet.ok) {
    r.notice = "The cue sheet " + name + " could not be read.";
  } else if (sheet.has_non_binary_file()) {
    r.notice = "The cue sheet " + name +
               " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and cannot "
               "be mounted.";
  } else if (!sheet.files.empty()) {
    std::string list;
    for (const CueFileRef& f : sheet.files) {
      if (f.exists) continue;
      if (!list.empty()) list += ", ";
      list += "\"" + f.name + "\"";
    }
    r.notice = "The cue sheet " + name + " references files that are not next to it: " + list + ".";
  } else {
    r.notice = "The cue sheet " + name + " names no FILE.";
  }
}

}  // namespace

// All paths start out as the chosen file, so each early return means "open it as it is". That
// covers CHD images, unknown extensions and images that no cue sheet owns.
DiscPathResolution resolve_disc_path(const fs::path& chosen) {
  DiscPathResolution r;
  r.requested_path = absolute_or_self(chosen);
  r.mount_path = r.data_path = r.requested_path;
  if (r.requested_path.empty()) return r;
  if (path_has_extension_ci(r.requested_path, ".chd")) return r;
  if (path_has_extension_ci(r.requested_path, ".cue")) {
    resolve_cue(r);
    return r;
  }
  if (!is_image_extension(r.requested_path)) return r;
  const fs::path owner = find_owning_cue(r.requested_path);
  if (owner.empty()) return r;
  const CueSheet sheet = parse_cue_sheet(owner);
  r.mount_path = absolute_or_self(owner);
  r.data_path = data_file_of(sheet, r.requested_path);
  r.uses_cue = r.cue_substituted = true;
  // With a single track the sheet is still mounted in place of the image, but the player is not
  // told.
  if (sheet.tracks.size() > 1)
    r.notice = "Mounting " + quoted_name(r.mount_path) + " instead of " + quoted_name(r.requested_path) +
               " so the disc's " + std::to_string(sheet.tracks.size()) +
               " tracks (including CD audio) are available.";
  return r;
}

}  // namespace KelvaneV4
