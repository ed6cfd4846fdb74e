// Save slots in the running program, headless, through the test switches
// that make the menu's requests: a slot saved by one process and loaded by
// another continues the game byte for byte, and slots that do not fit this
// game (cut short, another game, another version, the other RAM size, a
// damaged byte, a state that resumes nowhere) are refused with their
// reason while the game goes on exactly as if nothing had been asked.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/host/host_run.h"
#include "tests/host/state_probe.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kDemoFrameCounter = 0xF8C;  // the demo's frame count in its status words

std::string demo_cue() { return std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue"; }
bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }
int occurrences(const std::string& s, const std::string& part) {
  int n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

void write(const fs::path& p, const ProbeBytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// One headless run of the demo with the cards (and save states) in `cards`.
HostRun demo_run(const fs::path& dir, const fs::path& cards, int frames, const std::vector<std::string>& env) {
  std::vector<std::string> e = env;
  e.push_back("KELVANE_EXIT_AFTER_FRAMES=" + std::to_string(frames));
  return host_run_program({"--no-launcher", "--disc", demo_cue(), "--memcard-dir", cards.string()}, dir, e);
}

// Slot files carry the disc's identity after the entry PC; the demo's is
// read off the name of its first saved slot.
fs::path slot_file(const fs::path& cards, int slot) {
  const fs::path folder = cards / "savestates" / "openbios";
  std::string prefix;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("state_80010000_id_", 0) == 0 && name.size() > 11 &&
        name.compare(name.size() - 11, 11, "_slot00.pst") == 0)
      prefix = name.substr(0, name.size() - 11);
  }
  char tail[32];
  std::snprintf(tail, sizeof tail, "_slot%02d.pst", slot);
  return folder / (prefix.empty() ? std::string("no_slot00_yet") : prefix + tail);
}

TEST(SavestateRun, ASlotSavedByOneRunContinuesExactlyInAnother) {
  const fs::path dir = host_test_scratch("savestate_exact");
  const fs::path cards = dir / "cards";
  fs::create_directories(cards);
  HostRun a = demo_run(dir, cards, 300,
                       {"KELVANE_SAVE_SLOT_AT=1@120", "KELVANE_EXIT_STATE=" + (dir / "a.raw").string()});
  ASSERT_EQ(a.exit_code, 0) << a.output;
  EXPECT_TRUE(has(a.output, "savestate: SAVED slot 1 @ pc=0x")) << a.output;
  EXPECT_TRUE(has(a.output, "kelvane: Saved slot 1\n")) << a.output;
  EXPECT_TRUE(fs::exists(slot_file(cards, 0)));
  EXPECT_EQ(fs::file_size(fs::path(slot_file(cards, 0)).replace_extension("thumb")), 12u + 4u * 128u * 96u + 16u);

  HostRun b = demo_run(dir, cards, 190,
                       {"KELVANE_LOAD_SLOT_AT=1@10", "KELVANE_EXIT_STATE=" + (dir / "b.raw").string(),
                        "PSX_POST_LOAD_PROBE=1"});
  ASSERT_EQ(b.exit_code, 0) << b.output;
  EXPECT_TRUE(has(b.output, "savestate: LOADED slot 1 -> resuming pc=0x")) << b.output;
  // The load arms the drive's boost (the host frame then steps it per vblank).
  EXPECT_EQ(occurrences(b.output, "cdrom: savestate boost armed for 180 vblanks (delay cap 4096)\n"), 1) << b.output;
  EXPECT_TRUE(has(b.output, "kelvane: Loaded slot 1\n")) << b.output;
  const ProbeBytes ra = probe_read((dir / "a.raw").string()), rb = probe_read((dir / "b.raw").string());
  ASSERT_FALSE(ra.empty());
  EXPECT_TRUE(ra == rb) << "the two runs' machines differ at the end";
  uint32_t frames_a = 0, frames_b = 0;
  ASSERT_TRUE(state_ram_word(ra, kDemoFrameCounter, &frames_a));
  ASSERT_TRUE(state_ram_word(rb, kDemoFrameCounter, &frames_b));
  EXPECT_EQ(frames_b, frames_a);
  EXPECT_GT(frames_b, 190u) << "run B went on from the other run's frame 120";
}

TEST(SavestateRun, SlotsThatDoNotFitAreRefusedAndTheGameGoesOn) {
  const fs::path dir = host_test_scratch("savestate_refusals");
  const fs::path made = dir / "made";
  fs::create_directories(made);
  HostRun save = demo_run(dir, made, 40, {"KELVANE_SAVE_SLOT_AT=1@30"});
  ASSERT_EQ(save.exit_code, 0) << save.output;
  const ProbeBytes good = probe_read(slot_file(made, 0).string());
  ASSERT_GT(good.size(), 100u) << save.output;

  auto header = [&](int word, uint32_t value) {
    ProbeBytes b = good;
    for (int i = 0; i < 4; ++i) b[size_t(4 * word + i)] = uint8_t(value >> (8 * i));
    return b;
  };
  uint32_t cookie;
  std::memcpy(&cookie, &good[32], 4);
  // One byte flipped in the largest compressed section's stream: in its
  // checksum, which the stream's own check must catch (a byte of a raw
  // section is just another value, and a flip inside a long run of zeros can
  // leave the inflated bytes as they were).
  ProbeBytes flipped = good;
  {
    size_t at = 36, best = 0, best_len = 0;
    for (uint32_t n = 0; at + 16 <= good.size(); ++n) {
      uint32_t flags;
      uint64_t len;
      std::memcpy(&flags, &good[at + 4], 4);
      std::memcpy(&len, &good[at + 8], 8);
      if (flags == 1 && len > best_len) best = at + 16, best_len = size_t(len);
      at += 16 + size_t(len);
    }
    ASSERT_GT(best_len, 8u);
    flipped[best + best_len - 2] ^= 0x40;
  }
  struct Case {
    const char* what;
    ProbeBytes bytes;
    const char* reason;
  } cases[] = {
      {"cut short", ProbeBytes(good.begin(), good.begin() + long(good.size() / 2)), "Load failed slot 2: "},
      {"another game", header(3, 0x80020000u), "Load failed slot 3: entry=80020000(want 80010000)"},
      {"another version", header(1, 10), "Load failed slot 4: version=10(want 7..9)"},
      {"the other RAM size", header(8, cookie ^ 0x52414D38u), "Load failed slot 5: main_ram=8MiB(want 2MiB)"},
      {"a flipped byte", flipped, "Load failed slot 6: "},
      {"no resume address", state_with_resume_pc(good, 0), "Load failed slot 7: the state cannot resume at pc 0x00000000"},
  };
  // Two card folders alike: one run is asked for every bad slot, one is not.
  for (const char* run : {"asked", "plain"}) {
    fs::copy(made, dir / run, fs::copy_options::recursive);
    for (int i = 0; i < 6; ++i) write(slot_file(dir / run, i + 1), cases[i].bytes);
  }
  HostRun asked = demo_run(dir, dir / "asked", 60,
                           {"KELVANE_LOAD_SLOT_AT=2@10,3@12,4@14,5@16,6@18,7@20",
                            "KELVANE_EXIT_STATE=" + (dir / "asked.raw").string()});
  HostRun plain = demo_run(dir, dir / "plain", 60, {"KELVANE_EXIT_STATE=" + (dir / "plain.raw").string()});
  ASSERT_EQ(asked.exit_code, 0) << asked.output;
  ASSERT_EQ(plain.exit_code, 0) << plain.output;
  for (const Case& c : cases) EXPECT_TRUE(has(asked.output, std::string("kelvane: ") + c.reason)) << c.what << "\n" << asked.output;
  EXPECT_EQ(occurrences(asked.output, "savestate: LOAD FAILED slot "), 6) << asked.output;
  EXPECT_EQ(occurrences(asked.output, "savestate: LOADED"), 0) << asked.output;
  const ProbeBytes ra = probe_read((dir / "asked.raw").string()), rp = probe_read((dir / "plain.raw").string());
  ASSERT_FALSE(rp.empty());
  EXPECT_TRUE(ra == rp) << "a refused load changed the game";
}

// With OpenGL the picture lives in the renderer's own VRAM: the slot's
// thumbnail is taken from there, so it shows the demo, not black.
TEST(SavestateRun, ThumbnailsShowThePictureOpenGLDrew) {
  const fs::path dir = host_test_scratch("savestate_gl_thumb");
  const fs::path cards = dir / "cards";
  fs::create_directories(cards);
  HostRun r = host_run_program({"--no-launcher", "--disc", demo_cue(), "--memcard-dir", cards.string(), "--renderer",
                                "opengl", "--headless-opengl"},
                               dir, {"KELVANE_EXIT_AFTER_FRAMES=150", "KELVANE_SAVE_SLOT_AT=1@120"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_TRUE(has(r.output, "kelvane: renderer = opengl")) << r.output;
  const ProbeBytes thumb = probe_read(fs::path(slot_file(cards, 0)).replace_extension("thumb").string());
  ASSERT_EQ(thumb.size(), 12u + 4u * 128u * 96u + 16u) << r.output;  // and the state it shows
  size_t lit = 0;
  for (size_t i = 12; i + 4 <= thumb.size() - 16; i += 4) lit += (thumb[i] | thumb[i + 1] | thumb[i + 2]) != 0;
  EXPECT_GT(lit, 128u * 96u / 4) << "the thumbnail is black";
}

// A save the run was asked to make that fails ends the run with status 1,
// and a save-state folder that cannot be made is not announced as in use.
TEST(SavestateRun, AFailedSaveTheRunAskedForEndsItWithStatusOne) {
  const fs::path dir = host_test_scratch("savestate_failed_save");
  const fs::path cards = dir / "cards";
  fs::create_directories(cards);
  std::ofstream(cards / "savestates") << "a file where the folder would go";
  HostRun r = demo_run(dir, cards, 60, {"KELVANE_SAVE_SLOT_AT=1@30"});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_FALSE(has(r.output, "kelvane: save states in ")) << r.output;
  EXPECT_TRUE(has(r.output, "save states cannot be kept: the folder")) << r.output;
  EXPECT_TRUE(has(r.output, "kelvane: the save to slot 1 asked for")) << r.output;
  // A request for a frame the host drew while it loaded the disc, before
  // the slots were set up, fails the same way instead of never happening.
  const fs::path early = dir / "early";
  fs::create_directories(early);
  r = demo_run(dir, early, 30, {"KELVANE_SAVE_SLOT_AT=1@1"});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_TRUE(has(r.output, "kelvane: the save of slot 1 asked for at frame 1 comes before save states are ready"))
      << r.output;
}

// The same program on another disc (the demo's image under another volume
// name): it enters at the same address, yet the first disc's states are not
// offered to it, a load says why, and a state named before states carried
// their disc is left alone and reported.
TEST(SavestateRun, AnotherDiscEnteringAtTheSameAddressSeesNoneOfTheStates) {
  const fs::path dir = host_test_scratch("savestate_two_discs");
  const fs::path cards = dir / "cards";
  fs::create_directories(cards);
  std::string image;
  {
    std::ifstream in(std::string(KELVANE_DEMO_DISC_DIR) + "/demo.iso", std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(image.size(), 17u * 2048);
  std::memcpy(&image[16 * 2048 + 40], "OTHER_DISC", 10);
  const fs::path other = dir / "other.iso";
  std::ofstream(other, std::ios::binary) << image;

  HostRun save = demo_run(dir, cards, 60, {"KELVANE_SAVE_SLOT_AT=1@30"});
  ASSERT_EQ(save.exit_code, 0) << save.output;
  ASSERT_TRUE(fs::exists(slot_file(cards, 0))) << save.output;
  const std::string name = slot_file(cards, 0).filename().string();
  fs::copy_file(slot_file(cards, 0), cards / "savestates" / "openbios" / "state_80010000_slot03.pst");

  HostRun b = host_run_program({"--no-launcher", "--disc", other.string(), "--memcard-dir", cards.string()}, dir,
                               {"KELVANE_EXIT_AFTER_FRAMES=40", "KELVANE_LOAD_SLOT_AT=1@10"});
  ASSERT_EQ(b.exit_code, 0) << b.output;
  EXPECT_TRUE(has(b.output, "kelvane: Load failed slot 1: this disc has no state in the slot")) << b.output;
  EXPECT_FALSE(has(b.output, "savestate: LOADED")) << b.output;
  EXPECT_TRUE(has(b.output, "1 savestate(s) in ")) << "the unscoped file is reported\n" << b.output;
  EXPECT_TRUE(fs::exists(cards / "savestates" / "openbios" / "state_80010000_slot03.pst")) << "and left alone";

  HostRun a = demo_run(dir, cards, 40, {"KELVANE_LOAD_SLOT_AT=1@10"});
  ASSERT_EQ(a.exit_code, 0) << a.output;
  EXPECT_TRUE(has(a.output, "savestate: LOADED slot 1")) << "the first disc still has its state\n" << a.output;
  EXPECT_EQ(slot_file(cards, 0).filename().string(), name);
}

}  // namespace
