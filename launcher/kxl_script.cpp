// The UI automation runner (see kxl_script.h): a script file read into
// lines, and one step per frame that runs commands until one of them ends
// the frame. Commands inject SDL events (keys, gamepad buttons, clicks,
// wheel turns, typed text) for the driver's window, switch the screen, or
// check what the previous frame drew through the item registry, printing a
// PASS or FAIL line on standard error. `tap` and `find` look a label up
// and, when the control is not on screen, insert scroll and pause lines of
// their own right after the current line, then try again; a control never
// drawn is looked for again, a second apart, until the script's patience
// has passed. `tap-at F LABEL` taps at the fraction F of the control's
// width (a slider set to a value); `labels` prints every label the last
// frame drew, sorted, on one line; `shot PATH` writes a picture (the
// launcher window's own, or in the in-game menu the host's window as it is
// presented next).
//
// Units: pointer positions in UI coordinates, multiplied by `scale` into
// the window's; `sleep` in seconds of SDL's millisecond clock; `wait` in
// frames (calls of step). `until SECONDS TEXT` holds the script until the
// status line holds TEXT or the seconds pass, whichever comes first: a long
// job is waited for no longer than it takes (a `status` line after it says
// whether it came). `await SECONDS LABEL` holds it the same way until a
// frame draws an item of that label: what another program does (a player
// joining, an offer arriving) is waited for as long as it takes, and a
// `seen` line after it says whether it came. A control is on screen when its top is at or
// below 0 and its bottom at most 0.86 of the UI display's height.
//
// Outside input is bounded: a line longer than kMaxLine bytes or beyond
// kMaxLines is skipped with a message, a malformed number counts as 0, an
// unknown verb is skipped. No failure stops the script or changes the
// process's exit status; the drivers print the failure count.
// UI thread only.
#include "launcher/kxl_script.h"

#include <SDL2/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/kxl_app.h"
#include "launcher/kxl_ini.h"
#include "launcher/kxl_platform.h"

namespace kxl {
namespace {

constexpr size_t kMaxLine = 4096;      // bytes of one command line
constexpr size_t kMaxLines = 100000;   // lines one file may add
constexpr float kOnScreenBottom = 0.86f;
constexpr int kMaxRetries = 15;        // scroll attempts of one search
constexpr int kFirstColumnX = 300;     // x of the first scroll column, UI coordinates
constexpr size_t kTextChunk = sizeof(SDL_TextInputEvent::text) - 1;

void say(const char* fmt, const std::string& a) { std::fprintf(stderr, fmt, a.c_str()); }

// "verb argument": the first white-space-delimited word, then the trimmed rest.
void split(const std::string& line, std::string* verb, std::string* arg) {
  const size_t end = line.find_first_of(" \t");
  *verb = line.substr(0, end);
  *arg = end == std::string::npos ? std::string() : trim(std::string_view(line).substr(end));
}

// Numbers separated by white space; a missing or unreadable one counts as
// 0 and is named once.
struct Numbers {
  const char* p;
  bool bad = false;
  explicit Numbers(const std::string& text) : p(text.c_str()) {}
  double next() {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(p, &end);
    if (end == p) {
      bad = true;
      while (*p && *p != ' ' && *p != '\t') ++p;  // skip the word that is no number
      while (*p == ' ' || *p == '\t') ++p;
      return 0;
    }
    p = end;
    while (*p == ' ' || *p == '\t') ++p;
    return errno == ERANGE ? 0 : v;
  }
  // The next number times `scale` as a whole number; one no int can hold
  // (or not a number at all) is malformed, and 0.
  int next_int(double scale = 1) {
    const double v = next() * scale;
    if (v > -1e9 && v < 1e9) return int(v);
    bad = true;
    return 0;
  }
};

void warn_number(const std::string& line) { say("[kxl-script] \"%s\": a number is missing or malformed; 0 used\n", line); }

// atoi and atof semantics for wait and sleep, with the message.
long read_int(const std::string& arg) {
  char* end = nullptr;
  const long v = std::strtol(arg.c_str(), &end, 10);
  if (end == arg.c_str()) warn_number(arg);
  return end == arg.c_str() ? 0 : v;
}
double read_double(const std::string& arg) {
  Numbers n(arg);
  const double v = n.next();
  if (n.bad) warn_number(arg);
  return v;
}

void push(SDL_Event& e) {
  e.common.timestamp = SDL_GetTicks();
  SDL_PushEvent(&e);
}

std::string fixed6(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

// The length of the longest prefix of text[0, limit) that ends on a UTF-8
// character boundary (a lead byte never loses its continuation bytes).
size_t utf8_cut(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n == 0 ? limit : n;  // no boundary at all: cut where it must be
}

bool read_file_contains(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::string data;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok && data.find(text) != std::string::npos;
}

struct Runner {
  Script& s;
  App& app;
  Platform& platform;

  uint32_t window_id() const { return platform.window ? SDL_GetWindowID(platform.window) : 0; }

  float display_h() const {
    const ImGuiContext* g = ImGui::GetCurrentContext();
    const float h = g ? ImGui::GetIO().DisplaySize.y : 0.0f;
    return h > 0 ? h : float(platform.height);
  }
  int half_height() const { return int(display_h() / 2); }
  bool on_screen(const ItemRect& r) const { return r.y0 >= 0 && r.y1 <= kOnScreenBottom * display_h(); }

  void insert(std::vector<std::string> more) {
    s.lines.insert(s.lines.begin() + ptrdiff_t(s.next), more.begin(), more.end());
  }
  std::string top_scroll(int x) const {
    return "wheel " + std::to_string(x) + " " + std::to_string(half_height()) + " 60";
  }
  std::string step_scroll(int d) const {
    const int x = s.retries % 2 ? kFirstColumnX : s.column_x;
    return "wheel " + std::to_string(x) + " " + std::to_string(half_height()) + " " + std::to_string(d);
  }
  void fail() { ++s.failures; }

  void key(const std::string& name) {
    const SDL_Scancode sc = SDL_GetScancodeFromName(name.c_str());
    if (sc == SDL_SCANCODE_UNKNOWN) {
      say("[kxl-script] key \"%s\" is not a key name; nothing pressed\n", name);
      return;
    }
    for (const bool down : {true, false}) {
      SDL_Event e{};
      e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
      e.key.windowID = window_id();
      e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
      e.key.keysym.scancode = sc;
      e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
      push(e);
    }
  }

  void pad(const std::string& name) {
    const SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(name.c_str());
    if (b == SDL_CONTROLLER_BUTTON_INVALID) {
      say("[kxl-script] pad \"%s\" is not a gamepad button name; nothing pressed\n", name);
      return;
    }
    for (const bool down : {true, false}) {
      SDL_Event e{};
      e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
      e.cbutton.which = 0;
      e.cbutton.button = uint8_t(b);
      e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
      push(e);
    }
  }

  void motion(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = window_id();
    e.motion.which = kScriptMouseId;
    e.motion.x = x;
    e.motion.y = y;
    push(e);
  }

  void click(const std::string& line, const std::string& arg) {
    Numbers n(arg);
    const int x = n.next_int(s.scale), y = n.next_int(s.scale);
    if (n.bad) warn_number(line);
    motion(x, y);
    for (const bool down : {true, false}) {
      SDL_Event e{};
      e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
      e.button.windowID = window_id();
      e.button.which = kScriptMouseId;
      e.button.button = SDL_BUTTON_LEFT;
      e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
      e.button.clicks = 1;
      e.button.x = x;
      e.button.y = y;
      push(e);
    }
  }

  void wheel(const std::string& line, const std::string& arg) {
    Numbers n(arg);
    const int x = n.next_int(s.scale), y = n.next_int(s.scale);
    const int amount = n.next_int();
    if (n.bad) warn_number(line);
    motion(x, y);
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = window_id();
    e.wheel.which = kScriptMouseId;
    e.wheel.y = amount;
    e.wheel.preciseY = float(amount);
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    e.wheel.mouseX = x;
    e.wheel.mouseY = y;
    push(e);
  }

  // SDL's text event holds 31 bytes: longer text goes in several, each cut
  // on a character boundary so the UI never sees half a character.
  void text(const std::string& t) {
    std::string_view rest(t);
    while (!rest.empty()) {
      const size_t n = utf8_cut(rest, kTextChunk);
      SDL_Event e{};
      e.type = SDL_TEXTINPUT;
      e.text.windowID = window_id();
      std::memcpy(e.text.text, rest.data(), n);
      e.text.text[n] = '\0';
      push(e);
      rest.remove_prefix(n);
    }
  }

  // tap and find (see the command language): a search that scrolls until
  // the control is on screen, or gives up after kMaxRetries attempts. A tap
  // clicks at the fraction `across` of the control's width (a slider's
  // value), at half its height.
  void search(const std::string& label, bool tap, double across = 0.5) {
    const std::string retry =
        !tap ? "find " + label : across == 0.5 ? "tap " + label : "tap-at " + fixed6(across) + " " + label;
    if (s.search_since == 0) s.search_since = SDL_GetTicks64();
    ItemRect r;
    const bool found = script_item(label, &r);
    if (found && on_screen(r)) {
      s.retries = 0;
      s.search_since = 0;
      if (tap)
        insert({"click " + fixed6(r.x0 + (double(r.x1) - r.x0) * across) + " " + fixed6((double(r.y0) + r.y1) / 2)});
      else
        say("[kxl-script] PASS find \"%s\"\n", label);
      return;
    }
    if (found && s.retries == 0) {
      s.retries = 1;
      script_set_scroll_target(label);
      insert({"wait 3", retry});
      return;
    }
    // Not found: the first attempts scroll both columns to the top (once
    // for tap, twice for find); then downward steps.
    const int old = s.retries;
    if (!found && (old == 0 || (!tap && old == 1))) {
      s.retries = old + 1;
      insert({top_scroll(kFirstColumnX), top_scroll(s.column_x), "wait 2", retry});
      return;
    }
    s.retries = old + 1;
    if (old > kMaxRetries) {
      s.retries = 0;
      if (SDL_GetTicks64() - s.search_since < s.patience_ms) {
        insert({"sleep 1", retry});
        return;
      }
      s.search_since = 0;
      fail();
      say(tap ? "[kxl-script] FAIL no item \"%s\"\n" : "[kxl-script] FAIL find \"%s\"\n", label);
      return;
    }
    const int d = tap && found && r.y0 < 0 ? 3 : -3;  // a tap scrolls back up to a control above the view
    insert({step_scroll(d), "wait 2", retry});
  }

  void check(bool pass, const char* fmt, const std::string& label) {
    if (!pass) fail();
    std::fprintf(stderr, fmt, pass ? "PASS" : "FAIL", label.c_str());
  }

  void seen(const std::string& label) {
    const bool pass = script_item(label, nullptr);
    if (!pass && std::getenv("KXL_SCRIPT_DEBUG"))
      for (const std::string& name : script_item_labels()) say("  item: %s\n", name);
    check(pass, "[kxl-script] %s seen \"%s\"\n", label);
  }

  void file(const std::string& arg) {
    const size_t end = arg.find_first_of(" \t");
    const std::string path = arg.substr(0, end);
    const std::string text = end == std::string::npos ? std::string() : trim(std::string_view(arg).substr(end));
    const bool pass = read_file_contains(path, text);
    if (!pass) fail();
    std::fprintf(stderr, "[kxl-script] %s file %s contains \"%s\"\n", pass ? "PASS" : "FAIL", path.c_str(),
                 text.c_str());
  }

  void status(const std::string& text) {
    const bool pass = app.status.find(text) != std::string::npos;
    if (!pass) fail();
    std::fprintf(stderr, "[kxl-script] %s status \"%s\" (now \"%s\")\n", pass ? "PASS" : "FAIL", text.c_str(),
                 app.status.c_str());
  }

  // What the Mods screen's install and switch do, for scripts: an archive
  // through the provider's install, then a feature switched on.
  void mod_install(const std::string& path) {
    std::string why;
    const bool pass = app.mods.install(path.c_str(), &why);
    if (pass) app.mods.refresh(app.experimental_shown());
    if (!pass) fail();
    std::fprintf(stderr, "[kxl-script] %s mod-install %s%s%s\n", pass ? "PASS" : "FAIL", path.c_str(),
                 why.empty() ? "" : ": ", why.c_str());
  }

  void mod_enable(const std::string& arg) {
    const size_t cut = arg.find_first_of(" \t");
    const std::string package = arg.substr(0, cut);
    const std::string feature = cut == std::string::npos ? std::string() : trim(std::string_view(arg).substr(cut));
    ModFeature* f = app.mods.find(package.c_str(), feature.c_str());
    const bool pass = f && app.mods.set_enabled(*f, true);
    if (!pass) fail();
    std::fprintf(stderr, "[kxl-script] %s mod-enable %s/%s\n", pass ? "PASS" : "FAIL", package.c_str(),
                 feature.c_str());
  }

  void screen(const std::string& name) {
    for (int32_t i = 0; i < kScreenCount; ++i)
      if (name == screen_name(Screen(i))) app.screen = Screen(i);
  }

  // One command; true when it ends the frame.
  bool run(const std::string& line) {
    std::string verb, arg;
    split(line, &verb, &arg);
    if (verb == "key") return key(arg), s.wait_frames = 2, true;
    if (verb == "pad") return pad(arg), s.wait_frames = 2, true;
    if (verb == "click") return click(line, arg), s.wait_frames = 2, true;
    if (verb == "wheel") return wheel(line, arg), s.wait_frames = 2, true;
    if (verb == "text") return text(arg), s.wait_frames = 2, true;
    if (verb == "wait") {
      const long n = read_int(arg);
      s.wait_frames = n < 1 ? 1 : n > 1000000 ? 1000000 : int(n);
      return true;
    }
    if (verb == "sleep") {
      const double ms = read_double(arg) * 1000.0;
      s.sleep_until = SDL_GetTicks64() + (ms > 0 ? uint64_t(ms < 1e12 ? ms : 1e12) : 0);
      return true;
    }
    if (verb == "until" || verb == "await") {
      const size_t end = arg.find_first_of(" \t");
      const double ms = read_double(arg.substr(0, end)) * 1000.0;
      s.until_text = end == std::string::npos ? std::string() : trim(std::string_view(arg).substr(end));
      s.until_item = verb == "await";
      s.until_deadline = SDL_GetTicks64() + (ms > 0 ? uint64_t(ms < 1e12 ? ms : 1e12) : 0);
      return true;
    }
    if (verb == "tap") return search(arg, true), false;
    if (verb == "tap-at") {
      const size_t end = arg.find_first_of(" \t");
      const double across = std::clamp(read_double(arg.substr(0, end)), 0.0, 1.0);
      return search(end == std::string::npos ? std::string() : trim(std::string_view(arg).substr(end)), true, across),
             false;
    }
    if (verb == "find") return search(arg, false), false;
    if (verb == "top") {
      const std::string top = "wheel " + std::to_string(s.column_x) + " " + std::to_string(half_height()) + " 40";
      insert({top, top, top});
      return false;
    }
    if (verb == "visible") {
      ItemRect r;
      const bool pass = script_item(arg, &r) && on_screen(r);
      check(pass, "[kxl-script] %s visible \"%s\"\n", arg);
      return false;
    }
    if (verb == "seen") return seen(arg), false;
    if (verb == "status") return status(arg), false;
    if (verb == "file") return file(arg), false;
    if (verb == "screen") return screen(arg), false;
    if (verb == "mod-install") return mod_install(arg), false;
    if (verb == "mod-enable") return mod_enable(arg), false;
    if (verb == "shot") {
      if (s.shot) {
        if (!s.shot(arg.c_str())) say("[kxl-script] shot %s could not be asked for\n", arg);
        return false;
      }
      // Nothing to save where the driver draws no off-screen frame.
      if (!platform.capture_png(arg.c_str()) && platform.capture_fbo)
        say("[kxl-script] shot %s could not be written\n", arg);
      return false;
    }
    if (verb == "labels") {
      std::string all;
      for (const std::string& l : script_item_labels()) all += (all.empty() ? "" : " | ") + l;
      say("[kxl-script] labels: %s\n", all);
      return false;
    }
    if (verb == "play") return app.request_launch(), false;
    if (verb == "quit") return app.request_quit(), false;
    say("[kxl-script] unknown command \"%s\"; skipped\n", verb);
    return false;
  }
};

}  // namespace

std::string script_of_window(const char* list, int window) {
  if (!list || !*list) return {};
  const std::string all = list;
  size_t at = 0;
  for (int i = 0; i < window; ++i) {
    const size_t end = all.find(':', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  const size_t end = all.find(':', at);
  return all.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

bool Script::load(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::string line;
  bool too_long = false;
  size_t number = 0, added = 0;
  int c = 0;
  bool read_error = !f;
  // One byte at a time into a bounded line: a huge line costs no memory.
  auto finish = [&] {
    ++number;
    if (too_long) {
      std::fprintf(stderr, "kxl: script %s line %zu is longer than %zu bytes; skipped\n", path.c_str(), number,
                   kMaxLine);
    } else {
      std::string t = trim(line);
      if (!t.empty() && t[0] != '#') {
        if (added < kMaxLines) {
          lines.push_back(std::move(t));
          ++added;
        } else if (added++ == kMaxLines) {
          std::fprintf(stderr, "kxl: script %s holds more than %zu commands; the rest are skipped\n", path.c_str(),
                       kMaxLines);
        }
      }
    }
    line.clear();
    too_long = false;
  };
  while (f && (c = std::getc(f)) != EOF) {
    if (c == '\n') {
      finish();
    } else if (!too_long) {
      if (line.size() < kMaxLine)
        line.push_back(char(c));
      else
        too_long = true;
    }
  }
  if (f) {
    read_error = std::ferror(f) != 0;  // a folder opens, but does not read
    if (!read_error && (!line.empty() || too_long)) finish();
    std::fclose(f);
  }
  if (read_error)
    std::fprintf(stderr, "kxl: script %s cannot be read; running without it\n", path.c_str());
  else if (added == 0)
    std::fprintf(stderr, "kxl: script %s holds no command\n", path.c_str());
  return !lines.empty();
}

void Script::step(App& app, Platform& platform) {
  if (sleep_until != 0 && SDL_GetTicks64() < sleep_until) return;
  sleep_until = 0;
  if (until_deadline != 0) {
    const bool came = until_item ? script_item(until_text, nullptr) : app.status.find(until_text) != std::string::npos;
    if (SDL_GetTicks64() < until_deadline && !came) return;
    until_deadline = 0;
  }
  if (wait_frames > 0) {
    --wait_frames;
    return;
  }
  Runner r{*this, app, platform};
  while (next < lines.size()) {
    const std::string line = lines[next++];  // a copy: commands insert lines
    std::fprintf(stderr, "[kxl-script] %s\n", line.c_str());
    if (r.run(line)) break;
  }
  std::fflush(stderr);
}

}  // namespace kxl
