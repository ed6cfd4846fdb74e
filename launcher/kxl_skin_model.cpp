// skin.json into kxl::SkinModel: the key groups of apply_json, the loader
// that follows "extends" chains root first and publishes all or nothing, the
// asset-reference resolver and the change stamp the live skin polls.
//
// Inheritance is nothing more than applying every file of a chain over the
// same model, parents first: maps merge entry by entry, a style re-read by a
// child refines the inherited one, layer and sprite lists are replaced whole
// by the last file that names them, and the highlight, cursor and transition
// are overridden key by key.
#include "launcher/kxl_skin_model.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "launcher/kxl_paths.h"
#include "platform/plat_file.h"

namespace kxl {

// ---- lookups ----------------------------------------------------------------

float SkinModel::metric(std::string_view name, float fallback) const {
  auto it = metrics.find(name);
  return it == metrics.end() ? fallback : it->second;
}

Color SkinModel::color(std::string_view name, Color fallback) const {
  auto it = palette.find(name);
  return it == palette.end() ? fallback : it->second;
}

// An empty list means no restriction, so a layer or sprite without "screens" shows everywhere.
// Otherwise one exact match or a "*" entry is enough.
bool SkinModel::on_screen(const std::vector<std::string>& screens, std::string_view screen) {
  if (screens.empty()) return true;
  for (const std::string& s : screens)
    if (s == screen || s == "*") return true;
  return false;
}

std::string SkinModel::label(std::string_view key, std::string_view fallback) const {
  auto it = text.find(key);
  return it == text.end() ? std::string(fallback) : it->second;
}

// Joins the two parts as "name@screen", so "title" and "main" become the 10 bytes "title@main".
// The inline buffer is used when both parts and the '@' fit, which spares an allocation per
// lookup; longer keys go to heap_. No terminator is written to buf_, so only len_ says where the
// key ends.
ScreenKey::ScreenKey(std::string_view name, std::string_view screen) {
  if (name.size() + 1 + screen.size() <= sizeof buf_) {
    std::memcpy(buf_, name.data(), name.size());
    buf_[name.size()] = '@';
    std::memcpy(buf_ + name.size() + 1, screen.data(), screen.size());
    len_ = name.size() + 1 + screen.size();
  } else {
    heap_.reserve(name.size() + 1 + screen.size());
    heap_.append(name).append(1, '@').append(screen);
  }
}

// ---- apply_json -------------------------------------------------------------

std::vector<std::string> strs(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  out.reserve(value.array.size());
  // A wrong-typed entry becomes an empty string instead of being dropped, so positions and count
  // survive: ["a", 3, "b"] gives "a", "", "b".
  for (const Json& e : value.array) out.push_back(e.is_string() ? e.string : std::string());
  return out;
}

namespace {

// A missing or mistyped value leaves *out alone. Key-by-key inheritance rests on this: what a
// parent file or the defaults set stays until a child gives a usable value.
void read_string(const Json& v, std::string* out) {
  if (v.is_string()) *out = v.string;
}

void read_float(const Json& v, float* out) {
  if (v.is_number()) *out = float(v.number);
}

// For values built afresh, where nothing inherited is there to keep: the caller names the default
// instead.
float number_or(const Json& v, float fallback) { return v.is_number() ? float(v.number) : fallback; }

// Truncation toward zero after clamping into the 32-bit range: converting
// 3e9 or NaN to int32_t directly is undefined.
int32_t count_or(const Json& v, int32_t fallback) {
  if (!v.is_number() || v.number != v.number) return fallback;
  // A double holds both limits exactly, so whatever passes these tests lies strictly between them
  // and the cast cannot overflow. 24.9 gives 24 and -3.7 gives -3.
  if (v.number >= 2147483647.0) return INT32_MAX;
  if (v.number <= -2147483648.0) return INT32_MIN;
  return int32_t(v.number);
}

Layer read_layer(const Json& e, Warnings* warnings) {
  static const Color kWhite;
  Layer l;
  read_string(e["type"], &l.type);
  read_string(e["file"], &l.file);
  read_string(e["fit"], &l.fit);
  if (const Json& cs = e["colors"]; cs.is_array())
    for (const Json& c : cs.array) l.colors.push_back(col(c, kWhite, warnings, "layer"));
  // A single "color" is appended after the "colors" list, so when both are given it comes last and
  // drawing code that takes colors[0] still uses the list's first entry.
  if (const Json& c = e["color"]; c.is_string()) l.colors.push_back(col(c, kWhite, warnings, "layer"));
  const Json& scroll = e["scroll"];
  // Zero keeps stripes and images still, which also lets them join the still backdrop pictures;
  // streaks take 0 as a base speed of 200 instead.
  l.scroll_x = number_or(scroll.at(0), 0);
  l.scroll_y = number_or(scroll.at(1), 0);
  l.opacity = number_or(e["opacity"], 1);
  l.angle = number_or(e["angle"], 0);
  l.spacing = number_or(e["spacing"], 40);
  l.width = number_or(e["width"], 8);
  l.count = count_or(e["count"], 24);
  const Json& band = e["band"];
  // Percent of the window height: [25, 75] in a window 800 pixels high starts the streaks between
  // 200 and 600.
  l.band_from = number_or(band.at(0), 0);
  l.band_to = number_or(band.at(1), 100);
  l.screens = strs(e["screens"]);
  if (const Json& o = e["optional"]; o.is_bool()) l.optional = o.boolean;
  return l;
}

Sprite read_sprite(const Json& e, Warnings* warnings) {
  Sprite s;
  read_string(e["file"], &s.file);
  read_string(e["shape"], &s.shape);
  s.rect = parse_rect(e["rect"], warnings, "sprite rect");
  s.tint = col(e["tint"], s.tint, warnings, "sprite tint");
  s.opacity = number_or(e["opacity"], 1);
  s.bob_hz = number_or(e["bob_hz"], 0);
  s.bob_px = number_or(e["bob_px"], 0);
  s.spin_hz = number_or(e["spin_hz"], 0);
  s.screens = strs(e["screens"]);
  if (const Json& o = e["optional"]; o.is_bool()) s.optional = o.boolean;
  return s;
}

}  // namespace

// Lays one document over whatever *m already holds, so the caller must apply parents before
// children. Warnings from every file of the chain gather in the same model.
void apply_json(const Json& doc, SkinModel* m) {
  if (!doc.is_object()) return;
  Warnings* w = &m->warnings;
  static const Color kWhite;

  read_string(doc["name"], &m->name);
  read_string(doc["author"], &m->author);
  read_float(doc["base_height"], &m->base_height);

  if (const Json& pal = doc["palette"]; pal.is_object())
    for (const auto& [key, v] : pal.object) m->palette.insert_or_assign(key, col(v, kWhite, w, key));

  read_text_styles(doc["fonts"], &m->fonts, w);

  if (const Json& lay = doc["layout"]; lay.is_object())
    for (const auto& [key, v] : lay.object) m->layout.insert_or_assign(key, parse_rect(v, w, key));

  // A value that is not a number is stored as 0, and metric() then returns that 0, not its
  // caller's fallback.
  if (const Json& met = doc["metrics"]; met.is_object())
    for (const auto& [key, v] : met.object) m->metrics.insert_or_assign(key, number_or(v, 0));

  // Presence of the key decides, not its content: "background": {} removes all inherited layers,
  // while leaving the key out keeps them. "sprites" follows the same rule.
  if (const Json* bg = doc.get("background")) {
    m->layers.clear();
    if (const Json& layers = (*bg)["layers"]; layers.is_array())
      for (const Json& e : layers.array) m->layers.push_back(read_layer(e, w));
  }

  if (const Json* sp = doc.get("sprites")) {
    m->sprites.clear();
    if (sp->is_array())
      for (const Json& e : sp->array) m->sprites.push_back(read_sprite(e, w));
  }

  // A member that is not an object reads as kNull everywhere below, so
  // "highlight": "glow" changes nothing.
  const Json& hl = doc["highlight"];
  read_string(hl["style"], &m->highlight.style);
  // The current colour is passed as the fallback, so a child that sets only "style" keeps its
  // parent's colour.
  m->highlight.color = col(hl["color"], m->highlight.color, w, "highlight");
  read_float(hl["thickness"], &m->highlight.thickness);
  read_float(hl["radius"], &m->highlight.radius);
  read_float(hl["pulse_hz"], &m->highlight.pulse_hz);
  read_string(hl["sprite"], &m->highlight.sprite);

  const Json& cur = doc["cursor"];
  read_string(cur["sprite"], &m->cursor.sprite);
  read_string(cur["shape"], &m->cursor.shape);
  read_float(cur["w"], &m->cursor.w);
  read_float(cur["h"], &m->cursor.h);
  read_float(cur["offset_x"], &m->cursor.offset_x);
  read_float(cur["offset_y"], &m->cursor.offset_y);
  read_float(cur["bob_hz"], &m->cursor.bob_hz);
  read_float(cur["bob_px"], &m->cursor.bob_px);
  m->cursor.tint = col(cur["tint"], m->cursor.tint, w, "cursor tint");

  const Json& tr = doc["transition"];
  read_string(tr["type"], &m->transition.type);
  read_float(tr["ms"], &m->transition.ms);

  // "volume" is not inherited: a file that names it without a number gets
  // the built-in 0.6 back.
  if (const Json& snd = doc["sounds"]; snd.is_object())
    for (const auto& [key, v] : snd.object) {
      if (key == "volume")
        m->sound_volume = number_or(v, 0.6f);
      else
        m->sounds.insert_or_assign(key, v.is_string() ? v.string : std::string());
    }

  // A non-string is stored as an empty string, so label() returns an empty label instead of the
  // caller's fallback.
  if (const Json& txt = doc["text"]; txt.is_object())
    for (const auto& [key, v] : txt.object) m->text.insert_or_assign(key, v.is_string() ? v.string : std::string());
}

// ---- loading ----------------------------------------------------------------

bool load_into(const std::string& folder, SkinModel* model, std::string* error, int depth) {
  auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  const std::string path = join_path(folder, "skin.json");
  void* data = nullptr;
  size_t len = 0;
  int rc = plat_file_read_all(path.c_str(), &data, &len, kSkinJsonMaxBytes, nullptr, 0);
  if (rc == -EFBIG) return fail("skin.json too large");
  if (rc != 0) return fail("cannot read " + path);
  // Copied out so the platform buffer can be freed here, ahead of the early returns below.
  std::string text(static_cast<const char*>(data), len);
  plat_file_free(data);

  Json doc;
  std::string why;
  if (!parse_json(text, &doc, &why)) return fail("skin.json " + why);

  if (const Json* ext = doc.get("extends")) {
    // Depth 0 is the requested skin, so at most kSkinMaxExtendsDepth parents are followed. The
    // same limit ends a chain that leads back to itself.
    if (depth >= kSkinMaxExtendsDepth) return fail("extends chain too deep");
    // An empty or non-string parent would otherwise name "skin.json" in
    // whatever folder the process happens to run in.
    if (!ext->is_string() || ext->string.empty()) return fail("bad extends");
    std::string parent = ext->string;
    // A relative parent is found from the folder of the file naming it, not from the requested
    // skin: "../base" in /skins/blue means /skins/base.
    if (parent[0] != '/') parent = join_path(folder, parent);
    if (!load_into(parent, model, error, depth + 1)) return false;
  }
  // Set after the recursion, so the requested skin's folder is the one that remains. Plain
  // relative assets, inherited ones included, are then looked up there.
  model->dir = folder;
  apply_json(doc, model);
  return true;
}

bool load_skin_model(const std::string& folder, SkinModel* out, std::string* error) {
  // load_into may fail with some parents already applied. Working on a separate model leaves *out
  // untouched in that case.
  SkinModel fresh;
  if (!load_into(folder, &fresh, error, 0)) return false;
  *out = std::move(fresh);
  return true;
}

// ---- assets and change stamp --------------------------------------------------

std::string resolve_asset(const SkinModel& model, std::string_view ref) {
  auto rest_after = [&](std::string_view prefix, std::string* rest) {
    if (ref.substr(0, prefix.size()) != prefix) return false;
    *rest = std::string(ref.substr(prefix.size()));
    return true;
  };
  std::string rest;
  // Must come before ref[0] is read below.
  if (ref.empty()) return {};
  if (rest_after("$exe/", &rest)) return join_path(current_exe_dir(), rest);
  // The folder holding the skin's own: from /a/skins/blue, "$skins/base/bg.png" gives
  // /a/skins/base/bg.png.
  if (rest_after("$skins/", &rest)) return join_path(dir_of(model.dir), rest);
  // The title art is extracted beside the launcher's other files.
  if (rest_after("$disc/", &rest)) return join_path(join_path(launcher_files_dir(), "disc-assets"), rest);
  if (ref[0] == '/') return std::string(ref);
  // Anything else is relative to the skin, including a reference with an unknown "$" prefix, which
  // is taken as a plain file name.
  return join_path(model.dir, std::string(ref));
}

// Stamps the requested skin's own skin.json alone; an edit to a parent's file or to a picture does
// not change it.
int64_t skin_mtime(const SkinModel& model) {
  std::error_code ec;
  auto t = std::filesystem::last_write_time(join_path(model.dir, "skin.json"), ec);
  // Zero stands for a file that cannot be examined, without throwing.
  if (ec) return 0;
  // The file clock's epoch is up to the library, so the time is converted to the system clock
  // before whole seconds are counted.
  auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

}  // namespace kxl
