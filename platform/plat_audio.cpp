// Quiets the sound libraries' own error printing (see plat_audio.h). Each
// library is opened by its run-time name, its error hook set to a handler
// that drops the text, and the handle kept for the process.
#include "platform/plat_audio.h"

#include <dlfcn.h>

#include <mutex>

namespace {

// snd_lib_error_handler_t: (file, line, function, err, fmt, ...).
void alsa_silent(const char*, int, const char*, int, const char*, ...) {}
// JACK's error and info callbacks: (message).
void jack_silent(const char*) {}

}  // namespace

void plat_audio_quiet_library_messages() {
  static std::once_flag once;
  std::call_once(once, [] {
    using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
    if (void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL)) {
      if (auto set = reinterpret_cast<int (*)(AlsaHandler)>(dlsym(alsa, "snd_lib_error_set_handler")))
        set(alsa_silent);
    }
    if (void* jack = dlopen("libjack.so.0", RTLD_NOW | RTLD_GLOBAL)) {
      for (const char* name : {"jack_set_error_function", "jack_set_info_function"})
        if (auto set = reinterpret_cast<void (*)(void (*)(const char*))>(dlsym(jack, name))) set(jack_silent);
    }
  });
}
