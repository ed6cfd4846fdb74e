// Debug commands of the sound and movie family: the SPU's registers, voices,
// sound RAM and event ring, the host audio path's trace and output, the
// movie decoder's state and trace, the movie-skip settings and the
// renderer's chroma smoothing of movie frames. Emulation thread, inside a
// command; allocation failures of the SPU and audio listings answer with
// the key "err", as their clients expect.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diag/debug_server/debug_commands.h"
#include "host/host_debug_cmds.h"
#include "diag/debug_reply.h"
#include "diag/debug_server/debug_server.h"
#include "host/host_apply_config.h"
#include "render/gl/gl_renderer.h"
#include "runtime/core/interrupt_diag.h"
#include "runtime/devices/audio_trace.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/psx_sdl_audio.h"
#include "runtime/devices/spu.h"
#include "runtime/input/sio.h"

namespace {

// Returns void so that a handler can leave with "return alloc_failed(id)".
void alloc_failed(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"alloc\"}", id); }

// The kind is the index into the table, so the order of the names must follow the SPU's event
// numbers: 3 gives END_STOP. The bound is the last index and has to grow with the table.
const char* spu_kind(uint8_t k) {
  static const char* const names[] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
  return k <= 5 ? names[k] : "?";
}
// Indexed like spu_kind, with the trace's own numbering: 7 gives CD_PUSH, and 11 or more gives
// "?".
const char* audio_kind(uint16_t k) {
  static const char* const names[] = {"?", "REG", "RENDER", "SKIP", "UNDERRUN", "MUTE",
                                      "UNMUTE", "CD_PUSH", "DMA", "XA_ZERO", "SINK_DROP"};
  return k <= 10 ? names[k] : "?";
}
// The kind arrives as the second word of an event's body (see handle_mdec_trace). Here an unlisted
// number reads "unknown", the same as kind 0.
const char* mdec_kind(uint32_t k) {
  static const char* const names[] = {"unknown",     "reset",        "ctrl_write",  "cmd_begin",
                                      "cmd_done",    "decode_done",  "dma_in_start", "dma_in_end",
                                      "dma_out_start", "dma_out_end", "output_drained", "read_underflow"};
  return k <= 11 ? names[k] : "unknown";
}

// A key's text parsed with automatic base (0x, leading 0, else decimal);
// false when absent.
bool text_number(const char* request, const char* key, bool is_signed, long long* out) {
  char text[32];
  size_t full = 0;
  // *out is left alone when the key is absent, so a caller's default survives. Base 0 reads 0x1F
  // as 31 and 010 as 8; text that is no number gives 0 and still returns true.
  if (!json_get_str_n(request, key, text, sizeof text, &full)) return false;
  // The reader hands a bare decimal back as hexadecimal text.
  *out = is_signed ? std::strtoll(text, nullptr, 0) : (long long)std::strtoull(text, nullptr, 0);
  return true;
}

}  // namespace

// ---- SPU --------------------------------------------------------------------------------

void handle_spu_status(int id, const char*) {
  // Two snapshots feed one reply: the debug info supplies counters, levels and the mixer's
  // volumes, the global state the register masks, interrupt, reverb and sweep values. Both start
  // zeroed.
  SpuDebugInfo d = {};
  spu_debug_info(&d);
  SpuGlobalState g = {};
  spu_get_global_state(&g);
  // The masks hold one bit for each of the 24 voices, so they are cut to six hex digits. The
  // 64-bit counters are cast because %llu in a variadic call needs exactly unsigned long long.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,\"cd_l\":%d,"
      "\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,\"last_peak\":%d,\"peak\":%d,"
      "\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,\"cd_underflow_frames\":%llu,"
      "\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"irq_flag\":%u,"
      "\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\",\"reverb_cur\":\"0x%05X\","
      "\"capture_pos\":\"0x%03X\",\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\","
      "\"sweep_main\":%u}",
      id, d.ctrl, d.active_mask & 0xFFFFFFu, d.main_l, d.main_r, d.cd_l, d.cd_r, d.key_on_count,
      (unsigned long long)d.render_frames, (unsigned long long)d.nonzero_frames, d.last_peak, d.peak, d.cd_frames,
      (unsigned long long)d.cd_push_frames, (unsigned long long)d.cd_overflow_frames,
      (unsigned long long)d.cd_underflow_frames, g.pmon & 0xFFFFFFu, g.non & 0xFFFFFFu, g.eon & 0xFFFFFFu,
      g.endx & 0xFFFFFFu, g.irq_flag, g.irq_addr & 0xFFFFFu, g.reverb_on, g.reverb_mbase & 0xFFFFFu,
      g.reverb_cur & 0xFFFFFu, g.capture_pos & 0xFFFu, g.noise_lfsr, g.sweep_l_mask & 0xFFFFFFu,
      g.sweep_r_mask & 0xFFFFFFu, g.sweep_main);
}

void handle_spu_voices(int id, const char*) {
  SpuGlobalState g = {};
  spu_get_global_state(&g);
  DebugReply r;
  // The entry limit is 64 bytes below the buffer's size, which leaves room for the closing
  // brackets after the last voice.
  if (!debug_reply_open(&r, 16 * 1024, 16 * 1024 - 64)) return alloc_failed(id);
  debug_reply_put(&r,
                  "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\","
                  "\"kon\":\"0x%06X\",\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\","
                  "\"endx\":\"0x%06X\",\"active_mask\":\"0x%06X\",\"voices\":[",
                  id, g.ctrl, g.main_l, g.main_r, g.kon & 0xFFFFFFu, g.koff & 0xFFFFFFu, g.pmon & 0xFFFFFFu,
                  g.non & 0xFFFFFFu, g.eon & 0xFFFFFFu, g.endx & 0xFFFFFFu, g.active_mask & 0xFFFFFFu);
  for (int v = 0; v < 24; ++v) {
    // A fresh zeroed record for each voice, so no value can carry over from the voice before.
    SpuVoiceState s = {};
    spu_get_voice_state(v, &s);
    // The start and loop registers count in units of 8 bytes and are multiplied to byte addresses:
    // 0x0200 is shown as 0x01000. cur_addr and repeat_addr are printed unscaled. The cast of env
    // keeps a negative value to four hex digits.
    debug_reply_entry(&r,
                      "{\"v\":%d,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\","
                      "\"start\":\"0x%05X\",\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
                      "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%d,"
                      "\"phase\":\"0x%04X\",\"env\":\"0x%04X\",\"env_phase\":%d,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
                      v, s.active, s.vol_l, s.vol_r, s.pitch, uint32_t(s.start) * 8u, uint32_t(s.loop) * 8u,
                      s.adsr_lo, s.adsr_hi, s.cur_addr, s.repeat_addr, s.flags, s.sample_idx, s.phase,
                      uint16_t(s.env), s.env_phase, s.vol_cur_l, s.vol_cur_r);
  }
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

void handle_spu_ram(int id, const char* request) {
  const uint32_t addr = uint32_t(json_get_int(request, "addr", 0));
  // The clamp is what keeps the read inside bytes and the text inside hex, both sized for 4096;
  // raising the limit means raising both arrays.
  const int len = debug_clamp(json_get_int(request, "len", 16), 1, 4096);
  uint8_t bytes[4096];
  // Sound RAM ends at 0x7FFFF. An address beyond it, or a negative one that turned into a large
  // unsigned number, reads nothing, and the reply is still ok with len 0 and empty hex. The len
  // sent back is the number of bytes read, not the number asked for.
  const uint32_t n = addr > 0x7FFFFu ? 0 : spu_ram_peek(addr, bytes, uint32_t(len));
  char hex[2 * 4096 + 1];
  // Every call writes two digits and a terminator, and the next byte's digits overwrite that
  // terminator: 0x0A, 0xFF becomes "0AFF".
  for (uint32_t i = 0; i < n; ++i) std::snprintf(hex + 2 * i, 3, "%02X", bytes[i]);
  // Needed for the case of no bytes, where the loop has written no terminator.
  hex[2 * n] = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"%s\"}", id, addr, n, hex);
}

void handle_spu_events(int id, const char* request) {
  // The clamp bounds the vector and the reply buffer alike, both of which are sized from count.
  const int count = debug_clamp(json_get_int(request, "count", 256), 1, 4096);
  std::vector<SpuEvent> ev(static_cast<size_t>(count));
  const uint32_t n = spu_event_get(ev.data(), uint32_t(count));
  DebugReply r;
  // Allows 256 bytes an event and 256 more for the opening and closing text: the default count of
  // 256 gives a buffer of 65,792 bytes with entries limited to 65,536.
  if (!debug_reply_open(&r, size_t(count) * 256 + 256, size_t(count) * 256)) return alloc_failed(id);
  // "total" is the event counter's value, while "count" is how many events were copied for this
  // reply, which can be fewer than requested.
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
                  (unsigned long long)spu_event_total(), n);
  for (uint32_t i = 0; i < n; ++i) {
    const SpuEvent& e = ev[i];
    debug_reply_entry(&r,
                      "{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%d,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
                      "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
                      (unsigned long long)e.seq, e.frame, spu_kind(e.kind), e.voice, e.pitch, e.address, e.adsr_lo,
                      e.adsr_hi, e.vol_l, e.vol_r);
  }
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

void handle_spu_events_reset(int id, const char*) {
  spu_event_reset();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

// ---- audio ------------------------------------------------------------------------------

void handle_audio_stats(int id, const char*) {
  // Joins two sources with separate counters: the trace supplies the outer underruns, and the
  // audio output supplies those inside "out". The two need not agree.
  AudioTraceStats s = {};
  audio_trace_get_stats(&s);
  double fill = 0, target = 0, correction = 0;
  uint64_t underruns = 0, overflow = 0;
  int legacy = 0, host_rate = 0;
  const int open = psx_audio_out_stats(&fill, &target, &underruns, &overflow, &correction, &legacy, &host_rate);
  char taps[768];
  size_t at = 0;
  static const char* const names[3] = {"spu_out", "cd_in", "host"};
  // The three taps are written first as a piece of JSON that goes into the reply as a whole. "at"
  // is the write position, and the comma stands before every entry but the first. The names follow
  // the tap numbers that index the statistics.
  for (int t = 0; t < 3; ++t)
    at += size_t(std::snprintf(taps + at, sizeof taps - at,
                               "%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,\"rate\":%u}",
                               t ? "," : "", names[t], (unsigned long long)s.frames[t], (unsigned long long)s.nonzero[t],
                               (unsigned long long)s.audible[t], s.peak[t], audio_trace_tap_rate(t)));
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"taps\":[%s],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,"
      "\"queue_hiwater\":%u,\"queue_lowater\":%u,\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,"
      "\"out\":{\"active\":%d,\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,\"underruns\":%llu,"
      "\"overflow_drops\":%llu,\"correction\":%.5f},\"spu_out\":{\"queued\":%u,\"drops\":%llu}}",
      id, taps, (unsigned long long)s.pump_calls, (unsigned long long)s.pump_skips, (unsigned long long)s.underruns,
      s.queue_high, s.queue_low, (unsigned long long)s.mutes, (unsigned long long)s.unmutes,
      (unsigned long long)s.events_total, open ? 1 : 0, legacy ? "legacy-push" : "bridge-pull", host_rate, fill,
      target, (unsigned long long)underruns, (unsigned long long)overflow, correction, spu_output_available(),
      (unsigned long long)spu_output_overflow_drops());
}

void handle_audio_events(int id, const char* request) {
  // A higher ceiling than the SPU listing's: 8192 events at 192 bytes make a reply buffer of about
  // 1.5 MiB.
  const int count = debug_clamp(json_get_int(request, "count", 256), 1, 8192);
  std::vector<AudioTraceEvent> ev(static_cast<size_t>(count));
  const uint32_t n = audio_trace_events_get(ev.data(), uint32_t(count));
  DebugReply r;
  if (!debug_reply_open(&r, size_t(count) * 192 + 256, size_t(count) * 192)) return alloc_failed(id);
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
                  (unsigned long long)audio_trace_events_total(), n);
  // "smp" places an event by the frame count of tap 0, which handle_audio_stats calls spu_out. The
  // operands a and b are printed as raw hex, without regard to the kind.
  for (uint32_t i = 0; i < n; ++i)
    debug_reply_entry(&r, "{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}",
                      (unsigned long long)ev[i].seq, (unsigned long long)ev[i].tap0_frames, ev[i].frame,
                      audio_kind(ev[i].kind), ev[i].a, ev[i].b);
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

// This build keeps no sample history to dump, so a request with a path
// answers the dump's failure and writes nothing.
void handle_audio_wav(int id, const char* request) {
  char path[512];
  // The path is the one required key. The cast to void lets this handler, which returns nothing,
  // send and leave in a single statement.
  if (!json_get_str(request, "path", path, sizeof path))
    return (void)debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"missing path\"}", id);
  const int tap = json_get_int(request, "tap", 0);
  long long start = -1, count = 0;
  if (!text_number(request, "start", true, &start)) start = json_get_int(request, "start", -1);
  // The text form is tried first so that hex is accepted; without it the integer reader supplies
  // the value or its default of 0.
  if (!text_number(request, "count", false, &count)) count = json_get_int(request, "count", 0);
  (void)start;
  const long long frames = audio_trace_dump_wav(tap, path, uint32_t(count));
  // A negative frame count means failure; zero or more is answered as a success.
  if (frames < 0)
    return (void)debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\"}",
                                       id);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%lld,\"rate\":%u,\"tap_total\":%llu}", id, tap,
                        frames, audio_trace_tap_rate(tap), (unsigned long long)audio_trace_tap_total(tap));
}

// ---- movie decoder and movies ---------------------------------------------------------

void handle_mdec_state(int id, const char*) {
  MdecDebugState s = {};
  mdec_debug_get_state(&s);
  // Several keys differ from the fields behind them: expected_halfwords is param_capacity, busy is
  // receiving, decode_stop_reason is end_state. The arguments must therefore stay in the order of
  // the keys, since the names do not show a mix-up.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,\"output_size\":%u,"
      "\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,\"busy\":%u,\"input_full\":%u,"
      "\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\",\"decode_macroblocks\":%u,"
      "\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,\"decode_input_end\":%u,"
      "\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,\"trace_total\":%llu}",
      id, s.command, s.param_capacity, s.param_count, s.out_length, s.out_pos, s.depth, s.is_signed, s.set_bit15,
      s.receiving, s.reserved, s.in_enable, s.out_enable, s.last_status, s.macroblocks, s.blocks, s.end_state,
      s.consumed, s.provided, s.dma_in_words, s.out_words_read, s.empty_reads,
      (unsigned long long)mdec_debug_get_event_total());
}

void handle_mdec_trace(int id, const char* request) {
  const int count = debug_clamp(json_get_int(request, "count", 256), 1, 4096);
  const uint64_t total = mdec_debug_get_event_total();
  // Sequence numbers run from 0 up to total, and the trace is treated as reaching back 4096
  // events. With a total of 5000 the oldest is 904.
  const uint64_t oldest = total > 4096 ? total - 4096 : 0;
  long long v = 0;
  // The range is half-open, hi not included. Without keys it covers the latest 256 events: 4744 to
  // 5000 for a total of 5000.
  uint64_t lo = total > 256 ? total - 256 : 0, hi = total;
  if (text_number(request, "seq_lo", false, &v)) lo = uint64_t(v);
  if (text_number(request, "seq_hi", false, &v)) hi = uint64_t(v);
  if (hi > total) hi = total;
  // A start that is too old is moved up to the oldest event, so the reply's seq_lo can differ from
  // the request's. A range that ends up empty or reversed is left so and dealt with at the copy.
  if (lo < oldest) lo = oldest;
  std::vector<MdecEvent> ev;
  DebugReply r;
  // resize throws when memory runs out; catching it here turns that into an error reply instead of
  // an exception leaving the command.
  try {
    ev.resize(size_t(count));
  } catch (...) {
    return debug_reply_error(id, "oom");
  }
  // The limit is 128 bytes short of the space for entries, which keeps room for the closing text
  // and its "emitted" number. For 256 events the buffer has 98,560 bytes and the limit is 98,176.
  if (!debug_reply_open(&r, size_t(count) * 384 + 256, size_t(count) * 384 - 128)) return debug_reply_error(id, "oom");
  // An empty or reversed range skips the copy and yields an empty list, not an error. A range
  // longer than count is cut to count events.
  const uint32_t n = lo < hi ? mdec_debug_copy_events(lo, hi, ev.data(), uint32_t(count)) : 0;
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[",
                  id, (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)lo,
                  (unsigned long long)hi);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t f[12];
    // The body is read as twelve 32-bit words, 48 bytes; memcpy does this without alignment or
    // aliasing trouble. Word 0 is the frame, word 1 the kind, and the rest follow in the order of
    // the keys.
    std::memcpy(f, ev[i].body, sizeof f);
    // An entry that is refused ends the listing, and the reply is still closed properly.
    if (!debug_reply_entry(&r,
                           "{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":\"0x%08X\",\"command\":\"0x%08X\","
                           "\"input_count\":%u,\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,"
                           "\"macroblocks\":%u,\"blocks\":%u,\"stop_reason\":%u,\"underruns\":%u}",
                           (unsigned long long)ev[i].seq, f[0], mdec_kind(f[1]), f[2], f[3], f[4], f[5], f[6], f[7], f[8],
                           f[9], f[10], f[11]))
      break;
  }
  // Sent last because the number is known only after the loop; it tells the client how many
  // entries the list really holds.
  debug_reply_put(&r, "],\"emitted\":%u}", r.emitted);
  debug_reply_send(&r);
}

void handle_mdec_trace_clear(int id, const char*) {
  mdec_debug_clear();
  debug_reply_ok(id);
}

void handle_fmv_state(int id, const char*) {
  uint32_t auto_skip = 0, table = 0, movie = 0, no_xa_hold = 0;
  const char* path = nullptr;
  debug_get_fmv_config(&auto_skip, &table, &movie, &no_xa_hold, &path);
  char escaped[1024];
  // A quote or backslash in the path would break the JSON string, so it is escaped first. A null
  // path is shown as the text (null).
  json_escape_string(escaped, sizeof escaped, path ? path : "(null)");
  MdecDebugState s = {};
  mdec_debug_get_state(&s);
  // Puts the skip settings beside live values of the decoder, the CD-ROM controller, the interrupt
  // counters and the pad, so one reply shows whether a movie is being fed and decoded. The pad
  // word is cut to its 16 button bits.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%d,"
      "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
      "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,\"cd_dataready_fires\":%llu,"
      "\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
      id, escaped, int(auto_skip), int(no_xa_hold), table, movie, uint32_t(mdec_get_decode_count()), s.macroblocks,
      s.out_words_read, cdrom_xa_stream_active(), (unsigned long long)cdrom_get_dataready_fires(),
      (unsigned long long)g_psx_irq_diag.cdrom_deliver_count, uint32_t(sio_get_pad_buttons()) & 0xFFFFu);
}

void handle_fmv_chroma(int id, const char* request) {
  // The default of -1 makes a request without "on" a pure query. 0 switches the smoothing off and
  // a positive number switches it on; the reply reads the setting back afterwards, so it shows the
  // renderer's state and not the request.
  const int on = json_get_int(request, "on", -1);
  if (on >= 0) gl_renderer_set_fmv_chroma_smoothing(on != 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"frames\":%llu}", id, gl_renderer_fmv_chroma_smoothing(),
                        (unsigned long long)gl_renderer_fmv_chroma_frames());
}
