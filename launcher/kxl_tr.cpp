// The translation table and its loader (see kxl_tr.h). Texts are looked up
// every frame, so the table is hashed and takes the caller's text as a view:
// a lookup copies nothing and makes one hash and one comparison.
#include "launcher/kxl_tr.h"

#include <cstdio>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "launcher/kxl_json.h"
#include "launcher/kxl_paths.h"
#include "platform/plat_file.h"

namespace kxl {
namespace {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> g_tr;

// Codes name a file, so they may not carry a path: letters, digits, "_"
// and "-" only (en, pt-BR, zh_Hant).
bool valid_code(const std::string& code) {
  if (code.empty() || code.size() > 16) return false;
  for (char c : code) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

const char* tr(const char* text) {
  if (g_tr.empty() || !text) return text;
  auto it = g_tr.find(std::string_view(text));
  return it == g_tr.end() ? text : it->second.c_str();
}

void load_language(const std::string& assets_dir, const std::string& code) {
  g_tr.clear();
  if (code.empty() || code == "en") return;
  if (!valid_code(code)) {
    std::fprintf(stderr, "kxl: language code \"%s\" refused (letters, digits, '_' and '-' only); showing English\n",
                 code.c_str());
    return;
  }
  const std::string path = join_path(join_path(assets_dir, "i18n"), code + ".json");
  void* data = nullptr;
  size_t len = 0;
  char err[512];
  if (plat_file_read_all(path.c_str(), &data, &len, 0, err, sizeof err) != 0) {
    std::fprintf(stderr, "kxl: %s; showing English\n", err);
    return;
  }
  const std::string text(static_cast<const char*>(data), len);
  plat_file_free(data);

  Json doc;
  std::string why;
  if (!parse_json(text, &doc, &why)) {
    std::fprintf(stderr, "kxl: %s: %s; showing English\n", path.c_str(), why.c_str());
    return;
  }
  if (!doc.is_object()) {
    std::fprintf(stderr, "kxl: %s: not a JSON object; showing English\n", path.c_str());
    return;
  }
  g_tr.reserve(doc.object.size());
  for (const auto& [name, value] : doc.object) g_tr[name] = value.is_string() ? value.string : std::string();
}

}  // namespace kxl
