// Fuzz target: the project tool's output and configuration text (outside
// input) through the progress-line reader, the tail note, the disc roster
// reader and the self-check's string writer: what reaches the launcher is
// one line of bounded length, a fraction is -1 or within 0..1, a roster
// has at most 8 bounded paths, and a written string reads back as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "codegen/codegen_host_jobs.h"
#include "codegen/codegen_host_setup.h"
#include "tests/diag/mini_json.h"

namespace {

bool one_line(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

void check_progress(void*, float fraction, const char* text) {
  if (!(fraction == -1.0f || (fraction >= 0.0f && fraction <= 1.0f))) std::abort();
  if (text && (std::string(text).size() > 239 || !one_line(text))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  HostTailNote tail;
  size_t pos = 0;
  while (pos <= all.size()) {
    size_t nl = all.find('\n', pos);
    if (nl == std::string::npos) nl = all.size();
    const std::string line = all.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.find('\0') != std::string::npos) continue;  // a C string ends there anyway
    handle_progress_line(line.c_str(), check_progress, nullptr);
    cli_tail_note(&tail, line);
    for (const std::string* s : {&tail.last, &tail.error})
      if (s->size() > HOST_TAIL_MAX || !one_line(*s)) std::abort();
  }
  const std::vector<std::string> discs = host_parse_disc_roster(all);
  if (discs.size() > HOST_DISC_MAX) std::abort();
  for (const std::string& d : discs)
    if (d.size() > HOST_DISC_PATH_MAX || d.find('"') != std::string::npos || d.find('\n') != std::string::npos)
      std::abort();
  JVal v;
  std::string err;
  if (!json_parse(host_json_string(all), &v, &err) || v.type != JVal::STR || v.str != all) std::abort();
  return 0;
}
