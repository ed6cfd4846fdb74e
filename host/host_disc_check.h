// The checks a disc image passes before the CD-ROM gets it: it opens as the
// drive will mount it (cue sheet and its track files, CHD hunks) and its
// file system lies inside the image. Start-up mounts only what passes, and
// the launcher's verdict runs the same checks, so an image that cannot boot
// is never shown as a good one.
#pragma once
#include <memory>
#include <string>

namespace PS1 {
class ISOReader;
}

// The opened image, its mount path in `mount` (a cue sheet's data file is
// mounted through the sheet); null with the player's reason in `why`. What
// the path's resolution has to say about the sheet (a track file found
// under another name) goes to standard error unless `quiet`.
std::unique_ptr<PS1::ISOReader> host_disc_open_checked(const std::string& chosen, std::string* mount,
                                                       std::string* why, bool quiet = false);

// What tells this disc from another for its save states: the boot serial
// SYSTEM.CNF names, else "h" and 16 hex digits of a SHA-256 over the volume
// descriptor, SYSTEM.CNF and the program it boots (discs of ours carry no
// serial). Empty when the image cannot be read.
std::string host_disc_identity(const std::string& mounted);

// The file the disc boots as SYSTEM.CNF names it, without its folder and
// version, in capitals ("DEMO.EXE"); empty when the image or its SYSTEM.CNF
// cannot be read.
std::string host_disc_boot_file(const std::string& chosen);
