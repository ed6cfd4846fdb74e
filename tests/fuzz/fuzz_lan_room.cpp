// Fuzz target: what a LAN room reads from outside. The first byte picks the
// reader: the state file (read from a file of the target's own folder), an
// UPDATE applied by a guest, a JOIN seated by a host, a START with content
// negotiation, the match caps' text form, a BEACON, or every other parser.
// Whatever is read stays bounded: 2 to 8 seats, names of at most 63 bytes
// without control bytes, ids a guest can be seated by.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "net/lobby/lan_proto.h"
#include "net/lobby/lan_seats.h"
#include "net/lobby/lan_state.h"
#include "net/lobby/lobby_match_caps.h"
#include "platform/plat_paths.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

void check_name(const std::string& s) {
  if (s.size() > AE_LAN_NAME_MAX) std::abort();
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) std::abort();
}

void check_room(const AeLanLobbyState& st) {
  if (st.slot_count < 2 || st.slot_count > AE_LAN_MAX_SEATS) std::abort();
  if (st.local_slot < 0 || st.local_slot >= st.slot_count) std::abort();
  if (st.session_id == 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool folder = [] {
    setenv("KELVANE_CONFIG_DIR", fuzz::scratch().c_str(), 1);
    plat_paths_reset_for_tests();
    return true;
  }();
  (void)folder;
  if (size < 1) return 0;
  const char* d = reinterpret_cast<const char*>(data + 1);
  const size_t n = size - 1;
  ae_np_lan_reset_for_tests();
  switch (data[0] % 7) {
    case 0: {
      std::ofstream(ae_np_lan_file(), std::ios::binary).write(d, std::streamsize(n));
      AeLanLobbyState st;
      if (ae_np_read_lan_state(st)) check_room(st);
      break;
    }
    case 1: {
      AeLanUpdate u;
      if (ae_np_lan_parse_update(d, n, u)) {
        for (const std::string& s : u.names) check_name(s);
        g_lnch_remote_lan = true;
        ae_np_lan_guest_apply_update(u);
        AeLanLobbyState st;
        ae_np_read_lan_state(st);
        check_room(st);
      }
      break;
    }
    case 2: {
      AeLanJoin j;
      if (ae_np_lan_parse_join(d, n, 0x7f000001, 7777, j)) {
        check_name(j.name);
        AeLanLobbyState st;
        st.slot_count = 8;
        st.slot_names[0] = "Host";
        const int seat = ae_np_lan_seat_guest(st, j.id.c_str(), j.name.c_str());
        if (seat >= 8 || seat == 0) std::abort();
        if (seat > 0) {
          ae_np_lan_apply_join_tables(j, seat);
          check_name(st.slot_names[seat]);
        }
      }
      break;
    }
    case 3: {
      AeLanStart s;
      if (ae_np_lan_parse_start(d, n, true, s) && (s.delay < 2 || s.delay > 20 || s.prediction < 2 || s.prediction > 16))
        std::abort();
      break;
    }
    case 4: {
      const std::string text(d, n);
      PsxLobbyMatchCaps c;
      if (psx_lobby_decode_match_caps(text.c_str(), &c)) {
        if (c.mod_count < 0 || c.mod_count > PSX_LOBBY_MODS_MAX || c.input_delay < 0 || c.input_delay > 20) std::abort();
        char again[8192];
        psx_lobby_encode_match_caps(again, sizeof again, &c);
      }
      break;
    }
    case 5: {
      AeLanBeacon b;
      if (ae_np_lan_parse_beacon(d, n, b) && (b.seats < 2 || b.seats > 8)) std::abort();
      break;
    }
    default: {
      std::string a, b, c;
      int x = 0, y = 0, z = 0;
      uint32_t session = 0;
      ae_np_lan_parse_mods(d, n, &session, &a);
      ae_np_lan_parse_leave(d, n, &x, &a);
      ae_np_lan_parse_chatreq(d, n, &a, &b);
      if (ae_np_lan_parse_chat(d, n, &a, &b, &c)) check_name(b);
      ae_np_lan_parse_memcard(d, n, &a, &x, &y);
      ae_np_lan_parse_seatmove(d, n, &a, &x);
      if (ae_np_lan_parse_swapask(d, n, &a, &b, &x)) check_name(b);
      ae_np_lan_parse_swapans(d, n, &a, &b, &z);
      ae_np_lan_parse_swapres(d, n, &x);
      ae_np_lan_is_ping(d, n);
      break;
    }
  }
  return 0;
}
