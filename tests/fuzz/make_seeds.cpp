// Writes the seed inputs of the fuzz targets into <folder>/<target>/: valid
// disc images, cue sheets, executables, configuration texts, device state
// sections and netplay datagram streams, made by the same fixtures and
// devices the tests use, so no binary seed lives in the source tree.
//   fuzz_make_seeds FOLDER
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_manifest_cache.h"
#include "net/transport/rnet_proto.h"
#include "net/transport/rnet_session.h"
#include "render/enhance/postfx_preset.h"
#include "runtime/input/input_ini.h"
#include "runtime/input/keybinds.h"
#include "tests/disc/disc_test_util.h"
#include "tests/fuzz/rnet_datagrams.h"
#include "tests/fuzz/state_sections.h"
#include "tests/textures/image_codecs.h"
#include "textures/hd_texture_pack_internal.h"

namespace fs = std::filesystem;
using fixture::Bytes;

namespace {

// Set once in main from the command line, before the first seed is written; seed() reads it for
// each file, so nothing may be seeded earlier.
fs::path g_root;

// The path is made only of the root, the target's name and the seed's name, so two seeds of one
// target need different names to exist side by side. The folder is created on each call, which
// does nothing once it is there, so callers need not prepare it.
void seed(const char* target, const std::string& name, const Bytes& bytes) {
  fs::path dir = g_root / target;
  fs::create_directories(dir);
  fixture::write_file(dir / name, bytes);
}
// The bytes come from the string's own length, not from a terminator, so a text holding a zero
// byte is written whole.
void seed_text(const char* target, const std::string& name, const std::string& text) {
  seed(target, name, Bytes(text.begin(), text.end()));
}

Bytes raw_deflate(const std::string& text) {
  // Packs the whole text in one call. The negative window size (-15) asks zlib for bare DEFLATE
  // with no zlib header or checksum, which is what a ZIP entry holds and what the deflate.bin seed
  // puts behind its declared size.
  z_stream z = {};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  // deflateBound gives the largest size this stream can need, so the single Z_FINISH call below
  // ends the stream without a loop for more output room. It must come after deflateInit2, since
  // the bound depends on the settings chosen there.
  Bytes out(deflateBound(&z, uLong(text.size())) + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = uInt(text.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  // The buffer was sized for the worst case; total_out is what was really produced. Without the
  // cut the payload would end in zero bytes and small_zip would record too large a packed size.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A ZIP of (name, text) entries, the first stored, the others deflated.
Bytes small_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Two buffers grow side by side: out takes each entry's local header and payload, dir takes the
  // central directory records. dir can only be appended at the end, when the place where it starts
  // is known.
  Bytes out, dir;
  auto u16 = [](Bytes& b, uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
  auto u32 = [&](Bytes& b, uint32_t v) { u16(b, v & 0xFFFF), u16(b, v >> 16); };
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& [name, text] = entries[i];
    const uint16_t method = i ? 8 : 0;
    const Bytes payload = method ? raw_deflate(text) : Bytes(text.begin(), text.end());
    // ZIP wants the CRC of the unpacked text, so it is taken over text and not over payload, for
    // stored and deflated entries alike.
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(text.data()), uInt(text.size())));
    // Where this entry's local header is about to start. It has to be read before the loop below
    // appends to out, because the central record points back at it; the first entry gets 0.
    const uint32_t offset = uint32_t(out.size());
    // Writes both headers of the entry, as they share most fields in the same order. The central
    // one adds a version in front, and comment length, disk, attributes and offset behind, making
    // 46 bytes against the local header's 30 before the name. With the 13 letters of
    // "manifest.toml" the first payload starts at 30 + 13 = 43.
    for (Bytes* b : {&out, &dir}) {
      const bool central = b == &dir;
      u32(*b, central ? 0x02014B50 : 0x04034B50);
      if (central) u16(*b, 20);
      u16(*b, 20), u16(*b, 0), u16(*b, method), u32(*b, 0), u32(*b, crc);
      u32(*b, uint32_t(payload.size())), u32(*b, uint32_t(text.size()));
      u16(*b, uint16_t(name.size())), u16(*b, 0);
      if (central) u16(*b, 0), u16(*b, 0), u16(*b, 0), u32(*b, 0), u32(*b, offset);
      b->insert(b->end(), name.begin(), name.end());
    }
    // The payload follows the local header and name directly and goes into out alone; the
    // directory record only describes it.
    out.insert(out.end(), payload.begin(), payload.end());
  }
  // Taken before dir is appended, so it is the offset of the first central record. The end record
  // that follows repeats it together with the directory's size and the entry count, written twice
  // because ZIP keeps one count for this disk and one for the whole archive.
  const uint32_t dir_offset = uint32_t(out.size());
  out.insert(out.end(), dir.begin(), dir.end());
  u32(out, 0x06054B50), u16(out, 0), u16(out, 0);
  u16(out, uint16_t(entries.size())), u16(out, uint16_t(entries.size()));
  u32(out, uint32_t(dir.size())), u32(out, dir_offset), u16(out, 0);
  return out;
}

// Builds a 2048-byte header and a 2048-byte body. The body is loaded at 0x80010000, which is also
// the entry address, so execution starts at file offset 2048. A bss block, when asked for, begins
// right behind the body at 0x80010000 + 0x800 = 0x80010800; for 0 both its address and its size
// stay zero.
Bytes small_exe(uint32_t bss) {
  Bytes exe(4096, 0);
  // Copies the value in the host's byte order, so the fields come out little-endian, as the
  // console reads them, on a little-endian host.
  auto put = [&](size_t at, uint32_t v) { std::memcpy(&exe[at], &v, 4); };
  std::memcpy(exe.data(), "PS-X EXE", 8);
  put(0x10, 0x80010000u);
  put(0x18, 0x80010000u);
  put(0x1C, 2048);
  put(0x28, bss ? 0x80010800u : 0);
  put(0x2C, bss);
  put(0x30, 0x801FFF00u);
  put(2048, 0x03E00008u);
  return exe;
}

// Steps of the peer-report target: operation, seat, tick, value.
void step(Bytes* out, uint8_t op, int8_t seat, uint32_t tick, uint32_t value) {
  // Ten bytes a step, both numbers lowest byte first. Operation 1, seat 0, tick 4 and value 0xBAD
  // become 01 00 04 00 00 00 AD 0B 00 00. A negative seat is kept as its two's complement byte.
  out->push_back(op);
  out->push_back(uint8_t(seat));
  for (int i = 0; i < 4; ++i) out->push_back(uint8_t(tick >> (8 * i)));
  for (int i = 0; i < 4; ++i) out->push_back(uint8_t(value >> (8 * i)));
}

// Netplay datagram streams: a handshake and a few ticks of input from the
// peer, and one datagram of every other type (the rollback-control ones
// with and without their epoch tag), for two and three seats.
void rnet_seeds() {
  using rnet_fuzz::append;
  const uint32_t m = RNET_MAGIC, sid = rnet_fuzz::kSessionId;
  // One pair of streams per mix of the reseal and three-seat flags. The flags are the first byte
  // of each stream and, as a decimal number, the end of its file name, which keeps the four pairs
  // apart.
  for (uint8_t flags : {uint8_t(0), uint8_t(rnet_fuzz::kReseal), uint8_t(rnet_fuzz::kThreeSeats),
                        uint8_t(rnet_fuzz::kReseal | rnet_fuzz::kThreeSeats)}) {
    const uint8_t slots = (flags & rnet_fuzz::kThreeSeats) ? 3 : 2;
    Bytes play = {flags}, others = {flags};
    uint8_t b[RNET_DATAGRAM_MAX];
    // One buffer serves every datagram: the encoder is an argument of append, so it has filled b
    // and returned the length before append runs, and the next call may overwrite it.
    append(play, b, rnet_proto_encode_hello(b, sizeof b, m, sid, 1, slots, 2));
    append(play, b, rnet_proto_encode_ready(b, sizeof b, m, sid, 1));
    // The fuzz target's session is seat 0 with delay 2, sampling two bytes
    // (the tick first); its peers send the same shape, and confirm the row
    // digests that session computes, so the stream reaches publishing.
    auto peer_input = [](uint8_t seat, uint32_t t) {
      // The two sampled bytes are the low byte of the tick and then the seat, so seat 1 at tick 3
      // sends 3, 1.
      RnetInputEntry e = {};
      e.tick = t;
      e.length = 2;
      e.data[0] = uint8_t(t);
      e.data[1] = seat;
      e.valid = 1;
      return e;
    };
    // Each tick rebuilds the whole row as the session under test would hold it: the peers' entries
    // are stored while they are being sent, and the local seat's entry is worked out here, since
    // no datagram carries it.
    for (uint32_t t = 0; t < 6; ++t) {
      RnetInputEntry row[3] = {};
      // With a delay of 2 the local sample for tick t was taken at t - 2, so tick 5 holds the
      // sample of tick 3. Ticks 0 and 1 come before any sample and have length 0; their data byte
      // wraps to 254 and 255. The second byte stays 0, which is the local seat's number.
      row[0].length = t < 2 ? 0 : 2;
      row[0].data[0] = uint8_t(t - 2);
      for (uint8_t seat = 1; seat < slots; ++seat) {
        RnetInputEntry e = peer_input(seat, t);
        row[seat] = e;
        const uint32_t acks[3] = {t, 0xFFFFFFFFu, t};
        append(play, b, slots == 3 ? rnet_proto_encode_input_acks(b, sizeof b, m, sid, seat, 0, t, &e, 1, acks, 3)
                                   : rnet_proto_encode_input(b, sizeof b, m, sid, seat, 0, t, &e, 1));
      }
      // The digest covers every seat, so it can only be computed once the loop above has filled
      // the row; that is why the confirmations need a second loop. Each peer confirms the same
      // digest for the tick.
      const uint32_t digest = rnet_session_row_digest(t, row, slots);
      for (uint8_t seat = 1; seat < slots; ++seat) {
        append(play, b, rnet_proto_encode_input_confirm(b, sizeof b, m, sid, seat, 0, t, digest));
      }
    }
    append(play, b, rnet_proto_encode_delay_sync(b, sizeof b, m, sid, 4, 20));
    append(play, b, rnet_proto_encode_bye(b, sizeof b, m, sid, 1));
    seed("rnet_datagram", "play" + std::to_string(flags), play);

    // This stream has no hello or ready in front, so its datagrams arrive with no handshake from
    // the peer before them.
    append(others, b, rnet_proto_encode_start(b, sizeof b, m, sid, 0));
    append(others, b, rnet_proto_encode_state_begin(b, sizeof b, m, sid, 1, 1, 0, 7, 3000, 0x1234));
    const uint8_t chunk[16] = {1, 2, 3};
    append(others, b, rnet_proto_encode_state_chunk(b, sizeof b, m, sid, 1, 7, 0, chunk, sizeof chunk));
    append(others, b, rnet_proto_encode_state_ack(b, sizeof b, m, sid, 1, 7, 16));
    append(others, b, rnet_proto_encode_state_probe_ex(b, sizeof b, m, sid, 1, 2, 3, 100, 5, 1));
    append(others, b, rnet_proto_encode_state_probe_reply(b, sizeof b, m, sid, 1, 2, 3, 1, 100, 5));
    append(others, b, rnet_proto_encode_state_probe_done(b, sizeof b, m, sid, 1, 2, 3, 100, 5));
    append(others, b, rnet_proto_encode_sio_multi_xfer(b, sizeof b, m, sid, 1, 1, 2, 3, 4));
    RnetWireRow rows[2] = {};
    // The datagram is encoded once and used twice. The plain form must be appended first, because
    // the tagging call then works on the same buffer and returns the new length. The resolved
    // datagram below is handled the same way.
    int n = rnet_proto_encode_rb_seal_rows(b, sizeof b, m, sid, 1, 1, 10, 20, 1, 0, rows, 2);
    append(others, b, n);
    append(others, b, rnet_proto_tag_rb_epoch(b, n, sizeof b, 0));
    append(others, b, rnet_proto_encode_rb_sync(b, sizeof b, m, sid, 1, 1, 2, 3, 4, 0, 4, 0));
    append(others, b, rnet_proto_encode_rb_baseline(b, sizeof b, m, sid, 1, 1, 2, 3, 1, 4, 5));
    append(others, b, rnet_proto_encode_rb_post(b, sizeof b, m, sid, 1, 1, 2, 3, 4, 1));
    append(others, b, rnet_proto_encode_rb_frame_commit(b, sizeof b, m, sid, 1, 2, 3));
    n = rnet_proto_encode_rb_resolved(b, sizeof b, m, sid, 1, 9);
    append(others, b, n);
    append(others, b, rnet_proto_tag_rb_epoch(b, n, sizeof b, 0));
    append(others, b, rnet_proto_encode_modset(b, sizeof b, m, sid, 1, "mods"));
    append(others, b, rnet_proto_encode_modset_ack(b, sizeof b, m, sid, 1, 1, "ok"));
    seed("rnet_datagram", "others" + std::to_string(flags), others);
  }
  // Whole transfers: a guest's kind 5 to the host, and the host's kind 0 to
  // a guest after a probe, each of three chunks.
  for (uint8_t flags : {uint8_t(0), uint8_t(rnet_fuzz::kGuest)}) {
    // The guest flag turns the transfer round: the sender is seat 0 when the session is a guest
    // and seat 1 when it is the host. Kind and transfer id change with it.
    const bool guest = flags & rnet_fuzz::kGuest;
    const uint8_t from = guest ? 0 : 1;
    const uint32_t id = guest ? 7 : 0x40000001u;
    Bytes xfer = {flags};
    uint8_t b[RNET_DATAGRAM_MAX];
    std::vector<uint8_t> blob(3000);
    // The pattern repeats only every 256 bytes and the chunk size is no multiple of 256, so the
    // chunks start with different bytes (0, 160 and 64) and data placed at the wrong offset
    // differs from the original.
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = uint8_t(i * 7);
    if (guest) append(xfer, b, rnet_proto_encode_state_probe(b, sizeof b, m, sid, 0, 2, 1, 3000, 5));
    // The announcement carries the full length and the checksum of the whole blob, so both have to
    // match what the chunks below add up to.
    append(xfer, b, rnet_proto_encode_state_begin(b, sizeof b, m, sid, from, guest ? 0 : 5, 1, id, 3000,
                                                  rnet_proto_checksum(blob.data(), blob.size())));
    // 1120 bytes a chunk: offsets 0 and 1120 send full chunks, and at 2240 the end would be 3360,
    // past 3000, so the last one sends the remaining 760.
    for (uint32_t off = 0; off < 3000; off += 1120) {
      append(xfer, b, rnet_proto_encode_state_chunk(b, sizeof b, m, sid, from, id, off, blob.data() + off,
                                                    int(off + 1120 <= 3000 ? 1120 : 3000 - off)));
    }
    // Both forms of acknowledgement follow: the extended one stands at 1120, the end of the first
    // chunk, and carries the held bytes; the plain one stands at 3000, the whole transfer.
    const uint8_t held[RNET_ACK_HELD_BYTES] = {0x05, 0xFF};
    append(xfer, b, rnet_proto_encode_state_ack_ex(b, sizeof b, m, sid, from, id, 1120, held));
    append(xfer, b, rnet_proto_encode_state_ack(b, sizeof b, m, sid, from, id, 3000));
    if (guest) append(xfer, b, rnet_proto_encode_state_probe_done(b, sizeof b, m, sid, 0, 2, 1, 3000, 5));
    seed("rnet_datagram", std::string("xfer") + (guest ? "_guest" : "_host"), xfer);
  }
}

}  // namespace

// Each block below builds its seeds on its own, apart from the temporary folder and the device
// machine, which later steps reuse. Without a folder argument nothing is written and the exit code
// is 2.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s folder\n", argv[0]);
    return 2;
  }
  g_root = argv[1];

  // Mod archives (first byte even) and raw DEFLATE with its declared size
  // (first byte odd).
  {
    const std::string manifest =
        "format_version = 10\nid = \"kx.a\"\nversion = \"1.0.0\"\nname = \"A\"\n[[target]]\ngame_id = \"zephrun\"\n"
        "[[feature]]\nid = \"f\"\nname = \"F\"\n";
    // The repeated words give DEFLATE earlier text to refer back to, so the packed stream holds
    // matches and not just literals.
    const std::string text = "lap boost lap boost drift checkpoint lap lap lap\n";
    Bytes archive = {0};
    // The three entries cover a stored file, a deflated one, and a deflated one whose name
    // separates its folder with a backslash.
    const Bytes zip = small_zip({{"manifest.toml", manifest}, {"data/notes.txt", text}, {"data\\more.txt", text + text}});
    archive.insert(archive.end(), zip.begin(), zip.end());
    seed("mod_archive", "archive.zip", archive);
    // The declared size is four bytes, lowest first. The text has 49 bytes, so the first of them
    // holds it all and the other three are zero; a text over 255 bytes would need them too.
    Bytes stream = {1, uint8_t(text.size()), 0, 0, 0};
    const Bytes packed = raw_deflate(text);
    stream.insert(stream.end(), packed.begin(), packed.end());
    seed("mod_archive", "deflate.bin", stream);
  }

  // A resident pack cache file: one file of one sector, one derived blob;
  // the leading 1 has the target make its digests right.
  {
    auto put32 = [](Bytes& b, uint32_t v) {
      for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    Bytes pack = {1, 'P', 'S', 'X', 'R', 'E', 'S', '0', '1'};
    put32(pack, 1);
    put32(pack, 1);
    put32(pack, 1);
    put32(pack, 2);
    pack.insert(pack.end(), 32, 0x5A);  // key
    // Total length of the blob data at the end of the file. It has to agree with the two blob
    // records (2048 bytes at offset 0, 16 bytes at offset 2048) and with the 2064 bytes pushed
    // last, so a change to one of these means changing all three.
    put32(pack, 2048 + 16);
    put32(pack, 0);
    for (uint32_t v : {24u, 2000u, 2048u, 0u, 0u}) put32(pack, v);      // file record
    for (uint32_t v : {0u, 7u, 1u, 2u, 3u, 4u, 1u}) put32(pack, v);    // derived record
    for (uint32_t off : {0u, 2048u}) {                                  // blob records
      put32(pack, off);
      put32(pack, 0);
      put32(pack, off ? 16 : 2048);
      put32(pack, 0);
      pack.insert(pack.end(), 32, 0);
    }
    pack.insert(pack.end(), 32, 0);  // metadata digest
    for (int i = 0; i < 2048 + 16; ++i) pack.push_back(uint8_t(i * 13));
    seed("mod_resident", "pack_fixed.bin", pack);
    // The same bytes once more with the leading byte cleared, so this seed keeps the digests as
    // they are written here.
    pack[0] = 0;
    seed("mod_resident", "pack_raw.bin", pack);
  }

  // The lobby's readers; the first byte picks one.
  {
    // The masked hello is written out letter by letter: each is XORed with the mask bytes 1, 2, 3,
    // 4 in turn, so the fifth letter starts over with 1.
    const Bytes frames = {0, 0x81, 0x05, 'h', 'e', 'l', 'l', 'o', 0x89, 0x01, 'p', 0x81, 0x85, 1, 2, 3, 4,
                          'h' ^ 1, 'e' ^ 2, 'l' ^ 3, 'l' ^ 4, 'o' ^ 1, 0x88, 0x00};
    seed("lobby_inputs", "frames", frames);
    // The text mixes a complete two-byte UTF-8 letter with a lone 0xFF, a byte that no UTF-8 text
    // contains. The space after each also ends the hex escape.
    seed_text("lobby_inputs", "chat", std::string("\x01") + "what the f.u.c.k, D4RN \xC3\xA9 \xFF ok");
    seed_text("lobby_inputs", "reply", std::string("\x02") + "{\"session\":\"S\",\"nonce\":\"n\\u0041\",\"x\":{\"url\":1}}");
    seed_text("lobby_inputs", "account", std::string("\x03") + "p1 secret\r\n");
  }

  // The LAN room: the first byte picks the reader (state file, UPDATE,
  // JOIN, START, caps text, BEACON, the rest).
  {
    // These two go to a target of their own and carry no leading reader byte: the text starts with
    // the JSON itself.
    seed_text("netplay_query", "identity", "{\"handoff_query\":\"identity\",\"handoff_disc\":\"\"}");
    seed_text("netplay_query", "settle",
              "{\"handoff_query\":\"settle\",\"handoff_player_id\":\"p1\",\"handoff_seat\":{\"op\":\"joined\"}}");
    seed_text("lan_room", "state", std::string("\x00") + "Den\nZephrun\n10.0.0.2:7777\nMe\nYou\n0\n1\n\n5\n3\nA\nB\n\nid-a\nid-b\n\n");
    seed_text("lan_room", "update", std::string("\x01") +
                                        "VRAX5 UPDATE\n2\n0\n0\n1\n1\nh\nHost\n1\n1\n1\n0\n0\n0\n0\ng\nGus\n1\n0\n0\n1\n1\n1\n1\n");
    seed_text("lan_room", "join", std::string("\x02") + "VRAX3 JOIN\nid-g\nGus\npw\nscph1001\n1\n1\n1\n0\n1a2b3c4d\n");
    seed_text("lan_room", "start", std::string("\x03") +
                                       "VRAX6 START\n7\n4\n10\n1\nopenbios\n0\n{\"v\":1,\"match_caps\":{\"v\":1,\"input_delay\":4,"
                                       "\"session_bios\":\"scph1001\",\"session_bios_crc\":\"1A2B3C4D\"}}");
    // The mod's name reaches the seed as N\"x, a quote escaped inside a JSON string, so a reader
    // that stops at the first quote would cut the list short.
    seed_text("lan_room", "caps", std::string("\x04") +
                                      "{\"v\":1,\"match_caps\":{\"v\":1,\"relay\":\"host\",\"mod_plan_fp\":\"" + std::string(64, 'a') +
                                      "\",\"mods\":[{\"id\":\"p.one\",\"ver\":\"1\",\"name\":\"N\\\"x\",\"feats\":\"f=o~1\"}]}}");
    seed_text("lan_room", "beacon", std::string("\x05") + "VRAX1 BEACON\nDen\nPSX\n10.0.0.2:7777\n1\n4\n0\n3\n6\n10\n1\n");
    seed_text("lan_room", "swap", std::string("\x06") + "VRAX5 SWAPASK\nid-h\nHost\n0\n");
  }

  // Finding a way in: the first byte picks the reader.
  {
    const Bytes stun = {0, 0x01, 0x01, 0, 24, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                        0, 0x20, 0, 8, 0, 1, 0x3E, 0x73, 0xE7, 0x21, 0xC0, 0x45,
                        0, 0x01, 0, 8, 0, 1, 0x1F, 0x61, 0xC6, 0x33, 0x64, 0x07,
                        0x80, 0x22, 0, 5, 'k', 'v', 'x', 'y', 'z', 0, 0, 0};
    seed("reach_inputs", "stun", stun);
    seed_text("reach_inputs", "beacon",
              std::string("\x01") + "RNETBC1\nANNOUNCE\nroom\n192.168.0.20:7777\nZephrun\n\n\npw=0 players=1 max=4 started=0\n");
    seed_text("reach_inputs", "ssdp",
              std::string("\x02") + "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nLocation: http://10.0.0.1:5000/rootDesc.xml\r\n\r\n");
    seed_text("reach_inputs", "description",
              std::string("\x03") + "<root><URLBase>http://10.0.0.1:5000/</URLBase><service><serviceType>"
                                     "urn:schemas-upnp-org:service:WANIPConnection:1</serviceType><controlURL>ctl/IPConn"
                                     "</controlURL></service><NewExternalIPAddress>1.2.3.4</NewExternalIPAddress></root>");
    // The declared length of 4 matches the four letters of the body.
    seed_text("reach_inputs", "http", std::string("\x04") + "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody");
    seed("reach_inputs", "natpmp", Bytes{5, 0, 129, 0, 0, 0, 0, 0, 9, 0x1E, 0x61, 0x1E, 0x61, 0, 0, 0x1C, 0x20});
    seed_text("reach_inputs", "route",
              std::string("\x06") + "Iface\tDestination\tGateway\n"
                                     "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
  }

  // ICE signals: the first byte picks the reader, the second is a kind.
  {
    seed_text("ice_signals", "strip",
              std::string("\x00") + "a=ice-ufrag:u\r\na=candidate:1 1 UDP 1 10.0.0.1 1 typ host\r\n"
                                     "a=candidate:2 1 UDP 1 10.9.0.1 2 typ relay\r\n");
    seed_text("ice_signals", "pong", std::string("\x01") + "RNETHP1Q123456 7");
    // The leading bytes stand in a literal of their own because a hex escape takes every hex digit
    // that follows: joined to the text, \x04 and the letter a would become the single byte 0x4A.
    // The hub seed has the same need, as its text starts with c.
    seed_text("ice_signals", "candidate", std::string("\x02\x04") + "a=candidate:1 1 UDP 2130706431 10.2.0.2 40000 typ host");
    seed_text("ice_signals", "description", std::string("\x02\x02") + "a=ice-ufrag:abcd\na=ice-pwd:0123456789abcdefghijkl\n");
    seed_text("ice_signals", "hub", std::string("\x03\x02\x01") + "candidate:1 1 UDP 1 10.2.0.2 40000 typ host");
  }

  // Disc images: a small ISO9660 disc, cooked and raw; a CHD of it.
  fixture::IsoLayout layout = fixture::standard_iso(20);
  Bytes iso = fixture::build_iso(layout);
  seed("disc_image", "disc.iso", iso);
  seed("disc_image", "disc.bin", fixture::to_raw_mode2(iso, 0));
  // Holds the files that can only be made through a path, the CHD here and the key bindings
  // further down. Each is read back into memory and seeded from there.
  fixture::TempDir tmp;
  fixture::write_chd(tmp / "disc.chd", {fixture::data_track(20)}, fixture::ChdOptions{{"zlib"}, 4, true, false, true});
  seed("chd", "disc.chd", fixture::read_file(tmp / "disc.chd"));

  // The parsed-manifest cache: one entry reaching every record kind.
  {
    KelvaneV4::ModManifestCache cache;
    // e, and p, o, patch and ov below, are references into the cache. They stay good because each
    // list they point into grows only once; a second option or patch added while the first
    // reference is still in use could leave it pointing at freed memory.
    KelvaneV4::ModManifestCacheEntry& e = cache["/mods/installed/kx.a/1.0.0/manifest.toml"];
    e.manifest = {"/mods/installed/kx.a/1.0.0/manifest.toml", 300, 1700000000000000000ull, 42, 2049};
    e.inputs.push_back({"/mods/installed/kx.a/1.0.0/p.bin", {"/mods/installed/kx.a/1.0.0/p.bin", 16, 1, 43, 2049}});
    KelvaneV4::ModPackage& p = e.package;
    p.format_version = 10;
    p.id = "kx.a";
    p.version = "1.0.0";
    p.name = "A";
    p.targets.push_back({"zephrun", "", ""});
    p.dependencies.push_back({"kx.b", "^1.0.0"});
    p.features.push_back({"f", "F", "", "", "General", KelvaneV4::ModChannel::stable, true, false, false});
    KelvaneV4::ModOption& o = p.options.emplace_back();
    o.feature = "f";
    o.id = "n";
    o.type = KelvaneV4::ModOptionType::integer;
    // The default is 1 and the largest value 9, so the value 2 that the patch's condition and the
    // saved selection below use is in range and differs from the default.
    o.default_value = "1";
    o.max = 9;
    KelvaneV4::ModPatch& patch = p.patches.emplace_back();
    patch.feature = "f";
    patch.expected = {0, 0, 0, 0};
    patch.replace = {1, 2, 3, 4};
    patch.when["n"] = "2";
    patch.fields.push_back({0, {9}, "", KelvaneV4::ModValueEncoding::u8, 0});
    KelvaneV4::ModOverlay& ov = p.overlays.emplace_back();
    // The overlay names the same path and the same 16 bytes as the input recorded above, so the
    // entry agrees with itself.
    ov.feature = "f";
    ov.file = "/mods/installed/kx.a/1.0.0/p.bin";
    ov.size = 16;
    p.plugins.push_back({"f", "kx.plugin", {}, 0, true, false, false});
    const std::string bytes = KelvaneV4::mod_manifest_cache_encode(cache);
    // The encoded cache is binary and may hold zero bytes, so it is copied by iterators over its
    // full length and not as C text.
    seed("mod_manifest_cache", "one.bin", Bytes(bytes.begin(), bytes.end()));
    KelvaneV4::ModStateCacheEntry state;
    state.state = {"/mods/state.toml", 90, 1, 44, 2049};
    state.selections["kx.a"].features["f"] = {true, true, {{"n", "2"}}, {{"r", "/a/b"}}};
    state.selections["kx.b"].values["v"] = "1";
    state.sources["src"] = "/a";
    const std::string state_bytes = KelvaneV4::mod_state_cache_encode(state);
    seed("mod_manifest_cache", "state.bin", Bytes(state_bytes.begin(), state_bytes.end()));
  }

  seed_text("cue_sheet", "one.cue", "FILE \"t.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  // The last field of a time counts frames, 75 to the second. Track 2 has INDEX 00 at frame 20 and
  // INDEX 01 at frame 30, a gap of 10 frames inside the file, while track 3's PREGAP of two
  // seconds (150 frames) is not stored in its file. The second FILE name has no quotes.
  seed_text("cue_sheet", "mixed.cue",
            "REM a comment\r\nFILE \"t.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
            "  TRACK 02 AUDIO\r\n    INDEX 00 00:00:20\r\n    INDEX 01 00:00:30\r\n    POSTGAP 00:02:00\r\n"
            "FILE a.bin BINARY\r\n  TRACK 03 AUDIO\r\n    PREGAP 00:02:00\r\n    INDEX 01 00:00:00\r\n");
  // Lower-case keywords and one-space indents, to reach the reader's handling of case and spacing.
  seed_text("cue_sheet", "wave.cue", "file \"song.wav\" wave\n track 01 audio\n  index 01 00:00:00\n");

  seed("exe", "small.exe", small_exe(0));
  seed("exe", "bss.exe", small_exe(0x1000));
  seed_text("system_cnf", "cnf.txt", "BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n");
  // Differs from the first seed in each part: lower-case key, no spaces round the equals sign, a
  // numbered device, a folder in the path and an argument behind it.
  seed_text("system_cnf", "dir.txt", "boot=cdrom0:\\GAME\\MAIN.EXE;1 arg\n");
  seed_text("postfx_preset", "bloom.pfx", BLOOM_PFX);
  seed_text("postfx_preset", "fxaa.pfx", FXAA_PFX);
  // The second pass reads the first by its name, a, so the order of the two passes matters to a
  // reader that only knows the passes before.
  seed_text("postfx_preset", "user.pfx",
            "pfx 1 # mine\npass a\nshader builtin:blur\ninput t source_down\ninput m mask\nscale 0.5\n"
            "uniform u_dir 1 0\npass b\nshader lens.glsl\ninput p a\ninput d depth\ninput h history\nblend screen\n");

  // The target runs every one of these texts through its settings, BIOS and game.toml readers
  // alike, whatever the seed is called. The last byte also picks the edits it saves: a final
  // newline is 10, bits 2 and 8, so it flips the vsync and player name settings, while the cut
  // UTF-8 seed ends in 39 and sets the volume to 39, flips vsync and sets a dead zone.
  seed_text("settings_toml", "settings.toml",
            "[bios]\npath = \"bios/scph.bin\"\n[disc]\npath = \"game.cue\"\n[memcard]\ndir = \"cards\"\n"
            "[video]\nrenderer = \"software\"\nscale = 2\n[input]\ndeadzone = 8000\n");
  seed_text("settings_toml", "bios.toml",
            "[bios]\nname = \"retail\"\nimage = \"scph.bin\"\nsha256 = \"00\"\n[entry]\npc = \"0xBFC00000\"\n");
  // A literal string holding a cut UTF-8 sequence: the library read past its
  // buffer on it before the text was checked first.
  seed_text("settings_toml", "cut_utf8.toml", "\x27\xE8\x26\x27");
  // The target writes multitap_analog into this text. The key is already there, in quotes, after a
  // blank line and before another section, so the writer meets an existing entry to deal with and
  // must leave the comments and the other section parsing.
  seed_text("settings_toml", "game.toml",
            "# pads\n[controller]\n  multitap = true # four\n\n\"multitap_analog\" = false\n[video]\nx = 1\n");

  seed_text("input_ini", "input.ini", kInputIniDefault);
  fs::path kb = tmp / "kb";
  // The folder has to exist before the defaults are written into it, and they must be written
  // before the file is read back.
  fs::create_directories(kb);
  psx_keybinds_init((kb / "keybinds.ini").string().c_str());  // writes the defaults
  seed("input_ini", "keybinds.ini", fixture::read_file(kb / "keybinds.ini"));

  // Peer reports: one peer confirming ticks and forking; two peers gathering
  // a tick and disagreeing; a stale gap; a quorum of three seats.
  Bytes one, several;
  // Both operations report the same value for a tick, except at tick 4, where the second gives
  // 0xBAD against 0x1004: that is the fork.
  for (uint32_t t = 0; t < 6; ++t) {
    step(&one, 0, 0, t, 0x1000 + t);
    step(&one, 1, 0, t, t == 4 ? 0xBAD : 0x1000 + t);
  }
  step(&one, 7, 0, 0, 0);
  step(&one, 11, 0, 7, 0x01FFFF10);
  seed("peer_reports", "one_peer.bin", one);
  // The mask 0b110 has the bits of seats 1 and 2 set, the two seats whose values the loop below
  // sends. Seat 2 gives 7 at tick 102 where the others give 102.
  step(&several, 4, 0, 0, 0b110);
  step(&several, 5, 0, 99, 0);
  for (uint32_t t = 100; t < 104; ++t) {
    step(&several, 0, 0, t, t);
    step(&several, 2, 1, t, t);
    step(&several, 3, 2, t, t == 102 ? 7 : t);
  }
  // Bits 0, 2 and 3 name the seats that then answer with operation 9. Seats 0 and 3 give 3 and
  // seat 2 gives 1, so two of the three agree.
  step(&several, 8, 0, 3, 0b1101);
  step(&several, 9, 0, 3, 3);
  step(&several, 9, 2, 3, 1);
  step(&several, 9, 3, 3, 3);
  step(&several, 10, 0, 3, 1);
  seed("peer_reports", "several_peers.bin", several);

  // Sealed rows: a two-seat engine holding a few rows of each seat, an
  // episode sealed over them, a peer's merge with its rows behind the step,
  // an extension and a contract decision.
  Bytes seal = {2, 0x40};  // two seats, local seat 0, a 16-tick window
  auto step14 = [&seal](uint8_t op, int8_t seat, uint32_t a, uint32_t b, uint32_t c) {
    // Fourteen bytes: operation, seat, then three numbers, lowest byte first. The target reads the
    // seat back as signed, so -1 is stored as 0xFF and arrives as -1.
    seal.push_back(op);
    seal.push_back(uint8_t(seat));
    for (uint32_t v : {a, b, c})
      for (int i = 0; i < 4; ++i) seal.push_back(uint8_t(v >> (8 * i)));
  };
  // For operation 0 the three numbers are also the bytes of the row, and the lowest bit of the
  // last one picks how it is stored. Seat 0 is put at every tick; seat 1 is promoted at the odd
  // ticks 11, 13 and 15 and put at the even ones.
  for (uint32_t t = 10; t < 16; ++t) {
    step14(0, 0, t, 0x0101FFEF, 0);
    step14(0, 1, t, 0x0101FFFE, t & 1);
  }
  // Begins epoch 8 with no corrected seat (-1) and seals ticks 10 to 15, six ticks, which fit the
  // window of 16.
  step14(2, -1, 10, 15, 8);
  // The last number is a set of switches to the target: 0x100 takes the engine's current epoch and
  // 0x200 its sealed base, and the low six bits, zero here, are the first span index. The merge
  // therefore matches the episode just begun. Its rows must follow at once, as the target reads
  // them from the first byte behind the step.
  step14(6, 1, 10, 15, 0x300);
  for (uint32_t t = 10; t < 16; ++t) {
    const uint8_t row[16] = {uint8_t(t), 0, 0, 0, 0xFE, 0xFF, 20, 0, uint8_t(t & 1), 1, 1, 0x80, 0x80, 0, 0, 0};
    seal.insert(seal.end(), row, row + 16);
  }
  step14(3, 0, 18, 0, 0);
  step14(8, 0, 0x28000A00, 0x0001FFFF, 2);
  step14(7, 1, 0, 24, 0);
  seed("seal_rows", "two_seats.bin", seal);

  // Rollback episodes from the peer's side, 20-byte steps: operation, seat,
  // four u32, kind and flags. A begin at load 96 and its rows, a baseline,
  // a post, a resolved tick, then an abort; and a local rewind first.
  auto step20 = [](Bytes& out, uint8_t op, uint8_t seat, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                   uint8_t extra) {
    out.push_back(op);
    out.push_back(seat);
    for (uint32_t v : {a, b, c, d})
      for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
    out.push_back(extra);
  };
  for (uint8_t local : {uint8_t(0), uint8_t(1)}) {
    Bytes episode = {local};
    const uint8_t other = uint8_t(1 - local);
    // The low three bits hold the peer's seat and the bits above them a count of 1: with local
    // seat 0 the peer is seat 1 and the epoch is 9, with local seat 1 it is 8.
    const uint32_t epoch = (1u << 3) | other;
    step20(episode, 5, 1, 130, 0, 0, 0, 0);
    step20(episode, 0, other, epoch, 100, 96, 104, 1);
    step20(episode, 1, other, epoch, 96, 104, 0, 9);
    step20(episode, 2, other, epoch, 96, 0x1234, 0, 1);
    step20(episode, 3, other, epoch, 104, 0x1234, 0x5678, 0);
    step20(episode, 4, other, 104, 0, 0, 0, 0);
    step20(episode, 0, other, epoch, 1, 96, 0, 2);
    step20(episode, 0, other, epoch, 0, 96, 112, 0);
    step20(episode, 0, other, epoch, 0, 104, 0, 3);
    step20(episode, 5, 2, 200, 190, 0, 0, 0);
    seed("rb_episodes", "follow" + std::to_string(local) + ".bin", episode);
  }

  // Netplay content messages: the four parts from seat 1, then one marked
  // as differing; a BIOS CRC text and a bind address.
  Bytes content;
  // Parts 0 to 3 are sent in order; the fifth message has 0x82, which is part 2 again with the top
  // bit set as the mark.
  for (uint8_t part = 0; part < 5; ++part) {
    const uint8_t msg[20] = {1, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 3, 0, 0, 0,
                             1, 4, uint8_t(part == 4 ? 0x82 : part), 0};
    content.insert(content.end(), msg, msg + 20);
  }
  seed("netplay_content", "parts.bin", content);
  // One text serves both readers. The leading space and the CRLF give the CRC reader something to
  // trim.
  seed_text("netplay_content", "crc.txt", " 8d8cb7e4\r\n0.0.0.0:7777");

  // Kind-2 texture packs: replacement names, config.yaml, images.
  seed_text("kind2_name", "p4.txt", "texupload-P4-0123456789ABCDEF-00000000000000FF-64x256-0-0-256x256-P0-15");
  // The names differ in what a reader must accept: lower-case hex digits, an image suffix or none,
  // and a suffix in capitals.
  seed_text("kind2_name", "page.txt", "texpage-STC16-0123456789abcdef-256x256-32-64-16x16.png");
  seed_text("kind2_name", "p8.txt", "texpage-P8-0123456789ABCDEF-0000000000000001-128x256-0-0-16x16-P3-200.WEBP");
  // Kind-2 tracking steps of 12 bytes: operation, four 16-bit values, three bytes.
  auto step = [](Bytes& out, uint8_t op, uint16_t a, uint16_t b, uint16_t c, uint16_t d, uint8_t e, uint8_t f,
                 uint8_t g) {
    // From here on this lambda hides the step() used for the peer reports. Each 16-bit value goes
    // lowest byte first, so 1020 (0x3FC) is written FC 03, and a step is 1 + 8 + 3 = 12 bytes.
    for (uint8_t byte : {op, uint8_t(a), uint8_t(a >> 8), uint8_t(b), uint8_t(b >> 8), uint8_t(c), uint8_t(c >> 8),
                         uint8_t(d), uint8_t(d >> 8), e, f, g})
      out.push_back(byte);
  };
  Bytes draws, copies;
  step(draws, 0, 0, 0, 16, 16, 1, 0, 0);           // uploads at page origins
  step(draws, 0, 64, 256, 16, 16, 2, 0, 0);
  step(draws, 7, 0, 0, 0xFF00, 0xFF00, 2, 0, 0);   // C16 draws over them
  step(draws, 7, 64, 1, 0x0F00, 0x0F00, 2, 0, 1);
  step(draws, 6, 0, 0, 0x3F00, 0x0F00, 0, 4, 8);   // P4 with a palette
  step(draws, 1, 4, 4, 2, 2, 9, 0, 0);             // a write into one
  step(draws, 7, 0, 0, 0xFF00, 0xFF00, 2, 0, 0);
  step(copies, 4, 1, 16, 16, 1, 2, 0, 0);          // splits, merging, copies as writes
  // Two 16 x 8 uploads side by side, at x 0 and x 16, together cover 32 x 8, which is what lets
  // them merge.
  step(copies, 0, 0, 0, 16, 8, 3, 0, 0);
  step(copies, 0, 16, 0, 16, 8, 3, 0, 0);
  step(copies, 2, 512, 0, 4, 4, 8, 8, 3);          // a copy into the merged upload
  // The area is 1024 x 512: 1020 + 8 = 1028 and 500 + 16 = 516 both pass the edge. The upload
  // after it reaches 1000 + 30 = 1030.
  step(copies, 1, 1020, 500, 8, 16, 1, 0, 0);      // a write wrapping at both edges
  step(copies, 0, 1000, 0, 30, 4, 0, 0, 0);        // refused: past the right edge
  step(copies, 1, 0, 0, 2000, 1, 0, 0, 0);         // too wide: everything reset
  step(copies, 7, 0, 0, 0xFF00, 0xFF00, 2, 0, 0);
  seed("kind2_tracking", "draws.bin", draws);
  seed("kind2_tracking", "copies.bin", copies);
  // Each line takes another path through the reader: a number, On, a quoted false, yes with a
  // comment and a CRLF, an indented key, and a word with no colon.
  seed_text("kind2_config", "options.yaml",
            "# options\nMaxHashCacheEntries: 100000\nDumpTexturePages: On\nReducePaletteRange: 'false'\n"
            "DumpC16Textures: yes # comment\r\nMaxReplacementCacheVRAMUsage: 65\n  Nested: 1\nunknown\n");
  // The entries cover a plain path, a block value on its own line with a backslash, a name with a
  // suffix whose path climbs out of the folder, and an ordinary key after the list that ends it.
  seed_text("kind2_config", "aliases.yaml",
            "Aliases:\n  texupload-C16-00000000000000A1-16x16-0-0-16x16: sub/img.png\n"
            "  texupload-C16-00000000000000A2-16x16-0-0-16x16: |\n      sub\\img.png\n"
            "  texupload-C16-00000000000000A3-16x16-0-0-16x16.png: ../img.png\n"
            "  texupload-C16-00000000000000F1-16x16-0-0-16x16: sub/img.png\nDumpTexturePages: true\n");
  // ABC-1 and abc-1 differ only in case and the first value holds an equals sign itself, so the
  // reader has to settle both duplicates and where a key ends. Empty, commented and malformed
  // lines stand between them.
  seed_text("hd_hashes_ini", "names.ini",
            "[Textures]\r\n  ABC-1 = stage1 = b  \r\nabc-2=\n# abc-3=x\n0-0=zero\nno equals\n0x4-1=bad\nabc-1=y\n");
  {
    // Tracking states: empty, and uploads across both edges and cut into
    // pieces by a write.
    HdTexturePack pack;
    // The save hands back a malloc'd buffer that this lambda owns: seed gets a copy, and the
    // buffer is freed either way, which does nothing when the save failed and left p null. A
    // failed save writes no seed.
    auto save_state = [&](const char* name) {
      uint8_t* p = nullptr;
      size_t n = 0;
      if (hd_texture_pack_tracking_state_save(&pack, &p, &n)) seed("hd_residency", name, Bytes(p, p + n));
      std::free(p);
    };
    save_state("empty.bin");
    std::vector<uint16_t> w(64 * 64);
    // An odd multiplier keeps all 4096 values different in 16 bits, so no two pixels of an upload
    // are alike.
    for (size_t i = 0; i < w.size(); ++i) w[i] = uint16_t(i * 7919u);
    // 1020 + 16 = 1036 passes the right edge at 1024 and 508 + 8 = 516 the bottom edge at 512, so
    // the upload wraps both ways. It uses only the first 128 pixels of w.
    hd_texture_pack_track_upload(&pack, 1020, 508, 16, 8, w.data(), w.size(), nullptr);
    hd_texture_pack_track_upload(&pack, 100, 100, 64, 64, w.data(), w.size(), nullptr);
    // The 8 x 8 hole at 120 lies strictly inside the upload that spans 100 to 163 both ways, so
    // something is left of it on all four sides.
    hd_texture_pack_invalidate(&pack, 120, 120, 8, 8);
    save_state("pieces.bin");
  }
  // One picture feeds every format, so the seeds differ in their encoding and not in their
  // content; the animation adds a second picture as its other frame.
  const codecs::Bytes rgba = codecs::picture(24, 16, 1);
  seed("texture_image", "rgba.png", codecs::png_encode(rgba, 24, 16, {}));
  seed("texture_image", "palette.png", codecs::png_encode(rgba, 24, 16, {3, 4, false, true}));
  seed("texture_image", "deep.png", codecs::png_encode(rgba, 24, 16, {6, 16, true}));
  seed("texture_image", "photo.jpg", codecs::jpeg_encode(rgba, 24, 16, 80));
  seed("texture_image", "steps.jpg", codecs::jpeg_encode(rgba, 24, 16, 80, false, true));
  seed("texture_image", "lossy.webp", codecs::webp_encode(rgba, 24, 16, false));
  seed("texture_image", "lossless.webp", codecs::webp_encode(rgba, 24, 16, true));
  seed("texture_image", "animated.webp", codecs::webp_animation(rgba, codecs::picture(24, 16, 2), 24, 16));

  // Every device's section of a fresh machine and of one that ran a while.
  state_sections::machine_init();
  // The fresh sections must all be saved before the machine runs, because running changes the
  // state they are taken from. The pass number ends the file name, so each device has a 0 and a 1.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass) state_sections::run_machine();
    for (size_t i = 0; i < state_sections::kCount; ++i) {
      // The first byte is the index the target uses to pick the device, so the section goes back
      // to the reader that belongs to it. One byte limits this to 256 devices.
      Bytes b = {uint8_t(i)};
      Bytes s = state_sections::kSections[i].save();
      b.insert(b.end(), s.begin(), s.end());
      seed("state_sections", std::string(state_sections::kSections[i].name) + std::to_string(pass), b);
    }
  }
  rnet_seeds();
  return 0;
}
