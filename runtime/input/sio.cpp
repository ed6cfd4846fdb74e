// Serial controller port (SIO0): registers, byte timing, routing of each byte
// to the pad or memory-card protocol, both protocols, and the port's
// save-state section.
//
// Time is guest cycles. A data write starts a 1088-cycle exchange; at its end
// the device's answer is in the receive register and, if the device pulled
// the acknowledge line, the acknowledge follows 170 cycles later (interrupt 7
// when enabled). The device scheduler drives the clock through sio_advance;
// g_sio_timing_active lets it skip the port when nothing is in flight.
//
// The devices answer by writing sio_rx_data and sio_stat directly: bits 0..2
// always, bit 7 when they acknowledge. All state is file-level and belongs to
// the main thread.
#include "runtime/input/sio.h"

#include "diag/psx_diag.h"
#include "diag/starvation_ring.h"
#include "runtime/input/memcard.h"
#include "runtime/input/sio_diag.h"
#include "runtime/input/sio_neighbours.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <type_traits>

// ---------------------------------------------------------------- registers
static uint8_t sio_tx_data;
// An idle line reads as all ones, which is also the answer when no device responds.
static uint8_t sio_rx_data = 0xFF;
// TX ready and TX done: the port starts with nothing to send.
static uint16_t sio_stat = 0x0005;
static uint16_t sio_mode;
static uint16_t sio_ctrl;
static uint16_t sio_baud;
// The second serial port's registers, stored only (nothing is attached):
// its mode keeps 8 bits, bits 6-7 and 14-15 of the next one read 1.
static uint16_t sio1_mode, sio1_ctrl, sio1_misc, sio1_baud;
enum : uint32_t {
  SIO1_REG_MODE = 0x1F801058,
  SIO1_REG_CTRL = 0x1F80105A,
  SIO1_REG_MISC = 0x1F80105C,
  SIO1_REG_BAUD = 0x1F80105E,
  SIO1_MISC_ONES = 0xC0C0,
  // Mode bits kept on a write: 0 to 5 and 8. The rest read back as 0.
  JOY_MODE_BITS = 0x013F,
};

enum : uint16_t {
  STAT_TX_READY = 1u << 0,
  STAT_RX_READY = 1u << 1,
  STAT_TX_DONE = 1u << 2,
  STAT_ACK = 1u << 7,
  STAT_IRQ = 1u << 9,
  CTRL_TX_EN = 1u << 0,
  CTRL_SELECT = 1u << 1,
  CTRL_ACK = 1u << 4,
  CTRL_RESET = 1u << 6,
  CTRL_ACK_IRQ_EN = 1u << 12,
  CTRL_SLOT = 1u << 13,
};

// ---------------------------------------------------------------- byte timing
static uint32_t sio_shift_active;
static uint8_t sio_shift_byte;
static int32_t sio_shift_remaining;
// The interrupt enable as it was when the byte was written; it travels with the byte through the
// buffer, the shift and the acknowledge.
static uint32_t sio_shift_ack_irq_en;
// One byte may wait behind the one being shifted; it starts the moment that one completes.
static uint32_t sio_tx_buffered;
static uint8_t sio_tx_buffer;
static uint32_t sio_tx_buffer_ack_irq_en;
static uint32_t sio_pending_ack;
static int32_t sio_ack_remaining;
static uint32_t sio_pending_ack_irq_en;
// Status reads for which the acknowledge bit still shows. An acknowledge sets it to 2 and each
// status read lowers it.
static int32_t sio_ack_visible_reads;
uint32_t g_sio_timing_active;
static uint32_t sio_bus_owner;       // 0 none, 1 card, 2 pad, 3 other
static uint32_t sio_bus_byte_index;  // bytes written since the selection began
static uint32_t sio_irq_pending;     // legacy countdown, armed only by a restored state
static int32_t sio_irq_countdown;
static uint8_t sio_irq_pending_source, sio_irq_pending_slot, sio_irq_pending_delay, sio_irq_pending_mc_state;
static uint32_t sio_irq_pending_byte_seq;

// ---------------------------------------------------------------- routing
enum : uint32_t { DEV_NONE = 0, DEV_PAD = 1, DEV_CARD = 2 };
// Device that gets the next byte. DEV_NONE means the next byte is an address and selects one.
static uint32_t active_device;
static uint32_t selected_slot;
// Bytes routed since the machine started: the guest's port reset leaves it,
// a new machine starts it from zero (a state stores the pending interrupt's
// count, which a load takes up, so a count carried over from an earlier
// machine in the process would make a loaded run's states differ from the
// original's).
static uint32_t sio_trace_seq;

// ---------------------------------------------------------------- pads
static uint16_t pad_buttons[4];
static uint8_t pad_stick[4][4];          // left X, left Y, right X, right Y
static uint8_t pad_twistar_analog[4][3]; // I, II, L
static uint8_t pad_analog[4];            // current type
static uint8_t pad_analog_device[4];     // kind analog mode switches to: 1 or 2
static uint8_t pad_supports_config[4];
static uint8_t pad_in_config[4];
// Set by the game through command 0x44. It holds back host type requests, except those that enter
// or leave Twistar.
static uint8_t analog_mode_locked[4];
// A type the host asked for, waiting for pad_apply_type_requests.
static uint8_t pad_type_req[4];          // 0xFF none
// For each of the six poll parameter bytes, what it drives: 0 the small motor, 1 the large one,
// 0xFF nothing. The game sets it with command 0x4D.
static uint8_t pad_rumble_map[4][6];
static uint8_t pad_rumble_small[4];
static uint8_t pad_rumble_large[4];
static uint8_t pad_dialux_motor_command[4];
static uint8_t pad_dialux_motor_strength[4];
static int8_t pad_dialux_last_steering[4];
// One bit for each port, port 0 in bit 0.
static uint8_t pad_connected;

static uint32_t pad_state;  // 0 idle, 1 address accepted, 2 answering
// The slot latched when the address byte was accepted, so the rest of the transaction stays with
// that pad.
static uint32_t pad_active_logical;
static uint8_t pad_current_cmd;
static uint8_t pad_response[8];
static uint8_t pad_response_len;
static uint8_t pad_response_idx;
static int g_pad_legacy_cfg;
static int sio_multitap_analog_hack;

// ---------------------------------------------------------------- cards
struct McRecord {
  uint32_t state;
  uint8_t cmd;
  uint16_t sector;
  uint8_t msb, lsb;
  uint8_t data[128];
  int32_t idx;
  uint8_t checksum;  // read: checksum to send; write: end status
  uint8_t flag;      // 0x08 until the card completed a write
};
static McRecord mc;        // the transaction in progress
static uint32_t mc_slot;   // its slot
// For each slot, a transaction parked by a pad poll (state not 0) and the FLAG byte to go on with.
static McRecord mc_slots[2];

static uint8_t mc_hold_armed;
static uint32_t mc_hold_seq;
static uint64_t mc_hold_cycle;

// ---------------------------------------------------------------- counters
static uint32_t sio_tx_writes, sio_tx_gated;
static uint64_t s_pace_tx_writes_dropped_busy;
static uint32_t sio_mc_probe_count, sio_mc_ack_count, sio_mc_cmd_count, sio_mc_read_count, sio_mc_read_done;
static uint32_t sio_mc_abort_count, sio_mc_max_state;
static uint32_t sio_mc_last_caller, sio_mc_abort_state, sio_mc_abort_ctrl, sio_last_ctrl_on_tx;
static uint32_t sio_access_count;
static uint64_t s_pace_tx_writes_buffered, s_pace_tx_buffer_promoted, s_pace_tx_buffer_promoted_during_card;
static uint64_t s_pace_pad_byte_processed_in_card_data, s_pace_ack_fires, s_pace_shift_completes;
static uint64_t s_sio_advance_called, s_sio_advance_with_work;
static uint16_t s_stat_seen;  // status value the guest read last

// The byte in progress reached the card protocol, in this state.
static bool s_card_byte;
// Both are set by mc_process_byte and read by trace_byte within the same byte.
static uint32_t s_card_pre;

// Synchronous pad mode: pad bytes are answered at the write. Read once.
static int s_pad_sync_rx = -1;
static bool pad_sync_rx() {
  if (s_pad_sync_rx < 0) {
    const char* v = std::getenv("PSX_SIO_PAD_SYNC_RX");
    s_pad_sync_rx = v && v[0] == '1';
  }
  return s_pad_sync_rx != 0;
}

// Sets bits but never clears the acknowledge, so a caller must drop the previous byte's STAT_ACK
// before it hands a byte to a device.
static inline void dev_reply(uint8_t value, bool ack) {
  sio_rx_data = value;
  sio_stat |= STAT_TX_READY | STAT_RX_READY | STAT_TX_DONE;
  if (ack) sio_stat |= STAT_ACK;
}

static inline bool port_ok(int port) { return port >= 0 && port < 4; }

// ================================================================ pad protocol

static void pad_clear_dialux(int p) {
  pad_dialux_last_steering[p] = 0;
  pad_dialux_motor_command[p] = 0;
  pad_dialux_motor_strength[p] = 0;
}

// Leaving or entering Twistar drops everything the other kinds configured.
static void pad_twistar_cleanup(int p) {
  pad_in_config[p] = 0;
  analog_mode_locked[p] = 0;
  std::memset(pad_rumble_map[p], 0xFF, 6);
  pad_rumble_small[p] = 0;
  pad_rumble_large[p] = 0;
}

// Switches the type at once. The clean-ups compare old and new, so they must run before the new
// type is stored. Digital and Twistar leave the remembered analog kind alone, and the game's next
// switch to analog brings that kind back.
void pad_commit_type(int port, uint8_t type) {
  if (!port_ok(port)) return;
  uint8_t old = pad_analog[port];
  if (type != old) pad_clear_dialux(port);
  if ((old == SIO_PAD_TWISTAR) != (type == SIO_PAD_TWISTAR)) pad_twistar_cleanup(port);
  if (type == SIO_PAD_ANALOG || type == SIO_PAD_DIALUX) pad_analog_device[port] = type;
  pad_analog[port] = type;
}

static void pad_idle() {
  pad_state = 0;
  pad_current_cmd = 0;
  pad_response_len = 0;
  pad_response_idx = 0;
}

// Called only for a byte that arrives while the pad is idle, so a reply cannot change its id or
// length halfway through. A request that finds the pad in configuration mode or locked stays
// pending and is tried again later.
static void pad_apply_type_requests() {
  for (int p = 0; p < 4; ++p) {
    uint8_t req = pad_type_req[p];
    if (req == 0xFF || pad_in_config[p]) continue;
    bool twistar_change = (req == SIO_PAD_TWISTAR) != (pad_analog[p] == SIO_PAD_TWISTAR);
    if (!analog_mode_locked[p] || twistar_change) {
      pad_commit_type(p, req);
      pad_type_req[p] = 0xFF;
    }
  }
}

// The current type; outside 0..3 (never set by the setters) it is digital.
static inline uint8_t pad_type_of(int p) { return pad_analog[p] <= 3 ? pad_analog[p] : 0; }

// Bytes that are not given become 0. At most eight fit.
static void pad_set_response(std::initializer_list<uint8_t> bytes) {
  std::memset(pad_response, 0, sizeof pad_response);
  int i = 0;
  for (uint8_t b : bytes) pad_response[i++] = b;
}

// Poll reply for the port's type: 4 bytes for a digital pad outside
// configuration mode, else 8 with sticks or Dialux steering.
static uint8_t pad_build_poll(int p, uint8_t id) {
  uint8_t type = pad_type_of(p);
  uint16_t buttons = pad_buttons[p];
  std::memset(pad_response, 0, sizeof pad_response);
  pad_response[0] = id;
  pad_response[1] = 0x5A;
  pad_response[2] = uint8_t(buttons);
  pad_response[3] = uint8_t(buttons >> 8);
  // Twistar sends one axis and its three twist values where the other kinds send sticks or
  // steering.
  if (type == SIO_PAD_TWISTAR) {
    pad_response[4] = pad_stick[p][0];
    pad_response[5] = pad_twistar_analog[p][0];
    pad_response[6] = pad_twistar_analog[p][1];
    pad_response[7] = pad_twistar_analog[p][2];
    return 8;
  }
  if (type == SIO_PAD_DIALUX) {
    // Steering is the left X distance from centre as a signed byte: 0x90 gives 16, and 0x70 gives
    // -16, sent as 0xF0 with 0xFF in the next byte as its sign extension.
    int8_t s = int8_t(uint8_t(pad_stick[p][0] - 0x80));
    // 1 when the value rose since the last poll, 2 when it fell, 0 when unchanged. The last value
    // is updated below, so each poll built here affects the next one.
    uint8_t dir = s > pad_dialux_last_steering[p] ? 1 : s < pad_dialux_last_steering[p] ? 2 : 0;
    pad_response[4] = uint8_t(s);
    pad_response[5] = s < 0 ? 0xFF : 0x00;
    pad_response[6] = uint8_t((pad_dialux_motor_command[p] << 4) | dir);
    pad_response[7] = 0x00;
    pad_dialux_last_steering[p] = s;
    return 8;
  }
  // The short reply also fits the id: the low digit of 0x41 counts one halfword after the two
  // header bytes, 4 bytes in all, while 0x73 and 0xF3 count three, 8 bytes in all.
  if (type == SIO_PAD_DIGITAL && !pad_in_config[p]) return 4;
  // On the wire the right stick comes before the left, the reverse of the order in pad_stick.
  pad_response[4] = pad_stick[p][2];
  pad_response[5] = pad_stick[p][3];
  pad_response[6] = pad_stick[p][0];
  pad_response[7] = pad_stick[p][1];
  return 8;
}

// Answers the command byte: fills the response and returns its length, or 0
// when the transaction ends with `*end_reply`.
static uint8_t pad_answer_command(int p, uint8_t cmd, uint8_t* end_reply) {
  uint8_t type = pad_type_of(p);
  bool cfg = pad_in_config[p] != 0;
  // Configuration mode hides the real kind behind 0xF3, except for Twistar, which is tested first.
  uint8_t id = type == SIO_PAD_TWISTAR ? 0x23 : cfg ? 0xF3 : type == SIO_PAD_DIALUX ? 0xE3 : type == SIO_PAD_ANALOG ? 0x73 : 0x41;
  uint8_t L = type != SIO_PAD_DIGITAL;
  bool dialux = type == SIO_PAD_DIALUX;
  *end_reply = 0xFF;
  // Twistar answers only the poll; any other command ends the transaction with its id and no
  // acknowledge.
  if (type == SIO_PAD_TWISTAR) {
    if (cmd == 0x42) return pad_build_poll(p, id);
    *end_reply = 0x23;
    return 0;
  }
  if (cmd == 0x42) return pad_build_poll(p, id);
  // A pad that cannot be configured ends on anything but a poll: a digital one with its id, the
  // others with 0xFF.
  if (!pad_supports_config[p]) {
    *end_reply = type == SIO_PAD_DIGITAL ? id : 0xFF;
    return 0;
  }
  if (cmd == 0x43) {
    // Outside configuration mode 0x43 answers just like a poll. The switch itself happens later,
    // when its first parameter byte reaches pad_data_effects.
    if (g_pad_legacy_cfg || cfg) {
      pad_set_response({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
      return 8;
    }
    return pad_build_poll(p, id);
  }
  // In legacy mode these commands are answered without the game having entered configuration mode
  // first.
  if (g_pad_legacy_cfg) {
    switch (cmd) {
      case 0x45: pad_set_response({0xF3, 0x5A, 0x03, L, 0x01, 0x02, 0x01, 0x00}); return 8;
      case 0x46: pad_set_response({0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}); return 8;
      case 0x47: pad_set_response({0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}); return 8;
      case 0x4C: pad_set_response({0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}); return 8;
      case 0x4D: pad_set_response({0xF3, 0x5A, 0, 0, 0, 0, 0, 0}); return 8;
      default: return 0;
    }
  }
  // The remaining commands exist only in configuration mode; elsewhere the transaction ends with
  // 0xFF.
  if (!cfg) return 0;
  switch (cmd) {
    case 0x44: pad_set_response({0xF3, 0x5A, 0, 0, 0, 0, 0, 0}); return 8;
    case 0x45:
      if (dialux) pad_set_response({0xF3, 0x5A, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00});
      else pad_set_response({0xF3, 0x5A, 0x03, L, 0x01, 0x02, 0x01, 0x00});
      return 8;
    case 0x46:
      if (dialux) pad_set_response({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
      else pad_set_response({0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A});
      return 8;
    case 0x47: pad_set_response({0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}); return 8;
    case 0x4C:
      if (dialux) pad_set_response({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
      else pad_set_response({0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00});
      return 8;
    case 0x4D:
      pad_set_response({0xF3, 0x5A});
      // The reply is a copy of the old map, so the game reads the previous assignment while its
      // parameter bytes overwrite the live map.
      std::memcpy(pad_response + 2, pad_rumble_map[p], 6);
      return 8;
    case 0x4F: pad_set_response({0xF3, 0x5A, 0, 0, 0, 0, 0, 0}); return 8;
    default: return 0;
  }
}

// Effects of data byte k (k = response index before the byte).
static void pad_data_effects(int p, uint8_t k, uint8_t b) {
  // Index 1 is the byte answered by 0x5A, so the game's parameters start at k = 2. This runs
  // before the reply at k is sent, so a change to pad_response from index 4 on still reaches the
  // game in the same transaction.
  uint8_t type = pad_type_of(p);
  bool dialux = type == SIO_PAD_DIALUX;
  switch (pad_current_cmd) {
    case 0x42:
      if (k < 2 || k > 7 || type == SIO_PAD_TWISTAR) return;
      if (dialux) {
        uint8_t m = pad_rumble_map[p][k - 2];
        if (m == 0) {
          // One byte carries both halves: 0x1A means command 1 with strength 10.
          pad_dialux_motor_command[p] = b >> 4;
          pad_dialux_motor_strength[p] = b & 0x0F;
        } else if (m == 1) {
          pad_rumble_large[p] = b;
        }
      } else {
        uint8_t m = pad_rumble_map[p][k - 2];
        if (m == 0) pad_rumble_small[p] = b;
        else if (m == 1) pad_rumble_large[p] = b;
      }
      return;
    case 0x4D:
      if (k >= 2 && k <= 7) pad_rumble_map[p][k - 2] = b;
      return;
    case 0x46:
      // The first parameter picks which of two descriptions the reply goes on with. Bytes 4 to 7
      // were zeroed at the command byte, and stay so for other parameters.
      if (dialux && k == 2) {
        if (b == 0x00) std::memcpy(pad_response + 4, "\x01\x02\x00\x0A", 4);
        else if (b == 0x01) std::memcpy(pad_response + 4, "\x01\x01\x01\x14", 4);
      }
      return;
    case 0x47:
      // For a Dialux only parameter 0 has data behind it; the prepared bytes are blanked for the
      // others.
      if (dialux && k == 2 && b != 0x00) std::memset(pad_response + 4, 0, 4);
      return;
    case 0x4C:
      if (dialux && k == 2) {
        if (b == 0x00) pad_response[5] = 0x04;
        else if (b == 0x01) pad_response[4] = 0x03;
      }
      return;
    case 0x43:
      // 1 enters configuration mode and any other value leaves it. The running reply was built at
      // the command byte and keeps its form.
      if (!g_pad_legacy_cfg && k == 2) pad_in_config[p] = b == 0x01;
      return;
    case 0x44:
      if (g_pad_legacy_cfg) return;
      if (k == 2) {
        // The game's own switch: no clean-ups, and any host request is void.
        pad_analog[p] = b == 0x01 ? pad_analog_device[p] : uint8_t(SIO_PAD_DIGITAL);
        pad_type_req[p] = 0xFF;
      } else if (k == 3) {
        // Values other than 2 and 3 leave the lock as it is.
        if (b == 0x03) analog_mode_locked[p] = 1;
        else if (b == 0x02) analog_mode_locked[p] = 0;
      }
      return;
    default: return;
  }
}

// Takes a transaction through address, command and data. A reply without an acknowledge tells the
// game that the transaction is over.
void pad_process_byte(uint8_t byte) {
  if (pad_state == 0) {
    pad_apply_type_requests();
    // Only address 0x01 for a connected pad in slot 0 or 1 is accepted. Otherwise the state stays
    // 0, and a further byte is tried as an address again.
    if (byte == 0x01 && selected_slot < 2 && (pad_connected >> selected_slot & 1)) {
      pad_active_logical = selected_slot;
      pad_state = 1;
      dev_reply(0xFF, true);
    } else {
      dev_reply(0xFF, false);
    }
    return;
  }
  if (pad_state == 1) {
    pad_current_cmd = byte;
    pad_response_idx = 1;
    uint32_t p = pad_active_logical;
    // Checked again because the host can disconnect the pad between the address and the command
    // byte.
    if (p > 3 || !(pad_connected >> p & 1)) {
      pad_idle();
      dev_reply(0xFF, false);
      return;
    }
    uint8_t end_reply = 0xFF;
    uint8_t len = pad_answer_command(int(p), byte, &end_reply);
    if (len == 0) {
      pad_idle();
      dev_reply(end_reply, false);
      return;
    }
    pad_response_len = len;
    pad_state = 2;
    dev_reply(pad_response[0], true);
    return;
  }
  if (pad_state == 2 && pad_active_logical <= 3) {
    uint8_t k = pad_response_idx;
    pad_data_effects(int(pad_active_logical), k, byte);
    if (k < pad_response_len && k < 8) {
      // The last byte carries no acknowledge: a 4-byte digital reply acknowledges indexes 0 to 2
      // but not 3. After it the protocol is idle, yet the port keeps routing bytes to the pad
      // until it is deselected.
      dev_reply(pad_response[k], k + 1 != pad_response_len);
      pad_response_idx = uint8_t(k + 1);
      if (k + 1 == pad_response_len) pad_state = 0;
      return;
    }
  }
  // Reached for a state or index that does not fit a running reply, such as one from a restored
  // state; the transaction is dropped without an acknowledge.
  pad_idle();
  dev_reply(0xFF, false);
}

// ---------------------------------------------------------------- pad setters

void sio_set_pad_state_slot(int port, uint16_t buttons) {
  if (port_ok(port)) pad_buttons[port] = buttons;
}
void sio_set_pad_state(uint16_t buttons) { sio_set_pad_state_slot(0, buttons); }

void sio_set_pad_sticks(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
  if (!port_ok(port)) return;
  pad_stick[port][0] = lx;
  pad_stick[port][1] = ly;
  pad_stick[port][2] = rx;
  pad_stick[port][3] = ry;
}

void sio_set_pad_twistar(int port, uint8_t i, uint8_t ii, uint8_t l) {
  if (!port_ok(port)) return;
  pad_twistar_analog[port][0] = i;
  pad_twistar_analog[port][1] = ii;
  pad_twistar_analog[port][2] = l;
}

// Takes effect at once, even during a transaction or with the mode locked, and voids a waiting
// request. sio_request_pad_type is the variant that waits. A type outside 0..3 becomes digital.
void sio_set_pad_type(int port, int type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
  if (!port_ok(port)) return;
  uint8_t t = type >= 0 && type <= 3 ? uint8_t(type) : 0;
  uint8_t old = pad_analog[port];
  if (t != old) pad_clear_dialux(port);
  if ((old == SIO_PAD_TWISTAR) != (t == SIO_PAD_TWISTAR)) pad_twistar_cleanup(port);
  // A Dialux is always made configurable, whatever the host set before.
  if (t == SIO_PAD_DIALUX) pad_supports_config[port] = 1;
  if (t == SIO_PAD_ANALOG || t == SIO_PAD_DIALUX) pad_analog_device[port] = t;
  pad_analog[port] = t;
  pad_type_req[port] = 0xFF;
  sio_set_pad_sticks(port, lx, ly, rx, ry);
}

void sio_set_pad_analog(int port, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
  if (!port_ok(port)) return;
  uint8_t t = analog ? SIO_PAD_ANALOG : SIO_PAD_DIGITAL;
  if ((analog != 0) != (pad_analog[port] != 0)) {
    pad_clear_dialux(port);
    if (pad_analog[port] == SIO_PAD_TWISTAR) pad_twistar_cleanup(port);
  }
  // Going digital leaves the remembered kind, so the game can still switch back to the analog kind
  // the pad had.
  if (analog) pad_analog_device[port] = SIO_PAD_ANALOG;
  pad_analog[port] = t;
  pad_type_req[port] = 0xFF;
  sio_set_pad_sticks(port, lx, ly, rx, ry);
}

void sio_request_pad_type(int port, int type) {
  if (!port_ok(port)) return;
  uint8_t t = type >= 0 && type <= 3 ? uint8_t(type) : 0;
  if (t == SIO_PAD_DIALUX) pad_supports_config[port] = 1;
  // Asking for the current type cancels a request that is still waiting.
  pad_type_req[port] = t == pad_analog[port] ? 0xFF : t;
}

void sio_connect_pad(int port) { sio_set_pad_connected(port, 1); }

void sio_set_pad_connected(int port, int connected) {
  if (!port_ok(port)) return;
  if (connected) {
    pad_connected |= uint8_t(1u << port);
    return;
  }
  // Unplugging stops the motors but leaves the type, configuration mode and rumble map, which are
  // there again on reconnection.
  pad_connected &= uint8_t(~(1u << port));
  pad_rumble_small[port] = 0;
  pad_rumble_large[port] = 0;
  pad_clear_dialux(port);
}

void sio_set_pad_config_capable(int port, int capable) {
  if (!port_ok(port)) return;
  pad_supports_config[port] = capable ? 1 : 0;
  // A pad that loses the ability must not stay in configuration mode, where it would go on
  // answering with id 0xF3.
  if (!capable) {
    pad_in_config[port] = 0;
    pad_rumble_small[port] = 0;
    pad_rumble_large[port] = 0;
  }
}

void sio_set_legacy_cfg(int on) {
  // The two modes treat configuration differently, so no port may carry its state across the
  // switch.
  std::memset(pad_in_config, 0, sizeof pad_in_config);
  g_pad_legacy_cfg = on ? 1 : 0;
}
void sio_set_multitap_analog(int on) { sio_multitap_analog_hack = on ? 1 : 0; }

void sio_netplay_canonicalize_session_pads(int players) {
  // At least two pads take part and at most four: 1 becomes 2 and 7 becomes 4.
  int n = players < 2 ? 2 : players > 4 ? 4 : players;
  pad_idle();
  std::memset(pad_response, 0, sizeof pad_response);
  selected_slot = 0;
  pad_active_logical = 0;
  // A pad transaction under way is forgotten, and the next byte is taken as an address. A card
  // transaction stays.
  if (active_device == DEV_PAD) active_device = DEV_NONE;
  for (int p = 0; p < 4; ++p) {
    if (p < n) {
      pad_connected |= uint8_t(1u << p);
      // Goes through pad_commit_type so that leaving Twistar or Dialux also does its clean-up.
      // Reset to digital, the pad can still be switched to analog by the game.
      pad_commit_type(p, SIO_PAD_DIGITAL);
      pad_analog_device[p] = SIO_PAD_ANALOG;
      pad_supports_config[p] = 1;
      std::memset(pad_rumble_map[p], 0xFF, 6);
      pad_rumble_small[p] = pad_rumble_large[p] = 0;
      analog_mode_locked[p] = 0;
    } else {
      pad_rumble_small[p] = pad_rumble_large[p] = 0;
      pad_clear_dialux(p);
      pad_connected &= uint8_t(~(1u << p));
      pad_commit_type(p, SIO_PAD_DIGITAL);
    }
    std::memset(pad_stick[p], 0x80, 4);
    pad_in_config[p] = 0;
    pad_buttons[p] = 0xFFFF;
    pad_type_req[p] = 0xFF;
  }
}

// ---------------------------------------------------------------- pad getters

int sio_get_pad_buttons_slot(int port) { return port_ok(port) ? pad_buttons[port] : -1; }
int sio_get_pad_buttons() { return pad_buttons[0]; }
uint32_t sio_trace_byte_seq() { return sio_trace_seq; }
void sio_get_pad_sticks(int port, uint8_t out[4]) {
  if (!out) return;
  // An invalid port reads as centred sticks, so a caller needs no check of its own.
  if (port_ok(port)) std::memcpy(out, pad_stick[port], 4);
  else std::memset(out, 0x80, 4);
}
void sio_get_pad_twistar(int port, uint8_t out[3]) {
  if (!out) return;
  if (port_ok(port)) std::memcpy(out, pad_twistar_analog[port], 3);
  else std::memset(out, 0, 3);
}
int sio_get_pad_analog(int port) { return port_ok(port) ? pad_analog[port] : 0; }
int sio_get_pad_connected(int port) { return port_ok(port) ? (pad_connected >> port & 1) : 0; }
int sio_get_pad_mode_locked(int port) { return port_ok(port) ? analog_mode_locked[port] : 0; }
int sio_get_pad_rumble(int port, uint8_t* small_motor, uint8_t* large_motor) {
  // Disconnected and invalid ports report still motors. The return value repeats the large motor's
  // strength.
  bool on = port_ok(port) && (pad_connected >> port & 1);
  uint8_t s = on ? pad_rumble_small[port] : 0, l = on ? pad_rumble_large[port] : 0;
  if (small_motor) *small_motor = s;
  if (large_motor) *large_motor = l;
  return l;
}
int sio_get_pad_dialux_motor(int port, uint8_t* command, uint8_t* strength) {
  bool on = port_ok(port) && (pad_connected >> port & 1) && pad_analog[port] == SIO_PAD_DIALUX;
  uint8_t c = on ? pad_dialux_motor_command[port] : 0, s = on ? pad_dialux_motor_strength[port] : 0;
  if (command) *command = c;
  if (strength) *strength = s;
  return s;
}
int sio_get_legacy_cfg() { return g_pad_legacy_cfg; }
int sio_get_multitap_analog() { return sio_multitap_analog_hack; }
void sio_set_multitap(int) {}
void sio_set_multitap_port(int) {}
int sio_get_multitap() { return 0; }
int sio_get_multitap_port() { return 0; }
int sio_pad_on_multitap(int) { return 0; }

// ================================================================ card protocol

void mc_load_slot(uint32_t slot) {
  if (slot > 1) return;
  // Replaces the whole live record, including FLAG, so an unfinished live transaction must be
  // parked or given up before this.
  mc = mc_slots[slot];
  // The transaction now lives in the live state; leaving the record armed
  // would let a later first byte resume it a second time.
  mc_slots[slot].state = 0;
}

static void mc_end(uint8_t reply, bool ack) {
  mc.state = 0;
  dev_reply(reply, ack);
}

// XOR over both sector bytes and the data. For sector 0x0012 filled with 0xFF the 128 equal bytes
// cancel out and 0x12 remains.
static uint8_t mc_sector_checksum() {
  uint8_t c = mc.msb ^ mc.lsb;
  for (uint8_t b : mc.data) c ^= b;
  return c;
}

// Each state answers one byte and picks the next: 0 address, 1 command, 2 and 3 card id, 4 and 5
// sector number, 6 to 12 reading, 13 to 18 writing, 19 to 22 the 'S' command. Reads and writes
// share the path up to state 5. Ends go through mc_end, which returns to state 0.
void mc_process_byte(uint8_t b) {
  s_card_byte = true;
  s_card_pre = mc.state;
  if (mc.state > sio_mc_max_state) sio_mc_max_state = mc.state;
  switch (mc.state) {
    case 0:
      if (b != 0x81) return mc_end(0xFF, false);
      // Latched here, so a slot bit that changes later cannot send the rest of the transaction to
      // the other card.
      mc_slot = selected_slot;
      if (memcard_is_present(int(mc_slot))) {
        ++sio_mc_ack_count;
        mc.state = 1;
        dev_reply(0xFF, true);
      } else {
        // With no card the state stays 0 and nothing is acknowledged, which is how the game sees
        // an empty slot.
        dev_reply(0xFF, false);
      }
      return;
    case 1:
      ++sio_mc_cmd_count;
      mc.cmd = b;
      if (b != 'R' && b != 'W' && b != 'S') return mc_end(0xFF, false);
      if (b == 'R') ++sio_mc_read_count;
      mc.state = 2;
      return dev_reply(mc.flag, true);
    case 2: mc.state = 3; return dev_reply(0x5A, true);
    case 3: mc.state = mc.cmd == 'S' ? 19 : 4; return dev_reply(0x5D, true);
    case 4: mc.msb = b; mc.state = 5; return dev_reply(0x00, true);
    case 5:
      mc.lsb = b;
      // High byte first: 0x01 then 0x40 is sector 320.
      mc.sector = uint16_t(mc.msb << 8 | mc.lsb);
      if (mc.cmd == 'R') {
        if (mc.sector < MEMCARD_SECTORS) {
          uint8_t buf[128];
          if (memcard_read_sector(int(mc_slot), mc.sector, buf) == 0) std::memcpy(mc.data, buf, 128);
        } else {
          // A sector beyond the card reads as 0xFF throughout; state 12 then ends with 0xFF
          // instead of 'G'.
          std::memset(mc.data, 0xFF, 128);
        }
        // Computed before the first data byte goes out and kept until state 11 sends it.
        mc.checksum = mc_sector_checksum();
        mc.state = 6;
        return dev_reply(0x00, true);
      }
      mc.idx = 0;
      mc.state = 13;
      return dev_reply(mc.msb, true);
    case 6: mc.state = 7; return dev_reply(0x5C, true);
    case 7: mc.state = 8; return dev_reply(0x5D, true);
    case 8: mc.state = 9; return dev_reply(mc.msb, true);
    case 9: mc.idx = 0; mc.state = 10; return dev_reply(mc.lsb, true);
    case 10:
      if (mc.idx < 0 || mc.idx >= 128) return mc_end(0xFF, false);
      dev_reply(mc.data[mc.idx], true);
      // After byte 127 the index is 128 and the state moves on, so the buffer is not read past its
      // end.
      if (++mc.idx == 128) mc.state = 11;
      return;
    case 11: mc.state = 12; return dev_reply(mc.checksum, true);
    case 12:
      ++sio_mc_read_done;
      card_read_summary_record(mc_slot, mc.cmd, mc.sector, mc.checksum, mc.idx, mc.data);
      return mc_end(mc.sector < MEMCARD_SECTORS ? 'G' : 0xFF, false);
    case 13:
      // The first data byte arrives while the card still echoes the low sector byte, so state 14
      // starts at index 1.
      mc.data[0] = b;
      mc.idx = 1;
      mc.state = 14;
      return dev_reply(mc.lsb, true);
    case 14:
      if (mc.idx < 1 || mc.idx >= 128) return mc_end(0xFF, false);
      mc.data[mc.idx] = b;
      if (++mc.idx == 128) mc.state = 15;
      return dev_reply(0x00, true);
    case 15: {
      // The sector goes into the in-memory card now; its file is published
      // off the byte exchange (memcard_service_frame). 'G' means the card
      // holds the sector and its file is not known to be failing; once a
      // publish has failed every write answers 'N' until one succeeds.
      uint8_t status;
      // The checks run in order, so nothing is written for a bad sector or a wrong checksum.
      if (mc.sector >= MEMCARD_SECTORS) status = 0xFF;
      else if (b != mc_sector_checksum()) status = 'N';
      else if (memcard_write_sector(int(mc_slot), mc.sector, mc.data) != 0) status = 'N';
      else status = memcard_write_reportable(int(mc_slot)) ? 'G' : 'N';
      // The checksum field is free once it was compared, and carries the end status through states
      // 16 and 17 to the last byte.
      mc.checksum = status;
      mc.state = 16;
      return dev_reply(0x00, true);
    }
    case 16: mc.state = 17; return dev_reply(0x5C, true);
    case 17: mc.state = 18; return dev_reply(0x5D, true);
    case 18:
      // FLAG drops its 0x08 once a write sequence reaches its last byte, whichever status it ends
      // with.
      mc.flag = 0x00;
      return mc_end(mc.checksum, false);
    case 19: mc.state = 20; return dev_reply(0x04, true);
    case 20: mc.state = 21; return dev_reply(0x00, true);
    case 21: mc.state = 22; return dev_reply(0x00, true);
    case 22: return mc_end(0x80, false);
    default: return mc_end(0xFF, false);
  }
}

// Counts parked transactions too, not just the live one.
int sio_card_protocol_active() { return mc.state != 0 || mc_slots[0].state != 0 || mc_slots[1].state != 0; }

int sio_hold_present_for_card() {
  if (!sio_card_protocol_active()) {
    mc_hold_armed = 0;
    return 0;
  }
  uint64_t now = psx_get_cycle_count();
  // While no byte has moved since arming, the hold lasts 5644800 cycles and then answers 0, even
  // though the transaction is still open. A new byte changes the sequence number and arms it again
  // below.
  if (mc_hold_armed && sio_trace_seq == mc_hold_seq) return now - mc_hold_cycle < 5644800u ? 1 : 0;
  mc_hold_cycle = now;
  mc_hold_seq = sio_trace_seq;
  mc_hold_armed = 1;
  return 1;
}

void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask) {
  // Purely a record of the guest masking or unmasking interrupt 7; only a change of bit 7 makes an
  // entry, and the port's state is not affected.
  if (!g_sio_diag_recording) return;
  const bool was = old_mask & 0x80, now = new_mask & 0x80;
  if (was != now) sio_diag_handoff(now ? SIO_HANDOFF_B7_SET : SIO_HANDOFF_B7_CLEAR, 0, sio_ctrl, sio_stat, mc.state);
}

// Clears what a selection leaves of the card protocol; data and FLAG stay.
static void mc_clear_on_deselect() {
  mc.state = 0;
  // Parked transactions end with the selection as well, so a later selection starts the card
  // protocol from its address byte.
  for (McRecord& r : mc_slots) {
    r.state = 0;
    r.cmd = 0;
    r.sector = 0;
    r.msb = r.lsb = 0;
    r.idx = 0;
    r.checksum = 0;
  }
}

// ================================================================ routing

// An unfinished card transaction given up (counted, and its record closed
// with the reason).
static void mc_abandon(uint8_t reason) {
  ++sio_mc_abort_count;
  sio_mc_abort_state = mc.state;
  sio_mc_abort_ctrl = sio_ctrl;
  if (g_sio_diag_recording) sio_diag_txn_close(reason, mc.state, sio_trace_seq);
  // Cleared last, because the counters and the record above report the state being given up.
  mc.state = 0;
}

static void route_first_byte(uint8_t b) {
  // The slot is taken from the control register only here, at the first byte, and holds for the
  // whole transaction.
  selected_slot = (sio_ctrl & CTRL_SLOT) ? 1 : 0;
  if (b == 0x01) {
    // A pad poll in the middle of a card transaction parks it.
    if (mc.state != 0 && mc_slot < 2) mc_slots[mc_slot] = mc;
    mc.state = 0;
    active_device = DEV_PAD;
    pad_process_byte(b);
    return;
  }
  if (b == 0x81) {
    active_device = DEV_CARD;
    ++sio_mc_probe_count;
    sio_mc_last_caller = sio_diag_func();
    // A first byte 0x81 always begins anew. If loading the slot's record brings back a parked
    // transaction, that one is counted as abandoned before the new one starts.
    mc_load_slot(selected_slot);
    if (mc.state != 0) mc_abandon(SIO_TXN_ABORT_RESELECT);
    mc_slot = selected_slot;
    if (g_sio_diag_recording) sio_diag_txn_begin(uint8_t(selected_slot), sio_trace_seq);
    mc_process_byte(b);
    return;
  }
  uint32_t parked_slot = mc_slot;
  // Any other byte may carry on a parked transaction, provided the selected slot is the one the
  // card protocol used last.
  mc_load_slot(selected_slot);
  if (mc.state != 0 && selected_slot == parked_slot) {
    active_device = DEV_CARD;
    if (g_sio_diag_recording && !sio_diag_txn_is_open()) sio_diag_txn_begin(uint8_t(selected_slot), sio_trace_seq);
    mc_process_byte(b);
    return;
  }
  if (mc.state != 0) mc_abandon(SIO_TXN_ABORT_SLOT);
  mc.state = 0;
  // Nobody answers: the line reads 0xFF without an acknowledge, and active_device stays DEV_NONE
  // so the next byte is an address again.
  sio_rx_data = 0xFF;
  sio_stat |= STAT_TX_READY | STAT_TX_DONE;
}

static void trace_byte(uint8_t b, uint32_t dev_pre, uint32_t mc_pre, uint32_t aborts_pre, uint32_t acks_pre) {
  SioTraceEntry& e = *sio_diag_trace_slot();
  e.seq = sio_trace_seq;
  e.tx = b;
  e.rx = sio_rx_data;
  e.mc_pre = uint8_t(mc_pre);
  e.mc_post = uint8_t(mc.state);
  e.dev_pre = uint8_t(dev_pre);
  e.dev_post = uint8_t(active_device);
  e.ctrl = sio_ctrl;
  // Whether this byte caused an abort, or below a card's acknowledge, shows as a change in the
  // counters saved before it was processed.
  e.abort = sio_mc_abort_count != aborts_pre;
  e.irq_cd = uint8_t(sio_irq_countdown < 0 ? 0 : sio_irq_countdown > 255 ? 255 : sio_irq_countdown);
  e.slot0 = uint8_t(mc_slots[0].state);
  e.slot1 = uint8_t(mc_slots[1].state);
  if (s_card_byte)
    sio_diag_txn_byte(b, sio_rx_data, s_card_pre, mc.state, mc.cmd, mc.sector, sio_mc_ack_count != acks_pre,
                      sio_trace_seq);
}

static void sio_process_byte(uint8_t b) {
  // Saved before routing, which can change the device, the card state and the counters within this
  // one byte.
  const uint32_t dev_pre = active_device, mc_pre = mc.state;
  const uint32_t aborts_pre = sio_mc_abort_count, acks_pre = sio_mc_ack_count;
  s_card_byte = false;
  if (active_device == DEV_NONE) {
    route_first_byte(b);
  } else if (active_device == DEV_PAD) {
    pad_process_byte(b);
  } else if (mc.state != 0) {
    mc_process_byte(b);
  } else {
    // The card finished its transaction; 0x81 starts another on the slot,
    // anything else is the first byte of a new device.
    if (mc_slot < 2) mc_slots[mc_slot].flag = mc.flag;
    active_device = DEV_NONE;
    route_first_byte(b);
  }
  if (g_sio_diag_recording) trace_byte(b, dev_pre, mc_pre, aborts_pre, acks_pre);
  // Raised after the trace entry, so the entry has the byte's own index while anything that reads
  // the number later sees the count including it.
  ++sio_trace_seq;
}

// ================================================================ timing

// Interrupt 7 raised by the port: the ring entry, and the hand-off event of
// an acknowledge that belongs to the card.
static void note_irq(uint32_t i_stat_before) {
  if (!g_sio_diag_recording) return;
  SioIrqEntry& e = *sio_diag_irq_slot();
  // The pending number counts the causing byte; the entry names it.
  e.byte_seq = sio_irq_pending_byte_seq ? sio_irq_pending_byte_seq - 1 : 0;
  e.i_stat_before = i_stat_before;
  e.i_stat_after = i_stat;
  e.mc_state = sio_irq_pending_mc_state;
  e.active_device = active_device;
  e.ctrl = sio_ctrl;
  e.src = sio_irq_pending_source;
  e.slot = sio_irq_pending_slot;
  e.delay = sio_irq_pending_delay;
  if (sio_irq_pending_source == 1 || active_device == DEV_CARD)
    sio_diag_handoff(SIO_HANDOFF_CARD_ACK, sio_rx_data, sio_ctrl, sio_stat, mc.state);
}

// The port's whole timing state for the starvation ring: flags, owner,
// device and card state in one word, both countdowns in another.
static void starv(int kind, uint32_t value) {
  // The active flags must be 0 or 1 or they would spill into their neighbours. The card state
  // starts at bit 16, so state 10 adds 0x000A0000.
  const uint32_t flags = sio_shift_active | sio_tx_buffered << 1 | sio_pending_ack << 2 | g_sio_timing_active << 3 |
                         (sio_bus_owner & 3) << 4 | (active_device & 3) << 6 | (sio_bus_byte_index & 0xFF) << 8 |
                         (mc.state & 0xFF) << 16;
  // Low half the shift, high half the acknowledge: 1088 and 170 cycles give 0x00AA0440.
  const uint32_t remaining = uint32_t(sio_shift_remaining & 0xFFFF) | uint32_t(sio_ack_remaining) << 16;
  starvation_ring_record(kind, value, flags, remaining);
}

// Counts calls, not cycles: each register access and each sio_tick takes one off, and the
// interrupt comes when the count runs out.
static void legacy_step() {
  if (!sio_irq_pending) return;
  if (--sio_irq_countdown > 0) return;
  sio_stat |= STAT_TX_READY | STAT_TX_DONE | STAT_ACK | STAT_IRQ;
  sio_irq_pending = 0;
  sio_irq_countdown = 0;
  sio_ack_visible_reads = 2;
  const uint32_t before = i_stat;
  psx_irq_raise(7, 1);
  event_ring_record_aux(10, 28, 1);
  note_irq(before);
}

static void start_shift(uint8_t b, uint32_t irq_en) {
  sio_shift_active = 1;
  sio_shift_byte = b;
  sio_shift_remaining = SIO_BYTE_CYCLES;
  sio_shift_ack_irq_en = irq_en;
  // The transmitter reads as busy until byte_complete sets both bits again.
  sio_stat &= uint16_t(~(STAT_TX_READY | STAT_TX_DONE));
  g_sio_timing_active = 1;
  starv(7, b);
}

static void byte_complete() {
  // The acknowledge line of the previous byte is released here; the device
  // pulls it again if it acknowledges this one.
  sio_stat &= uint16_t(~STAT_ACK);
  ++s_pace_shift_completes;
  if (sio_shift_byte == 0x01 && mc.state >= 10 && mc.state <= 12) ++s_pace_pad_byte_processed_in_card_data;
  // The device sees the byte only now, at the end of the shift, so until here the receive register
  // still holds the answer to the previous byte.
  sio_process_byte(sio_shift_byte);
  starv(10, sio_rx_data);
  sio_shift_active = 0;
  // Filled for every byte, acknowledged or not, as the description of an interrupt that may
  // follow.
  sio_irq_pending_source = active_device == DEV_CARD ? 1 : 2;
  sio_irq_pending_slot = uint8_t(selected_slot);
  sio_irq_pending_delay = SIO_ACK_DELAY;
  sio_irq_pending_mc_state = uint8_t(mc.state);
  sio_irq_pending_byte_seq = sio_trace_seq;
  // The device's acknowledge bit is only a signal at this point. It becomes a countdown and is
  // cleared below, so the guest sees it 170 cycles later and not along with the data.
  if (sio_stat & STAT_ACK) {
    sio_pending_ack = 1;
    sio_ack_remaining = SIO_ACK_DELAY;
    sio_pending_ack_irq_en = sio_shift_ack_irq_en;
  }
  sio_stat &= uint16_t(~STAT_ACK);
  sio_stat |= STAT_TX_READY | STAT_RX_READY | STAT_TX_DONE;
  // A waiting byte starts without a gap. The acknowledge of the byte just finished runs beside it,
  // and at 170 against 1088 cycles it fires well before the next completion.
  if (sio_tx_buffered) {
    sio_tx_buffered = 0;
    ++s_pace_tx_buffer_promoted;
    if (sio_bus_owner == 1) ++s_pace_tx_buffer_promoted_during_card;
    start_shift(sio_tx_buffer, sio_tx_buffer_ack_irq_en);
  } else if (!sio_pending_ack) {
    g_sio_timing_active = 0;
  }
}

static bool ack_fire() {
  sio_stat |= STAT_ACK;
  sio_pending_ack = 0;
  sio_ack_visible_reads = 2;
  ++s_pace_ack_fires;
  starv(11, sio_pending_ack_irq_en);
  bool raised = false;
  // Either enable is enough: the one latched with the byte, or one the guest has set since.
  // Without both the acknowledge shows in the status but raises nothing.
  if (sio_pending_ack_irq_en || (sio_ctrl & CTRL_ACK_IRQ_EN)) {
    sio_stat |= STAT_IRQ;
    const uint32_t before = i_stat;
    psx_irq_raise(7, 0);
    event_ring_record_aux(10, 28, 0);
    note_irq(before);
    raised = true;
  }
  if (!sio_shift_active && !sio_tx_buffered && !sio_pending_ack) g_sio_timing_active = 0;
  return raised;
}

// Fires the shift and acknowledge events that fall within `budget` cycles in
// time order (a completion first on a tie); with 0, only those already due.
static bool sio_pace_walk(int64_t budget) {
  // With one byte due in 1088 cycles and a budget of 1300, the byte completes and 212 cycles are
  // left; its acknowledge fires after 170 more, leaving 42. If a second byte was buffered, those
  // 212 cycles also come off its shift, which stands at 876 when the walk ends.
  bool raised = false;
  if (budget < 0) budget = 0;
  for (;;) {
    bool sh = sio_shift_active != 0, ak = sio_pending_ack != 0;
    if (!sh && !ak) break;
    bool shift_first = sh && (!ak || sio_shift_remaining <= sio_ack_remaining);
    int64_t t = shift_first ? sio_shift_remaining : sio_ack_remaining;
    // The next event lies beyond the budget: the countdowns take what is left and the walk ends.
    // This test also bounds the budget by an int32_t count, so the casts lose nothing.
    if (t > budget) {
      if (sh) sio_shift_remaining -= int32_t(budget);
      if (ak) sio_ack_remaining -= int32_t(budget);
      break;
    }
    // An overdue event fires now and costs nothing; a negative count must not add to the budget.
    int64_t elapsed = t > 0 ? t : 0;
    budget -= elapsed;
    // Both countdowns are charged before the event is handled. The handler may start a new shift
    // or acknowledge, which must begin with its full count.
    if (sh) sio_shift_remaining -= int32_t(elapsed);
    if (ak) sio_ack_remaining -= int32_t(elapsed);
    if (shift_first) byte_complete();
    else raised |= ack_fire();
  }
  return raised;
}

// Cycles until the port next needs attention for interrupt 7, or 0xFFFFFFFF when it is masked or
// nothing is in flight. A shift's end counts although it raises nothing itself, because that is
// where an acknowledge gets scheduled. The result can therefore be earlier than the real
// interrupt.
uint32_t sio_cycles_to_irq(uint32_t interrupt_mask) {
  if (!(interrupt_mask & 0x80)) return 0xFFFFFFFFu;
  uint32_t best = 0xFFFFFFFFu;
  if (sio_irq_pending && sio_irq_countdown > 0) best = uint32_t(sio_irq_countdown);
  if (g_sio_timing_active) {
    if (sio_pending_ack && sio_ack_remaining > 0 && uint32_t(sio_ack_remaining) < best) best = uint32_t(sio_ack_remaining);
    if (sio_shift_active && sio_shift_remaining > 0 && uint32_t(sio_shift_remaining) < best) best = uint32_t(sio_shift_remaining);
  }
  return best;
}

void sio_advance(uint32_t cycles) {
  ++s_sio_advance_called;
  if (!g_sio_timing_active || cycles == 0) return;
  ++s_sio_advance_with_work;
  sio_pace_walk(cycles);
}

int sio_tick(int cycles) {
  bool raised = false;
  // With 0 cycles this still fires events already due, and the legacy countdown below moves by one
  // step whatever the argument.
  if (g_sio_timing_active) raised = sio_pace_walk(cycles > 0 ? cycles : 0);
  bool was = sio_irq_pending != 0;
  legacy_step();
  // 1 when either the acknowledge or the legacy countdown raised interrupt 7 in this call.
  return raised || (was && !sio_irq_pending) ? 1 : 0;
}

void sio_tick_quantum() { sio_tick(64); }

uint32_t sio_get_seq() { return sio_trace_seq; }

// ================================================================ registers

static void cancel_transfer() {
  // Only drops the flags. The status bits and g_sio_timing_active are left to the caller, since
  // they differ from case to case.
  sio_shift_active = 0;
  sio_tx_buffered = 0;
  sio_pending_ack = 0;
}

static void sio_reset_port() {
  starv(14, sio_ctrl);
  // Must come before the clearing below: the abort counters record the card state and control
  // value as they were.
  if (mc.state != 0) {
    ++sio_mc_abort_count;
    sio_mc_abort_state = mc.state;
    sio_mc_abort_ctrl = sio_ctrl;
  }
  if (g_sio_diag_recording) sio_diag_txn_close(SIO_TXN_ABORT_RESET, mc.state, sio_trace_seq);
  sio_ctrl = 0;
  sio_stat = 0x0005;
  sio_mode = 0;
  sio_baud = 0;
  pad_idle();
  mc.state = 0;
  // Only the transaction states go; FLAG, the pads' types and their configuration survive a port
  // reset.
  mc_slots[0].state = mc_slots[1].state = 0;
  active_device = DEV_NONE;
  sio_irq_pending = 0;
  sio_irq_countdown = 0;
  sio_ack_visible_reads = 0;
  cancel_transfer();
  sio_bus_owner = 0;
  sio_bus_byte_index = 0;
  g_sio_timing_active = 0;
}

static void write_ctrl(uint16_t value) {
  uint16_t old = sio_ctrl;
  sio_ctrl = value;
  starv(4, value);
  // Handled first and on its own, since a write can acknowledge and change the selection at once.
  // It ends the reads for which the acknowledge would still show.
  if (value & CTRL_ACK) {
    sio_stat &= uint16_t(~(STAT_ACK | STAT_IRQ));
    sio_ack_visible_reads = 0;
  }
  if (value & CTRL_RESET) {
    sio_reset_port();
    return;
  }
  // Turning the transmitter off cancels what is in flight. While the port stays selected the
  // device keeps its place in the protocol.
  if ((old & CTRL_TX_EN) && !(value & CTRL_TX_EN) && (sio_shift_active || sio_tx_buffered || sio_pending_ack)) {
    cancel_transfer();
    sio_stat |= STAT_TX_READY | STAT_TX_DONE;
    g_sio_timing_active = 0;
    if (!(value & CTRL_SELECT)) sio_bus_owner = sio_bus_byte_index = 0;
  }
  // A new selection restarts the byte count, so that the next byte written decides the bus owner.
  if (!(old & CTRL_SELECT) && (value & CTRL_SELECT)) {
    sio_bus_owner = sio_bus_byte_index = 0;
    starv(12, value);
  }
  if ((old & CTRL_SELECT) && !(value & CTRL_SELECT)) {
    starv(13, value);
    if (g_sio_diag_recording) sio_diag_txn_close(SIO_TXN_ABORT_OTHER, mc.state, sio_trace_seq);
    // FLAG is saved to its slot because the live record will be reloaded from there at the next
    // card address.
    if (active_device == DEV_CARD && mc_slot < 2) mc_slots[mc_slot].flag = mc.flag;
    sio_stat |= STAT_TX_READY | STAT_TX_DONE;
    g_sio_timing_active = 0;
    // Deselecting ends whatever either device was doing, including an unfinished reply; the next
    // byte written is an address again.
    mc_clear_on_deselect();
    pad_idle();
    active_device = DEV_NONE;
    cancel_transfer();
    sio_bus_owner = sio_bus_byte_index = 0;
  }
}

static void write_data(uint8_t b) {
  ++sio_tx_writes;
  // Stored before the enable test, so the register holds even a byte that is not sent.
  sio_tx_data = b;
  sio_last_ctrl_on_tx = sio_ctrl;
  starv(1, b);
  if (g_sio_diag_recording) {
    if (b == 0x81 && (sio_ctrl & CTRL_SELECT)) sio_diag_handoff_arm();
    if (b == 0x81 || b == 0x52 || b == 0x53 || b == 0x57)
      sio_diag_handoff(SIO_HANDOFF_TX, b, sio_ctrl, sio_stat, mc.state);
  }
  if (!(sio_ctrl & CTRL_TX_EN)) {
    ++sio_tx_gated;
    return;
  }
  // In synchronous mode a byte for the pad skips the shift: the answer is in the receive register
  // when this write returns. Card bytes keep their normal timing.
  if (pad_sync_rx() && active_device != DEV_CARD &&
      (active_device == DEV_PAD || b == 0x01 || sio_bus_owner == 2)) {
    ++sio_bus_byte_index;
    cancel_transfer();
    sio_bus_owner = 2;
    // Cleared first, so that the bit found after processing can only come from this byte.
    sio_stat &= uint16_t(~STAT_ACK);
    const uint16_t stat_pre = sio_stat;
    sio_process_byte(b);
    const bool acked = (sio_stat & STAT_ACK) != 0;
    if (acked && (sio_ctrl & CTRL_ACK_IRQ_EN)) {
      sio_stat &= uint16_t(~(STAT_TX_READY | STAT_TX_DONE | STAT_ACK));
      sio_pending_ack = 1;
      // The interrupt still comes when the timed path would bring it: 1088 cycles for the byte and
      // 170 for the acknowledge, 1258 in all.
      sio_ack_remaining = SIO_BYTE_CYCLES + SIO_ACK_DELAY;
      sio_pending_ack_irq_en = 1;
      sio_irq_pending_source = 2;
      sio_irq_pending_slot = uint8_t(selected_slot);
      sio_irq_pending_delay = SIO_ACK_DELAY;
      sio_irq_pending_mc_state = uint8_t(mc.state);
      sio_irq_pending_byte_seq = sio_trace_seq;
      g_sio_timing_active = 1;
      event_ring_record_aux(9, 28, SIO_BYTE_CYCLES + SIO_ACK_DELAY);
    } else {
      sio_stat |= STAT_TX_READY | STAT_TX_DONE;
      g_sio_timing_active = 0;
    }
    if (g_sio_diag_recording)
      sio_card_arm_audit_record(active_device == DEV_CARD ? 2 : active_device == DEV_PAD ? 1 : 0, sio_ctrl, stat_pre,
                                sio_stat, acked, uint32_t(sio_irq_countdown));
    return;
  }
  // The first byte after the selection names the owner, and later bytes do not change it.
  if (sio_bus_byte_index == 0) sio_bus_owner = b == 0x81 ? 1 : b == 0x01 ? 2 : 3;
  ++sio_bus_byte_index;
  uint32_t irq_en = (sio_ctrl & CTRL_ACK_IRQ_EN) ? 1 : 0;
  // Room for two bytes: with one shifting, a second write waits in the buffer and a third before
  // the first completes is dropped and only counted.
  if (!sio_shift_active) {
    start_shift(b, irq_en);
  } else if (!sio_tx_buffered) {
    ++s_pace_tx_writes_buffered;
    starv(8, b);
    sio_tx_buffered = 1;
    sio_tx_buffer = b;
    sio_tx_buffer_ack_irq_en = irq_en;
    sio_stat &= uint16_t(~STAT_TX_DONE);
  } else {
    ++s_pace_tx_writes_dropped_busy;
    starv(9, b);
  }
}

static inline void count_access() {
  // Lets the diagnostics poll on every 1024th register access.
  if ((++sio_access_count & 1023) == 0) diag_poll();
}

uint32_t sio_read(uint32_t address) {
  count_access();
  // Runs before the read, so a legacy interrupt that becomes due on this access already shows in
  // the value returned. sio_write steps after its write instead.
  legacy_step();
  // The mask removes the segment bits, so 0x1F801058, 0x9F801058 and 0xBF801058 reach the same
  // register.
  switch (address & 0x1FFFFFFF) {
    case SIO_REG_DATA: {
      uint8_t v = sio_rx_data;
      // Reading empties the receiver only in the status; the byte itself stays and would be read
      // again.
      sio_stat &= uint16_t(~STAT_RX_READY);
      starv(2, v);
      if (active_device == DEV_CARD && mc.state >= 10 && mc.state <= 12)
        card_data_writes_arm(v, mc.state, mc.idx, mc_slot);
      return v;
    }
    case SIO_REG_STAT: {
      uint16_t v = sio_stat;
      // A guest waiting in a loop reads the same status many times, so only a change makes a ring
      // entry.
      if (v != s_stat_seen) {
        s_stat_seen = v;
        starv(3, v);
      }
      // The value was taken above, so with a count of 2 exactly two reads show the acknowledge and
      // the third does not.
      if (sio_ack_visible_reads > 0 && --sio_ack_visible_reads == 0) sio_stat &= uint16_t(~STAT_ACK);
      return v;
    }
    case SIO_REG_MODE: return sio_mode;
    case SIO_REG_CTRL: return sio_ctrl;
    case SIO_REG_BAUD: return sio_baud;
    case SIO1_REG_MODE: return sio1_mode;
    case SIO1_REG_CTRL: return sio1_ctrl;
    case SIO1_REG_MISC: return sio1_misc | SIO1_MISC_ONES;
    case SIO1_REG_BAUD: return sio1_baud;
    default: return 0;
  }
}

// Reads that change nothing but the access count: never the data register
// (it drains the receiver), the others while no legacy interrupt countdown
// runs (each access counts it down) and, for the status, while no
// acknowledge is being shown for a number of reads.
uint32_t sio_read_repeats(uint32_t address) {
  if (sio_irq_pending) return 0;
  switch (address & 0x1FFFFFFF) {
    case SIO_REG_DATA: return 0;
    case SIO_REG_STAT: return sio_ack_visible_reads > 0 ? 0 : 0xFFFFFFFFu;
    default: return 0xFFFFFFFFu;
  }
}

uint32_t sio_tick_repeats() {
  if (sio_irq_pending) return 0;
  // sio_tick(0) fires what is due already; after a service nothing is.
  if (g_sio_timing_active &&
      ((sio_shift_active && sio_shift_remaining <= 0) || (sio_pending_ack && sio_ack_remaining <= 0)))
    return 0;
  // No limit: as long as nothing else changes, sio_tick(0) can be left out any number of times.
  return 0xFFFFFFFFu;
}

void sio_count_reads(uint64_t n) {
  const uint32_t before = sio_access_count;
  sio_access_count += (uint32_t)n;
  // The debug server's poll of every 1024th access, once for the stretch.
  if (n >= 1024 || (before & ~1023u) != (sio_access_count & ~1023u)) diag_poll();
}

void sio_write(uint32_t address, uint32_t value) {
  count_access();
  // Writes use the same address mask as reads; unknown addresses are ignored but still count as an
  // access.
  switch (address & 0x1FFFFFFF) {
    case SIO_REG_DATA: write_data(uint8_t(value)); break;
    case SIO_REG_MODE:
      sio_mode = uint16_t(value & JOY_MODE_BITS);
      starv(5, value);
      break;
    case SIO_REG_CTRL:
      diag_log_sio_write(address, value, 2);
      write_ctrl(uint16_t(value));
      break;
    case SIO_REG_BAUD:
      sio_baud = uint16_t(value);
      starv(6, value);
      break;
    case SIO1_REG_MODE: sio1_mode = uint16_t(value & 0xFF); break;
    case SIO1_REG_CTRL: sio1_ctrl = uint16_t(value); break;
    case SIO1_REG_MISC: sio1_misc = uint16_t(value); break;
    case SIO1_REG_BAUD: sio1_baud = uint16_t(value); break;
    default: break;
  }
  legacy_step();
}

// Brings the port to its power-on state with all pads unplugged. The statistics counters and the
// legacy-configuration and multitap-analog switches are not part of it and keep their values.
void sio_init() {
  sio_tx_data = 0;
  sio_rx_data = 0xFF;
  sio_stat = 0x0005;
  sio_mode = sio_ctrl = sio_baud = 0;
  sio1_mode = sio1_ctrl = sio1_misc = sio1_baud = 0;
  for (int p = 0; p < 4; ++p) {
    pad_buttons[p] = 0xFFFF;
    std::memset(pad_stick[p], 0x80, 4);
    std::memset(pad_twistar_analog[p], 0, 3);
    pad_analog[p] = SIO_PAD_DIGITAL;
    pad_analog_device[p] = SIO_PAD_ANALOG;
    pad_supports_config[p] = 1;
    pad_in_config[p] = 0;
    analog_mode_locked[p] = 0;
    pad_type_req[p] = 0xFF;
    std::memset(pad_rumble_map[p], 0xFF, 6);
    pad_rumble_small[p] = pad_rumble_large[p] = 0;
    pad_clear_dialux(p);
  }
  pad_connected = 0;
  pad_idle();
  pad_active_logical = 0;
  std::memset(pad_response, 0, sizeof pad_response);
  mc = McRecord{};
  // A fresh card reports 0x08 in FLAG until its first write sequence has ended.
  mc.flag = 0x08;
  mc_slot = 0;
  for (McRecord& r : mc_slots) {
    r = McRecord{};
    r.flag = 0x08;
  }
  mc_hold_armed = 0;
  active_device = DEV_NONE;
  cancel_transfer();
  sio_shift_remaining = sio_ack_remaining = 0;
  sio_shift_ack_irq_en = sio_tx_buffer_ack_irq_en = sio_pending_ack_irq_en = 0;
  sio_shift_byte = sio_tx_buffer = 0;
  sio_ack_visible_reads = 0;
  sio_bus_owner = sio_bus_byte_index = 0;
  sio_irq_pending = 0;
  sio_irq_countdown = 0;
  sio_irq_pending_source = sio_irq_pending_slot = sio_irq_pending_delay = sio_irq_pending_mc_state = 0;
  sio_irq_pending_byte_seq = 0;
  sio_trace_seq = 0;
  g_sio_timing_active = 0;
}

// ================================================================ counters

uint32_t sio_get_tx_writes() { return sio_tx_writes; }
uint32_t sio_get_tx_gated() { return sio_tx_gated; }
uint32_t sio_get_mc_probe_count() { return sio_mc_probe_count; }
uint32_t sio_get_mc_ack_count() { return sio_mc_ack_count; }
uint32_t sio_get_mc_cmd_count() { return sio_mc_cmd_count; }
uint32_t sio_get_mc_read_count() { return sio_mc_read_count; }
uint32_t sio_get_mc_read_done() { return sio_mc_read_done; }
uint32_t sio_get_mc_abort_count() { return sio_mc_abort_count; }
uint32_t sio_get_mc_max_state() { return sio_mc_max_state; }
uint16_t sio_peek_stat() { return sio_stat; }
uint16_t sio_peek_ctrl() { return sio_ctrl; }
uint8_t sio_peek_rx_data() { return sio_rx_data; }
// The count is signed and can come negative from a restored state; it is reported as 0 then.
uint16_t sio_peek_ack_visible_reads() { return uint16_t(sio_ack_visible_reads < 0 ? 0 : sio_ack_visible_reads); }
uint32_t sio_get_mc_last_caller() { return sio_mc_last_caller; }
uint32_t sio_get_mc_abort_state() { return sio_mc_abort_state; }
uint32_t sio_get_mc_abort_ctrl() { return sio_mc_abort_ctrl; }
uint32_t sio_get_last_ctrl_on_tx() { return sio_last_ctrl_on_tx; }
uint64_t sio_get_advance_called() { return s_sio_advance_called; }
uint64_t sio_get_advance_with_work() { return s_sio_advance_with_work; }

void sio_get_freeze_diag(int* irq_pending, int* countdown, uint16_t* stat, uint16_t* ctrl, int* card_active) {
  if (irq_pending) *irq_pending = int(sio_irq_pending);
  if (countdown) *countdown = sio_irq_countdown;
  if (stat) *stat = sio_stat;
  if (ctrl) *ctrl = sio_ctrl;
  if (card_active) *card_active = sio_card_protocol_active();
}

void sio_get_pace_state(uint64_t out[16]) {
  if (!out) return;
  // The position of each value is the interface, so entries may be replaced but not moved. The
  // countdowns are widened with their sign, so an overdue one reads back as negative.
  const uint64_t v[16] = {1, 64, sio_shift_active, uint64_t(int64_t(sio_shift_remaining)), sio_tx_buffered,
                          sio_pending_ack, uint64_t(int64_t(sio_ack_remaining)), sio_bus_owner, sio_bus_byte_index,
                          s_pace_tx_writes_buffered, s_pace_tx_writes_dropped_busy, 0, s_pace_tx_buffer_promoted,
                          s_pace_tx_buffer_promoted_during_card, s_pace_pad_byte_processed_in_card_data, 0};
  std::memcpy(out, v, sizeof v);
}

// ================================================================ save state
//
// One byte-packed little-endian section; its length tells the version (605
// current; 597, 589, 581 and 549 from older builds). A section is decoded into a
// temporary, checked, and only then applied, so a refused section changes
// nothing.

namespace {
// The section's fields in memory. The struct has padding and is never copied to the file as a
// whole; snap_fields gives the byte layout.
struct SioSnap {
  uint8_t tx, rx;
  uint16_t stat, mode, ctrl, baud;
  uint8_t type[4];
  uint8_t connected;
  uint32_t pad_state, selected_slot;
  uint8_t response[8];
  uint8_t response_len, response_idx, cmd;
  uint8_t in_config[4];
  uint16_t type_req[4];
  McRecord mc;
  uint32_t mc_slot;
  McRecord slots[2];
  uint32_t active_device, timing_active, shift_active;
  uint8_t shift_byte;
  int32_t shift_remaining;
  uint32_t tx_buffered;
  uint8_t tx_buffer;
  uint32_t shift_irq_en, buffer_irq_en, pending_ack;
  int32_t ack_remaining;
  uint32_t ack_irq_en, bus_owner, bus_byte_index, irq_pending;
  int32_t irq_countdown, visible_reads;
  uint8_t irq_src, irq_slot, irq_delay, irq_mc_state;
  uint32_t irq_byte_seq;
  uint8_t rumble_map[4][6];
  uint8_t small_motor[4], large_motor[4];
  int8_t steering[4];
  uint8_t motor_command[4], lock[4], analog_kind[4];
  uint16_t sio1[4];
};

// Walks every field of the section in order with its width; `f` copies
// between the field and the byte stream (either way).
template <class F>
void snap_card(McRecord& r, F& f, bool live, uint32_t* slot) {
  // One record takes 143 bytes, and the live one 147 because its slot number follows the state.
  f(r.state);
  if (live) f(*slot);
  f(r.cmd);
  f(r.sector);
  f(r.msb);
  f(r.lsb);
  for (uint8_t& b : r.data) f(b);
  f(r.idx);
  f(r.checksum);
  f(r.flag);
}

template <class F>
void snap_fields(SioSnap& s, F& f) {
  // This order is the file format. Each older section is a prefix of the current one, so a new
  // field can only go at the end and needs a new total length.
  f(s.tx); f(s.rx); f(s.stat); f(s.mode); f(s.ctrl); f(s.baud);
  for (uint8_t& t : s.type) f(t);
  f(s.connected); f(s.pad_state); f(s.selected_slot);
  for (uint8_t& b : s.response) f(b);
  f(s.response_len); f(s.response_idx); f(s.cmd);
  for (uint8_t& c : s.in_config) f(c);
  for (uint16_t& r : s.type_req) f(r);
  snap_card(s.mc, f, true, &s.mc_slot);
  snap_card(s.slots[0], f, false, nullptr);
  snap_card(s.slots[1], f, false, nullptr);
  f(s.active_device); f(s.timing_active); f(s.shift_active); f(s.shift_byte); f(s.shift_remaining);
  f(s.tx_buffered); f(s.tx_buffer); f(s.shift_irq_en); f(s.buffer_irq_en); f(s.pending_ack);
  f(s.ack_remaining); f(s.ack_irq_en); f(s.bus_owner); f(s.bus_byte_index); f(s.irq_pending);
  f(s.irq_countdown); f(s.visible_reads);
  f(s.irq_src); f(s.irq_slot); f(s.irq_delay); f(s.irq_mc_state); f(s.irq_byte_seq);
  for (auto& m : s.rumble_map)
    for (uint8_t& b : m) f(b);
  for (uint8_t& v : s.small_motor) f(v);
  for (uint8_t& v : s.large_motor) f(v);
  for (int8_t& v : s.steering) f(v);
  for (uint8_t& v : s.motor_command) f(v);
  for (uint8_t& v : s.lock) f(v);
  for (uint8_t& v : s.analog_kind) f(v);
  for (uint16_t& v : s.sio1) f(v);
}

// Writes low byte first whatever the host's byte order: 0x1234 becomes 34 12. The buffer must have
// room for the whole section, as nothing is checked here.
struct SnapWriter {
  uint8_t* p;
  template <class T>
  void operator()(T& v) {
    auto u = static_cast<std::make_unsigned_t<T>>(v);
    for (size_t i = 0; i < sizeof(T); ++i) *p++ = uint8_t(u >> (8 * i));
  }
};

// Reads fields while they fit in the section; later ones keep their zero.
struct SnapReader {
  const uint8_t* p;
  size_t left;
  template <class T>
  void operator()(T& v) {
    // Dropping the rest keeps a later, narrower field from taking the leftover bytes of one that
    // did not fit.
    if (left < sizeof(T)) {
      left = 0;
      return;
    }
    std::make_unsigned_t<T> u = 0;
    // Assembled unsigned and converted at the end, so shifts never touch a sign bit.
    for (size_t i = 0; i < sizeof(T); ++i) u = std::make_unsigned_t<T>(u | (std::make_unsigned_t<T>(p[i]) << (8 * i)));
    v = static_cast<T>(u);
    p += sizeof(T);
    left -= sizeof(T);
  }
};

bool snap_length_ok(size_t n) { return n == 605 || n == 597 || n == 589 || n == 581 || n == 549; }

// 128 is allowed: it is the index after a full sector, while the checksum is still to come.
bool card_index_ok(int32_t idx) { return idx >= 0 && idx <= 128; }

// Decodes and checks a section; false when it must be refused.
bool snap_decode(const uint8_t* data, size_t length, SioSnap& s) {
  if (!data || !snap_length_ok(length)) return false;
  s = SioSnap{};
  SnapReader r{data, length};
  snap_fields(s, r);
  // A card buffer index outside the 128-byte buffer only comes from a damaged
  // or foreign file; restoring it would let the protocol run off the buffer.
  return card_index_ok(s.mc.idx) && card_index_ok(s.slots[0].idx) && card_index_ok(s.slots[1].idx);
}
}  // namespace

size_t sio_snapshot_bytes() { return SIO_SNAPSHOT_BYTES; }

// Pairs every live variable that the section stores as it is with its field;
// `f(live, field)` copies one way or the other. Arrays go as a whole.
template <class F>
static void snap_bind_plain(SioSnap& s, F&& f) {
  // Saving and loading share this one list, so a variable cannot be stored but not restored. What
  // needs converting, or is absent from older sections, is handled by the callers instead.
  f(sio_tx_data, s.tx); f(sio_rx_data, s.rx); f(sio_stat, s.stat); f(sio_mode, s.mode); f(sio_ctrl, s.ctrl);
  f(sio_baud, s.baud);
  f(pad_connected, s.connected); f(pad_state, s.pad_state); f(selected_slot, s.selected_slot);
  f(pad_response, s.response); f(pad_response_len, s.response_len); f(pad_response_idx, s.response_idx);
  f(pad_current_cmd, s.cmd); f(pad_in_config, s.in_config);
  f(mc, s.mc); f(mc_slot, s.mc_slot); f(mc_slots, s.slots);
  f(active_device, s.active_device); f(g_sio_timing_active, s.timing_active); f(sio_shift_active, s.shift_active);
  f(sio_shift_byte, s.shift_byte); f(sio_shift_remaining, s.shift_remaining); f(sio_tx_buffered, s.tx_buffered);
  f(sio_tx_buffer, s.tx_buffer); f(sio_shift_ack_irq_en, s.shift_irq_en); f(sio_tx_buffer_ack_irq_en, s.buffer_irq_en);
  f(sio_pending_ack, s.pending_ack); f(sio_ack_remaining, s.ack_remaining); f(sio_pending_ack_irq_en, s.ack_irq_en);
  f(sio_bus_owner, s.bus_owner); f(sio_bus_byte_index, s.bus_byte_index); f(sio_irq_pending, s.irq_pending);
  f(sio_irq_countdown, s.irq_countdown); f(sio_ack_visible_reads, s.visible_reads);
  f(sio_irq_pending_source, s.irq_src); f(sio_irq_pending_slot, s.irq_slot); f(sio_irq_pending_delay, s.irq_delay);
  f(sio_irq_pending_mc_state, s.irq_mc_state); f(sio_irq_pending_byte_seq, s.irq_byte_seq);
  f(sio1_mode, s.sio1[0]); f(sio1_ctrl, s.sio1[1]); f(sio1_misc, s.sio1[2]); f(sio1_baud, s.sio1[3]);
}

template <class A, class B>
static void copy_value(A& to, const B& from) {
  static_assert(sizeof(A) == sizeof(B), "section field and variable differ in size");
  std::memcpy(&to, &from, sizeof(A));
}

void sio_snapshot_write(uint8_t* buffer) {
  if (!buffer) return;
  SioSnap s{};
  snap_bind_plain(s, [](auto& live, auto& field) { copy_value(field, live); });
  copy_value(s.type, pad_analog);
  // Stored as a sign-extended 16-bit value: no request, 0xFF, becomes 0xFFFF, and type 2 becomes
  // 0x0002. Loading takes the low byte back.
  for (int p = 0; p < 4; ++p) s.type_req[p] = uint16_t(int16_t(int8_t(pad_type_req[p])));
  copy_value(s.rumble_map, pad_rumble_map);
  copy_value(s.small_motor, pad_rumble_small);
  copy_value(s.large_motor, pad_rumble_large);
  copy_value(s.steering, pad_dialux_last_steering);
  copy_value(s.motor_command, pad_dialux_motor_command);
  copy_value(s.lock, analog_mode_locked);
  copy_value(s.analog_kind, pad_analog_device);
  // The button words, stick values and the ability to be configured are not in the section, so a
  // load leaves the live ones in place.
  SnapWriter w{buffer};
  snap_fields(s, w);
}

int sio_snapshot_validate(const uint8_t* data, size_t length) {
  SioSnap s;
  // Runs the same checks as a load but throws the result away, so the live state is not touched.
  return snap_decode(data, length, s) ? 1 : 0;
}

int sio_snapshot_read(const uint8_t* data, size_t length) {
  SioSnap s;
  // The last point of refusal; from here on live variables are overwritten.
  if (!snap_decode(data, length, s)) return 0;
  snap_bind_plain(s, [](auto& live, auto& field) { copy_value(live, field); });
  // A type outside 0..3 only comes from a damaged file; the pad answers as
  // a digital one.
  for (int p = 0; p < 4; ++p) pad_analog[p] = s.type[p] <= 3 ? s.type[p] : uint8_t(SIO_PAD_DIGITAL);
  for (int p = 0; p < 4; ++p) pad_type_req[p] = uint8_t(s.type_req[p]);
  // Not stored, so it is derived from the selected slot. For a slot above 1 it gets a value that
  // pad_process_byte treats as no pad, which ends the transaction.
  pad_active_logical = selected_slot <= 1 ? selected_slot : 0xFFFFFFFFu;
  // A length beyond the 8-byte buffer drops the reply under way.
  if (pad_response_len > 8) pad_idle();
  sio_trace_seq = s.irq_byte_seq;
  // The hold compares sequence numbers and cycle times from before the load, which no longer mean
  // anything.
  mc_hold_armed = 0;

  for (int p = 0; p < 4; ++p) {
    // A 549-byte section ends before the rumble fields. Its pads get a fixed map in which the
    // first parameter byte drives the small motor and the second the large one.
    if (length == 549) {
      static const uint8_t kOldMap[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
      std::memcpy(pad_rumble_map[p], kOldMap, 6);
      pad_rumble_small[p] = pad_rumble_large[p] = 0;
    } else {
      std::memcpy(pad_rumble_map[p], s.rumble_map[p], 6);
      pad_rumble_small[p] = s.small_motor[p];
      pad_rumble_large[p] = s.large_motor[p];
    }
    // Steering and motor command came with 589 bytes. In a shorter section the fields decoded as
    // zero, and the clean-up also resets the motor strength.
    if (length >= 589) {
      pad_dialux_last_steering[p] = s.steering[p];
      pad_dialux_motor_command[p] = s.motor_command[p];
    } else {
      pad_clear_dialux(p);
    }
    analog_mode_locked[p] = length >= 597 ? (s.lock[p] ? 1 : 0) : 0;
    // Sections below 597 bytes do not name the analog kind, so it is taken from the current type:
    // a Dialux stays one, and everything else becomes analog.
    uint8_t kind_src = length >= 597 ? s.analog_kind[p] : pad_analog[p];
    pad_analog_device[p] = kind_src == SIO_PAD_DIALUX ? SIO_PAD_DIALUX : SIO_PAD_ANALOG;
  }
  return 1;
}

void sio_snapshot_section_ends(uint32_t out[5]) {
  if (!out) return;
  // Running byte offsets into the layout of snap_fields: registers to 10, pads to 46, cards and
  // the active device to 483, timing to 541, the rest to 605. They have to change together with
  // that layout.
  static const uint32_t kEnds[5] = {10, 46, 483, 541, 605};
  std::memcpy(out, kEnds, sizeof kEnds);
}

void psx_pad_apply_to_sio(int port, const PsxNetPad* pad) {
  if (!pad || port < 0 || port > 3) return;
  if (sio_pad_on_multitap(port) && !sio_get_multitap_analog()) sio_set_pad_config_capable(port, 0);
  sio_apply_net_pad(port, *pad);
}
