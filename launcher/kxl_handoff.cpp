// The netplay launch hand-off (see kxl_handoff.h). Every step that fails
// stops the hand-off, so a failure leaves the lobby's pending launch as it
// was and the settings' launch block zeroed; the reply is written exactly
// once, before the answer returns.
#include "launcher/kxl_handoff.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/kxl_paths.h"
#include "launcher/api/vantro_mod_api.h"
#include "launcher/api/vantro_netplay_api.h"
#include "platform/plat_file.h"

namespace kxl {
namespace {

constexpr const char* kLaunchVariable = "ZEDUZE_ZARPLAY_LAUNCH";

// The reason as the inside of a JSON string: control bytes dropped, '"'
// and '\' escaped, everything else (UTF-8 included) as it is.
std::string escape(const char* reason) {
  std::string out;
  for (const char* p = reason ? reason : ""; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20) continue;
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(char(c));
  }
  return out;
}

void write_status(const std::string& record, bool ok, const char* reason) {
  const std::string line = ok ? std::string("{\"ok\":true}\n") : "{\"ok\":false,\"why\":\"" + escape(reason) + "\"}\n";
  write_text_file(record + ".status", line);  // a failure is logged; the answer stays
}

int fail(const std::string& record, const char* reason) {
  write_status(record, false, reason);
  return 1;
}

}  // namespace

int run_netplay_handoff(VantroCSettings* settings, const VantroCGameInfo* game, const char* disc, char* out,
                        size_t out_size) {
  const char* var = std::getenv(kLaunchVariable);
  if (!var || !*var) return -1;
  const std::string record = var;
  // Once taken, the record is not offered again to a later launcher window
  // or a program this one starts.
  ::unsetenv(kLaunchVariable);
  if (settings) VANTRO_ZERO(&settings->netplay_launch);

  void* data = nullptr;
  size_t len = 0;
  if (plat_file_read_all(record.c_str(), &data, &len, kLaunchRecordMaxBytes, nullptr, 0) != 0 || len == 0) {
    plat_file_free(data);
    return fail(record, "cannot read launch record");
  }
  const std::string text(static_cast<const char*>(data), len);
  plat_file_free(data);

  const VantroCNetplayCallbacks* np = game ? game->netplay : nullptr;
  if (!np || !np->ingest_launch || !np->fill_launch) return fail(record, "netplay is not available in this build");

  char why[256] = {};
  if (!np->ingest_launch(np->ctx, text.c_str(), why, sizeof why)) {
    why[sizeof why - 1] = '\0';
    return fail(record, why[0] ? why : "launch record rejected");
  }

  VantroCNetplayLaunch launch;
  VANTRO_ZERO(&launch);
  if (!np->fill_launch(np->ctx, &launch) || launch.enabled == 0) return fail(record, "no session in launch record");

  const char* disc_path = disc ? disc : "";
  const VantroCModProvider* mods = game->mods;
  if (mods && mods->commit_netplay && !mods->commit_netplay(mods->user_data, disc_path)) {
    const char* e = mods->error ? mods->error(mods->user_data) : nullptr;
    return fail(record, e && *e ? e : "mods could not be prepared");
  }

  if (np->clear_launch_pending) np->clear_launch_pending(np->ctx);
  if (settings) VANTRO_COPY(&settings->netplay_launch, &launch);
  if (out && out_size) vantro_text_copy(out, out_size, disc_path);
  write_status(record, true, nullptr);
  return 0;
}

}  // namespace kxl
