// What the platform's sound libraries say on their own. Without a sound
// device the ALSA and JACK client libraries, which SDL loads while it looks
// for one, print several lines of their own errors to standard error.
#pragma once

// Points the error reporting of those libraries (when installed) at a
// handler that says nothing; the libraries stay loaded, so the instance SDL
// opens later is the quiet one. Idempotent.
void plat_audio_quiet_library_messages();
