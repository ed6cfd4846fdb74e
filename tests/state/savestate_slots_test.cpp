// Save slots without a running guest: where files go in every scope, which
// requests are refused and why, what cancels them, the files a slot keeps
// (state, thumbnail, residency) and how each survives a failed write, the
// checks on bytes handed in from elsewhere, and the one-time move of older
// unscoped files into the BIOS folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/plat_file.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_threads.h"
#include "runtime/gpu/gpu.h"
#include "state/boot_state.h"
#include "state/savestate.h"
#include "tests/state/savestate_fixture.h"

namespace {

using namespace slots_fixture;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

std::string path_of(int slot) {
  char p[SAVESTATE_PATH_MAX];
  return savestate_slot_path(slot, p, sizeof p) ? std::string(p) : std::string();
}

using SlotNames = SlotsTest;

TEST_F(SlotNames, EveryScopeHasItsNameAndTooLongANameHasNone) {
  const std::string fp(64, 'a');
  struct Case {
    int disc;
    const char* content;
    int slot;
    const char* name;  // after the folder; "" none
  } cases[] = {
      {0, "", 0, "state_80010000_slot00.pst"},
      {0, "", 11, "state_80010000_slot11.pst"},
      {0, "", 12, ""},
      {0, "", -1, ""},
      {2, "", 3, "state_80010000_disc2_slot03.pst"},
      {0, fp.c_str(), 4, "state_80010000_mods_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa_slot04.pst"},
      {1, fp.c_str(), 5,
       "state_80010000_disc1_mods_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa_slot05.pst"},
      {0, "invalid", 0, ""},
  };
  for (const Case& c : cases) {
    savestate_reset();
    savestate_set_disc_scope(c.disc);
    EXPECT_EQ(savestate_set_content_scope(c.content), std::strcmp(c.content, "invalid") != 0) << c.content;
    configure();
    const std::string want = c.name[0] ? (root / "openbios" / c.name).string() : "";
    EXPECT_EQ(path_of(c.slot), want) << c.disc << " " << c.slot;
  }
  // Unconfigured: no file anywhere.
  savestate_reset();
  EXPECT_EQ(path_of(0), "");

  // The name limit: with both tokens a root that leaves the name at 599
  // bytes has one, a character more and it has none.
  const std::string fp64(64, 'b');
  const size_t tail_len = std::strlen("/state_80010000_disc2_mods__slot00.pst") + 64;
  for (size_t total : {size_t(599), size_t(600)}) {
    savestate_reset();
    savestate_set_disc_scope(2);
    savestate_set_content_scope(fp64.c_str());
    std::string dir = root.string();
    while (total - tail_len - dir.size() > 101) dir += "/" + std::string(99, 'd');
    dir += "/" + std::string(total - tail_len - dir.size() - 1, 'd');
    savestate_configure(dir.c_str(), kBios, kEntry, "", kBios);
    EXPECT_EQ(path_of(0).size(), total < 600 ? total : 0u) << total;
  }
}

// The disc's identity follows the entry PC (what a file name cannot hold is
// dropped); files named before it move to carry it when the caller knows
// they are this disc's, and otherwise stay where they are, unlisted.
TEST_F(SlotNames, TheDiscsIdentityScopesEverySlot) {
  const struct {
    const char* id;
    const char* name;
  } cases[] = {
      {"SLUS-09999", "state_80010000_id_SLUS-09999_disc2_slot03.pst"},
      {"h0123456789abcdef", "state_80010000_id_h0123456789abcdef_disc2_slot03.pst"},
      {"../x y", "state_80010000_id_xy_disc2_slot03.pst"},
      {"/ ", "state_80010000_disc2_slot03.pst"},
  };
  for (const auto& c : cases) {
    savestate_reset();
    savestate_set_disc_scope(2);
    savestate_set_disc_identity(c.id, 0);
    configure();
    EXPECT_EQ(path_of(3), (root / "openbios" / c.name).string()) << c.id;
  }

  for (const int migrate : {0, 1}) {
    SCOPED_TRACE(migrate);
    savestate_reset();
    fs::remove_all(root);
    configure();  // the BIOS folders and the marker
    const fs::path old_state = root / "openbios" / "state_80010000_slot04.pst";
    const fs::path old_thumb = root / "openbios" / "state_80010000_slot04.thumb";
    std::ofstream(old_state) << "state";
    std::ofstream(old_thumb) << "thumb";
    savestate_reset();
    savestate_set_disc_identity("SLUS-09999", migrate);
    CaptureStdout();
    configure();
    const std::string said = GetCapturedStdout();
    const fs::path new_state = root / "openbios" / "state_80010000_id_SLUS-09999_slot04.pst";
    EXPECT_EQ(fs::exists(new_state), migrate == 1);
    EXPECT_EQ(fs::exists(old_state), migrate == 0);
    EXPECT_EQ(fs::exists(root / "openbios" / "state_80010000_id_SLUS-09999_slot04.thumb"), migrate == 1);
    EXPECT_EQ(savestate_slot_exists(4), migrate);
    EXPECT_NE(said.find(migrate ? "now carry this disc's identity" : "are not listed"), std::string::npos) << said;
  }
}

TEST_F(SlotNames, RootsAreKeptWholeOrRefused) {
  const std::string slashes = root.string() + "///";
  savestate_configure(slashes.c_str(), kBios, kEntry, "openbios", kBios);
  EXPECT_EQ(std::string(savestate_root_dir()), root.string());
  EXPECT_EQ(std::string(savestate_dir()), (root / "openbios").string());
  EXPECT_TRUE(fs::is_directory(root / "openbios"));
  EXPECT_EQ(std::string(savestate_bios_token()), "openbios");

  // No token: the root is the slot folder.
  savestate_configure(root.c_str(), kBios, kEntry, "", kBios);
  EXPECT_EQ(std::string(savestate_dir()), root.string());

  // A root that does not fit is refused, not cut to another folder.
  const std::string long_root = "/" + std::string(520, 'r');
  CaptureStderr();
  savestate_configure(long_root.c_str(), kBios, kEntry, "openbios", kBios);
  const std::string err = GetCapturedStderr();
  EXPECT_TRUE(has(err, "is too long (521 characters, at most 511)")) << err;
  EXPECT_EQ(path_of(0), "");
  EXPECT_EQ(savestate_request_save(0), 0);
  EXPECT_EQ(toast(), "Save states are not available yet");

  uint32_t bios = 0, entry = 0;
  configure();
  savestate_get_integrity(&bios, &entry);
  EXPECT_EQ(bios, kBios);
  EXPECT_EQ(entry, kEntry);
}

using SlotRequests = SlotsTest;

TEST_F(SlotRequests, RefusalsComeInOrderWithTheirTexts) {
  struct Case {
    const char* what;
    bool configured, netplay, netplay_host, invalid_scope, blocked, mod_forbids;
    int slot;
    const char* printed;  // on standard error
    const char* shown;    // the toast ("" none)
  } cases[] = {
      {"netplay host", true, true, true, true, true, true, 0, "savestate: during netplay use host Shift+F / F (synced path)", ""},
      {"netplay guest", true, true, false, true, true, true, 0, "savestate: netplay guest cannot save/load (host-only)", ""},
      {"no verified plan", false, false, false, true, true, true, 0, "savestate: Save states require a verified content plan",
       "Save states require a verified content plan"},
      {"game mode", false, false, false, false, true, true, 0, "savestate: Save states are unavailable in this game mode",
       "Save states are unavailable in this game mode"},
      {"netplay mode", false, false, false, false, false, true, 0,
       "savestate: Save states are unavailable in this netplay mode", "Save states are unavailable in this netplay mode"},
      {"not configured", false, false, false, false, false, false, 0, "savestate: not configured",
       "Save states are not available yet"},
      {"slot 12", true, false, false, false, false, false, 12, "", ""},
  };
  for (const Case& c : cases) {
    for (int load = 0; load < 2; ++load) {
      savestate_reset();
      if (c.configured) configure();
      g_neighbours.netplay_active = c.netplay;
      g_neighbours.netplay_host = c.netplay_host;
      g_neighbours.mod_allows_states = !c.mod_forbids;
      if (c.invalid_scope) savestate_set_content_scope("invalid");
      savestate_set_title_blocked(c.blocked);
      toast();
      CaptureStderr();
      const int queued = load ? savestate_request_load(c.slot) : savestate_request_save(c.slot);
      const std::string err = GetCapturedStderr();
      EXPECT_EQ(queued, 0) << c.what;
      EXPECT_EQ(savestate_pending(), 0) << c.what;
      if (c.printed[0]) {
        EXPECT_TRUE(has(err, c.printed)) << c.what << ": " << err;
      } else {
        EXPECT_EQ(err, "") << c.what;
      }
      EXPECT_EQ(toast(), c.shown) << c.what;
      // The synchronised path skips the netplay refusal only.
      if (c.netplay && !load) {
        EXPECT_EQ(savestate_request_save_protocol(0), 0) << "refused further down";
      }
    }
  }
  // Loads need the HLE scheduler; saves do not.
  savestate_reset();
  configure();
  psx_hle_scheduler_set_default(0);
  psx_hle_scheduler_reset();
  CaptureStderr();
  EXPECT_EQ(savestate_request_load(1), 0);
  std::string err = GetCapturedStderr();
  EXPECT_TRUE(has(err, "PSX_HLE_SCHEDULER=0 run cannot load states")) << err;
  EXPECT_EQ(toast(), "Cannot load: this run uses the legacy thread scheduler");
  EXPECT_EQ(savestate_request_save(1), 1);
  psx_hle_scheduler_set_default(1);
  psx_hle_scheduler_reset();
}

TEST_F(SlotRequests, QueuedRequestsShowInTheStatusAndAScopeChangeCancelsThem) {
  configure();
  SavestateStatus st;
  savestate_get_status(&st);
  EXPECT_EQ(st.pending, 0);
  EXPECT_EQ(st.last_slot, -1);
  ASSERT_EQ(savestate_request_save(4), 1);
  ASSERT_EQ(savestate_request_load(6), 1);
  EXPECT_EQ(savestate_pending(), 1);
  char json[160];
  ASSERT_TRUE(savestate_status_json(json, sizeof json));
  EXPECT_STREQ(json, "\"generation\":0,\"pending\":1,\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":6");

  // Another plan: both requests fail, once each.
  EXPECT_EQ(savestate_set_content_scope(std::string(64, '0').c_str()), 1);
  EXPECT_EQ(savestate_pending(), 0);
  EXPECT_EQ(savestate_take_save_failed(), 1);
  EXPECT_EQ(savestate_take_save_failed(), 0);
  EXPECT_EQ(savestate_take_load_failed(), 1);
  EXPECT_EQ(savestate_take_load_failed(), 0);
  savestate_get_status(&st);
  EXPECT_EQ(st.pending, 0);

  // The same plan again changes nothing; a held blob goes with a block.
  ASSERT_EQ(savestate_request_save(1), 1);
  EXPECT_EQ(savestate_set_content_scope(std::string(64, '0').c_str()), 1);
  EXPECT_EQ(savestate_pending(), 1);
  const uint8_t blob[4] = {1, 2, 3, 4};
  ASSERT_EQ(savestate_request_load_blob_protocol(blob, sizeof blob), 1);
  savestate_set_title_blocked(1);
  EXPECT_EQ(savestate_pending(), 0);
  EXPECT_EQ(savestate_take_save_failed(), 1);
  EXPECT_EQ(savestate_take_load_failed(), 1);
  EXPECT_EQ(savestate_title_blocked(), 1);

  // Blobs: none, too large, not configured.
  savestate_set_title_blocked(0);
  EXPECT_EQ(savestate_request_load_blob_protocol(nullptr, 4), 0);
  EXPECT_EQ(savestate_request_load_blob_protocol(blob, 0), 0);
  EXPECT_EQ(savestate_request_load_blob_protocol(blob, size_t(SAVESTATE_BLOB_MAX_BYTES) + 1), 0);
  savestate_reset();
  CaptureStderr();
  EXPECT_EQ(savestate_request_load_blob_protocol(blob, sizeof blob), 0);
  EXPECT_TRUE(has(GetCapturedStderr(), "savestate: load_blob — not configured"));
  EXPECT_EQ(toast(), "");
}

using SlotFiles = SlotsTest;

TEST_F(SlotFiles, ThumbnailsReadBackOnlyWhenWhole) {
  configure();
  gpu_write_gp1(0x03000000u);  // display on
  uint16_t* vram = gpu_get_vram();
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 1024; ++x) vram[y * 1024 + x] = uint16_t(x < 160 ? 0x001F : 0x7C00);  // red | blue
  EXPECT_EQ(savestate_capture_thumb(2), 0) << "a picture of no state";
  put(slot_file(2), std::string("a state"));  // the picture names it, whatever it holds
  ASSERT_EQ(savestate_capture_thumb(2), 1);
  std::vector<uint32_t> px(SAVESTATE_THUMB_W * SAVESTATE_THUMB_H);
  ASSERT_EQ(savestate_read_thumb(2, px.data(), SAVESTATE_THUMB_W, SAVESTATE_THUMB_H), 1);
  EXPECT_EQ(px[0], 0xFFF80000u);           // left half red
  EXPECT_EQ(px[127], 0xFF0000F8u);         // right half blue
  EXPECT_EQ(savestate_read_thumb(2, px.data(), 64, 48), 0) << "only 128 x 96";
  EXPECT_EQ(savestate_read_thumb(3, px.data(), SAVESTATE_THUMB_W, SAVESTATE_THUMB_H), 0) << "none there";

  const Bytes good = slurp(slot_file(2, "thumb"));
  ASSERT_EQ(good.size(), 12u + 4u * 128u * 96u + 16u);
  struct Damage {
    const char* what;
    size_t at;
    uint8_t value;
    long cut;
  } damage[] = {{"magic", 0, 'X', 0}, {"width", 4, 64, 0}, {"height", 8, 48, 0}, {"short", 0, 'P', -4},
                {"long", 0, 'P', 4}};
  for (const Damage& d : damage) {
    Bytes b = good;
    b[d.at] = d.value;
    b.resize(size_t(long(b.size()) + d.cut), 0);
    put(slot_file(2, "thumb"), b);
    EXPECT_EQ(savestate_read_thumb(2, px.data(), SAVESTATE_THUMB_W, SAVESTATE_THUMB_H), 0) << d.what;
  }
  // A blanked display gives black.
  gpu_write_gp1(0x03000001u);
  ASSERT_EQ(savestate_capture_thumb(2), 1);
  ASSERT_EQ(savestate_read_thumb(2, px.data(), SAVESTATE_THUMB_W, SAVESTATE_THUMB_H), 1);
  EXPECT_EQ(px[64 * 128 + 64], 0xFF000000u);
}

TEST_F(SlotFiles, BytesFromElsewhereAreCheckedBeforeTheyTakeASlot) {
  configure();
  const Bytes state = take_state(&cpu);
  char reasons[192];
  EXPECT_EQ(savestate_slot_compatible(1, reasons, sizeof reasons), 0);
  EXPECT_STREQ(reasons, "missing");
  EXPECT_EQ(savestate_slot_exists(1), 0);

  put(slot_file(1, "thumb"), std::string("an old picture"));
  ASSERT_EQ(savestate_write_slot(1, state.data(), state.size()), 1);
  EXPECT_EQ(slurp(slot_file(1)), state);
  EXPECT_FALSE(fs::exists(slot_file(1, "thumb"))) << "the picture of the state it replaced";
  EXPECT_EQ(savestate_slot_exists(1), 1);
  int64_t when = 0;
  EXPECT_EQ(savestate_slot_mtime(1, &when), 1);
  EXPECT_GT(when, 0);
  EXPECT_EQ(savestate_slot_compatible(1, reasons, sizeof reasons), 1);
  uint8_t* back = nullptr;
  size_t size = 0;
  ASSERT_EQ(savestate_read_slot(1, &back, &size), 1);
  EXPECT_EQ(Bytes(back, back + size), state);
  std::free(back);

  struct Case {
    const char* what;
    Bytes bytes;
    const char* why;
  } cases[] = {
      {"another game", take_state(&cpu, false, kBios, 0x80020000u), "entry=80020000(want 80010000)"},
      {"another BIOS", take_state(&cpu, false, 0x1234u), "bios=00001234(want 0B105ADE)"},
      {"cut short", Bytes(state.begin(), state.begin() + 20), "missing_or_truncated"},
      {"over 16 MiB", Bytes(size_t(SAVESTATE_SLOT_MAX_BYTES) + 1, 0), "larger than 16 MiB"},
  };
  for (const Case& c : cases) {
    CaptureStderr();
    EXPECT_EQ(savestate_write_slot(1, c.bytes.data(), c.bytes.size()), 0) << c.what;
    const std::string err = GetCapturedStderr();
    EXPECT_TRUE(has(err, c.why)) << c.what << ": " << err;
    EXPECT_EQ(slurp(slot_file(1)), state) << c.what << ": the slot keeps its state";
  }
  // Not configured, or no such slot.
  CaptureStderr();
  EXPECT_EQ(savestate_write_slot(12, state.data(), state.size()), 0);
  EXPECT_TRUE(has(GetCapturedStderr(), "savestate: write_slot=12 failed (not configured / bad slot)"));

  // A state of another game in the slot: the check names it.
  put(slot_file(3), take_state(&cpu, false, kBios, 0x80020000u));
  EXPECT_EQ(savestate_slot_compatible(3, reasons, sizeof reasons), 0);
  EXPECT_TRUE(has(reasons, "entry=80020000(want 80010000)")) << reasons;
  savestate_reset();
  EXPECT_EQ(savestate_slot_compatible(3, reasons, sizeof reasons), 0);
  EXPECT_STREQ(reasons, "not_configured");
}

using SlotMigration = SlotsTest;

TEST_F(SlotMigration, OlderFilesMoveIntoTheirBiosFolderOnce) {
  auto header = [](uint32_t magic, uint32_t version, uint32_t bios) {
    Bytes b(64, 0);
    std::memcpy(&b[0], &magic, 4);
    std::memcpy(&b[4], &version, 4);
    std::memcpy(&b[8], &bios, 4);
    return b;
  };
  const uint32_t M = BOOT_STATE_MAGIC;
  put(root / "state_80010000_slot00.pst", header(M, 9, kBios));    // this open BIOS's: openbios
  put(root / "state_ABCD_slot01.pst", header(M, 7, kBios));        // short entry, still ours
  put(root / "state_80010000_slot02.pst", header(M, 9, 0x5555u));  // another BIOS: scph1001
  put(root / "state_80010000_slot03.pst", header(M, 6, kBios));    // too old to tell: scph1001
  put(root / "state_80010000_slot04.pst", std::string("tiny"));    // unreadable header: scph1001
  put(root / "state_80010000_slot05.pst", header(M, 9, kBios));    // taken in openbios/: skipped
  put(root / "state_80010000_slot00.thumb", std::string("stays"));
  put(root / "state_123456789_slot00.pst", header(M, 9, kBios));   // nine digits: not ours
  put(root / "state_80010000_slot5.pst", header(M, 9, kBios));     // one digit: not ours
  put(root / "state_80010000_slot06.pst.bak", header(M, 9, kBios));
  fs::create_directories(root / "openbios");
  put(root / "openbios" / "state_80010000_slot05.pst", std::string("already here"));

  CaptureStdout();
  configure();
  const std::string out = GetCapturedStdout();
  EXPECT_TRUE(has(out, "kelvane: savestate BIOS isolate — migrated 5 legacy .pst (skipped 1) under " + root.string()))
      << out;
  for (const char* n : {"state_80010000_slot00.pst", "state_ABCD_slot01.pst"})
    EXPECT_TRUE(fs::exists(root / "openbios" / n)) << n;
  for (const char* n : {"state_80010000_slot02.pst", "state_80010000_slot03.pst", "state_80010000_slot04.pst"})
    EXPECT_TRUE(fs::exists(root / "scph1001" / n)) << n;
  EXPECT_EQ(slurp(root / "openbios" / "state_80010000_slot05.pst"), Bytes({'a', 'l', 'r', 'e', 'a', 'd', 'y', ' ', 'h', 'e', 'r', 'e'}));
  for (const char* n : {"state_80010000_slot05.pst", "state_80010000_slot00.thumb", "state_123456789_slot00.pst",
                        "state_80010000_slot5.pst", "state_80010000_slot06.pst.bak"})
    EXPECT_TRUE(fs::exists(root / n)) << n << " stays";
  const Bytes marker = slurp(root / ".pst_bios_isolated");
  EXPECT_EQ(std::string(marker.begin(), marker.end()), "kelvane-pst-bios-isolated-v1\nmoved=5\nskipped=1\n");

  // A second start moves nothing, even new files.
  put(root / "state_80010000_slot07.pst", header(M, 9, kBios));
  CaptureStdout();
  configure();
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_TRUE(fs::exists(root / "state_80010000_slot07.pst"));
}

TEST_F(SlotMigration, FilesWithoutADiscTokenAreReportedWhenDiscsAreScoped) {
  fs::create_directories(root / "openbios");
  put(root / ".pst_bios_isolated", std::string("kelvane-pst-bios-isolated-v1\nmoved=0\nskipped=0\n"));
  put(root / "openbios" / "state_80010000_slot00.pst", std::string("x"));
  put(root / "openbios" / "state_80010000_slot01.pst", std::string("x"));
  put(root / "openbios" / "state_80010000_disc1_slot00.pst", std::string("x"));
  CaptureStdout();
  configure();
  EXPECT_EQ(GetCapturedStdout(), "") << "one disc: nothing to say";
  savestate_set_disc_scope(2);
  CaptureStdout();
  configure();
  const std::string out = GetCapturedStdout();
  EXPECT_TRUE(has(out, "kelvane: 2 savestate(s) in " + (root / "openbios").string() + " predate per-disc naming"))
      << out;
  // Changing the disc renames nothing: the other disc's states are not found.
  EXPECT_EQ(savestate_slot_exists(0), 0);
  savestate_set_disc_scope(1);
  EXPECT_EQ(savestate_slot_exists(0), 1);
}

}  // namespace
