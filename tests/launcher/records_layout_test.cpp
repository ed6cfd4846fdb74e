// The shared records' layout, field by field: each record's list (one row
// per field of its table: name, offset, size) against what the compiler
// laid out, so a misplaced field fails by name; the lists must also cover
// their records whole, with no field left out, and hold as many rows as the
// record has fields.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "launcher/api/psx_menu_api.h"
#include "launcher/api/vantro_c_api.h"
#include "launcher/api/vantro_mod_api.h"
#include "launcher/api/vantro_netplay_api.h"

namespace {

struct Row {
  const char* name;
  size_t want_offset, want_size;
  size_t offset, size;
};

struct Record {
  const char* name;
  size_t want_size, size;
  size_t want_fields;
  std::vector<Row> rows;
};

#define ROW(T, f, off, sz) Row{#f, off, sz, offsetof(T, f), VANTRO_SIZEOF_FIELD(T, f)},
#define RECORD(T, size, fields, LIST) Record{#T, size, sizeof(T), fields, {LIST(ROW, T)}}

const std::vector<Record>& records() {
  static const std::vector<Record> k = {
      RECORD(VantroCSettings, 11204, 81, VANTRO_SETTINGS_LAYOUT),
      RECORD(VantroCGameInfo, 1184, 150, VANTRO_GAME_INFO_LAYOUT),
      RECORD(VantroCNetplayLaunch, 248, 24, VANTRO_NETPLAY_LAUNCH_LAYOUT),
      RECORD(VantroCDisc, 24, 3, VANTRO_DISC_LAYOUT),
      RECORD(VantroCDiscVerify, 272, 9, VANTRO_DISC_VERIFY_LAYOUT),
      RECORD(VantroCBiosVerify, 176, 5, VANTRO_BIOS_VERIFY_LAYOUT),
      RECORD(VantroCMemcard, 24, 3, VANTRO_MEMCARD_LAYOUT),
      RECORD(VantroCModLink, 320, 2, VANTRO_MOD_LINK_LAYOUT),
      RECORD(VantroCModPackage, 4148, 15, VANTRO_MOD_PACKAGE_LAYOUT),
      RECORD(VantroCModFeature, 4412, 19, VANTRO_MOD_FEATURE_LAYOUT),
      RECORD(VantroCModOption, 1128, 12, VANTRO_MOD_OPTION_LAYOUT),
      RECORD(VantroCModChoice, 256, 2, VANTRO_MOD_CHOICE_LAYOUT),
      RECORD(VantroCModResource, 2344, 10, VANTRO_MOD_RESOURCE_LAYOUT),
      RECORD(VantroCModVersion, 40, 3, VANTRO_MOD_VERSION_LAYOUT),
      RECORD(VantroCModDiagnostic, 900, 5, VANTRO_MOD_DIAGNOSTIC_LAYOUT),
      RECORD(VantroCModProvider, 264, 34, VANTRO_MOD_PROVIDER_LAYOUT),
      RECORD(VantroCNetplayLobby, 240, 14, VANTRO_NETPLAY_LOBBY_LAYOUT),
      RECORD(VantroCNetplayMember, 424, 19, VANTRO_NETPLAY_MEMBER_LAYOUT),
      RECORD(VantroCNetplayChatMessage, 412, 7, VANTRO_NETPLAY_CHAT_MESSAGE_LAYOUT),
      RECORD(VantroCNetplayOnlinePlayer, 184, 7, VANTRO_NETPLAY_ONLINE_PLAYER_LAYOUT),
      RECORD(VantroCNetplayRuleset, 292, 5, VANTRO_NETPLAY_RULESET_LAYOUT),
      RECORD(VantroCNetplayFound, 204, 6, VANTRO_NETPLAY_FOUND_LAYOUT),
      RECORD(VantroCNetplayLobbyMod, 684, 8, VANTRO_NETPLAY_LOBBY_MOD_LAYOUT),
      RECORD(VantroCNetplayNeedMod, 200, 5, VANTRO_NETPLAY_NEED_MOD_LAYOUT),
      RECORD(VantroCNetplayLocalAddress, 128, 2, VANTRO_NETPLAY_LOCAL_ADDRESS_LAYOUT),
      RECORD(PsxMenuHost, 144, 18, PSX_MENU_HOST_LAYOUT),
      RECORD(PsxMenuProvider, 72, 9, PSX_MENU_PROVIDER_LAYOUT),
  };
  return k;
}

TEST(RecordsLayout, EveryFieldSitsWhereItsTableSays) {
  for (const Record& r : records()) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.size, r.want_size) << r.name << " size";
    EXPECT_EQ(r.rows.size(), r.want_fields) << r.name << " field count";
    for (const Row& f : r.rows) {
      EXPECT_EQ(f.offset, f.want_offset) << r.name << "." << f.name << " offset";
      EXPECT_EQ(f.size, f.want_size) << r.name << "." << f.name << " size";
    }
  }
}

// The lists are the records' whole tables: fields follow one another with
// at most alignment padding between them and after the last, so a field
// dropped from a list (or from the struct) shows as a hole.
TEST(RecordsLayout, ListsCoverTheirRecords) {
  for (const Record& r : records()) {
    SCOPED_TRACE(r.name);
    size_t end = 0;
    for (const Row& f : r.rows) {
      ASSERT_GE(f.want_offset, end) << r.name << "." << f.name << " overlaps the field before it";
      EXPECT_LT(f.want_offset - end, 8u) << "a hole before " << r.name << "." << f.name;
      end = f.want_offset + f.want_size;
    }
    EXPECT_LE(end, r.want_size);
    EXPECT_LT(r.want_size - end, 8u) << "a hole at the end of " << r.name;
  }
}

TEST(RecordsLayout, NetplayTableEntriesInTheirOrder) {
  struct Entry {
    int number;
    const char* name;
    size_t offset;
  };
  const std::vector<Entry> entries = {
#define NETPLAY_ENTRY(n, fill, result, name, params) {n, #name, offsetof(VantroCNetplayCallbacks, name)},
      VANTRO_NETPLAY_ENTRIES(NETPLAY_ENTRY)
#undef NETPLAY_ENTRY
  };
  ASSERT_EQ(entries.size(), size_t(VANTRO_NETPLAY_ENTRY_COUNT));
  EXPECT_EQ(offsetof(VantroCNetplayCallbacks, ctx), 0u);
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].number, int(i) + 1) << entries[i].name << " is out of order";
    EXPECT_EQ(entries[i].offset, size_t(8 * entries[i].number)) << entries[i].name;
  }
  EXPECT_EQ(sizeof(VantroCNetplayCallbacks), 8u * 126);
}

}  // namespace
