// Game options: game_options.toml into its records with every refusal, the
// persisted file's name for any game id, reading "<id>.options" back (keys
// taken exactly, bounds compared before narrowing, over-long lines dropped,
// newer formats discarded), the store hook, the save at exit through the
// atomic file layer with a fault at each step, and the diagnostics report.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "config/game_options.h"
#include "config_test_util.h"
#include "platform/plat_file.h"
#include "runtime/core/memory.h"
#include "tests/diag/mini_json.h"

using namespace KelvaneV4;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The report as the diagnostics server asks for it (3,072 bytes), or with
// room for every field.
std::string report(int size = 3072) {
  static char buf[16384];
  const int n = game_options_debug_json(buf, size);
  return std::string(buf, size_t(n > 0 ? n : 0));
}

JVal parsed_report(int size = 3072) {
  JVal v;
  std::string err;
  const std::string text = report(size);
  EXPECT_TRUE(json_parse(text, &v, &err)) << err << "\n" << text;
  return v;
}

// Two options in low RAM: "speed" (one byte, 0..10) and "volume" (two bytes,
// no range), persisted in a scratch folder.
struct Options {
  ScratchDir dir;
  fs::path file = dir.root() / "ZR.options";
  uint32_t addrs[2] = {0x80000F80, 0x80000F82};
  uint32_t sizes[2] = {1, 2};
  const char* names[2] = {"speed", "volume"};
  int32_t mins[2] = {0, INT32_MIN};
  int32_t maxs[2] = {10, INT32_MAX};

  Options() {
    EXPECT_EQ(memory_init(nullptr), 0);
    game_options_set_reader(psx_read_byte);  // as the host wires it
    plat_file_inject_fault(PLAT_FAULT_NONE);
  }
  ~Options() { game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0); }
  int arm(const std::string& file_text) {
    if (!file_text.empty()) dir.write("ZR.options", file_text);
    return game_options_configure(file.string().c_str(), addrs, sizes, names, mins, maxs, 2);
  }
  uint32_t speed() const { return psx_game_option_store(0x80000F80, 0xEE); }
  uint32_t volume() const { return psx_game_option_store(0xA0000F82, 0xEE); }  // any alias
};

const char kHeader[] = "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\n";

}  // namespace

TEST(GameOptions, OptionsFileIntoRecords) {
  GameProject p;
  EXPECT_TRUE(load_game_options("").empty());
  EXPECT_TRUE(load_game_options(p.dir.root() / "game_options.toml").empty());
  EXPECT_TRUE(load_game_options(p.dir.write("game_options.toml", "title = 1\n")).empty());
  const std::vector<GameOption> o = load_game_options(p.dir.write(
      "game_options.toml",
      "[[option]]\nname = \"speed\"\naddr = \"0x800D1234\"\nsize = 1\ninit_store_pc = \"80012340\"\nmin = 1\n"
      "max = 9\n[[option]]\nname = \"volume\"\naddr = \"800D1236\"\nsize = 2\nmin = -5\n"
      "[[option]]\nname = \"edge\"\naddr = \"0\"\nsize = 2\nmin = -2147483648\nmax = 2147483647\n"));
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].name, "speed");
  EXPECT_EQ(o[0].addr, 0x800D1234u);
  EXPECT_EQ(o[0].size, 1u);
  EXPECT_EQ(o[0].init_store_pc, 0x80012340u);
  EXPECT_TRUE(o[0].has_range);
  EXPECT_EQ(o[0].min, 1);
  EXPECT_EQ(o[0].max, 9);
  // min without max counts for nothing.
  EXPECT_EQ(o[1].size, 2u);
  EXPECT_EQ(o[1].init_store_pc, 0u);
  EXPECT_FALSE(o[1].has_range);
  EXPECT_EQ(o[1].min, 0);
  EXPECT_EQ(o[2].min, INT32_MIN);
  EXPECT_EQ(o[2].max, INT32_MAX);
}

TEST(GameOptions, OptionsFileRefusals) {
  GameProject p;
  const std::string opt = "[[option]]\nname = \"speed\"\naddr = \"0x800D1234\"\n";
  const struct {
    std::string text, want;
  } cases[] = {
      {opt + "size = 4\n", "game_options [[option]] 'speed' size must be 1 or 2: 4"},
      {opt + "size = 0\n", "game_options [[option]] 'speed' size must be 1 or 2: 0"},
      {opt + "size = 4294967297\n", "game_options [[option]] 'speed' size must be 1 or 2: 4294967297"},
      {opt + "size = 1\nmin = 5\nmax = 4\n", "game_options 'speed' max (4) < min (5)"},
      {opt + "size = 1\nmax = 2147483648\n",
       "game_options 'speed' max out of range (-2147483648..2147483647): 2147483648"},
      {opt + "size = 1\nmax = 1\nmin = -2147483649\n",
       "game_options 'speed' min out of range (-2147483648..2147483647): -2147483649"},
      {"[[option]]\nname = \"speed\"\naddr = \"zz\"\nsize = 1\n",
       "config field 'game_options [[option]] 'speed' addr': expected hex string, got 'zz' (stoul)"},
      {opt + "size = 1\ninit_store_pc = \"\"\n",
       "config field 'game_options 'speed' init_store_pc': expected hex string, got '' (stoul)"},
  };
  const fs::path path = p.dir.root() / "game_options.toml";
  for (const auto& c : cases) {
    p.dir.write("game_options.toml", c.text);
    try {
      load_game_options(path);
      ADD_FAILURE() << "loaded: " << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(first_line(e.what()), c.want);
      EXPECT_NE(std::string(e.what()).find(path.string() + ":"), std::string::npos) << e.what();
    }
  }
  // The library's errors: a missing key, a wrong type, broken TOML.
  for (const std::string& text : {std::string("[[option]]\nname = \"a\"\naddr = \"1\"\n"), opt + "size = \"1\"\n",
                                  std::string("[[option]\n")}) {
    p.dir.write("game_options.toml", text);
    EXPECT_THROW(load_game_options(path), std::runtime_error) << text;
  }
}

TEST(GameOptions, FileNameFromTheGameId) {
  const struct {
    const char* id;
    const char* name;
  } cases[] = {
      {"ZR", "ZR.options"},       {"SLUS-00001_v1.2", "SLUS-00001_v1.2.options"},
      {"", "game.options"},       {"../x", "game.options"},
      {".hidden", "game.options"}, {"a/b", "game.options"},
      {"a\\b", "game.options"},   {"a b", "game.options"},
      {"..", "game.options"},     {"caf\xC3\xA9", "game.options"},
  };
  for (const auto& c : cases) EXPECT_EQ(game_options_file_name(c.id), c.name) << c.id;
}

TEST(GameOptions, ReadingThePersistedFile) {
  const struct {
    std::string text;
    int64_t speed, volume;  // -1: not loaded (the game's value stands)
    int matched, rejected;
    const char* why;
  } cases[] = {
      {"speed=3\nvolume=4660\n", 3, 4660, 2, 0, "plain lines"},
      {"# comment\n\n\r\nno equals sign\nspeed=7\r\n", 7, -1, 1, 0, "skipped lines, CRLF"},
      {"speed = 3\nspeed =4\n", -1, -1, 0, 0, "blanks around = match nothing"},
      {"Speed=3\n", -1, -1, 0, 0, "case-sensitive"},
      {"speed=0x0A\nvolume=010\n", 10, 8, 2, 0, "automatic base"},
      {"speed=11\n", -1, -1, 0, 1, "above max"},
      {"speed=-1\n", -1, -1, 0, 1, "below min"},
      {"speed=4294967297\nvolume=4294967297\n", -1, -1, 0, 2, "compared before narrowing"},
      {"volume=-2147483648\n", -1, 0x80000000, 1, 0, "bound itself"},
      {"speed=5\nspeed=99\nspeed=6\n", 6, -1, 2, 1, "the last valid line wins"},
      {"speed=zz\n", 0, -1, 1, 0, "no number reads 0"},
      {"format_version=2\nspeed=3\nvolume=5\n", -1, -1, 0, 0, "newer format"},
      {"speed=3\nformat_version=2\n", -1, -1, 0, 0, "newer format later in the file"},
      {"format_version=0\nspeed=3\n", 3, -1, 1, 0, "older format"},
      {"speed=1\n" + std::string(250, 'a') + "speed=3\n", 1, -1, 1, 0, "over-long line dropped whole"},
      {"speed=" + std::string(248, '0') + "4\n", 4, -1, 1, 0, "255 characters fit"},
      {"speed=" + std::string(248, '0') + "4", 4, -1, 1, 0, "last line without a line feed"},
  };
  for (const auto& c : cases) {
    Options o;
    EXPECT_EQ(o.arm(c.text), 2) << c.why;
    EXPECT_EQ(o.speed(), c.speed < 0 ? 0xEEu : uint32_t(c.speed)) << c.why;
    EXPECT_EQ(o.volume(), c.volume < 0 ? 0xEEu : uint32_t(c.volume)) << c.why;
    const JVal r = parsed_report();
    EXPECT_EQ(r["matched"].num, c.matched) << c.why;
    EXPECT_EQ(r["rejected"].num, c.rejected) << c.why;
    EXPECT_EQ(r["have_file"].num, c.matched > 0 ? 1 : 0) << c.why;
    EXPECT_EQ(r["fopen"].num, 1) << c.why;
    EXPECT_EQ(r["version_rejected"].num, c.text.find("format_version=2") != std::string::npos ? 1 : 0) << c.why;
  }
}

TEST(GameOptions, ArmingLimits) {
  Options o;
  // No file yet: armed, nothing remembered, the game's values stand.
  EXPECT_EQ(o.arm(""), 2);
  EXPECT_EQ(o.speed(), 0xEEu);
  EXPECT_EQ(parsed_report()["fopen"].num, 0);
  EXPECT_EQ(psx_game_option_store(0x80000F84, 9), 9u);  // no option there

  // A path that does not fit is refused whole, not cut.
  const std::string long_path = "/tmp/" + std::string(1020, 'p');
  EXPECT_EQ(game_options_configure(long_path.c_str(), o.addrs, o.sizes, o.names, o.mins, o.maxs, 2), -1);
  EXPECT_EQ(parsed_report()["count"].num, 0);
  EXPECT_EQ(game_options_configure(nullptr, o.addrs, o.sizes, o.names, o.mins, o.maxs, 2), 0);

  // 33 options keep 32; a null name is "f", a long name is cut to 31, any
  // size but 2 is 1, absent bounds take any value.
  uint32_t addrs[33], sizes[33];
  const char* names[33];
  const std::string long_name(40, 'n');
  for (int i = 0; i < 33; ++i) {
    addrs[i] = 0x80001000u + 4u * uint32_t(i);
    sizes[i] = i == 1 ? 2 : 4;
    names[i] = i == 0 ? nullptr : i == 2 ? long_name.c_str() : "x";
  }
  o.dir.write("many.options", "f=1\n" + std::string(31, 'n') + "=-7\n");
  EXPECT_EQ(game_options_configure((o.dir.root() / "many.options").string().c_str(), addrs, sizes, names, nullptr,
                                   nullptr, 33),
            32);
  const JVal r = parsed_report(16384);
  EXPECT_EQ(r["count"].num, 32);
  ASSERT_EQ(r["fields"].arr.size(), 32u);
  EXPECT_EQ(r["fields"].arr[0]["name"].str, "f");
  EXPECT_EQ(r["fields"].arr[1]["size"].num, 2);
  EXPECT_EQ(r["fields"].arr[2]["name"].str, std::string(31, 'n'));
  EXPECT_EQ(r["fields"].arr[2]["size"].num, 1);
  EXPECT_EQ(r["fields"].arr[2]["min"].num, INT32_MIN);
  EXPECT_EQ(psx_game_option_store(0x80001000, 0), 1u);
  EXPECT_EQ(psx_game_option_store(0x80001008, 0), uint32_t(-7));
}

TEST(GameOptions, SaveAtExit) {
  Options o;
  // Never touched and nothing remembered: no file is made.
  EXPECT_EQ(o.arm(""), 2);
  EXPECT_EQ(game_options_save_now(), 0);
  EXPECT_FALSE(fs::exists(o.file));

  // Two bytes, least significant first: 0x34 then 0x12 is 4660.
  psx_host_write_byte(0x80000F82, 0x34);
  psx_host_write_byte(0x80000F83, 0x12);
  psx_host_write_byte(0x80000F80, 200);  // out of its range, still saved as the game holds it
  EXPECT_EQ(game_options_save_now(), 0);
  EXPECT_EQ(slurp(o.file), std::string(kHeader) + "speed=200\nvolume=4660\n");

  // Once a file was loaded, exit rewrites it even with every value 0.
  EXPECT_EQ(memory_init(nullptr), 0);
  EXPECT_EQ(o.arm("speed=4\n"), 2);
  EXPECT_EQ(game_options_save_now(), 0);
  EXPECT_EQ(slurp(o.file), std::string(kHeader) + "speed=0\nvolume=0\n");

  // A newer format is not applied, and is overwritten once a value is set.
  EXPECT_EQ(o.arm("format_version=9\nspeed=4\n"), 2);
  EXPECT_EQ(game_options_save_now(), 0);
  EXPECT_EQ(slurp(o.file), "format_version=9\nspeed=4\n");
  psx_host_write_byte(0x80000F80, 5);
  EXPECT_EQ(game_options_save_now(), 0);
  EXPECT_EQ(slurp(o.file), std::string(kHeader) + "speed=5\nvolume=0\n");
}

TEST(GameOptions, AFailedSaveKeepsTheOldFileAndSaysSoOnce) {
  Options o;
  const std::string old = std::string(kHeader) + "speed=4\nvolume=1\n";
  psx_host_write_byte(0x80000F80, 9);
  testing::internal::CaptureStderr();
  for (PlatFileFault step : {PLAT_FAULT_CREATE, PLAT_FAULT_WRITE, PLAT_FAULT_FSYNC, PLAT_FAULT_RENAME}) {
    EXPECT_EQ(o.arm(old), 2);
    plat_file_inject_fault(step);
    EXPECT_EQ(game_options_save_now(), -1) << step;
    EXPECT_EQ(slurp(o.file), old) << "step " << step;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(o.dir.root(), ec))
      EXPECT_EQ(e.path().filename(), "ZR.options") << "left behind: " << e.path();
  }
  // Past the rename the new text is in place, but not known to be durable.
  plat_file_inject_fault(PLAT_FAULT_DIRSYNC);
  EXPECT_EQ(game_options_save_now(), -1);
  EXPECT_EQ(slurp(o.file), std::string(kHeader) + "speed=9\nvolume=0\n");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("kelvane: the game options were NOT saved ("), std::string::npos) << err;
  EXPECT_NE(err.find(o.file.string()), std::string::npos) << err;
  EXPECT_EQ(game_options_save_now(), 0);
}

TEST(GameOptions, DiagnosticsReport) {
  Options o;
  // Quotes, backslashes and control characters in names and the path.
  ScratchDir odd;
  const fs::path file = odd.root() / "a\"b\\c.options";
  const char* names[2] = {"say \"hi\"", "back\\slash\t"};
  odd.write(file.filename(), "say \"hi\"=3\n");
  ASSERT_EQ(game_options_configure(file.string().c_str(), o.addrs, o.sizes, names, o.mins, o.maxs, 2), 2);
  psx_host_write_byte(0x80000F82, 0x34);
  psx_host_write_byte(0x80000F83, 0x12);
  JVal r = parsed_report();
  EXPECT_EQ(r["count"].num, 2);
  EXPECT_EQ(r["have_file"].num, 1);
  EXPECT_EQ(r["matched"].num, 1);
  EXPECT_EQ(r["format_version"].num, 1);
  EXPECT_EQ(r["path"].str, file.string());
  ASSERT_EQ(r["fields"].arr.size(), 2u);
  const JVal& f0 = r["fields"].arr[0];
  EXPECT_EQ(f0["name"].str, "say \"hi\"");
  EXPECT_EQ(f0["addr"].str, "0x80000F80");
  EXPECT_EQ(f0["size"].num, 1);
  EXPECT_EQ(f0["min"].num, 0);
  EXPECT_EQ(f0["max"].num, 10);
  EXPECT_EQ(f0["loaded"].num, 3);
  EXPECT_EQ(f0["valid"].num, 1);
  EXPECT_EQ(f0["cur"].num, 0);
  EXPECT_NE(report().find("\"name\":\"back\\\\slash\\u0009\""), std::string::npos) << report();
  EXPECT_EQ(r["fields"].arr[1]["valid"].num, 0);
  EXPECT_EQ(r["fields"].arr[1]["cur"].num, 4660);

  // 32 options with long names do not fit 3,072 bytes: the report stays a
  // whole object, lists the options that fit, and never writes past its size.
  uint32_t addrs[32], sizes[32];
  const char* many[32];
  const std::string name(31, '"');
  for (int i = 0; i < 32; ++i) {
    addrs[i] = 0x80001000u + 4u * uint32_t(i);
    sizes[i] = 1;
    many[i] = name.c_str();
  }
  ASSERT_EQ(game_options_configure(file.string().c_str(), addrs, sizes, many, nullptr, nullptr, 32), 32);
  char buf[3072 + 16];
  std::memset(buf, 'Z', sizeof buf);
  const int n = game_options_debug_json(buf, 3072);
  ASSERT_GT(n, 0);
  EXPECT_LT(n, 3072);
  EXPECT_EQ(int(std::strlen(buf)), n);
  EXPECT_EQ(std::string(buf + n - 2), "]}");
  for (size_t i = 3072; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 'Z') << i;
  std::string err;
  ASSERT_TRUE(json_parse(buf, &r, &err)) << err;
  EXPECT_EQ(r["count"].num, 32);
  EXPECT_GT(r["fields"].arr.size(), 0u);
  EXPECT_LT(r["fields"].arr.size(), 32u);
  // Any size from nothing up: a whole object or nothing at all.
  for (int size = 0; size < 400; ++size) {
    std::memset(buf, 'Z', sizeof buf);
    const int k = game_options_debug_json(buf, size);
    EXPECT_LE(k, size > 0 ? size - 1 : 0);
    for (size_t i = size_t(size); i < sizeof buf; ++i) ASSERT_EQ(buf[i], 'Z') << "size " << size;
    if (k > 0) {
      EXPECT_TRUE(json_parse(std::string(buf, size_t(k)), &r, &err)) << size << ": " << buf;
    }
  }
}
