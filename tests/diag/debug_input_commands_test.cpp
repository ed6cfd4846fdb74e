// The pad commands on the test machine: the overrides they leave for the pad
// path's getters, the input route played poll by poll, and the host events
// refused where there is no event queue.
#include <gtest/gtest.h>

#include <string>

#include "diag/debug_server/debug_server.h"
#include "diag/debug_server/debug_server_state.h"
#include "tests/diag/command_machine.h"

namespace {

// `why` goes into the JSON unescaped, so it must hold no quotes or backslashes. The text ends in
// one line feed, which lets a test compare a whole refusal as a single string.
std::string error_reply(int id, const std::string& why) {
  return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + why + "\"}\n";
}
// The id is part of the text, so a request compared with this must send id 1. It ends in one line
// feed, whereas the route replies below end in two and are spelled out where they are used.
const std::string kOk = "{\"id\":1,\"ok\":true}\n";

// The commands write into the global s_pad, and the getters called by the tests read from it and
// count polls down in it. A test can therefore send a request, look at the stored fields, and then
// play the pad path by calling the getter once per poll.
class InputCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_reset();
    // Replaces the whole record, stored route steps included. The route test counts on this, as
    // its first case expects an empty route.
    s_pad = DebugPadOverrides{};
    // The route tests measure against this clock: at_frame 40 is already past, while at_frame 150
    // is still to come.
    s_frame_count = 100;
  }
};

// The bad requests carry more than one mistake to pin the order of checks: connected, then
// buttons, then pad_type. The first has a bad connected, no buttons and a bad pad_type, and is
// answered about connected. For press, a buttons value of -1 counts as missing.
TEST_F(InputCommands, OverrideRequestsAreCheckedInOrder) {
  struct Case {
    std::string request, reply;
  } cases[] = {
      {R"({"cmd":"set_input","id":1,"connected":2,"pad_type":9})",
       error_reply(1, "connected must be -1 (automatic), 0, or 1")},
      {R"({"cmd":"set_input","id":1,"pad_type":9})", error_reply(1, "missing buttons")},
      {R"({"cmd":"set_input","id":1,"buttons":"0xFFFF","pad_type":3})",
       error_reply(1, "pad_type must be -1 (automatic), 0, 1, or 2")},
      {R"({"cmd":"press","id":1,"connected":-2})", error_reply(1, "connected must be -1 (automatic), 0, or 1")},
      {R"({"cmd":"press","id":1,"buttons":-1})", error_reply(1, "missing buttons")},
      {R"({"cmd":"press","id":1,"buttons":1,"pad_type":-2})",
       error_reply(1, "pad_type must be -1 (automatic), 0, 1, or 2")},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.request), c.reply) << c.request;
  // Looked at after the loop because nothing resets s_pad between cases. The set_input with
  // buttons 0xFFFF and pad_type 3 matters most: its button word is valid, so storing it before
  // checking pad_type would show up here. -1 means no override.
  EXPECT_EQ(s_pad.input_override, -1) << "a refused request changes nothing";
  EXPECT_EQ(s_pad.pad_type_override, -1);
}

TEST_F(InputCommands, SetInputHoldsWordsAxesAndTheHostLayer) {
  // The host layer accepts a request without buttons and falls back to 0xFFFF with every axis byte
  // at 0x80. The pad layer refuses the same omission with "missing buttons".
  EXPECT_EQ(run(R"({"cmd":"set_input","id":1,"layer":"host"})"), kOk);
  EXPECT_EQ(s_pad.host_layer, 1);
  EXPECT_EQ(s_pad.host_buttons, 0xFFFF);
  EXPECT_EQ(s_pad.host_axes, 0x80808080u);
  EXPECT_EQ(s_pad.input_override, -1) << "the host layer touches nothing else";

  // A bare number is the same word as its hexadecimal text.
  EXPECT_EQ(run(R"({"cmd":"set_input","id":1,"buttons":65535,"pad_type":1,"connected":1,"lx":300,"ry":0,"lt":9})"),
            kOk);
  EXPECT_EQ(s_pad.input_override, 0xFFFF);
  EXPECT_EQ(s_pad.pad_type_override, 1);
  EXPECT_EQ(s_pad.pad_connected_override[0], 1);
  EXPECT_EQ(s_pad.axis_override, 1);
  // One byte per axis, lx in the lowest and ry in the highest. The request gives lx 300, which
  // becomes 0xFF, and ry 0; the two axes it leaves out take 0x80.
  EXPECT_EQ(s_pad.axis_st, 0x008080FFu) << "lx clamped to 255, ly and rx centred, ry 0";
  // Both start at -1, a value the test does not expect back, so a getter that left one unwritten
  // would be noticed. Naming lt alone also sets rt, to 0 and not to the centre value used for
  // sticks.
  int lt = -1, rt = -1;
  ASSERT_EQ(debug_server_get_trigger_override(&lt, &rt), 1);
  EXPECT_EQ(lt, 9);
  EXPECT_EQ(rt, 0);
  for (int poll = 0; poll < 5; ++poll) EXPECT_EQ(debug_server_get_input_override(), 0xFFFF) << "no frame limit";

  // Port 2 has its own button word and its own getter. The connection getter counts ports from 0,
  // so port 2 is index 1.
  EXPECT_EQ(run(R"({"cmd":"set_input","id":1,"port":2,"buttons":"0xFFBF","connected":0})"), kOk);
  EXPECT_EQ(debug_server_get_input_override_port2(), 0xFFBF);
  EXPECT_EQ(debug_server_get_pad_connected_override(1), 0);
}

TEST_F(InputCommands, PressCountsPollsThenTheRealPadReturns) {
  EXPECT_EQ(run(R"({"cmd":"press","id":1,"buttons":"0xFFBF","frames":3})"), kOk);
  // The getter itself does the counting: three calls return the word and the fourth returns -1. An
  // extra call anywhere in a test therefore uses up a poll.
  for (int poll = 0; poll < 3; ++poll) EXPECT_EQ(debug_server_get_input_override(), 0xFFBF) << poll;
  EXPECT_EQ(debug_server_get_input_override(), -1);

  EXPECT_EQ(run(R"({"cmd":"press","id":1,"port":2,"buttons":70000})"), kOk);
  // 70000 is 0x11170, and dropping everything above 16 bits leaves 0x1170. The route's append
  // command differs, as it refuses a word above 65535. The fields are read directly so that the
  // check does not itself ask for a poll.
  EXPECT_EQ(s_pad.input_override_p2, 0x1170) << "the low 16 bits";
  EXPECT_EQ(s_pad.input_frames_p2, 2) << "two polls by default";
  EXPECT_EQ(s_pad.input_override, -1) << "port 1 untouched";
}

TEST_F(InputCommands, ClearInputEndsOnePortOrBoth) {
  // Sets something in each group that clear_input can end: port 1 buttons, axis and connection,
  // port 2 buttons and connection, the host layer, and one stored route step.
  auto arm = [] {
    run(R"({"cmd":"set_input","id":1,"buttons":"0xFFEF","lx":10,"connected":1})");
    run(R"({"cmd":"set_input","id":1,"port":2,"buttons":"0xFFDF","connected":1})");
    run(R"({"cmd":"set_input","id":1,"layer":"host","buttons":"0xFFFE"})");
    run(R"({"cmd":"input_route_append","id":1,"frames":4,"buttons":1})");
  };
  struct Case {
    int port;
    bool p1_cleared, p2_cleared;
  } cases[] = {{2, false, true}, {0, true, true}, {1, true, false}, {7, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    // Each case needs a fresh record. Without it the second pass would append a second step, and
    // the start reply below, which expects one step, would no longer match.
    s_pad = DebugPadOverrides{};
    arm();
    EXPECT_EQ(run(R"({"cmd":"input_route_start","id":1})"), "{\"id\":1,\"ok\":true,\"steps\":1,\"start_frame\":100}\n\n");
    // Sent again after the route has started, so that port 1's buttons, axes and connection are
    // set when clear_input arrives, whatever starting the route did to them.
    run(R"({"cmd":"set_input","id":1,"buttons":"0xFFEF","lx":10,"connected":1})");
    EXPECT_EQ(run(R"({"cmd":"clear_input","id":1,"port":)" + std::to_string(c.port) + "}"), kOk);
    // Comparing two truth values tests both directions: the field must be cleared when the case
    // says so and kept when it does not. The host layer and the active route go with port 1, so
    // clearing port 2 leaves them running. Port 7 behaves as port 1.
    EXPECT_EQ(s_pad.input_override == -1, c.p1_cleared);
    EXPECT_EQ(s_pad.axis_override == 0, c.p1_cleared);
    EXPECT_EQ(s_pad.host_layer == 0, c.p1_cleared);
    EXPECT_EQ(s_pad.route_active == 0, c.p1_cleared);
    EXPECT_EQ(s_pad.route_count, 1u) << "the steps stay stored";
    EXPECT_EQ(s_pad.pad_connected_override[0] == -1, c.p1_cleared);
    EXPECT_EQ(s_pad.input_override_p2 == -1, c.p2_cleared);
    EXPECT_EQ(s_pad.pad_connected_override[1] == -1, c.p2_cleared);
  }
}

TEST_F(InputCommands, PadStatusReportsTheOverrides) {
  run(R"({"cmd":"press","id":1,"buttons":"0xFFF7","frames":30,"ry":1})");
  run(R"({"cmd":"set_input","id":1,"layer":"host","buttons":"0xFFFE","lt":300})");
  JVal r = run_json(R"({"cmd":"pad_status","id":4})");
  EXPECT_TRUE(r["ok"].b);
  EXPECT_EQ(r["override"].num, double(0xFFF7));
  // Still the full 30, because nothing has called the getter since the press.
  EXPECT_EQ(r["override_frames"].num, 30);
  EXPECT_EQ(r["override_axes"].arr.size(), 4u);
  // The axes are listed with ry last, matching its place in the top byte of the stored word.
  EXPECT_EQ(r["override_axes"].arr[3].num, 1);
  EXPECT_EQ(r["override_axes_valid"].num, 1);
  EXPECT_EQ(r["host_buttons"].str, "0xFFFE");
  EXPECT_EQ(r["host_lt"].num, 255);
  EXPECT_EQ(r["slot0"]["sticks"].arr.size(), 4u);
  EXPECT_EQ(r["slot1"]["twistar"].arr.size(), 3u);
  // Asked again as raw text, since the parsed reply no longer shows how the line ended.
  const std::string line = run(R"({"cmd":"pad_status","id":4})");
  EXPECT_EQ(line.substr(line.size() - 3), "}\n\n") << "the line carries its own line feed";
}

TEST_F(InputCommands, TheRouteIsCheckedThenPlaysStepByStep) {
  // The rows are a sequence and must stay in this order. The start is refused while no step
  // exists, two appends then store 3 and 2 polls, and the next append is refused because the route
  // is running. In the status, remaining counts the current step, so it is 3 and not 5.
  struct Case {
    std::string request, reply;
  } cases[] = {
      {R"({"cmd":"input_route_start","id":1})", error_reply(1, "input route is empty")},
      {R"({"cmd":"input_route_append","id":1,"frames":0,"buttons":1})", error_reply(1, "frames must be positive")},
      {R"({"cmd":"input_route_append","id":1,"frames":1})", error_reply(1, "buttons must be a 16-bit pad word")},
      {R"({"cmd":"input_route_append","id":1,"frames":1,"buttons":65536})",
       error_reply(1, "buttons must be a 16-bit pad word")},
      {R"({"cmd":"input_route_append","id":1,"frames":3,"buttons":"0xFFBF"})", "{\"id\":1,\"ok\":true,\"steps\":1}\n\n"},
      {R"({"cmd":"input_route_append","id":1,"frames":2,"buttons":65535})", "{\"id\":1,\"ok\":true,\"steps\":2}\n\n"},
      // A start frame in the past starts now and reports the current frame.
      {R"({"cmd":"input_route_start","id":1,"at_frame":40})", "{\"id\":1,\"ok\":true,\"steps\":2,\"start_frame\":100}\n\n"},
      {R"({"cmd":"input_route_append","id":1,"frames":1,"buttons":1})", error_reply(1, "input route is active")},
      {R"({"cmd":"input_route_status","id":1})",
       "{\"id\":1,\"ok\":true,\"active\":1,\"steps\":2,\"index\":0,\"remaining\":3}\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.request), c.reply) << c.request;
  // Three polls of the first step, two of the second, then -1. The frame counter stays at 100
  // throughout, which shows that polls move the route along and not frames.
  const int expect[] = {0xFFBF, 0xFFBF, 0xFFBF, 0xFFFF, 0xFFFF, -1};
  for (int want : expect) EXPECT_EQ(debug_server_get_input_override(), want);
  // A finished route keeps its steps, with the index resting one past the last, so the start below
  // can play them again without new appends.
  EXPECT_EQ(run(R"({"cmd":"input_route_status","id":1})"),
            "{\"id\":1,\"ok\":true,\"active\":0,\"steps\":2,\"index\":2,\"remaining\":0}\n\n");

  // A future start frame waits for it.
  EXPECT_EQ(run(R"({"cmd":"input_route_start","id":1,"at_frame":150})"),
            "{\"id\":1,\"ok\":true,\"steps\":2,\"start_frame\":150}\n\n");
  // Waiting polls return -1 and use up nothing: once frame 150 is reached, the first step's word
  // comes back.
  EXPECT_EQ(debug_server_get_input_override(), -1);
  s_frame_count = 150;
  EXPECT_EQ(debug_server_get_input_override(), 0xFFBF);
  // Stops in the middle of the first step, after one of its three polls; the next call already
  // returns -1.
  EXPECT_EQ(run(R"({"cmd":"input_route_stop","id":1})"), kOk);
  EXPECT_EQ(debug_server_get_input_override(), -1);
  EXPECT_EQ(run(R"({"cmd":"input_route_clear","id":1})"), kOk);
  EXPECT_EQ(s_pad.route_count, 0u);
}

TEST_F(InputCommands, TheRouteHolds4096Steps) {
  // ASSERT ends the test at the first wrong reply, so one early failure does not print thousands
  // of others. The reply's count is i + 1, which makes the request after the loop number 4097.
  for (int i = 0; i < 4096; ++i)
    ASSERT_EQ(run(R"({"cmd":"input_route_append","id":1,"frames":1,"buttons":7})"),
              "{\"id\":1,\"ok\":true,\"steps\":" + std::to_string(i + 1) + "}\n\n");
  EXPECT_EQ(run(R"({"cmd":"input_route_append","id":1,"frames":1,"buttons":7})"), error_reply(1, "input route is full"));
}

TEST_F(InputCommands, HostEventsWithoutAQueueAnswerNotOk) {
  for (const char* request : {R"({"cmd":"host_key","id":1,"name":"Down","down":1})",
                              R"({"cmd":"host_key","id":1,"name":"no such key"})",
                              R"({"cmd":"host_button","id":1,"name":"a"})", R"({"cmd":"host_mouse","id":1,"x":3})"})
    EXPECT_EQ(run(request), "{\"id\":1,\"ok\":false}\n") << request;
  // A 64-character name must get the same plain answer as a short one. Known, unknown and overlong
  // names look alike here, so this test does not tell the reasons apart.
  EXPECT_EQ(run(R"({"cmd":"host_key","id":1,"name":")" + std::string(64, 'k') + "\"}"), "{\"id\":1,\"ok\":false}\n");
}

TEST_F(InputCommands, HostControlsReportTheirResult) {
  struct Case {
    std::string request, reply;
  } cases[] = {
      // Without a host frame every push is refused; the report still answers.
      {R"({"cmd":"host_pause","id":1,"on":1})", "{\"id\":1,\"ok\":false,\"depth\":0}\n"},
      {R"({"cmd":"host_pause","id":1,"on":0})", "{\"id\":1,\"ok\":true,\"depth\":0}\n"},
      {R"({"cmd":"host_pause","id":1})", "{\"id\":1,\"ok\":true,\"depth\":0}\n"},
      {R"({"cmd":"debug_key","id":1,"key":3})",
       "{\"id\":1,\"ok\":false,\"state\":\"unavailable (debug tools not built)\"}\n"},
      {R"({"cmd":"debug_key","id":1,"key":112})",
       "{\"id\":1,\"ok\":false,\"state\":\"unavailable (debug tools not built)\"}\n"},
      {R"({"cmd":"debug_key","id":1,"key":50})", "{\"id\":1,\"ok\":false,\"state\":\"\"}\n"},
      {R"({"cmd":"debug_key","id":1,"key":10})", "{\"id\":1,\"ok\":false,\"state\":\"\"}\n"},
  };
  // A push that is refused leaves the depth at 0, so the later release and the bare query report 0
  // as well. The four debug_key rows all fail, but 3 and 112 carry a reason in state while 50 and
  // 10 leave it blank.
  for (const Case& c : cases) EXPECT_EQ(run(c.request), c.reply) << c.request;
}

TEST_F(InputCommands, TheSerialPortsUnkeptTracesAnswerEmpty) {
  struct Case {
    std::string request, reply;
  } cases[] = {
      {R"({"cmd":"chain_trace","id":1,"count":5})", "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n"},
      {R"({"cmd":"sio_pc_trace","id":1,"addr_lo":"80010000","addr_hi":"80020000"})",
       "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n\n"},
      {R"({"cmd":"sio_pc_window","id":1})", error_reply(1, "missing byte_seq")},
      {R"({"cmd":"sio_pc_window","id":1,"byte_seq":-3})", error_reply(1, "missing byte_seq")},
      {R"({"cmd":"sio_pc_window","id":1,"byte_seq":12})",
       "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":12,\"entries\":[],\"emitted\":0}\n\n"},
  };
  // A trace that is not kept still answers ok with its usual keys, so a client needs no special
  // case. byte_seq is still checked: -3 is treated like a missing key, and 12 is echoed back.
  for (const Case& c : cases) EXPECT_EQ(run(c.request), c.reply) << c.request;
}

}  // namespace
