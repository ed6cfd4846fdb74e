// The chat filter and the chat report. The filter masks listed offensive
// words in UTF-8 chat text before it is shown, each code point of a match
// becoming one "*": case, accents, look-alike digits and symbols and
// full-width forms are folded first; longer words match across inserted
// punctuation and stretched letters. It runs on the main thread only (its
// word table and working arrays are shared) and allocates nothing.
#pragma once
#include <cstddef>

// Masks matches in place in buf (the text ends at its first NUL within
// size, else at size; the result always ends with a NUL inside size):
// the number of masked spans, 0 when nothing changed.
int rnet_chat_filter_apply(char* buf, size_t size);
// Copies src (cut to size - 1 bytes) into dst and filters the copy; a null
// src gives an empty dst and 0.
int rnet_chat_filter_copy(const char* src, char* dst, size_t size);
// 1 when the filter is on (RNET_CHAT_FILTER does not switch it off) and has
// at least one word.
int rnet_chat_filter_enabled();
int rnet_chat_filter_word_count();
// Test seam: the list from this text (the built-in file's format) instead
// of the built-in one, loaded at once with the environment read again;
// null goes back to the built-in list at the next use.
void rnet_chat_filter_set_words(const char* text, size_t length);

// The six texts of a report's context, as the lobby client fills them.
struct RnetChatReportContext {
  const char* game;
  const char* game_version;
  const char* platform;
  const char* server;
  const char* lobby;
  const char* scope;  // "lobby" or "server"
};

// The "chat_report" lobby operation as one JSON object: its length in
// bytes, or 0 (nothing to send) when out is null or under 64 bytes, ids is
// null, count is not positive, no non-empty id remains among the first 16,
// or the object does not fit.
size_t rnet_chat_report_build(char* out, size_t cap, const char* const* ids, int count, const char* reason,
                              const char* note, const RnetChatReportContext* context);
