// Preloading a kind-2 pack when it opens, and what the pack tells about
// itself. Preload decodes every usable replacement on several threads at
// once within a byte cap and puts the images into the decode cache pinned,
// so draws find them without waiting. The threads share only atomics and
// their own slots; the cache is filled after the join, under the worker's
// lock, so a running worker is never disturbed.
#include <atomic>
#include <cstring>
#include <memory>

#include "textures/kind2_texture_pack_internal.h"
#include "textures/texture_image.h"
#include "textures/texture_preload.h"

namespace {

// State of one candidate's slot. A slot still UNTOUCHED after the run never had its body called,
// and it ends up in the failed count with the rest.
enum : uint8_t { UNTOUCHED = 0, PRELOADED = 1, FAILED = 2, OVER_CAP = 3 };

// ~0u means no override, so 0 can itself be passed as a hardware count.
unsigned s_hardware_override = ~0u;  // test seam: the hardware count the rule sees

}  // namespace

void kind2_preload_set_hardware_threads(unsigned count) { s_hardware_override = count; }

// Returns 1 when every candidate was preloaded (also when there are none), 0 when at least one was
// not, and -1 for a null pack or an exception, with the stats zeroed.
int kind2_pack_preload(Kind2TexturePack* pack, uint64_t cap, unsigned threads, Kind2PreloadStats* stats) {
  Kind2PreloadStats local{};
  Kind2PreloadStats& st = stats ? *stats : local;
  st = {};
  if (!pack) return -1;
  try {
    std::vector<uint64_t> candidates;
    // Ids are the entry index plus one, the key the decode cache uses: entries[0] has id 1. Each
    // path lookup below subtracts the one again.
    for (size_t i = 0; i < pack->entries.size(); ++i)
      if (!pack->entries[i].ambiguous) candidates.push_back(i + 1);
    uint64_t budget;
    {
      std::lock_guard<std::mutex> held(pack->worker.lock);
      budget = pack->worker.budget;
    }
    const size_t n = candidates.size();
    std::vector<uint8_t> status(n, UNTOUCHED);
    std::vector<Kind2ImageRef> images(n);
    std::atomic<uint64_t> reserved{0};
    const unsigned hardware =
        s_hardware_override != ~0u ? s_hardware_override : psx_texpreload::hardware_threads();
    const psx_texpreload::RunResult run = psx_texpreload::run(n, threads, hardware, [&](size_t i) {
      // Set first, so that each early return below counts as a failure unless it says otherwise.
      status[i] = FAILED;
      std::vector<uint8_t> bytes;
      if (!kind2_read_image_file(pack->entries[candidates[i] - 1].path, bytes)) return;
      TextureImageProbe probe;
      std::string message;
      if (!texture_image_probe(bytes.data(), bytes.size(), budget, probe, message)) return;
      // Four bytes a pixel, widened before multiplying: 256 x 128 needs 131,072 bytes.
      const uint64_t need = uint64_t(probe.width) * probe.height * 4;
      // Claimed from the probed size before decoding, so threads decoding at once count against
      // the same cap.
      if (!psx_texpreload::reserve(reserved, cap, need)) {
        status[i] = OVER_CAP;
        return;
      }
      DecodedTextureImage decoded;
      if (!texture_image_decode(bytes.data(), bytes.size(), need, decoded, message) || decoded.pixels.size() != need) {
        // Hands the claim back, leaving the room to images that have yet to reserve.
        reserved.fetch_sub(need);
        return;
      }
      auto image = std::make_shared<Kind2Image>();
      image->width = decoded.width;
      image->height = decoded.height;
      image->pixels = std::move(decoded.pixels);
      images[i] = std::move(image);
      status[i] = PRELOADED;
    });

    Kind2Worker& w = pack->worker;
    // Held from the copy of the map to the swap; otherwise whatever the worker stored in between
    // would be lost.
    std::lock_guard<std::mutex> held(w.lock);
    // Built aside and swapped in, so an allocation failure leaves the
    // cache as it was.
    auto decodes = w.decodes;
    uint64_t used = w.used, pinned = w.pinned, clock = w.clock;
    for (size_t i = 0; i < n; ++i) {
      if (status[i] == OVER_CAP) ++st.over_cap;
      if (status[i] != PRELOADED) continue;
      const uint64_t entry = candidates[i];
      auto it = decodes.find(entry);
      if (it != decodes.end()) {
        const Kind2Decode& d = it->second;
        // A queued or busy entry is left to the request under way, and a pinned one must not be
        // added to the pinned count again.
        if (d.pinned || d.state == KIND2_DECODE_QUEUED || d.state == KIND2_DECODE_BUSY) continue;
        // The replaced image's bytes leave `used`, and the pinned one's are not added: 1,000 used
        // with an old image of 400 leaves 600. The minimum keeps the unsigned count from wrapping.
        if (d.state == KIND2_DECODE_READY) used -= std::min<uint64_t>(used, d.image ? d.image->pixels.size() : 0);
      }
      Kind2Decode d;
      d.state = KIND2_DECODE_READY;
      d.path = pack->entries[entry - 1].path;
      d.pinned = true;
      d.stamp = ++clock;
      // Read before the next line moves the image out of its slot.
      st.bytes += images[i]->pixels.size();
      d.image = std::move(images[i]);
      decodes[entry] = std::move(d);
      ++pinned;
      ++st.preloaded;
    }
    w.decodes.swap(decodes);
    w.used = used;
    w.pinned = pinned;
    w.clock = clock;
    w.decoded_images += st.preloaded;
    st.candidates = n;
    st.failed = n - st.preloaded - st.over_cap;
    st.worker_errors = run.errors;
    return st.preloaded == n ? 1 : 0;
  } catch (...) {
    st = {};
    return -1;
  }
}

void kind2_pack_get_config(const Kind2TexturePack* pack, Kind2TextureConfig* out) {
  if (!out) return;
  if (!pack) {
    std::memset(static_cast<void*>(out), 0, sizeof *out);
    return;
  }
  *out = pack->config;
}

int kind2_pack_linear_filter(const Kind2TexturePack* pack) {
  return pack && pack->config.replacement_scale_linear_filter ? 1 : 0;
}

// `root` and `diagnostics` point into the pack's own strings, so they last no longer than the
// pack, and the next call rewrites the diagnostics.
void kind2_pack_get_info(Kind2TexturePack* pack, Kind2TexturePackInfo* out) {
  if (!out) return;
  *out = {};
  if (!pack) return;
  try {
    std::string text = pack->notes;
    auto join = [&](const std::string& more) {
      // Empty parts add no separator: notes "a", no status and error "c" give "a; c".
      if (more.empty()) return;
      if (!text.empty()) text += "; ";
      text += more;
    };
    join(pack->status);
    {
      std::lock_guard<std::mutex> held(pack->worker.lock);
      join(pack->worker.last_error);
      out->decoded_images = pack->worker.decoded_images;
      out->evictions = pack->worker.evictions;
      out->decoded_bytes = pack->worker.used;
    }
    pack->info_text = std::move(text);
  } catch (...) {
    // Only the text is given up here; the fields below are still filled in.
    pack->info_text.clear();
  }
  out->root = pack->root.c_str();
  out->diagnostics = pack->info_text.c_str();
  out->entries = pack->entries.size();
  out->duplicates = pack->ambiguous;
  out->notes = pack->ignored;
  out->dumps_queued = pack->dumps_queued;
  out->snapshot_bytes = pack->snapshot_bytes;
  for (const Kind2SourceRef& s : pack->sources) {
    // Sources with 3 and 2 records, both pending and owned by this pack, report 2 sources and 5
    // records.
    if (s->owner != pack || !s->pending || s->palette_records.empty()) continue;
    ++out->pending_sources;
    out->pending_records += s->palette_records.size();
  }
}
