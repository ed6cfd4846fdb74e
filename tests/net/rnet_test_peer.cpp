// A small netplay peer for tests: one session on loopback (direct, or a hub
// host, or a hub guest), seeded local input, lockstep ticks paced like a
// host frame, and on stdout the FNV-1a-32 of every published row, so runs
// on several processes can be compared line for line.
//   rnet_test_peer --seat K --slots N [--hub] [--peer HOST:PORT] [--bind HOST:PORT]
//                  [--delay D] [--ticks T] [--seed S] [--session ID]
//                  [--frame-ms F] [--liveness-ms L] [--linger-ms M] [--blob N]
//                  [--stall-ms W]
// Lines: "port P" once started; "progress T" every 500 ticks; "rows HEX
// ticks T" when T ticks ran; "lost SEAT after MS ms" (exit 3) when a seat
// fell silent for L ms; "desync tick T" (exit 2); "stalled at tick T
// (REASON) for MS ms, ..." (exit 4) when no tick was admitted for W ms
// (default 60000) though every seat talks, or "never linked after MS ms"
// when the match did not start in that time; "done" at a clean end, once
// every other seat said goodbye (or M ms passed).
// Blob mode (--blob N): no ticks run; the host sends N seeded random bytes
// to every guest as one state transfer and prints "blob sent HEX size N"
// once every guest holds them; a guest prints "blob took HEX size N peak P
// blocks B" for what it took, HEX being the FNV-1a-32 of the bytes and P
// and B the most blob memory the session held at once and the number of
// blocks it asked for.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/transport/rnet_os.h"
#include "net/transport/rnet_proto.h"
#include "net/transport/rnet_session.h"

namespace {

struct Peer {
  uint32_t seed = 1;
  uint8_t seat = 0;
  uint32_t rows_hash = 0x811C9DC5u;
  uint32_t published = 0;
};

uint32_t mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// The same tick always gives the same input, whoever asks when.
void sample(uint32_t tick, RnetInputEntry* out, void* user) {
  const Peer* p = static_cast<const Peer*>(user);
  out->length = 8;
  const uint32_t a = mix(p->seed * 0x9E3779B9u ^ (uint32_t(p->seat) << 24) ^ tick);
  const uint32_t b = mix(a + 0x632BE5ABu);
  std::memcpy(out->data, &a, 4);
  std::memcpy(out->data + 4, &b, 4);
}

void publish(uint32_t tick, const RnetInputEntry* rows, uint8_t count, void* user) {
  Peer* p = static_cast<Peer*>(user);
  uint8_t head[5] = {uint8_t(tick), uint8_t(tick >> 8), uint8_t(tick >> 16), uint8_t(tick >> 24), count};
  uint32_t h = p->rows_hash;
  auto add = [&](const void* bytes, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 16777619u;
  };
  add(head, sizeof head);
  for (int i = 0; i < count; ++i) {
    const uint8_t len = uint8_t(rows[i].length);
    add(&len, 1);
    add(rows[i].data, rows[i].length);
  }
  p->rows_hash = h;
  ++p->published;
}

// The session's blob memory, counted.
uint64_t g_blob_live = 0, g_blob_peak = 0, g_blob_blocks = 0;
void* counted_alloc(uint32_t size, void*) {
  g_blob_live += size;
  if (g_blob_live > g_blob_peak) g_blob_peak = g_blob_live;
  ++g_blob_blocks;
  return std::calloc(1, size);
}
void counted_release(void* block, uint32_t size, void*) {
  g_blob_live -= size;
  std::free(block);
}

std::string seeded_blob(uint32_t seed, uint32_t size) {
  std::string b(size, '\0');
  uint32_t x = seed;
  for (uint32_t i = 0; i < size; i += 4) {
    x = mix(x + 0x9E3779B9u);
    for (uint32_t k = 0; k < 4 && i + k < size; ++k) b[i + k] = char(x >> (8 * k));
  }
  return b;
}

// One transfer step of blob mode: true once this side is done with it.
bool blob_step(RnetSession* s, bool host, const std::string& blob, bool* begun) {
  if (!rnet_session_is_running(s)) return false;
  if (host && !*begun) {
    *begun = rnet_session_state_begin(s, 0, 0, blob.data(), uint32_t(blob.size())) == 0;
    return false;
  }
  const uint8_t* got = nullptr;
  uint32_t size = 0;
  if (!rnet_session_state_take_ready(s, nullptr, nullptr, &got, &size)) return false;
  const uint32_t h = rnet_checksum(got, size);
  if (host) {
    std::printf("blob sent %08x size %u\n", h, size);
  } else {
    std::printf("blob took %08x size %u peak %llu blocks %llu\n", h, size, (unsigned long long)g_blob_peak,
                (unsigned long long)g_blob_blocks);
  }
  std::fflush(stdout);
  rnet_session_state_finish(s, 0);
  return true;
}

const char* arg(int argc, char** argv, const char* name, const char* fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  }
  return fallback;
}
bool flag(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return true;
  }
  return false;
}
unsigned num(int argc, char** argv, const char* name, unsigned fallback) {
  const char* v = arg(argc, argv, name, nullptr);
  return v ? unsigned(std::strtoul(v, nullptr, 0)) : fallback;
}

void line(const char* fmt, unsigned a, unsigned b = 0) {
  std::printf(fmt, a, b);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Peer peer;
  peer.seat = uint8_t(num(argc, argv, "--seat", 0));
  peer.seed = num(argc, argv, "--seed", 1);
  const unsigned ticks = num(argc, argv, "--ticks", 3000);
  const unsigned frame_ms = num(argc, argv, "--frame-ms", 8);
  const unsigned liveness_ms = num(argc, argv, "--liveness-ms", 1500);
  const unsigned linger_ms = num(argc, argv, "--linger-ms", 15000);
  const unsigned blob_size = num(argc, argv, "--blob", 0);
  const unsigned stall_ms = num(argc, argv, "--stall-ms", 60000);
  const RnetBlobAllocator counting = {counted_alloc, counted_release, nullptr};
  rnet_session_set_blob_allocator(&counting);
  const std::string blob = blob_size ? seeded_blob(peer.seed, blob_size) : std::string();
  bool blob_begun = false;

  RnetSessionConfig cfg = {};
  cfg.slot_count = uint8_t(num(argc, argv, "--slots", 2));
  cfg.local_slot = peer.seat;
  cfg.input_delay = uint8_t(num(argc, argv, "--delay", 8));
  cfg.redundancy = 3;
  cfg.session_id = num(argc, argv, "--session", 0x5E551011u);
  cfg.magic = RNET_MAGIC;
  RnetSessionCallbacks cb = {};
  cb.sample_local = sample;
  cb.publish = publish;
  cb.user = &peer;
  RnetSession* s = rnet_session_create(&cfg, &cb);
  if (!s) {
    std::fprintf(stderr, "rnet_test_peer: bad session configuration\n");
    return 1;
  }
  const char* bind = arg(argc, argv, "--bind", "127.0.0.1:0");
  const int rc = flag(argc, argv, "--hub") ? rnet_session_start_lan_hub(s, bind)
                                          : rnet_session_start_lan(s, bind, arg(argc, argv, "--peer", ""));
  if (rc != 0) {
    std::fprintf(stderr, "rnet_test_peer: cannot start on %s\n", bind);
    return 1;
  }
  rnet_session_set_hub_rebind_ms(s, liveness_ms);
  line("port %u\n", unsigned(rnet_session_local_port(s)));

  uint32_t others = 0;
  for (int i = 0; i < cfg.slot_count; ++i) {
    if (i != cfg.local_slot) others |= 1u << i;
  }
  uint64_t next_frame = rnet_os_monotonic_ms();
  uint64_t finished_ms = 0, last_bye_ms = 0;
  // When the match last moved on (started, linked, a tick admitted): peers
  // that all talk but never admit end with the reason instead of running on.
  uint64_t moved_ms = next_frame;
  bool linked = false;
  uint32_t last_published = 0;
  for (;;) {
    rnet_session_pump(s);
    const uint64_t now = rnet_os_monotonic_ms();
    if (rnet_session_is_running(s) && !linked) {
      linked = true;
      moved_ms = now;
    }
    if (peer.published != last_published) {
      last_published = peer.published;
      moved_ms = now;
    }
    if (!finished_ms && !blob_size && now - moved_ms >= stall_ms) {
      RnetSessionStats st;
      rnet_session_get_stats(s, &st);
      if (!linked) {
        line("never linked after %u ms\n", unsigned(now - moved_ms));
      } else {
        std::printf("stalled at tick %u (%s) for %u ms, delay %u, highest remote tick %u, gone mask %x, heard",
                    unsigned(st.sim_tick), rnet_admit_stall_name(st.last_stall_reason), unsigned(now - moved_ms),
                    unsigned(st.committed_delay), unsigned(st.highest_remote_tick), unsigned(st.gone_mask));
        for (int i = 0; i < cfg.slot_count && i < 8; ++i)
          if (i != cfg.local_slot) std::printf(" seat %d %lld ms ago", i, (long long)st.rx_age_ms[i]);
        std::printf("\n");
        std::fflush(stdout);
      }
      rnet_session_destroy(s);
      return 4;
    }
    uint32_t desync_tick = 0;
    if (rnet_session_input_desync(s, &desync_tick, nullptr, nullptr)) {
      line("desync tick %u\n", desync_tick);
      rnet_session_destroy(s);
      return 2;
    }
    if (rnet_session_is_running(s) && !finished_ms) {
      for (int i = 0; i < cfg.slot_count; ++i) {
        if (!((others >> i) & 1u) || rnet_session_peer_gone(s, i)) continue;
        const int64_t age = rnet_session_peer_rx_age_ms(s, i);
        if (age >= int64_t(liveness_ms)) {
          line("lost %u after %u ms\n", unsigned(i), unsigned(age));
          rnet_session_destroy(s);
          return 3;
        }
      }
    }
    if (blob_size && !finished_ms) {
      if (blob_step(s, cfg.local_slot == 0, blob, &blob_begun)) finished_ms = now;
    } else if (blob_size) {
      // Done with the blob: a guest still answers repeats of it until the
      // host says goodbye; the host keeps the match alive meanwhile.
    } else if (rnet_session_is_running(s) && now >= next_frame) {
      // One admission attempt a frame, as the host's frame barrier makes;
      // after the last tick the attempts keep answering peers that still
      // need our inputs and confirmations.
      next_frame = next_frame + frame_ms > now ? next_frame + frame_ms : now + frame_ms;
      const uint32_t tick = rnet_session_sim_tick(s);
      if (peer.published < ticks && rnet_session_try_admit(s, tick)) {
        rnet_session_advance(s);
        if (peer.published % 500 == 0) line("progress %u\n", peer.published);
        if (peer.published == ticks) {
          line("rows %08x ticks %u\n", peer.rows_hash, peer.published);
          finished_ms = now;
        }
      } else if (finished_ms) {
        rnet_session_try_admit(s, tick);
      }
    }
    if (finished_ms && blob_size && cfg.local_slot != 0) {
      // A guest that took the blob goes when the host does.
      if (rnet_session_peer_gone(s, 0) || now - finished_ms >= linger_ms) {
        rnet_session_send_bye(s);
        break;
      }
    } else if (finished_ms) {
      if (now - last_bye_ms >= 200) {
        rnet_session_send_bye(s);
        last_bye_ms = now;
      }
      if ((rnet_session_peer_gone_mask(s) & others) == others || now - finished_ms >= linger_ms) break;
    }
    rnet_session_wait_recv(s, 1);
  }
  std::printf("done\n");
  std::fflush(stdout);
  rnet_session_destroy(s);
  return 0;
}
