// The debug server's wire from the client's side: where a server keeps its
// token file, reading the token, building a request line, one exchange and
// the reply's verdict. The server names its token file here too, so a
// client always looks where the server wrote. Used by the kelvane-debug
// tool and the tests' client; it needs nothing but the platform layer.
#pragma once
#include <string>
#include <utility>
#include <vector>

// The session token: 128 bits as hexadecimal digits.
enum : int { DEBUG_TOKEN_HEX_LEN = 32 };

// The token file of a server on `port`: "debug-<port>.token" in the user's
// runtime folder (the diagnostics folder without one).
std::string debug_wire_token_path(int port);
// The 32 hexadecimal digits in the token file: 0, or -1 with the reason.
int debug_wire_read_token(const std::string& path, std::string* token, std::string* err);

typedef std::vector<std::pair<std::string, std::string>> DebugWireArgs;
// One request line, {"cmd":…,"id":…,<args>,"token":…} and a line feed:
// a value made of an optional minus and decimal digits goes as a JSON
// number, any other as an escaped string. An "id" among the args replaces
// the default one.
std::string debug_wire_request(const std::string& cmd, int id, const DebugWireArgs& args, const std::string& token);
// A JSON object the caller wrote, with the token added when it has no
// "token" key of its own, as a request line; "" when it is not an object.
std::string debug_wire_raw(const std::string& json, const std::string& token);

// Connects to 127.0.0.1:port, sends `line` and reads until the server
// closes the connection (or stays silent for timeout_ms): 0 with what came,
// or -1 with the reason when nobody answers.
int debug_wire_exchange(int port, const std::string& line, int timeout_ms, std::string* reply, std::string* err);
// The verdict of a reply: 1 when it says "ok":true, 0 when a line says
// "ok":false, -1 when no line says either (no answer).
int debug_wire_reply_ok(const std::string& reply);
