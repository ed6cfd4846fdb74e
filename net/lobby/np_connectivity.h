// The launcher's connectivity entries (np_connectivity.cpp): relay and ICE
// status, the public address through an echo service, quick match.
#pragma once
#include <cstddef>

// The echo service settings.toml names ([netplay] address_echo,
// "host[:port][/path]", port 80 by default); empty: the address is not asked.
void np_set_address_echo(const char* echo);
// The address in an echo reply: the first run of digits and dots in its body
// (after the first empty line, else the whole reply) that reads as a public
// IPv4 address. 1 with it in `out`, else 0 and `out` empty.
int np_echo_parse(const char* reply, size_t len, char* out, size_t size);
void np_address_echo_reset_for_tests();
struct RnetHostIceStatus;
struct RnetHostRelayStatus;
// The relay status line: the ICE connections when `ice` is given, else the
// host relay's, with the guest count and how many of them reach the host
// directly. 1 when a line was written (possibly cut at a line's end).
int np_relay_status_compose(const RnetHostIceStatus* ice, const RnetHostRelayStatus* relay, int guests, int direct,
                            char* text, size_t size);
// A connection attempt: a public-address query that found nothing may run
// again at once (the network may have come up).
void np_address_echo_retry();
