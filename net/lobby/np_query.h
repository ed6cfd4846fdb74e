// The answer to a netplay query from another program (`--netplay-query
// <file>`): what this installation would report when joining ("identity"),
// or the start message of a room replayed from a hand-off record
// ("settle"). The answer is one JSON object and a line feed in
// "<file>.answer", replaced whole. Runs once at start-up, before any window.
#pragma once
#include <cstddef>
#include <string>

#include "launcher/api/vantro_c_api.h"

// Requests larger than this are answered with an error, unread.
constexpr size_t AE_NP_QUERY_MAX_BYTES = 1024 * 1024;

// 0 when the answer file was written, 1 when it was not.
int ae_np_answer_query(const char* request_path, const VantroCSettings* settings, const char* start_disc);

// `text` as a JSON string: quoted, quotes and backslashes escaped, every
// control byte a blank.
std::string ae_np_json_escaped(const char* text);
