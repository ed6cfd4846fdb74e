// Save-slot test helpers (see savestate_fixture.h).
#include "tests/state/savestate_fixture.h"

#include "net/session/netplay_bridge.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "runtime/core/interrupts.h"
#include "runtime/core/psx_match.h"
#include "state/boot_state.h"
#include "state/state_overlay_toast.h"
#include "state/state_mods.h"
#include "tests/state/state_machine.h"

namespace slots_fixture {

// Gives each save-slot test a fresh machine, an empty folder and controllable answers from the
// parts the slots consult. The fakes read g_neighbours when they are called, so a test changes an
// answer just by assigning a field, even between two polls. SetUp resets those fields and installs
// the clock and the query tables; the netplay role is hooked in once, as the program starts, and
// follows the same fields.
Neighbours g_neighbours;
double g_clock_ms = 0;

namespace {
double test_clock() { return g_clock_ms; }
// The netplay mode's say on save states, through the state layer's table.
int fake_states_allowed() { return g_neighbours.mod_allows_states; }
uint32_t fake_sticky_pc() { return g_neighbours.sticky_pc; }
// The match table as machine_init left it. SetUp copies it before swapping in the fake PC query,
// and TearDown puts it back.
PsxMatchQueries s_wired_match = {};
}  // namespace

fs::path scratch(const std::string& name) {
  fs::path p = fs::path(KELVANE_TEST_HOME) / "savestate" / name;
  // Clears what an earlier run left; a folder that does not exist yet is no error here.
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

Bytes take_state(CPUState* cpu, bool raw, uint32_t bios, uint32_t entry) {
  uint8_t* data = nullptr;
  size_t size = 0;
  const int ok = raw ? boot_state_save_buffer_raw(cpu, bios, entry, &data, &size)
                     : boot_state_save_buffer(cpu, bios, entry, &data, &size);
  EXPECT_EQ(ok, 1);
  Bytes b(data, data + size);
  // The state layer hands over a malloc'd buffer, so it is freed here once its bytes are copied.
  std::free(data);
  return b;
}

// A file that cannot be opened gives empty Bytes, so a missing file and an empty one look alike to
// the caller.
Bytes slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void put(const fs::path& p, const Bytes& b) {
  // The stream is a temporary: it closes at the end of the statement, so the bytes can be read
  // back by the next one.
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

void put(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

void SlotsTest::SetUp() {
  g_neighbours = Neighbours{};
  g_clock_ms = 1000;
  savestate_reset();
  savestate_set_clock(test_clock);
  state_machine::machine_init(&cpu, state_machine::Options{});
  // After the machine's start-up wiring, which fills the table with the mods'.
  StateModQueries modes = {};
  modes.savestates_supported = fake_states_allowed;
  state_set_mod_queries(&modes);
  // The rollback's kept PC, in the match's table the host filled.
  s_wired_match = g_psx_match;
  // Works on a copy of the table so that just the sticky PC changes and the other queries keep the
  // host's answers.
  PsxMatchQueries match = g_psx_match;
  match.sticky_pc = fake_sticky_pc;
  psx_match_set(&match);
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  // Parameterized tests have slashes in their names, which would otherwise split the folder name
  // into nested folders.
  for (char& c : name)
    if (c == '/') c = '_';
  root = scratch(name);
  resume_context(0, 0, 0, 0);
  ovl_toast_clear();
}

void SlotsTest::TearDown() {
  // These are globals of the runtime, so an address set by one test would otherwise outlive it.
  resume_context(0, 0, 0, 0);
  savestate_reset();
  savestate_set_clock(nullptr);
  psx_match_set(&s_wired_match);
  state_machine::machine_release();
}

void SlotsTest::configure(const char* token) {
  savestate_configure(root.c_str(), kBios, kEntry, token, kBios);
}

fs::path SlotsTest::slot_file(int slot, const char* ext) const {
  char name[64];
  // Slots count from 0 here but from 1 in messages: slot 2 with "thumb" gives
  // state_80010000_slot02.thumb, reported as slot 3.
  std::snprintf(name, sizeof name, "state_%08X_slot%02d.%s", kEntry, slot, ext);
  return fs::path(savestate_dir()) / name;
}

std::string SlotsTest::toast() {
  // Copied before the clear, so the result does not depend on the overlay's own buffer.
  std::string t = ovl_toast_text();
  ovl_toast_clear();
  return t;
}

void SlotsTest::resume_context(int site, uint32_t latched, uint32_t compiled, uint32_t last) {
  g_cosim_dirty_pump_site = site;
  g_dirty_safe_resume_pc = latched;
  g_psx_irq.compiled_resume_pc = compiled;
  g_psx_irq.last_check_pc = last;
}

}  // namespace slots_fixture

using slots_fixture::g_neighbours;

// ---- the neighbours, as the tests set them ---------------------------------------------
// The match's role comes through the netplay bridge's test seam (the
// bridge is linked with the state library).
namespace {
int fake_active() { return g_neighbours.netplay_active; }
int fake_host() { return g_neighbours.netplay_host; }
// The comma expression installs the fakes while this constant is initialised; the true is there
// just to give it a value.
const bool g_role_installed = (psx_netplay_test_override(fake_active, fake_host), true);
}  // namespace

// With no residency set it returns 0, a null block and length 0. Otherwise the block is a malloc'd
// copy that passes to the caller.
int gpu_hd_textures_residency_save(uint8_t** block, size_t* len) {
  *block = nullptr;
  *len = 0;
  if (g_neighbours.residency.empty()) return 0;
  *block = static_cast<uint8_t*>(std::malloc(g_neighbours.residency.size()));
  std::memcpy(*block, g_neighbours.residency.data(), g_neighbours.residency.size());
  *len = g_neighbours.residency.size();
  return 1;
}

int gpu_hd_textures_residency_load(const uint8_t* block, size_t len) {
  // The call and its block are recorded even when residency_accepts is 0, so a test can check what
  // a refused restore was given.
  g_neighbours.residency_loads++;
  g_neighbours.residency_loaded.assign(block, block + len);
  return g_neighbours.residency_accepts;
}
