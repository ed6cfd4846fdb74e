// Resident packs on ISO images made at test time, with the cache folder in
// a scratch directory: builds, stock checks, blob sharing, the cache key,
// cache files loaded, rejected and rebuilt, publish faults, pruning, and the
// reads, events and documents (parsed with an independent JSON reader).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mods/mod_resident.h"
#include "mods/mod_runtime.h"
#include "mods/psx_mod_plugin.h"
#include "platform/plat_file.h"
#include "runtime/core/memory.h"
#include "runtime/devices/psx_hash.h"
#include "tests/disc/disc_fixture.h"

using namespace KelvaneV4;
using fixture::Bytes;
namespace fs = std::filesystem;

namespace {

// The state is shared by the whole process. A change made through this reference outlasts the test
// that made it, which is why the fixture sets it up before each test and clears it afterwards.
RuntimeMods& M() { return mod_runtime_state(); }

// A name that is not among the first 128 counters reads as 0, so a counter that has not been
// listed yet can still be read. The counts run on from test to test, so the tests take a reading
// first and compare the difference.
uint64_t counter(const char* name) {
  const char* names[128];
  uint64_t counts[128], last[128], overflow = 0;
  const int n = psx_mod_counters_snapshot(names, counts, last, 128, &overflow);
  for (int i = 0; i < n; ++i)
    if (std::strcmp(names[i], name) == 0) return counts[i];
  return 0;
}

std::string sha_hex(const Bytes& b) {
  uint8_t d[32];
  psx_sha256_compute(b.data(), b.size(), d);
  // 64 hex digits for the 32 digest bytes, and one more place for the NUL that ends the returned
  // text.
  char hex[65];
  psx_sha256_hex(d, hex);
  return hex;
}

// Rounds up to whole 2,048-byte sectors and fills with zeros, the form in which a pack stores a
// file. 5,000 bytes give (5000 + 2047) / 2048 = 3 sectors, or 6,144 bytes; 100 bytes give 2,048; a
// length that is already a multiple stays as it is.
Bytes padded(Bytes b) {
  b.resize((b.size() + 2047) / 2048 * 2048, 0);
  return b;
}

nlohmann::json status() {
  // The buffer is static to keep 64 KiB off the stack. The parsed document owns its values, so a
  // later call that overwrites the buffer does not disturb an earlier result.
  static char buf[1 << 16];
  EXPECT_EQ(psx_resident_status_json(buf, sizeof buf), 1);
  return nlohmann::json::parse(buf);
}

// The default arguments ask for the full sequence range and for as many events as the ring can
// hold, so a bare events() returns everything still kept.
nlohmann::json events(uint64_t lo = 0, uint64_t hi = UINT64_MAX, uint32_t max = 8192) {
  static std::vector<char> buf(4 << 20);
  EXPECT_EQ(psx_resident_events_json(buf.data(), uint32_t(buf.size()), lo, hi, max), 1);
  return nlohmann::json::parse(buf.data());
}

class Resident : public testing::Test {
 protected:
  fixture::TempDir dir;
  // A.BIN and B.BIN both get the bytes of a, which is what makes blob sharing visible. The lengths
  // end inside a sector, so padding is exercised too: 3 sectors for a, 1 for c and 35 for big.
  Bytes a = fixture::pattern(5000, 1), c = fixture::pattern(100, 2), big = fixture::pattern(70000, 3);
  std::vector<PSXResidentEntry> entries;
  // The spec holds raw pointers into the entries vector, and the entries hold raw pointers to
  // digest texts. Both must stay alive, and the vector unmoved, while a prepare call runs.
  PSXResidentSpec spec{};
  void SetUp() override {
    // Drops the records and events of earlier tests. Without it the checks for exactly one record,
    // or for an event total of 0, would depend on the order in which the tests run.
    resident_reset_for_tests();
    RuntimeMods& m = M();
    m.plan = ModResolution{};
    m.plan.ok = true;
    // The fingerprint goes into the cache key, and an empty one turns caching off, so the cache
    // tests need some text here.
    m.plan.fingerprint = "fp-1";
    m.initialized = true;
    m.disc_patches_armed = false;
    m.effective_disc.clear();
    mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
    fixture::IsoLayout layout;
    layout.root = {{"A.BIN", a}, {"B.BIN", a}, {"C.BIN", c}, {"BIG.BIN", big}};
    fixture::write_file(dir / "disc.bin", fixture::to_raw_mode2(fixture::build_iso(layout), 0));
    // The disc files are read from this image while no other disc is set above. A test can swap
    // the disc by changing this path alone.
    m.source_disc = dir / "disc.bin";
    setenv("PSX_RESIDENT_CACHE", (dir / "cache").c_str(), 1);
    // A size of 0 and a null digest mean that nothing is expected of the file. It is still packed,
    // but without a digest it counts as modified.
    entries = {{"A.BIN", 0, nullptr}, {"B.BIN", 0, nullptr}, {"C.BIN", 0, nullptr}};
    spec.struct_size = sizeof spec;
    spec.title = "Zephrun";
    spec.format = "tracks";
    spec.entries = entries.data();
    spec.count = uint32_t(entries.size());
  }
  void TearDown() override {
    // The variable, the plan and the image path all refer to this test's own setup, whose folder
    // goes away with the fixture, so nothing later in the process may find them still set.
    unsetenv("PSX_RESIDENT_CACHE");
    M().initialized = false;
    M().plan = ModResolution{};
    M().source_disc.clear();
  }
  const PSXResidentPack* prepare() {
    // Tests assign new lists to entries, which may move the vector's storage or change its length.
    // Refreshing the pointer and the count here keeps the spec from pointing at the old storage.
    spec.entries = entries.data();
    spec.count = uint32_t(entries.size());
    return psx_resident_prepare(&spec);
  }
  nlohmann::json record() {
    nlohmann::json s = status();
    // Expects exactly one record, so it suits tests that keep to one title and format. With no
    // record it returns a null document instead of indexing past the end of the array.
    EXPECT_EQ(s.size(), 1u);
    return s.empty() ? nlohmann::json{} : s[0];
  }
  std::string path() { return record()["path"].get<std::string>(); }
};

TEST_F(Resident, BuildsTheFilesSharesIdenticalBytesAndPublishesAPrivateCache) {
  const PSXResidentPack* pack = prepare();
  ASSERT_NE(pack, nullptr) << status().dump();
  ASSERT_EQ(psx_resident_file_count(pack), 3u);
  uint32_t size = 0, stored = 0;
  const uint8_t* bytes = psx_resident_file(pack, 0, &size, &stored);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(size, 5000u);
  EXPECT_EQ(stored, 6144u);
  // The stored span is longer than the file: 6,144 bytes against 5,000. Comparing it with the
  // padded form checks that the last 1,144 bytes are zeros.
  EXPECT_EQ(Bytes(bytes, bytes + stored), padded(a));
  EXPECT_EQ(psx_resident_file(pack, 1, nullptr, nullptr), bytes) << "identical files share one blob";
  EXPECT_EQ(psx_resident_file(pack, 3, &size, &stored), nullptr);
  EXPECT_EQ(psx_resident_modified_files(pack), 3u) << "no digest: never stock";
  const nlohmann::json r = record();
  EXPECT_EQ(r["state"], "prepared");
  EXPECT_EQ(r["blobs"], 2);
  EXPECT_EQ(r["files"], 3);
  EXPECT_EQ(r["modified"], 3);
  const std::string p = r["path"];
  EXPECT_EQ(fs::path(p).parent_path(), dir / "cache" / "Zephrun");
  const std::string name = fs::path(p).filename();
  // The name is the format and a dash (7 characters), 32 more characters, and ".pack" (5), which
  // makes 44 in all.
  EXPECT_EQ(name.size(), std::string("tracks-").size() + 32 + 5);
  EXPECT_EQ(name.rfind("tracks-", 0), 0u);
  EXPECT_TRUE(fs::is_regular_file(p));
  struct stat st;
  ASSERT_EQ(stat((dir / "cache" / "Zephrun").c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type. 0700 means that the owner alone
  // can list or enter the folder. The size checked next is 96 + 60 + 96 + 6,144 + 2,048 = 8,444
  // bytes.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // 96 + 3 files + 2 blobs + the store (two blobs, the second 16-aligned).
  EXPECT_EQ(fs::file_size(p), 96u + 20 * 3 + 48 * 2 + 6144 + 2048);
}

TEST_F(Resident, StockNeedsTheDigestAndTheSizeAndStrictModeRefusesADifferentFile) {
  // The digest covers the padded 6,144 bytes, not the 5,000 bytes of the file, so an expected
  // digest must be made over whole sectors.
  const std::string good = sha_hex(padded(a));
  std::string upper = good;
  for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  const std::string wrong(64, '0');
  entries = {{"A.BIN", 5000, good.c_str()}, {"B.BIN", 4999, good.c_str()}, {"C.BIN", 0, upper.c_str()}};
  const PSXResidentPack* pack = prepare();
  ASSERT_NE(pack, nullptr);
  EXPECT_EQ(psx_resident_file_stock(pack, 0), 1u);
  EXPECT_EQ(psx_resident_file_stock(pack, 1), 0u) << "size differs";
  EXPECT_EQ(psx_resident_file_stock(pack, 2), 0u) << "uppercase digits never match";
  EXPECT_EQ(psx_resident_modified_files(pack), 2u);

  // In mode 1 a file that is not stock fails the whole pack instead of being counted. A.BIN passes
  // with a size of 0 because the size is then not compared, so the error names B.BIN, which has
  // the right digest but a size that is off by one.
  spec.mode = 1;
  entries = {{"A.BIN", 0, good.c_str()}, {"B.BIN", 4999, good.c_str()}};
  const uint64_t failed = counter("resident.prepare_failed");
  EXPECT_EQ(prepare(), nullptr);
  nlohmann::json r = record();
  EXPECT_EQ(r["state"], "failed");
  EXPECT_EQ(r["error"], "B.BIN: differs from the original disc");
  // The failed attempt replaces the earlier record of this title and format, and its file count is
  // back at 0, so no part of the refused pack is reported.
  EXPECT_EQ(r["files"], 0);
  EXPECT_EQ(counter("resident.prepare_failed"), failed + 1);

  entries = {{"NOPE.BIN", 0, nullptr}};
  EXPECT_EQ(prepare(), nullptr);
  EXPECT_EQ(record()["error"], "NOPE.BIN: not found on the disc");
}

TEST_F(Resident, InvalidSpecsAreCountedAndTouchNoRecord) {
  const uint64_t before = counter("resident.invalid_spec");
  const std::string short_sha(63, 'a');
  // Each case spoils one thing in an otherwise valid spec. The lambdas capture nothing, so they
  // convert to the plain function pointer held here.
  struct Case {
    const char* what;
    void (*edit)(PSXResidentSpec&, std::vector<PSXResidentEntry>&);
  } cases[] = {
      {"struct size", [](PSXResidentSpec& s, auto&) { s.struct_size = 71; }},
      {"no title", [](PSXResidentSpec& s, auto&) { s.title = nullptr; }},
      {"empty title", [](PSXResidentSpec& s, auto&) { s.title = ""; }},
      {"dot in title", [](PSXResidentSpec& s, auto&) { s.title = "a.b"; }},
      {"slash in title", [](PSXResidentSpec& s, auto&) { s.title = "a/b"; }},
      {"colon in title", [](PSXResidentSpec& s, auto&) { s.title = "a:b"; }},
      {"backslash in title", [](PSXResidentSpec& s, auto&) { s.title = "a\\b"; }},
      {"empty format", [](PSXResidentSpec& s, auto&) { s.format = ""; }},
      {"space in format", [](PSXResidentSpec& s, auto&) { s.format = "a b"; }},
      {"slash in format", [](PSXResidentSpec& s, auto&) { s.format = "../x"; }},
      {"mode 2", [](PSXResidentSpec& s, auto&) { s.mode = 2; }},
      {"no entries", [](PSXResidentSpec& s, auto&) { s.entries = nullptr; }},
      {"count 0", [](PSXResidentSpec& s, auto&) { s.count = 0; }},
      {"empty path", [](PSXResidentSpec&, auto& e) { e[0].path = ""; }},
      {"null path", [](PSXResidentSpec&, auto& e) { e[1].path = nullptr; }},
      {"63-digit digest", [](PSXResidentSpec&, auto& e) { e[2].sha256 = "abc"; }},
  };
  for (const Case& c : cases) {
    PSXResidentSpec s = spec;
    std::vector<PSXResidentEntry> e = entries;
    // The pointer is set before the edit runs. That lets an edit replace the pointer itself, as
    // "no entries" does, or change the entries that it points to.
    s.entries = e.data();
    c.edit(s, e);
    EXPECT_EQ(psx_resident_prepare(&s), nullptr) << c.what;
  }
  EXPECT_EQ(psx_resident_prepare(nullptr), nullptr);
  // Every refused call counts once: 16 cases and the null spec make 17.
  EXPECT_EQ(counter("resident.invalid_spec"), before + std::size(cases) + 1);
  // The refusal comes before any record is made and before the cache folder is created, so a bad
  // spec leaves no trace beside the counter.
  EXPECT_EQ(status(), nlohmann::json::array());
  EXPECT_FALSE(fs::exists(dir / "cache"));
}

TEST_F(Resident, WithoutAPlanNothingIsCached) {
  // An empty fingerprint can't tell one set of mods from another, so the pack is still built and
  // returned but not written to disk. The state text says so and the path stays empty.
  M().plan.fingerprint.clear();
  ASSERT_NE(prepare(), nullptr);
  const nlohmann::json r = record();
  EXPECT_EQ(r["state"], "prepared (uncached: no mod plan)");
  EXPECT_EQ(r["path"], "");
  EXPECT_FALSE(fs::exists(dir / "cache"));
}

TEST_F(Resident, WithoutTheVariableTheCacheIsTheUsersOwnSeamlessFolder) {
  unsetenv("PSX_RESIDENT_CACHE");
  const char* old = std::getenv("XDG_CACHE_HOME");
  // The value is copied because the setenv call below may invalidate the pointer that getenv
  // returned. The pointer itself is used later just to tell whether the variable was set.
  const std::string saved = old ? old : "";
  setenv("XDG_CACHE_HOME", (dir / "xdg").c_str(), 1);
  ASSERT_NE(prepare(), nullptr);
  const fs::path folder = dir / "xdg" / "kelvane" / "Zephrun" / "seamless";
  EXPECT_EQ(fs::path(path()).parent_path(), folder);
  struct stat st;
  // Both folder levels are checked, since a private folder inside a readable one would still show
  // its name to others.
  for (const fs::path& f : {folder.parent_path(), folder}) {
    ASSERT_EQ(stat(f.c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << f;
  }
  if (old) setenv("XDG_CACHE_HOME", saved.c_str(), 1); else unsetenv("XDG_CACHE_HOME");
}

TEST_F(Resident, TheKeyCoversModeAndMaxBytesButNotKeep) {
  uint8_t base[32], other[32];
  resident_key(spec, "fp", base);
  PSXResidentSpec s = spec;
  // keep decides how many older packs survive pruning and has no effect on what is in a pack. If
  // it entered the key, changing it would make a good cache file unreachable.
  s.keep = 9;
  resident_key(s, "fp", other);
  EXPECT_EQ(std::memcmp(base, other, 32), 0) << "keep";
  // The plus sign turns each lambda into a function pointer, so the three have one type and can
  // share a list.
  for (auto edit : {+[](PSXResidentSpec& x) { x.mode = 1; }, +[](PSXResidentSpec& x) { x.max_bytes = 737280000; },
                    +[](PSXResidentSpec& x) { x.format = "tracks2"; }}) {
    // Starting again from the base spec leaves one difference per pass. Otherwise a member missing
    // from the key could hide behind an earlier edit.
    s = spec;
    edit(s);
    resident_key(s, "fp", other);
    EXPECT_NE(std::memcmp(base, other, 32), 0);
  }
  resident_key(spec, "fp2", other);
  EXPECT_NE(std::memcmp(base, other, 32), 0) << "fingerprint";
}

TEST_F(Resident, ASecondRunIsVerifiedFromTheCacheWithoutReadingTheFiles) {
  ASSERT_NE(prepare(), nullptr);
  const std::string p = path();
  const auto verified = counter("resident.verified");
  // A.BIN changes on the image under the cache (its place stays): the
  // cached bytes come back, so the files were not read again.
  uint32_t lba = 0, size = 0;
  ASSERT_EQ(psx_mod_disc_file_extent("A.BIN", &lba, &size), 1);
  Bytes image = fixture::read_file(dir / "disc.bin");
  // A raw sector is 2,352 bytes, and in mode 2 form 1 the user data begins after 24 bytes of sync,
  // header and subheader. The byte changed is therefore the first one of A.BIN, and flipping all
  // its bits guarantees a different value.
  image[size_t(lba) * 2352 + 24] ^= 0xFF;
  fixture::write_file(dir / "disc.bin", image);
  const PSXResidentPack* first = prepare();
  ASSERT_NE(first, nullptr);
  // A pack built from the altered image would begin with a[0] ^ 0xFF, so getting a[0] proves where
  // the bytes came from.
  EXPECT_EQ(psx_resident_file(first, 0, nullptr, nullptr)[0], a[0]);
  EXPECT_EQ(record()["state"], "verified");
  EXPECT_EQ(counter("resident.verified"), verified + 1);
  EXPECT_EQ(path(), p);
  EXPECT_EQ(psx_resident_file_count(first), 3u);
  EXPECT_EQ(status().size(), 1u) << "one record per title and format";
}

TEST_F(Resident, DamagedTruncatedOrStaleCacheFilesAreRejectedAndRebuilt) {
  ASSERT_NE(prepare(), nullptr);
  const std::string p = path();
  // The whole file is kept, not just its digest, since it serves twice: as the source of each
  // damaged version and as the exact result that a rebuild must give.
  const Bytes good = fixture::read_file(p);
  // The cases go from the length to the header and then the contents. The file count 2 is wrong
  // because the pack has 3. The store byte lies 3,000 from the end, which is offset 5,192 in the
  // first blob: past the 5,000 bytes of A.BIN, so damage in the padding must be noticed as well.
  struct Case {
    const char* what;
    Bytes (*damage)(Bytes);
  } cases[] = {
      {"one byte longer", [](Bytes b) { b.push_back(0); return b; }},
      {"truncated", [](Bytes b) { b.resize(b.size() - 1); return b; }},
      {"shorter than a header", [](Bytes b) { b.resize(40); return b; }},
      {"magic", [](Bytes b) { b[0] ^= 1; return b; }},
      {"version", [](Bytes b) { b[8] = 2; return b; }},
      {"file count", [](Bytes b) { b[12] = 2; return b; }},
      {"stale key", [](Bytes b) { b[30] ^= 0x40; return b; }},
      {"table byte", [](Bytes b) { b[64 + 4] ^= 1; return b; }},
      {"store byte", [](Bytes b) { b[b.size() - 3000] ^= 1; return b; }},
      {"empty", [](Bytes) { return Bytes(); }},
  };
  for (const Case& c : cases) {
    // The damaged bytes go under the name that the unchanged spec leads to, so the next prepare
    // finds them and has to judge them by content.
    fixture::write_file(p, c.damage(good));
    const auto rejected = counter("resident.cache_rejected");
    EXPECT_NE(prepare(), nullptr) << c.what;
    // "prepared" means built again from the disc; an accepted cache file would have given
    // "verified".
    EXPECT_EQ(record()["state"], "prepared") << c.what;
    EXPECT_EQ(counter("resident.cache_rejected"), rejected + 1) << c.what;
    EXPECT_EQ(fixture::read_file(p), good) << c.what << ": republished";
  }
  // Something that is no file at the name: rejected, and it stays.
  fs::remove(p);
  // A directory can't be replaced by renaming a file over it, so publishing fails while the pack
  // itself is still returned from memory.
  fs::create_directory(p);
  EXPECT_NE(prepare(), nullptr);
  EXPECT_EQ(record()["state"].get<std::string>().rfind("prepared (memory only: cannot publish ", 0), 0u)
      << record().dump();
  fs::remove(p);
}

// A store of several MiB streams in while it is hashed: it loads whole,
// and a damaged blob early or late, or a file cut short, is refused.
TEST(ResidentCache, ALargeStoreLoadsWholeAndAnyDamageIsRefused) {
  fixture::TempDir dir;
  // Three blobs of 3,145,728 bytes make a store of 9,437,184 bytes.
  const uint32_t each = 3u << 20, files = 3;
  PSXResidentPack pack;
  const Bytes bytes = fixture::pattern(size_t(each) * files, 9);
  pack.data.assign(bytes.begin(), bytes.end());
  for (uint32_t i = 0; i < files; ++i) {
    ResidentBlob b{uint64_t(i) * each, each, {}};
    psx_sha256_compute(pack.data.data() + b.offset, b.size, b.sha256);
    pack.blobs.push_back(b);
    // The members are the LBA, the size, the stored size, the stock flag and the blob index. The
    // files follow each other on the disc: 3 MiB is 1,536 sectors, so they start at 100, 1,636 and
    // 3,172.
    pack.files.push_back({100 + i * (each / 2048), each, each, 0, i});
  }
  resident_index_lba(pack);
  // The same key must be given to publish and to load, because a file with a different key is
  // refused as stale.
  const uint8_t key[32] = {3};
  const std::string p = (dir / "big.pack").string();
  std::string error;
  ASSERT_TRUE(resident_publish(p, pack, key, &error)) << error;
  const Bytes good = fixture::read_file(p);
  const auto loaded = resident_load(p, key, files);
  ASSERT_NE(loaded, nullptr);
  // The form of std::equal with four iterators also compares the lengths, so a store that loaded
  // short fails here instead of passing on its common part.
  EXPECT_TRUE(std::equal(loaded->data.begin(), loaded->data.end(), pack.data.begin(), pack.data.end()));
  EXPECT_EQ(loaded->blobs.size(), size_t(files));
  struct Case {
    const char* what;
    // Offsets count from the end because the store is the last part of the file. each * files - 10
    // from the end is thus byte 10 of the store, whatever the size of the tables before it.
    size_t flip;  // from the end; 0: none
    size_t cut;
  } cases[] = {
      {"a byte of the first blob", size_t(each) * files - 10, 0},
      {"a byte of the last blob", 10, 0},
      {"cut short", 0, 1},
      {"cut inside the first blob", 0, size_t(each) * files - 100},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    if (c.flip) b[b.size() - c.flip] ^= 1;
    // The cut comes after the flip, so a flip offset refers to the full file. Cutting each * files
    // - 100 bytes leaves the tables whole and 100 bytes of the first blob.
    b.resize(b.size() - c.cut);
    fixture::write_file(p, b);
    EXPECT_EQ(resident_load(p, key, files), nullptr) << c.what;
  }
}

TEST_F(Resident, APublishFaultKeepsTheOldFileAndTheRunGoesOnFromMemory) {
  ASSERT_NE(prepare(), nullptr);
  const std::string p = path();
  Bytes old = fixture::read_file(p);
  old.push_back(1);  // rejected, so the next prepare publishes again
  fixture::write_file(p, old);
  const auto failed = counter("resident.cache_write_failed");
  // With the rename failing, the new pack has been written but can't take its name. The old file
  // must still be there byte for byte, even though it is one that the loader rejects.
  plat_file_inject_fault(PLAT_FAULT_RENAME);
  EXPECT_NE(prepare(), nullptr);
  EXPECT_EQ(record()["state"], "prepared (memory only: cannot publish " + p + ")");
  EXPECT_EQ(fixture::read_file(p), old);
  EXPECT_EQ(counter("resident.cache_write_failed"), failed + 1);
  // The old file is still invalid, so this prepare tries to publish again and now fails earlier,
  // while writing the temporary file.
  plat_file_inject_fault(PLAT_FAULT_WRITE);
  EXPECT_NE(prepare(), nullptr);
  const std::string state = record()["state"];
  // Just the start of the text is compared, since the temporary name may go on after ".tmp".
  EXPECT_EQ(state.rfind("prepared (memory only: cannot write " + p + ".tmp", 0), 0u) << state;
  EXPECT_EQ(fixture::read_file(p), old);
  // The folder is searched after both faults, so a temporary left behind by either of them shows
  // up here.
  for (const auto& e : fs::directory_iterator(fs::path(p).parent_path()))
    EXPECT_EQ(e.path().extension(), ".pack") << "no temporary left: " << e.path();
}

TEST_F(Resident, ALinkPlantedAtTheCacheNameIsReplacedNotFollowed) {
  ASSERT_NE(prepare(), nullptr);
  const std::string p = path();
  fixture::write_file(dir / "outside", Bytes{1, 2, 3});
  fs::remove(p);
  // A writer that opened this name directly would write through the link into the outside file. A
  // rename replaces the link itself, which is what the checks below tell apart.
  fs::create_symlink(dir / "outside", p);
  EXPECT_NE(prepare(), nullptr);
  EXPECT_EQ(record()["state"], "prepared");
  EXPECT_EQ(fixture::read_file(dir / "outside"), (Bytes{1, 2, 3}));
  EXPECT_FALSE(fs::is_symlink(p));
  EXPECT_TRUE(fs::is_regular_file(p));
}

TEST_F(Resident, PruningKeepsTheNewestOlderPacksOfTheFormatPrefix) {
  ASSERT_NE(prepare(), nullptr);
  const fs::path folder = fs::path(path()).parent_path();
  const auto now = fs::file_time_type::clock::now();
  int age = 0;
  for (const char* name : {"tracks-old1.pack", "tracks-old2.pack", "tracks-old3.pack", "tracks-x-y.pack",
                           "other-1.pack", "tracks-note.txt"}) {
    fixture::write_file(folder / name, Bytes{0});
    // The files get ages of 1 to 6 hours in list order, so "old1" is the newest of them and all
    // are older than the pack just prepared.
    fs::last_write_time(folder / name, now - std::chrono::hours(++age));
  }
  // One older pack may stay beside the current one. keep is not in the key, so this prepare finds
  // the existing cache file, and pruning has to happen on such a run as well.
  spec.keep = 1;
  ASSERT_NE(prepare(), nullptr);
  EXPECT_TRUE(fs::exists(path()));
  EXPECT_TRUE(fs::exists(folder / "tracks-old1.pack")) << "the newest older pack";
  for (const char* gone : {"tracks-old2.pack", "tracks-old3.pack", "tracks-x-y.pack"})
    EXPECT_FALSE(fs::exists(folder / gone)) << gone << " (the prefix alone decides)";
  // These two survive for different reasons: one lacks the "tracks-" prefix, and the other has it
  // but does not end in ".pack".
  EXPECT_TRUE(fs::exists(folder / "other-1.pack"));
  EXPECT_TRUE(fs::exists(folder / "tracks-note.txt"));
}

TEST_F(Resident, AnImageMadeByGenisoimageIsReadAsItsOwnFilesAre) {
  const std::string tool = fixture::genisoimage_path();
  if (tool.empty()) GTEST_SKIP() << "genisoimage is not installed";
  // 300,000 bytes are 146 full sectors and 992 bytes more, so the track ends inside its 147th
  // sector.
  const Bytes track = fixture::pattern(300000, 9), note = fixture::pattern(10, 8);
  fs::create_directories(dir / "root");
  fixture::write_file(dir / "root" / "TRACK.DAT", track);
  fixture::write_file(dir / "root" / "NOTE.TXT", note);
  fixture::write_file(dir / "root" / "COPY.DAT", track);
  ASSERT_EQ(fixture::run_tool(tool + " -quiet -o " + (dir / "made.iso").string() + " " + (dir / "root").string()), 0);
  M().source_disc = dir / "made.iso";
  const std::string digest = sha_hex(padded(track));
  // COPY.DAT gives a size of 0 and is still stock, as its digest alone decides. NOTE.TXT has the
  // right size but no digest, so it is the one modified file counted below.
  entries = {{"TRACK.DAT", 300000, digest.c_str()}, {"NOTE.TXT", 10, nullptr}, {"COPY.DAT", 0, digest.c_str()}};
  spec.mode = 0;
  const PSXResidentPack* pack = prepare();
  ASSERT_NE(pack, nullptr) << status().dump();
  EXPECT_EQ(psx_resident_file_stock(pack, 0), 1u);
  EXPECT_EQ(psx_resident_file_stock(pack, 2), 1u);
  EXPECT_EQ(psx_resident_modified_files(pack), 1u);
  EXPECT_EQ(psx_resident_file(pack, 0, nullptr, nullptr), psx_resident_file(pack, 2, nullptr, nullptr));
  uint32_t size = 0, stored = 0;
  const uint8_t* n = psx_resident_file(pack, 1, &size, &stored);
  EXPECT_EQ(Bytes(n, n + size), note);
  EXPECT_EQ(stored, 2048u);
  const uint32_t lba = psx_resident_file_lba(pack, 0);
  uint32_t file = 9;
  // Sector 146 counted from 0 is the last one. Asking for 1,000 bytes there takes the 992 left in
  // the file and 8 bytes of padding, which the stored span covers.
  const uint8_t* last = psx_resident_find_lba(pack, lba + 146, 1000, &file);
  ASSERT_NE(last, nullptr) << "the last sector holds 300,000 - 146 x 2,048 bytes and its padding";
  // Both names have the same contents, and if they share a place on the image either index is a
  // correct answer.
  EXPECT_TRUE(file == 0 || file == 2);
  EXPECT_EQ(last[0], track[146 * 2048]);
}

// ---- derived blobs -------------------------------------------------------------

struct DeriveCase {
  int mode;  // 0 emit a tagged half of each file; 1 name another file; 2 fail with a text; 3 fail bare
};

int derive(PSXResidentSink* sink, uint32_t file, const uint8_t* data, uint32_t len, int, void* user) {
  const int mode = static_cast<DeriveCase*>(user)->mode;
  // The last parameter byte carries the file index, so a blob returned with the parameters of
  // another file would be noticed.
  const uint8_t params[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, uint8_t(file)};
  // file + 1 names an entry that exists but is not the one being derived, while 99 in the next
  // line lies past the list. The test expects a different error text for the two.
  if (mode == 1) return psx_resident_emit(sink, file + 1, 7, params, data, 4);
  if (mode == 2) return psx_resident_emit(sink, 99, 0, nullptr, data, 4);
  if (mode == 3) return 0;
  // A null sink and null data are refused with 0. These refusals must not spoil the good blob
  // emitted afterwards; the test still counts exactly three.
  EXPECT_EQ(psx_resident_emit(nullptr, file, 0, nullptr, data, 1), 0);
  EXPECT_EQ(psx_resident_emit(sink, file, 0, nullptr, nullptr, 1), 0);
  return psx_resident_emit(sink, file, 0x100 + file, params, data, len / 2);
}

TEST_F(Resident, DerivedBlobsAreStoredForTheirOwnFileAndCachedWithThePack) {
  DeriveCase dc{0};
  spec.derive = derive;
  // The callback gets this address back on each call, so dc must outlive every prepare below.
  // Changing dc.mode later changes what the callback does without touching the spec.
  spec.derive_user = &dc;
  const PSXResidentPack* pack = prepare();
  ASSERT_NE(pack, nullptr) << status().dump();
  ASSERT_EQ(psx_resident_derived_count(pack), 3u);
  uint32_t file = 9, tag = 0, size = 0;
  uint8_t params[16] = {};
  const uint8_t* d = psx_resident_derived(pack, 2, &file, &tag, params, &size);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(file, 2u);
  EXPECT_EQ(tag, 0x102u);
  EXPECT_EQ(params[15], 2);
  // The callback is given the stored length, so half of the single sector of C.BIN is 1,024 bytes.
  // The first 100 of them are the file and the rest is padding.
  EXPECT_EQ(size, 1024u);
  EXPECT_EQ(Bytes(d, d + 100), c);
  EXPECT_EQ(psx_resident_derived(pack, 3, &file, &tag, params, &size), nullptr);
  EXPECT_EQ(record()["derived"], 3);
  // The second pack comes from the cache file, so the tag and the parameters read from it show
  // that they are written and loaded along with the blobs.
  const PSXResidentPack* again = prepare();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(record()["state"], "verified");
  d = psx_resident_derived(again, 2, &file, &tag, params, &size);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(tag, 0x102u);
  EXPECT_EQ(params[0], 1);

  for (auto [mode, error] : {std::pair{1, "A.BIN: derived blob names another file"},
                             std::pair{2, "A.BIN: derive failed"}, std::pair{3, "A.BIN: derive failed"}}) {
    dc.mode = mode;
    // A new format gives a new key, so the pack cached above can't answer in place of the
    // callback. It also adds a record of its own, which is why the last record is read below and
    // not record().
    spec.format = mode == 1 ? "d1" : mode == 2 ? "d2" : "d3";
    EXPECT_EQ(prepare(), nullptr);
    const nlohmann::json s = status();
    EXPECT_EQ(s.back()["state"], "failed");
    EXPECT_EQ(s.back()["error"], error) << mode;
  }
}

// ---- reads, events, documents ------------------------------------------------

TEST_F(Resident, SectorLookupsStayInsideTheStoredBytesOfTheNearestFileBelow) {
  entries = {{"BIG.BIN", 0, nullptr}};
  const PSXResidentPack* pack = prepare();
  ASSERT_NE(pack, nullptr);
  const uint32_t lba = psx_resident_file_lba(pack, 0);
  uint32_t stored = 0;
  const uint8_t* bytes = psx_resident_file(pack, 0, nullptr, &stored);
  ASSERT_EQ(stored, 71680u);  // 35 sectors, the last partly used
  struct Case {
    // The stored span is 35 sectors. At lba + 34, 2,048 bytes fit exactly and 2,049 do not. At lba
    // + 35 an empty read is still accepted as the end of the span, but one byte is not. The
    // highest LBA is refused even for 0 bytes.
    uint32_t lba, bytes;
    bool found;
  } cases[] = {
      {lba - 1, 1, false},     {lba, 2048, true},       {lba + 34, 2048, true}, {lba + 34, 2049, false},
      {lba + 34, 1, true},     {lba + 35, 0, true},     {lba + 35, 1, false},   {lba + 1000, 1, false},
      {0xFFFFFFFFu, 0, false},
  };
  for (const Case& k : cases) {
    uint32_t file = 77;
    const uint8_t* p = psx_resident_find_lba(pack, k.lba, k.bytes, &file);
    if (!k.found) {
      EXPECT_EQ(p, nullptr) << k.lba - lba << "+" << k.bytes;
      continue;
    }
    EXPECT_EQ(p, bytes + size_t(k.lba - lba) * 2048) << k.lba - lba << "+" << k.bytes;
    EXPECT_EQ(file, 0u);
  }
  EXPECT_EQ(psx_resident_find_lba(nullptr, lba, 1, nullptr), nullptr);
  EXPECT_EQ(psx_resident_file_count(nullptr), 0u);
  EXPECT_EQ(psx_resident_file_lba(pack, 1), 0u);
}

TEST(ResidentLookup, FilesAtOneLbaAnswerWithEitherAndTheIndexHoldsEveryFile) {
  PSXResidentPack pack;
  pack.data.assign(8192, 0);
  pack.blobs = {{0, 4096, {}}, {4096, 2048, {}}};
  pack.files = {{100, 4000, 4096, 0, 0}, {100, 2048, 2048, 0, 1}};
  // Filled by hand in place of resident_index_lba: the file indexes in order of LBA, and beside
  // them the LBAs themselves. The direct table stays empty, so the lookup works from these two
  // lists.
  pack.lba_index = {0, 1};
  pack.lba_keys = {100, 100};
  uint32_t file = 9;
  // Both files at LBA 100 store at least 2,048 bytes, so the read fits whichever of them is
  // chosen.
  ASSERT_NE(psx_resident_find_lba(&pack, 100, 2048, &file), nullptr);
  EXPECT_TRUE(file == 0 || file == 1);
  EXPECT_EQ(psx_resident_find_lba(&pack, 99, 1, &file), nullptr);
}

// The direct table answers as the search over the sorted LBAs does: files
// out of order, two at one LBA, gaps between files, LBAs before the first
// and past the last; a spread too wide for a table still finds its files.
TEST(ResidentLookup, TheDirectTableAnswersAsTheSearchDoes) {
  PSXResidentPack pack;
  pack.data.assign(32768, 0);
  pack.blobs = {{0, 8192, {}}, {8192, 2048, {}}, {10240, 4096, {}}, {14336, 2048, {}}, {16384, 6144, {}}};
  pack.files = {{110, 2048, 2048, 1, 3}, {100, 8192, 8192, 0, 0}, {104, 4096, 4096, 1, 2},
                {100, 2048, 2048, 1, 1}, {112, 6000, 6144, 0, 4}};
  resident_index_lba(pack);
  // The table covers the LBAs from the first file to the start of the last one: 112 - 100 + 1 =
  // 13.
  ASSERT_EQ(pack.lba_direct.size(), 13u);
  // The fourth member of a file is its stock flag. It is 0 for the files at 112 and for the larger
  // one at 100, which gives 2.
  EXPECT_EQ(pack.modified_files, 2u);
  PSXResidentPack searched = pack;
  // Without the direct table the same lookup falls back to the sorted LBAs, so the two packs
  // differ in method and not in data.
  searched.lba_direct.clear();
  for (uint32_t lba = 90; lba < 125; ++lba)
    for (uint32_t bytes : {0u, 1u, 2048u, 4096u, 8192u}) {
      // Both start at the same odd value, so a lookup that misses must leave or set the index in
      // the same way by either method.
      uint32_t a = 99, b = 99;
      const uint8_t* direct = psx_resident_find_lba(&pack, lba, bytes, &a);
      const uint8_t* search = psx_resident_find_lba(&searched, lba, bytes, &b);
      // The packs own separate copies of the store, so their pointers can't be compared. Offsets
      // into the store can, with -1 for a miss.
      EXPECT_EQ(direct ? direct - pack.data.data() : -1, search ? search - searched.data.data() : -1)
          << lba << "+" << bytes;
      EXPECT_EQ(a, b) << lba << "+" << bytes;
    }
  // LBA 114 is the third sector of the file at 112. Its offset 4,096 plus 2,048 bytes reaches
  // exactly the 6,144 bytes stored.
  EXPECT_EQ(psx_resident_find_lba(&pack, 114, 2048, nullptr), pack.data.data() + 16384 + 4096);
  EXPECT_EQ(psx_resident_find_lba(&pack, 0xFFFFFFFFu, 0, nullptr), nullptr);

  PSXResidentPack wide;
  wide.data.assign(4096, 0);
  wide.blobs = {{0, 2048, {}}, {2048, 2048, {}}};
  // The two starts are 16,777,216 sectors apart, so a direct table would need over 16 million
  // entries for two files.
  wide.files = {{5, 2048, 2048, 0, 0}, {5 + (1u << 24), 2048, 2048, 0, 1}};
  resident_index_lba(wide);
  EXPECT_TRUE(wide.lba_direct.empty());
  uint32_t file = 9;
  EXPECT_EQ(psx_resident_find_lba(&wide, 5 + (1u << 24), 2048, &file), wide.data.data() + 2048);
  EXPECT_EQ(file, 1u);
  EXPECT_EQ(psx_resident_find_lba(&wide, 6, 1, &file), nullptr);
}

// A pack whose only file is empty has an empty store: its file is still
// there (a valid empty span), unlike an index past the end.
TEST(ResidentLookup, AnEmptyFileIsAnEmptySpanNotAMissingFile) {
  PSXResidentPack pack;
  pack.blobs = {{0, 0, {}}};
  pack.files = {{100, 0, 0, 0, 0}};
  pack.derived = {{0, 7, {}, 0}};
  pack.lba_index = {0};
  pack.lba_keys = {100};
  uint32_t size = 9, stored = 9;
  // The store is an empty vector, whose data() may be null. The lookup must give some non-null
  // address here, since null is the answer for an index that does not exist.
  EXPECT_NE(psx_resident_file(&pack, 0, &size, &stored), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(stored, 0u);
  EXPECT_NE(psx_resident_find_lba(&pack, 100, 0, nullptr), nullptr);
  EXPECT_NE(psx_resident_derived(&pack, 0, nullptr, nullptr, nullptr, &size), nullptr);
  EXPECT_EQ(psx_resident_file(&pack, 1, &size, &stored), nullptr);
}

TEST_F(Resident, TheEventRingKeepsTheNewest8192AndTheDocumentsFilterAndEscape) {
  EXPECT_EQ(events()["total"], 0);
  EXPECT_EQ(events()["capacity"], 8192);
  // The call returns the served value as it was passed, 5 included, so a caller can record a read
  // and pass its result on in one expression. 8,200 events overrun the ring by 8, so the oldest
  // left has sequence number 8.
  for (int i = 0; i < 8200; ++i) EXPECT_EQ(psx_resident_record("read", i, uint32_t(i), 2048, i & 1 ? 5 : 0), i & 1 ? 5 : 0);
  nlohmann::json e = events();
  EXPECT_EQ(e["total"], 8200);
  ASSERT_EQ(e["entries"].size(), 8192u);
  EXPECT_EQ(e["entries"][0]["seq"], 8);
  EXPECT_EQ(e["entries"][0]["served"], 0);
  EXPECT_EQ(e["entries"][1]["served"], 1) << "served is normalised in the event";
  EXPECT_EQ(e["entries"][8191]["lba"], 8199);
  e = events(0, UINT64_MAX, 3);
  ASSERT_EQ(e["entries"].size(), 3u);
  EXPECT_EQ(e["entries"][0]["seq"], 8197) << "the newest, oldest first";
  // A range whose low end is above its high end selects nothing, while the total still counts
  // every event recorded.
  EXPECT_EQ(events(5, 4)["entries"].size(), 0u);
  EXPECT_EQ(events(5, 4)["total"], 8200);
  EXPECT_EQ(events(0, UINT64_MAX, 0)["entries"].size(), 0u);

  std::string op = "a long operation name that goes past thirty-one bytes";
  psx_resident_record(op.c_str(), -1, 1, 2, 1);
  // The new text has the same length, so it overwrites the old characters where they are. An event
  // that held just the pointer would now show a row of x.
  op.assign(op.size(), 'x');  // the caller's text changes; the event keeps its copy
  psx_resident_record(nullptr, -2, 0, 0, 0);
  psx_resident_record("", -3, 0, 0, 0);
  e = events(0, UINT64_MAX, 3);
  EXPECT_EQ(e["entries"][0]["op"], "a long operation name that goes");
  EXPECT_EQ(e["entries"][0]["file"], -1);
  EXPECT_EQ(e["entries"][1]["op"], "?");
  EXPECT_EQ(e["entries"][2]["op"], "?");

  // A buffer exactly the text's length has no room for the NUL.
  std::vector<char> buf(1 << 20);
  ASSERT_EQ(psx_resident_events_json(buf.data(), uint32_t(buf.size()), 0, UINT64_MAX, 2), 1);
  const uint32_t len = uint32_t(std::strlen(buf.data()));
  std::vector<char> exact(len, '#');
  EXPECT_EQ(psx_resident_events_json(exact.data(), len, 0, UINT64_MAX, 2), 0);
  EXPECT_EQ(exact[0], '#') << "nothing written";
  // One byte more than the text is exactly enough, which fixes the limit from the other side.
  std::vector<char> room(len + 1);
  EXPECT_EQ(psx_resident_events_json(room.data(), len + 1, 0, UINT64_MAX, 2), 1);
  EXPECT_EQ(psx_resident_events_json(nullptr, 1 << 20, 0, UINT64_MAX, 2), 0);
}

TEST_F(Resident, TheStatusDocumentEscapesTextsAndWritesOnlyWhenItFits) {
  char buf[16];
  ASSERT_EQ(psx_resident_status_json(buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "[]");
  // "[]" takes 3 bytes with its NUL, so a buffer of 2 is refused.
  EXPECT_EQ(psx_resident_status_json(buf, 2), 0);
  // With no plan the pack is not cached, so this odd title does not have to serve as a folder
  // name.
  M().plan.fingerprint.clear();
  spec.title = "Zeph\nrun \"q\"";
  ASSERT_NE(prepare(), nullptr);
  std::vector<char> text(4096);
  ASSERT_EQ(psx_resident_status_json(text.data(), uint32_t(text.size())), 1);
  // The raw text is searched before parsing, because a JSON reader would accept other ways of
  // escaping the newline and hide which one was written.
  EXPECT_NE(std::strstr(text.data(), "\"title\":\"Zeph\\u000arun \\\"q\\\"\""), nullptr) << text.data();
  const nlohmann::json s = nlohmann::json::parse(text.data());
  EXPECT_EQ(s[0]["title"], "Zeph\nrun \"q\"");
  EXPECT_TRUE(s[0]["ms"].is_number());
  // B.BIN adds nothing, as it shares the blob of A.BIN: 3 sectors and 1 sector make 8,192 bytes.
  EXPECT_EQ(s[0]["bytes"], 6144 + 2048);
  const uint32_t len = uint32_t(std::strlen(text.data()));
  EXPECT_EQ(psx_resident_status_json(text.data(), len), 0);
}

TEST_F(Resident, GuestRangesHashInOrderAndABackwardRangeFails) {
  ASSERT_EQ(memory_init(nullptr), 0);
  Bytes ram(600);
  for (size_t i = 0; i < ram.size(); ++i) {
    // The values wrap at 256 but differ from one byte to the next, so bytes hashed in the wrong
    // order change the digest.
    ram[i] = uint8_t(i * 7 + 1);
    psx_host_write_byte(0x80010000u + uint32_t(i), ram[i]);
  }
  const std::string all = sha_hex(ram);
  // The middle range is empty and adds nothing. The outer two meet at offset 300, so the three
  // hash as one run of 600 bytes.
  const PSXResidentRange whole[] = {{0x80010000u, 0x80010000u + 300}, {0x80010000u + 300, 0x80010000u + 300},
                                    {0x80010000u + 300, 0x80010000u + 600}};
  EXPECT_EQ(psx_resident_guest_ranges_match(whole, 3, all.c_str()), 1);
  std::string upper = all;
  for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(psx_resident_guest_ranges_match(whole, 3, upper.c_str()), 0);
  EXPECT_EQ(psx_resident_guest_ranges_match(whole, 3, (all + "0").c_str()), 0);
  EXPECT_EQ(psx_resident_guest_ranges_match(whole, 2, all.c_str()), 0);
  // The backward range replaces the empty one. If it were merely skipped, the 600 bytes would
  // still match, so the result 0 shows that the range itself fails the call.
  const PSXResidentRange backward[] = {whole[0], {0x80010010u, 0x80010000u}, whole[2]};
  EXPECT_EQ(psx_resident_guest_ranges_match(backward, 3, all.c_str()), 0);
  EXPECT_EQ(psx_resident_guest_ranges_match(whole, 0, all.c_str()), 0);
  EXPECT_EQ(psx_resident_guest_ranges_match(nullptr, 3, all.c_str()), 0);
  EXPECT_EQ(psx_resident_guest_ranges_match(whole, 3, nullptr), 0);
}

}  // namespace
