// Guest console text: the characters a guest program prints through the
// BIOS's character output. Complete lines are echoed to standard error as
// "tty: <line>" with PSX_VERBOSE set (or to the echo a test or tool set);
// the last 64 KiB of the raw stream are kept for diagnostics
// (the debug server's TTY dump). The echo shows control and non-ASCII bytes
// as \xNN so guest text can never drive the terminal; the ring keeps the
// bytes exactly as received. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

enum : uint32_t { PSX_GUEST_TTY_RING = 65536, PSX_GUEST_TTY_LINE = 256 };

void psx_guest_tty_putchar(uint8_t ch);
// Copies the last min(size, 65536, received) characters, oldest first, into
// buf (when not null); stores the received count through total (when not
// null); returns the number copied.
size_t psx_guest_tty_snapshot(uint8_t* buf, size_t size, uint64_t* total);
void psx_guest_tty_reset();
// Where echoed lines go (stderr when null); for tests and tools.
void psx_guest_tty_set_echo(std::FILE* out);
