// The files the debug server's commands write for their clients: a name
// comes from the request, must be relative, without "..", NUL or control
// bytes, and the file lands inside the diagnostics folder's "diag_out"
// folder, never through a link, written as a temporary file renamed into
// place. Platform calls only: every command family, on whatever layer it
// stands, uses them.
#pragma once
#include <cstddef>

// The reason, printf-formed, into err (when there is room): -1, for
// `return debug_refuse(...)` in the commands' checks.
int debug_refuse(char* err, size_t err_len, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// The name under the request key `key`: 0 with it in rel, or -1 with the
// reason in err.
int debug_client_path(const char* request, const char* key, char* rel, size_t rel_size, char* err, size_t err_len);
// A dump folder a client names under `key`: checked as debug_client_path
// does, made inside "diag_out" and written to `dir`; a folder longer than 399
// characters is refused, never cut. 0, or -1 with the reason in err.
int debug_client_dump_folder(const char* request, const char* key, char* dir, size_t dir_size, char* err,
                             size_t err_len);
// A file the server itself makes (a capture's picture): `name` inside the
// diagnostics folder.
void debug_diag_file_path(const char* name, char* out, size_t out_size);
// Writes the bytes to rel inside "diag_out": 0 with the path written in
// `written` (when given), or -1 with the reason in err.
int debug_client_file_write(const char* rel, const void* data, size_t len, char* written, size_t written_size,
                            char* err, size_t err_len);
// The same for a file a writer of its own made at `made` (a private name in
// the diagnostics folder): its bytes go to the client's file, and `made` is
// removed either way.
int debug_client_file_adopt(const char* made, const char* rel, char* written, size_t written_size, char* err,
                            size_t err_len);
