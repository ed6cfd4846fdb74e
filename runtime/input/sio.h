// The console's serial controller port: its registers and byte timing, the
// pad protocol of four pad ports and the memory-card protocol of two slots,
// and the port's save-state section. Everything runs on the main thread; the
// guest memory map calls sio_read/sio_write, the device scheduler calls
// sio_cycles_to_irq/sio_advance (guest cycles), the host frame and netplay
// write pad state through the setters.
#pragma once
#include <cstddef>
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

enum : uint8_t { SIO_PAD_DIGITAL = 0, SIO_PAD_ANALOG = 1, SIO_PAD_DIALUX = 2, SIO_PAD_TWISTAR = 3 };

// Register addresses (physical).
enum : uint32_t {
  SIO_REG_DATA = 0x1F801040,
  SIO_REG_STAT = 0x1F801044,
  SIO_REG_MODE = 0x1F801048,
  SIO_REG_CTRL = 0x1F80104A,
  SIO_REG_BAUD = 0x1F80104E,
};

// Timing in guest cycles.
enum : uint32_t { SIO_BYTE_CYCLES = 1088, SIO_ACK_DELAY = 170 };

// --- Port ---
void sio_init();
uint32_t sio_read(uint32_t address);
void sio_write(uint32_t address, uint32_t value);
// For polling loops: how many reads of the register in a row (no guest time
// passing in between) return the same value and change nothing but the
// access count (0: the next one may change something); the same for the
// port tick an I_STAT read makes; and n such reads counted at once.
uint32_t sio_read_repeats(uint32_t address);
uint32_t sio_tick_repeats();
void sio_count_reads(uint64_t n);
uint32_t sio_cycles_to_irq(uint32_t interrupt_mask);
void sio_advance(uint32_t cycles);
// Walks `cycles` when positive (with 0: only events already due), then steps
// the legacy countdown once. Returns 1 when it raised interrupt 7.
int sio_tick(int cycles);
void sio_tick_quantum();
uint32_t sio_get_seq();
extern uint32_t g_sio_timing_active;

// --- Pad protocol ---
void pad_process_byte(uint8_t byte);
void pad_commit_type(int port, uint8_t type);

void sio_set_pad_state_slot(int port, uint16_t buttons);
void sio_set_pad_state(uint16_t buttons);
void sio_set_pad_sticks(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_twistar(int port, uint8_t i, uint8_t ii, uint8_t l);
void sio_set_pad_type(int port, int type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_analog(int port, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_request_pad_type(int port, int type);
void sio_connect_pad(int port);
void sio_set_pad_connected(int port, int connected);
void sio_set_pad_config_capable(int port, int capable);
void sio_set_legacy_cfg(int on);
void sio_set_multitap_analog(int on);
void sio_netplay_canonicalize_session_pads(int players);

// Applies one pad record to a port through the setters above.
static inline void sio_apply_net_pad(int port, const PsxNetPad& p) {
  sio_set_pad_state_slot(port, p.buttons);
  if (p.type == SIO_PAD_TWISTAR) {
    sio_set_pad_sticks(port, p.a0, 0x80, 0x80, 0x80);
    sio_set_pad_twistar(port, p.a2, p.a3, p.a1);
  } else {
    sio_set_pad_sticks(port, p.a0, p.a1, p.a2, p.a3);
    sio_set_pad_twistar(port, 0, 0, 0);
  }
  sio_request_pad_type(port, p.type > 3 ? 0 : p.type);
}
// One pad record onto a console port (0..3): a pad behind a multitap without
// multitap analog mode gives up its configuration mode first. Host input,
// netplay and the self-check all put pads on the ports this way.
void psx_pad_apply_to_sio(int port, const PsxNetPad* pad);

int sio_get_pad_buttons_slot(int port);  // unsigned 16-bit word, -1 for a bad port
int sio_get_pad_buttons();
// Bytes routed since start (never reset): the key of the diagnostics that
// follow serial traffic.
uint32_t sio_trace_byte_seq();
void sio_get_pad_sticks(int port, uint8_t out[4]);
void sio_get_pad_twistar(int port, uint8_t out[3]);
int sio_get_pad_analog(int port);
int sio_get_pad_connected(int port);
int sio_get_pad_mode_locked(int port);
int sio_get_pad_rumble(int port, uint8_t* small_motor, uint8_t* large_motor);
int sio_get_pad_dialux_motor(int port, uint8_t* command, uint8_t* strength);
int sio_get_legacy_cfg();
int sio_get_multitap_analog();
// The multitap is not modelled; these keep their callers building.
void sio_set_multitap(int on);
void sio_set_multitap_port(int port);
int sio_get_multitap();
int sio_get_multitap_port();
int sio_pad_on_multitap(int port);

// --- Memory-card protocol ---
void mc_process_byte(uint8_t byte);
void mc_load_slot(uint32_t slot);
int sio_card_protocol_active();
int sio_hold_present_for_card();
// Called by the interrupt controller on every interrupt-mask write.
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);

// --- Save-state section ---
enum : size_t { SIO_SNAPSHOT_BYTES = 605 };
size_t sio_snapshot_bytes();
void sio_snapshot_write(uint8_t* buffer);
int sio_snapshot_validate(const uint8_t* data, size_t length);
int sio_snapshot_read(const uint8_t* data, size_t length);
void sio_snapshot_section_ends(uint32_t out[5]);

// --- Counters ---
uint32_t sio_get_tx_writes();
uint32_t sio_get_tx_gated();
uint32_t sio_get_mc_probe_count();
uint32_t sio_get_mc_ack_count();
uint32_t sio_get_mc_cmd_count();
uint32_t sio_get_mc_read_count();
uint32_t sio_get_mc_read_done();
uint32_t sio_get_mc_abort_count();
uint32_t sio_get_mc_max_state();
uint16_t sio_peek_stat();
uint16_t sio_peek_ctrl();
uint8_t sio_peek_rx_data();
