// The player's screenshots (F12): each gets a name of its own (date, time
// and a sequence number, never an existing file's) in the pictures folder
// ($XDG_PICTURES_DIR/kelvane, else the state folder), is written compressed
// by whichever presenter holds the picture, and its outcome is told as a
// toast once written. Main thread.
#pragma once
#include <string>

// The folder screenshots go to (created on the first shot).
std::string host_shots_folder();
// A name in `folder` no file has yet, for a shot taken at `epoch_seconds`
// local time: "kelvane-YYYYMMDD-HHMMSS-N.png", N counting from 1 (the toast
// font has no underscore).
std::string host_shots_free_name(const std::string& folder, long long epoch_seconds);
// Stages a screenshot of the next presented picture; false (with a line)
// when none can be taken now.
bool host_shots_request();
// After each presentation: "Screenshot saved: NAME" (or why not) once the
// staged screenshot was written.
void host_shots_poll();
