// Fuzz target: a netplay query request from another program. Whatever the
// request holds, the answer is one object with the three common members
// first, closed, and followed by exactly one line feed; and the JSON string
// read the request goes through stays within its buffer and its key.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "net/lobby/lobby_neighbours.h"
#include "net/lobby/np_query.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string request = (fuzz::scratch() / "req.json").string();
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::ofstream(request, std::ios::binary).write(text.data(), std::streamsize(text.size()));
  if (ae_np_answer_query(request.c_str(), nullptr, "") != 0) std::abort();
  std::ifstream in(request + ".answer", std::ios::binary);
  const std::string answer((std::istreambuf_iterator<char>(in)), {});
  static const char head[] = "{\"v\":1,\"engine\":\"kelvane\",\"handoff\":1";
  if (answer.compare(0, sizeof head - 1, head) != 0) std::abort();
  if (answer.size() < 2 || answer.substr(answer.size() - 2) != "}\n") std::abort();
  if (answer.find('\n') != answer.size() - 1) std::abort();
  // The string read on the raw bytes, terminated, into a small buffer.
  char out[8];
  if (psx_lobby_json_str(text.c_str(), "handoff_query", out, sizeof out) && std::strlen(out) >= sizeof out)
    std::abort();
  return 0;
}
