// Writes settings.toml from a UserSettings record. The writer's own layout
// (header, then the tables in a fixed order holding the set settings in a
// fixed key order) is written as plain text rather than through the TOML
// library, so that it stays exactly this; it makes a new file. A file
// already there is the player's: only the values that changed are edited in
// its text (a commented default line of the key uncommented where there is
// one), and every other line, comment, blank line and the order stay. The
// file is replaced atomically, so a reader sees the old text or the new one.
// A file already there that does not read as settings, or that a line edit
// cannot follow, is copied aside first: a save must never be the thing that
// destroys the player's work.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/config_loader.h"
#include "config/toml_lines.h"
#include "config/user_settings.h"
#include "platform/plat_file.h"

namespace fs = std::filesystem;

namespace KelvaneV4 {

namespace {

// The biggest damaged file that is copied aside before a save; anything
// larger is not a settings file, and the save is refused instead.
constexpr size_t k_max_kept_bytes = 64u << 20;

std::string boolean(bool b) { return b ? "true" : "false"; }
std::string integer(int64_t v) { return fmt::format("{}", v); }
// printf's %g: six significant digits, a whole number without a point.
std::string real(double v) { return fmt::format("{:g}", v); }

// Resolution codes go back as their preset word or a line count; a code that
// is neither has no spelling the reader would take, so it is not written.
std::string resolution(int32_t v) {
  if (const char* k = psx_ir_preset_key(v)) return toml_quote(k);
  if (v >= 2 && v <= 8640) return integer(v);
  return {};
}

// One key line the writer produces: its table, its key and the whole line.
struct KeyLine {
  std::string table, key, value, line;
  bool operator==(const KeyLine&) const = default;
};

class Text {
 public:
  // `commented`: every key goes in, each as a comment (a first file's text).
  Text(fs::path folder, bool commented) : folder_(std::move(folder)), commented_(commented) {}
  bool commented() const { return commented_; }
  // A table that holds a key to write (any table, when commented).
  bool table(bool any) const { return any || commented_; }
  void begin_table(const char* name) {
    table_ = name;
    t_ += "\n[";
    t_ += name;
    t_ += "]\n";
  }
  void raw(const char* s) { t_ += s; }
  void key(bool set, const char* prefix, const std::string& value) {
    if (!(set || commented_) || value.empty()) return;
    std::string line = prefix;
    line += value;
    if (!commented_) {
      const size_t n = std::strcspn(prefix, " =");
      keys_.push_back(KeyLine{table_, std::string(prefix, n), value, line});
    }
    if (commented_) t_ += "# ";
    t_ += line;
    t_ += '\n';
  }
  // Relative to the settings folder where it lies inside it. Backslashes are
  // kept: here they are file-name characters, not separators.
  std::string path(const fs::path& p) const { return toml_quote(relative_to_folder(p, folder_).string()); }
  const std::string& str() const { return t_; }
  const std::vector<KeyLine>& keys() const { return keys_; }

 private:
  fs::path folder_;
  bool commented_;
  std::string t_;
  std::string table_;
  std::vector<KeyLine> keys_;
};

void write_video(Text& t, const UserSettings& s) {
  t.key(s.renderer_set, "renderer          = ",
        toml_quote(s.renderer == 2 ? "vulkan" : s.renderer == 1 ? "opengl" : "software"));
  t.key(s.supersampling_set, "supersampling     = ", integer(s.supersampling));
  t.key(s.internal_resolution_set, "internal_resolution = ", resolution(s.internal_resolution));
  if (t.commented() && resolution(s.internal_resolution).empty())
    t.raw("# internal_resolution = \"1080p\"  (\"native\", \"720p\" ... \"8k\", \"display\" or a line count; "
          "unset, supersampling decides)\n");
  t.key(s.supersample_milli_set, "supersample       = ", real(s.supersample_milli / 1000.0));
  t.key(s.dynamic_resolution_set, "dynamic_resolution = ", boolean(s.dynamic_resolution));
  t.key(s.dynamic_resolution_min_set, "dynamic_resolution_min = ", resolution(s.dynamic_resolution_min));
  t.key(s.window_width_set, "window_width      = ", integer(s.window_width));
  t.key(s.antialiasing_set, "antialiasing      = ", boolean(s.antialiasing));
  static const char* const aa_modes[] = {"off", "fxaa", "fxaa_hq"};
  t.key(s.antialiasing_mode_set, "antialiasing_mode = ",
        toml_quote(s.antialiasing_mode >= 1 && s.antialiasing_mode <= 2 ? aa_modes[s.antialiasing_mode] : aa_modes[0]));
  t.key(s.bloom_set, "bloom             = ", real(s.bloom));
  t.key(s.texture_filtering_set, "texture_filtering = ",
        toml_quote(s.texture_filtering == 3 ? "xbr" : s.texture_filtering == 0 ? "nearest" : "bilinear"));
  static const char* const fmv[] = {"nearest", "bilinear", "sharp"};
  t.key(s.fmv_filter_set, "fmv_filter        = ",
        toml_quote(s.fmv_filter >= 0 && s.fmv_filter <= 2 ? fmv[s.fmv_filter] : "bicubic"));
  t.key(s.geometry_correction_set, "geometry_correction   = ", boolean(s.geometry_correction));
  t.key(s.perspective_texturing_set, "perspective_texturing = ", boolean(s.perspective_texturing));
  static const char* const crt[] = {"raw", "crt", "composite", "trinitron"};
  t.key(s.crt_filter_set, "crt_filter        = ",
        toml_quote(s.crt_filter >= 1 && s.crt_filter <= 3 ? crt[s.crt_filter] : crt[0]));
  t.key(s.scanlines_set, "scanlines         = ", boolean(s.scanlines));
  t.key(s.scanline_strength_set, "scanline_strength = ", real(s.scanline_strength));
  t.key(s.fov_scale_set, "fov_scale         = ", real(s.fov_scale));
  t.key(s.auto_skip_fmv_set, "auto_skip_fmv     = ", boolean(s.auto_skip_fmv));
  t.key(s.fast_boot_set, "fast_boot         = ", boolean(s.fast_boot));
  t.key(s.bios_hle_set, "bios_hle          = ", boolean(s.bios_hle));
  t.key(s.fullscreen_set, "fullscreen        = ", integer(s.fullscreen));
  t.key(s.low_latency_input_set, "low_latency_input = ", boolean(s.low_latency_input));
  t.key(s.render_thread_set, "render_thread = ", boolean(s.render_thread));
  t.key(s.present_thread_set, "present_thread = ", boolean(s.present_thread));
  t.key(s.frame_generation_set, "frame_generation = ", boolean(s.frame_generation));
  t.key(s.frame_generation_method_set, "frame_generation_method = ",
        toml_quote(s.frame_generation_method == 1 ? "reprojection" : "redraw"));
  t.key(s.vsync_set, "vsync             = ",
        toml_quote(s.vsync == 0 ? "immediate" : s.vsync < 0 ? "adaptive" : s.vsync == 2 ? "vrr" : "on"));
  t.key(s.frame_interpolation_set, "frame_interpolation = ", boolean(s.frame_interpolation));
  t.key(s.frame_interpolation_fps_set, "frame_interpolation_fps = ", integer(s.frame_interpolation_fps));
  t.key(s.quality_preset_set, "quality_preset    = ", toml_quote(s.quality_preset));
  t.key(s.quality_base_set, "quality_base      = ", toml_quote(s.quality_base));
  t.key(s.quality_hardware_set, "quality_hardware  = ", toml_quote(s.quality_hardware));
  t.key(s.quality_detected_set, "quality_detected  = ", toml_quote(s.quality_detected));
  t.key(s.aspect_ratio_set, "aspect_ratio      = ", toml_quote(fmt::format("{}:{}", s.aspect_width, s.aspect_height)));
  t.key(s.adaptive_view_set, "adaptive_view     = ", boolean(s.adaptive_view));
  t.key(s.rewind_set, "rewind            = ", boolean(s.rewind));
  t.key(s.rewind_depth_set, "rewind_depth      = ", integer(s.rewind_depth));
  t.key(s.rewind_interval_set, "rewind_interval   = ", integer(s.rewind_interval));
  t.key(s.post_shader_set, "post_shader       = ", s.post_shader.empty() ? toml_quote("") : t.path(s.post_shader));
}

void write_controller(Text& t, const UserSettings& s) {
  bool any = s.deadzone_set || s.multitap_set || s.multitap_analog_set || s.dialux_force_feedback_set ||
             s.mouse_set;
  for (int p = 0; p < k_settings_players; p++)
    any = any || s.pad_device_set[p] || s.pad_mode_set[p] || s.pad_deadzone_set[p];
  if (!t.table(any)) return;
  t.begin_table("controller");
  for (int p = 0; p < k_settings_players; p++) {
    t.key(s.pad_device_set[p], fmt::format("{} = ", kDevKeys[p]).c_str(), toml_quote(s.pad_device[p]));
    t.key(s.pad_mode_set[p], fmt::format("{}   = ", kModeKeys[p]).c_str(), toml_quote(pad_mode_to_string(s.pad_mode[p])));
    t.key(s.pad_deadzone_set[p], fmt::format("{} = ", kDzKeys[p]).c_str(), integer(s.pad_deadzone[p]));
  }
  t.key(s.multitap_set, "multitap  = ", boolean(s.multitap));
  t.key(s.multitap_analog_set, "multitap_analog = ", boolean(s.multitap_analog));
  t.key(s.dialux_force_feedback_set, "dialux_force_feedback = ", boolean(s.dialux_force_feedback));
  t.key(s.mouse_set, "mouse     = ", boolean(s.mouse));
  // The shared line follows player 1, so players without a line of their own
  // take player 1's deadzone on the next load.
  t.key(s.deadzone_set || s.pad_deadzone_set[0], "deadzone  = ",
        integer(s.pad_deadzone_set[0] ? s.pad_deadzone[0] : s.deadzone));
}

bool same_bytes(const fs::path& p, const void* data, size_t len) {
  void* other = nullptr;
  size_t other_len = 0;
  char err[256];
  if (plat_file_read_all(p.string().c_str(), &other, &other_len, len + 1, err, sizeof err) != 0) return false;
  bool same = other_len == len && (len == 0 || std::memcmp(other, data, len) == 0);
  plat_file_free(other);
  return same;
}

// Keeps the file's text beside it as "<file><suffix>" (or "<suffix>.2",
// ".3"... when an older, other copy is there already) before it is
// replaced. True when the copy is safely on disk (an identical copy made by
// an earlier save counts); false when none could be made.
bool keep_copy(const fs::path& target, const std::string& data, const char* suffix, fs::path* kept,
               const char* because) {
  char err[512];
  for (int n = 1; n < 100; n++) {
    fs::path copy = target;
    copy += n == 1 ? std::string(suffix) : fmt::format("{}.{}", suffix, n);
    std::error_code cec;
    fs::file_status st = fs::symlink_status(copy, cec);
    if (!cec && fs::exists(st)) {
      if (fs::is_regular_file(st) && same_bytes(copy, data.data(), data.size())) {
        if (kept) *kept = copy;
        return true;
      }
      continue;
    }
    if (plat_file_replace_atomic(copy.string().c_str(), data.data(), data.size(), err, sizeof err) != 0) break;
    std::fprintf(stderr, "kelvane: %s %s; kept it as %s\n", target.string().c_str(), because, copy.string().c_str());
    if (kept) *kept = copy;
    return true;
  }
  std::fprintf(stderr, "kelvane: settings not saved: no copy of %s could be kept\n", target.string().c_str());
  return false;
}

// Copies a damaged settings file aside before it is replaced. True when there
// is nothing to keep or the copy is safely on disk; false when no copy could
// be made.
bool keep_damaged_copy(const fs::path& target, fs::path* kept) {
  std::error_code ec;
  fs::file_status st = fs::status(target, ec);
  if (ec || !fs::exists(st)) return true;
  if (!load_user_settings(target).parse_failed) return true;
  if (!fs::is_regular_file(st)) {  // a folder, a device: nothing to copy, nothing to replace
    std::fprintf(stderr, "kelvane: settings not saved: %s is not a file\n", target.string().c_str());
    return false;
  }
  void* data = nullptr;
  size_t len = 0;
  char err[512];
  if (plat_file_read_all(target.string().c_str(), &data, &len, k_max_kept_bytes, err, sizeof err) != 0) {
    std::fprintf(stderr, "kelvane: settings not saved: %s cannot be read to keep a copy (%s)\n",
                 target.string().c_str(), err);
    return false;
  }
  const std::string text(static_cast<const char*>(data), len);
  plat_file_free(data);
  return keep_copy(target, text, ".bad", kept, "could not be read as settings");
}

// ---- the in-place edit -----------------------------------------------------------

// The table each line lies in: "" above the first header.
std::vector<std::string> line_tables(const std::vector<std::string>& lines) {
  std::vector<std::string> out(lines.size());
  std::string table;
  for (size_t i = 0; i < lines.size(); i++) {
    if (toml_line_is_header(lines[i])) table = toml_line_header_name(lines[i]);
    out[i] = table;
  }
  return out;
}

// The key commented out on a line ("# key = value"), if it is that key.
bool comments_key(const std::string& line, const std::string& key) {
  if (!toml_line_is_comment(line)) return false;
  const size_t hash = line.find('#');
  return toml_line_after_key(line.substr(hash + 1), key.c_str()) == '=';
}

// Gives `k` its value in the file's lines, or (`drop`) comments its line
// out: the value of the key's line is replaced (the author's spacing and
// comment after it kept), else the first commented line of the key in its
// table becomes the line, else the line goes in after the table's last
// line, the table added at the end when the file has none. False when the
// key stands in a form no line edit changes (a dotted key, a value over
// several lines).
bool edit_key(std::vector<std::string>& lines, const KeyLine& k, bool drop) {
  const std::vector<std::string> tables = line_tables(lines);
  const size_t none = std::string::npos;
  size_t active = none, commented = none, header = none, last = none;
  for (size_t i = 0; i < lines.size(); i++) {
    if (tables[i] != k.table || toml_line_empty(lines[i])) continue;
    last = i;
    if (toml_line_is_header(lines[i])) {
      if (header == none) header = i;
      continue;
    }
    if (toml_line_is_comment(lines[i])) {
      if (commented == none && comments_key(lines[i], k.key)) commented = i;
      continue;
    }
    const char c = toml_line_after_key(lines[i], k.key.c_str());
    if (c == '.') return false;
    if (c == '=' && active == none) active = i;
  }
  if (drop) {
    if (active != none) lines[active] = "# " + lines[active];
    return true;
  }
  if (active != none) {
    std::string& l = lines[active];
    const size_t end = toml_line_value_end(l);
    if (end == none) return false;
    size_t start = l.find('=') + 1;
    while (start < l.size() && (l[start] == ' ' || l[start] == '\t')) start++;
    l = l.substr(0, start) + k.value + l.substr(end);
  } else if (commented != none) {
    lines[commented] = k.line;
  } else if (header != none) {
    lines.insert(lines.begin() + std::ptrdiff_t(last + 1), k.line);
  } else {
    if (!lines.empty() && !toml_line_empty(lines.back())) lines.emplace_back();
    lines.push_back("[" + k.table + "]");
    lines.push_back(k.line);
  }
  return true;
}

const KeyLine* find_key(const std::vector<KeyLine>& v, const KeyLine& k) {
  for (const KeyLine& x : v)
    if (x.table == k.table && x.key == k.key) return &x;
  return nullptr;
}

// Brings the lines to what `want` holds, as the key lines `have` say they
// read now.
bool edit_towards(std::vector<std::string>& lines, const std::vector<KeyLine>& have,
                  const std::vector<KeyLine>& want) {
  for (const KeyLine& k : want)
    if (const KeyLine* h = find_key(have, k); !h || h->line != k.line)
      if (!edit_key(lines, k, false)) return false;
  for (const KeyLine& h : have)
    if (!find_key(want, h) && !edit_key(lines, h, true)) return false;
  return true;
}

void render_into(Text& t, const UserSettings& s) {
  const bool commented = t.commented();
  if (commented)
    t.raw("# kelvane user settings. Every setting is listed with the value used while it stays\n"
          "# commented out: remove the \"# \" in front of a line to choose another value.\n"
          "# Overrides the bundled game.toml; the command line overrides this file.\n");
  else
    t.raw("# kelvane user settings - written by the launcher. Safe to hand-edit.\n"
          "# Overrides the bundled game.toml; the command line overrides this file.\n");
  t.begin_table("video");
  write_video(t, s);
  t.begin_table("audio");
  t.key(s.frequency_set, "frequency = ", integer(s.frequency));
  t.key(s.spu_hq_set, "spu_hq = ", boolean(s.spu_hq));
  t.key(s.volume_set, "volume = ", integer(s.volume));
  t.key(s.audio_enabled_set, "enabled = ", boolean(s.audio_enabled));
  t.key(s.audio_device_set, "device = ", toml_quote(s.audio_device));
  if (t.table(s.rewind_pad_set || s.save_state_menu_pad_set || s.fast_forward_pad_set || s.fast_forward_toggle_pad_set)) {
    t.begin_table("hotkeys");
    t.key(s.rewind_pad_set, "rewind_pad = ", integer(s.rewind_pad));
    t.key(s.save_state_menu_pad_set, "save_state_menu_pad = ", integer(s.save_state_menu_pad));
    t.key(s.fast_forward_pad_set, "fast_forward_pad = ", integer(s.fast_forward_pad));
    t.key(s.fast_forward_toggle_pad_set, "fast_forward_toggle_pad = ", integer(s.fast_forward_toggle_pad));
  }
  if (t.table(s.skip_launcher_set)) {
    t.begin_table("launcher");
    t.key(s.skip_launcher_set, "skip_launcher = ", boolean(s.skip_launcher));
  }
  const bool name = s.player_name_set && !s.player_name.empty();
  const bool lobby = s.lobby_url_set && !s.lobby_url.empty();
  const bool stun = s.stun_server_set && !s.stun_server.empty();
  const bool echo = s.address_echo_set && !s.address_echo.empty();
  if (t.table(name || lobby || stun || echo)) {
    t.begin_table("netplay");
    t.key(name, "player_name = ", toml_quote(s.player_name));
    t.key(lobby, "lobby_url = ", toml_quote(s.lobby_url));
    t.key(stun, "stun_server = ", toml_quote(s.stun_server));
    t.key(echo, "address_echo = ", toml_quote(s.address_echo));
  }
  if (t.table(s.bios_path_set)) {
    t.begin_table("bios");
    t.key(s.bios_path_set, "path = ", t.path(s.bios_path));
  }
  if (t.table(s.disc_path_set || s.disc_selected_set)) {
    t.begin_table("disc");
    t.key(s.disc_path_set, "path = ", t.path(s.disc_path));
    t.key(s.disc_selected_set, "selected = ", integer(s.disc_selected));
  }
  if (t.table(s.memcard_dir_set || s.card1_set || s.card2_set || s.enable1_set || s.enable2_set)) {
    t.begin_table("memcard");
    t.key(s.memcard_dir_set, "dir     = ", t.path(s.memcard_dir));
    t.key(s.card1_set, "card1   = ", t.path(s.card1));
    t.key(s.card2_set, "card2   = ", t.path(s.card2));
    t.key(s.enable1_set, "enable1 = ", boolean(s.enable1));
    t.key(s.enable2_set, "enable2 = ", boolean(s.enable2));
  }
  write_controller(t, s);
  if (t.table(s.language_set)) {
    t.begin_table("localization");
    t.key(s.language_set, "language = ", toml_quote(s.language));
  }
  if (t.table(s.lorvitz_mode_set || s.extra_early_set || s.extra_late_set)) {
    t.begin_table("lorvitz_timing");
    t.key(s.lorvitz_mode_set, "mode = ", toml_quote(s.lorvitz_mode));
    t.key(s.extra_early_set, "extra_early = ", integer(s.extra_early));
    t.key(s.extra_late_set, "extra_late = ", integer(s.extra_late));
  }
}

std::string render(const UserSettings& s, const fs::path& folder, bool commented) {
  Text t(folder, commented);
  render_into(t, s);
  return t.str();
}

std::vector<KeyLine> key_lines(const UserSettings& s, const fs::path& folder) {
  Text t(folder, false);
  render_into(t, s);
  return t.keys();
}

// The settings file's own text with only the keys whose values changed
// edited: first the keys whose lines differ between what the file reads as
// and `s`; then what the edit reads as must be what `full` (the whole text
// the writer makes for `s`) reads as. Some keys reach others when read (the
// shared deadzone fills the players without a line of their own), so the
// keys that still differ are edited again, a few rounds at most. False when
// the file cannot be edited so.
bool edit_in_place(const fs::path& target, const std::string& old, bool crlf, const UserSettings& s,
                   const std::string& full, std::string* out) {
  const fs::path folder = target.parent_path();
  const UserSettings before = load_user_settings_text(target, old);
  const UserSettings wanted = load_user_settings_text(target, full);
  if (before.parse_failed || wanted.parse_failed) return false;
  const std::vector<KeyLine> want = key_lines(wanted, folder);
  std::vector<std::string> lines = toml_lines_split(old);
  const bool final_eol = old.empty() || old.back() == '\n';
  std::vector<KeyLine> have = key_lines(before, folder);
  std::vector<KeyLine> aim = key_lines(s, folder);
  for (int round = 0; round < 4; round++) {
    if (!edit_towards(lines, have, aim)) return false;
    *out = toml_lines_join(lines, crlf ? "\r\n" : "\n", final_eol);
    const UserSettings now = load_user_settings_text(target, *out);
    if (now.parse_failed) return false;
    have = key_lines(now, folder);
    if (have == want) return true;
    aim = want;
  }
  return false;
}

}  // namespace

std::string user_settings_to_toml(const UserSettings& s, const fs::path& folder) { return render(s, folder, false); }

std::string user_settings_defaults_toml(const UserSettings& defaults) { return render(defaults, {}, true); }

int user_settings_write_first_run(const fs::path& file, const UserSettings& defaults, std::string* why) {
  const auto failed = [&](const std::string& reason) {
    if (why) *why = reason;
    return -1;
  };
  if (file.empty()) return failed("no settings file name");
  const fs::path target = config_make_absolute(file);
  std::error_code ec;
  if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) return ec ? failed(target.string() + ": " + ec.message()) : 0;
  char err[512] = "";
  if (plat_make_folders(target.parent_path().string().c_str(), err, sizeof err) != 0) return failed(err);
  const std::string text = user_settings_defaults_toml(defaults);
  // The whole text is flushed under a temporary name first; the move never
  // replaces what a player (or another run) put there meanwhile.
  fs::path tmp = target;
  tmp += ".new";
  if (plat_file_replace_atomic(tmp.string().c_str(), text.data(), text.size(), err, sizeof err) != 0) return failed(err);
  const int moved = plat_file_move_noreplace(tmp.string().c_str(), target.string().c_str(), err, sizeof err);
  if (moved != 0) fs::remove(tmp, ec);
  if (moved == 1) return 0;
  return moved == 0 ? 1 : failed(err);
}

bool save_user_settings(const fs::path& file, const UserSettings& s, fs::path* kept_copy) {
  if (kept_copy) kept_copy->clear();
  if (file.empty()) return false;
  const fs::path target = config_make_absolute(file);
  const fs::path folder = target.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);  // a failure shows up at the write
  fs::path kept;
  if (!keep_damaged_copy(target, &kept)) return false;
  std::string text = user_settings_to_toml(s, folder);
  std::string old;
  bool exists = false, crlf = false;
  std::string why;
  if (kept.empty() && toml_lines_read(target, &old, &exists, &crlf, &why) && exists) {
    std::string edited;
    if (edit_in_place(target, old, crlf, s, text, &edited)) {
      if (edited == old) return true;  // nothing changed: the file stays as it is
      text = std::move(edited);
    } else if (!keep_copy(target, old, ".old", &kept,
                          "uses a form the settings writer cannot edit line by line")) {
      return false;
    }
  }
  if (kept_copy) *kept_copy = kept;
  char err[512];
  return plat_file_replace_atomic(target.string().c_str(), text.data(), text.size(), err, sizeof err) == 0;
}

}  // namespace KelvaneV4
