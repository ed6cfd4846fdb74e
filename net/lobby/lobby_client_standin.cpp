// STAND-INS (weak) for the lobby client, which is not built yet: the netplay
// bridge asks whether a lobby connection and room exist, and without the
// client the answer is always "not connected". The client's strong
// definitions replace these; delete them then.
#define WEAK __attribute__((weak))

WEAK int psx_lobby_connected() { return 0; }
WEAK int psx_lobby_in_lobby() { return 0; }
