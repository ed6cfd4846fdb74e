// Fuzz target: any text, as skin.json or as a colour or length value, must
// be read or refused with a message, never crash, hang, leak or read out of
// bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "launcher/kxl_json.h"
#include "launcher/kxl_skin_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  kxl::Json doc;
  std::string err;
  if (kxl::parse_json(text, &doc, &err)) {
    kxl::SkinModel m;
    kxl::apply_json(doc, &m);
    kxl::apply_json(doc, &m);  // a second file over the first, as in a chain
    const kxl::Viewport vp{1280, 720, 720};
    const kxl::Rect panel{100, 50, 400, 300};
    for (const auto& entry : m.layout) kxl::resolve(entry.second, vp, &panel);
    for (const kxl::Sprite& s : m.sprites) kxl::resolve(s.rect, vp);
  }
  kxl::Color c;
  kxl::parse_color(text, &c);
  kxl::Json value;
  value.kind = kxl::Json::String;
  value.string = text;
  kxl::Warnings warnings;
  kxl::parse_len(value, &warnings, "fuzz");
  return 0;
}
