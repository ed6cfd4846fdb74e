// WebSocket text frames: the bytes written for each length form, reading
// over an in-memory stream (partial headers, frames too long for the
// buffer, pings, closes), and a session with Debian's python3-websockets
// server on loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/transport/rnet_hash.h"
#include "net/transport/rnet_ws.h"

namespace {

// A stream over two byte queues; sends may be cut short and interrupted.
struct MemStream {
  // Bytes for the code under test to read wait in in; what it writes piles up in out across calls,
  // so a test that compares whole contents must start from an empty out.
  std::vector<uint8_t> in, out;
  size_t piece = 0;  // 0: whole sends; else at most this many bytes a call
  // calls advances only while interrupt_every is set: with 3, the third, sixth and ninth sends
  // give -EINTR and take no bytes.
  int interrupt_every = 0, calls = 0;
  bool fail_sends = false;

  // Errors come back as negative errno values instead of through errno, and fail_sends is looked
  // at first, so a broken stream never reports an interruption.
  static long send(void* u, const void* d, size_t n) {
    auto* m = static_cast<MemStream*>(u);
    if (m->fail_sends) return -EPIPE;
    if (m->interrupt_every && ++m->calls % m->interrupt_every == 0) return -EINTR;
    const size_t k = m->piece && n > m->piece ? m->piece : n;
    m->out.insert(m->out.end(), static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + k);
    return long(k);
  }
  static long recv(void* u, void* b, size_t n, int peek) {
    auto* m = static_cast<MemStream*>(u);
    // An empty queue answers -EAGAIN, not 0, because 0 from a socket's recv means the peer has
    // ended the stream.
    if (m->in.empty()) return -EAGAIN;
    const size_t k = std::min(n, m->in.size());
    std::memcpy(b, m->in.data(), k);
    // A peek leaves the bytes queued, so the tests can tell from in.size() whether a refused or
    // incomplete frame was really left alone.
    if (!peek) m->in.erase(m->in.begin(), m->in.begin() + long(k));
    return long(k);
  }
  // The timeout is ignored: nothing else fills the queue, so waiting could not change the answer.
  static int wait(void* u, int) { return static_cast<MemStream*>(u)->in.empty() ? 0 : 1; }
  // The stream keeps a pointer to this object, so the MemStream must outlive it and stay where it
  // is.
  RnetByteStream stream() { return {send, recv, wait, this}; }
};

// Builds one final frame as a server would send it, masked only when a key is given. The length
// goes into one byte up to 125 and into two big-endian bytes above that: 300 becomes 126, 0x01,
// 0x2C. Payloads must stay below 65,536 bytes, as higher length bits are not written.
std::vector<uint8_t> server_frame(uint8_t opcode, const std::string& payload, const uint8_t* key = nullptr) {
  std::vector<uint8_t> f = {uint8_t(0x80 | opcode)};
  const uint8_t mask = key ? 0x80 : 0;
  if (payload.size() <= 125) {
    f.push_back(uint8_t(mask | payload.size()));
  } else {
    f.push_back(uint8_t(mask | 126));
    f.push_back(uint8_t(payload.size() >> 8));
    f.push_back(uint8_t(payload.size()));
  }
  if (key) f.insert(f.end(), key, key + 4);
  // The four key bytes repeat along the payload; without a key the XOR with 0 leaves each byte as
  // it is.
  for (size_t i = 0; i < payload.size(); ++i) f.push_back(uint8_t(payload[i]) ^ (key ? key[i & 3] : 0));
  return f;
}

TEST(WsFrames, WrittenLengthForms) {
  struct Case {
    size_t n;
    size_t header;
    uint8_t byte1;
  };
  // The sizes sit on both sides of the change of form. A masked header is 2 + 4 bytes, or 2 + 2 +
  // 4 with the 16-bit length, and byte 1 is the mask bit with the length or the marker: 0x80 | 125
  // = 0xFD, 0x80 | 126 = 0xFE.
  for (const Case c : {Case{0, 6, 0x80}, Case{125, 6, 0xFD}, Case{126, 8, 0xFE}, Case{65535, 8, 0xFE}}) {
    MemStream m;
    m.piece = 1000;  // partial sends continue
    // The largest frame, 65,543 bytes, needs at least 66 successful sends at this piece size, with
    // interruptions falling between them.
    m.interrupt_every = 3;
    RnetByteStream s = m.stream();
    const std::string text(c.n, 'x');
    ASSERT_EQ(rnet_ws_write_text(&s, text.c_str(), 1), 0) << c.n;
    ASSERT_EQ(m.out.size(), c.header + c.n) << c.n;
    EXPECT_EQ(m.out[0], 0x81);
    EXPECT_EQ(m.out[1], c.byte1);
    if (c.n >= 126) {
      EXPECT_EQ(size_t(m.out[2]) << 8 | m.out[3], c.n);
    }
    // The key is the last four bytes of the header, at offset 2 in the short form and 4 in the
    // 16-bit form.
    const uint8_t* key = m.out.data() + c.header - 4;
    for (size_t i = 0; i < c.n; ++i) ASSERT_EQ(m.out[c.header + i] ^ key[i & 3], 'x');
  }
  // Unmasked frames have no key.
  MemStream m;
  RnetByteStream s = m.stream();
  ASSERT_EQ(rnet_ws_write_text(&s, "hi", 0), 0);
  EXPECT_EQ(m.out, (std::vector<uint8_t>{0x81, 0x02, 'h', 'i'}));
  // 65,536 bytes are refused with nothing sent; so is a null text.
  m.out.clear();
  EXPECT_EQ(rnet_ws_write_text(&s, std::string(65536, 'y').c_str(), 1), -1);
  EXPECT_EQ(rnet_ws_write_text(&s, nullptr, 1), -1);
  EXPECT_TRUE(m.out.empty());
  m.fail_sends = true;
  EXPECT_EQ(rnet_ws_write_text(&s, "gone", 1), -1);
}

TEST(WsFrames, MaskingKeysAreFresh) {
  MemStream m;
  RnetByteStream s = m.stream();
  ASSERT_EQ(rnet_ws_write_text(&s, "a", 1), 0);
  ASSERT_EQ(rnet_ws_write_text(&s, "a", 1), 0);
  // Each frame is 2 + 4 + 1 = 7 bytes, which puts the first key at offset 2 and the second at 9.
  ASSERT_EQ(m.out.size(), 14u);
  EXPECT_NE(std::memcmp(m.out.data() + 2, m.out.data() + 9, 4), 0);
}

TEST(WsFrames, AcceptKeyOfTheRfcSample) {
  // A 20-byte SHA-1 digest is 28 characters in base64, plus the terminator.
  char out[29];
  ASSERT_EQ(rnet_ws_accept_key("dGhlIHNhbXBsZSBub25jZQ==", out), 0);
  EXPECT_STREQ(out, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(rnet_ws_accept_key(nullptr, out), -1);
  EXPECT_EQ(rnet_ws_accept_key(std::string(91, 'k').c_str(), out), 0);
  EXPECT_EQ(rnet_ws_accept_key(std::string(92, 'k').c_str(), out), -1);
}

TEST(WsFrames, ReadingTextsPingsClosesAndPartialHeaders) {
  MemStream m;
  RnetByteStream s = m.stream();
  char buf[2000];
  // Starts at a value that is neither 0 nor 1, so the check below proves that the reader wrote the
  // flag even with nothing to read.
  int closed = 7;
  // Nothing yet; then a header's first byte alone: 0, and nothing taken.
  EXPECT_EQ(rnet_ws_read_text(&s, buf, sizeof buf, &closed), 0);
  EXPECT_EQ(closed, 0);
  const uint8_t key[4] = {1, 2, 3, 4};
  std::vector<uint8_t> f = server_frame(1, "masked hello", key);
  m.in.push_back(f[0]);
  EXPECT_EQ(rnet_ws_read_text(&s, buf, sizeof buf, &closed), 0);
  EXPECT_EQ(m.in.size(), 1u);
  m.in.insert(m.in.end(), f.begin() + 1, f.end());
  // A buffer one byte larger than the payload is enough; one byte less is
  // refused and the frame stays whole.
  EXPECT_EQ(rnet_ws_read_text(&s, buf, 12, &closed), -1);
  EXPECT_EQ(m.in.size(), f.size());
  // 12 payload bytes and the terminator need 13; the frame refused above must still be queued for
  // this to pass.
  ASSERT_EQ(rnet_ws_read_text(&s, buf, 13, &closed), 12);
  EXPECT_STREQ(buf, "masked hello");
  // A 16-bit length, unmasked.
  f = server_frame(1, std::string(300, 'z'));
  m.in = f;
  ASSERT_EQ(rnet_ws_read_text(&s, buf, sizeof buf, nullptr), 300);
  EXPECT_EQ(std::string(buf), std::string(300, 'z'));
  // A ping is answered with a masked pong carrying its payload, then the
  // text after it reads.
  m.in = server_frame(9, "png");
  const std::vector<uint8_t> after = server_frame(1, "next");
  m.in.insert(m.in.end(), after.begin(), after.end());
  // Handling the ping uses up this call: it returns 0 although a text is already queued behind, so
  // callers must call again after a 0.
  EXPECT_EQ(rnet_ws_read_text(&s, buf, sizeof buf, &closed), 0);
  // 2 header bytes, 4 key bytes and 3 of payload; nothing was sent earlier in this test.
  ASSERT_EQ(m.out.size(), 9u);
  // 0x8A is the final bit with opcode 10, a pong, and 0x83 the mask bit with length 3.
  EXPECT_EQ(m.out[0], 0x8A);
  EXPECT_EQ(m.out[1], 0x83);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.out[6 + i] ^ m.out[2 + i], uint8_t("png"[i]));
  ASSERT_EQ(rnet_ws_read_text(&s, buf, sizeof buf, &closed), 4);
  EXPECT_STREQ(buf, "next");
  // Binary frames and the 64-bit length are refused; a close sets the flag.
  m.in = server_frame(2, "bin");
  EXPECT_EQ(rnet_ws_read_text(&s, buf, sizeof buf, &closed), -1);
  // A refusal and a close both return -1; only the flag tells them apart.
  EXPECT_EQ(closed, 0);
  // The marker 127 is enough for refusal, even though the length it introduces is just 1.
  m.in = {0x81, 127, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(rnet_ws_read_text(&s, buf, sizeof buf, &closed), -1);
  m.in = server_frame(8, "");
  EXPECT_EQ(rnet_ws_read_text(&s, buf, sizeof buf, &closed), -1);
  EXPECT_EQ(closed, 1);
}

// ---- against a real server ------------------------------------------------------

const char* kServer = R"PY(
import asyncio, sys, websockets

async def handler(ws, path=None):
    async for msg in ws:
        if msg == "ping-me":
            pong = await ws.ping(b"xyz")
            await asyncio.wait_for(pong, 5)
            await ws.send("pong-ok")
        elif msg == "long":
            await ws.send("L" * 1000)
            await ws.send("after")
        elif msg == "close":
            await ws.close()
            return
        else:
            await ws.send("echo:" + msg)

async def main():
    async with websockets.serve(handler, "127.0.0.1", 0, max_size=None) as server:
        print(server.sockets[0].getsockname()[1], flush=True)
        await asyncio.sleep(60)

asyncio.run(main())
)PY";

struct PyServer {
  pid_t pid = -1;
  int port = 0;
  std::string dir;
  PyServer() {
    dir = (std::filesystem::temp_directory_path() / ("kelvane-ws-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    // The temporary stream is closed at the end of this statement, so the script is fully on disk
    // before the child starts.
    std::ofstream(dir + "/server.py") << kServer;
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      // The script prints its port to standard output, which now leads into the pipe.
      dup2(fds[1], 1);
      close(fds[0]);
      // Debian's interpreter: its websockets package is the one installed.
      execl("/usr/bin/python3", "python3", (dir + "/server.py").c_str(), (char*)nullptr);
      // Reached only if the exec failed. _exit skips the exit handlers and buffers copied from the
      // parent, and the closing pipe leaves port at 0.
      _exit(127);
    }
    // While the parent held its own write end, a child that died early would never give end of
    // file, and the read below would hang.
    close(fds[1]);
    FILE* f = fdopen(fds[0], "r");
    if (f && std::fscanf(f, "%d", &port) != 1) port = 0;
    if (f) std::fclose(f);
  }
  ~PyServer() {
    // pid stays -1 when the pipe or the fork failed, and kill with -1 would signal every process
    // the user may signal.
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(dir);
  }
};

// Repeats the read until it gives a text or an error, for up to 10 seconds. Zeros are passed over,
// including the one that an answered ping gives; a final 0 means time ran out.
int read_reply(RnetByteStream* s, char* buf, size_t cap, int* closed) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    const int r = rnet_ws_read_text(s, buf, cap, closed);
    if (r != 0) return r;
    s->wait_readable(s->user, 100);
  }
  return 0;
}

TEST(WsServer, RoundTripsPingsLongFramesAndClose) {
  PyServer server;
  ASSERT_GT(server.port, 0) << "python3-websockets did not start";
  int err = 0;
  PlatSocket sock = plat_tcp_connect_loopback(server.port, &err);
  ASSERT_NE(sock, PLAT_SOCKET_INVALID) << err;
  const char* key = "dGhlIHNhbXBsZSBub25jZQ==";
  const std::string hello = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) +
                            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                            "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  ASSERT_EQ(plat_net_send(sock, hello.data(), hello.size()), long(hello.size()));
  std::string answer;
  // Reading the answer byte by byte stops exactly after the blank line, so no frame bytes that
  // follow are swallowed.
  char c;
  while (answer.find("\r\n\r\n") == std::string::npos && plat_net_recv(sock, &c, 1) == 1) answer += c;
  ASSERT_NE(answer.find(" 101 "), std::string::npos) << answer;
  char accept[29];
  ASSERT_EQ(rnet_ws_accept_key(key, accept), 0);
  EXPECT_NE(answer.find(accept), std::string::npos) << answer;

  RnetByteStream s = rnet_ws_socket_stream(&sock);
  char buf[4096];
  int closed = 0;
  for (const std::string& msg : {std::string("hello"), std::string(200, 'm'), std::string(40000, 'b')}) {
    ASSERT_EQ(rnet_ws_write_text(&s, msg.c_str(), 1), 0);
    // Room for the "echo:" prefix and the terminator; the replies are 10, 205 and 40,005 bytes
    // long, counting the prefix.
    std::vector<char> big(msg.size() + 64);
    ASSERT_EQ(read_reply(&s, big.data(), big.size(), &closed), int(msg.size() + 5));
    EXPECT_EQ(std::string(big.data()), "echo:" + msg);
  }
  // The server's ping is answered (it waits for the pong before replying).
  ASSERT_EQ(rnet_ws_write_text(&s, "ping-me", 1), 0);
  ASSERT_EQ(read_reply(&s, buf, sizeof buf, &closed), 7);
  EXPECT_STREQ(buf, "pong-ok");
  // A frame longer than the buffer is refused and stays; a larger buffer
  // then reads it and the one after.
  ASSERT_EQ(rnet_ws_write_text(&s, "long", 1), 0);
  ASSERT_EQ(read_reply(&s, buf, 100, &closed), -1);
  EXPECT_EQ(closed, 0);
  ASSERT_EQ(read_reply(&s, buf, sizeof buf, &closed), 1000);
  ASSERT_EQ(read_reply(&s, buf, sizeof buf, &closed), 5);
  EXPECT_STREQ(buf, "after");
  ASSERT_EQ(rnet_ws_write_text(&s, "close", 1), 0);
  EXPECT_EQ(read_reply(&s, buf, sizeof buf, &closed), -1);
  EXPECT_EQ(closed, 1);
  plat_net_close(sock);
}

}  // namespace
