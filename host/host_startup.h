// Start-up and shut-down of a run: the stages from the game configuration
// to the scheduler's entry, the boot-again path after a return to the lobby,
// and the orderly end that flushes the memory cards. main() hands it the
// command line; tests call it too. Main thread.
#pragma once
#include "host/host_cmdline.h"

// The first line of every run: the start and the build's identity (stderr).
void host_log_start();
// The process exit status: 0 after a normal end; 1 when start-up failed, a
// booted run presented no frame, a picture asked for was not saved or a
// memory card could not be saved (each reported); 128 + the signal after a
// termination signal.
int host_run(const HostOptions& options, const char* argv0);
// The traces only the debug server's commands read record when it listens
// and not at all when it does not (nothing could read them, and they would
// fill megabytes within the first second). Chosen once, before the first
// boot.
void host_select_server_rings(bool listening);
// The folder of the bundled demo disc (beside the executable).
std::string host_demo_disc_path(const char* argv0);

struct CPUState;
// Guest memory (at the RAM size requested for this boot), the CPU record,
// the GPU on the renderer start-up chose (software unless told) and every
// device for a boot, the CD-ROM controller
// holding the disc (null: no disc in the drive), the built-in boot backend
// active. The boot stage (host_boot.h) follows. The machine keeps `cpu`
// (interrupts set its CAUSE word, crash reports read it) until the next
// call, whose start still writes to it: it must outlive that call.
void host_machine_init(CPUState* cpu, const char* disc_path);
