// Lobby account sign-in: a first sign-in through the player's browser (a
// device-code flow: the server hands out a page and a code, the page is
// opened, the code polled until the player has finished), after which the
// server's long-lived per-player secret is kept in the account file; later
// runs turn it into a session by a challenge proof (HMAC-SHA256 of a server
// nonce under the secret's SHA-256) without the browser. Also the handle
// change and sign-out (the secret revoked, the file deleted).
//
// The main thread calls every function; the network work of one job runs
// on a short-lived worker thread, its fields under one lock. Requests go as
// HTTPS, with certificate and host-name checks, for a wss:// lobby; plain
// HTTP only for a ws:// lobby (and a secret from plain HTTP is kept only
// when the lobby is on a loopback address). The account file holds
// "<player id> <secret>\n", owner-only, replaced through a temporary file.
#pragma once
#include <cstddef>
#include <string>

// States.
enum {
  RNET_ACCOUNT_SIGNED_OUT = 0,
  RNET_ACCOUNT_WORKING = 1,
  RNET_ACCOUNT_SIGNED_IN = 2,
  RNET_ACCOUNT_FAILED = 3,
};

void rnet_account_set_secret_path(const char* path);
void rnet_account_init(const char* lobby_url);
void rnet_account_pump();
int rnet_account_available();
int rnet_account_login_begin();
int rnet_account_state();
const char* rnet_account_handle();
const char* rnet_account_username();
const char* rnet_account_error();
const char* rnet_account_session();
int rnet_account_sign_out();
int rnet_account_set_handle(const char* handle);
// Opens an http:// or https:// URL in the desktop's browser (xdg-open, no
// shell): 1 opened, 0 not (refused or failed, said on stderr).
int rnet_open_url(const char* url);

// A top-level string value of a server reply (JSON), cut to cap - 1 bytes
// at a character boundary; empty when the reply is no JSON object or the
// key is missing or not a string. The jobs read every reply through it.
std::string rnet_account_reply_value(const std::string& reply, const char* key, size_t cap);

// Test seams: the certificate authority file trusted for HTTPS (null: the
// system's), the jobs' waits divided by `divisor` (1: as specified), whether
// a job is still running, and a reset to the state of a fresh process.
void rnet_account_set_ca_file(const char* path);
void rnet_account_set_wait_divisor(int divisor);
int rnet_account_busy();
void rnet_account_reset_for_test();
