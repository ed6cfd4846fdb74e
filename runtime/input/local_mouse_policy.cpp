// The mouse policy's state machine (see local_mouse_policy.h). Capture
// starts on a left click while the policy may act and ends by release: the
// common exit that turns relative mode off, stops trusting events stamped
// before the latest update and tells the mod (kind 0, also when nothing was
// captured). With persistent capture across transitions ("keep") a capture
// whose only failing conditions are START or the mod's own allow test, or a
// stall between updates, is suspended instead: still captured, nothing fed
// to the mod, resumed silently by the next update that finds it allowed.
#include "runtime/input/local_mouse_policy.h"

#include <cmath>

namespace psx {

namespace {
constexpr const char* kHoldNotice = "Mouse hold disabled: control is bound to P1";
constexpr const char* kCaptureNotice = "Mouse capture failed; native controls remain active";
constexpr double kMaxMotion = 1e9;
}  // namespace

uint32_t mouse_control_code(MouseControl c) {
  const uint32_t v = uint32_t(c);
  if (v >= 1 && v <= 5) return 512 + v;
  if (c == MouseControl::Escape) return 41;
  if (c == MouseControl::LeftAlt) return 226;
  return 0;
}

bool LocalMousePolicy::record_valid(const PSXModMousePolicy* p) {
  return p && p->struct_size == sizeof(PSXModMousePolicy) && p->hold_mode <= 2 && p->allow && p->on_event &&
         p->sample;
}

bool LocalMousePolicy::install(const PSXModMousePolicy* policy) {
  if (installed() || !record_valid(policy)) return false;
  policy_ = *policy;
  release();
  return true;
}

void LocalMousePolicy::clear() {
  release();
  const LocalMouseHostOps ops = ops_;
  *this = LocalMousePolicy(ops);
}

bool LocalMousePolicy::persistent_capture(bool on) {
  if (!installed()) return false;
  release();
  persistent_ = on;
  return true;
}

bool LocalMousePolicy::capture_across_transitions(bool on) {
  if (!installed()) return false;
  release();
  across_ = on;
  return true;
}

MouseControl LocalMousePolicy::hold_control() const {
  if (policy_.hold_mode == 1) return MouseControl::Right;
  if (policy_.hold_mode == 2) return MouseControl::LeftAlt;
  return MouseControl::NoControl;
}

bool LocalMousePolicy::capture_allowed() const {
  return installed() && host_.live && host_.focused && host_.pad_valid && host_.pad_analog && !host_.stick_busy;
}

bool LocalMousePolicy::allowed() const {
  return capture_allowed() && !host_.start_held && policy_.allow(host_.buttons) != 0;
}

void LocalMousePolicy::dispatch(uint32_t kind, uint64_t time_ns, double dx, double dy) {
  if (!policy_.on_event) return;
  const PSXModMouseEvent e = {sizeof(PSXModMouseEvent), kind, time_ns, dx, dy};
  policy_.on_event(&e);
}

void LocalMousePolicy::release() {
  if (captured_) ops_.capture(ops_.user, false);
  accept_after_ns_ = last_update_ns_;
  have_event_ = captured_ = suspended_ = hold_active_ = false;
  hold_latched_ = hold_down_;
  if (installed()) dispatch(0, 0, 0, 0);
}

void LocalMousePolicy::suspend() {
  accept_after_ns_ = last_update_ns_;
  have_event_ = hold_active_ = false;
  hold_latched_ = hold_down_;
  if (!suspended_) dispatch(0, 0, 0, 0);
  suspended_ = true;
}

bool LocalMousePolicy::window_ok(uint64_t t, uint64_t now) const {
  return t <= now && now - t <= LOCAL_MOUSE_WINDOW_NS && t >= accept_after_ns_ &&
         (!have_event_ || t >= last_event_ns_);
}

bool LocalMousePolicy::update_stale(uint64_t now) const {
  return have_update_ && (now < last_update_ns_ || now - last_update_ns_ > LOCAL_MOUSE_WINDOW_NS);
}

bool LocalMousePolicy::valid_time(uint64_t event_ns, uint64_t now) {
  if (!window_ok(event_ns, now)) {
    release();
    return false;
  }
  last_event_ns_ = event_ns;
  have_event_ = true;
  return true;
}

// Ends a hold with kind 4; the accepted-event mark moves up to `raise_to` so
// that nothing older than the end is trusted afterwards.
void LocalMousePolicy::end_hold(uint64_t raise_to) {
  hold_active_ = false;
  dispatch(4, 0, 0, 0);
  have_event_ = true;
  if (last_event_ns_ < raise_to) last_event_ns_ = raise_to;
}

void LocalMousePolicy::update(uint64_t now, const LocalMouseHost& host) {
  const bool stale = update_stale(now);
  last_update_ns_ = now;
  have_update_ = true;
  host_ = host;

  if (keep() && captured_) {
    if (!capture_allowed()) {
      release();
    } else if (stale || !allowed()) {
      suspend();
    } else if (suspended_) {
      accept_after_ns_ = now;
      have_event_ = suspended_ = false;
    }
  } else if (keep()) {
    if (!installed()) {
      suspended_ = have_event_ = hold_active_ = false;
      accept_after_ns_ = now;
      hold_latched_ = hold_down_;
    } else if (stale || !allowed()) {
      release();
    }
  } else if (stale || !allowed()) {
    release();
  }

  if (!host_.hold_bound) {
    hold_notice_shown_ = false;
    return;
  }
  if (!hold_notice_shown_) {
    ops_.notice(ops_.user, kHoldNotice);
    hold_notice_shown_ = true;
  }
  if (captured_ && !hold_latched_) {
    hold_latched_ = true;
    if (hold_active_) end_hold(now);
  }
}

bool LocalMousePolicy::left_up(uint64_t t, uint64_t now) {
  left_down_ = false;
  const bool consumed = left_consumed_;
  left_consumed_ = false;
  if (!captured_) {
    if (!consumed) return false;
    release();
    return true;
  }
  if (persistent_) {
    const bool stays = across_ ? capture_allowed() : allowed();
    if (!stays)
      release();
    else if (t != 0 && (!across_ || t >= accept_after_ns_))
      valid_time(t, now);
    return consumed;
  }
  // A click that ends the capture: events stamped before the button-up are
  // no longer trusted, when its own stamp can be.
  const bool trust_release = allowed() && window_ok(t, now) && !update_stale(now);
  release();
  if (trust_release) accept_after_ns_ = t;
  return consumed;
}

bool LocalMousePolicy::control(uint64_t t, uint64_t now, MouseControl c, bool down, bool repeat) {
  if (c == MouseControl::Left) {
    if (!down) return left_up(t, now);
    const bool was_down = left_down_;
    left_down_ = true;
    if (was_down || repeat || captured_ || !allowed()) return false;
    if (!valid_time(t, now)) return false;
    ops_.suppress(ops_.user, MouseControl::Left);
    left_consumed_ = true;
    if (!ops_.capture(ops_.user, true)) {
      ops_.capture(ops_.user, false);
      release();
      if (!capture_notice_shown_) {
        ops_.notice(ops_.user, kCaptureNotice);
        capture_notice_shown_ = true;
      }
      return true;
    }
    captured_ = true;
    hold_latched_ = hold_down_;
    dispatch(1, t, 0, 0);
    return true;
  }
  const MouseControl hold = hold_control();
  if (hold != MouseControl::NoControl && c == hold) {
    if (down) {
      const bool was_down = hold_down_;
      hold_down_ = true;
      if (captured_ && allowed() && !was_down && !repeat && !host_.hold_bound && !hold_latched_ &&
          valid_time(t, now)) {
        hold_active_ = true;
        dispatch(3, t, 0, 0);
      }
      return false;
    }
    hold_down_ = hold_latched_ = false;
    if (captured_ && hold_active_) {
      const bool recent = t <= now && now - t <= LOCAL_MOUSE_WINDOW_NS;
      end_hold(recent ? t : last_update_ns_);
    }
    return false;
  }
  if (c == MouseControl::Escape && down && captured_) {
    ops_.suppress(ops_.user, MouseControl::Escape);
    release();
    return true;
  }
  return false;
}

void LocalMousePolicy::sync_left(uint64_t now, bool left_physically_down) {
  if (left_physically_down || !left_down_) return;
  control(0, now, MouseControl::Left, false, false);
}

// While captured but not allowed to act: a kept capture whose host
// conditions still hold is suspended, any other is released.
bool LocalMousePolicy::gate_allowed() {
  if (allowed()) return true;
  if (keep() && capture_allowed())
    suspend();
  else
    release();
  return false;
}

void LocalMousePolicy::motion(uint64_t t, uint64_t now, double dx, double dy) {
  if (!captured_) return;
  if (!gate_allowed()) return;
  if (across_ && t < accept_after_ns_) return;
  const bool sane = std::isfinite(dx) && std::isfinite(dy) && std::fabs(dx) <= kMaxMotion &&
                    std::fabs(dy) <= kMaxMotion;
  if (!sane || !window_ok(t, now)) {
    release();
    return;
  }
  last_event_ns_ = t;
  have_event_ = true;
  if (dx != 0 || dy != 0) dispatch(2, t, dx, dy);
}

void LocalMousePolicy::sample(uint64_t now, uint8_t& x, uint8_t& y) {
  if (!captured_) return;
  if (!gate_allowed()) return;
  PSXModMouseSample s = {sizeof(PSXModMouseSample), 0, 128, 128};
  policy_.sample(now, &s);
  if (s.struct_size != sizeof(PSXModMouseSample) || s.active > 1 || s.x > 255 || s.y > 255) {
    release();
    return;
  }
  if (s.active == 1) {
    x = uint8_t(s.x);
    y = uint8_t(s.y);
  }
}

}  // namespace psx
