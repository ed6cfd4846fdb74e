// The rollback host bound to a whole test machine: a two-seat session that
// samples and publishes nothing, an input history, a hash confirmation and
// the two integrity words of the state machine's runs. A test sets up the
// machine (a program or a disc), then starts the host, which makes the
// match's snapshot ring.
#pragma once
#include <gtest/gtest.h>

#include <cstring>

#include "net/session/hash_confirm.h"
#include "net/session/rollback_engine.h"
#include "net/session/rollback.h"
#include "net/transport/rnet_proto.h"
#include "net/transport/rnet_session.h"
#include "tests/session/rb_test_binding.h"
#include "tests/state/state_machine.h"

class RollbackHostFixture : public ::testing::Test, protected RbTestBinding {
 protected:
  static void sample(uint32_t, RnetInputEntry* out, void*) { std::memset(out, 0, sizeof *out); }
  static void publish(uint32_t, const RnetInputEntry*, uint8_t, void*) {}

  // After the machine is set up: the session, the binding and the host.
  void start_host() {
    RnetSessionConfig sc = {};
    sc.slot_count = 2;
    sc.input_delay = 5;
    sc.redundancy = 3;
    sc.session_id = 1;
    sc.magic = RNET_MAGIC;
    sc.slot_mask = 3;
    RnetSessionCallbacks cb = {};
    cb.sample_local = sample;
    cb.publish = publish;
    session = rnet_session_create(&sc, &cb);
    ASSERT_NE(session, nullptr);
    bind_host();
    testing::internal::CaptureStderr();
    psx_netplay_rb_start();
    testing::internal::GetCapturedStderr();
    ASSERT_NE(psx_netplay_rb_ring(), nullptr);
  }

  void TearDown() override {
    psx_netplay_rb_shutdown();
    psx_netplay_rb_bind(nullptr);
    psx_netplay_rb_set_resume_folds(nullptr, 0);
    if (session) rnet_session_destroy(session);
    session = nullptr;
    state_machine::machine_release();
  }
};
