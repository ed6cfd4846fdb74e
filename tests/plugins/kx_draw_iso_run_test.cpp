// The draw-isolation debug mode in the real program on the race disc, the
// developer package switched on in state.toml with the autodrive: the tick
// log and the summary of an isolated run, the car the autodrive takes round
// the course, and the ordering tables of a nested run hashing as those of a
// run that nests nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

struct IsoRun {
  HostRun run;
  std::vector<std::string> csv;
  std::string summary;
};

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  for (std::string cell; std::getline(in, cell, ',');) out.push_back(cell);
  return out;
}

IsoRun iso_run(const char* name, const char* mode, int frames) {
  const fs::path dir = host_test_scratch(name);
  host_write_file(dir / "config/mods/state.toml",
                  std::string("format_version = 2\n[[feature]]\npackage_id = \"kx.debug.draw-isolation\"\n"
                              "id = \"draw-isolation\"\nenabled = true\n[feature.values]\nmode = \"") +
                      mode + "\"\n");
  const std::string disc = KELVANE_RACE_DISC_DIR;
  IsoRun r;
  r.run = host_run_program({"--game", disc + "/race.toml", "--disc", disc + "/race.cue"}, dir,
                           {"KX_AUTODRIVE=1", "KELVANE_EXIT_AFTER_FRAMES=" + std::to_string(frames)});
  std::istringstream csv(host_read_file(dir / "draw_iso_ticks.csv"));
  for (std::string line; std::getline(csv, line);) r.csv.push_back(line);
  r.summary = host_read_file(dir / "draw_iso_summary.txt");
  return r;
}

// seq -> ot_hash of a run's tick log.
std::map<std::string, std::string> ot_hashes(const IsoRun& r) {
  std::map<std::string, std::string> out;
  for (size_t i = 1; i < r.csv.size(); ++i) {
    const std::vector<std::string> c = split(r.csv[i]);
    if (c.size() == 20) out[c[0]] = c[15];
  }
  return out;
}

TEST(KxDrawIsoRun, AnIsolatedRaceLogsEveryTickAndSummarisesWhatEachFunctionWrote) {
  const IsoRun r = iso_run("kx_draw_iso_run_iso", "iso", 300);
  ASSERT_EQ(r.run.exit_code, 0) << r.run.output;
  ASSERT_GE(r.csv.size(), 40u) << r.run.output;
  EXPECT_EQ(r.csv[0],
            "seq,counter,tick,handler,mode,phase,spans,irq,mmio_w,mmio_r,owned_ram,owned_spad,owned_gte,"
            "loop_reads_owned,ot_words,ot_hash,ram_hash,spad_hash,gte_hash,ram_hash_all");
  // A line per race tick: consecutive, the tick word one up each time,
  // every tick's drawing functions isolated and owning bytes.
  for (size_t i = 1; i < r.csv.size(); ++i) {
    const std::vector<std::string> c = split(r.csv[i]);
    ASSERT_EQ(c.size(), 20u) << r.csv[i];
    EXPECT_EQ(c[0], std::to_string(i - 1));
    if (i > 1) EXPECT_EQ(std::stoul(c[2]), std::stoul(split(r.csv[i - 1])[2]) + 1) << r.csv[i];
    EXPECT_GT(std::stoul(c[6]), 0u) << r.csv[i];   // spans
    EXPECT_GT(std::stoul(c[10]), 0u) << r.csv[i];  // owned RAM bytes
    EXPECT_GT(std::stoul(c[11]), 0u) << r.csv[i];  // owned scratchpad bytes
    EXPECT_GT(std::stoul(c[12]), 0u) << r.csv[i];  // the GTE block
    EXPECT_LT(std::stoul(c[14]), 4000u) << r.csv[i];  // the tables end where they should
  }
  // The autodrive's first press made the race the pad-driven one (race mode 3).
  EXPECT_TRUE(has(r.run.output, "race: car 0 follows pad 0")) << r.run.output;
  EXPECT_EQ(split(r.csv.back())[3], "80114C30");
  EXPECT_EQ(split(r.csv.back())[4], "3");
  // The summary: each called function with its call sites and the map of
  // what it wrote; the clear of the frame's ordering tables among them.
  // The world (0x8002e554) draws the track's blocks and the cars inside its
  // own span, the mirror (0x8006f00c) its frame and blocks.
  EXPECT_EQ(r.summary.rfind("# kx draw isolation summary: mode 2, ticks ", 0), 0u) << r.summary;
  EXPECT_TRUE(has(r.summary, "\n# sp mismatches 0, nested failures 0\n")) << r.summary;
  for (const char* fn : {"80093418", "8002E554", "8006F00C", "80021134", "800374F8", "80022048"}) {
    EXPECT_TRUE(has(r.summary, std::string("\nfn ") + fn + " calls ")) << fn << "\n" << r.summary;
    EXPECT_TRUE(has(r.summary, std::string("\nmap ") + fn)) << fn;
  }
  EXPECT_TRUE(has(r.summary, "\nfn 80093418 calls ")) << r.summary;
  EXPECT_TRUE(has(r.summary, " ras 8001E764:")) << r.summary;
  EXPECT_TRUE(has(r.summary, "\nowned_ever 80")) << r.summary;
  EXPECT_TRUE(has(r.summary, "\nowned_last_tick 80")) << r.summary;
}

TEST(KxDrawIsoRun, TheAutodriveLapsTheCourseAndNestedTablesHashAsUnnestedOnes) {
  const IsoRun nest = iso_run("kx_draw_iso_run_nest", "nest", 1000);
  const IsoRun none = iso_run("kx_draw_iso_run_none", "off", 1000);
  ASSERT_EQ(nest.run.exit_code, 0) << nest.run.output;
  ASSERT_EQ(none.run.exit_code, 0) << none.run.output;
  // The car follows the course: its lap word went up.
  EXPECT_TRUE(has(none.run.output, "race: car 0 drove 1 laps")) << none.run.output;
  EXPECT_TRUE(has(nest.run.output, "race: car 0 drove 1 laps"));
  const std::map<std::string, std::string> a = ot_hashes(nest), b = ot_hashes(none);
  ASSERT_GE(a.size(), 300u);
  size_t same = 0;
  for (const auto& [seq, hash] : a) {
    const auto it = b.find(seq);
    if (it == b.end()) continue;
    EXPECT_EQ(hash, it->second) << "tick " << seq;
    ++same;
  }
  EXPECT_GE(same, 300u);
  // Nothing nests in the run that only logs.
  EXPECT_FALSE(has(none.summary, "\nfn ")) << none.summary;
  EXPECT_TRUE(has(nest.summary, "\nfn 80093418 calls ")) << nest.summary;
}

}  // namespace
