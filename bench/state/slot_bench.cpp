// Save slots as the player uses them, on the demo booted from its disc:
// a slot save through the safe-point poll (the compressed state, the
// thumbnail, each file written to a temporary one and renamed into place)
// and a slot load through the poll with the demo running (backup, apply,
// resyncs, resume). Prints the median of each in 60 Hz guest frames, with
// the goals at 2 MiB of RAM: a save in at most 3 frames, a load in at most
// 1. The slots go into a folder of the run's own (the working folder).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_record.h"
#include "runtime/core/cpu_state.h"
#include "state/savestate.h"
#include "tests/state/state_machine.h"

namespace {

constexpr double kFrameMs = 1000.0 / 60.0;
constexpr int kRounds = 15;

CPUState s_cpu;

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

constexpr uint32_t kFirst = 30;  // vblanks into the demo before the first save (on kFirst + 1)

struct Times {
  std::vector<double> save_ms, load_ms;
};

// Saves on odd vblanks from kFirst, then loads; the even vblank after each
// takes the time the poll measured for it. Every load sends the demo back
// to the slot, and it runs on from there.
void each_vblank(uint32_t vblank, void* context) {
  auto* t = static_cast<Times*>(context);
  if (vblank > kFirst) {
    // The request of vblank v is taken at v + 1.
    const uint32_t odd = (vblank & 1) ? vblank : vblank - 1;
    const bool loading = (odd - kFirst) / 2 >= uint32_t(kRounds);
    if (vblank & 1) {
      if (loading) {
        savestate_request_load(0);
      } else {
        savestate_request_save(0);
      }
    } else {
      double save_ms = 0, load_ms = 0;
      savestate_last_timing(&save_ms, &load_ms);
      (loading ? t->load_ms : t->save_ms).push_back(loading ? load_ms : save_ms);
    }
  }
  state_machine::poll_soon();
}

void measure(int ram_mb, double* save_frames, double* load_frames) {
  std::string err;
  if (!state_machine::boot_demo(&s_cpu, ram_mb == 8, &err)) {
    std::fprintf(stderr, "slot_bench: %s\n", err.c_str());
    std::exit(1);
  }
  const std::string root = std::filesystem::absolute("slots_" + std::to_string(ram_mb)).string();
  savestate_reset();
  savestate_configure(root.c_str(), state_machine::kBios, state_machine::kEntry, "openbios", state_machine::kBios);
  Times t;
  state_machine::Script run;
  run.end_at_vblank = kFirst + 4 * kRounds + 1;
  run.each_vblank = each_vblank;
  run.context = &t;
  state_machine::run(&s_cpu, &run);
  state_machine::machine_release();
  // Every request was served before the next vblank, or the figure is void.
  const bool all = t.save_ms.size() == size_t(kRounds) && t.load_ms.size() == size_t(kRounds) &&
                   *std::min_element(t.save_ms.begin(), t.save_ms.end()) > 0 &&
                   *std::min_element(t.load_ms.begin(), t.load_ms.end()) > 0;
  *save_frames = all ? median(t.save_ms) / kFrameMs : -1;
  *load_frames = all ? median(t.load_ms) / kFrameMs : -1;
}

}  // namespace

int main() {
  // The poll prints a line for every save and load.
  if (!std::freopen("/dev/null", "w", stderr)) return 1;
  // The slots' own poll, not the core's neutral stand-in: taking its
  // address pulls it from the library before the stand-in is seen.
  void (*volatile poll)(CPUState*, uint32_t) = savestate_poll;
  (void)poll;
  double save2, load2, save8, load8;
  measure(2, &save2, &load2);
  measure(8, &save8, &load8);
  std::printf("slot save through the poll: %.2f frames at 2 MiB (goal <= 3%s), %.2f at 8 MiB\n", save2,
              bench_mark("slot save through the poll, 2 MiB", save2 >= 0 ? save2 : 1e9, "frames", true, 3), save8);
  std::printf("slot load through the poll: %.2f frames at 2 MiB (goal <= 1%s), %.2f at 8 MiB\n", load2,
              bench_mark("slot load through the poll, 2 MiB", load2 >= 0 ? load2 : 1e9, "frames", true, 1), load8);
  if (save2 < 0 || load2 < 0 || save8 < 0 || load8 < 0) {
    std::printf("slot_bench: a save or load was not served at the next safe point\n");
    return 1;
  }
  return 0;
}
