// Starting external programs from an argument vector, never through a shell.
#pragma once
#include <cstddef>
#include <string>

struct PlatProcessOptions {
  const char* cwd = nullptr;         // working directory, null = ours
  unsigned timeout_ms = 0;           // 0 = wait for ever; on expiry the child is killed
  bool capture_output = true;        // stdout and stderr through one pipe
  int nice_delta = 0;                // > 0 lowers the child's priority
  const char* const* envp = nullptr; // null = inherit our environment
};

struct PlatProcessResult {
  int exit_code = -1;      // exit status, or -1 when killed or not started
  int term_signal = 0;     // signal that ended it, 0 if none
  bool timed_out = false;
  std::string output;      // captured stdout+stderr
};

// argv[0] is looked up on PATH when it holds no '/'. Returns 0 when the child
// ran (whatever its exit code), negative when it could not be started (message
// in err).
int plat_process_run(const char* const* argv, const PlatProcessOptions& opt, PlatProcessResult& res,
                     char* err, size_t err_len);
