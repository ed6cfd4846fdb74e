// Disc image reader: turns a BIN/CUE, ISO or CHD image into a linear range of
// 2,352-byte sectors (LBA 0 = first sector laid out), a track table, generated
// subchannel Q and an ISO9660 view of the data track. One reader per thread;
// it keeps its files open (each file once, however many FILE lines name it)
// and caches only the CHD's last hunk (read from hunk to hunk, workers decode
// the next few ahead of it). Only regular files are opened: a FIFO
// or device is refused at once. Failures are false / 0 / empty results;
// LastError() names the file and the problem (a truncated image, a damaged
// hunk, a read error with its sector).
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct ChdFile;
struct ChdAhead;

namespace PS1 {

struct CDTrack {
  int32_t number = 0;
  bool audio = false;
  uint32_t start_lba = 0;   // INDEX 01
  uint32_t pregap_lba = 0;  // start of INDEX 00 area / PREGAP gap; = start when none
};

struct BinSegment {
  std::string path;
  std::shared_ptr<std::FILE> file;  // shared by segments naming the same file
  uint32_t first_lba = 0;
  uint32_t sector_count = 0;  // whole sectors only
  bool raw = false;           // 2,352-byte sectors, else 2,048
};

struct BinSpan {
  uint32_t first_lba = 0;
  uint32_t count = 0;
  int32_t file_index = -1;  // -1: gap of zeros
  uint32_t file_sector = 0;
};

enum class CHDTrackMode : uint8_t {
  MODE1 = 0, MODE1_RAW, MODE2, MODE2_FORM1, MODE2_FORM2, MODE2_FORM_MIX, MODE2_RAW, AUDIO,
};

struct CHDSpan {
  uint32_t first_lba = 0;
  uint32_t count = 0;
  uint64_t frame_offset = 0;
  CHDTrackMode mode = CHDTrackMode::MODE1;
  bool has_data = false;
};

struct CHDState {
  ChdFile* chd = nullptr;
  ChdAhead* ahead = nullptr;  // started once the reads run from hunk to hunk
  bool ahead_tried = false;
  uint32_t hunk_run = 0;  // hunks read one after another so far
  uint32_t hunk_bytes = 0;
  uint32_t frames_per_hunk = 0;
  int32_t cached_hunk = -1;
  uint32_t total_sectors = 0;
  std::vector<uint8_t> hunk_buffer;
  std::vector<CHDSpan> spans;
  std::string error;  // last read failure
  ~CHDState();
};

struct ISOFileEntry {
  std::string name;
  uint32_t lba = 0;
  uint32_t size = 0;
  bool directory = false;
};

// Fills a 12-byte subchannel-Q record: control/ADR, track (BCD), index 1,
// relative and absolute MSF (BCD), and the complemented CRC-16 (low byte
// first in bytes 10-11).
void build_subchannel_q(uint8_t* q, uint8_t control, uint32_t track, uint32_t relative, uint32_t absolute);

// Reads one CHD frame's 2,352 sector bytes (audio returned little-endian).
bool read_chd_raw(CHDState* chd, uint32_t lba, uint8_t* out, CHDTrackMode* mode_out = nullptr);

class ISOReader {
 public:
  ISOReader();
  ~ISOReader();
  ISOReader(const ISOReader&) = delete;
  ISOReader& operator=(const ISOReader&) = delete;

  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return open_; }

  bool ReadSector(uint32_t lba, uint8_t* buffer);     // 2,048 bytes of user data
  bool ReadRawSector(uint32_t lba, uint8_t* buffer);  // 2,352 bytes
  bool ReadSubChannelQ(uint32_t lba, uint8_t* q12, bool* generated);
  std::optional<BinSpan> SpanForLBA(uint32_t lba) const;

  uint32_t GetSectorCount() const;
  int TrackCount() const { return (int)tracks_.size(); }
  uint32_t TrackStartLBA(int32_t number) const;
  uint32_t TrackPregapLBA(int32_t number) const;
  bool TrackIsAudio(int32_t number) const;
  const std::vector<CDTrack>& Tracks() const { return tracks_; }

  std::string GetVolumeID() const { return volume_id_; }
  std::string GetBinPath() const { return image_path_; }
  uint64_t GetRootDirectory() const { return ((uint64_t)root_size_ << 32) | root_lba_; }
  // Why the last Open or read failed ("<file>: <problem>"); empty otherwise.
  // After a successful Open it tells why no ISO9660 volume could be read
  // when a read failed (a truncated image, a damaged hunk); it stays empty
  // for a disc that simply has none.
  const std::string& LastError() const { return error_; }

  static uint32_t Read733(const uint8_t* p);
  bool ParseVolumeDescriptor();
  static bool ParseDirectoryRecord(const uint8_t* rec, ISOFileEntry* out);
  std::vector<ISOFileEntry> ListFilesByLBA(uint32_t lba, uint32_t size);
  std::vector<ISOFileEntry> ListFiles(const std::string& directory);
  bool FindFile(const std::string& path, ISOFileEntry* out);
  uint64_t ReadFile(const std::string& path, uint8_t* buffer, uint64_t max_bytes);
  uint32_t GetFileSize(const std::string& path);

  static bool FirstFileIsRaw(const std::string& image_path, bool* raw);

 private:
  bool OpenCHD(const std::string& path);
  bool OpenFiles(const std::string& path, bool cue);
  bool ReadFileSector(uint32_t lba, uint8_t* out, bool raw);
  bool Fail(const std::string& file, const std::string& what);
  void NoteChdReadError(uint32_t lba);
  void NotePastEnd(uint32_t lba);

  bool open_ = false;
  std::string volume_id_;
  std::string image_path_;
  uint32_t root_lba_ = 0, root_size_ = 0;
  std::vector<CDTrack> tracks_;
  std::vector<BinSegment> files_;
  std::vector<BinSpan> spans_;
  uint32_t sector_count_ = 0;
  std::unique_ptr<CHDState> chd_;
  std::string error_;
  std::string volume_error_;  // why the volume descriptor could not be read, when a read failed
};

}  // namespace PS1
