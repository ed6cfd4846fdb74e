// The frame trace export: the newest records of the frame trace as its
// JSON document or its trace-event form, embedded in the reply. The reply
// names the form it carries ("chrome" or "json"); a client asking for any
// other form gets the JSON document and is told so. Emulation thread.
#include <cstring>
#include <memory>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_reply.h"
#include "diag/frame_trace.h"

void handle_frame_trace(int id, const char* request) {
  int max = json_get_int(request, "max", 240);
  if (max < 0) max = 0;
  char format[16] = "json";
  json_get_str(request, "format", format, sizeof format);
  const bool chrome = std::strcmp(format, "chrome") == 0;
  int (*write)(char*, int, unsigned) = chrome ? psx_frame_trace_to_chrome_json : psx_frame_trace_to_json;
  const int len = write(nullptr, 0, unsigned(max));
  if (len <= 0) return debug_reply_error(id, "frame trace export failed");
  std::unique_ptr<char[]> text(new (std::nothrow) char[size_t(len) + 1]);
  if (!text) return debug_reply_error(id, "out of memory");
  write(text.get(), len + 1, unsigned(max));
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,\"missing\":%llu,"
      "\"format\":\"%s\",\"max\":%d,\"trace\":%s}",
      id, psx_frame_trace_enabled(), psx_frame_trace_capacity(), (unsigned long long)psx_frame_trace_committed(),
      (unsigned long long)psx_frame_trace_dropped(), (unsigned long long)psx_frame_trace_missing(),
      chrome ? "chrome" : "json", max, text.get());
}
