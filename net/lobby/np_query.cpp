// The netplay query answer (see np_query.h).
#include "net/lobby/np_query.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "net/lobby/lobby_neighbours.h"
#include "net/lobby/lobby_match_caps.h"
#include "platform/plat_file.h"

namespace {

// The request's text; empty for a missing or unreadable file. A file over
// the limit is not read at all.
bool read_request(const char* path, std::string* text) {
  // False means only that the request is too large. A missing path or a failed read gives true
  // with empty text.
  text->clear();
  if (!path || !*path) return true;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // Checked ahead of the read so that an oversized file can be told from an unreadable one. If the
  // size cannot be had, the read is still tried under the same limit.
  if (!ec && size > AE_NP_QUERY_MAX_BYTES) return false;
  void* data = nullptr;
  size_t len = 0;
  if (plat_file_read_all(path, &data, &len, AE_NP_QUERY_MAX_BYTES, nullptr, 0) == 0 && data)
    text->assign(static_cast<const char*>(data), len);
  plat_file_free(data);
  return true;
}

// The leading comma needs a member already in the object, which ae_np_answer_query ensures by
// opening with three. The value goes in raw, so plain text must pass through ae_np_json_escaped
// first, while ready-made JSON messages go in as they are.
void member(std::string* out, const char* name, const std::string& json_value) {
  *out += ",\"";
  *out += name;
  *out += "\":";
  *out += json_value;
}

void answer_identity(std::string* out, const char* disc, const VantroCSettings* settings) {
  VantroCDiscVerify v;
  // Zeroed so that without a disc or a verifier the answer still has its fields: empty fingerprint
  // and message, and disc_ok false.
  std::memset(&v, 0, sizeof v);
  const auto& host = ae_np_host_paths();
  if (disc && *disc && host.disc_verify) host.disc_verify(disc, &v);
  // The verifier fills these buffers, so both are closed by hand before being read as strings.
  v.fingerprint[sizeof v.fingerprint - 1] = 0;
  v.message[sizeof v.message - 1] = 0;
  *out += ",\"join_fields\":{\"disc_fp\":" + ae_np_json_escaped(v.fingerprint) + "}";
  *out += v.netplay_match ? ",\"disc_ok\":true" : ",\"disc_ok\":false";
  member(out, "disc_detail", ae_np_json_escaped(v.message));
  char text[1024];
  // The ready and start members are left out when their message cannot be built; the rest of the
  // answer still stands.
  if (psx_lobby_ready_message(1, text, sizeof text) == 0) member(out, "ready", text);
  static char start[8192];
  const PsxLobbyMatchCaps caps = ae_np_caps_from_settings(settings);
  if (psx_lobby_start_message(&caps, start, sizeof start) == 0) member(out, "start", start);
}

void answer_settle(std::string* out, const std::string& request, const VantroCSettings* settings) {
  char why[256] = "";
  // The room is rebuilt from the request first, because the member list and the BIOS settling
  // below work on that state.
  if (psx_lobby_replay_room(request.c_str(), why, sizeof why) != 0) {
    member(out, "error", ae_np_json_escaped(why[0] ? why : "the match cannot be settled"));
    return;
  }
  PsxLobbyMatchCaps caps = ae_np_caps_from_settings(settings);
  bool card = false;
  if (g_lnch_guest_memcard) {
    const int n = psx_lobby_member_count();
    for (int i = 0; i < n; ++i) {
      PsxLobbyMember m{};
      // Only the member in slot 1 can supply the card, and the search stops there. With has_card
      // set but share 0 the card stays off.
      if (!psx_lobby_member_get(i, &m) || m.slot != 1) continue;
      card = m.memcard_offer_set && m.has_card && m.share;
      break;
    }
  }
  caps.guest_memcard_active = card ? 1 : 0;
  std::printf("kelvane: lobby guest memcard (P2 card as slot 2) = %s\n", card ? "on" : "off");
  std::fflush(stdout);
  char refusal[256] = "";
  // Writes the session BIOS and its CRC straight into the caps, so it must come before the start
  // message is made from them.
  const int settled =
      psx_lobby_settle_session_bios(caps.session_bios, sizeof caps.session_bios, &caps.session_bios_crc, refusal,
                                    sizeof refusal);
  // Only a result of 1 refuses the match; any other result goes on to the start message.
  if (settled == 1) {
    member(out, "error", ae_np_json_escaped(refusal[0] ? refusal : "the match cannot be settled"));
    return;
  }
  static char start[8192];
  if (psx_lobby_start_message(&caps, start, sizeof start) == 0) member(out, "start", start);
}

}  // namespace

// Returns the text with its surrounding quotes; null gives an empty JSON string. A quote or
// backslash gets a backslash, and control characters become spaces, so a line break cannot split
// the answer.
std::string ae_np_json_escaped(const char* text) {
  std::string out = "\"";
  for (const char* p = text ? text : ""; *p; ++p) {
    // Without the unsigned cast, bytes from 0x80 up could be negative, pass the test for control
    // characters and turn UTF-8 text into spaces.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else {
      out += c < 0x20 || c == 0x7F ? ' ' : char(c);
    }
  }
  return out + "\"";
}

// Returns 0 once the answer file is written, even if the answer holds an error member. 1 means
// there was no path or the write failed.
int ae_np_answer_query(const char* request_path, const VantroCSettings* settings, const char* start_disc) {
  std::string answer = "{\"v\":1,\"engine\":\"kelvane\",\"handoff\":1";
  std::string request;
  if (!read_request(request_path, &request)) {
    member(&answer, "error", ae_np_json_escaped("the request is too large"));
  } else {
    char kind[32], disc[1024];
    psx_lobby_json_str(request.c_str(), "handoff_query", kind, sizeof kind);
    psx_lobby_json_str(request.c_str(), "handoff_disc", disc, sizeof disc);
    // Done for both kinds of query before any answer is built; an empty BIOS path is passed on as
    // null.
    ae_np_refresh_bios_offer(settings && settings->bios_path[0] ? settings->bios_path : nullptr);
    if (std::strcmp(kind, "identity") == 0)
      answer_identity(&answer, disc[0] ? disc : start_disc, settings);
    else if (std::strcmp(kind, "settle") == 0)
      answer_settle(&answer, request, settings);
    else
      member(&answer, "error", ae_np_json_escaped("unknown query"));
  }
  answer += "}\n";
  if (!request_path || !*request_path) return 1;
  // Replaced whole: a reader never sees half an answer.
  const std::string target = std::string(request_path) + ".answer";
  return plat_file_replace_atomic(target.c_str(), answer.data(), answer.size(), nullptr, 0) == 0 ? 0 : 1;
}
