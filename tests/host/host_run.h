// Runs the kelvane program for a test: headless (unless told otherwise), in a
// scratch folder that also holds its per-user folders (data, config, state),
// with extra environment switches; returns what it printed and its exit
// status.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct HostRun {
  int exit_code = -1;
  std::string output;
};

// headless false leaves out --headless; the display is not inherited
// (tests that want one pass DISPLAY in env).
HostRun host_run_program(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                         const std::vector<std::string>& env = {}, bool headless = true);
// The same with the program at another path (a copy or link of it).
HostRun host_run_program_at(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& cwd, const std::vector<std::string>& env = {},
                            bool headless = true);

// A run on a thread of its own, for tests that talk to the program while it
// runs: host_start_program returns once it was started; host_wait_program
// signals it first when `sig` is not 0 (SIGTERM asks for the orderly end)
// and returns what it printed and its exit status. A run that outlasts
// `timeout_ms` is ended and fails the test.
struct HostRunning;
std::shared_ptr<HostRunning> host_start_program(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                                                const std::vector<std::string>& env = {}, bool headless = true,
                                                int timeout_ms = 240000);
// Signals the program (sig 0: none) and waits for it; once it was waited
// for, returns the same result again.
HostRun host_wait_program(const std::shared_ptr<HostRunning>& run, int sig);
// The running program's process id (0 once it ended).
int host_program_pid(const std::shared_ptr<HostRunning>& run);
std::shared_ptr<HostRunning> host_start_program_at(const std::string& program, const std::vector<std::string>& args,
                                                   const std::filesystem::path& cwd,
                                                   const std::vector<std::string>& env = {}, bool headless = true,
                                                   int timeout_ms = 240000);

// A free loopback port no earlier call of this process handed out, so
// programs started side by side from several threads get ports of their own.
int host_free_port();

// The debug server of a running program: one request line sent and the
// reply read to its end ("<connect failed>" when nothing listens).
std::string host_debug_request(int port, const std::string& line);
// The debug token once the program has written it to `file`; empty when it
// has not within `ms` milliseconds.
std::string host_debug_token(const std::filesystem::path& file, int ms);
// The whole file ("" when it cannot be read).
std::string host_read_file(const std::filesystem::path& path);
// Writes the file whole, making the folders above it.
void host_write_file(const std::filesystem::path& path, const std::string& text);

// A game.toml that names the game and little else, for runs that add a
// [runtime] block of their own after it.
extern const char* const kHostTestGame;

// A fresh empty folder in the build tree's test home, named for the test.
std::filesystem::path host_test_scratch(const char* name);

// An ISO9660 image (disc.iso in dir, made with genisoimage) holding the
// files (name, bytes); its path.
std::string host_make_iso(const std::filesystem::path& dir,
                          const std::vector<std::pair<std::string, std::string>>& files);
// The same holding one of our guest programs (KELVANE_GUEST_DIR/<program>.exe)
// as `boot_name`, with a SYSTEM.CNF that boots it.
std::string host_make_program_iso(const std::filesystem::path& dir, const std::string& program,
                                  const std::string& boot_name);

// A PNG file's pixels as RGB bytes, top row first; empty (0 x 0) when it
// cannot be read.
struct HostPicture {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  const uint8_t* at(int x, int y) const { return &px[(size_t(y) * size_t(w) + size_t(x)) * 3]; }
};
HostPicture host_load_png(const std::filesystem::path& path);
