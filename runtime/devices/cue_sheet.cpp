// Cue sheet parser and the path helpers that go with it. Keywords match
// case-insensitively on an upper-cased copy of each line; file names come from
// the original bytes. Times mm:ss:ff are (mm*60+ss)*75+ff sectors, computed in
// 64 bits; a time that is negative or beyond any disc is ignored.
#include "runtime/devices/cue_sheet.h"

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <system_error>

#include "platform/plat_file.h"

namespace fs = std::filesystem;

namespace KelvaneV4 {

namespace {

// Longer than any CD (99:59:74 is 449,999) by a wide margin, still far from
// overflowing the 32-bit fields.
constexpr int64_t kMaxCueSectors = 100LL * 60 * 75 * 8;
constexpr size_t kMaxCueBytes = 1u << 20;

std::string upper(const std::string& s) {
  std::string out(s);
  // The cast to unsigned char matters because toupper is undefined for negative values, which
  // bytes above 127 become where char is signed. Bytes are replaced one for one, so an offset
  // found in the copy is valid in the original string, which the FILE branch relies on.
  for (char& c : out) c = (char)std::toupper((unsigned char)c);
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Splits on runs of whitespace and gives quotes no meaning, so a quoted name with spaces becomes
// several words. That is why the FILE branch takes names from the raw line instead.
std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) i++;
    size_t b = i;
    while (i < s.size() && !is_space(s[i])) i++;
    if (i > b) out.push_back(s.substr(b, i - b));
  }
  return out;
}

bool parse_int(const std::string& s, int64_t* out) {
  // Twelve characters at most keep the value below 10^12, so neither the accumulation here nor the
  // multiplication by 60 and 75 in parse_time can overflow 64 bits. *out is written only on
  // success.
  if (s.empty() || s.size() > 12) return false;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') { neg = s[0] == '-'; i = 1; }
  if (i >= s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = neg ? -v : v;
  return true;
}

// "mm:ss:ff" -> sectors; false for malformed or absurd times.
bool parse_time(const std::string& s, int32_t* out) {
  size_t a = s.find(':');
  if (a == std::string::npos) return false;
  size_t b = s.find(':', a + 1);
  if (b == std::string::npos) return false;
  int64_t mm, ss, ff;
  // The last part runs to the end of the string, so a third colon lands in it and fails as a
  // non-digit. For "00:02:00" the result is (0*60+2)*75+0 = 150 sectors.
  if (!parse_int(s.substr(0, a), &mm) || !parse_int(s.substr(a + 1, b - a - 1), &ss) ||
      !parse_int(s.substr(b + 1), &ff))
    return false;
  if (mm < 0 || ss < 0 || ff < 0) return false;
  int64_t v = (mm * 60 + ss) * 75 + ff;
  // The limit is 3,600,000, so the narrowing cast below cannot lose bits.
  if (v > kMaxCueSectors) return false;
  *out = (int32_t)v;
  return true;
}

bool status_exists_file(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);
  if (ec) return false;
  return fs::exists(st) && !fs::is_directory(st);
}

// Takes the digits after the slash: "MODE2/2352" gives 2352, while "MODE1" or a size outside the
// three accepted ones gives 0. Audio needs no slash.
int32_t sector_size_of_mode(const std::string& mode_upper, bool audio) {
  if (audio) return 2352;
  size_t slash = mode_upper.find('/');
  if (slash == std::string::npos) return 0;
  int64_t v = 0;
  size_t i = slash + 1;
  size_t b = i;
  while (i < mode_upper.size() && std::isdigit((unsigned char)mode_upper[i])) i++;
  if (i == b || i - b > 6 || !parse_int(mode_upper.substr(b, i - b), &v)) return 0;
  return (v == 2048 || v == 2336 || v == 2352) ? (int32_t)v : 0;
}

}  // namespace

bool CueSheet::usable() const {
  if (!ok || files.empty() || too_many_files) return false;
  for (const CueFileRef& f : files)
    if (!f.binary || !f.exists) return false;
  return true;
}

bool CueSheet::has_non_binary_file() const {
  for (const CueFileRef& f : files)
    if (!f.binary) return true;
  return false;
}

size_t CueSheet::data_file_index() const {
  // Returns 0 even when files is empty, so a caller must check files before indexing with the
  // result.
  for (const CueTrack& t : tracks)
    if (!t.audio && t.file_index < files.size()) return t.file_index;
  return 0;
}

CueSheet parse_cue_sheet(const fs::path& cue_path) {
  CueSheet sheet;
  // Read whole through the platform: only a regular file, never blocking on
  // a FIFO, and no larger than any real sheet (99 tracks fit in a few KiB).
  void* data = nullptr;
  size_t len = 0;
  char err[512];
  if (plat_file_read_all(cue_path.string().c_str(), &data, &len, kMaxCueBytes, err, sizeof err) != 0) return sheet;
  // The string copies the bytes, so the buffer can go back to the platform on the next line. From
  // here on the sheet counts as readable, whatever its lines contain.
  std::istringstream in(std::string(static_cast<const char*>(data), len));
  plat_file_free(data);
  sheet.ok = true;
  const fs::path folder = cue_path.parent_path();

  // T is the TRACK number still waiting for its INDEX 01 (-1 when none), and R the number of the
  // track just stored, which a POSTGAP may still change. P, X0 and H gather the pregap and INDEX
  // 00 of the waiting track; A and Z hold its audio flag and sector size.
  int32_t T = -1, R = -1, P = 0, X0 = 0, Z = 0;
  bool H = false, A = false;
  // A and Z need no reset: T becomes positive only in the TRACK branch, which sets both of them.
  auto reset = [&] { T = -1; R = -1; P = 0; X0 = 0; H = false; };

  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string up = upper(line);
    const std::vector<std::string> w = words(up);
    if (w.empty()) continue;

    // FILE only as the first word: a TITLE or PERFORMER text that mentions a
    // "file" must not swallow the track that follows it.
    if (w[0] == "FILE") {
      size_t k = up.find("FILE") + 4;
      std::string name, rest;
      bool have = false;
      size_t q = line.find('"', k);
      if (q != std::string::npos) {
        size_t q2 = line.find('"', q + 1);
        // An unclosed or empty pair of quotes leaves have false, so no file is added, though the
        // reset at the end of the branch still runs.
        if (q2 != std::string::npos && q2 > q + 1) {
          name = line.substr(q + 1, q2 - q - 1);
          rest = line.substr(q2 + 1);
          have = true;
        }
      } else {
        size_t b = k;
        while (b < line.size() && is_space(line[b])) b++;
        size_t e = b;
        while (e < line.size() && !is_space(line[e])) e++;
        if (e > b) {
          name = line.substr(b, e - b);
          rest = line.substr(e);
          have = true;
        }
      }
      // The 100th usable FILE line arrives with 99 entries stored. It only sets the flag, which
      // makes usable() return false.
      if (have && sheet.files.size() >= kCueMaxFiles) {
        sheet.too_many_files = true;
        have = false;
      }
      if (have) {
        std::vector<std::string> rw = words(rest);
        // rest was cut from the original line, so the type word has to be upper-cased here.
        // Without a type word the file counts as non-binary.
        std::string type = rw.empty() ? std::string() : upper(rw[0]);
        CueFileRef ref;
        ref.name = name;
        ref.path = resolve_cue_relative_file(folder, name);
        ref.binary = type == "BINARY";
        ref.exists = status_exists_file(ref.path);
        sheet.files.push_back(std::move(ref));
      }
      // A new FILE drops any waiting track, so TRACK and INDEX 01 must stand under the same FILE
      // line for a track to be stored.
      reset();
      continue;
    }

    int64_t num = 0;
    if (w[0] == "TRACK" && w.size() >= 3 && parse_int(w[1], &num)) {
      // parse_int accepts up to twelve digits, more than the 32-bit track number holds.
      if (num < INT32_MIN || num > INT32_MAX) continue;
      std::string mode = w[2].substr(0, 31);
      T = (int32_t)num;
      A = mode.find("AUDIO") != std::string::npos;
      Z = sector_size_of_mode(mode, A);
      H = false; R = -1; P = 0; X0 = 0;
      continue;
    }
    int32_t t = 0;
    if (w[0] == "PREGAP" && w.size() >= 2) {
      // Counts only between TRACK and INDEX 01, since P is copied into the track when INDEX 01
      // stores it.
      if (parse_time(w[1], &t) && T > 0) P = t;
      continue;
    }
    if (w[0] == "POSTGAP" && w.size() >= 2) {
      // POSTGAP follows INDEX 01, so it goes to the track already stored. R is -1 after a new
      // TRACK or FILE, which keeps it off an earlier track.
      if (parse_time(w[1], &t) && R >= 0 && !sheet.tracks.empty() && sheet.tracks.back().number == R)
        sheet.tracks.back().postgap = t;
      continue;
    }
    if (w[0] == "INDEX" && w.size() >= 3 && parse_int(w[1], &num) && parse_time(w[2], &t)) {
      if (T <= 0 || sheet.files.empty()) continue;
      if (num == 0) {
        X0 = t;
        H = true;
      } else if (num == 1) {
        // INDEX 01 completes the track. TRACK 02 with INDEX 00 at 00:00:00 and INDEX 01 at
        // 00:02:00 stores index00 = 0, has_index00 = true and index01 = 150; the flag tells a real
        // zero from a missing INDEX 00.
        CueTrack tr;
        tr.number = T;
        tr.audio = A;
        tr.file_index = sheet.files.size() - 1;
        tr.index01 = t;
        tr.index00 = X0;
        tr.has_index00 = H;
        tr.pregap = P;
        tr.sector_size = Z;
        sheet.tracks.push_back(tr);
        R = T;
        // Clearing T makes a repeated INDEX 01 for the same track do nothing.
        T = -1;
      }
      continue;
    }
  }
  return sheet;
}

static bool is_network_name(const std::string& s) {
  auto sep = [](char c) { return c == '/' || c == '\\'; };
  return s.size() >= 3 && sep(s[0]) && sep(s[1]) && !sep(s[2]);
}

fs::path resolve_cue_relative_file(const fs::path& folder, const std::string& name_in) {
  std::string name = name_in;
  for (char& c : name)
    if (c == '\\') c = '/';
  fs::path named(name);
  // The test uses name_in, where either slash style counts, so "\\host\share" is not joined to the
  // folder.
  fs::path cand = (named.is_absolute() || is_network_name(name_in)) ? named : folder / named;

  std::error_code ec;
  fs::file_status st = fs::status(cand, ec);
  if (!ec && st.type() != fs::file_type::not_found) return cand;

  fs::path parent = cand.parent_path();
  // A bare file name has no parent, and the directory walk needs a real path. The match is then
  // returned without the "." so it stays as short as the candidate.
  if (parent.empty()) parent = ".";
  if (fs::is_directory(parent, ec) && !ec) {
    // Only the last component is matched without regard to case; the folders in the name must
    // exist as written. If several entries match, the first in directory order wins.
    const std::string want = upper(cand.filename().string());
    fs::directory_iterator it(parent, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::string have = it->path().filename().string();
      if (have.size() == want.size() && upper(have) == want)
        return cand.parent_path().empty() ? it->path().filename() : it->path();
    }
  }
  return cand;
}

bool path_has_extension_ci(const fs::path& path, const char* ext) {
  if (!ext) return false;
  const std::string have = path.extension().string();
  const std::string want(ext);
  return have.size() == want.size() && upper(have) == upper(want);
}

}  // namespace KelvaneV4
