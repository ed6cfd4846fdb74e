// Disc image reader. File-based images (a cue sheet's FILEs, or one .bin/.iso)
// are laid out as spans on the LBA axis: runs of file sectors and gaps of
// zeros (PREGAP/POSTGAP), ascending and gap-free from LBA 0. A CHD's layout
// comes from its CD track metadata; frames are 2,448 bytes (sector + subcode)
// and each track's frames are padded to a multiple of four in the image.
// User data sits at +16 in Mode 1 and +24 in Mode 2 raw sectors; cooked CHD
// tracks (MODE1 2048, MODE2 2336) store their bytes from the frame's start.
#include "runtime/devices/iso_reader.h"

#include "platform/plat_file.h"
#include "runtime/devices/chd_ahead.h"
#include "runtime/devices/chd_reader.h"
#include "runtime/devices/cue_sheet.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace PS1 {

namespace {

// kRaw is a whole CD sector, kCooked the 2,048 user bytes inside one, and kFrame the sector plus
// its 96 subcode bytes.
constexpr uint32_t kRaw = 2352, kCooked = 2048, kFrame = 2448;
// Image offsets go through std::fseek's long: images pass 2 GiB.
static_assert(sizeof(long) >= 8, "std::fseek needs a 64-bit long for image offsets");
// A directory's size comes from the disc itself, so this 1 MiB ceiling bounds the buffer
// ListFilesByLBA allocates for it.
constexpr uint32_t kMaxDirectoryBytes = 1u << 20;
// Bounds both FRAMES and PREGAP of a CHD track. 99 tracks of 2 x 16,777,216 sectors make
// 3,321,888,768, which still fits the 32-bit LBAs that OpenCHD casts to.
constexpr int64_t kMaxTrackFrames = 1 << 24;
const uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};

struct ModeName {
  const char* name;
  CHDTrackMode mode;
  // Where the user data starts within the stored frame. ReadSector copies 2,048 bytes from here,
  // so offset plus 2,048 must stay within the 2,352 bytes read.
  uint32_t user_offset;
};
const ModeName kModes[] = {
    {"MODE1", CHDTrackMode::MODE1, 0},
    {"MODE1_RAW", CHDTrackMode::MODE1_RAW, 16},
    {"MODE2", CHDTrackMode::MODE2, 8},
    {"MODE2_FORM1", CHDTrackMode::MODE2_FORM1, 0},
    {"MODE2_FORM2", CHDTrackMode::MODE2_FORM2, 0},
    {"MODE2_FORM_MIX", CHDTrackMode::MODE2_FORM_MIX, 8},
    {"MODE2_RAW", CHDTrackMode::MODE2_RAW, 24},
    {"AUDIO", CHDTrackMode::AUDIO, 0},
};

uint32_t user_offset(CHDTrackMode m) {
  for (const ModeName& n : kModes)
    if (n.mode == m) return n.user_offset;
  return 24;
}

std::string upper(std::string s) {
  for (char& c : s) c = (char)std::toupper((unsigned char)c);
  return s;
}

// Packs two decimal digits into one byte, 74 becoming 0x74. Hundreds are dropped, so 123 gives
// 0x23.
uint8_t bcd(uint32_t v) { return (uint8_t)(((v / 10) % 10) * 16 + v % 10); }

// Bitwise CRC-16 with polynomial 0x1021, high bit first, starting from 0. The result is not
// inverted here; build_subchannel_q does that.
uint16_t crc16_q(const uint8_t* p, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; i++) {
    crc ^= (uint16_t)(p[i] << 8);
    for (int k = 0; k < 8; k++) crc = (uint16_t)((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// Raw when the first 12 bytes are the CD sync pattern (or, for files too short
// to hold them, when the size is a multiple of 2,352).
bool detect_raw(std::FILE* f, int64_t size) {
  uint8_t head[12];
  // A failed seek counts as zero bytes read and falls through to the size test. Clearing the flags
  // afterwards keeps an end-of-file hit here from showing up in later reads of the same handle.
  size_t got = std::fseek(f, 0, SEEK_SET) == 0 ? std::fread(head, 1, 12, f) : 0;
  std::clearerr(f);
  if (got == 12) return std::memcmp(head, kSync, 12) == 0;
  return size % kRaw == 0;
}

// Leaves the position at the end of the file, so whoever reads next must seek first. Any failure
// gives -1, which callers reject together with empty files.
int64_t file_size(std::FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  long sz = std::ftell(f);
  std::clearerr(f);
  return sz < 0 ? -1 : (int64_t)sz;
}

// The handle is shared because several segments may name the same file; std::fclose runs when the
// last owner lets go. On failure *why gets the message without its path prefix, since callers put
// the path in front themselves.
std::shared_ptr<std::FILE> open_image_file(const std::string& path, std::string* why) {
  char err[512];
  std::FILE* f = plat_file_open_regular(path.c_str(), err, sizeof err);
  if (!f) {
    const std::string prefix = path + ": ";
    *why = std::strncmp(err, prefix.c_str(), prefix.size()) == 0 ? err + prefix.size() : err;
    return nullptr;
  }
  return std::shared_ptr<std::FILE>(f, std::fclose);
}

std::string name_of(const std::string& path) { return fs::path(path).filename().string(); }

// The CHD layer prefixes its messages with the path; Fail() adds it again.
std::string without_path(const std::string& msg, const std::string& path) {
  const std::string prefix = path + ": ";
  return msg.compare(0, prefix.size(), prefix) == 0 ? msg.substr(prefix.size()) : msg;
}

}  // namespace

// The read-ahead was started on this CHD handle, so it has to be stopped before the handle is
// closed.
CHDState::~CHDState() {
  chd_ahead_stop(ahead);
  if (chd) chd_file_close(chd);
}

ISOReader::ISOReader() = default;
ISOReader::~ISOReader() { Close(); }

// The message is built before Close() because Close() wipes error_ and may also destroy the string
// that `file` refers to, such as files_[k].path. Tracks, spans and handles gathered by a
// half-finished open go away here too, so the open routines need no cleanup of their own.
bool ISOReader::Fail(const std::string& file, const std::string& what) {
  std::string err = file + ": " + what;
  Close();
  error_ = err;
  return false;
}

// Returns the reader to its unopened state and may be called repeatedly. It clears error_ as well,
// so a message that must survive has to be set afterwards.
void ISOReader::Close() {
  chd_.reset();
  files_.clear();
  tracks_.clear();
  spans_.clear();
  sector_count_ = 0;
  volume_id_.clear();
  image_path_.clear();
  root_lba_ = root_size_ = 0;
  open_ = false;
  error_.clear();
  volume_error_.clear();
}

// Succeeds as soon as the sector layout is known. A disc without a readable ISO9660 volume still
// opens, with no root directory and the cause, if there is one, kept in volume_error_ and error_.
bool ISOReader::Open(const std::string& path) {
  Close();
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return Fail(path, "file not found");
  if (fs::is_directory(st)) return Fail(path, "is a folder, not a disc image");
  bool ok;
  if (KelvaneV4::path_has_extension_ci(path, ".chd")) ok = OpenCHD(path);
  else ok = OpenFiles(path, KelvaneV4::path_has_extension_ci(path, ".cue"));
  if (!ok) return false;
  // Must be set before the volume descriptor is parsed, because ReadSector refuses to work on a
  // reader that is not open.
  open_ = true;
  error_.clear();
  if (!ParseVolumeDescriptor()) {
    volume_id_.clear();
    root_lba_ = root_size_ = 0;
    // Empty when sector 16 simply holds no ISO9660 volume (an audio disc).
    volume_error_ = error_;
  }
  error_ = volume_error_;
  return true;
}

// Builds the track list and the LBA spans from the metadata. The state stays in a local until
// everything has been checked, so an early return closes the CHD through CHDState's destructor,
// and chd_ is only ever set to a complete layout.
bool ISOReader::OpenCHD(const std::string& path) {
  char err[512];
  ChdFile* f = nullptr;
  if (chd_file_open(path.c_str(), &f, err, sizeof err) != CHD_OK) return Fail(path, without_path(err, path));
  auto st = std::make_unique<CHDState>();
  st->chd = f;
  const ChdHeader* h = chd_file_header(f);
  // read_chd_raw finds a frame by dividing by frames per hunk, which needs whole frames and a
  // nonzero count. A hunk of 19,584 bytes, for instance, holds exactly 8.
  if (h->hunk_bytes == 0 || h->hunk_bytes % kFrame)
    return Fail(path, "CHD hunk size " + std::to_string(h->hunk_bytes) + " is not a whole number of CD frames");
  st->hunk_bytes = h->hunk_bytes;
  st->frames_per_hunk = h->hunk_bytes / kFrame;
  st->hunk_buffer.assign(h->hunk_bytes, 0);
  const uint64_t total_frames = (uint64_t)h->hunk_count * st->frames_per_hunk;

  // Two positions advance side by side: lba on the disc and frame in the image. They drift apart
  // because unstored pregaps take up LBAs but no frames, and padding takes up frames but no LBAs.
  uint64_t lba = 0, frame = 0;
  for (uint32_t k = 0; k < 99; k++) {
    char text[256] = {};
    uint32_t len = 0;
    int tn = 0, frames = 0, pregap = 0, postgap = 0;
    char type[64] = {}, sub[64] = {}, pgtype[64] = {}, pgsub[64] = {};
    // Each track is looked up first as a CHT2 entry, which carries the gap fields, then as the
    // shorter CHTR. When CHTR is not found either, the track list is finished. The text buffer is
    // zeroed and one byte larger than the limit passed, so it stays terminated for sscanf.
    int rc = chd_file_metadata(f, chd_fourcc("CHT2"), k, text, 255, &len);
    if (rc == CHD_OK) {
      if (std::sscanf(text, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s POSTGAP:%d",
                      &tn, type, sub, &frames, &pregap, pgtype, pgsub, &postgap) != 8)
        return Fail(path, "CD track metadata " + std::to_string(k + 1) + " is malformed");
    } else {
      rc = chd_file_metadata(f, chd_fourcc("CHTR"), k, text, 255, &len);
      if (rc == CHD_ERR_METADATA_NOT_FOUND) break;
      if (rc != CHD_OK) return Fail(path, without_path(chd_file_last_error(f), path));
      if (std::sscanf(text, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", &tn, type, sub, &frames) != 4)
        return Fail(path, "CD track metadata " + std::to_string(k + 1) + " is malformed");
    }
    const ModeName* mode = nullptr;
    for (const ModeName& m : kModes)
      if (std::strcmp(m.name, type) == 0) mode = &m;
    // Entry k has to describe track k + 1, because LBAs and frame offsets are summed in reading
    // order.
    if (tn != (int)k + 1) return Fail(path, "CD track metadata is out of order at track " + std::to_string(k + 1));
    if (frames < 1 || frames > kMaxTrackFrames || pregap > kMaxTrackFrames)
      return Fail(path, "track " + std::to_string(tn) + " has an impossible length");
    if (!mode) return Fail(path, std::string("track ") + std::to_string(tn) + " has unknown type '" + type + "'");
    if (frame + (uint64_t)frames > total_frames)
      return Fail(path, "track " + std::to_string(tn) + " extends past the end of the image (truncated?)");

    CDTrack t;
    t.number = tn;
    t.audio = mode->mode == CHDTrackMode::AUDIO;
    t.pregap_lba = (uint32_t)lba;
    uint64_t data_lba = lba;
    // A 150-frame pregap at LBA 1000 puts the track start at 1150 in both remaining cases. With a
    // PGTYPE starting with V, the gap is part of FRAMES, so the data span starts at 1000.
    // Otherwise the gap is not stored: a zero span covers 1000 to 1149 and the data span starts at
    // 1150.
    if (pregap <= 0) {
      t.start_lba = (uint32_t)lba;
    } else if (pgtype[0] == 'V' || pgtype[0] == 'v') {
      t.start_lba = (uint32_t)(lba + (uint64_t)std::min(pregap, frames));
    } else {
      st->spans.push_back(CHDSpan{(uint32_t)lba, (uint32_t)pregap, 0, mode->mode, false});
      data_lba = lba + (uint64_t)pregap;
      t.start_lba = (uint32_t)data_lba;
    }
    st->spans.push_back(CHDSpan{(uint32_t)data_lba, (uint32_t)frames, frame, mode->mode, true});
    tracks_.push_back(t);
    lba = data_lba + (uint64_t)frames;
    // Skips the padding to the next multiple of four: a track ending at frame 1001 is followed by
    // one at 1004. Without this, later tracks would read from the wrong frames.
    frame = (frame + (uint64_t)frames + 3) & ~(uint64_t)3;
  }
  if (tracks_.empty()) return Fail(path, "CHD has no CD track metadata (not a CD image)");
  st->total_sectors = (uint32_t)lba;
  chd_ = std::move(st);
  image_path_ = path;
  return true;
}

// Works in two passes: the first opens each file and settles its sector format and length, the
// second lays the files out on the LBA axis. A plain image has no tracks in ctracks and becomes a
// single run of sectors.
bool ISOReader::OpenFiles(const std::string& path, bool cue) {
  std::vector<KelvaneV4::CueTrack> ctracks;
  std::vector<std::string> paths;
  if (cue) {
    KelvaneV4::CueSheet sheet = KelvaneV4::parse_cue_sheet(path);
    if (!sheet.ok) return Fail(path, "cue sheet cannot be read (missing, not a regular file, or too large)");
    if (sheet.too_many_files)
      return Fail(path, "cue sheet names more than " + std::to_string(KelvaneV4::kCueMaxFiles) +
                            " files; a CD holds at most " + std::to_string(KelvaneV4::kCueMaxFiles) + " tracks");
    if (sheet.files.empty()) return Fail(path, "cue sheet names no FILE");
    for (const auto& f : sheet.files)
      if (!f.binary)
        return Fail(path, "FILE \"" + f.name + "\" is not BINARY (WAVE/MP3 tracks cannot be mounted)");
    for (const auto& f : sheet.files) paths.push_back(f.path.string());
    ctracks = sheet.tracks;
  } else {
    paths.push_back(path);
  }

  for (size_t k = 0; k < paths.size(); k++) {
    BinSegment seg;
    seg.path = paths[k];
    // A file named by several FILE lines is opened once.
    for (size_t j = 0; j < k && !seg.file; j++)
      if (files_[j].path == paths[k]) seg.file = files_[j].file;
    if (!seg.file) {
      std::string why;
      seg.file = open_image_file(paths[k], &why);
      if (!seg.file) return Fail(paths[k], "cannot open track file: " + why);
    }
    int64_t size = file_size(seg.file.get());
    if (size <= 0) return Fail(paths[k], "track file is empty");
    // The sector size stated by this file's tracks, 0 while none has stated one. One file can have
    // only one format, since its offsets are computed as sector number times a fixed size.
    int32_t agreed = 0;
    for (const auto& t : ctracks) {
      if (t.file_index != k || t.sector_size == 0) continue;
      if (agreed && agreed != t.sector_size) return Fail(path, "tracks of " + name_of(paths[k]) + " disagree on sector size");
      agreed = t.sector_size;
    }
    if (agreed == 2336) return Fail(path, "2,336-byte sectors (MODE2/2336) are not supported");
    // A stated size wins over the content; the sync pattern is consulted only when no track names
    // a size.
    seg.raw = agreed == 2352 ? true : agreed == 2048 ? false : detect_raw(seg.file.get(), size);
    int64_t n = size / (seg.raw ? kRaw : kCooked);
    if (n == 0) return Fail(paths[k], "track file holds less than one sector");
    // A sheet that names the sector size vouches for whole sectors: a file
    // that ends inside one was cut, and every later track would sit where
    // it does not belong.
    if (agreed && size % agreed)
      return Fail(paths[k], "track file ends inside a sector (truncated image): " + std::to_string(size) +
                                " bytes are not whole " + std::to_string(agreed) + "-byte sectors");
    if (n > 0xFFFFFFF) return Fail(paths[k], "track file is too large for a CD");
    seg.sector_count = (uint32_t)n;
    files_.push_back(std::move(seg));
  }

  // The next free LBA, carried across all files. It is 64 bits wide so that the limit check after
  // each file sees the true sum.
  uint64_t L = 0;
  for (size_t k = 0; k < files_.size(); k++) {
    const uint32_t n = files_[k].sector_count;
    uint32_t p = 0;
    files_[k].first_lba = (uint32_t)L;
    // Appends a span at L and moves L past it, which is what keeps spans ascending and without
    // holes. Empty runs are dropped, and file -1 marks a gap that reads as zeros.
    auto add = [&](uint32_t count, int32_t file, uint32_t fsec) {
      if (count == 0) return;
      spans_.push_back(BinSpan{(uint32_t)L, count, file, fsec});
      L += count;
    };
    // p is the first sector of this file not yet placed. Take 1,000 sectors with track 1 at 0 and
    // track 2 with INDEX 00 at 400 and INDEX 01 at 550. Track 2 first places sectors 0 to 399,
    // then gets pregap LBA 400 and start LBA 550; the remaining 600 sectors are added after the
    // loop.
    for (size_t i = 0; i < ctracks.size(); i++) {
      const auto& t = ctracks[i];
      if (t.file_index != k) continue;
      if ((uint32_t)t.index01 > n || (t.has_index00 && (uint32_t)t.index00 > n))
        return Fail(files_[k].path, "track " + std::to_string(t.number) + " begins past the end of the file (truncated?)");
      // Clamping to p..n keeps the file position from moving backwards when indexes are out of
      // order, so no file sector is placed twice.
      uint32_t s = (uint32_t)std::clamp<int64_t>(t.has_index00 ? t.index00 : t.index01, p, n);
      if (p < s) add(s - p, (int32_t)k, p);
      CDTrack out;
      out.number = t.number;
      out.audio = t.audio;
      out.pregap_lba = (uint32_t)L;
      // A PREGAP is not in the file, so its zeros are inserted between the two recorded LBAs. With
      // 150 of them at LBA 400, file sector 400 lands on LBA 550.
      if (t.pregap > 0) add((uint32_t)t.pregap, -1, 0);
      out.start_lba = (uint32_t)(L + ((uint32_t)t.index01 > s ? (uint32_t)t.index01 - s : 0));
      tracks_.push_back(out);
      p = s;
      if (t.postgap > 0) {
        // A POSTGAP follows the track's last sector, so that end must be known now: the next
        // track's first index in the same file, or the end of the file. The data is placed up to
        // there, and p moves on so the next track does not place it again.
        uint32_t e = n;
        for (size_t j = i + 1; j < ctracks.size(); j++) {
          if (ctracks[j].file_index != k) continue;
          e = (uint32_t)std::clamp<int64_t>(ctracks[j].has_index00 ? ctracks[j].index00 : ctracks[j].index01, s, n);
          break;
        }
        if (s < e) add(e - s, (int32_t)k, s);
        add((uint32_t)t.postgap, -1, 0);
        p = e;
      }
    }
    if (p < n) add(n - p, (int32_t)k, p);
    if (L > 0xFFFFFFFFull) return Fail(path, "disc layout is too large");
  }
  sector_count_ = (uint32_t)L;
  // Without track information the whole image counts as one data track starting at LBA 0.
  if (tracks_.empty()) tracks_.push_back(CDTrack{1, false, 0, 0});
  image_path_ = files_[0].path;
  return true;
}

// Comparing the distance with count, rather than lba with an end address, avoids overflow at the
// top of the LBA range.
std::optional<BinSpan> ISOReader::SpanForLBA(uint32_t lba) const {
  for (const BinSpan& s : spans_)
    if (lba >= s.first_lba && lba - s.first_lba < s.count) return s;
  return std::nullopt;
}

uint32_t ISOReader::GetSectorCount() const {
  if (!open_) return 0;
  return chd_ ? chd_->total_sectors : sector_count_;
}

// An unknown track number answers 0, which is also a valid start LBA.
uint32_t ISOReader::TrackStartLBA(int32_t number) const {
  for (const CDTrack& t : tracks_)
    if (t.number == number) return t.start_lba;
  return 0;
}
uint32_t ISOReader::TrackPregapLBA(int32_t number) const {
  for (const CDTrack& t : tracks_)
    if (t.number == number) return t.pregap_lba;
  return 0;
}
bool ISOReader::TrackIsAudio(int32_t number) const {
  for (const CDTrack& t : tracks_)
    if (t.number == number) return t.audio;
  return false;
}

// Delivers 2,352 bytes from the cached hunk, loading another hunk only when the frame lies outside
// it. A false return with st->error empty means the failure did not come from the CHD layer;
// NoteChdReadError depends on that distinction.
bool read_chd_raw(CHDState* st, uint32_t lba, uint8_t* out, CHDTrackMode* mode_out) {
  if (!st || !out) return false;
  st->error.clear();
  const CHDSpan* span = nullptr;
  for (const CHDSpan& s : st->spans)
    if (lba >= s.first_lba && lba - s.first_lba < s.count) {
      span = &s;
      break;
    }
  if (!span) return false;
  if (mode_out) *mode_out = span->mode;
  if (!span->has_data) {
    std::memset(out, 0, kRaw);
    return true;
  }
  // With 8 frames per hunk, frame 21 is in hunk 2 at byte offset 5 x 2,448 = 12,240.
  uint64_t frame = span->frame_offset + (lba - span->first_lba);
  uint64_t hunk = frame / st->frames_per_hunk;
  // cached_hunk is a signed 32-bit number with -1 for none, so larger hunk numbers could not be
  // remembered.
  if (hunk > 0x7FFFFFFF) return false;
  size_t off = (size_t)(frame % st->frames_per_hunk) * kFrame;
  if (off + kRaw > st->hunk_buffer.size()) return false;
  if (st->cached_hunk != (int32_t)hunk) {
    // A third hunk in a row starts the workers, once: a seek or a lone
    // read leaves the reader alone.
    if (!st->ahead_tried) {
      // Reading hunks 10, 11 and 12 gives runs of 0, 1 and 2, so the start happens on hunk 12. Any
      // jump resets the run to 0.
      st->hunk_run = st->cached_hunk >= 0 && hunk == (uint64_t)st->cached_hunk + 1 ? st->hunk_run + 1 : 0;
      if (st->hunk_run >= 2) {
        st->ahead_tried = true;
        st->ahead = chd_ahead_start(st->chd, chd_ahead_workers());
      }
    }
    // A hunk prepared ahead is taken if there is one; otherwise it is read directly into the same
    // buffer.
    if (!chd_ahead_take(st->ahead, st->chd, (uint32_t)hunk, st->hunk_buffer) &&
        chd_file_read_hunk(st->chd, (uint32_t)hunk, st->hunk_buffer.data()) != CHD_OK) {
      // The failed read may have overwritten part of the buffer, so the old hunk must no longer
      // count as cached.
      st->cached_hunk = -1;
      st->error = chd_file_last_error(st->chd);
      return false;
    }
    st->cached_hunk = (int32_t)hunk;
  }
  std::memcpy(out, st->hunk_buffer.data() + off, kRaw);
  // CHD images keep audio samples high byte first, while raw track files have the low byte first.
  // Swapping each pair makes both kinds of image deliver the same order.
  if (span->mode == CHDTrackMode::AUDIO)
    for (uint32_t i = 0; i < kRaw; i += 2) std::swap(out[i], out[i + 1]);
  return true;
}

// Writes 2,352 bytes to out when raw is set and 2,048 otherwise, for gaps as well as file data.
bool ISOReader::ReadFileSector(uint32_t lba, uint8_t* out, bool raw) {
  std::optional<BinSpan> span = SpanForLBA(lba);
  if (!span) {
    NotePastEnd(lba);
    return false;
  }
  if (span->file_index < 0) {
    std::memset(out, 0, raw ? kRaw : kCooked);
    return true;
  }
  BinSegment& seg = files_[(size_t)span->file_index];
  // In a span starting at LBA 550 with file sector 400, LBA 560 is file sector 410, at byte
  // 964,320 of a raw file.
  uint64_t fsec = (uint64_t)(lba - span->first_lba) + span->file_sector;
  std::FILE* in = seg.file.get();
  uint8_t sector[kRaw];
  uint64_t pos;
  size_t want;
  if (seg.raw) {
    pos = fsec * kRaw;
    want = kRaw;
  } else {
    if (raw) return false;  // a cooked image has no raw form
    pos = fsec * kCooked;
    want = kCooked;
  }
  errno = 0;
  size_t got = std::fseek(in, (long)pos, SEEK_SET) == 0 ? std::fread(sector, 1, want, in) : 0;
  // ferror has to be asked before clearerr resets it. It tells a device error, reported with
  // errno, from a file that simply ended.
  int e = std::ferror(in) ? errno : 0;
  std::clearerr(in);
  if (got != want) {
    error_ = seg.path + ": reading sector " + std::to_string(lba) + " failed: " +
             (e ? std::string(std::strerror(e)) : "the file ends before it (truncated image)");
    return false;
  }
  if (raw || !seg.raw) {
    std::memcpy(out, sector, want);
  } else {
    // Mode 1 keeps its user data right after the header, Mode 2 after the
    // 8-byte subheader.
    std::memcpy(out, sector + (sector[15] == 1 ? 16 : 24), kCooked);
  }
  return true;
}

void ISOReader::NoteChdReadError(uint32_t lba) {
  // The order matters: a CHD error is reported as such even for a high LBA, and only without one
  // is the LBA compared with the disc's length.
  if (chd_->error.empty() && lba >= GetSectorCount()) return NotePastEnd(lba);
  error_ = image_path_ + ": reading sector " + std::to_string(lba) + " failed: " +
           (chd_->error.empty() ? std::string("it lies outside the image's tracks")
                                : without_path(chd_->error, image_path_));
}

void ISOReader::NotePastEnd(uint32_t lba) {
  error_ = image_path_ + ": sector " + std::to_string(lba) + " lies past the end of the image, which holds " +
           std::to_string(GetSectorCount()) + " sectors (truncated image)";
}

bool ISOReader::ReadSector(uint32_t lba, uint8_t* buffer) {
  if (!open_ || !buffer) return false;
  if (chd_) {
    uint8_t raw[kRaw];
    CHDTrackMode mode;
    if (!read_chd_raw(chd_.get(), lba, raw, &mode)) {
      NoteChdReadError(lba);
      return false;
    }
    // For file images the mode is read from each sector's header; here the track's metadata type
    // decides the offset. Audio tracks yield their first 2,048 bytes.
    std::memcpy(buffer, raw + user_offset(mode), kCooked);
    return true;
  }
  return ReadFileSector(lba, buffer, false);
}

// The buffer must hold 2,352 bytes. Cooked CHD tracks return the bytes as stored in the frame,
// with no sync or header added.
bool ISOReader::ReadRawSector(uint32_t lba, uint8_t* buffer) {
  if (!open_ || !buffer) return false;
  if (chd_) {
    if (!read_chd_raw(chd_.get(), lba, buffer)) {
      NoteChdReadError(lba);
      return false;
    }
    return true;
  }
  return ReadFileSector(lba, buffer, true);
}

bool ISOReader::ReadSubChannelQ(uint32_t lba, uint8_t* q, bool* generated) {
  if (!q || !generated || !open_) return false;
  int32_t T = 1;
  // Picks the last track starting at or before lba, relying on tracks_ being in ascending order. A
  // sector in a pregap therefore still belongs to the preceding track.
  for (const CDTrack& t : tracks_) {
    if (t.start_lba > lba) break;
    T = t.number;
  }
  const CDTrack* tr = nullptr;
  for (const CDTrack& t : tracks_)
    if (t.number == T) {
      tr = &t;
      break;
    }
  uint32_t r = lba;
  if (tr) r = lba >= tr->start_lba ? lba - tr->start_lba : 0;
  // Audio and data tracks differ in the control byte's upper half. The absolute time runs 150
  // frames ahead of the LBA, two seconds at 75 frames per second.
  build_subchannel_q(q, (tr && tr->audio) ? 0x01 : 0x41, (uint32_t)T, r, lba + 150);
  *generated = true;
  return true;
}

void build_subchannel_q(uint8_t* q, uint8_t control, uint32_t track, uint32_t r, uint32_t a) {
  std::memset(q, 0, 12);
  q[0] = control;
  q[1] = bcd(track);
  q[2] = 0x01;
  // A minute is 60 x 75 = 4,500 frames. For r = 10,000 this gives 2 minutes, 13 seconds and 25
  // frames, stored as 0x02, 0x13, 0x25.
  q[3] = bcd(r / 4500);
  q[4] = bcd((r / 75) % 60);
  q[5] = bcd(r % 75);
  q[6] = bcd(a / 4500);
  q[7] = bcd((a / 75) % 60);
  q[8] = bcd(a % 75);
  uint16_t crc = (uint16_t)~crc16_q(q, 10);
  q[10] = (uint8_t)crc;
  q[11] = (uint8_t)(crc >> 8);
}

// ISO9660 stores these numbers twice, low byte first and then high byte first; only the first copy
// is read. Going byte by byte allows any alignment.
uint32_t ISOReader::Read733(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Expects the primary descriptor, type 1 with the CD001 mark, in sector 16. Returning false with
// error_ untouched means there is no such volume; a failed read leaves its cause there.
bool ISOReader::ParseVolumeDescriptor() {
  uint8_t s[kCooked];
  if (!ReadSector(16, s)) return false;
  if (s[0] != 1 || std::memcmp(s + 1, "CD001", 5) != 0) return false;
  volume_id_.clear();
  // Drops spaces and zero bytes anywhere in the 32-character field, not just at its end.
  for (int i = 40; i < 72; i++)
    if (s[i] != 0 && s[i] != 0x20) volume_id_.push_back((char)s[i]);
  // The root directory's record is embedded at byte 156, so these are its extent and size at +2
  // and +10, the same offsets ParseDirectoryRecord uses.
  root_lba_ = Read733(s + 158);
  root_size_ = Read733(s + 166);
  return true;
}

// The caller must make sure that rec[0] bytes are readable. The name starts at byte 33 and has to
// fit within that length, otherwise the record is rejected.
bool ISOReader::ParseDirectoryRecord(const uint8_t* rec, ISOFileEntry* out) {
  if (!rec || !out || rec[0] <= 32) return false;
  uint8_t nl = rec[32];
  if (nl == 0 || 33u + nl > rec[0]) return false;
  out->lba = Read733(rec + 2);
  out->size = Read733(rec + 10);
  out->directory = (rec[25] & 2) != 0;
  // assign(n, c): GCC 12 warns (-Wrestrict, falsely) on assigning a short
  // literal here once this is inlined.
  if (nl == 1 && rec[33] == 0) out->name.assign(1, '.');
  else if (nl == 1 && rec[33] == 1) out->name.assign(2, '.');
  else {
    out->name.clear();
    // Cuts the version suffix, so MAIN.EXE;1 is listed and found as MAIN.EXE.
    for (uint8_t i = 0; i < nl && rec[33 + i] != ';'; i++) out->name.push_back((char)rec[33 + i]);
  }
  return true;
}

std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(uint32_t lba, uint32_t size) {
  std::vector<ISOFileEntry> out;
  // LBA 0 stands for no root directory, as Open leaves it for a disc without a volume, and lists
  // nothing.
  if (!open_ || lba == 0 || size == 0 || size > kMaxDirectoryBytes) return out;
  const uint32_t sectors = (size + kCooked - 1) / kCooked;
  if ((uint64_t)lba + sectors > GetSectorCount()) {
    error_ = image_path_ + ": a directory at sector " + std::to_string(lba) + " runs past the end of the image, " +
             "which holds " + std::to_string(GetSectorCount()) + " sectors (truncated image)";
    return out;
  }
  std::vector<uint8_t> buf((size_t)sectors * kCooked, 0);
  for (uint32_t i = 0; i < sectors; i++)
    if (!ReadSector(lba + i, buf.data() + (size_t)i * kCooked)) return out;
  size_t o = 0;
  while (o < size) {
    // Records do not cross sector boundaries, so a zero length means the rest of the sector is
    // padding: from offset 2,000 the walk goes on at 2,048. A sector that begins with zero ends
    // the directory.
    if (buf[o] == 0) {
      if (o % kCooked == 0) break;
      o = (o / kCooked + 1) * kCooked;
      if (o >= size || buf[o] == 0) break;
    }
    size_t len = buf[o];
    // Keeps the whole record inside the buffer before it is parsed. Since len is nonzero here,
    // each pass moves forward.
    if (o + len > buf.size()) break;
    ISOFileEntry e;
    if (len > 32 && ParseDirectoryRecord(&buf[o], &e) && e.name != "." && e.name != "..") out.push_back(e);
    o += len;
  }
  return out;
}

std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string& directory) {
  if (!open_) return {};
  if (!root_lba_) error_ = volume_error_;  // why there is nothing to list
  std::vector<ISOFileEntry> root = ListFilesByLBA(root_lba_, root_size_);
  if (directory.empty()) return root;
  const std::string want = upper(directory);
  // Only directories directly under the root are searched, ignoring case. A recorded size of 0 is
  // read as one sector.
  for (const ISOFileEntry& e : root)
    if (e.directory && upper(e.name) == want) return ListFilesByLBA(e.lba, e.size ? e.size : kCooked);
  return {};
}

bool ISOReader::FindFile(const std::string& path, ISOFileEntry* out) {
  if (!open_ || !out) return false;
  error_.clear();  // a failed lookup leaves the cause here, or nothing for a missing file
  // Splits at the first slash, or at the first backslash if there is no slash. A leading separator
  // leaves dir empty, which means the root.
  size_t sep = path.find('/');
  if (sep == std::string::npos) sep = path.find('\\');
  std::string dir, leaf = path;
  if (sep != std::string::npos) {
    dir = path.substr(0, sep);
    leaf = path.substr(sep + 1);
  }
  const std::string want = upper(leaf);
  for (const ISOFileEntry& e : ListFiles(dir))
    if (upper(e.name) == want) {
      *out = e;
      return true;
    }
  return false;
}

// Returns the number of bytes copied, which is less than requested if a sector fails midway. The
// buffer needs room for the smaller of max_bytes and the file's size.
uint64_t ISOReader::ReadFile(const std::string& path, uint8_t* buffer, uint64_t max_bytes) {
  ISOFileEntry e;
  if (!buffer || !FindFile(path, &e)) return 0;
  uint64_t n = std::min<uint64_t>(max_bytes, e.size);
  uint64_t sectors = (n + kCooked - 1) / kCooked;
  if ((uint64_t)e.lba + sectors > GetSectorCount()) {
    error_ = path + ": file extent lies beyond the end of the disc image";
    return 0;
  }
  uint64_t done = 0;
  uint8_t sec[kCooked];
  for (uint64_t i = 0; i < sectors && open_; i++) {
    if (!ReadSector(e.lba + (uint32_t)i, sec)) break;
    // The last sector is usually partial: 5,000 bytes take three sectors, with 904 bytes copied
    // from the third.
    uint64_t take = std::min<uint64_t>(kCooked, n - done);
    std::memcpy(buffer + done, sec, (size_t)take);
    done += take;
  }
  return done;
}

// Answers 0 for a missing file as well as for an empty one.
uint32_t ISOReader::GetFileSize(const std::string& path) {
  ISOFileEntry e;
  return FindFile(path, &e) ? e.size : 0;
}

// Applies the format rules of OpenFiles to the first file alone, without mounting the image. *raw
// is written only when the answer is true.
bool ISOReader::FirstFileIsRaw(const std::string& image_path, bool* raw) {
  if (!raw) return false;
  std::string file = image_path;
  int32_t size = 0;
  if (KelvaneV4::path_has_extension_ci(image_path, ".cue")) {
    KelvaneV4::CueSheet sheet = KelvaneV4::parse_cue_sheet(image_path);
    if (!sheet.ok || sheet.files.empty()) return false;
    file = sheet.files[0].path.string();
    for (const auto& t : sheet.tracks) {
      if (t.file_index != 0 || t.sector_size == 0) continue;
      if (size && size != t.sector_size) return false;
      size = t.sector_size;
    }
  }
  std::string why;
  std::shared_ptr<std::FILE> in = open_image_file(file, &why);
  if (!in) return false;
  int64_t fsize = file_size(in.get());
  if (fsize <= 0) return false;
  if (size == 0) *raw = detect_raw(in.get(), fsize);
  else if (size == 2336) return false;
  else *raw = size == 2352;
  return true;
}

}  // namespace PS1
