// Fuzz target: the compile command's output (a child's bytes, outside
// input) through the line reader, the publication queue and the status
// object: whatever arrives, the status stays one well-formed JSON object
// inside its buffer with at most 900 bytes of tail (each at most two once decoded), and a result line is
// read only with its three numbers and key=digits tokens after them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codegen/autocompile.h"
#include "tests/diag/mini_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  autocompile_reset();
  autocompile_configure("", "");  // the reader's lock, no command
  autocompile_feed_output(reinterpret_cast<const char*>(data), size);
  char buf[4096];
  const int n = autocompile_status_json(buf, sizeof buf);
  if (n <= 0 || n >= int(sizeof buf)) std::abort();
  JVal v;
  std::string err;
  if (!json_parse(buf, &v, &err) || v.type != JVal::OBJ || v["output_tail"].str.size() > 2 * 900) std::abort();

  const std::string line(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  uint32_t ok = 0, failed = 0, skipped = 0;
  if (autocompile_result_line(line.c_str(), &ok, &failed, &skipped) &&
      line.rfind("PSX_SHARD_RESULT ok=", 0) != 0)
    std::abort();
  return 0;
}
