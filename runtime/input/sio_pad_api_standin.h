// STAND-IN: the pad record and the pad setters/getters of the serial port,
// declared here until the serial-port module lands; then this header becomes
// an include of runtime/input/sio.h and the weak definitions in
// input_standins.cpp go away. Signatures follow the serial port's own.
#pragma once
#include <cstdint>

// The pad of one port for one frame, as host input, mods and netplay pass it.
struct PsxNetPad {
  uint16_t buttons;  // console bit order, active low (0xFFFF = nothing held)
  uint8_t a0;        // left X (Twistar: twist)
  uint8_t a1;        // left Y (Twistar: L)
  uint8_t a2;        // right X (Twistar: I)
  uint8_t a3;        // right Y (Twistar: II)
  uint8_t type;      // 0 digital, 1 analog, 2 Dialux, 3 Twistar (others: digital)
  uint8_t valid;     // 1 when the record holds a sampled pad
};
static_assert(sizeof(PsxNetPad) == 8, "PsxNetPad is exchanged as 8 bytes");

void sio_set_pad_state_slot(int port, uint16_t buttons);
void sio_set_pad_sticks(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_twistar(int port, uint8_t i, uint8_t ii, uint8_t l);
void sio_set_pad_type(int port, int type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_request_pad_type(int port, int type);
void sio_set_pad_connected(int port, int connected);
void sio_set_pad_config_capable(int port, int capable);

int sio_get_pad_buttons_slot(int port);  // unsigned 16-bit word, -1 for a bad port
void sio_get_pad_sticks(int port, uint8_t out[4]);
void sio_get_pad_twistar(int port, uint8_t out[3]);
int sio_get_pad_analog(int port);
int sio_get_pad_connected(int port);
int sio_get_pad_rumble(int port, uint8_t* small_motor, uint8_t* large_motor);
int sio_get_pad_dialux_motor(int port, uint8_t* command, uint8_t* strength);
int sio_get_multitap_analog();
int sio_pad_on_multitap(int port);
