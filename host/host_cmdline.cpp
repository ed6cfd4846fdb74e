// Command-line reading (see host_cmdline.h). "--name value" and
// "--name=value" both work for options that take a value.
#include "host/host_cmdline.h"

#include "net/session/netplay_config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Pairs an option's spelling with the member it fills, so one loop in host_cmdline_parse serves
// the whole table and a new option of this kind needs only a row.
struct ValueOption {
  const char* name;
  std::string HostOptions::*field;
};

const ValueOption kValues[] = {
    {"--bios", &HostOptions::bios},
    {"--game", &HostOptions::game},
    {"--disc", &HostOptions::disc},
    {"--exe", &HostOptions::exe},
    {"--memcard-dir", &HostOptions::memcard_dir},
    {"--diag-dir", &HostOptions::diag_dir},
    {"--renderer", &HostOptions::renderer},
    {"--window-title", &HostOptions::window_title},
};

struct FlagOption {
  const char* name;
  bool HostOptions::*field;
};

// Two spellings may share a field, as --help and -h do. A flag can only be switched on here, so
// repeating one changes nothing.
const FlagOption kFlags[] = {
    {"--demo", &HostOptions::demo},
    {"--no-launcher", &HostOptions::no_launcher},
    {"--launcher", &HostOptions::launcher},
    {"--headless", &HostOptions::headless},
    {"--hidden-window", &HostOptions::hidden_window},
    {"--headless-opengl", &HostOptions::headless_opengl},
    {"--help", &HostOptions::help},
    {"-h", &HostOptions::help},
    {"--version", &HostOptions::version},
    {"--verbose", &HostOptions::verbose},
};

// Returns the usage-error code so that callers can return the call itself. Both strings are passed
// whatever the format uses, so a format may hold at most two conversions, both %s.
int fail(char* err, size_t n, const char* fmt, const char* a, const char* b = "") {
  if (err && n) std::snprintf(err, n, fmt, a, b);
  return 2;
}

}  // namespace

int host_cmdline_parse(int argc, const char* const* argv, HostOptions* out, char* err, size_t err_len) {
  // Options are gathered in a local record and copied to *out only after the last check; on an
  // error the caller's record stays as it was.
  HostOptions o;
  if (err && err_len) err[0] = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string name = arg, inline_value;
    bool has_inline = false;
    size_t eq = arg.find('=');
    // Splits at the first '=', so --disc=a=b.cue gives the value a=b.cue. An argument with a
    // single dash is never split: -h=1 stays whole and ends as an unknown option.
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
      has_inline = true;
    }
    // Takes the text after '=' or else the next argument, moving i on so that the main loop does
    // not read that argument as an option. The next argument is taken whatever it looks like:
    // --disc --demo makes "--demo" the disc.
    auto value = [&](std::string* dst) -> bool {
      if (has_inline) {
        *dst = inline_value;
        return true;
      }
      if (i + 1 >= argc) return false;
      *dst = argv[++i];
      return true;
    };

    // Carries through the stages below: a name claimed by one is passed over by the later ones,
    // and an argument nobody claims, a bare word included, is reported as unknown.
    bool matched = false;
    for (const ValueOption& v : kValues) {
      if (name != v.name) continue;
      // An empty value is refused like a missing one, so --bios= is an error and does not mean the
      // built-in boot.
      if (!value(&(o.*v.field)) || (o.*v.field).empty())
        return fail(err, err_len, "%s needs a value", v.name);
      if (v.field == &HostOptions::window_title) o.window_title_given = true;
      matched = true;
    }
    for (const FlagOption& f : kFlags) {
      if (name != f.name || matched) continue;
      if (has_inline) return fail(err, err_len, "%s takes no value", f.name);
      o.*f.field = true;
      matched = true;
    }
    if ((name == "--game-mode" || name == "--no-game-mode") && !matched) {
      if (has_inline) return fail(err, err_len, "%s takes no value", name.c_str());
      // The last of the two on the line wins; with neither, the field keeps its -1.
      o.game_mode = name == "--game-mode";
      matched = true;
    }
    if (name == "--netplay-query" && !matched) {
      if (!value(&o.netplay_query) || o.netplay_query.empty())
        return fail(err, err_len, "%s needs a value", "--netplay-query");
      matched = true;
    }
    if (name == "--debug-port" && !matched) {
      std::string port;
      if (!value(&port) || port.empty()) return fail(err, err_len, "%s needs a value", "--debug-port");
      char* end = nullptr;
      long v = std::strtol(port.c_str(), &end, 10);
      // strtol would accept leading blanks or a sign, so the first character must be a digit, and
      // *end catches trailing text such as 80x. A number too big for long comes back as LONG_MAX
      // and falls to the range test.
      if (*end || port[0] < '0' || port[0] > '9' || v < 1 || v > 65535)
        return fail(err, err_len, "--debug-port %s is not a port (1..65535)", port.c_str());
      o.debug_port = int(v);
      matched = true;
    }
    // The netplay options are kept in order for the netplay request, which
    // the start-up layers over the defaults and the environment; a value
    // option at the end of the line without its value is ignored.
    int takes_value = 0;
    // The call answers whether the name is a netplay option at all, and through takes_value
    // whether it expects a value.
    if (!matched && psx_netplay_option_takes_value(name.c_str(), &takes_value)) {
      if (!takes_value && has_inline) return fail(err, err_len, "%s takes no value", name.c_str());
      std::string v;
      bool have = takes_value && value(&v);
      // The third member is true for an option without a value and for one that got its value; it
      // is false only when the line ended before the value.
      o.netplay_options.push_back({name, v, have || !takes_value});
      matched = true;
    }
    if (!matched) return fail(err, err_len, "unknown option %s (see --help)", arg.c_str());
  }

  // These checks wait until the whole line is read, so the order of the options makes no
  // difference. An empty renderer means none was named and passes.
  if (!o.renderer.empty() && o.renderer != "software" && o.renderer != "opengl" && o.renderer != "vulkan")
    return fail(err, err_len, "--renderer %s is not a renderer (software, opengl or vulkan)", o.renderer.c_str());
  if (o.headless_opengl && !o.renderer.empty() && o.renderer != "opengl")
    return fail(err, err_len, "--headless-opengl draws with OpenGL; it cannot go with --renderer %s",
                o.renderer.c_str());
  // Each test counts as 0 or 1, so the sum is the number of program sources named. None at all is
  // accepted.
  int sources = !o.disc.empty() + !o.exe.empty() + o.demo;
  if (sources > 1) return fail(err, err_len, "choose one of --disc, --exe and --demo", "");
  if (o.launcher && o.no_launcher) return fail(err, err_len, "choose one of --launcher and --no-launcher", "");
  *out = o;
  return 0;
}

// Works on the raw arguments, since this option has no row in the parser's tables. The result is
// true with an empty list when no folder follows, so callers must look at the return value and not
// at the list.
bool host_cmdline_audit_folders(int argc, const char* const* argv, std::vector<std::string>* folders) {
  folders->clear();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--audit-mod-plugins") != 0) continue;
    for (int j = i + 1; j < argc && std::strncmp(argv[j], "--", 2) != 0; ++j) folders->push_back(argv[j]);
    return true;
  }
  return false;
}

// Scans the raw line without the parser, so it can run before parsing. The last argument of setenv
// replaces a PSX_VERBOSE already in the environment.
void host_cmdline_take_verbose(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--verbose") == 0) setenv("PSX_VERBOSE", "1", 1);
}

// The title itself cannot tell whether it was asked for, because it has a default; hence the
// separate window_title_given.
bool host_cmdline_window_requested(const HostOptions& o) {
  return o.hidden_window || o.window_title_given;
}

// This text is kept by hand apart from the option tables, so an option added there has to be added
// here too.
void host_cmdline_usage(std::FILE* out) {
  std::fprintf(out,
               "usage: kelvane [options]\n"
               "  --disc FILE          boot a disc image (.cue, .bin, .iso, .chd)\n"
               "  --demo               boot the bundled demo disc\n"
               "  --exe FILE           run a PS-X EXE straight from RAM\n"
               "  --bios FILE          a console BIOS image (default: the built-in boot)\n"
               "  --game FILE          the game configuration (game.toml)\n"
               "  --memcard-dir DIR    folder of card1.mcd and card2.mcd\n"
               "  --diag-dir DIR       folder for crash reports, crash notes and traces\n"
               "  --renderer NAME      software, opengl (the settings' choice when not given)\n"
               "                       or vulkan (not in this build: software draws)\n"
               "  --window-title TEXT  the window's title\n"
               "  --no-launcher        boot straight away (the disc given, else the one chosen last)\n"
               "  --launcher           open the launcher even when the settings skip it\n"
               "  --game-mode          lay the launcher out for a console-like shell\n"
               "  --no-game-mode       the desktop layout, even in such a shell\n"
               "  --headless           no window and no sound\n"
               "  --headless-opengl    no visible window and no sound, drawing with OpenGL\n"
               "  --hidden-window      create the window hidden\n"
               "  --verbose            the developer's lines too (also PSX_VERBOSE=1)\n"
               "  --netplay            join a LAN match (with --net-slot, --net-bind, --net-peer,\n"
               "                       --net-delay, --net-session-id, --net-input-player)\n"
               "  --debug-port PORT    serve the debug server on 127.0.0.1:PORT (token file in the log)\n"
               "  --netplay-query FILE answer another program's netplay query in FILE.answer, then end\n"
               "  --audit-mod-plugins DIR...\n"
               "                       read the mod manifests under the folders, name every built-in\n"
               "                       plugin none of them declares, print PASS or FAIL and exit\n"
               "  --setup-selfcheck    describe the port project found (sources, toolchain) as JSON\n"
               "                       and exit: 0 complete, 2 sources missing, 1 no project\n"
               "  --version            the program's version and build\n"
               "  -h, --help           this text\n");
}

// The date and time are those of compiling this source file, so a build that does not recompile it
// keeps the earlier stamp.
void host_cmdline_version(std::FILE* out) {
  std::fprintf(out, "kelvane %s (build %s %s)\n", KELVANE_VERSION_TEXT, __DATE__, __TIME__);
}
