// The lobby's and the host's answers to the session (see session_neighbours.h).
#include "net/session/session_neighbours.h"

SessionUpper g_session_upper = {};

void session_upper_set(const SessionUpper* upper) { g_session_upper = upper ? *upper : SessionUpper{}; }
