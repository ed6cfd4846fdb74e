// Fuzz target: the disc, sound, interrupt and timer commands with any keys,
// on the program's machine set up without a disc. An input is
// "name|keys": the command (one of those families; any other name picks
// one by its first byte) and the text that follows "{"cmd":…,"id":1," in
// its request. Every reply must be one JSON object for request 1.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_server/debug_server.h"
#include "host/host_wiring.h"
#include "tests/diag/mini_json.h"
#include "tests/fuzz/state_sections.h"

namespace {

std::vector<std::string> family_commands() {
  std::vector<std::string> names;
  for (const DebugCommand* c = s_commands; c->name; ++c) {
    const std::string f = c->family, n = c->name;
    if (f == "cdrom" || f == "audio" || f == "irq_dma" || n == "runtime_menu") names.push_back(n);
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> names = [] {
    host_wire_layers();  // the server's table with the host's rows bound, as at start-up
    state_sections::machine_init();
    return family_commands();
  }();
  if (size == 0 || names.empty()) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t bar = input.find('|');
  std::string name = bar == std::string::npos ? std::string() : input.substr(0, bar);
  bool known = false;
  for (const std::string& n : names) known |= n == name;
  if (!known) name = names[data[0] % names.size()];
  const std::string keys = bar == std::string::npos ? input : input.substr(bar + 1);
  const std::string line = "{\"cmd\":\"" + name + "\",\"id\":1," + keys + "}";
  size_t n = 0;
  const char* reply = debug_server_run_command(line.c_str(), &n);
  // One JSON object (a reply written in pieces has a line feed after each,
  // which JSON takes as white space), ending its line.
  if (!reply || n == 0 || reply[n - 1] != '\n') std::abort();
  JVal v;
  std::string err;
  if (!json_parse(std::string(reply, n), &v, &err) || v.type != JVal::OBJ || v["id"].num != 1) std::abort();
  if (v["error"].str == "not implemented") std::abort();  // the host's handlers are in the link
  return 0;
}
