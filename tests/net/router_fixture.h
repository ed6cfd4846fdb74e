// A home router played inside a private network namespace (see netns.h): an
// SSDP responder on 239.255.255.250:1900, HTTP servers for the device
// description and SOAP control, a NAT-PMP responder on the gateway's port
// 5351 and a STUN server, each on its own thread and each answering from the
// address the test gives it. The relay under test talks to them with the
// lobby clock scripted and real sockets, so each phase is driven by pumping
// while the fixtures answer.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rnet_test {

// Failures inside the namespace child are counted and printed: the child's
// exit status carries the verdict back to the test.
inline int g_failures = 0;
#define NS_CHECK(c)                                                              \
  do {                                                                           \
    if (!(c)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #c); \
      ++rnet_test::g_failures;                                                   \
    }                                                                            \
  } while (0)
#define NS_CHECK_STR(a, b)                                                                                    \
  do {                                                                                                        \
    const std::string a_ = (a), b_ = (b);                                                                     \
    if (a_ != b_) {                                                                                           \
      std::fprintf(stderr, "%s:%d: \"%s\" != \"%s\" (%s)\n", __FILE__, __LINE__, a_.c_str(), b_.c_str(), #a); \
      ++rnet_test::g_failures;                                                                                \
    }                                                                                                         \
  } while (0)

inline int udp_bound(const char* addr, uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, addr, &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline uint16_t local_port(int fd) {
  sockaddr_in a = {};
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

// A thread that polls one socket and hands what arrives to `on_ready`.
struct Poller {
  int fd = -1;
  std::atomic<bool> stop{false};
  std::thread th;
  void run(std::function<void()> on_ready) {
    th = std::thread([this, on_ready] {
      while (!stop) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10) == 1) on_ready();
      }
    });
  }
  ~Poller() {
    stop = true;
    if (th.joinable()) th.join();
    if (fd >= 0) close(fd);
  }
};

// Answers each M-SEARCH with every reply, in order, each sent from a socket
// bound to its own source address.
struct SsdpResponder {
  struct Reply {
    std::string from;
    std::string text;
  };
  std::vector<Reply> replies;
  std::atomic<int> searches{0};
  Poller poller;
  bool start() {
    poller.fd = udp_bound("0.0.0.0", 1900);
    ip_mreq m = {};
    inet_pton(AF_INET, "239.255.255.250", &m.imr_multiaddr);
    m.imr_interface.s_addr = htonl(INADDR_ANY);
    if (poller.fd < 0 || setsockopt(poller.fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) return false;
    poller.run([this] {
      char buf[2048];
      sockaddr_in from = {};
      socklen_t n = sizeof from;
      const ssize_t got = recvfrom(poller.fd, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&from), &n);
      if (got <= 0 || std::strncmp(buf, "M-SEARCH", 8) != 0) return;
      ++searches;
      for (const Reply& r : replies) {
        int s = udp_bound(r.from.c_str(), 0);
        sendto(s, r.text.data(), r.text.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
        close(s);
      }
    });
    return true;
  }
};

// One request per connection; `handler` maps the request text to the whole
// response text.
struct HttpServer {
  std::function<std::string(const std::string& request)> handler;
  std::mutex mu;
  std::vector<std::string> requests;
  uint16_t port = 0;
  std::string host;
  Poller poller;
  bool start(const char* addr) {
    host = addr;
    poller.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, addr, &a.sin_addr);
    if (bind(poller.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(poller.fd, 8) != 0) return false;
    port = local_port(poller.fd);
    poller.run([this] {
      int c = accept(poller.fd, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      for (;;) {
        pollfd p = {c, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1) break;
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, size_t(n));
        const size_t end = req.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        size_t cl = 0;
        const size_t at = req.find("Content-Length: ");
        if (at != std::string::npos && at < end) cl = size_t(std::strtoul(req.c_str() + at + 16, nullptr, 10));
        if (req.size() >= end + 4 + cl) break;
      }
      std::string resp;
      {
        std::lock_guard<std::mutex> g(mu);
        requests.push_back(req);
      }
      if (handler) resp = handler(req);
      size_t sent = 0;
      while (sent < resp.size()) {
        const ssize_t n = send(c, resp.data() + sent, resp.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
      }
      close(c);
    });
    return true;
  }
  std::string url(const std::string& path) const { return "http://" + host + ":" + std::to_string(port) + path; }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> g(mu);
    return requests;
  }
};

inline std::string http_ok(const std::string& body, int status = 200) {
  return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
         "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A UDP responder (NAT-PMP or STUN): `handler` gets each datagram and sends
// what it likes through `reply(from_fd, bytes)`; the datagrams are kept.
struct UdpResponder {
  std::function<void(const std::vector<uint8_t>& in, const sockaddr_in& from)> handler;
  std::mutex mu;
  std::vector<std::vector<uint8_t>> received;
  std::vector<uint16_t> sources;  // the senders' ports
  Poller poller;
  bool start(const char* addr, uint16_t port) {
    poller.fd = udp_bound(addr, port);
    if (poller.fd < 0) return false;
    poller.run([this] {
      uint8_t buf[2048];
      sockaddr_in from = {};
      socklen_t n = sizeof from;
      const ssize_t got = recvfrom(poller.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &n);
      if (got < 0) return;
      std::vector<uint8_t> in(buf, buf + got);
      {
        std::lock_guard<std::mutex> g(mu);
        received.push_back(in);
        sources.push_back(ntohs(from.sin_port));
      }
      if (handler) handler(in, from);
    });
    return true;
  }
  void reply(int from_fd, const std::vector<uint8_t>& bytes, const sockaddr_in& to) const {
    sendto(from_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  size_t count() {
    std::lock_guard<std::mutex> g(mu);
    return received.size();
  }
};

}  // namespace rnet_test
