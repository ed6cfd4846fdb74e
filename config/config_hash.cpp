// The overlay code-generation configuration hash: the parts of a loaded
// game configuration that change what the overlay compiler generates (the
// widescreen site lists, the recompiler patches and mod sites, the
// immediate-patch sites and a few switches), condensed into 32-bit FNV-1a
// over a byte stream fixed down to the last byte. Native code provisioning
// names its overlay cache folders with it, so modules compiled under another
// configuration are neither found nor overwritten.
//
// The number must not depend on the order of entries in game.toml, on the
// build or on the machine: every list is fed as a sorted copy (plain address
// lists also without duplicates), every sort compares unsigned, and words go
// in least significant byte first. The stream's items and their order are a
// format: changing them moves every cache folder, so a change comes with a
// new domain text.
#include <algorithm>
#include <tuple>
#include <vector>

#include "config/config_loader.h"

namespace KelvaneV4 {

namespace {

constexpr uint32_t k_phys = 0x1FFFFFFFu;

// The accumulator: labels (ASCII and a zero byte), words (four bytes, least
// significant first) and word lists (label, sorted de-duplicated copy, its
// count, its values).
class ConfigHash {
 public:
  void byte(uint8_t b) { state_ = (state_ ^ b) * 0x01000193u; }
  void label(const char* text) {
    for (const char* p = text; *p; ++p) byte(uint8_t(*p));
    byte(0);
  }
  void word(uint32_t w) {
    for (int i = 0; i < 4; ++i) byte(uint8_t(w >> (8 * i)));
  }
  void flag(bool b) { word(b ? 1u : 0u); }
  void count(size_t n) { word(uint32_t(n)); }
  void words(const char* name, const std::vector<uint32_t>& list) {
    label(name);
    std::vector<uint32_t> v = list;
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    count(v.size());
    for (uint32_t w : v) word(w);
  }
  void words_if_any(const char* name, const std::vector<uint32_t>& list) {
    if (!list.empty()) words(name, list);
  }
  uint32_t value() const { return state_; }

 private:
  uint32_t state_ = 0x811C9DC5u;
};

// A sorted copy of a record list; `key` gives the tuple compared.
template <typename T, typename Key>
std::vector<T> sorted(const std::vector<T>& list, Key key) {
  std::vector<T> v = list;
  std::stable_sort(v.begin(), v.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
  return v;
}

}  // namespace

uint32_t overlay_codegen_config_hash(const GameConfig& c) {
  ConfigHash h;
  h.label("kelvane-overlay-config-v1");
  h.words("sprite_tag_funcs", c.ws_sprite_tag_funcs);
  h.words("mod_function_entry_funcs", c.mod_function_entry_funcs);

  if (!c.ws_cull_masked_reject.empty()) {
    h.label("cull_masked_reject");
    h.count(c.ws_cull_masked_reject.size());
    for (const WidescreenMaskedRejectSite& s :
         sorted(c.ws_cull_masked_reject, [](const WidescreenMaskedRejectSite& s) { return s.address & k_phys; })) {
      h.word(s.address & k_phys);
      h.word(s.expected);
      h.word(s.reject_mask);
    }
  }
  h.words_if_any("mod_instruction_sites", c.mod_instruction_sites);
  if (!c.mod_immediate_sites.empty()) {
    h.label("mod_immediate_sites");
    h.count(c.mod_immediate_sites.size());
    for (const ModImmediateSite& s : sorted(c.mod_immediate_sites, [](const ModImmediateSite& s) {
           return std::make_tuple(s.address & k_phys, s.expected);
         })) {
      h.word(s.address & k_phys);
      h.word(s.expected);
      h.word(s.group);
      h.count(s.values.size());
      for (uint16_t v : s.values) h.word(v);
    }
  }

  h.words("cull_bias", c.ws_cull_bias_sites);
  h.words_if_any("cull_bias_lower", c.ws_cull_bias_lower_sites);
  static const std::pair<const char*, std::vector<uint32_t> GameConfig::*> k_always[] = {
      {"cull_range", &GameConfig::ws_cull_range_sites},
      {"cull_a1", &GameConfig::ws_cull_a1_sites},
      {"cull_screen_x", &GameConfig::ws_cull_screen_x_sites},
      {"cull_slti", &GameConfig::ws_cull_slti_sites},
      {"cull_slti_lower", &GameConfig::ws_cull_slti_lower_sites},
      {"cull_bltz", &GameConfig::ws_cull_bltz_sites},
      {"cull_negsub", &GameConfig::ws_cull_negsub_sites},
      {"cull_vxrange", &GameConfig::ws_cull_vxrange_sites},
      {"cull_depth", &GameConfig::ws_cull_depth_sites},
      {"cull_plane_nx", &GameConfig::ws_cull_plane_nx_sites},
      {"cull_xclip_load", &GameConfig::ws_cull_xclip_load_sites},
      {"cull_nclip_keep", &GameConfig::ws_cull_nclip_keep_sites},
      {"cull_nclip_exact", &GameConfig::ws_cull_nclip_exact_sites},
      {"cull_branch_keep", &GameConfig::ws_cull_branch_keep_sites},
      {"cull_w_imms", &GameConfig::ws_screen_w_imms},
      {"cull_h_imms", &GameConfig::ws_screen_h_imms},
      {"backdrop_x", &GameConfig::ws_backdrop_x_sites},
      {"backdrop_unsquash", &GameConfig::ws_backdrop_unsquash_funcs},
  };
  for (const auto& [name, member] : k_always) h.words(name, c.*member);
  h.words_if_any("cull_bgez", c.ws_cull_bgez_sites);
  if (!c.ws_cull_clip_edge_x_load_sites.empty()) {
    h.words("cull_clip_edge_x_load", c.ws_cull_clip_edge_x_load_sites);
    // The width the GPU uses at those sites, however it was given.
    h.word(c.ws_cull_clip_edge_width != 0 ? c.ws_cull_clip_edge_width
           : !c.ws_screen_w_imms.empty()  ? c.ws_screen_w_imms.front()
                                          : 320u);
  }
  h.words_if_any("local_viewport_width", c.local_viewport_width_sites);

  h.label("flags");
  h.flag(c.ws_auto_screen_x);
  h.flag(c.ws_auto_backdrop);
  h.word(c.ws_bg2d_init_func);
  h.word(uint32_t(c.ws_cull_guard_pixels));
  h.word(uint32_t(c.ws_activation_guard_pixels));

  h.label("signed_x_bounds");
  h.count(c.ws_signed_x_bound.size());
  for (const WidescreenSignedBoundSite& s : sorted(c.ws_signed_x_bound, [](const WidescreenSignedBoundSite& s) {
         return std::make_tuple(s.address, s.expected);
       })) {
    h.word(s.address);
    h.word(s.expected);
  }

  h.label("cull_keep");
  h.count(c.ws_cull_keep.size());
  for (const WidescreenCullKeepSite& s : sorted(c.ws_cull_keep, [](const WidescreenCullKeepSite& s) {
         return std::make_tuple(s.address, s.expected, uint32_t(s.result));
       })) {
    h.word(s.address);
    h.word(s.expected);
    h.word(uint32_t(s.result));
  }

  if (!c.ws_cull_scale.empty()) {
    h.label("cull_scale");
    h.count(c.ws_cull_scale.size());
    for (const WidescreenCullScaleSite& s :
         sorted(c.ws_cull_scale, [](const WidescreenCullScaleSite& s) { return s.address; })) {
      h.word(s.address);
      h.word(s.expected);
      h.word(uint32_t(s.operand));
      h.word(uint32_t(s.half_extent));
    }
  }

  h.label("cull_angle");
  h.count(c.ws_cull_angle.size());
  for (const WidescreenAngleSite& s : sorted(c.ws_cull_angle, [](const WidescreenAngleSite& s) {
         return std::make_tuple(s.address, s.expected);
       })) {
    h.word(s.address);
    h.word(s.expected);
  }

  h.label("aspect_cone");
  h.count(c.ws_cone_sites.size());
  for (const WidescreenAspectConeSite& s : sorted(c.ws_cone_sites, [](const WidescreenAspectConeSite& s) {
         return std::make_tuple(s.address, s.expected);
       })) {
    h.word(s.address);
    h.word(s.expected);
    h.word(uint32_t(s.cosine_threshold));
    h.word(uint32_t(s.object_reg));
    h.word(uint32_t(s.x_reg));
    h.word(uint32_t(s.z_reg));
    h.word(uint32_t(s.y_reg));
    h.flag(s.queue_guard);
  }

  h.word(c.ws_cone_forward_addr);
  h.word(c.ws_cone_object_type_offset);
  for (int32_t v : {c.ws_cone_object_reg, c.ws_cone_x_reg, c.ws_cone_z_reg, c.ws_cone_y_reg,
                    c.ws_cone_hysteresis_pixels, c.ws_cone_queue_reserve})
    h.word(uint32_t(v));
  for (const std::array<uint32_t, 3>* a : {&c.ws_cone_queue_count_addrs, &c.ws_cone_queue_capacities,
                                           &c.ws_cone_queue_type_masks})
    for (uint32_t v : *a) h.word(v);

  h.label("instruction_patches");
  h.count(c.patches.size());
  for (const RecompilerPatch& p : sorted(c.patches, [](const RecompilerPatch& p) {
         return std::make_tuple(p.address & k_phys, p.expected, p.replacement);
       })) {
    h.word(p.address & k_phys);
    h.word(p.expected);
    h.word(p.replacement);
  }

  h.label("load_charge_batch");
  h.flag(c.load_charge_batch);
  std::vector<uint32_t> batch = c.load_charge_batch_funcs;
  std::sort(batch.begin(), batch.end());  // repeats count here
  h.count(batch.size());
  for (uint32_t w : batch) h.word(w);
  return h.value();
}

}  // namespace KelvaneV4
